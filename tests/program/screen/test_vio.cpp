// The screen's cells, rows, colours and state operations.
#include "tests/program/screen/viotranscript.h"
#include "tests/velmot/core/assertrecorder.h"

#include "program/screen/vioutils.h"
#include "velmot/core/osys.h"
#include "velmot/core/unicode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

using viotest::SCREEN;

namespace {

std::vector<std::string> Conditions(testutil::ASSERTRECORDER& r)
{
    std::vector<std::string> out;
    for (auto const& a : r.Take())
        out.push_back(a.Condition);
    return out;
}

// A profile that colours blinking, italic (underlined), bold and half-tone
// text, each where its flag is set.
VIOPROFILE ColouringProfile(int blink, int italic, int bold, int dim)
{
    VIOPROFILE p;
    p.ColorBlink = blink;
    p.ColorItalic = italic;
    p.ColorBold = bold;
    p.ColorDim = dim;
    return p;
}

// ---- The cell and the plug-in table ----

TEST(VioCell, ByteLayoutOfColoursAndSentinel)
{
    struct CASE {
        uint16_t c, attrib;
        uint8_t ext;
        int fore, back;
        uint8_t bytes[8];
    };
    CASE const cases[] = {
        // The sentinel: CC BB AA 00 FF DD E0 0E.
        {0xBBCC, 0x00AA, 0xFF, 0xDD, 0xEE, {0xCC, 0xBB, 0xAA, 0x00, 0xFF, 0xDD, 0xE0, 0x0E}},
        // fore = b5 + (b6 & 0x0F) * 256, back = (b6 >> 4) + b7 * 16.
        {0x0041, 0x8000, 0x02, 0xABC, 0x123, {0x41, 0x00, 0x00, 0x80, 0x02, 0xBC, 0x3A, 0x12}},
        {0x4E2D, 0x0000, 0x00, 0xFFF, 0x000, {0x2D, 0x4E, 0x00, 0x00, 0x00, 0xFF, 0x0F, 0x00}},
        {0x0000, 0x0000, 0x00, 0x000, 0xFFF, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF}},
    };
    for (CASE const& t : cases) {
        VIOCELL cell = vioutils::MakeCell(t.c, t.attrib, t.fore, t.back, t.ext);
        uint8_t bytes[8];
        std::memcpy(bytes, &cell, 8);
        EXPECT_EQ(0, std::memcmp(bytes, t.bytes, 8)) << std::hex << "fore " << t.fore << " back " << t.back;
    }
    VIOCELL const end = VIO::ScreenMakeEndCell();
    uint8_t bytes[8];
    std::memcpy(bytes, &end, 8);
    EXPECT_EQ(0, std::memcmp(bytes, cases[0].bytes, 8));
}

// The slot of a virtual member function in the Itanium ABI: its member
// pointer holds 1 + the offset in the table.
template <class F>
size_t Slot(F f)
{
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    static_assert(sizeof(F) == sizeof(rep));
    std::memcpy(&rep, &f, sizeof rep);
    return (rep.ptr - 1) / sizeof(void*);
}

TEST(VioApi, SlotOrderIsThePluginInterface)
{
    using A = VIOAPI;
    struct ENTRY {
        char const* name;
        size_t slot;
        size_t expected;
    };
    ENTRY const table[] = {
        {"Init", Slot(&A::Init), 2},
        {"Cleanup", Slot(&A::Cleanup), 3},
        {"conputs", Slot(&A::conputs), 4},
        {"conputws", Slot(&A::conputws), 5},
        {"TextToWindow", Slot(&A::TextToWindow), 6},
        {"AccessVioScreen", Slot(&A::AccessVioScreen), 7},
        {"AccessVioCell(index)", Slot(static_cast<VIOCELL* (A::*)(int)>(&A::AccessVioCell)), 8},
        {"AccessVioCell(x,y)", Slot(static_cast<VIOCELL* (A::*)(int, int, signed char)>(&A::AccessVioCell)), 9},
        {"ReleaseVioScreen", Slot(&A::ReleaseVioScreen), 10},
        {"SetScreenAttr", Slot(&A::SetScreenAttr), 11},
        {"SetFont", Slot(&A::SetFont), 12},
        {"GetFont", Slot(&A::GetFont), 13},
        {"GetFontSize", Slot(&A::GetFontSize), 14},
        {"GetString(char)", Slot(static_cast<void (A::*)(char*, int*, int, int, int, signed char*)>(&A::GetString)), 15},
        {"GetString(wchar_t)", Slot(static_cast<void (A::*)(wchar_t*, int*, int, int, signed char*)>(&A::GetString)), 16},
        {"GetCells", Slot(&A::GetCells), 17},
        {"GetCursorPos", Slot(&A::GetCursorPos), 18},
        {"GetSysColor", Slot(&A::GetSysColor), 19},
        {"SetCodepage", Slot(&A::SetCodepage), 20},
        {"SetCursorPos", Slot(&A::SetCursorPos), 21},
        {"SetInverse", Slot(&A::SetInverse), 22},
        {"SetMode", Slot(&A::SetMode), 23},
        {"SetWinSize", Slot(&A::SetWinSize), 24},
        {"ScrollArea", Slot(&A::ScrollArea), 25},
        {"MoveArea", Slot(&A::MoveArea), 26},
        {"WriteByte", Slot(&A::WriteByte), 27},
        {"WriteWideByte", Slot(&A::WriteWideByte), 28},
        {"Erase", Slot(&A::Erase), 29},
        {"ScreenToScrollback", Slot(&A::ScreenToScrollback), 30},
        {"Do", Slot(&A::Do), 31},
        {"IsUpAndRunning", Slot(&A::IsUpAndRunning), 32},
        {"GetWinSize", Slot(&A::GetWinSize), 33},
        {"GetCodepage", Slot(&A::GetCodepage), 34},
        {"GetBackgroundColor", Slot(&A::GetBackgroundColor), 35},
        {"SetDrawBracket", Slot(&A::SetDrawBracket), 36},
        {"SetAltScreen", Slot(&A::SetAltScreen), 37},
        {"SetCursorOnOff", Slot(&A::SetCursorOnOff), 38},
        {"SetCursorType(block,style)", Slot(static_cast<void (A::*)(signed char, int)>(&A::SetCursorType)), 39},
        {"GetCursorType", Slot(&A::GetCursorType), 40},
        {"SetCursorType(raw)", Slot(static_cast<void (A::*)(int)>(&A::SetCursorType)), 41},
        {"SetCursorBlinkSkip", Slot(&A::SetCursorBlinkSkip), 42},
        {"SetColors", Slot(&A::SetColors), 43},
        {"SetModeFlags", Slot(&A::SetModeFlags), 44},
        {"SetLineEndFlag", Slot(&A::SetLineEndFlag), 45},
        {"GetFontHandle", Slot(&A::GetFontHandle), 46},
        {"SetMarkArea", Slot(&A::SetMarkArea), 47},
        {"GetMarkArea", Slot(&A::GetMarkArea), 48},
        {"ClearMarkArea", Slot(&A::ClearMarkArea), 49},
        {"FlashWindow", Slot(&A::FlashWindow), 50},
        {"SetXtermColor(text)", Slot(static_cast<void (A::*)(char const*)>(&A::SetXtermColor)), 51},
        {"InitWithFont", Slot(&A::InitWithFont), 52},
        {"WriteCells", Slot(&A::WriteCells), 53},
        {"WriteCellRuns", Slot(&A::WriteCellRuns), 54},
        {"WritePlacedRuns", Slot(&A::WritePlacedRuns), 55},
        {"PutMeasured", Slot(&A::PutMeasured), 56},
        {"NoteWrittenAttribs", Slot(&A::NoteWrittenAttribs), 57},
    };
    for (ENTRY const& e : table)
        EXPECT_EQ(e.slot, e.expected) << e.name;
    // Two destructors before Init, the screen's 51 slots and the slots
    // added after them: VIO adds no slot before them.
    EXPECT_EQ(sizeof(table) / sizeof(table[0]) + 2, 58u);
    EXPECT_EQ(Slot(&VIO::NoteWrittenAttribs), 57u);
    EXPECT_EQ(Slot(&VIO::WriteCells), 53u);
    EXPECT_EQ(Slot(&VIO::FlashWindow), 50u);
    EXPECT_EQ(Slot(static_cast<void (VIO::*)(char const*)>(&VIO::SetXtermColor)), 51u);
}

// ---- Rows and sentinels ----

TEST(VioRows, FreshScreenIsBlankWithIntactSentinels)
{
    testutil::ASSERTRECORDER recorder;
    SCREEN s(80, 24);
    int width = 0, height = 0;
    s.Vio.GetWinSize(&width, &height);
    ASSERT_EQ(width, 80);
    ASSERT_EQ(height, 24);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 80; ++x) {
            VIOCELL const c = *s.Vio.AccessVioCell(x, y, 0);
            ASSERT_EQ(vioutils::Bits(c), vioutils::Bits(vioutils::MakeCell(32, 0, 7, 0))) << x << "," << y;
        }
    }
    EXPECT_TRUE(s.Vio.ScreenValidateEndCell());
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_EQ(s.Vio.Rows()[24].Cells, nullptr) << "the extra row record ends the table";
}

TEST(VioRows, BrokenSentinelIsReportedPerField)
{
    testutil::ASSERTRECORDER recorder;
    SCREEN s(10, 3);
    VIOCELL* end = s.Vio.Rows()[1].Cells + 10;
    end->c = 'x';
    end->back = 1;
    EXPECT_FALSE(s.Vio.ScreenValidateEndCell());
    EXPECT_EQ(Conditions(recorder), (std::vector<std::string>{"lastcell.c==L'\\xBBCC'", "lastcell.back=='\\xEE'"}));
}

TEST(VioRows, OutOfScreenAccessGetsAScratchCell)
{
    testutil::ASSERTRECORDER recorder;
    SCREEN s(10, 3);
    for (int index : {-1, 30, 1000000}) {
        VIOCELL* c = s.Vio.AccessVioCell(index);
        ASSERT_NE(c, nullptr);
        c->c = 'Z';
    }
    VIOCELL* c = s.Vio.AccessVioCell(10, 0, 1);
    c->c = 'Z';
    c = s.Vio.AccessVioCell(0, -1, 1);
    c->c = 'Z';
    EXPECT_EQ(recorder.Count(), 5u);
    EXPECT_TRUE(s.Vio.ScreenValidateEndCell());
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(viotest::RowText(s.Vio, y), "");
    EXPECT_EQ(s.Vio.AccessVioCell(13)->c, 32) << "row 1, column 3";
}

TEST(VioRows, WritersRejectCoordinatesOutsideTheScreen)
{
    testutil::ASSERTRECORDER recorder;
    SCREEN s(10, 3);
    s.Vio.WriteWideByte(L'x', 5, 10, 0, -1);
    s.Vio.WriteWideByte(L'x', 5, 0, 3, -1);
    s.Vio.WriteWideByte(L'x', 5, -1, 0, -1);
    s.Vio.MoveArea(0, 0, 0, 7, 3);
    s.Vio.MoveArea(9, 0, 0, 0, 1000);
    EXPECT_EQ(Conditions(recorder), (std::vector<std::string>{"x<this->ScreenWidth", "y<this->ScreenHeight",
                                                              "x<this->ScreenWidth", "MoveArea inside the screen"}));
    EXPECT_TRUE(s.Vio.ScreenValidateEndCell());
    // A count past the end of the screen stops there.
    s.Vio.WriteWideByte(L'y', 1000, 8, 2, -1);
    EXPECT_EQ(viotest::RowText(s.Vio, 2), "        yy");
    EXPECT_TRUE(s.Vio.ScreenValidateEndCell());
}

// ---- Runs of cells ----

// A run goes into one row in the style it names: the cursor, the current
// style and the other rows stay; it never wraps, and a double-width
// character goes in whole or not at all.
TEST(VioCells, WriteCellsFillsOneRowInItsOwnStyle)
{
    struct CASE {
        char const* what;
        int x, y;
        std::wstring text;
        int written;
        char const* row0;
        char const* row1;
    } const cases[] = {
        {"inside the row", 2, 1, L"abc", 3, "", "  abc"},
        {"cut at the row's end", 6, 0, L"abcdefgh", 4, "      abcd", ""},
        {"a wide character and what no longer fits", 7, 0, L"\u4E2Dxy", 2, "       \u4E2Dx", ""},
        {"a wide character in the last column", 9, 0, L"\u4E2D", 0, "", ""},
        {"a mark goes with the character before it", 0, 1, L"e\u0301x\u0302", 4, "", "e\u0301x\u0302"},
        {"a character beyond U+FFFF", 0, 1, L"\U0001F600z", 2, "", "\U0001F600z"},
        {"outside the screen", 0, 3, L"abc", 0, "", ""},
        {"left of the screen", -1, 0, L"abc", 0, "", ""},
        {"nothing", 0, 0, L"", 0, "", ""},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.what);
        SCREEN s(10, 3);
        s.Vio.SetCursorPos(4, 2);
        s.Vio.Do(VIODO_COLORS, 1, 2);
        int const written = s.Vio.WriteCells(c.x, c.y, c.text.c_str(), int(c.text.size()), VIOATTR_UNDERLINE, 3, 4);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(viotest::RowText(s.Vio, 0), c.row0);
        EXPECT_EQ(viotest::RowText(s.Vio, 1), c.row1);
        EXPECT_EQ(viotest::RowText(s.Vio, 2), "");
        int x = 0, y = 0;
        s.Vio.GetCursorPos(&x, &y);
        EXPECT_EQ(x, 4);
        EXPECT_EQ(y, 2);
        EXPECT_EQ(s.Vio.Do(VIODO_ATTRIB, -1, -1), 0);
        EXPECT_EQ(s.Vio.Do(VIODO_ISWRAPPED, 9, 0), 0);
        EXPECT_TRUE(s.Vio.ScreenValidateEndCell());
    }
    // The cells carry the run's style, and a wide character its two halves.
    SCREEN s(10, 3);
    EXPECT_EQ(s.Vio.WriteCells(0, 0, L"a\u4E2D", 2, VIOATTR_UNDERLINE, 3, 4), 2);
    VIOCELL const* row = s.Vio.AccessVioCell(0, 0, 0);
    EXPECT_EQ(row[0].c, L'a');
    EXPECT_EQ(row[0].attrib, VIOATTR_UNDERLINE);
    EXPECT_EQ(row[0].fore, 3u);
    EXPECT_EQ(row[0].back, 4u);
    EXPECT_EQ(row[1].c, 0x4E2D);
    EXPECT_EQ(row[1].attrib, VIOATTR_UNDERLINE | VIOATTR_DOUBLEWIDTH);
    EXPECT_EQ(row[2].c, VIOCHAR_RIGHTHALF);
    // Overwriting one half of the pair blanks the other.
    EXPECT_EQ(s.Vio.WriteCells(2, 0, L"z", 1, 0, 7, 0), 1);
    EXPECT_EQ(viotest::RowText(s.Vio, 0), "a z");
    EXPECT_EQ(row[1].attrib & VIOATTR_DOUBLEWIDTH, 0);
}

