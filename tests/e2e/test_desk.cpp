// Journeys: what only a desktop shows about the windows around the
// terminal. Quitting asks only while a program other than the shell runs
// in a tab (vim: asked, and No keeps everything; an idle shell: not asked).
// The tip of the day and then the quick connect take the keyboard when
// they come (Escape closes each, the tip also with Caps Lock on) and give
// it back to the terminal when they go: what the user types next reaches
// the shell, and half a line typed before the quick connect opened is
// still there after it. A font change under
// "Keep columns and rows" keeps the terminal's 125 columns and 40 rows
// (the shell is told nothing new) and the window takes the new cell size.
// Escape out of a menu gives the keys back to the terminal. Super with a
// digit goes to that tab. A new user's first start opens the quick start
// through the desktop's opener, the second does not.
#include "tests/e2e/journey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <thread>

using namespace e2e;

namespace {

class DeskJourney : public JOURNEY {
protected:
    bool Active(std::string const& titlePattern)
    {
        return WaitUntil(
            [&] {
                std::optional<WIN> const w = Screen().Window(titlePattern);
                return w && w->active;
            },
            10000);
    }
};

} // namespace

TEST_F(DeskJourney, QuitAsksWhileVimRunsAndNotForAnIdleShell)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    std::string const file = Dir.file("notes.txt");
    Type("vim -u NONE -N " + file);
    Key("Return");
    ASSERT_TRUE(WaitTerminal(*main, "notes\\.txt")) << TerminalText(*main);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (std::string const& c : QorChildren())
                if (c.find(" vim") != std::string::npos)
                    return true;
            return false;
        },
        10000))
        << ::testing::PrintToString(QorChildren());
    Type("itext kept");
    Key("Escape");

    // Quit while vim runs: asked, by name; No keeps the program and vim.
    ASSERT_TRUE(Menu(*main, "File", "^Quit$"));
    ASSERT_TRUE(WaitUntil([&] { return Screen().Item("", "label", "vim.*still running").has_value(); }, 10000))
        << "the quit question names vim; screen: " << Shot("no-question");
    Shot("quit-question-vim");
    ASSERT_TRUE(AnswerQuestion("vim.*still running", "^(No|Cancel)$"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(QorRunning()) << "No keeps the program";

    // vim goes on: the text is saved, vim ends.
    Activate(*main);
    Type(":wq");
    Key("Return");
    ASSERT_TRUE(WaitUntil([&] { return testutil::ReadFile(file) == "text kept\n"; }, 10000))
        << testutil::ReadFile(file);
    ASSERT_TRUE(WaitTerminal(*main, "local\\$ *$|local\\$ *\\n")) << TerminalText(*main);

    // Quit with an idle shell: no question, the program ends.
    ASSERT_TRUE(Menu(*main, "File", "^Quit$"));
    EXPECT_TRUE(WaitUntil([&] { return !QorRunning(); }, 15000))
        << "the program ends without a question; screen: " << Shot("still-running") << "\n"
        << Screen().Texts("");
}

TEST_F(DeskJourney, TipAndQuickConnectTakeTheKeyboardAndGiveItBack)
{
    // A user who asked for a tip at every start.
    testutil::WriteFile(Home() + "/.config/qor/preferences/com.tarvo.qor6.prefs",
                        "QORPREFS 1\nn ShowOnce:InitialHelpWindow=1\ns TipOfDayStyle=1\n");
    ASSERT_TRUE(StartQor());

    // No activation by the journey: each window takes the keyboard itself.
    std::optional<WIN> const tip = WaitWindow("Tip");
    ASSERT_TRUE(tip);
    ASSERT_TRUE(Active("Tip")) << "the tip takes the keyboard; screen: " << Shot("tip-not-active");
    Shot("tip");
    // With Caps Lock on, as a user may have it: it is no modifier held.
    Key("Caps_Lock");
    Key("Escape");
    bool const gone = WaitWindowGone("Tip");
    Key("Caps_Lock");
    ASSERT_TRUE(gone) << "Escape closes the tip with Caps Lock on";

    std::optional<WIN> const quick = WaitWindow("^Quick Connect$");
    ASSERT_TRUE(quick);
    ASSERT_TRUE(Active("^Quick Connect$")) << "the quick connect takes the keyboard; screen: "
                                            << Shot("quick-not-active");
    Key("Escape");
    ASSERT_TRUE(WaitWindowGone("^Quick Connect$"));

    // The terminal has the keyboard again: typed keys reach the shell.
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    ASSERT_TRUE(Active("\\(.*\\.qor\\)$")) << Shot("main-not-active");
    ASSERT_TRUE(WaitTerminal(*main, "local\\$"));
    std::string const typed = Dir.file("typed.txt");
    Type("echo typed-$((6*7)) > " + typed);
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(typed) == "typed-42\n"; }, 10000))
        << "the keys reached the shell: " << testutil::ReadFile(typed) << "; screen: " << Shot("keys-lost");

    // Half a line typed, the quick connect opened and put away by its keys
    // alone, the rest typed: the shell gets the whole line.
    std::string const whole = Dir.file("whole.txt");
    Type("echo before");
    ASSERT_TRUE(Menu(*main, "File", "^Connect\\.\\.\\.$"));
    ASSERT_TRUE(WaitWindow("^Quick Connect$"));
    ASSERT_TRUE(Active("^Quick Connect$")) << Shot("quick-not-active-again");
    Key("Escape");
    ASSERT_TRUE(WaitWindowGone("^Quick Connect$"));
    ASSERT_TRUE(Active("\\(.*\\.qor\\)$")) << Shot("main-not-active-again");
    Type("-after > " + whole);
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(whole) == "before-after\n"; }, 10000))
        << "the line typed around the dialog: " << testutil::ReadFile(whole) << "; screen: " << Shot("line-broken");
}

