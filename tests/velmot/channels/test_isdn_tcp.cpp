// The CAPI over TCP (isdnfribo.h) against a router on 127.0.0.1 backed by
// the CAPI simulator: the frames and own requests, the 64-bit data
// conversion, the link's faults, and the ISDN channel's calls through it.
#include "tests/velmot/channels/capirouter.h"
#include "tests/velmot/channels/isdntest.h"

#include "velmot/channels/isdnfribo.h"

#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

using namespace isdntest;

namespace {

using BYTES = std::vector<uint8_t>;

class IsdnTcp : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseSimulator();
        ASSERT_TRUE(Sim.Loaded());
        Sim.Must("reset");
        ASSERT_NE(Router.Port(), 0);
        SetZavuvIp(Router.Address().c_str());
        ZavuvLimits.ReplyMs = 5000;
        ZavuvLimits.FrameMs = 1000;
    }
    void TearDown() override
    {
        for (unsigned a : Registered)
            ZAVUV_RELEASE(a);
        EXPECT_TRUE(WaitFor([&] { return Router.Open() == 0; }, kWaitMs));
    }

    unsigned Reg(unsigned expect = 0)
    {
        unsigned appl = 0;
        EXPECT_EQ(ZAVUV_REGISTER(2048, 1, 7, 2048, &appl), expect);
        if (appl)
            Registered.push_back(appl);
        return appl;
    }
    void Rel(unsigned appl)
    {
        EXPECT_EQ(ZAVUV_RELEASE(appl), 0u);
        Registered.erase(std::remove(Registered.begin(), Registered.end(), appl), Registered.end());
    }

    SIM Sim;
    ROUTER Router;
    std::vector<unsigned> Registered;
};

BYTES Hex(std::string const& spaced)
{
    std::string h;
    for (char c : spaced)
        if (c != ' ')
            h += c;
    return FromHex(h);
}

TEST_F(IsdnTcp, OwnRequestsAndTheirNumbering)
{
    int const broadcasts = ZavuvDiscoveriesSent();
    EXPECT_EQ(ZAVUV_INSTALLED(), 0u);
    EXPECT_EQ(ZavuvDiscoveriesSent(), broadcasts); // a preset address: no datagram
    STRING ip;
    ASSERT_TRUE(GetZavuvIp(ip));
    EXPECT_STREQ(ip.Buf(), Router.Address().c_str());

    unsigned const a = Reg();
    ASSERT_NE(a, 0u);
    unsigned const b = Reg();
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    // The simulator's profile, through the router: 1 controller, 2 B channels.
    uint8_t profile[64] = {};
    EXPECT_EQ(ZAVUV_GET_PROFILE(profile, 1), 0u);
    EXPECT_EQ(profile[0], 1);
    EXPECT_EQ(profile[2], 2);

    void* msg = reinterpret_cast<void*>(1);
    EXPECT_EQ(ZAVUV_GET_MESSAGE(a, &msg), 0x1104u);
    EXPECT_EQ(msg, nullptr);

    Rel(a);
    EXPECT_EQ(Router.Open(), 1); // b still holds the link
    Rel(b);
    EXPECT_TRUE(WaitFor([&] { return Router.Open() == 0; }, kWaitMs));
    unsigned const c = Reg();
    ASSERT_NE(c, 0u);

    auto own = Router.OwnRequests();
    ASSERT_EQ(own.size(), 6u);
    // Exactly the register request CAPI 2.0 routers expect, numbered 1.
    EXPECT_EQ(own[0], Hex("80 14 00 14 00 00 00 20 80 01 00 02 00 09 00 00 06 01 00 07 00 00 08"));
    EXPECT_EQ(own[1][9], 2); // b
    EXPECT_EQ(own[2], Hex("80 12 00 12 00 00 00 20 80 03 00 02 00 05 02 00 02 01 00 00 00"));
    BYTES release = Hex("80 0e 00 0e 00 0000 20 80 04 00 02 00 03 01 00 00");
    release[5] = static_cast<uint8_t>(a);
    release[6] = static_cast<uint8_t>(a >> 8);
    EXPECT_EQ(own[3], release);
    EXPECT_EQ(own[4][9], 5);
    EXPECT_EQ(own[5][9], 1); // a new link numbers from 1 again
    EXPECT_EQ(own[5][10], 0);

    char text[64];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(ZAVUV_GET_MANUFACTURER(text), 0u);
    EXPECT_EQ(memcmp(text, "AVM FritzBox over Tarvo Connector", 34), 0);
    unsigned v[4] = {9, 9, 9, 9};
    EXPECT_EQ(ZAVUV_GET_VERSION(&v[0], &v[1], &v[2], &v[3]), 0u);
    EXPECT_EQ(v[0] | v[1] | v[2] | v[3], 0u);
    text[0] = 'x';
    EXPECT_EQ(ZAVUV_GET_SERIAL_NUMBER(text), 0u);
    EXPECT_EQ(text[0], 0);
}

