#include "outside/devicegate/devicegate.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Announced text kept for a reader that does not come, at most.
constexpr size_t kAnnouncedMax = 64 * 1024;

// SIGPIPE held back on this thread while it lives: a write to a pipe whose
// reader has gone fails with EPIPE, and the signal it raised is taken back.
class NOPIPESIGNAL {
public:
    NOPIPESIGNAL()
    {
        sigemptyset(&Set);
        sigaddset(&Set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        WasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &Set, &Old);
    }
    ~NOPIPESIGNAL()
    {
        if (Raised && !WasPending) {
            timespec zero = {0, 0};
            while (sigtimedwait(&Set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    }
    bool Raised = false;

private:
    sigset_t Set;
    sigset_t Old;
    bool WasPending = false;
};

// Only pipes and sockets raise SIGPIPE: a character device (a terminal's
// master, a serial line) reports a gone far side with EIO.
bool RaisesNoPipeSignal(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace

DEVICEGATE::DEVICEGATE() = default;

DEVICEGATE::~DEVICEGATE()
{
    Detach();
}

bool DEVICEGATE::Attach(int fd)
{
    Detach();
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    bool const quiet = RaisesNoPipeSignal(fd);
    std::lock_guard<std::mutex> guard(Lock);
    Wake[0] = wake[0];
    Wake[1] = wake[1];
    Fd_ = fd;
    WriteFd = -1;
    WriteQuiet = quiet;
    Closing = false;
    Eof = false;
    Announced.clear();
    return true;
}

void DEVICEGATE::Adopt(int fd, int writeFd)
{
    bool const quiet = RaisesNoPipeSignal(writeFd >= 0 ? writeFd : fd);
    std::lock_guard<std::mutex> guard(Lock);
    for (int old : {Fd_.exchange(fd), std::exchange(WriteFd, writeFd)}) {
        if (old >= 0)
            Pending.push_back(old);
    }
    WriteQuiet = quiet;
    if (Inside == 0)
        ClosePending();
    Eof = false;
    Poke();
}

void DEVICEGATE::DropFd()
{
    std::lock_guard<std::mutex> guard(Lock);
    for (int old : {Fd_.exchange(-1), std::exchange(WriteFd, -1)}) {
        if (old >= 0)
            Pending.push_back(old);
    }
    WriteQuiet = false;
    if (Inside == 0)
        ClosePending();
    Poke();
}

void DEVICEGATE::Detach()
{
    std::unique_lock<std::mutex> guard(Lock);
    if (Fd_ < 0 && Wake[0] < 0)
        return;
    Closing = true;
    Announced.clear();
    Poke();
    // A reader released by the wake pipe leaves at once, a writer within a
    // slice; a reader that ignores the pipe (on purpose) is waited for only
    // so long.
    Idle.wait_for(guard, std::chrono::milliseconds(500), [this] { return Inside == 0; });
    // A thread still inside keeps the descriptors until it leaves.
    for (int fd : {Fd_.exchange(-1), std::exchange(WriteFd, -1), Wake[0], Wake[1]}) {
        if (fd >= 0)
            Pending.push_back(fd);
    }
    Wake[0] = Wake[1] = -1;
    WriteQuiet = false;
    if (Inside == 0)
        ClosePending();
}

bool DEVICEGATE::IsOpen()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Wake[0] >= 0 && !Closing;
}

void DEVICEGATE::Poke()
{
    if (Wake[1] < 0)
        return;
    // A full pipe already wakes the reader.
    char c = 'x';
    ssize_t rc = write(Wake[1], &c, 1);
    (void)rc;
}

void DEVICEGATE::Drain(int wake)
{
    char buf[64];
    while (read(wake, buf, sizeof buf) > 0) {
    }
}

void DEVICEGATE::Out()
{
    if (Inside <= 0) {
        // A leave without its enter: from here on the count would never
        // come back to zero, and every descriptor let go of would stay open.
        std::fputs("devicegate: a thread left the gate without having entered it\n", stderr);
        assert(!"a thread left the gate without having entered it");
        return;
    }
    if (--Inside == 0)
        ClosePending();
}

void DEVICEGATE::ClosePending()
{
    for (int fd : Pending)
        close(fd);
    Pending.clear();
}

void DEVICEGATE::Announce(std::string const& text)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Closing || Wake[0] < 0)
        return;
    Announced.append(text, 0, kAnnouncedMax - std::min(kAnnouncedMax, Announced.size()));
    Poke();
}

size_t DEVICEGATE::TakeAnnounced(char* buf, size_t max)
{
    std::lock_guard<std::mutex> guard(Lock);
    size_t const n = std::min(max, Announced.size());
    memcpy(buf, Announced.data(), n);
    Announced.erase(0, n);
    return n;
}

void DEVICEGATE::SetWaitHook(void (*call)(void*), void* context)
{
    std::lock_guard<std::mutex> guard(Lock);
    HookCall = call;
    HookContext = context;
    HookThread = pthread_self();
}

void DEVICEGATE::Nudge()
{
    std::lock_guard<std::mutex> guard(Lock);
    Poke();
}

int DEVICEGATE::NumAvail()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (!Announced.empty())
        return static_cast<int>(std::min<size_t>(Announced.size(), 1 << 20));
    if (Fd_ < 0 || Eof)
        return 0;
    int n = 0;
    if (ioctl(Fd_, FIONREAD, &n) != 0)
        return 0;
    return n;
}

