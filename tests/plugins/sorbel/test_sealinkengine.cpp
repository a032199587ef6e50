// The SEAlink engine on a scripted line with a virtual clock: the pieces of
// the wire format, the receiver against crafted senders (names, lengths,
// repeats, aborts) and the sender against scripted receivers (Overdrive,
// NAKs, silence).
#include "tests/plugins/sorbel/fakeport.h"

#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sys/stat.h>

using sealinktest::FAKEPORT;
using sorbel::SEALINK;

namespace {

std::string Packet(uint8_t kind, int n)
{
    return std::string{static_cast<char>(kind), static_cast<char>(n & 0xFF), static_cast<char>(255 - (n & 0xFF))};
}

std::string Block(int n, std::string data, bool crc = true)
{
    data.resize(128, static_cast<char>(SEALINK::SUB));
    std::string out = {static_cast<char>(SEALINK::SOH), static_cast<char>(n & 0xFF), static_cast<char>(255 - (n & 0xFF))};
    out += data;
    if (crc) {
        uint16_t const c = SEALINK::Crc16(reinterpret_cast<uint8_t const*>(data.data()), 128);
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    } else {
        uint8_t sum = 0;
        for (char ch : data)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(ch));
        out += static_cast<char>(sum);
    }
    return out;
}

std::string Header(uint32_t length, std::string const& rawName, uint32_t stamp = 0, bool noack = true)
{
    uint8_t h[128];
    SEALINK::MakeHeader(h, length, stamp, "", noack);
    memset(h + 8, 0, 17);
    memcpy(h + 8, rawName.data(), std::min<size_t>(rawName.size(), 17));
    return Block(0, std::string(reinterpret_cast<char*>(h), 128));
}