// The first rows of two 20-column screens hold the same cells bit for bit
// and the same text.
void ExpectSameCells(SCREEN& together, SCREEN& apart, int rows)
{
    for (int y = 0; y < rows; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        VIOCELL a[20], b[20];
        int na = 20, nb = 20;
        together.Vio.GetCells(a, &na, 0, y);
        apart.Vio.GetCells(b, &nb, 0, y);
        ASSERT_EQ(na, nb);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
        EXPECT_EQ(viotest::RowText(together.Vio, y), viotest::RowText(apart.Vio, y));
    }
}

// Runs of a row in styles of their own, in one call, leave what WriteCells
// leaves run after run: the cells bit for bit (a wide character meeting a
// run's end or a pair's half overwritten by the next run, a mark that
// starts a run going with the character before it, a run cut at the row's
// end or starting outside it, an empty run), and the cursor stays.
TEST(VioCells, WriteCellRunsLeavesTheCellsOfOneWriteCellsPerRun)
{
    std::wstring const text = L"ab\u4E2Dc\u0301d" L"xy" L"\U0001F600z" L"\u4E2D\u4E2D" L"q" L"long text past the end";
    std::vector<VIOCELLRUN> const runs = {
        {0, 2, 0, 1, -1},                   // "ab"
        {2, 2, VIOATTR_UNDERLINE, 3, 4},    // a wide character and "c"
        {5, 2, VIOATTR_INVERSE, 5, -1},     // a mark first, then "d"
        {3, 2, VIOATTR_BRIGHT, 2, 6},       // "xy" over the pair's right half
        {9, 0, VIOATTR_BLINK, 7, 7},        // nothing
        {9, 2, 0, 9, 10},                   // a character beyond U+FFFF and "z"
        {16, 2, VIOATTR_HALFTONE, 11, 12},  // two wide characters, the second cut
        {20, 1, 0, 1, 2},                   // outside the row
        {18, 22, VIOATTR_UNDERLINE, 4, 3},  // cut at the row's end
    };
    auto screen = [](bool together, std::wstring const& text, std::vector<VIOCELLRUN> const& runs, bool pairs) {
        auto s = std::make_unique<SCREEN>(20, 3);
        s->Vio.SetCursorPos(4, 2);
        s->Vio.WriteCells(0, 1, L"0123456789abcdefghij", 20, 0, 1, 2);
        if (pairs)
            s->Vio.WriteCells(12, 1, L"\u4E2D\u4E2D", 2, 0, 1, 2);
        if (together) {
            s->Vio.WriteCellRuns(1, text.c_str(), runs.data(), int(runs.size()));
        } else {
            wchar_t const* at = text.c_str();
            for (VIOCELLRUN const& r : runs) {
                s->Vio.WriteCells(r.X, 1, at, r.Count, r.Attrib, r.Fore, r.Back);
                at += r.Count;
            }
        }
        return s;
    };
    auto const together = screen(true, text, runs, false), apart = screen(false, text, runs, false);
    ExpectSameCells(*together, *apart, 3);
    EXPECT_EQ(viotest::RowText(together->Vio, 1), "ab xyd678\U0001F600zcdef\u4E2Dlo");
    // Short runs that meet a mark, a wide character or half of a pair (two
    // wide characters stand at 12 to 15) after their first cells, in plain
    // styles and in those the profile may colour, one over the other.
    std::wstring const shortText = L"ab\u0301c" L"d\u4E2De" L"fgh" L"ij" L"k\U0001F600" L"lmnopqrs" L"tu";
    std::vector<VIOCELLRUN> const shortRuns = {
        {0, 4, 0, 1, -1},                  // a mark after "ab"
        {3, 3, VIOATTR_BRIGHT, 2, 3},      // a wide character after "d"
        {11, 3, 0, 3, 4},                  // over the left half of a pair
        {14, 2, VIOATTR_UNDERLINE, 5, 6},  // over a right half
        {1, 2, VIOATTR_INVERSE, 7, 8},     // a character beyond U+FFFF second
        {6, 8, VIOATTR_HALFTONE, 9, 10},   // eight cells, over "d\u4E2De" and more
        {17, 2, VIOATTR_UNDERLINE, 5, 6},  // the same style again
    };
    auto const shortTogether = screen(true, shortText, shortRuns, true),
               shortApart = screen(false, shortText, shortRuns, true);
    ExpectSameCells(*shortTogether, *shortApart, 3);
    int x = 0, y = 0;
    together->Vio.GetCursorPos(&x, &y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 2);
    EXPECT_TRUE(together->Vio.ScreenValidateEndCell());
}

// Short runs (one to eight cells, each written in place) leave what
// WriteCells leaves run after run, under profiles that colour none, some or
// all of the renditions: runs of four to eight cells checked and stored
// four at a time (over a pair's half, a field's cell, a mark, a wide
// character, a character beyond the 16-bit range or a negative value in
// their first or last four), shorter ones a cell at a time, runs ending in
// the row's last column, colours beyond the cell's range, and attribute
// bits the cell writer keeps to itself.
TEST(VioCells, ShortRunsInPlaceMatchWriteCellsUnderEachProfile)
{
    struct PROFILE {
        char const* name;
        int blink, italic, bold, dim;
    };
    PROFILE const profiles[] = {
        {"none", 0, 0, 0, 0}, {"bold", 0, 0, 4, 0}, {"italic", 0, 6, 0, 0}, {"dim", 0, 0, 0, 3}, {"all", 2, 6, 4, 3},
    };
    struct RUN {
        int x;
        std::wstring text;
        int attrib, fore, back;
    };
    int const bright = VIOATTR_BRIGHT, under = VIOATTR_UNDERLINE, half = VIOATTR_HALFTONE;
    std::vector<RUN> const runs = {
        {0, L"abcdefgh", 0, 1, 2},                       // eight, plain
        {1, L"ijkl", bright, 7, 0},                      // four, bold in the profile's foreground
        {2, L"mnopq", bright, 3, 5},                     // bold in another colour
        {3, L"rs", under, 1, 2},                         // two, underlined
        {4, L"tuvwxy", half, 5000, -1},                  // dim, a colour beyond the cell's range
        {6, L"\x01z\x7F\u02FF", VIOATTR_INVERSE, 9, 9}, // a control, DEL, the last narrow character
        {7, L"ABCDEFG", VIOATTR_DOUBLEWIDTH | under, 1, 1}, // the double-width bit is the writer's
        {5, L"HIJ\u0301K", bright | under | half, 7, 0}, // a mark in the first four
        {6, L"LMNOP\u4E2D", 0, 2, 3},                   // a wide character in the last four
        {1, L"QRST\U0001F600", 0, 2, 3},                // beyond the 16-bit range, last
        {0, std::wstring(L"UV") + wchar_t(-5) + L"W", 0, 4, 4}, // a negative value
        {9, L"XYZabc", 0, 1, 1},                         // over the field's cell (10)
        {11, L"defgh", under, 3, 3},                     // over the left half of a pair (12, 13)
        {13, L"ijkl", bright, 3, 3},                     // over a right half
        {16, L"mnop", 0, 8, 8},                          // to the row's last column
        {19, L"q", half, 1, 2},                          // the last column alone
        {18, L"rs", VIOATTR_PROTECTED | VIOATTR_INVISIBLE, 1, 2},
        {5, L"STUVWXYZ", bright, 1, 2},                  // the field and a pair's left half in the last four only
    };
    for (PROFILE const& p : profiles) {
        SCOPED_TRACE(p.name);
        auto screen = [&](bool together) {
            auto s = std::make_unique<SCREEN>(20, 3);
            s->Vio.Profile.ColorBlink = p.blink;
            s->Vio.Profile.ColorItalic = p.italic;
            s->Vio.Profile.ColorBold = p.bold;
            s->Vio.Profile.ColorDim = p.dim;
            for (int y = 0; y < 3; ++y)
                s->Vio.WriteCells(0, y, L"0123456789abcdefghij", 20, 0, 1, 2);
            // Four runs at a time over the same row: narrow characters, a
            // field's cell at 10 and two pairs from 12 to 15.
            std::wstring text;
            std::vector<VIOCELLRUN> cells;
            for (RUN const& r : runs) {
                cells.push_back({r.x, int(r.text.size()), r.attrib, r.fore, r.back});
                text += r.text;
            }
            for (size_t first = 0; first < runs.size(); first += 4) {
                s->Vio.WriteCells(0, 1, L"0123456789abcdefghij", 20, 0, 1, 2);
                s->Vio.WriteCells(10, 1, L"F", 1, VIOATTR_FIELD, 1, 2);
                s->Vio.WriteCells(12, 1, L"\u4E2D\u4E2D", 2, 0, 1, 2);
                size_t const last = std::min(runs.size(), first + 4);
                if (together) {
                    size_t at = 0;
                    for (size_t r = 0; r < first; ++r)
                        at += runs[r].text.size();
                    s->Vio.WriteCellRuns(1, text.c_str() + at, cells.data() + first, int(last - first));
                } else {
                    for (size_t r = first; r < last; ++r)
                        s->Vio.WriteCells(runs[r].x, 1, runs[r].text.c_str(), int(runs[r].text.size()), runs[r].attrib,
                                          runs[r].fore, runs[r].back);
                }
            }
            return s;
        };
        auto const together = screen(true), apart = screen(false);
        ExpectSameCells(*together, *apart, 3);
        EXPECT_TRUE(together->Vio.ScreenValidateEndCell());
    }
}

