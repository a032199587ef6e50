/*
 * Runs one transfer program and moves its bytes, keeping every descriptor and wait bounded.
 * XFRFOLDER makes a folder with mkdtemp and removes it through descriptors opened without
 * following links. XFRCHILD starts the program with posix_spawnp in a new session; it keeps a
 * non-blocking parent end of a socket pair or pseudo-terminal and the read end of an error pipe,
 * and reaps the program by polling waitpid. XFRPUMP::Run starts Feed on its own thread for the
 * bytes going to the program and polls the program's output and error itself. It sets Done before
 * it kills the program and joins, so the feeder's loops end. The free functions parse progress
 * lines and read or store the files a program wrote, never through a link.
 */
#include "outside/xfrchild/xfrchild.h"

#include "plugins/sdk/commapi.h"
#include "plugins/sdk/subsysapi.h"
#include "plugins/sdk/filetransferfileio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// kSliceMs bounds every poll and read wait, so a stop request is seen within one slice; kPiece is
// the size of one read.
constexpr int kSliceMs = 100;
constexpr size_t kPiece = 64 * 1024;

// Marks the descriptor -1 after closing, so a second call, such as the destructor after a failure,
// does nothing.
void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Removes a folder tree without following links.
void RemoveTree(int dirfd)
{
    // fdopendir takes over dirfd and closedir closes it later; when fdopendir fails, dirfd is
    // closed here so no descriptor is left open.
    DIR* dir = fdopendir(dirfd);
    if (!dir) {
        close(dirfd);
        return;
    }
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st {};
        // A link to a folder is not a folder under AT_SYMLINK_NOFOLLOW, so it is unlinked as a
        // file and never entered; O_NOFOLLOW on openat also refuses a link put there after the
        // check.
        if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                RemoveTree(sub);
            // The emptied folder is removed after the recursion; if anything in it could not be
            // removed, this fails without a report.
            unlinkat(dirfd, e->d_name, AT_REMOVEDIR);
        } else {
            unlinkat(dirfd, e->d_name, 0);
        }
    }
    closedir(dir);
}

// Writes all of data to a descriptor that may be non-blocking, waiting for
// room; false on an error or a stop.
bool WriteAll(int fd, char const* data, size_t len, std::function<bool()> const& stop)
{
    while (len > 0) {
        // MSG_NOSIGNAL makes a gone peer return EPIPE instead of raising SIGPIPE; EPIPE then ends
        // in false below.
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd, data, len); // a terminal: no SIGPIPE there
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The descriptor is full: wait at most one slice for room, then ask stop, so a program
        // that stops reading holds the writer for at most one slice after a stop.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, kSliceMs);
            if (stop && stop())
                return false;
            continue;
        }
        // A zero-byte send or any other error.
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// XFRFOLDER

XFRFOLDER::XFRFOLDER()
{
    // XDG_RUNTIME_DIR is used only when it is set, non-empty and names an existing folder;
    // otherwise /tmp is used.
    char const* runtime = getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && *runtime ? runtime : "/tmp";
    struct stat st {};
    if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        base = "/tmp";
    std::string pattern = base + "/qor-xfer-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    // On failure Path stays empty, so Valid() is false and the destructor does nothing.
    if (mkdtemp(buf.data()))
        Path = buf.data();
}

XFRFOLDER::~XFRFOLDER()
{
    if (Path.empty())
        return;
    // O_NOFOLLOW: if Path has become a link, the open fails and nothing behind the link is
    // removed.
    int fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        RemoveTree(fd);
    rmdir(Path.c_str());
}

// ---------------------------------------------------------------------------
// XFRCHILD

XFRCHILD::~XFRCHILD()
{
    // Wait(0) gives -1 only while the program still runs; Kill already waits 200 ms, and this
    // allows up to 2 s more for the reap.
    if (Child > 0 && Wait(0) == -1) {
        Kill();
        Wait(2000);
    }
    CloseFd(Data);
    CloseFd(Err);
}

