// Journey: an ISDN call between two tabs over the CAPI simulator
// (QOR_CAPI_BACKEND=sim: the stage's CAPI2032.so keeps its calls inside
// the process). The program starts with a tab that takes calls for 100
// ("/DEV:ISDN@1;100;DATA;0 /EVENT:8451", as scripts/screens-isdn does); a
// new tab's Connect... (the quick connect) picks the ISDN device, types its
// options (controller 1, own number 200: the caller the answering tab is
// told), and dials 100. The call is taken: a line typed in the
// dialling tab shows in the answering one and one typed there comes back.
// The answering tab hangs up: the dialling tab says why (the network's
// normal call clearing).
#include "tests/e2e/journey.h"

#include <regex>
#include <thread>

using namespace e2e;

TEST_F(JOURNEY, QuickConnectDialsAnIsdnNumber)
{
    ASSERT_TRUE(StartQor({"/DEV:ISDN@1;100;DATA;0", "/EVENT:8451"}, {{"QOR_CAPI_BACKEND", "sim"}}));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    Activate(*main);

    // A second tab (a local shell), then its quick connect: ISDN, 100.
    ASSERT_TRUE(Menu(*main, "File", "^New Tab$"));
    ASSERT_TRUE(WaitTerminal(*main, "local\\$"));
    ASSERT_TRUE(Menu(*main, "File", "^Connect\\.\\.\\.$"));
    std::optional<WIN> const quick = WaitWindow("^Quick Connect$");
    ASSERT_TRUE(quick);
    Activate(*quick);
    ASSERT_TRUE(Choose(*quick, "DROP", 20, "^ISDN$"));
    ASSERT_TRUE(FillField(*quick, "EDIT", 30, "100"));
    ASSERT_TRUE(FillField(*quick, "EDIT", 35, "1;200;DATA;0"));
    Shot("quick-connect");
    ASSERT_TRUE(ClickView(*quick, "OKAY", 0));
    ASSERT_TRUE(WaitWindowGone("^Quick Connect$"));

    // The call is taken: the dialling tab (a tab of its own, the third)
    // says so; what it types reaches the answering tab, the first (Ctrl+PgUp
    // twice), and the answer comes back (Ctrl+PgDn twice).
    ASSERT_TRUE(WaitTerminal(*main, "CONNECT 100")) << TerminalText(*main);
    Activate(*main);
    Type("hello from 200");
    Key("Return");
    Key("ctrl+Prior");
    Key("ctrl+Prior");
    ASSERT_TRUE(WaitTerminal(*main, "hello from 200")) << TerminalText(*main);
    EXPECT_TRUE(Matches(TerminalText(*main), "RING FROM \\S*200 TO 100"))
        << "the caller is the number typed in the quick connect: " << TerminalText(*main);
    Type("hello back from 100");
    Key("Return");
    Shot("answering-tab");
    Key("ctrl+Next");
    Key("ctrl+Next");
    EXPECT_TRUE(WaitTerminal(*main, "hello back from 100")) << TerminalText(*main);
    EXPECT_TRUE(Matches(TerminalText(*main), "CONNECT 100")) << "the dialling tab again: " << TerminalText(*main);
    Shot("dialling-tab");

    // The answering tab hangs up (File > Disconnect): the dialling tab says
    // why, the network's cause, in the terminal and the status line.
    Key("ctrl+Prior");
    Key("ctrl+Prior");
    ASSERT_TRUE(WaitTerminal(*main, "RING FROM")) << "the answering tab: " << TerminalText(*main);
    ASSERT_TRUE(Menu(*main, "File", "^Disconnect$"));
    ASSERT_TRUE(AnswerQuestion("[Hh]ang up", "^Yes$"));
    ASSERT_TRUE(WaitWindowGone("^QOR$"));
    ASSERT_TRUE(WaitTerminal(*main, "The connection has ended")) << "the answering tab: " << TerminalText(*main);
    Activate(*main);
    Key("ctrl+Next");
    Key("ctrl+Next");
    ASSERT_TRUE(WaitTerminal(*main, "\\[The connection has ended: Normal call clearing\\]")) << TerminalText(*main);
    EXPECT_TRUE(WaitNamed(*main, "statusDevice", "^ISDN \\(offline\\): Normal call clearing$"));
    Shot("far-end-hung-up");
}