TEST_F(IsdnTcp, DataB3ReqGoesInThe22ByteFormWithItsData)
{
    unsigned const a = Reg();
    ASSERT_NE(a, 0u);
    Router.ClearFrames();
    BYTES data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    BYTES m(30, 0);
    m[0] = 30;
    m[2] = static_cast<uint8_t>(a);
    m[3] = static_cast<uint8_t>(a >> 8);
    m[4] = 0x86;
    m[5] = 0x80;
    m[6] = 9;
    m[8] = 0x01;
    m[9] = 0x01;
    m[10] = 0x01;
    m[12] = 0xAA; // the 32-bit pointer: sent as 0
    m[16] = 100;
    m[18] = 3;
    uint64_t const address = reinterpret_cast<uintptr_t>(data.data());
    memcpy(m.data() + 22, &address, 8);
    ASSERT_EQ(ZAVUV_PUT_MESSAGE(a, m.data()), 0u);
    ASSERT_TRUE(WaitFor([&] { return !Router.Frames().empty(); }, kWaitMs));
    BYTES const f = Router.Frames().front();
    ASSERT_EQ(f.size(), 3u + 22 + 100);
    EXPECT_EQ(BYTES(f.begin(), f.begin() + 3), Hex("80 7A 00"));
    EXPECT_EQ(f[3], 22);
    EXPECT_EQ(f[15] | f[16] | f[17] | f[18], 0);
    EXPECT_EQ(BYTES(f.begin() + 25, f.end()), data);

    // A data request without its block, and messages with impossible
    // lengths, are refused before anything goes out.
    memset(m.data() + 22, 0, 8);
    EXPECT_EQ(ZAVUV_PUT_MESSAGE(a, m.data()), 0x1102u);
    BYTES tiny = {4, 0, 0, 0};
    EXPECT_EQ(ZAVUV_PUT_MESSAGE(a, tiny.data()), 0x1102u);
    EXPECT_EQ(Router.Frames().size(), 1u);
}

