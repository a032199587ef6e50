// The scroll-back viewer over a session's terminal: the wheel, the scroll
// bar and Shift+Page Up open it and move through the stored lines, scrolling
// into the live screen gives the terminal back; its keys; find over every
// line (the oldest included) both ways; mouse selections copied whole, also
// from the stored lines into the screen rows, also once scrolled off the
// page; links (only the schemes a click may open); the double click. The
// viewer in a frame of its own: its own font, whole cells, sideways
// scrolling, its find dialog.
#include "tests/program/screen/keyevents.h"
#include "tests/program/session/sessionfixture.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/clipboard.h"
#include "velmot/gui/winevents.h"
#include "velmot/gui/winkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace sessiontest;
using ::testing::ElementsAre;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

constexpr int kCellW = 8;
constexpr int kCellH = 16;
// The stored lines the tests make ("line 000" ...).
constexpr int kLines = 120;

namespace scan {
constexpr uint8_t Home = 0x47, End = 0x4F, Down = 0x50, PageDown = 0x51;
}

std::string Narrow(std::wstring const& w)
{
    std::string out;
    for (wchar_t c : w)
        out += c < 128 ? char(c) : '?';
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::wstring Clipboard()
{
    std::wstring text;
    CLIPBOARD::GetInstance()->ReadText(&text);
    return text;
}

} // namespace

class ScrollViewerTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        ASSERT_TRUE(Open(5, 0));
        S->Screen.SetCellSize(kCellW, kCellH);
        S->OnFocusAcquired();
        S->Clock = 100000;
        S->Scrollback.MakeScrollback(1000, nullptr);
    }
    void TearDown() override
    {
        if (S)
            S->CloseScrollbackViewer();
        SessionTest::TearDown();
    }
    // kLines numbered lines pushed through the screen, then the prompt.
    void Fill()
    {
        std::string text;
        for (int i = 0; i < kLines; ++i) {
            char line[32];
            snprintf(line, sizeof line, "line %03d\r\n", i);
            text += line;
        }
        Inject(text + "prompt$ ");
        ASSERT_TRUE(WaitShown());
        ASSERT_GT(S->Scrollback.QueryFilled(), 80);
    }
    SCROLLBACKWIN* V() { return S->ScrollbackViewer(); }
    int ScreenRows()
    {
        int rows = 0;
        S->Screen.GetWinSize(nullptr, &rows);
        return rows;
    }
    std::string Top() { return V() ? Narrow(V()->RowText(0)) : std::string("(closed)"); }
    // Lets posted messages (closing) arrive.
    void Settle() { Spin(50); }
    void Mouse(int message, int col, int row, int flags = 0, bool leftEdge = false)
    {
        V()->OnMouseEvent(message, col * kCellW + (leftEdge ? 1 : kCellW / 2), row * kCellH + kCellH / 2, flags);
    }
    void Drag(int c1, int r1, int c2, int r2, int flags = 0)
    {
        Mouse(WM_LBUTTONDOWN, c1, r1, flags);
        Mouse(WM_MOUSEMOVE, c2, r2, flags);
        Mouse(WM_LBUTTONUP, c2, r2, flags);
    }
    int StoredLine(std::string const& text)
    {
        for (int i = 0; i < S->Scrollback.QueryFilled(); ++i) {
            std::u32string t;
            S->Scrollback.GetLineText(i, t);
            if (std::string(t.begin(), t.end()).rfind(text, 0) == 0)
                return i;
        }
        return -1;
    }
};

// What the tip of the day promises: the wheel, Shift+Page Up and the scroll
// bar move through the scroll-back in place, and scrolling down into the
// live screen gives the terminal back.
TEST_F(ScrollViewerTest, WheelAndShiftPageUpMoveThroughTheScrollback)
{
    Fill();
    int const stored = S->Scrollback.QueryFilled();
    S->OnMouseEvent(SESSION::MOUSE_WHEEL, 10, 10, 120);
    ASSERT_NE(V(), nullptr) << "the wheel opened no viewer";
    EXPECT_EQ(S->Scrollback.CurLineIdx, stored - 12);
    EXPECT_FALSE(S->IsVisible()) << "the terminal is hidden under the viewer";
    // Each notch over the viewer moves a tenth of its page (30 rows: 3).
    std::string const before = Top();
    V()->OnMouseEvent(WM_MOUSEWHEEL, 10, 10, 240);
    EXPECT_EQ(S->Scrollback.CurLineIdx, stored - 18);
    EXPECT_NE(Top(), before) << "the text moved with the wheel";
    V()->OnMouseEvent(WM_MOUSEWHEEL, 10, 10, -120);
    EXPECT_EQ(S->Scrollback.CurLineIdx, stored - 15);
    // The scroll bar's events: a line, a page, the thumb.
    CONTROL const none(CONTROLPARENT{}, CONTROLID{});
    V()->OnScrollEvent(SCROLL_LINEUP, none, 0);
    EXPECT_EQ(S->Scrollback.CurLineIdx, stored - 16);
    V()->OnScrollEvent(SCROLL_PAGEUP, none, 0);
    EXPECT_EQ(S->Scrollback.CurLineIdx, stored - 46);
    V()->OnScrollEvent(SCROLL_THUMB, none, 5);
    EXPECT_EQ(Top(), "line 005") << "the thumb's place is the top line";
    // Down into the live screen: the viewer closes, the terminal is back.
    V()->OnMouseEvent(WM_MOUSEWHEEL, 10, 10, -120 * 400);
    Settle();
    EXPECT_EQ(V(), nullptr);
    EXPECT_TRUE(S->IsVisible());
    EXPECT_EQ(S->Scrollback.CurLineIdx, S->Scrollback.QueryFilled());

    // Shift+Page Up asks for 20 lines back (the key map's test shows the
    // key's road to the command); then Page Up and Down move a page.
    S->ProcessEvent(8488, 20, nullptr);
    ASSERT_NE(V(), nullptr) << "Shift+Page Up opened no viewer";
    EXPECT_EQ(S->Scrollback.CurLineIdx, stored - 20);
    V()->OnKeyboardEvent(keytest::Key(keytest::scan::PageUp, 0xE0, keytest::kShift));
    EXPECT_EQ(S->Scrollback.CurLineIdx, stored - 50);
    V()->OnKeyboardEvent(keytest::Key(scan::PageDown, 0xE0, keytest::kShift));
    EXPECT_EQ(S->Scrollback.CurLineIdx, stored - 20);
    EXPECT_TRUE(Sent().empty()) << "nothing reached the host";
}