// Every run of one to eight cells at every column of a 20-column row (those
// that end at the row's last column and those cut there), written by
// WriteCellRuns with and without AVX2 and by WriteCells, leaves the same
// cells: over a plain row, over a double-width pair or a field's cell at
// each column, with a mark, a wide character, a character beyond U+FFFF, a
// negative value or the last narrow character first, inside or last, in
// styles that blink, are a field's, carry the double-width bit or colours
// beyond the cell's range. A second run follows each, so that a run's
// cells are seen not to reach past its end.
TEST(VioCells, EveryShortRunAtEveryColumnMatchesWriteCells)
{
    struct STYLE {
        int attrib, fore, back;
    };
    STYLE const styles[] = {
        {0, 1, 2}, {VIOATTR_BRIGHT | VIOATTR_UNDERLINE, 4095, -1}, {VIOATTR_BLINK, 3, 4},
        {VIOATTR_FIELD | VIOATTR_INVERSE, 5, 6}, {VIOATTR_DOUBLEWIDTH | VIOATTR_HALFTONE, 7000, 8},
    };
    struct ODD {
        wchar_t c;
        int at; // -1: first, 0: inside, 1: last
    };
    ODD const odds[] = {
        {0, 0}, {L'\u0301', -1}, {L'\u0301', 1}, {L'\u4E2D', 0}, {L'\u4E2D', 1}, {wchar_t(0x1F600), 0},
        {wchar_t(-5), 1}, {L'\u02FF', 0}, {L'\u0300', -1},
    };
    enum { PLAIN, PAIR, FIELD };
    bool const avx2 = VIO::PreferAvx2(true);
    SCREEN fast(20, 2), slow(20, 2), apart(20, 2);
    int cases = 0;
    for (int n = 1; n <= 8; ++n) {
        for (int x = 0; x < 20; ++x) {
            for (int under = PLAIN; under <= FIELD; ++under) {
                for (int at = 0; at < (under == PLAIN ? 1 : 20); ++at) {
                    for (ODD const& odd : odds) {
                        if (under != PLAIN && odd.c != 0)
                            continue;
                        for (STYLE const& st : styles) {
                            std::wstring text;
                            for (int k = 0; k < n; ++k)
                                text += wchar_t(L'a' + (x + k) % 26);
                            if (odd.c)
                                text[odd.at < 0 ? 0 : odd.at > 0 ? n - 1 : n / 2] = odd.c;
                            text += L"XY";
                            VIOCELLRUN const runs[] = {{x, n, st.attrib, st.fore, st.back}, {x + n + 1, 2, 0, 9, 9}};
                            auto write = [&](SCREEN& s, int mode) {
                                s.Vio.WriteCells(0, 1, L"0123456789abcdefghij", 20, 0, 1, 2);
                                if (under == PAIR)
                                    s.Vio.WriteCells(at, 1, L"\u4E2D", 1, 0, 1, 2);
                                else if (under == FIELD)
                                    s.Vio.WriteCells(at, 1, L"F", 1, VIOATTR_FIELD, 1, 2);
                                if (mode == 2) {
                                    s.Vio.WriteCells(runs[0].X, 1, text.c_str(), n, st.attrib, st.fore, st.back);
                                    s.Vio.WriteCells(runs[1].X, 1, text.c_str() + n, 2, 0, 9, 9);
                                } else {
                                    VIO::PreferAvx2(mode == 0 && avx2);
                                    s.Vio.WriteCellRuns(1, text.c_str(), runs, 2);
                                }
                            };
                            write(fast, 0);
                            write(slow, 1);
                            write(apart, 2);
                            VIOCELL a[20], b[20], c[20];
                            int na = 20, nb = 20, nc = 20;
                            fast.Vio.GetCells(a, &na, 0, 1);
                            slow.Vio.GetCells(b, &nb, 0, 1);
                            apart.Vio.GetCells(c, &nc, 0, 1);
                            ++cases;
                            if (na != nc || nb != nc || std::memcmp(a, c, sizeof a) != 0 ||
                                std::memcmp(b, c, sizeof b) != 0) {
                                ADD_FAILURE() << "n " << n << " x " << x << " under " << under << " at " << at << " odd "
                                              << int(odd.c) << "@" << odd.at << " attrib " << std::hex << st.attrib
                                              << std::dec << ": " << viotest::RowText(fast.Vio, 1) << " / "
                                              << viotest::RowText(slow.Vio, 1) << " / "
                                              << viotest::RowText(apart.Vio, 1);
                                VIO::PreferAvx2(avx2);
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
    VIO::PreferAvx2(avx2);
    EXPECT_TRUE(fast.Vio.ScreenValidateEndCell());
    EXPECT_GT(cases, 8 * 20 * 40 * 5);
}

// Runs placed anywhere on the screen, in one call, leave what WriteCells
// leaves run after run: single cells in one plain style and in changing
// ones, a cell over either half of a double-width pair, styles the profile
// may colour and a field's, wide characters and marks, a later run over an
// earlier one, runs outside the screen and empty ones; the cursor stays.
TEST(VioCells, WritePlacedRunsLeavesTheCellsOfOneWriteCellsPerRun)
{
    std::wstring const text = L"a" L"b" L"c" L"d" L"\u4E2D" L"e" L"f" L"g" L"h" L"\u0301" L"ij" L"k" L"l" L"m" L"n" L"o"
                              L"p" L"q" L"\U0001F600" L"r" L"st";
    std::vector<VIOPLACEDRUN> const runs = {
        {3, 0, 1, 0, 1, -1},                   // "a"
        {7, 2, 1, 0, 1, -1},                   // "b", the same style on another row
        {5, 1, 1, 0, 3, 4},                    // "c" in other colours
        {0, 2, 1, VIOATTR_INVERSE, 3, 4},      // "d" in an attribute of its own
        {10, 1, 1, 0, 5, 6},                   // a wide character alone
        {11, 1, 1, 0, 5, 6},                   // "e" over its right half
        {12, 0, 1, VIOATTR_UNDERLINE, 2, -1},  // "f", a style the profile may colour
        {13, 0, 1, VIOATTR_BLINK, 2, -1},      // "g", blinking
        {14, 0, 1, VIOATTR_FIELD, 2, -1},      // "h", a field's
        {8, 2, 1, 0, 1, -1},                   // a mark alone after "b"'s cell
        {2, 3, 2, 0, 7, 8},                    // "ij"
        {3, 3, 1, 0, 9, 9},                    // "k" over "j"
        {20, 1, 1, 0, 1, 2},                   // "l" right of the screen
        {0, 4, 1, 0, 1, 2},                    // "m" below it
        {-1, 0, 1, 0, 1, 2},                   // "n" left of it
        {0, -1, 1, 0, 1, 2},                   // "o" above it
        {1, 1, 0, 0, 1, 2},                    // nothing
        {19, 3, 1, 0, 1, 2},                   // "p" in the last column
        {6, 0, 1, 0, 4, 4},                    // "q"
        {16, 2, 1, 0, 4, 4},                   // a character beyond U+FFFF alone
        {0, 0, 1, 0, 4, 4},                    // "r"
        {18, 0, 2, 0, 4, 4},                   // "st", cut at the row's end
    };
    auto screen = [&](bool together) {
        auto s = std::make_unique<SCREEN>(20, 4);
        s->Vio.SetCursorPos(4, 2);
        for (int y = 0; y < 4; ++y)
            s->Vio.WriteCells(0, y, L"0123456789abcdefghij", 20, 0, 1, 2);
        s->Vio.WriteCells(6, 0, L"\u4E2D", 1, 0, 1, 2); // a pair under "q"'s cell
        if (together) {
            s->Vio.WritePlacedRuns(text.c_str(), runs.data(), int(runs.size()));
        } else {
            wchar_t const* at = text.c_str();
            for (VIOPLACEDRUN const& r : runs) {
                s->Vio.WriteCells(r.X, r.Y, at, r.Count, r.Attrib, r.Fore, r.Back);
                at += r.Count;
            }
        }
        return s;
    };
    auto const together = screen(true), apart = screen(false);
    ExpectSameCells(*together, *apart, 4);
    EXPECT_EQ(viotest::RowText(together->Vio, 1), "01234c6789 ecdefghij"); // the pair broken by "e"
    int x = 0, y = 0;
    together->Vio.GetCursorPos(&x, &y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 2);
    EXPECT_TRUE(together->Vio.ScreenValidateEndCell());
}

// ---- Text output ----

// Text mixing widths through conputws: whole, in pieces cut anywhere (rows
// of plain text go eight cells at a time with AVX2, or four, text in other
// scripts eight characters of one or two cells at a time, the others and
// the row's end the careful way), and one character per call (never more at
// a time) leave the same cells bit for bit, the same cursor and the same
// scroll-back. The text wraps at the row's end on its own here (a wide
// character in the last column too), overwrites halves of pairs and fields'
// cells after a carriage return, backspace or move, and changes its style.
TEST(VioText, WritesOfMixedWidthsGiveTheCellsOfOneCharacterAtATime)
{
    bool const avx2 = VIO::PreferAvx2(true);
    for (bool const eights : {true, false}) {
        if (eights && !avx2)
            continue;
        VIO::PreferAvx2(eights);
        SCOPED_TRACE(eights ? "eight cells at a time" : "four cells at a time");
        static char32_t const pieces[] = {U'a', U'z', U' ', U'~', U'\u00e9', U'\u0101', U'\u03b1', U'\u2500',
                                          U'\u4e2d', U'\uac00', U'\uff21', U'\u0301', U'\u200d', U'\U0001f600',
                                          U'\U0001d400', U'\U0001d167', U'\r', U'\n', U'\b', U'\t', U'\x07'};
        static char32_t const words[] = {U'\u03b1', U'\u0416', U'\u2500', U'\u2593', U'\u4e2d', U'\uac00',
                                         U'\uff21', U'\u3042', U' ', U'\u00e9', U'x'};
        struct STEP {
            std::wstring Text;
            int Attrib = -1; // else a style and a cursor position first
            int X = 0, Y = 0;
        };
        std::mt19937 rng(99);
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::vector<STEP> steps;
            for (int k = 0; k < 300; ++k) {
                STEP step;
                if (rng() % 4 == 0) {
                    static int const attribs[] = {0, VIOATTR_INVERSE | VIOATTR_UNDERLINE, VIOATTR_FIELD};
                    step.Attrib = attribs[rng() % 3];
                    step.X = int(rng() % 40);
                    step.Y = int(rng() % 8);
                }
                // Plain runs (four cells at a time), words of other scripts
                // of one or two cells each (eight at a time, the odd mark
                // or character beyond U+FFFF among them), or any characters.
                int const kind = int(rng() % 4);
                for (int n = 1 + int(rng() % 90); n > 0; --n) {
                    char32_t c = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
                    if (kind == 0)
                        c = char32_t(U'a' + rng() % 26);
                    else if (kind == 1 && rng() % 24 != 0)
                        c = words[rng() % (sizeof words / sizeof words[0])];
                    step.Text.push_back(wchar_t(c));
                }
                steps.push_back(step);
            }
            auto run = [&](SCREEN& s, bool whole) {
                std::mt19937 cuts(round);
                for (STEP const& step : steps) {
                    if (step.Attrib >= 0) {
                        s.Vio.Do(VIODO_ATTRIB, step.Attrib, 0);
                        s.Vio.SetCursorPos(step.X, step.Y);
                    }
                    for (size_t at = 0; at < step.Text.size();) {
                        size_t const n = whole ? std::min<size_t>(1 + cuts() % 40, step.Text.size() - at) : 1;
                        s.Vio.conputws(step.Text.data() + at, long(n));
                        at += n;
                    }
                }
            };
            SCREEN whole(40, 8, 500), single(40, 8, 500);
            run(whole, true);
            run(single, false);
            for (int y = 0; y < 8; ++y) {
                VIOCELL const* a = whole.Vio.AccessVioCell(0, y, 0);
                VIOCELL const* b = single.Vio.AccessVioCell(0, y, 0);
                for (int x = 0; x < 40; ++x)
                    ASSERT_EQ(vioutils::Bits(a[x]), vioutils::Bits(b[x])) << "cell " << x << "," << y;
            }
            int wx = 0, wy = 0, sx = 0, sy = 0;
            whole.Vio.GetCursorPos(&wx, &wy);
            single.Vio.GetCursorPos(&sx, &sy);
            EXPECT_EQ(std::pair(wx, wy), std::pair(sx, sy));
            ASSERT_EQ(whole.Scrollback.QueryFilled(), single.Scrollback.QueryFilled());
            EXPECT_GT(whole.Scrollback.QueryFilled(), 100);
            for (int line = 0; line < whole.Scrollback.QueryFilled(); ++line) {
                VIOCELL a[40] = {}, b[40] = {};
                ASSERT_EQ(whole.Scrollback.UnpackLine(line, a, 40), single.Scrollback.UnpackLine(line, b, 40));
                for (int x = 0; x < 40; ++x)
                    ASSERT_EQ(vioutils::Bits(a[x]), vioutils::Bits(b[x])) << "line " << line << " cell " << x;
            }
            EXPECT_TRUE(whole.Vio.ScreenValidateEndCell());
        }
    }
    VIO::PreferAvx2(true);
}

// Text whose cells the caller counted (PutMeasured) leaves what the same
// text through conputws leaves, where the counts are right and where they
// are not the screen's to take: controls counted as text, a lone
// surrogate, characters beyond U+FFFF and past U+DFFF counted the other
// width, marks and ordinary characters given counts that are no width.
// Each case starts over cells of both widths (halves of pairs to break),
// wraps at the row's end (a wide character in the last column too) and
// scrolls. The screen takes a count of 1 or 2 for the others as given.
TEST(VioText, CountedTextGivesTheCellsOfItsOwnLookups)
{
    struct CASE {
        char const* Name;
        std::wstring Before; // through conputws first, on both screens
        std::wstring Text;
    } const cases[] = {
        {"mixed scripts in eights", L"",
         L"ab \u03b1\u03b2\u03b3\u03b4 \u2500\u2502\u2500\u2502\u2500 \u4e2d\u6587\u4e2d x \u00e9\u00fc\u0101\u0416 "
         L"xyz\r\n\u3042\u3044\u3046\u3048\u304a\u3042\u3044\u3046\u3048\u304a\u3042\u3044 q\r\n"},
        {"a wide character meets the last column", L"",
         L"abcdefghijklmnopqrs\u4e2d\u6587\u03b1\u03b2\u03b3\u03b4\u03b5\u03b6\u03b7\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d"
         L"\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d"},
        {"marks first in a run and among eights", L"x",
         L"\u0301\u0308\u03b1\u03b2\u4e2d\u0301\u6587\u03b3\u03b4\u200d\u03b5\u2500\u2502\u2500\u20dd\u2502\r\n"},
        {"surrogates and characters beyond U+FFFF", L"",
         L"\u03b1\u03b2\xd800\u03b3\u03b4\u03b5\u03b6\u03b7\U0001f600\u03b8\U00020000\u03b9\U0001d400\u03ba\xdfff"
         L"\u03bb\u03bc\u03bd\U0001d167\u03be\u03bf\u03c0\u03c1\r\n"},
        {"the plane's last part", L"",
         L"\uff21\uff22\uff61\ufffd\ue000\u03b1\u03b2\u03b3\u03b4\uff21\uff21\uff21\uff21\uff21\uff21\uff21\uff21\r\n"},
        {"controls among the text", L"",
         L"\u03b1\u03b2\t\u03b3\u03b4\u03b5\u03b6\u03b7\u03b8\b\b\u4e2d\x07\u03b9\u03ba\u03bb\u03bc\u03bd\n"
         L"\u03be\r\u03bf\u03c0\u03c1\u03c2\u03c3\u03c4\u03c5\u03c6\r\n"},
    };
    // Right counts: each character's width (UNICODE::CellWidth), 3 for a
    // control. Wrong counts: the other width (or 3) where the screen takes
    // no count, and no width at all for the others that are not of one or
    // two cells.
    auto count = [](wchar_t c, bool wrong) -> uint8_t {
        uint32_t const u = uint32_t(c);
        if (u < 0x20)
            return wrong ? 1 : 3;
        bool const surrogate = (u & 0xFFFFF800) == 0xD800;
        int const w = surrogate ? 1 : UNICODE::CellWidth(u);
        if (!wrong)
            return uint8_t(w);
        if (u >= 0xD800)
            return uint8_t(w == 2 ? 1 : 2);
        return w == 0 ? 7 : uint8_t(w);
    };
    for (CASE const& c : cases) {
        for (bool const wrong : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (wrong ? ", wrong counts" : ", right counts"));
            std::wstring text;
            for (int k = 0; k < 6; ++k)
                text += c.Text;
            std::vector<uint8_t> counts;
            for (wchar_t const ch : text)
                counts.push_back(count(ch, wrong));
            SCREEN looked(20, 4, 100), counted(20, 4, 100);
            for (SCREEN* s : {&looked, &counted}) {
                for (int y = 0; y < 4; ++y)
                    s->Vio.WriteCells(0, y, L"a\u4e2db\u6587\u6587cdefghij\u4e2dklm\u4e2d", 16, 0, 1, 2);
                s->Vio.SetCursorPos(3, 1);
                s->Vio.conputws(c.Before.data(), long(c.Before.size()));
            }
            looked.Vio.conputws(text.data(), long(text.size()));
            counted.Vio.PutMeasured(text.data(), counts.data(), long(text.size()));
            for (int y = 0; y < 4; ++y) {
                VIOCELL const* a = looked.Vio.AccessVioCell(0, y, 0);
                VIOCELL const* b = counted.Vio.AccessVioCell(0, y, 0);
                for (int x = 0; x < 20; ++x)
                    ASSERT_EQ(vioutils::Bits(a[x]), vioutils::Bits(b[x])) << "cell " << x << "," << y;
                EXPECT_EQ(viotest::RowText(looked.Vio, y), viotest::RowText(counted.Vio, y));
            }
            int lx = 0, ly = 0, cx = 0, cy = 0;
            looked.Vio.GetCursorPos(&lx, &ly);
            counted.Vio.GetCursorPos(&cx, &cy);
            EXPECT_EQ(std::pair(lx, ly), std::pair(cx, cy));
            ASSERT_EQ(looked.Scrollback.QueryFilled(), counted.Scrollback.QueryFilled());
            EXPECT_GT(looked.Scrollback.QueryFilled(), 3);
            for (int line = 0; line < looked.Scrollback.QueryFilled(); ++line)
                EXPECT_EQ(viotest::ScrollbackText(looked.Scrollback, line),
                          viotest::ScrollbackText(counted.Scrollback, line))
                    << "line " << line;
            EXPECT_TRUE(counted.Vio.ScreenValidateEndCell());
        }
    }
    // A wide character of the Basic Multilingual Plane counted as one cell
    // (eight together) is written in one: the count is taken, not looked up.
    SCREEN s(20, 2, 0);
    std::wstring const text = L"\u4e2d\u6587\u4e2d\u6587abcd";
    uint8_t const ones[] = {1, 1, 1, 1, 1, 1, 1, 1};
    s.Vio.PutMeasured(text.data(), ones, long(text.size()));
    int x = 0, y = 0;
    s.Vio.GetCursorPos(&x, &y);
    EXPECT_EQ(std::pair(x, y), std::pair(8, 0));
    EXPECT_EQ(s.Vio.AccessVioCell(1, 0, 0)->c, 0x6587);
}

// Counted text of every kind, at random (the emulation's batches: words of
// one script, mixed scripts, marks, surrogates, characters beyond U+FFFF,
// controls among them and CR LF line ends), written in pieces cut anywhere
// from random places and styles over cells holding halves of pairs and
// fields' cells, on rows of several widths: with the counts (the eights
// from the text's first character, AVX2 or not) it leaves what conputws
// leaves, bit for bit, with the cursor and the scroll-back.
TEST(VioText, CountedTextAtRandomGivesTheCellsOfConputws)
{
    bool const avx2 = VIO::PreferAvx2(true);
    static char32_t const any[] = {U'a',      U' ',      U'~',      U'\u00a0', U'\u00e9', U'\u0101', U'\u03b1',
                                   U'\u0416', U'\u2500', U'\u2593', U'\u4e2d', U'\uac00', U'\uff21', U'\u3042',
                                   U'\u0301', U'\u20dd', U'\u200d', char32_t(0xD800), char32_t(0xDFFF), U'\ue000', U'\ufffd',
                                   U'\U0001f600', U'\U00020000', U'\r',  U'\n',     U'\b',     U'\t',     U'\x07'};
    static char32_t const word[] = {U'\u03b1', U'\u0416', U'\u2500', U'\u4e2d', U'\u3042', U'\u00e9', U'x', U'\uff21'};
    auto count = [](wchar_t c) -> uint8_t {
        uint32_t const u = uint32_t(c);
        if (u < 0x20)
            return 3;
        return uint8_t((u & 0xFFFFF800) == 0xD800 ? 1 : UNICODE::CellWidth(u));
    };
    for (int const width : {17, 40, 80}) {
        std::mt19937 rng{unsigned(width)};
        struct STEP {
            std::wstring Text;
            int Attrib = -1; // else a style and a cursor position first
            int X = 0, Y = 0;
        };
        std::vector<STEP> steps;
        for (int k = 0; k < 400; ++k) {
            STEP step;
            if (rng() % 5 == 0) {
                static int const attribs[] = {0, VIOATTR_INVERSE, VIOATTR_FIELD, VIOATTR_BLINK};
                step.Attrib = attribs[rng() % 4];
                step.X = int(rng() % unsigned(width));
                step.Y = int(rng() % 6);
            }
            // Lines of words (one script each, or mixed), ended by CR LF.
            int const kind = int(rng() % 3);
            for (int n = 1 + int(rng() % 120); n > 0; --n) {
                char32_t c = any[rng() % (sizeof any / sizeof any[0])];
                if (kind == 0 && rng() % 40 != 0)
                    c = rng() % 6 == 0 ? U' ' : word[rng() % (sizeof word / sizeof word[0])];
                else if (kind == 1 && rng() % 30 != 0)
                    c = rng() % 5 == 0 ? U' ' : char32_t(U'A' + rng() % 26);
                if (rng() % 50 == 0) {
                    step.Text += L"\r\n";
                    continue;
                }
                step.Text.push_back(wchar_t(c));
            }
            steps.push_back(step);
        }
        enum WAY { CONPUTWS, COUNTED, COUNTED_WITHOUT_AVX2 };
        auto run = [&](SCREEN& s, WAY way) {
            VIO::PreferAvx2(way == COUNTED_WITHOUT_AVX2 ? false : avx2);
            for (int y = 0; y < 6; ++y) {
                for (int x = 0; x + 4 <= width; x += 4)
                    s.Vio.WriteCells(x, y, L"\u4e2dab", 3, (x / 4) % 3 == 2 ? VIOATTR_FIELD : 0, 1, 2);
            }
            std::mt19937 cuts(7);
            for (STEP const& step : steps) {
                if (step.Attrib >= 0) {
                    s.Vio.Do(VIODO_ATTRIB, step.Attrib, 0);
                    s.Vio.SetCursorPos(step.X, step.Y);
                }
                std::vector<uint8_t> cells;
                for (wchar_t const c : step.Text)
                    cells.push_back(count(c));
                for (size_t at = 0; at < step.Text.size();) {
                    size_t const n = std::min<size_t>(1 + cuts() % 70, step.Text.size() - at);
                    if (way == CONPUTWS)
                        s.Vio.conputws(step.Text.data() + at, long(n));
                    else
                        s.Vio.PutMeasured(step.Text.data() + at, cells.data() + at, long(n));
                    at += n;
                }
            }
            VIO::PreferAvx2(avx2);
        };
        SCREEN looked(width, 6, 1000), counted(width, 6, 1000), plain(width, 6, 1000);
        run(looked, CONPUTWS);
        run(counted, COUNTED);
        run(plain, COUNTED_WITHOUT_AVX2);
        for (SCREEN* s : {&counted, &plain}) {
            SCOPED_TRACE("width " + std::to_string(width) + (s == &plain ? ", counted without AVX2" : ", counted"));
            for (int y = 0; y < 6; ++y) {
                VIOCELL const* a = looked.Vio.AccessVioCell(0, y, 0);
                VIOCELL const* b = s->Vio.AccessVioCell(0, y, 0);
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(vioutils::Bits(a[x]), vioutils::Bits(b[x])) << "cell " << x << "," << y;
                EXPECT_EQ(viotest::RowText(looked.Vio, y), viotest::RowText(s->Vio, y));
            }
            int lx = 0, ly = 0, cx = 0, cy = 0;
            looked.Vio.GetCursorPos(&lx, &ly);
            s->Vio.GetCursorPos(&cx, &cy);
            EXPECT_EQ(std::pair(lx, ly), std::pair(cx, cy));
            ASSERT_EQ(looked.Scrollback.QueryFilled(), s->Scrollback.QueryFilled());
            EXPECT_GT(looked.Scrollback.QueryFilled(), 100);
            std::vector<VIOCELL> a(static_cast<size_t>(width)), b(static_cast<size_t>(width));
            for (int line = 0; line < looked.Scrollback.QueryFilled(); ++line) {
                ASSERT_EQ(looked.Scrollback.UnpackLine(line, a.data(), width),
                          s->Scrollback.UnpackLine(line, b.data(), width));
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(vioutils::Bits(a[size_t(x)]), vioutils::Bits(b[size_t(x)]))
                        << "line " << line << " cell " << x;
                EXPECT_EQ(viotest::ScrollbackText(looked.Scrollback, line),
                          viotest::ScrollbackText(s->Scrollback, line));
            }
            EXPECT_TRUE(s->Vio.ScreenValidateEndCell());
        }
    }
}

// Eights of characters of one and two cells in every mix (the AVX2 steps
// put a mixed eight's cells together in registers) leave what the steps
// without AVX2 leave, bit for bit, with the cursor: through conputws and
// with the emulation's counts, from columns where the sixteen cells after
// the cursor fit in the row and where they do not, over plain cells and
// over halves of pairs, an eight ended by a mark, a character beyond
// U+FFFF or a control at each place, and the text cut at each place.
TEST(VioText, MixedEightsGiveTheCellsOfTheStepsWithoutAvx2)
{
    bool const avx2 = VIO::PreferAvx2(true);
    if (!avx2)
        GTEST_SKIP() << "no AVX2";
    constexpr int kWidth = 40;
    wchar_t const narrow = L'\u03b1', wide = L'\u4e2d';
    auto eight = [&](int mask) {
        std::wstring text;
        for (int m = 0; m < 8; ++m)
            text += (mask >> m & 1) ? wide : narrow;
        return text + L"xyz";
    };
    struct CASE {
        std::wstring Text;
        size_t Cut; // the second write's first character (the text's size: one write)
    };
    std::vector<CASE> cases;
    for (int mask = 0; mask < 256; ++mask) {
        std::wstring const text = eight(mask);
        cases.push_back({text, text.size()});
    }
    for (int mask : {0x00, 0xFF, 0x55, 0xA6, 0x81}) {
        for (wchar_t const stop : {wchar_t(0x301), wchar_t(0x1F600), wchar_t(L'\r')}) {
            for (int at = 0; at < 8; ++at) {
                std::wstring text = eight(mask);
                text[size_t(at)] = stop;
                cases.push_back({text, text.size()});
            }
        }
        std::wstring const text = eight(mask);
        for (size_t cut = 1; cut < text.size(); ++cut)
            cases.push_back({text, cut});
    }
    // The cursor's columns: the row's start, sixteen cells left and fewer,
    // the last few.
    int const columns[] = {0, 5, kWidth - 18, kWidth - 17, kWidth - 16, kWidth - 12, kWidth - 9, kWidth - 8,
                           kWidth - 3};
    auto counts = [](std::wstring const& text) {
        std::vector<uint8_t> out;
        for (wchar_t const c : text)
            out.push_back(uint32_t(c) < 0x20 ? 3 : uint8_t(UNICODE::CellWidth(uint32_t(c))));
        return out;
    };
    auto run = [&](bool eights, CASE const& c, int column, bool pairs, bool measured) {
        VIO::PreferAvx2(eights);
        auto s = std::make_unique<SCREEN>(kWidth, 3, 10);
        for (int y = 0; y < 3; ++y) {
            s->Vio.WriteCells(0, y, L"0123456789abcdefghijklmnopqrstuvwxyzABCD", kWidth, 0, 1, 2);
            if (pairs)
                for (int x = 1; x < kWidth; x += 7)
                    s->Vio.WriteCells(x, y, &wide, 1, 0, 1, 2);
        }
        s->Vio.SetCursorPos(column, 1);
        std::vector<uint8_t> const cells = counts(c.Text);
        for (auto [from, to] : {std::pair(size_t(0), c.Cut), std::pair(c.Cut, c.Text.size())}) {
            if (from == to)
                continue;
            if (measured)
                s->Vio.PutMeasured(c.Text.data() + from, cells.data() + from, long(to - from));
            else
                s->Vio.conputws(c.Text.data() + from, long(to - from));
        }
        return s;
    };
    for (CASE const& c : cases) {
        for (int const column : columns) {
            for (bool const pairs : {false, true}) {
                for (bool const measured : {false, true}) {
                    auto const with = run(true, c, column, pairs, measured);
                    auto const without = run(false, c, column, pairs, measured);
                    for (int y = 0; y < 3; ++y) {
                        VIOCELL const* a = with->Vio.AccessVioCell(0, y, 0);
                        VIOCELL const* b = without->Vio.AccessVioCell(0, y, 0);
                        for (int x = 0; x < kWidth; ++x)
                            ASSERT_EQ(vioutils::Bits(a[x]), vioutils::Bits(b[x]))
                                << "cell " << x << "," << y << " text "
                                << viotest::Utf8(std::u32string(c.Text.begin(), c.Text.end())) << " cut " << c.Cut << " column " << column << (pairs ? " over pairs" : "")
                                << (measured ? " counted" : "");
                    }
                    int ax = 0, ay = 0, bx = 0, by = 0;
                    with->Vio.GetCursorPos(&ax, &ay);
                    without->Vio.GetCursorPos(&bx, &by);
                    ASSERT_EQ(std::pair(ax, ay), std::pair(bx, by));
                }
            }
        }
    }
    VIO::PreferAvx2(true);
}

// A line feed at the bottom moves the whole screen as ScrollArea does: rows of wide characters (one whose
// halves the top row or the bottom row cut), fields, blinking text and
// colours, the blank row in each style, a marked area, and enough scrolls
// that the row table moves back to its start. The cells, the cursor and
// the scroll-back come out bit for bit the same. The line feeds fill the
// blank rows with AVX2 where the processor has it, ScrollArea without, in
// rows of a width that leaves cells after the last step of sixteen and of
// four.
TEST(VioText, LineFeedsScrollTheScreenAsScrollAreaDoes)
{
    struct CASE {
        char const* Name;
        int Attrib;   // the style of the blank rows
        bool Mark;    // a marked area to clear
    } const cases[] = {
        {"plain", 0, false},
        {"inverse blanks, marked area", VIOATTR_INVERSE, true},
        {"blinking blanks", VIOATTR_BLINK, false},
        {"field blanks", VIOATTR_FIELD, false},
    };
    bool const avx2 = VIO::PreferAvx2(true);
    for (int const width : {12, 21}) {
        for (CASE const& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + ", width " + std::to_string(width));
            SCREEN fed(width, 5, 500), scrolled(width, 5, 500);
            std::mt19937 rng(5);
            for (int round = 0; round < 200; ++round) {
                // A row of characters of one or two cells in a style of its
                // own, from column 0 or 1 (so that a pair may start anywhere).
                std::wstring text;
                for (int k = 0; k < 7; ++k)
                    text.push_back(rng() % 3 == 0 ? L'\u4e2d' : wchar_t(L'a' + rng() % 26));
                int const attrib = int(rng() % 4 == 0 ? VIOATTR_FIELD : rng() % 3 == 0 ? VIOATTR_BLINK : 0);
                int const x = int(rng() % 2), y = int(rng() % 5), fore = int(rng() % 16);
                for (SCREEN* s : {&fed, &scrolled}) {
                    s->Vio.WriteCells(x, y, text.data(), int(text.size()), attrib, fore, 0);
                    s->Vio.Do(VIODO_ATTRIB, c.Attrib, 0);
                    if (c.Mark)
                        s->Vio.SetMarkArea(VIOMARK_STREAM, 1, 1, 5, 2, 0);
                    s->Vio.SetCursorPos(3, 4);
                }
                VIO::PreferAvx2(avx2);
                fed.Vio.conputws(L"\n", 1);
                VIO::PreferAvx2(false);
                scrolled.Vio.ScrollArea(0, 0, width - 1, 4, 1, VIOSCROLL_UP);
                scrolled.Vio.SetCursorPos(3, 4);
                for (int row = 0; row < 5; ++row) {
                    VIOCELL const* a = fed.Vio.AccessVioCell(0, row, 0);
                    VIOCELL const* b = scrolled.Vio.AccessVioCell(0, row, 0);
                    for (int col = 0; col < width; ++col)
                        ASSERT_EQ(vioutils::Bits(a[col]), vioutils::Bits(b[col]))
                            << "round " << round << " cell " << col << "," << row;
                }
            }
            int fx = 0, fy = 0, sx = 0, sy = 0;
            fed.Vio.GetCursorPos(&fx, &fy);
            scrolled.Vio.GetCursorPos(&sx, &sy);
            EXPECT_EQ(std::pair(fx, fy), std::pair(sx, sy));
            ASSERT_EQ(fed.Scrollback.QueryFilled(), scrolled.Scrollback.QueryFilled());
            EXPECT_EQ(fed.Scrollback.QueryFilled(), 200) << "every line feed stored its row";
            for (int line = 0; line < fed.Scrollback.QueryFilled(); ++line) {
                VIOCELL a[21] = {}, b[21] = {};
                ASSERT_EQ(fed.Scrollback.UnpackLine(line, a, width), scrolled.Scrollback.UnpackLine(line, b, width));
                for (int col = 0; col < width; ++col)
                    ASSERT_EQ(vioutils::Bits(a[col]), vioutils::Bits(b[col])) << "line " << line << " cell " << col;
            }
            int mode = -1;
            fed.Vio.GetMarkArea(&mode, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(mode, VIOMARK_NONE) << "the scroll cleared the marked area";
            EXPECT_TRUE(fed.Vio.ScreenValidateEndCell());
            EXPECT_TRUE(scrolled.Vio.ScreenValidateEndCell());
        }
    }
    VIO::PreferAvx2(true);
}

// Rows of text each ended by CR LF (a flood of text): the writer takes the
// line end (the row's line-end mark, the line feed, the scroll at the
// bottom) and goes on with the next row in the same call. One write of it
// all must leave what one character per call leaves: the cells bit for bit
// with their line-end marks, the cursor and the scroll-back. Rows empty,
// short, one short of the row's end, full and longer than the row, a wide
// character at the row's end, other scripts, marks and controls right
// after a line end, a CR or an LF alone, in styles plain, inverse,
// blinking and a field's.
TEST(VioText, RowsEndedByCrLfGiveTheCellsOfOneCharacterAtATime)
{
    struct CASE {
        char const* Name;
        wchar_t const* Text;
    } const cases[] = {
        {"short rows", L"abc\r\ndefgh\r\nij\r\n"},
        {"empty rows", L"\r\n\r\nx\r\n\r\n"},
        {"a row one short of the end", L"0123456789012345678\r\nnext\r\n"},
        {"a full row", L"01234567890123456789\r\nnext\r\n"},
        {"a row longer than the screen", L"0123456789012345678901234\r\nshort\r\n"},
        {"wide characters to the row's end",
         L"abcdefghijklmnopqr\u4e2d\r\n\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\r\n"},
        {"other scripts", L"\u03b1\u03b2\u03b3 \u0416\u2500\r\nplain after\r\n\u3042\u3044\r\n"},
        {"a mark after the line end", L"abc\r\n\u0301def\r\n"},
        {"controls after the line end", L"abc\r\n\bdef\r\n\tghi\r\n\r\r\nxy\r\n"},
        {"a CR or an LF alone", L"abcdef\rXY\r\nlf\nalone\r\nend"},
        {"a line end at the very end", L"abc\r\ndef\r"},
        {"eights of text, then the line end",
         L"abcdefghabcdefgh\r\nabcdefgh\r\nabcdefghi\r\nabcdefghabcdefghabc\r\n"},
    };
    static int const styles[] = {0, VIOATTR_INVERSE, VIOATTR_BLINK, VIOATTR_FIELD};
    bool const avx2 = VIO::PreferAvx2(true);
    for (bool const eights : {true, false}) {
        if (eights && !avx2)
            continue;
        VIO::PreferAvx2(eights);
        for (CASE const& c : cases) {
            for (int const style : styles) {
                SCOPED_TRACE(std::string(c.Name) + ", style " + std::to_string(style) +
                             (eights ? ", eight cells at a time" : ", four cells at a time"));
                // Enough rows of it to scroll several times, over cells
                // written before (halves of pairs to break).
                std::wstring text;
                for (int k = 0; k < 4; ++k)
                    text += c.Text;
                SCREEN whole(20, 4, 200), single(20, 4, 200);
                for (SCREEN* s : {&whole, &single}) {
                    for (int y = 0; y < 4; ++y)
                        s->Vio.WriteCells(0, y, L"\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d", 6, 0, 3, 0);
                    s->Vio.Do(VIODO_ATTRIB, style, 0);
                    s->Vio.SetCursorPos(0, 2);
                }
                whole.Vio.conputws(text.data(), long(text.size()));
                for (wchar_t const& ch : text)
                    single.Vio.conputws(&ch, 1);
                ExpectSameCells(whole, single, 4);
                int wx = 0, wy = 0, sx = 0, sy = 0;
                whole.Vio.GetCursorPos(&wx, &wy);
                single.Vio.GetCursorPos(&sx, &sy);
                EXPECT_EQ(std::pair(wx, wy), std::pair(sx, sy));
                ASSERT_EQ(whole.Scrollback.QueryFilled(), single.Scrollback.QueryFilled());
                for (int line = 0; line < whole.Scrollback.QueryFilled(); ++line) {
                    VIOCELL a[20] = {}, b[20] = {};
                    ASSERT_EQ(whole.Scrollback.UnpackLine(line, a, 20), single.Scrollback.UnpackLine(line, b, 20));
                    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "line " << line;
                }
                EXPECT_TRUE(whole.Vio.ScreenValidateEndCell());
            }
        }
    }
    VIO::PreferAvx2(true);
}

// ---- Colours ----

TEST(VioColours, ColourNumbersMapToSystemXtermOrBlack)
{
    SCREEN s(10, 2);
    VIO& v = s.Vio;
    auto rgb = [](int r, int g, int b) { return uint32_t(r | g << 8 | b << 16); };
    struct CASE {
        int colour;
        uint32_t expected;
    } const cases[] = {
        {0, VIO::DefaultSysColors[0]},  {7, VIO::DefaultSysColors[7]},   {31, VIO::DefaultSysColors[31]},
        {260, VIO::DefaultSysColors[4]}, {271, VIO::DefaultSysColors[15]}, {300, v.GetXtermColor(44)},
        {256 + 196, rgb(255, 0, 0)},    {256 + 16, 0},                   {256 + 231, rgb(255, 255, 255)},
        {256 + 232, rgb(8, 8, 8)},      {256 + 255, rgb(238, 238, 238)}, {256 + 110, rgb(135, 175, 215)},
        {32, 0},                        {100, 0},                        {-1, 0},
        {512, 0},                       {4095, 0},
    };
    for (CASE const& c : cases)
        EXPECT_EQ(v.GetSysColor(c.colour), c.expected) << "colour " << c.colour;
    EXPECT_EQ(v.GetXtermColor(3), VIO::DefaultSysColors[3]) << "0..15 are the system colours";
}

TEST(VioColours, XtermColourTexts)
{
    struct CASE {
        char const* text;
        int index;
        uint32_t expected; // 0xFFFFFFFF: unchanged
    } const cases[] = {
        {"4;17;rgb:ff/8/1234", 17, 0x1280FF},
        {"4;18;rgb:#102030", 18, 0x302010},
        {"4;19;rgb:#abc", 19, 0xC0B0A0},
        {"4;20;RGB:FF/00/00", 20, 0x0000FF},
        {"4;21;rgbi:1/0.5/0", 21, 0x007FFF},
        {"4;22;rgb:ff", 22, 0x000000},
        {"4;23;rgb:#12345", 23, 0xFFFFFFFF},
        {"4;24;rgb:zz/00/00", 24, 0xFFFFFFFF},
        {"4;25;rgbi:1/1", 25, 0xFFFFFFFF},
        {"4;15;rgb:12/34/56", 15, 0x563412},
        {"4;0;rgb:#010203", 0, 0x030201},
        {"104;15", 15, 0xFFFFFFFF},
        {"4;256;rgb:ff/ff/ff", 256, 0xFFFFFFFF},
        {"4;", 26, 0xFFFFFFFF},
    };
    for (CASE const& c : cases) {
        SCREEN s(10, 2);
        uint32_t const before = s.Vio.GetXtermColor(c.index);
        s.Vio.SetXtermColor(c.text);
        uint32_t const want = c.expected == 0xFFFFFFFF ? before : c.expected;
        EXPECT_EQ(s.Vio.GetXtermColor(c.index), want) << c.text;
    }
}

TEST(VioColours, TheFirstSixteenEntriesAreTheScreensUntilReset)
{
    // Colour numbers 256 to 271 are the program's terminal colours until the
    // host sets them; 0 to 15 (the profile's colours) always are.
    SCREEN s(10, 2), other(10, 2);
    s.Vio.SetXtermColor("4;4;rgb:12/34/56");
    EXPECT_EQ(s.Vio.GetSysColor(260), 0x563412u);
    EXPECT_EQ(s.Vio.GetSysColor(4), VIO::DefaultSysColors[4]);
    EXPECT_EQ(other.Vio.GetSysColor(260), VIO::DefaultSysColors[4]);
    uint32_t fore = 0;
    s.Vio.AttribToColors(VIOATTR_BRIGHT, 256 + 12, 256, &fore, nullptr);
    EXPECT_EQ(fore, 0x563412u) << "bold takes the colour 8 away, as for 0 to 15";
    for (char const* text : {"104;5", "104;4x", "104;-1", "104;16"}) {
        s.Vio.SetXtermColor(text);
        EXPECT_EQ(s.Vio.GetSysColor(260), 0x563412u) << text;
    }
    s.Vio.SetXtermColor("104;4");
    EXPECT_EQ(s.Vio.GetSysColor(260), VIO::DefaultSysColors[4]);
}

TEST(VioColours, AttribToColorsAppliesTheRulesInOrder)
{
    SCREEN s(10, 2);
    VIO& v = s.Vio;
    auto sys = [&](int n) { return v.GetSysColor(n); };
    struct CASE {
        char const* what;
        int attrib, fore, back, mark;
        bool plain, inverseScreen, phase;
        uint32_t f, b;
    };
    CASE const cases[] = {
        {"plain", 0, 3, 0, 0, false, false, false, sys(3), sys(0)},
        {"bright 3 is 11", VIOATTR_BRIGHT, 3, 0, 0, false, false, false, sys(11), sys(0)},
        {"bright 11 is 3", VIOATTR_BRIGHT, 11, 0, 0, false, false, false, sys(3), sys(0)},
        {"bright 20 loses 8", VIOATTR_BRIGHT, 20, 0, 0, false, false, false, sys(12), sys(0)},
        {"bright 300 stays", VIOATTR_BRIGHT, 300, 0, 0, false, false, false, sys(300), sys(0)},
        {"inverse", VIOATTR_INVERSE, 3, 4, 0, false, false, false, sys(4), sys(3)},
        {"highlight without mark colour swaps", VIOATTR_HIGHLIGHT, 3, 4, 0, false, false, false, sys(4), sys(3)},
        {"highlight and inverse cancel", VIOATTR_HIGHLIGHT | VIOATTR_INVERSE, 3, 4, 0, false, false, false, sys(3),
         sys(4)},
        {"mark colour", VIOATTR_HIGHLIGHT, 3, 4, 2 + 1, false, false, false, sys(3), sys(2)},
        {"mark colour equal to fore", VIOATTR_HIGHLIGHT, 2, 4, 2 + 1, false, false, false, sys(15), sys(2)},
        {"mark colour 15 equal to fore", VIOATTR_HIGHLIGHT, 15, 4, 15 + 1, false, false, false, sys(0), sys(15)},
        {"bright on the profile's text colour keeps it", VIOATTR_BRIGHT, 7, 0, 0, false, false, false, sys(7),
         sys(0)},
        {"invisible", VIOATTR_INVISIBLE, 3, 4, 0, false, false, false, sys(4), sys(4)},
        // Hidden text takes the background the cell shows, after the swaps.
        {"invisible on an inverse cell", VIOATTR_INVISIBLE | VIOATTR_INVERSE, 3, 4, 0, false, false, false, sys(3),
         sys(3)},
        {"invisible on a reversed screen", VIOATTR_INVISIBLE, 3, 4, 0, false, true, false, sys(3), sys(3)},
        {"blink in its hidden phase", VIOATTR_BLINK, 3, 4, 0, false, false, true, sys(4), sys(4)},
        {"blink hidden on a reversed screen", VIOATTR_BLINK, 3, 4, 0, false, true, true, sys(3), sys(3)},
        {"bright on a reversed screen", VIOATTR_BRIGHT, 7, 0, 0, false, true, false, sys(0), sys(7)},
        {"blink in its shown phase", VIOATTR_BLINK, 3, 4, 0, false, false, false, sys(3), sys(4)},
        {"screen inverse last", VIOATTR_INVERSE, 3, 4, 0, false, true, false, sys(3), sys(4)},
        {"field cell: no attribute applies", VIOATTR_FIELD | VIOATTR_BRIGHT | VIOATTR_INVERSE, 3, 4, 0, false, true,
         false, sys(4), sys(3)},
        {"field cell drawn plain", VIOATTR_FIELD | VIOATTR_BRIGHT, 3, 4, 0, true, false, false, sys(11), sys(4)},
        {"half-tone", VIOATTR_DIM, 7, 0, 0, false, false, false, vioutils::Halftone(sys(7), false),
         vioutils::Halftone(sys(0), true)},
    };
    for (CASE const& c : cases) {
        v.Profile.ColorMark = c.mark;
        v.AttrCellsPlain = c.plain;
        v.SetInverse(c.inverseScreen);
        v.BlinkPhase = c.phase;
        uint32_t f = 1, b = 1;
        v.AttribToColors(c.attrib, c.fore, c.back, &f, &b);
        EXPECT_EQ(f, c.f) << c.what;
        EXPECT_EQ(b, c.b) << c.what;
        v.AttribToColors(c.attrib, c.fore, c.back, nullptr, nullptr);
    }
    // The half-tone blend moves a colour a little toward its tint.
    EXPECT_EQ(vioutils::Halftone(0x000000, true), OSYS::CalcColorBlend(0, 0x78A0A0, 18));
    EXPECT_EQ(vioutils::Halftone(0x808080, false), OSYS::CalcColorBlend(0x808080, 0x003740, 5));
}

TEST(VioColours, BackgroundWithTransparency)
{
    SCREEN s(10, 2);
    s.Vio.Profile.ColorBack = 4;
    EXPECT_EQ(s.Vio.GetBackgroundColorRGB(0), VIO::DefaultSysColors[4]);
    s.Vio.Profile.Transparency = 50;
    EXPECT_EQ(s.Vio.GetBackgroundColorRGB(1), VIO::DefaultSysColors[4] | uint32_t(127) << 24);
    s.Vio.Profile.Transparency = 0;
    EXPECT_EQ(s.Vio.GetBackgroundColorRGB(1), VIO::DefaultSysColors[4]);
}

// ---- State operations ----

TEST(VioState, SetModeSetsAndClearsAttributeBits)
{
    SCREEN s(10, 2);
    struct CASE {
        int n, attrib;
    } const cases[] = {{7, 0x0080}, {1, 0x0082}, {4, 0x0092}, {5, 0x00B2}, {8, 0x01B2}, {-7, 0x0132}, {-1, 0x0130}};
    for (CASE const& c : cases) {
        s.Vio.SetMode(c.n);
        EXPECT_EQ(s.Vio.SetModeFlags(-1), c.attrib) << "SetMode(" << c.n << ")";
    }
    s.Vio.Profile.ColorFore = 2;
    s.Vio.Profile.ColorBack = 5;
    s.Vio.SetColors(1, 1);
    s.Vio.SetMode(0);
    EXPECT_EQ(s.Vio.SetModeFlags(-1), 0);
    EXPECT_EQ(s.Vio.CurFore, 2);
    EXPECT_EQ(s.Vio.GetBackgroundColor(), 5);
}

TEST(VioState, SetScreenAttrRewritesEveryCell)
{
    SCREEN s(10, 3);
    s.Vio.SetMode(7);
    std::wstring const t = L"abcdefghijklmnop";
    s.Vio.conputws(t.c_str(), long(t.size()));
    s.Vio.SetScreenAttr(-1, -1, 0);
    s.Vio.SetScreenAttr(6, -1, -1);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(s.Vio.AccessVioCell(i)->attrib, 0) << i;
        EXPECT_EQ(s.Vio.AccessVioCell(i)->back, 6u) << i;
        EXPECT_EQ(s.Vio.AccessVioCell(i)->fore, 7u) << i;
    }
}

TEST(VioState, DoCodes)
{
    testutil::ASSERTRECORDER recorder;
    SCREEN s(10, 3);
    VIO& v = s.Vio;
    EXPECT_EQ(v.Do(VIODO_ATTRIB, 0x12345, 0), 0);
    EXPECT_EQ(v.Do(VIODO_ATTRIB, -1, 0), 0x2345);
    v.Do(VIODO_COLORS, 9, -1);
    v.Do(VIODO_COLORS, -1, 4);
    EXPECT_EQ(v.CurFore, 9);
    EXPECT_EQ(v.GetBackgroundColor(), 4);

    v.Do(VIODO_SETWRAPPED, 9, 1);
    EXPECT_EQ(v.Do(VIODO_ISWRAPPED, 9, 1), 1);
    EXPECT_EQ(v.Do(VIODO_ISWRAPPED, 9, 0), 0);
    EXPECT_EQ(v.Do(VIODO_ISWRAPPED, 10, 1), 0);
    EXPECT_EQ(v.Do(VIODO_WRAPSUPPRESS, 1, 0), 0);
    EXPECT_EQ(v.Do(VIODO_WRAPSUPPRESS, -1, 0), 1);
    v.Do(VIODO_SETWRAPPED, 9, 2);
    EXPECT_EQ(v.Do(VIODO_ISWRAPPED, 9, 2), 0) << "suppressed";
    v.Do(VIODO_SETWRAPPED, 99, 99);
    v.Do(VIODO_LINEEND, 3, 2);
    v.Do(VIODO_LINEEND, -1, 2);
    EXPECT_EQ(v.AccessVioCell(3, 2, 0)->attrib, VIOATTR_LINEEND);

    EXPECT_EQ(v.Do(VIODO_ALTSCREEN, 1, 0), 0);
    EXPECT_EQ(v.Do(VIODO_ALTSCREEN, 0, 0), 1);
    EXPECT_EQ(v.Do(VIODO_INHERIT, 1, 0), 0);
    EXPECT_TRUE(v.Inherit);

    v.Do(VIODO_SETCURSORTYPE, VIOCURSOR_UNDERLINE, -1);
    EXPECT_EQ(v.GetCursorType(), VIOCURSOR_UNDERLINE);
    v.SetCursorType(static_cast<signed char>(1), VIOCURSOR_CROSSHAIR);
    EXPECT_EQ(v.GetCursorType(), VIOCURSOR_BLOCK);
    EXPECT_EQ(v.CursorStyle, VIOCURSOR_CROSSHAIR);

    v.Do(VIODO_MINIMIZE, 1, 0);
    v.Do(VIODO_MINIMIZE, 0, 0);
    v.Do(VIODO_MOVEWINDOW, 40, 50);
    EXPECT_EQ(s.Host.Calls, (std::vector<std::string>{"minimize", "restore", "move 40,50"}));

    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_EQ(v.Do(VIODO_GETCURSORTYPE, 0, 0), VIOCURSOR_BLOCK);
    EXPECT_EQ(v.Do(99, 0, 0), 0);
    EXPECT_EQ(Conditions(recorder), (std::vector<std::string>{"p0==-1 && p1==-1", "FALSE"}));
}

TEST(VioState, CursorTimerFollowsTheBlinkSetting)
{
    SCREEN s(10, 3);
    EXPECT_EQ(s.Host.Timers.at(257), 333);
    s.Vio.Settings.CursorBlinkDelay = 500;
    s.Vio.SetCursorType(static_cast<signed char>(-1), -1);
    EXPECT_EQ(s.Host.Timers.at(257), 500);
    s.Vio.Cleanup();
    EXPECT_EQ(s.Host.Timers.count(257), 0u);
    EXPECT_FALSE(s.Vio.IsUpAndRunning());
}

// The blink timer runs only while something blinks, so that an idle
// window with a steady cursor sleeps.
TEST(VioState, BlinkTimerRunsOnlyWhileSomethingBlinks)
{
    SCREEN s(10, 3);
    auto running = [&] { return s.Host.Timers.count(257) == 1; };
    ASSERT_TRUE(running()) << "a blinking cursor";
    s.Vio.SetCursorType(static_cast<signed char>(-1), VIOCURSOR_STEADY);
    EXPECT_FALSE(running()) << "a steady cursor";

    // Blinking text starts it; the tick that finds none left stops it.
    s.Vio.SetMode(5);
    s.Vio.WriteWideByte(L'B', 2, 1, 1, -1);
    s.Vio.SetMode(-5);
    ASSERT_TRUE(running()) << "blinking text";
    s.Vio.OnTimer(257);
    EXPECT_TRUE(running()) << "the text still blinks";
    s.Vio.WriteWideByte(L'b', 2, 1, 1, -1);
    s.Vio.OnTimer(257);
    EXPECT_FALSE(running()) << "no blinking text left";
    // A start that arrives late (asked for on another thread) is stopped
    // by the next tick.
    s.Host.Timers[257] = 333;
    s.Vio.OnTimer(257);
    EXPECT_FALSE(running());

    // A blinking cursor blinks only while it is on and its window focused.
    s.Vio.SetCursorType(static_cast<signed char>(-1), VIOCURSOR_BLINKING);
    EXPECT_TRUE(running());
    s.Vio.OnFocusLost();
    EXPECT_FALSE(running()) << "unfocused";
    s.Vio.OnFocusAcquired();
    EXPECT_TRUE(running()) << "focused again";
    s.Vio.Do(VIODO_CURSORONOFF, 0, 0);
    EXPECT_FALSE(running()) << "cursor off";
    s.Vio.Do(VIODO_CURSORONOFF, 1, 0);
    EXPECT_TRUE(running()) << "cursor on";
}

TEST(VioState, CursorOnReflectsFocus)
{
    SCREEN s(10, 3);
    EXPECT_EQ(s.Vio.CursorState, 1);
    s.Host.Focus = false;
    s.Vio.SetCursorOnOff(1);
    EXPECT_EQ(s.Vio.CursorState, -1);
    s.Vio.OnFocusAcquired();
    EXPECT_EQ(s.Vio.CursorState, 1);
    s.Vio.OnFocusLost();
    EXPECT_EQ(s.Vio.CursorState, -1);
    s.Vio.SetCursorOnOff(0);
    EXPECT_EQ(s.Vio.CursorState, 0);
}

// ---- Reading ----

TEST(VioRead, GetStringSkipsRightHalvesAndReportsTheWrap)
{
    SCREEN s(6, 3);
    std::wstring const t(L"ab\u4E2Dcdefg\0h", 10);
    s.Vio.conputws(t.c_str(), long(t.size()));
    wchar_t buf[32] = {};
    signed char wrapped = -1;
    int length = 6;
    s.Vio.GetString(buf, &length, 0, 0, &wrapped);
    EXPECT_EQ(std::wstring(buf, size_t(length)), L"ab\u4E2Dcd");
    EXPECT_EQ(wrapped, 1);
    length = 12;
    s.Vio.GetString(buf, &length, 2, 0, &wrapped);
    EXPECT_EQ(std::wstring(buf, size_t(length)), L"\u4E2Dcdefg h   ");
    EXPECT_EQ(wrapped, 0);
    length = 100;
    s.Vio.GetString(buf, &length, 0, 2, &wrapped);
    EXPECT_EQ(length, 6) << "stops at the end of the screen";
    for (auto const& bad : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {0, 3}})
    {
        length = 5;
        s.Vio.GetString(buf, &length, bad.first, bad.second, &wrapped);
        EXPECT_EQ(length, 0);
    }
    length = 5;
    s.Vio.GetString(static_cast<wchar_t*>(nullptr), &length, 0, 0, &wrapped);
    EXPECT_EQ(length, 0);

    char bytes[16] = {};
    length = 6;
    s.Vio.GetString(bytes, &length, 0, 0, 1252, &wrapped);
    ASSERT_EQ(length, 5);
    EXPECT_EQ(std::string(bytes, 2), "ab");
    EXPECT_EQ(std::string(bytes + 3, 2), "cd");

    VIOCELL cells[40];
    int count = 40;
    s.Vio.GetCells(cells, &count, 4, 2);
    EXPECT_EQ(count, 2);
    count = 4;
    s.Vio.GetCells(nullptr, &count, 0, 0);
    EXPECT_EQ(count, 0);
}

TEST(VioRead, CharactersWithMarksAndBeyondTheBmpAreReadWhole)
{
    SCREEN s(6, 2);
    std::wstring const t = L"e\u0301\U0001F600x\U0001D400";
    s.Vio.conputws(t.c_str(), long(t.size()));
    wchar_t buf[32] = {};
    signed char wrapped = -1;
    // The wide form gives every character within its buffer; a cell whose
    // text does not fit whole is left out with the rest.
    struct {
        int room;
        std::wstring text;
    } const cases[] = {
        {6, L"e\u0301\U0001F600x\U0001D400 "}, {2, L"e\u0301"}, {1, L""}, {3, L"e\u0301\U0001F600"},
    };
    for (auto const& c : cases) {
        int length = c.room;
        s.Vio.GetString(buf, &length, 0, 0, &wrapped);
        EXPECT_EQ(std::wstring(buf, size_t(length)), c.text) << c.room;
    }
    std::u32string all;
    EXPECT_EQ(s.Vio.GetText(all, 12, 0, 0, &wrapped), 12);
    EXPECT_EQ(all, U"e\u0301\U0001F600x\U0001D400" + std::u32string(7, U' '));
    // The 8-bit form gives one byte a character, without the marks.
    char bytes[8] = {};
    int length = 6;
    s.Vio.GetString(bytes, &length, 0, 0, 1252, &wrapped);
    ASSERT_EQ(length, 5);
    EXPECT_EQ(std::string(bytes, 1), "e");
    EXPECT_EQ(std::string(bytes + 2, 1), "x");
}

TEST(VioChars, UnreferencedEntriesAreSweptAndReferencedOnesKept)
{
    // A stream of distinct characters beyond U+FFFF through a small screen
    // with a scroll-back: the table stays bounded by what the rows refer
    // to, and every row still reads what was written.
    SCREEN s(12, 2, 100);
    auto lineOf = [](uint32_t first) {
        std::u32string text;
        for (uint32_t k = first; k < first + 5; ++k)
            text.push_back(char32_t(0x20000 + k));
        return text;
    };
    for (uint32_t k = 0; k < 30000; k += 5) {
        std::u32string const text = lineOf(k) + U"\r\n";
        std::wstring const wide(text.begin(), text.end());
        s.Vio.conputws(wide.c_str(), long(wide.size()));
    }
    EXPECT_LE(s.Vio.Chars.Count(), 12000u) << "swept along the way";
    int const stored = s.Scrollback.QueryFilled();
    ASSERT_GE(stored, 90);
    EXPECT_EQ(viotest::RowText(s.Vio, 0), viotest::Utf8(lineOf(29995)));
    EXPECT_EQ(viotest::ScrollbackText(s.Scrollback, 0), viotest::Utf8(lineOf(29995 - 5 * stored)));
    EXPECT_EQ(viotest::ScrollbackText(s.Scrollback, stored - 1), viotest::Utf8(lineOf(29990)));
    // Cells kept aside (as an emulation keeps its other screen) still read
    // their text after a sweep has freed their entries.
    VIOCELL kept[10];
    int count = 10;
    s.Vio.GetCells(kept, &count, 0, 0);
    s.Vio.Erase(0, 0, -1, 1, ' ');
    s.Scrollback.ClearAll();
    s.Vio.SweepChars();
    EXPECT_EQ(s.Vio.Chars.Count(), 0u);
    std::u32string text;
    s.Vio.AppendCellText(kept[2], text);
    EXPECT_EQ(text, lineOf(29995).substr(1, 1));
    // Once in use again, the same text takes the same entry.
    std::wstring const again(1, wchar_t(0x20000 + 29996));
    s.Vio.SetCursorPos(0, 0);
    s.Vio.conputws(again.c_str(), 1);
    VIOCELL cell{};
    count = 1;
    s.Vio.GetCells(&cell, &count, 0, 0);
    EXPECT_EQ(vioutils::Bits(cell) & VIOCHARS::kCodeMask, vioutils::Bits(kept[2]) & VIOCHARS::kCodeMask);
}

// Stored rows of every length keep the entries their cells refer to
// through a sweep: a character beyond U+FFFF or with a mark anywhere in the
// row (in the first cells, among the middle ones, in the last ones).
TEST(VioChars, StoredRowsOfEveryLengthKeepTheirEntries)
{
    SCREEN s(30, 2, 200);
    std::vector<std::string> expected;
    for (int k = 0; k < 120; ++k) {
        // At most 28 cells (a character beyond U+FFFF here is wide): no
        // row wraps.
        std::u32string text(size_t(1 + k % 27), U'x');
        size_t const at = size_t(k * 7) % text.size();
        text[at] = k % 2 ? char32_t(0x20000 + k) : U'e';
        if (k % 2 == 0)
            text.insert(at + 1, 1, U'\u0301');
        expected.push_back(viotest::Utf8(text));
        std::u32string const line = text + U"\r\n";
        std::wstring const wide(line.begin(), line.end());
        s.Vio.conputws(wide.c_str(), long(wide.size()));
    }
    // Every entry is referenced: the sweep frees none.
    size_t const entries = s.Vio.Chars.Count();
    EXPECT_GE(entries, 60u);
    s.Vio.SweepChars();
    EXPECT_EQ(s.Vio.Chars.Count(), entries);
    int const stored = s.Scrollback.QueryFilled();
    ASSERT_EQ(stored, 119);
    for (int line = 0; line < stored; ++line)
        EXPECT_EQ(viotest::ScrollbackText(s.Scrollback, line), expected[size_t(line)]) << line;
}

// ---- Selection and links ----

TEST(VioSelect, CornersAreOrderedAndRepaintCoversOldAndNew)
{
    SCREEN s(20, 10);
    VIO& v = s.Vio;
    v.SetCellSize(8, 16);
    v.SetMarkArea(VIOMARK_STREAM, 5, 4, 2, 2, 0);
    int mode, x1, y1, x2, y2;
    EXPECT_EQ(v.GetMarkArea(&mode, &x1, &y1, &x2, &y2), VIOMARK_STREAM);
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{2, 2, 5, 4}));
    v.SetMarkArea(VIOMARK_BLOCK, 7, 1, 3, 6, 0);
    v.GetMarkArea(&mode, &x1, &y1, &x2, &y2);
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{3, 1, 7, 6}));

    // A stream selection repaints whole rows from the higher to the lower
    // of the old and new corners.
    v.SetMarkArea(VIOMARK_STREAM, 1, 3, 2, 3, 0);
    s.Host.Invalidations.clear();
    v.SetMarkArea(VIOMARK_STREAM, 0, 5, 4, 8, 1);
    ASSERT_FALSE(s.Host.Invalidations.empty());
    EXPECT_EQ(s.Host.Invalidations.back(), (RECT{0, 3 * 16, 20 * 8, 9 * 16}));
    // A block selection only the columns between.
    v.SetMarkArea(VIOMARK_BLOCK, 2, 2, 4, 3, 0);
    s.Host.Invalidations.clear();
    v.SetMarkArea(VIOMARK_BLOCK, 6, 1, 9, 2, 1);
    EXPECT_EQ(s.Host.Invalidations.back(), (RECT{2 * 8, 1 * 16, 10 * 8, 4 * 16}));

    EXPECT_EQ(v.ClearMarkArea(0), 1);
    EXPECT_EQ(v.ClearMarkArea(0), 0);
    EXPECT_EQ(v.GetMarkArea(nullptr, nullptr, nullptr, nullptr, nullptr), VIOMARK_NONE);
}

