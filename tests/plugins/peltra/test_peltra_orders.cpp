// The commands and orders of the data stream against the display buffer
// and the format table, and the fields' own operations.
#include "tests/plugins/peltra/peltradoubles.h"

#include "plugins/peltra/screen.h"
#include "plugins/peltra/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace peltratest;

namespace {

tn5250_table& T(PELTRARIG& rig)
{
    return *S(rig).table;
}

Bytes FieldData(tn5250_field const* f)
{
    return Bytes(f->data.begin(), f->data.end());
}

uint8_t At(PELTRARIG& rig, int row, int column)
{
    return tn5250_display_char_at(&D(rig), row, column);
}

} // namespace

TEST(PeltraOrders, SetBufferAddressBounds)
{
    struct CASE {
        int Row, Column;
        bool Good;
    } const cases[] = {{1, 1, true}, {24, 80, true}, {12, 40, true}, {0, 1, false},
                       {1, 0, false}, {25, 1, false}, {1, 81, false}, {255, 255, false}};
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::to_string(c.Row) + "," + std::to_string(c.Column));
        PELTRARIG rig;
        rig.Commands(kClear + Wtd(0, 0, Sba(c.Row, c.Column) + B({0xC1})));
        EXPECT_EQ(rig.Packets().size(), c.Good ? 0u : 1u);
        if (c.Good)
            EXPECT_EQ(At(rig, c.Row - 1, c.Column - 1), 0xC1);
    }
}

TEST(PeltraOrders, StartOfFieldNewAtItsStartAndInsideOne)
{
    PELTRARIG rig;
    rig.Commands(kClear + Wtd(0, 0, Sba(5, 10) + Sf(0x4000, 0x24, 5) + Ebcdic("AB")));
    ASSERT_EQ(T(rig).fields.size(), 1u);
    tn5250_field const* f = T(rig).fields[0].get();
    EXPECT_EQ(f->start_row, 5);
    EXPECT_EQ(f->start_col, 11);
    EXPECT_EQ(f->length, 5);
    EXPECT_EQ(f->attribute, 0x24);
    EXPECT_EQ(Hex(FieldData(f)), Hex(Ebcdic("AB") + Bytes(3, '\0')));
    EXPECT_EQ(At(rig, 4, 9), 0x24) << "the attribute before the field";
    EXPECT_EQ(At(rig, 4, 15), 0x20) << "the normal attribute after it";
    EXPECT_TRUE(T(rig).MasterMDT == false);

    // Again at the field's start: format word and attribute replaced, data
    // and length kept; a modified tag in the format word sets the table's.
    rig.Commands(Wtd(0, 0, Sba(5, 10) + Sf(0x4820, 0x22, 9)));
    ASSERT_EQ(T(rig).fields.size(), 1u);
    EXPECT_EQ(f->FFW, 0x4820);
    EXPECT_EQ(f->attribute, 0x22);
    EXPECT_EQ(f->length, 5);
    EXPECT_EQ(Hex(FieldData(f)), Hex(Ebcdic("AB") + Bytes(3, '\0')));
    EXPECT_TRUE(T(rig).MasterMDT);

    // Inside the field: it stays as it is (the attribute byte lands on the
    // display only).
    rig.Commands(Wtd(0, 0, Sba(5, 12) + Sf(0x4000, 0x28, 3)));
    ASSERT_EQ(T(rig).fields.size(), 1u);
    EXPECT_EQ(f->FFW, 0x4820);
    EXPECT_EQ(f->length, 5);
    EXPECT_EQ(Hex(FieldData(f)), Hex(Ebcdic("AB") + Bytes(3, '\0')));

    // Field control words before the attribute; the last one is kept. An
    // output field is its attribute alone.
    rig.Commands(kClear + Wtd(0, 0, Sba(2, 1) + B({0x1D, 0x40, 0x00, 0x81, 0x00, 0x88, 0x01, 0x26, 0x00, 0x04}) +
                                    Sba(3, 1) + B({0x1D, 0x3A, 0x00, 0x00}) + Ebcdic("X")));
    ASSERT_EQ(T(rig).fields.size(), 1u);
    EXPECT_EQ(T(rig).fields[0]->FCW, 0x8801);
    EXPECT_EQ(At(rig, 2, 0), 0x3A);
    EXPECT_EQ(At(rig, 2, 1), 0xE7);

    // A field that ends on the screen's last position puts its closing
    // attribute at the first.
    rig.Commands(kClear + Wtd(0, 0, Sba(24, 75) + Sf(0x4000, 0x24, 5)));
    EXPECT_EQ(At(rig, 0, 0), 0x20);
}