TEST_F(ScrollViewerTest, KeysScrollCloseAndPassTypingOn)
{
    Fill();
    int const stored = S->Scrollback.QueryFilled();
    struct {
        char const* name;
        KEYBOARDEVENT key;
        int top;          // CurLineIdx after the key from stored - 12; -1: closed
        char const* sent; // what reached the host
    } const cases[] = {
        {"Home", keytest::Key(scan::Home, 0xE0), 0, ""},
        {"Up", keytest::Key(keytest::scan::Up, 0xE0), stored - 13, ""},
        {"Down", keytest::Key(scan::Down, 0xE0), stored - 11, ""},
        {"End closes in place", keytest::Key(scan::End, 0xE0), -1, ""},
        {"Esc", keytest::Key(keytest::scan::Escape), -1, ""},
        {"typing closes, the key goes on", keytest::Char(keytest::scan::A, 'a'), -1, "a"},
        {"a key release", keytest::Released(keytest::Char(keytest::scan::A, 'a')), stored - 12, ""},
    };
    for (auto const& c : cases) {
        std::string const before = Sent();
        S->ProcessEvent(8488, 0, nullptr);
        ASSERT_NE(V(), nullptr) << c.name;
        V()->OnKeyboardEvent(c.key);
        Settle();
        if (c.top < 0) {
            EXPECT_EQ(V(), nullptr) << c.name;
        } else {
            ASSERT_NE(V(), nullptr) << c.name;
            EXPECT_EQ(S->Scrollback.CurLineIdx, c.top) << c.name;
        }
        if (*c.sent)
            Pump([&] { return Sent().size() > before.size(); }, 3000);
        EXPECT_EQ(Sent().substr(before.size()), c.sent) << c.name;
        S->ProcessEvent(8489, 0, nullptr);
        EXPECT_EQ(V(), nullptr);
        EXPECT_TRUE(S->IsVisible()) << c.name;
    }
}

TEST_F(ScrollViewerTest, AnEmptyBufferOpensNothing)
{
    S->ProcessEvent(8488, 0, nullptr);
    EXPECT_EQ(V(), nullptr);
    S->ProcessEvent(8487, 0, nullptr);
    EXPECT_EQ(V(), nullptr);
    EXPECT_TRUE(S->IsVisible());
}

// Find runs over every stored line and the screen rows, both ways, wraps
// once, and beeps leaving the view alone when nothing matches. The oldest
// stored line is found too.
TEST_F(ScrollViewerTest, FindCoversEveryLineBothWays)
{
    Fill();
    S->ProcessEvent(8488, 0, nullptr);
    ASSERT_NE(V(), nullptr);
    int const oldest = StoredLine("line 000");
    ASSERT_EQ(oldest, 0);
    int const top = S->Scrollback.CurLineIdx;
    struct {
        char const* pattern;
        bool down, exact;
        int line; // -1: not found
        int col;
    } const cases[] = {
        {"line 000", true, true, 0, 0},   // down wraps to the oldest line
        {"LINE 000", false, false, 0, 0}, // up from the page reaches it without case
        {"LINE 000", true, true, -1, 0},  // with case: nowhere
        {"000", true, true, 0, 5},
        {"prompt$", true, true, S->Scrollback.QueryFilled() + ScreenRows() - 1, 0}, // the last screen row
    };
    for (auto const& c : cases) {
        // A fresh search from the page each time.
        V()->Scrollit(top - S->Scrollback.CurLineIdx);
        V()->OnMouseEvent(WM_LBUTTONDOWN, 1, 1, 0);
        V()->OnMouseEvent(WM_LBUTTONUP, 1, 1, 0);
        S->Beeps.clear();
        int const before = S->Scrollback.CurLineIdx;
        bool const found = V()->Find(std::wstring(c.pattern, c.pattern + strlen(c.pattern)), c.down, c.exact);
        EXPECT_EQ(found, c.line >= 0) << c.pattern;
        if (c.line < 0) {
            EXPECT_EQ(S->Scrollback.CurLineIdx, before) << "the view stays";
            EXPECT_FALSE(S->Beeps.empty()) << "the alert sounds";
            continue;
        }
        EXPECT_EQ(S->Scrollback.SelStartLine, c.line) << c.pattern;
        EXPECT_EQ(S->Scrollback.SelStartCol, c.col) << c.pattern;
        EXPECT_EQ(S->Scrollback.SelEndCol, c.col + int(strlen(c.pattern)) - 1) << c.pattern;
        EXPECT_GE(c.line, S->Scrollback.CurLineIdx) << "the hit is on the page";
        EXPECT_LT(c.line, S->Scrollback.CurLineIdx + V()->PageRows()) << c.pattern;
        EXPECT_EQ(V()->DragMode(), SCROLLBACKWIN::DRAG_FOUND);
    }
    // The next search starts after the hit: "line 01" down twice.
    V()->Scrollit(-S->Scrollback.CurLineIdx);
    ASSERT_TRUE(V()->Find(L"line 01", true, true));
    int const first = S->Scrollback.SelStartLine;
    ASSERT_TRUE(V()->Find(L"line 01", true, true));
    EXPECT_EQ(S->Scrollback.SelStartLine, first + 1);
    ASSERT_TRUE(V()->Find(L"line 01", false, true));
    EXPECT_EQ(S->Scrollback.SelStartLine, first);
    // Copy takes the found text (8352: the viewer's selection first).
    S->ProcessEvent(8352, 0, nullptr);
    EXPECT_EQ(Narrow(Clipboard()), "line 01");
    // In place, a find highlight keeps the viewer open at the live screen.
    ASSERT_TRUE(V()->Find(L"prompt$", true, true));
    Settle();
    EXPECT_NE(V(), nullptr);
}

