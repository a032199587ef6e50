// Host records in, packets out: the replies byte for byte (header
// included), every negative response, and the framing of the records as
// the session hands them over.
#include "tests/plugins/peltra/peltradoubles.h"

#include "plugins/peltra/session.h"

#include <gtest/gtest.h>

using namespace peltratest;

namespace {

Bytes const kQuery = B({0x04, 0xF3, 0x00, 0x05, 0xD9, 0x70, 0x00});

// The query reply: header and 61 bytes, as the 5250 describes a 5251
// model 11 display station.
Bytes QueryReply()
{
    Bytes data = B({0x00, 0x00, 0x88, 0x00, 0x3A, 0xD9, 0x70, 0x80, 0x06, 0x00, 0x01, 0x01, 0x00}) + Bytes(16, '\0') +
                 B({0x01}) + Ebcdic("5251") + Ebcdic("011") +
                 B({0x02, 0x00, 0x00, 0x00, 0x61, 0x50, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x10}) +
                 Bytes(10, '\0');
    return Record(data);
}

Bytes Negative(uint32_t code)
{
    return Record(B({int(code >> 24), int((code >> 16) & 0xFF), int((code >> 8) & 0xFF), int(code & 0xFF)}), 0, 0x80);
}

// A write to display of text at a 1-based row and column.
Bytes WriteText(int row, int column, Bytes const& text)
{
    return B({0x04, 0x11, 0x00, 0x08, 0x11, row, column}) + text;
}

// The positions of a read screen's answer (24 by 80) that hold a byte, as
// "row,column=byte" (1-based, hexadecimal byte).
std::string Written(Bytes const& answer)
{
    std::string out;
    for (size_t i = 10; i < answer.size(); ++i) {
        if (answer[i] == 0)
            continue;
        char item[32];
        snprintf(item, sizeof item, "%s%zu,%zu=%02x", out.empty() ? "" : " ", (i - 10) / 80 + 1, (i - 10) % 80 + 1,
                 static_cast<uint8_t>(answer[i]));
        out += item;
    }
    return out;
}

} // namespace

TEST(PeltraStream, QueryReplyWithItsHeader)
{
    PELTRARIG rig;
    rig.Commands(kQuery);
    std::vector<Bytes> const p = rig.Packets();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(Hex(p[0].substr(0, 10)), "004712a0000004000000");
    EXPECT_EQ(Hex(p[0]), Hex(QueryReply()));
    EXPECT_EQ(p[0].size(), 71u);
}

