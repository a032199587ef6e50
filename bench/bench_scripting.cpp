// Scripts on the session's road and the REXX command hand-off.
//
// BM_RoadScript: 64 MB of text through a headless session (loopback device,
// VT emulation) while a script waits on 31 waitmux texts and holds 32
// automatic responses, none of which the text holds; next to BM_RoadPlain,
// the same stream with no script. Goal: at least 0.5 of the plain road's
// rate and at least 10 MB/s.
//
// BM_SendLoop: a REXX loop of QorSend (each a job handed to the main
// thread and waited for); BM_StringLoop: the same loop of a command that
// runs on the script's thread. Goal: the send loop at least 0.2 of the
// string loop and 5,000 commands a second; the main loop's longest time
// away between two turns of a 1 ms timer meanwhile ("stall ms") under
// 16 ms.
//
// BM_RoadLearning: 10 MB of text through the same headless session while
// a login is being learned (learning switched on before the stream,
// switched off after it, the record turned into items); next to
// BM_RoadNotLearning, the same stream with learning off. Goal: at least
// 0.8 of the plain road's rate.
//
// BM_Encrypt: the scrambled copy of a 4 MB script (event 8150: the file
// read, scrambled, written in one step); next to BM_CopyScript, the same
// file read and written the same way, and BM_CopyFile, a copy by
// std::filesystem::copy_file (no flush to the disk). Goal: at least 0.5
// of the plain copy's rate.
//
// Medians of five repetitions, interleaved at random.
#include "bench/support/loopbackhost.h"
#include "bench/support/ratio.h"

#include "platform/events/queue.h"
#include "platform/events/timers.h"
#include "program/scripting/rexxscript.h"
#include "program/scripting/scriptsession.h"
#include "program/session/sessionrunner.h"
#include "program/shell/app.h"
#include "velmot/core/workdir.h"

#include "platform/services/fileio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

std::string const& Stream()
{
    static std::string const data = [] {
        std::string line;
        std::string s;
        s.reserve(64u << 20);
        unsigned n = 0;
        while (s.size() < (64u << 20)) {
            line = "line " + std::to_string(n++) + ": the quick brown fox jumps over the lazy dog 0123456789\r\n";
            s += line;
        }
        return s;
    }();
    return data;
}

// A session that turns a learned record into items as the program does.
class LEARNINGSESSION : public SCRIPTSESSION {
public:
    using SCRIPTSESSION::SCRIPTSESSION;
    std::string ScriptConvertLearn(STRING const& record) override
    {
        char* items = APP::ConvertLearn(record);
        std::string const out = items ? items : "";
        free(items);
        return out;
    }
};

HEADLESSSESSION::OPTIONS Options(SESSIONHOST* host = nullptr)
{
    HEADLESSSESSION::OPTIONS o;
    o.Emulation = 18;
    o.Host = host;
    o.Make = [](SESSIONHOST& host, PROGRAMSETTINGS& settings, CONTROLPARENT parent, RECT const& bounds,
                int flags) -> SESSION* { return new LEARNINGSESSION(host, settings, parent, bounds, flags); };
    return o;
}

std::string Folder()
{
    return getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
}

