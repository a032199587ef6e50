// The chat bar: its history as a table of stores and recalls, the line ends
// by device and profile, and in a main window lines going to one shell or,
// with the box, to every tab, the caret notation expanded for each tab.
#include "program/shell/chatbar.h"
#include "program/shell/status.h"

#include "program/session/session.h"
#include "program/settings/sessionprofile.h"
#include "tests/program/shell/appfixture.h"
#include "velmot/gui/winkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace apptest;

namespace {

bool Store(CHATHISTORY& h, std::wstring const& line)
{
    return h.Store(line.c_str(), static_cast<int>(line.size()) + 1);
}

std::vector<std::wstring> AllOlder(CHATHISTORY& h)
{
    std::vector<std::wstring> lines;
    std::wstring line;
    for (int guard = 0; guard < 5000 && h.Older(&line); ++guard)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(ChatHistory, UpAndDownWalkTheLinesAndStopAtTheEnds)
{
    CHATHISTORY h;
    std::wstring line = L"untouched";
    EXPECT_FALSE(h.Older(&line)) << "nothing stored";
    EXPECT_FALSE(h.Newer(&line));
    EXPECT_EQ(line, L"untouched");
    for (wchar_t const* l : {L"one", L"two", L"three"})
        ASSERT_TRUE(Store(h, l));
    struct STEP {
        bool Up;
        bool Found;
        wchar_t const* Line;
    } const steps[] = {
        {false, false, nullptr}, // Down at the newest: nothing
        {true, true, L"three"},  {true, true, L"two"}, {true, true, L"one"},
        {true, false, nullptr},  // Up at the oldest: nothing
        {false, true, L"two"},   {false, true, L"three"},
        {false, false, nullptr}, {true, true, L"three"},
    };
    int n = 0;
    for (STEP const& s : steps) {
        SCOPED_TRACE(n++);
        std::wstring got;
        EXPECT_EQ(s.Up ? h.Older(&got) : h.Newer(&got), s.Found);
        if (s.Found) {
            EXPECT_EQ(got, s.Line);
        }
    }
    // A new line puts browsing back after the newest.
    ASSERT_TRUE(Store(h, L"four"));
    EXPECT_EQ(AllOlder(h), (std::vector<std::wstring>{L"four", L"three", L"two", L"one"}));
}

TEST(ChatHistory, OldLinesGoWholeWhenTheBufferIsFull)
{
    struct ROW {
        int LineLength;
        int Lines;
    } const rows[] = {{512, 20}, {100, 60}, {1, 3000}, {4094, 3}};
    for (ROW const& r : rows) {
        SCOPED_TRACE(testing::Message() << r.Lines << " lines of " << r.LineLength);
        CHATHISTORY h;
        for (int i = 0; i < r.Lines; ++i) {
            std::wstring line(static_cast<size_t>(r.LineLength), static_cast<wchar_t>(L'a' + i % 26));
            ASSERT_TRUE(Store(h, line));
            EXPECT_LE(h.Used(), CHATHISTORY::USABLE);
        }
        std::vector<std::wstring> const kept = AllOlder(h);
        ASSERT_FALSE(kept.empty());
        int const fit = CHATHISTORY::USABLE / (r.LineLength + 1);
        EXPECT_EQ(static_cast<int>(kept.size()), std::min(fit, r.Lines));
        for (size_t k = 0; k < kept.size(); ++k) {
            int const i = r.Lines - 1 - static_cast<int>(k);
            EXPECT_EQ(kept[k], std::wstring(static_cast<size_t>(r.LineLength), static_cast<wchar_t>(L'a' + i % 26)))
                << "line " << i << " whole and in order";
        }
    }
    CHATHISTORY h;
    EXPECT_FALSE(h.Store(std::wstring(5000, L'x').c_str(), 5001)) << "a line that can never fit is refused";
}

TEST(ChatLineEnds, ByDeviceThenByProfile)
{
    struct ROW {
        int Device, AsciiCrlf;
        std::wstring Want;
    } const rows[] = {
        {3, 3, L"\r\n"}, {10, 0, L"\r\n"}, {11, 0, L"\r"}, {11, 2, L"\r"},
        {11, 3, L"\n"},  {11, 1, L"\r\n"}, {9, 7, L"\r\n"},
    };
    for (ROW const& r : rows)
        EXPECT_EQ(CHATBAR::LineEnd(r.Device, r.AsciiCrlf), r.Want) << r.Device << " " << r.AsciiCrlf;
}

class ChatbarTest : public AppTest {};

// The chat line is built when first shown: before, it takes no room and
// nothing of it exists; shown by its menu item it takes its place above the
// status line at the window's width, takes its height from the window and
// sends what is typed into it.
TEST_F(ChatbarTest, IsBuiltWhenFirstShownAndThenWorks)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION* first = app->GetSessionPtr(0);
    ASSERT_TRUE(Pump([&] { return Shows(*first, "$"); }, 10000));
    ASSERT_EQ(first->Prof.data.ShowChat, 0);
    EXPECT_EQ(app->BuiltChatbar(), nullptr) << "a hidden chat line is not built at the start";
    SIZE const before = app->GetClientSize();
    SIZE const termBefore = first->CONTROL::GetSize();

    app->DoCommand(8293, 0, 0);
    ASSERT_TRUE(Pump([&] { return app->BuiltChatbar() && app->BuiltChatbar()->IsVisible(); }, 5000));
    CHATBAR* chat = app->BuiltChatbar();
    EXPECT_TRUE(app->IsMenuChecked(8293));
    int const height = chat->BarHeight();
    EXPECT_GT(height, 14);
    EXPECT_EQ(chat->QueryHeight(first, before.cx), height);
    ASSERT_TRUE(Pump([&] { return app->GetClientSize().cy == before.cy + height; }, 5000))
        << "the window grows by the bar, the terminal keeps its rows";
    EXPECT_EQ(first->CONTROL::GetSize().cy, termBefore.cy);
    RECT const bar = chat->GetRect();
    int const status = app->Statusline() ? app->Statusline()->QueryHeight(nullptr, 0) : 0;
    EXPECT_EQ(bar.left, 0);
    EXPECT_EQ(bar.right - bar.left, app->GetClientSize().cx);
    EXPECT_EQ(bar.bottom - bar.top, height);
    EXPECT_EQ(bar.bottom, app->GetClientSize().cy - status) << "right above the status line";

    chat->Entry().SetTextWide(L"echo first$((8*8))");
    EXPECT_EQ(chat->HandleKey(CHATBAR::KEY_ENTER), 1);
    EXPECT_TRUE(Pump([&] { return Shows(*first, "first64"); }, 10000));

    // Hidden again (the item hides the bar whose field has the focus) it
    // gives its room back, and the profile the other tests start from keeps
    // it hidden.
    chat->Entry().SetFocus();
    ASSERT_TRUE(Pump([&] { return chat->FieldFocused(); }, 10000));
    app->DoCommand(8293, 0, 0);
    EXPECT_TRUE(Pump([&] { return first->Prof.data.ShowChat == 0 && !chat->IsVisible(); }, 5000));
    EXPECT_TRUE(Pump([&] { return app->GetClientSize().cy == before.cy; }, 5000));
    Close(app);
}

TEST_F(ChatbarTest, LinesGoToTheTabOrToAllTabsExpandedForEach)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    CHATBAR* chat = app->Chatbar();
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(app->CommandUnavailable(8293), nullptr);
    SESSION* first = app->GetSessionPtr(0);
    ASSERT_TRUE(Pump([&] { return Shows(*first, "$"); }, 10000));