std::vector<std::string> Listing(std::string const& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string const n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Data(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

class TimeZone {
public:
    explicit TimeZone(char const* tz)
    {
        if (char const* old = getenv("TZ"))
            Old = old;
        Had = getenv("TZ") != nullptr;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (Had)
            setenv("TZ", Old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string Old;
    bool Had = false;
};

} // namespace

TEST(SealinkPieces, CrcNamesAndStamps)
{
    std::string const check = "123456789";
    EXPECT_EQ(SEALINK::Crc16(reinterpret_cast<uint8_t const*>(check.data()), check.size()), 0x31C3);

    struct {
        std::string In, Out;
    } const names[] = {
        {"short.txt", "short.txt"},
        {"exactly16bytes.x", "exactly16bytes.x"},
        {"a-rather-long-name.tar", "a-rather-lon.tar"},
        {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4.txt", "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4.txt"},
        {"name.withaverylongextension", "name.withaverylo"},
        {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
    };
    for (auto const& n : names)
        EXPECT_EQ(SEALINK::HeaderName(n.In), n.Out) << n.In;

    uint8_t h[128];
    SEALINK::MakeHeader(h, 300, 0x01020304, "file.txt", true);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 8), std::string("\x2c\x01\x00\x00\x04\x03\x02\x01", 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 25), 15), std::string("SEAlink/SYSV  \0", 15));
    EXPECT_EQ(h[40], 1);

    // One rule both ways: local seconds from 1980, through summer and
    // winter of a zone with summer time.
    {
        TimeZone zone("Europe/Berlin");
        for (time_t t : {time_t(1700000000), time_t(1690000000), time_t(1711846800), time_t(315532800 + 7200)}) {
            EXPECT_EQ(SEALINK::FromStamp(SEALINK::ToStamp(t)), t) << t;
        }
        EXPECT_EQ(SEALINK::ToStamp(1690000000), uint32_t(1690000000 + 7200 - 315532800)) << "summer: UTC+2";
        EXPECT_EQ(SEALINK::ToStamp(1700000000), uint32_t(1700000000 + 3600 - 315532800)) << "winter: UTC+1";
    }
    EXPECT_EQ(SEALINK::ToStamp(100), 0u) << "before 1980 there is no stamp";
}

class SealinkReceive : public ::testing::Test {
protected:
    SealinkReceive() : Port(Dir.path()), Engine(Port) {}
    testutil::TempDir Dir;
    FAKEPORT Port;
    SEALINK Engine;
};

// The header's name goes to the port as the sender gave it; a name the
// port refuses ends the transfer with an error and the sender's abort
// (nothing kept), one it takes is stored, never past the header's length.
TEST_F(SealinkReceive, HeaderNamesGoToThePortAndLengthsAreKept)
{
    struct {
        std::string Raw;
        std::string Stored; // "": refused
    } const cases[] = {
        {"plain.txt", "plain.txt"},
        {std::string("sixteen-chars-xx", 16) + "Z", "sixteen-chars-xx"}, // no NUL in the field
        {"../x", ""},
        {"..\\..\\evil", ""},
        {"..", ""},
        {"/etc/x", ""},
        {"bad\x01name", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Raw);
        FAKEPORT port(Dir.path());
        SEALINK engine(port);
        // The header says 10 bytes; the sender sends two full blocks.
        port.Feed(Header(10, c.Raw) + Block(1, Data(128)) + Block(2, Data(128)) + "\x04");
        int const got = engine.ReceiveFile(Dir.path());
        if (c.Stored.empty()) {
            EXPECT_EQ(got, 0);
            EXPECT_TRUE(engine.ReceiveError());
            EXPECT_TRUE(engine.EndOfBatch());
            EXPECT_EQ(port.Refused, std::vector<std::string>{c.Raw.substr(0, c.Raw.find('\0'))});
            EXPECT_NE(port.Out.find(std::string(8, SEALINK::CAN)), std::string::npos) << "the sender hears the abort";
            EXPECT_TRUE(port.KeptFiles.empty());
            EXPECT_TRUE(Listing(Dir.path()).empty()) << "no temporary file stays";
            continue;
        }
        EXPECT_EQ(got, 1);
        ASSERT_EQ(port.KeptFiles.size(), 1u);
        EXPECT_EQ(port.KeptFiles[0], Dir.path() + "/" + c.Stored);
        EXPECT_EQ(testutil::ReadFile(port.KeptFiles[0]), Data(10)) << "never past the header's length";
        unlink(port.KeptFiles[0].c_str());
    }
    EXPECT_TRUE(Listing(Dir.path()).empty());
}

TEST_F(SealinkReceive, EmptyFileInABatchIsAFileNotTheEnd)
{
    Port.Feed(Header(0, "empty.txt") + "\x04");
    EXPECT_EQ(Engine.ReceiveFile(Dir.path()), 1);
    EXPECT_FALSE(Engine.EndOfBatch());
    // ... and the next file still comes; then the end of the batch.
    Port.Feed(Header(3, "next.txt") + Block(1, "abc") + "\x04");
    EXPECT_EQ(Engine.ReceiveFile(Dir.path()), 1);
    Port.Feed("\x04");
    EXPECT_EQ(Engine.ReceiveFile(Dir.path()), 0);
    EXPECT_TRUE(Engine.EndOfBatch());
    EXPECT_FALSE(Engine.ReceiveError());
    EXPECT_EQ(Listing(Dir.path()), (std::vector<std::string>{"empty.txt", "next.txt"}));
    EXPECT_EQ(testutil::ReadFile(Dir.path() + "/empty.txt"), "");
    EXPECT_EQ(testutil::ReadFile(Dir.path() + "/next.txt"), "abc");
    // The end of the batch: the EOT answered by ACK 1.
    EXPECT_EQ(Port.Out.substr(Port.Out.size() - 6), Packet('C', 1) + Packet(SEALINK::ACK, 1));
}

// A block of a file was spoiled and asked for twice (the second request
// after a stray CAN): the sender answers the first with the blocks from
// there on and its EOT, which finish the file, and the second, which
// reaches it late, with the same blocks and EOT again. Those come when
// the next file is asked for: they are the last file's, not the end of
// the batch (which would be reported as a success with a file missing).
TEST_F(SealinkReceive, RepeatedBlocksAndEotOfTheLastFileAreNotTheBatchEnd)
{
    std::string const a = Data(3 * 128);
    Port.Feed(Header(3 * 128, "a.bin") + Block(1, a.substr(0, 128)) + Block(2, a.substr(128, 128)) +
              Block(3, a.substr(256)) + "\x04");
    ASSERT_EQ(Engine.ReceiveFile(Dir.path()), 1);
    size_t const before = Port.Out.size();
    // The late answer, then the next file and the end of the batch.
    Port.Feed(Block(2, a.substr(128, 128)) + Block(3, a.substr(256)) + "\x04");
    Port.Feed(Header(3, "b.bin") + Block(1, "abc") + "\x04");
    EXPECT_EQ(Engine.ReceiveFile(Dir.path()), 1);
    EXPECT_FALSE(Engine.EndOfBatch());
    // The repeated EOT is answered as the last file's (number 4), and the
    // next file is asked for again.
    EXPECT_EQ(Port.Out.substr(before, 9), Packet('C', 1) + Packet(SEALINK::ACK, 4) + Packet('C', 1));
    Port.Feed("\x04");
    EXPECT_EQ(Engine.ReceiveFile(Dir.path()), 0);
    EXPECT_TRUE(Engine.EndOfBatch());
    EXPECT_FALSE(Engine.ReceiveError());
    EXPECT_EQ(Listing(Dir.path()), (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(testutil::ReadFile(Dir.path() + "/a.bin"), a);
    EXPECT_EQ(testutil::ReadFile(Dir.path() + "/b.bin"), "abc");
}

// A sender that heard nothing for a while after a file's EOT (the receiver
// was still writing the blocks before it) sends the EOT again: the repeat
// arrives before the next file is asked for, and the batch goes on.
TEST_F(SealinkReceive, AnEotRepeatedBeforeTheNextRequestIsNotTheBatchEnd)
{
    Port.Feed(Header(3, "a.bin") + Block(1, "abc") + "\x04" + "\x04");
    // The next file as it is asked for after the pause of 2 s (the line's
    // clock jumps over a pause), then the end of the batch.
    Port.FeedAt(1500, Header(2, "b.bin") + Block(1, "de") + "\x04");
    Port.FeedAt(3000, "\x04");
    EXPECT_TRUE(Engine.Sealink(SEALINK::FLAG_DOWNLOAD, {Dir.path()}));
    EXPECT_TRUE(Engine.EndOfBatch());
    EXPECT_EQ(Listing(Dir.path()), (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(testutil::ReadFile(Dir.path() + "/b.bin"), "de");
}

TEST_F(SealinkReceive, RepeatsEarlyEotAndBadBlocks)
{
    // Windowed (no Overdrive): block 1 twice, an EOT before the last
    // block, a block with a bad CRC that is asked for again.
    std::string bad = Block(2, Data(256).substr(128));
    bad[10] ^= 0x40;
    Port.Feed(Header(300, "f.bin", 0, false) + Block(1, Data(128)) + Block(1, Data(128)) + "\x04" + bad);
    Port.Responder = nullptr;
    // After the bad block the receiver asks again: the rest follows then.
    Port.Feed(Block(2, Data(256).substr(128)) + Block(3, Data(300).substr(256)) + "\x04");
    EXPECT_EQ(Engine.ReceiveFile(Dir.path()), 1);
    EXPECT_EQ(testutil::ReadFile(Dir.path() + "/f.bin"), Data(300));
    std::string const out = Port.Out;
    EXPECT_EQ(out.substr(0, 12), Packet('C', 1) + Packet(SEALINK::ACK, 0) + Packet(SEALINK::ACK, 1) +
                                     Packet(SEALINK::ACK, 1))
        << "the repeat is acknowledged again";
    EXPECT_NE(out.find(Packet('C', 2)), std::string::npos) << "the bad block is asked for";
    EXPECT_EQ(out.substr(out.size() - 3), Packet(SEALINK::ACK, 4));
}

TEST_F(SealinkReceive, AbortAndSilenceLeaveNoFile)
{
    // A cancel in the middle of a file.
    Port.Feed(Header(1000, "part.bin") + Block(1, Data(128)) + "\x18\x18");
    EXPECT_EQ(Engine.ReceiveFile(Dir.path()), 0);
    EXPECT_TRUE(Engine.ReceiveError());
    EXPECT_TRUE(Listing(Dir.path()).empty()) << "the temporary file is deleted";
    std::string const abort("\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08\x18\x18\x18\x18\x08\x08\x08\x08");
    EXPECT_EQ(Port.Out.substr(Port.Out.size() - 24), abort);

    // A sender that never speaks: nine requests for CRC, then NAKs, then
    // the receiver gives up within a bounded time.
    FAKEPORT port(Dir.path());
    SEALINK engine(port);
    EXPECT_EQ(engine.ReceiveFile(Dir.path()), 0);
    EXPECT_TRUE(engine.ReceiveError());
    std::string requests;
    for (size_t i = 0; i + 3 <= port.Out.size() && port.Out[i] != 0x18; i += 3)
        requests += port.Out[i];
    EXPECT_EQ(requests, std::string(9, 'C') + std::string(11, '\x15'));
    EXPECT_LE(port.Clock, 22 * 30 * 1000 + 1000);
    EXPECT_TRUE(Listing(Dir.path()).empty());
}

TEST_F(SealinkReceive, ChecksumBlocksAfterTheCrcRequests)
{
    // A sender that ignores 'C' answers the first plain NAK (the tenth
    // request) with checksummed blocks and no header.
    class ANSWERING : public FAKEPORT {
    public:
        using FAKEPORT::FAKEPORT;
        void Flush() override
        {
            bool const nak = !Pending.empty() && Pending[0] == '\x15' && !Sent;
            FAKEPORT::Flush();
            if (nak) {
                Sent = true;
                Feed(Block(1, "hello", false) + "\x04");
            }
        }
        bool Sent = false;
    } answering(Dir.path());
    SEALINK engine(answering);
    EXPECT_EQ(engine.ReceiveFile(Dir.path()), 1);
    EXPECT_EQ(answering.Out.substr(0, 30), [] {
        std::string s;
        for (int i = 0; i < 9; ++i)
            s += Packet('C', 1);
        return s + Packet(0x15, 1);
    }());
    // Without a header the whole block is kept.
    EXPECT_EQ(testutil::ReadFile(Dir.path() + "/sealink-download.dat"), Block(1, "hello").substr(3, 128));
}

// A block whose start was spoiled is missed whole: the receiver sees the
// blocks after it and asks for it at once (once, not for each block that
// follows), instead of waiting for a sender in Overdrive that waits for
// nothing. A second, different header before any data means the sender
// went on as if the file had arrived: the transfer fails instead of
// passing over the lost file; the same header again is only a repeat.
TEST_F(SealinkReceive, AMissingBlockIsAskedForAtOnceAndAnotherHeaderIsNoFile)
{
    std::string const a = Data(4 * 128);
    auto const block = [&](int n) { return Block(n, a.substr((n - 1) * 128, 128)); };
    Port.Feed(Header(4 * 128, "gap.bin") + block(1) + block(3) + block(4) + block(2) + block(3) + block(4) + "\x04");
    EXPECT_EQ(Engine.ReceiveFile(Dir.path()), 1);
    EXPECT_EQ(testutil::ReadFile(Dir.path() + "/gap.bin"), a);
    std::string const out = Port.Out;
    EXPECT_EQ(out.substr(0, 9), Packet('C', 1) + Packet(SEALINK::ACK, 0) + Packet('C', 2)) << "asked for at block 3";
    EXPECT_EQ(out.find(Packet('C', 2), 6), out.rfind(Packet('C', 2))) << "asked for once";
    EXPECT_LT(Port.Clock, 1000) << "no time-out was waited for";

    struct {
        char const* what;
        std::string second;
        bool kept;
    } const cases[] = {
        {"the same header again", Header(3, "a.bin"), true},
        {"another file's header", Header(5, "b.bin"), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        FAKEPORT port(dir.path());
        SEALINK engine(port);
        port.Feed(Header(3, "a.bin") + c.second + Block(1, "abc") + "\x04");
        EXPECT_EQ(engine.ReceiveFile(dir.path()), c.kept ? 1 : 0);
        EXPECT_EQ(engine.ReceiveError(), !c.kept);
        EXPECT_EQ(Listing(dir.path()), c.kept ? std::vector<std::string>{"a.bin"} : std::vector<std::string>{});
        if (!c.kept)
            EXPECT_NE(port.Out.find(std::string(8, SEALINK::CAN)), std::string::npos) << "the sender hears the abort";
    }
}

// Every block is in and the EOT does not come: the last block's ACK was
// lost and a windowed sender waits for it. The receiver's request after its
// time-out carries that ACK again, and the EOT follows.
TEST_F(SealinkReceive, TheLastBlocksAckGoesAgainWithTheRequestForTheEot)
{
    Port.Feed(Header(200, "last.bin", 0, false) + Block(1, Data(128)));
    Port.Responder = [&](int) {};
    Port.FeedAt(20000, Block(2, Data(200).substr(128)));
    Port.FeedAt(60000, "\x04");
    EXPECT_EQ(Engine.ReceiveFile(Dir.path()), 1);
    EXPECT_EQ(testutil::ReadFile(Dir.path() + "/last.bin"), Data(200));
    std::string const out = Port.Out;
    EXPECT_NE(out.find(Packet(SEALINK::ACK, 2) + Packet(SEALINK::ACK, 2) + Packet('C', 3)), std::string::npos)
        << "the request for the EOT carries the last block's ACK";
    EXPECT_EQ(out.substr(out.size() - 3), Packet(SEALINK::ACK, 3));
}

class SealinkSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        File = Dir.path() + "/data.bin";
        std::ofstream(File, std::ios::binary) << Data(Size);
    }
    // A receiver that asks for CRC and answers every block and EOT with an
    // ACK packet (every header too), NAKing the blocks in Nak once.
    void Answer(FAKEPORT& port, std::set<int> nak = {})
    {
        port.Responder = [&port, nak, naked = std::set<int>(), got = 0](int n) mutable {
            if (n < 0) {
                port.Feed(Packet(SEALINK::ACK, got + 1));
                return;
            }
            int const full = n == 0 && got == 0 ? 0 : got + 1 - ((got + 1 - n) & 0xFF);
            if (nak.count(full) && !naked.count(full)) {
                naked.insert(full);
                port.Feed(Packet('C', full));
                return;
            }
            if (full == got + 1)
                got = full;
            port.Feed(Packet(SEALINK::ACK, n));
        };
        port.Feed(Packet('C', 1));
    }
    // The data of the blocks in the order sent (block 0 left out).
    static std::string Stream(std::string const& out, std::vector<int>* numbers = nullptr)
    {
        std::string data;
        int expected = 1;
        for (size_t at = 0; at + 133 <= out.size();) {
            if (out[at] != SEALINK::SOH) {
                ++at;
                continue;
            }
            int const n = static_cast<uint8_t>(out[at + 1]);
            if (numbers)
                numbers->push_back(n);
            // As a receiver takes them: the next block in turn, repeats
            // left out.
            if (n == (expected & 0xFF) && !(n == 0 && expected == 0)) {
                data += out.substr(at + 3, 128);
                ++expected;
            }
            at += 133;
        }
        return data;
    }
    testutil::TempDir Dir;
    std::string File;
    size_t Size = 14 * 128;
};

TEST_F(SealinkSend, OverdriveGoesOffAfterTenAcks)
{
    FAKEPORT port;
    SEALINK engine(port);
    Answer(port);
    EXPECT_EQ(engine.SendFile(File), 1);
    EXPECT_FALSE(engine.Overdriving()) << "more than ten ACKs in Overdrive";
    EXPECT_TRUE(Stream(port.Out) == Data(Size));
}

TEST_F(SealinkSend, NakMidWindowResendsFromThatBlock)
{
    // Block 4 is NAKed once, in the middle of the window.
    FAKEPORT port;
    SEALINK engine(port);
    Answer(port, {4});
    ASSERT_EQ(engine.SendFile(File), 1);
    std::vector<int> numbers;
    Stream(port.Out, &numbers);
    auto const first4 = std::find(numbers.begin(), numbers.end(), 4);
    ASSERT_NE(first4, numbers.end());
    EXPECT_NE(std::find(first4 + 1, numbers.end(), 4), numbers.end()) << "block 4 went out again";
    EXPECT_EQ(numbers.back(), 14);
}

// What follows a file's EOT on a spoiled line. A receiver that has the file
// answers the EOT and asks for the next file at once, and asks again every
// 30 s; one that lost the EOT asks for it again after 30 s. The EOT
// goes again only when asked for: a receiver that has the file would take
// it for the end of the batch.
TEST_F(SealinkSend, AfterTheEotOnlyTheReceiverDecides)
{
    int const eot = static_cast<int>(Size / 128) + 1;
    struct {
        char const* what;
        std::string answer; // to the first EOT, at once
        std::string later;  // 30 and 60 s later
        int eots;           // EOTs sent in all
    } const cases[] = {
        {"ACK lost, request spoiled", "\x19\xE6" "C\x01", Packet('C', 1), 1},
        {"ACK and request lost", "", Packet('C', 1), 1},
        {"a NAK alone", "C", Packet('C', 1), 1},
        {"the EOT lost", "", Packet('C', eot), 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FAKEPORT port;
        SEALINK engine(port);
        int eots = 0;
        port.Responder = [&](int n) {
            if (n >= 0) {
                port.Feed(Packet(SEALINK::ACK, n));
            } else if (++eots == 1) {
                port.Feed(c.answer);
                port.FeedAt(port.Clock + 30000, c.later);
                port.FeedAt(port.Clock + 60000, c.later);
            } else {
                port.Feed(Packet(SEALINK::ACK, eot));
            }
        };
        port.Feed(Packet('C', 1));
        EXPECT_EQ(engine.SendFile(File), 1);
        EXPECT_EQ(eots, c.eots);
        EXPECT_EQ(port.Out.substr(port.Out.rfind('\x04') + 1), "") << "nothing after the last EOT";
        EXPECT_TRUE(Stream(port.Out) == Data(Size));
    }
}

// A receiver that asks for the next file at once after a file's EOT, whose
// ACK of the EOT was lost: its request for block 1 comes right after the
// EOT, as a request for this file's spoiled block 1 would. A block it is
// known to hold (it asked for a later one) it never asks for again, so then
// the file is done; otherwise the file may go again, but from its header:
// block 1 alone it would keep as a file without a name.
TEST_F(SealinkSend, ARequestForBlockOneRightAfterTheEotStartsNoNamelessFile)
{
    int const eot = static_cast<int>(Size / 128) + 1;
    struct {
        char const* what;
        std::set<int> spoil; // blocks the receiver asks for once
        bool again;          // the file may go again (from its header)
    } const cases[] = {
        {"nothing heard of the blocks", {}, true},
        {"block 5 asked for again on the way", {5}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FAKEPORT port;
        SEALINK engine(port);
        int expected = 0, eots = 0, files = 0;
        bool headless = false;
        std::set<int> asked;
        port.Responder = [&](int n) {
            if (n < 0) {
                if (expected != eot)
                    return;
                ++files;
                expected = 0;
                if (++eots == 1)
                    port.Feed(Packet('C', 1)); // the ACK lost
                else
                    port.Feed(Packet(SEALINK::ACK, eot));
                return;
            }
            if (n == 0 && expected <= 1) {
                expected = 1;
                port.Feed(Packet(SEALINK::ACK, 0));
            } else if (expected == 0) {
                headless = true; // a block before any header
            } else if (n == expected) {
                if (c.spoil.count(n) && asked.insert(n).second)
                    port.Feed(Packet('C', n));
                else
                    ++expected;
            }
        };
        port.Feed(Packet('C', 1));
        EXPECT_EQ(engine.SendFile(File), 1);
        EXPECT_FALSE(headless) << "a block went out to a receiver that waits for a header";
        EXPECT_EQ(files, c.again ? 2 : 1);
        std::vector<int> numbers;
        Stream(port.Out, &numbers);
        EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 0), c.again ? 2 : 1) << "headers sent";
    }
}

// A file of more than 256 blocks whose EOT's ACK was lost: the receiver's
// request for the next file (block 1, after its pause) carries the number
// of one of the file's last blocks too, but it asks for no block again.
TEST_F(SealinkSend, TheNextFilesRequestAfterALargeFileIsNoBlocksNumber)
{
    Size = 300 * 128;
    SetUp();
    for (int asked : {0, 1}) {
        SCOPED_TRACE(asked);
        FAKEPORT port;
        SEALINK engine(port);
        int eots = 0;
        port.Responder = [&](int n) {
            if (n >= 0)
                port.Feed(Packet(SEALINK::ACK, n));
            else if (++eots == 1)
                port.FeedAt(port.Clock + 2100, Packet('C', asked));
        };
        port.Feed(Packet('C', 1));
        EXPECT_EQ(engine.SendFile(File), 1);
        EXPECT_EQ(eots, 1);
        EXPECT_EQ(port.Out.substr(port.Out.rfind('\x04') + 1), "") << "nothing after the EOT";
    }
}

// An empty file's EOT is number 1, as the next file's first block is. A
// receiver that has the file asks for the next one after its pause of 2 s
// (the EOT's ACK lost); one that lost the EOT asks for it again after its
// time-out of 30 s, and gets it.
TEST_F(SealinkSend, AnEmptyFilesEotAskedForAgainIsSentAgain)
{
    std::string const empty = Dir.path() + "/empty.dat";
    std::ofstream(empty, std::ios::binary).flush();
    struct {
        char const* what;
        long long after; // the request for block 1, so long after the EOT
        int eots;
    } const cases[] = {
        {"the EOT's ACK lost", 2000, 1},
        {"the EOT lost", 30000, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FAKEPORT port;
        SEALINK engine(port);
        int eots = 0;
        port.Responder = [&](int n) {
            if (n == 0)
                port.Feed(Packet(SEALINK::ACK, 0));
            else if (n < 0 && ++eots == 1)
                port.FeedAt(port.Clock + c.after, Packet('C', 1));
            else if (n < 0)
                port.Feed(Packet(SEALINK::ACK, 1));
        };
        port.Feed(Packet('C', 1));
        EXPECT_EQ(engine.SendFile(empty), 1);
        EXPECT_EQ(eots, c.eots);
    }
}

// The EOT that ends the batch goes again only when the receiver asks for
// it. A receiver that took it has ended (its ACK lost on the line): an EOT
// sent again on silence reaches what reads the line after it, a shell,
// for which it is Ctrl-D. One that lost it asks again after its time-out
// of 30 s and gets it.
TEST_F(SealinkSend, TheBatchEndGoesAgainOnlyWhenAskedFor)
{
    struct {
        char const* what;
        long long asksAgain; // the receiver's next request, so long after the EOT (-1: never)
        int sent;            // EOTs sent
        int result;
    } const cases[] = {
        {"the EOT's ACK lost", -1, 1, 0},
        {"the EOT lost", 30000, 2, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FAKEPORT port;
        SEALINK engine(port);
        int eots = 0;
        long long secondAt = -1;
        port.Responder = [&](int n) {
            if (n >= 0)
                return;
            if (++eots == 1) {
                if (c.asksAgain >= 0)
                    port.FeedAt(port.Clock + c.asksAgain, Packet('C', 1));
            } else if (c.asksAgain >= 0) {
                secondAt = port.Clock;
                port.Feed(Packet(SEALINK::ACK, 1));
            }
        };
        port.Feed(Packet('C', 1));
        EXPECT_EQ(engine.SendFile(""), c.result);
        EXPECT_EQ(eots, c.sent);
        EXPECT_EQ(std::count(port.Out.begin(), port.Out.end(), '\x04'), c.sent) << "an EOT on silence";
        if (c.asksAgain >= 0) {
            EXPECT_GE(secondAt, c.asksAgain) << "sent again before the receiver asked";
        }
    }
}

TEST_F(SealinkSend, BlockNumbersWrapAndSilenceEnds)
{
    // 300 blocks: the numbers pass 255 and the ACK packets are read
    // relative to the next block.
    Size = 300 * 128 + 5;
    SetUp();
    FAKEPORT port;
    SEALINK engine(port);
    Answer(port);
    ASSERT_EQ(engine.SendFile(File), 1);
    EXPECT_TRUE(Stream(port.Out).substr(0, Size) == Data(Size));

    // A receiver that asks once and then stays silent: the sender gives up
    // after 30 s without a word and sends the abort.
    FAKEPORT silent;
    SEALINK quiet(silent);
    silent.Feed(Packet('C', 1));
    EXPECT_EQ(quiet.SendFile(File), 0);
    EXPECT_GE(silent.Clock, 30000);
    EXPECT_LE(silent.Clock, 32000);
    EXPECT_EQ(silent.Out.substr(silent.Out.size() - 24, 8), std::string(8, '\x18'));

    // A receiver that never asks at all: its first request may have been
    // lost, so the sender waits for a second one.
    FAKEPORT never;
    SEALINK waiting(never);
    EXPECT_EQ(waiting.SendFile(File), 0);
    EXPECT_GE(never.Clock, 60000);
    EXPECT_LE(never.Clock, 62000);

    // A first request that arrives spoiled is as good as lost: the sender
    // waits as long for the second one, which comes after the receiver's
    // time-out of 30 s.
    FAKEPORT spoilt;
    SEALINK patient(spoilt);
    int const eot = static_cast<int>((Size + 127) / 128) + 1;
    spoilt.Responder = [&](int n) { spoilt.Feed(Packet(SEALINK::ACK, n < 0 ? eot : n)); };
    spoilt.Feed("c\x01\xFE");
    spoilt.FeedAt(30500, Packet('C', 1));
    EXPECT_EQ(patient.SendFile(File), 1);
}

// An upload is done only when the receiver has taken the end of the batch
// (the EOT sent for the next file's header): a receiver that has every
// file but never answers that EOT gets the abort, and the upload fails.
TEST_F(SealinkSend, AnUnansweredBatchEndFailsTheUpload)
{
    int const eot = static_cast<int>(Size / 128) + 1;
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "batch end answered" : "batch end unanswered");
        FAKEPORT port;
        SEALINK engine(port);
        int eots = 0;
        port.Responder = [&](int n) {
            if (n >= 0) {
                port.Feed(Packet(SEALINK::ACK, n));
            } else if (++eots == 1) {
                // The file's EOT: taken, and the next file asked for.
                port.Feed(Packet(SEALINK::ACK, eot) + Packet('C', 0));
            } else if (answered) {
                port.Feed(Packet(SEALINK::ACK, 0));
            }
        };
        port.Feed(Packet('C', 1));
        EXPECT_EQ(engine.Sealink(SEALINK::FLAG_UPLOAD, {File}), answered);
        // The file's EOT and the batch's.
        EXPECT_EQ(eots, 2);
        EXPECT_TRUE(Stream(port.Out) == Data(Size));
        if (!answered) {
            EXPECT_EQ(port.Out.substr(port.Out.size() - 24, 8), std::string(8, '\x18')) << "no abort sent";
        }
    }
}

// A lone ACK that arrives where nothing waits for one (a doubled byte of
// the line behind the request for the next file) acknowledges nothing:
// when the next file's header then arrives spoiled, the header goes again,
// not the file's first block to a receiver that still waits for a header.
TEST_F(SealinkSend, AStrayAckBeforeTheNextHeaderIsNotItsAcknowledgement)
{
    std::string const second = Dir.path() + "/second.bin";
    std::ofstream(second, std::ios::binary) << Data(129);
    int const firstEot = static_cast<int>(Size / 128) + 1, secondEot = 3;
    FAKEPORT port;
    SEALINK engine(port);
    int eots = 0, headers = 0;
    bool secondHeaderTaken = false;
    port.Responder = [&](int n) {
        if (n == 0) {
            // The second file's first header is spoiled on the line.
            if (++headers == 2) {
                port.Feed(Packet('C', 1));
                return;
            }
            secondHeaderTaken = headers > 2;
            port.Feed(Packet(SEALINK::ACK, 0));
        } else if (n > 0) {
            // Blocks before the header are not taken: the header is asked
            // for again.
            port.Feed(headers >= 2 && !secondHeaderTaken ? Packet('C', 1) : Packet(SEALINK::ACK, n));
        } else if (++eots == 1) {
            port.Feed(Packet(SEALINK::ACK, firstEot) + Packet('C', 1) + "\x06");
        } else if (eots == 2) {
            port.Feed(Packet(SEALINK::ACK, secondEot) + Packet('C', 0));
        } else {
            port.Feed(Packet(SEALINK::ACK, 0));
        }
    };
    port.Feed(Packet('C', 1));
    EXPECT_TRUE(engine.Sealink(SEALINK::FLAG_UPLOAD, {File, second}));
    EXPECT_TRUE(secondHeaderTaken) << "the spoiled header never went again";
    std::vector<int> numbers;
    Stream(port.Out, &numbers);
    auto const next = std::find(numbers.begin() + 1, numbers.end(), 0);
    ASSERT_NE(next, numbers.end());
    EXPECT_EQ(std::vector<int>(next, numbers.end()), (std::vector<int>{0, 0, 1, 2}));
}

// A numbered ACK says which block it acknowledges. A receiver that got the
// last file's blocks and EOT again (sent once more for a request of its
// own that reached the sender late) answers that EOT again with its number
// and asks for the next file anew; when that answer comes after the next
// file's header went out and the header was spoiled, it acknowledges no
// header: the header goes again, not block 1 to a receiver that still
// waits for a header (it would keep block 1 as a file without a name).
TEST_F(SealinkSend, ANumberedAckCountsForItsBlockAlone)
{
    std::string const small = Dir.path() + "/small.bin";
    std::ofstream(small, std::ios::binary) << Data(129);
    struct {
        char const* what;
        std::string answer;      // to the first header
        bool taken;              // the answer says that the header arrived
        std::vector<int> blocks; // sent in all
    } const cases[] = {
        {"the last file's EOT answered again", Packet(SEALINK::ACK, 25) + Packet('C', 1), false, {0, 0, 1, 2}},
        {"the same with the block number of a CAN", Packet(SEALINK::ACK, 24) + Packet('C', 1), false, {0, 0, 1, 2}},
        {"a bare ACK, then block 1 asked for", std::string("\x06") + Packet('C', 1), true, {0, 1, 2}},
        {"the header's ACK", Packet(SEALINK::ACK, 0), true, {0, 1, 2}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FAKEPORT port;
        SEALINK engine(port);
        int headers = 0, eots = 0;
        bool headerTaken = false, headless = false;
        port.Responder = [&](int n) {
            if (n == 0) {
                if (++headers == 1) {
                    headerTaken = c.taken;
                    port.Feed(c.answer);
                    return;
                }
                headerTaken = true;
                port.Feed(Packet(SEALINK::ACK, 0));
            } else if (n > 0) {
                // A receiver without a header keeps block 1 as a file.
                headless = headless || !headerTaken;
                headerTaken = true;
                port.Feed(Packet(SEALINK::ACK, n));
            } else if (++eots == 1) {
                port.Feed(Packet(SEALINK::ACK, 3));
            }
        };
        port.Feed(Packet('C', 1));
        EXPECT_EQ(engine.SendFile(small), 1);
        EXPECT_FALSE(headless) << "block 1 went out before the header was taken";
        std::vector<int> numbers;
        Stream(port.Out, &numbers);
        EXPECT_EQ(numbers, c.blocks);
    }
}

// An Overdrive receiver at the end of a deep line (a socket, the session's
// write queue): what the sender sends reaches it Lag ms later. It
// acknowledges the header, repeats and the EOT of a whole file, and asks
// once for each block in Spoil as if it had come spoiled; nothing else.
// Block numbers have 8 bits, so however deep the line, the sender must stay
// near enough to read the receiver's requests and for the receiver not to
// take new blocks for repeats; and a request for block 1 that comes right
// after the EOT is this file's, not the next file's.
TEST_F(SealinkSend, OverdriveOnADeepLineStaysWithinReach)
{
    struct {
        char const* what;
        size_t size;
        long long lag;
        std::set<int> spoil;
    } const cases[] = {
        {"clean", 300 * 128, 300, {}},
        {"a long file", 2000 * 128, 300, {}},
        {"block 20 spoiled", 300 * 128, 300, {20}},
        {"spoiled here and there", 300 * 128, 300, {20, 21, 150, 151, 152, 280, 300}},
        {"block 1 of a small file", 3 * 128, 50, {1}},
        {"the request for block 6 spoiled", 40 * 128, 50, {6}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Size = c.size;
        SetUp();
        int const total = static_cast<int>(Size / 128) + 1;
        FAKEPORT port;
        SEALINK engine(port);
        int expected = 0, last = 0, ahead = 0;
        std::set<int> spoiled;
        // What the receiver's answers told the sender, by the time they arrive.
        std::vector<std::pair<long long, int>> told = {{0, 0}};
        auto const answer = [&](std::string const& packet, int holds) {
            port.FeedAt(port.Clock + c.lag, packet);
            told.emplace_back(port.Clock + c.lag, holds);
        };
        port.Responder = [&](int n) {
            if (n < 0) {
                if (expected == total)
                    answer(Packet(SEALINK::ACK, total), total);
                return;
            }
            // The sender's full number, and how far it is beyond what it knows.
            int const d = (n - last) & 0xFF;
            last = d < 128 ? last + d : last - (256 - d);
            int known = 0;
            for (auto const& [at, holds] : told)
                if (at <= port.Clock)
                    known = std::max(known, holds);
            ahead = std::max(ahead, last - known);
            if (expected == 0) {
                if (n == 0) {
                    answer(Packet(SEALINK::ACK, 0), 0);
                    expected = 1;
                }
                return;
            }
            int const lead = (n - expected) & 0xFF;
            if (lead > 100) {
                answer(Packet(SEALINK::ACK, n), expected - 1); // a repeat
            } else if (lead == 0) {
                if (c.spoil.count(expected) && spoiled.insert(expected).second) {
                    if (expected == 6) {
                        // The request arrives with its complement spoiled;
                        // the receiver asks again 5 s later.
                        port.FeedAt(port.Clock + c.lag, "C\x06\x79");
                        port.FeedAt(port.Clock + c.lag + 5000, Packet('C', 6));
                        told.emplace_back(port.Clock + c.lag + 5000, 5);
                    } else {
                        answer(Packet('C', expected), expected - 1);
                    }
                } else
                    ++expected;
            }
        };
        port.Feed(Packet('C', 1));
        EXPECT_EQ(engine.SendFile(File), 1);
        EXPECT_EQ(expected, total) << "the receiver has the whole file";
        EXPECT_LE(ahead, 97) << "blocks beyond what the sender knew the receiver held";
        EXPECT_LT(port.Clock, 10000 + static_cast<long long>(total) * 25) << "the sender waited for a time-out";
        EXPECT_TRUE(engine.Overdriving()) << "the answers to its own repeats turned Overdrive off";
    }
}