TEST(PeltraOrders, RepeatToAddressAndInsertCursor)
{
    PELTRARIG rig;
    rig.Commands(kClear + Wtd(0, 0, Sba(2, 5) + Sf(0x4000, 0x24, 4) + Sba(2, 3) + B({0x02, 2, 9, 0xC1})));
    for (int c = 2; c <= 8; ++c)
        EXPECT_EQ(At(rig, 1, c), 0xC1) << c;
    EXPECT_EQ(At(rig, 1, 9), 0x20);
    EXPECT_EQ(Hex(FieldData(T(rig).fields[0].get())), Hex(Ebcdic("AAAA"))) << "the repeat fills the field too";
    // No insert cursor: the first field that takes input.
    EXPECT_EQ(D(rig).cy, 1);
    EXPECT_EQ(D(rig).cx, 5);
    rig.Commands(Wtd(0, 0, B({0x13, 7, 3})));
    EXPECT_EQ(D(rig).cy, 6);
    EXPECT_EQ(D(rig).cx, 2);
    EXPECT_EQ(T(rig).curfield, -1);
    // Only bypass fields: the insert cursor's address of the last write.
    rig.Commands(kClear + Wtd(0, 0, Sba(3, 3) + Sf(0x6000, 0x20, 4)));
    EXPECT_EQ(D(rig).cy, 0);
    EXPECT_EQ(D(rig).cx, 0);
}

TEST(PeltraOrders, WriteToDisplayControlCharacterOne)
{
    // Four fields: input and bypass, each unmodified and modified.
    Bytes const setup = kClear + Wtd(0, 0,
                                     Sba(2, 1) + Sf(0x4000, 0x24, 2) + Ebcdic("AA") +  // input
                                         Sba(3, 1) + Sf(0x4800, 0x24, 2) + Ebcdic("BB") + // input, modified
                                         Sba(4, 1) + Sf(0x6000, 0x20, 2) + Ebcdic("CC") + // bypass
                                         Sba(5, 1) + Sf(0x6800, 0x20, 2) + Ebcdic("DD")) + // bypass, modified
                        kReadMdt;
    struct CASE {
        int Cc1;
        char const* Data;  // what the four fields hold after it ("." null)
        char const* Mdt;   // their modified tags
        bool Master;
        bool System;
    } const cases[] = {
        {0x00, "AA BB CC DD", "0101", true, false},
        {0x20, "AA BB CC DD", "0101", true, true},
        {0x40, "AA BB CC DD", "0001", false, true},
        {0x60, "AA BB CC DD", "0000", false, true},
        {0x80, "AA .. CC DD", "0101", true, true},
        {0xA0, ".. .. CC DD", "0001", false, true},
        {0xC0, "AA .. CC DD", "0001", false, true},
        {0xE0, ".. .. CC DD", "0000", false, true},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Cc1);
        PELTRARIG rig;
        rig.Commands(setup);
        ASSERT_EQ(D(rig).indicators & TN5250_DISPLAY_IND_X_SYSTEM, 0);
        rig.Commands(Wtd(c.Cc1, 0));
        std::string data, mdt;
        for (auto const& f : T(rig).fields) {
            for (uint8_t b : f->data)
                data += b == 0 ? '.' : static_cast<char>(Iconv(Bytes(1, static_cast<char>(b)), "UTF-8", "IBM037")[0]);
            data += ' ';
            mdt += tn5250_field_mdt(f.get()) ? '1' : '0';
        }
        data.pop_back();
        EXPECT_EQ(data, c.Data);
        EXPECT_EQ(mdt, c.Mdt);
        EXPECT_EQ(T(rig).MasterMDT, c.Master);
        EXPECT_EQ((D(rig).indicators & TN5250_DISPLAY_IND_X_SYSTEM) != 0, c.System);
        // A nulled field is nulled on the screen too.
        EXPECT_EQ(At(rig, 2, 1) == 0, c.Data[3] == '.');
    }
}

TEST(PeltraOrders, WriteToDisplayControlCharacterTwo)
{
    PELTRARIG rig;
    rig.Commands(kClear + Wtd(0, 0x01));
    EXPECT_TRUE(D(rig).indicators & TN5250_DISPLAY_IND_MESSAGE_WAITING);
    EXPECT_TRUE(D(rig).indicators & TN5250_DISPLAY_IND_X_SYSTEM);
    rig.Commands(Wtd(0, 0x02 | 0x08));
    EXPECT_FALSE(D(rig).indicators & TN5250_DISPLAY_IND_MESSAGE_WAITING);
    EXPECT_FALSE(D(rig).indicators & TN5250_DISPLAY_IND_X_SYSTEM);
    EXPECT_EQ(rig.Pub.Bells, 0);
    rig.Commands(Wtd(0, 0x04 | 0x10 | 0x20 | 0x40 | 0x80));
    EXPECT_EQ(rig.Pub.Bells, 1);
    EXPECT_EQ(D(rig).indicators & ~TN5250_DISPLAY_IND_X_SYSTEM, 0);
}