TEST(PeltraStream, NegativeResponsesDropTheRestOfTheRecord)
{
    struct CASE {
        char const* What;
        Bytes In;
        uint32_t Code;
    } const cases[] = {
        {"unknown command", B({0x04, 0x99}), 0x10030101},
        {"clear unit alternate 0x40", B({0x04, 0x20, 0x40}), 0x10030105},
        {"SBA row 0", B({0x04, 0x11, 0, 0, 0x11, 0, 5}), 0x10050122},
        {"SBA column 0", B({0x04, 0x11, 0, 0, 0x11, 5, 0}), 0x10050122},
        {"SBA row 25", B({0x04, 0x11, 0, 0, 0x11, 25, 1}), 0x10050122},
        {"SBA column 81", B({0x04, 0x11, 0, 0, 0x11, 1, 81}), 0x10050122},
        {"IC outside", B({0x04, 0x11, 0, 0, 0x13, 30, 1}), 0x10050122},
        {"RA outside", B({0x04, 0x11, 0, 0, 0x02, 1, 99, 0xC1}), 0x10050122},
        {"RA before the address", B({0x04, 0x11, 0, 0, 0x11, 5, 10, 0x02, 5, 1, 0xC1}), 0x10050123},
        {"SOH of 8 bytes", B({0x04, 0x11, 0, 0, 0x01, 8, 0, 0, 0, 0, 0, 0, 0, 0}), 0x1005012B},
        {"SF past the screen's end", B({0x04, 0x11, 0, 0, 0x11, 24, 70, 0x1D, 0x40, 0x00, 0x24, 0x00, 0x10}),
         0x10050128},
        {"SF of no length", B({0x04, 0x11, 0, 0, 0x11, 5, 5, 0x1D, 0x40, 0x00, 0x24, 0x00, 0x00}), 0x10050128},
        {"SF over another field",
         B({0x04, 0x11, 0, 0, 0x11, 5, 10, 0x1D, 0x40, 0x00, 0x24, 0x00, 0x05, 0x11, 5, 5, 0x1D, 0x40, 0x00, 0x24,
            0x00, 0x06}),
         0x10050128},
        {"roll from row 0", B({0x04, 0x23, 0x01, 0, 5}), 0x1005012C},
        {"roll to row 25", B({0x04, 0x23, 0x81, 1, 25}), 0x1005012C},
        {"roll top after bottom", B({0x04, 0x23, 0x01, 6, 3}), 0x1005012C},
        {"restore of an empty slot", B({0x04, 0x12, 5, 1}), 0x10050127},
        {"structured field of 3 bytes", B({0x04, 0xF3, 0x00, 0x03, 0xD9}), 0x10050110},
        {"structured field beyond the record", B({0x04, 0xF3, 0x00, 0x20, 0xD9, 0x70, 0x00}), 0x10050110},
        {"structured field of another type", B({0x04, 0xF3, 0x00, 0x05, 0xD9, 0x71, 0x00}), 0x10050111},
        {"structured field of another class", B({0x04, 0xF3, 0x00, 0x05, 0xD8, 0x70, 0x00}), 0x10050111},
        {"record ends in CC2", B({0x04, 0x11, 0x00}), 0x10050121},
        {"record ends in SBA", B({0x04, 0x11, 0, 0, 0x11, 5}), 0x10050121},
        {"record ends in an FCW", B({0x04, 0x11, 0, 0, 0x1D, 0x40, 0x00, 0x81}), 0x10050121},
        {"record ends after the escape", B({0x04}), 0x10050121},
        {"record ends in a read", B({0x04, 0x52, 0x00}), 0x10050121},
        {"record ends in a roll", B({0x04, 0x23, 0x01}), 0x10050121},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        PELTRARIG rig;
        // The query behind it is part of the record and never answered
        // (a record that ends too soon has nothing behind).
        Bytes in = c.In;
        if (c.Code != 0x10050121)
            in += kQuery;
        rig.Commands(in);
        std::vector<Bytes> const p = rig.Packets();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(Hex(p[0]), Hex(Negative(c.Code)));
        // The next record is taken as usual.
        rig.Commands(kQuery);
        EXPECT_EQ(rig.Packets().size(), 1u);
    }
}

// A field's attribute on the screen's last position: the field would begin
// past the screen's end, never on the first row where the address would
// wrap to. The order is refused before it writes anything and the read
// screen behind it in the record is dropped. An output field's attribute
// alone may sit there, and the data after it goes on at the first row.
TEST(PeltraStream, FieldAfterTheScreensLastPositionIsRefused)
{
    Bytes const record = B({0x04, 0x40, 0x04, 0x11, 0x00, 0x00, 0x11, 0x18, 0x50, 0x1D, 0x40, 0x00, 0x24, 0x00,
                            0x05, 0x04, 0x62});
    Bytes const readScreen = B({0x04, 0x62});
    PELTRARIG rig;
    rig.Commands(record);
    std::vector<Bytes> p = rig.Packets();
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].size(), 14u) << "the read screen behind it is dropped, not answered";
    EXPECT_EQ(Hex(p[0]), Hex(Negative(0x10050128)));
    EXPECT_TRUE(rig.P().Session()->table->fields.empty());
    rig.Commands(readScreen);
    p = rig.Packets();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(Hex(p[0].substr(0, 10)), Hex(Record(Bytes(24 * 80, '\0')).substr(0, 10)));
    EXPECT_EQ(Written(p[0]), "") << "no attribute written, nothing at the first row";

    rig.Commands(kClear + Wtd(0, 0, Sba(24, 80) + B({0x1D, 0x24, 0x00, 0x00}) + Ebcdic("A")) + readScreen);
    p = rig.Packets();
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].size(), 10u + 24 * 80);
    EXPECT_EQ(Written(p[0]), "1,1=c1 24,80=24");
}

TEST(PeltraStream, OpcodesThatAnswer)
{
    PELTRARIG rig;
    // Cancel invite: the clock shows, the acknowledgement is an empty
    // packet of opcode 10.
    rig.Host(Record(Bytes(), 1));
    EXPECT_EQ(rig.Pub.Waited, L"\x1a");
    EXPECT_EQ(rig.Pub.Learned, L"\x1a\n");
    rig.Host(Record(Bytes(), 10));
    std::vector<Bytes> p = rig.Packets();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(Hex(p[0]), Hex(Record(Bytes(), 10)));
    EXPECT_EQ(rig.Vio.Text(9, 24, 4), L"\xE000 \xE004\xE005");
    // The message light: on with the bell, off.
    rig.Host(Record(Bytes(), 11));
    EXPECT_EQ(rig.Pub.Bells, 1);
    EXPECT_EQ(rig.Vio.Text(23, 24, 2), L"MW");
    rig.Host(Record(Bytes(), 12));
    EXPECT_EQ(rig.Vio.Text(23, 24, 2), L"  ");
    EXPECT_TRUE(rig.Packets().empty());
}

