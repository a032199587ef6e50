// Journeys: a working day in the main window, where the keyboard goes
// after a dialog or a window part was used. After the scroll-back's find
// (Ctrl+Shift+F) is closed, the keys belong to the scroll-back shown in
// place: Escape puts it away and what is typed next reaches the shell, not
// a control of the status line (a Space there would switch the capture).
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
