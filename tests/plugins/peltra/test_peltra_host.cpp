// Whole sessions against the fake 5250 host: the Telnet device (3), the
// session's road and the 5250 emulation (17) together, the host started by
// the test on 127.0.0.1 and stepped through its line protocol.
#include "tests/plugins/peltra/hostprocess.h"

#include "program/session/sessionrunner.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace peltratest;

namespace {

class PeltraHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(HEADLESSSESSION::StartPlatform()); }

    // The host, a session on the Telnet device to it with the 5250
    // emulation (its option string parm), connected and negotiated. The
    // profile is prepared by `profile` before the connection.
    void Start(char const* parm = nullptr, std::vector<std::string> hostArgs = {},
               std::function<void(SESSION&)> const& profile = {})
    {
        hostArgs.push_back("--verdict");
        hostArgs.push_back(Work.file("verdict.txt"));
        Host = std::make_unique<HOSTPROCESS>(hostArgs);
        ASSERT_GT(Host->Port, 0) << "the host does not start";
        std::string const device = "[3]" + std::to_string(Host->Port) + "|";
        Run = std::make_unique<HEADLESSSESSION>(HEADLESSSESSION::OPTIONS{
            .Device = 3, .DeviceParm = device.c_str(), .Emulation = 17, .Columns = 80, .Rows = 25});
        ASSERT_TRUE(Run->IsOpen());
        if (parm)
            Run->Session().EmuLayer.SetParm(parm);
        if (profile)
            profile(Run->Session());
        ASSERT_NE(Run->Session().CommLayer.Connect("127.0.0.1"), 0);
        Ready = Host->Command("WAIT 60000", Run.get(), 90000);
        ASSERT_EQ(Ready.rfind("READY ", 0), 0u) << Ready;
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "verdict:\n" << testutil::ReadFile(Work.file("verdict.txt")) << "\n";
        Run.reset();
        Host.reset();
    }
    std::string Scenario(std::string const& name) { return Host->Command("RUN " + name, Run.get(), 120000); }
    std::string Row(int y) { return Run->Row(y); }
    // Waits (bounded) until row y reads text.
    bool RowIs(int y, std::string const& text)
    {
        return Run->RunUntil([&] { return Row(y) == text; }, 10000);
    }
    VIO& Screen() { return Run->Session().Screen; }

    testutil::TempDir Work;
    std::unique_ptr<HOSTPROCESS> Host;
    std::unique_ptr<HEADLESSSESSION> Run;
    std::string Ready;
};

std::string Spaces(size_t n)
{
    return std::string(n, ' ');
}

} // namespace

TEST_F(PeltraHost, TerminalTypeAndEnvironment)
{
    Start();
    EXPECT_EQ(Ready, "READY IBM-3179-2 IBMFONT=12,IBMTRANSFORM=1,TERM=IBM-3179-2");
    // The emulation lists offer it.
    char* names[32] = {};
    std::vector<char> buf(32 * 64);
    int ids[32] = {};
    int const n = Run->Session().EmuLayer.QueryList(names, buf.data(), ids, 32, -1, 0);
    bool offered = false;
    for (int i = 0; i < n; ++i)
        offered = offered || (ids[i] == 17 && std::string(names[i]) == "TN5250");
    EXPECT_TRUE(offered);
    EXPECT_EQ(Run->Session().EmuLayer.QueryIDFromName("IBM 5250"), 17);
}

TEST_F(PeltraHost, TerminalTypeFiveAndTheDeviceNameAsRfc2877AsksForThem)
{
    Start("[17]5|37|QPAD01|0|0|", {"--environ", "2877"});
    EXPECT_EQ(Ready.rfind("READY IBM-3477-FC ", 0), 0u) << Ready;
    EXPECT_NE(Ready.find("DEVNAME=QPAD01"), std::string::npos) << Ready;
    EXPECT_NE(Ready.find("TERM=IBM-3477-FC"), std::string::npos) << Ready;
    EXPECT_NE(Ready.find("IBMRSEED"), std::string::npos) << "the seed is answered, without a value: " << Ready;
}

