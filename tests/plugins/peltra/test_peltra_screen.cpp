// The screen layer: attribute bytes as cell attributes and colours, the
// status row, the colour schemes, and which refresh path runs.
#include "tests/plugins/peltra/peltradoubles.h"

#include "plugins/peltra/screen.h"
#include "plugins/peltra/session.h"

#include <gtest/gtest.h>

#include <functional>

using namespace peltratest;

namespace {

// Foreground and background of the colour indexes 0 to 8, per scheme.
int const kSchemes[6][9][2] = {
    {{4, 15}, {0, 15}, {6, 15}, {3, 15}, {8, 15}, {1, 15}, {5, 15}, {4, 15}, {7, 4}},
    {{1, 15}, {0, 15}, {9, 15}, {8, 15}, {3, 15}, {12, 15}, {5, 15}, {1, 15}, {7, 1}},
    {{7, 0}, {2, 0}, {15, 0}, {1, 0}, {6, 0}, {11, 0}, {10, 0}, {7, 0}, {7, 4}},
    {{14, 0}, {15, 0}, {10, 0}, {1, 0}, {6, 0}, {11, 0}, {13, 0}, {14, 0}, {7, 4}},
    {{14, 0}, {10, 0}, {15, 0}, {9, 0}, {6, 0}, {11, 0}, {13, 0}, {14, 0}, {7, 4}},
    {{14, 0}, {2, 0}, {15, 0}, {1, 0}, {6, 0}, {11, 0}, {5, 0}, {14, 0}, {7, 4}},
};

Bytes Text(int row, int column, Bytes const& orders)
{
    return B({0x04, 0x11, 0x00, 0x08, 0x11, row, column}) + orders;
}

} // namespace

TEST(PeltraScreen, EveryAttributeByte)
{
    // byte: colour index, and the screen's attribute bits (reverse 0x80,
    // underline 0x10, blink 0x20, column separator 0x0400); -1 does not
    // display.
    struct ROW {
        int Byte;
        int Color;
        int Bits;
    } const rows[] = {
        {0x20, 1, 0},      {0x21, 1, 0x80},     {0x22, 2, 0},        {0x23, 2, 0x80},
        {0x24, 1, 0x10},   {0x25, 1, 0x90},     {0x26, 2, 0x10},     {0x27, -1, 0},
        {0x28, 3, 0},      {0x29, 3, 0x80},     {0x2A, 3, 0x20},     {0x2B, 3, 0xA0},
        {0x2C, 3, 0x10},   {0x2D, 3, 0x90},     {0x2E, 3, 0x30},     {0x2F, -1, 0},
        {0x30, 4, 0x400},  {0x31, 4, 0x480},    {0x32, 5, 0x400},    {0x33, 5, 0x480},
        {0x34, 4, 0x410},  {0x35, 4, 0x490},    {0x36, 5, 0x410},    {0x37, -1, 0},
        {0x38, 6, 0},      {0x39, 6, 0x80},     {0x3A, 7, 0},        {0x3B, 7, 0x80},
        {0x3C, 6, 0x10},   {0x3D, 6, 0x90},     {0x3E, 7, 0x10},     {0x3F, -1, 0},
    };
    for (ROW const& r : rows) {
        SCOPED_TRACE(r.Byte);
        PELTRARIG rig("[17]0|37|*|2|0|");
        // The attribute, a letter, a control byte, then the normal attribute.
        rig.Commands(B({0x04, 0x40}) + Text(3, 2, B({r.Byte, 0xC1, 0x05, 0x20})));
        VIOCELL const& attribute = rig.Vio.At(1, 2);
        VIOCELL const& letter = rig.Vio.At(2, 2);
        VIOCELL const& control = rig.Vio.At(3, 2);
        VIOCELL const& after = rig.Vio.At(4, 2);
        EXPECT_EQ(attribute.c, ' ');
        EXPECT_EQ(attribute.fore, 2u) << "an attribute is a blank of colour 1";
        int const color = r.Color < 0 ? 1 : r.Color;
        EXPECT_EQ(letter.c, r.Color < 0 ? ' ' : 'A');
        EXPECT_EQ(letter.attrib, r.Bits);
        EXPECT_EQ(letter.fore, static_cast<uint32_t>(kSchemes[2][color][0]));
        EXPECT_EQ(letter.back, static_cast<uint32_t>(kSchemes[2][color][1]));
        // A control byte is a blank with reverse turned over.
        EXPECT_EQ(control.c, ' ');
        if (r.Color >= 0)
            EXPECT_EQ(control.attrib, r.Bits ^ VIOATTR_INVERSE);
        // The position of the next attribute keeps a column separator's
        // colour and separator (not its underline or reverse).
        if (r.Bits & VIOATTR_COLSEP) {
            EXPECT_EQ(after.attrib, VIOATTR_COLSEP);
            EXPECT_EQ(after.fore, static_cast<uint32_t>(kSchemes[2][color][0]));
        } else {
            EXPECT_EQ(after.attrib, 0);
            EXPECT_EQ(after.fore, 2u);
        }
    }
}

