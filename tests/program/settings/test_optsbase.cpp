// The option engine over a small table that has every kind of row: value
// forms, escapes by data version, arrays, aliases, single keys, the line
// reader, safe saving and the dialog binding.
#include "opts_testutil.h"

#include "tests/velmot/core/assertrecorder.h"
#include "velmot/core/logit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <signal.h>
#include <sys/resource.h>

using namespace settingstest;

namespace {

// One field for each kind of row. Flag1 and Small are one byte, so values read into them saturate
// at 127 and -128. Flag4 and Count are four bytes. Text holds 15 characters plus its terminator.
struct BLOCK {
    signed char Flag1;
    int32_t Flag4;
    int32_t Count;
    signed char Small;
    int32_t Mode;
    char Text[16];
    wchar_t Wide[8];
    char Names[4][8];
    wchar_t Wides[3][6];
    unsigned char Bin[4];
    char Secret[12];
    signed char Hidden;
};

// The row macros of optsrows.h are expanded against the block type named here, so the define comes
// before the include.
#define OPTS_BLOCK BLOCK
#include "program/settings/optsrows.h"

// Sixteen rows before the END row. Mode with 3 and RADI(20) binds radios 20..22, Count carries the
// range 0..100 for its spin control, Flag4, Small, Wides and Bin are bound to no control, and
// Hidden is read but never written.
OPTLIST const kRows[] = {
    ROW_LITERAL("// test options"),
    ROW_SECTION("GROUP"),
    ROW_FLAG(Flag1, CHEC(1)),
    ROW_FLAG(Flag4, NOCTRL),
    ROW_INT(Count, 0, 100, EDIT(5)),
    ROW_INT(Small, 0, 0, NOCTRL),
    ROW_INT(Mode, 3, 0, RADI(20)),
    ROW_TEXT(Text, EDIT(6)),
    ROW_WIDE(Wide, EDIT(7)),
    ROW_TEXTS(Names, EDIT(10)),
    ROW_WIDES(Wides, NOCTRL),
    ROW_BINARY(Bin, NOCTRL),
    ROW_SECRET(Secret, EDIT(8)),
    ROW_FLAG(Hidden, NEVERWRITTEN),
    ROW_RETIRED("OldKey"),
    ROW_ALIAS("OldFlag", "Flag1"),
    ROW_END("OF_LIST"),
};

class Engine : public ::testing::Test {
protected:
    BLOCK block{};
    // The engine works directly on the fixture's block, so every Set shows up in block's fields.
    OPTSBASE opts{&block, kRows, -1};

    // Returns SetOpt's code: 0 when the line was taken or deliberately ignored, 1 when the key or
    // the value's form is refused.
    int Set(std::string const& line) { return opts.SetOpt(line.c_str(), 0); }
    std::string Get(char const* key)
    {
        // 256 bytes is enough for any single row of this table.
        char out[256];
        opts.GetOpt(key, out, sizeof out);
        return out;
    }
};

// Lets the tables write '~' for the ESC byte (0x1b), which would otherwise be invisible in the
// expected strings.
std::string Esc(std::string const& text)
{
    std::string out;
    for (char c : text)
        out += c == '~' ? '\x1b' : c;
    return out;
}

} // namespace

TEST(OptsTable, CountsRowsAndHoldsItsInvariants)
{
    // The count leaves out the END row: 16 rows, from the literal through the alias.
    EXPECT_EQ(OPTSBASE::CountRows(kRows), 16);
    STRING why;
    EXPECT_TRUE(OPTSBASE::CheckTable(kRows, 16, sizeof(BLOCK), &why)) << why.Buf();

    // A key that begins with an array's key would be taken by the array.
    OPTLIST bad[] = {ROW_TEXTS(Names, NOCTRL), {"NamesExtra", 0, OPTTYPE_FLAG, 1, 0, 0, NOCTRL}, ROW_END("E")};
    // "NamesExtra" starts with the array key "Names", so CheckTable refuses the table.
    EXPECT_FALSE(OPTSBASE::CheckTable(bad, 2, sizeof(BLOCK), &why));
    OPTLIST wide[] = {{"W", 0, OPTTYPE_WSTR, 6, 0, 0, NOCTRL}, ROW_END("E")};
    EXPECT_FALSE(OPTSBASE::CheckTable(wide, 1, sizeof(BLOCK), &why));
    // A four-byte text placed two bytes before the end of the block would reach past it.
    OPTLIST beyond[] = {{"T", sizeof(BLOCK) - 2, OPTTYPE_STR, 4, 0, 0, NOCTRL}, ROW_END("E")};
    EXPECT_FALSE(OPTSBASE::CheckTable(beyond, 1, sizeof(BLOCK), &why));
}

