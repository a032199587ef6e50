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

// The device command "READLEND" (no slot; bundles built before it do not
// answer): its data points to a READLEND, kept like a READWAITHOOK for the
// thread that gave the command (null takes it back). The host fills Offer,
// Reclaim and Context; the device, answering "OK", fills ReadLent, GiveBack
// and Device.
//
// Each time that thread's Read is about to wait for bytes (after the
// READWAITHOOK's call), it may lend the descriptor it waits on: Offer(
// Context, fd) on that thread; true when the host's other thread (its main
// thread) will watch fd and take what comes through ReadLent. The Read then
// waits for everything else alone (the end of a program, a close), and fd
// stays open, until the host ends the lend with GiveBack. A Read that needs
// the descriptor back (it changed, the program ended, text was announced,
// the device closes) calls Reclaim(Context) on its thread first: the host
// returns once no ReadLent is under way or will start, and its bytes have
// gone where the Read's go; it still calls GiveBack once its watch is gone.
// A host ends a lend that way too (a flood: the reader thread is there for
// it). The host's other thread may end a lend (GiveBack) before its Offer
// has returned; an Offer whose lend was given back so answers true (the
// device takes the descriptor back as after any GiveBack), and one that
// answers false gives nothing back. Offer and Reclaim must not call the
// device.
struct READLEND {
    bool (*Offer)(void* context, int fd);
    void (*Reclaim)(void* context);
    void* Context;
    // On the watching thread: up to max bytes that are there now, never
    // waiting; 0 when none are, -1 when the descriptor is no longer lent
    // (the stream ended or failed, text waits, the device closes): the Read
    // takes it from there, once GiveBack has come.
    long (*ReadLent)(void* device, char* buf, long max);
    // The host no longer watches the descriptor (any thread, once).
    void (*GiveBack)(void* device);
    void* Device;
};