// A DATA_B3_RESP put while more messages wait for the application is held
// back, never lost: it goes out with the next frame written, or once the
// application finds its queue empty, and the frames keep their order.
TEST_F(IsdnTcp, HeldBackDataResponsesGoOutInOrder)
{
    struct ROW {
        char const* Name;
        bool Second;  // the second block is taken and answered
        bool Listen;  // a request follows the first response
        bool Drained; // a get finds the queue empty at the end
        size_t Responses;
    };
    std::vector<ROW> const rows = {
        {"the last block's response carries the first", true, false, false, 2},
        {"an empty queue sends it", true, false, true, 2},
        {"a request carries it", false, true, false, 1},
        {"an empty queue after a get without response", false, false, true, 1},
    };
    auto is = [](BYTES const& f, uint8_t command, uint8_t sub) { return f.size() >= 9 && f[7] == command && f[8] == sub; };
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.Name);
        unsigned const a = Reg();
        ASSERT_NE(a, 0u);
        Router.ClearFrames();
        // Two blocks of 3 bytes in one piece, handles 5 and 6.
        BYTES raw;
        for (uint8_t handle : {5, 6}) {
            BYTES f = Hex("40 19 16 00 0000 86 82 0000 01 01 01 00 00000000 0300 0000 0000 61 62 63");
            f[4] = static_cast<uint8_t>(a);
            f[5] = static_cast<uint8_t>(a >> 8);
            f[8] = handle;
            f[20] = handle;
            raw.insert(raw.end(), f.begin(), f.end());
        }
        ASSERT_TRUE(Router.SendRaw(raw));
        ASSERT_EQ(ZAVUV_WAIT_FOR_SIGNAL(a), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // both are queued
        auto respond = [&](uint8_t handle) {
            void* msg = nullptr;
            ASSERT_EQ(ZAVUV_GET_MESSAGE(a, &msg), 0u);
            auto const* m = static_cast<uint8_t const*>(msg);
            ASSERT_EQ(m[18], handle);
            BYTES rsp = Hex("0e00 0000 86 83 0000 01 01 01 00 0000");
            rsp[2] = m[2];
            rsp[3] = m[3];
            rsp[6] = m[6];
            rsp[12] = handle;
            ASSERT_EQ(ZAVUV_PUT_MESSAGE(a, rsp.data()), 0u);
        };
        respond(5);
        // Held back while block 6 waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (BYTES const& f : Router.Frames()) {
            EXPECT_FALSE(is(f, 0x86, 0x83));
        }
        if (row.Second) {
            respond(6);
        } else if (!row.Listen) {
            void* msg = nullptr;
            ASSERT_EQ(ZAVUV_GET_MESSAGE(a, &msg), 0u); // block 6, not answered
        }
        if (row.Listen) {
            BYTES listen = Hex("1a00 0000 05 80 0700 01000000 00000000 00000000 00000000 00 00");
            listen[2] = static_cast<uint8_t>(a);
            listen[3] = static_cast<uint8_t>(a >> 8);
            ASSERT_EQ(ZAVUV_PUT_MESSAGE(a, listen.data()), 0u);
        }
        if (row.Drained) {
            void* msg = nullptr;
            EXPECT_EQ(ZAVUV_GET_MESSAGE(a, &msg), 0x1104u);
        }
        size_t const expected = row.Responses + (row.Listen ? 1 : 0);
        auto ours = [&] {
            std::vector<BYTES> out;
            for (BYTES const& f : Router.Frames())
                if (is(f, 0x86, 0x83) || is(f, 0x05, 0x80))
                    out.push_back(f);
            return out;
        };
        EXPECT_TRUE(WaitFor([&] { return ours().size() >= expected; }, kWaitMs));
        std::vector<BYTES> const got = ours();
        ASSERT_EQ(got.size(), expected);
        EXPECT_TRUE(is(got[0], 0x86, 0x83));
        EXPECT_EQ(got[0][15], 5);
        if (row.Second) {
            EXPECT_EQ(got[1][15], 6);
        }
        if (row.Listen) {
            EXPECT_TRUE(is(got.back(), 0x05, 0x80));
        }
        Rel(a);
    }
}