TEST(VioSelect, ScrollingClearsTheSelection)
{
    SCREEN s(10, 3);
    s.Vio.SetMarkArea(VIOMARK_STREAM, 0, 0, 3, 1, 0);
    s.Vio.ScrollArea(0, 0, 9, 2, 1, VIOSCROLL_UP);
    EXPECT_EQ(s.Vio.GetMarkArea(nullptr, nullptr, nullptr, nullptr, nullptr), VIOMARK_NONE);
}

TEST(VioLinks, HoverMarksExactlyTheLinkUnderTheMouse)
{
    SCREEN s(20, 3);
    std::wstring const t = L"see http://ex.am/ple?a=1 now, foo.bar";
    s.Vio.conputws(t.c_str(), long(t.size()));
    auto linked = [&] {
        std::string marks;
        for (int i = 0; i < 60; ++i)
            marks += (s.Vio.AccessVioCell(i)->extattr & VIOEXT_LINK) ? '^' : '.';
        return marks;
    };
    STRING link;
    EXPECT_TRUE(s.Vio.HandleMouseHover(2, 1, &link)) << "the link continues in the next row";
    EXPECT_STREQ(link.Buf(), "http://ex.am/ple?a=1");
    EXPECT_EQ(linked(), "....^^^^^^^^^^^^^^^^^^^^...................................." );
    EXPECT_FALSE(s.Vio.HandleMouseHover(33, 1, nullptr)) << "foo.bar is no link";
    EXPECT_EQ(linked(), std::string(60, '.'));
    EXPECT_TRUE(s.Vio.HandleMouseHover(5, 0, nullptr));
    EXPECT_FALSE(s.Vio.HandleMouseHover(-1, 0, nullptr));
    EXPECT_EQ(linked(), std::string(60, '.'));
}

