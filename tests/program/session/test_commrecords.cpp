// The write queue's records: a write marked as a record (a block
// terminal's, which the device frames as one record per Write) reaches the
// device in one Write of its own, however long, wherever it lies in the
// ring; plain writes around it are merged as before.
#include "program/session/commwriter.h"

#include "plugins/sdk/qorsubsystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A device that keeps each Write and lets a given number of them through.
class STEPDEVICE final : public QORDEVICE {
public:
    STEPDEVICE() : QORDEVICE(SUBSYSINITDATA{}) {}
    int SetParm(char const*) override { return 1; }
    char* QueryParm(char* buf, int) override { return buf; }
    char* QueryStdParm(char* buf) override { return buf; }
    char* QueryStatus(char* buf) override { return buf; }
    signed char Open(char const*) override { return 0; }
    void Close() override {}
    int NumAvail() override { return 0; }
    int QueryOnline() override { return 1; }
    signed char Read(char*, unsigned long* len) override
    {
        *len = 0;
        return 0;
    }
    int Write(char const* data, long len) override
    {
        std::unique_lock<std::mutex> lock(Lock);
        ++Entered;
        Changed.notify_all();
        Changed.wait(lock, [&] { return Allowed > 0; });
        --Allowed;
        Writes.emplace_back(data, static_cast<size_t>(len));
        Changed.notify_all();
        return 1;
    }
    void Allow(int n)
    {
        std::lock_guard<std::mutex> lock(Lock);
        Allowed += n;
        Changed.notify_all();
    }
    // Waits until the n-th Write has begun.
    bool WaitEntered(int n)
    {
        std::unique_lock<std::mutex> lock(Lock);
        return Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Entered >= n; });
    }
    std::vector<std::string> Taken()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Writes;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    int Allowed = 0;
    int Entered = 0;
    std::vector<std::string> Writes;
};

std::string Filled(size_t n, char first)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(first + i % 23);
    return s;
}

} // namespace

TEST(CommWriterRecords, EachRecordWholeAndAlone)
{
    STEPDEVICE device;
    COMMWRITER writer;
    ASSERT_TRUE(writer.Start(&device));
    std::string const first = Filled(10, 'a'), big = Filled(3 * COMMWRITER::CHUNK + 17, 'b'),
                      last = Filled(300, 'c');
    ASSERT_TRUE(writer.Put(first.data(), first.size(), false, true));
    ASSERT_TRUE(device.WaitEntered(1));
    // While the first is in the device: a long record, plain bytes, a
    // record, plain bytes.
    ASSERT_TRUE(writer.Put(big.data(), big.size(), false, true));
    ASSERT_TRUE(writer.Put("xy", 2, false));
    ASSERT_TRUE(writer.Put("z", 1, false));
    ASSERT_TRUE(writer.Put(last.data(), last.size(), false, true));
    ASSERT_TRUE(writer.Put("!", 1, false));
    device.Allow(100);
    ASSERT_TRUE(writer.WaitWritten(10000));
    EXPECT_EQ(device.Taken(), (std::vector<std::string>{first, big, "xyz", last, "!"}));
    EXPECT_TRUE(writer.Stop(5000));
}

TEST(CommWriterRecords, ARecordOverTheRingsEndComesWhole)
{
    STEPDEVICE device;
    COMMWRITER writer;
    ASSERT_TRUE(writer.Start(&device));
    // Plain bytes up to 100 short of the ring's end: one piece in the
    // device, the rest waiting.
    std::string const piece = Filled(COMMWRITER::CHUNK, 'p');
    std::string const fill = Filled(COMMWRITER::LIMIT - 100, 'f');
    ASSERT_TRUE(writer.Put(piece.data(), piece.size(), false));
    ASSERT_TRUE(device.WaitEntered(1));
    ASSERT_TRUE(writer.Put(fill.data(), fill.size(), false));
    // The first piece done, the second in the device: room for a record
    // that runs from the ring's last 100 bytes over its start.
    device.Allow(1);
    ASSERT_TRUE(device.WaitEntered(2));
    std::string const record = Filled(300, 'r');
    ASSERT_TRUE(writer.Put(record.data(), record.size(), false, true));
    device.Allow(100000);
    ASSERT_TRUE(writer.WaitWritten(10000));
    std::vector<std::string> const taken = device.Taken();
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back(), record);
    std::string plain;
    for (size_t i = 0; i + 1 < taken.size(); ++i)
        plain += taken[i];
    EXPECT_TRUE(plain == piece + fill) << plain.size();
    EXPECT_TRUE(writer.Stop(5000));
}

TEST(CommWriterRecords, DropForgetsWaitingRecords)
{
    STEPDEVICE device;
    COMMWRITER writer;
    ASSERT_TRUE(writer.Start(&device));
    ASSERT_TRUE(writer.Put("one", 3, false, true));
    ASSERT_TRUE(device.WaitEntered(1));
    ASSERT_TRUE(writer.Put("two", 3, false, true));
    writer.Drop();
    ASSERT_TRUE(writer.Put("three", 5, false, true));
    ASSERT_TRUE(writer.Put("four", 4, false));
    device.Allow(10);
    ASSERT_TRUE(writer.WaitWritten(10000));
    EXPECT_EQ(device.Taken(), (std::vector<std::string>{"one", "three", "four"}));
    // A record longer than the queue is refused whole.
    std::string const huge(COMMWRITER::LIMIT + 1, 'h');
    EXPECT_FALSE(writer.Put(huge.data(), huge.size(), true, true));
    EXPECT_TRUE(writer.Stop(5000));
}
