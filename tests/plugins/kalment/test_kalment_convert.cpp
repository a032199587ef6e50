// The conversions of a text transfer: the local file's characters in the
// transfer code the host program reads (upload), and the transfer code in
// the local file (download), for a UTF-8 session and a code-page-1252
// session, with host pages 037 and 1140; line ends and SUB; binary
// transfers untouched.
#include "tests/plugins/kalment/kalmentrig.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include "velmot/core/unicode.h"

using namespace kalmenttest;

namespace {

struct SIDE {
    int Codepage;       // the session's; 1000 UTF-8
    char const* Host;   // the host's page
};

RIG* Make(SIDE const& side)
{
    auto* rig = new RIG(side.Codepage);
    rig->Emu.Page = PageTable(side.Host);
    rig->Emu.LocalPage = LocalTable(rig->Emu.Page, "CP1252");
    return rig;
}

INDFILESETTINGS Text(int receive, int crlf = 1, int remap = 1)
{
    INDFILESETTINGS s;
    s.Receive = receive;
    s.LocalName = "text";
    s.HostName = "TEXT";
    s.Ascii = 1;
    s.CrLf = crlf;
    s.Remap = remap;
    return s;
}

// What an upload of the local bytes puts on the wire (the Gets' data).
Bytes Up(SIDE const& side, Bytes const& local, INDFILESETTINGS const& s)
{
    std::unique_ptr<RIG> rig(Make(side));
    testutil::WriteFile(rig->Path("text"), local);
    EXPECT_EQ(rig->Start(s), 0);
    rig->Send(Open("FT:DATA", true));
    rig->Emu.Take();
    Bytes wire;
    for (int i = 0; i < 1000; ++i) {
        rig->Send(kGet);
        std::vector<Bytes> const got = rig->Emu.Take();
        if (got.size() != 1 || got[0] == kEof)
            break;
        wire += got[0].substr(17);
    }
    rig->Send(kClose);
    rig->Send(Open("FT:MSG"));
    rig->Send(Insert("TRANS03$"));
    rig->Send(kClose);
    EXPECT_EQ(rig->End(), 0);
    return wire;
}

// What a download of the wire bytes leaves in the local file.
Bytes Down(SIDE const& side, Bytes const& wire, INDFILESETTINGS const& s)
{
    std::unique_ptr<RIG> rig(Make(side));
    EXPECT_EQ(rig->Start(s), 0);
    rig->Send(Open("FT:DATA"));
    rig->Send(Insert(wire));
    rig->Send(kClose);
    rig->Send(Open("FT:MSG"));
    rig->Send(Insert("TRANS03$"));
    rig->Send(kClose);
    EXPECT_EQ(rig->End(), 0);
    return testutil::ReadFile(rig->Path("text"));
}

SIDE const kUtf8{1000, "IBM037"};
SIDE const k1252{1252, "IBM037"};
SIDE const kUtf8Euro{1000, "IBM1140"};
SIDE const k1252Euro{1252, "IBM1140"};

} // namespace

// Each character in the code of its host byte (cp037 'é' is 0x51, sent as
// 0xA9; '[' is 0xBA, sent as 0xE2); what the host page lacks goes as '?'
// (0x3F); a bare LF as CR LF.
TEST(KalmentConvert, UploadCharacters)
{
    struct CASE {
        SIDE Side;
        Bytes Local;
        Bytes Wire;
    } const cases[] = {
        {kUtf8, "A \xc3\xa9[\xc2\xa2\t", B({0x41, 0x20, 0xA9, 0xE2, 0x5B, 0x09})},
        {kUtf8, "\xe2\x82\xac", B({0x3F})},
        {kUtf8, "a\nb\r\nc\n", B({0x61, 0x0D, 0x0A, 0x62, 0x0D, 0x0A, 0x63, 0x0D, 0x0A})},
        // Bytes that are no UTF-8, a character past the host's reach, a
        // sequence cut off at the end: one '?' each.
        {kUtf8, "\xff" "a\xc3" "b\xf0\x9d\x84\x9e\xe2\x82", B({0x3F, 0x61, 0x3F, 0x62, 0x3F, 0x3F})},
        {k1252, "A \xe9[\xa2\t\x80", B({0x41, 0x20, 0xA9, 0xE2, 0x5B, 0x09, 0x3F})},
        {kUtf8Euro, "\xe2\x82\xac", B({0xD0})},
        {k1252Euro, "\x80", B({0xD0})},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(Hex(c.Local) + " " + std::to_string(c.Side.Codepage) + " " + c.Side.Host);
        EXPECT_EQ(Hex(Up(c.Side, c.Local, Text(0))), Hex(c.Wire));
    }
}

