// The device command "READWAITHOOK" (no slot; bundles built before it do not
// answer): its data points to a READWAITHOOK, which the device keeps for the
// thread that gave the command, or is null to take it back. From then on
// that thread's Read calls Call(Context) each time it is about to wait for
// bytes that are not there yet, once what it has read so far is gone. The
// host's reader thread then tells the session of a flood's bytes in a few
// large batches and still of a lone byte (a typed key's echo) as soon as
// the line falls quiet. Call must not call the device. A device that
// keeps it answers "OK".
#pragma once

struct READWAITHOOK {
    void (*Call)(void* context);
    void* Context;
};