// Find Next goes on to the next match of the same line, each way, and a
// match that a wrapped row splits over two rows is found, in the stored
// lines and on the screen, and marked over both rows.
TEST_F(ScrollViewerTest, FindGoesOnInTheLineAndAcrossWrappedRows)
{
    std::string text = "ab x ab y ab\r\n" + std::string(76, 'q') + "needle\r\n";
    for (int i = 0; i < 40; ++i)
        text += "filler\r\n";
    Inject(text + "tail " + std::string(73, 'q') + "needle\r\nprompt$ ");
    ASSERT_TRUE(WaitShown());
    int const ab = StoredLine("ab x ab y ab");
    int const stored = StoredLine(std::string(76, 'q') + "need");
    ASSERT_GE(ab, 0);
    ASSERT_EQ(stored, ab + 1);
    int const onScreen = S->Scrollback.QueryFilled() + ScreenRows() - 3; // above the needle's end and the prompt
    S->ProcessEvent(8488, 0, nullptr);
    ASSERT_NE(V(), nullptr);
    V()->Scrollit(-S->Scrollback.CurLineIdx);
    struct {
        char const* pattern;
        bool down;
        int line, col, endLine, endCol;
    } const steps[] = {
        {"ab", true, ab, 0, ab, 1},
        {"ab", true, ab, 5, ab, 6},
        {"ab", true, ab, 10, ab, 11},
        {"ab", true, ab, 0, ab, 1}, // wrapped around to the line's first
        {"ab", false, ab, 10, ab, 11},
        {"ab", false, ab, 5, ab, 6},
        {"needle", true, stored, 76, stored + 1, 1},
        {"needle", true, onScreen, 78, onScreen + 1, 3},
        {"needle", false, stored, 76, stored + 1, 1},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(std::string(step.pattern) + (step.down ? " down to " : " up to ") + std::to_string(step.col));
        ASSERT_TRUE(V()->Find(std::wstring(step.pattern, step.pattern + strlen(step.pattern)), step.down, true));
        EXPECT_EQ(S->Scrollback.SelStartLine, step.line);
        EXPECT_EQ(S->Scrollback.SelStartCol, step.col);
        EXPECT_EQ(S->Scrollback.SelEndLine, step.endLine);
        EXPECT_EQ(S->Scrollback.SelEndCol, step.endCol);
    }
    // The mark copies as the text found.
    S->ProcessEvent(8352, 0, nullptr);
    EXPECT_EQ(Narrow(Clipboard()), "needle");
}

// With the automatic copy on, a copy asked for by a key or a menu (Control
// held as it is typed) puts its text in the clipboard's place: the viewer's
// find highlight by Control+C and by the menu, the terminal's mark by the
// menu. A copy made by a click with Control held adds to it.
TEST_F(ScrollViewerTest, CopiesByKeysAndMenusReplaceTheClipboard)
{
    Fill();
    S->Settings.data.ClipAutoCopy = 1;
    S->Keys.insert(17);
    auto before = [] { CLIPBOARD::GetInstance()->WriteText(L"before", 6, 1252, false); };
    S->ProcessEvent(8488, 0, nullptr);
    ASSERT_NE(V(), nullptr);
    V()->Scrollit(-S->Scrollback.CurLineIdx);
    ASSERT_TRUE(V()->Find(L"line 01", true, true));
    before();
    KEYBOARDEVENT key{};
    key.Valid = 1;
    key.Count = 1;
    key.Keycode = 'C';
    key.Char = key.UniChar = 'c';
    key.Flags = KEYFLAG_CONTROL;
    EXPECT_TRUE(V()->OnKeyboardEvent(key));
    EXPECT_EQ(Narrow(Clipboard()), "line 01");
    before();
    S->ProcessEvent(8352, 0, nullptr);
    EXPECT_EQ(Narrow(Clipboard()), "line 01");
    S->ProcessEvent(8489, 0, nullptr);
    ASSERT_EQ(V(), nullptr);
    // The terminal's mark: the prompt's first word.
    int rows = 0;
    S->Screen.GetWinSize(nullptr, &rows);
    S->Screen.SetMarkArea(1, 0, rows - 1, 6, rows - 1, 0);
    before();
    S->ProcessEvent(8352, 0, nullptr);
    EXPECT_EQ(Narrow(Clipboard()), "prompt$");
    S->ProcessEvent(8352, 1, nullptr);
    EXPECT_EQ(Narrow(Clipboard()), "prompt$\r\nprompt$");
    S->Keys.erase(17);
}