TEST(PeltraStream, SaveScreenReadScreenAndReadImmediate)
{
    PELTRARIG rig;
    rig.Commands(B({0x04, 0x40}) + WriteText(3, 5, Ebcdic("HELLO")));
    rig.Commands(B({0x04, 0x02, 0x04, 0x02}));
    std::vector<Bytes> p = rig.Packets();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(Hex(p[0]), Hex(Record(B({0x04, 0x12, 0x01, 0x01}), 4)));
    EXPECT_EQ(Hex(p[1]), Hex(Record(B({0x04, 0x12, 0x02, 0x02}), 4)));

    // Read screen: every byte of the display, row by row.
    rig.Commands(B({0x04, 0x62}));
    p = rig.Packets();
    ASSERT_EQ(p.size(), 1u);
    Bytes screen(24 * 80, '\0');
    screen.replace(2 * 80 + 4, 5, Ebcdic("HELLO"));
    EXPECT_EQ(Hex(p[0]), Hex(Record(screen)));

    // Read immediate: field data at once, aid 0, and the pending read
    // back as it was. A modified field (its FFW says so) holds "AB" in 4.
    rig.Commands(B({0x04, 0x11, 0x00, 0x00, 0x11, 5, 10, 0x1D, 0x48, 0x00, 0x20, 0x00, 0x04}) + Ebcdic("AB") +
                 B({0x04, 0x52, 0x00, 0x00, 0x04, 0x72}));
    p = rig.Packets();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(Hex(p[0]), Hex(Record(B({5, 11, 0x00}) + Ebcdic("AB") + B({0x40, 0x40}), 3)));
    EXPECT_EQ(rig.P().Session()->read_opcode, 0x52);
}

TEST(PeltraStream, SaveScreenLimitsAndRestoreChecks)
{
    PELTRARIG rig;
    // 255 slots: the 256th save is neither kept nor answered.
    Bytes saves;
    for (int i = 0; i < 256; ++i)
        saves += B({0x04, 0x02});
    rig.Commands(saves);
    std::vector<Bytes> p = rig.Packets();
    ASSERT_EQ(p.size(), 255u);
    EXPECT_EQ(Hex(p[254]), Hex(Record(B({0x04, 0x12, 0xFF, 0xFF}), 4)));
    // Restore slot 7 with table 7; then that slot is free for the next
    // save, whose table identifier goes on (255, then 0).
    rig.Commands(B({0x04, 0x12, 7, 7, 0x04, 0x02}));
    p = rig.Packets();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(Hex(p[0]), Hex(Record(B({0x04, 0x12, 0x07, 0x00}), 4)));
    // A slot restored already, or a table restored already: refused, the
    // screen left as it is.
    rig.Commands(B({0x04, 0x12, 9, 9}));
    rig.Commands(B({0x04, 0x12, 9, 9}));
    rig.Commands(B({0x04, 0x12, 8, 7}));
    p = rig.Packets();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(Hex(p[0]), Hex(Negative(0x10050127)));
    EXPECT_EQ(Hex(p[1]), Hex(Negative(0x10050127)));
    EXPECT_TRUE(rig.P().Session()->saved[8] != nullptr);
    EXPECT_LE(rig.P().Session()->table->saved.size(), 255u);
}

TEST(PeltraStream, RecordsCutAnywhere)
{
    Bytes const stream = Record(B({0x04, 0x40}) + WriteText(2, 3, Ebcdic("CUT ANYWHERE"))) +
                         Record(B({0x04, 0x02})) + Record(kQuery);
    // Whole, as the reference.
    PELTRARIG whole;
    whole.Feed(Record(B({0x04, 0x40}) + WriteText(2, 3, Ebcdic("CUT ANYWHERE"))), true);
    whole.Feed(Record(B({0x04, 0x02})), true);
    whole.Feed(Record(kQuery), true);
    std::vector<Bytes> const want = whole.Packets();
    ASSERT_EQ(want.size(), 2u);
    ASSERT_EQ(whole.Vio.Row(1), "  CUT ANYWHERE");
    size_t const ends[] = {Record(B({0x04, 0x40}) + WriteText(2, 3, Ebcdic("CUT ANYWHERE"))).size(),
                           Record(B({0x04, 0x40}) + WriteText(2, 3, Ebcdic("CUT ANYWHERE"))).size() + 12};
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        PELTRARIG rig;
        // The hand-overs as the session makes them: a record's end comes
        // with the bytes before it.
        size_t at = 0;
        auto give = [&](size_t to) {
            while (at < to) {
                size_t const end = at < ends[0] ? ends[0] : at < ends[1] ? ends[1] : stream.size();
                size_t const n = std::min(to, end) - at;
                rig.Feed(stream.substr(at, n), at + n == end);
                at += n;
            }
        };
        give(cut);
        give(stream.size());
        EXPECT_EQ(rig.Packets(), want);
        EXPECT_EQ(rig.Vio.Row(1), "  CUT ANYWHERE");
    }
}

