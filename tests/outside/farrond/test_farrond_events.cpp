// The custom events between the 3270 emulation and the transfer in a whole
// session, against the recording transfer bundle: each event's answer, the
// room key_PrepFT reports, typed commands, file-transfer fields handed on
// whole (and answered while the emulation is still in its call), Read
// Modified during a transfer, the error reply when no transfer takes a
// field. And the road: every byte value both ways whatever the profile
// translates, records kept whole.
#include "tests/outside/farrond/sessionrig.h"

using namespace farrondtest;

namespace {

class FarrondEvents : public FarrondSession {
protected:
    // An event to the emulation through the recorder's host services: its
    // return code and answer bytes.
    std::pair<int, Bytes> Emu(std::string const& event, Bytes const& data = Bytes())
    {
        std::string const r = Recorder(data.empty() ? "EMU " + event : "EMUDATA " + Hex(data) + " " + event);
        size_t const blank = r.find(' ');
        if (blank == std::string::npos)
            return {-99, r};
        return {std::stoi(r.substr(0, blank)), FromHex(r.substr(blank + 1))};
    }
    // A record for the host through "tln_WriteData".
    void Write(Bytes const& record)
    {
        EXPECT_EQ(Emu("tln_WriteData(userdata, " + std::to_string(record.size()) + ")", record).first, 1);
    }
    std::string Expect(Bytes const& record) { return Command("EXPECT " + Hex(record) + " 10000"); }
};

// A WSF of structured fields.
Bytes WSF(std::vector<Bytes> const& fields)
{
    Bytes out = B({0xF3});
    for (Bytes const& f : fields)
        out += f;
    return out;
}
// A file-transfer structured field: its length, 0xD0, the request type
// and the rest.
Bytes D0(int request, Bytes const& rest = Bytes())
{
    size_t const n = 5 + rest.size();
    return B({static_cast<int>(n >> 8), static_cast<int>(n & 0xFF), 0xD0, request >> 8, request & 0xFF}) + rest;
}

Bytes const kQuery = B({0x00, 0x05, 0x01, 0xFF, 0x02});

} // namespace

TEST_F(FarrondEvents, EachEventsAnswer)
{
    Start();
    EXPECT_EQ(Emu("IS3270E"), std::make_pair(1, Bytes("1")));
    EXPECT_EQ(Emu("ft_setstate(2)").first, 1);
    EXPECT_EQ(Emu("set_aid(136)"), std::make_pair(1, Bytes("136")));
    EXPECT_EQ(Emu("no_such_event()").first, 0);
    EXPECT_EQ(Emu("ft_setstate(2").first, 0) << "the text must be whole";
    EXPECT_EQ(Emu("tln_WriteData(userdata, 4)").first, 0) << "no data";
    // The tables: EBCDIC 037 to Unicode (32 bits each), 1252 to EBCDIC.
    auto const [rc, table] = Emu("get_ebc2unicode()");
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(table.size(), 1024u);
    EXPECT_EQ(Hex(table.substr(4 * 0xC1, 4)), "41000000");
    EXPECT_EQ(Hex(table.substr(4 * 0x40, 4)), "20000000");
    EXPECT_EQ(Hex(table.substr(4 * 0x4A, 4)), "a2000000");
    auto const [rc2, local] = Emu("get_ansi2ebc()");
    EXPECT_EQ(rc2, 1);
    ASSERT_EQ(local.size(), 256u);
    EXPECT_EQ(static_cast<uint8_t>(local['A']), 0xC1);
    EXPECT_EQ(static_cast<uint8_t>(local['$']), 0x5B);
    EXPECT_EQ(static_cast<uint8_t>(local[0xFC]), 0xDC);
}