TEST_F(DeskJourney, FontChangeKeepsColumnsAndRows)
{
    SetProfile("Dynamic", "0");
    SetProfile("WinWidth", "125");
    SetProfile("WinHeight", "40");
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    std::string const size = Dir.file("size");
    auto shellSize = [&] {
        unlink(size.c_str());
        Type("stty size > " + size);
        Key("Return");
        WaitUntil([&] { return testutil::ReadFile(size).find('\n') != std::string::npos; }, 10000);
        return testutil::ReadFile(size);
    };
    ASSERT_EQ(shellSize(), "40 125\n");
    std::optional<VIEW> const before = TerminalView(*main);
    ASSERT_TRUE(before);

    ASSERT_TRUE(Menu(*main, "Settings", "^Fonts\\.\\.\\.$"));
    // A hint about session profiles comes first, once.
    ASSERT_TRUE(AnswerQuestion("A session profile holds", "^OK$"));
    std::optional<WIN> const profile = WaitWindow("Profile|Font");
    ASSERT_TRUE(profile);
    std::optional<VIEW> const keep = WaitView(*profile, "RADI", 10);
    ASSERT_TRUE(keep);
    ASSERT_EQ(keep->text, "Keep columns and rows:");
    if (keep->checked != 1)
        Click(*keep);
    // A taller cell of the same width: the grown window still fits on the
    // screen where it stands.
    ASSERT_TRUE(Choose(*profile, "DROP", 19, "^8 x 1[6-8]$"));
    std::optional<VIEW> const cell = WaitView(*profile, "DROP", 19);
    ASSERT_TRUE(cell);
    int cw = 0, ch = 0;
    ASSERT_EQ(std::sscanf(cell->text.c_str(), "%d x %d", &cw, &ch), 2) << cell->text;
    Shot("fonts");
    ASSERT_TRUE(ClickView(*profile, "OKAY", 0));
    ASSERT_TRUE(WaitWindowGone("^Session Profile"));

    // The columns and rows stay; the terminal takes the new cell size, and
    // the window grows around it.
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::optional<VIEW> const t = TerminalView(*main);
            return t && t->w == 125 * cw && t->h == 40 * ch;
        },
        10000))
        << "the terminal is 125 x 40 cells of " << cw << " x " << ch << "; screen: " << Shot("not-resized");
    std::optional<WIN> const grown = MainWindow();
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->h - main->h, 40 * (ch - before->h / 40)) << "the window grows by the terminal's growth";
    Activate(*grown);
    EXPECT_EQ(shellSize(), "40 125\n") << "the shell is told nothing new";
    Shot("font-changed");
}

// A menu opened with the mouse and closed with Escape gives the keys back
// to the terminal: Up recalls the shell's last line and Return runs it
// (instead of opening the menu again and running its item).
TEST_F(DeskJourney, EscapeOutOfAMenuGivesTheKeysBackToTheTerminal)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    std::string const ran = Dir.file("ran.txt");
    Type("echo first >> " + ran);
    Key("Return");
    ASSERT_TRUE(WaitUntil([&] { return testutil::ReadFile(ran) == "first\n"; }, 10000)) << testutil::ReadFile(ran);

    std::optional<ITEM> const edit = WaitItem(*main, "bar", "^Edit$");
    ASSERT_TRUE(edit);
    Click(*edit);
    ASSERT_TRUE(WaitWindowOfClass("QMenu", 5000)) << "the Edit menu opens";
    Shot("edit-menu");
    Key("Escape");
    ASSERT_TRUE(WaitUntil([&] { return !Screen().WindowOfClass("QMenu"); }, 5000)) << "Escape closes it";
    Key("Up");
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(ran) == "first\nfirst\n"; }, 10000))
        << "Up and Return reached the shell: \"" << testutil::ReadFile(ran) << "\"; screen: " << Shot("keys-lost");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Screen().WindowOfClass("QMenu")) << "no menu opened again; screen: " << Shot("menu-again");
    // Letters too, and the line is the shell's alone.
    Type("echo second >> " + ran);
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(ran) == "first\nfirst\nsecond\n"; }, 10000))
        << testutil::ReadFile(ran);
}