TEST(PeltraOrders, StartOfHeaderAndWriteErrorCode)
{
    PELTRARIG rig;
    rig.Commands(kClear + Wtd(0, 0, B({0x01, 4, 0, 0, 0, 20}) + Sba(3, 3) + Sf(0x4000, 0x24, 6)) + kReadMdt);
    EXPECT_EQ(T(rig).error_line, 20);
    EXPECT_EQ(D(rig).cy, 2);
    rig.Packets();
    rig.Commands(B({0x04, 0x21}) + Ebcdic("CPF1120 NO SUCH USER"));
    EXPECT_TRUE(rig.Packets().empty()) << "the screen is saved without an answer";
    EXPECT_EQ(rig.Vio.Row(19), "CPF1120 NO SUCH USER");
    EXPECT_EQ(D(rig).cy, 2) << "the cursor stays";
    EXPECT_EQ(D(rig).cx, 3);
    EXPECT_TRUE(D(rig).indicators & TN5250_DISPLAY_IND_INHIBIT);
    EXPECT_EQ(S(rig).read_opcode, 0);
    EXPECT_EQ(rig.Vio.Text(9, 24, 5), L"\xE000 \xE001\xE003\xE002");
    // A save meanwhile sends nothing either; the saved screen comes back.
    rig.Commands(B({0x04, 0x02}));
    EXPECT_TRUE(rig.Packets().empty());
    EXPECT_TRUE(tn5250_session_restore_screen(&S(rig), 1, 1));
    EXPECT_FALSE(S(rig).error_code);
    EXPECT_EQ(rig.Vio.Row(19), "");

    // The error row beyond the screen is its last row; an insert cursor in
    // the message places the cursor.
    rig.Commands(kClear + B({0x04, 0x21}) + Ebcdic("E") + B({0x13, 3, 4}) + Ebcdic("F") + B({0x04, 0x62}));
    EXPECT_EQ(rig.Vio.Row(23), "EF");
    EXPECT_EQ(D(rig).cy, 2);
    EXPECT_EQ(D(rig).cx, 3);
    EXPECT_EQ(rig.Packets().size(), 1u) << "the read screen after the message's end";
}

// A host that clears the unit while its error message shows (the user
// never pressed Reset) ends that error: its saves are answered again, and
// a later Reset leaves the new screen in place.
TEST(PeltraOrders, ClearUnitEndsTheErrorCodeScreen)
{
    PELTRARIG rig;
    rig.Commands(kClear + Wtd(0, 0x08, Sba(1, 1) + Ebcdic("OLD") + Sba(3, 3) + Sf(0x4000, 0x24, 6)) + kReadMdt);
    rig.Commands(B({0x04, 0x21}) + Ebcdic("ERROR"));
    ASSERT_TRUE(S(rig).error_code);
    rig.Packets();
    rig.Commands(kClear + Wtd(0, 0x08, Sba(1, 1) + Ebcdic("NEW") + Sba(3, 3) + Sf(0x4300, 0x24, 6)) + kReadMdt);
    EXPECT_FALSE(S(rig).error_code);
    rig.Commands(B({0x04, 0x02}));
    std::vector<Bytes> const sent = rig.Packets();
    ASSERT_EQ(sent.size(), 1u) << "the save is answered";
    EXPECT_EQ(Hex(sent[0].substr(9, 3)), "040412");
    rig.Keys(L"x");
    ASSERT_TRUE(D(rig).indicators & TN5250_DISPLAY_IND_INHIBIT);
    rig.Symbolic("Reset");
    EXPECT_EQ(rig.Vio.Row(0), "NEW");
    EXPECT_EQ(rig.Vio.Row(23), "");
    // The error's saved screen is gone with it: 255 more saves find room.
    for (int i = 0; i < 254; ++i)
        rig.Commands(B({0x04, 0x02}));
    EXPECT_EQ(rig.Packets().size(), 254u);
}