// The router breaks the link in one of its ways: every application hears
// 0x1109 at once, nothing is read past the buffer, and a new register
// after the releases opens a sound link again.
TEST_F(IsdnTcp, FaultsOfTheLinkEndItForEveryApplication)
{
    struct ROW {
        char const* Name;
        std::function<void(ROUTER&)> Fault;
    };
    BYTES big(3 + 5000, 0x11);
    big[0] = 0x80;
    big[1] = 5000 & 0xFF;
    big[2] = 5000 >> 8;
    std::vector<ROW> const rows = {
        {"frame of 5000 bytes", [&](ROUTER& r) { r.SendRaw(big); }},
        {"cut frame", [](ROUTER& r) { r.SendRaw(Hex("00 40 00 40 00 01 40 02 82")); }},
        {"cut length", [](ROUTER& r) { r.SendRaw(Hex("00 40")); }},
        {"frame shorter than a header", [](ROUTER& r) { r.SendRaw(Hex("00 04 00 04 00 01 40")); }},
        {"message longer than its frame", [](ROUTER& r) { r.SendRaw(Hex("40 08 ff 00 01 40 02 82 00 00")); }},
        {"closed link", [](ROUTER& r) { r.CloseLink(); }},
    };
    ZavuvLimits.FrameMs = 300;
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.Name);
        unsigned const a = Reg(), b = Reg();
        ASSERT_TRUE(a && b);
        std::atomic<unsigned> waited{0};
        JOINED w([&] { waited = ZAVUV_WAIT_FOR_SIGNAL(b); });
        row.Fault(Router);
        long long const t0 = NowMs();
        w.Join();
        EXPECT_EQ(waited.load(), 0x1109u);
        EXPECT_LT(NowMs() - t0, 3000);
        void* msg = nullptr;
        EXPECT_EQ(ZAVUV_GET_MESSAGE(a, &msg), 0x1109u);
        EXPECT_EQ(ZAVUV_PUT_MESSAGE(a, Hex("0c00 0000 0580 0100 01000000").data()), 0x1109u);
        Rel(a);
        Rel(b);
        EXPECT_TRUE(WaitFor([&] { return Router.Open() == 0; }, kWaitMs));
    }
    // Sound again.
    unsigned const c = Reg();
    ASSERT_NE(c, 0u);
    uint8_t profile[64];
    EXPECT_EQ(ZAVUV_GET_PROFILE(profile, 1), 0u);
}

// A frame may come slowly, in pieces: the time-out counts the silence
// inside it, not the whole, so a block that keeps coming for longer than
// the time-out reaches its application whole and the link stays sound.
TEST_F(IsdnTcp, AFrameThatKeepsComingSlowlyIsSound)
{
    ZavuvLimits.FrameMs = 2000;
    unsigned const a = Reg();
    ASSERT_NE(a, 0u);
    BYTES data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + 1);
    // A DATA_B3_IND of 1,000 bytes in the 22-byte form, handle 7.
    BYTES f = Hex("00 fe 03 1600 0000 86 82 0000 01010100 00000000 e803 0700 0000");
    f[5] = static_cast<uint8_t>(a);
    f[6] = static_cast<uint8_t>(a >> 8);
    f.insert(f.end(), data.begin(), data.end());
    // Seven pieces 400 ms apart: together longer than the time-out, each
    // gap far inside it (a busy machine may stretch a gap).
    size_t const piece = (f.size() + 6) / 7;
    for (size_t at = 0; at < f.size(); at += piece) {
        if (at)
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ASSERT_TRUE(Router.SendRaw(BYTES(f.begin() + static_cast<long>(at),
                                         f.begin() + static_cast<long>(std::min(at + piece, f.size())))));
    }
    ASSERT_EQ(ZAVUV_WAIT_FOR_SIGNAL(a), 0u);
    void* msg = nullptr;
    ASSERT_EQ(ZAVUV_GET_MESSAGE(a, &msg), 0u);
    auto const* m = static_cast<uint8_t const*>(msg);
    EXPECT_EQ(m[4], 0x86);
    EXPECT_EQ(m[5], 0x82);
    ASSERT_EQ(m[16] | (m[17] << 8), 1000);
    uint64_t address = 0;
    memcpy(&address, m + 22, 8);
    auto const* got = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(address));
    EXPECT_EQ(BYTES(got, got + 1000), data);
    uint8_t profile[64] = {};
    EXPECT_EQ(ZAVUV_GET_PROFILE(profile, 1), 0u);
}

