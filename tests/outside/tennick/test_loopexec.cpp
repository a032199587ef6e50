// The loopback device's exec channel: a program that reads nothing or has
// ended never holds a write, nor the channel's close behind it, and never
// ends the process with SIGPIPE. Each case runs in a child of its own with
// an alarm, so a write that hangs fails the case instead of the run.
#include "outside/tennick/loopexec.h"

#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/socket.h>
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

} // namespace
