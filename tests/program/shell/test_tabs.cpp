// The tab bar alone, in a window of its own that records the bar's
// notifications.
#include "tests/program/shell/appfixture.h"

#include "program/shell/tabs.h"

#include "velmot/core/osys.h"
#include "velmot/gui/winkeys.h"

#include "platform/events/queue.h"

using namespace apptest;

namespace {

// Stands in for the bar's owner: each user message numbered 1028 is kept as a NOTE, so a test can
// check which notifications arrived and in what order. Every user message is reported as handled.
class OWNER : public WINDOW {
public:
    OWNER() : WINDOW(WINDOWSTYLE_DOCUMENT, "tabs", 50, 50, 700, 120) {}
    bool OnUserMessage(int msg, MSGWORD p1, MSGWORD p2) override
    {
        // 1028 is the message number handed to the TABS constructor in SetUp; any other message is
        // dropped.
        if (msg == 1028)
            Notes.push_back({static_cast<int>(p1), p2});
        return true;
    }
    // Code is the first message word cast to int; Param is the second word as it came.
    struct NOTE {
        int Code;
        MSGWORD Param;
    };
    std::vector<NOTE> Notes;
};

// The bar's clock during these tests. Tests move it by hand, so two releases can be exactly 500 or
// 499 ms apart.
long long gNow = 100000;

class TabsTest : public AppTest {
protected:
    void SetUp() override
    {
        // Set before the bar exists, so every time the bar reads comes from gNow; TearDown puts
        // back OSYS::RelTime.
        TABS::Now = [] { return gNow; };
        Owner = std::make_unique<OWNER>();
        // The bar is built on the owner window, and TearDown resets Tabs before Owner, so the bar
        // never outlives it.
        Tabs = std::make_unique<TABS>(*Owner, 700, 1028);
        Tabs->SetForegroundOverride(1);
        int delta = 0;
        // The bar is shown here already, so a later ShowTabs(true) reports no change and returns
        // 0.
        Tabs->ShowTabs(true, &delta);
        Owner->Show(true);
    }
    void TearDown() override
    {
        Tabs.reset();
        Owner.reset();
        // Restores the real clock for whatever runs after this fixture.
        TABS::Now = [] { return OSYS::RelTime(); };
        AppTest::TearDown();
    }
    // Paints the bar, which lays the tabs out.
    void Paint()
    {
        // Invalidate, then pump the queue, then flush. Only after the paint do the Tab and Close
        // rectangles of Info hold the laid-out places used for hit tests; the last assert checks
        // that tab 0 got one.
        Tabs->Invalidate(nullptr);
        Pump();
        Tabs->FlushRedraw();
        ASSERT_TRUE(Tabs->IsVisible());
        ASSERT_GT(Tabs->CONTROL::GetSize().cy, 10);
        ASSERT_GT(Tabs->Info(0).Tab.right, 0) << "painted";
    }
    // Sends straight to the bar's handler, not through the event queue, so the result can be
    // checked on the next line.
    void Mouse(int message, int x, int y) { Tabs->OnMouseEvent(message, x, y, 0); }
    // The middle of tab i's title.
    POINT Middle(int i)
    {
        RECT const r = Tabs->Info(i).Tab;
        // 12 pixels inside the left edge, at half height: a tab from x 100 to 180, y 0 to 24 gives
        // (112, 12).
        return POINT{r.left + 12, (r.top + r.bottom) / 2};
    }
    // Handles up to 64 pending events a round until a round finds none, with 1000 as the limit.
    void Pump() { AppTest::Pump([] { return plat::ProcessPendingEvents(64) == 0; }, 1000); }

    std::unique_ptr<OWNER> Owner;
    std::unique_ptr<TABS> Tabs;
};

} // namespace

