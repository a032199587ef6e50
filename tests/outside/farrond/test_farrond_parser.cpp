// The outbound data stream through the module onto a real screen: a table
// of host records and the rows, cells and cursor they must leave; records
// cut inside an order; the structured fields of a Write Structured Field.
#include "outside/farrond/datastream.h"
#include "tests/outside/farrond/farronddoubles.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace farrondtest;

namespace {

Bytes RA(int row, int col, Bytes const& c)
{
    return "\x3C" + A12(row, col) + c;
}
Bytes EUA(int row, int col)
{
    return "\x12" + A12(row, col);
}
// SFE with the field attribute and further (type, value) pairs.
Bytes SFE(int attribute, std::initializer_list<std::pair<int, int>> pairs = {})
{
    Bytes out = B({0x29, static_cast<int>(pairs.size()) + 1, 0xC0, Code(attribute)});
    for (auto const& p : pairs)
        out += B({p.first, p.second});
    return out;
}

// One cell's expectations: its character, colour and attribute bits.
struct CELL {
    int X, Y;
    char Ch;
    int Fore;
    int Attrib; // VIOATTR_* bits that must be set
};

struct CASE {
    char const* Name;
    std::vector<Bytes> Records;
    std::map<int, std::string> Rows; // the rows to check (others not looked at)
    int CursorX, CursorY;
    std::vector<CELL> Cells = {};
};

} // namespace

