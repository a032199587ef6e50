// The ISDN channel's message thread against the CAPI simulator: calls
// between two channels of the process, the data both ways, refused calls
// and their last errors, what the message thread does with each kind of
// indication, and the bounds of every wait for the controller.
#include "tests/velmot/channels/isdntest.h"

#include "velmot/core/osys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <thread>

using namespace isdntest;

namespace {

// The alert threads' sleep on a clock of the test: no time passes, the
// milliseconds are counted. Not even a yield: on a busy machine each one
// costs a turn of the scheduler, and the 3,600 steps of the standard
// delay (360 s) then took longer than the caller waits for its call.
std::atomic<long long> gVirtualMs{0};
void VirtualSleep(int ms)
{
    gVirtualMs += ms;
}

class IsdnCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseSimulator();
        ASSERT_TRUE(Sim.Loaded());
        Sim.Must("reset");
        ISDNIO::AlertSleep = &OSYS::Sleep;
    }
    void TearDown() override { ISDNIO::AlertSleep = &OSYS::Sleep; }

    // b takes calls (AcceptCall on a thread), a dials b's number; both
    // results.
    struct OUTCOME {
        bool Called = false;
        bool Accepted = false;
    };
    OUTCOME Call(CHANNEL& a, CHANNEL& b, char const* number, int acceptWaitMs = kWaitMs)
    {
        OUTCOME o;
        JOINED answer([&] { o.Accepted = b->AcceptCall(); }, [&] { b->DropAccept(); });
        // The listen must stand before the call comes.
        WaitFor([&] { return Sim.Stat(b.Appl(), "listen1") != -1 && Listening(b); }, kWaitMs);
        o.Called = a->MakeCall(number);
        // An accept that has not ended by then is dropped.
        WaitFor([&] { return answer.Done(); }, acceptWaitMs);
        answer.Join();
        return o;
    }

    bool Listening(CHANNEL& c)
    {
        std::string const s = Sim.Control("stats " + std::to_string(c.Appl()));
        return s.find("listen1=") != std::string::npos && s.find(",0x0") == std::string::npos;
    }

    int LastError(CHANNEL& c) { return atoi(c->GetInfo("LASTERROR").Buf()); }

    // The messages of an application of one name, from the put log.
    int Count(unsigned appl, std::string const& name)
    {
        int n = 0;
        for (auto const& p : Sim.Log())
            n += p.Appl == appl && p.Name == name ? 1 : 0;
        return n;
    }

    SIM Sim;
};

TEST_F(IsdnCalls, DataCallBothWays)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    ASSERT_TRUE(a->IsUpAndRunning()) << a->GetInfo("LASTERRORSTRING").Buf();
    ASSERT_TRUE(b->IsUpAndRunning());
    OUTCOME const o = Call(a, b, "200");
    ASSERT_TRUE(o.Called) << a->GetInfo("LASTERRORSTRING").Buf() << " " << Sim.Control("calls");
    ASSERT_TRUE(o.Accepted) << b->GetInfo("LASTERRORSTRING").Buf();
    EXPECT_STREQ(a->GetInfo("ONLINE").Buf(), "1");
    EXPECT_STREQ(a->GetInfo("CALLING_PROGRESS").Buf(), "CONNECTED");
    EXPECT_STREQ(b->GetInfo("CALLERID").Buf(), "L100");

    // A MiB each way at once, in writes of random sizes: equal on arrival,
    // never more than 5 blocks unconfirmed, never more than 7 unanswered.
    std::mt19937 rnd(42);
    std::string ab(1 << 20, '\0'), ba(1 << 20, '\0');
    for (char& c : ab)
        c = static_cast<char>(rnd());
    for (char& c : ba)
        c = static_cast<char>(rnd());
    auto send = [](CHANNEL& from, std::string const& data, unsigned seed) {
        std::mt19937 sizes(seed);
        bool ok = true;
        for (size_t at = 0; at < data.size() && ok;) {
            size_t const n = std::min<size_t>(data.size() - at, 1 + sizes() % 9000);
            ok = from->DevWrite(data.data() + at, static_cast<int>(n));
            at += n;
        }
        return ok;
    };
    bool sentA = false, sentB = false;
    {
        JOINED ta([&] { sentA = send(a, ab, 1); });
        JOINED tb([&] { sentB = send(b, ba, 2); });
    }
    EXPECT_TRUE(sentA);
    EXPECT_TRUE(sentB);
    ASSERT_TRUE(b.WaitReceived(ab.size(), 30000));
    ASSERT_TRUE(a.WaitReceived(ba.size(), 30000));
    EXPECT_TRUE(b.Received() == ab);
    EXPECT_TRUE(a.Received() == ba);
    for (CHANNEL* c : {&a, &b}) {
        EXPECT_LE(Sim.Stat(c->Appl(), "maxunconfirmed"), 5);
        EXPECT_GE(Sim.Stat(c->Appl(), "maxunconfirmed"), 1);
        EXPECT_LE(Sim.Stat(c->Appl(), "maxunanswered"), 7);
    }
    EXPECT_TRUE(WaitFor([&] { return std::string(a->GetInfo("TOTAL_BYTES_SENT").Buf()) == "1048576"; }, kWaitMs));
    EXPECT_STREQ(b->GetInfo("TOTAL_BYTES_RECEIVED").Buf(), "1048576");
    EXPECT_STREQ(a->GetInfo("PACKETS_PENDING").Buf(), "0");

    // The caller hangs up. Both ends clear the call once the B3
    // connection is gone: whichever comes first clears it (reason 0), the
    // other hears the network's normal clearing. Why the call ended is the
    // far end's hang-up for b either way.
    EXPECT_TRUE(a->DropCall());
    EXPECT_TRUE(WaitFor([&] { return !b->DevIsConnected(); }, kWaitMs));
    EXPECT_TRUE(LastError(a) == 0x9103 || LastError(a) == 0x3490) << std::hex << LastError(a);
    EXPECT_TRUE(LastError(b) == 0x9103 || LastError(b) == 0x3490) << std::hex << LastError(b);
    EXPECT_NE(LastError(a), LastError(b));
    EXPECT_EQ(b->CallEndCause(), 0x3490) << std::hex << b->CallEndCause();
    EXPECT_STREQ(b->GetInfo("CALLERID").Buf(), "<unknown>");

    // Both can call again, the other way round; now the answering side
    // hangs up.
    OUTCOME const again = Call(b, a, "100");
    EXPECT_TRUE(again.Called);
    EXPECT_TRUE(again.Accepted);
    EXPECT_EQ(a->CallEndCause(), 0) << "a new call has not ended";
    EXPECT_TRUE(a->DropCall());
    EXPECT_TRUE(WaitFor([&] { return !b->DevIsConnected(); }, kWaitMs));
    EXPECT_EQ(b->CallEndCause(), 0x3490) << std::hex << b->CallEndCause();
}

