#include "tests/outside/hestrel/farend.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace xfertest {

namespace {

// Gives up when stop is set: a side that no longer reads (a cancelled or
// offline transfer) must not keep the relay, and the join waiting for it.
bool WriteAll(int fd, char const* data, size_t len, std::atomic<bool> const& stop)
{
    while (len > 0) {
        if (stop.load())
            return false;
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd, data, len); // a terminal: no SIGPIPE there
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

FAREND::FAREND(std::vector<std::string> const& argv, std::string const& folder, int fd, NOISE const* noise,
               bool terminal)
{
    int childFd = fd;
    int master = -1;
    if (terminal) {
        // A raw terminal for programs that insist on one; its master is
        // relayed to fd.
        struct termios raw {};
        cfmakeraw(&raw);
        int slave = -1;
        if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
            return;
        childFd = slave;
    } else {
        // The test's end is non-blocking, which the programs do not expect:
        // they get a socket of their own, relayed.
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return;
        master = sv[0];
        childFd = sv[1];
    }
    std::vector<char*> args;
    for (std::string const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string const err = folder + "/../farend.err";
    pid_t const pid = fork();
    if (pid == 0) {
        setsid();
        if (terminal)
            ioctl(childFd, TIOCSCTTY, 0);
        dup2(childFd, 0);
        dup2(childFd, 1);
        int const e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (e >= 0)
            dup2(e, 2);
        close_range(3, ~0U, 0);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    Pid = pid;
    close(childFd);
    RelayFds[0] = fd;
    RelayFds[1] = master;
    NOISE const n = noise ? *noise : NOISE();
    Relayer = std::thread([this, n] { Relay(RelayFds[0], RelayFds[1], n); });
}

FAREND::~FAREND()
{
    if (Wait(0) == -1) {
        Kill();
        Wait(2000);
    }
    Stop.store(true);
    if (Relayer.joinable())
        Relayer.join();
    for (int& fd : RelayFds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void FAREND::Relay(int a, int b, NOISE noise)
{
    std::mt19937 rng(noise.Seed);
    std::uniform_real_distribution<double> u(0, 1);
    char buf[4096];
    while (!Stop.load()) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (poll(p, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            int const from = i == 0 ? a : b;
            int const to = i == 0 ? b : a;
            ssize_t const got = read(from, buf, sizeof buf);
            if (got <= 0) {
                if (got < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                // One side ended (the line itself stays for the next run).
                return;
            }
            // A line loses bytes, not the sender's writes whole: what goes is
            // the chunk's tail after its first byte.
            ssize_t n = got;
            if (noise.DropRate > 0 && u(rng) < noise.DropRate) {
                n = got > 1 ? static_cast<ssize_t>(1 + rng() % static_cast<size_t>(got - 1)) : 0;
                if (n == 0)
                    continue;
            }
            for (ssize_t k = 0; noise.FlipRate > 0 && k < n; ++k) {
                if (u(rng) < noise.FlipRate)
                    buf[k] = static_cast<char>(buf[k] ^ (1 << (rng() % 8)));
            }
            // A doubled byte, as a line repeats one: a repeated chunk would
            // repeat whole data subpackets with their good checks, which the
            // protocol cannot tell from new data (no line does that).
            size_t split = static_cast<size_t>(n);
            if (noise.DoubleRate > 0 && u(rng) < noise.DoubleRate)
                split = rng() % static_cast<size_t>(n);
            if (!WriteAll(to, buf, split + (split < static_cast<size_t>(n) ? 1 : 0), Stop))
                return;
            if (split < static_cast<size_t>(n) && !WriteAll(to, buf + split, static_cast<size_t>(n) - split, Stop))
                return;
        }
    }
}

int FAREND::Wait(int ms)
{
    if (Pid <= 0 || Status >= 0)
        return Status;
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int st = 0;
        if (waitpid(Pid, &st, WNOHANG) == Pid) {
            Status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return Status;
        }
        if (std::chrono::steady_clock::now() >= until)
            return -1;
        usleep(5000);
    }
}

void FAREND::Kill()
{
    if (Pid > 0 && Status < 0)
        kill(Pid, SIGKILL);
}

} // namespace xfertest
