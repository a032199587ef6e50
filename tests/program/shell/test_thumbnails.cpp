// The session overview: its grid as a table of session counts and window
// sizes (small windows included), the keys' moves, miniatures made from
// screen cells, and in a main window the overview opened, kept up to date
// only where data arrived, and left by a pick or by Esc.
#include "program/shell/thumbnails.h"
#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"

#include "program/screen/vio.h"
#include "program/session/session.h"
#include "program/shell/tabs.h"
#include "tests/program/shell/appfixture.h"
#include "velmot/gui/winevents.h"
#include "velmot/gui/winkeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace apptest;

TEST(ThumbnailGrid, ColumnsRowsAndSizesBySessionsAndWindow)
{
    struct ROW {
        int Sessions, Width, Height;
        int Columns, Rows, Count, ThumbW, ThumbH;
    } const rows[] = {
        {1, 800, 600, 2, 2, 1, 352, 233},      // 1 to 4 sessions: 2 x 2
        {4, 800, 600, 2, 2, 4, 352, 233},
        {5, 1000, 700, 3, 2, 5, 290, 283},     // 3 columns, 2 rows: the height goes by the rows
        {10, 1000, 700, 4, 3, 10, 210, 172},
        {64, 1280, 800, 8, 8, 64, 124, 47},
        {65, 1280, 800, 8, 8, 64, 124, 47},    // at most 64 shown
        {200, 1280, 800, 8, 8, 64, 124, 47},
        {3, 10, 10, 2, 2, 3, 2, 2},            // a tiny window: never below 2 x 2
        {9, 0, 0, 3, 3, 9, 2, 2},
        {0, 800, 600, 2, 2, 0, 352, 233},
    };
    for (ROW const& r : rows) {
        SCOPED_TRACE(testing::Message() << r.Sessions << " sessions in " << r.Width << " x " << r.Height);
        THUMBNAILS::LAYOUT const g = THUMBNAILS::ComputeLayout(r.Sessions, r.Width, r.Height);
        EXPECT_EQ(g.Columns, r.Columns);
        EXPECT_EQ(g.Rows, r.Rows);
        EXPECT_EQ(g.Count, r.Count);
        EXPECT_EQ(g.Width, r.ThumbW);
        EXPECT_EQ(g.Height, r.ThumbH);
        // Places run left to right, then down, none overlapping the next.
        for (int i = 0; i < g.Count; ++i) {
            RECT const& t = g.Rects[static_cast<size_t>(i)];
            EXPECT_EQ(t.left, (i % g.Columns) * (g.Width + 32) + 32) << i;
            EXPECT_EQ(t.top, (i / g.Columns) * (g.Height + 48) + 56) << i;
            EXPECT_EQ(t.right - t.left, g.Width);
            EXPECT_EQ(t.bottom - t.top, g.Height);
        }
    }
}

TEST(ThumbnailKeys, MovesWrapAtBothEnds)
{
    // Five miniatures in rows of three.
    struct ROW {
        int Key, From, Want;
    } const rows[] = {
        {37, 0, 4},  // Left on the first goes to the last
        {37, 3, 2},  {39, 4, 0}, // Right past the last to the first
        {39, -1, 0}, // Right with none hot selects the first
        {37, -1, 4}, // any other move starts from the first
        {40, 1, 4},  {40, 4, 0}, // Down past the last row to the first
        {38, 4, 1},  {38, 1, 4}, // Up above the first row to the last
        {36, 3, 0},  {35, 0, 4}, // Home, End
        {65, 2, -1}, // a letter does not move
    };
    for (ROW const& r : rows)
        EXPECT_EQ(THUMBNAILS::NavigationTarget(r.Key, r.From, 5, 3), r.Want) << r.Key << " from " << r.From;
    EXPECT_EQ(THUMBNAILS::NavigationTarget(39, -1, 0, 2), -1) << "nothing to move over";
}

