// The host code pages against references outside the module: Python's
// codecs for 037, 273, 500 and 1140, the iconv program for 1047 (Python
// has no codec for it); the local-to-EBCDIC table the transfer asks for against
// Python's cp1252 and cp1250 through the host page; text of the pages on
// the screen and typed back.
#include "outside/farrond/codepage.h"
#include "tests/outside/farrond/farronddoubles.h"
#include "tests/program/screen/keyevents.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace farrondtest;

namespace {

// The 256 code points of a Python codec, from python3.
std::vector<uint32_t> PythonTable(std::string const& codec)
{
    std::string out;
    std::string const script =
        "import sys\nprint(' '.join('%x' % ord(c) for c in bytes(range(256)).decode('" + codec + "')))\n";
    EXPECT_EQ(testutil::RunProgram({"python3", "-c", script}, &out), 0);
    std::vector<uint32_t> table;
    std::istringstream in(out);
    std::string hex;
    while (in >> hex)
        table.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
    return table;
}

// The 256 code points of a page by the iconv program.
std::vector<uint32_t> IconvTable(std::string const& page)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    std::string out;
    EXPECT_EQ(testutil::RunProgram({"iconv", "-f", page, "-t", "UTF-32BE"}, &out, all), 0);
    std::vector<uint32_t> table;
    for (size_t i = 0; i + 3 < out.size(); i += 4) {
        auto const* u = reinterpret_cast<unsigned char const*>(out.data() + i);
        table.push_back(static_cast<uint32_t>(u[0]) << 24 | static_cast<uint32_t>(u[1]) << 16 |
                        static_cast<uint32_t>(u[2]) << 8 | u[3]);
    }
    return table;
}

// The characters of UTF-8 text (up to three bytes each).
std::u32string Utf32(std::string const& text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += c;
        } else if (c < 0xE0 && i + 1 < text.size()) {
            out += static_cast<char32_t>((c & 0x1F) << 6 | (text[i + 1] & 0x3F));
            i += 1;
        } else if (i + 2 < text.size()) {
            out += static_cast<char32_t>((c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F));
            i += 2;
        }
    }
    return out;
}

// Where glibc's table (the module's) and Python's differ: page, byte,
// glibc's code point, Python's. Page 273's byte BC is the macron in glibc
// (as in 037 and 500) and the overline in Python. A listed difference that
// is gone fails too, so the list stays true.
struct DIFFERENCE {
    int Page, Byte;
    uint32_t Glibc, Python;
};
constexpr DIFFERENCE kDifferences[] = {{273, 0xBC, 0x00AF, 0x203E}};

DIFFERENCE const* Differs(int page, int byte)
{
    for (DIFFERENCE const& d : kDifferences)
        if (d.Page == page && d.Byte == byte)
            return &d;
    return nullptr;
}

} // namespace

TEST(FarrondCodepages, TablesAgainstPythonAndIconv)
{
    struct CASE {
        int Number;
        std::vector<uint32_t> Reference;
    } const cases[] = {
        {37, PythonTable("cp037")},
        {273, PythonTable("cp273")},
        {500, PythonTable("cp500")},
        {1047, IconvTable("IBM1047")},
        {1140, PythonTable("cp1140")},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Number);
        HOSTPAGE const* page = hostpage_get(c.Number);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->Valid);
        ASSERT_EQ(c.Reference.size(), 256u);
        for (int b = 0; b < 256; ++b) {
            uint32_t const want = c.Reference[static_cast<size_t>(b)];
            if (DIFFERENCE const* d = Differs(c.Number, b)) {
                EXPECT_EQ(want, d->Python) << "byte " << b;
                EXPECT_EQ(page->ToUnicode[static_cast<size_t>(b)], d->Glibc) << "byte " << b;
                continue;
            }
            EXPECT_EQ(page->ToUnicode[static_cast<size_t>(b)], want) << "byte " << b;
            // Every code point comes back to its byte.
            EXPECT_EQ(page->FromUnicode(want), b) << "byte " << b;
        }
    }
    EXPECT_EQ(hostpage_get(1141), nullptr);
}

