// The ISDN channel's supplementary services against the CAPI simulator
// (the services of a call also through the tests' router):
// the supported-services bits, hold and retrieve of a call, the request
// bytes of suspend and call forwarding, interrogation results, and every
// way a service fails (refused, a reason, no indication within the bound).
#include "tests/velmot/channels/capirouter.h"
#include "tests/velmot/channels/isdntest.h"

#include "velmot/channels/isdnfribo.h"

#include <deque>
#include <thread>

#include <gtest/gtest.h>

using namespace isdntest;

namespace {

class IsdnServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseSimulator();
        ASSERT_TRUE(Sim.Loaded());
        Sim.Must("reset");
    }

    // b answers on line (its controller).
    bool Call(CHANNEL& a, CHANNEL& b, char const* number, int line = 1)
    {
        std::atomic<bool> accepted{false};
        JOINED answer([&] { accepted = b->AcceptCall(); }, [&] { b->DropAccept(); });
        WaitFor([&] {
            std::string const s = Sim.Control("stats " + std::to_string(b.Appl()));
            return s.find("listen" + std::to_string(line) + "=") != std::string::npos &&
                   s.find(",0x0") == std::string::npos;
        }, kWaitMs);
        bool const called = a->MakeCall(number);
        // An accept that has not ended by then is dropped.
        WaitFor([&] { return answer.Done(); }, kWaitMs);
        answer.Join();
        return called && accepted;
    }
    int LastError(CHANNEL& c) { return atoi(c->GetInfo("LASTERROR").Buf()); }
    // The parameter structure of the last FACILITY_REQ (from its function on).
    std::vector<uint8_t> LastFacility()
    {
        std::vector<uint8_t> const m = Sim.Last("FACILITY_REQ");
        return m.size() > 15 ? std::vector<uint8_t>(m.begin() + 15, m.end()) : std::vector<uint8_t>();
    }

    SIM Sim;
};

TEST_F(IsdnServices, SupportedServicesFromTheBits)
{
    struct ROW {
        unsigned Bits;
        bool Hold, Suspend, Transfer, Forward;
    };
    for (ROW const& row : {ROW{0x0000, false, false, false, false}, ROW{0x0003, true, true, false, false},
                           ROW{0x0014, false, false, true, true}, ROW{0xFFFF, true, true, true, true}}) {
        SCOPED_TRACE(row.Bits);
        Sim.Must("services " + std::to_string(row.Bits));
        CHANNEL c(&Sim, "100", "DATA", "1 0");
        ASSERT_TRUE(c->IsUpAndRunning());
        EXPECT_EQ(c->SupplementaryServiceCheck(2), row.Hold);
        EXPECT_EQ(c->SupplementaryServiceCheck(4), row.Suspend);
        EXPECT_EQ(c->SupplementaryServiceCheck(6), row.Transfer);
        EXPECT_EQ(c->SupplementaryServiceCheck(9), row.Forward);
        EXPECT_FALSE(c->SupplementaryServiceCheck(3));
    }
}

// The services of a call, on the simulator itself and through the CAPI
// over TCP to the tests' router.
class IsdnServiceCalls : public IsdnServices, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        IsdnServices::SetUp();
        SetZavuvIp(Router.Address().c_str());
    }
    void TearDown() override { EXPECT_TRUE(WaitFor([&] { return Router.Open() == 0; }, kWaitMs)); }
    // The parameter of a channel on that controller.
    char const* Line(int controller)
    {
        Parms.push_back(std::to_string(controller) + (GetParam() ? "F" : "") + " 0");
        return Parms.back().c_str();
    }
    ROUTER Router;
    std::deque<std::string> Parms;
};

