// The installation: `cmake --install` into a prefix of the test's own lays
// out the stage's tree and the desktop's files, which the desktop's checkers
// accept; the program runs from there, and with the prefix in
// XDG_DATA_DIRS the desktop's opener (xdg-open) hands a telnet:// address,
// a session profile and a connection's shortcut (".qln") to the running
// program as its open-URL and open-documents events.
#include "tests/program/shell/x11fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

using namespace x11test;

namespace {

// The files below root, relative to it.
std::set<std::string> Files(std::string const& root)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec))
            out.insert(std::filesystem::relative(it->path(), root, ec).string());
    return out;
}

// A listening socket on the loopback address: its port is free and
// whatever connects stays on this machine.
class LISTENER {
public:
    LISTENER()
    {
        Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (Fd >= 0 && bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(Fd, 4) == 0 &&
            getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            Port = ntohs(a.sin_port);
    }
    ~LISTENER()
    {
        if (Fd >= 0)
            close(Fd);
    }
    // Whether someone connected within ms.
    bool Accepted(int ms) const
    {
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        int const peer = accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return false;
        close(peer);
        return true;
    }
    int Fd = -1;
    int Port = 0;
};

// Takes the tests' stand-in for the desktop's opener (put first on $PATH by
// tests/support/testmain.cpp) out of $PATH: the real one is under test here.
void UseTheDesktopsOpener()
{
    char const* standin = getenv("QOR_TEST_STANDIN_BIN");
    char const* path = getenv("PATH");
    if (!standin || !path)
        return;
    std::string kept, rest = path;
    for (size_t at = 0; at <= rest.size();) {
        size_t const end = std::min(rest.find(':', at), rest.size());
        std::string const dir = rest.substr(at, end - at);
        if (dir != standin)
            kept += (kept.empty() ? "" : ":") + dir;
        at = end + 1;
    }
    setenv("PATH", kept.c_str(), 1);
}

class Installation : public QorX11 {};

} // namespace

