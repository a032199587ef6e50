/*
 * Checks the resource layer: how `.strings` tables are parsed line by line, how a language is
 * picked from locale lists and environment variables, and how texts, files and info values are
 * looked up in a `Resources` folder found through `QOR_STAGE_DIR`. The fixture tests build a small
 * English and German stage in a temporary folder. They clear the resource cache before and after
 * each test, so folders and tables cached in one test cannot answer in another. Between lookups
 * the language changes only through environment variables, which later lookups follow without a
 * cache reset. The last test reads the resources the build staged.
 */
#include "platform/services/resources.h"

#include "tests/platform/services/env_guard.h"
#include "tests/support/testutil.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using testutil::WriteFile;

TEST(StringTable, ParsesEntriesAndSkipsBadLines)
{
    std::string const text =
        "\xEF\xBB\xBF// a comment\n"
        "\"PLAIN\" = \"Plain text\";\n"
        "\n"
        "  \"SPACED\"\t=\t\"with \\\"quotes\\\", a \\\\ and a\\nbreak\" ;  // trailing\r\n"
        "\"TIGHT\"=\"x\";\n"
        "\"UMLAUT\" = \"Gr\xC3\xBC\xC3\x9F" "e\";\n"
        "\"NOSEMI\" = \"x\"\n"
        "\"TAB\" = \"a\\tb\";\n"
        "\"OPEN\" = \"never closed;\n"
        "\"LATIN1\" = \"\xE4\";\n"
        "\"JUNK\" = \"x\"; junk\n"
        "KEY = \"unquoted key\";\n"
        "\"PLAIN\" = \"Later wins\";\n"
        "\"NOTED\" = \"x\"; // caf\xE9 in Latin-1, in the comment only\n"
        "\"LAST\" = \"no line feed\";";
    plat::StringTable t = plat::ParseStringTable(text);
    // The map has `std::less<>` so that its type matches the table's `entries`, which `EXPECT_EQ`
    // compares as a whole.
    std::map<std::string, std::string, std::less<>> const expected = {
        {"PLAIN", "Later wins"},
        {"SPACED", "with \"quotes\", a \\ and a\nbreak"},
        {"TIGHT", "x"},
        {"UMLAUT", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"NOTED", "x"},
        {"LAST", "no line feed"},
    };
    // PLAIN holds the second value, so a duplicate key is kept and the later line wins. The
    // invalid lines contribute no entry at all.
    EXPECT_EQ(t.entries, expected);
    EXPECT_EQ(t.invalidLines, (std::vector<int>{7, 8, 9, 10, 11, 12}));
}

// Every string table the program ships reads whole: a line the reader
// cannot take (an escape other than \", \\ and \n, a missing ";") loses its
// text, and the program shows the text's name instead.
TEST(StringTable, TheProgramsTablesHaveNoLineTheReaderCannotTake)
{
    namespace fs = std::filesystem;
    // `directory_iterator` with an error code yields nothing when the folder is missing.
    std::string const root = testutil::SourceDir() + "/../resources";
    int tables = 0;
    std::error_code ec;
    for (auto const& lang : fs::directory_iterator(root, ec)) {
        if (lang.path().extension() != ".lproj")
            continue;
        for (auto const& file : fs::directory_iterator(lang.path(), ec)) {
            if (file.path().extension() != ".strings")
                continue;
            ++tables;
            plat::StringTable const t = plat::ParseStringTable(testutil::ReadFile(file.path().string()));
            // The streamed message is built only when the expectation fails, so `front()` is
            // reached only when the list is not empty.
            EXPECT_TRUE(t.invalidLines.empty()) << file.path() << " line " << t.invalidLines.front();
        }
    }
    // Guards against a wrong root, where both loops would run zero times and the test would pass
    // without reading any table.
    EXPECT_GE(tables, 2);
}

