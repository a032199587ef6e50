/*
 * Binds each outgoing Rlogin socket to a reserved source port before TCPIPIO connects it, notes
 * the port actually used once the call is made, and gives the link the out-of-band reads it needs.
 * PrepareSocket runs before the connect and resets Source and Refused. Prepare runs after MakeCall
 * and reads the bound port back with getsockname, so Reserved() can only be true after it.
 * NotReservedWhy turns the kept errno into a sentence. TakeUrgent, AtMark and ReceiveWithin each
 * acquire the socket first and return -1 when there is none.
 */
#include "outside/vostrin/rloginio.h"

#include "velmot/core/logit.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace vostrin {

namespace {

// The reserved ports an Rlogin client binds, as the classic clients take
// them: from 1023 down to 512 (below are the well-known services).
constexpr int kHighestReserved = 1023;
constexpr int kLowestReserved = 512;

} // namespace

RLOGINIO::RLOGINIO(bool reservedPort) : TCPIPIO("0", "", ""), TryReserved(reservedPort) {}

int RLOGINIO::PrepareSocket(int socket, int family)
{
    // Each socket prepared starts with no port and no refusal noted, so a previous attempt's
    // values never reach Reserved() or NotReservedWhy().
    Source = 0;
    Refused = 0;
    // With TryReserved off, Refused stays 0 and NotReservedWhy reports that none was asked for.
    if (!TryReserved)
        return 0;
    // At most 512 binds are tried: EADDRINUSE moves on to the next lower port, and any other error
    // stops at once because it would repeat for every port.
    for (int port = kHighestReserved; port >= kLowestReserved; --port) {
        int rc;
        if (family == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(static_cast<uint16_t>(port));
            rc = bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            a.sin_port = htons(static_cast<uint16_t>(port));
            rc = bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        // Source is not set here; Prepare reads the bound port back after the call, so Reserved()
        // reflects the port actually used.
        if (rc == 0) {
            LOGIT("RLOGINIO::PrepareSocket bound to port %d\n", port);
            return 0;
        }
        int const err = errno;
        if (err == EADDRINUSE)
            continue;
        // Not allowed (no privilege), or no such family here: the system
        // picks an ordinary port.
        Refused = err;
        LOGIT("RLOGINIO::PrepareSocket no port below 1024: %s\n", strerror(err));
        return 0;
    }
    // Reached only when all 512 ports gave EADDRINUSE; the socket stays unbound and the system
    // picks a port at connect.
    Refused = EADDRINUSE;
    LOGIT("RLOGINIO::PrepareSocket every port from %d to %d is taken\n", kLowestReserved, kHighestReserved);
    return 0;
}

std::string RLOGINIO::NotReservedWhy() const
{
    if (Reserved())
        return std::string();
    // Loaded once so that every check below sees the same value.
    int const err = Refused.load();
    if (!TryReserved)
        return "none was asked for";
    if (err == EACCES || err == EPERM)
        return "this program may not bind one (it needs root or CAP_NET_BIND_SERVICE)";
    if (err == EADDRINUSE)
        return "every one of them is taken";
    // Any other errno is given as its strerror text; 0 here means no bind was refused, yet no
    // reserved port was noted.
    return err ? strerror(err) : std::string("none was taken");
}

void RLOGINIO::Prepare()
{
    // The reference keeps the descriptor open while it lives; a null one means the socket is gone.
    CHANNELFD::REF socket = Socket.Acquire();
    if (!socket)
        return;
    TCP::SetKeepAlive(*socket, 1);
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    // When getsockname fails, Source keeps the 0 set by PrepareSocket, so Reserved() is false and
    // Status shows no source port.
    if (getsockname(*socket, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        int port = 0;
        if (local.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<sockaddr_in6 const*>(&local)->sin6_port);
        else if (local.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<sockaddr_in const*>(&local)->sin_port);
        Source = port;
    }
}

int RLOGINIO::TakeUrgent()
{
    CHANNELFD::REF socket = Socket.Acquire();
    if (!socket)
        return -1;
    unsigned char byte = 0;
    // MSG_DONTWAIT keeps this from blocking, and MSG_OOB fetches the one urgent byte TCP holds.
    ssize_t const n = recv(*socket, &byte, 1, MSG_OOB | MSG_DONTWAIT);
    // EINVAL: none waiting (or taken already); EAGAIN: announced, not here
    // yet.
    return n == 1 ? byte : -1;
}

int RLOGINIO::AtMark()
{
    CHANNELFD::REF socket = Socket.Acquire();
    if (!socket)
        return -1;
    int mark = 0;
    // SIOCATMARK sets mark nonzero when the next read would start at the urgent mark.
    return ioctl(*socket, SIOCATMARK, &mark) == 0 ? (mark ? 1 : 0) : -1;
}

int RLOGINIO::ReceiveWithin(char* buf, int max, int timeoutMs)
{
    CHANNELFD::REF socket = Socket.Acquire();
    if (!socket)
        return -1;
    // The deadline is fixed once, so interrupted or empty wakeups never extend the total: with
    // timeoutMs 2000 and a wakeup after 1500 ms, the next WaitFd gets 500.
    long long const deadline = NowMs() + timeoutMs;
    for (;;) {
        int const n = Recv(*socket, buf, max);
        if (n > 0) {
            LogData("RCV", buf, n);
            return n;
        }
        if (n == 0)
            return 0;
        // Would-block and interrupted receives go on to the wait; any other error returns -1 with
        // errno left for the caller.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        long long const left = deadline - NowMs();
        if (left <= 0)
            return -3;
        // WaitFd's -2 is passed on unchanged; any other negative result becomes -1.
        int const w = WaitFd(*socket, POLLIN, static_cast<int>(left));
        if (w == -2)
            return -2;
        if (w < 0)
            return -1;
    }
}

} // namespace vostrin
