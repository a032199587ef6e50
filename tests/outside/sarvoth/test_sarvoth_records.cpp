// The Telnet device in a session whose emulation wants records (the test
// emulation in the 5250's place): names in the plug-in dictionary, records
// that reach the emulation with their end marks, the emulation's
// environment told to the host, each write one record.
#include "tests/outside/sarvoth/telnetpeer.h"
#include "tests/program/session/sessionfixture.h"

#include "outside/sarvoth/telnetproto.h"

#include <initializer_list>
#include <random>
#include <thread>

using namespace sessiontest;
using namespace sarvoth::telnet;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

std::string B(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

class TelnetRecordsTest : public SessionTest {
protected:
    void SetUp() override
    {
        Stage.Add(QOR_SARVOTH_SO, "sarvoth.so");
        Stage.Add(TestEmuBundle(), "peltra.so");
        SessionTest::SetUp();
    }
};

} // namespace

TEST_F(TelnetRecordsTest, NamesOfTheDevices)
{
    ASSERT_TRUE(Open(3, 17, "[3]23|"));
    COMM& comm = S->CommLayer;
    EXPECT_EQ(comm.QueryIDFromName("TELNET"), 3);
    EXPECT_EQ(comm.QueryIDFromName("telnet/ssl"), 10);
    EXPECT_STREQ(comm.QueryNameFromID(3).Buf(), "Telnet");
    char parm[128];
    EXPECT_STREQ(comm.QueryStdParm(10, parm), "[10]992|");
    char answer[64] = {};
    EXPECT_EQ(comm.HandleDeviceCommand("CALLINFO|user", answer, sizeof answer, nullptr), 1);
    EXPECT_STREQ(answer, "OK");
    EXPECT_EQ(comm.HandleDeviceCommand("QUERYAUTHFILES", answer, sizeof answer, nullptr), 0);
    EXPECT_EQ(comm.QueryOnline(), 0);
}

TEST_F(TelnetRecordsTest, RecordsAndEnvironmentForABlockTerminal)
{
    telnetpeer::RAWPEER peer;
    std::string const parm = "[3]" + std::to_string(peer.Port()) + "|";
    ASSERT_TRUE(Open(3, 1, parm.c_str()));
    EXPECT_EQ(Custom("FLAGS 2"), "OK");
    EXPECT_EQ(Custom("ENVIRON DEVNAME=QPAD|IBMFONT=12"), "OK");
    ASSERT_NE(S->CommLayer.Connect("127.0.0.1"), 0);
    ASSERT_TRUE(peer.Accept(10000));
    ASSERT_TRUE(Pump([&] { return S->CommLayer.QueryOnline() == 1; }, 10000));

    ASSERT_TRUE(peer.Send(B({IAC, DO, OPT_EOR, IAC, WILL, OPT_EOR, IAC, DO, OPT_NEWENVIRON, IAC, SB, OPT_NEWENVIRON, 1,
                             IAC, SE})));
    std::string const want = B({IAC, DO, OPT_BINARY, IAC, WILL, OPT_BINARY, IAC, DO, OPT_EOR, IAC, WILL, OPT_EOR, IAC,
                                WILL, OPT_NEWENVIRON, IAC, SB, OPT_NEWENVIRON, 0, 3}) +
                             "DEVNAME" + B({1}) + "QPAD" + B({3}) + "IBMFONT" + B({1}) + "12" + B({IAC, SE});
    EXPECT_EQ(peer.Take(want.size(), 10000), want);

    Custom("RECEIVED");
    ASSERT_TRUE(peer.Send(B({'a', 'b', IAC, EOR, 'c', IAC, IAC, IAC, EOR})));
    std::string got;
    std::string const marked = "ab\xEF\xBF\xB7" "c\xC3\xBF\xEF\xBF\xB7"; // U+FFF7 after each record
    ASSERT_TRUE(Pump([&] {
        got += Custom("RECEIVED");
        S->ComDataNotification(true);
        return got.find(marked) != std::string::npos;
    }, 10000)) << got;

    S->CommLayer.WriteData("x\xff", 2);
    EXPECT_EQ(peer.Take(5, 10000), B({'x', 255, 255, IAC, EOR})) << "one write, one record";
}

// A burst of records from the host: each reaches the emulation whole and
// in order with its end mark behind it (every byte value, 0xFF doubled on
// the wire). How many records one turn of the main thread takes is a
// figure of bench_peltra (Road/5250, "turns/record").
TEST_F(TelnetRecordsTest, ABurstOfRecordsArrivesWholeAndInOrder)
{
    telnetpeer::RAWPEER peer;
    std::string const parm = "[3]" + std::to_string(peer.Port()) + "|";
    ASSERT_TRUE(Open(3, 1, parm.c_str()));
    EXPECT_EQ(Custom("FLAGS 146"), "OK"); // stream markers, no Unicode, no translation
    // Everything the road hands on from the start: the device's status line
    // comes first, whenever its turn is.
    std::wstring got;
    S->Hook11 = [&](wchar_t* text, int* count) { got.append(text, static_cast<size_t>(*count)); };
    ASSERT_NE(S->CommLayer.Connect("127.0.0.1"), 0);
    ASSERT_TRUE(peer.Accept(10000));
    ASSERT_TRUE(Pump([&] { return S->CommLayer.QueryOnline() == 1; }, 10000));
    ASSERT_TRUE(peer.Send(B({IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY, IAC, WILL, OPT_EOR, IAC, DO, OPT_EOR})));
    EXPECT_EQ(peer.Take(12, 10000).size(), 12u);
    // The answers are through before the burst.
    ASSERT_TRUE(Pump([&] { return S->CommLayer.QueryNumAvail() == 0 && !S->HasVioBracket(); }, 10000));

    std::mt19937 rng(3270);
    int const n = 1000;
    std::vector<std::string> wires;
    std::wstring expected = L"[TELNET] CONNECT 127.0.0.1\r\n";
    for (int i = 0; i < n; ++i) {
        std::string wire;
        std::string record = "R" + std::to_string(i) + ":";
        size_t const len = 2000 + rng() % 1000;
        for (size_t k = 0; k < len; ++k)
            record += static_cast<char>(rng() & 0xFF);
        for (char c : record) {
            expected += static_cast<wchar_t>(static_cast<unsigned char>(c));
            wire += c;
            if (c == static_cast<char>(IAC))
                wire += c;
        }
        expected += static_cast<wchar_t>(COMM_MARKER_EOR);
        wire += B({IAC, EOR});
        wires.push_back(std::move(wire));
    }
    // Each record a write of its own, as a host answers.
    std::thread host([&] {
        for (std::string const& wire : wires)
            peer.Send(wire);
    });
    bool const done = Pump([&] { return got.size() >= expected.size(); }, 60000);
    S->Hook11 = nullptr;
    if (!done)
        Close(); // the host's writes end with the connection
    host.join();
    ASSERT_TRUE(done) << got.size() << " of " << expected.size() << " characters";
    size_t diff = 0;
    while (diff < got.size() && diff < expected.size() && got[diff] == expected[diff])
        ++diff;
    EXPECT_EQ(diff, expected.size()) << "first difference at " << diff << " of " << got.size() << ": got "
                                     << (diff < got.size() ? int(got[diff]) : -1) << ", expected "
                                     << (diff < expected.size() ? int(expected[diff]) : -1);
}