// Selections by mouse, copied whole: a stream over stored lines into the
// screen rows, one that ends in the left half of a row's first cell, a
// block, and Shift-extending at either end.
TEST_F(ScrollViewerTest, MouseSelectionsAreCopiedWhole)
{
    Fill();
    S->Settings.data.ClipAutoCopy = 0;
    int const stored = S->Scrollback.QueryFilled();
    S->ProcessEvent(8488, 3, nullptr); // three stored lines, then the screen
    ASSERT_NE(V(), nullptr);
    std::string const l0 = Top();
    ASSERT_EQ(l0.substr(0, 5), "line ");
    int const n0 = std::stoi(l0.substr(5));
    auto line = [](int n) {
        char b[32];
        snprintf(b, sizeof b, "line %03d", n);
        return std::string(b);
    };
    auto copied = [&] {
        S->ProcessEvent(8352, 0, nullptr);
        std::wstring const w = Clipboard();
        std::string out;
        for (wchar_t c : w)
            out += c == L'\n' ? '\n' : c < 128 ? char(c) : '?';
        return out;
    };
    // From "5" of the second stored line into the second screen row.
    Drag(5, 1, 3, 4);
    EXPECT_EQ(S->Scrollback.SelStartLine, stored - 2);
    EXPECT_EQ(S->Scrollback.SelEndLine, stored + 1);
    std::string screen0, screen1;
    {
        std::wstring w0, w1;
        SCROLLBACKWIN::QueryString(V(), w0, 200, 0, stored, nullptr);
        SCROLLBACKWIN::QueryString(V(), w1, 4, 0, stored + 1, nullptr);
        screen0 = Narrow(w0);
        screen1 = Narrow(w1);
    }
    EXPECT_EQ(copied(), line(n0 + 1).substr(5) + "\n" + line(n0 + 2) + "\n" + screen0 + "\n" + screen1);
    // A drag back up gives the same text as one down.
    Drag(3, 2, 5, 1);
    EXPECT_EQ(copied(), line(n0 + 1).substr(5) + "\n" + line(n0 + 2).substr(0, 4));
    // Ending in the left half of a later row's first cell: up to the end
    // of the row before it.
    Mouse(WM_LBUTTONDOWN, 2, 0);
    Mouse(WM_MOUSEMOVE, 0, 2, 0, true);
    Mouse(WM_LBUTTONUP, 0, 2, 0, true);
    EXPECT_EQ(copied(), line(n0).substr(2) + "\n" + line(n0 + 1) + "\n");
    // A block (Alt held): the same columns of each row.
    S->Keys.insert(18);
    Drag(5, 0, 7, 2);
    S->Keys.erase(18);
    EXPECT_EQ(S->Scrollback.SelMode, SCROLLBACKWIN::DRAG_BLOCK);
    EXPECT_EQ(copied(), line(n0).substr(5) + "\n" + line(n0 + 1).substr(5) + "\n" + line(n0 + 2).substr(5));
    // Shift-click below the middle moves the end, above it the start.
    Drag(0, 0, 3, 2);
    Mouse(WM_LBUTTONDOWN, 7, 2, MK_SHIFT);
    Mouse(WM_LBUTTONUP, 7, 2, MK_SHIFT);
    EXPECT_EQ(S->Scrollback.SelStartLine, stored - 3);
    EXPECT_EQ(S->Scrollback.SelEndCol, 7);
    Mouse(WM_LBUTTONDOWN, 5, 0, MK_SHIFT);
    Mouse(WM_LBUTTONUP, 5, 0, MK_SHIFT);
    EXPECT_EQ(S->Scrollback.SelStartCol, 5);
    EXPECT_EQ(S->Scrollback.SelEndLine, stored - 1);
    EXPECT_EQ(copied(), line(n0).substr(5) + "\n" + line(n0 + 1) + "\n" + line(n0 + 2));
    // A plain click removes the selection; 8352 then copies the page.
    Mouse(WM_LBUTTONDOWN, 1, 1);
    Mouse(WM_LBUTTONUP, 1, 1);
    EXPECT_FALSE(V()->HasSelectedText());
}

// A selection that scrolled off the page is still copied whole: the copy
// runs over the selection's own lines, not over the rows of the page.
TEST_F(ScrollViewerTest, ASelectionScrolledOffThePageIsCopiedWhole)
{
    Fill();
    S->Settings.data.ClipAutoCopy = 0;
    S->ProcessEvent(8488, 40, nullptr);
    ASSERT_NE(V(), nullptr);
    int const n0 = std::stoi(Top().substr(5));
    Drag(2, 0, 3, 5);
    std::string want;
    for (int i = 0; i <= 5; ++i) {
        char b[16];
        snprintf(b, sizeof b, "line %03d", n0 + i);
        want += i == 0 ? std::string(b).substr(2) : i == 5 ? std::string(b).substr(0, 4) : std::string(b);
        want += i < 5 ? "\n" : "";
    }
    for (int delta : {20, -60}) {
        V()->Scrollit(delta);
        ASSERT_NE(V(), nullptr);
        int const top = S->Scrollback.CurLineIdx;
        EXPECT_TRUE(S->Scrollback.SelEndLine < top || S->Scrollback.SelStartLine >= top + V()->PageRows())
            << "the selection left the page";
        S->ProcessEvent(8352, 0, nullptr);
        EXPECT_EQ(Narrow(Clipboard()), want) << delta;
    }
}

