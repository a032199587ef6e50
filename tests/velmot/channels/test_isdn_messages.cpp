// The ISDN channel's messages, byte for byte and as libcapi20 reads them
// (capi_message2cmsg through the CAPI library's own check); its tables:
// call types, parameter strings, dialled numbers, error texts and classes;
// the D-channel reader.
#include "tests/velmot/channels/isdntest.h"

#include "outside/capi2032/capicheck.h"
#include "velmot/channels/isdndss1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace isdntest;

namespace {

// Each int is cast to uint8_t, so only its low eight bits are kept. For example, 0x9E stays 0x9E
// and 0x19E would also become 0x9E. This lets the tables below write bytes as plain ints.
std::vector<uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Gives the string's characters without the terminating zero, so Cat can place the digits directly
// after their struct's length and type bytes. The pointer must not be null, because strlen reads
// it.
std::vector<uint8_t> Text(char const* s)
{
    return std::vector<uint8_t>(s, s + strlen(s));
}

// Joins the parts in the order given. The expected parameter blocks are built from pieces such as
// head, called and calling, so the head must come first.
std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> const& parts)
{
    std::vector<uint8_t> out;
    for (auto const& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Reads the message's total length as a little-endian 16-bit value from its first two bytes. For
// example, 0x2E, 0x00 gives 46. A message shorter than two bytes, including the empty one Sent can
// return, yields 0, so the length checks fail instead of reading past the end.
uint16_t Len(std::vector<uint8_t> const& m)
{
    return m.size() >= 2 ? static_cast<uint16_t>(m[0] | (m[1] << 8)) : 0;
}

// The parameters after the 8-byte header.
std::vector<uint8_t> Params(std::vector<uint8_t> const& m)
{
    // A message of eight bytes or fewer gives an empty vector, which never equals a non-empty
    // expected block.
    return m.size() > 8 ? std::vector<uint8_t>(m.begin() + 8, m.end()) : std::vector<uint8_t>();
}

// Reads a length-prefixed struct: the first byte counts the bytes that follow. For example, {2,
// 'a', 'b'} gives "ab". Because the string is built from a pointer and a length, embedded zero
// bytes are kept. A null pointer gives an empty string.
std::string Cstruct(_cstruct s)
{
    return s ? std::string(reinterpret_cast<char const*>(s + 1), s[0]) : std::string();
}

// Each test that uses this fixture gets the simulator loaded and reset before its body runs,
// including tests that only build ISDNIO objects directly.
class IsdnMessages : public ::testing::Test {
protected:
    // UseSimulator must come before the Loaded check. The ASSERT stops the test at once when the
    // simulator is missing, so no message test runs against nothing.
    void SetUp() override
    {
        UseSimulator();
        ASSERT_TRUE(Sim.Loaded());
        Sim.Must("reset");
    }

    // The message the builder put, after it was sent with result 0.
    std::vector<uint8_t> Sent(char const* name, std::function<unsigned()> const& build)
    {
        // Clearing the log first means Last(name) can only return the message this build produced,
        // not an earlier one with the same name, such as a previous CONNECT_REQ.
        Sim.Must("log clear");
        unsigned const rc = build();
        // EXPECT rather than ASSERT lets the caller go on with a possibly empty message. Len then
        // gives 0 and the comparisons report the failure against that message's name.
        EXPECT_EQ(rc, 0u) << name << ": the CAPI refused it";
        std::vector<uint8_t> m = Sim.Last(name);
        EXPECT_FALSE(m.empty()) << name;
        return m;
    }

    SIM Sim;
};

TEST_F(IsdnMessages, ConnectReqByteForByteAndAsLibcapi20ReadsIt)
{
    CHANNEL c(&Sim, "5678", "DATA", "1 5");
    ASSERT_TRUE(c->IsUpAndRunning());
    // The parameters begin with the dword 1 from ConnectReq's first argument (01 00 00 00),
    // followed by the word 2 (02 00), which the decoder reports as CIPValue 2.
    auto const head = Bytes({0x01, 0x00, 0x00, 0x00, 0x02, 0x00});
    // Length 8 covers the type byte 0x80 plus the seven digits of "0301234".
    auto const called = Cat({Bytes({0x08, 0x80}), Text("0301234")});
    // Length 6 covers the two bytes 0x00, 0x80 plus the four digits of "5678".
    auto const calling = Cat({Bytes({0x06, 0x00, 0x80}), Text("5678")});
    // The rest is two empty structs, then a struct of length 9 holding nine zero bytes, then four
    // empty structs. Worked total: 8 header + 6 head + 9 called + 7 calling + 16 rest = 46.
    auto const rest = Bytes({0x00, 0x00, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00});

    auto m = Sent("CONNECT_REQ", [&] { return c->ConnectReq(1, "0301234", "5678"); });
    EXPECT_EQ(Len(m), 46);
    EXPECT_EQ(ToHex(Params(m)), ToHex(Cat({head, called, calling, rest})));
    _cmsg cmsg;
    std::vector<uint8_t> storage;
    // The decoded fields below are only read once the CAPI library's check has accepted the raw
    // bytes.
    ASSERT_TRUE(capicheck::Decode(m.data(), &cmsg, &storage));
    EXPECT_EQ(cmsg.CIPValue, 2);
    EXPECT_EQ(Cstruct(cmsg.CalledPartyNumber), std::string("\x80") + "0301234");
    // The explicit length 2 is needed: without it, a literal starting with \x00 would produce an
    // empty string.
    EXPECT_EQ(Cstruct(cmsg.CallingPartyNumber), std::string("\x00\x80", 2) + "5678");
    EXPECT_EQ(cmsg.B1protocol, 0);
    EXPECT_EQ(cmsg.B3protocol, 0);

    // The own number suppressed: presentation restricted.
    c->SuppressOwnNumber(1);
    m = Sent("CONNECT_REQ", [&] { return c->ConnectReq(1, "0301234", "5678"); });
    // Only the second byte of the calling number changes, from 0x80 to 0xA0, so the head, called
    // number, rest and length stay as in the first message.
    auto const restricted = Cat({Bytes({0x06, 0x00, 0xA0}), Text("5678")});
    EXPECT_EQ(ToHex(Params(m)), ToHex(Cat({head, called, restricted, rest})));
    ASSERT_TRUE(capicheck::Decode(m.data(), &cmsg, &storage));
    EXPECT_EQ(Cstruct(cmsg.CallingPartyNumber), std::string("\x00\xA0", 2) + "5678");
}

TEST_F(IsdnMessages, FaxAndEurofileConfigurations)
{
    // IMAGE: a station id of 8 characters and an empty head line make the
    // B3 configuration 6 + 8 long and the message 14 longer than plain.
    CHANNEL fax(&Sim, "5678", "IMAGE", "1 5");
    ASSERT_TRUE(fax->IsUpAndRunning());
    fax->SetFaxSendStrings("", "STATION8");
    fax->DoBChannelConfig(); // as a call does, once the profile is known
    auto m = Sent("CONNECT_REQ", [&] { return fax->ConnectReq(1, "0301234", "5678"); });
    EXPECT_EQ(Len(m), 46 + 14);
    _cmsg cmsg;
    std::vector<uint8_t> storage;
    ASSERT_TRUE(capicheck::Decode(m.data(), &cmsg, &storage));
    EXPECT_EQ(cmsg.CIPValue, 17);
    EXPECT_EQ(cmsg.B1protocol, 4);
    EXPECT_EQ(cmsg.B2protocol, 4);
    EXPECT_EQ(cmsg.B3protocol, 5); // the simulated controller has extended fax
    ASSERT_NE(cmsg.B3configuration, nullptr);
    // Fifteen bytes are read because the first byte is the struct's own length, 14. After it come
    // 1, 0, 0, 0, then the id length 8, then "STATION8", then 0 for the empty head line.
    EXPECT_EQ(ToHex(std::vector<uint8_t>(cmsg.B3configuration, cmsg.B3configuration + 15)),
              ToHex(Cat({Bytes({14, 1, 0, 0, 0, 8}), Text("STATION8"), Bytes({0})})));

    // IMAGE_POLLING answers with the fax B3 configuration: 34 bytes.
    CHANNEL polling(&Sim, "5678", "IMAGE_POLLING", "1 5");
    // A polling channel is built without an IsUpAndRunning check here. The message's length and
    // decode are still checked.
    m = Sent("CONNECT_RESP", [&] { return polling->ConnectRsp(0x101, 7, 0); });
    EXPECT_EQ(Len(m), 34);
    EXPECT_TRUE(capicheck::Decode(m.data(), &cmsg, &storage));
    // Its CONNECT_B3_REQ asks for polling.
    m = Sent("CONNECT_B3_REQ", [&] { return polling->ConnectB3Req(0x101); });
    // The first four bytes are 0x101 in little-endian order. The struct of length 9 that follows
    // is what differs from a plain CONNECT_B3_REQ, whose parameters are only 1, 2, 0, 0, 0 in the
    // table below.
    EXPECT_EQ(ToHex(Params(m)), ToHex(Bytes({0x01, 0x01, 0, 0, 9, 0, 0, 2, 0, 0, 0, 0, 0, 0})));

    // EUROFILE: the ISO 8208 B3 configuration and its NCPI.
    CHANNEL euro(&Sim, "5678", "EUROFILE", "1 5");
    m = Sent("CONNECT_REQ", [&] { return euro->ConnectReq(1, "0301234", "5678"); });
    ASSERT_TRUE(capicheck::Decode(m.data(), &cmsg, &storage));
    EXPECT_EQ(cmsg.B3protocol, 2);
    ASSERT_NE(cmsg.B3configuration, nullptr);
    // As with the fax configuration, 17 bytes are read: the length byte 16 plus the sixteen bytes
    // it counts.
    EXPECT_EQ(ToHex(std::vector<uint8_t>(cmsg.B3configuration, cmsg.B3configuration + 17)),
              ToHex(Bytes({16, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 8, 0, 2, 0})));
    m = Sent("CONNECT_B3_REQ", [&] { return euro->ConnectB3Req(0x101); });
    // Worked length: 8 header + 4 address + 1 length byte + 24. The 24 is the fifteen listed bytes
    // after the length byte plus the nine characters of "EUROSFT92".
    EXPECT_EQ(Len(m), 37);
    EXPECT_EQ(ToHex(Params(m)),
              ToHex(Cat({Bytes({0x01, 0x01, 0, 0, 24, 0x01, 0x00, 0x00, 0x00, 0x06, 0x42, 0x0A, 0x0A, 0x43, 0x07, 0x07,
                                0x00, 0x00, 0x00, 0x00}),
                         Text("EUROSFT92")})));
    ASSERT_TRUE(capicheck::Decode(m.data(), &cmsg, &storage));
}

TEST_F(IsdnMessages, TheOtherMessagesTheirLengthsAndFields)
{
    CHANNEL c(&Sim, "5678", "DATA", "1 5");
    CHANNEL voice(&Sim, "5678", "VOICE", "1 5");
    CHANNEL monitor(&Sim, "", "MONITOR", "1 5");
    ASSERT_TRUE(c->IsUpAndRunning());
    ASSERT_TRUE(monitor->IsUpAndRunning());
    // Responses carry the application id of the indication they answer.
    short const A = static_cast<short>(c.Appl());
    // Each case pairs a builder with the expected total length from bytes 0 and 1. Where
    // parameters are given, they start with the address dword in little-endian order; for example,
    // 0x10201 appears as 1, 2, 1, 0.
    struct CASE {
        char const* Name;
        std::function<unsigned()> Build;
        int Length;
        std::vector<uint8_t> Params; // empty: not compared
    };
    // Worked example: DATA_B3_RESP is 8 header + 4 address + 2 for handle 9 = 14. For the BUSY
    // forwarding request, the length grows with its numbers: 35 + 3 for "123" + 4 for "4567". The
    // monitor's CONNECT_B3_RESP differs from the data channel's in a single byte, 2 instead of 0.
    // The voice LISTEN_REQ carries its mask 0x10012 as 0x12, 0, 1, 0.
    CASE const cases[] = {
        {"LISTEN_REQ", [&] { return c->ListenReq(1, 4); }, 26,
         Bytes({1, 0, 0, 0, 0x42, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"LISTEN_REQ", [&] { return voice->ListenReq(1, 0x10012); }, 26,
         Bytes({1, 0, 0, 0, 0x52, 2, 0, 0, 0x12, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
        {"CONNECT_RESP", [&] { return c->ConnectRsp(0x201, 3, 3); }, 28,
         Bytes({1, 2, 0, 0, 3, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"ALERT_REQ", [&] { return c->AlertReq(0x201); }, 13, Bytes({1, 2, 0, 0, 0})},
        {"CONNECT_ACTIVE_RESP", [&] { return c->ConnectActiveRsp(A, 0x201, 5); }, 12, Bytes({1, 2, 0, 0})},
        {"CONNECT_B3_REQ", [&] { return c->ConnectB3Req(0x201); }, 13, Bytes({1, 2, 0, 0, 0})},
        {"CONNECT_B3_RESP", [&] { return c->ConnectB3Rsp(0x10201, 5); }, 15, Bytes({1, 2, 1, 0, 0, 0, 0})},
        {"CONNECT_B3_RESP", [&] { return monitor->ConnectB3Rsp(0x10201, 5); }, 15, Bytes({1, 2, 1, 0, 2, 0, 0})},
        {"CONNECT_B3_ACTIVE_RESP", [&] { return c->ConnectB3ActiveRsp(A, 0x10201, 5); }, 12, {}},
        {"CONNECT_B3_T90_ACTIVE_RESP", [&] { return c->ConnectB3T90ActiveRsp(0x10201, 5); }, 12, {}},
        {"DATA_B3_RESP", [&] { return c->DataB3Rsp(A, 0x10201, 9, 5); }, 14, Bytes({1, 2, 1, 0, 9, 0})},
        {"DISCONNECT_REQ", [&] { return c->DisconnectReq(0x201); }, 13, Bytes({1, 2, 0, 0, 0})},
        {"DISCONNECT_RESP", [&] { return c->DisconnectRsp(A, 0x201, 5); }, 12, {}},
        {"DISCONNECT_B3_REQ", [&] { return c->DisconnectB3Req(0x10201); }, 13, Bytes({1, 2, 1, 0, 0})},
        {"DISCONNECT_B3_RESP", [&] { return c->DisconnectB3Rsp(A, 0x10201, 5); }, 12, {}},
        {"INFO_RESP", [&] { return c->InfoRsp(A, 0x201, 5); }, 12, {}},
        {"FACILITY_RESP", [&] { return c->FacilityRsp(0x201, 5); }, 15, Bytes({1, 2, 0, 0, 3, 0, 0})},
        {"SELECT_B_PROTOCOL_REQ", [&] { return c->SelectBProtReq(0x201, 1, 1, 0); }, 22,
         Bytes({1, 2, 0, 0, 9, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"FACILITY_REQ", [&] { return c->FacilityReq(1, 0, 0, nullptr); }, 18, Bytes({1, 0, 0, 0, 3, 0, 3, 0, 0, 0})},
        {"FACILITY_REQ", [&] { return c->FacilityReq(1, 1, 0x0102, nullptr); }, 22,
         Bytes({1, 0, 0, 0, 3, 0, 7, 1, 0, 4, 2, 1, 0, 0})},
        {"FACILITY_REQ", [&] { return c->FacilityReq(0x10201, 2, 0, nullptr); }, 18, {}},
        {"FACILITY_REQ", [&] { return c->FacilityReq(0x201, 3, 0, nullptr); }, 18, {}},
        {"FACILITY_REQ", [&] { return c->FacilityReq(0x10201, 4, 0x0102, nullptr); }, 21,
         Bytes({1, 2, 1, 0, 3, 0, 6, 4, 0, 3, 2, 2, 1})},
        {"FACILITY_REQ", [&] { return c->FacilityReq(1, 5, 7, nullptr); }, 20, Bytes({1, 0, 0, 0, 3, 0, 5, 5, 0, 2, 1, 7})},
        {"FACILITY_REQ", [&] { return c->FacilityReq(0x201, 6, 0x301, nullptr); }, 22, {}},
        {"FACILITY_REQ", [&] { return c->FacilityReq(1, 9, 0, "BUSY|123|4567|1"); }, 35 + 3 + 4,
         Bytes({1, 0, 0, 0, 3, 0, 27, 9, 0, 24, 0xFF, 0xFF, 0, 0, 1, 0, 1, 0, 6, 0, 0, 0, '1', '2', '3', 7, 0, 0, 0,
                '4', '5', '6', '7', 0})},
        {"FACILITY_REQ", [&] { return c->FacilityReq(1, 10, 0, "NOREPLY|123|1"); }, 30 + 3, {}},
        {"FACILITY_REQ", [&] { return c->FacilityReq(1, 11, 0, "UNCONDITIONAL|1234|1"); }, 30 + 4, {}},
        {"FACILITY_REQ", [&] { return c->FacilityReq(1, 12, 0, nullptr); }, 22, {}},
        {"FACILITY_REQ", [&] { return c->FacilityReq(1, 42, 0, nullptr); }, 15, Bytes({1, 0, 0, 0, 3, 0, 0})},
        {"MANUFACTURER_REQ", [&] { return c->ManufacturerReq(1, 0x12345678, 0); }, 16, {}},
        {"MANUFACTURER_REQ", [&] { return c->ManufacturerReq(1, 0x214D5641, 3200); }, 29,
         Bytes({1, 0, 0, 0, 'A', 'V', 'M', '!', 0, 0, 0, 0, 1, 0, 0, 0, 4, 0x80, 0x0C, 0, 0})},
    };
    // Sent clears the log for every case, so the repeated FACILITY_REQ and LISTEN_REQ entries are
    // each compared against their own message. The length failure prints the whole message in hex.
    for (CASE const& k : cases) {
        std::vector<uint8_t> const m = Sent(k.Name, k.Build);
        EXPECT_EQ(Len(m), k.Length) << k.Name << " " << ToHex(m);
        if (!k.Params.empty())
            EXPECT_EQ(ToHex(Params(m)), ToHex(k.Params)) << k.Name;
    }
}

TEST_F(IsdnMessages, RequestsCountTheirMessageNumbers)
{
    CHANNEL c(&Sim, "5678", "DATA", "1 5");
    // Clearing the log makes the two AlertReq calls the only entries, so the log should hold
    // exactly two messages.
    Sim.Must("log clear");
    c->AlertReq(0x201);
    c->AlertReq(0x201);
    auto const log = Sim.Log();
    ASSERT_EQ(log.size(), 2u);
    uint16_t const first = static_cast<uint16_t>(log[0].Bytes[6] | (log[0].Bytes[7] << 8));
    uint16_t const second = static_cast<uint16_t>(log[1].Bytes[6] | (log[1].Bytes[7] << 8));
    // The message number sits in bytes 6 and 7 in little-endian order and rises by one per
    // request. The mask keeps it within 15 bits, so 0x7FFF would be followed by 0.
    EXPECT_EQ(second, (first + 1) & 0x7FFF);
    // Bytes 2 and 3 carry the application id that the channel registered.
    EXPECT_EQ(log[0].Bytes[2] | (log[0].Bytes[3] << 8), static_cast<int>(c.Appl()));
}

TEST_F(IsdnMessages, DataB3ReqCarriesTheBlockInItsSixtyFourBitField)
{
    CHANNEL c(&Sim, "5678", "DATA", "1 5");
    char const block[] = "ABCDE";
    EVENTSEM confirmed;
    auto const m = Sent("DATA_B3_REQ", [&] { return c->DataB3Req(0x10201, block, 5, 3, confirmed); });
    // Worked length: 8 header + 4 address + 4 zero data field + 2 length + 2 handle + 2 flags + 8
    // for the 64-bit address = 30.
    ASSERT_EQ(Len(m), 30);
    // Offset 12 zero, length, handle, flags, the address at offset 22.
    EXPECT_EQ(ToHex(std::vector<uint8_t>(m.begin() + 8, m.begin() + 22)),
              ToHex(Bytes({1, 2, 1, 0, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0})));
    uint64_t address = 0;
    // memcpy reads the eight bytes without assuming any alignment. The comparison then needs the
    // block's address to be carried in full.
    memcpy(&address, m.data() + 22, 8);
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(block));
    _cmsg cmsg;
    std::vector<uint8_t> storage;
    ASSERT_TRUE(capicheck::Decode(m.data(), &cmsg, &storage));
    EXPECT_EQ(cmsg.DataLength, 5);
    EXPECT_EQ(cmsg.DataHandle, 3);
    EXPECT_EQ(cmsg.Data64, reinterpret_cast<uintptr_t>(block));

    // EUROFILE's control blocks carry their flags.
    CHANNEL euro(&Sim, "5678", "EUROFILE", "1 5");
    // The two control blocks differ only in their third byte, 0x08 versus 0x09. The expected flags
    // for them are 1 and 5.
    char const q1[] = {0x40, static_cast<char>(0x9E), 0x08, 0x00};
    char const q5[] = {0x40, static_cast<char>(0x9E), 0x09, 0x00};
    auto flags = [&](char const* data) {
        auto const sent = Sent("DATA_B3_REQ", [&] { return euro->DataB3Req(0x10201, data, 4, 1, confirmed); });
        // The flags word is read from bytes 20 and 21 in little-endian order. -1 stands for a
        // message too short to hold it, such as the empty one returned when nothing was sent.
        return sent.size() >= 22 ? sent[20] | (sent[21] << 8) : -1;
    };
    EXPECT_EQ(flags(q1), 1);
    EXPECT_EQ(flags(q5), 5);
    // Ordinary data such as "abcd" carries flags 0. Only four of the literal's five bytes are
    // passed.
    EXPECT_EQ(flags("abcd"), 0);
}

TEST(IsdnTables, ErrorTextsAndClasses)
{
    struct CASE {
        int Code;
        char const* English;
        char const* German;
        int Class;
    } const cases[] = {
        {0x3491, "User busy", "Gegenstelle ist belegt", 400},
        {0x3411, "User busy", "Gegenstelle ist belegt", 400}, // a cause without its bit 7
        {0x3490, "Normal call clearing", "Normales Verbindungsende", 100},
        {0x3481, "Unassigned number", "Nummer nicht vergeben", 500},
        {0x9104, "Connection established", "Verbindung aufgebaut", 201},
        {0x9103, "Disconnect", "Verbindung beendet", 100},
        {0x9106, "Connection failed", "Fehler beim Verbindungsaufbau", 550},
        {0x9000, "CAPI2032.DLL initialization failure", "Fehler bei CAPI2032.DLL Initialisierung", 599},
        {0x1109, "CAPI not installed", "CAPI nicht installiert", 550},
        {0x2002, "Illegal Controller/PLCI/NCCI", "Unzulässiger Controller/PLCI/NCCI", 550},
        {0x34FF, "Unspecified interworking", nullptr, 400},
        {0x1234, "", "", 599},
        {0, "", "", 599},
    };
    for (CASE const& k : cases) {
        // The class starts as BASEIO_ERRCLASS_NOERROR, so a call that left it unset would fail
        // every expected class in the table.
        BASEIO_ERROR_CLASS cls = BASEIO_ERRCLASS_NOERROR;
        // Language argument 1 gives the English text and 0 the German one. The German call passes
        // nullptr for the class, and a null German entry, as for 0x34FF, skips that check. Unknown
        // codes such as 0x1234 and 0 give empty texts with class 599.
        EXPECT_STREQ(ISDNIO::GetErrorText(k.Code, 1, &cls).Buf(), k.English) << std::hex << k.Code;
        EXPECT_EQ(cls, k.Class) << std::hex << k.Code;
        if (k.German)
            EXPECT_STREQ(ISDNIO::GetErrorText(k.Code, 0, nullptr).Buf(), k.German) << std::hex << k.Code;
    }
}

TEST(IsdnTables, CallTypes)
{
    struct CASE {
        char const* Name;
        int Cip;
        uint32_t Mask;
        int B1, B2, B3, Block, Registered;
    } const cases[] = {
        {"SOUND", 16, 0x10012, 1, 1, 0, 512, 512},       {"VOICE", 16, 0x10012, 1, 1, 0, 256, 256},
        {"IMAGE", 17, 0x30012, 4, 4, 5, 1024, 1024},     {"IMAGE_ANALOG", 16, 0x10012, 4, 4, 5, 1024, 1024},
        {"IMAGE_POLLING", 17, 0x30012, 4, 4, 5, 1024, 1024}, {"DATA", 2, 4, 0, 0, 0, 2048, 2048},
        {"DATA_T90", 2, 4, 0, 0, 1, 130, 2048},          {"DATA_V120", 2, 4, 0, 11, 0, 259, 2048},
        {"EUROFILE", 2, 4, 0, 0, 2, 1024, 2048},         {"MONITOR", -1, 0x30016, 1, 1, 0, 512, 2048},
    };
    for (CASE const& k : cases) {
        // The name is looked up first and its numeric type then selects the table entry. Block and
        // RegisteredLength can differ; for DATA_T90 they are 130 and 2048.
        int const type = ISDNIO::CallTypeFromName(k.Name);
        ISDNCALLTYPEINFO const* info = ISDNIO::CallTypeInfo(type);
        ASSERT_NE(info, nullptr) << k.Name;
        EXPECT_EQ(info->Cip, k.Cip) << k.Name;
        EXPECT_EQ(info->CipMask, k.Mask) << k.Name;
        EXPECT_EQ(info->B1, k.B1) << k.Name;
        EXPECT_EQ(info->B2, k.B2) << k.Name;
        EXPECT_EQ(info->B3, k.B3) << k.Name;
        EXPECT_EQ(info->Block, k.Block) << k.Name;
        EXPECT_EQ(info->RegisteredLength, k.Registered) << k.Name;
    }
    // The lookup ignores case, so "data" matches. An unknown name gives ISDNCT_UNKNOWN.
    EXPECT_EQ(ISDNIO::CallTypeFromName("data"), ISDNCT_DATA);
    EXPECT_EQ(ISDNIO::CallTypeFromName("MODEM"), ISDNCT_UNKNOWN);
}

TEST_F(IsdnMessages, InformationOfAChannel)
{
    struct CASE {
        char const* Type;
        char const* Parm;
        char const* Key;
        char const* Answer;
    } const cases[] = {
        {"DATA", nullptr, "CTRLID", "1"},
        {"DATA", "", "CTRLID", "1"},
        {"DATA", "2 30", "CTRLID", "2"},
        {"DATA", "2F 30", "CTRLID", "2F"},
        {"data", "1 5", "DATAFORMAT", "data TRANSPARENT"},
        {"SOUND", "1 5", "DATAFORMAT", "SOUND ALAW:8000"},
        {"VOICE", "1 5", "DATAFORMAT", "SOUND ALAW:8000"},
        {"IMAGE", "1 5", "DATAFORMAT", "IMAGE SFF"},
        {"MONITOR", "1 5", "DATAFORMAT", "MONITOR"},
        {"DATA", "1 5", "DEVICENAME", "ISDN"},
        {"DATA", "1 5", "BANDWIDTH", "8000"},
        {"DATA", "1 5", "ONLINE", "0"},
        {"DATA", "1 5", "CARDMAXBCHANNELS", "2"},
        {"DATA", "1 5", "CARDSNUMAVAILABLE", "1"},
        {"DATA", "1 5", "CARDMANUFACTURER", "CAPI2032 simulator"},
        {"DATA", "1 5", "STATUS_BCHANNEL", ""},
        {"DATA", "1 5", "UNITS", "-1"},
        {"DATA", "1 5", "CALLERID", "<unknown>"},
        {"DATA", "1 5", "FAXCSID", "<unset>"},
        {"DATA", "1 5", "FAXSTARTLTIME", "<unknown>"},
        {"DATA", "1 5", "IDLE_TIME", "-1"},
        {"DATA", "1 5", "PACKETS_PENDING", "0"},
        {"DATA", "1 5", "NO SUCH KEY", ""},
        // "F" asks for the CAPI over TCP, which is not there: down.
        {"DATA", "2F 30", "LASTERROR", "36864"},
    };
    // Each case builds a fresh ISDNIO, so nothing carries from one key to the next. A null
    // parameter and an empty one both report controller 1. The type is echoed as written, as in
    // "data TRANSPARENT". An unknown key gives an empty answer. The LASTERROR answer 36864 is
    // 0x9000, whose table text is the CAPI2032.DLL initialization failure.
    for (CASE const& k : cases) {
        ISDNIO io("5678", k.Type, k.Parm);
        EXPECT_STREQ(io.GetInfo(k.Key).Buf(), k.Answer) << k.Type << " " << (k.Parm ? k.Parm : "null") << " " << k.Key;
    }
    ISDNIO fax("5678", "IMAGE", "1 5");
    EXPECT_TRUE(fax.CapabilityCheck("image"));
    EXPECT_TRUE(fax.CapabilityCheck("IMAGE_POLLING"));
    EXPECT_FALSE(fax.CapabilityCheck("DATA"));
    // The b3 setting is made after fax's checks and before plain is built. Plain still accepts
    // IMAGE but is refused IMAGE_POLLING.
    Sim.Must("b3 0x17"); // no extended fax
    ISDNIO plain("5678", "IMAGE", "1 5");
    EXPECT_TRUE(plain.CapabilityCheck("IMAGE"));
    EXPECT_FALSE(plain.CapabilityCheck("IMAGE_POLLING"));
}

TEST_F(IsdnMessages, DialledNumbers)
{
    // 127 digits are accepted and 128 are refused, so the boundary is tested on both sides.
    std::string const longest(127, '1'), tooLong(128, '1');
    struct CASE {
        std::string Prefix, Number;
        char const* Dialled; // null: refused with 0x9106, nothing sent
    } const cases[] = {
        {"", "0 30-12 34#", "0301234#"},
        {"", "*31#0301234", "*31#0301234"},
        {"", "0301abcd", "0301abcd"},
        {"", " - - ", nullptr},
        {"", "", nullptr},
        {"0", "30-1234", "0301234"},
        {"", longest, longest.c_str()},
        {"", tooLong, nullptr},
    };
    for (CASE const& k : cases) {
        // A new channel per case keeps one case's LASTERROR from showing in the next.
        CHANNEL c(&Sim, "5678", "DATA", "1 5");
        c->SetCallPrefix(k.Prefix.c_str());
        Sim.Must("log clear");
        c->MakeCall(k.Number.c_str());
        std::vector<uint8_t> const m = Sim.Last("CONNECT_REQ");
        if (!k.Dialled) {
            EXPECT_TRUE(m.empty()) << k.Number;
            // 37126 is 0x9106, whose table text is "Connection failed". The refused cases also
            // produce no CONNECT_REQ in the log.
            EXPECT_STREQ(c->GetInfo("LASTERROR").Buf(), "37126") << k.Number;
            continue;
        }
        ASSERT_GT(m.size(), 16u) << k.Number;
        // The called number's struct starts at byte 14 (8 header + 6 head bytes), and its digits
        // start at byte 16. One is subtracted for the type byte 0x80. For example, "0301234" has
        // length byte 8 and so yields seven digits. Spaces and dashes are gone, while *, # and
        // letters are kept, and the prefix "0" is put in front of the number.
        std::string const dialled(reinterpret_cast<char const*>(m.data()) + 16, m[14] - 1u);
        EXPECT_EQ(dialled, k.Dialled);
    }
}

TEST(IsdnDss1, CallReferenceTypeAndCause)
{
    struct CASE {
        std::vector<uint8_t> Bytes;
        int Reference, Type;
        short Cause;
    } const cases[] = {
        {Bytes({0x08, 0x01, 0x85, 0x45}), 5, 0x45, 0},
        {Bytes({0x08, 0x01, 0x05, 0x5A, 0x08, 0x02, 0x80, 0x90}), 5, 0x5A, static_cast<short>(0x9080)},
        {Bytes({0x08, 0x01, 0x05, 0x5A, 0x08, 0x02, 0x80}), 5, 0x5A, 0},       // 7 bytes
        {Bytes({0x08, 0x01, 0x7F, 0x4D, 0x08, 0x03, 0x80, 0x90}), 127, 0x4D, 0}, // cause of another length
        {Bytes({0x08, 0x01, 0x85}), 0, 0, 0},                                   // too short: nothing
        {Bytes({}), 0, 0, 0},
    };
    for (CASE const& k : cases) {
        // Each case is read from its own bytes and length. Inputs shorter than four bytes give 0
        // for all three values.
        DSS1 d(reinterpret_cast<char const*>(k.Bytes.data()), static_cast<int>(k.Bytes.size()));
        // A reference byte of 0x85 reads as 5 and 0x7F as 127. The cause is taken only from an
        // eight-byte message whose fourth element has length 2. Its two bytes are read low byte
        // first, so 0x80, 0x90 becomes 0x9080.
        EXPECT_EQ(d.GetCallReference(), k.Reference) << ToHex(k.Bytes);
        EXPECT_EQ(d.GetFunctionCode(), k.Type) << ToHex(k.Bytes);
        EXPECT_EQ(d.GetCause(), k.Cause) << ToHex(k.Bytes);
    }
    // 0x9080 read as a signed short has its top bit set, so the same eight bytes give a negative
    // cause.
    EXPECT_LT(DSS1(reinterpret_cast<char const*>(cases[1].Bytes.data()), 8).GetCause(), 0);
}

} // namespace
