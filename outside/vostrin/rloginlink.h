// RLOGINLINK: one Rlogin device's connection, from its connect to its end:
// the TCP channel (RLOGINIO, from a port below 1024 when it may), the
// protocol (rloginproto.h) and the read side the host's reader thread
// waits in (DEVICEGATE).
//
// Connect never blocks: a worker resolves, connects (each address in turn,
// within the time-out), sends the start-up string and waits for the
// host's answer. Its outcome arrives in the received data first, as
// "<prefix>CONNECT <host>\r\n" or "<prefix>FAIL: <reason>\r\n" (the host's
// own words when it refused; a host that closes at once on a connection
// from an ordinary port is said to want a port below 1024). Hangup and
// Close end an attempt at once (no line: whoever ended it knows).
//
// The reader takes the host's control bytes (urgent data) before the
// bytes at their mark: the window size is sent when the host asks and
// again whenever SetWindowSize changes it; a flush discards what the host
// sent before the mark; while the host leaves flow control to the
// terminal (cooked), a written ^S holds the output and ^Q lets it go on.
//
// Threads: the main thread calls Open, Close, Connect, Hangup,
// SetWindowSize and Status; the reader thread calls NumAvail and Read;
// Write may come from another thread (the host's writer).
#pragma once

#include "outside/vostrin/rloginproto.h"

#include <memory>
#include <string>

namespace vostrin {

struct LINKOPTIONS {
    int Port = 513;               // when the target names none
    int ConnectTimeoutMs = 30000; // the connect, and the host's answer
    bool ReservedPort = true;     // try a source port below 1024
    // The names the start-up string carries; RemoteUser empty: the
    // target's user, else the local user.
    STARTUP Startup;
};

class RLOGINLINK {
public:
    explicit RLOGINLINK(std::string prefix = "[RLOGIN] ");
    ~RLOGINLINK();
    RLOGINLINK(RLOGINLINK const&) = delete;
    RLOGINLINK& operator=(RLOGINLINK const&) = delete;

    bool Open();
    // Ends the connection and releases the reader at once.
    void Close();
    // Starts a connection to target; false when the target is no target
    // (its FAIL line is in the received data).
    bool Connect(char const* target, LINKOPTIONS const& options);
    // Ends the connection or the attempt.
    void Hangup();

    int NumAvail();
    // 0 with *len bytes; 1 once when the connection ended (the host's
    // reader tells the session at once); 2 when closing. Blocks while there
    // is nothing to read (also after the end, and while the output is held
    // by ^S). A wake-up that brought only a control byte ends the call
    // with 0 bytes.
    signed char Read(char* buf, unsigned long* len);
    bool Write(char const* data, size_t len);
    bool Online();
    // Whether a connection is being made (its worker has not ended yet).
    bool Connecting();
    // Why the connection that was online ended (the channel's error text);
    // empty while it runs or when it never stood.
    std::string EndReason();
    // The terminal's size; told the host at once when it asked for it.
    void SetWindowSize(int columns, int rows);
    // Lines for the status page.
    std::string Status();

    struct CONNECTION;
    struct SHARED;

private:
    std::shared_ptr<CONNECTION> Current();
    // The reader's handling of a control byte of c.
    signed char Control(std::shared_ptr<CONNECTION> const& c, int byte);
    bool SendWindowSize(CONNECTION& c, bool asked);
    std::string const Prefix;
    std::shared_ptr<SHARED> S;
};

} // namespace vostrin