// Links in stored lines light up under the pointer and open on a click, but
// only for the schemes a click may open; a word in column 0 is no link.
TEST_F(ScrollViewerTest, OnlyTrustedLinksOpen)
{
    Inject("see http://example.com/page here\r\nx smb://evil.example/share\r\nhttp://first.example/x\r\n");
    Fill();
    S->ProcessEvent(8488, kLines + 3, nullptr);
    ASSERT_NE(V(), nullptr);
    ASSERT_EQ(Top(), "see http://example.com/page here");
    Mouse(WM_MOUSEMOVE, 8, 0);
    EXPECT_EQ(S->Scrollback.HoverLine, S->Scrollback.CurLineIdx);
    EXPECT_EQ(S->Scrollback.HoverFrom, 4);
    EXPECT_EQ(S->Scrollback.HoverTo, 26);
    Mouse(WM_LBUTTONDOWN, 8, 0);
    Mouse(WM_LBUTTONUP, 8, 0);
    EXPECT_THAT(Host.Take("open"), ElementsAre("open http://example.com/page"));
    EXPECT_EQ(S->Scrollback.HoverLine, -1) << "the highlight goes after the click";
    struct {
        int col, row;
    } const none[] = {{6, 1}, {0, 2}, {1, 2}};
    for (auto const& c : none) {
        S->Clock += 1000;
        Mouse(WM_MOUSEMOVE, c.col, c.row);
        EXPECT_EQ(S->Scrollback.HoverLine, c.row == 2 && c.col > 0 ? S->Scrollback.CurLineIdx + 2 : -1);
        Mouse(WM_LBUTTONDOWN, c.col, c.row);
        Mouse(WM_LBUTTONUP, c.col, c.row);
        if (c.row == 1 || c.col == 0)
            EXPECT_TRUE(Host.Take("open").empty()) << c.col << "," << c.row;
        else
            Host.Take("open");
    }
}

TEST_F(ScrollViewerTest, TwoClicksOnOneCellMarkTheWord)
{
    Inject("alpha beta.gamma delta\r\n");
    Fill();
    S->Settings.data.ClipAutoCopy = 0;
    S->Settings.data.MouseModeLeft = 0;
    snprintf(S->Settings.data.MouseMarkDelimiters, sizeof S->Settings.data.MouseMarkDelimiters, " .");
    S->ProcessEvent(8488, kLines + 1, nullptr);
    ASSERT_NE(V(), nullptr);
    ASSERT_EQ(Top(), "alpha beta.gamma delta");
    Mouse(WM_LBUTTONDOWN, 7, 0);
    Mouse(WM_LBUTTONUP, 7, 0);
    S->Clock += 600; // too late for a double click
    Mouse(WM_LBUTTONDOWN, 7, 0);
    Mouse(WM_LBUTTONUP, 7, 0);
    EXPECT_FALSE(V()->HasSelectedText());
    S->Clock += 200;
    Mouse(WM_LBUTTONDOWN, 7, 0);
    Mouse(WM_LBUTTONUP, 7, 0);
    ASSERT_TRUE(V()->HasSelectedText());
    EXPECT_EQ(S->Scrollback.SelStartCol, 6);
    EXPECT_EQ(S->Scrollback.SelEndCol, 9);
    S->ProcessEvent(8352, 0, nullptr);
    EXPECT_EQ(Narrow(Clipboard()), "beta");
    // Mode 1 types the word to the host.
    S->Settings.data.MouseModeLeft = 1;
    S->Clock += 1000;
    Mouse(WM_LBUTTONDOWN, 13, 0);
    Mouse(WM_LBUTTONUP, 13, 0);
    S->Clock += 100;
    Mouse(WM_LBUTTONDOWN, 13, 0);
    Mouse(WM_LBUTTONUP, 13, 0);
    EXPECT_EQ(Sent(), "gamma");
}

// Characters beyond 16 bits, combining marks and double-width characters
// in stored lines copy as the host sent them (right halves not doubled).
TEST_F(ScrollViewerTest, StoredLinesCopyEveryCharacter)
{
    S->Prof.data.CodePage = 1000;
    S->RemakeAll();
    S->Screen.SetCellSize(kCellW, kCellH);
    std::string const text = "e\xCC\x81 \xF0\x9F\x98\x80 \xE4\xB8\xAD\xE6\x96\x87 \xE2\x94\x80\xE2\x94\x82 end";
    Inject(text + "\r\n");
    Fill();
    S->ProcessEvent(8488, kLines + 1, nullptr);
    ASSERT_NE(V(), nullptr);
    std::wstring const row = V()->RowText(0);
    std::wstring const want = L"e\u0301 \U0001F600 \u4E2D\u6587 \u2500\u2502 end";
    EXPECT_EQ(row.substr(0, want.size()), want);
    Drag(0, 0, 30, 0);
    S->ProcessEvent(8352, 0, nullptr);
    EXPECT_EQ(Clipboard(), want);
}

// The viewer paints its stored rows through the terminal's own painter: text
// in ink, the selection in the highlight, the hovered link underlined. With
// QOR_REVIEW_DIR set to a folder the picture is written there.
class ScrollViewerPaint : public SessionTest {
protected:
    void TearDown() override
    {
        if (S)
            S->CloseScrollbackViewer();
        SessionTest::TearDown();
    }
};

