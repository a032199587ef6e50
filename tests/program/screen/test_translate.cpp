// The translation tables: their files read and written byte for byte, bad
// lines, missing files, and when the maps act.
#include "tests/program/screen/fakekeyhost.h"

#include "tests/program/screen/keyfiles.h"
#include "tests/support/testutil.h"
#include "velmot/core/logit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

using namespace keytest;
using ::testing::HasSubstr;

namespace {

// True only when each of the 256 entries maps a byte to itself; the caller must pass a table of at
// least 256 bytes.
bool Identity(uint8_t const* map)
{
    for (int b = 0; b < 256; ++b)
        if (map[b] != b)
            return false;
    return true;
}

class TranslateTest : public ::testing::Test {
protected:
    // Puts the work folder in a fresh temporary folder and creates its "Options" folder, so that a
    // nullptr or bare file name passed to Load or Save resolves to Options/<name>.
    TranslateTest()
    {
        Host.Work = Dir.path();
        snprintf(Host.SettingsData->OptsPath, sizeof Host.SettingsData->OptsPath, "Options");
        mkdir(Dir.file("Options").c_str(), 0755);
    }
    std::string Options(std::string const& name) const { return Dir.file("Options/" + name); }

    testutil::TempDir Dir;
    FAKEKEYHOST Host;
    // Declared after Host so that Host is built first, since members are initialised in
    // declaration order and the table is given the host.
    TRANSLATE Tables{Host};
};

TEST_F(TranslateTest, AHandWrittenFileLoadsAsWrittenAndSavesChangedEntriesInOrder)
{
    Host.TranslationFolder = testutil::SourceDir() + "/program/screen/keymaps";
    std::string log;
    {
        testutil::TempDir logDir;
        // The log is opened only around the Load, then closed before it is read, so the
        // skipped-line messages can be matched in full.
        LOGITARG(("/LOGIT:" + logDir.file("log.txt")).c_str());
        Tables.Load("hand.qtr");
        LOGITARG("/LOGITCLOSE");
        log = testutil::ReadFile(logDir.file("log.txt"));
    }
    EXPECT_EQ(std::string(Tables.FileName()), Host.TranslationFolder + "/hand.qtr");
    EXPECT_EQ(Tables.Inward[0x41], 0x61);
    EXPECT_EQ(Tables.Inward[0x09], 0x0A) << "one hexadecimal digit";
    EXPECT_EQ(Tables.Outward[0xE4], 0x7B) << "lower-case digits, a line ending in CR LF";
    EXPECT_EQ(Tables.Outward[0x80], 0x3F) << "the last line, without a line feed";
    EXPECT_EQ(Tables.Inward[0x42], 0x42) << "a lower-case direction is a bad line";
    EXPECT_EQ(Tables.Inward[0x43], 0x43);
    for (int line : {8, 9, 10, 11})
        EXPECT_THAT(log, HasSubstr("TRANSLATE::ReadText line " + std::to_string(line) + " skipped"));

    Host.TranslationFolder = Dir.path();
    // Only entries that differ from the identity are written: inward before outward, each in
    // ascending byte order, after the header.
    Tables.Save("saved.qtr");
    EXPECT_EQ(testutil::ReadFile(Dir.file("saved.qtr")),
              std::string(keytest::kTranslateHeader) + "I|09|0A\nI|41|61\nO|80|3F\nO|E4|7B\n");
    EXPECT_EQ(std::string(Tables.FileName()), Dir.file("saved.qtr"));
}

TEST_F(TranslateTest, MapsRoundTripThroughTheirFile)
{
    // A fixed seed keeps the maps the same on every run; about a quarter of the entries get a
    // random value, which may still equal the byte itself.
    std::mt19937 random(20);
    for (int b = 0; b < 256; ++b) {
        Tables.Inward[b] = static_cast<uint8_t>(random() % 4 ? b : random());
        Tables.Outward[b] = static_cast<uint8_t>(random() % 4 ? b : random());
    }
    // The copy keeps the expected maps, because Reset below puts Tables back to the identity.
    TRANSLATE copy(Host);
    memcpy(copy.Inward, Tables.Inward, 256);
    memcpy(copy.Outward, Tables.Outward, 256);
    // A nullptr name saves to Options/Standard.qtr, and FileName then names that file.
    Tables.Save(nullptr);
    EXPECT_EQ(std::string(Tables.FileName()), Options("Standard.qtr"));
    Tables.Reset();
    Tables.Load(nullptr);
    EXPECT_EQ(memcmp(copy.Inward, Tables.Inward, 256), 0);
    EXPECT_EQ(memcmp(copy.Outward, Tables.Outward, 256), 0);

    // The identity saves as the header alone and loads back as it.
    Tables.Reset();
    Tables.Save("identity.qtr");
    EXPECT_EQ(testutil::ReadFile(Options("identity.qtr")), keytest::kTranslateHeader);
    copy.Load("identity.qtr");
    EXPECT_TRUE(Identity(copy.Inward) && Identity(copy.Outward));
}

// A table loaded from a path longer than 259 characters is saved back to
// that path, not to a cut one beside it.
TEST_F(TranslateTest, ALongPathIsKeptWhole)
{
    std::string folder = Dir.path();
    // Folders are nested until the path reaches 300 characters, so the file's path is sure to pass
    // 259.
    while (folder.size() < 300) {
        folder += "/a-folder-with-a-long-name-0123456789";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    std::string const file = folder + "/table.qtr";
    ASSERT_GT(file.size(), 259u);
    testutil::WriteFile(file, std::string(keytest::kTranslateHeader) + "I|41|61\n");
    Host.TranslationFolder = folder;
    Tables.Load("table.qtr");
    EXPECT_EQ(std::string(Tables.FileName()), file);
    ASSERT_EQ(Tables.Inward[0x41], 0x61);

    Tables.Inward[0x42] = 0x62;
    // Save(nullptr) after a Load writes back to the loaded file's whole path, not to Standard.qtr.
    Tables.Save(nullptr);
    EXPECT_TRUE(Host.FileErrors.empty());
    EXPECT_EQ(testutil::ReadFile(file), std::string(keytest::kTranslateHeader) + "I|41|61\nI|42|62\n");
    EXPECT_EQ(std::string(Tables.FileName()), file);
}

TEST_F(TranslateTest, MissingFilesAndFailedWrites)
{
    Tables.Inward[0x41] = 0x61;
    // A missing default file resets the maps to the identity without reporting an error. A missing
    // named file (below) is reported and leaves the maps as they were.
    Tables.Load(nullptr); // no "Standard.qtr": the identity, silently
    EXPECT_TRUE(Identity(Tables.Inward));
    EXPECT_TRUE(Host.FileErrors.empty());

    Tables.Inward[0x41] = 0x61;
    Tables.Load("absent.qtr");
    EXPECT_EQ(Host.FileErrors, (std::vector<std::string>{Options("absent.qtr")}));
    EXPECT_EQ(Tables.Inward[0x41], 0x61) << "the maps stay";
    EXPECT_STREQ(Tables.FileName(), "");

    // Saving into a folder that does not exist reports the path and leaves FileName empty.
    Tables.Save("no/folder/x.qtr");
    EXPECT_EQ(Host.FileErrors.back(), Options("no/folder/x.qtr"));
    EXPECT_STREQ(Tables.FileName(), "");
}

TEST_F(TranslateTest, TheMapsActOnlyWithTheSettingAndWhenTheEmulationAllows)
{
    Tables.Inward['A'] = 'a';
    Tables.Outward['b'] = 'B';
    // Each case sets the host's translation switch and emulation flags, then translates one value
    // in one direction.
    struct Case {
        char const* what;
        bool doTrans;
        unsigned long emulationFlags;
        char direction;
        int byte, result;
    } const cases[] = {
        {"inward", true, 0, 'I', 'A', 'a'},
        {"inward, sending is unchanged", true, 0, 'O', 'A', 'A'},
        {"outward", true, 0, 'O', 'b', 'B'},
        {"either case", true, 0, 'o', 'b', 'B'},
        {"another direction", true, 0, 'X', 'b', -1},
        {"DoTrans off", false, 0, 'I', 'A', 'A'},
        {"DoTrans off, outward", false, 0, 'O', 'b', 'b'},
        {"the emulation wants its data as it is", true, 128, 'I', 'A', 'A'},
        {"other emulation flags", true, 64 | 256, 'I', 'A', 'a'},
        {"not a byte", true, 0, 'I', 300, 300},
        {"not a byte, negative", true, 0, 'I', -1, -1},
    };
    // Host state is set again before every case, because Translate reads it on each call.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Host.Translating = c.doTrans;
        Host.EmulationFlags = c.emulationFlags;
        EXPECT_EQ(Tables.Translate(c.direction, c.byte), c.result);
    }
}

} // namespace
