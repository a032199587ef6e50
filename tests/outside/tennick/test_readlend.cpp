// The read gate lending its descriptor to another thread while the line is
// quiet (READLEND): the borrower reads small amounts itself, the reader
// takes over for more, for announced text, a new descriptor, the end of a
// program and a close, and every byte comes out once, in order, whoever
// read it. A lent descriptor stays open until the borrower gives it back.
#include "outside/devicegate/devicegate.h"

#include "tests/support/testutil.h"
#include "tests/support/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr long kLentRead = 64; // the borrower's read: a full one hands the line back

// The host's side: the borrower thread watches the lent descriptor as a
// main loop would, and both threads append what they take to one stream.
struct HOST {
    DEVICEGATE& Gate;
    std::mutex Lock; // the borrower's read and append against Reclaim
    std::condition_variable Changed;
    bool Lent = false;
    bool Open = false; // a lend waits for GiveBack
    int Fd = -1;
    bool HoldGiveBack = false; // the test gives the lend back itself
    bool Quit = false;
    std::mutex StreamLock;
    std::string Stream;
    std::atomic<int> Offers{0};
    std::atomic<long> Borrowed{0};
    std::atomic<long> ReaderTook{0};

    explicit HOST(DEVICEGATE& gate) : Gate(gate) {}

    void Append(char const* data, long n)
    {
        std::lock_guard<std::mutex> guard(StreamLock);
        Stream.append(data, static_cast<size_t>(n));
    }
    std::string Taken()
    {
        std::lock_guard<std::mutex> guard(StreamLock);
        return Stream;
    }

    static bool Offer(void* context, int fd)
    {
        auto* host = static_cast<HOST*>(context);
        std::lock_guard<std::mutex> guard(host->Lock);
        host->Lent = host->Open = true;
        host->Fd = fd;
        ++host->Offers;
        host->Changed.notify_all();
        return true;
    }
    static void Reclaim(void* context)
    {
        auto* host = static_cast<HOST*>(context);
        std::lock_guard<std::mutex> guard(host->Lock);
        host->Lent = false;
        host->Changed.notify_all();
    }

    // The borrower: reads what comes while lent, gives the lend back once
    // it is over (unless the test holds that back).
    void Borrow()
    {
        std::unique_lock<std::mutex> guard(Lock);
        while (!Quit) {
            if (Open && !Lent && !HoldGiveBack) {
                Open = false;
                guard.unlock();
                Gate.GiveBack();
                guard.lock();
                continue;
            }
            if (!Lent) {
                Changed.wait_for(guard, std::chrono::milliseconds(50));
                continue;
            }
            int const fd = Fd;
            guard.unlock();
            pollfd p{fd, POLLIN, 0};
            int const ready = poll(&p, 1, 20);
            guard.lock();
            if (ready <= 0 || !Lent)
                continue;
            char buf[kLentRead];
            long const n = Gate.ReadLent(buf, sizeof buf);
            // Counted before the stream shows them: a test that sees the
            // bytes there sees who took them.
            if (n > 0) {
                Borrowed += n;
                Append(buf, n);
            }
            if (n < 0 || n == kLentRead)
                Lent = false;
        }
    }
};

// The reader thread: Read until the gate closes; returns the last answer.
int ReadAll(DEVICEGATE& gate, HOST& host, int also = -1, std::atomic<int>* ends = nullptr)
{
    for (;;) {
        char buf[256];
        unsigned long len = sizeof buf;
        int const rc = gate.Read(buf, &len, false, also);
        if (rc == 0) {
            host.ReaderTook += static_cast<long>(len);
            host.Append(buf, static_cast<long>(len));
            continue;
        }
        if (rc == 3 && ends) {
            ++*ends;
            also = -1;
            continue;
        }
        return rc;
    }
}

struct PAIR {
    PAIR() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, Fd), 0); }
    ~PAIR()
    {
        close(Fd[1]);
    }
    int Fd[2] = {-1, -1};
};

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent const* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n - 1; // the listing's own
}

void WriteAll(int fd, std::string const& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t const n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else {
            pollfd p{fd, POLLOUT, 0};
            ASSERT_GT(poll(&p, 1, 10000), 0) << "the reader took nothing for 10 s";
        }
    }
}

