// The ISDN device in whole sessions on the CAPI simulator: one session
// takes calls, another dials its number; typed text arrives; either side
// hangs up, and the other says why; a busy line shows as such; a call
// through the network router of the CAPI over TCP, and a link to it that
// breaks; a channel that cannot come up.
#include "program/session/sessionrunner.h"
#include "tests/support/screentext.h"

#include "plugins/sdk/qorsubsystem.h"
#include "tests/outside/quimrel2/simcontrol.h"
#include "tests/velmot/channels/capirouter.h"

#include "velmot/channels/isdnfribo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

using quimrel2test::Sim;
using quimrel2test::SomeoneListens;
using testutil::Screen;
using testutil::ScreenHas;

// How often a text stands on the screen.
int CountOnScreen(HEADLESSSESSION& run, std::string const& text)
{
    int n = 0;
    for (int y = 0; y < 24; ++y) {
        std::string const row = run.Row(y);
        for (size_t at = row.find(text); at != std::string::npos; at = row.find(text, at + 1))
            ++n;
    }
    return n;
}

// Runs the main loop until cond holds, the session's one-second tick
// (event 8825: the carrier looked at) every 200 ms meanwhile.
bool TickUntil(HEADLESSSESSION& run, std::function<bool()> const& cond, int ms)
{
    for (int waited = 0; waited < ms; waited += 200) {
        run.Session().ProcessEvent(8825, 0, nullptr);
        if (run.RunUntil(cond, 200))
            return true;
    }
    return cond();
}

// A call from dial to the number 100 that answer takes (answer mode on).
bool Call(HEADLESSSESSION& answer, HEADLESSSESSION& dial)
{
    SESSION& a = answer.Session();
    SESSION& b = dial.Session();
    return answer.RunUntil(SomeoneListens, 10000) && b.CommLayer.Connect("100") &&
           TickUntil(dial, [&] { return b.CommLayer.QueryOnline() == 1; }, 10000) &&
           TickUntil(answer, [&] { return a.CommLayer.QueryOnline() == 1; }, 10000) &&
           TickUntil(dial, [&] { return b.EndReason.empty(); }, 1000) &&
           TickUntil(answer, [&] { return a.EndReason.empty(); }, 1000);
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

// A call ends without this side asking: why shows in the terminal's last
// line and the status line. The network clears with its cause (both sides
// hear it); the far end hangs up: the network's "Normal call clearing",
// also when this side's own clearing that follows reaches the network
// first; the side that hung up itself is told nothing more. The answering
// tab stays in answer mode throughout.
TEST_F(QuimrelSessions, TheEndOfACallSaysWhy)
{
    HEADLESSSESSION answer({.Device = 6, .DeviceParm = "[6]1;100;DATA;0"});
    HEADLESSSESSION dial({.Device = 6, .DeviceParm = "[6]1;200;DATA;0"});
    ASSERT_TRUE(answer.IsOpen());
    ASSERT_TRUE(dial.IsOpen());
    SESSION& a = answer.Session();
    SESSION& b = dial.Session();
    ASSERT_TRUE(a.CommLayer.AcceptCalls(1));
    auto endLine = [](std::string const& why) { return "[The connection has ended: " + why + "]"; };

    // The network: destination out of order.
    ASSERT_TRUE(Call(answer, dial)) << Screen(dial);
    ASSERT_EQ(Sim("hangup all 0x349B").substr(0, 2), "OK");
    std::string const network = "BUSY: Destination out of order";
    EXPECT_TRUE(TickUntil(dial, [&] { return CountOnScreen(dial, endLine(network)) == 1; }, 10000)) << Screen(dial);
    EXPECT_EQ(b.EndReason, network);
    EXPECT_EQ(b.DeviceStatusText(), "ISDN (offline): " + network);
    EXPECT_TRUE(TickUntil(answer, [&] { return CountOnScreen(answer, endLine(network)) == 1; }, 10000))
        << Screen(answer);
    EXPECT_EQ(a.EndReason, network);

    // Each side hangs up once.
    for (bool const answerHangsUp : {true, false}) {
        SCOPED_TRACE(answerHangsUp ? "the answering side hangs up" : "the dialling side hangs up");
        HEADLESSSESSION& run = answerHangsUp ? answer : dial;
        HEADLESSSESSION& far = answerHangsUp ? dial : answer;
        SESSION& s = run.Session();
        SESSION& f = far.Session();
        ASSERT_TRUE(Call(answer, dial)) << Screen(dial);
        EXPECT_EQ(f.DeviceStatusText(), "ISDN") << "online: no reason";
        int const shownFar = CountOnScreen(far, "[The connection has ended: ");
        int const shownHere = CountOnScreen(run, "[The connection has ended: ");
        s.CommLayer.Disconnect();
        std::string const normal = "Normal call clearing";
        EXPECT_TRUE(TickUntil(far, [&] { return !f.EndReason.empty(); }, 10000));
        EXPECT_EQ(f.EndReason, normal);
        EXPECT_TRUE(TickUntil(far, [&] { return CountOnScreen(far, endLine(normal)) >= 1; }, 5000))
            << Screen(far);
        EXPECT_EQ(CountOnScreen(far, "[The connection has ended: "), shownFar + 1) << Screen(far);
        EXPECT_EQ(f.DeviceStatusText(), "ISDN (offline): " + normal);
        EXPECT_TRUE(TickUntil(run, [&] { return s.CommLayer.QueryOnline() == 0; }, 5000));
        TickUntil(run, [] { return false; }, 1500);
        EXPECT_EQ(s.EndReason, "") << "who hung up needs no reason";
        EXPECT_EQ(CountOnScreen(run, "[The connection has ended: "), shownHere) << Screen(run);
    }
}

// The router's link breaks during a call (the router starts again): both
// tabs say why; the one taking calls makes its channel anew at once (a new
// link) and takes the next call; the other makes its own anew for its next
// call, over the same new link. The broken link's socket is closed.
TEST_F(QuimrelSessions, ABrokenRouterLinkIsMadeAnew)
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
    ASSERT_TRUE(Call(answer, dial)) << Screen(dial);
    EXPECT_EQ(router.Connections(), 1);

    router.CloseLink();
    std::string const lost = "the link to the ISDN router was lost (CAPI not installed)";
    EXPECT_TRUE(TickUntil(dial, [&] { return b.EndReason == lost; }, 10000)) << b.EndReason;
    // (The line is longer than the screen's 80 columns.)
    EXPECT_TRUE(TickUntil(dial, [&] { return CountOnScreen(dial, "[The connection has ended: the link to the ISDN") == 1; },
                          5000))
        << Screen(dial);
    EXPECT_EQ(b.DeviceStatusText(), "ISDN (offline): " + lost);
    EXPECT_TRUE(TickUntil(answer, [&] { return a.EndReason == lost; }, 10000)) << a.EndReason;

    // Calls are taken again on a new link; the old one is gone.
    ASSERT_TRUE(answer.RunUntil(SomeoneListens, 10000));
    EXPECT_EQ(router.Connections(), 2);
    EXPECT_TRUE(answer.RunUntil([&] { return router.Open() == 1; }, 5000)) << router.Open();
    ASSERT_TRUE(Call(answer, dial)) << Screen(dial);
    EXPECT_EQ(router.Connections(), 2) << "one link for both";
    std::string const text = "after the router came back\r\n";
    b.CommLayer.WriteData(text.data(), static_cast<long>(text.size()));
    EXPECT_TRUE(answer.RunUntil([&] { return ScreenHas(answer, "after the router came back"); }, 10000))
        << Screen(answer);
    b.CommLayer.Disconnect();
    EXPECT_TRUE(answer.RunUntil([&] { return a.CommLayer.QueryOnline() == 0; }, 10000));
}

