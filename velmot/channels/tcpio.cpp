// TCPIPIO: the TCP channel.
#include "velmot/channels/tcpio.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr char const* kTcpioSource = "tcpio";
// Used when ConnectTimeout or WriteTimeout is negative: 60 s for the lookup and connect together,
// or as the longest stall of a write.
constexpr int kDefaultTimeoutMs = 60000;
// DevWrite looks at the connection again at least this often.
constexpr int kWritePassMs = 2500;

// Milliseconds left until deadline, never below 0. A deadline already passed gives a zero wait
// that returns at once, not a negative one, which WaitFd takes as waiting for ever.
int RemainingMs(long long deadline)
{
    return static_cast<int>(std::max(0LL, deadline - BASEIO::NowMs()));
}

// EINTR counts as "try again" too, so a signal only makes the loop retry.
bool WouldBlock(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// The system's text for err, formatted into a local buffer and copied into the STRING before that
// buffer goes out of scope.
STRING ErrnoText(int err)
{
    char buf[256];
    return STRING(strerror_r(err, buf, sizeof buf));
}

// One name lookup on a thread of its own. The resolver's own waits (a name
// server that never answers: seconds per try, per server) know nothing of
// the call's time-out and nothing interrupts them, so the call waits for
// the lookup only as long as it may and then leaves it; the thread ends by
// itself and the last holder frees what it found.
struct LOOKUP {
    // Guards Done, Result, Error and Port, which the lookup thread writes and Resolve reads.
    std::mutex Lock;
    bool Done = false;
    TCPRESOLVED* Result = nullptr;
    char Error[256] = "";
    int Port = 0;
    // Written once by the thread after Done is set, so Resolve can poll on it with a time-out and
    // be woken by DropCall.
    int DoneFd = -1; // an eventfd, readable once Done
    // Runs when the last of Resolve and the lookup thread lets go. It frees a result that Resolve
    // never took, which is the case when the lookup ended too late.
    ~LOOKUP()
    {
        free(Result);
        if (DoneFd >= 0)
            ::close(DoneFd);
    }
};

// The address length is taken from the family, because a sockaddr carries none. If formatting
// fails the text is "<unknown>".
void NumericAddress(sockaddr const* sa, char* out, size_t len)
{
    if (getnameinfo(sa, sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), out,
                    static_cast<socklen_t>(len), nullptr, 0, NI_NUMERICHOST) != 0)
        snprintf(out, len, "<unknown>");
}

} // namespace

// Listening sockets shared by every channel in the process, each with the port it serves and a use
// count. A slot with InUse 0 is free. All access goes through InSocketsLock.
TCPIPIO::INSOCKET TCPIPIO::InSockets[256];
MUTEXSEM TCPIPIO::InSocketsLock;

TCPIPIO::TCPIPIO(char const* ourId, char const* callType, char const* parm)
    : BASEIO(ourId, callType, parm, BASEIO_DEVICE_DELAYED_START | BASEIO_DEVICE_NO_DAEMON), semAcceptDone(0)
{
    LOGIT("TCPIPIO::TCPIPIO\n");
    TCPIPIO::SetOurId(ourId);
    UpAndRunning = 1;
    snprintf(OwnName, sizeof OwnName, "%s", OSYS::ComputerName().Buf());
    snprintf(PeerIp, sizeof PeerIp, "<unknown>");
    semAcceptDone.Post();
    ConstructorDone.Post();
    LOGIT("TCPIPIO::TCPIPIO done\n");
}

// The order matters. Close first, so a running call wakes. Stop the daemon. Wait until any
// AcceptCall has posted semAcceptDone. Then close again.
TCPIPIO::~TCPIPIO()
{
    LOGIT("TCPIPIO::~TCPIPIO\n");
    CloseConnection(false);
    KillDaemon(1);
    semAcceptDone.Wait(-1);
    // What a call racing with the destructor set up before it returned.
    CloseConnection(false);
    LOGIT("TCPIPIO::~TCPIPIO done\n");
}

bool TCPIPIO::IsUpAndRunning()
{
    return UpAndRunning != 0;
}

bool TCPIPIO::DevIsConnected()
{
    return Socket.IsSet();
}

