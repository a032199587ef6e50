// One timed run of a device's bytes over a headless session's road (xterm
// emulation, UTF-8, no painting), from Connect until every byte has
// arrived and left for the screen.
#pragma once

#include "bench/support/cpuclock.h"
#include "bench/support/scratch.h"
#include "program/session/sessionrunner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace benchsupport {

// One iteration's device: its parameters, what Connect is given, what runs
// right after Connect (a feeder starting), and what must live until the
// iteration ends (a server, a line).
struct ROADRUN {
    std::string Parm;
    std::string Host;
    std::function<void()> Started;
    std::shared_ptr<void> Keep;
};

// Times, per iteration, one session of device made with make() (nullopt:
// the benchmark cannot run here, and says so) until bytes have arrived and
// the screen has them all. Counters: bytes per second and "cpu ms/MB", the
// process's CPU time (every thread, and reaped children) per MB.
template <class MAKE>
void TimeRoad(benchmark::State& state, int device, size_t bytes, MAKE&& make)
{
    using CLOCK = std::chrono::steady_clock;
    HEADLESSSESSION::StartPlatform();
    double cpu = 0;
    for (auto _ : state) {
        std::optional<ROADRUN> road = make();
        if (!road) {
            state.SkipWithError("the device's far end could not be made");
            return;
        }
        HEADLESSSESSION run({.Device = device, .DeviceParm = road->Parm.c_str(), .Emulation = 18, .CodePage = 1000});
        if (!run.IsOpen()) {
            state.SkipWithError("no session (the stage's plug-ins?)");
            return;
        }
        SESSION& s = run.Session();
        uint32_t const before = s.CommLayer.Counter(0);
        double const cpu0 = CpuSeconds();
        auto const start = CLOCK::now();
        s.CommLayer.Connect(road->Host.c_str());
        if (road->Started)
            road->Started();
        bool const done = run.RunUntil(
            [&] {
                return static_cast<uint32_t>(s.CommLayer.Counter(0) - before) >= bytes &&
                       s.CommLayer.QueryNumAvail() == 0 && !s.HasVioBracket();
            },
            600000);
        state.SetIterationTime(std::chrono::duration<double>(CLOCK::now() - start).count());
        cpu += CpuSeconds() - cpu0;
        if (!done) {
            state.SkipWithError("the stream did not arrive");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["cpu ms/MB"] = cpu * 1000 / (double(state.iterations()) * double(bytes) / 1e6);
}

// The local shell's side of the comparison: the file through its pty,
// raw, by cat.
inline ROADRUN ShellCat(std::string const& file)
{
    return {.Parm = "[11]/bin/sh -c 'stty raw -echo; exec cat " + file + "'", .Host = "", .Started = {}, .Keep = {}};
}

} // namespace benchsupport