// The room for the typed command: from the cursor to the end of its field.
TEST_F(FarrondEvents, KeyPrepFtInFields)
{
    Start();
    // A protected label, a field of 20 holding "PART", a field of 6 filled,
    // a field of 10 that is empty.
    Bytes const panel = EW(SF(0x20) + E("CMD") + SBA(0, 10) + SF(0x00) + E("PART") + SBA(0, 31) + SF(0x20) +
                           SBA(1, 10) + SF(0x00) + E("FILLED") + SF(0x20) + SBA(2, 10) + SF(0x00) + SBA(2, 21) +
                           SF(0x20));
    struct CASE {
        char const* Name;
        int Row, Col;
        char const* Room;
    } const cases[] = {
        {"a protected position", 0, 2, "0"},
        {"an attribute", 0, 10, "0"},
        {"after the text of a partly filled field", 0, 15, "16"},
        {"in a partly filled field's text", 0, 12, "19"},
        {"at the last position of a full field", 1, 16, "1"},
        {"an empty field's start", 2, 11, "10"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(Command("SEND " + Hex(panel + SBA(c.Row, c.Col) + IC())), "OK");
        ASSERT_TRUE(Run->RunUntil(
            [&] {
                int x = -1, y = -1;
                Screen().GetCursorPos(&x, &y);
                return x == c.Col && y == c.Row;
            },
            10000));
        EXPECT_EQ(Emu("key_PrepFT()"), std::make_pair(1, Bytes(c.Room)));
    }
    // Locked after an attention: no room at all.
    ASSERT_EQ(Command("SEND " + Hex(panel + SBA(2, 12) + IC())), "OK");
    ASSERT_TRUE(Run->RunUntil(
        [&] {
            int x = -1, y = -1;
            Screen().GetCursorPos(&x, &y);
            return x == 12 && y == 2;
        },
        10000));
    Press(keytest::Key(0x1C));
    EXPECT_NE(Next(), "");
    EXPECT_EQ(Emu("key_PrepFT()"), std::make_pair(1, Bytes("0")));
}

// FeedKeyString types the local page's bytes; 0x1A is Enter.
TEST_F(FarrondEvents, FeedKeyStringWithSubIsEnter)
{
    Start();
    ASSERT_EQ(Command("PANEL command"), "OK");
    ASSERT_TRUE(RowIs(21, "  ===>")) << Row(21);
    Bytes const command = "IND$FILE GET DATA \xC4" "BER\x1A";
    EXPECT_EQ(Emu("FeedKeyString(userdata, " + std::to_string(command.size()) + ")", command).first, 1);
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(21, 29) + SBA(21, 7) + E("IND$FILE GET DATA ÄBER")));
    // The keyboard is now the host's: nothing more is typed.
    EXPECT_EQ(Emu("FeedKeyString(userdata, 2)", "X\x1A").first, 0);
    EXPECT_EQ(Command("SILENCE 300"), "OK");
}

// A file-transfer field goes to the transfer whole, from its length on,
// and the transfer's answers (set_aid, tln_WriteData) made during that call
// reach the host as a record of their own; a query in the same write is
// answered after it.
TEST_F(FarrondEvents, TransferFieldsAndTheAnswersMadeInsideTheCall)
{
    Start();
    EXPECT_EQ(Emu("ft_setstate(2)").first, 1);
    Bytes const ack = FromHex("88 000b d0 4705 6306 ffff ffff");
    EXPECT_EQ(Recorder("REPLY " + Hex(ack)), "OK");
    Bytes const field = D0(0x4704, FromHex("0000 c0 8061") + B({0x00, 0x0A}) + E("DATA") + "\xFF");
    ASSERT_EQ(Command("SEND " + Hex(WSF({field, kQuery}))), "OK");
    EXPECT_EQ(Expect(ack), "OK");
    std::string const query = Next();
    EXPECT_EQ(query.substr(0, 2), "88");
    EXPECT_EQ(query.size(), 2 * 106u) << query;
    EXPECT_EQ(Recorder("LOG"), "ft_dft_data(userdata, " + std::to_string(field.size()) + ") " + Hex(field) + "\n");

    // Read Modified during the transfer: the transfer sends again, the
    // screen is not read.
    ASSERT_EQ(Command("SEND f6"), "OK");
    ASSERT_EQ(Command("SEND 6e"), "OK");
    EXPECT_EQ(Command("SILENCE 300"), "OK");
    EXPECT_EQ(Recorder("LOG"), "dft_read_modified()\ndft_read_modified()\n");
    // No transfer: the screen is read, with the AID the transfer set last
    // (until a keyboard restore resets it).
    EXPECT_EQ(Emu("ft_setstate(0)").first, 1);
    ASSERT_EQ(Command("SEND f6"), "OK");
    EXPECT_EQ(Next(), "88" + Hex(A12(0, 0)));
    ASSERT_EQ(Command("SEND f1c2"), "OK");
    ASSERT_EQ(Command("SEND f6"), "OK");
    EXPECT_EQ(Next(), "60" + Hex(A12(0, 0)));
}

