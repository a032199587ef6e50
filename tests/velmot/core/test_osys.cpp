// System services: names, resources and localized texts, colours,
// four-character codes, small actions and unique numbers.
#include "velmot/channels/tcphelpers.h"
#include "velmot/core/osys.h"
#include "velmot/core/registry.h"
#include "velmot/core/wstring.h"
#include "platform/services/resources.h"
#include "tests/velmot/core/sys_testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using systest::Asserted;
using systest::Asserts;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// Asserts() and Asserted(), used below to inspect assertions, come from systest.
class Osys : public systest::SysTest {};

} // namespace

TEST_F(Osys, ComputerNameCutsOnlyATrailingDotLocal)
{
    // The host name is changed in a UTS namespace of a child of its own.
    int rc = testutil::RunInChild([] {
        // Creating a UTS namespace usually needs privileges. If that fails, a new user namespace
        // together with a UTS namespace is tried; if both fail, status 77 makes the parent skip
        // the test.
        if (unshare(CLONE_NEWUTS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0)
            return 77;
        struct Case {
            char const* host;
            char const* expected;
        };
        // Only a final ".local", in either case, is removed. "localdomain" and a ".local." in the
        // middle stay.
        Case const cases[] = {
            {"pc.local", "pc"},
            {"PC.LOCAL", "PC"},
            {"pc.localdomain.net", "pc.localdomain.net"},
            {"pc.local.example.org", "pc.local.example.org"},
            {"plain", "plain"},
        };
        // Numbering starts at 1 so that a failing case's exit status names it while 0 means
        // success. The five cases never reach 77 or 78.
        int index = 1;
        for (Case const& c : cases) {
            if (sethostname(c.host, strlen(c.host)) != 0)
                return 78;
            if (strcmp(OSYS::ComputerName().Buf(), c.expected) != 0)
                return index;
            ++index;
        }
        return 0;
    });
    if (rc == 77 || rc == 78)
        GTEST_SKIP() << "this system lets no process change its host name";
    EXPECT_EQ(0, rc) << "case " << rc << " failed";
}

// Under a German locale the C library's error texts come in UTF-8
// ("Das Argument ist ungültig"); the text for a message box is code page
// 1252. The locale is compiled into the test's folder with localedef.
TEST_F(Osys, ErrorTextsOfAUtf8LocaleComeInCodePage1252)
{
    TempDir dir;
    // The locale is built into the temp folder, with a 120-second time limit. Any failure skips
    // the test.
    std::string const make = "timeout 120 localedef -i de_DE -f UTF-8 " + dir.path() + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no German locale can be made here (localedef, the locales package)";
    int rc = testutil::RunInChild([&] {
        // LOCPATH makes setlocale look in that folder, and unsetting LANGUAGE keeps it from
        // choosing the message language instead.
        setenv("LOCPATH", dir.path().c_str(), 1);
        unsetenv("LANGUAGE");
        if (!setlocale(LC_ALL, "de_DE.UTF-8"))
            return 77;
        std::string const raw = strerror(EINVAL);
        // The same text in ISO 8859-1, which 1252 agrees with here.
        std::string latin1;
        for (size_t i = 0; i < raw.size(); ++i) {
            auto const c = static_cast<unsigned char>(raw[i]);
            // Two-byte UTF-8 sequences with lead byte C2 or C3 (code points 80 to FF) become one
            // byte. For example "ü" is C3 BC: (3 << 6) | 0x3C = 0xFC.
            if (c >= 0xC2 && c <= 0xC3 && i + 1 < raw.size()) {
                latin1 += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(raw[++i]) & 0x3F));
            } else {
                latin1 += raw[i];
            }
        }
        // An unchanged text holds no byte above 0x7F, so the messages are not the German ones.
        if (latin1 == raw)
            return 78; // the German texts of the C library are not installed
        // The network channels' error texts are the same.
        errno = EINVAL;
        // errno was set to EINVAL just before, and the loop expects this call's text to equal the
        // EINVAL text, so -9999 must lead to the current errno.
        STRING const ofErrno = TCP::GetLastErrorString(-9999);
        // All three texts must match the converted text byte for byte. A mismatch prints the text
        // and the raw text, then returns 1.
        for (STRING const& text : {OSYS::GetLastErrorString(EINVAL), TCP::GetLastErrorString(EINVAL), ofErrno}) {
            if (std::string(text.Buf()) != latin1) {
                std::fprintf(stderr, "'%s' for '%s'\n", text.Buf(), raw.c_str());
                return 1;
            }
        }
        return 0;
    });
    if (rc == 77 || rc == 78)
        GTEST_SKIP() << "no German texts of the C library here (" << rc << ")";
    EXPECT_EQ(rc, 0);
}