TEST_F(IsdnCalls, ClearingReasons)
{
    Sim.Must("far 300 answer");
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    // Clearing one's own call: the network's reason is 0.
    ASSERT_TRUE(a->MakeCall("300"));
    EXPECT_TRUE(a->DropCall());
    EXPECT_EQ(LastError(a), 0x9103);
    EXPECT_EQ(a->CallEndCause(), 0x9103) << "asked for: no far end's clearing";
    EXPECT_STREQ(a->GetInfo("LASTERRORCLASS").Buf(), "100");
    // Bytes written without a call go nowhere: the write says so.
    EXPECT_FALSE(a->DevWrite("lost", 4));
    EXPECT_EQ(LastError(a), 0x9103);
    EXPECT_STREQ(a->GetInfo("CALLING_PROGRESS").Buf(), "DISCONNECTED");
    // The far party clears it.
    ASSERT_TRUE(a->MakeCall("300"));
    EXPECT_EQ(LastError(a), 0x9104);
    EXPECT_STREQ(a->GetInfo("LASTERRORCLASS").Buf(), "201");
    Sim.Must("hangup all 0x349B");
    EXPECT_TRUE(WaitFor([&] { return !a->DevIsConnected(); }, kWaitMs));
    EXPECT_EQ(LastError(a), 0x349B);
    EXPECT_EQ(a->CallEndCause(), 0x349B);
    EXPECT_STREQ(a->GetInfo("LASTERRORSTRING").Buf(), "Destination out of order");
}

TEST_F(IsdnCalls, WritesOfAT90CallGoInBlocksOf128)
{
    CHANNEL a(&Sim, "100", "DATA_T90", "1 0");
    CHANNEL b(&Sim, "200", "DATA_T90", "1 0");
    OUTCOME const o = Call(a, b, "200");
    ASSERT_TRUE(o.Called && o.Accepted) << o.Called << o.Accepted << a->GetInfo("LASTERRORSTRING").Buf() << "/" << b->GetInfo("LASTERRORSTRING").Buf() << " " << Sim.Control("calls") << Sim.Control("stats " + std::to_string(b.Appl()));
    Sim.Must("log clear");
    std::string const data(300, 'x');
    ASSERT_TRUE(a->DevWrite(data.data(), 300));
    ASSERT_TRUE(b.WaitReceived(300, kWaitMs));
    std::vector<int> lengths;
    for (auto const& p : Sim.Log()) {
        if (p.Name == "DATA_B3_REQ")
            lengths.push_back(p.Bytes[16] | (p.Bytes[17] << 8));
    }
    EXPECT_EQ(lengths, (std::vector<int>{128, 128, 44}));
}