TEST(ResourceLanguage, PrimarySubtagOfTheFirstKnownLanguage)
{
    struct Case {
        std::vector<std::string> langs;
        char const* expected;
    };
    // Only `de` and `en` count as known languages. Case and the `_`, `-`, `.` and `@` suffixes are
    // ignored, and a three-letter code such as `deu` is not matched. The first known entry wins,
    // and an empty or unknown list falls back to `en`.
    std::vector<Case> const cases = {
        {{"de_DE.UTF-8"}, "de"},
        {{"DE-at"}, "de"},
        {{"de@euro"}, "de"},
        {{"fr", "de", "en"}, "de"},
        {{"en_US", "de"}, "en"},
        {{"fr_FR.UTF-8"}, "en"},
        {{"C"}, "en"},
        {{"deu"}, "en"},
        {{}, "en"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.langs));
        EXPECT_EQ(plat::PickLanguage(c.langs), c.expected);
    }
}

TEST(ResourceLanguage, EnvironmentOrder)
{
    struct Case {
        char const* language;
        char const* lcAll;
        char const* lcMessages;
        char const* lang;
        char const* expected;
    };
    // The cases show the order. Entries of `LANGUAGE` come first; when it names nothing known, the
    // first non-empty of `LC_ALL`, `LC_MESSAGES` and `LANG` decides. So `en_GB` in `LC_MESSAGES`
    // hides a German `LANG`.
    std::vector<Case> const cases = {
        {"fr:de", nullptr, nullptr, "en_US.UTF-8", "de"},
        {"fr", nullptr, nullptr, "de_DE.UTF-8", "de"},
        {nullptr, "de_CH.UTF-8", "en_GB", "en_US", "de"},
        {nullptr, nullptr, "en_GB", "de_DE", "en"},
        {nullptr, "", "", "de_AT", "de"},
        {nullptr, nullptr, nullptr, nullptr, "en"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " +
                     (c.lcAll ? c.lcAll : "-") + " " + (c.lcMessages ? c.lcMessages : "-") + " " +
                     (c.lang ? c.lang : "-"));
        EnvGuard env;
        // A null pointer means the variable is unset, which differs from the empty string used in
        // the fifth case.
        auto opt = [](char const* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
        env.Set("LANGUAGE", opt(c.language));
        env.Set("LC_ALL", opt(c.lcAll));
        env.Set("LC_MESSAGES", opt(c.lcMessages));
        env.Set("LANG", opt(c.lang));
        EXPECT_EQ(plat::ResourceLanguage(), c.expected);
    }
}

// A stage of its own with small English and German tables.
class BundleResources : public testing::Test {
protected:
    void SetUp() override
    {
        // English has `Localizable`, `App` and `Mine` tables; German lacks `App`. The `Help`
        // folders give one file that only the German language folder holds.
        res_ = dir_.path() + "/share/qor/Resources";
        std::filesystem::create_directories(res_ + "/en.lproj");
        std::filesystem::create_directories(res_ + "/de.lproj");
        std::filesystem::create_directories(res_ + "/Help");
        std::filesystem::create_directories(res_ + "/de.lproj/Help");
        WriteFile(res_ + "/en.lproj/Localizable.strings", "\"A\" = \"loc A\";\n");
        WriteFile(res_ + "/en.lproj/App.strings",
                  "\"A\" = \"app A\";\n\"B\" = \"app B\";\n\"SAME\" = \"SAME\";\n");
        WriteFile(res_ + "/en.lproj/Mine.strings", "\"B\" = \"mine B\";\n\"C\" = \"mine C\";\n");
        WriteFile(res_ + "/de.lproj/Localizable.strings", "\"A\" = \"de A\";\n");
        WriteFile(res_ + "/de.lproj/Mine.strings", "\"C\" = \"de C\";\n");
        WriteFile(res_ + "/iconsmap.txt", "x");
        WriteFile(res_ + "/Help/topic.html", "en");
        WriteFile(res_ + "/de.lproj/Help/only-de.html", "de");
        // `info.txt` tests a `#` comment line, a value that itself contains `=`, a CRLF ending and
        // an empty value.
        WriteFile(res_ + "/info.txt",
                  "# comment=not a value\nCFBundleHelpBookFolder=Help\nEq=a=b\r\nEmpty=\n");
        env_.Set("QOR_STAGE_DIR", dir_.path());
        env_.Set("LANGUAGE", "en");
        // Without this, a folder or table cached by an earlier test could answer instead of this
        // stage.
        plat::ClearResourceCache();
    }
    // Clearing again keeps this temporary stage out of later tests, such as the one reading the
    // real staged resources.
    void TearDown() override { plat::ClearResourceCache(); }

    testutil::TempDir dir_;
    EnvGuard env_;
    std::string res_;
};

TEST_F(BundleResources, LookupOrderAndFallbackToTheKey)
{
    struct Case {
        char const* language;
        char const* id;
        char const* table;
        char const* expected;
    };
    // The tables are searched in the order `Localizable`, `App`, then the caller's table, German
    // before English. For example, `de` `B` `Mine` finds no `B` in German and gets `app B` from
    // the English `App` table.
    std::vector<Case> const cases = {
        {"en", "A", "", "loc A"},      // Localizable comes first
        {"en", "B", "", "app B"},      // then App
        {"en", "B", "Mine", "app B"},  // App before the caller's table
        {"en", "C", "Mine", "mine C"}, // the caller's table last
        {"en", "C", "", "C"},          // nowhere: the identifier itself
        {"en", "SAME", "", "SAME"},    // a text equal to its key
        {"en", "Z", "Missing", "Z"},   // a table that does not exist
        {"de", "A", "", "de A"},
        {"de", "B", "", "app B"},      // German has no App table: English
        {"de", "C", "Mine", "de C"},
        {"de", "B", "Mine", "app B"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.id + " " + c.table);
        env_.Set("LANGUAGE", c.language);
        std::optional<std::string> text = plat::StringFromResource(c.id, c.table);
        // While a `Resources` folder exists, a miss still answers with the identifier, so the
        // result is set in every case here.
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.expected);
    }
    // `LocalizedString` reads only the named table, so it gets `mine B` where the full search
    // answered `app B` from `App`.
    EXPECT_EQ(plat::LocalizedString("B", "Mine"), "mine B");
    // A table name that climbs out of the language folder finds nothing, and the key itself comes
    // back.
    EXPECT_EQ(plat::LocalizedString("B", "../en.lproj/Mine"), "B");
}