TEST_F(Osys, UserNameComesFromTheUserDatabaseNotTheEnvironment)
{
    passwd* pw = getpwuid(geteuid());
    ASSERT_NE(nullptr, pw);
    int rc = testutil::RunInChild([&] {
        // Only the environment is changed in the child; the name must still be the password
        // database's entry for the effective user.
        setenv("USER", "somebody-else", 1);
        return strcmp(OSYS::GetCurrentUserName().Buf(), pw->pw_name) == 0 ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
}

// A stage tree of the test's own with string tables and information values.
class OsysResources : public Osys {
protected:
    // Saves QOR_STAGE_DIR and LANGUAGE for TearDown, forces English and builds a Resources tree.
    // It holds three string tables in en.lproj plus info.txt and iconsmap.txt.
    void SetUp() override
    {
        Osys::SetUp();
        char const* stage = getenv("QOR_STAGE_DIR");
        oldStage_ = stage ? stage : "";
        char const* lang = getenv("LANGUAGE");
        oldLanguage_ = lang ? lang : "";
        setenv("LANGUAGE", "en", 1);
        res_ = stage_.path() + "/share/qor/Resources";
        std::filesystem::create_directories(res_ + "/en.lproj");
        WriteFile(res_ + "/en.lproj/Localizable.strings",
                  "\"IDS_BOTH\" = \"from Localizable\";\n"
                  "\"IDS_SAME\" = \"IDS_SAME\";\n"
                  "\"IDS_UMLAUT\" = \"Gr\xc3\xb6\xc3\x9f" "e\";\n"
                  "\"IDS_EURO\" = \"5 \xe2\x82\xac\";\n"
                  "\"IDS_FAR\" = \"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 ok\";\n");
        WriteFile(res_ + "/en.lproj/App.strings",
                  "\"IDS_BOTH\" = \"from App\";\n"
                  "\"IDS_SAME\" = \"from App too\";\n"
                  "\"IDS_APP\" = \"only in App\";\n");
        WriteFile(res_ + "/en.lproj/Mine.strings", "\"IDS_MINE\" = \"only in Mine\";\n");
        WriteFile(res_ + "/info.txt", "CFBundleHelpBookFolder=Help\nVersion=1.2\n");
        WriteFile(res_ + "/iconsmap.txt", "x\n");
        // Setting the variable alone is not enough: UseStage also clears the resource cache so the
        // next lookup reads this tree.
        UseStage(stage_.path());
    }
    void TearDown() override
    {
        if (oldStage_.empty())
            unsetenv("QOR_STAGE_DIR");
        else
            setenv("QOR_STAGE_DIR", oldStage_.c_str(), 1);
        setenv("LANGUAGE", oldLanguage_.c_str(), 1);
        // The cache is cleared again so that the next test does not see this tree's texts.
        plat::ClearResourceCache();
        Osys::TearDown();
    }
    static void UseStage(std::string const& path)
    {
        setenv("QOR_STAGE_DIR", path.c_str(), 1);
        plat::ClearResourceCache();
    }

    TempDir stage_;
    std::string res_;
    std::string oldStage_;
    std::string oldLanguage_;
};

TEST_F(OsysResources, LocalizedTextsFollowTheTableOrder)
{
    struct Case {
        char const* id;
        void* table;
        char const* expected;
    };
    // The pointer value -1 is passed as a table argument; like nullptr, it does not search "Mine".
    void* const none = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
    // Without a table, Localizable is searched before App, and an entry mapping the id to itself
    // is passed over. "Mine" is searched only when named, and an id found nowhere comes back as
    // itself. In code page 1252, "ö" is F6, "ß" DF and "€" 80. Each of the two CJK characters and
    // the one emoji becomes a single "?".
    std::vector<Case> const cases = {
        {"IDS_BOTH", nullptr, "from Localizable"},
        {"IDS_SAME", nullptr, "from App too"}, // a table answering the id itself does not count
        {"IDS_APP", nullptr, "only in App"},
        {"IDS_MINE", const_cast<char*>("Mine"), "only in Mine"},
        {"IDS_MINE", nullptr, "IDS_MINE"},
        {"IDS_MINE", none, "IDS_MINE"},
        {"IDS_NOWHERE", const_cast<char*>("Mine"), "IDS_NOWHERE"},
        {"IDS_UMLAUT", nullptr, "Gr\xf6\xdf" "e"}, // code page 1252
        {"IDS_EURO", nullptr, "5 \x80"},
        {"IDS_FAR", nullptr, "?? ? ok"},           // what 1252 cannot hold: "?", the rest kept
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(c.expected, OSYS::GetStringFromResource(c.id, c.table).Buf());
    }

    // The wide form keeps every character.
    EXPECT_STREQ(L"Gr\u00f6\u00dfe", OSYS::GetWideStringFromResource("IDS_UMLAUT").Buf());
    EXPECT_STREQ(L"\u65e5\u672c \U0001F600 ok", OSYS::GetWideStringFromResource("IDS_FAR").Buf());
    EXPECT_STREQ(L"only in Mine", OSYS::GetWideStringFromResource("IDS_MINE", const_cast<char*>("Mine")).Buf());
    EXPECT_STREQ(L"IDS_NOWHERE", OSYS::GetWideStringFromResource("IDS_NOWHERE").Buf());

    // With a stage folder that does not exist, both forms give the fixed not-found text instead of
    // the id.
    UseStage(stage_.file("no-such-stage"));
    EXPECT_STREQ("<RESOURCE TEXT NOT FOUND>", OSYS::GetStringFromResource("IDS_BOTH").Buf());
    EXPECT_STREQ(L"<RESOURCE TEXT NOT FOUND>", OSYS::GetWideStringFromResource("IDS_BOTH").Buf());
}

TEST_F(OsysResources, ResourceFilesAndInformationValues)
{
    // The extension may be given separately or inside the name. A missing file, or a name
    // containing "../", gives an empty string.
    EXPECT_EQ(res_ + "/iconsmap.txt", std::string(OSYS::GetResourceFilePath("iconsmap", "txt").Buf()));
    EXPECT_EQ(res_ + "/iconsmap.txt", std::string(OSYS::GetResourceFilePath("iconsmap.txt").Buf()));
    EXPECT_STREQ("", OSYS::GetResourceFilePath("missing", "txt").Buf());
    EXPECT_STREQ("", OSYS::GetResourceFilePath("../info", "txt").Buf());

    // Values come from the key=value lines of info.txt; an absent key gives an empty string.
    EXPECT_STREQ("Help", OSYS::GetValueFromAppInfoPlist("CFBundleHelpBookFolder").Buf());
    EXPECT_STREQ("1.2", OSYS::GetValueFromAppInfoPlist("Version").Buf());
    EXPECT_STREQ("", OSYS::GetValueFromAppInfoPlist("Missing").Buf());
}

TEST_F(Osys, SystemColoursAndBlends)
{
    // Each listed index has a fixed colour and raises no assertion. Index 9 is not listed, gives 0
    // and raises an assertion on "FALSE".
    std::map<int, COLORREF> const sys = {{5, 0xFFFFFF}, {22, 0xFFFFFF}, {8, 0}, {18, 0}, {23, 0},
                                         {15, 0xE8E8E8}, {16, 0x909090}, {21, 0x808080}, {24, 0xC8FFFF}};
    for (auto const& [index, colour] : sys)
        EXPECT_EQ(colour, OSYS::GetSysColor(index)) << index;
    EXPECT_TRUE(Asserts().empty());
    EXPECT_EQ(0u, OSYS::GetSysColor(9));
    EXPECT_TRUE(Asserted("FALSE"));

    struct Blend {
        COLORREF from, to;
        double percent;
        COLORREF expected;
    };
    // The expected values agree with truncating the scaled change toward zero before adding it to
    // the start byte: 0 + trunc(127.5) = 0x7F, and 0xFF + trunc(-127.5) = 0xFF - 127 = 0x80.
    // Beyond 100 %, each byte is held to 0..255: 0 + 510 gives 0xFF.
    std::vector<Blend> const blends = {
        {0x000000, 0x0000FF, 50, 0x00007F}, // 127.5 truncated
        {0x0000FF, 0x000000, 50, 0x000080}, // 255 - 127.5 truncated toward zero
        {0x123456, 0xFEDCBA, 0, 0x123456},
        {0x123456, 0xFEDCBA, 100, 0xFEDCBA},
        {0x80000000, 0x00000000, 50, 0x40000000}, // the fourth byte is blended too
        {0x000000, 0xFFFFFF, 200, 0xFFFFFF},      // beyond 100 % stays a colour
        {0xFFFFFF, 0x000000, 200, 0x000000},
    };
    for (Blend const& b : blends) {
        SCOPED_TRACE(b.percent);
        EXPECT_EQ(b.expected, OSYS::CalcColorBlend(b.from, b.to, b.percent));
    }
}

TEST_F(Osys, HueSaturationBrightnessRoundTripsEveryColour)
{
    int failures = 0;
    // Every 3rd red, 5th green and 7th blue value is tried. After five failures, no more messages
    // are added and the outer loop stops.
    for (int r = 0; r < 256 && failures < 5; r += 3) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 7) {
                // Red is in the lowest byte and blue in the third.
                COLORREF c = static_cast<COLORREF>(r | g << 8 | b << 16);
                double h, s, v;
                OSYS::ColorRGBtoHSB(c, &h, &s, &v);
                // The brightness from ColorRGBtoHSB is the HLS lightness, 0.5 for pure red, while
                // ColorHSBtoRGB takes 1 for the pure colour and 2 for white, so the value is
                // doubled. The alpha 0x5A lands in the top byte.
                COLORREF back = OSYS::ColorHSBtoRGB(h, s, 2 * v, 0x5A);
                if (back != (c | 0x5A000000u) && ++failures <= 5)
                    ADD_FAILURE() << std::hex << c << " came back as " << back << " via " << h << "/" << s << "/" << v;
            }
        }
    }
    EXPECT_TRUE(Asserts().empty());

    struct Known {
        double h, s, b;
        int alpha;
        COLORREF expected;
    };
    // At hue 60 with brightness 1.5, red and green stay FF and blue rises halfway, to 0x80: yellow
    // lightened toward white.
    std::vector<Known> const known = {
        {0, 1, 1, 0, 0x0000FF},           // pure red
        {120, 1, 1, 0, 0x00FF00},         // pure green
        {240, 1, 1, 0, 0xFF0000},         // pure blue
        {360, 1, 1, 0, 0x0000FF},         // hue wraps
        {0, 0, 2, 255, 0xFFFFFFFF},       // white with alpha
        {0, 0, 0, 0, 0x000000},
        {60, 1, 1.5, 0, 0x80FFFF},        // brightness above 1 lightens
    };
    for (Known const& k : known) {
        SCOPED_TRACE(k.h);
        EXPECT_EQ(k.expected, OSYS::ColorHSBtoRGB(k.h, k.s, k.b, k.alpha));
    }
}