TEST_F(Engine, ReadsAHandWrittenFileFieldByField)
{
    // The file starts with a header and returns 0. The values that follow show that loading keeps
    // everything as written: Count -3 lies below the row's range of 0..100, and Hidden is read
    // even though it is never written.
    ASSERT_EQ(opts.LoadFile(Fixture("engine-handwritten.opt").c_str(), 0), 0);
    EXPECT_STREQ(opts.GetDataVersion().Buf(), "6.44");
    EXPECT_EQ(block.Flag1, 1);
    EXPECT_EQ(block.Flag4, 7);
    EXPECT_EQ(block.Count, -3);
    EXPECT_EQ(block.Small, -1);
    EXPECT_EQ(block.Mode, 2);
    EXPECT_STREQ(block.Text, "  a b  ");
    EXPECT_EQ(std::wstring(block.Wide), L"\u20acuro");
    EXPECT_STREQ(block.Names[0], "");
    EXPECT_STREQ(block.Names[1], "one");
    EXPECT_STREQ(block.Names[3], "three");
    EXPECT_EQ(std::wstring(block.Wides[2]), L"zwei");
    EXPECT_EQ(memcmp(block.Bin, "\x0a\x0b\x0c\x0d", 4), 0);
    EXPECT_STREQ(block.Secret, "pw");
    // The file's last line has no line feed and is applied all the same.
    EXPECT_EQ(block.Hidden, 1);
}

TEST_F(Engine, RefusesFilesWithoutHeaderAndMissingFiles)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("plain.txt"), "Flag1=yes\nCount=5\n");
    // A file without a QOR header and a missing file both return 1 and change no field.
    EXPECT_EQ(opts.LoadFile(dir.file("plain.txt").c_str(), 0), 1);
    EXPECT_EQ(opts.LoadFile(dir.file("missing.qor").c_str(), 0), 1);
    EXPECT_EQ(block.Flag1, 0);
    EXPECT_EQ(block.Count, 0);
}

TEST_F(Engine, NumbersAndFlagsInEveryForm)
{
    struct CASE {
        char const* line;
        int rc;
        int32_t BLOCK::*wide;
        signed char BLOCK::*narrow;
        int32_t expected;
    };
    // "yes" and "no" in any case give 1 and 0, and any other word gives 2. Numbers saturate at the
    // field's width: 300 gives 127 in a byte, 99999999999 gives INT32_MAX. A text that is not a
    // number gives 0, and "12abc" gives 12. Count takes 500 beyond its range. Keys match in any
    // case, blanks around the key and the value are dropped, an unknown key returns 1, and a
    // retired key is taken with 0 and changes nothing.
    CASE const cases[] = {
        {"Flag1=yes", 0, nullptr, &BLOCK::Flag1, 1},
        {"Flag1=YES", 0, nullptr, &BLOCK::Flag1, 1},
        {"Flag1=No", 0, nullptr, &BLOCK::Flag1, 0},
        {"Flag1=maybe", 0, nullptr, &BLOCK::Flag1, 2},
        {"Flag1=7", 0, nullptr, &BLOCK::Flag1, 7},
        {"Flag1=-5", 0, nullptr, &BLOCK::Flag1, -5},
        {"Flag1=300", 0, nullptr, &BLOCK::Flag1, 127},
        {"Flag1=abc", 0, nullptr, &BLOCK::Flag1, 0},
        {"Flag1=", 0, nullptr, &BLOCK::Flag1, 0},
        {"Flag4=maybe", 0, &BLOCK::Flag4, nullptr, 2},
        {"Flag4=100000", 0, &BLOCK::Flag4, nullptr, 100000},
        {"Flag4=99999999999", 0, &BLOCK::Flag4, nullptr, INT32_MAX},
        {"Count=-3", 0, &BLOCK::Count, nullptr, -3},
        {"Count=12abc", 0, &BLOCK::Count, nullptr, 12},
        {"Count=", 0, &BLOCK::Count, nullptr, 0},
        {"Count=yes", 0, &BLOCK::Count, nullptr, 1},
        {"Count=500", 0, &BLOCK::Count, nullptr, 500}, // limits are the owner's business
        {"Count=-99999999999", 0, &BLOCK::Count, nullptr, INT32_MIN},
        {"  Count =  42 ", 0, &BLOCK::Count, nullptr, 42},
        {"Small=5", 0, nullptr, &BLOCK::Small, 5},
        {"Small=-1", 0, nullptr, &BLOCK::Small, -1},
        {"Small=200", 0, nullptr, &BLOCK::Small, 127},
        {"count=9", 0, &BLOCK::Count, nullptr, 9},
        {"Unknown=1", 1, nullptr, nullptr, 0},
        {"OldKey=5", 0, nullptr, nullptr, 0},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts from a zeroed block, so an untaken value shows as 0.
        block = BLOCK{};
        EXPECT_EQ(Set(c.line), c.rc);
        if (c.wide) {
            EXPECT_EQ(block.*c.wide, c.expected);
        }
        if (c.narrow) {
            EXPECT_EQ(block.*c.narrow, c.expected);
        }
    }
}