TEST(ThumbnailCells, EachPixelTakesTheColoursOfItsCell)
{
    VIO screen;
    screen.Init(4, 2);
    ASSERT_EQ(screen.ScreenWidth, 4);
    // A character in the top-left cell, a full block in the bottom-right
    // one; the rest stays blank.
    screen.WriteCells(0, 0, L"A", 1, 0, 1, 6);
    screen.WriteCells(3, 1, L"\u2588", 1, 0, 2, 0);
    uint32_t fore = 0, back = 0, blankBack = 0;
    screen.AttribToColors(0, 1, 6, &fore, &back);
    VIOCELL const blank = *screen.AccessVioCell(1, 0, 0);
    screen.AttribToColors(blank.attrib, blank.fore, blank.back, nullptr, &blankBack);
    uint32_t blockFore = 0;
    screen.AttribToColors(0, 2, 0, &blockFore, nullptr);
    auto pixel = [](uint32_t c) { return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); };

    // 2 x 2 pixels a cell inside a one-pixel frame, rows 3 pixels apart
    // further (the stride).
    int const w = 10, h = 6, stride = 13;
    std::vector<uint32_t> px(static_cast<size_t>(stride * h), 0x12345678);
    uint32_t const frame = 0x00102030;
    THUMBNAILS::PaintCells(screen, px.data(), w, h, stride, frame);
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y * stride + x)]; };
    EXPECT_EQ(at(0, 0), pixel(frame));
    EXPECT_EQ(at(9, 5), pixel(frame));
    EXPECT_EQ(at(0, 3), pixel(frame));
    EXPECT_EQ(at(10, 0), 0x12345678u) << "nothing past the width";
    // The character's cell: between its background and its text colour.
    uint32_t const inked = at(1, 1);
    EXPECT_EQ(at(2, 2), inked);
    for (int shift : {0, 8, 16}) {
        int const got = static_cast<int>((inked >> (16 - shift)) & 0xFF);
        int const b = static_cast<int>((back >> shift) & 0xFF), f = static_cast<int>((fore >> shift) & 0xFF);
        EXPECT_GE(got, std::min(b, f)) << shift;
        EXPECT_LE(got, std::max(b, f)) << shift;
    }
    EXPECT_NE(inked, pixel(back & 0xFFFFFF));
    // Blank cells show the screen's background; the block is all text.
    EXPECT_EQ(at(3, 1), pixel(blankBack & 0xFFFFFF));
    EXPECT_EQ(at(5, 4), pixel(blankBack & 0xFFFFFF));
    EXPECT_EQ(at(7, 3), pixel(blockFore & 0xFFFFFF));
    EXPECT_EQ(at(8, 4), pixel(blockFore & 0xFFFFFF));

    // Fewer pixels than cells, and sizes with no inside, draw what fits.
    VIO big;
    big.Init(200, 50);
    std::vector<uint32_t> small(static_cast<size_t>(7 * 5), 0);
    THUMBNAILS::PaintCells(big, small.data(), 7, 5, 7, frame);
    VIOCELL const bigBlank = *big.AccessVioCell(60, 20, 0);
    uint32_t bigBack = 0;
    big.AttribToColors(bigBlank.attrib, bigBlank.fore, bigBlank.back, nullptr, &bigBack);
    EXPECT_EQ(small[static_cast<size_t>(2 * 7 + 3)], pixel(bigBack & 0xFFFFFF));
    for (int side : {1, 2}) {
        std::vector<uint32_t> tiny(static_cast<size_t>(side * side), 0);
        THUMBNAILS::PaintCells(big, tiny.data(), side, side, side, frame);
        EXPECT_EQ(tiny[0], pixel(frame)) << side;
    }
    THUMBNAILS::PaintCells(big, nullptr, 0, 0, 0, frame);
}

class ThumbnailsTest : public AppTest {
protected:
    static KEYBOARDEVENT Key(int code)
    {
        KEYBOARDEVENT k;
        k.Valid = 1;
        k.Flags = KEYFLAG_KEYCODE | KEYFLAG_INTABLE;
        k.Keycode = static_cast<uint16_t>(code);
        return k;
    }
};

