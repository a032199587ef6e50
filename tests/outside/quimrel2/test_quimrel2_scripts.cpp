// The ISDN device's supplementary services as a user's script asks for
// them (QorDeviceControl) while the network takes its time: the window's
// loop keeps turning until the answer comes, the answer reaches the
// script as before, and a tab closed meanwhile ends at once.
#include "tests/outside/quimrel2/simcontrol.h"
#include "tests/program/scripting/scriptingtest.h"

#include "platform/events/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using namespace scriptingtest;
using quimrel2test::Sim;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// FACILITY_IND of call-forwarding interrogation (function 12) with reason
// 0 and the numbers 123 and 456, to the application appl: header,
// controller 1, selector 3, then the parameter (function, reason, handle,
// the list of party numbers).
std::string InterrogationAnswer(std::string const& appl)
{
    return "2700" + quimrel2test::ApplicationHex(appl) + "80820100" + "01000000" + "0300" + "18" + "0c00" + "15" +
           "0000" + "00000000" + "0e" + "06000000313233" + "06000000343536";
}

class QuimrelScripts : public ScriptTest {
protected:
    static void SetUpTestSuite()
    {
        setenv("QOR_CAPI_BACKEND", "sim", 1);
        ScriptTest::SetUpTestSuite();
    }
    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_EQ(Sim("reset").substr(0, 2), "OK");
        // The network confirms the interrogation and then stays silent.
        ASSERT_EQ(Sim("facility 12 silent").substr(0, 2), "OK");
    }

    // Starts a script that asks for the forwarding numbers and says what
    // it got, and waits until the request is with the network.
    static void StartInterrogation(RUN& r)
    {
        ASSERT_TRUE(r.Run->IsOpen());
        ASSERT_EQ(Sim("log clear").substr(0, 2), "OK");
        std::string const path = ScriptFile(r.S(), "ask.qrx",
                                            "/* */\n"
                                            "say 'asking'\n"
                                            "r = QorDeviceControl('ISDN INTERROGATE')\n"
                                            "say 'interrogate:' r\n"
                                            "say 'numbers:' QorDeviceControl('ISDN GETINFO INTERROGATE_NUMBERS')\n");
        r.Rexx().StartRexx(path.c_str(), nullptr, nullptr);
        ASSERT_TRUE(Serve([] { return Sim("log").find("FACILITY_REQ") != std::string::npos; }, 10000))
            << Sim("log");
    }
};

} // namespace

TEST_F(QuimrelScripts, TheWindowLivesWhileTheNetworkAnswers)
{
    RUN r({.Device = 6, .DeviceParm = "[6]1;200;DATA;0"});
    StartInterrogation(r);
    // A second of the loop while the answer is held back: no turn of it
    // waits for the network (the channel would wait up to 30 s).
    long long longest = 0;
    auto const start = Clock::now();
    while (MsSince(start) < 1000) {
        auto const turn = Clock::now();
        if (plat::ProcessPendingEvents(100) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        longest = std::max(longest, MsSince(turn));
    }
    EXPECT_LT(longest, 5000);
    std::string const before = ScreenText(r.S());
    EXPECT_NE(before.find("asking"), std::string::npos) << before;
    EXPECT_EQ(before.find("interrogate:"), std::string::npos) << before;
    EXPECT_TRUE(r.Rexx().IsRunning());

    // The network answers: the script gets it as it always did.
    ASSERT_EQ(Sim("inject " + quimrel2test::LastApplication() + " " +
                  InterrogationAnswer(quimrel2test::LastApplication()))
                  .substr(0, 2),
              "OK");
    EXPECT_TRUE(Serve([&] { return !r.Rexx().IsRunning(); }, 15000));
    std::string const after = ScreenText(r.S());
    EXPECT_NE(after.find("interrogate: ##OK##"), std::string::npos) << after;
    EXPECT_NE(after.find("numbers: 123|456"), std::string::npos) << after;
}

TEST_F(QuimrelScripts, ARefusalReachesTheScript)
{
    ASSERT_EQ(Sim("facility 12 refuse 300e").substr(0, 2), "OK");
    RUN r({.Device = 6, .DeviceParm = "[6]1;200;DATA;0"});
    StartInterrogation(r);
    EXPECT_TRUE(Serve([&] { return !r.Rexx().IsRunning(); }, 15000));
    std::string const after = ScreenText(r.S());
    EXPECT_NE(after.find("interrogate: ##ERROR## 0x300E"), std::string::npos) << after;
    EXPECT_NE(after.find("numbers: <ERROR>|<ERROR>"), std::string::npos) << after;
}

TEST_F(QuimrelScripts, ATabClosedWhileTheServiceWaits)
{
    auto r = std::make_unique<RUN>(HEADLESSSESSION::OPTIONS{.Device = 6, .DeviceParm = "[6]1;200;DATA;0"});
    StartInterrogation(*r);
    ASSERT_TRUE(r->Rexx().IsRunning());
    std::string const before = ScreenText(r->S());
    EXPECT_EQ(before.find("interrogate:"), std::string::npos) << before;
    std::string const appl = quimrel2test::LastApplication();
    auto const start = Clock::now();
    r.reset();
    // The service's wait ended with the device: no wait for the network's
    // 30 s, and the channel's CAPI application is gone.
    EXPECT_LT(MsSince(start), 8000);
    EXPECT_TRUE(Serve([&] { return Sim("appls").find(appl) == std::string::npos; }, 5000)) << Sim("appls");
}