void Road(benchmark::State& state, bool script)
{
    HEADLESSSESSION::StartPlatform();
    HEADLESSSESSION run(Options());
    if (!run.IsOpen()) {
        state.SkipWithError("no session (the stage's plug-ins?)");
        return;
    }
    auto& s = static_cast<SCRIPTSESSION&>(run.Session());
    REXXSCRIPT& x = s.Rexx();
    std::vector<std::string> texts;
    if (script) {
        x.PreStart(SCRIPT::KIND_REXX);
        for (int i = 0; i < 31; ++i)
            texts.push_back("never said " + std::to_string(i) + ">");
        std::vector<char const*> p;
        for (std::string const& t : texts)
            p.push_back(t.c_str());
        x.SetWait(scriptid::WAITMUX, static_cast<int>(p.size()), p.data(), 128, 0);
        for (int i = 0; i < 32; ++i)
            x.StoreResponse(("prompt" + std::to_string(i) + "?").c_str(), "answer");
    }
    std::string const& data = Stream();
    uint64_t received = s.CommLayer.Counter(0);
    for (auto _ : state) {
        std::thread host(benchsupport::WriteAsHost, run.PeerDescriptor(), std::cref(data));
        received += data.size();
        bool const done = run.RunUntil(
            [&] { return s.CommLayer.Counter(0) >= received && s.CommLayer.QueryNumAvail() == 0 && !s.HasVioBracket(); },
            300000);
        host.join();
        if (!done) {
            state.SkipWithError("the road did not finish");
            break;
        }
    }
    if (script)
        x.Clear();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.counters["MB/s"] =
        benchmark::Counter(double(data.size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_RoadScript(benchmark::State& state)
{
    Road(state, true);
}
void BM_RoadPlain(benchmark::State& state)
{
    Road(state, false);
}
BENCHMARK(BM_RoadScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(1);
BENCHMARK(BM_RoadPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(1);

// 10 MB of the stream through the road, learning on or off. The learned
// record is turned into items when learning ends (the save dialog of the
// recorded script answers "cancel" in the neutral main window).
void Learn(benchmark::State& state, bool learning)
{
    HEADLESSSESSION::StartPlatform();
    HEADLESSSESSION run(Options());
    if (!run.IsOpen()) {
        state.SkipWithError("no session (the stage's plug-ins?)");
        return;
    }
    auto& s = static_cast<SCRIPTSESSION&>(run.Session());
    static std::string const data = Stream().substr(0, 10u << 20);
    uint64_t received = s.CommLayer.Counter(0);
    for (auto _ : state) {
        if (learning)
            s.ProcessEvent(8470, 0, nullptr);
        std::thread host(benchsupport::WriteAsHost, run.PeerDescriptor(), std::cref(data));
        received += data.size();
        bool const done = run.RunUntil(
            [&] { return s.CommLayer.Counter(0) >= received && s.CommLayer.QueryNumAvail() == 0 && !s.HasVioBracket(); },
            300000);
        host.join();
        if (learning) {
            if (!s.LearningActive() || s.LearnRecord().Data().StrLen <= 0) {
                state.SkipWithError("nothing was learned");
                break;
            }
            s.ProcessEvent(8471, 0, nullptr);
        }
        if (!done) {
            state.SkipWithError("the road did not finish");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.counters["MB/s"] =
        benchmark::Counter(double(data.size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_RoadLearning(benchmark::State& state)
{
    Learn(state, true);
}
void BM_RoadNotLearning(benchmark::State& state)
{
    Learn(state, false);
}
BENCHMARK(BM_RoadLearning)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(1);
BENCHMARK(BM_RoadNotLearning)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(1);

// A main window that picks the script to scramble and its copy's name.
class PICKINGHOST : public SESSIONHOST {
public:
    std::string Source, Target;
    int Errors = 0;
    STRING AskFilename(char const*, char const*, WINDOW const*) override { return STRING(Source.c_str()); }
    STRING AskSaveAsFilename(char const*, char const*, WINDOW const*) override { return STRING(Target.c_str()); }
    void ErrorMsg(char const*) override { ++Errors; }
    void FileError(char const*) override { ++Errors; }
};

// A REXX script of 4 MB: lines of calls, strings and comments.
std::string const& BigScript()
{
    static std::string const text = [] {
        std::string s = "/* a long script */\n";
        s.reserve(4u << 20);
        for (unsigned n = 0; s.size() < (4u << 20); ++n)
            s += "call QorSend 'line " + std::to_string(n) + ": echo \"hello, world\"^M' /* step */\n";
        return s;
    }();
    return text;
}

enum class COPY { SCRAMBLED, SAME_WRITE, COPY_FILE };

void Copy(benchmark::State& state, COPY how)
{
    HEADLESSSESSION::StartPlatform();
    PICKINGHOST host;
    HEADLESSSESSION run(Options(&host));
    auto& s = static_cast<SCRIPTSESSION&>(run.Session());
    std::string const base = Folder() + "/bench_scramble_" + std::to_string(getpid());
    host.Source = base + ".qrx";
    host.Target = base + "_copy.qrx";
    std::ofstream(host.Source, std::ios::binary) << BigScript();
    for (auto _ : state) {
        bool ok = true;
        if (how == COPY::SCRAMBLED) {
            ok = s.ProcessEvent(8150, 0, nullptr) == 1;
        } else if (how == COPY::SAME_WRITE) {
            std::string text;
            FILE* f = fopen(host.Source.c_str(), "rb");
            ok = f != nullptr;
            char buffer[65536];
            for (size_t got = sizeof buffer; f && got == sizeof buffer;) {
                got = fread(buffer, 1, sizeof buffer, f);
                text.append(buffer, got);
            }
            if (f)
                fclose(f);
            ok = ok && plat::fileio::WriteAtomic(host.Target, text, 0644);
        } else {
            std::error_code error;
            ok = std::filesystem::copy_file(host.Source, host.Target,
                                            std::filesystem::copy_options::overwrite_existing, error);
        }
        if (!ok || host.Errors) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
    struct stat st{};
    if (how == COPY::SCRAMBLED && (stat(host.Target.c_str(), &st) != 0 || st.st_size != 8 + static_cast<off_t>(BigScript().size())))
        state.SkipWithError("the scrambled copy is not whole");
    unlink(host.Source.c_str());
    unlink(host.Target.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BigScript().size()));
}

void BM_Encrypt(benchmark::State& state)
{
    Copy(state, COPY::SCRAMBLED);
}
void BM_CopyScript(benchmark::State& state)
{
    Copy(state, COPY::SAME_WRITE);
}
void BM_CopyFile(benchmark::State& state)
{
    Copy(state, COPY::COPY_FILE);
}
BENCHMARK(BM_Encrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(5);
BENCHMARK(BM_CopyScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(5);
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(5);

// A loop of n commands in a REXX script; the main thread serves until it
// ends, and its longest turn is the stall.
void Loop(benchmark::State& state, char const* command)
{
    HEADLESSSESSION::StartPlatform();
    HEADLESSSESSION run(Options());
    auto& s = static_cast<SCRIPTSESSION&>(run.Session());
    REXXSCRIPT& x = s.Rexx();
    if (!run.IsOpen() || !x.Available()) {
        state.SkipWithError("no session or no interpreter");
        return;
    }
    int const n = 20000;
    std::string const folder = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string const path = folder + "/bench_scripting_" + std::to_string(getpid()) + ".qrx";
    std::ofstream(path) << "/* */\ndo i = 1 to " << n << "\n  call " << command << "\nend\n";
    double stall = 0;
    for (auto _ : state) {
        x.StartRexx(path.c_str(), nullptr, nullptr);
        // The program's own main loop serves the hand-offs (it sleeps until
        // an event comes and wakes at once for a posted one); a timer of
        // 1 ms measures how long the loop was away between its turns.
        auto last = std::chrono::steady_clock::now();
        plat::LoopTimerRef probe = plat::InstallLoopTimer(1, 1, [&](plat::LoopTimerRef) {
            auto const now = std::chrono::steady_clock::now();
            stall = std::max(stall, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        bool const ended = run.RunUntil([&] { return !x.IsRunning(); }, 120000);
        plat::RemoveLoopTimer(probe);
        if (!ended) {
            state.SkipWithError("the script did not end");
            break;
        }
        run.WaitIdle();
        // What the loop sent is dropped between runs.
        char answer[64] = {};
        s.CommLayer.HandleDeviceCommand("SENT CLEAR", answer, sizeof answer, nullptr);
    }
    unlink(path.c_str());
    state.counters["commands/s"] =
        benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["stall ms"] = stall;
}

void BM_SendLoop(benchmark::State& state)
{
    Loop(state, "QorSend 'x'");
}
void BM_StringLoop(benchmark::State& state)
{
    Loop(state, "QorString 'WORDCOUNT', 'a b'");
}
BENCHMARK(BM_SendLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(1);
BENCHMARK(BM_StringLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    WORKDIR::SetCurrent(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    // Interleaved at random unless the caller says otherwise.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_RoadScript/iterations:1/repeats:5/real_time", "BM_RoadPlain/iterations:1/repeats:5/real_time");
    reporter.AddPair("BM_StringLoop/iterations:1/repeats:5/real_time", "BM_SendLoop/iterations:1/repeats:5/real_time");
    reporter.AddPair("BM_RoadLearning/iterations:1/repeats:5/real_time",
                     "BM_RoadNotLearning/iterations:1/repeats:5/real_time");
    reporter.AddPair("BM_Encrypt/iterations:5/repeats:5/real_time", "BM_CopyScript/iterations:5/repeats:5/real_time");
    reporter.AddPair("BM_Encrypt/iterations:5/repeats:5/real_time", "BM_CopyFile/iterations:5/repeats:5/real_time");
    return benchsupport::RunWithRatios(count, args.data(), reporter);
}