    // The menu item shows the bar; the bar takes the window's height.
    EXPECT_EQ(chat->QueryHeight(first, 600), 0);
    app->DoCommand(8293, 0, 0);
    ASSERT_TRUE(Pump([&] { return first->Prof.data.ShowChat != 0 && chat->IsVisible(); }, 5000));
    EXPECT_TRUE(app->IsMenuChecked(8293));
    EXPECT_EQ(chat->QueryHeight(first, 600), chat->BarHeight());
    EXPECT_FALSE(chat->AllTabsBox().IsVisible()) << "one tab: no box";

    // Enter sends the line to the shell and empties the field; Up brings it
    // back.
    chat->Entry().SetTextWide(L"echo chat$((6*7))");
    EXPECT_EQ(chat->HandleKey(CHATBAR::KEY_ENTER), 1);
    EXPECT_TRUE(Pump([&] { return Shows(*first, "chat42"); }, 10000));
    EXPECT_EQ(std::wstring(chat->Entry().GetTextWide().Buf()), L"");
    chat->HandleKey(CHATBAR::KEY_UP);
    EXPECT_EQ(std::wstring(chat->Entry().GetTextWide().Buf()), L"echo chat$((6*7))");
    chat->HandleKey(CHATBAR::KEY_DOWN);
    EXPECT_EQ(std::wstring(chat->Entry().GetTextWide().Buf()), L"") << "Down past the newest empties the field";