// Two error messages before the user's Reset: the second shows on the
// error row as it was (nothing of the first's longer text), and Reset
// brings back the screen from before the first; no save slot is lost.
TEST(PeltraOrders, TwoErrorMessagesThenReset)
{
    PELTRARIG rig;
    rig.Commands(kClear + Wtd(0, 0x08, Sba(1, 1) + Ebcdic("OLD") + Sba(24, 1) + Ebcdic("BOTTOM ROW OF THE APP") +
                                           Sba(3, 3) + Sf(0x4000, 0x24, 6)) +
                 kReadMdt);
    rig.Packets();
    rig.Commands(B({0x04, 0x21}) + Ebcdic("FIRST MESSAGE, THE LONGER"));
    EXPECT_EQ(rig.Vio.Row(23), "FIRST MESSAGE, THE LONGER");
    rig.Commands(B({0x04, 0x21}) + Ebcdic("SECOND"));
    EXPECT_EQ(rig.Vio.Row(23), "SECOND ROW OF THE APP");
    EXPECT_TRUE(rig.Packets().empty());
    rig.Symbolic("Reset");
    EXPECT_FALSE(S(rig).error_code);
    EXPECT_EQ(rig.Vio.Row(0), "OLD");
    EXPECT_EQ(rig.Vio.Row(23), "BOTTOM ROW OF THE APP");
    for (int i = 0; i < 255; ++i)
        rig.Commands(B({0x04, 0x02}));
    EXPECT_EQ(rig.Packets().size(), 255u) << "every slot free again";
}

