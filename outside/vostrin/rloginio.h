// RLOGINIO: the TCP channel of an Rlogin connection.
//
// Before it connects, each socket is bound to a source port below 1024
// (from 1023 down) when the program may bind one (root, or the
// capability CAP_NET_BIND_SERVICE): hosts trust the local user's name only
// from such a port. Otherwise, or when every one of them is taken, the
// system picks an ordinary port. Reserved() tells which it was.
//
// The host's control bytes come as urgent data, outside the stream
// (SO_OOBINLINE stays off): TakeUrgent fetches the last one, AtMark tells
// whether the stream has reached its mark. A plain read stops at the
// mark; read without waiting only (DevRead with time-out 0) after a poll
// said there is something, so that a read never starts at a mark whose
// urgent byte has not been taken (the system would pass over it).
#pragma once

#include "velmot/channels/tcpio.h"

#include <atomic>
#include <string>

namespace vostrin {

class RLOGINIO final : public TCPIPIO {
public:
    // reservedPort: try a source port below 1024 first.
    explicit RLOGINIO(bool reservedPort = true);

    int PrepareSocket(int socket, int family) override;
    // After MakeCall: keep-alives on, the source port noted.
    void Prepare();
    // The socket for a wait: open while the reference lives.
    CHANNELFD::REF SocketRef() const { return Socket.Acquire(); }
    // The connection's source port, and whether it is below 1024.
    int SourcePort() const { return Source.load(); }
    bool Reserved() const { return Source.load() > 0 && Source.load() < 1024; }
    // Why no port below 1024 was taken (empty when one was).
    std::string NotReservedWhy() const;

    // The urgent byte waiting (0 to 255), -1 when there is none (or it has
    // not arrived yet).
    int TakeUrgent();
    // 1 when the next byte of the stream is the urgent mark's, 0 when not,
    // -1 on an error.
    int AtMark();
    // Up to max bytes within timeoutMs (for the host's answer to the
    // start-up string): their count; 0 at the end of the stream; -1 on an
    // error, -2 when DropCall came, -3 at the time-out.
    int ReceiveWithin(char* buf, int max, int timeoutMs);

private:
    bool const TryReserved;
    std::atomic<int> Source{0};
    std::atomic<int> Refused{0}; // the errno of the last refused bind
};

} // namespace vostrin
