// Journeys: a working day in the main window, where the keyboard goes
// after a dialog or a window part was used. After the scroll-back's find
// (Ctrl+Shift+F) is closed, the keys belong to the scroll-back shown in
// place: Escape puts it away and what is typed next reaches the shell, not
// a control of the status line (a Space there would switch the capture).
// A field the program gives the keyboard has its text selected: a tab is
// renamed by typing the new name.
#include "tests/e2e/journey.h"

#include <thread>

using namespace e2e;

namespace {

class WorkdayJourney : public JOURNEY {
protected:
    void Run(std::string const& line)
    {
        Type(line);
        Key("Return");
    }

    // The focused control of a window, as "<sig> <num>" ("" for none).
    std::string Focused(WIN const& win) const
    {
        for (VIEW const& v : Screen().views)
            if (v.xid == win.xid && v.focus)
                return v.sig + " " + std::to_string(v.num);
        return {};
    }

    // The capture's box of the status line is not ticked.
    bool CaptureOff(WIN const& main) const
    {
        std::optional<VIEW> const box = Screen().View(main.xid, "CHEC", 0);
        return box && box->checked == 0;
    }
};

} // namespace

TEST_F(WorkdayJourney, AfterTheScrollbackFindTheKeysStayWithTheTerminal)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    Run("seq 1 300");
    ASSERT_TRUE(WaitTerminal(*main, "\n300\n"));
    ASSERT_TRUE(CaptureOff(*main));

    // The find opens over the scroll-back shown in place; a search down
    // from its first row finds the line, then the dialog is put away.
    Key("ctrl+shift+f");
    std::optional<WIN> const find = WaitWindow("^Find in the Scroll-back$");
    ASSERT_TRUE(find);
    Type("123");
    ASSERT_TRUE(ClickView(*find, "PUSH", 2)) << "Find Previous";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Key("Escape");
    ASSERT_TRUE(WaitWindowGone("^Find in the Scroll-back$"));
    ASSERT_TRUE(WaitUntil([&] { return !Focused(*main).empty(); }, 5000)) << "nothing has the keyboard";
    Shot("find-closed");
    EXPECT_FALSE(Matches(Focused(*main), "^CHEC ")) << "the status line's capture box has the keyboard";

    // Escape puts the scroll-back away; the shell gets what is typed next.
    Key("Escape");
    ASSERT_TRUE(WaitUntil([&] { return !Screen().View(main->xid, "IDC_", 18); }, 10000))
        << "Escape leaves the scroll-back shown; focused: " << Focused(*main) << "; screen: "
        << Shot("scrollback-stays");
    std::string const typed = Dir.file("typed");
    Run("echo typed-$((6*7)) > " + typed);
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(typed) == "typed-42\n"; }, 10000))
        << "the shell got: " << testutil::ReadFile(typed) << "; focused: " << Focused(*main);
    EXPECT_TRUE(CaptureOff(*main)) << "the capture was switched by the keys";
}

// A field the program gives the keyboard shows its text selected, as
// fields do: a new name typed into the tab's rename question replaces the
// old one instead of being added to it.
TEST_F(WorkdayJourney, ATabRenamedByTypingTheNewName)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    std::vector<ITEM> tabs;
    ASSERT_TRUE(WaitUntil([&] { return (tabs = Screen().Items(main->xid, "tab")).size() == 1; }, 10000))
        << tabs.size() << " tabs; screen: " << Shot("no-tab");
    std::string const before = tabs[0].text;
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(ContextMenu(tabs[0], "^Rename Tab"));
    std::optional<WIN> const ask = WaitWindow("^Rename Tab$");
    ASSERT_TRUE(ask);
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::optional<WIN> const w = Screen().Window("^Rename Tab$");
            return w && w->active;
        },
        5000))
        << "the question takes the keyboard";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shot("rename-asked");
    Type("Build");
    Key("Return");
    EXPECT_TRUE(WaitUntil(
        [&] {
            tabs = Screen().Items(main->xid, "tab");
            return tabs.size() == 1 && tabs[0].text == "Build";
        },
        10000))
        << "the tab is named \"" << (tabs.empty() ? std::string() : tabs[0].text) << "\", was \"" << before
        << "\"; screen: " << Shot("renamed");
}
