// Whole sessions against the TN3270 host simulator: the Telnet device (3),
// the session's road and the 3270 emulation (11) together, keys through
// the session's key road, the host's records checked byte for byte.
#include "tests/outside/farrond/sessionrig.h"

using namespace farrondtest;
using namespace keytest;

namespace {

class FarrondHost : public FarrondSession {};

// Hex written with blanks between its groups, without them.
std::string Compact(std::string const& hex)
{
    std::string out;
    for (char c : hex)
        if (c != ' ')
            out += c;
    return out;
}

// The status row: "3270", the keyboard's state from column 8, the cursor.
std::string StatusRow(std::string const& inhibit, int row, int col)
{
    char place[8];
    snprintf(place, sizeof place, "%02d/%03d", row, col);
    std::string s = "3270" + Spaces(4) + inhibit;
    return s + Spaces(74 - s.size()) + place;
}

} // namespace

TEST_F(FarrondHost, NegotiatesTraditionalTn3270AndAnswersTheQuery)
{
    Start();
    EXPECT_EQ(Ready, "READY IBM-3279-2-E TN3270E=refused");
    // The query the host sent to the "-E" terminal: summary, usable area,
    // implicit partition, colour, highlighting, reply modes, DDM at 4096.
    EXPECT_EQ(Command("QUERYREPLY"), "HEX " + Compact("88"
                                                      "000b 8180 80 81 a6 86 87 88 95"
                                                      "0017 8181 01 00 0050 0018 01 000a 02e5 0002 006f 09 0c 0780"
                                                      "0011 81a6 0000 0b 01 00 0050 0018 0050 0018"
                                                      "0016 8186 00 08 00f4 f1f1 f2f2 f3f3 f4f4 f5f5 f6f6 f7f7"
                                                      "000d 8187 04 00f0 f1f1 f2f2 f4f4"
                                                      "0007 8188 00 01 02"
                                                      "000c 8195 0000 1000 1000 01 01"));
    // The emulation lists offer it, under its name and its alias.
    char* names[32] = {};
    std::vector<char> buf(32 * 64);
    int ids[32] = {};
    int const n = Run->Session().EmuLayer.QueryList(names, buf.data(), ids, 32, -1, 0);
    bool offered = false;
    for (int i = 0; i < n; ++i)
        offered = offered || (ids[i] == 11 && std::string(names[i]) == "TN3270");
    EXPECT_TRUE(offered);
    EXPECT_EQ(Run->Session().EmuLayer.QueryIDFromName("IBM 3270"), 11);
}

// The logon panel, the user's keys through the session's key road, the
// Read Modified the host gets; then the command panel.
TEST_F(FarrondHost, LogonGivesTheExpectedReadModified)
{
    Start({.HostArgs = {"--app"}});
    ASSERT_TRUE(RowIs(0, Spaces(25) + "SIMULATED 3270 HOST - LOGON")) << Row(0);
    EXPECT_EQ(Row(5), Spaces(11) + "USER ID  ===>");
    EXPECT_EQ(Row(7), Spaces(11) + "PASSWORD ===>");
    EXPECT_EQ(Row(24), StatusRow("", 6, 27));
    Type("tester");
    Press(Key(scan::Tab));
    Type("secret");
    // The password does not show.
    EXPECT_EQ(Row(7), Spaces(11) + "PASSWORD ===>");
    EXPECT_EQ(Row(5), Spaces(11) + "USER ID  ===>" + Spaces(2) + "tester");
    Press(Key(0x1C)); // Return: Enter
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(7, 32) + SBA(5, 26) + E("tester") + SBA(7, 26) + E("secret")));
    ASSERT_TRUE(RowIs(0, "  SIMULATED 3270 HOST - USER TESTER")) << Row(0);
    EXPECT_EQ(Row(2), "  LOGON TESTER ACCEPTED");
    EXPECT_EQ(Command("STATE"), "STATE COMMAND TESTER");
    EXPECT_TRUE(Run->RunUntil([&] { return Row(24) == StatusRow("", 22, 8); }, 10000)) << Row(24);
}