// A file-transfer field that no transfer takes is answered with the error
// reply at once, so that a host program started by hand does not wait.
TEST_F(FarrondEvents, ErrorReplyWhenNoTransferTakesAField)
{
    Start();
    struct CASE {
        char const* Name;
        int State;
        int Handle;
        int Request;
    } const cases[] = {
        {"no transfer (state 0), a Get", 0, 1, 0x4611},
        {"no transfer (state 0), an Open", 0, 1, 0x0012},
        {"a transfer that does not handle it", 2, 0, 0x4704},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Emu("ft_setstate(" + std::to_string(c.State) + ")").first, 1);
        EXPECT_EQ(Recorder("HANDLE " + std::to_string(c.Handle)), "OK");
        ASSERT_EQ(Command("SEND " + Hex(WSF({D0(c.Request, Bytes(30, '\x40'))}))), "OK");
        EXPECT_EQ(Expect(B({0x88, 0x00, 0x09, 0xD0, c.Request >> 8, 0x08, 0x69, 0x04, 0x01, 0x00})), "OK");
        std::string const log = Recorder("LOG");
        EXPECT_EQ(log.empty(), c.State == 0) << log;
    }
}

// Every byte value from the host reaches the module as it came (0xFF
// doubled on the wire), under a UTF-8 profile with stripped high bits,
// control characters shown and a receive table that changes every byte;
// 0xFF bytes go back to the host in a record of the transfer's.
TEST_F(FarrondEvents, EveryByteValueWhateverTheProfileTranslates)
{
    Start({.CodePage = 1000, .Profile = [](SESSION& s) {
               SESSIONPROFILEDATA& p = s.Prof.data;
               p.StripHiBit = 1;
               p.CtrlChars = 1;
               p.Software7E1 = 1;
               p.DoTrans = 1;
               s.Translation.Valid = 1;
               for (int i = 0; i < 256; ++i) {
                   s.Translation.Inward[i] = static_cast<uint8_t>(i ^ 0x21);
                   s.Translation.Outward[i] = static_cast<uint8_t>(i ^ 0x12);
               }
           }});
    Bytes all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Through the transfer's road: a field of every byte.
    EXPECT_EQ(Emu("ft_setstate(2)").first, 1);
    Bytes const answer = B({0x88, 0x00, 0x0B, 0xD0, 0x47, 0x05, 0xFF, 0xFF, 0xFF, 0x1A, 0xFF, 0x0D});
    EXPECT_EQ(Recorder("REPLY " + Hex(answer)), "OK");
    Bytes const field = B({0x01, 0x03, 0xD0}) + all;
    ASSERT_EQ(Command("SEND " + Hex(WSF({field}))), "OK");
    EXPECT_EQ(Expect(answer), "OK");
    EXPECT_EQ(Recorder("LOG"), "ft_dft_data(userdata, 259) " + Hex(field) + "\n");

    // Through the display buffer: every byte on the screen (repeat to
    // address for the orders' own values), then the buffer read back.
    Bytes screen = EW(SBA(0, 0));
    for (int b = 0; b < 256; ++b) {
        bool const order = b == 0x05 || b == 0x08 || b == 0x11 || b == 0x12 || b == 0x13 || b == 0x1D ||
                           b == 0x28 || b == 0x29 || b == 0x2C || b == 0x3C;
        if (order)
            screen += "\x3C" + A12((b + 1) / 80, (b + 1) % 80) + (b == 0x08 ? B({0x08, 0x08}) : B({b}));
        else
            screen += static_cast<char>(b);
    }
    ASSERT_EQ(Command("SEND " + Hex(screen)), "OK");
    ASSERT_EQ(Command("SEND f2"), "OK");
    EXPECT_EQ(Next(), Hex(B({0x60}) + A12(0, 0) + all + Bytes(1920 - 256, '\0')));
}

// Two records written one right after the other leave as two; a record of
// 32,768 bytes (0xFF among them) leaves as one.
TEST_F(FarrondEvents, RecordsLeaveWhole)
{
    Start();
    Bytes const first = FromHex("88 0005 d0 0009");
    Bytes const second = FromHex("88 0005 d0 4109");
    Write(first);
    Write(second);
    EXPECT_EQ(Expect(first), "OK");
    EXPECT_EQ(Expect(second), "OK");

    std::string const before = Command("COUNT");
    int const count = std::stoi(before.substr(6));
    Bytes big(32768, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i % 3 == 0 ? 0xFF : i * 7);
    big[0] = static_cast<char>(0x88);
    Write(big);
    EXPECT_EQ(Expect(big), "OK");
    EXPECT_EQ(Command("COUNT"), "COUNT " + std::to_string(count + 1) + " 32768");
}
