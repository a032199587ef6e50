// The serial-line device on the session's road, next to the local shell in
// the same run, and the dialling's main-thread tick under a flood.
//
// - Line/Text: 64 MB of printable lines written into the master side of a
//   pseudo-terminal pair whose other side the serial-line device (id 12,
//   a direct line, no flow control) has open; timed from the first byte
//   until every byte is on the screen of a headless session (xterm, UTF-8,
//   no painting).
// - Shell/Text: the same file through the local-shell device ("stty raw;
//   cat file" on its pty), timed the same way.
//   Goal: Line at most 1/0.9 = 1.11 times Shell's time.
// - DialTick/Flood: the modem device (id 1, no modem control) dials while
//   its line floods with lines no dial list matches; each dialling tick the
//   session's timer would run is timed on the main thread. Reported: the
//   mean and the 99th percentile in microseconds.
#include "bench/support/ratio.h"
#include "bench/support/roadrun.h"

#include "program/hostdir/phonebook.h"
#include "program/session/session.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using CLOCK = std::chrono::steady_clock;
// 64 MB; QOR_BENCH_HALBRIN_MB for shorter runs.
size_t const kBytes = (getenv("QOR_BENCH_HALBRIN_MB") ? strtoul(getenv("QOR_BENCH_HALBRIN_MB"), nullptr, 10) : 64u) << 20;

std::string const& Text()
{
    static std::string const text = benchsupport::RandomLines(kBytes);
    return text;
}

std::string TextFile()
{
    static benchsupport::SCRATCHFOLDER folder("halbrin");
    static std::string const path = [] {
        std::string const p = folder.Path + "/text.bin";
        std::ofstream(p, std::ios::binary) << Text();
        return p;
    }();
    return path;
}

// A pseudo-terminal pair: the device opens the slave by its path, a writer
// thread feeds the master.
class PTYLINE {
public:
    PTYLINE()
    {
        char name[256] = {};
        if (openpty(&Master, &Slave, name, nullptr, nullptr) == 0) {
            Path = name;
            fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PTYLINE()
    {
        Stop = true;
        if (Writer.joinable())
            Writer.join();
        if (Slave >= 0)
            close(Slave);
        if (Master >= 0)
            close(Master);
    }
    bool Ok() const { return !Path.empty(); }
    std::string const& SlavePath() const { return Path; }
    // Once the device has the line open: the bench's own slave descriptor
    // (kept so far so the master never saw a hang-up) goes.
    void ReleaseSlave()
    {
        if (Slave >= 0)
            close(Slave);
        Slave = -1;
    }
    // Writes data once, or over and over until stopped.
    void Start(std::string const& data, bool repeat)
    {
        Writer = std::thread([this, &data, repeat] {
            do {
                for (size_t at = 0; at < data.size() && !Stop;) {
                    ssize_t const n = write(Master, data.data() + at, std::min<size_t>(data.size() - at, 1 << 16));
                    if (n > 0) {
                        at += static_cast<size_t>(n);
                    } else if (n < 0 && errno == EAGAIN) {
                        // Full: wait for room, looking at Stop now and then.
                        pollfd p{Master, POLLOUT, 0};
                        poll(&p, 1, 50);
                    } else {
                        return;
                    }
                }
            } while (repeat && !Stop);
        });
    }

private:
    int Master = -1;
    int Slave = -1;
    std::string Path;
    std::atomic<bool> Stop{false};
    std::thread Writer;
};

// One session per iteration until the stream has all arrived. The line's
// writer starts once the device has the line open and is connected; the
// benchmark's own slave descriptor (kept so far so the master never saw a
// hang-up) goes then.
void Road(benchmark::State& state, int device)
{
    std::string const& data = Text();
    benchsupport::TimeRoad(state, device, data.size(), [&]() -> std::optional<benchsupport::ROADRUN> {
        if (device != 12)
            return benchsupport::ShellCat(TextFile());
        auto line = std::make_shared<PTYLINE>();
        if (!line->Ok())
            return std::nullopt;
        PTYLINE* const l = line.get();
        return benchsupport::ROADRUN{.Parm = "[12]" + l->SlavePath() + ":115200-8N1|0|0",
                                     .Host = "localhost",
                                     .Started = [l, &data] {
                                         l->ReleaseSlave();
                                         l->Start(data, false);
                                     },
                                     .Keep = line};
    });
}

void BM_LineText(benchmark::State& state) { Road(state, 12); }
void BM_ShellText(benchmark::State& state) { Road(state, 11); }

// Lines a modem might send that no dial list matches.
std::string const& Noise()
{
    static std::string const noise = [] {
        std::string out;
        for (int i = 0; i < 4096; ++i)
            out += "RING " + std::to_string(i) + " 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
        return out;
    }();
    return noise;
}

void BM_DialTickFlood(benchmark::State& state)
{
    HEADLESSSESSION::StartPlatform();
    std::vector<double> ticks;
    for (auto _ : state) {
        PTYLINE line;
        if (!line.Ok()) {
            state.SkipWithError("no pseudo terminal");
            return;
        }
        // No modem control: the carrier comes only from a CONNECT, which
        // never comes.
        std::string const parm = "[1]" + line.SlavePath() + ":115200-8N1|4|0";
        HEADLESSSESSION run({.Device = 1, .DeviceParm = parm.c_str(), .Emulation = 18});
        if (!run.IsOpen()) {
            state.SkipWithError("no session (the stage's plug-ins?)");
            return;
        }
        SESSION& s = run.Session();
        s.Settings.data.DialTimeout = 3600;
        s.Settings.data.DialMaxRetry = 0;
        _PHONEBOOK_300 e{};
        PHONEBOOK::PrepareEntry(&e);
        snprintf(e.number, sizeof e.number, "5551");
        e.deviceid = 1;
        e.emu = 18;
        e.protocol = -1;
        e.dosimpledial = 0;
        line.ReleaseSlave();
        line.Start(Noise(), true);
        if (s.DialFromData(&e, 0) != 1 ||
            !run.RunUntil([&] { return s.ConnectState() && s.ConnectState()->State == AUTOCONNECTSTATE::CONNECTING; },
                          20000)) {
            state.SkipWithError("the dial did not start");
            return;
        }
        // The ticks the timer runs, timed one by one; the main loop runs
        // between them as it would.
        for (int i = 0; i < 3000; ++i) {
            auto const t0 = CLOCK::now();
            s.CallNextTick();
            ticks.push_back(std::chrono::duration<double, std::micro>(CLOCK::now() - t0).count());
            run.RunUntil([] { return false; }, 1);
        }
        s.OnEscapeDial();
        run.RunUntil([&] { return !s.IsDialling(); }, 10000);
    }
    std::sort(ticks.begin(), ticks.end());
    double sum = 0;
    for (double t : ticks)
        sum += t;
    state.counters["tick mean us"] = ticks.empty() ? 0 : sum / double(ticks.size());
    state.counters["tick p99 us"] = ticks.empty() ? 0 : ticks[ticks.size() * 99 / 100];
}

BENCHMARK(BM_ShellText)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineText)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialTickFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    benchsupport::RatioReporter reporter;
    char const* two = "/iterations:2/manual_time";
    reporter.AddPair(std::string("BM_LineText") + two, std::string("BM_ShellText") + two);
    return benchsupport::RunWithRatios(argc, argv, reporter);
}
