#include "tests/outside/halbrin/linepeer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace linepeer {

namespace {

using CLOCK = std::chrono::steady_clock;

long long MsSince(CLOCK::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(CLOCK::now() - t).count();
}

pid_t Spawn(std::vector<std::string> const& args, posix_spawn_file_actions_t* actions)
{
    std::vector<char*> argv;
    for (std::string const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace

PTYPAIR::PTYPAIR()
{
    Pid = Spawn({"socat", "pty,raw,echo=0,link=" + A(), "pty,raw,echo=0,link=" + B()}, nullptr);
    auto start = CLOCK::now();
    struct stat st {};
    while (Pid > 0 && MsSince(start) < 10000) {
        if (stat(A().c_str(), &st) == 0 && stat(B().c_str(), &st) == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop(Pid);
}

PTYPAIR::~PTYPAIR()
{
    if (FarFd >= 0)
        close(FarFd);
    Stop(Pid);
}

int PTYPAIR::Far()
{
    if (FarFd < 0) {
        FarFd = open(B().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t {};
        if (FarFd >= 0 && tcgetattr(FarFd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(FarFd, TCSANOW, &t);
        }
    }
    return FarFd;
}

std::string PTYPAIR::ReadFar(size_t want, int ms)
{
    std::string got;
    auto start = CLOCK::now();
    char buf[4096];
    while (got.size() < want && MsSince(start) < ms) {
        pollfd p{Far(), POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        ssize_t n = read(Far(), buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

bool PTYPAIR::WriteFar(std::string const& data)
{
    size_t done = 0;
    auto start = CLOCK::now();
    while (done < data.size() && MsSince(start) < 10000) {
        ssize_t n = write(Far(), data.data() + done, data.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done == data.size();
}

MODEM::MODEM()
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    Pid = Spawn({"python3", testutil::SourceDir() + "/outside/halbrin/scriptedmodem.py"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    In = in[1];
    Out = out[0];
    fcntl(Out, F_SETFL, O_NONBLOCK);
    auto start = CLOCK::now();
    while (Pid > 0 && MsSince(start) < 10000) {
        Drain(20);
        size_t nl = Logged.find('\n');
        if (nl != std::string::npos) {
            Path = Logged.substr(0, nl);
            Logged.erase(0, nl + 1);
            return;
        }
    }
}

MODEM::~MODEM()
{
    if (In >= 0)
        close(In);
    Stop(Pid);
    if (Out >= 0)
        close(Out);
}

void MODEM::Control(std::string const& line)
{
    std::string text = line + "\n";
    ssize_t n = write(In, text.data(), text.size());
    (void)n;
}

void MODEM::Drain(int ms)
{
    pollfd p{Out, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return;
    char buf[4096];
    ssize_t n;
    while ((n = read(Out, buf, sizeof buf)) > 0)
        Logged.append(buf, static_cast<size_t>(n));
}

bool MODEM::WaitLog(std::string const& text, int ms)
{
    auto start = CLOCK::now();
    do {
        Drain(20);
        if (Logged.find(text) != std::string::npos)
            return true;
    } while (MsSince(start) < ms);
    return false;
}

std::string MODEM::Log()
{
    Drain(0);
    return Logged;
}

} // namespace linepeer