    // Three tabs and the box: each shell gets the line, with ^8 (instance
    // and tab number) expanded for its own tab.
    app->ProcessEvent(8421, 0, nullptr);
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 3);
    int delta = 0;
    chat->ShowChat(1, &delta);
    EXPECT_TRUE(chat->AllTabsBox().IsVisible());
    EXPECT_LT(chat->Entry().GetSize().cx, chat->GetSize().cx - 20) << "the field leaves room for the box";
    std::vector<SESSION*> tabs;
    for (int i = 0; i < 3; ++i) {
        tabs.push_back(app->GetSessionPtr(i));
        ASSERT_TRUE(Pump([&] { return Shows(*tabs.back(), "$"); }, 10000)) << i;
    }
    // Tab goes from the field to the box, Space there ticks it and brings
    // the focus back; nothing of it reaches a terminal.
    chat->Entry().SetFocus();
    ASSERT_TRUE(Pump([&] { return chat->FieldFocused(); }, 10000));
    EXPECT_EQ(chat->HandleKey(CHATBAR::KEY_TAB), 1);
    EXPECT_TRUE(Pump([&] { return chat->AllTabsBox().IsFocused(); }, 10000));
    KEYBOARDEVENT space;
    space.Valid = 1;
    space.Flags = KEYFLAG_CHAR | KEYFLAG_INTABLE;
    space.Char = space.UniChar = L' ';
    EXPECT_TRUE(chat->OnRawKeyboardEvent(space));
    EXPECT_EQ(chat->AllTabsBox().GetControlValue(), 1);
    EXPECT_TRUE(Pump([&] { return chat->FieldFocused(); }, 10000));
    chat->Entry().SetTextWide(L"echo all$((2+3))-^8-");
    chat->HandleKey(CHATBAR::KEY_ENTER);
    // ^8 writes two digits of each number.
    auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    for (int i = 0; i < 3; ++i) {
        int const serial = tabs[static_cast<size_t>(i)]->SessionNumber();
        std::string const want = "all5-" + two(app->Instance()) + (serial >= 2 ? two(serial) : "") + "-";
        EXPECT_TRUE(Pump([&] { return Shows(*tabs[static_cast<size_t>(i)], want); }, 10000)) << i << " " << want;
    }
    EXPECT_NE(tabs[1]->SessionNumber(), tabs[2]->SessionNumber());

    // Without the box only the current tab gets the line.
    chat->AllTabsBox().SetControlValue(0);
    chat->Entry().SetTextWide(L"echo one$((3+4))");
    chat->HandleKey(CHATBAR::KEY_ENTER);
    SESSION* current = app->GetCurrentSession();
    EXPECT_TRUE(Pump([&] { return Shows(*current, "one7"); }, 10000));
    Spin(300);
    int others = 0;
    for (SESSION* s : tabs)
        others += s != current && Shows(*s, "one7");
    EXPECT_EQ(others, 0);

    // A paste while the field has the focus goes into it.
    chat->Entry().SetTextWide(L"ab");
    chat->Entry().SetSelection(1, 1);
    app->ChatFieldInsert(L"XY", 2);
    EXPECT_EQ(std::wstring(chat->Entry().GetTextWide().Buf()), L"aXYb");

    // The menu item hides the bar again (and keeps that in the profile the
    // other tests start from).
    app->SwitchSession(0);
    ASSERT_TRUE(app->IsMenuChecked(8293));
    chat->Entry().SetFocus();
    app->DoCommand(8293, 0, 0);
    EXPECT_TRUE(Pump([&] { return app->GetSessionPtr(0)->Prof.data.ShowChat == 0 && !chat->IsVisible(); }, 5000));
    EXPECT_EQ(chat->QueryHeight(app->GetSessionPtr(0), 600), 0);
    Close(app);
}