TEST_F(TabsTest, TableAndColours)
{
    std::vector<int> codes;
    // The addresses of these ints serve as distinct userdata pointers for FindButton and
    // GetUserdata.
    int dummy[10] = {};
    for (int i = 0; i < 9; ++i) {
        // AddButton returns the new index. A colour of -1 lets the bar choose one, so
        // EXPLICITCOLOUR stays clear.
        EXPECT_EQ(Tabs->AddButton(("tab " + std::to_string(i)).c_str(), &dummy[i], -1, false), i);
        codes.push_back(Tabs->GetButtonColorCode(i));
        EXPECT_FALSE(Tabs->Info(i).Flags & TABS_TABINFO::EXPLICITCOLOUR);
    }
    // The chosen codes run through eight values; the ninth tab starts over with 3.
    EXPECT_EQ(codes, (std::vector<int>{3, 5, 1, 6, 4, 2, 0, 7, 3}));
    EXPECT_EQ(Tabs->AddButton("chosen", &dummy[9], 10, false), 9);
    EXPECT_TRUE(Tabs->Info(9).Flags & TABS_TABINFO::EXPLICITCOLOUR);
    // Index 99 does not exist and yields all ones.
    EXPECT_EQ(Tabs->GetButtonColorcodeRGB(99, true, nullptr), 0xFFFFFFFFu);
    EXPECT_NE(Tabs->GetButtonColorcodeRGB(0, true, nullptr), Tabs->GetButtonColorcodeRGB(0, false, nullptr));

    EXPECT_EQ(Tabs->FindButton(L"TAB 4"), 4) << "names are found without regard to case";
    EXPECT_EQ(Tabs->FindButton(static_cast<void*>(&dummy[7])), 7);
    Tabs->Activate(5);
    Owner->Notes.clear();
    // DeleteButton returns the number left: 10 tabs less 1 is 9.
    EXPECT_EQ(Tabs->DeleteButton(2), 9);
    // Tab 5 was active; removing index 2 below it moves it to 4.
    EXPECT_EQ(Tabs->ActiveIndex(), 4) << "the same tab stays active one index lower";
    EXPECT_EQ(Tabs->GetUserdata(9), nullptr) << "no pointer of a deleted tab behind the end";
    // Just past the end gives nullptr; index 500 gives an all-ones pointer.
    EXPECT_EQ(Tabs->GetUserdata(500), reinterpret_cast<void*>(~uintptr_t{0}));
    EXPECT_TRUE(Owner->Notes.empty());

    // The record at 0 moves to 3 and tabs 1 to 3 shift down one. The active tab at 4 lies outside
    // that range and keeps its index.
    Tabs->DragButton(0, 3);
    EXPECT_EQ(Tabs->GetUserdata(3), &dummy[0]);
    EXPECT_EQ(Tabs->GetUserdata(0), &dummy[1]);
    EXPECT_EQ(Tabs->ActiveIndex(), 4);
    EXPECT_EQ(Tabs->RenameButtonWide(4, L"renamed"), 4);
    // The wide name is narrowed with code page 1252 for a char comparison.
    EXPECT_STREQ(STRING(Tabs->GetNameWide(4).Buf(), 1252).Buf(), "renamed");
    // There is no tab 44; the call returns 0 and raises an assertion, which TakeAssertions
    // collects.
    EXPECT_EQ(Tabs->SetButtonColorCode(44, 1), 0);
    EXPECT_FALSE(TakeAssertions().empty()) << "a bad index is reported";
}

TEST_F(TabsTest, StatesTrafficAndKeys)
{
    int a = 0, b = 0;
    Tabs->AddButton("one", &a, -1, true);
    Tabs->AddButton("two", &b, -1, false);
    Tabs->SetButtonOnline(1, 1);
    Tabs->SetButtonOnline(1, 0);
    // Going online, then offline, leaves WASONLINE set and ONLINE clear.
    EXPECT_EQ(Tabs->Info(1).Flags & (TABS_TABINFO::ONLINE | TABS_TABINFO::WASONLINE), TABS_TABINFO::WASONLINE);
    // The count goes to 6 here, -1 leaves it, and 3 more make 9.
    Tabs->SetButtonTraffic(1, 1, 5);
    EXPECT_EQ(Tabs->Info(1).TrafficCount, 6);
    Tabs->SetButtonTraffic(1, 1, -1);
    EXPECT_EQ(Tabs->Info(1).TrafficCount, 6) << "-1 on a running count changes nothing";
    Tabs->SetButtonTraffic(1, 1, 3);
    EXPECT_EQ(Tabs->Info(1).TrafficCount, 9);
    EXPECT_TRUE(Tabs->Info(1).Flags & TABS_TABINFO::TRAFFICLIT);
    // The lamp is put out by a timer, so events are pumped until it goes or 10000 runs out.
    EXPECT_TRUE(AppTest::Pump([&] { return !(Tabs->Info(1).Flags & TABS_TABINFO::TRAFFICLIT); }, 10000))
        << "the lamp of traffic goes out after its timer";
    Tabs->SetButtonBlinking(1, 1);
    EXPECT_TRUE(Tabs->Info(1).Flags & TABS_TABINFO::HIGHLIGHT);
    EXPECT_TRUE(AppTest::Pump([&] { return !(Tabs->Info(1).Flags & TABS_TABINFO::HIGHLIGHT); }, 3000))
        << "the highlight goes at its tick";
    Tabs->SetButtonBlinking(1, 1);
    EXPECT_TRUE(Tabs->Info(1).Flags & TABS_TABINFO::HIGHLIGHT);
    Tabs->Activate(1);
    EXPECT_EQ(Tabs->Info(1).TrafficCount, 0) << "activating clears the traffic";
    EXPECT_FALSE(Tabs->Info(1).Flags & TABS_TABINFO::HIGHLIGHT);

    KEYBOARDEVENT key;
    key.Modifiers = KEYMOD_COMMAND;
    // Command with scancode 2 selects the first tab, index 0.
    key.Scancode = 2; // the digit 1
    EXPECT_EQ(Tabs->ProcessKey(key), 1);
    EXPECT_EQ(Tabs->ActiveIndex(), 0);
    key.Scancode = 10; // 9: no ninth tab
    EXPECT_EQ(Tabs->ProcessKey(key), 1) << "consumed, nothing happens";
    EXPECT_EQ(Tabs->ActiveIndex(), 0);
    // Adding Shift makes the key go unhandled: 0.
    key.Modifiers = KEYMOD_COMMAND | KEYMOD_SHIFT;
    key.Scancode = 3;
    EXPECT_EQ(Tabs->ProcessKey(key), 0);
    int delta = 0;
    EXPECT_EQ(Tabs->ShowTabs(true, &delta), 0);
    // Hiding returns 1 for a change, gives a negative height delta and leaves a bar height of 0.
    EXPECT_EQ(Tabs->ShowTabs(false, &delta), 1);
    EXPECT_LT(delta, 0);
    EXPECT_EQ(Tabs->QuerySizeY(), 0);
}

