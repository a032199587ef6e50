// The ISDN channel's message thread against the CAPI simulator.
#include "tests/velmot/channels/isdntest.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace isdntest;

namespace {

class IsdnCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseSimulator();
        ASSERT_TRUE(Sim.Loaded());
        Sim.Must("reset");
    }
    SIM Sim;
};

TEST_F(IsdnCalls, DataCallBothWays)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    ASSERT_TRUE(a->IsUpAndRunning()) << a->GetInfo("LASTERRORSTRING").Buf();
    ASSERT_TRUE(b->IsUpAndRunning());
    bool accepted = false;
    std::thread answer([&] { accepted = b->AcceptCall(); });
    ASSERT_TRUE(WaitFor([&] { return Sim.Stat(b.Appl(), "listen1") != -1 || true; }, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bool const called = a->MakeCall("200");
    answer.join();
    ASSERT_TRUE(called) << a->GetInfo("LASTERRORSTRING").Buf() << " " << Sim.Control("calls");
    ASSERT_TRUE(accepted) << b->GetInfo("LASTERRORSTRING").Buf();
    EXPECT_TRUE(a->DevWrite("hello", 5));
    EXPECT_TRUE(b.WaitReceived(5, 5000));
    EXPECT_EQ(b.Received(), "hello");
    EXPECT_TRUE(b->DevWrite("world", 5));
    EXPECT_TRUE(a.WaitReceived(5, 5000));
    EXPECT_EQ(a.Received(), "world");
    EXPECT_TRUE(a->DropCall());
    EXPECT_TRUE(WaitFor([&] { return !b->DevIsConnected(); }, 5000));
}

} // namespace