// Hold keeps the call (its PLCI) without B3; what the other end sends
// meanwhile arrives after retrieve.
TEST_P(IsdnServiceCalls, HoldAndRetrieveKeepTheCallAndBringDataBack)
{
    CHANNEL a(&Sim, "100", "DATA", Line(1));
    CHANNEL b(&Sim, "200", "DATA", Line(1));
    ASSERT_TRUE(Call(a, b, "200"));
    auto callId = [&] {
        std::string const calls = Sim.Control("calls");
        return atoi(calls.c_str() + calls.find('\n') + 1);
    };
    int const call = callId();
    ASSERT_TRUE(a->SupplementaryServiceCall(2, "")) << std::hex << LastError(a);
    EXPECT_EQ(LastFacility()[0], 2);
    EXPECT_STREQ(a->GetInfo("ONLINE").Buf(), b->GetInfo("ONLINE").Buf());
    EXPECT_TRUE(b->DevIsConnected());
    ASSERT_TRUE(b->DevWrite("while held", 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(a.ReceivedSize(), 0u);

    ASSERT_TRUE(a->SupplementaryServiceCall(3, "")) << std::hex << LastError(a);
    EXPECT_EQ(LastFacility()[0], 3);
    EXPECT_TRUE(a.WaitReceived(10, kWaitMs));
    EXPECT_EQ(a.Received(), "while held");
    EXPECT_EQ(callId(), call); // the same call, never cleared
    ASSERT_TRUE(a->DevWrite("after", 5));
    EXPECT_TRUE(b.WaitReceived(5, kWaitMs));
    EXPECT_EQ(b.Received(), "after");
}

// Suspend parks the call and clears the PLCI; resume with the same
// identity brings it back on a new PLCI, with what the other end sent
// meanwhile; an unknown identity fails with the network's cause.
TEST_P(IsdnServiceCalls, SuspendThenResumeGivesANewPlci)
{
    CHANNEL a(&Sim, "100", "DATA", Line(1));
    CHANNEL b(&Sim, "200", "DATA", Line(1));
    ASSERT_TRUE(Call(a, b, "200"));
    auto callerPlci = [&] {
        std::string const calls = Sim.Control("calls");
        size_t const at = calls.find("caller=0x");
        return at == std::string::npos ? 0ul : std::stoul(calls.substr(at + 9), nullptr, 16);
    };
    unsigned long const before = callerPlci();
    ASSERT_NE(before, 0ul);

    ASSERT_TRUE(a->SupplementaryServiceCall(4, "AB")) << std::hex << LastError(a);
    EXPECT_FALSE(a->DevIsConnected());
    EXPECT_TRUE(b->DevIsConnected());
    ASSERT_TRUE(b->DevWrite("while parked", 12));
    // The parked end holds no B channel once its DISCONNECT_RESP is there.
    EXPECT_TRUE(WaitFor([&] { return Sim.Control("channels 1") == "OK 1"; }, kWaitMs)) << Sim.Control("calls");

    a->Limits.ServiceMs = 2000;
    EXPECT_FALSE(a->SupplementaryServiceCall(5, "XY"));
    EXPECT_EQ(LastError(a), 0x34D3) << std::hex << LastError(a);

    ASSERT_TRUE(a->SupplementaryServiceCall(5, "AB")) << std::hex << LastError(a);
    EXPECT_TRUE(a->DevIsConnected());
    unsigned long const after = callerPlci();
    EXPECT_NE(after, 0ul);
    EXPECT_NE(after, before);
    EXPECT_TRUE(a.WaitReceived(12, kWaitMs));
    EXPECT_EQ(a.Received(), "while parked");
    ASSERT_TRUE(a->DevWrite("back", 4));
    EXPECT_TRUE(b.WaitReceived(4, kWaitMs));
    EXPECT_EQ(b.Received(), "back");
    // Resumed once: the identity is free again, and a call is running.
    EXPECT_FALSE(a->SupplementaryServiceCall(5, "AB"));
}

// Explicit call transfer: the held call's other end and the second call's
// far party are joined (the far party echoes what it gets), and both of
// the transferring channel's calls end.
TEST_P(IsdnServiceCalls, TransferEndsBothCallsAndJoinsTheOtherEnds)
{
    Sim.Must("far 300 answer");
    Sim.Must("controllers 2");
    Sim.Must("msn 1 100");
    Sim.Must("msn 2 200");
    CHANNEL a(&Sim, "100", "DATA", Line(1));
    CHANNEL b(&Sim, "200", "DATA", Line(2));
    ASSERT_TRUE(Call(a, b, "200", 2));

    ASSERT_TRUE(a->SupplementaryServiceCall(6, "300")) << std::hex << LastError(a);
    EXPECT_EQ(LastFacility()[0], 6);
    EXPECT_FALSE(a->DevIsConnected());
    if (GetParam()) { // the second call went through the router too
        int registers = 0;
        for (auto const& f : Router.OwnRequests())
            registers += f.size() > 13 && f[13] == 0x09;
        EXPECT_EQ(registers, 3);
    }
    EXPECT_TRUE(WaitFor([&] { return Sim.Control("channels 1") == "OK 2"; }, kWaitMs)) << Sim.Control("calls");
    std::string const calls = Sim.Control("calls");
    EXPECT_NE(calls.find("called=200 active"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("called=300 active"), std::string::npos) << calls;

    EXPECT_TRUE(b->DevIsConnected());
    ASSERT_TRUE(b->DevWrite("joined", 6));
    EXPECT_TRUE(b.WaitReceived(6, kWaitMs));
    EXPECT_EQ(b.Received(), "joined");
    EXPECT_EQ(a.ReceivedSize(), 0u);

    // Nothing to transfer to: the second call fails with its cause.
    Sim.Must("far 400 busy");
    CHANNEL c(&Sim, "100", "DATA", Line(1));
    CHANNEL d(&Sim, "200", "DATA", Line(2));
    ASSERT_TRUE(Call(c, d, "200", 2));
    EXPECT_FALSE(c->SupplementaryServiceCall(6, "400"));
    EXPECT_EQ(LastError(c), 0x3491) << std::hex << LastError(c);
}

INSTANTIATE_TEST_SUITE_P(Ways, IsdnServiceCalls, ::testing::Bool(),
                         [](auto const& info) { return std::string(info.param ? "Router" : "Simulator"); });

// A refused service, a network reason, and silence: false within the
// bound, the cause as the last error, the call as it was.
TEST_F(IsdnServices, FailuresReturnFalseWithTheirCause)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    ASSERT_TRUE(Call(a, b, "200"));
    a->Limits.ServiceMs = 300;
    struct ROW {
        char const* Script;
        int Cause;
    };
    for (ROW const& row : {ROW{"refuse 300e", 0x300E}, ROW{"reason 3303", 0x3303}, ROW{"silent", 0x9107}}) {
        SCOPED_TRACE(row.Script);
        Sim.Must(std::string("facility 2 ") + row.Script);
        long long const t0 = NowMs();
        EXPECT_FALSE(a->SupplementaryServiceCall(2, ""));
        EXPECT_LT(NowMs() - t0, 3000);
        EXPECT_EQ(LastError(a), row.Cause) << std::hex << LastError(a);
        EXPECT_TRUE(a->DevIsConnected());
        size_t const had = b.ReceivedSize();
        ASSERT_TRUE(a->DevWrite("x", 1));
        EXPECT_TRUE(b.WaitReceived(had + 1, kWaitMs));
    }
    // Without a call there is nothing to hold or retrieve.
    CHANNEL idle(&Sim, "300", "DATA", "1 0");
    EXPECT_FALSE(idle->SupplementaryServiceCall(2, ""));
    EXPECT_FALSE(idle->SupplementaryServiceCall(3, ""));
    EXPECT_FALSE(idle->SupplementaryServiceCall(7, ""));
}

TEST_F(IsdnServices, SuspendSendsTheCallIdentity)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    ASSERT_TRUE(Call(a, b, "200"));
    a->Limits.ServiceMs = 300;
    Sim.Must("facility 4 silent");
    struct ROW {
        char const* Argument;
        std::vector<uint8_t> Identity; // the structure in the request
    };
    for (ROW const& row : {ROW{"AB", {2, 'A', 'B'}}, ROW{"", {1, 0}}, ROW{"Z", {1, 'Z'}}}) {
        SCOPED_TRACE(row.Argument);
        EXPECT_FALSE(a->SupplementaryServiceCall(4, row.Argument));
        std::vector<uint8_t> const f = LastFacility();
        ASSERT_GE(f.size(), 3 + row.Identity.size());
        EXPECT_EQ(f[0], 4);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 3, f.begin() + 3 + static_cast<long>(row.Identity.size())),
                  row.Identity);
    }
}