TEST(VioLinks, UrlRule)
{
    struct CASE {
        char32_t const* word;
        bool url;
    } const cases[] = {{U"http://a.b", true}, {U"://a.b", true},  {U"ht1p://a.b", false},
                       {U"http:/a.b", false}, {U"http://ab", false}, {U"mailto:a@b.c", false}};
    for (CASE const& c : cases)
        EXPECT_EQ(vioutils::IsUrlString(c.word), c.url) << viotest::Utf8(c.word);
}

// ---- Inheritance (block-mode terminals) ----

TEST(VioInherit, FieldCellsPassTheirAttributeOn)
{
    SCREEN s(10, 2);
    VIO& v = s.Vio;
    v.Do(VIODO_INHERIT, 1, 0);
    v.WriteWideByte(L'P', 2, 6, 0, VIOATTR_PROTECTED);
    v.WriteWideByte(L'F', 1, 3, 0, VIOATTR_FIELD | VIOATTR_INVERSE | VIOATTR_BRIGHT);
    std::vector<int> attribs;
    for (int i = 0; i < 12; ++i)
        attribs.push_back(v.AccessVioCell(i)->attrib);
    int const inh = VIOATTR_INVERSE | VIOATTR_BRIGHT;
    int const prot = VIOATTR_INVERSE | VIOATTR_PROTECTED;
    EXPECT_EQ(attribs, (std::vector<int>{0, 0, 0, VIOATTR_FIELD | inh, inh, inh, prot, prot, inh, inh, inh, inh}));
    // Overwriting the field cell runs inheritance again.
    v.WriteWideByte(L'x', 1, 3, 0, 0);
    EXPECT_EQ(v.AccessVioCell(4)->attrib, 0);
    EXPECT_EQ(v.AccessVioCell(6)->attrib, VIOATTR_PROTECTED);
    // The double-width bit and the wrapped mark are the cell's own.
    v.WriteWideByte(L'F', 1, 0, 0, VIOATTR_FIELD | VIOATTR_UNDERLINE);
    std::wstring const cjk = L"\u4E2D";
    v.SetCursorPos(6, 1);
    v.conputws(cjk.c_str(), 1);
    v.Do(VIODO_INHERITNOW, 0, 0);
    EXPECT_EQ(v.AccessVioCell(16)->attrib, VIOATTR_UNDERLINE | VIOATTR_DOUBLEWIDTH);
    EXPECT_EQ(v.AccessVioCell(17)->attrib, VIOATTR_UNDERLINE | VIOATTR_DOUBLEWIDTH);
    EXPECT_EQ(v.AccessVioCell(15)->attrib, VIOATTR_UNDERLINE);
}

