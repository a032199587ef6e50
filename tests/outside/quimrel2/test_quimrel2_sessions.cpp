// The ISDN device in whole sessions on the CAPI simulator: one session
// takes calls, another dials its number; typed text arrives; either side
// hangs up; a busy line shows as such; a call through the network router
// of the CAPI over TCP.
#include "program/session/sessionrunner.h"

#include "plugins/sdk/qorsubsystem.h"
#include "tests/outside/quimrel2/simcontrol.h"
#include "tests/velmot/channels/capirouter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using quimrel2test::Sim;
using quimrel2test::SomeoneListens;

bool ScreenHas(HEADLESSSESSION& run, std::string const& text)
{
    for (int y = 0; y < 24; ++y) {
        if (run.Row(y).find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::string Screen(HEADLESSSESSION& run)
{
    std::string out;
    for (int y = 0; y < 10; ++y)
        out += run.Row(y) + "|";
    return out;
}

class QuimrelSessions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("QOR_CAPI_BACKEND", "sim", 1);
        ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    }
    void SetUp() override { ASSERT_EQ(Sim("reset").substr(0, 2), "OK"); }
};

TEST_F(QuimrelSessions, TwoSessionsCallEachOther)
{
    HEADLESSSESSION answer({.Device = 6, .DeviceParm = "[6]1;100;DATA;0"});
    HEADLESSSESSION dial({.Device = 6, .DeviceParm = "[6]1;200;DATA;0"});
    ASSERT_TRUE(answer.IsOpen());
    ASSERT_TRUE(dial.IsOpen());
    SESSION& a = answer.Session();
    SESSION& b = dial.Session();
    ASSERT_TRUE(a.CommLayer.AcceptCalls(1));
    ASSERT_TRUE(answer.RunUntil(SomeoneListens, 5000));
    ASSERT_TRUE(b.CommLayer.Connect("100"));
    EXPECT_TRUE(answer.RunUntil([&] { return ScreenHas(answer, "[ISDN] RING FROM L200 TO 100 (DATA)"); }, 10000))
        << Screen(answer);
    EXPECT_TRUE(answer.RunUntil([&] { return ScreenHas(answer, "[ISDN] CONNECT L200"); }, 10000)) << Screen(answer);
    EXPECT_TRUE(dial.RunUntil([&] { return ScreenHas(dial, "[ISDN] CONNECT 100"); }, 10000)) << Screen(dial);
    EXPECT_TRUE(dial.RunUntil([&] { return b.CommLayer.QueryOnline() == 1; }, 5000));
    std::string const text = "hello over the B channel\r\n";
    b.CommLayer.WriteData(text.data(), static_cast<long>(text.size()));
    EXPECT_TRUE(answer.RunUntil([&] { return ScreenHas(answer, "hello over the B channel"); }, 10000))
        << Screen(answer);
    std::string const back = "and back\r\n";
    a.CommLayer.WriteData(back.data(), static_cast<long>(back.size()));
    EXPECT_TRUE(dial.RunUntil([&] { return ScreenHas(dial, "and back"); }, 10000)) << Screen(dial);
    b.CommLayer.Disconnect();
    EXPECT_TRUE(answer.RunUntil([&] { return a.CommLayer.QueryOnline() == 0; }, 10000));
    EXPECT_TRUE(dial.RunUntil([&] { return b.CommLayer.QueryOnline() == 0; }, 10000));

    // The answering session stays in answer mode: a second call, and this
    // time the answering side hangs up.
    ASSERT_TRUE(answer.RunUntil(SomeoneListens, 5000));
    ASSERT_TRUE(b.CommLayer.Connect("100"));
    EXPECT_TRUE(dial.RunUntil([&] { return b.CommLayer.QueryOnline() == 1; }, 10000)) << Screen(dial);
    EXPECT_TRUE(answer.RunUntil([&] { return a.CommLayer.QueryOnline() == 1; }, 10000)) << Screen(answer);
    a.CommLayer.Disconnect();
    EXPECT_TRUE(dial.RunUntil([&] { return b.CommLayer.QueryOnline() == 0; }, 10000));
    EXPECT_TRUE(answer.RunUntil([&] { return a.CommLayer.QueryOnline() == 0; }, 10000));
}

// "F" and a router address: the same call through the CAPI over TCP to a
// network router on 127.0.0.1 (the tests' router, backed by the simulator).
TEST_F(QuimrelSessions, ACallThroughTheNetworkRouter)
{
    isdntest::ROUTER router;
    std::string const answerParm = "[6]1F;100;DATA;0;" + router.Address();
    std::string const dialParm = "[6]1F;200;DATA;0;" + router.Address();
    HEADLESSSESSION answer({.Device = 6, .DeviceParm = answerParm.c_str()});
    HEADLESSSESSION dial({.Device = 6, .DeviceParm = dialParm.c_str()});
    ASSERT_TRUE(answer.IsOpen());
    ASSERT_TRUE(dial.IsOpen());
    SESSION& a = answer.Session();
    SESSION& b = dial.Session();
    ASSERT_TRUE(a.CommLayer.AcceptCalls(1));
    ASSERT_TRUE(answer.RunUntil(SomeoneListens, 5000));
    ASSERT_TRUE(b.CommLayer.Connect("100"));
    EXPECT_TRUE(answer.RunUntil([&] { return ScreenHas(answer, "[ISDN] CONNECT L200"); }, 10000)) << Screen(answer);
    EXPECT_TRUE(dial.RunUntil([&] { return b.CommLayer.QueryOnline() == 1; }, 10000)) << Screen(dial);
    std::string const text = "hello through the router\r\n";
    b.CommLayer.WriteData(text.data(), static_cast<long>(text.size()));
    EXPECT_TRUE(answer.RunUntil([&] { return ScreenHas(answer, "hello through the router"); }, 10000))
        << Screen(answer);
    EXPECT_GE(router.Frames().size(), 10u);
    b.CommLayer.Disconnect();
    EXPECT_TRUE(answer.RunUntil([&] { return a.CommLayer.QueryOnline() == 0; }, 10000));
}

// The supplementary services as device commands during a call.
TEST_F(QuimrelSessions, ServicesByDeviceCommand)
{
    HEADLESSSESSION answer({.Device = 6, .DeviceParm = "[6]1;100;DATA;0"});
    HEADLESSSESSION dial({.Device = 6, .DeviceParm = "[6]1;200;DATA;0"});
    SESSION& a = answer.Session();
    SESSION& b = dial.Session();
    ASSERT_TRUE(a.CommLayer.AcceptCalls(1));
    ASSERT_TRUE(answer.RunUntil(SomeoneListens, 5000));
    ASSERT_TRUE(b.CommLayer.Connect("100"));
    ASSERT_TRUE(dial.RunUntil([&] { return b.CommLayer.QueryOnline() == 1; }, 10000)) << Screen(dial);
    auto command = [&](char const* c) {
        char out[256] = {};
        EXPECT_EQ(b.CommLayer.HandleDeviceCommand(c, out, sizeof out, nullptr), 1) << c;
        return std::string(out);
    };
    EXPECT_EQ(command("ISDN HOLD"), "##OK##");
    EXPECT_EQ(command("ISDN RETRIEVE"), "##OK##");
    std::string const text = "after retrieve\r\n";
    b.CommLayer.WriteData(text.data(), static_cast<long>(text.size()));
    EXPECT_TRUE(answer.RunUntil([&] { return ScreenHas(answer, "after retrieve"); }, 10000)) << Screen(answer);

    Sim("facility 2 refuse 300e");
    EXPECT_EQ(command("ISDN HOLD"), "##ERROR## 0x300E");
    Sim("facility 12 numbers 123|456");
    EXPECT_EQ(command("ISDN INTERROGATE"), "##OK##");
    EXPECT_EQ(command("ISDN GETINFO INTERROGATE_NUMBERS"), "123|456");
    EXPECT_EQ(command("ISDN FORWARD BUSY|200|300|1"), "##OK##");
    EXPECT_EQ(command("ISDN FORWARD SOMETIMES|200|300|1"), "##ERROR## 0x9106");
    EXPECT_EQ(command("ISDN TRANSFER"), "##ERROR## no argument");
    char out[64] = {};
    EXPECT_EQ(b.CommLayer.HandleDeviceCommand("ISDN HOLDING", out, sizeof out, nullptr), 0);
    // The simulator's manufacturer has no trace of the bus.
    EXPECT_EQ(command("ISDN S0INFO ON"), "##ERROR## no trace of the bus");
    b.CommLayer.Disconnect();
    EXPECT_TRUE(answer.RunUntil([&] { return a.CommLayer.QueryOnline() == 0; }, 10000));
}

// The S0-bus watch on the status page: another terminal's call set up.
TEST_F(QuimrelSessions, TheStatusPageShowsTheBus)
{
    Sim("manufacturer AVM test controller");
    HEADLESSSESSION run({.Device = 6, .DeviceParm = "[6]1;100;DATA;0"});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    char out[64] = {};
    EXPECT_EQ(s.CommLayer.HandleDeviceCommand("ISDN S0INFO ON", out, sizeof out, nullptr), 1);
    EXPECT_STREQ(out, "##OK##");
    std::string const appl = quimrel2test::LastApplication();
    // MANUFACTURER_IND of the trace: a received SETUP (code 0x400).
    // 35 bytes: header, controller, the trace's id, class, function, then
    // the element: code 0x400 and the frame (TEI 0x41, call 5, SETUP).
    std::string const message = std::string("2300") + quimrel2test::ApplicationHex(appl) + "ff82000001000000" + "41564d210000000000000000" +
                                "0a" + "0004" + "02410000" + "08010505";
    ASSERT_EQ(Sim("inject " + appl + " " + message).substr(0, 2), "OK") << message;
    std::string status(4096, '\0');
    EXPECT_TRUE(run.RunUntil([&] {
        s.CommLayer.Device()->StatusText(status.data());
        return status.find("STATUS_BCHANNEL: 10\r\n") != std::string::npos;
    }, 5000)) << status;
    EXPECT_EQ(s.CommLayer.HandleDeviceCommand("ISDN S0INFO OFF", out, sizeof out, nullptr), 1);
    EXPECT_STREQ(out, "##OK##");
    s.CommLayer.Device()->StatusText(status.data());
    EXPECT_EQ(status.find("STATUS_BCHANNEL"), std::string::npos);
}

TEST_F(QuimrelSessions, RefusedCallsShowTheirReasons)
{
    ASSERT_EQ(Sim("far 777 busy").substr(0, 2), "OK");
    HEADLESSSESSION dial({.Device = 6, .DeviceParm = "[6]1;200;DATA;0"});
    ASSERT_TRUE(dial.IsOpen());
    SESSION& b = dial.Session();
    struct CASE {
        char const* Number;
        char const* Line;
    } const cases[] = {
        {"777", "[ISDN] FAIL: BUSY: User busy"},
        {"999", "[ISDN] FAIL: Unassigned number"},
    };
    for (CASE const& k : cases) {
        ASSERT_TRUE(b.CommLayer.Connect(k.Number));
        EXPECT_TRUE(dial.RunUntil([&] { return ScreenHas(dial, k.Line); }, 10000)) << k.Number << ": " << Screen(dial);
        EXPECT_EQ(b.CommLayer.QueryOnline(), 0);
    }
    // The status page names the last failure and the card.
    std::string status(4096, '\0');
    b.CommLayer.Device()->StatusText(status.data());
    EXPECT_NE(status.find("LASTERRORSTRING: Unassigned number\r\n"), std::string::npos) << status;
    EXPECT_NE(status.find("CARDMANUFACTURER: "), std::string::npos) << status;
    EXPECT_NE(status.find("UNITS: "), std::string::npos) << status;
    // The device's commands: its GetInfo for scripts, CALLINFO.
    char answer[256] = {};
    EXPECT_EQ(b.CommLayer.HandleDeviceCommand("ISDN GETINFO LASTERROR", answer, sizeof answer, nullptr), 1);
    EXPECT_STREQ(answer, std::to_string(0x3481).c_str());
    EXPECT_EQ(b.CommLayer.HandleDeviceCommand("CALLINFO 1", answer, sizeof answer, nullptr), 1);
    EXPECT_STREQ(answer, "OK");
}

TEST_F(QuimrelSessions, WithoutACapiTheOpenFails)
{
    // libcapi20 without a controller or a remote driver: not installed.
    setenv("QOR_CAPI_BACKEND", "libcapi20", 1);
    HEADLESSSESSION down({.Device = 6, .DeviceParm = "[6]1;;DATA;5"});
    setenv("QOR_CAPI_BACKEND", "sim", 1);
    EXPECT_FALSE(down.IsOpen());
}

} // namespace