TEST_F(ScrollViewerPaint, StoredRowsSelectionAndLinkArePainted)
{
    ASSERT_TRUE(Open(5, 0, nullptr, 0));
    S->Prof.data.CodePage = 1000;
    S->RemakeAll();
    S->Scrollback.MakeScrollback(1000, nullptr);
    Parent->Show(true);
    Inject("see http://example.com/page for the manual\r\n\xce\xb1\xce\xb2\xce\xb3 caf\xc3\xa9 box \xe2\x94\x80\xe2\x94\x80\r\n");
    for (int i = 0; i < 40; ++i)
        Inject("history line " + std::to_string(i) + "\r\n");
    Inject("$ ");
    ASSERT_TRUE(WaitShown());
    S->ProcessEvent(8488, S->Scrollback.QueryFilled(), nullptr);
    SCROLLBACKWIN* v = S->ScrollbackViewer();
    ASSERT_NE(v, nullptr);
    int cw = 0, ch = 0;
    v->QueryFontSize(&cw, &ch);
    ASSERT_GT(cw, 0);
    // A selection over rows 2 and 3, the pointer over the link.
    v->OnMouseEvent(WM_LBUTTONDOWN, 2 * cw + 1, 2 * ch + 1, 0x01);
    v->OnMouseEvent(WM_MOUSEMOVE, 9 * cw + 1, 3 * ch + 1, 0x01);
    v->OnMouseEvent(WM_LBUTTONUP, 9 * cw + 1, 3 * ch + 1, 0);
    v->OnMouseEvent(WM_MOUSEMOVE, 10 * cw + 1, 1, 0);
    Spin(100);
    std::unique_ptr<plat::Bitmap> picture = plat::GrabView(v->GetControlRef());
    ASSERT_TRUE(picture);
    if (char const* folder = std::getenv("QOR_REVIEW_DIR"))
        picture->SavePng(std::string(folder) + "/scrollback-viewer.png");
    uint32_t const background = picture->Pixel(picture->Width() - 2, 4 * ch + ch / 2);
    auto differing = [&](int row, int fromCol, int toCol) {
        int count = 0;
        for (int y = row * ch; y < (row + 1) * ch; ++y)
            for (int x = fromCol * cw; x < toCol * cw; ++x)
                count += picture->Pixel(x, y) != background;
        return count;
    };
    EXPECT_GT(differing(0, 0, 3), 20) << "text in ink";
    EXPECT_EQ(differing(5, 30, 60), 0) << "a blank stretch of a row";
    // The selection's cells have a background of their own.
    EXPECT_NE(picture->Pixel(2 * cw + 1, 2 * ch + 1), background);
    EXPECT_NE(picture->Pixel(5 * cw + 1, 3 * ch + 1), background);
    // The link's bottom row is underlined in its middle, unlike the row
    // beside it outside the link.
    int const bottom = ch - 1;
    EXPECT_NE(picture->Pixel(20 * cw + cw / 2, bottom), background) << "the hovered link is underlined";
    EXPECT_EQ(picture->Pixel(30 * cw + cw / 2, bottom), background);
}

// The viewer in a frame of its own beside the terminal: the in-place
// commands leave it alone, it stops at the last page (keys, wheel), typing
// neither closes it nor reaches the host, Esc and the close box end it by
// the session's command, and its position is remembered.
TEST_F(ScrollViewerTest, TheFrameShowsTheScrollbackBesideTheTerminal)
{
    Fill();
    int const stored = S->Scrollback.QueryFilled();
    S->ProcessEvent(8210, 20, nullptr);
    BROWSESCROLL* f = S->ScrollbackFrame();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(V(), &f->Viewer());
    EXPECT_EQ(S->InPlaceViewer(), nullptr);
    EXPECT_EQ(V()->GetMode(), SCROLLBACKWIN::MODE_FRAME);
    EXPECT_TRUE(S->IsVisible()) << "the terminal stays";
    EXPECT_EQ(S->Scrollback.CurLineIdx, stored - 20);
    EXPECT_EQ(Top(), Narrow([&] {
                  std::wstring w;
                  SCROLLBACKWIN::QueryString(V(), w, 100, 0, stored - 20, nullptr);
                  return w;
              }()));
    // In-place commands and a second opening leave it as it is.
    S->ProcessEvent(8488, 0, nullptr);
    S->ProcessEvent(8489, 0, nullptr);
    S->ProcessEvent(8210, 5, nullptr);
    Settle();
    ASSERT_EQ(S->ScrollbackFrame(), f);
    EXPECT_EQ(V(), &f->Viewer());
    EXPECT_EQ(S->Scrollback.CurLineIdx, stored - 20);

    int const last = stored + ScreenRows() - V()->PageRows();
    struct {
        char const* name;
        KEYBOARDEVENT key;
        int top;
    } const cases[] = {
        {"End: the last page", keytest::Key(scan::End, 0xE0), last},
        {"Page Down there stays", keytest::Key(scan::PageDown, 0xE0), last},
        {"Down there stays", keytest::Key(scan::Down, 0xE0), last},
        {"typing stays", keytest::Char(keytest::scan::A, 'a'), last},
        {"Home", keytest::Key(scan::Home, 0xE0), 0},
        {"Down", keytest::Key(scan::Down, 0xE0), 1},
    };
    for (auto const& c : cases) {
        V()->OnKeyboardEvent(c.key);
        Settle();
        ASSERT_EQ(S->ScrollbackFrame(), f) << c.name;
        EXPECT_EQ(S->Scrollback.CurLineIdx, c.top) << c.name;
    }
    V()->OnMouseEvent(WM_MOUSEWHEEL, 10, 10, -120 * 400);
    Settle();
    ASSERT_EQ(S->ScrollbackFrame(), f);
    EXPECT_EQ(S->Scrollback.CurLineIdx, last) << "the wheel stops at the last page";
    EXPECT_EQ(Narrow(V()->RowText(V()->PageRows() - 1)), "prompt$") << "the last screen row ends the page";
    EXPECT_TRUE(Sent().empty()) << "nothing reached the host";

    // Esc closes it through the session; the window's place is kept.
    f->Move(123, 77, f->GetSize().cx, f->GetSize().cy);
    Settle();
    RECT const where = f->GetRect();
    V()->OnKeyboardEvent(keytest::Key(keytest::scan::Escape));
    Settle();
    EXPECT_EQ(S->ScrollbackFrame(), nullptr);
    EXPECT_EQ(V(), nullptr);
    EXPECT_EQ(S->Scrollback.CurLineIdx, stored);
    S->ProcessEvent(8210, 0, nullptr);
    f = S->ScrollbackFrame();
    ASSERT_NE(f, nullptr);
    // (The offscreen platform places a window within its frame's margins.)
    EXPECT_NEAR(f->GetRect().left, where.left, 4);
    EXPECT_NEAR(f->GetRect().top, where.top, 4);
    // The close box asks the session too; an in-place viewer may then open.
    EXPECT_TRUE(f->OnClose());
    Settle();
    EXPECT_EQ(S->ScrollbackFrame(), nullptr);
    S->ProcessEvent(8488, 0, nullptr);
    ASSERT_NE(S->InPlaceViewer(), nullptr);
    S->ProcessEvent(8210, 0, nullptr);
    EXPECT_EQ(S->ScrollbackFrame(), nullptr) << "no frame while the viewer lies over the terminal";
}