// The tables the transfer fetches: EBCDIC to Unicode as 32-bit values, the
// local page to EBCDIC (0 for a character the host page lacks).
TEST(FarrondCodepages, TheTransfersTables)
{
    struct CASE {
        char const* Parm;
        int Page;
        int Local;
        char const* LocalCodec;
        char const* HostCodec;
    } const cases[] = {
        {"[11]037", 37, 1252, "cp1252", "cp037"},
        {"[11]273", 273, 1252, "cp1252", "cp273"},
        {"[11]500", 500, 1250, "cp1250", "cp500"},
        {"[11]037", 37, UNICODE_CPUTF8, "cp1252", "cp037"},
        {"[11]1140", 1140, 1252, "cp1252", "cp1140"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::string(c.Parm) + " " + c.LocalCodec);
        RIG rig(c.Parm, c.Local);
        char answer[1024] = {};
        ASSERT_EQ(rig.F().HandleCustomEvent("get_ebc2unicode()", answer, sizeof answer, nullptr), 1);
        std::vector<uint32_t> const host = PythonTable(c.HostCodec);
        for (int b = 0; b < 256; ++b) {
            uint32_t v = 0;
            memcpy(&v, answer + 4 * b, 4);
            DIFFERENCE const* d = Differs(c.Page, b);
            EXPECT_EQ(v, d ? d->Glibc : host[static_cast<size_t>(b)]) << b;
        }
        char small[255] = {};
        EXPECT_EQ(rig.F().HandleCustomEvent("get_ebc2unicode()", answer, 1023, nullptr), 0);
        EXPECT_EQ(rig.F().HandleCustomEvent("get_ansi2ebc()", small, sizeof small, nullptr), 0);

        ASSERT_EQ(rig.F().HandleCustomEvent("get_ansi2ebc()", answer, 256, nullptr), 1);
        // The reference: the local byte through Python's codecs, both ways.
        std::string out;
        std::string const script = std::string("for b in range(256):\n") + "    try:\n" +
                                   "        print(bytes([b]).decode('" + c.LocalCodec + "').encode('" + c.HostCodec +
                                   "')[0])\n" + "    except Exception:\n" + "        print(0)\n";
        ASSERT_EQ(testutil::RunProgram({"python3", "-c", script}, &out), 0);
        std::istringstream in(out);
        for (int b = 0; b < 256; ++b) {
            int want = 0;
            in >> want;
            // The macron, which glibc's 273 has and Python's has not.
            if (c.Page == 273 && b == 0xAF)
                want = 0xBC;
            EXPECT_EQ(static_cast<uint8_t>(answer[b]), want) << "local byte " << b;
        }
    }
}

// Text of each page shown on the screen and typed back into a field.
TEST(FarrondCodepages, ScreenAndKeys)
{
    struct CASE {
        char const* Parm;
        char const* Page;
        char const* Text;
    } const cases[] = {
        {"[11]037", "IBM037", "Size ¢ ¬ | ! Ü"},
        {"[11]273", "IBM273", "Größe Übung § {}"},
        {"[11]500", "IBM500", "Zürich [ ] ! ^"},
        {"[11]1047", "IBM1047", "Cost: [ ] ^ ¬ ¦"},
        {"[11]1140", "IBM1140", "Preis: 12 € ¢"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Parm);
        RIG rig(c.Parm);
        Bytes const text = E(c.Text, c.Page);
        ASSERT_FALSE(text.empty());
        rig.Host(B({0xF5, 0xC3}) + text + SBA(1, 0) + SF(0x00) + IC() + SBA(2, 0) + SF(0x20));
        EXPECT_EQ(rig.Row(0), c.Text);
        rig.F().ProcessKey(keytest::Key(0x0F)); // Tab into the field
        for (char32_t ch : Utf32(c.Text))
            rig.F().ProcessKey(keytest::Char(keytest::scan::A, ch));
        EXPECT_EQ(rig.Row(1), std::string(" ") + c.Text);
        rig.Host(B({0xF6}));
        std::vector<Bytes> const sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Hex(sent[0].substr(6)), Hex(text));
    }
}

// The option string: the page and the transfer's buffer size, written back
// as read; what is not one of the pages is 037. And the terminal types
// the device tells the host, in turn.
TEST(FarrondOptions, OptionStringAndTerminalNames)
{
    struct CASE {
        char const* Parm;
        char const* Kept;
    } const cases[] = {
        {"[11]037", "[11]037|4096"},          {"[11]273", "[11]273|4096"},
        {"[11]500|8192", "[11]500|8192"},     {"[11]1047|32768", "[11]1047|32768"},
        {"[11]37|100000", "[11]037|32768"},   {"[11]1140", "[11]1140|4096"},
        {"[11]1141", "[11]037|4096"},
        {"[11]", "[11]037|4096"},             {"[11]junk|junk", "[11]037|4096"},
        {"[17]273", "[11]037|4096"},          {"[11]273|", "[11]273|4096"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Parm);
        RIG rig(c.Parm);
        char buf[128] = {};
        EXPECT_STREQ(rig.F().QueryParm(buf, sizeof buf), c.Kept);
        // Read again, it stays.
        rig.F().SetParm(buf);
        EXPECT_STREQ(rig.F().QueryParm(buf, sizeof buf), c.Kept);
    }
    RIG rig;
    char name[64] = {};
    EXPECT_EQ(rig.F().QueryUnixName(0, name), 1);
    EXPECT_STREQ(name, "IBM-3279-2-E");
    EXPECT_EQ(rig.F().QueryUnixName(1, name), 1);
    EXPECT_STREQ(name, "IBM-3278-2-E");
    EXPECT_EQ(rig.F().QueryUnixName(2, name), 0);
    EXPECT_STREQ(name, "IBM-3278-2");
    EXPECT_EQ(rig.F().QueryUnixName(7, name), 0);
    EXPECT_STREQ(name, "IBM-3278-2");
    char intro[256] = {};
    int ids[8] = {};
    EXPECT_EQ(FARROND_Intro(1724, intro, ids), 1);
    EXPECT_STREQ(intro, "TN3270");
    EXPECT_EQ(ids[0], 11);
    EXPECT_EQ(FARROND_Intro(1723, intro, ids), 0);
    EXPECT_EQ(rig.F().GetFlags(~0ul), 402ul);
}
