// The IND$FILE transfer's texts without a host: the typed command for
// every combination of the dialog, the local file's modes, the registry
// value read and written, and what the bundle tells the program about
// itself.
#include "tests/plugins/kalment/kalmentrig.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

extern "C" int KALMENT_Intro(int version, char* names, int* ids);
extern "C" QORSUBSYSTEM* KALMENT_Initialize(SUBSYSINITDATA const& init, int sub);

using namespace kalmenttest;

TEST(KalmentCommand, TheCommandTable)
{
    char const* const opts = kIndfileDefaultOptions;
    struct CASE {
        int Receive, Ascii, CrLf, Append, UseOptions, HostType;
        char const* Host;
        char const* Want;
    } const cases[] = {
        // A binary download for host type 0: the name alone.
        {1, 0, 0, 0, 0, 0, "DATA", "IND$FILE GET DATA"},
        // Line ends are a text transfer's: a binary transfer never sends CRLF.
        {1, 0, 1, 0, 0, 0, "DATA", "IND$FILE GET DATA"},
        {1, 1, 1, 0, 0, 0, "DATA", "IND$FILE GET DATA ASCII CRLF"},
        {1, 1, 0, 0, 0, 1, "'USER.DATA'", "TSO IND$FILE GET 'USER.DATA' ASCII"},
        {1, 1, 1, 0, 0, 2, "DATA TEXT A", "IND$FILE GET DATA TEXT A (ASCII CRLF)"},
        // A download's append is local: no APPEND word, no extra options.
        {1, 1, 1, 1, 1, 0, "DATA", "IND$FILE GET DATA ASCII CRLF"},
        {1, 0, 0, 1, 1, 2, "DATA TEXT A", "IND$FILE GET DATA TEXT A"},
        // The example of an ASCII upload with CR/LF and the extra options
        // for host type 1.
        {0, 1, 1, 0, 1, 1, "DATA",
         "TSO IND$FILE PUT DATA ASCII CRLF RECFM(F) LRECL(80) BLKSIZE(8000) SPACE(1,1)"},
        {0, 1, 1, 0, 0, 1, "DATA", "TSO IND$FILE PUT DATA ASCII CRLF"},
        // An upload with append sends APPEND and no extra options.
        {0, 1, 1, 1, 1, 0, "DATA", "IND$FILE PUT DATA ASCII CRLF APPEND"},
        {0, 0, 1, 1, 0, 2, "DATA TEXT A", "IND$FILE PUT DATA TEXT A (APPEND)"},
        {0, 0, 0, 0, 1, 2, "DATA", "IND$FILE PUT DATA (RECFM(F) LRECL(80) BLKSIZE(8000) SPACE(1,1))"},
        {0, 1, 0, 0, 1, 2, "DATA", "IND$FILE PUT DATA (ASCII RECFM(F) LRECL(80) BLKSIZE(8000) SPACE(1,1))"},
        // Host type 2 without any option word: no parentheses.
        {0, 0, 0, 0, 0, 2, "DATA TEXT A", "IND$FILE PUT DATA TEXT A"},
        {1, 0, 0, 0, 0, 2, "DATA TEXT A", "IND$FILE GET DATA TEXT A"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Want);
        EXPECT_EQ(ft_build_indfilecommand(c.Host, c.Receive, c.Ascii, c.CrLf, c.Append, c.UseOptions, opts,
                                          c.HostType),
                  c.Want);
    }
}