TEST_F(TabsTest, MouseClicksDoubleClicksAndDrags)
{
    int a = 0, b = 0, c = 0;
    Tabs->AddButton("first", &a, -1, true);
    Tabs->AddButton("second", &b, -1, false);
    Tabs->AddButton("third", &c, -1, false);
    Paint();
    Owner->Notes.clear();

    POINT const p = Middle(1);
    Mouse(WM_LBUTTONDOWN, p.x, p.y);
    // A move of 3 by 2 stays under the drag threshold, so press and release form one click and
    // send one NOTIFY_ACTIVATED with the index.
    Mouse(WM_MOUSEMOVE, p.x + 3, p.y + 2);
    Mouse(WM_LBUTTONUP, p.x + 3, p.y + 2);
    EXPECT_EQ(Tabs->ActiveIndex(), 1);
    ASSERT_EQ(Owner->Notes.size(), 1u) << "a move of less than 4 pixels is a click";
    EXPECT_EQ(Owner->Notes[0].Code, TABS::NOTIFY_ACTIVATED);
    EXPECT_EQ(Owner->Notes[0].Param, 1u);
    EXPECT_EQ(Tabs->GetUserdata(1), &b);

    // Releases 500 ms apart are two clicks, 499 ms apart a double click
    // (outside the tabs: a new tab).
    Paint();
    RECT const last = Tabs->Info(2).Tab;
    // 60 pixels right of the last tab, in the bar's empty part, where a double click reports
    // NOTIFY_DOUBLECLICK.
    int const x = last.right + 60, y = (last.top + last.bottom) / 2;
    Owner->Notes.clear();
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
    gNow += 500;
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
    // Pumped before checking, in case the notification comes through the queue.
    Pump();
    EXPECT_TRUE(Owner->Notes.empty());
    gNow += 499;
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
    Pump();
    ASSERT_EQ(Owner->Notes.size(), 1u);
    EXPECT_EQ(Owner->Notes[0].Code, TABS::NOTIFY_DOUBLECLICK);

    // A drag of the first tab onto the third.
    Paint();
    Owner->Notes.clear();
    POINT const from = Middle(0);
    POINT const to = Middle(2);
    Mouse(WM_LBUTTONDOWN, from.x, from.y);
    // The first move of 10 pixels passes the threshold and starts a drag. The release reports
    // NOTIFY_DRAGGED with the source index in the low 16 bits and the target in the high ones.
    Mouse(WM_MOUSEMOVE, from.x + 10, from.y);
    Mouse(WM_MOUSEMOVE, to.x, from.y);
    Mouse(WM_LBUTTONUP, to.x, from.y);
    bool dragged = false;
    for (auto const& n : Owner->Notes) {
        if (n.Code == TABS::NOTIFY_DRAGGED) {
            dragged = true;
            EXPECT_EQ(n.Param & 0xFFFF, 0u);
            EXPECT_EQ(n.Param >> 16, 2u);
        }
    }
    EXPECT_TRUE(dragged);

    Owner->Notes.clear();
    Mouse(WM_RBUTTONDOWN, 5, 6);
    Pump();
    ASSERT_EQ(Owner->Notes.size(), 1u);
    EXPECT_EQ(Owner->Notes[0].Code, TABS::NOTIFY_RIGHTCLICK);
    // The point is packed as x in the low 16 bits, y in the high ones: 5 | 6 << 16.
    EXPECT_EQ(Owner->Notes[0].Param, 5u | (6u << 16));
}