// A message the host highlights as blinking blinks: the screen knows it
// holds blinking text, and its timer hides and shows it.
TEST_F(FarrondHost, BlinkingMessageBlinks)
{
    Start();
    // A steady cursor: only blinking text keeps the blink timer going.
    Screen().SetCursorType(static_cast<signed char>(-1), VIOCURSOR_STEADY);
    ASSERT_EQ(Command("PANEL alert"), "OK");
    ASSERT_TRUE(RowIs(20, Spaces(2) + "SYSTEM GOING DOWN")) << Row(20);
    VIOCELL const cell = *Screen().AccessVioCell(2, 20, 0);
    EXPECT_TRUE(cell.attrib & VIOATTR_BLINK) << std::hex << cell.attrib;
    EXPECT_TRUE(Screen().SomethingBlinks);
    bool const phase = Screen().BlinkPhase;
    bool hidden[2] = {};
    for (bool next : {!phase, phase}) {
        ASSERT_TRUE(Run->RunUntil([&] { return Screen().BlinkPhase == next; }, 10000)) << "the phase turns";
        uint32_t fore = 0, back = 0;
        Screen().AttribToColors(cell.attrib, cell.fore, cell.back, &fore, &back);
        hidden[next] = fore == back;
    }
    EXPECT_NE(hidden[0], hidden[1]) << "the text comes and goes";
}

// Enter locks the keyboard ("X SYSTEM") until the host's keyboard restore;
// keys typed meanwhile are refused, not sent later.
TEST_F(FarrondHost, KeyboardLockAndUnlock)
{
    Start();
    ASSERT_EQ(Command("PANEL logon"), "OK");
    ASSERT_TRUE(RowIs(24, StatusRow("", 6, 27))) << Row(24);
    Type("a");
    Press(Key(0x1C));
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(5, 27) + SBA(5, 26) + E("a")));
    EXPECT_EQ(Row(24), StatusRow("X SYSTEM", 6, 28));
    // A burst of keys, Enter among them, while the host has the keyboard.
    Type("burst");
    Press(Key(0x1C));
    Type("more");
    EXPECT_EQ(Command("SILENCE 500"), "OK");
    EXPECT_EQ(Row(5), Spaces(11) + "USER ID  ===>" + Spaces(2) + "a");
    // The keyboard restore (a Write with WCC 0xC2): free again.
    ASSERT_EQ(Command("SEND f1c2"), "OK");
    ASSERT_TRUE(RowIs(24, StatusRow("", 6, 28))) << Row(24);
    EXPECT_EQ(Row(5), Spaces(11) + "USER ID  ===>" + Spaces(2) + "a");
    Type("b");
    Press(Key(0x1C));
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(5, 28) + SBA(5, 26) + E("ab")));
}