// Each variable the language is read from, changed between two lookups
// (and back), changes the answer of the next one.
TEST_F(BundleResources, EveryLanguageVariableIsFollowedFromOneLookupToTheNext)
{
    struct Case {
        char const* language;
        char const* all;
        char const* messages;
        char const* lang;
        char const* expected;
    };
    // The last case shows that a set `LC_ALL` of `C` decides for English even though `LANG` names
    // German.
    std::vector<Case> const cases = {
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de A"},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", "loc A"},
        {nullptr, nullptr, "de_AT", "en_US.UTF-8", "de A"},
        {nullptr, "en_GB", "de_AT", "en_US.UTF-8", "loc A"},
        {"de", "en_GB", "de_AT", "en_US.UTF-8", "de A"},
        {"de", nullptr, nullptr, nullptr, "de A"},
        {nullptr, nullptr, nullptr, nullptr, "loc A"},
        {nullptr, "de_CH", nullptr, nullptr, "de A"},
        {nullptr, "C", nullptr, "de_DE", "loc A"},
    };
    auto value = [](char const* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.all ? c.all : "-") + " " +
                     (c.messages ? c.messages : "-") + " " + (c.lang ? c.lang : "-"));
        env_.Set("LANGUAGE", value(c.language));
        env_.Set("LC_ALL", value(c.all));
        env_.Set("LC_MESSAGES", value(c.messages));
        env_.Set("LANG", value(c.lang));
        EXPECT_EQ(plat::StringFromResource("A"), c.expected);
    }
}

TEST_F(BundleResources, NoResourcesFolderMeansNoAnswer)
{
    env_.Set("QOR_STAGE_DIR", dir_.path() + "/nowhere");
    // Only a missing `Resources` folder gives no answer. The file and info lookups answer with an
    // empty string instead.
    EXPECT_EQ(plat::StringFromResource("A"), std::nullopt);
    EXPECT_EQ(plat::ResourceFilePath("iconsmap", "txt"), "");
    EXPECT_EQ(plat::InfoValue("CFBundleHelpBookFolder"), "");
}