TEST_F(Engine, NumbersAndFlagsAreWrittenAtTheirFullWidth)
{
    struct CASE {
        signed char flag1;
        int32_t flag4;
        signed char small;
        char const* expected;
    };
    // 1 is written as "yes" and 0 as "no" for both flag widths; every other value is written as a
    // number, down to INT32_MIN and -128. Saving and loading into a second block must give back
    // the same bytes.
    CASE const cases[] = {
        {1, 0, 0, "Flag1=yes|Flag4=no|Small=0"},
        {2, 1, 5, "Flag1=2|Flag4=yes|Small=5"},
        {-1, 300, -1, "Flag1=-1|Flag4=300|Small=-1"},
        {127, INT32_MIN, -128, "Flag1=127|Flag4=-2147483648|Small=-128"},
    };
    for (CASE const& c : cases) {
        block = BLOCK{};
        block.Flag1 = c.flag1;
        block.Flag4 = c.flag4;
        block.Small = c.small;
        std::string got = Get("Flag1") + "|" + Get("Flag4") + "|" + Get("Small");
        EXPECT_EQ(got, c.expected);
        BLOCK copy{};
        OPTSBASE reader(&copy, kRows, -1);
        // Saves the whole table as text and loads it into a zeroed copy, so the row's written form
        // must read back to the same value.
        LoadText(reader, SaveText(opts));
        EXPECT_EQ(copy.Flag1, c.flag1);
        EXPECT_EQ(copy.Flag4, c.flag4);
        EXPECT_EQ(copy.Small, c.small);
    }
}

TEST_F(Engine, NarrowTextsQuotesBlanksAndLength)
{
    struct CASE {
        char const* line;
        char const* expected;
    };
    // Quotes around a value are taken off and blanks outside them dropped. A lone opening quote is
    // kept as text, and with doubled quotes only the outer pair goes. A '=' inside the value is
    // kept. A value of 20 characters is cut to 15.
    CASE const cases[] = {
        {"Text=abc", "abc"},
        {"Text=\"abc\"", "abc"},
        {"Text=  \" a b \"  ", " a b "},
        {"Text=\"x", "\"x"},
        {"Text=\"\"abc\"\"", "\"abc\""},
        {"Text=\"a=b=c\"", "a=b=c"},
        {"Text=0123456789abcdefghij", "0123456789abcde"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.line);
        // Filling the field with 'z' first shows that the terminator is written at every length,
        // not left over from a zeroed block.
        memset(block.Text, 'z', sizeof block.Text);
        EXPECT_EQ(Set(c.line), 0);
        EXPECT_STREQ(block.Text, c.expected);
        EXPECT_EQ(block.Text[15], 0);
    }
}

TEST_F(Engine, EscapesDependOnTheDataVersion)
{
    // '~' stands for ESC.
    struct CASE {
        char const* version;
        char const* value;
        char const* expected;
    };
    // ESC n and ESC r count as line ends only from 6.21 on, and under 0.00; under 6.00 they stay
    // as written. Under 6.44, ESC ESC gives one ESC, a trailing ESC is dropped and an unknown pair
    // such as ESC x stays. The bytes 0xFB and 0xFE act as line ends under 0.00, 6.00 and 6.22, but
    // are kept as bytes under 6.44.
    CASE const cases[] = {
        {"0.00", "a~nb", "a\nb"},        {"6.00", "a~nb", "a~nb"},       {"6.21", "a~rb", "a\rb"},
        {"6.44", "a~nb~~c~", "a\nb~c"}, {"6.44", "a~xb", "a~xb"},       {"0.00", "a\xFB" "b", "a\nb"},
        {"6.00", "a\xFE" "b", "a\rb"},   {"6.22", "a\xFB" "b", "a\nb"},  {"6.44", "a\xFB" "b", "a\xFB" "b"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.value);
        BLOCK b{};
        OPTSBASE reader(&b, kRows, -1);
        reader.SetDataVersion(c.version);
        EXPECT_EQ(reader.SetOpt(("Text=\"" + Esc(c.value) + "\"").c_str(), 0), 0);
        EXPECT_EQ(std::string(b.Text), Esc(c.expected));
    }
}

