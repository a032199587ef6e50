// The import of older settings at the first start: fixtures of the old
// formats written by the test into an empty data folder, the saved
// Standard.qfg read back; files that are there, garbled or cut short.
#include "settings_testutil.h"

#include "program/settings/oldsettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace settingstest;

namespace {

// Version-3 paths file: a header line, two quoted folders that must come back without their
// quotes, and a key the import has no use for, which it must pass over without failing.
std::string const kPaths = "QOR3.05 paths and programs\n"
                           "DownloadPath=\"C:\\QOR\\DOWN\"\n"
                           "ScriptPath=\"C:\\QOR\\SCRIPTS\"\n"
                           "MaxCaptureSize=100\n"
                           "Unknown=1\n";
// Version-3 main options: QuoteWidth=999 lies beyond that setting's limit and must come back as
// 200, and the quoted password must lose its quotes.
std::string const kMain = "QOR 310 main options\n"
                          "ScrollbackLines=1500\n"
                          "QuoteWidth=999\n"
                          "Password=\"plain\"\n"
                          "SafAskQuit=1\n"
                          "NoEasterEggs=1\n";
// Builds a version-3 dialling file under the given header line, which decides how the $ macros are
// placed. The second line holds 19 numbers that are read by position: the 1st (3) gives
// DialMaxRetry, the 2nd (45) DialRetryWait, the 10th (7) DialMinWait and the 13th (90)
// DialTimeout. The 9s fill places the tests never check. Then come a free text line, a font line,
// macros $0..$3 and book sections #1 and #2.
std::string Dialling(char const* header, bool lists = true)
{
    std::string text = std::string(header) + "\n"
                       "3 45 0 1 9 9 9 9 9 7 1 1 90 1 8 9 9 1 1\n"
                       "AT&F not kept\n"
                       "F Courier New\n"
                       "$0 ATZ\n"
                       "$1 ATDT\n"
                       "$2 ATDP\n"
                       "$3 ATX3\n"
                       "#1 Work\n"
                       "#2 Home\n";
    // The modem lists are optional so that a test can check that the defaults stay when they are
    // missing; the !X line carries a letter that none of the checked lists take.
    if (lists)
        text += "!C CONNECT|RING\n"
                "!X not a list\n"
                "!B BUSY\n";
    return text;
}

class OldSettingsTest : public SettingsTest {
protected:
    // Runs once by gtest and again at the head of each table case, so every case starts from an
    // empty work folder and an empty bin folder.
    void SetUp() override
    {
        SettingsTest::SetUp();
        // Cases of a table start afresh.
        std::filesystem::remove_all(Work());
        // The bin folder holds the program's own Options folder, where the old fee tables are
        // looked for.
        std::filesystem::remove_all(dir_.file("bin"));
        MakeFolder(Work("Options"));
        MakeFolder(dir_.file("bin/Options"));
        // Points %QOR% at the test's bin folder, so Calls.fee under bin/Options is the file the
        // import finds and renames.
        FILENAME::ShellStringSet("%QOR%", dir_.file("bin").c_str(), false);
        PROGRAMSETTINGS::AdminDefaults(host.admin);
        // A relative default options folder makes the import look in Work("Options"), where the
        // fixtures are written.
        OPTSBASE::CopyText(host.admin.DefaultOptionsFolder, 260, "Options");
    }
    void Put(std::string const& rel, std::string const& text) { testutil::WriteFile(Work(rel), text); }
    bool Has(std::string const& rel) const { return FileExists(Work(rel)); }
    // The import as the start runs it; its code.
    int Import(signed char enabled = 1, char const* name = "Standard.qfg")
    {
        PROGRAMSETTINGS settings(host);
        settings.Init();
        settings.SetFilename("Standard.qfg");
        return old_UpgradeCfg(enabled, settings, name);
    }
    // The settings as the next start reads them.
    PROGRAMSETTINGSDATA ReadBack()
    {
        PROGRAMSETTINGS settings(host);
        settings.Init();
        settings.SetFilename("Standard.qfg");
        EXPECT_EQ(settings.Load(), 1);
        return settings.data;
    }
    FAKEHOST host;
};

} // namespace

