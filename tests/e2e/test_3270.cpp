// Journey: a 3270 host, started as a user starts it from a shell
// ("qor /EMU:TN3270@037 /TELNET:127.0.0.1 <port>"), against the host
// simulator's small system (tests/outside/farrond/tn3270host.py --app).
// The logon panel shows; the user id, Tab, the password and Enter log on
// (the host gets each record byte for byte, the password never shows); a
// command comes back in the output area, PF3 is noted there; LOGOFF ends
// the connection: the status row says so, the host's last screen stays,
// and nothing of this machine runs in the tab.
#include "tests/e2e/journey.h"
#include "tests/outside/farrond/bytes.h"
#include "tests/outside/farrond/hostprocess.h"

#include <thread>

using namespace e2e;
using namespace farrondtest;

namespace {

class Tn3270Journey : public JOURNEY {
protected:
    void TearDown() override
    {
        // The host's log (every record both ways) beside the journey's.
        if (!Verdict.empty())
            testutil::WriteFile(Artifacts() + "/tn3270host.log", testutil::ReadFile(Verdict));
        Host.reset();
        JOURNEY::TearDown();
    }
    std::string Ask(std::string const& line, int ms = 30000) { return Host->Command(line, nullptr, ms); }
    // The next record the host got, in hex ("TIMEOUT" when none came).
    std::string Next()
    {
        std::string const r = Ask("NEXT 20000");
        return r.rfind("RECORD ", 0) == 0 ? r.substr(7) : r;
    }
    bool StateIs(std::string const& state)
    {
        return WaitUntil([&] { return Ask("STATE") == state; }, 20000, 100);
    }

    std::unique_ptr<HOSTPROCESS> Host;
    std::string Verdict;
};

} // namespace

TEST_F(Tn3270Journey, LogOnRunACommandAndLogOff)
{
    Verdict = Dir.file("verdict.txt");
    Host = std::make_unique<HOSTPROCESS>(std::vector<std::string>{"--app", "--verdict", Verdict});
    ASSERT_GT(Host->Port, 0) << "the host simulator starts";

    ASSERT_TRUE(StartQor({"/EMU:TN3270@037", "/TELNET:127.0.0.1", std::to_string(Host->Port)}));
    ASSERT_EQ(Ask("WAIT 60000", 90000), "READY IBM-3279-2-E TN3270E=refused") << "the program connected and negotiated";
    std::optional<WIN> const main = MainWindow(60000);
    ASSERT_TRUE(main);
    ASSERT_TRUE(StateIs("STATE LOGON"));
    ASSERT_TRUE(WaitTerminal(*main, "SIMULATED 3270 HOST - LOGON")) << TerminalText(*main);
    EXPECT_TRUE(Matches(TerminalText(*main), "USER ID  ===>")) << TerminalText(*main);
    EXPECT_EQ(LocalShells(), 0u) << "a 3270 session alone: " << ::testing::PrintToString(QorChildren());
    Shot("logon-panel");

    // The keys as a user types them (the cursor starts in the user id).
    Activate(*main);
    Type("tester");
    Key("Tab");
    Type("secret");
    Key("Return");
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(7, 32) + SBA(5, 26) + E("tester") + SBA(7, 26) + E("secret")));
    ASSERT_TRUE(StateIs("STATE COMMAND TESTER"));
    ASSERT_TRUE(WaitTerminal(*main, "LOGON TESTER ACCEPTED")) << TerminalText(*main);
    EXPECT_EQ(TerminalText(*main).find("secret"), std::string::npos) << "the password never shows";

    // A command echoed in the output area; PF3 noted there.
    Type("hello");
    Key("Return");
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(21, 12) + SBA(21, 7) + E("hello")));
    EXPECT_TRUE(WaitTerminal(*main, "\n *hello *\n")) << TerminalText(*main);
    Key("F3");
    EXPECT_EQ(Next(), Hex(B({0xF3}) + A12(21, 7)));
    EXPECT_TRUE(WaitTerminal(*main, "PF3 PRESSED")) << TerminalText(*main);
    Shot("command-panel");

    // LOGOFF: the host ends the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Type("logoff");
    Key("Return");
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(21, 13) + SBA(21, 7) + E("logoff")));
    EXPECT_TRUE(StateIs("STATE ENDED"));
    // The end on the status row; the host's last screen stays whole.
    EXPECT_TRUE(WaitTerminal(*main, "X DISCONNECTED")) << TerminalText(*main);
    std::string const ended = TerminalText(*main);
    EXPECT_NE(ended.find("SIMULATED 3270 HOST - USER"), std::string::npos) << ended;
    EXPECT_EQ(ended.find("connection has ended"), std::string::npos) << ended;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(LocalShells(), 0u) << "a local shell started after the end: "
                                 << ::testing::PrintToString(QorChildren());
    Shot("logged-off");
}
