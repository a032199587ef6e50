// Journeys over Rlogin against Debian's in.rlogind, started by the test on
// 127.0.0.1 (tests/support/rlogindpeer.py: a user of its own and root with
// passwords of the test's own, in a mount namespace; root only):
//   - `qor /RLOGIN:127.0.0.1:<port>`: the program's user (root) is the
//     remote user; the password typed at the host's prompt, a command, the
//     window made larger and `stty size` on the far side following it, the
//     far end's logout: the end shown once, no local shell in the tab;
//   - a host-directory entry with the Rlogin device, a user and the
//     wait-and-send list that types the password: dialled from the host
//     directory, it logs in as that user by itself, a command runs, logout;
//   - `/RLOGIN:` to a port nobody listens on: the reason once, in the
//     terminal and the status line, and no local shell.
// The program runs as root here, so its connections come from a source
// port below 1024, which in.rlogind requires.
#include "tests/e2e/journey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <thread>

using namespace e2e;

namespace {

char const kUser[] = "qoruser";
char const kPassword[] = "rl-Pa55word";
char const kRootPassword[] = "rl-R00t-only-here";

class RloginJourney : public JOURNEY {
protected:
    void SetUp() override
    {
        JOURNEY::SetUp();
        if (HasFatalFailure())
            return;
        // What this machine must allow, else the journeys are skipped
        // (said with the reason): in.rlogind checks passwords only as root,
        // its user files are mounted in a mount namespace of its own, and
        // the program may bind a port below 1024 only as root.
        if (geteuid() != 0)
            GTEST_SKIP() << "the Rlogin journeys need root (in.rlogind checks passwords as root); uid " << geteuid();
        if (access("/usr/sbin/in.rlogind", X_OK) != 0)
            GTEST_SKIP() << "no /usr/sbin/in.rlogind (package rsh-redone-server)";
        if (std::system("timeout 20 unshare --mount --propagation private true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "the Rlogin journeys need a mount namespace (unshare --mount), which this machine refuses";
        // The far users walk into their homes below the test's folder.
        chmod(Dir.path().c_str(), 0711);
        Far = Dir.file("far");
        mkdir(Far.c_str(), 0755);
        Port = FreePort();
        Rlogind = StartPeer("rlogind", {"python3", testutil::SourceDir() + "/support/rlogindpeer.py", Far,
                                        std::to_string(Port), kUser, kPassword, kRootPassword});
        ASSERT_TRUE(Rlogind);
        ASSERT_TRUE(WaitForPort(Port, 20000)) << "in.rlogind listens: " << PeerLog("rlogind");
    }

    void Run(std::string const& line)
    {
        Type(line);
        Key("Return");
    }

    // The far side's terminal size as `stty size` reports it: rows and
    // columns after a marker of the call's own.
    std::pair<int, int> FarSize(WIN const& main, std::string const& marker)
    {
        Run("echo " + marker + "=$(stty size)=");
        std::smatch m;
        std::string text;
        std::regex const size(marker + "=([0-9]+) ([0-9]+)=");
        if (!WaitUntil(
                [&] {
                    text = TerminalText(main);
                    return std::regex_search(text, m, size);
                },
                20000, 500))
            return {-1, -1};
        return {std::stoi(m[1]), std::stoi(m[2])};
    }

    // The far end logs out: the end of the connection shows once, and no
    // shell of this machine takes the tab.
    void LogoutLeavesNoShell(WIN const& main, std::string const& last)
    {
        size_t const shells = LocalShells();
        Run("exit");
        ASSERT_TRUE(WaitTerminal(main, "The connection has ended", 20000))
            << "the end shows; screen: " << Shot("no-end-shown") << "\n"
            << TerminalText(main);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::string const text = TerminalText(main);
        Shot("logged-out");
        std::regex const ended("The connection has ended");
        auto const count = std::distance(std::sregex_iterator(text.begin(), text.end(), ended), std::sregex_iterator());
        EXPECT_EQ(count, 1) << "the end is shown once:\n" << text;
        EXPECT_EQ(LocalShells(), shells) << "a local shell started: " << ::testing::PrintToString(QorChildren());
        Activate(main);
        Run("echo local-$((6*7))");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::string const after = TerminalText(main);
        EXPECT_FALSE(Matches(after, "\nlocal-42")) << "a typed command ran on this machine:\n" << after;
        size_t const end = after.find(last);
        EXPECT_FALSE(Matches(after.substr(end == std::string::npos ? 0 : end), "local\\$"))
            << "a local prompt shows:\n"
            << after;
    }

    std::string Logins() const { return testutil::ReadFile(Far + "/logins"); }

    std::string Far;
    int Port = 0;
    xtest::Child* Rlogind = nullptr;
};

} // namespace

TEST_F(RloginJourney, SwitchLoginCommandResizeAndLogout)
{
    ASSERT_TRUE(StartQor({"/RLOGIN:127.0.0.1:" + std::to_string(Port)}));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    // (The dial takes the device's connect line; the tab names the host.)
    ASSERT_TRUE(WaitTerminal(*main, "Password:", 30000)) << Shot("no-password-prompt") << "\n" << PeerLog("rlogind");
    Activate(*main);
    Run(kRootPassword);
    ASSERT_TRUE(WaitTerminal(*main, "Welcome root", 30000)) << Shot("not-logged-in") << "\n" << PeerLog("rlogind");
    ASSERT_TRUE(WaitTerminal(*main, "(^|\\n)far\\$", 20000)) << Shot("no-far-prompt");
    EXPECT_EQ(Logins(), "login root\n");
    EXPECT_EQ(TerminalText(*main).find(kRootPassword), std::string::npos) << "the password is not shown";

    Run("echo far-$((6*7))");
    EXPECT_TRUE(WaitTerminal(*main, "\nfar-42")) << TerminalText(*main);

    // The window made larger: the far side's terminal follows it.
    std::pair<int, int> const before = FarSize(*main, "A");
    ASSERT_GT(before.first, 0) << "stty size on the far side: " << TerminalText(*main);
    Tool({"xdotool", "windowsize", main->xid, std::to_string(main->w + 240), std::to_string(main->h + 160)});
    std::pair<int, int> after{-1, -1};
    int asked = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            after = FarSize(*main, "B" + std::to_string(++asked));
            return after.first > before.first && after.second > before.second;
        },
        30000, 1000))
        << "rows and columns grow: " << before.first << "x" << before.second << " -> " << after.first << "x"
        << after.second << "; screen: " << Shot("size-not-followed");
    Shot("resized");

    LogoutLeavesNoShell(*main, "far-42");
}