TEST_F(Installation, TheInstalledTreeRunsAndTheDesktopOpensAddressesProfilesAndShortcutsWithIt)
{
    std::string const prefix = Dir.file("prefix");
    std::string out;
    ASSERT_EQ(testutil::RunProgram({"cmake", "--install", QOR_BUILD_DIR, "--prefix", prefix}, &out), 0) << out;

    // The stage's tree, file for file.
    std::string const stage = getenv("QOR_STAGE_DIR");
    std::set<std::string> const installed = Files(prefix);
    for (std::string const& file : Files(stage))
        EXPECT_TRUE(installed.count(file)) << file << " is not installed";
    ASSERT_EQ(testutil::RunProgram({prefix + "/bin/qor", "--version"}, &out), 0);
    EXPECT_EQ(out, "qor 6.44\n");
    // The scripting client beside it finds its libraries from there.
    ASSERT_EQ(testutil::RunProgram({prefix + "/bin/qorctl", "--help"}, &out), 0);
    EXPECT_EQ(out.rfind("Usage: qorctl", 0), 0u) << out;

    // The desktop's files, accepted by their checkers.
    std::string const entry = prefix + "/share/applications/qor.desktop";
    std::string const text = testutil::ReadFile(entry);
    EXPECT_NE(text.find("\nExec=" + prefix + "/bin/qor %U\n"), std::string::npos) << text;
    for (char const* type : {"x-scheme-handler/telnet;", "x-scheme-handler/ssh;", "application/x-qor-session-profile;"})
        EXPECT_NE(text.find(type), std::string::npos) << type;
    EXPECT_EQ(testutil::RunProgram({"desktop-file-validate", entry}, &out), 0) << out;
    EXPECT_EQ(testutil::RunProgram({"appstreamcli", "validate", "--no-net", "--pedantic",
                                    prefix + "/share/metainfo/com.tarvo.qor.metainfo.xml"},
                                   &out),
              0)
        << out;
    for (char const* icon : {"48x48/apps/qor.png", "96x96/apps/qor.png", "scalable/apps/qor.svg"})
        EXPECT_TRUE(installed.count(std::string("share/icons/hicolor/") + icon)) << icon;
    EXPECT_TRUE(installed.count("share/mime/packages/qor.xml"));

    // What a package's triggers do, then the desktop's opener.
    ASSERT_EQ(testutil::RunProgram({"update-desktop-database", prefix + "/share/applications"}, &out), 0) << out;
    ASSERT_EQ(testutil::RunProgram({"update-mime-database", prefix + "/share/mime"}, &out), 0) << out;
    setenv("XDG_DATA_DIRS", (prefix + "/share:/usr/share").c_str(), 1);
    std::string const log = Dir.file("qor.log");
    Program = prefix + "/bin/qor";
    pid_t const qor = Start({"/U", "/LOGIT:" + log});
    ASSERT_GT(qor, 0);
    ASSERT_FALSE(MainWindow().empty()) << "the installed program runs";
    ASSERT_TRUE(WaitFor([&] { return Children(qor).size() == 1; }, 10000))
        << "the shell alone; the program's log:\n" << testutil::ReadFile(log);
    // The program keeps the stand-in (a help page it opens goes nowhere);
    // what follows asks the real opener.
    UseTheDesktopsOpener();

    LISTENER listener;
    ASSERT_GT(listener.Port, 0);
    std::string const url = "telnet://127.0.0.1:" + std::to_string(listener.Port);
    std::string const profile = Dir.file("work.qor");
    testutil::WriteFile(profile, "QOR6.44 // SESSIONPROFILE\n");
    EXPECT_EQ(testutil::RunProgram({"xdg-mime", "query", "filetype", profile}, &out), 0);
    EXPECT_EQ(out, "application/x-qor-session-profile\n");
    EXPECT_EQ(testutil::RunProgram({"xdg-open", url}, &out), 0) << out;
    EXPECT_EQ(testutil::RunProgram({"xdg-open", profile}, &out), 0) << out;
    EXPECT_TRUE(WaitFor(
        [&] {
            std::string const said = testutil::ReadFile(log);
            return said.find("HandleAppleEvent got URL of " + url) != std::string::npos &&
                   said.find("HandleAppleEvent got FSS of " + profile) != std::string::npos;
        },
        15000))
        << "the running program got the address and the profile";
    EXPECT_TRUE(WaitFor([&] { return Children(qor).size() >= 2; }, 10000)) << "a window for the profile";
    std::string const said = testutil::ReadFile(log);
    EXPECT_NE(said.find("/TELNET:127.0.0.1:" + std::to_string(listener.Port)), std::string::npos)
        << "the address became the connect switch of a new window";
    EXPECT_NE(said.find("/O:" + profile), std::string::npos) << "the profile became the profile switch";

    // A connection kept as a shortcut on the desktop: its switches connect.
    LISTENER host;
    ASSERT_GT(host.Port, 0);
    std::string const shortcut = Dir.file("My Host.qln");
    testutil::WriteFile(shortcut, "/TELNET:127.0.0.1:" + std::to_string(host.Port) + "\n");
    EXPECT_EQ(testutil::RunProgram({"xdg-mime", "query", "filetype", shortcut}, &out), 0);
    EXPECT_EQ(out, "application/x-qor-arguments\n");
    EXPECT_EQ(testutil::RunProgram({"xdg-open", shortcut}, &out), 0) << out;
    EXPECT_TRUE(host.Accepted(20000)) << "the shortcut's host was called; the program's log:\n"
                                      << testutil::ReadFile(log);
}

// Started where no window system can be reached, the program says so and
// fails, rather than aborting with a core file.
TEST(Start, WithoutADisplayTheProgramSaysSoAndFails)
{
    std::string const qor = std::string(getenv("QOR_STAGE_DIR")) + "/bin/qor";
    // A display number no server of this machine answers on.
    int display = 5999;
    while (display < 6100 && std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)))
        ++display;
    struct CASE {
        std::string name, assignment, said;
    } const cases[] = {
        {"no DISPLAY", "QOR_UNUSED=1", "qor: no display to open a window on (DISPLAY is not set)\n"},
        {"a display nobody answers on", "DISPLAY=:" + std::to_string(display),
         "qor: the display \":" + std::to_string(display) + "\" could not be opened; is its window system running?\n"},
    };
    for (CASE const& c : cases) {
        std::string out;
        int const rc = testutil::RunProgram({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                             "QT_QPA_PLATFORM", c.assignment, "timeout", "60", "/bin/sh", "-c",
                                             "\"$0\" 2>&1 >/dev/null; echo \"status $?\"", qor},
                                            &out);
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.name << ": " << out;
        EXPECT_NE(out.find("status 1\n"), std::string::npos) << c.name << ": " << out;
    }
}