// Every combination keeps the rules: "TSO " only for host type 1,
// parentheses only around option words of host type 2, APPEND only in a
// PUT, the extra options only in a PUT without append, CRLF only with
// ASCII.
TEST(KalmentCommand, EveryCombinationKeepsTheRules)
{
    int count = 0;
    for (int receive = 0; receive < 2; ++receive)
        for (int ascii = 0; ascii < 2; ++ascii)
            for (int crlf = 0; crlf < 2; ++crlf)
                for (int append = 0; append < 2; ++append)
                    for (int use = 0; use < 2; ++use)
                        for (int type = 0; type < 3; ++type) {
                            std::string const c =
                                ft_build_indfilecommand("HF", receive, ascii, crlf, append, use, "X(1)", type);
                            SCOPED_TRACE(c);
                            std::string const head =
                                std::string(type == 1 ? "TSO " : "") + "IND$FILE " + (receive ? "GET" : "PUT") + " HF";
                            ASSERT_EQ(c.compare(0, head.size(), head), 0);
                            std::string words = c.substr(head.size());
                            bool const any = ascii || (!receive && (append || use));
                            EXPECT_EQ(!words.empty(), any);
                            if (type == 2 && any) {
                                ASSERT_GE(words.size(), 3u);
                                EXPECT_EQ(words.substr(0, 2), " (");
                                EXPECT_EQ(words.back(), ')');
                                words = " " + words.substr(2, words.size() - 3);
                            }
                            EXPECT_EQ(words.find(" ASCII") != std::string::npos, ascii == 1);
                            EXPECT_EQ(words.find(" CRLF") != std::string::npos, ascii && crlf);
                            EXPECT_EQ(words.find(" APPEND") != std::string::npos, !receive && append);
                            EXPECT_EQ(words.find(" X(1)") != std::string::npos, !receive && !append && use);
                            ++count;
                        }
    EXPECT_EQ(count, 96);
}

TEST(KalmentCommand, LocalFileModes)
{
    struct CASE {
        int Receive, Ascii, Append;
        char const* Mode;
    } const cases[] = {
        {1, 1, 0, "w"}, {1, 0, 0, "wb"}, {1, 1, 1, "a"}, {1, 0, 1, "ab"}, {0, 1, 0, "r"}, {0, 0, 0, "rb"},
        // An upload's append is the host's: the local file is only read.
        {0, 1, 1, "r"}, {0, 0, 1, "rb"},
    };
    for (CASE const& c : cases)
        EXPECT_STREQ(ft_fopenmode(c.Receive, c.Ascii, c.Append), c.Mode);
}