// An id with a colon is stored as port then bracketed host. For example "myhost:8080" becomes
// "8080[myhost]" and "[::1]:2000" becomes "2000[::1]". Without a colon the id is stored as given;
// a null id is stored as "".
void TCPIPIO::SetOurId(char const* ourId)
{
    char const* id = ourId ? ourId : "";
    if (strchr(id, ':')) {
        STRING host, port;
        TCP::DestinationToHostAndPort(id, 23, host, port);
        STRING stored;
        stored.Format("%s[%s]", port.Buf(), host.Buf());
        BASEIO::SetOurId(stored);
    } else {
        BASEIO::SetOurId(id);
    }
}

// Under InfoLock because GetInfo reads PeerIp from other threads. Text longer than the buffer is
// cut.
void TCPIPIO::SetPeerIp(char const* text)
{
    std::lock_guard<std::mutex> guard(InfoLock);
    snprintf(PeerIp, sizeof PeerIp, "%s", text);
}

int TCPIPIO::Recv(int socket, char* buf, int len)
{
    return static_cast<int>(recv(socket, buf, static_cast<size_t>(len), 0));
}

// Returns send's count, which can be less than len; DevWrite loops over the rest.
int TCPIPIO::Send(int socket, char const* data, int len)
{
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE, never SIGPIPE.
    return static_cast<int>(send(socket, data, static_cast<size_t>(len), MSG_NOSIGNAL));
}

// Called on each new outgoing socket before connect. 0 means go on. Any other value is taken as an
// errno, and Connect skips that address.
int TCPIPIO::PrepareSocket(int, int)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Calling out

// A call is made on a live channel without a connection; anything else is
// the caller's mistake.
bool TCPIPIO::ReadyForCall(CALLSCOPE const& call)
{
    // Both failures assert, and neither changes the channel's error.
    if (!call.Entered() || IsDead) {
        AssertMsg(0, "!this->IsDead", kTcpioSource, __LINE__, nullptr, false);
        return false;
    }
    if (DevIsConnected()) {
        AssertMsg(0, "!this->DevIsConnected()", kTcpioSource, __LINE__, nullptr, false);
        return false;
    }
    return true;
}

bool TCPIPIO::MakeCall(char const* destination)
{
    CALLSCOPE call(*this);
    if (!ReadyForCall(call))
        return false;
    LOGIT("TCPIPIO::MakeCall %s\n", destination ? destination : "<null>");
    ClearInterrupt();
    // Snapshot of the drop count. Connect compares against it to learn that a DropCall came while
    // it was connecting.
    unsigned const drops = Drops.load();
    SetLastError(LastError, "");

    // The lookup and the connect share the time-out.
    long long const deadline = BASEIO::NowMs() + (ConnectTimeout < 0 ? kDefaultTimeoutMs : ConnectTimeout);
    int port = 0;
    TCPRESOLVED* where = Resolve(destination, deadline, &port);
    if (!where)
        return false;
    // A resolved port of 0 or less can't be connected to, so the result is freed and the call
    // fails with 4097.
    if (port < 1) {
        free(where);
        SetLastError(TCPERR_NOSOCKET, TCP::GetLastSocketErrorString(-1, nullptr));
        return false;
    }
    bool const ok = Connect(*where, drops, deadline);
    free(where);
    LOGIT("TCPIPIO::MakeCall done ok= %d\n", ok);
    // Connect can succeed and a DropCall on another thread still close the socket before this
    // line, so the connection is checked again.
    return ok && DevIsConnected();
}

