/*
 * Test peers built on loopback sockets and child processes. RAWPEER keeps one listening socket and
 * at most one accepted connection, and a new Accept replaces any earlier connection. PROCESS forks
 * a program whose standard input is a pipe the test writes and whose output goes to a log file;
 * Stop closes that pipe, then sends SIGTERM and, after two seconds, SIGKILL. The server wrappers
 * share one start pattern: pick a free port, start the program on it, and wait for a listening
 * socket, trying up to three ports.
 */
#include "tests/outside/sarvoth/telnetpeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace telnetpeer {

namespace {

using CLOCK = std::chrono::steady_clock;

// Clamped to 0 because poll treats a negative timeout as waiting forever, so a deadline already
// passed must mean no wait at all.
int MsLeft(CLOCK::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - CLOCK::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A socket bound to the loopback address of its family (port 0: any).
int BoundSocket(bool v6, int port, int* bound)
{
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // SO_REUSEADDR lets a port whose earlier socket is still in TIME_WAIT be bound again.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage ss = {};
    socklen_t len;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a;
    }
    // getsockname reads back the port the kernel chose when port is 0. On either failure the
    // socket is closed, -1 is returned and *bound is left untouched.
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

} // namespace

// The port is bound and released at once, so it stays free only until something else binds it; the
// server constructors below therefore try up to three ports. Returns 0 when no socket could be
// made.
int FreePort(bool v6)
{
    int port = 0;
    int fd = BoundSocket(v6, 0, &port);
    if (fd >= 0)
        close(fd);
    return port;
}

bool WaitListening(int port, int ms)
{
    // Checks every 20 ms until the deadline.
    for (auto end = CLOCK::now() + std::chrono::milliseconds(ms); CLOCK::now() < end;) {
        if (testutil::Listening(port))
            return true;
        usleep(20000);
    }
    return false;
}

std::string Script(std::string const& name)
{
    return testutil::SourceDir() + "/outside/sarvoth/" + name;
}

// ---------------------------------------------------------------------------

RAWPEER::RAWPEER(bool v6)
{
    Listener = BoundSocket(v6, 0, &PortNo);
    // On failure Listener is -1, and Accept then returns false without waiting.
    if (Listener >= 0 && listen(Listener, 4) != 0) {
        close(Listener);
        Listener = -1;
    }
}

RAWPEER::~RAWPEER()
{
    Hangup();
    if (Listener >= 0)
        close(Listener);
}

bool RAWPEER::Accept(int ms)
{
    pollfd p = {Listener, POLLIN, 0};
    if (Listener < 0 || poll(&p, 1, ms) <= 0)
        return false;
    // The old connection is closed only once a new one is pending, so a timed-out Accept keeps it.
    Hangup();
    Conn = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    return Conn >= 0;
}

bool RAWPEER::Send(std::string const& bytes)
{
    size_t done = 0;
    // Loops because send may write only part of the bytes. MSG_NOSIGNAL makes a closed peer give
    // an error instead of SIGPIPE. Returns false when there is no connection.
    while (Conn >= 0 && done < bytes.size()) {
        ssize_t n = send(Conn, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return Conn >= 0;
}

bool RAWPEER::SendUrgent(std::string const& bytes)
{
    // All bytes but the last go normally, then the last goes alone with MSG_OOB, so the urgent
    // mark falls right after it; empty input returns false.
    if (bytes.empty() || !Send(bytes.substr(0, bytes.size() - 1)))
        return false;
    return send(Conn, bytes.data() + bytes.size() - 1, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

int RAWPEER::PeerPort() const
{
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (Conn < 0 || getpeername(Conn, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return 0;
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 const*>(&peer)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in const*>(&peer)->sin_port);
}

std::string RAWPEER::Take(size_t n, int ms)
{
    std::string out;
    auto const end = CLOCK::now() + std::chrono::milliseconds(ms);
    // Ends at n bytes, at the deadline, when the peer closes (recv returns 0) or on error. recv
    // never asks for more than is still needed, so bytes beyond n stay queued for the next call.
    while (Conn >= 0 && out.size() < n) {
        pollfd p = {Conn, POLLIN, 0};
        if (poll(&p, 1, MsLeft(end)) <= 0)
            break;
        char buf[4096];
        ssize_t got = recv(Conn, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0)
            break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

std::string RAWPEER::Drain(int ms)
{
    // 1 << 30 is a size no test reaches, so Take ends only at the deadline or when the peer
    // closes.
    return Take(1 << 30, ms);
}

void RAWPEER::Hangup()
{
    if (Conn >= 0)
        close(Conn);
    Conn = -1;
}

// ---------------------------------------------------------------------------

PROCESS::PROCESS(std::vector<std::string> const& args, std::string const& logFile)
{
    // If pipe2 fails, Pid and In stay -1: Running is false and Input and Stop do nothing.
    int pipeIn[2];
    if (pipe2(pipeIn, O_CLOEXEC) != 0)
        return;
    std::vector<char*> argv;
    for (std::string const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Pid = fork();
    // In the child, dup2 gives descriptor 0 a copy without close-on-exec, and close_range closes
    // everything from 3 up, so the program inherits only its three standard streams. Exit code 127
    // reports a failed exec.
    if (Pid == 0) {
        int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(pipeIn[0], 0);
        dup2(log, 1);
        dup2(log, 2);
        close_range(3, ~0U, 0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent keeps only the write end. If fork failed (Pid < 0), that end is closed too, so
    // Input returns false.
    close(pipeIn[0]);
    In = pipeIn[1];
    if (Pid < 0) {
        close(In);
        In = -1;
    }
}

PROCESS::~PROCESS()
{
    Stop();
}

bool PROCESS::Input(std::string const& text)
{
    return In >= 0 && write(In, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool PROCESS::WaitEnd(int ms)
{
    for (auto end = CLOCK::now() + std::chrono::milliseconds(ms); Pid > 0;) {
        // WNOHANG reaps the child only if it has ended. Pid becomes -1, so Running turns false and
        // a later Stop sends no signal. With no process, returns true at once.
        if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
            Pid = -1;
            break;
        }
        if (CLOCK::now() >= end)
            return false;
        usleep(10000);
    }
    return true;
}

void PROCESS::Stop()
{
    // Closing standard input first lets a program that reads it see end of file before any signal.
    if (In >= 0)
        close(In);
    In = -1;
    if (Pid <= 0)
        return;
    kill(Pid, SIGTERM);
    if (!WaitEnd(2000)) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        Pid = -1;
    }
}

// ---------------------------------------------------------------------------

CERTS::CERTS()
{
    // Made is true only when the script exits with 0.
    Ok = testutil::RunProgram({"python3", Script("makecerts.py"), Folder.path()}) == 0;
}

TLSSERVER::TLSSERVER(CERTS const& certs, std::string const& kind, int connections)
{
    LogFile = Folder.file("s_server.log");
    // A server not listening within 10 s is destroyed (reset runs Stop), and a new port is tried,
    // three attempts in all.
    for (int attempt = 0; attempt < 3 && !Running(); ++attempt) {
        PortNo = FreePort();
        Server = std::make_unique<PROCESS>(
            std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(PortNo), "-cert",
                                     certs.Cert(kind), "-key", certs.Key(kind), "-naccept",
                                     std::to_string(connections), "-quiet"},
            LogFile);
        if (!WaitListening(PortNo, 10000))
            Server.reset();
    }
}

TELNETD::TELNETD()
{
    std::string const login = Folder.file("login.sh");
    // A line "size" asks for the size again; any other line goes through
    // cat -v.
    testutil::WriteFile(login, "#!/bin/sh\n"
                               "echo \"T=$TERM S=$(stty size)\"\n"
                               "while IFS= read -r line; do\n"
                               "  if [ \"$line\" = size ]; then echo \"S=$(stty size)\"\n"
                               "  else printf '%s\\n' \"$line\" | cat -v; fi\n"
                               "done\n");
    // The file is made executable because telnetd runs it as the login program.
    chmod(login.c_str(), 0700);
    for (int attempt = 0; attempt < 3 && !Running(); ++attempt) {
        PortNo = FreePort();
        Server = std::make_unique<PROCESS>(
            std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(PortNo) + ",bind=127.0.0.1,reuseaddr",
                                     "EXEC:/usr/sbin/telnetd -h -E " + login + ",nofork"},
            Folder.file("telnetd.log"));
        if (!WaitListening(PortNo, 10000))
            Server.reset();
    }
}

// ---------------------------------------------------------------------------
// LOGINTELNETD

std::string LOGINTELNETD::Unavailable()
{
    if (geteuid() != 0)
        return "needs root (/bin/login checks passwords only as root)";
    if (access("/usr/sbin/telnetd", X_OK) != 0 || access("/bin/login", X_OK) != 0)
        return "no /usr/sbin/telnetd or /bin/login";
    // Static, so unshare runs at most once per test process; its output is captured and only its
    // exit code is kept.
    static int const canUnshare = [] {
        std::string out;
        return testutil::RunProgram({"unshare", "--mount", "true"}, &out);
    }();
    return canUnshare == 0 ? std::string() : std::string("no mount namespace (unshare --mount)");
}

LOGINTELNETD::LOGINTELNETD(std::string const& user, std::string const& password, bool gated)
{
    // The user's home must be reachable for that user: outside the test's
    // private home.
    char templ[] = "/tmp/qor-login.XXXXXX";
    // If mkdtemp fails, Home stays empty and no server starts, so Running is false and the
    // destructor removes nothing.
    if (!mkdtemp(templ))
        return;
    // 0755 on this folder and on Folder lets the other user traverse down to the home.
    chmod(templ, 0755);
    Home = std::string(templ) + "/home";
    if (gated)
        testutil::WriteFile(Folder.file("gated"), "");
    chmod(Folder.path().c_str(), 0755);
    for (int attempt = 0; attempt < 3 && !Running(); ++attempt) {
        PortNo = FreePort();
        Server = std::make_unique<PROCESS>(std::vector<std::string>{"python3", Script("logintelnetd.py"), Folder.path(),
                                                                    Home, std::to_string(PortNo), user, password},
                                           Folder.file("telnetd.log"));
        if (!WaitListening(PortNo, 10000))
            Server.reset();
    }
}

LOGINTELNETD::~LOGINTELNETD()
{
    Server.reset();
    if (!Home.empty()) {
        std::error_code ignored;
        // Removes the whole mkdtemp folder, the parent of Home, and ignores any errors.
        std::filesystem::remove_all(std::filesystem::path(Home).parent_path(), ignored);
    }
}

void LOGINTELNETD::Go()
{
    // Go only creates an empty file named go in the folder handed to logintelnetd.py.
    testutil::WriteFile(Folder.file("go"), "");
}

int LOGINTELNETD::Logins() const
{
    std::string const text = testutil::ReadFile(Folder.file("logins"));
    // One line in the logins file counts as one login.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace telnetpeer