TEST_F(IsdnCalls, RefusedCallsAndTheirLastErrors)
{
    struct CASE {
        char const* Setup;   // simulator command, or empty
        char const* Number;
        int Ring;            // the callee's answer to the RING (-1: it does not listen)
        char const* Refuse;  // "soft", "hard": RejectCall while it rings
        int Error;
        int Class;
    } const cases[] = {
        {"", "999", -1, nullptr, 0x3481, 500},                 // nobody listens
        {"far 777 busy", "777", -1, nullptr, 0x3491, 400},
        {"far 777 cause 0x349B", "777", -1, nullptr, 0x349B, 400},
        {"", "200", 1, nullptr, 0x3481, 500},                  // ignored
        {"", "200", 3, nullptr, 0x3481, 500},                  // refused: ignored on the line
        {"", "200", 256 + 600, "soft", 0x3491, 400},           // busy
        {"", "200", 256 + 600, "hard", 0x3490, 100},           // normal call clearing
        // Refused before the controller has confirmed the alert.
        {"silent ALERT_REQ", "200", 256 + 600, "soft", 0x3491, 400},
        {"silent ALERT_REQ", "200", 256 + 600, "hard", 0x3490, 100},
        {"", "300", 0, nullptr, 0x3481, 500},                  // not the callee's number
    };
    for (CASE const& k : cases) {
        Sim.Must("reset");
        if (*k.Setup)
            Sim.Must(k.Setup);
        CHANNEL a(&Sim, "100", "DATA", "1 0");
        CHANNEL b(&Sim, "200", "DATA", "1 0");
        b.OnRing = [&](std::string const&) { return k.Ring; };
        std::atomic<bool> accepted{true};
        std::optional<JOINED> answer;
        if (k.Ring >= 0) {
            answer.emplace([&] { accepted = b->AcceptCall(); }, [&] { b->DropAccept(); });
            WaitFor([&] { return Listening(b); }, kWaitMs);
        }
        std::optional<JOINED> refuse;
        if (k.Refuse) {
            refuse.emplace([&] {
                if (!b.WaitInfo("RING FROM", kWaitMs)) {
                    ADD_FAILURE() << "no ring to refuse";
                    return;
                }
                // The unique id of the ring is its last word but one.
                std::string const ring = b.Infos().front();
                size_t const at = ring.find(" ID ");
                unsigned long const id = std::stoul(ring.substr(at + 4));
                WaitFor([&] { return b->DevIsConnected(); }, kWaitMs); // alerted
                b->RejectCall(id, std::string(k.Refuse) == "hard" ? 1 : 0);
            });
        }
        EXPECT_FALSE(a->MakeCall(k.Number)) << k.Number;
        EXPECT_EQ(LastError(a), k.Error) << k.Setup << " " << k.Number << " " << k.Ring;
        EXPECT_STREQ(a->GetInfo("LASTERRORCLASS").Buf(), std::to_string(k.Class).c_str()) << k.Number;
        EXPECT_FALSE(a->DevIsConnected());
        if (refuse)
            refuse->Join();
        if (answer) {
            if (k.Ring == 3) {
                // Refused with 3: the DISCONNECT_IND that follows ends the
                // wait of AcceptCall.
                EXPECT_TRUE(WaitFor([&] { return !accepted.load(); }, kWaitMs));
            }
            b->DropAccept();
            answer->Join();
            EXPECT_FALSE(accepted);
        }
    }
}

TEST_F(IsdnCalls, EveryLineBusyIsUserBusy)
{
    // Two lines: a and b talk on line 1 (both its B channels); c on line 2
    // calls b's number there.
    Sim.Must("controllers 2");
    Sim.Must("msn 1 100|200");
    Sim.Must("msn 2 300");
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    CHANNEL c(&Sim, "300", "DATA", "2 0");
    OUTCOME const o = Call(a, b, "200");
    ASSERT_TRUE(o.Called && o.Accepted) << o.Called << o.Accepted << a->GetInfo("LASTERRORSTRING").Buf() << "/" << b->GetInfo("LASTERRORSTRING").Buf() << " " << Sim.Control("calls") << Sim.Control("stats " + std::to_string(b.Appl()));
    EXPECT_FALSE(c->MakeCall("200"));
    EXPECT_EQ(LastError(c), 0x3491);
    EXPECT_STREQ(c->GetInfo("LASTERRORSTRING").Buf(), "User busy");
}

TEST_F(IsdnCalls, AnswersOfTheCallbackOnATestClock)
{
    ISDNIO::AlertSleep = &VirtualSleep;
    struct CASE {
        char const* Parm; // the callee's: controller and answer delay
        int Answer;
        long long Ms;     // when the call was taken
    } const cases[] = {
        {"1 7", 0, 7000},
        {"1 7", 128, 0},
        {"1 7", 300, 44000},
        {"1 0", 0, 0},
        {nullptr, 0, 360000}, // the standard delay
    };
    for (CASE const& k : cases) {
        Sim.Must("reset");
        CHANNEL a(&Sim, "100", "DATA", "1 0");
        CHANNEL b(&Sim, "200", "DATA", k.Parm);
        b.OnRing = [&](std::string const&) { return k.Answer; };
        gVirtualMs = 0;
        OUTCOME const o = Call(a, b, "200");
        EXPECT_TRUE(o.Called) << k.Answer;
        EXPECT_TRUE(o.Accepted) << k.Answer;
        EXPECT_EQ(gVirtualMs.load(), k.Ms) << (k.Parm ? k.Parm : "null") << " " << k.Answer;
        EXPECT_TRUE(b.WaitInfo("RING FROM L100 TO 200 ID ", kWaitMs));
        EXPECT_NE(b.Infos().front().find(" TYPE DATA"), std::string::npos);
    }
}

TEST_F(IsdnCalls, ACallDuringAnotherIsIgnoredButSeen)
{
    Sim.Must("bchannels 4");
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    OUTCOME const o = Call(a, b, "200");
    ASSERT_TRUE(o.Called && o.Accepted) << o.Called << o.Accepted << a->GetInfo("LASTERRORSTRING").Buf() << "/" << b->GetInfo("LASTERRORSTRING").Buf() << " " << Sim.Control("calls") << Sim.Control("stats " + std::to_string(b.Appl()));
    // b listens again while its call stands.
    ASSERT_EQ(b->ListenReq(1, 4), 0u);
    Sim.Must("log clear");
    std::string const ring = Sim.Control("ring 1 555 200");
    ASSERT_EQ(ring.substr(0, 2), "OK") << ring;
    EXPECT_TRUE(b.WaitInfo("RING FROM L555 TO 200", kWaitMs));
    EXPECT_TRUE(WaitFor([&] { return Count(b.Appl(), "CONNECT_RESP") == 1; }, kWaitMs));
    auto const resp = Sim.Last("CONNECT_RESP");
    ASSERT_GE(resp.size(), 14u);
    EXPECT_EQ(resp[12], 1); // ignore
    EXPECT_EQ(Count(b.Appl(), "ALERT_REQ"), 0);
    EXPECT_TRUE(b->DevIsConnected());
}