// The link breaks while an application still holds it (a tab's channel):
// its socket is closed at once all the same, and the next register opens a
// new link, although the first application is not released yet. The
// router numbers its applications from 1 again, as one that started anew
// does: the new application gets another number here, and neither
// application sees the other's messages.
TEST_F(IsdnTcp, ABrokenLinkIsClosedAndTheNextRegisterOpensANewOne)
{
    struct ROW {
        char const* Name;
        std::function<void(ROUTER&)> Fault;
    };
    BYTES big(3 + 5030, 0x11);
    big[0] = 0x80;
    big[1] = 5030 & 0xFF;
    big[2] = 5030 >> 8;
    std::vector<ROW> const rows = {
        {"the router closes the link", [](ROUTER& r) { r.CloseLink(); }},
        {"a frame of 5,030 bytes", [&](ROUTER& r) { r.SendRaw(big); }},
    };
    Router.IdsPerLink = true;
    // A message to an application as the router sends it: LISTEN_CONF
    // with the router's id of it.
    auto listenConf = [](unsigned wire) {
        BYTES f = Hex("40 0e 0e 00 0000 05 81 0700 01000000 0000");
        f[4] = static_cast<uint8_t>(wire);
        f[5] = static_cast<uint8_t>(wire >> 8);
        return f;
    };
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.Name);
        unsigned const a = Reg();
        ASSERT_NE(a, 0u);
        int const links = Router.Connections();
        row.Fault(Router);
        EXPECT_EQ(ZAVUV_WAIT_FOR_SIGNAL(a), 0x1109u);
        // Closed here too, while a is still registered.
        EXPECT_TRUE(WaitFor([&] { return Router.Open() == 0; }, kWaitMs)) << Router.Open();

        unsigned const b = Reg();
        ASSERT_NE(b, 0u);
        EXPECT_NE(b, a);
        EXPECT_EQ(Router.Connections(), links + 1) << "a new link";
        EXPECT_EQ(Router.Open(), 1);
        auto own = Router.OwnRequests();
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own.back()[9], 1) << "numbered from 1 on the new link";
        uint8_t profile[64] = {};
        EXPECT_EQ(ZAVUV_GET_PROFILE(profile, 1), 0u);

        // The router's 1 is b now: its message reaches b, with b's number,
        // and a hears only that its link is gone.
        ASSERT_TRUE(Router.SendRaw(listenConf(1)));
        ASSERT_EQ(ZAVUV_WAIT_FOR_SIGNAL(b), 0u);
        void* msg = nullptr;
        ASSERT_EQ(ZAVUV_GET_MESSAGE(b, &msg), 0u);
        auto const* m = static_cast<uint8_t const*>(msg);
        EXPECT_EQ(m[2] | (m[3] << 8), static_cast<int>(b));
        EXPECT_EQ(m[4], 0x05);
        EXPECT_EQ(ZAVUV_GET_MESSAGE(a, &msg), 0x1109u);
        BYTES req = Hex("0c00 0000 0580 0100 01000000");
        EXPECT_EQ(ZAVUV_PUT_MESSAGE(a, req.data()), 0x1109u);
        // What b puts goes with the router's number of it.
        Router.ClearFrames();
        req[2] = static_cast<uint8_t>(b);
        req[3] = static_cast<uint8_t>(b >> 8);
        ASSERT_EQ(ZAVUV_PUT_MESSAGE(b, req.data()), 0u);
        ASSERT_TRUE(WaitFor([&] { return !Router.Frames().empty(); }, kWaitMs));
        EXPECT_EQ(Router.Frames().front()[5] | (Router.Frames().front()[6] << 8), 1);

        // a goes without a word on the new link; b keeps it.
        Router.ClearFrames();
        Rel(a);
        EXPECT_TRUE(Router.OwnRequests().empty());
        EXPECT_EQ(Router.Open(), 1);
        EXPECT_EQ(ZAVUV_GET_PROFILE(profile, 1), 0u);
        Rel(b);
        EXPECT_TRUE(WaitFor([&] { return Router.Open() == 0; }, kWaitMs));
    }
}

