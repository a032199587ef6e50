// A Zmodem download through the session: sz at the far end of the loopback
// device, the hestrel module with rz here, the file placed in the download
// folder through the host's file access; next to sz | rz over a bare socket
// pair. Both move the same 100 MB of random bytes (QOR_BENCH_XFER_MB other
// sizes). Counters: MB/s, and for the session the main thread's CPU time
// per MB (the progress events and the window on the main thread).
//
// Goal: the session at least half the bare rate.
#include "bench/support/ratio.h"
#include "bench/support/scratch.h"
#include "program/session/filetransfer.h"
#include "program/session/sessionrunner.h"
#include "tests/outside/hestrel/farend.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

size_t Megabytes()
{
    char const* env = getenv("QOR_BENCH_XFER_MB");
    int const mb = env ? atoi(env) : 100;
    return static_cast<size_t>(mb > 0 ? mb : 100);
}

// A folder with the file to send, the receiving folders, removed at the
// end of the run.
struct FOLDERS {
    FOLDERS()
    {
        for (char const* sub : {"/far", "/down", "/bare"})
            mkdir((Root + sub).c_str(), 0700);
        std::mt19937 rng(100);
        std::string block(1 << 20, '\0');
        std::ofstream out(Root + "/far/payload.bin", std::ios::binary);
        for (size_t mb = 0; mb < Megabytes(); ++mb) {
            for (char& c : block)
                c = static_cast<char>(rng());
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    void Clear(char const* sub) { unlink((Root + sub + "/payload.bin").c_str()); }
    benchsupport::SCRATCHFOLDER Scratch{"xfer"};
    std::string const Root = Scratch.Path;
};

FOLDERS& Folders()
{
    static FOLDERS folders;
    return folders;
}

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void BM_SessionZmodem(benchmark::State& state)
{
    FOLDERS& f = Folders();
    double const mb = static_cast<double>(Megabytes());
    HEADLESSSESSION::OPTIONS options;
    HEADLESSSESSION session(options);
    if (!session.IsOpen()) {
        state.SkipWithError("no session");
        return;
    }
    SESSION& s = session.Session();
    char answer[64] = {};
    s.CommLayer.HandleDeviceCommand("WIRE 1", answer, sizeof answer, nullptr);
    s.CommLayer.HandleDeviceCommand("LOOPBACK FD", answer, sizeof answer, nullptr);
    int const peer = atoi(answer);
    double cpu = 0;
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        f.Clear("/down");
        state.ResumeTiming();
        xfertest::FAREND far({"sz", "-b", "-q", "--", "payload.bin"}, f.Root + "/far", dup(peer));
        double const before = ThreadCpuMs();
        if (s.TransferLayer.Download((f.Root + "/down").c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr) !=
            XFRSTART_STARTED) {
            failed = true;
            break;
        }
        session.RunUntil([&] { return s.TransferLayer.TransferType() == FILETRANSFER::TYPE_IDLE; }, 600000);
        cpu += ThreadCpuMs() - before;
        failed = failed || s.TransferLayer.LastTransferError() != 0 || far.Wait(10000) != 0;
    }
    if (failed) {
        state.SkipWithError("the transfer failed");
        return;
    }
    double const runs = static_cast<double>(state.iterations());
    state.counters["MB/s"] = benchmark::Counter(mb * runs, benchmark::Counter::kIsRate);
    state.counters["main_ms_per_MB"] = cpu / runs / mb;
}

// sz and rz on the two ends of a socket pair.
void BM_BareSzRz(benchmark::State& state)
{
    FOLDERS& f = Folders();
    double const mb = static_cast<double>(Megabytes());
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        f.Clear("/bare");
        state.ResumeTiming();
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            failed = true;
            break;
        }
        auto spawn = [](std::vector<char const*> argv, std::string const& folder, int fd) {
            pid_t const pid = fork();
            if (pid == 0) {
                dup2(fd, 0);
                dup2(fd, 1);
                if (chdir(folder.c_str()) != 0)
                    _exit(126);
                argv.push_back(nullptr);
                execvp(argv[0], const_cast<char**>(argv.data()));
                _exit(127);
            }
            return pid;
        };
        pid_t const sender = spawn({"sz", "-b", "-q", "--", "payload.bin"}, f.Root + "/far", sv[0]);
        pid_t const receiver = spawn({"rz", "-b", "-q", "-R"}, f.Root + "/bare", sv[1]);
        close(sv[0]);
        close(sv[1]);
        int a = 0, b = 0;
        waitpid(sender, &a, 0);
        waitpid(receiver, &b, 0);
        failed = failed || a != 0 || b != 0;
    }
    if (failed) {
        state.SkipWithError("sz | rz failed");
        return;
    }
    state.counters["MB/s"] =
        benchmark::Counter(mb * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SessionZmodem)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BareSzRz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    // The plug-ins of the build's stage.
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    if (!HEADLESSSESSION::StartPlatform())
        return 1;
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_SessionZmodem/iterations:2/real_time", "BM_BareSzRz/iterations:2/real_time");
    return benchsupport::RunWithRatios(argc, argv, reporter);
}