// The command panel: a command echoed, PF3 and Clear, an operator error
// and insert mode on the status row, LOGOFF.
TEST_F(FarrondHost, CommandPanelKeysAndTheStatusRow)
{
    Start({.HostArgs = {"--app"}});
    ASSERT_TRUE(RowIs(0, Spaces(25) + "SIMULATED 3270 HOST - LOGON")) << Row(0);
    Type("ops");
    Press(Key(scan::Tab));
    Type("pw");
    Press(Key(0x1C));
    ASSERT_TRUE(RowIs(0, "  SIMULATED 3270 HOST - USER OPS")) << Row(0);
    EXPECT_NE(Next(), "");
    ASSERT_TRUE(Run->RunUntil([&] { return Row(24) == StatusRow("", 22, 8); }, 10000)) << Row(24);

    Type("list files");
    Press(Key(0x1C));
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(21, 17) + SBA(21, 7) + E("list files")));
    ASSERT_TRUE(RowIs(3, "  list files")) << Row(3);
    ASSERT_TRUE(RowIs(24, StatusRow("", 22, 8))) << Row(24);
    EXPECT_EQ(Row(21), "  ===>") << "the input field is empty again";

    // PF3: the AID and the cursor, no field (nothing modified).
    Press(Key(scan::F3));
    EXPECT_EQ(Next(), Hex(B({0xF3}) + A12(21, 7)));
    ASSERT_TRUE(RowIs(4, "  PF3 PRESSED")) << Row(4);

    // Clear: the screen empties at once, the AID alone goes, the host
    // shows its panel again.
    Press(Key(0x45, 0xE1));
    EXPECT_EQ(Next(), "6d");
    ASSERT_TRUE(RowIs(0, "  SIMULATED 3270 HOST - USER OPS")) << Row(0);
    EXPECT_EQ(Row(4), "  PF3 PRESSED");

    // An operator error: typing on the protected "===>".
    Press(Key(0x48, 0xE0)); // Up: (20,7), in the output area
    Type("x");
    EXPECT_EQ(Row(24), StatusRow("X PROT", 21, 8));
    Press(Key(scan::Escape));
    EXPECT_EQ(Row(24), StatusRow("", 21, 8));
    Press(Key(0x50, 0xE0)); // Down
    Press(Key(scan::Insert, 0xE0));
    EXPECT_EQ(Row(24), StatusRow("", 22, 8).substr(0, 52) + "INS" + Spaces(19) + "22/008");

    // LOGOFF ends the connection.
    Press(Key(scan::Escape));
    Type("logoff");
    Press(Key(0x1C));
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(21, 13) + SBA(21, 7) + E("logoff")));
    EXPECT_TRUE(Run->RunUntil([&] { return Command("STATE") == "STATE ENDED"; }, 10000));
    EXPECT_TRUE(Run->RunUntil([&] { return Run->Session().CommLayer.QueryOnline() != 1; }, 10000));
}

// The host ends the connection: its last screen stays whole (no line of
// the session's over it), the status row says the connection is gone, and
// keys go nowhere.
TEST_F(FarrondHost, TheEndShowsOnTheStatusRowNotOverTheScreen)
{
    Start({.HostArgs = {"--app"}});
    ASSERT_TRUE(RowIs(0, Spaces(25) + "SIMULATED 3270 HOST - LOGON")) << Row(0);
    Type("ops");
    Press(Key(scan::Tab));
    Type("pw");
    Press(Key(0x1C));
    ASSERT_TRUE(RowIs(0, "  SIMULATED 3270 HOST - USER OPS")) << Row(0);
    EXPECT_NE(Next(), "");
    ASSERT_TRUE(Run->RunUntil([&] { return Row(24) == StatusRow("", 22, 8); }, 10000)) << Row(24);
    // The session's one-second tick has seen the connection.
    Run->Session().ProcessEvent(8825, 0, nullptr);
    std::vector<std::string> before;
    for (int y = 0; y < 24; ++y)
        before.push_back(Row(y));

    Type("logoff");
    Press(Key(0x1C));
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(21, 13) + SBA(21, 7) + E("logoff")));
    EXPECT_TRUE(Run->RunUntil([&] { return Command("STATE") == "STATE ENDED"; }, 10000));
    // What the session did with the end: the reason kept for the status
    // line, nothing written over the host's rows.
    ASSERT_TRUE(Run->RunUntil([&] { return !Run->Session().EndReason.empty(); }, 15000));
    Idle(500);
    EXPECT_EQ(Run->Session().CommLayer.QueryOnline(), 0);
    EXPECT_EQ(Run->Session().EndReason, "Remote disconnected");
    for (int y = 0; y < 24; ++y) {
        if (y == 21)
            EXPECT_EQ(Row(y), "  ===> logoff");
        else
            EXPECT_EQ(Row(y), before[static_cast<size_t>(y)]) << "row " << y;
    }
    EXPECT_EQ(Row(24), StatusRow("X DISCONNECTED", 22, 14));
    // Reset does not free the keyboard of a connection that is gone.
    Press(Key(scan::Escape));
    Type("x");
    EXPECT_EQ(Row(24), StatusRow("X DISCONNECTED", 22, 14));
    EXPECT_EQ(Row(21), "  ===> logoff");
}