// ---- Dirty areas, the draw bracket and the cursor ----

class VioDirty : public ::testing::Test {
protected:
    SCREEN s{20, 5};
    void SetUp() override
    {
        s.Vio.SetCellSize(8, 16);
        s.Host.Invalidations.clear();
    }
    RECT Union()
    {
        RECT u{};
        bool first = true;
        for (RECT const& r : s.Host.Invalidations) {
            if (first) {
                u = r;
                first = false;
                continue;
            }
            u.left = std::min(u.left, r.left);
            u.top = std::min(u.top, r.top);
            u.right = std::max(u.right, r.right);
            u.bottom = std::max(u.bottom, r.bottom);
        }
        return u;
    }
};

TEST_F(VioDirty, WritesMarkOnlyTheChangedCells)
{
    s.Vio.SetCursorPos(4, 2);
    s.Host.Invalidations.clear();
    s.Vio.conputws(L"abc", 3);
    ASSERT_FALSE(s.Host.Invalidations.empty());
    EXPECT_EQ(Union(), (RECT{4 * 8, 2 * 16, 8 * 8, 3 * 16})) << "the text and the cursor's new cell";
    s.Host.Invalidations.clear();
    s.Vio.WriteWideByte(L'x', 3, 10, 4, -1);
    EXPECT_EQ(Union(), (RECT{10 * 8, 4 * 16, 13 * 8, 5 * 16}));
    // A write that runs over several rows marks them all.
    s.Host.Invalidations.clear();
    s.Vio.WriteWideByte(L'y', 25, 10, 1, -1);
    EXPECT_EQ(Union(), (RECT{0, 1 * 16, 20 * 8, 3 * 16}));
    // A run of cells written in place, plain and with a wide character.
    s.Host.Invalidations.clear();
    s.Vio.WriteCells(3, 0, L"ab", 2, 0, 7, 0);
    EXPECT_EQ(Union(), (RECT{3 * 8, 0, 5 * 8, 16}));
    s.Host.Invalidations.clear();
    s.Vio.WriteCells(15, 4, L"a\u4E2D", 2, VIOATTR_INVERSE, 7, 0);
    EXPECT_EQ(Union(), (RECT{15 * 8, 4 * 16, 18 * 8, 5 * 16}));
    // A row of double width marks twice the pixels.
    s.Vio.Do(VIODO_LINEATTR, 3, VIOLINE_DOUBLEWIDTH);
    s.Host.Invalidations.clear();
    s.Vio.WriteWideByte(L'z', 2, 2, 3, -1);
    EXPECT_EQ(Union(), (RECT{4 * 8, 3 * 16, 8 * 8, 4 * 16}));
}