TEST(PeltraOrders, Roll)
{
    auto rows = [](PELTRARIG& rig) {
        std::string out;
        for (int r = 1; r <= 6; ++r)
            out += rig.Vio.Row(r).empty() ? "." : rig.Vio.Row(r);
        return out;
    };
    Bytes const screen = kClear + Wtd(0, 0x08, Sba(2, 1) + Ebcdic("1") + Sba(3, 1) + Ebcdic("2") + Sba(4, 1) +
                                                   Ebcdic("3") + Sba(5, 1) + Ebcdic("4") + Sba(6, 1) + Ebcdic("5"));
    struct CASE {
        Bytes Roll;
        char const* Rows;
    } const cases[] = {
        {B({0x04, 0x23, 0x01, 3, 6}), "13455."},
        {B({0x04, 0x23, 0x82, 3, 6}), "12323."},
        {B({0x04, 0x23, 0x00, 3, 6}), "12345."},
        {B({0x04, 0x23, 0x1F, 3, 6}), "12345."},
        {B({0x04, 0x23, 0x81, 2, 2}), "12345."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(Hex(c.Roll));
        PELTRARIG rig;
        rig.Commands(screen + c.Roll);
        EXPECT_EQ(rows(rig), c.Rows);
        EXPECT_TRUE(rig.Packets().empty());
    }
}

TEST(PeltraOrders, SaveAndRestoreScreenAndTable)
{
    PELTRARIG rig;
    rig.Commands(kClear + Wtd(0, 0x08, Sba(1, 1) + Ebcdic("FIRST") + Sba(4, 4) + Sf(0x4800, 0x24, 3) + Ebcdic("XY")));
    rig.Commands(B({0x04, 0x02}));
    rig.Packets();
    // Another screen, wider, without fields.
    rig.Commands(B({0x04, 0x20, 0x00}) + Wtd(0, 0x08, Sba(1, 1) + Ebcdic("SECOND")));
    EXPECT_EQ(rig.Vio.Width, 132);
    EXPECT_TRUE(T(rig).fields.empty());
    EXPECT_FALSE(T(rig).MasterMDT);
    rig.Commands(B({0x04, 0x12, 1, 1}));
    EXPECT_TRUE(rig.Packets().empty());
    EXPECT_EQ(rig.Vio.Width, 80);
    EXPECT_EQ(rig.Vio.Height, 25);
    EXPECT_EQ(rig.Vio.Row(0), "FIRST");
    ASSERT_EQ(T(rig).fields.size(), 1u);
    EXPECT_EQ(Hex(FieldData(T(rig).fields[0].get())), Hex(Ebcdic("XY") + Bytes(1, '\0')));
    EXPECT_TRUE(T(rig).MasterMDT);
    EXPECT_EQ(T(rig).fields[0]->display, &D(rig));
}

// The map of which field covers each position is kept up as fields come
// and go: it is always the one made afresh from the fields, every covered
// position lies within its bounds, and a data run puts into a field only
// what lands on it (none into the fields of a screen before).
TEST(PeltraOrders, FieldMapAcrossScreens)
{
    struct STEP {
        char const* Name;
        Bytes Commands;
        int Fields;
        Bytes LastData; // the last field's data
    } const steps[] = {
        {"two fields", kClear + Wtd(0, 0, Sba(2, 10) + Sf(0x4000, 0x24, 6) + Sba(20, 1) + Sf(0x4000, 0x24, 30)), 2,
         Bytes(30, '\0')},
        {"text where they were, after clear unit",
         kClear + Wtd(0, 0, Sba(3, 5) + Sf(0x4000, 0x24, 4) + Sba(2, 1) + Ebcdic(std::string(40, 'A')) + Sba(20, 1) +
                                Ebcdic(std::string(40, 'B'))),
         1, Bytes(4, '\0')},
        {"a run into a field, one before it, one after",
         Wtd(0, 0, Sba(10, 20) + Sf(0x4000, 0x24, 5) + Sba(10, 15) + Ebcdic("ABCDEFGHIJKL") + Sba(1, 1) +
                       Ebcdic("TOP") + Sba(24, 70) + Ebcdic("BOTTOM")),
         2, Ebcdic("GHIJK")},
        {"clear format table", B({0x04, 0x50}), 0, Bytes()},
        {"text, then a field there, after a header",
         Wtd(0, 0, Sba(5, 1) + Ebcdic("HELLO") + B({0x01, 0x00}) + Sba(5, 2) + Sf(0x4000, 0x24, 3) + Ebcdic("XY")), 1,
         Ebcdic("XY") + Bytes(1, '\0')},
        {"the wide screen", B({0x04, 0x20, 0x00}) + Wtd(0, 0, Sba(27, 100) + Sf(0x4000, 0x24, 20) + Ebcdic("WIDE")), 1,
         Ebcdic("WIDE") + Bytes(16, '\0')},
    };
    PELTRARIG rig;
    for (STEP const& step : steps) {
        SCOPED_TRACE(step.Name);
        rig.Commands(step.Commands);
        EXPECT_TRUE(rig.Packets().empty());
        tn5250_table& t = T(rig);
        ASSERT_EQ(static_cast<int>(t.fields.size()), step.Fields);
        if (step.Fields > 0)
            EXPECT_EQ(Hex(FieldData(t.fields.back().get())), Hex(step.LastData));
        uint16_t const* kept = tn5250_table_coverage(&t);
        std::vector<uint16_t> const map(kept, kept + t.at.size());
        for (size_t p = 0; p < map.size(); ++p) {
            if (map[p] != 0) {
                EXPECT_GE(static_cast<long>(p), t.at_lo) << p;
                EXPECT_LT(static_cast<long>(p), t.at_hi) << p;
            }
        }
        t.at_stale = true;
        uint16_t const* fresh = tn5250_table_coverage(&t);
        EXPECT_TRUE(std::equal(map.begin(), map.end(), fresh));
    }
}

// Two fields of each length side by side (one attribute byte between):
// the map holds each at exactly its positions, as it is made afresh; a new
// field whose last position would be the first one's is refused, one that
// ends just before it (on its attribute) is taken; and after the next
// clear unit no position is any field's.
TEST(PeltraOrders, FieldMapOfEveryLength)
{
    PELTRARIG rig;
    int const w = 80;
    int const first = 4 * w + 1; // the first field's first position (row 5, column 2)
    // A 0-based position's order: its attribute's 1-based row and column.
    auto sfAt = [&](int attribute, int length) { return Sba(attribute / w + 1, attribute % w + 1) + Sf(0x4000, 0x24, length); };
    for (int n = 1; n <= 38; ++n) {
        SCOPED_TRACE(n);
        rig.Commands(kClear + Wtd(0, 0, sfAt(first - 1, n) + sfAt(first + n, n)));
        ASSERT_TRUE(rig.Packets().empty());
        tn5250_table& t = T(rig);
        ASSERT_EQ(t.fields.size(), 2u);
        std::vector<uint16_t> want(t.at.size(), 0);
        std::fill_n(want.begin() + first, n, uint16_t{1});
        std::fill_n(want.begin() + first + n + 1, n, uint16_t{2});
        uint16_t const* kept = tn5250_table_coverage(&t);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), kept));
        t.at_stale = true;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), tn5250_table_coverage(&t)));

        // n + 1 positions up to the first field's first: refused.
        rig.Commands(Wtd(0, 0, sfAt(first - n - 1, n + 1)));
        EXPECT_EQ(rig.Packets().size(), 1u);
        ASSERT_EQ(T(rig).fields.size(), 2u);
        // n positions up to its attribute: a field of its own.
        rig.Commands(Wtd(0, 0, sfAt(first - n - 1, n)));
        EXPECT_TRUE(rig.Packets().empty());
        ASSERT_EQ(T(rig).fields.size(), 3u);
        std::fill_n(want.begin() + first - n, n, uint16_t{3});
        EXPECT_TRUE(std::equal(want.begin(), want.end(), tn5250_table_coverage(&T(rig))));
    }
    rig.Commands(kClear);
    tn5250_table& t = T(rig);
    EXPECT_TRUE(t.fields.empty());
    uint16_t const* map = tn5250_table_coverage(&t);
    EXPECT_TRUE(std::all_of(map, map + t.at.size(), [](uint16_t f) { return f == 0; }));
}

