// A TN3270 session in the real program: qor from the stage under a private
// X server, started with "/EMU:TN3270@037 /TELNET:127.0.0.1 <port>" against
// the host simulator, driven only by keys (xdotool): the user id, Tab, the
// password and Enter log on; a command is echoed; LOGOFF ends the session.
// The host checks every record byte for byte; a failure leaves a picture
// of the window beside the test's log.
#include "tests/outside/farrond/bytes.h"
#include "tests/outside/farrond/hostprocess.h"
#include "tests/program/shell/x11desktop.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace farrondtest;

namespace {

class FarrondX11 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Desk.Start()) << "no Xvfb or xdotool"; }
    void TearDown() override
    {
        if (HasFailure() && !Main.empty()) {
            std::string const png = Work.file("farrond-x11-failure.png");
            Desk.Shot(Main, png);
            std::cerr << "picture: " << png << "\nverdict:\n" << testutil::ReadFile(Work.file("verdict.txt")) << "\n";
        }
        Program.reset();
        Host.reset();
    }
    // The host's answer to a command (no session of this process to run).
    std::string Ask(std::string const& line, int ms = 30000) { return Host->Command(line, nullptr, ms); }
    // The next record the host got, in hex.
    std::string Next()
    {
        std::string const r = Ask("NEXT 20000");
        return r.rfind("RECORD ", 0) == 0 ? r.substr(7) : r;
    }
    bool StateIs(std::string const& state)
    {
        for (int i = 0; i < 200; ++i) {
            if (Ask("STATE") == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void Type(std::string const& text) { Desk.Tool({"xdotool", "type", "--delay", "50", text}); }

    testutil::TempDir Work;
    x11desk::DESKTOP Desk;
    std::unique_ptr<HOSTPROCESS> Host;
    std::unique_ptr<xtest::Child> Program;
    std::string Main;
};

} // namespace

TEST_F(FarrondX11, LogonCommandAndLogoff)
{
    Host = std::make_unique<HOSTPROCESS>(std::vector<std::string>{"--app", "--verdict", Work.file("verdict.txt")});
    ASSERT_GT(Host->Port, 0);
    Program = std::make_unique<xtest::Child>();
    char const* stage = getenv("QOR_STAGE_DIR");
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(Program->Start({std::string(stage) + "/bin/qor", "/Q", "/EMU:TN3270@037", "/TELNET:127.0.0.1",
                                std::to_string(Host->Port)},
                               Desk.Env(), false));
    std::string const ready = Ask("WAIT 60000", 90000);
    ASSERT_EQ(ready, "READY IBM-3279-2-E TN3270E=refused");
    Main = Desk.MainWindow(60000);
    ASSERT_FALSE(Main.empty()) << "no main window";
    ASSERT_TRUE(StateIs("STATE LOGON"));
    // The logon panel is there before the keys come.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Desk.Focus(Main);

    Type("tester");
    Desk.Keys({"Tab"});
    Type("secret");
    Desk.Keys({"Return"});
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(7, 32) + SBA(5, 26) + E("tester") + SBA(7, 26) + E("secret")));
    ASSERT_TRUE(StateIs("STATE COMMAND TESTER"));

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Type("hello");
    Desk.Keys({"Return"});
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(21, 12) + SBA(21, 7) + E("hello")));
    Desk.Keys({"F3"});
    EXPECT_EQ(Next(), Hex(B({0xF3}) + A12(21, 7)));

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Type("logoff");
    Desk.Keys({"Return"});
    EXPECT_EQ(Next(), Hex(B({0x7D}) + A12(21, 13) + SBA(21, 7) + E("logoff")));
    EXPECT_TRUE(StateIs("STATE ENDED"));
}