TEST_F(PeltraHost, SignOnScreen)
{
    Start();
    ASSERT_EQ(Scenario("signon"), "PASS");
    EXPECT_TRUE(RowIs(0, Spaces(35) + "Sign On")) << Row(0);
    EXPECT_EQ(Row(1), Spaces(59) + "SYSTEM:  FAKE5250");
    EXPECT_EQ(Row(5), Spaces(16) + "User . . . . . . . .");
    EXPECT_EQ(Row(6), Spaces(16) + "Password . . . . . .");
    // The status row: no indicator (the read unlocked the keyboard), the
    // cursor's place at its end, where the screen's cursor is too.
    EXPECT_EQ(Row(24), "5250" + Spaces(70) + "05/052");
    int x = -1, y = -1;
    Screen().GetCursorPos(&x, &y);
    EXPECT_EQ(x, 52);
    EXPECT_EQ(y, 5);
    // The user field is underlined, the password field does not display.
    VIOCELL* user = Screen().AccessVioCell(52, 5, 0);
    EXPECT_TRUE(user->attrib & VIOATTR_UNDERLINE);
    int w = 0, h = 0;
    Screen().GetWinSize(&w, &h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 25);
}

TEST_F(PeltraHost, QueryReply)
{
    Start();
    EXPECT_EQ(Scenario("query"), "PASS");
}

TEST_F(PeltraHost, WideScreenAfterClearUnitAlternate)
{
    Start();
    ASSERT_EQ(Scenario("wide"), "PASS");
    int w = 0, h = 0;
    ASSERT_TRUE(Run->RunUntil(
        [&] {
            Screen().GetWinSize(&w, &h);
            return w == 132 && h == 28;
        },
        10000))
        << w << "x" << h;
    EXPECT_TRUE(RowIs(26, Spaces(119) + "LAST")) << Row(26);
    EXPECT_EQ(Row(27).substr(0, 4), "5250");
}

TEST_F(PeltraHost, ErrorLine)
{
    Start();
    ASSERT_EQ(Scenario("errorline"), "PASS");
    EXPECT_TRUE(RowIs(23, "CPF1120 User QSECOFR does not exist.")) << Row(23);
    // "X <!>" in the status row as the screen's indicator glyphs.
    EXPECT_EQ(Row(24).substr(0, 9 + 13), "5250     \xee\x80\x80 \xee\x80\x81\xee\x80\x83\xee\x80\x82");
}

TEST_F(PeltraHost, TwoAnswersOfOneRecordAreTwoRecords)
{
    Start();
    EXPECT_EQ(Scenario("two-answers"), "PASS");
    EXPECT_EQ(Scenario("bad-command"), "PASS") << "a negative response, nothing after it";
}

TEST_F(PeltraHost, AMegabyteOfRecordsWithFFBytes)
{
    Start();
    EXPECT_EQ(Scenario("bulk"), "PASS");
}

TEST_F(PeltraHost, SignOnInGermanAndSwissPages)
{
    struct CASE {
        char const* Page;
        char const* Title;
    } const cases[] = {
        {"273", "Anmeldung Größe Übung"},
        {"500", "Écran d'accès Zürich ¦ ¢"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Page);
        std::string const parm = std::string("[17]0|") + c.Page + "|*|0|0|";
        Start(parm.c_str());
        ASSERT_EQ(Host->Command(std::string("RUN signon-page ") + c.Page, Run.get(), 60000), "PASS");
        EXPECT_TRUE(RowIs(0, Spaces(35) + c.Title)) << Row(0);
        EXPECT_EQ(Row(5), Spaces(16) + "User . . . . . . . .");
        Run.reset();
        Host.reset();
    }
}

TEST_F(PeltraHost, EveryByteBothWaysWhateverTheProfileTranslates)
{
    // Stripped high bits, control characters shown, even parity and a
    // translation table that changes every byte: none of it may touch the
    // records of a block terminal.
    Start(nullptr, {}, [](SESSION& s) {
        SESSIONPROFILEDATA& p = s.Prof.data;
        p.StripHiBit = 1;
        p.CtrlChars = 1;
        p.Software7E1 = 1;
        p.DoTrans = 1;
        s.Translation.Valid = 1;
        for (int i = 0; i < 256; ++i) {
            s.Translation.Inward[i] = static_cast<uint8_t>(i ^ 0x21);
            s.Translation.Outward[i] = static_cast<uint8_t>(i ^ 0x12);
        }
    });
    EXPECT_EQ(Scenario("all-bytes"), "PASS");
}