TEST_F(Osys, HueSaturationBrightnessAgreeWithPythonsHls)
{
    // python3's colorsys gives hue 0..1, lightness and saturation of the HLS
    // model; ours are the hue in degrees, the same saturation and the
    // lightness as brightness.
    std::vector<COLORREF> colours = {0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0xA26742, 0xBE7D5A,
                                     0x010203, 0xFEFDFC, 0x123456, 0x00FFFF, 0xE8E8E8, 0x7F007F};
    // The script reads one decimal COLORREF per line, splits it with red in the low byte, and
    // prints hue in degrees, saturation and lightness in the order h, s, b.
    std::string script = "import colorsys,sys\n"
                         "for line in sys.stdin:\n"
                         "    c=int(line)\n"
                         "    h,l,s=colorsys.rgb_to_hls((c&255)/255,((c>>8)&255)/255,((c>>16)&255)/255)\n"
                         "    print('%.9f %.9f %.9f' % (h*360, s, l))\n";
    std::string input;
    for (COLORREF c : colours)
        input += std::to_string(c) + "\n";
    std::string out;
    // python3 must be runnable; otherwise this assertion fails.
    ASSERT_EQ(0, testutil::RunProgram({"python3", "-c", script}, &out, input));
    std::istringstream lines(out);
    for (COLORREF c : colours) {
        double ph, ps, pb;
        ASSERT_TRUE(lines >> ph >> ps >> pb);
        double h, s, b;
        OSYS::ColorRGBtoHSB(c, &h, &s, &b);
        SCOPED_TRACE(c);
        EXPECT_NEAR(ph, h, 1e-6);
        EXPECT_NEAR(ps, s, 1e-6);
        EXPECT_NEAR(pb, b, 1e-6);
    }
}