// The folder found once is not looked for again, but one that was missing
// is: a stage that appears later answers at once.
TEST_F(BundleResources, AMissingResourcesFolderIsLookedForAgain)
{
    std::string const later = dir_.path() + "/later";
    env_.Set("QOR_STAGE_DIR", later);
    EXPECT_EQ(plat::StringFromResource("A"), std::nullopt);
    std::filesystem::create_directories(later + "/share/qor/Resources/en.lproj");
    WriteFile(later + "/share/qor/Resources/en.lproj/Localizable.strings", "\"A\" = \"later A\";\n");
    // The second lookup finds the folder created after the first lookup had failed.
    EXPECT_EQ(plat::StringFromResource("A"), "later A");
    env_.Set("QOR_STAGE_DIR", dir_.path());
    // Pointing `QOR_STAGE_DIR` back is followed as well, even after a folder had been found.
    EXPECT_EQ(plat::StringFromResource("A"), "loc A");
}

// The tables read ahead answer as they were read; a table that came later
// is read when first asked for.
TEST_F(BundleResources, TablesReadAheadAnswerAsTheyWereRead)
{
    env_.Set("LANGUAGE", "de");
    std::vector<std::string> const folders = plat::StringTableFolders();
    // For German the German folder comes first, then English as the fallback. For English there is
    // only one folder.
    EXPECT_EQ(folders, (std::vector<std::string>{res_ + "/de.lproj", res_ + "/en.lproj"}));
    plat::ReadStringTablesAhead(folders);
    // These rewrites after the read-ahead check that the cached tables keep their old text.
    WriteFile(res_ + "/de.lproj/Mine.strings", "\"C\" = \"changed\";\n");
    WriteFile(res_ + "/en.lproj/App.strings", "\"B\" = \"changed\";\n");
    WriteFile(res_ + "/en.lproj/New.strings", "\"N\" = \"new N\";\n");
    EXPECT_EQ(plat::StringFromResource("C", "Mine"), "de C");
    EXPECT_EQ(plat::StringFromResource("B"), "app B");
    // `New.strings` did not exist at read-ahead time, so it is read on first use and gives its
    // current text.
    EXPECT_EQ(plat::LocalizedString("N", "New"), "new N");
    env_.Set("LANGUAGE", "en");
    EXPECT_EQ(plat::StringTableFolders(), (std::vector<std::string>{res_ + "/en.lproj"}));
    plat::ReadStringTablesAhead({res_ + "/nowhere"}); // nothing to read, nothing wrong
    // English `Mine` was read ahead at the earlier call, since `en.lproj` was among the German
    // folders.
    EXPECT_EQ(plat::StringFromResource("C", "Mine"), "mine C");
}