TEST(KalmentSettings, TheRegistryValue)
{
    std::string const longName(300, 'n');
    std::string const longOptions(80, 'o');
    struct CASE {
        char const* Name;
        std::string Text;
        std::string Local, Host;
        int Ascii, CrLf, Remap, Append, HostType, UseOptions;
        std::string Options;
    } const cases[] = {
        // Two lines preset the names and keep every other default.
        {"two lines", "/tmp/a.txt\nUSER.DATA", "/tmp/a.txt", "USER.DATA", 1, 1, 1, 0, 0, 0, kIndfileDefaultOptions},
        {"nine lines", "a\nb\n0\n0\n0\n1\n2\n1\nRECFM(V)", "a", "b", 0, 0, 0, 1, 2, 1, "RECFM(V)"},
        {"empty lines keep defaults", "\n\n\n0\n\n\n1\n\n", "", "", 1, 0, 1, 0, 1, 0, kIndfileDefaultOptions},
        {"nothing", "", "", "", 1, 1, 1, 0, 0, 0, kIndfileDefaultOptions},
        {"over-long lines are cut", longName + "\n" + longName + "\n1\n1\n1\n0\n0\n1\n" + longOptions,
         longName.substr(0, 255), longName.substr(0, 255), 1, 1, 1, 0, 0, 1, longOptions.substr(0, 50)},
        {"numbers that are none, a host type out of range", "a\nb\nyes\n7x\n-\n5\n3\n2\nX", "a", "b", 1, 1, 1, 1,
         0, 1, "X"},
        {"CR LF lines, more than nine", "a\r\nb\r\n0\r\n1\r\n0\r\n0\r\n1\r\n0\r\nOPT\r\nmore\n",
         "a", "b", 0, 1, 0, 0, 1, 0, "OPT"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        INDFILESETTINGS const s = indfile_readsettings(c.Text.c_str(), 1);
        EXPECT_EQ(s.LocalName, c.Local);
        EXPECT_EQ(s.HostName, c.Host);
        EXPECT_EQ(s.Ascii, c.Ascii);
        EXPECT_EQ(s.CrLf, c.CrLf);
        EXPECT_EQ(s.Remap, c.Remap);
        EXPECT_EQ(s.Append, c.Append);
        EXPECT_EQ(s.HostType, c.HostType);
        EXPECT_EQ(s.UseOptions, c.UseOptions);
        EXPECT_EQ(s.Options, c.Options);
        EXPECT_EQ(s.Receive, 1);
        // Written and read again, it stays.
        INDFILESETTINGS const again = indfile_readsettings(indfile_settingstext(s).c_str(), 1);
        EXPECT_EQ(indfile_settingstext(again), indfile_settingstext(s));
    }
    INDFILESETTINGS s;
    s.LocalName = "x.txt";
    s.HostName = "X";
    s.HostType = 2;
    s.Options = "RECFM(F)";
    EXPECT_EQ(indfile_settingstext(s), "x.txt\nX\n1\n1\n1\n0\n2\n0\nRECFM(F)");
    // A name cannot break the value's lines.
    s.LocalName = "a\nb";
    EXPECT_EQ(indfile_readsettings(indfile_settingstext(s).c_str(), 0).HostName, "X");
    EXPECT_EQ(indfile_readsettings(nullptr, 0).Receive, 0);
}

TEST(KalmentBundle, EntryPointsAndWhatItReports)
{
    char names[256] = {};
    int ids[4] = {};
    EXPECT_EQ(KALMENT_Intro(1724 + 65536, names, ids), 1);
    EXPECT_STREQ(names, "Ind$File");
    EXPECT_EQ(names[9], '\0');
    EXPECT_EQ(ids[0], 6);
    char untouched[8] = "keep";
    EXPECT_EQ(KALMENT_Intro(1723, untouched, ids), 0);
    EXPECT_STREQ(untouched, "keep");

    PUBLIC pub;
    SUBSYSINITDATA init;
    init.Public = &pub;
    EXPECT_EQ(KALMENT_Initialize(init, 1), nullptr);
    std::unique_ptr<QORSUBSYSTEM> object(KALMENT_Initialize(init, 0));
    ASSERT_NE(object, nullptr);
    auto* transfer = static_cast<QORTRANSFER*>(object.get());
    char status[256] = {};
    EXPECT_STREQ(transfer->QueryStatus(status), "IND$FILE");
    EXPECT_STREQ(transfer->QueryStdParm(status), "[6]");
    EXPECT_EQ(transfer->GetCommonOptions(), 144ul);
    EXPECT_EQ(transfer->GetDownloadOptions(), 144ul);
    EXPECT_EQ(transfer->NoSuppressScreenOutput(), 1);
    // Events it does not know, and a field with no transfer, are not taken.
    char answer[64] = {};
    EXPECT_EQ(transfer->HandleCustomEvent("IS3270E", answer, sizeof answer, nullptr), 0);
    EXPECT_EQ(transfer->HandleCustomEvent("ft_dft_data(userdata, 5)", answer, sizeof answer, nullptr), 0);
    EXPECT_EQ(transfer->HandleCustomEvent("ft_dft_data(userdata, x)", answer, sizeof answer, answer), 0);
    EXPECT_EQ(transfer->HandleCustomEvent("dft_read_modified()", answer, sizeof answer, nullptr), 0);
}

// Not a 3270 session: text 1210, no dialog, no transfer; in German for
// language 49.
TEST(KalmentBundle, PrestartRefusesOtherEmulations)
{
    struct CASE {
        int Language;
        char const* Text;
    } const cases[] = {
        {1, "Ind$File is supported for TN3270/E terminal emulations only.\n"},
        {49, "Ind$File wird nur in Verbindung mit einem TN3270/E Terminal unterst\xc3\xbctzt.\n"},
    };
    for (CASE const& c : cases) {
        RIG rig;
        rig.Pub.Language = c.Language;
        rig.Emu.Is3270 = false;
        int count = 1;
        EXPECT_EQ(rig.K->Prestart(2, &count, nullptr, 0), 0);
        EXPECT_EQ(rig.Pub.Warnings, std::vector<std::string>{c.Text});
    }
}