TEST_F(Osys, HueSaturationBrightnessOutOfRangeGivesBlack)
{
    struct Bad {
        double h, s, b;
        int alpha;
        char const* expression;
    };
    std::vector<Bad> const bad = {
        {0, 1, 1, 256, "a>=0 && a<256"},
        {0, 1, 1, -1, "a>=0 && a<256"},
        {-1, 1, 1, 0, "h>=0"},
        {0, 1.5, 1, 0, "s>=0.f && s<=1.f"},
        {0, 1, 2.5, 0, "b>=0.f && b<=2.f"},
        {NAN, 1, 1, 0, "h>=0"},
    };
    for (Bad const& b : bad) {
        SCOPED_TRACE(b.expression);
        // The list is cleared first so that Asserted sees only this call's assertion.
        Asserts().clear();
        EXPECT_EQ(0u, OSYS::ColorHSBtoRGB(b.h, b.s, b.b, b.alpha));
        EXPECT_TRUE(Asserted(b.expression));
    }
    Asserts().clear();
    // INFINITY passes "h>=0" and still returns 0.
    EXPECT_EQ(0u, OSYS::ColorHSBtoRGB(INFINITY, 1, 1, 0)); // no sector for an endless hue
}

TEST_F(Osys, FourCharacterCodes)
{
    // The first character goes into the top byte: 'a' is 0x61.
    EXPECT_EQ(0x61626364u, OSYS::BufferAsFourCharCode("abcd"));
    EXPECT_EQ(0xFF626364u, OSYS::BufferAsFourCharCode("\xff" "bcd")); // no sign spreading
    EXPECT_TRUE(Asserts().empty());

    char buf[8] = "xxxxxxx";
    // Four characters and a terminating zero are written, so the buffer needs at least 5 bytes.
    OSYS::FourCharCodeToBuffer(0x56454C54, buf, 5);
    EXPECT_STREQ("VELT", buf);

    // Any length other than 4, including empty, returns 0 and raises the assertion.
    for (char const* bad : {"abc", "abcde", ""}) {
        Asserts().clear();
        EXPECT_EQ(0u, OSYS::BufferAsFourCharCode(bad)) << bad;
        EXPECT_TRUE(Asserted("strlen(buffer)==4")) << bad;
    }
    Asserts().clear();
    char small[5] = "zzzz";
    // A size of 4 is too small. The call raises the assertion and leaves the buffer untouched.
    OSYS::FourCharCodeToBuffer(0x41424344, small, 4);
    EXPECT_TRUE(Asserted("bufsize>=5"));
    EXPECT_STREQ("zzzz", small); // nothing written past what the caller allowed
}