TEST_F(OldSettingsTest, ThePreviousFormatIsCopiedWhole)
{
    // A file in the previous format is renamed and its bytes are kept exactly, so BeepMax=17 is
    // still read back through the normal loader.
    std::string const cfg = "QOR6.10 // PROGRAMSETTINGS\nBeepMax=17\n";
    Put("Options/Standard.cfg", cfg);
    EXPECT_EQ(Import(), 4);
    EXPECT_EQ(testutil::ReadFile(Work("Options/Standard.qfg")), cfg);
    EXPECT_EQ(ReadBack().BeepMax, 17);
    EXPECT_FALSE(Has("Options/Standard.cfg"));
    EXPECT_TRUE(Has("Options/Standard.cfg.old"));
    // Standard.qfg now exists, so a second import finds a current file and leaves everything
    // alone.
    EXPECT_EQ(Import(), 0) << "once";
}

// The version-3 trio, with a header before and after "QOR3.062" (the shift
// of the dial macros), the colour table and the fee tables.
TEST_F(OldSettingsTest, TheVersionThreeFilesAreConverted)
{
    // The expected five dial macros for each header. Under QOR3.05, $0 stays in slot 0 while
    // $1..$3 move up by one, leaving slot 1 empty. From QOR3.062 on they map straight across and
    // slot 4 stays empty.
    struct CASE {
        char const* header;
        char const* macros[5];
    } const cases[] = {
        {"QOR3.05 dial", {"ATZ", "", "ATDT", "ATDP", "ATX3"}},
        {"QOR3.062 dial", {"ATZ", "ATDT", "ATDP", "ATX3", ""}},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.header);
        // Resets the folders, because each case writes the same file names.
        SetUp();
        Put("Options/Standard.qpa", kPaths);
        Put("Options/Standard.qor", kMain);
        Put("Options/Standard.qph", Dialling(c.header));
        Put("colortable.cfg", "0=1,2,3\n");
        testutil::WriteFile(dir_.file("bin/Options/Calls.fee"), "fees\n");
        EXPECT_EQ(Import(), 3);
        PROGRAMSETTINGSDATA const d = ReadBack();
        EXPECT_STREQ(d.DownloadPath, "C:\\QOR\\DOWN");
        EXPECT_STREQ(d.ScriptPath, "C:\\QOR\\SCRIPTS");
        EXPECT_EQ(d.ScrollbackLines, 1500);
        // 999 is read from the main options and brought down to the setting's upper limit of 200.
        EXPECT_EQ(d.QuoteWidth, 200) << "kept within its limits";
        EXPECT_STREQ(d.Password, "plain");
        EXPECT_EQ(d.SafAskQuit, 1);
        for (int i = 0; i < 5; ++i)
            EXPECT_STREQ(d.DialMacros[i], c.macros[i]) << i;
        EXPECT_STREQ(d.BookSections[0], "Work");
        EXPECT_STREQ(d.BookSections[1], "Home");
        // The file names only sections 1 and 2, so the third keeps its default "#3".
        EXPECT_STREQ(d.BookSections[2], "#3");
        EXPECT_STREQ(d.MdmConnectStr, "CONNECT|RING");
        // The file has no cancel list, so it keeps its default.
        EXPECT_STREQ(d.MdmCancelStr, "NO DIALTONE|NO MORE DIALLING|ERROR:");
        EXPECT_STREQ(d.MdmBusyStr, "BUSY");
        EXPECT_EQ(d.DialMaxRetry, 3);
        EXPECT_EQ(d.DialRetryWait, 45);
        EXPECT_EQ(d.DialMinWait, 7);
        EXPECT_EQ(d.DialTimeout, 90);
        EXPECT_EQ(d.AutoShow, 1);
        EXPECT_EQ(d.DisconCloseWin, 1);
        EXPECT_EQ(d.SmallDialWin, 1);
        EXPECT_EQ(d.DisconReloadStdOpts, 0);
        EXPECT_TRUE(Has("Options/ColorTable.qorini"));
        for (char const* old : {"Options/Standard.qpa", "Options/Standard.qph", "colortable.cfg"}) {
            EXPECT_FALSE(Has(old)) << old;
            EXPECT_TRUE(Has(std::string(old) + ".old")) << old;
        }
        // Standard.qor is read but kept, because today's profiles use the same name.
        EXPECT_TRUE(Has("Options/Standard.qor")) << "the name of today's profiles is never renamed";
        EXPECT_TRUE(FileExists(dir_.file("bin/Options/Calls.fee.old")));
    }
}