TEST_F(Engine, SetDataVersionReadsTheHeaderText)
{
    struct CASE {
        char const* text;
        char const* expected;
    };
    // The version is taken from the header text. A " //" comment is cut off, and a leading blank
    // is dropped while the rest is kept. A leading "QOR " is skipped. Versions 3.00 and below, and
    // text with no number, become "0.00".
    CASE const cases[] = {
        {"6.44 // PROGRAMSETTINGS", "6.44"},
        {" 6.44 AT COMMAND PROFILE", "6.44 AT COMMAND PROFILE"},
        {"3.00", "0.00"},
        {"2.60", "0.00"},
        {"no version", "0.00"},
        {"QOR 5.00", "5.00"},
    };
    for (CASE const& c : cases) {
        OPTSBASE v(&block, kRows, -1);
        v.SetDataVersion(c.text);
        EXPECT_STREQ(v.GetDataVersion().Buf(), c.expected) << c.text;
    }
}

TEST_F(Engine, TextsWithLineEndsAndEscRoundTrip)
{
    // Line ends and ESC must be written escaped, so the saved line holds no raw CR or LF and reads
    // back to the same text under 6.44.
    for (char const* text : {"a\nb", "x\x1b[0m", "\r\n\x1b\x1b", "\"quoted\"", " lead", "trail "}) {
        SCOPED_TRACE(text);
        block = BLOCK{};
        OPTSBASE::CopyText(block.Text, sizeof block.Text, text);
        std::string line = Get("Text");
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.find('\r'), std::string::npos);
        BLOCK copy{};
        OPTSBASE reader(&copy, kRows, -1);
        reader.SetDataVersion("6.44");
        EXPECT_EQ(reader.SetOpt(line.c_str(), 0), 0);
        EXPECT_STREQ(copy.Text, text);
    }
    block = BLOCK{};
    OPTSBASE::CopyText(block.Text, sizeof block.Text, "a\nb");
    EXPECT_EQ(Get("Text"), "Text=\"a\x1bnb\"");
}

TEST_F(Engine, WideTextsChooseAFormThatReadsBack)
{
    struct CASE {
        wchar_t const* text;
        char const* line;
    };
    // Characters up to U+00FF are written as single bytes in quotes; anything above takes the
    // utf8: form. U+0085 also takes utf8:, because a quoted byte 0x85 reads back as code page
    // 1252, which is not U+0085. An ESC is written doubled.
    CASE const cases[] = {
        {L"abc", "Wide=\"abc\""},
        {L"\u00e4\u00ff", "Wide=\"\xe4\xff\""},
        {L"\u20acuro", "Wide=utf8:\"\xe2\x82\xac" "uro\""},
        {L"a\u0085b", "Wide=utf8:\"a\xc2\x85" "b\""},
        {L"\U0001F600", "Wide=utf8:\"\xf0\x9f\x98\x80\""},
        {L"e\x1b" L"n", "Wide=\"e\x1b\x1bn\""},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.line);
        block = BLOCK{};
        // Eight wide characters is the size of Wide: seven characters plus the terminator.
        OPTSBASE::CopyWide(block.Wide, 8, c.text);
        EXPECT_EQ(Get("Wide"), c.line);
        BLOCK copy{};
        OPTSBASE reader(&copy, kRows, -1);
        reader.SetDataVersion("6.44");
        reader.SetOpt(c.line, 0);
        EXPECT_EQ(std::wstring(copy.Wide), std::wstring(c.text));
    }
    // Quoted bytes are code page 1252; without quotes the value is empty.
    EXPECT_EQ(Set("Wide=\"\x80\""), 0);
    EXPECT_EQ(std::wstring(block.Wide), L"\u20ac");
    EXPECT_EQ(Set("Wide=abc"), 0);
    EXPECT_EQ(block.Wide[0], 0);
    // Ten characters in utf8: form are cut to the seven that fit.
    EXPECT_EQ(Set("Wide=utf8:\"0123456789\""), 0);
    EXPECT_EQ(std::wstring(block.Wide), L"0123456");
}

