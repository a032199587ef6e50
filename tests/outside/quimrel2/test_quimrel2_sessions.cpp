// The ISDN device in whole sessions on the CAPI simulator: one session
// takes calls, another dials its number; typed text arrives; either side
// hangs up; a busy line shows as such.
#include "program/session/sessionrunner.h"

#include "plugins/sdk/qorsubsystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>

#include "platform/services/folders.h"

namespace {

std::string Sim(std::string const& command)
{
    static void* lib = dlopen((plat::PlugInsFolder() + "/CAPI2032.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return "ERROR no library";
    auto fn = reinterpret_cast<int (*)(char const*, char*, int)>(dlsym(lib, "CAPISIM_Control"));
    char answer[65536] = {};
    fn(command.c_str(), answer, sizeof answer);
    return answer;
}

// Whether an application of the simulator listens for calls (a CIP mask
// other than 0 on controller 1).
bool SomeoneListens()
{
    std::string const appls = Sim("appls");
    size_t at = 3;
    while (at < appls.size()) {
        size_t const end = appls.find(' ', at);
        std::string const stats = Sim("stats " + appls.substr(at, end - at));
        size_t const listen = stats.find("listen1=");
        if (listen != std::string::npos && stats.compare(stats.find(',', listen), 4, ",0x0") != 0)
            return true;
        at = end == std::string::npos ? appls.size() : end + 1;
    }
    return false;
}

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