bool DEVICEGATE::ReaderWaitsEmpty()
{
    unsigned const turn = WaitTurn.load();
    if (turn % 2 == 0 || NumAvail() != 0)
        return false;
    return WaitTurn.load() == turn;
}

int DEVICEGATE::Read(char* buf, unsigned long* len, bool ignoreWake, int also)
{
    unsigned long const want = *len;
    *len = 0;
    // The descriptor lent to the borrower comes back before this thread
    // reads it or leaves: the borrower's bytes go on ahead of its own.
    auto reclaim = [this] {
        void (*call)(void*) = nullptr;
        void* context = nullptr;
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (LentFd < 0)
                return;
            call = LendReclaim;
            context = LendContext;
        }
        if (call)
            call(context);
        std::lock_guard<std::mutex> guard(Lock);
        LentFd = -1;
    };
    for (;;) {
        int fd, wake;
        void (*hook)(void*) = nullptr;
        void* hookContext = nullptr;
        bool (*offer)(void*, int) = nullptr;
        void* offerContext = nullptr;
        bool lent = false;
        {
            std::unique_lock<std::mutex> guard(Lock);
            if (LentFd >= 0 && (Closing || Wake[0] < 0 || !Announced.empty() || Eof || LentFd != Fd_.load())) {
                guard.unlock();
                reclaim();
                continue;
            }
            if (Closing || Wake[0] < 0)
                return 2;
            if (!Announced.empty()) {
                size_t const n = std::min<size_t>(want, Announced.size());
                memcpy(buf, Announced.data(), n);
                Announced.erase(0, n);
                *len = n;
                return 0;
            }
            if (Eof)
                return 1;
            fd = Fd_;
            wake = Wake[0];
            lent = LentFd >= 0;
            if (HookCall && pthread_equal(HookThread, pthread_self())) {
                hook = HookCall;
                hookContext = HookContext;
            }
            if (LendOffer && !LendHeld && pthread_equal(LendThread, pthread_self())) {
                offer = LendOffer;
                offerContext = LendContext;
            }
            ++Inside;
        }
        int rc = -1; // -1: look again
        bool woke = false;
        if (fd >= 0 && !lent) {
            ssize_t n = read(fd, buf, want);
            if (n > 0) {
                *len = static_cast<unsigned long>(n);
                rc = 0;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The end of the stream (a pty master reports EIO once the
                // other side is gone).
                rc = 1;
            }
        }
        if (rc < 0) {
            // Nothing there: the caller's hook before the wait.
            if (hook && !lent)
                hook(hookContext);
            // Then the descriptor may go to the borrower for the wait.
            if (offer && fd >= 0 && !lent) {
                {
                    std::lock_guard<std::mutex> guard(Lock);
                    if (!LendHeld && !Closing && fd == Fd_.load() && Announced.empty() && !Eof) {
                        LendHeld = true;
                        LentFd = fd;
                        ++Inside;
                        lent = true;
                    }
                }
                if (lent && !offer(offerContext, fd)) {
                    std::lock_guard<std::mutex> guard(Lock);
                    // A host whose other thread ended the lend while it
                    // answered (GiveBack, a close) has taken the lend's
                    // count already: counted off twice, the gate would
                    // never see its last user leave again.
                    if (LendHeld) {
                        LendHeld = false;
                        Out(); // this thread is still inside
                    }
                    LentFd = -1;
                    lent = false;
                }
            }
            // The descriptor is watched unless lent; without one the wake
            // pipe is all there is to watch.
            int const watched = lent ? -1 : fd;
            bool const watchWake = !ignoreWake || watched < 0;
            pollfd fds[3] = {{watched, POLLIN, 0}, {wake, POLLIN, 0}, {also, POLLIN, 0}};
            pollfd* first = watched >= 0 ? fds : fds + 1;
            nfds_t count = (watched >= 0 ? 1 : 0) + (watchWake ? 1 : 0);
            // The extra descriptor goes behind the ones watched.
            if (also >= 0) {
                first[count] = fds[2];
                ++count;
            }
            pollfd const& extra = first[count - 1];
            // Only a wait on the stream itself counts as waiting for data.
            bool const counted = watched >= 0;
            if (counted)
                WaitTurn.fetch_add(1);
            int const polled = poll(first, count, -1);
            if (counted)
                WaitTurn.fetch_add(1);
            if (polled < 0 && errno != EINTR)
                rc = 1;
            else if (watched >= 0 && (fds[0].revents & (POLLERR | POLLNVAL)))
                rc = 1;
            else if (also >= 0 && (extra.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
                rc = 3;
            woke = watchWake && (fds[1].revents & POLLIN);
        }
        {
            std::lock_guard<std::mutex> guard(Lock);
            // The end of a descriptor replaced meanwhile (Adopt) is not
            // the end of the new one.
            if (rc == 1 && fd == Fd_.load())
                Eof = true;
            if (woke && !Closing)
                Drain(wake);
            Out();
        }
        Idle.notify_all();
        if (rc >= 0) {
            // The caller acts on the answer (a program's end reads what
            // came before it): the descriptor is its own again.
            reclaim();
            return rc;
        }
    }
}

void DEVICEGATE::SetLender(bool (*offer)(void*, int), void (*reclaim)(void*), void* context)
{
    std::lock_guard<std::mutex> guard(Lock);
    LendOffer = offer;
    LendReclaim = offer ? reclaim : nullptr;
    LendContext = offer ? context : nullptr;
    LendThread = pthread_self();
}

long DEVICEGATE::ReadLent(char* buf, long max)
{
    int fd;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Closing || Wake[0] < 0 || !LendHeld || LentFd < 0 || LentFd != Fd_.load() || !Announced.empty() || Eof)
            return -1;
        fd = LentFd;
    }
    // The lend keeps the descriptor open (LendHeld counts in Inside).
    ssize_t const n = read(fd, buf, static_cast<size_t>(std::max(0L, max)));
    if (n > 0)
        return static_cast<long>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return -1; // the end or a failure: the Read finds it again
}