TEST_F(BundleResources, ResourceFilePaths)
{
    struct Case {
        char const* name;
        char const* type;
        char const* sub;
        std::string expected;
    };
    // The type may carry a leading dot or none, and a subfolder may end in `/`. Names, types or
    // subfolders that lead out of the folder, and an empty name, give `""`.
    std::vector<Case> const cases = {
        {"iconsmap.txt", "", "", res_ + "/iconsmap.txt"},
        {"iconsmap", "txt", "", res_ + "/iconsmap.txt"},
        {"iconsmap", ".txt", "", res_ + "/iconsmap.txt"},
        {"topic", "html", "Help", res_ + "/Help/topic.html"},
        {"topic.html", "", "Help/", res_ + "/Help/topic.html"},
        {"only-de", "html", "Help", ""}, // English: the German file is not seen
        {"missing", "txt", "", ""},
        {"..", "", "", ""},
        {"iconsmap.txt", "", "../Resources", ""},
        {"x", "/../../iconsmap.txt", "", ""},
        {"", "txt", "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "|" + c.type + "|" + c.sub);
        EXPECT_EQ(plat::ResourceFilePath(c.name, c.type, c.sub), c.expected);
    }
    env_.Set("LANGUAGE", "de");
    // With German selected, the German language folder's `Help` is searched as well.
    EXPECT_EQ(plat::ResourceFilePath("only-de", "html", "Help"),
              res_ + "/de.lproj/Help/only-de.html");
}

// A finder made for the folder and its Help folder answers what the two
// lookups in turn answer, in either language, from its listings alone.
TEST_F(BundleResources, AFinderAnswersAsTheLookupsInTurn)
{
    // The root folder is searched before `Help`, so this copy must not be the answer for
    // `iconsmap.txt`.
    WriteFile(res_ + "/Help/iconsmap.txt", "shadowed by the folder's own");
    std::filesystem::create_directories(res_ + "/en.lproj/Help");
    WriteFile(res_ + "/en.lproj/Help/only-en.html", "en");
    std::vector<std::pair<char const*, char const*>> const names = {
        {"iconsmap.txt", ""}, {"iconsmap", "txt"}, {"iconsmap", ".txt"}, {"topic", "html"},
        {"only-de", "html"}, {"only-en.html", ""}, {"Mine.strings", ""}, {"missing", "txt"},
        {"..", ""}, {".", ""}, {"x", "/../../iconsmap.txt"}, {"Help/topic.html", ""}, {"", "txt"},
    };
    for (char const* language : {"en", "de"}) {
        env_.Set("LANGUAGE", language);
        // An empty subfolder name stands for the `Resources` folder itself, searched before
        // `Help`.
        plat::ResourceFinder const finder({std::string(), "Help"});
        for (auto const& [name, type] : names) {
            SCOPED_TRACE(std::string(language) + " " + name + "|" + type);
            std::string expected = plat::ResourceFilePath(name, type);
            if (expected.empty())
                expected = plat::ResourceFilePath(name, type, "Help");
            EXPECT_EQ(finder.Path(name, type), expected);
        }
    }
    env_.Set("LANGUAGE", "de");
    plat::ResourceFinder const help({"Help"});
    // The `Help` finder looks in the German, then the English language folder, then the shared
    // `Help` folder.
    EXPECT_EQ(help.Path("only-de.html"), res_ + "/de.lproj/Help/only-de.html");
    EXPECT_EQ(help.Path("only-en", "html"), res_ + "/en.lproj/Help/only-en.html");
    EXPECT_EQ(help.Path("iconsmap.txt"), res_ + "/Help/iconsmap.txt");
    // A finder made for a subfolder that leads out of the folder finds nothing.
    EXPECT_EQ(plat::ResourceFinder({"../Resources"}).Path("iconsmap.txt"), "");
}

TEST_F(BundleResources, InfoValues)
{
    EXPECT_EQ(plat::InfoValue("CFBundleHelpBookFolder"), "Help");
    // The value is everything after the first `=`, with the CR of the CRLF ending removed.
    EXPECT_EQ(plat::InfoValue("Eq"), "a=b");
    EXPECT_EQ(plat::InfoValue("Empty"), "");
    // A line starting with `#` defines no key, even though it contains `=`.
    EXPECT_EQ(plat::InfoValue("# comment"), "");
    EXPECT_EQ(plat::InfoValue("Missing"), "");
}

// The build copies resources/ into the stage; this reads the copy.
TEST(StagedResources, GermanTableIsSelectedByTheEnvironment)
{
    // `LC_MESSAGES` decides here because `LANGUAGE` and `LC_ALL` are unset. `LANG` is left as it
    // stands since it comes after `LC_MESSAGES`.
    EnvGuard env;
    env.Set("LANGUAGE", std::nullopt);
    env.Set("LC_ALL", std::nullopt);
    env.Set("LC_MESSAGES", "de_DE.UTF-8");
    // Drops any cached folder, so the lookup finds the staged copy rather than one left by an
    // earlier test.
    plat::ClearResourceCache();
    std::optional<std::string> german = plat::StringFromResource("IDS_LOADING_SUBSYS");
    // `C` names no known language, so the next lookup answers in English without a cache reset.
    env.Set("LC_MESSAGES", "C");
    std::optional<std::string> english = plat::StringFromResource("IDS_LOADING_SUBSYS");
    ASSERT_TRUE(german && english);
    EXPECT_EQ(*german, "Die Zusatzmodule werden geladen ...");
    EXPECT_EQ(*english, "Loading the plug-in modules ...");
    EXPECT_EQ(plat::InfoValue("CFBundleHelpBookFolder"), "Help");
}

} // namespace
