// Journey: another program drives a local-shell tab through qorctl over a
// private session bus while the user works in the same tab. qorctl starts
// a conversation (its debug line shows in the terminal), sends a command
// line and waits for its output; then it waits for a text that only the
// user's typing brings, and answers once the user typed it. Its end shows
// the closing line, and the tab is the user's as before.
#include "tests/e2e/journey.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

// A short folder for the bus's socket (a socket's path holds 107 bytes).
struct BUSFOLDER {
    BUSFOLDER()
    {
        char name[] = "/tmp/qore2ebus.XXXXXX";
        if (mkdtemp(name))
            Path = name;
    }
    ~BUSFOLDER()
    {
        unlink((Path + "/bus").c_str());
        rmdir(Path.c_str());
    }
    std::string Path;
};

} // namespace

TEST_F(JOURNEY, QorctlDrivesALocalShellTab)
{
    BUSFOLDER folder;
    ASSERT_FALSE(folder.Path.empty());
    std::string const socket = folder.Path + "/bus";
    std::string const address = "unix:path=" + socket;
    ASSERT_TRUE(StartPeer("dbus", {"dbus-daemon", "--session", "--nofork", "--address=" + address}));
    struct stat st {};
    ASSERT_TRUE(WaitUntil([&] { return stat(socket.c_str(), &st) == 0; }, 10000)) << PeerLog("dbus");
    std::string const qorctl = std::string(std::getenv("QOR_STAGE_DIR")) + "/bin/qorctl";
    std::string const bus = "DBUS_SESSION_BUS_ADDRESS=" + address;
    auto ctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"env", bus, qorctl});
        return Tool(args, 30000);
    };

    std::optional<WIN> const main = StartInShell({}, {{"DBUS_SESSION_BUS_ADDRESS", address}});
    ASSERT_TRUE(main);

    // The conversation, its line in the terminal, a command and its output.
    ASSERT_EQ(ctl({"start", "--debug"}), "");
    EXPECT_EQ(ctl({"perform", "timeout", "20"}), "30\n");
    ASSERT_TRUE(WaitTerminal(*main, "\\[AppleScript\\] Accepting Script Session")) << TerminalText(*main);
    // The output comes a moment later: the wait is armed by then.
    EXPECT_EQ(ctl({"perform", "send", "sleep 2; echo from\"\"qorctl $((6*7))^M"}), "\n");
    EXPECT_EQ(ctl({"perform", "waitmux", "fromqorctl 42"}), "0\n");
    ASSERT_TRUE(WaitTerminal(*main, "\nfromqorctl 42\n")) << TerminalText(*main);
    EXPECT_EQ(ctl({"perform", "lastline"}), "fromqorctl 42\n");

    // A wait that the user's typing answers.
    xtest::Child waiting;
    ASSERT_TRUE(waiting.Start({"/usr/bin/env", bus, qorctl, "perform", "waitmux", "typed by the user"}, Env(), true));
    // It waits: another call meanwhile is refused.
    ASSERT_TRUE(WaitUntil([&] { return ctl({"perform", "result"}).empty(); }, 10000));
    EXPECT_TRUE(waiting.Running());
    Activate(*main);
    Type("echo typed by the\"\" user");
    Key("Return");
    EXPECT_EQ(waiting.ReadAll(20000), "0\n");
    EXPECT_TRUE(waiting.WaitExit(5000));
    EXPECT_EQ(waiting.ExitStatus(), 0);
    Shot("qorctl-drove");

    ASSERT_EQ(ctl({"end"}), "");
    ASSERT_TRUE(WaitTerminal(*main, "\\[AppleScript\\] Ending Script Session")) << TerminalText(*main);
    // The tab is the user's: the shell answers the keys.
    Activate(*main);
    Type("echo after$((6*7))");
    Key("Return");
    ASSERT_TRUE(WaitTerminal(*main, "\nafter42\n")) << TerminalText(*main);
}