TEST(KalmentConvert, DownloadCharacters)
{
    struct CASE {
        SIDE Side;
        Bytes Wire;
        Bytes Local;
    } const cases[] = {
        // CR and SUB are dropped, LF stays.
        {kUtf8, B({0x41, 0x20, 0xA9, 0xE2, 0x5B, 0x09, 0x0D, 0x0A, 0x1A}), "A \xc3\xa9[\xc2\xa2\t\n"},
        {k1252, B({0x41, 0xA9, 0xE2, 0x5B, 0x0D, 0x0A}), "A\xe9[\xa2\n"},
        {kUtf8Euro, B({0xD0}), "\xe2\x82\xac"},
        {k1252Euro, B({0xD0}), "\x80"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(Hex(c.Wire) + " " + std::to_string(c.Side.Codepage) + " " + c.Side.Host);
        EXPECT_EQ(Hex(Down(c.Side, c.Wire, Text(1))), Hex(c.Local));
    }
}

// Without remap the bytes stay bytes, but for the line ends; without
// CR/LF the line ends stay as they are; binary touches nothing, all 256
// values both ways.
TEST(KalmentConvert, LineEndsAloneAndBinary)
{
    EXPECT_EQ(Down(kUtf8, "A\r\nB\x1a\xe9", Text(1, 1, 0)), "A\nB\xe9");
    EXPECT_EQ(Up(kUtf8, "A\nB\r\n\xe9", Text(0, 1, 0)), "A\r\nB\r\n\xe9");
    EXPECT_EQ(Hex(Up(kUtf8, "a\nb", Text(0, 0, 1))), "610a62");
    EXPECT_EQ(Hex(Down(kUtf8, "a\r\nb", Text(1, 0, 1))), "610d0a62");
    Bytes all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    INDFILESETTINGS up = Text(0);
    up.Ascii = 0;
    INDFILESETTINGS down = Text(1);
    down.Ascii = 0;
    EXPECT_EQ(Up(kUtf8, all, up), all);
    EXPECT_EQ(Down(kUtf8, all, down), all);
}

// Every character the host page has comes back as it went (UTF-8 session,
// host page 037): upload and download are inverse.
TEST(KalmentConvert, EveryHostCharacterRoundTrips)
{
    std::array<uint32_t, 256> const page = PageTable("IBM037");
    Bytes local;
    for (int e = 0x40; e < 0x100; ++e) {
        uint32_t const u = page[static_cast<size_t>(e)];
        if (u < 0xA0 && u != 0x20 && (u < 0x21 || u > 0x7E))
            continue; // controls travel as controls
        if (u == '?')
            continue; // the sign of what is lost
        char buf[4];
        local.append(buf, static_cast<size_t>(UNICODE::Utf8Encode(static_cast<wchar_t>(u), buf)));
    }
    Bytes const wire = Up(kUtf8, local, Text(0, 0, 1));
    EXPECT_EQ(wire.find('?'), Bytes::npos) << "the host has each of them";
    EXPECT_EQ(Down(kUtf8, wire, Text(1, 0, 1)), local);
}