TEST_F(RloginJourney, HostDirectoryEntryLogsInByItself)
{
    ASSERT_TRUE(StartQor());
    // The quick connect a new profile offers at the start is put away.
    std::optional<WIN> const quick = WaitWindow("^Quick Connect$");
    ASSERT_TRUE(quick);
    Activate(*quick);
    Key("Escape");
    ASSERT_TRUE(WaitWindowGone("^Quick Connect$"));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);

    std::optional<WIN> book, entry;
    ASSERT_TRUE(OpenNewHostEntry(*main, book, entry));
    ASSERT_TRUE(FillField(*entry, "EDIT", 1, "Rlogin host"));
    ASSERT_TRUE(Choose(*entry, "DROP", 20, "^Rlogin$"));
    ASSERT_TRUE(FillField(*entry, "EDIT", 4, "127.0.0.1:" + std::to_string(Port)));
    std::optional<ITEM> const loginTab = WaitItem(*entry, "tab", "^Login$");
    ASSERT_TRUE(loginTab);
    Click(*loginTab);
    ASSERT_TRUE(FillField(*entry, "EDIT", 2, kUser));
    ASSERT_TRUE(FillField(*entry, "EDIT", 9, kPassword));
    ASSERT_TRUE(ClickView(*entry, "EDIT", 5));
    Key("ctrl+a BackSpace");
    for (char const* line : {"Wait=Password:", "Send=^&^M"}) {
        Type(line);
        Key("Return");
    }
    Shot("entry");
    ASSERT_TRUE(ClickView(*entry, "OKAY", 0));
    ASSERT_TRUE(WaitWindowGone("^Host Entry$"));

    std::optional<ITEM> const row = WaitItem(*book, "row", "Rlogin host");
    ASSERT_TRUE(row);
    Click(*row);
    ASSERT_TRUE(ClickView(*book, "PUSH", 0)); // Connect
    ASSERT_TRUE(WaitWindowGone("^Host Directory$"));

    // The entry's user is the remote user; the list types the password.
    ASSERT_TRUE(WaitTerminal(*main, std::string("Welcome ") + kUser, 30000))
        << Shot("not-logged-in") << "\n" << PeerLog("rlogind") << "\nthe entry as stored:\n"
        << testutil::ReadFile(DataFolder() + "/Options/HostDirectory.qorini");
    ASSERT_TRUE(WaitTerminal(*main, "(^|\\n)far\\$", 20000)) << Shot("no-far-prompt");
    EXPECT_EQ(Logins(), std::string("login ") + kUser + "\n") << "one login, at once";
    EXPECT_EQ(TerminalText(*main).find(kPassword), std::string::npos) << "the password is not shown";
    Activate(*main);
    Run("echo entry-$((6*7)) $(id -un)");
    EXPECT_TRUE(WaitTerminal(*main, std::string("\nentry-42 ") + kUser)) << TerminalText(*main);
    Shot("logged-in");

    LogoutLeavesNoShell(*main, "entry-42");
}

TEST_F(RloginJourney, ARefusedConnectionSaysWhyOnceWithoutALocalShell)
{
    // A port nobody listens on: the host refuses at once, and says so.
    testutil::ClosedPort const refusing;
    int const closed = refusing.Port();
    ASSERT_TRUE(StartQor({"/RLOGIN:127.0.0.1:" + std::to_string(closed)}));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    std::string const why = "connection refused by 127\\.0\\.0\\.1 port " + std::to_string(closed);
    ASSERT_TRUE(WaitTerminal(*main, "\\[RLOGIN\\] FAIL: " + why, 30000))
        << Shot("no-failure-shown") << "\n" << TerminalText(*main);
    std::optional<VIEW> const status = WaitNamed(*main, "statusDevice", why, 10000);
    EXPECT_TRUE(status) << "the status line says why";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string const text = TerminalText(*main);
    Shot("refused");
    std::regex const reason("connection refused");
    auto const count = std::distance(std::sregex_iterator(text.begin(), text.end(), reason), std::sregex_iterator());
    EXPECT_EQ(count, 1) << "the reason is shown once:\n" << text;
    EXPECT_EQ(LocalShells(), 0u) << "a local shell started: " << ::testing::PrintToString(QorChildren());
    Activate(*main);
    Run("echo local-$((6*7))");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string const after = TerminalText(*main);
    EXPECT_FALSE(Matches(after, "\nlocal-42")) << "a typed command ran on this machine:\n" << after;
    EXPECT_FALSE(Matches(after, "local\\$")) << "a local prompt shows:\n" << after;
}
