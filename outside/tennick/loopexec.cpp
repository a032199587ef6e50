#include "outside/tennick/loopexec.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How long a closed channel's program may take to end by itself.
constexpr int kEndMs = 2000;
// The pump looks at the stop mark this often while the reader is full.
constexpr int kSliceMs = 100;
constexpr int kStallMs = 60000;

} // namespace

int LOOPEXEC::Open(std::string const& line, int sink)
{
    std::lock_guard<std::mutex> serial(ChannelLock);
    if (Pid_.load() > 0 || sink < 0)
        return -1;
    // The program's input is a socket, so a write after it ended fails
    // instead of raising SIGPIPE; ours is non-blocking, so a program that
    // reads nothing never holds a write (and the close behind it) for good.
    int in[2], out[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        return -1;
    shutdown(in[0], SHUT_WR);
    shutdown(in[1], SHUT_RD);
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A process group of its own: closing the channel ends everything the
    // line started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    char const* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    pid_t pid = 0;
    int const rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        In = in[1];
    }
    Done.store(false);
    Stop.store(false);
    Closing.store(false);
    Pid_.store(pid);
    int const to = fcntl(sink, F_DUPFD_CLOEXEC, 0);
    Pumper = std::thread([this, from = out[0], to] { Pump(from, to); });
    return ++Channel;
}

bool LOOPEXEC::Feed(int to, char const* data, size_t len) const
{
    // The device's reader may be slow; one that took nothing for a minute
    // (or went away) ends the channel's output.
    size_t done = 0;
    int waited = 0;
    while (to >= 0 && done < len) {
        ssize_t const n = send(to, data + done, len - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{to, POLLOUT, 0};
            if (poll(&p, 1, kSliceMs) >= 0 && !Stop.load() && (waited += kSliceMs) < kStallMs)
                continue;
        }
        return false;
    }
    return to >= 0;
}

void LOOPEXEC::Pump(int from, int to)
{
    char buf[16384];
    for (;;) {
        ssize_t const n = read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!Feed(to, buf, static_cast<size_t>(n)))
            break;
    }
    close(from);
    if (to >= 0)
        close(to);
    Done.store(true);
}

bool LOOPEXEC::Write(char const* data, long len)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (In < 0)
        return false;
    long done = 0;
    int waited = 0;
    while (done < len) {
        ssize_t const n = send(In, data + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            waited = 0;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Full: wait in slices while nobody closes the channel, at most a
        // minute without progress.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{In, POLLOUT, 0};
            if (poll(&p, 1, kSliceMs) >= 0 && !Closing.load() && (waited += kSliceMs) < kStallMs)
                continue;
        }
        return false;
    }
    return true;
}

void LOOPEXEC::Close()
{
    std::lock_guard<std::mutex> serial(ChannelLock);
    Closing.store(true); // a write waiting for room gives up
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (In >= 0)
            close(In);
        In = -1;
    }
    pid_t const pid = Pid_.load();
    if (pid <= 0)
        return;
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < kEndMs && !ended; waited += 20) {
        pid_t const r = waitpid(pid, &status, WNOHANG);
        ended = r == pid || (r < 0 && errno == ECHILD);
        if (!ended)
            usleep(20000);
    }
    // What the line left running goes too, and output nobody reads any
    // more is dropped.
    kill(-pid, SIGKILL);
    Stop.store(true);
    if (!ended)
        waitpid(pid, &status, 0);
    if (Pumper.joinable())
        Pumper.join();
    Pid_.store(0);
}