TEST(PeltraStream, FramingOfHandOvers)
{
    auto text = [](int row, char const* t) { return Record(B({0x04, 0x11, 0x00, 0x08, 0x11, row, 1}) + Ebcdic(t)); };
    // Two records in one hand-over: one run of the engine, one refresh.
    PELTRARIG rig;
    int const before = rig.Vio.Locks;
    std::wstring both;
    for (Bytes const& r : {text(1, "FIRST RECORD OF TWO"), text(2, "SECOND RECORD OF TWO")}) {
        for (unsigned char c : r)
            both += static_cast<wchar_t>(c);
        both += COMM_MARKER_EOR;
    }
    rig.P().conputs(both.data(), static_cast<long>(both.size()));
    EXPECT_EQ(rig.Vio.Locks - before, 1);
    EXPECT_EQ(rig.Vio.Row(0), "FIRST RECORD OF TWO");
    EXPECT_EQ(rig.Vio.Row(1), "SECOND RECORD OF TWO");

    // A hand-over of many records: every one answered, in order (a long
    // hand-over goes to the engine in slices of whole records).
    PELTRARIG many;
    std::wstring queries;
    for (int i = 0; i < 6000; ++i) {
        Bytes const r = Record(i % 2 ? kQuery : B({0x04, 0x02}));
        for (unsigned char c : r)
            queries += static_cast<wchar_t>(c);
        queries += COMM_MARKER_EOR;
    }
    many.P().conputs(queries.data(), static_cast<long>(queries.size()));
    std::vector<Bytes> const answers = many.Packets();
    ASSERT_EQ(answers.size(), 3000u + 255u) << "queries, and a save for each free slot";
    EXPECT_EQ(answers[0], Record(B({0x04, 0x12, 0x01, 0x01}), 4));
    EXPECT_EQ(answers[1], QueryReply());
    EXPECT_EQ(answers.back(), QueryReply());
    EXPECT_EQ(many.P().ReceivedCells(), 0u);

    struct CASE {
        char const* What;
        Bytes In;
    } const dropped[] = {
        {"a lone end of record", Bytes()},
        {"a length field of 0x14 on 21 bytes", B({0x00, 0x14, 0x12, 0xA0, 0, 0, 4, 0, 0, 0}) + Bytes(11, '\x40')},
        {"a length field of 0x16 on 21 bytes", B({0x00, 0x16, 0x12, 0xA0, 0, 0, 4, 0, 0, 0}) + Bytes(11, '\x40')},
        {"shorter than a header", B({0x00, 0x08, 0x12, 0xA0, 0, 0, 4, 0})},
        {"a variable header below 4", B({0x00, 0x0A, 0x12, 0xA0, 0, 0, 3, 0, 0, 0})},
        {"a variable header past the end", B({0x00, 0x0C, 0x12, 0xA0, 0, 0, 9, 0, 0, 0, 0, 0})},
        {"longer than 65535 bytes", Bytes(70000, '\x40')},
    };
    for (CASE const& c : dropped) {
        SCOPED_TRACE(c.What);
        PELTRARIG r;
        r.Feed(c.In, true);
        r.Commands(kQuery);
        std::vector<Bytes> const p = r.Packets();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0], QueryReply());
    }
}