TEST_F(Engine, ArraysByIndex)
{
    // An index may have leading zeros and the key may be in any case. An index past the array,
    // even one too large for any integer, is ignored with 0. A missing or non-numeric index
    // returns 1. Indexes are written with two digits, and an index past the array reads back as
    // not found.
    EXPECT_EQ(Set("Names#3=three"), 0);
    EXPECT_STREQ(block.Names[3], "three");
    EXPECT_EQ(Set("Names#03=drei"), 0);
    EXPECT_STREQ(block.Names[3], "drei");
    EXPECT_EQ(Set("names#0=\"null\""), 0);
    EXPECT_STREQ(block.Names[0], "null");
    EXPECT_EQ(Set("Names#4=four"), 0); // beyond the array: ignored
    EXPECT_EQ(Set("Names#99999999999=x"), 0);
    EXPECT_EQ(Set("Names=none"), 1);
    EXPECT_EQ(Set("Names#x=none"), 1);
    EXPECT_EQ(Set("Wides#01=utf8:\"\u00e9\u20ac\""), 0);
    EXPECT_EQ(std::wstring(block.Wides[1]), L"\u00e9\u20ac");
    EXPECT_EQ(Get("Names#3"), "Names#03=\"drei\"");
    EXPECT_EQ(Get("Names#4"), "Names#4=<NOT FOUND>");
}

