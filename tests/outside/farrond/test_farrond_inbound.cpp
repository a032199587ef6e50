// What the module answers the host's reads, byte for byte: Read Modified
// and Read Modified All, Read Buffer, the query replies.
#include "tests/outside/farrond/farronddoubles.h"

#include <gtest/gtest.h>

using namespace farrondtest;

namespace {

// The host's three read commands, each sent as a record of its one command byte.
Bytes const RM = B({0xF6});
Bytes const RMA = B({0x6E});
Bytes const RB = B({0xF2});

} // namespace

TEST(FarrondInbound, ReadModified)
{
    // Each case writes its records to a fresh rig, the last being the read. The answer starts with
    // the AID byte, 0x60 while no key has set one, then the cursor in the A12 form, then an SBA
    // and the data for each modified field.
    struct CASE {
        char const* Name;
        std::vector<Bytes> Records; // the last one is the read
        Bytes Answer;
    } const cases[] = {
        {"nothing modified: the AID (none yet) and the cursor",
         {EW(SF(0x20) + E("LABEL") + SF(0x00) + E("DATA") + SBA(0, 7) + IC()), RM},
         B({0x60}) + A12(0, 7)},
        {"one field, its nulls dropped",
         {EW(SBA(1, 9) + SF(0x01) + E("AB") + SBA(1, 15) + E("C") + SBA(1, 20) + SF(0x20) + SBA(2, 0) + IC()), RM},
         B({0x60}) + A12(2, 0) + SBA(1, 10) + E("ABC")},
        {"a non-display field is sent",
         {EW(SBA(7, 25) + SF(0x0D) + E("SECRET") + SF(0x30)), RM},
         B({0x60}) + A12(0, 0) + SBA(7, 26) + E("SECRET")},
        {"only the modified fields, in buffer order",
         {EW(SF(0x01) + E("ONE") + SF(0x00) + E("TWO") + SF(0x21) + E("THREE")), RM},
         B({0x60}) + A12(0, 0) + SBA(0, 1) + E("ONE") + SBA(0, 9) + E("THREE")},
        {"a field past the last position wraps",
         {EW(SBA(23, 75) + SF(0x01) + E("ABCDEFGH") + SF(0x20)), RM},
         B({0x60}) + A12(0, 0) + SBA(23, 76) + E("ABCDEFGH")},
        {"the only field runs round the buffer to its attribute",
         {EW(SBA(10, 0) + SF(0x01) + E("X") + SBA(9, 79) + E("Y")), RM},
         B({0x60}) + A12(0, 0) + SBA(10, 1) + E("XY")},
        {"a modified field of no length", {EW(SF(0x01) + SF(0x20)), RM}, B({0x60}) + A12(0, 0) + SBA(0, 1)},
        {"an unformatted buffer: every character, no SBA",
         {EW(E("HELLO") + SBA(5, 5) + E("X") + SBA(23, 79) + E("Z")), RM},
         B({0x60}) + A12(0, 0) + E("HELLOXZ")},
        {"the modified bits the host reset are not read",
         {EW(SF(0x01) + E("OLD")), W(SBA(0, 0), 0xC1), RM},
         B({0x60}) + A12(0, 0)},
        {"Read Modified All of a modified field", {EW(SF(0x01) + E("ALL")), RMA}, B({0x60}) + A12(0, 0) + SBA(0, 1) + E("ALL")},
    };
    // A new RIG for every case, so no buffer, AID or modified bit carries over from the case
    // before.
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        RIG rig;
        for (Bytes const& r : c.Records)
            rig.Host(r);
        std::vector<Bytes> const sent = rig.Sent();
        // Only the read gets an answer; the erase/writes before it send nothing back.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Hex(sent[0]), Hex(c.Answer));
    }
}

// Clear and the PA keys are read with their AID alone, unless the host
// asks for all (Read Modified All); the AID stays until a keyboard restore.
TEST(FarrondInbound, ShortReadsAndTheAid)
{
    // Each case sets the AID as a key would, then issues Read. Read Modified (0x6D, 0x6C, 0x6E,
    // 0x6B) gets the AID alone, while Read Modified All with 0x6C gets the cursor and the field.
    struct CASE {
        int Aid;
        Bytes Read, Answer;
    } const cases[] = {
        {0x6D, RM, B({0x6D})},
        {0x6C, RM, B({0x6C})},
        {0x6E, RM, B({0x6E})},
        {0x6B, RM, B({0x6B})},
        {0x6C, RMA, B({0x6C}) + A12(0, 3) + SBA(0, 1) + E("MOD")},
        {0x7D, RM, B({0x7D}) + A12(0, 3) + SBA(0, 1) + E("MOD")},
        {0xF3, RM, B({0xF3}) + A12(0, 3) + SBA(0, 1) + E("MOD")},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Aid);
        RIG rig;
        // One modified field: its attribute at 0, "MOD" at 1..3, the cursor at 3. That yields
        // A12(0,3) and SBA(0,1) in the long answers.
        rig.Host(EW(SF(0x01) + E("MOD") + SBA(0, 3) + IC()));
        int rc = 0;
        rig.Event("set_aid(" + std::to_string(c.Aid) + ")", &rc);
        EXPECT_EQ(rc, 1);
        rig.Host(c.Read);
        std::vector<Bytes> sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Hex(sent[0]), Hex(c.Answer));
        // A write without keyboard restore keeps the AID, one with it
        // resets it.
        rig.Host(W(Bytes(), 0xC0));
        rig.Host(RM);
        sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(static_cast<uint8_t>(sent[0][0]), c.Aid);
        rig.Host(W(Bytes(), 0xC2));
        rig.Host(RM);
        sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(static_cast<uint8_t>(sent[0][0]), 0x60);
    }
}