TEST(PeltraStream, CharactersThatAreNoBytesInARecord)
{
    // A record's bytes are taken many characters at a time: a character
    // above 0xFF (or a negative one) anywhere in it is no byte of the
    // host's and is left out, whatever its place; the record is the same
    // as without it.
    Bytes const record = Record(B({0x04, 0x11, 0x00, 0x08, 0x11, 2, 1}) + Ebcdic("THE RECORD'S TEXT, FORTY LETTERS LONG!!"));
    for (wchar_t const odd : {static_cast<wchar_t>(0x100), static_cast<wchar_t>(0xFFFF), static_cast<wchar_t>(-1)}) {
        for (size_t at = 10; at <= record.size(); ++at) {
            SCOPED_TRACE(testing::Message() << static_cast<long>(odd) << " at " << at);
            PELTRARIG rig;
            std::wstring text;
            for (unsigned char c : record)
                text += static_cast<wchar_t>(c);
            text.insert(at, 1, odd);
            text += COMM_MARKER_EOR;
            rig.P().conputs(text.data(), static_cast<long>(text.size()));
            EXPECT_EQ(rig.Vio.Row(1), "THE RECORD'S TEXT, FORTY LETTERS LONG!!");
            EXPECT_TRUE(rig.Packets().empty()) << "no negative response";
        }
    }
}

TEST(PeltraStream, ByteFFBothWays)
{
    PELTRARIG rig;
    Bytes const data = B({0xFF, 0xC1, 0xFF, 0xFF, 0xC2});
    rig.Commands(B({0x04, 0x40}) + WriteText(1, 1, data) + B({0x04, 0x62}));
    std::vector<Bytes> const p = rig.Packets();
    ASSERT_EQ(p.size(), 1u);
    Bytes screen(24 * 80, '\0');
    screen.replace(0, data.size(), data);
    EXPECT_EQ(p[0], Record(screen));
    // 0xFF shows as a blank with reverse toggled.
    EXPECT_EQ(rig.Vio.At(0, 0).c, ' ');
    EXPECT_EQ(rig.Vio.At(0, 0).attrib & VIOATTR_INVERSE, VIOATTR_INVERSE);
    EXPECT_EQ(rig.Vio.At(1, 0).c, 'A');
}

TEST(PeltraStream, StatusTextsOnlyAtARecordBoundary)
{
    Bytes const status = "[TELNET] CONNECT 127.0.0.1\r\n";
    auto screen = [](char const* t) { return Record(B({0x04, 0x40, 0x04, 0x11, 0x00, 0x08}) + Ebcdic(t)); };
    {
        // Before the first record, in one hand-over with it.
        PELTRARIG rig;
        rig.Feed(status);
        EXPECT_EQ(rig.Vio.Written, L"[TELNET] CONNECT 127.0.0.1\r\n");
        EXPECT_EQ(rig.Vio.Row(0), "[TELNET] CONNECT 127.0.0.1") << "shown until the host writes";
        // The host's first screen covers it, though its cells seem the
        // same to the emulation.
        rig.Host(screen("AFTER THE STATUS"));
        EXPECT_EQ(rig.Vio.Row(0), "AFTER THE STATUS");
        rig.Feed(status + screen("IN ONE HAND-OVER"), true);
        EXPECT_EQ(rig.Vio.Row(0), "IN ONE HAND-OVER");
    }
    {
        // Cut into pieces; the other devices' prefixes; after a record.
        PELTRARIG rig;
        rig.Feed("[TEL");
        rig.Feed("NET/SSL] CONNE");
        rig.Feed("CT host\r");
        rig.Feed("\n");
        rig.Host(screen("ONE"));
        rig.Feed("[SSH] FAIL: gone\r\n");
        EXPECT_EQ(rig.Vio.Written, L"[TELNET/SSL] CONNECT host\r\n[SSH] FAIL: gone\r\n");
    }
    {
        // A record whose length begins with CR, or with "[" (a length of
        // 0x5Bxx): data, whole.
        for (int first : {0x0D, 0x5B}) {
            SCOPED_TRACE(first);
            PELTRARIG rig;
            size_t const length = static_cast<size_t>(first) << 8 | 0x20;
            Bytes data = B({0x04, 0x11, 0x00, 0x08});
            data += Bytes(length - 10 - data.size(), '\xC1');
            Bytes const r = Record(data);
            ASSERT_EQ(static_cast<unsigned char>(r[0]), first);
            rig.Host(r);
            rig.Commands(kQuery);
            EXPECT_TRUE(rig.Vio.Written.empty());
            EXPECT_EQ(rig.Vio.Row(0), std::string(80, 'A'));
            EXPECT_EQ(rig.Packets().size(), 1u);
        }
    }
    {
        // A status text inside a record is data.
        PELTRARIG rig;
        rig.Host(Record(B({0x04, 0x11, 0x00, 0x08}) + status));
        rig.Commands(kQuery);
        EXPECT_TRUE(rig.Vio.Written.empty());
        EXPECT_EQ(rig.Packets().size(), 1u);
    }
}