TEST_F(Engine, BinaryAndSecretForms)
{
    // The x'' form fills the field from its start; extra bytes beyond the four of Bin are dropped,
    // and a value without x'' returns 1 and leaves the bytes as they were.
    EXPECT_EQ(Set("Bin=x'0a0B'"), 0);
    EXPECT_EQ(memcmp(block.Bin, "\x0a\x0b\0\0", 4), 0);
    EXPECT_EQ(Set("Bin=x'0102030405060708'"), 0);
    EXPECT_EQ(memcmp(block.Bin, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(Set("Bin=0a0b"), 1);
    EXPECT_EQ(memcmp(block.Bin, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(Get("Bin"), "Bin=x'01020304'");

    OPTSBASE::CopyText(block.Secret, sizeof block.Secret, "open sesame");
    // A secret row is written in the y'' form, so the saved line never shows the text, yet it
    // reads back to "open sesame".
    std::string line = Get("Secret");
    EXPECT_EQ(line.compare(0, 9, "Secret=y'"), 0);
    EXPECT_EQ(line.find("sesame"), std::string::npos);
    memset(block.Secret, 0, sizeof block.Secret);
    EXPECT_EQ(Set(line), 0);
    EXPECT_STREQ(block.Secret, "open sesame");

    // Every form keeps the terminator of the text.
    EXPECT_EQ(Set("Secret=x'4142434445464748494a4b4c4d'"), 0);
    EXPECT_STREQ(block.Secret, "ABCDEFGHIJK");
    EXPECT_EQ(Set("Secret=\"plain\""), 0);
    EXPECT_STREQ(block.Secret, "plain");
    EXPECT_EQ(Set("Secret=plain"), 1);
    EXPECT_STREQ(block.Secret, "plain");
}

TEST_F(Engine, AliasesAndSingleKeys)
{
    // Setting the alias sets Flag1, and asking for the alias gives the line under Flag1's own key.
    EXPECT_EQ(Set("OldFlag=yes"), 0);
    EXPECT_EQ(block.Flag1, 1);
    EXPECT_EQ(Get("OldFlag"), "Flag1=yes");
    EXPECT_EQ(Get("Nope"), "Nope=<NOT FOUND>");
    char small[6];
    // A six-byte buffer takes "Flag1=yes" only as far as "Flag1" plus its terminator.
    opts.GetOpt("Flag1", small, sizeof small);
    EXPECT_STREQ(small, "Flag1");
}

TEST_F(Engine, LinesAreReadWholeAndTheLastOneCounts)
{
    // The tail of an overlong line is dropped, never read as a key of its own.
    std::string tail = "\"Count=9";
    // The Text line is far longer than a line may be. Its tail "\"Count=9" must not become a Count
    // line, so Count stays 0 and Text holds the first 15 'a's. The Text2 line is also overlong,
    // and the Flag4 line after it must still be read. Lines starting with '[', '#', ';' or '/',
    // and empty lines, are skipped. CRLF line ends are taken, and of two Small lines the later one
    // wins. The last line has no line feed and still counts.
    std::string text = "Text=\"" + std::string(3000, 'a') + tail + "\"\n";
    text += "Text2=" + std::string(OPTS_MAXLINE, 'x') + "\nFlag4=3\n";
    text += "[Count=1]\n#Count=1\n;Count=1\n/Count=1\n\n";
    text += "Small=1\r\nSmall=2\r\n";
    text += "Mode=1";
    LoadText(opts, text);
    EXPECT_EQ(block.Count, 0);
    EXPECT_EQ(std::string(block.Text), std::string(15, 'a'));
    EXPECT_EQ(block.Flag4, 3);
    EXPECT_EQ(block.Small, 2);
    EXPECT_EQ(block.Mode, 1);
}

TEST_F(Engine, SavesRowsInTableOrder)
{
    block.Flag1 = 1;
    OPTSBASE::CopyText(block.Names[2], sizeof block.Names[2], "two");
    block.Hidden = 1;
    // Computes the secret's saved form the same way the engine writes it, without the test having
    // to know the bytes.
    std::string secret = BINARY(block.Secret, sizeof block.Secret).AsShuffle(nullptr).Buf();
    // Rows appear in table order: the literal, then an empty line before the section comment, then
    // each row with its array entries. The rows for Hidden, the retired key and the alias never
    // appear, even though Hidden is set.
    std::string expected = "// test options\n"
                           "\n// GROUP\n"
                           "Flag1=yes\nFlag4=no\nCount=0\nSmall=0\nMode=0\nText=\"\"\nWide=\"\"\n"
                           "Names#00=\"\"\nNames#01=\"\"\nNames#02=\"two\"\nNames#03=\"\"\n"
                           "Wides#00=\"\"\nWides#01=\"\"\nWides#02=\"\"\n"
                           "Bin=x'00000000'\n"
                           "Secret=y'" + secret + "'\n";
    EXPECT_EQ(SaveText(opts, true), expected);
    // With false the same text is followed by one more line feed.
    EXPECT_EQ(SaveText(opts, false), expected + "\n");
}

TEST_F(Engine, SecretsNeverReachTheLog)
{
    testutil::TempDir dir;
    std::string log = dir.file("log.txt");
    // Runs in a child process, whose log setting cannot reach the other tests. The child returns 0
    // only if the last Secret line, the x'414243' one written with the key in upper case, set the
    // secret to "ABC".
    int rc = testutil::RunInChild([&] {
        LOGITARG(("/LOGIT:" + log).c_str());
        BLOCK b{};
        OPTSBASE::CopyText(b.Secret, sizeof b.Secret, "hidden");
        OPTSBASE o(&b, kRows, -1);
        std::string text = SaveText(o);
        b = BLOCK{};
        LoadText(o, text + "Text=\"visible\"\nSecret=\"clear\"\nSECRET=x'414243'\n" +
                        "OldKey=y'c2NyYW1ibGVk'\nNoSuchKey = y'bm90IGEgcm93'\n");
        LOGITARG("/LOGITCLOSE");
        return strcmp(b.Secret, "ABC") == 0 ? 0 : 1;
    });
    ASSERT_EQ(rc, 0);
    std::string written = testutil::ReadFile(log);
    // Plain lines are logged as read. The values of the secret row, of the retired key and of the
    // unknown key are replaced by "<not shown>", so neither the quoted secret nor any y'' or x''
    // value reaches the log.
    EXPECT_NE(written.find("Text=\"visible\""), std::string::npos);
    EXPECT_NE(written.find("Secret=<not shown>"), std::string::npos);
    EXPECT_NE(written.find("OldKey=<not shown>"), std::string::npos);
    EXPECT_NE(written.find("NoSuchKey=<not shown>"), std::string::npos);
    EXPECT_EQ(written.find("y'"), std::string::npos);
    EXPECT_EQ(written.find("clear"), std::string::npos);
    EXPECT_EQ(written.find("414243"), std::string::npos);
}

TEST_F(Engine, TableFaultsAreReported)
{
    struct ODD {
        char Two[2];
    } odd{};
    // A flag row of size 2, a size the engine does not handle.
    OPTLIST rows[] = {{"Two", 0, OPTTYPE_FLAG, 2, 0, 0, NOCTRL}, ROW_END("E")};
    OPTSBASE o(&odd, rows, -1);
    testutil::ASSERTRECORDER recorder;
    // The line is refused, the two bytes stay zero and a "Bad option size" assertion is recorded.
    EXPECT_EQ(o.SetOpt("Two=1", 0), 1);
    EXPECT_EQ(memcmp(odd.Two, "\0\0", 2), 0);
    char out[64];
    // Type 99 makes MakeOptStr give 0 and record "Bad option type".
    EXPECT_EQ(o.MakeOptStr(99, "X", &odd, 2, out, sizeof out), 0);
    std::vector<testutil::ASSERTION> seen = recorder.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].Info.find("Bad option size"), std::string::npos);
    EXPECT_NE(seen[1].Info.find("Bad option type"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Saving to files

class EngineFiles : public Engine {
protected:
    testutil::TempDir dir;
};

TEST_F(EngineFiles, SaveFileWritesHeaderAndKeepsModeAndLinks)
{
    // A file that need not outlive the process (not durable) is replaced
    // the same way, only not waited for to reach the disk.
    for (bool const durable : {true, false}) {
        SCOPED_TRACE(durable ? "durable" : "not durable");
        std::string const name = durable ? "opts.qor" : "snapshot.qor";
        // The same replacement is run with durable saving on and off.
        opts.SetDurable(durable);
        std::string path = dir.file(name);
        block.Count = 5;
        ASSERT_EQ(opts.SaveFile(path.c_str(), "QOR6.44"), 0);
        std::string text = testutil::ReadFile(path);
        EXPECT_EQ(text.compare(0, 8, "QOR6.44\n"), 0);
        EXPECT_NE(text.find("\nCount=5\n"), std::string::npos);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The file is created with mode 0600 because the table has a secret row.
        EXPECT_EQ(st.st_mode & 0777, 0600u); // the table has a secret row

        chmod(path.c_str(), 0640);
        std::string link = dir.file("link-" + name);
        ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
        block.Count = 6;
        // Saving through a symbolic link with no header: the link stays a link, the target keeps
        // the 0640 it was given, and the file starts with the table's literal row instead of a
        // header line.
        ASSERT_EQ(opts.SaveFile(link.c_str(), nullptr), 0);
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        text = testutil::ReadFile(path);
        EXPECT_EQ(text.compare(0, 15, "// test options"), 0);
        EXPECT_NE(text.find("\nCount=6\n"), std::string::npos);
        // No ".<name>.tmp" file is left next to the saved file.
        EXPECT_TRUE(FilesStartingWith(dir.path(), "." + name + ".tmp").empty());
    }
}

TEST_F(EngineFiles, AFailedSaveLeavesTheOldFile)
{
    std::string path = dir.file("opts.qor");
    testutil::WriteFile(path, "QOR6.44\nCount=1\n");
    int rc = testutil::RunInChild([&] {
        // SIGXFSZ is ignored so that a write past the 100-byte file size limit fails with an error
        // instead of ending the child. 3 marks a limit that could not be set, 1 a save that did
        // not report failure.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        BLOCK b{};
        b.Count = 2;
        OPTSBASE o(&b, kRows, -1);
        return o.SaveFile(path.c_str(), "QOR6.44") == 1 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    // The old file keeps its content and no temporary file is left.
    EXPECT_EQ(testutil::ReadFile(path), "QOR6.44\nCount=1\n");
    EXPECT_TRUE(FilesStartingWith(dir.path(), ".opts.qor.tmp").empty());
    EXPECT_EQ(opts.SaveFile(dir.file("no/such/folder/x.qor").c_str(), "QOR6.44"), 1);
}

// ---------------------------------------------------------------------------
// Dialog binding

namespace {

struct FAKEDIALOG : OPTSDIALOG {
    // Maps a (kind, number) pair to the kind of control that the fake dialog reports.
    std::map<std::pair<FOURCHARCODE, int32_t>, FOURCHARCODE> controls;
    std::vector<std::string> items;

    void Add(FOURCHARCODE kind, int32_t no, FOURCHARCODE platformKind) { controls[{kind, no}] = platformKind; }
    // Returns 0 for a control that was never added, which the engine takes as no control.
    FOURCHARCODE FindControlKind(CONTROLPARENT, CONTROLID id) override
    {
        auto it = controls.find({id.signature, id.id});
        return it == controls.end() ? 0 : it->second;
    }
    // Each Add*Item records one line, so the order and arguments of every binding can be compared
    // as strings.
    void AddCheckItem(CONTROLID id, signed char*) override { items.push_back("check " + std::to_string(id.id)); }
    void AddSpinItem(CONTROLID id, int32_t*, int min, int max) override
    {
        items.push_back("spin " + std::to_string(id.id) + " " + std::to_string(min) + ".." + std::to_string(max));
    }
    void AddRadioItem(CONTROLID id, int32_t*, int value) override
    {
        items.push_back("radio " + std::to_string(id.id) + "=" + std::to_string(value));
    }
    void AddEntryItem(CONTROLID id, char*, int size) override
    {
        items.push_back("entry " + std::to_string(id.id) + " " + std::to_string(size));
    }
    void AddEntryItem(CONTROLID id, wchar_t*, int chars) override
    {
        items.push_back("wide " + std::to_string(id.id) + " " + std::to_string(chars));
    }
};

// Registers a control for every row that names one, of a kind that fits the row. For Names only
// control 10 is registered.
void AddAll(FAKEDIALOG& d)
{
    d.Add(OPTCTRL_CHEC, 1, CONTROLKIND_CHECKBOX);
    d.Add(OPTCTRL_EDIT, 5, CONTROLKIND_EDITTEXT);
    for (int k = 0; k < 3; ++k)
        d.Add(OPTCTRL_RADI, 20 + k, CONTROLKIND_RADIO);
    d.Add(OPTCTRL_EDIT, 6, CONTROLKIND_EDITTEXT);
    d.Add(OPTCTRL_EDIT, 7, CONTROLKIND_EDITUNICODE);
    d.Add(OPTCTRL_EDIT, 10, CONTROLKIND_EDITTEXT);
    d.Add(OPTCTRL_EDIT, 8, CONTROLKIND_EDITTEXT);
}

} // namespace

TEST_F(Engine, BindsEveryRowThatNamesAControl)
{
    FAKEDIALOG dialog;
    AddAll(dialog);
    opts.AssocAll(&dialog, CONTROLPARENT{});
    // Count spins over its row's range 0..100, and each radio carries its value 0..2. Entry sizes
    // are the field sizes: Text 16 bytes, Wide 8 characters, Secret 12 bytes. Names is bound to
    // controls 10 through 13, one for each entry, though only 10 was registered. Rows without a
    // control are not bound.
    std::vector<std::string> expected = {"check 1",  "spin 5 0..100", "radio 20=0", "radio 21=1", "radio 22=2",
                                         "entry 6 16", "wide 7 8",     "entry 10 8", "entry 11 8", "entry 12 8",
                                         "entry 13 8", "entry 8 12"};
    EXPECT_EQ(dialog.items, expected);
}

TEST_F(Engine, MultiPageBindsEachRowOnItsFirstPage)
{
    FAKEDIALOG first;
    first.Add(OPTCTRL_CHEC, 1, CONTROLKIND_CHECKBOX);
    first.Add(OPTCTRL_EDIT, 6, CONTROLKIND_EDITTEXT);
    FAKEDIALOG second;
    AddAll(second);
    // In multi-page mode, a row bound on the first page is skipped on later pages: the second page
    // binds the other 10 of the 12.
    opts.SetMultiPaged();
    opts.AssocAll(&first, CONTROLPARENT{});
    opts.AssocAll(&second, CONTROLPARENT{});
    EXPECT_EQ(first.items, (std::vector<std::string>{"check 1", "entry 6 16"}));
    EXPECT_EQ(second.items.size(), 10u);
    EXPECT_EQ(std::count(second.items.begin(), second.items.end(), "check 1"), 0);

    // Opening the dialog again starts afresh.
    FAKEDIALOG again;
    AddAll(again);
    // Calling SetMultiPaged again clears what was bound, so all 12 rows bind once more.
    opts.SetMultiPaged();
    opts.AssocAll(&again, CONTROLPARENT{});
    EXPECT_EQ(again.items.size(), 12u);
}

TEST_F(Engine, AnIntegerOnAWrongControlIsNotBound)
{
    FAKEDIALOG dialog;
    // Count's edit control 5 is reported as a check box, so the integer is not bound. One
    // assertion is recorded, and since no other control is registered, nothing at all is bound.
    dialog.Add(OPTCTRL_EDIT, 5, CONTROLKIND_CHECKBOX);
    testutil::ASSERTRECORDER recorder;
    opts.AssocAll(&dialog, CONTROLPARENT{});
    EXPECT_TRUE(dialog.items.empty());
    std::vector<testutil::ASSERTION> seen = recorder.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].Info.find("Option associated with bad dialog field type"), std::string::npos);
}