TEST_F(VioDirty, BracketThrottlesAndItsEndFlushes)
{
    // A step a busy machine holds up past the period flushes where a quick
    // one does not: each "no flush" is checked when its step was quick.
    using CLOCK = std::chrono::steady_clock;
    auto quick = [](CLOCK::time_point since) { return CLOCK::now() - since < std::chrono::milliseconds(150); };
    s.Vio.Profile.JumpScroll = 3; // 166 ms: the slowest step still flushes
    auto start = CLOCK::now();
    s.Vio.SetDrawBracket(1);
    s.Vio.SetDrawBracket(1);
    s.Host.Invalidations.clear();
    s.Vio.conputws(L"a", 1);
    if (quick(start))
        EXPECT_TRUE(s.Host.Invalidations.empty()) << "within the throttle period";
    std::this_thread::sleep_for(std::chrono::milliseconds(180));
    size_t const before = s.Host.Invalidations.size();
    start = CLOCK::now();
    s.Vio.conputws(L"b", 1);
    ASSERT_EQ(s.Host.Invalidations.size(), before + 1) << "one flush after the period";
    if (before == 0)
        EXPECT_EQ(s.Host.Invalidations[0], (RECT{0, 0, 16, 16}));
    s.Vio.conputws(L"c", 1);
    s.Vio.SetDrawBracket(0);
    if (quick(start))
        EXPECT_EQ(s.Host.Invalidations.size(), before + 1) << "the inner end does not flush";
    s.Vio.SetDrawBracket(0);
    // Within a frame of the last flush the flush waits for timer 259.
    if (s.Host.Timers.count(259))
        s.Vio.OnTimer(259);
    ASSERT_GE(s.Host.Invalidations.size(), 2u) << "the outer end flushes";
    EXPECT_EQ(Union(), (RECT{0, 0, 4 * 8, 16})) << "text and the cursor shown again";
    s.Vio.SetDrawBracket(0);
}

TEST_F(VioDirty, BracketEndsRepaintAtMostOnceAFrame)
{
    // The first end flushes at once (nothing was flushed for long); an end
    // right after it leaves its area to timer 259, and writes meanwhile
    // wait for it too. The screen's clock ticks coarsely (up to 10 ms): a
    // test thread held up for 5 ms could see a frame pass, and only then
    // may the second end flush at once.
    s.Vio.Profile.JumpScroll = 3; // no flush within the brackets (166 ms)
    s.Vio.conputws(L" ", 1);
    s.Vio.SetCursorPos(0, 0);
    // Whatever a busy machine left to the timer goes first; then nothing
    // is flushed for longer than a frame.
    if (s.Host.Timers.count(259))
        s.Vio.OnTimer(259);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    auto const start = std::chrono::steady_clock::now();
    s.Vio.SetDrawBracket(1);
    s.Vio.conputws(L"a", 1);
    s.Vio.SetDrawBracket(0);
    size_t const first = s.Host.Invalidations.size();
    EXPECT_GE(first, 1u);
    EXPECT_EQ(s.Host.Timers.count(259), 0u);
    s.Vio.SetDrawBracket(1);
    s.Vio.conputws(L"b", 1);
    s.Vio.SetDrawBracket(0);
    s.Vio.conputws(L"c", 1);
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5)) {
        EXPECT_EQ(s.Host.Invalidations.size(), first) << "no second flush within a frame";
        ASSERT_EQ(s.Host.Timers.count(259), 1u);
        EXPECT_GT(s.Host.Timers[259], 0);
        EXPECT_LE(s.Host.Timers[259], 16);
    }
    s.Host.Invalidations.clear();
    if (s.Host.Timers.count(259))
        s.Vio.OnTimer(259);
    EXPECT_EQ(s.Host.Timers.count(259), 0u) << "one shot";
    RECT const shown = Union();
    EXPECT_TRUE(shown.left <= 8 && shown.top <= 0 && shown.right >= 4 * 8 && shown.bottom >= 16)
        << "b, c and the cursor: " << shown.left << "," << shown.top << "," << shown.right << "," << shown.bottom;
    // Once flushed, writes outside a bracket flush at once again.
    s.Host.Invalidations.clear();
    s.Vio.conputws(L"d", 1);
    EXPECT_FALSE(s.Host.Invalidations.empty());
}

TEST_F(VioDirty, TypedKeysEchoWithoutWaitingForTheFrame)
{
    // A bracket end within a frame of the last flush leaves its area to
    // timer 259; the end of the bracket that follows a typed key (its
    // echo) flushes at once, and what the timer held goes with it.
    s.Vio.Profile.JumpScroll = 3;
    s.Vio.SetCursorPos(0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    auto const start = std::chrono::steady_clock::now();
    s.Vio.SetDrawBracket(1);
    s.Vio.conputws(L"a", 1);
    s.Vio.SetDrawBracket(0);
    s.Vio.SetDrawBracket(1);
    s.Vio.conputws(L"b", 1);
    s.Vio.SetDrawBracket(0);
    bool const held = s.Host.Timers.count(259) == 1;
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5)) {
        EXPECT_TRUE(held) << "within a frame the timer flushes";
    }
    s.Host.Invalidations.clear();
    s.Vio.SetCursorBlinkSkip(); // a key typed
    s.Vio.SetDrawBracket(1);
    s.Vio.conputws(L"c", 1);
    s.Vio.SetDrawBracket(0);
    ASSERT_FALSE(s.Host.Invalidations.empty()) << "the echo is flushed at its bracket's end";
    EXPECT_EQ(s.Host.Timers.count(259), 0u) << "no timer left to wait for";
    RECT const shown = Union();
    if (held) {
        EXPECT_TRUE(shown.left <= 8 && shown.right >= 3 * 8) << "b, held for the timer, shows with the echo";
    }
    EXPECT_TRUE(shown.left <= 2 * 8 && shown.right >= 4 * 8 && shown.top <= 0 && shown.bottom >= 16)
        << "the echo and the cursor after it";

    // One key, one flush out of turn: the next end within the frame waits
    // for the timer again.
    auto const echoed = std::chrono::steady_clock::now();
    s.Host.Invalidations.clear();
    s.Vio.SetDrawBracket(1);
    s.Vio.conputws(L"d", 1);
    s.Vio.SetDrawBracket(0);
    if (std::chrono::steady_clock::now() - echoed < std::chrono::milliseconds(5)) {
        EXPECT_TRUE(s.Host.Invalidations.empty());
        EXPECT_EQ(s.Host.Timers.count(259), 1u);
    }
    if (s.Host.Timers.count(259))
        s.Vio.OnTimer(259);
}

TEST_F(VioDirty, DearPaintsSpaceTheFlushesOfABurst)
{
    // Painting takes at most an eighth of the main thread while data keeps
    // coming: the frame is eight paints long, between a frame of 16 ms and
    // the slowest JumpScroll step.
    struct Case {
        std::vector<long long> paintsUs;
        int frameMs;
    };
    Case const cases[] = {
        {{}, 16},
        {{500}, 16},
        {{4000}, 32},
        {{10000}, 80},
        {{60000}, 166},
        {{10000, 100}, 70},               // a cheap paint lowers it slowly
        {{100, 100, 10000}, 80},          // a dear one raises it at once
    };
    for (Case const& c : cases) {
        SCREEN fresh{20, 5};
        for (long long us : c.paintsUs)
            fresh.Vio.NotePaintCost(us);
        EXPECT_EQ(fresh.Vio.FrameIntervalMs(), c.frameMs) << c.paintsUs.size() << " paints";
    }
    // Many cheap paints bring it back to a frame.
    SCREEN calm{20, 5};
    calm.Vio.NotePaintCost(40000);
    for (int i = 0; i < 100; ++i)
        calm.Vio.NotePaintCost(200);
    EXPECT_EQ(calm.Vio.FrameIntervalMs(), 16);

    // A bracket end soon after a flush waits for the rest of the longer
    // frame.
    s.Vio.Profile.JumpScroll = 3;
    s.Vio.NotePaintCost(10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto const start = std::chrono::steady_clock::now();
    s.Vio.SetDrawBracket(1);
    s.Vio.conputws(L"a", 1);
    s.Vio.SetDrawBracket(0);
    EXPECT_FALSE(s.Host.Invalidations.empty()) << "the first end flushes at once";
    s.Vio.SetDrawBracket(1);
    s.Vio.conputws(L"b", 1);
    s.Vio.SetDrawBracket(0);
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(40)) {
        ASSERT_EQ(s.Host.Timers.count(259), 1u);
        EXPECT_GT(s.Host.Timers[259], 16) << "longer than a frame";
        EXPECT_LE(s.Host.Timers[259], 80);
    }
    if (s.Host.Timers.count(259))
        s.Vio.OnTimer(259);
}