// Pieces of a numbered stream, some alone on a quiet line (the borrower's),
// some floods (the reader's), come out whole and in order, and the lend
// starts again after a flood.
TEST(ReadLend, EveryByteOnceInOrderWhoeverReadsIt)
{
    PAIR pair;
    DEVICEGATE gate;
    ASSERT_TRUE(gate.Attach(pair.Fd[0]));
    HOST host(gate);
    std::atomic<int> rc{-1};
    std::thread reader([&] {
        gate.SetLender(&HOST::Offer, &HOST::Reclaim, &host);
        rc = ReadAll(gate, host);
    });
    std::thread borrower([&] { host.Borrow(); });
    std::string sent;
    std::mt19937 random(7);
    for (int piece = 0; piece < 200; ++piece) {
        // Mostly a typed key's echo, now and then a flood.
        size_t const size = piece % 10 == 9 ? 2000 + random() % 20000 : 1 + random() % 8;
        std::string text;
        while (text.size() < size)
            text += std::to_string(sent.size() + text.size()) + ",";
        WriteAll(pair.Fd[1], text);
        sent += text;
        if (piece % 10 != 8) {
            ASSERT_TRUE(testutil::WaitUntil([&] { return host.Taken().size() == sent.size(); }, 10000));
        }
    }
    ASSERT_TRUE(testutil::WaitUntil([&] { return host.Taken().size() >= sent.size(); }, 10000));
    EXPECT_EQ(host.Taken(), sent);
    EXPECT_GT(host.Borrowed.load(), 0) << "the quiet line's bytes went to the borrower";
    EXPECT_GT(host.ReaderTook.load(), 0) << "the floods went to the reader";
    EXPECT_GT(host.Offers.load(), 1) << "lent again after a flood";
    gate.Detach();
    reader.join();
    EXPECT_EQ(rc.load(), 2);
    {
        std::lock_guard<std::mutex> guard(host.Lock);
        host.Quit = true;
    }
    host.Changed.notify_all();
    borrower.join();
}

// While the descriptor is lent, the reader takes it back before what it
// must read itself: announced text, a new descriptor, a program's end and
// the close. What the borrower took before comes first; a descriptor the
// gate let go of is closed only once the borrower has given it back.
TEST(ReadLend, TheReaderTakesTheDescriptorBackWhenItNeedsIt)
{
    enum WHAT { ANNOUNCE, ADOPT, PROGRAMEND, DETACH };
    struct {
        char const* name;
        WHAT what;
        char const* after; // what the stream holds once the reader has it
        int rc;            // the reader's last answer once the gate closed
    } const cases[] = {
        {"announced text", ANNOUNCE, "ab[note]cd", 2},
        {"a new descriptor", ADOPT, "abcd", 2},
        {"the program's end", PROGRAMEND, "abcd", 2},
        {"the close", DETACH, "ab", 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PAIR pair, second;
        int ended[2];
        ASSERT_EQ(pipe2(ended, O_CLOEXEC | O_NONBLOCK), 0);
        DEVICEGATE gate;
        ASSERT_TRUE(gate.Attach(pair.Fd[0]));
        HOST host(gate);
        host.HoldGiveBack = true;
        std::atomic<int> ends{0};
        std::atomic<int> rc{-1};
        std::thread closer;
        std::thread reader([&] {
            gate.SetLender(&HOST::Offer, &HOST::Reclaim, &host);
            rc = ReadAll(gate, host, ended[0], &ends);
        });
        std::thread borrower([&] { host.Borrow(); });
        ASSERT_TRUE(testutil::WaitUntil([&] { return host.Offers.load() == 1; }, 10000));
        WriteAll(pair.Fd[1], "ab");
        ASSERT_TRUE(testutil::WaitUntil([&] { return host.Taken() == "ab"; }, 10000));
        EXPECT_EQ(host.Borrowed.load(), 2) << "the borrower's";
        int const old = pair.Fd[0];
        int writeTo = pair.Fd[1];
        switch (c.what) {
        case ANNOUNCE:
            gate.Announce("[note]");
            break;
        case ADOPT:
            gate.Adopt(second.Fd[0]);
            writeTo = second.Fd[1];
            break;
        case PROGRAMEND:
            ASSERT_EQ(write(ended[1], "x", 1), 1);
            break;
        case DETACH:
            closer = std::thread([&] { gate.Detach(); });
            break;
        }
        // Reclaimed: the borrower stops, the reader reads on.
        ASSERT_TRUE(testutil::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> guard(host.Lock);
                return !host.Lent;
            },
            10000));
        if (c.what != DETACH) {
            if (c.what == ANNOUNCE)
                ASSERT_TRUE(testutil::WaitUntil([&] { return host.Taken() == "ab[note]"; }, 10000));
            if (c.what == PROGRAMEND)
                ASSERT_TRUE(testutil::WaitUntil([&] { return ends.load() == 1; }, 10000));
            WriteAll(writeTo, "cd");
            ASSERT_TRUE(testutil::WaitUntil([&] { return host.Taken() == c.after; }, 10000));
            EXPECT_EQ(host.Borrowed.load(), 2) << "the reader's, not the borrower's";
        }
        if (c.what == ADOPT || c.what == DETACH) {
            // Let go by the gate, still the borrower's: open until given back.
            std::this_thread::sleep_for(std::chrono::milliseconds(c.what == DETACH ? 700 : 50));
            EXPECT_TRUE(IsOpen(old)) << "closed under the borrower";
        }
        {
            std::lock_guard<std::mutex> guard(host.Lock);
            host.HoldGiveBack = false;
        }
        host.Changed.notify_all();
        if (c.what == ADOPT || c.what == DETACH)
            EXPECT_TRUE(testutil::WaitUntil([&] { return !IsOpen(old); }, 10000)) << "closed once given back";
        if (closer.joinable())
            closer.join();
        else
            gate.Detach();
        reader.join();
        EXPECT_EQ(rc.load(), c.rc);
        EXPECT_EQ(host.Taken(), c.after);
        {
            std::lock_guard<std::mutex> guard(host.Lock);
            host.Quit = true;
        }
        host.Changed.notify_all();
        borrower.join();
        close(ended[0]);
        close(ended[1]);
        if (c.what != ADOPT && c.what != DETACH && IsOpen(pair.Fd[0]))
            ADD_FAILURE() << "the gate's descriptor stayed open";
    }
}