TEST_F(IsdnTcp, RepliesThatDoNotComeOrAreWrong)
{
    ZavuvLimits.ReplyMs = 400;
    // Silent: register fails within the bound, the link is closed again.
    Router.Silent = true;
    long long t0 = NowMs();
    Reg(0x1009);
    EXPECT_LT(NowMs() - t0, 3000);
    EXPECT_TRUE(WaitFor([&] { return Router.Open() == 0; }, kWaitMs));
    Router.Silent = false;

    // Application id 0 in the register reply.
    Router.ZeroApplId = true;
    Reg(0x1009);
    Router.ZeroApplId = false;

    // A second reply of the same number does not replace the first.
    Router.SecondReply = true;
    unsigned const twice = Reg();
    EXPECT_NE(twice, 0u);
    Rel(twice);
    Router.SecondReply = false;

    // A profile reply without its 0x45; then a profile not answered.
    unsigned const a = Reg();
    ASSERT_NE(a, 0u);
    uint8_t profile[64] = {};
    Router.WrongProfile = true;
    EXPECT_EQ(ZAVUV_GET_PROFILE(profile, 1), 0x1109u);
    Router.WrongProfile = false;
    Router.Silent = true;
    t0 = NowMs();
    EXPECT_EQ(ZAVUV_GET_PROFILE(profile, 1), 0x1109u);
    EXPECT_LT(NowMs() - t0, 3000);
    Router.Silent = false;
    EXPECT_EQ(ZAVUV_GET_PROFILE(profile, 1), 0u);
}

TEST_F(IsdnTcp, NoRouterKnownAndNoneReachable)
{
    // A closed port: no link, register answers 0x1009.
    ROUTER gone;
    std::string const address = gone.Address();
    SetZavuvIp(("127.0.0.1:1"));
    Reg(0x1009);
    void* msg = nullptr;
    EXPECT_EQ(ZAVUV_GET_MESSAGE(77, &msg), 0x1101u);
    EXPECT_EQ(ZAVUV_PUT_MESSAGE(77, Hex("0c00 4d00 0580 0100 01000000").data()), 0x1109u);
    SetZavuvIp("<failed>");
    EXPECT_EQ(ZAVUV_INSTALLED(), 0x1109u);
    Reg(0x1009);
    STRING ip("x");
    EXPECT_FALSE(GetZavuvIp(ip));
    SetZavuvIp(Router.Address().c_str());
}

// ---------------------------------------------------------------------------
// The channel's calls: on the simulator itself and through the router.

enum class WAY { SIM, ROUTER, ROUTER_SPLIT };

class IsdnTcpCalls : public ::testing::TestWithParam<WAY> {
protected:
    void SetUp() override
    {
        UseSimulator();
        ASSERT_TRUE(Sim.Loaded());
        Sim.Must("reset");
        SetZavuvIp(Router.Address().c_str());
        // No bound is tested here: a router thread that a busy machine
        // keeps waiting between the bytes of a frame or before a reply
        // is no fault of the link.
        ZavuvLimits.ReplyMs = kWaitMs;
        ZavuvLimits.FrameMs = kWaitMs;
        if (GetParam() == WAY::ROUTER_SPLIT) {
            Router.ByteWrites = true;
            Router.Markers = ROUTER::MARKERS::LONG;
        }
    }
    void TearDown() override { EXPECT_TRUE(WaitFor([&] { return Router.Open() == 0; }, kWaitMs)); }
    SIM Sim;
    ROUTER Router;
};

TEST_P(IsdnTcpCalls, DataCallBusyAndCharge)
{
    DataCallBusyAndCharge(Sim, GetParam() == WAY::SIM ? "" : "F", GetParam() == WAY::ROUTER_SPLIT ? 8000 : 300000);
}

INSTANTIATE_TEST_SUITE_P(Ways, IsdnTcpCalls, ::testing::Values(WAY::SIM, WAY::ROUTER, WAY::ROUTER_SPLIT),
                         [](auto const& info) {
                             switch (info.param) {
                             case WAY::SIM: return std::string("Simulator");
                             case WAY::ROUTER: return std::string("Router");
                             default: return std::string("RouterByteByByte");
                             }
                         });

} // namespace