TEST_F(ThumbnailsTest, OverviewRedrawsOnlyWhereDataArrivedAndPicksATab)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->CommandUnavailable(8440), nullptr);
    app->ProcessEvent(8421, 0, nullptr);
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 3);
    std::vector<SESSION*> tabs;
    for (int i = 0; i < 3; ++i) {
        tabs.push_back(app->GetSessionPtr(i));
        ASSERT_TRUE(Pump([&] { return Shows(*tabs.back(), "$"); }, 10000)) << i;
    }
    app->SwitchSession(1);
    Spin(300);

    // Shift+Esc's command opens it with the current tab's miniature hot;
    // the tabs show none active meanwhile.
    app->ProcessEvent(8440, 0, nullptr);
    THUMBNAILS* th = app->Thumbnails();
    ASSERT_NE(th, nullptr);
    EXPECT_TRUE(app->HasThumbnails());
    EXPECT_EQ(th->Count(), 3);
    EXPECT_EQ(th->Columns(), 2);
    EXPECT_EQ(th->Rows(), 2);
    EXPECT_EQ(th->FindHotThumb(), 1);
    EXPECT_TRUE(app->Tabsbar()->NoneActive());
    ASSERT_TRUE(Pump([&] { return th->IsUpToDate(0) && th->IsUpToDate(1) && th->IsUpToDate(2); }, 5000));
    EXPECT_EQ(std::wstring(th->Title(1).Buf()), std::wstring(app->GetSessionTabName(tabs[1]).Buf()));

    // Output in the third tab makes only its miniature anew.
    Spin(600);
    int const before[3] = {th->Redraws(0), th->Redraws(1), th->Redraws(2)};
    Type(*tabs[2], L"echo thumb$((4*5))\r");
    ASSERT_TRUE(Pump([&] { return Shows(*tabs[2], "thumb20"); }, 10000));
    EXPECT_TRUE(Pump([&] { return th->Redraws(2) > before[2] && th->IsUpToDate(2); }, 5000));
    Spin(600);
    EXPECT_EQ(th->Redraws(0), before[0]);
    EXPECT_EQ(th->Redraws(1), before[1]);

    // Keys move the hot miniature; Enter switches to its tab and the
    // overview goes.
    th->OnKeyboardEvent(Key(39));
    EXPECT_EQ(th->FindHotThumb(), 2);
    th->OnKeyboardEvent(Key(39));
    EXPECT_EQ(th->FindHotThumb(), 0) << "past the last to the first";
    th->OnKeyboardEvent(Key(37));
    th->OnKeyboardEvent(Key(37));
    EXPECT_EQ(th->FindHotThumb(), 1);
    th->OnKeyboardEvent(Key(40));
    EXPECT_EQ(th->FindHotThumb(), 0) << "down past the last row";
    th->OnKeyboardEvent(Key(35));
    EXPECT_EQ(th->FindHotThumb(), 2);
    th->OnKeyboardEvent(Key(13));
    EXPECT_TRUE(Pump([&] { return app->Thumbnails() == nullptr; }, 5000));
    EXPECT_EQ(app->GetCurrentSession(), tabs[2]);
    EXPECT_FALSE(app->HasThumbnails());
    EXPECT_FALSE(app->Tabsbar()->NoneActive());

    // Esc closes it through event 8830; so does a click beside the
    // miniatures; the command toggles.
    app->ProcessEvent(8440, 0, nullptr);
    ASSERT_NE(app->Thumbnails(), nullptr);
    app->Thumbnails()->OnKeyboardEvent(Key(27));
    EXPECT_TRUE(Pump([&] { return app->Thumbnails() == nullptr; }, 5000));
    bool closedBy8830 = false;
    for (TESTAPP::EVENT const& e : app->Events)
        closedBy8830 = closedBy8830 || e.Event == 8830;
    EXPECT_TRUE(closedBy8830);
    app->ProcessEvent(8440, 0, nullptr);
    ASSERT_NE(app->Thumbnails(), nullptr);
    app->Thumbnails()->OnMouseEvent(WM_MOUSEMOVE, 2, 2, 0);
    EXPECT_EQ(app->Thumbnails()->FindHotThumb(), -1);
    app->Thumbnails()->OnMouseEvent(WM_LBUTTONDOWN, 2, 2, 0);
    EXPECT_TRUE(Pump([&] { return app->Thumbnails() == nullptr; }, 5000));
    EXPECT_EQ(app->GetCurrentSession(), tabs[2]) << "a click beside switches nothing";
    app->ProcessEvent(8440, 0, nullptr);
    ASSERT_NE(app->Thumbnails(), nullptr);
    app->ProcessEvent(8440, 0, nullptr);
    EXPECT_EQ(app->Thumbnails(), nullptr);
    // Opened with a parameter other than 0, none is hot.
    app->ProcessEvent(8440, 1, nullptr);
    ASSERT_NE(app->Thumbnails(), nullptr);
    EXPECT_EQ(app->Thumbnails()->FindHotThumb(), -1);
    app->ProcessEvent(8440, 0, nullptr);
    EXPECT_EQ(app->Thumbnails(), nullptr);

    // A tiny overview keeps 2 x 2 miniatures and paints.
    app->ProcessEvent(8440, 0, nullptr);
    th = app->Thumbnails();
    ASSERT_NE(th, nullptr);
    th->Move(0, 0, 5, 5);
    th->OnSized();
    EXPECT_EQ(th->ThumbSize().cx, 2);
    EXPECT_EQ(th->ThumbSize().cy, 2);
    Type(*tabs[0], L"echo small\r");
    Spin(800);
    th->RefreshThumbs();
    EXPECT_TRUE(th->IsUpToDate(0));
    Close(app);
}