// The host's other thread may end a lend (a close: GiveBack) while the
// offer is still answering. However the answer and the GiveBack fall, the
// lend leaves the gate's count once: afterwards a descriptor is closed only
// once its last user has left, and Detach closes every one.
TEST(ReadLend, ALendGivenBackWhileOfferedLeavesTheCountOnce)
{
    enum ORDER { BACK_THEN_NO, BACK_THEN_YES, NO_THEN_BACK };
    struct LENDER {
        DEVICEGATE* Gate;
        ORDER Order;
        std::atomic<int> Offers{0};
        static bool Offer(void* context, int)
        {
            auto* l = static_cast<LENDER*>(context);
            if (++l->Offers > 1)
                return false;
            if (l->Order == NO_THEN_BACK)
                return false;
            l->Gate->GiveBack(); // the close, come while the offer answers
            return l->Order == BACK_THEN_YES;
        }
        static void Reclaim(void*) {}
    };
    struct {
        char const* name;
        ORDER order;
    } const cases[] = {
        {"given back, then refused", BACK_THEN_NO},
        {"given back, then taken", BACK_THEN_YES},
        {"refused, then a late give-back", NO_THEN_BACK},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int const before = OpenDescriptors();
        {
            PAIR pair;
            int ended[2];
            ASSERT_EQ(pipe2(ended, O_CLOEXEC | O_NONBLOCK), 0);
            DEVICEGATE gate;
            ASSERT_TRUE(gate.Attach(pair.Fd[0]));
            LENDER lender{&gate, c.order};
            HOST host(gate);
            std::atomic<int> rc{-1};
            std::thread reader([&] {
                gate.SetLender(&LENDER::Offer, &LENDER::Reclaim, &lender);
                rc = ReadAll(gate, host, ended[0]);
            });
            ASSERT_TRUE(testutil::WaitUntil([&] { return lender.Offers.load() >= 1; }, 10000));
            // The reader reads on, the descriptor its own again.
            WriteAll(pair.Fd[1], "ab");
            ASSERT_TRUE(testutil::WaitUntil([&] { return host.Taken() == "ab"; }, 10000));
            if (c.order == NO_THEN_BACK)
                gate.GiveBack();
            // The reader leaves (its program's end): nobody is inside now.
            ASSERT_EQ(write(ended[1], "x", 1), 1);
            reader.join();
            EXPECT_EQ(rc.load(), 3);
            // A user inside keeps a descriptor let go of open until it leaves.
            int const fd = pair.Fd[0];
            bool keptForTheUser = false;
            EXPECT_TRUE(gate.Use([&](int used) {
                gate.DropFd();
                keptForTheUser = used == fd && IsOpen(fd);
                return true;
            }));
            EXPECT_TRUE(keptForTheUser) << "closed under the thread using it";
            EXPECT_FALSE(IsOpen(fd)) << "left open after its last user";
            gate.Detach();
            close(ended[0]);
            close(ended[1]);
        }
        EXPECT_EQ(OpenDescriptors(), before) << "the wake pipe left open";
    }
}

} // namespace