// Resolves the destination by the deadline; DropCall ends the wait. On
// failure the channel's error tells why (4098 with the resolver's text, a
// lookup that did not end in time included) and the result is null.
TCPRESOLVED* TCPIPIO::Resolve(char const* destination, long long deadline, int* port)
{
    // The lookup thread and this call each hold the LOOKUP, so it outlives whichever of them
    // leaves first.
    auto lookup = std::make_shared<LOOKUP>();
    // If eventfd fails, DoneFd stays -1 and the lookup runs on this thread with no time limit.
    lookup->DoneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The destination is copied so the detached thread never reads the caller's buffer after
    // Resolve returns.
    std::string const dest = destination ? destination : "";
    signed char const noIpToName = ResolvePeerOnCall ? 0 : 1;
    auto const run = [lookup, dest, noIpToName] {
        char name[256];
        char error[256];
        int found = 0;
        TCPRESOLVED* rec =
            TCP::ResolvEx(dest.c_str(), name, sizeof name, &found, nullptr, error, sizeof error, noIpToName);
        // Every field is set under the lock before Done, so Resolve sees either none of them or
        // all of them.
        std::lock_guard<std::mutex> guard(lookup->Lock);
        lookup->Result = rec;
        memcpy(lookup->Error, error, sizeof error);
        lookup->Port = found;
        lookup->Done = true;
        uint64_t one = 1;
        // Adding 1 makes the eventfd readable, which ends Resolve's WaitFd.
        if (lookup->DoneFd >= 0 && write(lookup->DoneFd, &one, sizeof one) != sizeof one)
            LOGIT("TCPIPIO::Resolve can't signal the end of the lookup: %s\n", strerror(errno));
    };
    bool threaded = lookup->DoneFd >= 0;
    if (threaded) {
        try {
            std::thread(run).detach();
        } catch (std::system_error const& e) {
            LOGIT("TCPIPIO::Resolve no thread for the lookup (%s)\n", e.what());
            threaded = false;
        }
    }
    // When the lookup runs inline it has already finished, so the wait counts as successful.
    int waited = 1;
    if (threaded) {
        waited = WaitFd(lookup->DoneFd, POLLIN, RemainingMs(deadline));
    } else {
        run();
    }
    std::lock_guard<std::mutex> guard(lookup->Lock);
    // The thread is still running: this call leaves it. -2 means DropCall or KillDaemon ended the
    // wait. A time-out or a failed wait is reported as a temporary resolver failure.
    if (!lookup->Done) {
        if (waited == -2) {
            SetLastError(TCPERR_NORESPONSE, "Connection attempt ended by DropCall");
        } else {
            SetLastError(TCPERR_HOSTNOTFOUND, gai_strerror(EAI_AGAIN));
        }
        LOGIT("TCPIPIO::MakeCall the lookup of %s did not end in time\n", dest.c_str());
        return nullptr;
    }
    if (!lookup->Result) {
        SetLastError(TCPERR_HOSTNOTFOUND, lookup->Error);
        LOGIT("TCPIPIO::MakeCall can't resolve %s (%s)\n", dest.c_str(), lookup->Error);
        return nullptr;
    }
    *port = lookup->Port;
    // Taking the pointer out keeps ~LOOKUP from freeing it. The caller now owns it and releases it
    // with free().
    return std::exchange(lookup->Result, nullptr);
}