TEST(PeltraScreen, DuplicateNullAndEuro)
{
    PELTRARIG rig("[17]0|37|*|0|0|0|1|");
    rig.Commands(B({0x04, 0x40}) + Text(1, 1, B({0x1C, 0x00, 0x9F, 0xC1})));
    EXPECT_EQ(rig.Vio.Text(0, 0, 4), L"* \x20AC" L"A");
    rig.P().SetParm("[17]0|37|*|0|0|0|0|");
    rig.Commands(Text(1, 1, B({0x9F})));
    EXPECT_EQ(rig.Vio.At(0, 0).c, 0xA4) << "without the euro mapping: IBM037's currency sign";
}

TEST(PeltraScreen, TextRunsAroundOtherBytes)
{
    // Runs of text are taken many bytes at a time: a byte that is not a
    // letter at any place of a 40-letter run (the places of a block and
    // across its ends) shows as itself, and the letters before and after
    // it stay in their columns. Each case: the byte, the character of its
    // cell, whether that cell is reversed, and whether the letters after it
    // show (a non-display attribute hides them).
    struct CASE {
        int Byte;
        wchar_t Shown;
        bool Reversed;
        bool LettersAfter;
    } const cases[] = {
        {0x00, ' ', false, true}, // null
        {0x1C, '*', false, true}, // duplicate
        {0x05, ' ', true, true},  // a control byte
        {0x3F, ' ', false, false}, // non-display attribute
        {0x21, ' ', false, true}, // attribute (reverse from here on)
        {0xFF, ' ', true, true},
        {0x40, ' ', false, true}, // a blank
    };
    Bytes const letters = Ebcdic("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN");
    std::wstring const shown = L"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN";
    PELTRARIG rig;
    for (CASE const& c : cases) {
        for (int at = 0; at < 40; ++at) {
            SCOPED_TRACE(testing::Message() << "byte " << c.Byte << " at " << at);
            Bytes run = letters;
            run[static_cast<size_t>(at)] = static_cast<char>(c.Byte);
            // Column 2 of row 3 on, in the normal attribute, the row's end
            // blank.
            rig.Commands(B({0x04, 0x40}) + Text(3, 2, B({0x20}) + run + B({0x20})));
            std::wstring const row = rig.Vio.Text(2, 2, 40);
            EXPECT_EQ(row.substr(0, static_cast<size_t>(at)), shown.substr(0, static_cast<size_t>(at)));
            EXPECT_EQ(row[static_cast<size_t>(at)], c.Shown);
            EXPECT_EQ((rig.Vio.At(2 + at, 2).attrib & VIOATTR_INVERSE) != 0, c.Reversed);
            std::wstring const after = row.substr(static_cast<size_t>(at) + 1);
            EXPECT_EQ(after, c.LettersAfter ? shown.substr(static_cast<size_t>(at) + 1)
                                            : std::wstring(after.size(), L' '));
            EXPECT_EQ(rig.Vio.At(42, 2).c, ' ');
        }
    }
}

