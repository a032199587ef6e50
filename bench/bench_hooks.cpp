// The received-data road (loopback device, TTY, screen; headless) with a
// hook library whose QorHook does nothing, next to the same road without
// one. Hook 11 is called once per pass of received text.
//
// Goal: the road with the library at least 0.9 of the speed without it
// (the ratio "BM_RoadWithoutHooks / BM_RoadWithHooks" of the times, 0.9 or
// more).
#include "bench/support/loopbackhost.h"
#include "bench/support/ratio.h"
#include "program/scripting/hooks.h"
#include "program/session/sessionrunner.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string const& Stream()
{
    static std::string const data = [] {
        std::mt19937 rng(80024);
        std::string out;
        while (out.size() < 4'000'000) {
            size_t const k = rng() % 80;
            for (size_t i = 0; i < k; ++i)
                out.push_back(static_cast<char>(0x20 + rng() % 95));
            out += "\r\n";
        }
        return out;
    }();
    return data;
}

// The main window as the session sees it: only its hook library.
struct HOOKHOST : SESSIONHOST {
    std::unique_ptr<HOOKS> Hooks;
    int CallHook(int hook, void* a, void* b) override
    {
        uintptr_t answer = 0;
        Hooks->Call(hook, &answer, a, b);
        return static_cast<int>(answer);
    }
};

// A stage of links to the build's, with the library in its plug-in folder.
std::string const& HookStage()
{
    static std::string const root = [] {
        std::string dir = fs::temp_directory_path() / ("qor-bench-hooks-" + std::to_string(getpid()));
        fs::create_directories(dir + "/lib/qor/PlugIns");
        fs::create_directory_symlink(std::string(QOR_STAGE) + "/share", dir + "/share");
        for (auto const& e : fs::directory_iterator(std::string(QOR_STAGE) + "/lib/qor/PlugIns"))
            fs::create_symlink(e.path(), dir + "/lib/qor/PlugIns/" + e.path().filename().string());
        fs::copy_file(QOR_NULLHOOK_SO, dir + "/lib/qor/PlugIns/QOR5HOOK.so");
        chmod((dir + "/lib/qor/PlugIns/QOR5HOOK.so").c_str(), 0755);
        return dir;
    }();
    return root;
}

void Road(benchmark::State& state, bool hooked)
{
    HEADLESSSESSION::StartPlatform();
    setenv("QOR_STAGE_DIR", hooked ? HookStage().c_str() : QOR_STAGE, 1);
    HOOKHOST host;
    host.Hooks = std::make_unique<HOOKS>("/bench");
    if (host.Hooks->Loaded() != hooked) {
        state.SkipWithError("the hook library is not as asked");
        return;
    }
    HEADLESSSESSION::OPTIONS o;
    o.Device = 5;
    o.Emulation = 0;
    o.JumpScroll = 2;
    o.Host = &host;
    HEADLESSSESSION run(o);
    if (!run.IsOpen()) {
        state.SkipWithError("no session (the stage's plug-ins?)");
        return;
    }
    std::string const& data = Stream();
    SESSION& s = run.Session();
    uint64_t received = s.CommLayer.Counter(0);
    for (auto _ : state) {
        std::thread writer(benchsupport::WriteAsHost, run.PeerDescriptor(), std::cref(data));
        received += data.size();
        bool const done = run.RunUntil(
            [&] { return s.CommLayer.Counter(0) >= received && s.CommLayer.QueryNumAvail() == 0 && !s.HasVioBracket(); },
            120000);
        writer.join();
        if (!done) {
            state.SkipWithError("the road did not finish");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_RoadWithHooks(benchmark::State& state)
{
    Road(state, true);
}
void BM_RoadWithoutHooks(benchmark::State& state)
{
    Road(state, false);
}
// A first road warms the machine (caches, the screen's allocations) for
// both.
void BM_WarmUp(benchmark::State& state)
{
    Road(state, false);
}
BENCHMARK(BM_WarmUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RoadWithHooks)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);
BENCHMARK(BM_RoadWithoutHooks)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

} // namespace

int main(int argc, char** argv)
{
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_RoadWithoutHooks/repeats:9/real_time", "BM_RoadWithHooks/repeats:9/real_time");
    int const rc = benchsupport::RunWithRatios(argc, argv, reporter);
    std::error_code ec;
    fs::remove_all(HookStage(), ec);
    return rc;
}