TEST(PeltraOrders, DataRunsOfEveryLength)
{
    // A run of data of each length (short, up to sixteen, up to 32 and 64
    // bytes, longer), into a field of 100 positions and outside any field:
    // every byte lands at its place, none beside the run.
    PELTRARIG rig;
    for (int n = 1; n <= 90; ++n) {
        SCOPED_TRACE(n);
        Bytes run;
        for (int i = 0; i < n; ++i)
            run += static_cast<char>(0x81 + (i * 7) % 0x3F); // no order among them
        rig.Commands(kClear + Wtd(0, 0, Sba(5, 1) + Sf(0x4000, 0x24, 100) + run + Sba(10, 1) + run));
        ASSERT_TRUE(rig.Packets().empty());
        ASSERT_EQ(T(rig).fields.size(), 1u);
        Bytes const data = FieldData(T(rig).fields[0].get());
        EXPECT_EQ(Hex(data), Hex(run + Bytes(static_cast<size_t>(100 - n), '\0')));
        Bytes shown, outside;
        for (int p = 0; p < 100; ++p) {
            shown += static_cast<char>(At(rig, 4 + (1 + p) / 80, (1 + p) % 80));
            outside += static_cast<char>(At(rig, 9 + p / 80, p % 80));
        }
        EXPECT_EQ(Hex(shown), Hex(data));
        EXPECT_EQ(Hex(outside), Hex(run + Bytes(static_cast<size_t>(100 - n), '\0')));
    }
}

TEST(PeltraOrders, ClearUnitAlternateSizesTheScreen)
{
    PELTRARIG rig;
    rig.Commands(B({0x04, 0x20, 0x80}) + Wtd(0, 0x08, Sba(27, 129) + Ebcdic("LAST")));
    EXPECT_EQ(rig.Emu.Switches.back(), std::make_pair(132, 28));
    EXPECT_EQ(rig.Vio.Row(26), std::string(128, ' ') + "LAST");
    EXPECT_EQ(rig.Vio.Text(0, 27, 4), L"5250");
    EXPECT_EQ(rig.P().Columns(), 132);
    EXPECT_EQ(rig.P().Rows(), 28);
    int cols = 0, rows = 0;
    EXPECT_EQ(rig.P().AdjustScreenSize(&cols, &rows), 1);
    EXPECT_EQ(cols, 132);
    EXPECT_EQ(rows, 28);
    rig.Commands(kClear);
    EXPECT_EQ(rig.Emu.Switches.back(), std::make_pair(80, 25));
}

// The fields' own operations (the keys use them).

namespace {

// A table of fields on an 80 x 24 display: (start row, start column
// (1-based), length, format word).
struct TABLE {
    tn5250_display Display;
    std::unique_ptr<tn5250_table> Table;
    explicit TABLE(std::initializer_list<std::array<int, 4>> fields)
    {
        Display.w = 80;
        Display.h = 24;
        Display.buf.assign(80 * 24, 0);
        Table = tn5250_table_new(nullptr, &Display);
        for (auto const& f : fields) {
            auto made = tn5250_field_new(&Display);
            made->start_row = f[0];
            made->start_col = f[1];
            made->length = f[2];
            made->FFW = static_cast<uint16_t>(f[3]);
            made->data.assign(static_cast<size_t>(f[2]), 0);
            tn5250_table_add_field(Table.get(), std::move(made));
        }
    }
    tn5250_field* F(int n) { return Table->fields[static_cast<size_t>(n)].get(); }
    void Put(int n, Bytes const& data)
    {
        std::copy(data.begin(), data.end(), F(n)->data.begin());
    }
};

} // namespace