// A second call refused as busy (the callback's 3) while a first one stands,
// connected or alerted: the refusal's clearing ends only the second. The
// connected call goes on carrying data; the alerted one is still taken and
// the AcceptCall that waits for it returns with it.
TEST_F(IsdnCalls, ABusyRefusalLeavesTheCallThatStands)
{
    for (bool const connected : {true, false}) {
        Sim.Must("reset");
        Sim.Must("bchannels 4");
        CHANNEL a(&Sim, "100", "DATA", "1 0");
        CHANNEL b(&Sim, "200", "DATA", "1 0");
        std::atomic<bool> called{false}, accepted{false};
        std::optional<JOINED> answer, dial;
        if (connected) {
            OUTCOME const o = Call(a, b, "200");
            ASSERT_TRUE(o.Called && o.Accepted);
            called = true;
            accepted = true;
            // b listens again while its call stands.
            ASSERT_EQ(b->ListenReq(1, 4), 0u);
        } else {
            // The first call rings at b (taken by PickupCall below).
            b.OnRing = [](std::string const& ring) { return ring.find("L100") != std::string::npos ? 256 + 600 : 3; };
            answer.emplace([&] { accepted = b->AcceptCall(); }, [&] { b->DropAccept(); });
            ASSERT_TRUE(WaitFor([&] { return Listening(b); }, kWaitMs));
            dial.emplace([&] { called = a->MakeCall("200"); }, [&] { a->DropCall(); });
            ASSERT_TRUE(WaitFor([&] { return b->DevIsConnected(); }, kWaitMs)); // alerted
        }
        b.OnRing = [](std::string const&) { return 3; };
        Sim.Must("log clear");
        std::string const ring = Sim.Control("ring 1 555 200");
        ASSERT_EQ(ring.substr(0, 2), "OK") << ring;
        ASSERT_TRUE(b.WaitInfo("RING CANCEL", kWaitMs)) << connected; // the refused call's clearing
        EXPECT_TRUE(b->DevIsConnected()) << connected;
        if (!connected) {
            EXPECT_FALSE(answer->Done());
            ASSERT_TRUE(b->PickupCall(1, 0));
            ASSERT_TRUE(WaitFor([&] { return answer->Done() && dial->Done(); }, kWaitMs));
            answer->Join();
            dial->Join();
        }
        EXPECT_TRUE(called && accepted) << connected;
        // The data goes both ways on the call that stands.
        ASSERT_TRUE(b->DevWrite("from b", 6)) << connected;
        EXPECT_TRUE(a.WaitReceived(6, kWaitMs));
        ASSERT_TRUE(a->DevWrite("from a", 6));
        EXPECT_TRUE(b.WaitReceived(6, kWaitMs));
        EXPECT_EQ(b.Received(), "from a");
        EXPECT_TRUE(a->DropCall());
        EXPECT_TRUE(WaitFor([&] { return !b->DevIsConnected(); }, kWaitMs));
    }
}

TEST_F(IsdnCalls, RingCancelStates)
{
    struct CASE {
        unsigned Reason;
        char const* State;
    } const cases[] = {{0x3304, "OTHER"}, {0x349A, "OTHER"}, {0x3490, "DROPPED"}, {0x3492, "DROPPED"}};
    for (CASE const& k : cases) {
        Sim.Must("reset");
        CHANNEL b(&Sim, "200", "DATA", "1 600");
        std::atomic<bool> accepted{true};
        JOINED answer([&] { accepted = b->AcceptCall(); }, [&] { b->DropAccept(); });
        WaitFor([&] { return Listening(b); }, kWaitMs);
        std::string const ring = Sim.Control("ring 1 555 200");
        ASSERT_EQ(ring.substr(0, 2), "OK");
        int const id = atoi(ring.c_str() + 3);
        ASSERT_TRUE(b.WaitInfo("RING FROM", kWaitMs));
        ASSERT_TRUE(WaitFor([&] { return b->DevIsConnected(); }, kWaitMs)); // alerted
        Sim.Must("hangup " + std::to_string(id) + " " + std::to_string(k.Reason));
        EXPECT_TRUE(b.WaitInfo(std::string("RING CANCEL ") + k.State + " ID ", kWaitMs)) << std::hex << k.Reason;
        EXPECT_TRUE(WaitFor([&] { return !b->DevIsConnected(); }, kWaitMs));
        b->DropAccept();
        answer.Join();
        EXPECT_FALSE(accepted);
    }
}