// The frame keeps whole cells, is no wider than the longest row, and its
// horizontal bar moves the page by whole cells within the rows' width.
TEST_F(ScrollViewerTest, TheFrameKeepsWholeCellsAndScrollsSideways)
{
    Fill();
    S->ProcessEvent(8210, 30, nullptr);
    BROWSESCROLL* f = S->ScrollbackFrame();
    ASSERT_NE(f, nullptr);
    Settle();
    int width = 0;
    S->Screen.GetWinSize(&width, nullptr);
    auto workArea = [&] {
        SIZE const c = f->GetClientSize();
        return SIZE{c.cx - BROWSESCROLL::BAR, c.cy - BROWSESCROLL::BAR};
    };
    SIZE work = workArea();
    EXPECT_EQ(work.cx % kCellW, 0);
    EXPECT_EQ(work.cy % kCellH, 0);
    EXPECT_LE(work.cx / kCellW, width) << "no wider than the rows";
    EXPECT_EQ(V()->QueryMaxx(), width);

    // An odd size snaps to whole cells; too wide a one to the rows' width.
    SIZE const extra{f->GetSize().cx - f->GetClientSize().cx, f->GetSize().cy - f->GetClientSize().cy};
    struct {
        int cx, cy;   // the work area asked for
        int cols, rows;
    } const sizes[] = {
        {30 * kCellW + 5, 10 * kCellH + 7, 30, 10},
        {(width + 20) * kCellW, 12 * kCellH, width, 12},
    };
    for (auto const& c : sizes) {
        f->Size(c.cx + BROWSESCROLL::BAR + extra.cx, c.cy + BROWSESCROLL::BAR + extra.cy);
        Pump([&] { return workArea().cx == c.cols * kCellW && workArea().cy == c.rows * kCellH; }, 10000);
        work = workArea();
        EXPECT_EQ(work.cx, c.cols * kCellW) << c.cols;
        EXPECT_EQ(work.cy, c.rows * kCellH) << c.rows;
        EXPECT_EQ(f->VisibleColumns(), c.cols);
        EXPECT_EQ(V()->PageRows(), c.rows);
    }

    // Sideways over 30 visible columns of `width`.
    f->Size(30 * kCellW + BROWSESCROLL::BAR + extra.cx, 10 * kCellH + BROWSESCROLL::BAR + extra.cy);
    ASSERT_TRUE(Pump([&] { return f->VisibleColumns() == 30; }, 10000));
    SCROLLBAR& bar = *f->HorizontalBar();
    struct {
        int code, position, first;
    } const steps[] = {
        {SCROLL_LINEDOWN, 0, 1},  {SCROLL_PAGEDOWN, 0, 31}, {SCROLL_PAGEDOWN, 0, width - 30},
        {SCROLL_LINEDOWN, 0, width - 30}, {SCROLL_LINEUP, 0, width - 31}, {SCROLL_THUMB, 4, 4},
        {SCROLL_PAGEUP, 0, 0},    {SCROLL_LINEUP, 0, 0},
    };
    for (auto const& st : steps) {
        EXPECT_TRUE(f->OnScrollEvent(st.code, bar, st.position));
        EXPECT_EQ(f->FirstColumn(), st.first) << st.code;
        EXPECT_EQ(V()->GetRect().left, -st.first * kCellW) << "the page moved by whole cells";
        EXPECT_GE(V()->GetRect().right, 30 * kCellW) << "and covers the visible columns";
    }
    // The vertical bar's events go to the page.
    int const top = S->Scrollback.CurLineIdx;
    EXPECT_TRUE(f->OnScrollEvent(SCROLL_LINEUP, *f->VerticalBar(), 0));
    EXPECT_EQ(S->Scrollback.CurLineIdx, top - 1);
}

