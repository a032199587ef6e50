// The loopback device's exec channel: a program that reads nothing or has
// ended never holds a write, nor the channel's close behind it, and never
// ends the process with SIGPIPE. Each case runs in a child of its own with
// an alarm, so a write that hangs fails the case instead of the run.
// And the read gate's word that the line is quiet, which the device gives
// to a transfer that clears the line before it opens a channel.
#include "outside/devicegate/devicegate.h"
#include "outside/tennick/loopexec.h"

#include "tests/support/testutil.h"
#include "tests/support/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using CLOCK = std::chrono::steady_clock;

// The device's side: a socket pair whose far end takes the output.
struct SINK {
    SINK() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fd); }
    ~SINK()
    {
        close(Fd[0]);
        close(Fd[1]);
    }
    int Fd[2] = {-1, -1};
};

TEST(LoopExec, AProgramThatReadsNothingDoesNotHoldTheClose)
{
    int const rc = testutil::RunInChild([] {
        alarm(30);
        SINK sink;
        LOOPEXEC exec;
        if (exec.Open("sleep 60", sink.Fd[1]) <= 0)
            return 2;
        // More than any socket buffer holds.
        std::string const data(8 << 20, 'x');
        std::atomic<int> wrote{-1};
        std::thread writer([&] { wrote = exec.Write(data.data(), static_cast<long>(data.size())) ? 1 : 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto const t0 = CLOCK::now();
        exec.Close();
        writer.join();
        double const took = std::chrono::duration<double>(CLOCK::now() - t0).count();
        if (wrote != 0)
            return 3; // the write said it was done
        return took < 10 ? 0 : 4;
    });
    EXPECT_EQ(rc, 0) << "2: no channel, 3: the write reported success, 4: the close took long, 142: it hung";
}

TEST(LoopExec, AWriteAfterTheProgramEndedFails)
{
    int const rc = testutil::RunInChild([] {
        alarm(30);
        SINK sink;
        LOOPEXEC exec;
        if (exec.Open("exec 0<&-; exit 0", sink.Fd[1]) <= 0)
            return 2;
        for (int i = 0; i < 1000 && exec.Running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (exec.Running())
            return 3;
        std::string const data(1 << 20, 'x');
        bool const wrote = exec.Write(data.data(), static_cast<long>(data.size()));
        exec.Close();
        return wrote ? 4 : 0;
    });
    EXPECT_EQ(rc, 0) << "2: no channel, 3: the program did not end, 4: the write reported success, 141: SIGPIPE";
}

// A write at once to a pipe or a socket whose far side has gone fails and
// never ends the process (their SIGPIPE is held back); a terminal's master,
// which raises none and gets no signal mask, takes the bytes.
TEST(DeviceGate, AWriteAtOnceNeverEndsTheProcess)
{
    enum Kind { PIPE, SOCKET, TERMINAL };
    struct Case {
        Kind kind;
        char const* name;
    } const cases[] = {
        {PIPE, "pipe"}, {SOCKET, "socket"}, {TERMINAL, "terminal"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int const rc = testutil::RunInChild([&c] {
            alarm(30);
            signal(SIGPIPE, SIG_DFL);
            int fds[2] = {-1, -1};
            if (c.kind == PIPE && pipe(fds) != 0)
                return 2;
            if (c.kind == SOCKET && socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
                return 2;
            if (c.kind == TERMINAL) {
                fds[1] = posix_openpt(O_RDWR | O_NOCTTY);
                if (fds[1] < 0 || grantpt(fds[1]) != 0 || unlockpt(fds[1]) != 0)
                    return 2;
                fds[0] = open(ptsname(fds[1]), O_RDWR | O_NOCTTY);
                if (fds[0] < 0)
                    return 2;
                termios raw{};
                tcgetattr(fds[0], &raw);
                cfmakeraw(&raw);
                tcsetattr(fds[0], TCSANOW, &raw);
            }
            fcntl(fds[1], F_SETFL, O_NONBLOCK);
            if (c.kind != TERMINAL)
                close(fds[0]); // the far side goes
            DEVICEGATE gate;
            if (!gate.Attach(fds[1]))
                return 3;
            long const n = gate.WriteNow("key", 3);
            if (c.kind != TERMINAL)
                return n < 0 ? 0 : 4;
            char got[4] = {};
            pollfd p = {fds[0], POLLIN, 0};
            if (n != 3 || poll(&p, 1, 5000) != 1 || read(fds[0], got, 3) != 3)
                return 5;
            return std::string(got) == "key" ? 0 : 6;
        });
        EXPECT_EQ(rc, 0) << "2: no descriptors, 3: no gate, 4: the write reported success, 5: the bytes did not come,"
                            " 141: SIGPIPE";
    }
}

// Quiet means every byte received was handed out: a reader that has read
// bytes and not yet returned them (or not yet come back for more) holds
// them, and the line is not quiet however long that takes.
TEST(DeviceGate, QuietOnlyWhileTheReaderWaitsWithNothingTaken)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
    DEVICEGATE gate;
    ASSERT_TRUE(gate.Attach(sv[0]));
    std::atomic<int> took{0};
    std::atomic<bool> again{false};
    std::thread reader([&] {
        char buf[64];
        for (int round = 0; round < 2; ++round) {
            unsigned long len = sizeof buf;
            if (gate.Read(buf, &len) != 0)
                return;
            took += static_cast<int>(len);
            // The bytes are in the reader's hands until it comes back.
            for (int i = 0; i < 1000 && !again.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            again = false;
        }
    });
    EXPECT_TRUE(testutil::WaitUntil([&] { return gate.ReaderWaitsEmpty(); }, 10000)) << "a reader waiting with nothing";
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    EXPECT_TRUE(testutil::WaitUntil([&] { return took.load() == 1; }, 10000));
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(gate.ReaderWaitsEmpty()) << "the reader holds a byte";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    again = true;
    EXPECT_TRUE(testutil::WaitUntil([&] { return gate.ReaderWaitsEmpty(); }, 10000)) << "the byte was handed out";
    // Bytes on their way are not quiet, taken or not.
    ASSERT_EQ(write(sv[1], "yz", 2), 2);
    EXPECT_FALSE(gate.ReaderWaitsEmpty());
    EXPECT_TRUE(testutil::WaitUntil([&] { return took.load() == 3; }, 10000));
    EXPECT_FALSE(gate.ReaderWaitsEmpty());
    again = true;
    gate.Detach();
    reader.join();
    close(sv[1]);
}

// The wait hook runs on the thread that set it, each time its Read finds
// nothing and is about to wait, before the wait (the reader's notice of
// what it read must not wait for the next bytes); never while bytes are
// there, never for another thread's Read, and no more once taken back.
TEST(DeviceGate, TheWaitHookRunsBeforeItsThreadWaitsAndOnlyThen)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
    DEVICEGATE gate;
    ASSERT_TRUE(gate.Attach(sv[0]));
    std::atomic<int> calls{0};
    auto const count = [](void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); };
    // Writes text once the hook has run `after` times in all.
    auto const feedAfter = [&](int after, char const* text) {
        return std::thread([&, after, text] {
            if (testutil::WaitUntil([&] { return calls.load() >= after; }, 10000))
                (void)!write(sv[1], text, strlen(text));
        });
    };
    auto const read = [&](std::string* got) {
        char buf[64];
        unsigned long len = sizeof buf;
        int const rc = gate.Read(buf, &len);
        got->assign(buf, rc == 0 ? len : 0);
        return rc;
    };
    std::string got;
    {
        // Set on this thread; another thread's Read waits without it.
        gate.SetWaitHook(count, &calls);
        std::thread other([&] { EXPECT_EQ(read(&got), 0); });
        ASSERT_TRUE(testutil::WaitUntil([&] { return gate.ReaderWaitsEmpty(); }, 10000));
        ASSERT_EQ(write(sv[1], "a", 1), 1);
        other.join();
        EXPECT_EQ(got, "a");
        EXPECT_EQ(calls.load(), 0) << "another thread's wait";
    }
    struct {
        char const* waiting; // there before the Read ("": nothing)
        int calls;           // the hook's calls in all once the Read returned
    } const steps[] = {
        {"bc", 0}, // bytes there: no wait, no call
        {"", 1},   // nothing: one call, then the wait ends with the bytes
        {"d", 1},
        {"", 2},
    };
    for (auto const& s : steps) {
        SCOPED_TRACE(s.waiting);
        std::thread feeder;
        if (*s.waiting)
            ASSERT_EQ(write(sv[1], s.waiting, strlen(s.waiting)), static_cast<ssize_t>(strlen(s.waiting)));
        else
            feeder = feedAfter(s.calls, "late");
        ASSERT_EQ(read(&got), 0);
        EXPECT_EQ(got, *s.waiting ? s.waiting : "late");
        EXPECT_EQ(calls.load(), s.calls);
        if (feeder.joinable())
            feeder.join();
    }
    // Taken back: a wait without a call (ended by Detach).
    gate.SetWaitHook(nullptr, nullptr);
    std::thread closer([&] {
        if (testutil::WaitUntil([&] { return gate.ReaderWaitsEmpty(); }, 10000))
            gate.Detach();
    });
    EXPECT_EQ(read(&got), 2);
    closer.join();
    EXPECT_EQ(calls.load(), 2);
    close(sv[1]);
}

} // namespace