bool XFRCHILD::Start(OPTIONS const& options)
{
    if (options.Argv.empty()) {
        Error = "no program";
        return false;
    }
    int errPipe[2];
    // Both ends are close-on-exec; dup2 to descriptor 2 in the child makes a copy without that
    // flag, so only the child's standard error stays open.
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        Error = strerror(errno);
        return false;
    }
    int mine = -1, theirs = -1;
    char terminal[128] = {};
    if (options.Terminal) {
        struct termios raw {};
        // cfmakeraw turns off echo, line editing and CR/LF translation, so protocol bytes pass
        // through the terminal unchanged.
        cfmakeraw(&raw);
        // The slave's name is needed because the child opens it again after setsid, which makes it
        // the child's controlling terminal.
        if (openpty(&mine, &theirs, nullptr, &raw, nullptr) != 0 || ptsname_r(mine, terminal, sizeof terminal) != 0) {
            Error = strerror(errno);
            CloseFd(mine);
            CloseFd(theirs);
            close(errPipe[0]);
            close(errPipe[1]);
            return false;
        }
        // openpty's descriptors are not close-on-exec; the flag keeps them from reaching this
        // process's other spawned programs.
        fcntl(mine, F_SETFD, FD_CLOEXEC);
        fcntl(theirs, F_SETFD, FD_CLOEXEC);
    } else {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            Error = strerror(errno);
            close(errPipe[0]);
            close(errPipe[1]);
            return false;
        }
        mine = sv[0];
        theirs = sv[1];
    }
    // posix_spawnp takes char* const*; the strings are not changed, and options must outlive the
    // call.
    std::vector<char*> argv;
    for (std::string const& a : options.Argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child: its own session, the terminal (when asked for, opened by
    // name after the setsid, which comes first) as its controlling one,
    // standard input and output on it or the socket, errors on the pipe;
    // nothing else of ours stays open. It is made without copying our
    // address space (posix_spawn), and a folder it cannot enter or a
    // program that cannot run is told here.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // With a terminal, descriptor 0 is opened by name in the child; with a socket pair, the
    // child's end is duplicated onto 0.
    int rc = options.Terminal ? posix_spawn_file_actions_addopen(&actions, 0, terminal, O_RDWR, 0)
                              : posix_spawn_file_actions_adddup2(&actions, theirs, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&actions, 0, 1);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // Closes every descriptor from 3 up in the child, this process's copies of mine and theirs
    // included.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0 && !options.Folder.empty())
        rc = posix_spawn_file_actions_addchdir_np(&actions, options.Folder.c_str());
    sigset_t pipe;
    sigemptyset(&pipe);
    // SIGPIPE goes back to its default in the child; an ignored disposition would survive exec,
    // and the child would keep getting EPIPE instead of ending.
    sigaddset(&pipe, SIGPIPE);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr, &pipe);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn functions return the error number instead of setting errno, so strerror(rc) is
    // used below.
    if (rc == 0)
        rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        Error = strerror(rc);
        close(mine);
        close(theirs);
        close(errPipe[0]);
        close(errPipe[1]);
        return false;
    }
    // The parent must drop the child's ends, or reads on Data and Err would never see end-of-file
    // after the program exits.
    close(theirs);
    close(errPipe[1]);
    // Non-blocking, so Run's reads and WriteAll never wait longer than a poll.
    fcntl(mine, F_SETFL, fcntl(mine, F_GETFL) | O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, fcntl(errPipe[0], F_GETFL) | O_NONBLOCK);
    Child = pid;
    Data = mine;
    Err = errPipe[0];
    return true;
}

void XFRCHILD::Kill()
{
    // There is nothing to signal before Start or after the reap: a reaped pid may belong to
    // another process.
    if (Child <= 0 || Status >= 0)
        return;
    kill(Child, SIGTERM);
    if (Wait(200) == -1)
        kill(Child, SIGKILL);
}

