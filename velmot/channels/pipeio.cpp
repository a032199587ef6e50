// PIPEIO: the named-FIFO channel.
#include "velmot/channels/pipeio.h"

#include "velmot/channels/tcphelpers.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The source tag passed to AssertMsg.
constexpr char const* kPipeioSource = "pipeio";
constexpr char kGreeting[] = "CONNECT\n"; // 8 bytes on the wire, no zero
// This must equal sizeof kGreeting - 1, since the array also holds the terminating zero.
constexpr int kGreetingLen = 8;
// Each POLLOUT wait in DevWrite is bounded by this, so a reader that stops draining makes the
// write fail and drops the call.
constexpr int kWriteWaitMs = 2500;

// A folder we own that no one else may enter (lstat: a link is no folder).
bool IsPrivateFolder(char const* path)
{
    struct stat st;
    // (st_mode & 077) == 0 means no group or other permission bits are set.
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The user's private runtime folder: $XDG_RUNTIME_DIR when it is one,
// else /tmp/qor-<uid>, made for the purpose.
STRING RuntimeFolder()
{
    char const* xdg = getenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only when it is an absolute path that passes IsPrivateFolder.
    if (xdg && xdg[0] == '/' && IsPrivateFolder(xdg))
        return STRING(xdg);
    char path[64];
    // For euid 1000 the path is "/tmp/qor-1000".
    snprintf(path, sizeof path, "/tmp/qor-%u", static_cast<unsigned>(geteuid()));
    // EEXIST is not an error here. The IsPrivateFolder check below decides whether the folder is
    // used.
    if (mkdir(path, 0700) != 0 && errno != EEXIST)
        LOGIT("PIPEIO can't make %s: %s\n", path, strerror(errno));
    if (!IsPrivateFolder(path)) {
        LOGIT("PIPEIO refuses %s: not a private folder of this user\n", path);
        // An empty result makes CreateBaseFolder fail, which leaves FolderOk false, so AcceptCall
        // refuses.
        return STRING("");
    }
    return STRING(path);
}

// A FIFO of ours, opened without following a link.
int OpenFifo(char const* path, int flags)
{
    // With O_NONBLOCK, opening a read end returns at once, and opening a write end with no reader
    // fails with ENXIO. MakeCall and AcceptCall both rely on this.
    int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    // fstat checks the object actually opened, not whatever the path names afterwards.
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// write() without SIGPIPE: a reader that has gone gives EPIPE only.
ssize_t WriteNoSignal(int fd, void const* data, size_t len)
{
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending is left alone. Only one raised by this write is consumed.
    bool const wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t n = write(fd, data, len);
    int const err = errno;
    if (n < 0 && err == EPIPE && !wasPending) {
        timespec zero{0, 0};
        // The zero timeout takes the SIGPIPE this write raised while it is still blocked, so
        // restoring the mask does not deliver it. EINTR retries.
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // errno is saved and restored because the signal calls may change it.
    errno = err;
    return n;
}

STRING Message(char const* format, char const* arg)
{
    STRING out;
    out.Format(format, arg);
    return out;
}

} // namespace

// semAcceptDone starts at 0 and is posted once in the body, so the destructor's Wait passes when
// no AcceptCall is running.
PIPEIO::PIPEIO(char const* ourId, char const* callType, char const* parm)
    : BASEIO(ourId, callType, parm, BASEIO_DEVICE_NO_DAEMON), PipeName(ourId ? ourId : ""),
      FolderName("tarvo-fifo"), semAcceptDone(0)
{
    LOGIT("PIPEIO::PIPEIO %s\n", PipeName.Buf());
    BaseDir = RuntimeFolder();
    // CreateBaseFolder needs BaseDir, so RuntimeFolder runs first.
    FolderOk = CreateBaseFolder();
    // This keeps the id a single file name inside the folder: "a/b" becomes "a!b".
    PipeName.Replace("\\", "!");
    PipeName.Replace("/", "!");
    semAcceptDone.Post();
}

PIPEIO::~PIPEIO()
{
    LOGIT("PIPEIO::~PIPEIO\n");
    PIPEIO::DropCall();
    // Dead first: an AcceptCall that starts now can't clear the interrupt.
    KillDaemon(1);
    // This waits until any AcceptCall in progress has posted on its way out.
    semAcceptDone.Wait(-1);
    // What a call racing with the destructor set up before it returned.
    PIPEIO::DropCall();
}

bool PIPEIO::CreateBaseFolder()
{
    if (BaseDir.IsEmpty())
        return false;
    // Each refused path appends the attempt index to FolderName: "tarvo-fifo", then "tarvo-fifo0",
    // then "tarvo-fifo01", and so on, for up to 10 tries.
    for (int attempt = 0; attempt < 10; ++attempt) {
        STRING const path = GetFolder();
        if (mkdir(path, 0700) != 0 && errno != EEXIST)
            LOGIT("PIPEIO::CreateBaseFolder can't make %s: %s\n", path.Buf(), strerror(errno));
        struct stat st;
        if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
            // An own folder with loose bits is tightened and then checked again by
            // IsPrivateFolder.
            if ((st.st_mode & 077) != 0 && chmod(path, 0700) != 0)
                LOGIT("PIPEIO::CreateBaseFolder can't chmod %s: %s\n", path.Buf(), strerror(errno));
            if (IsPrivateFolder(path))
                return true;
        }
        // A link, a file, or someone else's folder: never used.
        LOGIT("PIPEIO::CreateBaseFolder refuses %s\n", path.Buf());
        FolderName.FormatAppend("%d", attempt);
    }
    return false;
}

STRING PIPEIO::FifoPath(char const* name, char const* which) const
{
    STRING file(name ? name : "");
    file.Replace("\\", "!");
    file.Replace("/", "!");
    // With name "x/y" this gives "<folder>/x!y.upstream.fifo".
    return GetFolder() || "/" || file || which;
}

void PIPEIO::RemoveFifos()
{
    // Only the side that made the FIFOs removes them (see OurPipe).
    unlink(FifoPath(PipeName, ".upstream.fifo"));
    unlink(FifoPath(PipeName, ".downstream.fifo"));
}

bool PIPEIO::IsUpAndRunning()
{
    return FolderOk;
}

bool PIPEIO::DevIsConnected()
{
    return hPipeIn.IsSet() && hPipeOut.IsSet();
}

int PIPEIO::GetStream(signed char)
{
    // The accepting side (OurPipe set) reports its write end, and a caller reports its read end.
    return OurPipe ? hPipeOut.Get() : hPipeIn.Get();
}

// ---------------------------------------------------------------------------
// Accepting and calling

bool PIPEIO::AcceptCall()
{
    CALLSCOPE call(*this);
    if (!call.Entered() || IsDead) {
        AssertMsg(0, "!this->IsDead", kPipeioSource, __LINE__, nullptr, false);
        return false;
    }
    STRING const up = FifoPath(PipeName, ".upstream.fifo");
    STRING const down = FifoPath(PipeName, ".downstream.fifo");
    int in = -1;
    unsigned drops;
    {
        MUTEXLOCK lock(PipeLock);
        if (IsConnected() || hPipeIn.IsSet() || hPipeOut.IsSet()) {
            AssertMsg(0, "!this->IsConnected()", kPipeioSource, __LINE__, nullptr, false);
            return false;
        }
        // From here on, every return posts semAcceptDone, so the destructor's Wait cannot hang.
        semAcceptDone.Reset();
        ClearInterrupt();
        // This snapshot lets the check after the unlocked wait notice a DropCall that happened
        // meanwhile.
        drops = Drops.load();
        if (!FolderOk) {
            SetLastError(ENOENT, "AcceptCall: no private folder for the FIFOs");
            semAcceptDone.Post();
            return false;
        }
        for (STRING const* path : {&down, &up}) {
            // A failed mkfifo, for example from a leftover FIFO, is only recorded. The open below
            // decides the outcome.
            if (mkfifo(*path, 0600) != 0) {
                int const err = errno;
                SetLastError(err, Message("AcceptCall: Can't mkfifo %s", *path) || " (" || strerror(err) || ")");
            }
        }
        // This marks the FIFOs as this side's, so DropCall and the failure path remove them.
        OurPipe = 1;
        in = OpenFifo(up, O_RDONLY);
        if (in < 0) {
            int const err = errno;
            SetLastError(err, Message("AcceptCall: Can't open fdin (%s)", strerror(err)));
            semAcceptDone.Post();
            return false;
        }
    }
    LOGIT("PIPEIO::AcceptCall waits on %s\n", up.Buf());

    // Until a caller opens its end and greets; DropCall ends the wait.
    int out = -1;
    int failure = 0;
    STRING text;
    // Any result but 1 counts as the wait having been ended.
    if (WaitFd(in, POLLIN, -1) != 1) {
        failure = ECANCELED;
        text = "AcceptCall: the wait was ended";
    } else {
        // The caller holds the downstream FIFO open for reading before it
        // greets; a caller that does not is given HandshakeTimeout.
        long long const deadline = BASEIO::NowMs() + HandshakeTimeout;
        // ENXIO means the caller has not opened the downstream read end yet. This retries every 10
        // ms until the deadline and watches upstream for a hang-up meanwhile.
        while ((out = OpenFifo(down, O_WRONLY)) < 0 && errno == ENXIO && BASEIO::NowMs() < deadline) {
            short revents = 0;
            int w = WaitFd(in, 0, 10, &revents);
            // A result of -2, or POLLHUP/POLLERR on upstream, is taken as the caller having gone.
            if (w == -2 || (w == 1 && (revents & (POLLHUP | POLLERR)))) {
                errno = ECONNABORTED;
                break;
            }
        }
        if (out < 0) {
            failure = errno;
            text = Message("AcceptCall: Can't open fdout (%s)", strerror(failure));
        } else {
            char greeting[kGreetingLen];
            int got = 0;
            // The greeting may arrive in pieces. EOF (n == 0) or an error ends the loop, and waits
            // use what is left of the deadline.
            while (got < kGreetingLen) {
                ssize_t n = read(in, greeting + got, static_cast<size_t>(kGreetingLen - got));
                if (n > 0) {
                    got += static_cast<int>(n);
                } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    int const left = static_cast<int>(deadline - BASEIO::NowMs());
                    if (left <= 0 || WaitFd(in, POLLIN, left) != 1)
                        break;
                } else {
                    break;
                }
            }
            // A short greeting or a different greeting fails with EPROTO.
            if (got != kGreetingLen || memcmp(greeting, kGreeting, kGreetingLen) != 0) {
                failure = EPROTO;
                text = "AcceptCall: the caller's greeting was not \"CONNECT\"";
            }
        }
    }
    // The lock is taken again so the Drops check and the publishing of the handles cannot
    // interleave with DropCall.
    MUTEXLOCK lock(PipeLock);
    if (!failure && Drops.load() != drops) {
        failure = ECANCELED;
        text = "AcceptCall: dropped";
    }
    if (failure) {
        LOGIT("PIPEIO::AcceptCall failed: %s\n", text.Buf());
        ::close(in);
        if (out >= 0)
            ::close(out);
        signed char ours = 1;
        // The compare-exchange lets only one of this path and DropCall remove the FIFOs.
        if (OurPipe.compare_exchange_strong(ours, 0))
            RemoveFifos();
        SetLastError(failure, text);
        semAcceptDone.Post();
        return false;
    }
    hPipeIn.Set(in);
    hPipeOut.Set(out);
    LastActivity = OSYS::GetLTime();
    LOGIT("PIPEIO::AcceptCall connected\n");
    semAcceptDone.Post();
    return true;
}