TEST(PeltraFields, Geometry)
{
    TABLE t({{1, 75, 10, 0x4000}, {3, 1, 5, 0x6000}, {3, 10, 5, 0x4000}, {5, 1, 5, 0x6000}});
    EXPECT_EQ(tn5250_field_end_row(t.F(0)), 2);
    EXPECT_EQ(tn5250_field_end_col(t.F(0)), 4);
    EXPECT_TRUE(tn5250_field_hit_test(t.F(0), 1, 3));
    EXPECT_FALSE(tn5250_field_hit_test(t.F(0), 1, 4));
    EXPECT_EQ(tn5250_field_count_left(t.F(0), 1, 0), 6);
    EXPECT_EQ(tn5250_field_count_right(t.F(0), 1, 0), 3);
    EXPECT_EQ(tn5250_table_field_yx(t.Table.get(), 0, 79), t.F(0));
    EXPECT_EQ(tn5250_table_field_number(t.Table.get(), 2, 5), -1);

    // Next and previous skip bypass fields and wrap.
    t.Table->curfield = 0;
    EXPECT_EQ(tn5250_table_next_field(t.Table.get()), 2);
    EXPECT_EQ(tn5250_table_prev_field(t.Table.get()), 2);
    t.Table->curfield = 2;
    EXPECT_EQ(tn5250_table_next_field(t.Table.get()), 0);
    EXPECT_EQ(tn5250_table_first_field(t.Table.get()), 0);
    // From a position outside the fields: the first met, a bypass one
    // passed on.
    EXPECT_EQ(tn5250_table_next_field2(t.Table.get(), 2, 6), 2);
    EXPECT_EQ(tn5250_table_next_field2(t.Table.get(), 3, 0), 0);
    EXPECT_EQ(tn5250_table_prev_field2(t.Table.get(), 2, 20), 2);
    EXPECT_EQ(tn5250_table_prev_field2(t.Table.get(), 5, 0), 2);

    TABLE one({{1, 1, 5, 0x6000}, {2, 1, 5, 0x4000}, {3, 1, 5, 0x6000}});
    one.Table->curfield = 1;
    EXPECT_EQ(tn5250_table_next_field(one.Table.get()), 1) << "the only input field";
    TABLE none({});
    EXPECT_EQ(tn5250_table_next_field(none.Table.get()), -1);
    EXPECT_EQ(tn5250_table_first_field(none.Table.get()), -1);
}

TEST(PeltraFields, EditingAndFieldExit)
{
    {
        TABLE t({{1, 1, 4, 0x4000}});
        t.Put(0, Ebcdic("ABCD"));
        EXPECT_TRUE(tn5250_field_is_full(t.F(0)));
        tn5250_table_del_char(t.Table.get(), 0, 1);
        EXPECT_EQ(Hex(FieldData(t.F(0))), Hex(Ebcdic("ACD") + Bytes(1, '\0')));
        EXPECT_TRUE(tn5250_field_mdt(t.F(0)));
        EXPECT_TRUE(t.Table->MasterMDT);
        tn5250_table_ins_char(t.Table.get(), 0, 0, 0xE9);
        EXPECT_EQ(Hex(FieldData(t.F(0))), Hex(Ebcdic("ZACD")));
        // Outside every field nothing happens.
        tn5250_table_put_char(t.Table.get(), 5, 5, 0xC1);
        tn5250_table_add_char(t.Table.get(), 5, 5, 0xC1);
        EXPECT_EQ(Hex(FieldData(t.F(0))), Hex(Ebcdic("ZACD")));
    }
    {
        // A signed-numeric field's sign stays in its place: deleting and
        // inserting move the digits only.
        TABLE t({{1, 1, 5, 0x4700}});
        t.Put(0, Ebcdic("  12-"));
        tn5250_table_del_char(t.Table.get(), 0, 0);
        EXPECT_EQ(Hex(FieldData(t.F(0))), Hex(Ebcdic(" 12") + Bytes(1, '\0') + Ebcdic("-")));
        tn5250_table_ins_char(t.Table.get(), 0, 0, 0xF9);
        EXPECT_EQ(Hex(FieldData(t.F(0))), Hex(Ebcdic("9 12-")));
        tn5250_table_ins_char(t.Table.get(), 0, 4, 0xF8);
        EXPECT_EQ(Hex(FieldData(t.F(0))), Hex(Ebcdic("9 12-"))) << "nothing goes into the sign position";
    }
    struct CASE {
        char const* What;
        int Ffw;
        int Length;
        Bytes Before;
        int Cursor; // offset in the field
        Bytes After;
    } const cases[] = {
        {"right adjust, zero fill", 0x4005, 5, Ebcdic("12"), 2, Ebcdic("00012")},
        {"right adjust, blank fill", 0x4006, 5, Ebcdic("12"), 2, Ebcdic("   12")},
        {"no adjust: the rest nulled", 0x4000, 5, Ebcdic("12345"), 2, Ebcdic("12") + Bytes(3, '\0')},
        {"mandatory fill keeps its data", 0x4007, 5, Ebcdic("12345"), 2, Ebcdic("12345")},
        {"signed numeric, blanks before", 0x4700, 5, Ebcdic("12") + Bytes(2, '\0') + Ebcdic("-"), 2,
         Ebcdic("  12-")},
        {"katakana keeps its data", 0x4400, 4, Ebcdic("12"), 1, Ebcdic("12") + Bytes(2, '\0')},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        TABLE t({{2, 1, c.Length, c.Ffw}});
        t.Put(0, c.Before);
        tn5250_table_field_exit(t.Table.get(), 1, c.Cursor);
        EXPECT_EQ(Hex(FieldData(t.F(0))), Hex(c.After));
        EXPECT_TRUE(tn5250_field_mdt(t.F(0)));
        EXPECT_EQ(t.Table->curfield, 0);
    }
    {
        // Zones: numeric only marks the last digit, signed numeric its
        // sign position; the cursor goes to the last position.
        TABLE t({{1, 1, 3, 0x4300}, {2, 1, 3, 0x4700}});
        t.Put(0, Ebcdic("123"));
        t.Put(1, Ebcdic("12-"));
        tn5250_field_set_minus_zone(t.F(0));
        EXPECT_EQ(Hex(FieldData(t.F(0))), Hex(Ebcdic("12") + B({0xD3})));
        tn5250_field_set_plus_zone(t.F(1));
        EXPECT_EQ(Hex(FieldData(t.F(1))), Hex(Ebcdic("12") + Bytes(1, '\0')));
        EXPECT_EQ(t.Display.cy, 1);
        EXPECT_EQ(t.Display.cx, 2);
        EXPECT_STREQ(tn5250_field_description(t.F(1)), "Signed Numeric");
        EXPECT_STREQ(tn5250_field_adjust_description(t.F(1)), "No Adjust");
    }
}

