// A SEAlink upload through the session over a line throttled to 115,200
// bit/s (11,520 bytes/s, 8N1) with 2 ms delay each way: the sorbel module
// here, the Python SEAlink peer receiving at the far end, the relay making
// the line. Overdrive, a window of six without Overdrive, and a window of
// one (stop and wait). Counters, as shares of the line's rate: wire_pct,
// the file's bytes over the whole run (the peers' start, the batch's end),
// and file_wire_pct, the file's own rate from its first to its last data
// block as the peer received them (QOR_BENCH_SEALINK_KB sets the size).
//
// Goal: at least 90 % of the line's rate with Overdrive.
#include "bench/support/scratch.h"
#include "program/session/filetransfer.h"
#include "program/session/sessionrunner.h"
#include "tests/outside/hestrel/farend.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double kLineRate = 115200.0 / 10.0;

size_t Kilobytes()
{
    char const* env = getenv("QOR_BENCH_SEALINK_KB");
    int const kb = env ? atoi(env) : 96;
    return static_cast<size_t>(kb > 0 ? kb : 96);
}

struct FOLDERS {
    FOLDERS()
    {
        for (char const* sub : {"/up", "/far"})
            mkdir((Root + sub).c_str(), 0700);
        std::mt19937 rng(7);
        std::string data(Kilobytes() * 1024, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        std::ofstream(Root + "/up/payload.bin", std::ios::binary) << data;
    }
    void Clear()
    {
        unlink((Root + "/far/payload.bin").c_str());
        unlink(Timing().c_str());
    }
    std::string Timing() const { return Root + "/timing"; }
    // Removed at the end with all it holds (the far end's error output too).
    benchsupport::SCRATCHFOLDER Scratch{"sealink"};
    std::string const Root = Scratch.Path;
};

FOLDERS& Folders()
{
    static FOLDERS folders;
    return folders;
}

void Upload(benchmark::State& state, char const* options)
{
    FOLDERS& f = Folders();
    HEADLESSSESSION::OPTIONS opts;
    HEADLESSSESSION session(opts);
    if (!session.IsOpen()) {
        state.SkipWithError("no session");
        return;
    }
    SESSION& s = session.Session();
    char answer[64] = {};
    s.CommLayer.HandleDeviceCommand("WIRE 1", answer, sizeof answer, nullptr);
    s.CommLayer.HandleDeviceCommand("LOOPBACK FD", answer, sizeof answer, nullptr);
    int const peer = atoi(answer);
    std::string const scripts = QOR_SEALINK_SCRIPTS;
    std::string const file = f.Root + "/up/payload.bin";
    bool failed = false;
    double own = 0, ownBytes = 0; // the files' own seconds and bytes
    for (auto _ : state) {
        state.PauseTiming();
        f.Clear();
        state.ResumeTiming();
        std::string parm = options ? options : "";
        if (s.TransferLayer.Upload(file.c_str(), FILETRANSFER::ID_SEALINK, options ? parm.data() : nullptr, 0,
                                   nullptr) != XFRSTART_STARTED) {
            failed = true;
            break;
        }
        xfertest::FAREND far({"python3", scripts + "/relay.py", "--rate", std::to_string(kLineRate), "--delay", "2",
                              "--", "python3", scripts + "/sealink_peer.py", "receive", f.Root + "/far", "--timing",
                              f.Timing()},
                             f.Root + "/far", dup(peer));
        session.RunUntil([&] { return s.TransferLayer.TransferType() == FILETRANSFER::TYPE_IDLE; }, 600000);
        failed = failed || s.TransferLayer.LastTransferError() != 0 || far.Wait(20000) != 0;
        double first = 0, last = 0;
        int blocks = 0;
        if (!(std::ifstream(f.Timing()) >> first >> last >> blocks) || blocks < 2 || last <= first) {
            failed = true;
            break;
        }
        own += last - first;
        ownBytes += (blocks - 1) * 128.0;
    }
    if (failed) {
        state.SkipWithError("the transfer failed");
        return;
    }
    // The batch's end (a 2 s pause, the empty transfer) is part of each
    // run; the share counts the whole run.
    double const bytes = static_cast<double>(Kilobytes() * 1024) * static_cast<double>(state.iterations());
    state.counters["line_bytes_per_s"] = kLineRate;
    state.counters["wire_pct"] = benchmark::Counter(bytes / kLineRate * 100.0, benchmark::Counter::kIsRate);
    state.counters["file_wire_pct"] = ownBytes / own / kLineRate * 100.0;
}

void BM_SealinkOverdrive(benchmark::State& state) { Upload(state, nullptr); }
void BM_SealinkWindow6(benchmark::State& state) { Upload(state, "[3]o*"); }
void BM_SealinkWindow1(benchmark::State& state) { Upload(state, "[3]f*"); }

BENCHMARK(BM_SealinkOverdrive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SealinkWindow6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SealinkWindow1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    if (!HEADLESSSESSION::StartPlatform())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