bool PIPEIO::MakeCall(char const* name)
{
    CALLSCOPE call(*this);
    // PipeLock is held for the whole call. The nonblocking opens keep it from waiting on the other
    // side.
    MUTEXLOCK lock(PipeLock);
    if (!call.Entered() || IsDead || IsConnected() || hPipeIn.IsSet() || hPipeOut.IsSet()) {
        AssertMsg(0, "!this->IsConnected()", kPipeioSource, __LINE__, nullptr, false);
        return false;
    }
    ClearInterrupt();
    STRING const up = FifoPath(name, ".upstream.fifo");
    STRING const down = FifoPath(name, ".downstream.fifo");
    // Fails at once unless the other side waits in AcceptCall.
    int out = OpenFifo(up, O_WRONLY);
    // ENXIO here means no AcceptCall holds the upstream read end.
    if (out < 0) {
        int const err = errno;
        SetLastError(err, Message("MakeCall: Can't open fdout (%s)", strerror(err)));
        return false;
    }
    // The read end is open before the greeting goes, so the accepting side
    // can open its write end at once.
    int in = OpenFifo(down, O_RDONLY);
    if (in < 0) {
        int const err = errno;
        SetLastError(err, Message("MakeCall: Can't open fin (%s)", strerror(err)));
        ::close(out);
        return false;
    }
    ssize_t howmany = WriteNoSignal(out, kGreeting, kGreetingLen);
    // EPIPE here means the acceptor closed. WriteNoSignal keeps it from raising SIGPIPE.
    if (howmany != kGreetingLen) {
        int const err = errno;
        STRING text;
        text.Format("MakeCall: write failed with %d (%s)", err, strerror(err));
        SetLastError(err, text);
        ::close(in);
        ::close(out);
        return false;
    }
    hPipeIn.Set(in);
    hPipeOut.Set(out);
    LastActivity = OSYS::GetLTime();
    LOGIT("PIPEIO::MakeCall connected to %s\n", name ? name : "");
    return DevIsConnected();
}