// The previous format is imported alone (code 4, paths not taken from Standard.qpa), yet the trio
// files are still renamed to .old, so a later start does not find them again.
TEST_F(OldSettingsTest, WithBothThePreviousFormatWinsAndTheTrioIsStillRenamed)
{
    Put("Options/Standard.cfg", "QOR6.10\nBeepMax=17\n");
    Put("Options/Standard.qpa", kPaths);
    Put("Options/Standard.qph", Dialling("QOR3.062"));
    EXPECT_EQ(Import(), 4);
    PROGRAMSETTINGSDATA const d = ReadBack();
    EXPECT_EQ(d.BeepMax, 17);
    EXPECT_STRNE(d.DownloadPath, "C:\\QOR\\DOWN");
    EXPECT_TRUE(Has("Options/Standard.qpa.old"));
    EXPECT_TRUE(Has("Options/Standard.qph.old"));
    EXPECT_TRUE(Has("Options/Standard.cfg.old"));
}

// Each case has a reason the import must stop at once: a current Standard.qfg, a disabled import,
// or another settings name. The whole tree is compared, so a single rename or write makes the case
// fail.
TEST_F(OldSettingsTest, NothingIsTouchedWhenTheImportDoesNotApply)
{
    struct CASE {
        char const* why;
        bool current;
        signed char enabled;
        char const* name;
    } const cases[] = {
        {"a current file", true, 1, "Standard.qfg"},
        {"a settings file of the command line", false, 0, "Standard.qfg"},
        {"another name", false, 1, "Other.qfg"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.why);
        SetUp();
        if (c.current)
            Put("Options/Standard.qfg", "QOR6.44\nBeepMax=5\n");
        Put("Options/Standard.cfg", "QOR6.10\nBeepMax=17\n");
        Put("Options/Standard.qpa", kPaths);
        Put("colortable.cfg", "0=1,2,3\n");
        // A listing of every file under the work folder, taken before the import so that it can be
        // compared with the one after.
        std::vector<std::string> const before = testutil::Tree(Work());
        EXPECT_EQ(Import(c.enabled, c.name), 0);
        EXPECT_EQ(testutil::Tree(Work()), before);
    }
}

// A profile of today named like the old main options, a dialling file
// without modem lists.
TEST_F(OldSettingsTest, ATodaysProfileIsNotReadAndMissingListsKeepTheirDefaults)
{
    // A session profile of today, named like the old main options file; its header is not an old
    // main-options header, so its ScrollbackLines must not be taken.
    std::string const profile = "QOR6.44 // SESSIONPROFILE\nScrollbackLines=1900\n";
    Put("Options/Standard.qpa", kPaths);
    Put("Options/Standard.qor", profile);
    // Without the ! lines, all four modem lists keep their defaults.
    Put("Options/Standard.qph", Dialling("QOR3.062", false));
    EXPECT_EQ(Import(), 3);
    PROGRAMSETTINGSDATA const d = ReadBack();
    EXPECT_NE(d.ScrollbackLines, 1900);
    EXPECT_EQ(testutil::ReadFile(Work("Options/Standard.qor")), profile);
    EXPECT_STREQ(d.MdmConnectStr, "CONNECT|CARRIER");
    EXPECT_STREQ(d.MdmCancelStr, "NO DIALTONE|NO MORE DIALLING|ERROR:");
    EXPECT_STREQ(d.MdmDropStr, "NO ANSWER|FAIL:");
    EXPECT_STREQ(d.MdmBusyStr, "BUSY|NO CARRIER|BLACKLISTED|DELAYED");
}

// Garbled dialling files: places out of range, overlong lines (whose rest
// never becomes a line), lines out of order, too few numbers, binary bytes.
TEST_F(OldSettingsTest, GarbledDiallingFilesTakeOnlyWhatFits)
{
    // 300 M's and then "#2 Evil" on one line. If the tail past the line limit were read as a line
    // of its own, section 2 would become "Evil"; the expected value stays "#2". The macro itself
    // is cut to the 63 characters the setting holds.
    std::string const longMacro = "$1 " + std::string(300, 'M') + "#2 Evil\n";
    struct CASE {
        char const* why;
        std::string text;
        char const* macro1;
        char const* section2;
        char const* busy;
    } const cases[] = {
        {"places out of range", "QOR3.062\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\nx\n$9 NINE\n#0 ZERO\n#5 FIVE\n#2 Two\n!B B\n",
         "", "Two", "B"},
        {"an overlong line", "QOR3.062\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\nx\n" + longMacro + "!B B\n",
         nullptr, "#2", "B"},
        {"a macro after the sections ends the file", "QOR3.062\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\nx\n#2 Two\n$1 LATE\n!B B\n",
         "", "Two", "BUSY|NO CARRIER|BLACKLISTED|DELAYED"},
        {"too few numbers", "QOR3.062\n1 2 3\nx\n$1 ONE\n!B B\n", "", "#2", "BUSY|NO CARRIER|BLACKLISTED|DELAYED"},
        {"binary bytes", std::string("QOR3.062\n\0\xff\x01 2\n$1 X\n", 20), "", "#2", "BUSY|NO CARRIER|BLACKLISTED|DELAYED"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.why);
        SetUp();
        Put("Options/Standard.qpa", kPaths);
        Put("Options/Standard.qph", c.text);
        EXPECT_EQ(Import(), 3);
        PROGRAMSETTINGSDATA const d = ReadBack();
        // A null macro1 marks the overlong case.
        if (c.macro1) {
            EXPECT_STREQ(d.DialMacros[1], c.macro1);
        } else {
            EXPECT_EQ(std::string(d.DialMacros[1]), std::string(63, 'M')) << "cut to the setting";
        }
        EXPECT_STREQ(d.BookSections[1], c.section2);
        EXPECT_STREQ(d.MdmBusyStr, c.busy);
    }
}