TEST_F(IsdnCalls, TrashedDataIsAnsweredAndCounted)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    OUTCOME const o = Call(a, b, "200");
    ASSERT_TRUE(o.Called && o.Accepted) << o.Called << o.Accepted << a->GetInfo("LASTERRORSTRING").Buf() << "/" << b->GetInfo("LASTERRORSTRING").Buf() << " " << Sim.Control("calls") << Sim.Control("stats " + std::to_string(b.Appl()));
    b->TrashIncomingData(1);
    Sim.Must("log clear");
    std::string const data(5000, 'z');
    ASSERT_TRUE(a->DevWrite(data.data(), 5000));
    EXPECT_TRUE(WaitFor([&] { return std::string(b->GetInfo("TOTAL_BYTES_RECEIVED").Buf()) == "5000"; }, kWaitMs));
    EXPECT_EQ(b.ReceivedSize(), 0u);
    EXPECT_EQ(Count(b.Appl(), "DATA_B3_RESP"), 3);
    b->TrashIncomingData(0);
    ASSERT_TRUE(a->DevWrite("ok", 2));
    EXPECT_TRUE(b.WaitReceived(2, kWaitMs));
}

TEST_F(IsdnCalls, BlocksLongerThanRegisteredAreCut)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    OUTCOME const o = Call(a, b, "200");
    ASSERT_TRUE(o.Called && o.Accepted) << o.Called << o.Accepted << a->GetInfo("LASTERRORSTRING").Buf() << "/" << b->GetInfo("LASTERRORSTRING").Buf() << " " << Sim.Control("calls") << Sim.Control("stats " + std::to_string(b.Appl()));
    // A DATA_B3_IND of 3000 bytes to a channel registered for 2048.
    std::vector<uint8_t> m(30, 0);
    m[0] = 30;
    m[2] = static_cast<uint8_t>(b.Appl());
    m[3] = static_cast<uint8_t>(b.Appl() >> 8);
    m[4] = 0x86;
    m[5] = 0x82;
    m[8] = 0x01;
    m[9] = 0x02;
    m[10] = 0x01;
    m[16] = 3000 & 0xFF;
    m[17] = 3000 >> 8;
    m[18] = 7;
    std::string const ind = ToHex(m);
    Sim.Must("log clear");
    Sim.Must("inject " + std::to_string(b.Appl()) + " " + ind);
    ASSERT_TRUE(b.WaitReceived(2048, kWaitMs));
    EXPECT_TRUE(WaitFor([&] { return Count(b.Appl(), "DATA_B3_RESP") == 1; }, kWaitMs));
    EXPECT_EQ(b.ReceivedSize(), 2048u);
    EXPECT_EQ(b.Received(), std::string(2048, 'x'));
}

TEST_F(IsdnCalls, EarlyB3OfAVoiceCall)
{
    Sim.Must("far 4711 answer 400 inband");
    CHANNEL a(&Sim, "100", "VOICE", "1 0");
    Sim.Must("log clear");
    // A voice call returns while it rings.
    ASSERT_TRUE(a->MakeCall("4711")) << a->GetInfo("LASTERRORSTRING").Buf();
    EXPECT_TRUE(WaitFor([&] { return std::string(a->GetInfo("CALLING_PROGRESS").Buf()) == "EARLY_B3_CONNECTED"; },
                        kWaitMs))
        << a->GetInfo("CALLING_PROGRESS").Buf();
    EXPECT_TRUE(WaitFor([&] { return Count(a.Appl(), "CONNECT_B3_REQ") == 1; }, kWaitMs));
    // The answer: connected, over the B3 connection made early.
    EXPECT_TRUE(WaitFor([&] { return std::string(a->GetInfo("CALLING_PROGRESS").Buf()) == "CONNECTED"; }, kWaitMs));
    EXPECT_EQ(Count(a.Appl(), "CONNECT_B3_REQ"), 1);
    ASSERT_TRUE(WaitFor([&] { return a->GetInfo("ONLINE") == STRING("1"); }, kWaitMs));
    // The far party echoes.
    ASSERT_TRUE(a->DevWrite("tone", 4));
    EXPECT_TRUE(a.WaitReceived(4, kWaitMs));
    EXPECT_EQ(a.Received(), "tone");
}

TEST_F(IsdnCalls, VoiceProgressWithoutInBandInformation)
{
    Sim.Must("far 4711 alert");
    CHANNEL a(&Sim, "100", "VOICE", "1 0");
    ASSERT_TRUE(a->MakeCall("4711"));
    EXPECT_STREQ(a->GetInfo("CALLING_PROGRESS").Buf(), "ALERTING");
    EXPECT_TRUE(a->DropCall());
}

TEST_F(IsdnCalls, FaxResultsFromTheNcpi)
{
    CHANNEL a(&Sim, "100", "IMAGE", "1 0");
    CHANNEL b(&Sim, "200", "IMAGE", "1 0");
    a->SetFaxSendStrings("Head line", "ABCDEFGH");
    OUTCOME const o = Call(a, b, "200");
    ASSERT_TRUE(o.Called && o.Accepted) << a->GetInfo("LASTERRORSTRING").Buf();
    EXPECT_TRUE(a->DropCall());
    ASSERT_TRUE(WaitFor([&] { return !b->DevIsConnected(); }, kWaitMs));
    // b learns a's station id; a learns that b gave none.
    EXPECT_STREQ(b->GetInfo("FAXCSID").Buf(), "ABCDEFGH");
    EXPECT_STREQ(a->GetInfo("FAXCSID").Buf(), "<empty>");
    EXPECT_STREQ(b->GetInfo("FAXBITRATE").Buf(), "14400");
    EXPECT_STREQ(b->GetInfo("FAXRESOLUTION").Buf(), "HIGH");
    EXPECT_STREQ(b->GetInfo("FAXTRANSMODE").Buf(), "ECM");
    EXPECT_STREQ(b->GetInfo("FAXPAGES").Buf(), "1");
    EXPECT_STREQ(b->GetInfo("FAXB3RESULTCODE").Buf(), "0000");
    HASH info;
    b->GetFaxTransmissionInfo(info);
    EXPECT_STREQ(info["FaxCSID"].Buf(), "ABCDEFGH");
    // Which end clears the call first is a race: its own clearing or the
    // network's.
    std::string const last = info["FaxLastError"].Buf();
    EXPECT_TRUE(last == "3490" || last == "9103") << last;
}