int XFRCHILD::Wait(int ms)
{
    if (Child <= 0)
        return Status;
    if (Status >= 0)
        return Status;
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int st = 0;
        pid_t const r = waitpid(Child, &st, WNOHANG);
        if (r == Child) {
            // Exit code 3 gives 3; death by signal 9 gives 137; a status that is neither exit nor
            // signal gives 128.
            Status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
            return Status;
        }
        // Any waitpid error other than EINTR is taken as an ended program with status 255, so
        // later calls return at once.
        if (r < 0 && errno != EINTR) {
            Status = 255;
            return Status;
        }
        // With ms 0 there is one waitpid try, then -1.
        if (std::chrono::steady_clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---------------------------------------------------------------------------
// XFRPUMP

void XFRPUMP::Feed(STOPFN const& stop, STOPFN const& lost)
{
    // The connection's bytes to the program, as many at once as have come
    // (waiting up to a slice for the first); a marker in the stream is
    // taken and dropped, but the one behind the last byte of a lost
    // connection ends the program's input.
    std::vector<char> buf(kPiece);
    // Whatever way this ends: what the filter holds for the terminal goes
    // back to the input, from the thread that reads it.
    struct GIVEBACK {
        // The destructor runs on every return from Feed, on the feeder thread, which is the thread
        // the filter's Rest must be called on.
        XFRPUMP& Pump;
        ~GIVEBACK()
        {
            std::string back;
            if (Pump.ToProgramFilter)
                Pump.ToProgramFilter->Rest(back);
            if (!back.empty())
                Pump.Comm.UngetData(back.data(), static_cast<int>(back.size()));
        }
    } const giveBack{*this};
    while (!Done.load()) {
        // A negative count means a marker stands next in the input; ReadChar takes it, and every
        // marker except a confirmed LINELOST is dropped.
        int const got = Comm.ReadData(buf.data(), static_cast<int>(buf.size()), kSliceMs);
        if (got < 0) {
            if (Comm.ReadChar() == COMM_MARKER_LINELOST && lost && lost()) {
                // A socket pair tells the program that nothing more comes;
                // a terminal cannot, its program ends by its own time-outs.
                shutdown(Child.Fd(), SHUT_WR);
                Closed.store(true);
                return;
            }
            continue;
        }
        std::string mended;
        if (got == 0) {
            // stop here is Run's halt, which also answers true once the drain time after a loss
            // has run out.
            if (stop())
                return;
            // A quiet slice: the filter may have something to say.
            if (ToProgramFilter) {
                ToProgramFilter->Quiet(mended, false);
                if (!mended.empty() && !WriteAll(Child.Fd(), mended.data(), mended.size(),
                                                 [&] { return Done.load() || stop(); }))
                    return;
            }
            continue;
        }
        size_t const n = static_cast<size_t>(got);
        // Counted before the filter, so the totals match the bytes on the connection.
        In.fetch_add(n);
        if (Moved)
            Moved->fetch_add(static_cast<int64_t>(n));
        char const* data = buf.data();
        size_t len = n;
        if (ToProgramFilter) {
            // Take may append nothing while it holds bytes back; then len is 0 and nothing is
            // written.
            ToProgramFilter->Take(buf.data(), n, mended);
            data = mended.data();
            len = mended.size();
        }
        if (len > 0 && !WriteAll(Child.Fd(), data, len, [&] { return Done.load() || stop(); }))
            return;
    }
}

bool XFRPUMP::Run(STOPFN const& stop, LINEFN const& line, STOPFN const& lost)
{
    // stopped is shared with the feeder through halt; it is set at most once and never cleared.
    std::atomic<bool> stopped{false};
    // When the connection went (0: not yet), for the bound of the program's
    // own end.
    std::atomic<long long> lostAt{0};
    auto const now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // halt is called from both threads; compare_exchange keeps only the first time of loss. A loss
    // first seen at 5000 ms stops the pump at the first call after 15000 ms, since DRAINMS is
    // 10000.
    STOPFN const halt = [&] {
        if (stop())
            stopped.store(true);
        if (lost && !stopped.load() && lost()) {
            long long expected = 0;
            lostAt.compare_exchange_strong(expected, now());
            if (now() - lostAt.load() > DRAINMS)
                stopped.store(true);
        }
        return stopped.load();
    };
    std::thread feeder([&] { Feed(halt, lost); });
    // The program's bytes to the connection, counted as they go.
    auto const toLine = [&](std::string_view bytes) {
        if (bytes.empty())
            return;
        // WriteData's result is not checked; the bytes are counted as sent.
        Comm.WriteData(bytes.data(), static_cast<long>(bytes.size()));
        Out.fetch_add(bytes.size());
        if (Moved)
            Moved->fetch_add(static_cast<int64_t>(bytes.size()));
    };
    std::vector<char> buf(kPiece);
    std::string partial;
    bool outputOpen = true, errorOpen = true;
    while (outputOpen || errorOpen) {
        if (halt())
            break;
        // poll ignores an entry whose descriptor is -1, so a direction that has ended is left out.
        pollfd p[2] = {{outputOpen ? Child.Fd() : -1, POLLIN, 0}, {errorOpen ? Child.ErrorFd() : -1, POLLIN, 0}};
        int const r = poll(p, 2, kSliceMs);
        if (r < 0 && errno != EINTR)
            break;
        // POLLHUP and POLLERR also lead to a read, so end-of-file or EIO is seen and ends the
        // direction.
        if (outputOpen && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = read(Child.Fd(), buf.data(), buf.size());
            if (n > 0) {
                if (FromProgramFilter) {
                    std::string mended;
                    FromProgramFilter->Take(buf.data(), static_cast<size_t>(n), mended);
                    toLine(mended);
                } else {
                    toLine(std::string_view(buf.data(), static_cast<size_t>(n)));
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // A terminal's master reads EIO once the program is gone.
                outputOpen = false;
            }
        } else if (r == 0 && outputOpen && FromProgramFilter) {
            // The poll timed out with nothing from either descriptor: the filter may release what
            // it held.
            std::string mended;
            FromProgramFilter->Quiet(mended, false);
            toLine(mended);
        }
        if (errorOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char err[4096];
            ssize_t n = read(Child.ErrorFd(), err, sizeof err);
            if (n > 0) {
                // CR and LF both end a line, and empty lines are dropped, so "a\r\nb" gives "a"
                // now and "b" once it ends. A line is cut at 4096 characters, and the rest is
                // dropped up to its end.
                for (ssize_t i = 0; i < n; ++i) {
                    char const ch = err[i];
                    if (ch == '\r' || ch == '\n') {
                        if (!partial.empty())
                            line(partial);
                        partial.clear();
                    } else if (partial.size() < 4096) {
                        partial += ch;
                    }
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                errorOpen = false;
            }
        }
    }
    // A last line without an ending still reaches the callback.
    if (!partial.empty())
        line(partial);
    // After a stop, the filter's held bytes are not sent.
    if (FromProgramFilter && !stopped.load()) {
        // The program ended by itself: what the filter still holds goes.
        std::string rest;
        FromProgramFilter->Quiet(rest, true);
        toLine(rest);
    }
    // Done is set before Kill and join: Feed's loop and its WriteAll check it, so the join returns
    // within about a slice.
    Done.store(true);
    if (stopped.load())
        Child.Kill();
    feeder.join();
    // True only when the output ended before any stop or the drain limit after a loss.
    return !stopped.load();
}

bool XfrProgress(std::string const& line, char const* prefix, long long* done, long long* total)
{
    // For "Bytes received: 1024/ 4096", strtoll skips the blanks and gives 1024 ending at '/',
    // then 4096; the '/' must come right after the first number.
    size_t const at = line.find(prefix);
    if (at == std::string::npos)
        return false;
    char const* p = line.c_str() + at + strlen(prefix);
    char* end = nullptr;
    long long const d = strtoll(p, &end, 10);
    if (end == p || *end != '/')
        return false;
    char const* q = end + 1;
    long long const t = strtoll(q, &end, 10);
    if (end == q)
        return false;
    *done = d;
    *total = t;
    return true;
}

int XfrOpenReceived(std::string const& path, struct stat* st)
{
    // O_NOFOLLOW makes the open fail on a link, which gives -1; an open non-regular file is closed
    // and also gives -1.
    int const fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, st) == 0 && S_ISREG(st->st_mode))
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

std::string XfrReadSmallFile(std::string const& path, size_t max)
{
    std::string text;
    int const fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[16384];
    while (text.size() < max) {
        // Each read asks for no more than what is left of max, so the text never exceeds it; max 0
        // gives "" without a read.
        ssize_t const n = read(fd, buf, std::min(sizeof buf, max - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        // End-of-file or an error stops the loop; what was read so far is returned.
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

bool XfrStore(FILETRANSFERFILEIO* io, int in, long long size, char const* path, bool resume)
{
    FILE* out = io ? io->Fopen(path, resume ? "ab" : "wb", static_cast<long>(size)) : nullptr;
    bool ok = out != nullptr;
    if (ok && resume) {
        // Resuming: what the file holds already is not written again.
        io->Fseek(out, 0, SEEK_END);
        long const have = io->Ftell(out);
        if (have > 0 && have <= size)
            ok = lseek(in, have, SEEK_SET) == have;
    }
    std::vector<char> buf(kPiece * 4);
    while (ok) {
        ssize_t const n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A short Fwrite counts as a failure and ends the loop.
        ok = io->Fwrite(buf.data(), 1, static_cast<int>(n), out) == static_cast<int>(n);
    }
    // in is always closed, even when Fopen failed and nothing was read.
    close(in);
    // A failed Fclose also fails the store.
    if (out && io->Fclose(out) != 0)
        ok = false;
    return ok;
}