TEST(PeltraScreen, StatusRow)
{
    PELTRARIG rig;
    EXPECT_EQ(rig.Vio.Text(0, 24, 9), L"5250     ");
    rig.Commands(B({0x04, 0x40}));
    EXPECT_EQ(rig.Vio.Text(0, 24, 17), L"5250     \xE000 System");
    EXPECT_EQ(rig.Vio.At(0, 24).fore, 7u);
    EXPECT_EQ(rig.Vio.At(0, 24).back, 4u);
    // Input inhibited and a message waiting; the cursor at row 5, column
    // 12 (0-based) on the right.
    rig.Commands(B({0x04, 0x11, 0x00, 0x01, 0x13, 6, 13, 0x04, 0x21}) + Ebcdic("ERROR"));
    EXPECT_EQ(rig.Vio.Text(0, 24, 25), L"5250     \xE000 \xE001\xE003\xE002         MW");
    EXPECT_EQ(rig.Vio.Text(74, 24, 6), L"05/012");
    EXPECT_EQ(rig.Vio.X, 12);
    EXPECT_EQ(rig.Vio.Y, 5);
    // Insert mode (a key's), and the clock without the inhibit.
    tn5250_session& s = *rig.P().Session();
    s.display->indicators = TN5250_DISPLAY_IND_X_CLOCK | TN5250_DISPLAY_IND_INSERT;
    tn5250_session_update_indicators(&s);
    EXPECT_EQ(rig.Vio.Text(0, 24, 54), std::wstring(L"5250     \xE000 \xE004\xE005") + std::wstring(38, ' ') + L"INS");
    // On a wide screen the row is the 28th and the position goes right.
    rig.Commands(B({0x04, 0x20, 0x00, 0x04, 0x11, 0x00, 0x08, 0x13, 27, 132}));
    EXPECT_EQ(rig.Vio.Text(0, 27, 4), L"5250");
    EXPECT_EQ(rig.Vio.Text(126, 27, 6), L"26/131");
}

TEST(PeltraScreen, ColourSchemes)
{
    Bytes const colours = B({0x04, 0x40}) + Text(2, 1, B({0x20, 0xC1, 0x22, 0xC1, 0x28, 0xC1, 0x30, 0xC1, 0x32, 0xC1,
                                                           0x38, 0xC1, 0x3A, 0xC1, 0x20}));
    for (int scheme = 0; scheme < 6; ++scheme) {
        SCOPED_TRACE(scheme);
        std::string const parm = "[17]0|37|*|" + std::to_string(scheme) + "|0|";
        PELTRARIG rig(parm.c_str());
        rig.Commands(colours);
        for (int index = 1; index <= 7; ++index) {
            VIOCELL const& c = rig.Vio.At(2 * index - 1, 1);
            ASSERT_EQ(c.c, 'A');
            EXPECT_EQ(c.fore, static_cast<uint32_t>(kSchemes[scheme][index][0])) << index;
            EXPECT_EQ(c.back, static_cast<uint32_t>(kSchemes[scheme][index][1])) << index;
        }
        EXPECT_EQ(rig.Vio.At(0, 24).fore, static_cast<uint32_t>(kSchemes[scheme][8][0]));
        EXPECT_EQ(rig.Vio.At(0, 24).back, static_cast<uint32_t>(kSchemes[scheme][8][1]));
        for (int index = 0; index <= 8; ++index) {
            int fore = -1, back = -1;
            tn5250_color_mapper(&rig.P(), index, &fore, &back);
            EXPECT_EQ(fore, kSchemes[scheme][index][0]);
            EXPECT_EQ(back, kSchemes[scheme][index][1]);
        }
        // A switch repaints the whole screen at once.
        int const next = (scheme + 4) % 6;
        int const marked = rig.Vio.ReleasesMarking;
        rig.P().SetParm(("[17]0|37|*|" + std::to_string(next) + "|0|").c_str());
        EXPECT_EQ(rig.Vio.ReleasesMarking, marked + 1);
        EXPECT_EQ(rig.Vio.At(5, 1).fore, static_cast<uint32_t>(kSchemes[next][3][0]));
        EXPECT_EQ(rig.Vio.At(0, 24).back, static_cast<uint32_t>(kSchemes[next][8][1]));
    }
}