TEST_F(Osys, WakeupHarddiskLeavesNothingAndFollowsNoLink)
{
    TempDir dir;
    // The temporary file the call makes is gone afterwards.
    OSYS::WakeupHarddisk(dir.path().c_str());
    EXPECT_FALSE(std::filesystem::exists(dir.file("wakeup_harddisk.tmp")));

    // A link planted under the file's name must not lead the write elsewhere.
    WriteFile(dir.file("victim"), "precious");
    // A link now stands at the file's name and points to "victim"; the call, here given with a
    // trailing '/', must leave the victim's content unchanged.
    ASSERT_EQ(0, symlink(dir.file("victim").c_str(), dir.file("wakeup_harddisk.tmp").c_str()));
    OSYS::WakeupHarddisk((dir.path() + "/").c_str());
    EXPECT_EQ("precious", ReadFile(dir.file("victim")));

    // A missing folder and a null pointer only need to return.
    OSYS::WakeupHarddisk(dir.file("missing").c_str()); // nothing happens
    OSYS::WakeupHarddisk(nullptr);
}

TEST_F(Osys, UniqueIdsGrowAndNeverRepeatWithinAProcess)
{
    DWORD last = 0;
    unsigned long long last64 = 0;
    // The time is read before the first id, and +1 below allows the clock to pass into the next
    // second.
    unsigned long long before = static_cast<unsigned long long>(time(nullptr));
    for (int i = 0; i < 50; ++i) {
        DWORD id = OSYS::GetUniqueId();
        unsigned long long id64 = OSYS::GetUniqueId64();
        EXPECT_GT(id, last);
        EXPECT_GT(id64, last64);
        last = id;
        last64 = id64;
    }
    // Seconds × 65536 plus a counter: the seconds part is the clock's.
    EXPECT_GE(last64 >> 16, before);
    EXPECT_LE(last64 >> 16, static_cast<unsigned long long>(time(nullptr)) + 1);

    // The shared counter is the 4-byte data value "UniqueId" in the user's
    // registry; the machine's is never written, even where it could be
    // (here the test's private any-user folder).
    ASSERT_TRUE(REGISTRY::TestAccess(REGISTRY::LOCAL_MACHINE, "Software", "Tarvo", REGISTRY::WRITE));
    REGISTRY reg(REGISTRY::CURRENT_USER, "Software", "Tarvo", REGISTRY::READWRITE);
    int size = 0;
    // Reading with a null buffer reports the stored size, which must be 4 bytes.
    ASSERT_TRUE(reg.Read("UniqueId", nullptr, &size));
    EXPECT_EQ(4, size);
    REGISTRY machine(REGISTRY::LOCAL_MACHINE, "Software", "Tarvo", REGISTRY::READWRITE);
    EXPECT_FALSE(machine.Read("UniqueId", nullptr, &size));
}