TEST(PeltraFields, FieldDataAnswers)
{
    // Read MDT fields: only modified fields, each after SBA, up to the last
    // non-null byte; nulls inside as blanks (0x52) or as they are (0x82).
    Bytes const screen = kClear + Wtd(0, 0,
                                      Sba(5, 9) + Sf(0x4000, 0x24, 10) + Sba(6, 9) + Sf(0x4000, 0x24, 3) +
                                          Sba(7, 9) + Sf(0x4700, 0x24, 3) + Sba(8, 9) + Sf(0x4000, 0x24, 4) +
                                          B({0x13, 5, 10}));
    struct CASE {
        int Read;
        Bytes Answer;
    } const cases[] = {
        {0x52, B({5, 10, 0xF1, 0x11, 5, 10}) + Ebcdic("ABC") + B({0x11, 7, 10}) + Ebcdic("1") + B({0xD2}) +
                   B({0x11, 8, 10}) + Ebcdic("X Y")},
        {0x82, B({5, 10, 0xF1, 0x11, 5, 10}) + Ebcdic("ABC") + B({0x11, 7, 10}) + Ebcdic("1") + B({0xD2}) +
                   B({0x11, 8, 10}) + Ebcdic("X") + Bytes(1, '\0') + Ebcdic("Y")},
        {0x42, B({5, 10, 0xF1}) + Ebcdic("ABC       ") + Ebcdic("   ") + Ebcdic("12-") + Ebcdic("X Y ")},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Read);
        PELTRARIG rig;
        rig.Commands(screen + B({0x04, c.Read, 0x00, 0x00}));
        tn5250_table* t = &T(rig);
        for (int i = 0; i < 3; ++i)
            tn5250_table_put_char(t, 4, 9 + i, static_cast<uint8_t>(Ebcdic("ABC")[static_cast<size_t>(i)]));
        tn5250_table_put_char(t, 6, 9, 0xF1);
        tn5250_table_put_char(t, 6, 10, 0xF2);
        tn5250_table_put_char(t, 6, 11, 0x60);
        tn5250_table_put_char(t, 7, 9, 0xE7);
        tn5250_table_put_char(t, 7, 11, 0xE8);
        rig.Packets();
        tn5250_session_send_fields(&S(rig), 0xF1);
        std::vector<Bytes> const p = rig.Packets();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(Hex(p[0]), Hex(Record(c.Answer, 3)));
        EXPECT_EQ(S(rig).read_opcode, 0) << "the read is answered";
    }
    // Without a read only the cursor and the aid.
    PELTRARIG rig;
    rig.Commands(screen);
    rig.Packets();
    tn5250_session_send_fields(&S(rig), 0x33);
    EXPECT_EQ(rig.Packets(), std::vector<Bytes>{Record(B({5, 10, 0x33}), 3)});
}