// Connects to each address in turn by the deadline; the first that
// answers becomes the connection.
bool TCPIPIO::Connect(TCPRESOLVED const& where, unsigned dropsAtStart, long long deadline)
{
    STRING failure;
    // The error reported is that of the last address tried. With no addresses at all it is 4096
    // with an empty text.
    int code = TCPERR_NORESPONSE;
    for (int i = 0; i < where.Count; ++i) {
        auto const* address = reinterpret_cast<sockaddr const*>(&where.Addresses[i]);
        // Non-blocking, so the connect can be bounded by the deadline and ended by DropCall
        // through WaitFd.
        int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            failure = TCP::GetLastErrorString(-9999);
            code = TCPERR_NOSOCKET;
            continue;
        }
        if (int const err = PrepareSocket(fd, address->sa_family)) {
            ::close(fd);
            failure = ErrnoText(err);
            code = TCPERR_NOSOCKET;
            continue;
        }
        bool connected = connect(fd, address, where.AddressLengths[i]) == 0;
        bool interrupted = false;
        // EINPROGRESS is the usual answer of a non-blocking connect. Any other errno is a failure
        // of this address.
        if (!connected && (errno == EINPROGRESS || errno == EAGAIN)) {
            short revents = 0;
            int r = WaitFd(fd, POLLOUT, RemainingMs(deadline), &revents);
            if (r == 1) {
                // A refused connect reports itself writable too: the
                // socket's pending error tells.
                int err = 0;
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
                connected = err == 0;
                if (err)
                    failure = ErrnoText(err);
            } else if (r == 0) {
                failure = ErrnoText(ETIMEDOUT);
            } else if (r == -2) {
                failure = "Connection attempt ended by DropCall";
                interrupted = true;
            } else {
                failure = TCP::GetLastErrorString(-9999);
            }
        } else if (!connected) {
            failure = TCP::GetLastErrorString(-9999);
        }
        // The drop count moved, so CloseConnection ran during the attempt. A connection made
        // anyway is closed and not kept.
        if (connected && Drops.load() != dropsAtStart) {
            connected = false;
            interrupted = true;
            failure = "Connection attempt ended by DropCall";
        }
        if (!connected) {
            ::close(fd);
            code = TCPERR_NORESPONSE;
            // Stop on a drop or a passed deadline. Otherwise try the next address. An address
            // whose socket could not be created is skipped without checking the deadline.
            if (interrupted || BASEIO::NowMs() >= deadline)
                break;
            continue;
        }
        char numeric[256];
        NumericAddress(address, numeric, sizeof numeric);
        // The name shown is that of the address that answered.
        char name[256];
        // where.Name is the name of the first address. For a later address that answered, it is
        // looked up again only when ResolvePeerOnCall is set, and becomes "<unknown>" when no name
        // is found.
        snprintf(name, sizeof name, "%s", where.Name);
        if (i > 0 && ResolvePeerOnCall &&
            getnameinfo(address, where.AddressLengths[i], name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
            snprintf(name, sizeof name, "<unknown>");
        SetPeerIp((std::string(name) + " (" + numeric + ")").c_str());
        Socket.Set(fd);
        // An outgoing connection holds no listening socket, so CloseConnection frees none for it.
        AcceptedFrom = -1;
        SetLastError(0, "");
        LastActivity = OSYS::GetLTime();
        return true;
    }
    SetLastError(code, failure);
    return false;
}

// ---------------------------------------------------------------------------
// Listening and accepting

int TCPIPIO::MakeAcceptSocket(int* port)
{
    // The lock covers both the search and the claim of a slot, so two channels on the same port
    // end up sharing one socket.
    MUTEXLOCK lock(InSocketsLock);
    // OurId is read through STRING's int conversion. A value of 0 never matches an existing slot,
    // so every such channel gets a socket of its own.
    int const wanted = static_cast<int>(OurId);
    if (wanted != 0) {
        for (INSOCKET& entry : InSockets) {
            if (entry.InUse > 0 && entry.Port == wanted) {
                ++entry.InUse;
                LOGIT("TCPIPIO::MakeAcceptSocket bind already done (port %d, %d users)\n", wanted, entry.InUse);
                if (port)
                    *port = wanted;
                return entry.Socket;
            }
        }
    }
    // IPv4 only; ACCEPTPORT in GetInfo relies on this when it reads a sockaddr_in.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(TCPERR_LISTEN, TCP::GetLastErrorString(-9999));
        return -1;
    }
    // A socket that can't be bound or can't listen is closed at once: the
    // call fails now instead of retrying for ever.
    int bound = -1;
    if (TCP::Bind(fd, OurId, &bound) != 0) {
        SetLastError(TCPERR_BIND, TCP::GetLastErrorString(-9999));
        ::close(fd);
        return -1;
    }
    if (listen(fd, 32) != 0) {
        SetLastError(TCPERR_LISTEN, TCP::GetLastErrorString(-9999));
        ::close(fd);
        return -1;
    }
    INSOCKET* slot = nullptr;
    for (INSOCKET& entry : InSockets) {
        if (entry.InUse == 0) {
            slot = &entry;
            break;
        }
    }
    if (!slot) {
        // All 256 slots are in use.
        AssertMsg(0, "i<ARRAYMAX(TCPIPIO::InSockets)", kTcpioSource, __LINE__, nullptr, false);
        SetLastError(TCPERR_LISTEN, "too many listening sockets");
        ::close(fd);
        return -1;
    }
    *slot = {fd, 1, wanted ? wanted : bound};
    if (port)
        *port = bound;
    LOGIT("TCPIPIO::MakeAcceptSocket listens on port %d\n", slot->Port);
    return fd;
}

// Adds one use to a socket that is still in the table. Returns false once it has been freed.
bool TCPIPIO::HoldAcceptSocket(int socket)
{
    MUTEXLOCK lock(InSocketsLock);
    for (INSOCKET& entry : InSockets) {
        if (entry.InUse > 0 && entry.Socket == socket) {
            ++entry.InUse;
            return true;
        }
    }
    return false;
}

// Removes one use. At zero, or at once when hard is set even if others still hold it, the socket
// is shut down, closed and its slot reset. A socket not in the table is ignored.
void TCPIPIO::FreeAcceptSocket(int socket, signed char hard)
{
    MUTEXLOCK lock(InSocketsLock);
    for (INSOCKET& entry : InSockets) {
        if (entry.InUse <= 0 || entry.Socket != socket)
            continue;
        --entry.InUse;
        if (entry.InUse == 0 || hard) {
            shutdown(socket, SHUT_RDWR);
            ::close(socket);
            entry = {-1, 0, -1};
        }
        return;
    }
}