void DEVICEGATE::GiveBack()
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (!LendHeld)
            return;
        LendHeld = false;
        // A Read that has not taken the descriptor back watches it again;
        // one waiting on a new descriptor goes round once, so that the old
        // one is closed now.
        if (LentFd >= 0 || !Pending.empty())
            Poke();
        LentFd = -1;
        Out();
    }
    Idle.notify_all();
}

int DEVICEGATE::Wait(int fd, short events)
{
    int wake;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Closing || Wake[0] < 0)
            return 2;
        if (!Announced.empty())
            return 0;
        wake = Wake[0];
        ++Inside;
    }
    pollfd fds[2] = {{wake, POLLIN, 0}, {fd, events, 0}};
    int const rc = poll(fds, fd >= 0 ? 2 : 1, -1);
    (void)rc;
    int result = 0;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Closing)
            result = 2;
        else if (fds[0].revents & POLLIN)
            Drain(wake);
        Out();
    }
    Idle.notify_all();
    return result;
}

int DEVICEGATE::Enter(bool forWrite, bool* quiet)
{
    std::lock_guard<std::mutex> guard(Lock);
    int const fd = forWrite && WriteFd >= 0 ? WriteFd : Fd_.load();
    if (fd < 0 || Closing || (forWrite && Eof.load()))
        return -1;
    ++Inside;
    if (quiet)
        *quiet = forWrite && WriteQuiet;
    return fd;
}

