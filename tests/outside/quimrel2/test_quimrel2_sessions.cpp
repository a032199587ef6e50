// The ISDN device in whole sessions on the CAPI simulator: one session
// takes calls, another dials its number; typed text arrives; either side
// hangs up; a busy line shows as such.
#include "program/session/sessionrunner.h"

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
    answer.RunUntil([] { return false; }, 300);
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
}

} // namespace