TEST(VioStream, LongOutputIsPaintedAtTheJumpScrollStepAndKeepsBeingPainted)
{
    // A flood that the main thread keeps up with closes a bracket after
    // every read. Once such a stream has lasted a while, its bracket ends
    // are flushed at the profile's JumpScroll step, not once a frame; and
    // the screen still shows the output as it comes, a step at a time.
    // The brackets follow each other for three steps after the stream's
    // first 50 ms, and timer 259 is served once due, as the loop would.
    using CLOCK = std::chrono::steady_clock;
    struct Case {
        int jumpScroll;
        int stepMs;
    };
    for (Case const c : {Case{1, 40}, Case{2, 83}, Case{3, 166}}) {
        SCREEN s{20, 5};
        s.Vio.SetCellSize(8, 16);
        s.Vio.Profile.JumpScroll = c.jumpScroll;
        auto const start = CLOCK::now();
        auto const settled = start + std::chrono::milliseconds(60);
        auto const end = settled + std::chrono::milliseconds(3 * c.stepMs);
        std::optional<CLOCK::time_point> due;
        int longestWait = 0;
        size_t flushedSettled = 0;
        bool counting = false;
        for (int i = 0; CLOCK::now() < end && i < 100000; ++i) {
            if (!counting && CLOCK::now() >= settled) {
                counting = true;
                flushedSettled = s.Host.Invalidations.size();
            }
            s.Vio.SetDrawBracket(1);
            s.Vio.conputws(i % 2 ? L"a" : L"b", 1);
            s.Vio.SetDrawBracket(0);
            if (s.Host.Timers.count(259) && !due) {
                longestWait = std::max(longestWait, s.Host.Timers[259]);
                due = CLOCK::now() + std::chrono::milliseconds(s.Host.Timers[259]);
            }
            if (due && CLOCK::now() >= *due) {
                due.reset();
                if (s.Host.Timers.count(259))
                    s.Vio.OnTimer(259);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        size_t const flushes = s.Host.Invalidations.size() - flushedSettled;
        EXPECT_GE(flushes, 2u) << "JumpScroll " << c.jumpScroll << ": the screen keeps being painted";
        EXPECT_LE(flushes, 5u) << "JumpScroll " << c.jumpScroll << ": a flush a step, not one a frame";
        // The timer looks again a frame later, so that the last picture is
        // not held for the rest of a step once output stops: the first look
        // that finds no output since shows it, two frames after it at most.
        EXPECT_LE(longestWait, 16) << "JumpScroll " << c.jumpScroll;
        size_t const before = s.Host.Invalidations.size();
        s.Vio.SetDrawBracket(1);
        s.Vio.conputws(L"z", 1);
        s.Vio.SetDrawBracket(0);
        int waited = 0;
        for (int look = 0; s.Host.Timers.count(259) && look < 20; ++look) {
            waited += s.Host.Timers[259];
            std::this_thread::sleep_for(std::chrono::milliseconds(s.Host.Timers[259]));
            s.Vio.OnTimer(259);
        }
        EXPECT_EQ(s.Host.Timers.count(259), 0u) << "JumpScroll " << c.jumpScroll;
        EXPECT_LE(waited, 32) << "JumpScroll " << c.jumpScroll << ": the stream's end is painted within two looks";
        EXPECT_GT(s.Host.Invalidations.size(), before) << "JumpScroll " << c.jumpScroll << ": the last output shown";
    }
}

TEST_F(VioDirty, CursorAndBlinkTimer)
{
    s.Vio.SetCursorPos(3, 1);
    s.Host.Invalidations.clear();
    s.Vio.OnTimer(257);
    ASSERT_EQ(s.Host.Invalidations.size(), 1u);
    EXPECT_EQ(s.Host.Invalidations[0], (RECT{24, 16, 32, 32}));
    s.Vio.OnFocusLost();
    s.Host.Invalidations.clear();
    s.Vio.OnTimer(257);
    EXPECT_TRUE(s.Host.Invalidations.empty()) << "an unfocused cursor does not blink";

    // Blinking text is found by the timer until the last one is gone.
    s.Vio.SetMode(5);
    s.Vio.WriteWideByte(L'B', 2, 5, 2, -1);
    s.Vio.SetMode(-5);
    s.Host.Invalidations.clear();
    s.Vio.OnTimer(257);
    ASSERT_EQ(s.Host.Invalidations.size(), 1u);
    EXPECT_EQ(s.Host.Invalidations[0], (RECT{40, 32, 56, 48}));
    s.Vio.WriteWideByte(L'b', 2, 5, 2, -1);
    s.Vio.OnTimer(257);
    s.Host.Invalidations.clear();
    EXPECT_FALSE(s.Vio.SomethingBlinks);
    s.Vio.OnTimer(257);
    EXPECT_TRUE(s.Host.Invalidations.empty());
}

// Row 3 of a 20-column screen copied in whole from its first cell on,
// `cell` at column 13 among blanks, as a module copies rows of its own.
void CopyRow(VIO& v, VIOCELL* first, VIOCELL cell)
{
    std::vector<VIOCELL> cells(20, vioutils::MakeCell(' ', 0, 7, 0));
    cells[13] = cell;
    std::memcpy(static_cast<void*>(first), cells.data(), cells.size() * sizeof(VIOCELL));
    v.MarkCellsDirty(0, 3, 20, 1, 1);
}

// Cells that a module writes straight into the rows (AccessVioCell) pass
// no cell writer: when the bracket ends the screen finds the blinking ones
// (the timer starts, the tick repaints them) and gives the profile's
// colours to the renditions it colours, as the cell writer does.
TEST_F(VioDirty, CellsWrittenDirectlyBlinkAndTakeTheProfileColours)
{
    constexpr uint16_t kBlink = VIOATTR_BLINK;
    using WRITE = void (*)(VIO&, VIOCELL);
    // Ways cells reach the rows: one cell by place (marked), a whole row
    // through the pointer to its first cell by index or by place, the
    // writes inside a nested bracket.
    struct WAY {
        char const* name;
        WRITE write;
    };
    WAY const ways[] = {
        {"one cell by place", [](VIO& v, VIOCELL cell) { *v.AccessVioCell(13, 3, 1) = cell; }},
        {"a row by index", [](VIO& v, VIOCELL cell) { CopyRow(v, v.AccessVioCell(3 * 20), cell); }},
        {"a row by place", [](VIO& v, VIOCELL cell) { CopyRow(v, v.AccessVioCell(0, 3, 0), cell); }},
        {"inside a nested bracket",
         [](VIO& v, VIOCELL cell) {
             v.AccessVioScreen(nullptr, nullptr, 0);
             *v.AccessVioCell(13, 3, 1) = cell;
             v.ReleaseVioScreen(0);
         }},
    };
    // The cell written, the profile's colours, what the screen holds then
    // and whether it blinks.
    struct CASE {
        char const* name;
        uint16_t attrib;
        int fore;
        VIOPROFILE profile;
        uint16_t heldAttrib;
        int heldFore;
        bool blinks;
    };
    CASE const cases[] = {
        {"blinking", kBlink | VIOATTR_INVERSE, 3, ColouringProfile(0, 0, 0, 0), kBlink | VIOATTR_INVERSE, 3, true},
        {"steady", VIOATTR_UNDERLINE, 3, ColouringProfile(0, 0, 0, 0), VIOATTR_UNDERLINE, 3, false},
        {"blinking in the blink colour", kBlink | VIOATTR_COLSEP, 3, ColouringProfile(10, 0, 0, 0), VIOATTR_COLSEP, 9, false},
        {"underlined in the italic colour", kBlink | VIOATTR_UNDERLINE, 3, ColouringProfile(0, 13, 0, 0), kBlink, 12, true},
        {"bright in the bold colour", VIOATTR_BRIGHT, 7, ColouringProfile(0, 0, 5, 0), 0, 4, false},
        {"bright off the default fore", VIOATTR_BRIGHT, 3, ColouringProfile(0, 0, 5, 0), VIOATTR_BRIGHT, 3, false},
        {"half-tone in the dim colour", VIOATTR_HALFTONE, 3, ColouringProfile(0, 0, 0, 2), 0, 1, false},
    };
    for (WAY const& way : ways) {
        for (CASE const& c : cases) {
            SCOPED_TRACE(std::string(way.name) + ": " + c.name);
            SCREEN t{20, 5};
            t.Vio.SetCellSize(8, 16);
            t.Vio.SetCursorType(static_cast<signed char>(-1), VIOCURSOR_STEADY);
            ASSERT_EQ(t.Host.Timers.count(257), 0u);
            t.Vio.Profile = c.profile;
            t.Vio.AccessVioScreen(nullptr, nullptr, 0);
            way.write(t.Vio, vioutils::MakeCell('B', c.attrib, c.fore, 0));
            ASSERT_EQ(t.Host.Timers.count(257), 0u) << "the cells are looked at when the bracket ends";
            t.Vio.ReleaseVioScreen(0);
            VIOCELL const held = *t.Vio.AccessVioCell(13, 3, 0);
            EXPECT_EQ(held.c, 'B');
            EXPECT_EQ(held.attrib, c.heldAttrib);
            EXPECT_EQ(int(held.fore), c.heldFore);
            EXPECT_EQ(t.Host.Timers.count(257), c.blinks ? 1u : 0u);
            EXPECT_EQ(t.Vio.SomethingBlinks, c.blinks);
            if (!c.blinks)
                continue;
            // Each tick turns the cell's text off or on and repaints it.
            bool hidden[2] = {};
            for (bool& off : hidden) {
                t.Host.Invalidations.clear();
                t.Vio.OnTimer(257);
                ASSERT_EQ(t.Host.Invalidations.size(), 1u);
                EXPECT_EQ(t.Host.Invalidations[0], (RECT{104, 48, 112, 64}));
                uint32_t fore = 0, back = 0;
                t.Vio.AttribToColors(held.attrib, held.fore, held.back, &fore, &back);
                off = fore == back;
            }
            EXPECT_NE(hidden[0], hidden[1]) << "the text comes and goes";
        }
    }
}

// A writer of cells through AccessVioCell may say which attribute bits
// they hold (NoteWrittenAttribs): the screen then looks in their rows only
// for those bits. The word counts in the bracket it is said in, said by
// the holder of the outermost bracket, for the rows handed out before it
// and in the bracket; in every other case the rows are looked at whole and
// blinking and profiled cells are found as without a word.
TEST(VioDirectWord, BlinkingAndProfiledCellsAreFoundUnlessTheWordRulesThemOut)
{
    constexpr uint16_t kBlink = VIOATTR_BLINK, kUnder = VIOATTR_UNDERLINE, kInverse = VIOATTR_INVERSE;
    // How the bracket that writes the cell (13, 3) goes.
    enum WAY {
        kSilent,       // no word
        kSaid,         // the word after the cell
        kSaidTwice,    // the word in two halves (first `said`, then `more`)
        kThenAnother,  // the word, then another cell handed out
        kNested,       // the word inside a nested bracket
        kEarlier,      // the word in a bracket before, none in this one
        kBefore,       // the cell handed out before the bracket (under the
                       // screen's own lock), the word in the bracket
    };
    // The cell written, the profile, the way and the word, what the
    // screen holds then and whether it blinks.
    struct CASE {
        char const* name;
        uint16_t attrib;
        VIOPROFILE profile;
        WAY way;
        int said, more;
        uint16_t heldAttrib;
        int heldFore;
        bool blinks;
    };
    VIOPROFILE const none = ColouringProfile(0, 0, 0, 0);
    CASE const cases[] = {
        {"silent", kBlink | kInverse, none, kSilent, 0, 0, kBlink | kInverse, 7, true},
        {"its blink said", kBlink | kInverse, none, kSaid, kBlink | kInverse, 0, kBlink | kInverse, 7, true},
        {"more said than written", kBlink, none, kSaid, 0xFFFF, 0, kBlink, 7, true},
        {"underline said, italic colour", kUnder, ColouringProfile(0, 13, 0, 0), kSaid, kUnder, 0, 0, 12, false},
        {"blink said, blink colour", kBlink | VIOATTR_COLSEP, ColouringProfile(10, 0, 0, 0), kSaid, kBlink | VIOATTR_COLSEP,
         0, VIOATTR_COLSEP, 9, false},
        {"bright said, bold colour", VIOATTR_BRIGHT, ColouringProfile(0, 0, 5, 0), kSaid, VIOATTR_BRIGHT, 0, 0, 4, false},
        {"half-tone said, dim colour", VIOATTR_HALFTONE, ColouringProfile(0, 0, 0, 2), kSaid, VIOATTR_HALFTONE, 0, 0, 1, false},
        {"no blink said, italic colour", kUnder, ColouringProfile(0, 13, 0, 0), kSaid, kUnder | kInverse, 0, 0, 12, false},
        {"said in two words", kBlink | kUnder, ColouringProfile(0, 13, 0, 0), kSaidTwice, kUnder, kBlink, kBlink, 12, true},
        // The writer is taken at its word: what it rules out is not looked
        // for.
        {"its bits not said", kBlink | kUnder, ColouringProfile(0, 13, 0, 0), kSaid, kInverse, 0, kBlink | kUnder, 7, false},
        {"said, then another cell", kBlink, none, kThenAnother, kInverse, 0, kBlink, 7, true},
        {"said in a nested bracket", kBlink, none, kNested, kInverse, 0, kBlink, 7, true},
        {"said in the bracket before", kBlink, none, kEarlier, kInverse, 0, kBlink, 7, true},
        {"handed out before the bracket", kBlink, none, kBefore, kInverse, 0, kBlink, 7, true},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.name);
        SCREEN t{20, 5};
        t.Vio.SetCellSize(8, 16);
        t.Vio.SetCursorType(static_cast<signed char>(-1), VIOCURSOR_STEADY);
        t.Vio.Profile = c.profile;
        VIO& v = t.Vio;
        VIOCELL const cell = vioutils::MakeCell('B', c.attrib, 7, 0);
        if (c.way == kEarlier) {
            v.AccessVioScreen(nullptr, nullptr, 0);
            v.NoteWrittenAttribs(c.said);
            v.ReleaseVioScreen(0);
        }
        if (c.way == kBefore) {
            VIO::GUARD lock(v);
            *v.AccessVioCell(13, 3, 1) = cell;
        }
        v.AccessVioScreen(nullptr, nullptr, 0);
        if (c.way != kBefore)
            *v.AccessVioCell(13, 3, 1) = cell;
        switch (c.way) {
        case kSaid:
        case kBefore:
            v.NoteWrittenAttribs(c.said);
            break;
        case kSaidTwice:
            v.NoteWrittenAttribs(c.said);
            v.NoteWrittenAttribs(c.more);
            break;
        case kThenAnother:
            v.NoteWrittenAttribs(c.said);
            v.AccessVioCell(0, 4, 1);
            break;
        case kNested:
            v.AccessVioScreen(nullptr, nullptr, 0);
            v.NoteWrittenAttribs(c.said);
            v.ReleaseVioScreen(0);
            break;
        case kSilent:
        case kEarlier:
            break;
        }
        v.ReleaseVioScreen(0);
        VIOCELL const held = *v.AccessVioCell(13, 3, 0);
        EXPECT_EQ(held.c, 'B');
        EXPECT_EQ(held.attrib, c.heldAttrib);
        EXPECT_EQ(int(held.fore), c.heldFore);
        EXPECT_EQ(v.SomethingBlinks, c.blinks);
        EXPECT_EQ(t.Host.Timers.count(257), c.blinks ? 1u : 0u);
    }
}

TEST_F(VioDirty, VisualBell)
{
    EXPECT_EQ(s.Vio.FlashWindow(), 1);
    EXPECT_EQ(s.Host.Redraws, 1);
    EXPECT_EQ(s.Host.Timers.at(258), 50);
    s.Host.Invalidations.clear();
    s.Vio.OnTimer(258);
    EXPECT_EQ(s.Host.Timers.count(258), 0u);
    ASSERT_EQ(s.Host.Invalidations.size(), 1u);
    EXPECT_EQ(s.Host.Invalidations[0], (RECT{0, 0, -1, -1})) << "the whole window";
}

TEST_F(VioDirty, ScrollMarksTheRegion)
{
    s.Vio.SetCursorPos(3, 2);
    s.Host.Invalidations.clear();
    s.Vio.ScrollArea(2, 1, 5, 3, 1, VIOSCROLL_DOWN);
    EXPECT_EQ(Union(), (RECT{2 * 8, 16, 6 * 8, 4 * 16}));
}

} // namespace