TEST_F(IsdnServices, InterrogationResults)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    a->Limits.ServiceMs = 300;
    Sim.Must("facility 12 numbers 123|456");
    EXPECT_TRUE(a->SupplementaryServiceCall(12, ""));
    EXPECT_STREQ(a->GetInfo("INTERROGATE_NUMBERS").Buf(), "123|456");

    Sim.Must("facility 12 reason 3303");
    EXPECT_FALSE(a->SupplementaryServiceCall(12, ""));
    EXPECT_STREQ(a->GetInfo("INTERROGATE_NUMBERS").Buf(), "<ERROR>|<ERROR>");

    Sim.Must("facility 12 numbers 789");
    EXPECT_TRUE(a->SupplementaryServiceCall(12, ""));
    Sim.Must("facility 12 silent");
    long long const t0 = NowMs();
    EXPECT_FALSE(a->SupplementaryServiceCall(12, ""));
    EXPECT_LT(NowMs() - t0, 3000);
    EXPECT_EQ(LastError(a), 0x9107);
    EXPECT_STREQ(a->GetInfo("INTERROGATE_NUMBERS").Buf(), "<ERROR>|<ERROR>");

    Sim.Must("facility 11 params 100|200");
    EXPECT_TRUE(a->SupplementaryServiceCall(11, "UNCONDITIONAL|100|1"));
    EXPECT_STREQ(a->GetInfo("INTERROGATE_PARAMS").Buf(), "100|200");
    Sim.Must("facility 11 reason 3303");
    EXPECT_FALSE(a->SupplementaryServiceCall(11, "UNCONDITIONAL|100|1"));
    EXPECT_STREQ(a->GetInfo("INTERROGATE_PARAMS").Buf(), "<ERROR>");
}