bool PIPEIO::DropCall()
{
    LOGIT("PIPEIO::DropCall\n");
    // Drops is bumped before the lock so an AcceptCall waiting outside the lock sees the change
    // when it rechecks.
    ++Drops;
    // The interrupt comes before the lock because AcceptCall's wait holds no lock and must be
    // woken.
    Interrupt();
    MUTEXLOCK lock(PipeLock);
    SetLastError(0, "");
    hPipeIn.Close(false);
    hPipeOut.Close(false);
    signed char ours = 1;
    if (OurPipe.compare_exchange_strong(ours, 0))
        RemoveFifos();
    return !IsConnected();
}

// ---------------------------------------------------------------------------
// Reading and writing

bool PIPEIO::DevRead(char* buf, int* len, int timeoutMs)
{
    // On entry *len is the buffer size. On return it is the number of bytes read.
    int const want = *len;
    *len = 0;
    CHANNELFD::REF in = hPipeIn.Acquire();
    if (!in) {
        // With no pipe the short sleep keeps a reading loop from spinning.
        OSYS::Sleep(25);
        return false;
    }
    int r = WaitFd(*in, POLLIN, timeoutMs);
    // A timeout is a success with *len 0.
    if (r == 0) {
        LastActivity = OSYS::GetLTime();
        return true;
    }
    // -2 returns false without setting an error.
    if (r == -2)
        return false;
    if (r < 0) {
        SetLastError(errno, strerror(errno));
        return false;
    }
    ssize_t n = read(*in, buf, static_cast<size_t>(want));
    if (n > 0) {
        *len = static_cast<int>(n);
        LastActivity = OSYS::GetLTime();
        return true;
    }
    // A transient failure returns true with *len 0.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    // Readable with nothing to read: the other side has closed.
    int const err = n < 0 ? errno : EPIPE;
    in.reset();
    DropCall();
    // This is set after DropCall because DropCall clears the last error.
    SetLastError(err, n < 0 ? strerror(err) : "the other side closed the pipe");
    return false;
}