// Every cut of the old files reads without harm and takes nothing beyond
// the cut.
TEST_F(OldSettingsTest, CutFilesAreReadWithoutHarm)
{
    std::string const dial = Dialling("QOR3.05");
    // Cuts the dialling file every third byte, from empty to whole. The paths and main files are
    // cut at cut modulo their own sizes, so they are also cut at many points, including empty
    // files.
    for (size_t cut = 0; cut <= dial.size(); cut += 3) {
        SetUp();
        Put("Options/Standard.qpa", kPaths.substr(0, cut % kPaths.size()));
        Put("Options/Standard.qor", kMain.substr(0, cut % kMain.size()));
        Put("Options/Standard.qph", dial.substr(0, cut));
        int const rc = Import();
        // A cut file either makes the whole import do nothing (0) or lets the trio be converted
        // (3); no other result and no crash.
        EXPECT_TRUE(rc == 0 || rc == 3) << cut;
        if (rc == 3) {
            PROGRAMSETTINGSDATA const d = ReadBack();
            // The busy list is still terminated inside its buffer whatever the cut.
            EXPECT_LT(strnlen(d.MdmBusyStr, sizeof d.MdmBusyStr), sizeof d.MdmBusyStr);
            // A last line is taken as far as it goes.
            if (dial.substr(0, cut).find("\n!B") == std::string::npos) {
                EXPECT_STREQ(d.MdmBusyStr, "BUSY|NO CARRIER|BLACKLISTED|DELAYED") << cut;
            } else {
                EXPECT_EQ(std::string("BUSY").rfind(d.MdmBusyStr, 0), 0u) << cut;
            }
        }
    }
}

// Upgrade5xxPaths rewrites a path that starts with %USERPROFILE% (in any case) followed by one of
// the folder names in this table, so that it starts with %QORFILES%. The rest of the path is kept
// as written. A folder of a different name such as "QOR Files2", an absolute path, a relative path
// and an empty path are left unchanged.
TEST_F(OldSettingsTest, FoldersOfTheProfileMoveToTheDataFolder)
{
    struct CASE {
        char const* opts;
        char const* download;
        char const* optsAfter;
        char const* downloadAfter;
    } const cases[] = {
        {"%USERPROFILE%\\QOR Files\\Options", "%USERPROFILE%\\QOR Files\\Download", "%QORFILES%\\Options",
         "%QORFILES%\\Download"},
        {"%userprofile%\\Eigene\\OPTIONS", "%USERPROFILE%\\EIGENE\\Down", "%QORFILES%\\OPTIONS", "%QORFILES%\\Down"},
        {"Options", "%USERPROFILE%\\QOR Dateien\\Empfang", "Options", "%QORFILES%\\Empfang"},
        {"Options", "%USERPROFILE%\\QOR Files2\\Down", "Options", "%USERPROFILE%\\QOR Files2\\Down"},
        {"Options", "D:\\Elsewhere\\QOR Files", "Options", "D:\\Elsewhere\\QOR Files"},
        {"Options", "", "Options", ""},
    };
    for (CASE const& c : cases) {
        PROGRAMSETTINGS settings(host);
        settings.Init();
        OPTSBASE::CopyText(settings.data.OptsPath, 260, c.opts);
        OPTSBASE::CopyText(settings.data.DownloadPath, 260, c.download);
        PROGRAMSETTINGS::Upgrade5xxPaths(settings);
        EXPECT_STREQ(settings.data.OptsPath, c.optsAfter) << c.opts;
        EXPECT_STREQ(settings.data.DownloadPath, c.downloadAfter) << c.download;
    }
    // On this platform the registry upgrade finds nothing and returns 0.
    EXPECT_EQ(old_UpgradeRegistryV5ToV6(), 0);
}