// A block the controller confirms frees its handle either way; only a block
// it took counts as sent, and one it refused leaves the refusal as the last
// error (the bytes never went out).
TEST_F(IsdnCalls, ARefusedBlockIsNotCountedAsSent)
{
    struct CASE {
        unsigned Info;
        char const* Sent;
        int Error; // the last error after the confirmation; -1: as before it
    } const cases[] = {{0x0000, "4", -1}, {0x300C, "0", 0x300C}, {0x2002, "0", 0x2002}};
    for (CASE const& k : cases) {
        Sim.Must("reset");
        CHANNEL a(&Sim, "100", "DATA", "1 0");
        CHANNEL b(&Sim, "200", "DATA", "1 0");
        OUTCOME const o = Call(a, b, "200");
        ASSERT_TRUE(o.Called && o.Accepted);
        // The controller keeps the block without confirming it.
        Sim.Must("silent DATA_B3_REQ");
        ASSERT_TRUE(a->DevWrite("abcd", 4));
        ASSERT_STREQ(a->GetInfo("PACKETS_PENDING").Buf(), "1");
        int const before = LastError(a);
        // Its confirmation, handle 0 (the call's first), with the info.
        std::vector<uint8_t> m(16, 0);
        m[0] = 16;
        m[2] = static_cast<uint8_t>(a.Appl());
        m[3] = static_cast<uint8_t>(a.Appl() >> 8);
        m[4] = 0x86;
        m[5] = 0x81;
        m[14] = static_cast<uint8_t>(k.Info);
        m[15] = static_cast<uint8_t>(k.Info >> 8);
        Sim.Must("inject " + std::to_string(a.Appl()) + " " + ToHex(m));
        EXPECT_TRUE(WaitFor([&] { return a->GetInfo("PACKETS_PENDING") == STRING("0"); }, kWaitMs)) << k.Info;
        EXPECT_STREQ(a->GetInfo("TOTAL_BYTES_SENT").Buf(), k.Sent) << std::hex << k.Info;
        EXPECT_EQ(LastError(a), k.Error == -1 ? before : k.Error) << std::hex << k.Info;
        Sim.Must("silent off");
    }
}

TEST_F(IsdnCalls, ChargeUnitsGoToTheCaller)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    OUTCOME const o = Call(a, b, "200");
    ASSERT_TRUE(o.Called && o.Accepted) << o.Called << o.Accepted << a->GetInfo("LASTERRORSTRING").Buf() << "/" << b->GetInfo("LASTERRORSTRING").Buf() << " " << Sim.Control("calls") << Sim.Control("stats " + std::to_string(b.Appl()));
    std::string const calls = Sim.Control("calls");
    int const id = atoi(calls.c_str() + calls.find('\n') + 1);
    Sim.Must("charge " + std::to_string(id) + " 12");
    EXPECT_TRUE(WaitFor([&] { return a->GetInfo("UNITS") == STRING("12"); }, kWaitMs));
    EXPECT_STREQ(b->GetInfo("UNITS").Buf(), "-1");
}

TEST_F(IsdnCalls, LongNumbersAreCut)
{
    CHANNEL b(&Sim, "", "DATA", "1 600");
    JOINED answer([&] { b->AcceptCall(); }, [&] { b->DropAccept(); });
    WaitFor([&] { return Listening(b); }, kWaitMs);
    std::string const calling(150, '1'), called(150, '2');
    Sim.Must("ring 1 " + calling + " " + called + " type=0x20");
    ASSERT_TRUE(b.WaitInfo("RING FROM", kWaitMs));
    std::string const ring = b.Infos().front();
    EXPECT_EQ(ring.find("RING FROM N" + std::string(98, '1') + " TO " + std::string(99, '2') + " ID "), 0u) << ring;
    b->DropAccept();
    answer.Join();
}

TEST_F(IsdnCalls, EightOfferedCallsAtMostTheNinthIsIgnored)
{
    // A monitor alerts every call it is offered and keeps it in its table.
    Sim.Must("bchannels 16");
    CHANNEL m(&Sim, "", "MONITOR", "1 600");
    ASSERT_TRUE(m->IsUpAndRunning());
    Sim.Must("log clear");
    for (int i = 0; i < 9; ++i)
        Sim.Must("ring 1 55" + std::to_string(i) + " 200");
    EXPECT_TRUE(WaitFor([&] { return Count(m.Appl(), "CONNECT_RESP") == 1; }, kWaitMs));
    EXPECT_TRUE(WaitFor([&] { return Count(m.Appl(), "ALERT_REQ") == 8; }, kWaitMs));
    EXPECT_EQ(m.Infos().size(), 8u);
    auto const resp = Sim.Last("CONNECT_RESP");
    ASSERT_GE(resp.size(), 14u);
    EXPECT_EQ(resp[12], 1); // ignored
    EXPECT_TRUE(m->IsUpAndRunning());
}

