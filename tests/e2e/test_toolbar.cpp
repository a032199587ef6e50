// Journey: the user's own toolbar. The toolbar's context menu opens its
// customisation sheet; one button is removed from the toolbar's list, a
// separator put after its first button and another button dragged to the
// front; OK, the window shows the new set; the program quits and starts
// again: the toolbar still shows it.
#include "tests/e2e/journey.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;

namespace {

class ToolbarJourney : public JOURNEY {
protected:
    // The toolbar's buttons of the window, left to right.
    std::vector<VIEW> Buttons(WIN const& main) const
    {
        std::vector<VIEW> out;
        for (VIEW const& v : Screen().views)
            if (v.xid == main.xid && v.kind == "tbiv")
                out.push_back(v);
        std::sort(out.begin(), out.end(), [](VIEW const& a, VIEW const& b) { return a.x < b.x; });
        return out;
    }
    static std::vector<std::string> Labels(std::vector<VIEW> const& buttons)
    {
        std::vector<std::string> out;
        for (VIEW const& v : buttons)
            out.push_back(v.text);
        return out;
    }
    // The rows one of the sheet's lists shows: the toolbar's (right of the
    // label "Toolbar items:") or the other.
    std::vector<ITEM> Rows(WIN const& sheet, bool toolbars) const
    {
        SCREEN const s = Screen();
        std::optional<ITEM> const label = s.Item(sheet.xid, "label", "Toolbar items:$");
        std::vector<ITEM> out;
        if (!label)
            return out;
        for (ITEM const& i : s.Items(sheet.xid, "row"))
            if ((i.x >= label->x - 4) == toolbars)
                out.push_back(i);
        std::sort(out.begin(), out.end(), [](ITEM const& a, ITEM const& b) { return a.y < b.y; });
        return out;
    }
    static std::vector<std::string> Texts(std::vector<ITEM> const& rows, size_t most = 100)
    {
        std::vector<std::string> out;
        for (ITEM const& r : rows)
            if (out.size() < most)
                out.push_back(r.text);
        return out;
    }
    // A row is current (the probe marks it) once the click has reached it.
    bool ChooseRow(WIN const& sheet, bool toolbars, std::string const& text)
    {
        for (ITEM const& r : Rows(sheet, toolbars))
            if (r.text == text) {
                Click(r);
                return WaitUntil(
                    [&] {
                        for (ITEM const& now : Rows(sheet, toolbars))
                            if (now.text == text)
                                return now.current;
                        return false;
                    },
                    5000);
            }
        ADD_FAILURE() << "no row \"" << text << "\"; screen: " << Shot("no-row");
        return false;
    }
    bool Press(WIN const& sheet, std::string const& pattern)
    {
        std::optional<ITEM> const b = WaitItem(sheet, "button", pattern, 5000);
        if (!b)
            return false;
        Click(*b);
        return true;
    }
    // Wider gaps than the toolbar's own spacing: where separators stand
    // (after which button, counted from 0).
    static std::vector<size_t> Gaps(std::vector<VIEW> const& buttons)
    {
        std::vector<int> gaps;
        for (size_t i = 1; i < buttons.size(); ++i)
            gaps.push_back(buttons[i].x - (buttons[i - 1].x + buttons[i - 1].w));
        if (gaps.empty())
            return {};
        int const narrow = *std::min_element(gaps.begin(), gaps.end());
        std::vector<size_t> out;
        for (size_t i = 0; i < gaps.size(); ++i)
            if (gaps[i] > narrow + 3)
                out.push_back(i);
        return out;
    }
};

} // namespace

