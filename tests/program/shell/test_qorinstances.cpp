// The program's processes of one user, offscreen: a later start hands its
// switches over to the running instance (a tab with "/TABBED", a window
// otherwise) and ends, so two processes never work on the same settings
// files; what a process leaves in the runtime folder goes on every way out,
// and what dead processes left goes at the next start. A script's end
// closes the program with the script's exit code.
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool WaitFor(std::function<bool()> const& cond, int ms)
{
    auto const end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The processes whose parent is pid.
int Children(pid_t parent)
{
    int count = 0;
    for (auto const& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        size_t const close = line.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == parent && state != 'Z')
            ++count;
    }
    return count;
}

// The names in a folder.
std::vector<std::string> Names(std::string const& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto const& e : std::filesystem::directory_iterator(folder, ec))
        out.push_back(e.path().filename().string());
    return out;
}

bool Holds(std::string const& folder, std::string const& prefix)
{
    for (std::string const& n : Names(folder))
        if (n.rfind(prefix, 0) == 0)
            return true;
    return false;
}

class Instances : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* stage = getenv("QOR_STAGE_DIR");
        ASSERT_NE(stage, nullptr);
        Program = std::string(stage) + "/bin/qor";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SHELL", "/bin/sh", 1);
        // A new user of the test's own.
        for (auto const& [name, folder] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                           {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                           {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "run"}}) {
            mkdir(Dir.file(folder).c_str(), 0700);
            setenv(name, Dir.file(folder).c_str(), 1);
        }
        Runtime = Dir.file("run") + "/qor";
    }
    void TearDown() override
    {
        for (pid_t pid : Started) {
            if (kill(pid, 0) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    // The program started with the arguments, in the folder when one is
    // given.
    pid_t Start(std::vector<std::string> args, std::string const& folder = std::string())
    {
        args.insert(args.begin(), Program);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (!folder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0)
            Started.push_back(pid);
        return pid;
    }
    // The exit status within ms; -1 while it runs.
    static int ExitWithin(pid_t pid, int ms)
    {
        int status = 0;
        if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms))
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    testutil::TempDir Dir;
    std::string Program;
    std::string Runtime;
    std::vector<pid_t> Started;
};

} // namespace

// With the program running, every later start ends at once: "/TABBED" (with
// or without a connection) opens a tab in the running one, other switches a
// window of their own there.
TEST_F(Instances, EveryLaterStartIsHandedOver)
{
    pid_t const first = Start({"/U"});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] { return Children(first) == 1; }, 20000)) << "the first window's shell";

    pid_t const tabbed = Start({"/TABBED"});
    EXPECT_EQ(ExitWithin(tabbed, 15000), 0) << "the start was taken over";
    EXPECT_TRUE(WaitFor([&] { return Children(first) == 2; }, 15000)) << "a tab with its shell";

    pid_t const titled = Start({"/TITLE:second"});
    EXPECT_EQ(ExitWithin(titled, 15000), 0);
    EXPECT_TRUE(WaitFor([&] { return Children(first) == 3; }, 15000)) << "a window with its shell";

    // A tab that connects: the connection comes from the running program.
    int const listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string const port = std::to_string(ntohs(addr.sin_port));
    pid_t const telnet = Start({"/TABBED", "/TELNET:127.0.0.1:" + port});
    EXPECT_EQ(ExitWithin(telnet, 15000), 0);
    int peer = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
            peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            return peer >= 0;
        },
        15000))
        << "the running program connected";
    if (peer >= 0)
        close(peer);
    close(listener);
    EXPECT_EQ(kill(first, 0), 0) << "the first one still runs";
}

// A later start's switches are read in the folder it was started in: a
// script named relative to it runs in the window it gets in the running
// program.
TEST_F(Instances, ALaterStartsScriptIsFoundWhereItWasStarted)
{
    pid_t const first = Start({"/U"});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] { return Children(first) == 1; }, 20000)) << "the first window's shell";

    std::string const folder = Dir.file("scripts here");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string const marker = Dir.file("ran");
    testutil::WriteFile(folder + "/login.qrx", "/* */\ncall lineout '" + marker + "', 'ran'\ncall lineout '" + marker +
                                                   "'\n");
    pid_t const later = Start({"/U", "/RUN:login.qrx"}, folder);
    EXPECT_EQ(ExitWithin(later, 15000), 0) << "the start was taken over";
    EXPECT_TRUE(WaitFor([&] { return access(marker.c_str(), F_OK) == 0; }, 20000)) << "the script ran";
    EXPECT_EQ(kill(first, 0), 0) << "the first one still runs";
}

// What dead processes left in the runtime folder (an administrator
// snapshot, a notification socket) goes at the next start; what this one
// makes goes when it ends by SIGTERM.
TEST_F(Instances, TheRuntimeFolderKeepsNothingOfEndedProcesses)
{
    // A pid nobody has any more.
    pid_t const dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    std::string const ipc = Runtime + "/qor-ipc";
    std::filesystem::create_directories(ipc);
    chmod(Runtime.c_str(), 0700);
    chmod(ipc.c_str(), 0700);
    std::string const staleSnapshot = "admin." + std::to_string(dead) + ".1.ini.tmp";
    testutil::WriteFile(Runtime + "/" + staleSnapshot, "stale");
    std::string const staleSocket = std::to_string(dead) + ".0";
    {
        // Through the folder's descriptor: the test's folder may be deeper
        // than a socket address can name.
        int const dir = open(ipc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        int const s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dir, staleSocket.c_str());
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
        close(s);
        close(dir);
        ASSERT_TRUE(Holds(ipc, staleSocket));
    }

    pid_t const qor = Start({"/U"});
    ASSERT_GT(qor, 0);
    std::string const own = std::to_string(qor) + ".";
    ASSERT_TRUE(WaitFor([&] { return Holds(ipc, own) && Holds(Runtime, "admin." + own); }, 20000))
        << "its socket and snapshot";
    EXPECT_FALSE(Holds(Runtime, staleSnapshot)) << "a dead process's snapshot";
    EXPECT_FALSE(Holds(ipc, staleSocket)) << "a dead process's socket";

    kill(qor, SIGTERM);
    EXPECT_EQ(ExitWithin(qor, 15000), 0);
    EXPECT_FALSE(Holds(ipc, own)) << "its socket";
    EXPECT_FALSE(Holds(Runtime, "admin." + own)) << "its snapshot";
}

// A script's QorTerminate closes the program with the script's exit code;
// -99999 ends the process at once with status 255.
TEST_F(Instances, AScriptEndsTheProgramWithItsExitCode)
{
    struct CASE {
        char const* Code;
        int Status;
    };
    for (CASE const& c : {CASE{"7", 7}, CASE{"-99999", 255}}) {
        SCOPED_TRACE(c.Code);
        std::string const script = Dir.file(std::string("end") + (c.Code[0] == '-' ? "m" : "") + ".qrx");
        testutil::WriteFile(script, std::string("/* */\ncall QorTerminate ") + c.Code + "\n");
        pid_t const qor = Start({"/Q", "/RUN:" + script});
        ASSERT_GT(qor, 0);
        EXPECT_EQ(ExitWithin(qor, 30000), c.Status);
    }
}