namespace {

// Which of `bands` horizontal bands of the area are mostly red (the
// background of SGR 41), from the top down.
std::vector<bool> RedBands(plat::Bitmap const& picture, RECT area, int bands)
{
    std::vector<bool> out;
    int const height = area.bottom - area.top;
    for (int b = 0; b < bands; ++b) {
        int red = 0, all = 0;
        for (int y = area.top + height * b / bands; y < area.top + height * (b + 1) / bands; ++y) {
            for (int x = area.left; x < area.right; x += 2) {
                uint32_t const p = picture.Pixel(x, y);
                int const r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), bl = int(p & 0xFF);
                red += r > g + 60 && r > bl + 60;
                ++all;
            }
        }
        out.push_back(all > 0 && red * 2 > all);
    }
    return out;
}

} // namespace

// A miniature shows its tab's screen the right way up: red rows at the top
// of the screen are at the top of the miniature, as in a picture of the tab.
TEST_F(ThumbnailsTest, AMiniatureIsItsScreenTheRightWayUp)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    SESSION* tab = app->GetSessionPtr(0);
    ASSERT_TRUE(Pump([&] { return Shows(*tab, "$"); }, 10000));
    app->SwitchSession(0);
    // The upper half of the screen but a row in red, whatever its height.
    int const red = tab->Screen.ScreenHeight / 2 - 1;
    ASSERT_GE(red, 4);
    Type(*tab, L"clear; printf '\\e[41m'; for i in $(seq " + std::to_wstring(red - 1) +
                   L"); do printf '\\e[K\\n'; done; printf '\\e[Kred top\\e[m\\n'\r");
    ASSERT_TRUE(Pump([&] { return Shows(*tab, "red top"); }, 10000));
    int cellWidth = 0, cellHeight = 0;
    tab->Screen.GetFontSize(&cellWidth, &cellHeight);
    ASSERT_GT(cellHeight, 0);
    RECT const text{0, 0, tab->Screen.ScreenWidth * cellWidth, tab->Screen.ScreenHeight * cellHeight};
    // The tab paints a moment after its screen holds the text: its picture
    // is taken until it shows the red half (a busy machine paints late).
    std::vector<bool> expected;
    Pump(
        [&] {
            std::unique_ptr<plat::Bitmap> const shot = plat::GrabView(tab->GetControlRef());
            expected = shot ? RedBands(*shot, text, 4) : std::vector<bool>{};
            return expected == std::vector<bool>{true, true, false, false};
        },
        10000);
    ASSERT_EQ(expected, (std::vector<bool>{true, true, false, false})) << "the tab's picture: red in its upper half";

    app->ProcessEvent(8440, 0, nullptr);
    THUMBNAILS* th = app->Thumbnails();
    ASSERT_NE(th, nullptr);
    ASSERT_TRUE(Pump([&] { return th->IsUpToDate(0) && th->IsUpToDate(1); }, 5000));
    std::unique_ptr<plat::Bitmap> const overview = plat::GrabView(th->GetControlRef());
    ASSERT_TRUE(overview);
    RECT const tile = th->ThumbRect(0);
    RECT const inside{tile.left + 1, tile.top + 1, tile.right - 1, tile.bottom - 1};
    EXPECT_EQ(RedBands(*overview, inside, 4), expected) << "the miniature, from its top down";
    app->ProcessEvent(8440, 0, nullptr);
    Close(app);
}