TEST_F(ToolbarJourney, ARemovedButtonAndAnAddedSeparatorStayAfterARestart)
{
    std::optional<WIN> main = StartInShell();
    ASSERT_TRUE(main);
    std::vector<VIEW> buttons;
    ASSERT_TRUE(WaitUntil([&] { return (buttons = Buttons(*main)).size() >= 4; }, 10000))
        << "the toolbar shows; screen: " << Shot("no-toolbar");
    std::vector<std::string> const before = Labels(buttons);
    std::vector<size_t> const gapsBefore = Gaps(buttons);
    // The first cluster holds the first three buttons: no separator after
    // the first one yet.
    ASSERT_TRUE(std::find(gapsBefore.begin(), gapsBefore.end(), 0u) == gapsBefore.end())
        << ::testing::PrintToString(gapsBefore);
    std::string const removed = before[2];

    // The toolbar's context menu: Customize Toolbar...
    ASSERT_TRUE(ContextMenu(buttons[1], "^Customize Toolbar…$"));
    std::optional<WIN> const sheet = WaitWindow("^Customize Toolbar$");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->modal);
    // The toolbar's list starts as the toolbar: its first cluster of three,
    // a separator.
    std::vector<std::string> const first{before[0], before[1], before[2], "Separator", before[3]};
    ASSERT_TRUE(WaitUntil([&] { return Texts(Rows(*sheet, true), 5) == first; }, 5000))
        << "the sheet lists the toolbar's buttons in their order: " << ::testing::PrintToString(Texts(Rows(*sheet, true)))
        << " " << Shot("sheet-list");
    std::vector<std::string> const others = Texts(Rows(*sheet, false));
    ASSERT_GE(others.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(others.begin(), others.begin() + 3),
              (std::vector<std::string>{"Separator", "Space", "Flexible Space"}));
    EXPECT_TRUE(std::find(others.begin(), others.end(), removed) == others.end()) << "a shown button is listed once";
    Shot("sheet");

    // One button out: it goes back to the other list.
    ASSERT_TRUE(ChooseRow(*sheet, true, removed));
    ASSERT_TRUE(Press(*sheet, "Remove"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::vector<std::string> const o = Texts(Rows(*sheet, false));
            return std::find(o.begin(), o.end(), removed) != o.end();
        },
        5000))
        << Shot("not-removed");
    // A separator after the first button.
    ASSERT_TRUE(ChooseRow(*sheet, true, before[0]));
    ASSERT_TRUE(ChooseRow(*sheet, false, "Separator"));
    ASSERT_TRUE(Press(*sheet, "Add"));
    std::vector<std::string> const want{before[0], "Separator", before[1], "Separator", before[3]};
    ASSERT_TRUE(WaitUntil([&] { return Texts(Rows(*sheet, true), 5) == want; }, 5000))
        << ::testing::PrintToString(Texts(Rows(*sheet, true))) << " " << Shot("sheet-not-changed");
    // A button dragged from the other list onto the upper half of the
    // first row goes first.
    std::string dragged;
    for (ITEM const& r : Rows(*sheet, false))
        if (r.text != "Separator" && r.text != "Space" && r.text != "Flexible Space" && r.text != removed &&
            dragged.empty()) {
            dragged = r.text;
            std::vector<ITEM> const target = Rows(*sheet, true);
            ASSERT_FALSE(target.empty());
            int const x0 = r.x + 30, y0 = r.y + r.h / 2;
            int const x1 = target[0].x + 30, y1 = target[0].y + 4;
            Tool({"xdotool", "mousemove", std::to_string(x0), std::to_string(y0), "sleep", "0.1", "mousedown", "1",
                  "sleep", "0.1", "mousemove", std::to_string(x0 + 25), std::to_string(y0), "sleep", "0.2",
                  "mousemove", std::to_string(x1), std::to_string(y1 + 2), "sleep", "0.2", "mousemove",
                  std::to_string(x1), std::to_string(y1), "sleep", "0.3", "mouseup", "1"});
        }
    ASSERT_FALSE(dragged.empty());
    std::vector<std::string> const dropped{dragged, before[0], "Separator", before[1], "Separator"};
    ASSERT_TRUE(WaitUntil([&] { return Texts(Rows(*sheet, true), 5) == dropped; }, 5000))
        << ::testing::PrintToString(Texts(Rows(*sheet, true))) << " " << Shot("not-dropped");
    Shot("sheet-changed");
    ASSERT_TRUE(Press(*sheet, "^OK$"));
    ASSERT_TRUE(WaitWindowGone("^Customize Toolbar$"));

    // The window's toolbar: the dragged button first, without the removed
    // one, a separator after the one that was first.
    std::vector<std::string> shown = before;
    shown.erase(shown.begin() + 2);
    shown.insert(shown.begin(), dragged);
    auto changed = [&](WIN const& w) {
        buttons = Buttons(w);
        std::vector<size_t> const gaps = Gaps(buttons);
        return Labels(buttons) == shown && std::find(gaps.begin(), gaps.end(), 1u) != gaps.end() &&
               std::find(gaps.begin(), gaps.end(), 0u) == gaps.end();
    };
    ASSERT_TRUE(WaitUntil([&] { return changed(*main); }, 5000))
        << ::testing::PrintToString(Labels(buttons)) << " " << Shot("toolbar-not-changed");

    // Quit, start again: the user's set.
    Activate(*main);
    ASSERT_TRUE(Menu(*main, "File", "^Quit$"));
    ASSERT_TRUE(WaitUntil([&] { return !QorRunning(); }, 15000)) << Shot("still-running");
    main = StartInShell();
    ASSERT_TRUE(main);
    EXPECT_TRUE(WaitUntil([&] { return changed(*main); }, 10000))
        << ::testing::PrintToString(Labels(buttons)) << " " << Shot("toolbar-after-restart");
    Shot("toolbar-after-restart");
}