TEST_F(Osys, UniqueIdsOfTwoProcessesNeverCollide)
{
    TempDir dir;
    int const count = 60;
    // Each probe writes lines of a kind and an id into its file: "a" for 32-bit ids and any other
    // kind for 64-bit ones, count of each.
    pid_t a = systest::StartProbe({"uniqueid", std::to_string(count), dir.file("a")});
    pid_t b = systest::StartProbe({"uniqueid", std::to_string(count), dir.file("b")});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    std::set<DWORD> mine;
    for (int i = 0; i < count; ++i)
        mine.insert(OSYS::GetUniqueId());
    ASSERT_EQ(0, systest::WaitProbe(a));
    ASSERT_EQ(0, systest::WaitProbe(b));

    std::set<unsigned long long> all32(mine.begin(), mine.end());
    std::set<unsigned long long> all64;
    for (std::string const& file : {dir.file("a"), dir.file("b")}) {
        std::istringstream in(ReadFile(file));
        std::string kind;
        unsigned long long id;
        unsigned long long last32 = 0, last64 = 0;
        int n = 0;
        while (in >> kind >> id) {
            auto& last = kind == "a" ? last32 : last64;
            EXPECT_GT(id, last) << file; // increasing within each process
            last = id;
            // Ids of one width share a set across all processes, so inserting a value already
            // present means it was handed out twice.
            EXPECT_TRUE((kind == "a" ? all32 : all64).insert(id).second) << "id " << id << " handed out twice";
            ++n;
        }
        EXPECT_EQ(2 * count, n) << file;
    }
    // This process's 60 ids plus 60 from each probe make 180 32-bit values. The 120 64-bit values
    // come from the probes only.
    EXPECT_EQ(3u * count, all32.size());
    EXPECT_EQ(2u * count, all64.size());
}