// A scheme switch repaints every cell as a screen drawn in the new
// scheme shows it: text in every attribute, hidden text, controls, nulls,
// column separators and a field, on the normal and the wide screen.
TEST(PeltraScreen, ASwitchRepaintsAsTheNewSchemeDraws)
{
    Bytes attributes;
    for (int a = 0x20; a <= 0x3F; ++a)
        attributes += B({a}) + Ebcdic(a % 3 ? "ABC" : "X") + B({a % 5 ? 0x00 : 0x1C});
    Bytes const screen = Wtd(0, 0x08,
                             Sba(1, 1) + attributes + Sba(5, 3) + Sf(0x4000, 0x24, 30) + Ebcdic("FIELD DATA") +
                                 Sba(6, 1) + B({0x30}) + Ebcdic(std::string(70, 'S')) + B({0x05, 0x3F}) +
                                 Ebcdic("HIDDEN") + B({0x20}) + Ebcdic(std::string(60, 'T')));
    // Back: switched on to To and back again (a repaint over a repaint's
    // cells), compared with the screen drawn in From.
    struct CASE {
        int From, To;
        bool Wide, Back;
    } const cases[] = {{0, 4, false, false}, {4, 0, false, false}, {2, 5, false, false}, {1, 3, true, false},
                       {5, 2, true, false},  {0, 4, false, true},  {3, 1, true, true}};
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::to_string(c.From) + " to " + std::to_string(c.To) + (c.Wide ? " wide" : "") +
                     (c.Back ? " and back" : ""));
        Bytes const commands = (c.Wide ? B({0x04, 0x20, 0x00}) : B({0x04, 0x40})) + screen;
        PELTRARIG switched(("[17]0|37|*|" + std::to_string(c.From) + "|0|").c_str());
        switched.Commands(commands);
        switched.P().SetParm(("[17]0|37|*|" + std::to_string(c.To) + "|0|").c_str());
        if (c.Back)
            switched.P().SetParm(("[17]0|37|*|" + std::to_string(c.From) + "|0|").c_str());
        int const shown = c.Back ? c.From : c.To;
        PELTRARIG drawn(("[17]0|37|*|" + std::to_string(shown) + "|0|").c_str());
        drawn.Commands(commands);
        ASSERT_EQ(switched.Vio.Width, drawn.Vio.Width);
        ASSERT_EQ(switched.Vio.Height, drawn.Vio.Height);
        int differ = 0;
        for (int y = 0; y < drawn.Vio.Height; ++y) {
            for (int x = 0; x < drawn.Vio.Width; ++x) {
                VIOCELL const& a = switched.Vio.At(x, y);
                VIOCELL const& b = drawn.Vio.At(x, y);
                if (a.c != b.c || a.attrib != b.attrib || a.fore != b.fore || a.back != b.back) {
                    if (++differ <= 5)
                        ADD_FAILURE() << "cell " << x << "," << y;
                }
            }
        }
        EXPECT_EQ(differ, 0);
    }
}

TEST(PeltraScreen, RefreshPaths)
{
    PELTRARIG rig;
    rig.Commands(B({0x04, 0x40}) + Text(1, 1, Ebcdic("A LINE OF TEXT")));
    // A change reaches the screen under one lock, its cells (and only
    // they) marked for painting; over a quarter of the screen, the whole
    // screen is marked instead. Each case: the text from row 3 on, and
    // the box marked (none: the whole screen).
    using BOX = GRIDVIO::BOX;
    std::string const rows(3 * 80 + 10, 'R');
    std::string const quarter(7 * 80, 'Q');
    struct CASE {
        std::string Text;
        BOX Marked;
    } const cases[] = {
        {"B", {0, 2, 0, 2}},
        {"0123456789", {0, 2, 9, 2}},
        {"ABCDEFGHIJK", {0, 2, 10, 2}},
        // Only the cells that differ: "ABCDEFGHIJK" is there already.
        {"ABCDEXGHIJK", {5, 2, 5, 2}},
        // Over several rows: the box around them.
        {rows, {0, 2, 79, 5}},
        {quarter, {}},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Text.size());
        int const locks = rig.Vio.Locks, marking = rig.Vio.ReleasesMarking;
        rig.Vio.Marked = {};
        rig.Commands(Text(3, 1, Ebcdic(c.Text)));
        EXPECT_EQ(rig.Vio.Locks - locks, 1);
        EXPECT_EQ(rig.Vio.Locks, rig.Vio.Releases);
        EXPECT_EQ(rig.Vio.ReleasesMarking - marking, c.Marked.Left > c.Marked.Right ? 1 : 0);
        EXPECT_EQ(rig.Vio.Marked, c.Marked);
        std::wstring shown;
        for (size_t i = 0; i < c.Text.size(); ++i)
            shown += static_cast<wchar_t>(rig.Vio.At(static_cast<int>(i % 80), 2 + static_cast<int>(i / 80)).c);
        EXPECT_EQ(shown, std::wstring(c.Text.begin(), c.Text.end()));
    }
    // Nothing changed: nothing written.
    int const locks = rig.Vio.Locks, wide = rig.Vio.WideWrites;
    rig.Commands(Text(3, 1, Ebcdic(quarter)));
    EXPECT_EQ(rig.Vio.Locks, locks);
    EXPECT_EQ(rig.Vio.WideWrites, wide);
}