// A channel that cannot come up: the open fails and says why, once, in the
// terminal and the status line, and nothing stays open; the device is not
// tried again by itself when the settings are applied again.
TEST_F(QuimrelSessions, AnOpenThatFailsSaysWhy)
{
    isdntest::ROUTER silent;
    silent.Silent = true;
    int const replyMs = ZavuvLimits.ReplyMs;
    ZavuvLimits.ReplyMs = 500;
    struct CASE {
        char const* What;
        char const* Backend;
        char const* SimCommand;
        std::string Parm;
        std::string Reason;
    } const cases[] = {
        // libcapi20 without a controller or a remote driver.
        {"no CAPI", "libcapi20", nullptr, "[6]1;;DATA;5", "CAPI2032.DLL initialization failure (0x1009)"},
        {"the CAPI says it is not installed", "sim", "installed 0x1009", "[6]1;;DATA;5",
         "CAPI2032.DLL initialization failure (0x1009)"},
        {"the controller refuses the registration", "sim", "register 0x1009", "[6]1;;DATA;5",
         "CAPI_REGISTER failed (0x1009)"},
        {"no router there", "sim", nullptr, "[6]1F;;DATA;5;127.0.0.1:1",
         "CAPI_REGISTER failed (0x1009) at the ISDN router 127.0.0.1:1"},
        {"the router never answers", "sim", nullptr, "[6]1F;;DATA;5;" + silent.Address(),
         "CAPI_REGISTER failed (0x1009) at the ISDN router " + silent.Address()},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        setenv("QOR_CAPI_BACKEND", c.Backend, 1);
        if (c.SimCommand) {
            ASSERT_EQ(Sim(c.SimCommand).substr(0, 2), "OK");
        }
        HEADLESSSESSION down({.Device = 6, .DeviceParm = c.Parm.c_str()});
        setenv("QOR_CAPI_BACKEND", "sim", 1);
        Sim("reset");
        SESSION& s = down.Session();
        EXPECT_FALSE(down.IsOpen());
        EXPECT_EQ(s.CommLayer.Device(), nullptr);
        std::string const line = "[ISDN] FAIL: " + c.Reason;
        EXPECT_TRUE(down.RunUntil([&] { return CountOnScreen(down, line) == 1; }, 5000)) << Screen(down);
        EXPECT_EQ(s.EndReason, c.Reason);
        EXPECT_EQ(s.DeviceStatusText(), "ISDN: " + c.Reason);
        s.RemakeAll();
        down.RunUntil([] { return false; }, 300);
        EXPECT_EQ(CountOnScreen(down, line), 1) << Screen(down);
        EXPECT_EQ(s.CommLayer.Device(), nullptr);
    }
    ZavuvLimits.ReplyMs = replyMs;
}

} // namespace
