// Whole sessions against the fake 5250 host: the Telnet device (3), the
// session's road and the 5250 emulation (17) together, the host started by
// the test on 127.0.0.1 and stepped through its line protocol.
#include "tests/plugins/peltra/hostprocess.h"

#include "program/session/sessionrunner.h"
#include "tests/program/screen/keyevents.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

using namespace peltratest;
using namespace keytest;

namespace {

class PeltraHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(HEADLESSSESSION::StartPlatform()); }

    // The host, a session on the Telnet device to it with the 5250
    // emulation (its option string parm), connected and negotiated. The
    // profile is prepared by `profile` before the connection.
    void Start(char const* parm = nullptr, std::vector<std::string> hostArgs = {},
               std::function<void(SESSION&)> const& profile = {}, SESSIONHOST* mainWindow = nullptr)
    {
        hostArgs.push_back("--verdict");
        hostArgs.push_back(Work.file("verdict.txt"));
        Host = std::make_unique<HOSTPROCESS>(hostArgs);
        ASSERT_GT(Host->Port, 0) << "the host does not start";
        std::string const device = "[3]" + std::to_string(Host->Port) + "|";
        Run = std::make_unique<HEADLESSSESSION>(HEADLESSSESSION::OPTIONS{
            .Device = 3, .DeviceParm = device.c_str(), .Emulation = 17, .Columns = 80, .Rows = 25, .Host = mainWindow});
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
    // Keys as the key road hands them to the emulation layer.
    void Press(KEYBOARDEVENT const& e) { EXPECT_EQ(Run->Session().EmuLayer.ProcessKey(e), 1); }
    void Type(std::string const& text)
    {
        for (char c : text)
            Press(Char(0, static_cast<unsigned char>(c)));
    }
    // The rows of the screen shown now, for a message.
    std::string Shown()
    {
        std::string out;
        for (int y = 0; y < 25; ++y)
            out += Row(y) + "\n";
        return out;
    }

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

// A user signs on by typing, works with the aid keys and the field keys,
// meets an error line and types ahead: the host grades every record.
TEST_F(PeltraHost, SignOnAndWorkByTyping)
{
    Start();
    ASSERT_EQ(Scenario("signon"), "PASS");
    Type("QSECOFR");
    Press(Key(scan::Tab));
    Type("SECRET");
    EXPECT_EQ(Row(5), Spaces(16) + "User . . . . . . . .                QSECOFR");
    EXPECT_EQ(Row(6), Spaces(16) + "Password . . . . . .") << "the password does not show";
    Press(Key(scan::Return));
    ASSERT_EQ(Host->Command("RUN signon-answer QSECOFR SECRET", Run.get(), 60000), "PASS");
    ASSERT_TRUE(RowIs(0, Spaces(36) + "Main Menu")) << Shown();

    // The aid keys, each answered by a new read.
    struct AID {
        char const* Name;
        KEYBOARDEVENT Event;
    } const aids[] = {
        {"F3", Key(scan::F3)},
        {"F12", Key(scan::F12)},
        {"F13", Key(scan::F1, 0, kShift)},
        {"RollUp", Key(scan::PageDown, 0xE0)},
        {"RollDown", Key(scan::PageUp, 0xE0)},
        {"Help", Key(scan::F1, 0, kAlt)},
    };
    for (AID const& a : aids) {
        SCOPED_TRACE(a.Name);
        Press(a.Event);
        EXPECT_EQ(Host->Command(std::string("RUN menu-aid ") + a.Name, Run.get(), 60000), "PASS");
    }
    Run->Session().EmuLayer.FeedKeyString(L"\x1b" L"A", -1, 0);
    EXPECT_EQ(Scenario("attn"), "PASS");
    Press(Key(scan::Escape, 0, kShift));
    EXPECT_EQ(Scenario("sysreq"), "PASS");

    // Field-, Field+ and Field Exit on the keypad in numeric and
    // signed-numeric fields.
    ASSERT_EQ(Scenario("menu"), "PASS");
    Type("12");
    Press(Char(0x4A, '-'));
    Type("34");
    Press(Char(0x4E, '+'));
    Type("7");
    Press(Key(0x1C, 0xE0));
    Press(Key(scan::Return));
    EXPECT_EQ(Scenario("menu-fields"), "PASS");

    // An error line: the keyboard is locked until Reset, which brings the
    // screen back.
    ASSERT_EQ(Scenario("menu"), "PASS");
    ASSERT_EQ(Scenario("errorcode"), "PASS");
    EXPECT_TRUE(RowIs(23, "CPF0001 Value not valid.")) << Shown();
    EXPECT_EQ(Row(24).substr(0, 9 + 13), "5250     \xee\x80\x80 \xee\x80\x81\xee\x80\x83\xee\x80\x82");
    Press(Key(scan::F3));
    EXPECT_EQ(Host->Command("SILENCE 300", Run.get(), 10000), "OK") << "a locked keyboard sends nothing";
    Press(Key(scan::Escape));
    EXPECT_TRUE(RowIs(23, "  F3=Exit   F12=Cancel")) << Shown();
    Press(Key(scan::F3));
    EXPECT_EQ(Host->Command("RUN menu-aid F3", Run.get(), 60000), "PASS");

    // Keys typed while the host works arrive with its read.
    ASSERT_EQ(Scenario("menu-locked"), "PASS");
    Type("12");
    ASSERT_EQ(Scenario("read"), "PASS");
    Press(Key(scan::Return));
    EXPECT_EQ(Scenario("typeahead-answer"), "PASS");
}

// Characters beyond ASCII through the host page: "\u00e4" is 0xC0 in 273
// and 0x43 in 37, the euro sign 0x9F with the euro mapping.
TEST_F(PeltraHost, CharactersOfTheHostPage)
{
    struct CASE {
        char const* Parm;
        char32_t Typed;
        char const* Scenario;
    } const cases[] = {
        {"[17]0|273|*|0|0|", U'\u00e4', "RUN signon-char 273"},
        {"[17]0|37|*|0|0|", U'\u00e4', "RUN signon-char 37"},
        {"[17]0|37|*|0|0|1|1|", U'\u20ac', "RUN signon-char euro"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Parm);
        Start(c.Parm);
        ASSERT_EQ(Scenario("signon"), "PASS");
        Press(Char(0x28, c.Typed));
        Press(Key(scan::Return));
        EXPECT_EQ(Host->Command(c.Scenario, Run.get(), 60000), "PASS");
        Run.reset();
        Host.reset();
    }
}

namespace {

// The main window of the PC-command test: its questions answered and
// counted; programs start for real.
class ASKINGHOST final : public SESSIONHOST {
public:
    int WarningMsg(char const* text) override
    {
        Questions.emplace_back(text ? text : "");
        return Answer;
    }
    std::vector<std::string> Questions;
    int Answer = 1;
};

} // namespace

// A program the host asks for starts only when PC commands are on and the
// user agrees, by argument vector: no shell sees its arguments.
TEST_F(PeltraHost, ProgramsTheHostAsksFor)
{
    // A short folder: the command line must fit the host's field.
    char folder[] = "/tmp/pcoXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string const dir = folder;
    std::string const script = dir + "/m.sh";
    std::string const marker = dir + "/m.txt";
    testutil::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker + "'\n");
    chmod(script.c_str(), 0755);
    std::string const evil = dir + "/evil";
    std::string const line = script + " one;touch " + evil + " $(touch " + evil + "2)";
    std::string hex;
    for (unsigned char c : line) {
        char two[3];
        snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    struct CASE {
        char const* Name;
        char const* Parm;
        int Answer;
        bool Asked, Started;
    } const cases[] = {
        {"off by default", "[17]0|37|*|0|0|", 1, false, false},
        {"on, refused in the question", "[17]0|37|*|0|0|1|0|1|", 0, true, false},
        {"on and accepted", "[17]0|37|*|0|0|1|0|1|", 1, true, true},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        unlink(marker.c_str());
        ASKINGHOST asking;
        asking.Answer = c.Answer;
        Start(c.Parm, {}, {}, &asking);
        ASSERT_EQ(Host->Command("RUN pcommand " + hex, Run.get(), 60000), "PASS");
        if (c.Started) {
            EXPECT_EQ(Host->Command("RUN pcommand-started " + hex, Run.get(), 60000), "PASS");
            ASSERT_TRUE(Run->RunUntil([&] { return access(marker.c_str(), F_OK) == 0; }, 10000));
            ASSERT_TRUE(Run->RunUntil([&] { return testutil::ReadFile(marker).size() >= 4; }, 10000));
            EXPECT_EQ(testutil::ReadFile(marker), "one;touch\n" + evil + "\n$(touch\n" + evil + "2)\n");
        } else {
            EXPECT_EQ(Host->Command("RUN pcommand-refused", Run.get(), 60000), "PASS");
            EXPECT_NE(access(marker.c_str(), F_OK), 0);
        }
        EXPECT_NE(access(evil.c_str(), F_OK), 0);
        EXPECT_NE(access((evil + "2").c_str(), F_OK), 0);
        ASSERT_EQ(asking.Questions.size(), c.Asked ? 1u : 0u);
        if (c.Asked) {
            EXPECT_NE(asking.Questions[0].find(line), std::string::npos) << asking.Questions[0];
        }
        Run.reset();
        Host.reset();
    }
    for (char const* name : {"/m.sh", "/m.txt"})
        unlink((dir + name).c_str());
    rmdir(dir.c_str());
}

// The host ends the connection: its last screen stays whole (no line of
// the session's over it) and the status row says the connection is gone.
TEST_F(PeltraHost, TheEndShowsOnTheStatusRowNotOverTheScreen)
{
    Start();
    ASSERT_EQ(Scenario("signon"), "PASS");
    ASSERT_TRUE(RowIs(0, Spaces(35) + "Sign On")) << Shown();
    ASSERT_TRUE(RowIs(24, "5250" + Spaces(70) + "05/052")) << Row(24);
    // The session's one-second tick has seen the connection.
    Run->Session().ProcessEvent(8825, 0, nullptr);
    std::vector<std::string> before;
    for (int y = 0; y < 24; ++y)
        before.push_back(Row(y));
    ASSERT_EQ(Host->Command("CLOSE", Run.get(), 10000), "OK");
    ASSERT_TRUE(Run->RunUntil([&] { return !Run->Session().EndReason.empty(); }, 15000));
    Run->RunUntil([] { return false; }, 500);
    EXPECT_EQ(Run->Session().CommLayer.QueryOnline(), 0);
    for (int y = 0; y < 24; ++y)
        EXPECT_EQ(Row(y), before[static_cast<size_t>(y)]) << "row " << y;
    EXPECT_EQ(Row(24), "5250     \xee\x80\x80 Disconnected" + Spaces(51) + "05/052");
}

// Blinking text from the host blinks: the screen knows that it holds some
// and its timer turns the text off and on, whether the cells came in a
// whole screen (written straight into the screen's rows) or as a few
// changed cells.
TEST_F(PeltraHost, BlinkingTextBlinks)
{
    struct CASE {
        char const* name;
        std::vector<std::string> scenarios;
        int row, column; // a blinking cell
        std::string text; // the row it is on
    };
    CASE const cases[] = {
        {"a whole screen", {"blink screen"}, 2, 2, Spaces(2) + "Message queue QSYSOPR is full"},
        {"a word on a screen shown", {"signon", "blink word"}, 3, 2, Spaces(2) + "HI"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        // A steady cursor: only blinking text keeps the blink timer going.
        Screen().SetCursorType(static_cast<signed char>(-1), VIOCURSOR_STEADY);
        for (std::string const& s : c.scenarios)
            ASSERT_EQ(Scenario(s), "PASS") << s;
        ASSERT_TRUE(RowIs(c.row, c.text)) << Shown();
        VIOCELL const cell = *Screen().AccessVioCell(c.column, c.row, 0);
        EXPECT_TRUE(cell.attrib & VIOATTR_BLINK) << std::hex << cell.attrib;
        EXPECT_TRUE(Screen().SomethingBlinks);
        // The text is hidden in one phase of the timer, shown in the other.
        bool const phase = Screen().BlinkPhase;
        std::map<bool, bool> hidden;
        for (bool next : {!phase, phase}) {
            ASSERT_TRUE(Run->RunUntil([&] { return Screen().BlinkPhase == next; }, 10000)) << "the phase turns";
            uint32_t fore = 0, back = 0;
            Screen().AttribToColors(cell.attrib, cell.fore, cell.back, &fore, &back);
            hidden[next] = fore == back;
        }
        EXPECT_NE(hidden[true], hidden[false]) << "the text comes and goes";
        // A steady cell beside it does not.
        VIOCELL const steady = *Screen().AccessVioCell(1, c.row, 0);
        EXPECT_FALSE(steady.attrib & VIOATTR_BLINK);
        TearDown();
    }
}