// The frame's page in its own font ("BrWinFont") with a selection, and its
// find dialog run through its buttons: the text typed, down finds the
// line, the case box keeps "LINE" from matching. With QOR_REVIEW_DIR set to
// a folder the frame and the dialog are pictured there.
TEST_F(ScrollViewerPaint, TheFrameHasItsOwnFontAndItsFindDialogFinds)
{
    ASSERT_TRUE(Open(5, 0, nullptr, 0));
    S->Prof.data.CodePage = 1000;
    S->RemakeAll();
    S->Scrollback.MakeScrollback(1000, nullptr);
    SIZE const terminal = S->Screen.CellSize();
    ASSERT_GT(terminal.cy, 0);
    swprintf(S->Settings.data.BrWinFont, 128, L"DejaVu Sans Mono  %d X %d", terminal.cx + 3, terminal.cy + 6);
    Inject("see http://example.com/page for the manual\r\n\xce\xb1\xce\xb2\xce\xb3 caf\xc3\xa9 box "
           "\xe2\x94\x80\xe2\x94\x80\r\n");
    for (int i = 0; i < 40; ++i)
        Inject("history line " + std::to_string(i) + "\r\n");
    Inject("$ ");
    ASSERT_TRUE(WaitShown());
    S->ProcessEvent(8210, S->Scrollback.QueryFilled(), nullptr);
    BROWSESCROLL* f = S->ScrollbackFrame();
    ASSERT_NE(f, nullptr);
    SCROLLBACKWIN& v = f->Viewer();
    int cw = 0, ch = 0;
    v.QueryFontSize(&cw, &ch);
    EXPECT_GT(ch, terminal.cy) << "the frame's font, not the terminal's";
    // A page of 46 x 9 cells (the size the last frame left is remembered).
    f->Size(46 * cw + BROWSESCROLL::BAR + f->GetSize().cx - f->GetClientSize().cx,
            9 * ch + BROWSESCROLL::BAR + f->GetSize().cy - f->GetClientSize().cy);
    ASSERT_TRUE(Pump([&] { return f->VisibleColumns() == 46 && v.PageRows() == 9; }, 10000));
    v.OnMouseEvent(WM_LBUTTONDOWN, 4 * cw + 1, 1 * ch + 1, 0x01);
    v.OnMouseEvent(WM_MOUSEMOVE, 9 * cw + 1, 2 * ch + 1, 0x01);
    v.OnMouseEvent(WM_LBUTTONUP, 9 * cw + 1, 2 * ch + 1, 0);
    Spin(150);
    std::unique_ptr<plat::Bitmap> frame = plat::GrabView(plat::WindowRootView(f->GetWindow()));
    ASSERT_TRUE(frame);
    char const* folder = std::getenv("QOR_REVIEW_DIR");
    if (folder)
        frame->SavePng(std::string(folder) + "/scrollback-frame.png");
    // Text in ink in the page's first row, the selection's own background.
    std::unique_ptr<plat::Bitmap> page = plat::GrabView(v.GetControlRef());
    ASSERT_TRUE(page);
    uint32_t const background = page->Pixel(page->Width() - 2, 5 * ch + ch / 2);
    int ink = 0;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < 3 * cw; ++x)
            ink += page->Pixel(x, y) != background;
    EXPECT_GT(ink, 20);
    EXPECT_NE(page->Pixel(5 * cw + 1, 1 * ch + 1), background);

    // The find dialog: "history line 3" down, then "LINE 3" with the case
    // box finds nothing and beeps.
    constexpr CONTROLID kText{plat::FourCC("EDIT"), 1}, kCase{plat::FourCC("CHEC"), 1},
        kDown{plat::FourCC("PUSH"), 1}, kClose{plat::FourCC("OKAY"), 0};
    int found = -1;
    bool beeped = false;
    plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
        WINDOW box(r.window);
        box.SetControlTextWide(kText, L"history line 3");
        PUSHBUTTON(box.GetClientParent(), kDown).SimulateHit(plat::kControlPartButton);
        found = S->Scrollback.SelStartLine;
        Spin(100);
        if (folder) {
            if (auto picture = plat::GrabView(plat::WindowRootView(r.window)))
                picture->SavePng(std::string(folder) + "/scrollback-find.png");
            if (auto picture = plat::GrabView(plat::WindowRootView(f->GetWindow())))
                picture->SavePng(std::string(folder) + "/scrollback-frame-found.png");
        }
        S->Beeps.clear();
        box.SetControlTextWide(kText, L"LINE 3");
        box.SetControlChecked(kCase, true);
        PUSHBUTTON(box.GetClientParent(), kDown).SimulateHit(plat::kControlPartButton);
        beeped = !S->Beeps.empty();
        PUSHBUTTON(box.GetClientParent(), kClose).SimulateHit(plat::kControlPartButton);
        return true;
    });
    S->ProcessEvent(8487, 0, nullptr);
    ASSERT_GE(found, 0) << "the dialog found the line";
    std::u32string text;
    S->Scrollback.GetLineText(found, text);
    EXPECT_EQ(std::string(text.begin(), text.end()).rfind("history line 3", 0), 0u);
    EXPECT_TRUE(beeped);
    EXPECT_NE(S->ScrollbackFrame(), nullptr) << "the frame stays after the dialog";
    S->ProcessEvent(8212, 0, nullptr);
}