TEST_F(IsdnServices, ForwardingChecksItsArgument)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    int const before = static_cast<int>(Sim.Log().size());
    std::string const longNumber(32, '5');
    for (char const* bad : {"SOMETIMES|100|200|1", "UNCONDITIONAL|100|200", "BUSY|100"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(a->SupplementaryServiceCall(9, bad));
    }
    EXPECT_FALSE(a->SupplementaryServiceCall(9, ("UNCONDITIONAL|100|" + longNumber + "|1").c_str()));
    EXPECT_FALSE(a->SupplementaryServiceCall(10, "NEVER|100|1"));
    EXPECT_EQ(static_cast<int>(Sim.Log().size()), before); // nothing sent

    EXPECT_TRUE(a->SupplementaryServiceCall(9, "BUSY|100|2001234|1"));
    std::vector<uint8_t> f = LastFacility();
    ASSERT_GE(f.size(), 12u);
    EXPECT_EQ(f[0], 9);
    EXPECT_EQ(f[7], 1); // procedure: busy
    EXPECT_TRUE(a->SupplementaryServiceCall(10, "NOREPLY|100|1"));
    f = LastFacility();
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(f[7], 2);
    Sim.Must("facility 9 refuse 300e");
    EXPECT_FALSE(a->SupplementaryServiceCall(9, "BUSY|100|2001234|1"));
    EXPECT_EQ(LastError(a), 0x300E);
}

} // namespace

// ---------------------------------------------------------------------------
// The S0-bus watch: trace frames of the bus injected as the controller's.