// Journey: a script of an ISDN tab asks the network for the call
// forwarding numbers and for a hold (there is no call to hold): both
// answers show in the terminal, the refusal with its cause.
TEST_F(JOURNEY, AScriptAsksForIsdnServices)
{
    std::string const script = Dir.file("services.qrx");
    testutil::WriteFile(script, "/* the supplementary services of the tab's ISDN device */\n"
                                "say 'interrogate:' QorDeviceControl('ISDN INTERROGATE')\n"
                                "say 'hold:' QorDeviceControl('ISDN HOLD')\n"
                                "return 0\n");
    ASSERT_TRUE(StartQor({"/DEV:ISDN@1;200;DATA;0"}, {{"QOR_CAPI_BACKEND", "sim"}}));
    // A tab with a device and nothing to dial offers the quick connect.
    std::optional<WIN> const quick = WaitWindow("^Quick Connect$");
    ASSERT_TRUE(quick);
    Activate(*quick);
    Key("Escape");
    ASSERT_TRUE(WaitWindowGone("^Quick Connect$"));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    Activate(*main);
    ASSERT_TRUE(Menu(*main, "Script", "^Run Script\\.\\.\\.$"));
    ASSERT_TRUE(AnswerFileDialog("\\.qrx", script));
    ASSERT_TRUE(WaitTerminal(*main, "interrogate: ##OK##")) << TerminalText(*main);
    ASSERT_TRUE(WaitTerminal(*main, "hold: ##ERROR## 0x9106")) << TerminalText(*main);
    Shot("services-answered");
}

// Journey: ISDN tabs whose channel cannot come up say why. The device
// alone (/DEV) with a network ISDN router that is not there; the device
// with a call to make (/CONNECT) through a CAPI that is not installed
// (libcapi20 without a controller). Each time the terminal says
// "[ISDN] FAIL: <why>" once, the status line's device pane names the
// device and why, and no shell of this machine takes the tab: what is typed
// runs nowhere.
TEST_F(JOURNEY, AnIsdnDeviceThatCannotOpenSaysWhy)
{
    ASSERT_TRUE(StartQor({"/DEV:ISDN@1F;;DATA;5;127.0.0.1:1"}, {{"QOR_CAPI_BACKEND", "sim"}}));
    // A tab with nothing to dial offers the quick connect: put away.
    std::optional<WIN> const quick = WaitWindow("^Quick Connect$");
    ASSERT_TRUE(quick);
    Activate(*quick);
    Key("Escape");
    ASSERT_TRUE(WaitWindowGone("^Quick Connect$"));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    Activate(*main);
    std::string const why = "CAPI_REGISTER failed \\(0x1009\\) at the ISDN router 127\\.0\\.0\\.1:1";
    ASSERT_TRUE(WaitTerminal(*main, "\\[ISDN\\] FAIL: " + why)) << TerminalText(*main);
    EXPECT_TRUE(WaitNamed(*main, "statusDevice", "^ISDN: " + why));
    Shot("open-failed");
    Type("echo lo$((1+1))cal");
    Key("Return");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string const text = TerminalText(*main);
    std::regex const line("\\[ISDN\\] FAIL: ");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()), 1)
        << "the reason is shown once:\n" << text;
    EXPECT_FALSE(Matches(text, "\nlo2cal")) << "a typed command ran on this machine:\n" << text;
    EXPECT_EQ(LocalShells(), 0u) << ::testing::PrintToString(QorChildren());
}

TEST_F(JOURNEY, AnIsdnCallWhoseDeviceCannotOpenStartsNoShell)
{
    ASSERT_TRUE(StartQor({"/DEV:ISDN@1;;DATA;5", "/CONNECT:ISDN!100"}, {{"QOR_CAPI_BACKEND", "libcapi20"}}));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    std::string const why = "CAPI2032\\.DLL initialization failure \\(0x1009\\)";
    ASSERT_TRUE(WaitTerminal(*main, "\\[ISDN\\] FAIL: " + why)) << TerminalText(*main);
    EXPECT_TRUE(WaitNamed(*main, "statusDevice", "^ISDN: " + why));
    // Long enough for a fall-back to show: the standard profile loaded
    // after the failed call, a shell started and its prompt.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Activate(*main);
    Type("echo lo$((1+1))cal");
    Key("Return");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Shot("call-failed");
    std::string const text = TerminalText(*main);
    std::regex const line("\\[ISDN\\] FAIL: ");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()), 1)
        << "the reason is shown once:\n" << text;
    EXPECT_FALSE(Matches(text, "\nlo2cal|local\\$")) << "a local shell took the tab:\n" << text;
    EXPECT_EQ(LocalShells(), 0u) << ::testing::PrintToString(QorChildren());
    EXPECT_TRUE(WaitNamed(*main, "statusDevice", "^ISDN: " + why)) << "the status line keeps why";
}