TEST_F(IsdnCalls, StrangeMessagesArePassedOver)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    std::string const appl = ToHex({static_cast<uint8_t>(a.Appl()), static_cast<uint8_t>(a.Appl() >> 8)});
    for (std::string const& hex : {
             "0800" + appl + "998201000000",                   // unknown message
             "0c00" + appl + "08820100010100000040",             // INFO_IND cut in its element
             "0e00" + appl + "0882010001010000400008",           // element longer than the message
             "0900" + appl + "028201000101",                     // CONNECT_IND without anything
             "0400" + appl,                                      // no header
         })
        Sim.Must("inject " + std::to_string(a.Appl()) + " " + hex);
    EXPECT_TRUE(WaitFor([&] { return Sim.Stat(a.Appl(), "queued") == 0; }, kWaitMs));
    EXPECT_TRUE(a->IsUpAndRunning());
    OUTCOME const o = Call(a, b, "200");
    EXPECT_TRUE(o.Called && o.Accepted);
}

TEST_F(IsdnCalls, AControllerThatIsNotThereOrRefuses)
{
    // Any answer of CAPI_INSTALLED but 0 means "not installed" (CAPI 2.0's
    // is 0x1009); a refused registration; a refused CONNECT_REQ.
    struct CASE {
        char const* Setup;
        bool Up;
        int Error;
    } const cases[] = {
        {"installed 0x1009", false, ISDNERR_INIT},
        {"installed 0x1001", false, ISDNERR_INIT},
        {"register 0x1002", false, ISDNERR_REGISTER},
        {"installed 0", true, 0},
    };
    for (CASE const& k : cases) {
        Sim.Must("reset");
        Sim.Must(k.Setup);
        CHANNEL a(&Sim, "100", "DATA", "1 0");
        EXPECT_EQ(a->IsUpAndRunning(), k.Up) << k.Setup;
        if (!k.Up) {
            EXPECT_EQ(LastError(a), k.Error) << k.Setup;
            EXPECT_FALSE(a->MakeCall("200"));
            EXPECT_FALSE(a->AcceptCall());
        }
    }
    Sim.Must("reset");
    Sim.Must("far 200 answer");
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    Sim.Must("refuse 1 0x1103");
    EXPECT_FALSE(a->MakeCall("200"));
    EXPECT_EQ(LastError(a), 0x1103);
    EXPECT_FALSE(a->DevIsConnected());
    EXPECT_TRUE(a->MakeCall("200")) << "the next call goes";
}

// ---------------------------------------------------------------------------
// Bounds

class IsdnBounds : public IsdnCalls {
protected:
    void Short(CHANNEL& c)
    {
        c->Limits.ControllerMs = 500;
        c->Limits.SetupMs = 800;
        c->Limits.RingMs = 800;
        c->Limits.DisconnectMs = 500;
    }
};

TEST_F(IsdnBounds, AControllerSilentOnConnectReq)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    Short(a);
    Sim.Must("silent CONNECT_REQ");
    long long const start = NowMs();
    EXPECT_FALSE(a->MakeCall("200"));
    EXPECT_LT(NowMs() - start, 3000);
    EXPECT_EQ(LastError(a), ISDNERR_NOANSWER);
    EXPECT_STREQ(a->GetInfo("LASTERRORSTRING").Buf(), "No answer in time");
    // The channel is free for the next call.
    Sim.Must("silent off");
    Sim.Must("far 200 answer");
    EXPECT_TRUE(a->MakeCall("200"));
}

TEST_F(IsdnBounds, ANetworkThatNeverSetsTheCallUp)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    Short(a);
    Sim.Must("far 200 silent");
    long long const start = NowMs();
    EXPECT_FALSE(a->MakeCall("200"));
    EXPECT_LT(NowMs() - start, 4000);
    EXPECT_EQ(LastError(a), ISDNERR_NOANSWER);
    EXPECT_FALSE(a->DevIsConnected());
}

// A dialling ended (DropAccept, as the device's hang-up does) while the
// controller has not confirmed the call yet: the confirmation that comes
// after it does not make a call of it. The call is cleared and MakeCall
// fails, instead of returning a call nobody wants that goes on ringing.
TEST_F(IsdnBounds, ADiallingEndedBeforeItsConfirmationStaysEnded)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    Short(a);
    a->Limits.ControllerMs = 20000; // the confirmation comes when the test says
    Sim.Must("silent CONNECT_REQ");
    Sim.Must("log clear");
    std::atomic<bool> called{true};
    JOINED dial([&] { called = a->MakeCall("200"); }, [&] { a->DropAccept(); });
    ASSERT_TRUE(WaitFor([&] { return Count(a.Appl(), "CONNECT_REQ") == 1; }, kWaitMs));
    std::vector<uint8_t> const req = Sim.Last("CONNECT_REQ");
    ASSERT_GE(req.size(), 8u);
    EXPECT_TRUE(a->DropAccept());
    // The controller's late confirmation: PLCI 0x0101, info 0.
    std::vector<uint8_t> m(14, 0);
    m[0] = 14;
    m[2] = static_cast<uint8_t>(a.Appl());
    m[3] = static_cast<uint8_t>(a.Appl() >> 8);
    m[4] = 0x02;
    m[5] = 0x81;
    m[6] = req[6];
    m[7] = req[7];
    m[8] = 0x01;
    m[9] = 0x01;
    Sim.Must("inject " + std::to_string(a.Appl()) + " " + ToHex(m));
    ASSERT_TRUE(WaitFor([&] { return dial.Done(); }, kWaitMs));
    dial.Join();
    EXPECT_FALSE(called);
    EXPECT_FALSE(a->DevIsConnected());
    // The call was cleared at the controller.
    bool cleared = false;
    for (auto const& p : Sim.Log()) {
        if (p.Appl == a.Appl() && p.Name == "DISCONNECT_REQ" && p.Bytes.size() >= 10 && p.Bytes[8] == 0x01 &&
            p.Bytes[9] == 0x01)
            cleared = true;
    }
    EXPECT_TRUE(cleared);
}