// Super+1 to Super+9 go to the tabs by their place. The user bar draws a
// light line along its top, but not under the tab bar that the second tab
// brings (pictures of both).
TEST_F(DeskJourney, SuperAndADigitGoToThatTab)
{
    SetProfile("ShowUserbar", "yes");
    SetProgramSetting("ShowTabsAlways", "no");
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    Shot("userbar-one-tab");
    Type("echo tab-$((6*7))");
    Key("Return");
    ASSERT_TRUE(WaitTerminal(*main, "\ntab-42"));
    Key("ctrl+shift+t");
    std::vector<ITEM> tabs;
    auto current = [&](size_t index) {
        return WaitUntil(
            [&] {
                tabs = Screen().Items(main->xid, "tab");
                return tabs.size() == 2 && tabs[index].current && !tabs[1 - index].current;
            },
            20000);
    };
    ASSERT_TRUE(current(1)) << "the new tab in front; screen: " << Shot("no-second-tab");
    ASSERT_TRUE(WaitTerminal(*main, "local\\$"));
    Shot("userbar-under-tabs");
    Key("super+1");
    ASSERT_TRUE(current(0)) << "Super+1; screen: " << Shot("super-1");
    EXPECT_TRUE(WaitTerminal(*main, "\ntab-42")) << "the first tab's shell";
    Key("super+2");
    ASSERT_TRUE(current(1)) << "Super+2; screen: " << Shot("super-2");
    Key("super+9");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(current(1)) << "no ninth tab: nothing changes";
    // The keys went to no shell: the second tab's line is empty.
    std::string const typed = Dir.file("typed.txt");
    Type("echo typed > " + typed);
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(typed) == "typed\n"; }, 10000)) << testutil::ReadFile(typed);
}

// A new user's first start opens the quick start through the desktop's
// opener (a recorder first on the program's PATH), beside the quick
// connect; the second start opens nothing. The opener shows the page until
// it is closed, as a browser started anew does: the window answers meanwhile.
TEST_F(DeskJourney, TheQuickStartOpensAtTheFirstStartOnly)
{
    // The preferences of a user who has not started the program before.
    testutil::WriteFile(Home() + "/.config/qor/preferences/com.tarvo.qor6.prefs", "QORPREFS 1\ns TipOfDayStyle=0\n");
    std::string const bin = Dir.file("bin"), opened = Dir.file("opened"), close = Dir.file("close");
    mkdir(bin.c_str(), 0700);
    testutil::WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened +
                                               "\"\ni=0\nwhile [ ! -e \"" + close +
                                               "\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
    chmod((bin + "/xdg-open").c_str(), 0755);
    char const* path = std::getenv("PATH");
    std::vector<std::pair<std::string, std::string>> const env = {
        {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}};

    std::optional<WIN> main = StartInShell({}, env);
    ASSERT_TRUE(main);
    ASSERT_TRUE(WaitUntil([&] { return !testutil::ReadFile(opened).empty(); }, 15000))
        << "the opener was not asked; screen: " << Shot("no-quick-start");
    std::string const first = testutil::ReadFile(opened);
    EXPECT_TRUE(Matches(first, "^file:///.*/(en|de)\\.lproj/Help/topic-HLP_QUICKSTART\\.html#HLP_QUICKSTART\n$"))
        << first;
    // The page is still shown, and the shell takes what is typed.
    Activate(*main);
    std::string const typed = Dir.file("typed.txt");
    Type("echo typed > " + typed);
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(typed) == "typed\n"; }, 10000))
        << "the window does not answer while the page is shown; screen: " << Shot("no-answer");
    testutil::WriteFile(close, "");
    ASSERT_TRUE(Menu(*main, "File", "^Quit$"));
    ASSERT_TRUE(WaitUntil([&] { return !QorRunning(); }, 15000)) << "the program ends; screen: " << Shot("no-quit");

    main = StartInShell({}, env);
    ASSERT_TRUE(main);
    // The first start's page was asked for by now; give the second as long.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(testutil::ReadFile(opened), first) << "the second start opened something";
}