TEST(FarrondParser, RecordsOntoTheScreen)
{
    std::string const Z80(80, 'Q');
    CASE const cases[] = {
        {"EW writes from position 0", {EW(E("HELLO"))}, {{0, "HELLO"}, {1, ""}}, 0, 0},
        {"W writes from the cursor", {EW(SBA(3, 4) + IC()), W(E("AT"))}, {{3, "    AT"}}, 4, 3},
        {"EW without a WCC only erases", {EW(E("OLD")), B({0xF5})}, {{0, ""}}, 0, 0},
        {"the other coding of the commands", {B({0x05, 0xC3}) + E("ONE"), B({0x01, 0xC3}) + SBA(1, 0) + E("TWO")},
         {{0, "ONE"}, {1, "TWO"}}, 0, 0},
        {"EWA is the same size", {B({0x7E, 0xC3}) + SBA(23, 79) + E("Z")}, {{23, Spaces(79) + "Z"}}, 0, 0},
        {"SBA with a 12-bit address", {EW(SBA(2, 10) + E("ABC"))}, {{2, Spaces(10) + "ABC"}}, 0, 0},
        {"SBA with a 14-bit address", {EW("\x11" + A14(3, 5) + E("X"))}, {{3, Spaces(5) + "X"}}, 0, 0},
        {"IC puts the cursor", {EW(SBA(4, 7) + IC() + E("C"))}, {{4, Spaces(7) + "C"}}, 7, 4},
        {"an attribute position shows blank",
         {EW(SBA(1, 0) + SF(0x20) + E("PROT") + SF(0x00) + E("IN"))},
         {{1, " PROT IN"}},
         0,
         0},
        {"writing over an attribute ends the field",
         {EW(SBA(1, 0) + SF(0x0C) + E("HIDDEN")), W(SBA(1, 0) + E("V"))},
         {{1, "VHIDDEN"}},
         0,
         0},
        {"PT goes to the next unprotected field",
         {EW(SBA(0, 10) + SF(0x00) + SBA(0, 20) + SF(0x20) + SBA(0, 30) + SF(0x00) + SBA(0, 0) + "\x05" + E("A") +
             "\x05" + E("B"))},
         {{0, Spaces(11) + "A" + Spaces(19) + "B"}},
         0,
         0},
        {"PT after a character nulls the rest of its field (and finds no field after it)",
         {EW(SBA(0, 10) + SF(0x00) + E("XXXXXXXXX") + SF(0x20) + E("P")), W(SBA(0, 11) + E("AB") + "\x05" + E("C"))},
         {{0, "C" + Spaces(10) + "AB" + Spaces(8) + "P"}, {1, ""}},
         0,
         0},
        {"PT with no unprotected field after it goes to 0",
         {EW(SBA(5, 0) + SF(0x20) + "\x05" + E("T"))},
         {{0, "T"}, {5, ""}},
         0,
         0},
        {"RA across the buffer's end", {EW(SBA(23, 78) + RA(0, 2, E("Z")))}, {{23, Spaces(78) + "ZZ"}, {0, "ZZ"}},
         0, 0},
        {"RA of a graphic escape", {EW(SBA(1, 0) + RA(1, 3, B({0x08, 0xC1})))}, {{1, "AAA"}}, 0, 0},
        {"RA to its own address fills the buffer", {EW(SBA(5, 5) + RA(5, 5, E("Q")))}, {{0, Z80}, {23, Z80}}, 0, 0},
        {"EUA across the buffer's end, protected positions kept",
         {EW(SBA(23, 60) + SF(0x00) + RA(0, 10, E("A")) + SF(0x20) + E("PROT")), W(SBA(23, 70) + EUA(0, 5))},
         {{23, Spaces(61) + "AAAAAAAAA"}, {0, Spaces(5) + "AAAAA PROT"}},
         0,
         0},
        {"EUA over a protected field", {EW(SF(0x20) + E("KEEP") + SF(0x00) + E("GO")), W(SBA(0, 0) + EUA(0, 20))},
         {{0, " KEEP"}}, 0, 0},
        {"SFE with colour and highlighting",
         {EW(SBA(2, 0) + SFE(0x20, {{0x42, 0xF2}}) + E("RED") + SFE(0x00, {{0x41, 0xF2}, {0x42, 0xF6}}) + E("REV"))},
         {{2, " RED REV"}},
         0,
         0,
         {{1, 2, 'R', 9, 0}, {5, 2, 'R', 11, VIOATTR_INVERSE}}},
        {"the base colours of the field attributes",
         {EW(SF(0x00) + E("U") + SF(0x08) + E("I") + SF(0x20) + E("P") + SF(0x28) + E("W"))},
         {{0, " U I P W"}},
         0,
         0,
         {{1, 0, 'U', 10, 0}, {3, 0, 'I', 9, VIOATTR_BRIGHT}, {5, 0, 'P', 12, 0}, {7, 0, 'W', 15, VIOATTR_BRIGHT}}},
        {"SA sets the characters' colour until reset",
         {EW(SBA(3, 0) + B({0x28, 0x42, 0xF6}) + E("Y") + B({0x28, 0x41, 0xF4}) + E("U") + B({0x28, 0x00, 0x00}) +
             E("N"))},
         {{3, "YUN"}},
         0,
         0,
         {{0, 3, 'Y', 11, 0}, {1, 3, 'U', 11, VIOATTR_UNDERLINE}, {2, 3, 'N', 10, 0}}},
        {"MF changes a field's colour",
         {EW(SF(0x00) + E("ABC")), W(SBA(0, 0) + B({0x2C, 0x01, 0x42, 0xF1}) + E("X"))},
         {{0, " XBC"}},
         0,
         0,
         {{2, 0, 'B', 12, 0}}},
        {"a non-display field shows nothing", {EW(SBA(6, 0) + SF(0x0C) + E("SECRET") + SF(0x20) + E("SEEN"))},
         {{6, Spaces(8) + "SEEN"}}, 0, 0},
        {"EAU erases the unprotected fields and puts the cursor home",
         {EW(SF(0x20) + E("LABEL") + SF(0x00) + E("INPUT") + SF(0x20)), B({0x6F})},
         {{0, " LABEL"}},
         7,
         0},
        {"Erase/Reset", {EW(E("GONE") + SBA(2, 2) + IC()), B({0xF3, 0x00, 0x04, 0x03, 0x00})}, {{0, ""}}, 0, 0},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        RIG rig;
        for (Bytes const& r : c.Records)
            rig.Host(r);
        for (auto const& [y, text] : c.Rows)
            EXPECT_EQ(rig.Row(y), text) << "row " << y;
        EXPECT_EQ(rig.CursorX(), c.CursorX);
        EXPECT_EQ(rig.CursorY(), c.CursorY);
        for (CELL const& cell : c.Cells) {
            VIOCELL const v = rig.Cell(cell.X, cell.Y);
            EXPECT_EQ(v.c, static_cast<uint16_t>(cell.Ch)) << cell.X << "," << cell.Y;
            EXPECT_EQ(static_cast<int>(v.fore), cell.Fore) << cell.X << "," << cell.Y;
            EXPECT_EQ(v.attrib & cell.Attrib, cell.Attrib) << cell.X << "," << cell.Y;
            EXPECT_EQ(static_cast<int>(v.back), 0);
        }
        EXPECT_TRUE(rig.Sent().empty()) << "a write answers nothing";
    }
}