TEST(PeltraScreen, MarkedChangeAroundAttributes)
{
    // A row's change is marked for painting from its first changed cell to
    // its last, on to the row's end where the attribute that holds after
    // the last change is another one than before (on the last row, where
    // it carries no further). Each case: the row, the bytes written from
    // its column 1 first and then, and the box marked.
    using BOX = GRIDVIO::BOX;
    struct CASE {
        char const* Name;
        int Row;
        Bytes First, Then;
        BOX Marked;
    } const cases[] = {
        {"text", 3, Ebcdic("ABCDEFGH"), Ebcdic("ABXD"), {2, 2, 2, 2}},
        {"an attribute to the row's end", 24, Ebcdic("ABCDEFGH"), Ebcdic("AB") + B({0x22}) + Ebcdic("DE"), {2, 23, 79, 23}},
        {"the same attribute after the change", 3, Ebcdic("AB") + B({0x22}) + Ebcdic("XD") + B({0x20}) + Ebcdic("EF"),
         Ebcdic("AB") + B({0x20}) + Ebcdic("XD") + B({0x20}) + Ebcdic("GF"), {2, 2, 6, 2}},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        PELTRARIG rig;
        rig.Commands(B({0x04, 0x40}) + Text(c.Row, 1, c.First));
        int const marking = rig.Vio.ReleasesMarking;
        rig.Vio.Marked = {};
        rig.Commands(Text(c.Row, 1, c.Then));
        EXPECT_EQ(rig.Vio.Marked, c.Marked);
        EXPECT_EQ(rig.Vio.ReleasesMarking, marking) << "not the whole screen";
    }
}

TEST(PeltraScreen, ScreenWidthChangingBetweenUpdates)
{
    // A row drawn through the shadow on a screen narrower than the
    // display, then straight into a screen as wide as it, then through the
    // shadow again with its first text: that is compared with what the
    // wide screen was given, and drawn where it differs. (The screen keeps
    // its cells over a resize.) Each step: the screen's width, the text at
    // row 3.
    struct STEP {
        int Width;
        char const* Text;
    } const steps[] = {{40, "FIRST TEXT"}, {80, "OTHER TEXT"}, {40, "FIRST TEXT"}, {80, "LAST WORDS"}};
    PELTRARIG rig;
    rig.Commands(B({0x04, 0x40}));
    for (STEP const& step : steps) {
        SCOPED_TRACE(step.Width);
        rig.Vio.Reshape(step.Width, 25);
        rig.Commands(Text(3, 1, Ebcdic(step.Text)));
        EXPECT_EQ(rig.Vio.Row(2), step.Text);
        EXPECT_EQ(rig.Vio.Locks, rig.Vio.Releases);
    }
}