namespace {

// A MANUFACTURER_IND of the D-channel trace: code, then a frame with the
// TEI octet tei and the layer-3 message (call reference, type, cause).
std::string TraceInd(unsigned appl, unsigned code, unsigned tei, unsigned callRef, unsigned type,
                     std::vector<uint8_t> cause = {})
{
    std::vector<uint8_t> frame = {0x02, static_cast<uint8_t>(tei), 0x00, 0x00, // layer 2
                                  0x08, 0x01, static_cast<uint8_t>(callRef), static_cast<uint8_t>(type)};
    if (!cause.empty()) {
        frame.push_back(0x08);
        frame.push_back(static_cast<uint8_t>(cause.size()));
        frame.insert(frame.end(), cause.begin(), cause.end());
    }
    std::vector<uint8_t> m = {0, 0, static_cast<uint8_t>(appl), static_cast<uint8_t>(appl >> 8), 0xFF, 0x82, 0, 0,
                              1, 0, 0, 0, 0x41, 0x56, 0x4D, 0x21, 0, 0, 0, 0, 0, 0, 0, 0};
    m.push_back(static_cast<uint8_t>(2 + frame.size()));
    m.push_back(static_cast<uint8_t>(code));
    m.push_back(static_cast<uint8_t>(code >> 8));
    m.insert(m.end(), frame.begin(), frame.end());
    m[0] = static_cast<uint8_t>(m.size());
    return "inject " + std::to_string(appl) + " " + ToHex(m);
}

} // namespace

TEST_F(IsdnServices, S0WatchFollowsTheBus)
{
    Sim.Must("manufacturer AVM test controller");
    CHANNEL c(&Sim, "100", "DATA", "1 0");
    ASSERT_TRUE(c->IsUpAndRunning());
    ASSERT_TRUE(c->ActivateS0Info(1));
    std::vector<uint8_t> const req = Sim.Last("MANUFACTURER_REQ");
    ASSERT_GE(req.size(), 28u);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(req.begin() + 12, req.begin() + 16)), "41564d21");
    EXPECT_EQ(req[25] | (req[26] << 8), 3200);
    EXPECT_STREQ(c->GetInfo("STATUS_BCHANNEL").Buf(), "00");

    unsigned const a = c.Appl();
    // Another terminal's SETUP (TEI not yet known: 0xFF), then its CONNECT
    // with the TEI; a sent frame and a code below 0x400 change nothing.
    Sim.Must(TraceInd(a, 0x400, 0xFF, 0x05, 0x05));
    EXPECT_TRUE(c.WaitInfo("DSS1 INFO 10", kWaitMs));
    Sim.Must(TraceInd(a, 0x800, 0x41, 0x06, 0x05));
    Sim.Must(TraceInd(a, 0x3FF, 0x41, 0x06, 0x05));
    Sim.Must(TraceInd(a, 0x401, 0x41, 0x05, 0x07));
    EXPECT_TRUE(c.WaitInfo("DSS1 INFO 20", kWaitMs));
    EXPECT_STREQ(c->GetInfo("STATUS_BCHANNEL").Buf(), "20");
    // A RELEASE of an unknown call with cause 0x9A (non-selected user
    // clearing) is passed over; the call's RELEASE COMPLETE frees it.
    Sim.Must(TraceInd(a, 0x400, 0x42, 0x05, 0x4D, {0x82, 0x9A}));
    Sim.Must(TraceInd(a, 0x400, 0x41, 0x05, 0x5A));
    EXPECT_TRUE(c.WaitInfo("DSS1 INFO 00", kWaitMs));

    // The 34th call at once switches the watch off.
    for (unsigned i = 0; i < 34; ++i)
        Sim.Must(TraceInd(a, 0x400, 0x41, 0x10 + i, 0x05));
    EXPECT_TRUE(WaitFor([&] {
        auto const infos = c.Infos();
        return !infos.empty() && infos.back() == "DSS1 INFO ";
    }, kWaitMs));
    EXPECT_STREQ(c->GetInfo("STATUS_BCHANNEL").Buf(), "");
    std::vector<uint8_t> const off = Sim.Last("MANUFACTURER_REQ");
    ASSERT_GE(off.size(), 28u);
    EXPECT_EQ(off[25] | (off[26] << 8), 0);
}

TEST_F(IsdnServices, S0WatchNeedsTheManufacturersTrace)
{
    CHANNEL c(&Sim, "100", "DATA", "1 0");
    ASSERT_TRUE(c->IsUpAndRunning());
    EXPECT_FALSE(c->ActivateS0Info(1));
    EXPECT_TRUE(Sim.Last("MANUFACTURER_REQ").empty());
    EXPECT_STREQ(c->GetInfo("STATUS_BCHANNEL").Buf(), "");
}