bool TCPIPIO::PrepareAcceptCall()
{
    if (InSocket == -1) {
        int fd = MakeAcceptSocket(nullptr);
        int expected = -1;
        // Another thread set InSocket between the check and here, so the extra use just taken is
        // given back.
        if (fd != -1 && !InSocket.compare_exchange_strong(expected, fd))
            FreeAcceptSocket(fd, 0);
    }
    return InSocket != -1;
}

bool TCPIPIO::AcceptCall()
{
    CALLSCOPE call(*this);
    if (!ReadyForCall(call))
        return false;
    LOGIT("TCPIPIO::AcceptCall on %s\n", OurId.Buf());
    // Every return from here on posts semAcceptDone again; the destructor waits for it.
    semAcceptDone.Reset();
    ClearInterrupt();
    if (!PrepareAcceptCall()) {
        LOGIT("TCPIPIO::AcceptCall no listening socket (%d)\n", LastError.load());
        semAcceptDone.Post();
        return false;
    }
    // The wait holds a use of the listening socket of its own, so a DropCall
    // on another thread never closes the socket under it.
    int const listener = InSocket;
    bool const held = listener != -1 && HoldAcceptSocket(listener);
    // Non-blocking, so the wait happens in WaitFd, which DropCall can interrupt. This applies to
    // every channel sharing the socket.
    if (held)
        TCP::SetNonblocking(listener, 1);
    int fd = -1;
    int failure = 0;
    sockaddr_storage from{};
    while (held) {
        // InSocket changed, so CloseConnection took the listening socket away from this channel.
        if (InSocket != listener) {
            failure = ECANCELED;
            break;
        }
        socklen_t len = sizeof from;
        fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            break;
        int const err = errno;
        // ECONNABORTED is a peer that gave up before the accept, so the loop waits for the next
        // one.
        if (WouldBlock(err) || err == ECONNABORTED) {
            int r = WaitFd(listener, POLLIN, -1);
            if (r < 0) {
                failure = WaitFailure(r);
                break;
            }
        } else if (err == ENOTSOCK || err == EBADF || err == EINVAL) {
            failure = err;
            break;
        } else {
            LOGIT("TCPIPIO::AcceptCall accept failed: %s\n", strerror(err));
            // Any other error is retried every 250 ms until the accept succeeds or the wait is
            // ended.
            OSYS::Sleep(250);
        }
    }
    int expected = listener;
    // Clearing InSocket hands this channel's use of the listener to AcceptedFrom, and
    // CloseConnection frees it from there. If the exchange fails, a drop came first.
    if (fd >= 0 && !InSocket.compare_exchange_strong(expected, -1)) {
        // Dropped meanwhile: the channel no longer holds the listening
        // socket, so the connection is not taken either.
        ::close(fd);
        fd = -1;
        failure = ECANCELED;
    }
    // Gives back only the use taken for this wait.
    if (held)
        FreeAcceptSocket(listener, 0);
    if (fd < 0) {
        // A failure with no errno, such as a listener that could no longer be held, is reported as
        // ECANCELED.
        SetLastError(TCPERR_ACCEPT, ErrnoText(failure ? failure : ECANCELED));
        LOGIT("TCPIPIO::AcceptCall given up (%s)\n", GetLastErrorString().Buf());
        semAcceptDone.Post();
        return false;
    }

    char numeric[256];
    NumericAddress(reinterpret_cast<sockaddr const*>(&from), numeric, sizeof numeric);
    std::string peer = numeric;
    // Without ResolvePeerOnAccept, or when no name is found, PeerIp is only the numeric address.
    if (ResolvePeerOnAccept) {
        char name[256];
        socklen_t const len = from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (getnameinfo(reinterpret_cast<sockaddr const*>(&from), len, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0)
            peer = std::string(name) + " (" + numeric + ")";
    }
    SetPeerIp(peer.c_str());
    Socket.Set(fd);
    AcceptedFrom = listener;
    SetLastError(0, "");
    LastActivity = OSYS::GetLTime();
    LOGIT("TCPIPIO::AcceptCall accepted %s\n", peer.c_str());
    semAcceptDone.Post();
    return true;
}

// ---------------------------------------------------------------------------
// Dropping

void TCPIPIO::CloseConnection(bool keepError)
{
    // Counted before anything is closed, so a Connect in progress sees the drop even if its
    // connect has just succeeded.
    ++Drops;
    Interrupt();
    // The exchange lets only one caller free the listening socket's use.
    int const listener = InSocket.exchange(-1);
    if (listener != -1)
        FreeAcceptSocket(listener, 0);
    // Only when Close reports that it closed a connection is the use of the listener it came from
    // given back.
    if (Socket.Close(true)) {
        int const from = AcceptedFrom.exchange(-1);
        if (from != -1)
            FreeAcceptSocket(from, 0);
    }
    // DevRead and DevWrite pass true and then set their own error. DropCall and the destructor
    // clear it.
    if (!keepError)
        LastError = 0;
    SetPeerIp("<unknown>");
}

bool TCPIPIO::DropCall()
{
    LOGIT("TCPIPIO::DropCall\n");
    CloseConnection(false);
    return !DevIsConnected();
}

// ---------------------------------------------------------------------------
// Reading and writing

bool TCPIPIO::DevRead(char* buf, int* len, int timeoutMs)
{
    // *len is 0 on every failure, so a caller never counts bytes from a failed read.
    int const want = *len;
    *len = 0;
    CHANNELFD::REF socket = Socket.Acquire();
    if (!socket)
        return false;
    int const fd = *socket;
    // With a negative time-out the deadline is never used and the wait has no limit.
    long long const deadline = timeoutMs < 0 ? 0 : BASEIO::NowMs() + timeoutMs;
    int lost = 0;
    int failedWait = 0;
    for (;;) {
        int n = Recv(fd, buf, want);
        if (n > 0) {
            *len = n;
            LastActivity = OSYS::GetLTime();
            LogData("RCV", buf, n);
            return true;
        }
        int const err = errno;
        // 0 from recv is an orderly close and is stored as -1. Any other hard error is stored as
        // its errno, which becomes the error text.
        if (n == 0 || !WouldBlock(err)) {
            lost = n == 0 ? -1 : err;
            break;
        }
        // A time-out of 0 is a poll: no data returns false and sets no error.
        if (timeoutMs == 0)
            return false;
        int r = WaitFd(fd, POLLIN, timeoutMs < 0 ? -1 : RemainingMs(deadline));
        if (r == 0 || r == -2)
            return false; // time-out, or DropCall or KillDaemon
        if (r < 0) {
            failedWait = errno;
            break;
        }
    }
    // The reference is released before CloseConnection closes the socket.
    socket.reset();
    if (failedWait) {
        SetLastError(TCPERR_RECVFAILED, ErrnoText(failedWait));
        // When Parm reads as 0, a failed wait also drops the connection; otherwise the connection
        // stays.
        if (static_cast<int>(Parm) == 0)
            CloseConnection(true);
        return false;
    }
    // The peer closed the connection (or reset it).
    CloseConnection(true);
    SetLastError(TCPERR_DISCONNECTED, lost > 0 ? ErrnoText(lost) : STRING("Connection closed by peer"));
    LOGIT("TCPIPIO::DevRead remote disconnected\n");
    return false;
}

bool TCPIPIO::DevWrite(char const* data, int len)
{
    CHANNELFD::REF socket = Socket.Acquire();
    if (!socket)
        return false;
    int const fd = *socket;
    // This limits a stall, not the whole write. With 10000 ms, a peer that takes a chunk every 8 s
    // never times out.
    int const limit = WriteTimeout < 0 ? kDefaultTimeoutMs : WriteTimeout;
    int sent = 0;
    int failure = 0;
    {
        // Keeps the bytes of concurrent writers from interleaving on the connection.
        MUTEXLOCK lock(WriteLock);
        long long lastProgress = BASEIO::NowMs();
        while (sent < len) {
            int n = Send(fd, data + sent, len - sent);
            if (n > 0) {
                sent += n;
                lastProgress = BASEIO::NowMs();
                continue;
            }
            if (n < 0 && !WouldBlock(errno)) {
                failure = errno;
                break;
            }
            // No room: wait, but not longer than the peer may stall.
            int const left = static_cast<int>(lastProgress + limit - BASEIO::NowMs());
            if (left <= 0) {
                failure = ETIMEDOUT;
                break;
            }
            // Waits at most 2500 ms at a time, then the loop sends again and recomputes the time
            // left.
            int r = WaitFd(fd, POLLOUT, std::min(left, kWritePassMs));
            if (r < 0) {
                failure = WaitFailure(r);
                break;
            }
        }
    }
    if (sent == len) {
        LastActivity = OSYS::GetLTime();
        LogData("SEND", data, len);
        return true;
    }
    socket.reset();
    LOGIT("TCPIPIO::DevWrite failed after %d of %d bytes: %s\n", sent, len, strerror(failure));
    CloseConnection(true);
    // A stall becomes 4096, and any other failure becomes 4099. The connection is closed in both
    // cases.
    SetLastError(failure == ETIMEDOUT ? TCPERR_NORESPONSE : TCPERR_DISCONNECTED, ErrnoText(failure));
    return false;
}

int TCPIPIO::DevGetNumAvail()
{
    return CountReadable(Socket, TCPERR_IOCTL, "%s");
}

// While this is true on the writing thread, LogData logs only the byte count and not the bytes.
thread_local bool gTcpSecretWrite = false;

void TCPIPIO::LogData(char const* label, char const* data, int len)
{
    // Only above the plain trace: formatting costs nothing while it is off.
    if (!LOGIF(2, nullptr))
        return;
    if (gTcpSecretWrite) {
        LOGIF(2, "TCPIPIO::%s : %d bytes (not shown)\n", label, len);
        return;
    }
    LOGIF(2, "TCPIPIO::%s : \n", label);
    // A hex dump of 16 bytes per row with an extra space after the 8th. The buffers fit 16 "xx "
    // groups plus that space plus the terminating null.
    for (int at = 0; at < len; at += 16) {
        char hex[16 * 3 + 2] = "";
        char text[16 + 2] = "";
        int h = 0;
        int t = 0;
        for (int i = at; i < std::min(len, at + 16); ++i) {
            unsigned char const c = static_cast<unsigned char>(data[i]);
            h += snprintf(hex + h, sizeof hex - static_cast<size_t>(h), "%02x ", c);
            // Bytes from 0x20 to 0x7f are shown as themselves; all others are shown as '.'.
            text[t++] = c >= 0x20 && c < 0x80 ? static_cast<char>(c) : '.';
            if (i - at == 7) {
                hex[h++] = ' ';
                text[t++] = ' ';
            }
        }
        hex[h] = '\0';
        text[t] = '\0';
        LOGIF(2, "    %s [%s]\n", hex, text);
    }
}

// ---------------------------------------------------------------------------
// The text query

STRING TCPIPIO::GetInfo(char const* key)
{
    // Keys are matched case-insensitively, and a null key is treated as "".
    STRING k(key ? key : "");
    k.ToUpper();
    if (k == "ONLINE")
        return STRING(IsConnected() ? "1" : "0");
    if (k == "OWNID")
        return STRING(OwnName);
    if (k == "CALLERID" || k == "PEERIP") {
        std::lock_guard<std::mutex> guard(InfoLock);
        return STRING(PeerIp);
    }
    if (k == "DEVICENAME")
        return STRING("TCPIP");
    if (k == "SOCKET")
        return STRING(Socket.Get());
    if (k == "ACCEPTPORT") {
        // Under the table's lock the held socket can't be closed meanwhile.
        MUTEXLOCK lock(InSocketsLock);
        int const fd = InSocket;
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        // The answer is -1 while the channel holds no listening socket or its address can't be
        // read.
        if (fd == -1 || getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return STRING(-1);
        return STRING(static_cast<int>(ntohs(sa.sin_port)));
    }
    if (k == "BANDWIDTH")
        return STRING("10000000");
    if (k == "IDLE_TIME")
        return STRING(IdleSeconds(LastActivity));
    if (k == "LASTERROR")
        return STRING(LastError.load());
    if (k == "LASTERRORSTRING")
        return ErrorTableText(gTcpErrors, ARRAYMAX(gTcpErrors), LastError, GetLastErrorString(), "(", ")");
    if (k == "LASTERRORCLASS")
        return ErrorTableClass(gTcpErrors, ARRAYMAX(gTcpErrors), LastError);
    if (k == "WSALASTERRORSTRING")
        return GetLastErrorString();
    return UnknownInfoKey(key);
}
