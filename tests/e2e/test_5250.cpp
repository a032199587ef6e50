// Journey: a 5250 host, started as a user starts it from a shell
// ("qor /EMU:TN5250 /TELNET:127.0.0.1 <port>"), against the fake 5250 host
// of the emulation's tests (tests/plugins/peltra/host5250.py). The sign-on
// screen shows; the user, Tab, the password and Enter sign on (the host
// checks the record of the two fields byte for byte; the password never
// shows); on the menu F3 and F12 reach the host as their aid keys. A
// blinking message blinks on the screen.
#include "tests/e2e/journey.h"
#include "tests/plugins/peltra/hostprocess.h"

using namespace e2e;
using namespace peltratest;

namespace {

class Tn5250Journey : public JOURNEY {
protected:
    void TearDown() override
    {
        // Every record the host got and the first mismatch, beside the
        // journey's logs.
        if (!Verdict.empty())
            testutil::WriteFile(Artifacts() + "/host5250.log", testutil::ReadFile(Verdict));
        Host.reset();
        JOURNEY::TearDown();
    }
    std::string Ask(std::string const& line, int ms = 30000) { return Host->Command(line, HOSTPROCESS::PUMP(), ms); }

    std::unique_ptr<HOSTPROCESS> Host;
    std::string Verdict;
};

} // namespace

TEST_F(Tn5250Journey, SignOnAndTheFunctionKeys)
{
    Verdict = Dir.file("verdict.txt");
    Host = std::make_unique<HOSTPROCESS>(std::vector<std::string>{"--verdict", Verdict});
    ASSERT_GT(Host->Port, 0) << "the fake host starts";

    ASSERT_TRUE(StartQor({"/EMU:TN5250", "/TELNET:127.0.0.1", std::to_string(Host->Port)}));
    std::string const ready = Ask("WAIT 60000", 90000);
    ASSERT_EQ(ready.rfind("READY IBM-", 0), 0u) << "the program connected and named a 5250 terminal: " << ready;
    std::optional<WIN> const main = MainWindow(60000);
    ASSERT_TRUE(main);
    ASSERT_EQ(Ask("RUN signon"), "PASS");
    ASSERT_TRUE(WaitTerminal(*main, "Sign On")) << TerminalText(*main);
    EXPECT_TRUE(Matches(TerminalText(*main), "User \\. \\. \\. \\. \\. \\. \\. \\.")) << TerminalText(*main);
    EXPECT_EQ(LocalShells(), 0u) << "a 5250 session alone: " << ::testing::PrintToString(QorChildren());
    Shot("signon");

    // The keys as a user types them (the cursor starts in the user field).
    Activate(*main);
    Type("QSECOFR");
    Key("Tab");
    Type("SECRET");
    Key("Return");
    ASSERT_EQ(Ask("RUN signon-answer QSECOFR SECRET"), "PASS") << testutil::ReadFile(Verdict);
    ASSERT_TRUE(WaitTerminal(*main, "Main Menu")) << TerminalText(*main);
    std::string const menu = TerminalText(*main);
    EXPECT_EQ(menu.find("SECRET"), std::string::npos) << "the password never shows: " << menu;
    EXPECT_TRUE(Matches(menu, "F3=Exit +F12=Cancel")) << menu;
    Shot("menu");

    // F3 and F12 on the menu: each its aid, the cursor in the first field.
    Key("F3");
    EXPECT_EQ(Ask("RUN menu-aid F3"), "PASS") << testutil::ReadFile(Verdict);
    Key("F12");
    EXPECT_EQ(Ask("RUN menu-aid F12"), "PASS") << testutil::ReadFile(Verdict);

    // Shift+Esc is System Request here, not the overview of the tabs: the
    // host gets it, also with a second tab open.
    Key("shift+Escape");
    EXPECT_EQ(Ask("RUN sysreq"), "PASS") << testutil::ReadFile(Verdict);
    Key("ctrl+shift+t");
    ASSERT_TRUE(WaitUntil([&] { return Screen().Items(main->xid, "tab").size() == 2; }, 20000))
        << "a second tab; screen: " << Shot("no-second-tab");
    std::vector<ITEM> const tabs = Screen().Items(main->xid, "tab");
    Click(tabs[0]);
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::vector<ITEM> const now = Screen().Items(main->xid, "tab");
            return now.size() == 2 && now[0].current;
        },
        10000));
    ASSERT_TRUE(WaitTerminal(*main, "Main Menu")) << TerminalText(*main);
    Activate(*main);
    Key("shift+Escape");
    EXPECT_EQ(Ask("RUN sysreq"), "PASS") << testutil::ReadFile(Verdict);
    // The overview is still there, from its menu.
    ASSERT_TRUE(Menu(*main, "Window", "^Thumbnails"));
    EXPECT_TRUE(WaitNamed(*main, "sessionThumbnails")) << "the overview of the tabs; screen: " << Shot("no-overview");
    Shot("overview-from-the-menu");
}

// A host's blinking message blinks on the screen: the rectangle of its
// text, looked at a few times, shows it in one phase and not in the other.
TEST_F(Tn5250Journey, BlinkingTextBlinks)
{
    Verdict = Dir.file("verdict.txt");
    Host = std::make_unique<HOSTPROCESS>(std::vector<std::string>{"--verdict", Verdict});
    ASSERT_GT(Host->Port, 0) << "the fake host starts";
    ASSERT_TRUE(StartQor({"/EMU:TN5250", "/TELNET:127.0.0.1", std::to_string(Host->Port)}));
    ASSERT_EQ(Ask("WAIT 60000", 90000).rfind("READY IBM-", 0), 0u);
    std::optional<WIN> const main = MainWindow(60000);
    ASSERT_TRUE(main);
    ASSERT_EQ(Ask("RUN blink screen"), "PASS");
    ASSERT_TRUE(WaitTerminal(*main, "Message queue QSYSOPR is full")) << TerminalText(*main);
    std::optional<VIEW> const term = TerminalView(*main);
    ASSERT_TRUE(term);
    // Row 2 (of 25), columns 2 to 31 (of 80): the message, nothing else
    // there changes (the cursor is elsewhere).
    int const left = term->x + term->w * 2 / 80, right = term->x + term->w * 31 / 80;
    int const top = term->y + term->h * 2 / 25, bottom = term->y + term->h * 3 / 25;
    std::string const looked =
        Tool({"python3", testutil::SourceDir() + "/support/xshot.py", "--changes", std::to_string(left),
              std::to_string(top), std::to_string(right - left), std::to_string(bottom - top), "30", "100",
              Artifacts() + "/blink"},
             30000);
    EXPECT_EQ(looked, "CHANGED\n") << "the message blinks; screen: " << Shot("blink-still");
}
