// The first start of this release over settings an older one left: the
// start takes them over before it reads its settings.
#include "tests/program/shell/appfixture.h"
#include "tests/support/testutil.h"

#include "velmot/core/osysfile.h"
#include "velmot/core/workdir.h"

#include <string>
#include <unistd.h>

using namespace apptest;

namespace {

std::string InData(char const* name)
{
    return FILENAME(WORKDIR::GetCurrent().Buf(), name).Buf();
}

} // namespace

TEST_F(AppTest, TheFirstStartTakesOverTheSettingsOfVersionThree)
{
    // A first window makes the data folder; then the current settings go,
    // as if this release had never run, and version 3's files are there.
    Close(Open());
    std::string const current = InData("Options/Standard.qfg");
    std::string const kept = testutil::ReadFile(current);
    ASSERT_FALSE(kept.empty());
    ASSERT_EQ(unlink(current.c_str()), 0);
    testutil::WriteFile(InData("Options/Standard.qpa"), "QOR3.05\nScriptPath=\"C:\\QOR\\SCRIPTS\"\n");
    testutil::WriteFile(InData("Options/Standard.qph"), "QOR3.05\n"
                                                        "10 30 1 0 0 0 0 0 0 5 0 0 60 0 6 0 0 0 0\n"
                                                        "-\n"
                                                        "$0 ATZ\n"
                                                        "$1 ATDT\n"
                                                        "#1 Office\n"
                                                        "!C CONNECT\n");
    TESTAPP* app = Open("/Q");
    ASSERT_NE(app, nullptr);
    PROGRAMSETTINGSDATA const& d = app->Settings().data;
    EXPECT_STREQ(d.ScriptPath, "C:\\QOR\\SCRIPTS");
    EXPECT_STREQ(d.DialMacros[0], "ATZ");
    EXPECT_STREQ(d.DialMacros[1], "") << "3.05 moved the macros up one place";
    EXPECT_STREQ(d.DialMacros[2], "ATDT");
    EXPECT_STREQ(d.BookSections[0], "Office");
    EXPECT_STREQ(d.MdmConnectStr, "CONNECT");
    EXPECT_EQ(access(current.c_str(), R_OK), 0);
    EXPECT_EQ(access(InData("Options/Standard.qpa.old").c_str(), R_OK), 0);
    EXPECT_EQ(access(InData("Options/Standard.qph.old").c_str(), R_OK), 0);
    Close(app);

    // Once: the next start finds its own settings.
    testutil::WriteFile(InData("Options/Standard.qpa"), "QOR3.05\nScriptPath=\"C:\\ELSEWHERE\"\n");
    app = Open("/Q");
    ASSERT_NE(app, nullptr);
    EXPECT_STREQ(app->Settings().data.ScriptPath, "C:\\QOR\\SCRIPTS");
    Close(app);
    for (char const* f : {"Options/Standard.qpa", "Options/Standard.qpa.old", "Options/Standard.qph.old"})
        unlink(InData(f).c_str());
    testutil::WriteFile(current, kept);
}