TEST(PeltraScreen, DrawnRowsAndTheLock)
{
    // The rows an update draws go into the screen's rows under the lock
    // the refresh then gives back: never left held, whatever the refresh
    // finds to do. Each case: what the screen shows first, the record,
    // the screen's width, and the text expected from column 10 of row 3
    // on (the position after the address).
    struct CASE {
        char const* Name;
        Bytes First, Then;
        int Width;
        char const* Shown;
    } const cases[] = {
        {"new text", Ebcdic("OLD TEXT"), Ebcdic("NEW TEXT"), 80, "NEW TEXT"},
        // The bytes change, the cells do not: a hidden field's text.
        {"hidden", B({0x27}) + Ebcdic("SECRET") + B({0x20}), B({0x27}) + Ebcdic("OTHER!") + B({0x20}), 80, ""},
        // A screen narrower than the display: its columns only, made from
        // the shadow.
        {"narrow", Ebcdic("OLD TEXT"), Ebcdic("NEW TEXT FOR A NARROW SCREEN"), 20, "NEW TEXT FO"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        PELTRARIG rig;
        rig.Vio.Resize(c.Width, 25);
        rig.Commands(B({0x04, 0x40}) + Text(3, 10, c.First));
        int const marking = rig.Vio.ReleasesMarking;
        rig.Commands(Text(3, 10, c.Then));
        EXPECT_EQ(rig.Vio.Locks, rig.Vio.Releases);
        std::wstring const cells = rig.Vio.Text(9, 2, c.Width - 9);
        std::string shown(cells.begin(), cells.end());
        while (!shown.empty() && shown.back() == ' ')
            shown.pop_back();
        EXPECT_EQ(shown, c.Shown);
        if (std::string(c.Name) == "hidden")
            EXPECT_EQ(rig.Vio.ReleasesMarking, marking) << "nothing to paint";
    }
}

TEST(PeltraScreen, TheScreenIsToldTheAttributeBitsOfTheCellsWrittenIntoIt)
{
    // Every cell written straight into the screen's rows holds only bits
    // the module names when it gives the screen back (the screen looks for
    // nothing else there), through each way of writing them: the update
    // into a screen as wide as the display (a row that starts inside a
    // field among them), the refresh of a narrower one
    // (every changed cell, or one by one), a scheme switch's repaint. On a
    // screen without blinking fields blinking is never named. Each case:
    // the attribute bytes shown (each before a letter and a control
    // byte) and the screen's width.
    auto attributes = [](bool blinking, char const* letters) {
        Bytes out;
        for (int a = 0x20; a <= 0x3F; ++a) {
            if (blinking || (a != 0x2A && a != 0x2B && a != 0x2E))
                out += B({a}) + Ebcdic(letters) + B({0x05});
        }
        return out;
    };
    struct CASE {
        char const* Name;
        bool Blinking;
        int Width;
    } const cases[] = {
        {"every attribute", true, 80},
        {"every attribute, narrow", true, 40},
        {"none blinking", false, 80},
        {"none blinking, narrow", false, 40},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        PELTRARIG rig;
        rig.Vio.Resize(c.Width, 25);
        struct STEP {
            char const* Name;
            std::function<void()> Run;
        } const steps[] = {
            {"the screen",
             [&] {
                 rig.Commands(kClear + Wtd(0, 0x08, Sba(1, 1) + attributes(c.Blinking, "A") + Sba(8, 1) +
                                                        Sf(0x4000, 0x24, 200) + Ebcdic("FIELD")));
             }},
            {"its letters changed", [&] { rig.Commands(Wtd(0, 0x08, Sba(1, 1) + attributes(c.Blinking, "X"))); }},
            {"a few cells", [&] { rig.Commands(Wtd(0, 0x08, Sba(8, 2) + Ebcdic("DATA"))); }},
            // A row the underlined field runs on into, alone.
            {"the field's next row", [&] { rig.Commands(Wtd(0, 0x08, Sba(9, 2) + Ebcdic("MORE"))); }},
            {"another scheme", [&] { rig.P().SetParm("[17]0|37|*|4|0|"); }},
            {"the scheme back", [&] { rig.P().SetParm("[17]0|37|*|0|0|"); }},
        };
        for (STEP const& step : steps) {
            SCOPED_TRACE(step.Name);
            step.Run();
            EXPECT_EQ(rig.Vio.Unsaid, 0) << "bits left out: " << std::hex << rig.Vio.UnsaidBits;
            EXPECT_EQ(rig.Vio.Locks, rig.Vio.Releases);
        }
        EXPECT_NE(rig.Vio.SaidBits & (VIOATTR_UNDERLINE | VIOATTR_INVERSE | VIOATTR_COLSEP), 0)
            << "cells were written straight into the screen";
        EXPECT_EQ((rig.Vio.SaidBits & VIOATTR_BLINK) != 0, c.Blinking);
    }
}