bool PIPEIO::DevWrite(char const* data, int len)
{
    CHANNELFD::REF out = hPipeOut.Acquire();
    if (!out)
        return false;
    int sent = 0;
    int failure = 0;
    {
        // WriteLock keeps chunks from concurrent writers from interleaving on the pipe.
        MUTEXLOCK lock(WriteLock);
        while (sent < len) {
            int r = WaitFd(*out, POLLOUT, kWriteWaitMs);
            if (r != 1) {
                failure = WaitFailure(r);
                break;
            }
            ssize_t n = WriteNoSignal(*out, data + sent, static_cast<size_t>(len - sent));
            if (n > 0) {
                // A partial write just advances sent, and the loop waits for room again.
                if (n < len - sent)
                    LOGIF(3, "PIPEIO::DevWrite wrote %zd of %d bytes\n", n, len - sent);
                sent += static_cast<int>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            } else {
                // A write of 0 bytes is reported as EIO.
                failure = n < 0 ? errno : EIO;
                break;
            }
        }
    }
    // Any shortfall drops the call, and the error is set after DropCall, which would clear it.
    if (sent == len) {
        LastActivity = OSYS::GetLTime();
        return true;
    }
    out.reset();
    DropCall();
    SetLastError(failure, strerror(failure));
    return false;
}

int PIPEIO::DevGetNumAvail()
{
    return CountReadable(hPipeIn, 0, "Problem with devgetnumavail (ioctl failed: %s)");
}

STRING PIPEIO::GetInfo(char const* key)
{
    STRING k(key ? key : "");
    k.ToUpper();
    if (k == "ONLINE")
        return STRING(IsConnected() ? "1" : "0");
    if (k == "BANDWIDTH")
        return STRING("10000000");
    if (k == "LASTERROR")
        return STRING(LastError.load());
    if (k == "LASTERRORSTRING")
        return GetLastErrorString();
    if (k == "IDLE_TIME")
        return STRING(IdleSeconds(LastActivity));
    if (k == "OWNID")
        return OurId;
    if (k == "CALLERID")
        return STRING("<unknown>");
    if (k == "DEVICENAME")
        return STRING("PIPE");
    return UnknownInfoKey(key);
}