// The hover (and with it the close icon of close-icon mode 0) is the tab's
// under the pointer: after a tab is dragged to another place, or one is
// closed, and the pointer has not moved, the tab that lies under it now
// has it, not the record that had it before.
TEST_F(TabsTest, HoverFollowsThePointerAfterADragOrAClose)
{
    int a = 0, b = 0, c = 0, d = 0;
    Tabs->AddButton("a rather long first title", &a, -1, true);
    Tabs->AddButton("b", &b, -1, false);
    Tabs->AddButton("c", &c, -1, false);
    Tabs->AddButton("d", &d, -1, false);
    Paint();
    // Indices of all tabs flagged HOVER; exactly one is expected.
    auto hovered = [&] {
        std::vector<int> out;
        for (int i = 0; i < Tabs->NumButtons(); ++i)
            if (Tabs->Info(i).Flags & TABS_TABINFO::HOVER)
                out.push_back(i);
        return out;
    };
    // Finds the tab by x alone, as the bar is a single row.
    auto under = [&](POINT p) {
        for (int i = 0; i < Tabs->NumButtons(); ++i) {
            RECT const r = Tabs->Info(i).Tab;
            if (p.x >= r.left && p.x < r.right)
                return i;
        }
        return -1;
    };

    // The long first tab dragged onto the third; the owner moves it there.
    POINT const from = Middle(0);
    POINT const to = Middle(2);
    // The first move sets the hover on tab 0 before the press.
    Mouse(WM_MOUSEMOVE, from.x, from.y);
    Mouse(WM_LBUTTONDOWN, from.x, from.y);
    Mouse(WM_MOUSEMOVE, from.x + 10, from.y);
    Mouse(WM_MOUSEMOVE, to.x, from.y);
    Mouse(WM_LBUTTONUP, to.x, from.y);
    // The bar only reports the drag; the test moves the record as an owner would.
    Tabs->DragButton(0, 2);
    Paint();
    ASSERT_EQ(Tabs->GetUserdata(2), &a);
    int const now = under(POINT{to.x, from.y});
    ASSERT_EQ(now, 2) << "the dragged tab lies under the pointer";
    EXPECT_EQ(hovered(), std::vector<int>{now});

    // The close icon of the second tab clicked; the owner closes it and the
    // next tab slides under the pointer.
    RECT const close = Tabs->Info(1).Close;
    ASSERT_GT(close.right, close.left);
    // Four pixels inside the top-left corner of tab 1's close icon.
    POINT const at{close.left + 4, close.top + 4};
    Mouse(WM_MOUSEMOVE, at.x, at.y);
    Mouse(WM_LBUTTONDOWN, at.x, at.y);
    Mouse(WM_LBUTTONUP, at.x, at.y);
    Tabs->DeleteButton(1);
    Paint();
    int const next = under(at);
    ASSERT_GE(next, 0);
    EXPECT_EQ(hovered(), std::vector<int>{next});
}

TEST_F(TabsTest, CloseIconOnlyWithMoreThanOneTab)
{
    int a = 0, b = 0;
    Tabs->AddButton("only", &a, -1, true);
    // In close-icon mode 1 a lone tab gets an empty Close rectangle.
    Tabs->SetCloseIconMode(1);
    Paint();
    EXPECT_EQ(Tabs->Info(0).Close.right, 0) << "one tab: no close icon";
    Tabs->AddButton("two", &b, -1, false);
    Paint();
    RECT const close = Tabs->Info(1).Close;
    ASSERT_GT(close.right, close.left);
    Owner->Notes.clear();
    Mouse(WM_MOUSEMOVE, close.left + 4, close.top + 4);
    // Only the press is sent: it notifies NOTIFY_CLOSEICON with the tab's index and leaves tab 0
    // active.
    Mouse(WM_LBUTTONDOWN, close.left + 4, close.top + 4);
    ASSERT_FALSE(Owner->Notes.empty());
    EXPECT_EQ(Owner->Notes.back().Code, TABS::NOTIFY_CLOSEICON);
    EXPECT_EQ(Owner->Notes.back().Param, 1u);
    EXPECT_EQ(Tabs->ActiveIndex(), 0) << "the close icon does not activate";
}