void DEVICEGATE::Leave()
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        Out();
    }
    Idle.notify_all();
}

bool DEVICEGATE::Gone(int fd, bool own)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Closing || Wake[0] < 0)
        return true;
    return !own && fd != (WriteFd >= 0 ? WriteFd : Fd_.load());
}

bool DEVICEGATE::Write(char const* data, long len, int timeout_ms)
{
    int const fd = Enter(true);
    if (fd < 0)
        return false;
    bool const ok = WriteInside(fd, data, len, timeout_ms, false);
    Leave();
    return ok;
}

bool DEVICEGATE::WriteTo(int fd, char const* data, long len, int timeout_ms)
{
    if (fd < 0)
        return false;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Closing || Wake[0] < 0)
            return false;
        ++Inside;
    }
    bool const ok = WriteInside(fd, data, len, timeout_ms, true);
    Leave();
    return ok;
}

bool DEVICEGATE::WriteInside(int fd, char const* data, long len, int timeout_ms, bool own)
{
    // The wait for room goes in slices: between two the writer looks
    // whether its descriptor is still the gate's. (The wake pipe is not
    // watched: the reader drains it, and a text announced meanwhile is no
    // reason to stop writing.)
    NOPIPESIGNAL quiet;
    long done = 0;
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (done < len) {
        ssize_t const n = write(fd, data + done, static_cast<size_t>(len - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            quiet.Raised = n < 0 && errno == EPIPE;
            return false; // EIO, EPIPE: the far side is gone
        }
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || Gone(fd, own))
            return false;
        pollfd p = {fd, POLLOUT, 0};
        int const r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kSliceMs)));
        if (r < 0 && errno != EINTR)
            return false;
        // A hang-up would make every write fail with EAGAIN again: the loop
        // ends instead of spinning.
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return false;
    }
    return true;
}

long DEVICEGATE::WriteNow(char const* data, long len)
{
    bool quietFd = false;
    int const fd = Enter(true, &quietFd);
    if (fd < 0)
        return -1;
    long done = 0;
    {
        // A typed key's way to a terminal's master: no signal mask to set
        // and restore around the write (three system calls, two of them
        // before the key reaches the host).
        std::optional<NOPIPESIGNAL> quiet;
        if (!quietFd)
            quiet.emplace();
        while (done < len) {
            ssize_t const n = write(fd, data + done, static_cast<size_t>(len - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
                if (quiet)
                    quiet->Raised = n < 0 && errno == EPIPE;
                if (done == 0)
                    done = -1;
            }
            break;
        }
    }
    Leave();
    return done;
}

bool DEVICEGATE::WriteAll(int fd, char const* data, long len, int timeout_ms, int wake)
{
    NOPIPESIGNAL quiet;
    long done = 0;
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (done < len) {
        ssize_t n = write(fd, data + done, static_cast<size_t>(len - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (!(n < 0 && errno == EAGAIN)) {
            quiet.Raised = n < 0 && errno == EPIPE;
            return false; // EIO, EPIPE: the far side is gone
        }
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        int const r = poll(p, wake >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        // A hang-up would make every write fail with EAGAIN again: the loop
        // ends instead of spinning.
        if (r <= 0 || (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) || (wake >= 0 && p[1].revents))
            return false;
    }
    return true;
}