// A call made rings until the callee takes it, also past the bound of a
// call taken (its answer delay here): the network, not the caller, ends a
// call nobody answers.
TEST_F(IsdnBounds, ACallMadeRingsUntilItIsTaken)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 2");
    a->Limits.SetupMs = 300;
    long long const start = NowMs();
    OUTCOME const o = Call(a, b, "200");
    EXPECT_TRUE(o.Called) << a->GetInfo("LASTERRORSTRING").Buf();
    EXPECT_TRUE(o.Accepted) << b->GetInfo("LASTERRORSTRING").Buf();
    EXPECT_GE(NowMs() - start, 1900); // taken after its delay
    EXPECT_TRUE(a->DevIsConnected());
}

TEST_F(IsdnBounds, AControllerSilentOnListen)
{
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    Short(b);
    Sim.Must("silent LISTEN_REQ");
    long long const start = NowMs();
    EXPECT_FALSE(b->AcceptCall());
    EXPECT_LT(NowMs() - start, 3000);
    EXPECT_EQ(LastError(b), ISDNERR_NOANSWER);
}

TEST_F(IsdnBounds, AControllerSilentOnDisconnect)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    OUTCOME const o = Call(a, b, "200");
    ASSERT_TRUE(o.Called && o.Accepted) << o.Called << o.Accepted << a->GetInfo("LASTERRORSTRING").Buf() << "/" << b->GetInfo("LASTERRORSTRING").Buf() << " " << Sim.Control("calls") << Sim.Control("stats " + std::to_string(b.Appl()));
    Short(a);
    Sim.Must("silent DISCONNECT_B3_REQ DISCONNECT_REQ");
    long long const start = NowMs();
    EXPECT_FALSE(a->DropCall());
    EXPECT_LT(NowMs() - start, 3000);
    EXPECT_EQ(LastError(a), ISDNERR_NOANSWER);
    EXPECT_FALSE(a->DevIsConnected());
}

TEST_F(IsdnBounds, LinkLossEndsEverything)
{
    CHANNEL a(&Sim, "100", "DATA", "1 0");
    CHANNEL b(&Sim, "200", "DATA", "1 0");
    OUTCOME const o = Call(a, b, "200");
    ASSERT_TRUE(o.Called && o.Accepted) << o.Called << o.Accepted << a->GetInfo("LASTERRORSTRING").Buf() << "/" << b->GetInfo("LASTERRORSTRING").Buf() << " " << Sim.Control("calls") << Sim.Control("stats " + std::to_string(b.Appl()));
    std::atomic<bool> writing{true};
    JOINED writer([&] {
        std::string const block(4096, 'w');
        while (a->DevWrite(block.data(), 4096) && a->IsUpAndRunning()) {
        }
        writing = false;
    });
    b->TrashIncomingData(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Sim.Must("link down");
    EXPECT_TRUE(WaitFor([&] { return !writing.load(); }, kWaitMs));
    writer.Join();
    for (CHANNEL* c : {&a, &b}) {
        EXPECT_TRUE(WaitFor([&] { return !(*c)->IsUpAndRunning(); }, kWaitMs));
        EXPECT_EQ(LastError(*c), 0x1109);
        EXPECT_EQ((*c)->CallEndCause(), 0x1109);
        EXPECT_FALSE((*c)->DevIsConnected());
        EXPECT_FALSE((*c)->MakeCall("300"));
    }
    long long const start = NowMs();
    a.Destroy();
    b.Destroy();
    EXPECT_LT(NowMs() - start, 3000);
    Sim.Must("link up");
}

TEST_F(IsdnBounds, TheDestructorDuringAcceptCall)
{
    auto b = std::make_unique<CHANNEL>(&Sim, "200", "DATA", "1 0");
    std::atomic<int> result{-1};
    JOINED answer([&] { result = (*b)->AcceptCall() ? 1 : 0; }, [&] {
        if (b)
            (*b)->DropAccept();
    });
    WaitFor([&] { return Listening(*b); }, kWaitMs);
    long long const start = NowMs();
    b.reset();
    EXPECT_LT(NowMs() - start, 3000);
    answer.Join();
    EXPECT_EQ(result.load(), 0);
}

TEST(IsdnLibcapi20, NotInstalledLeavesTheChannelDown)
{
    // No controller and no remote driver here: libcapi20 answers "not
    // installed".
    setenv("QOR_CAPI_BACKEND", "libcapi20", 1);
    ISDNIO io("100", "DATA", "1 5");
    EXPECT_FALSE(io.IsUpAndRunning());
    EXPECT_STREQ(io.GetInfo("LASTERROR").Buf(), "36864");
    EXPECT_STREQ(io.GetInfo("LASTERRORSTRING").Buf(), "CAPI2032.DLL initialization failure");
    EXPECT_FALSE(io.MakeCall("200"));
    EXPECT_FALSE(io.AcceptCall());
    UseSimulator();
}

} // namespace