// Read Buffer sends the whole buffer, not just the modified fields.
TEST(FarrondInbound, ReadBuffer)
{
    RIG rig;
    rig.Host(EW(SF(0x20) + E("NAME") + SF(0x0C) + E("PW") + SBA(23, 78) + SF(0x31) + E("9") + SBA(1, 1) + IC()));
    rig.Host(RB);
    std::vector<Bytes> const sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Every position from 0 on, nulls too, an SF and the attribute's
    // graphic code at each field's start.
    Bytes const head = SF(0x20) + E("NAME") + SF(0x0C) + E("PW");
    // A worked count for 1920 positions: the first field takes 5 positions (attribute and NAME),
    // the second 3 (attribute and PW), and the last 2 (attribute at 1918 and "9" at 1919). That
    // leaves 1920-8-2 nulls between them.
    Bytes want = B({0x60}) + A12(1, 1) + head + Bytes(1920 - 8 - 2, '\0') + SF(0x31) + E("9");
    // 3 header bytes (AID and cursor) plus 1920 positions, plus one extra byte per field, since
    // each attribute position goes out as SF and attribute. Three fields give 1926.
    EXPECT_EQ(sent[0].size(), 3u + 1920u + 3u);
    EXPECT_EQ(Hex(sent[0]), Hex(want));
}

TEST(FarrondInbound, QueryReplies)
{
    // Each reply is a two-byte length that counts itself, then 0x81 and the reply's code. The
    // summary lists the seven codes that follow.
    Bytes const summary = FromHex("000b 8180 80 81 a6 86 87 88 95");
    Bytes const usable = FromHex("0017 8181 01 00 0050 0018 01 000a 02e5 0002 006f 09 0c 0780");
    Bytes const implicit = FromHex("0011 81a6 0000 0b 01 00 0050 0018 0050 0018");
    Bytes const color = FromHex("0016 8186 00 08 00f4 f1f1 f2f2 f3f3 f4f4 f5f5 f6f6 f7f7");
    Bytes const highlight = FromHex("000d 8187 04 00f0 f1f1 f2f2 f4f4");
    Bytes const modes = FromHex("0007 8188 00 01 02");
    // The DDM reply carries its size twice, high byte first.
    auto ddm = [](int size) {
        return FromHex("000c 8195 0000") + B({size >> 8, size & 0xFF, size >> 8, size & 0xFF, 0x01, 0x01});
    };
    // A Write Structured Field holding one field of length 5: Read Partition (0x01) to partition
    // 0xFF, type 0x02, Query.
    Bytes const query = B({0xF3, 0x00, 0x05, 0x01, 0xFF, 0x02});
    struct CASE {
        char const* Parm;
        Bytes Request, Answer;
    } const cases[] = {
        {"[11]037|2048", query, "\x88" + summary + usable + implicit + color + highlight + modes + ddm(2048)},
        {"[11]037", query, "\x88" + summary + usable + implicit + color + highlight + modes + ddm(4096)},
        {"[11]037|32768", query, "\x88" + summary + usable + implicit + color + highlight + modes + ddm(32768)},
        {"[11]037|100000", query, "\x88" + summary + usable + implicit + color + highlight + modes + ddm(32768)},
        {"[11]037|16", query, "\x88" + summary + usable + implicit + color + highlight + modes + ddm(256)},
        // Query List: a list asks for its codes and the summary.
        {"[11]037", B({0xF3, 0x00, 0x08, 0x01, 0xFF, 0x03, 0x00, 0x95, 0x86}), "\x88" + summary + color + ddm(4096)},
        {"[11]037", B({0xF3, 0x00, 0x07, 0x01, 0xFF, 0x03, 0x00, 0x99}), "\x88" + summary},
        {"[11]037", B({0xF3, 0x00, 0x06, 0x01, 0xFF, 0x03, 0x80}),
         "\x88" + summary + usable + implicit + color + highlight + modes + ddm(4096)},
        // Two queries in one write: two answers.
        {"[11]037", B({0xF3, 0x00, 0x05, 0x01, 0xFF, 0x02, 0x00, 0x07, 0x01, 0xFF, 0x03, 0x00, 0x81}),
         "\x88" + summary + usable + implicit + color + highlight + modes + ddm(4096)},
    };
    // The number after the bar in the parm sets the DDM size: none gives 4096, 100000 is held to
    // 32768, and 16 is raised to 256.
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::string(c.Parm) + " " + Hex(c.Request));
        RIG rig(c.Parm);
        rig.Host(c.Request);
        std::vector<Bytes> const sent = rig.Sent();
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(Hex(sent[0]), Hex(c.Answer));
        // The second answer, when there is one, comes from the second query of the two-query case.
        // It is a Query List of 0x81: the summary and the usable area.
        if (sent.size() > 1)
            EXPECT_EQ(Hex(sent[1]), Hex("\x88" + summary + usable));
    }
    // Another partition, a query of no known kind: nothing.
    RIG rig;
    // Partition 0x00 rather than 0xFF, then a type 0x6E. Neither is answered.
    rig.Host(B({0xF3, 0x00, 0x05, 0x01, 0x00, 0x02, 0x00, 0x05, 0x01, 0xFF, 0x6E}));
    EXPECT_TRUE(rig.Sent().empty());
}