// An order whose parameters the record does not hold, or an address
// beyond the buffer, ends the record: what came before stays, nothing
// after it is taken, and the next record is read as usual.
TEST(FarrondParser, OrdersCutAtTheRecordsEnd)
{
    Bytes const cuts[] = {
        "\x11",                        // SBA without its address
        "\x11" + B({0xC1}),            // SBA with half of it
        "\x1D",                        // SF without its attribute
        "\x29",                        // SFE without its count
        B({0x29, 0x02, 0xC0, 0x60}),   // SFE with one pair of two
        B({0x28, 0x42}),               // SA without its value
        B({0x2C, 0x01, 0x42}),         // MF with half a pair
        "\x3C" + A12(1, 1),            // RA without its character
        "\x3C" + A12(1, 1) + B({0x08}), // RA with a graphic escape and no code
        "\x12" + B({0xC1}),            // EUA with half an address
        B({0x08}),                     // GE without its code
        "\x11" + B({0x3F, 0xFF}),      // SBA beyond the buffer (14 bits)
        "\x3C" + B({0x1F, 0x40}) + E("Z"), // RA to beyond the buffer
    };
    for (Bytes const& cut : cuts) {
        SCOPED_TRACE(Hex(cut));
        RIG rig;
        Bytes const record = EW(E("AB") + cut);
        // The record in a buffer of its exact size: the sanitizer build
        // catches a read past it.
        std::vector<uint8_t> exact(record.begin() + 1, record.end());
        DISPLAYBUFFER b;
        WRITERESULT const r = datastream_write(b, exact.data(), exact.size());
        EXPECT_TRUE(r.Cut);
        EXPECT_EQ(b.Ch[0], 0xC1);
        EXPECT_EQ(b.Ch[1], 0xC2);

        rig.Host(record);
        EXPECT_EQ(rig.Row(0), "AB");
        EXPECT_EQ(rig.Row(1), "");
        rig.Host(W(SBA(2, 0) + E("NEXT")));
        EXPECT_EQ(rig.Row(2), "NEXT");
    }
}

TEST(FarrondParser, StructuredFieldsOfAWrite)
{
    struct SPLIT {
        char const* Name;
        Bytes Data;
        std::vector<std::pair<size_t, int>> Fields; // offset, id
        bool Cut;
    } const cases[] = {
        {"two fields", B({0x00, 0x05, 0x01, 0xFF, 0x02, 0x00, 0x04, 0xD0, 0x09}), {{0, 0x01}, {5, 0xD0}}, false},
        {"length 0 is the rest", B({0x00, 0x03, 0x03, 0x00, 0x00, 0xD0, 1, 2, 3}), {{0, 0x03}, {3, 0xD0}}, false},
        {"a length beyond the record", B({0x00, 0x05, 0x01, 0xFF, 0x02, 0x00, 0x09, 0xD0}), {{0, 0x01}}, true},
        {"a length below 3", B({0x00, 0x02, 0x01, 0xFF}), {}, true},
        {"two bytes left over", B({0x00, 0x03, 0x03, 0x00}), {{0, 0x03}}, true},
        {"nothing", Bytes(), {}, false},
    };
    for (SPLIT const& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> exact(c.Data.begin(), c.Data.end());
        bool cut = false;
        std::vector<STRUCTUREDFIELD> const got = datastream_fields(exact.data(), exact.size(), &cut);
        ASSERT_EQ(got.size(), c.Fields.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Offset, c.Fields[i].first);
            EXPECT_EQ(got[i].Id, c.Fields[i].second);
        }
        EXPECT_EQ(cut, c.Cut);
    }
}
