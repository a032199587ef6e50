// SCP through the SSH device next to OpenSSH's scp (-O, the same protocol)
// against one sshd this benchmark starts on 127.0.0.1: the same file of
// random bytes (100 MiB, QOR_BENCH_SCP_MB other sizes) up into the remote
// shell's folder and down into a local one, in one run, real time.
//
// Goal: each way at least half of scp -O's rate (ratio at most 2).
//
// QOR_BENCH_SCP_PHASES=1 logs the run (beside the data) and prints, per
// transfer of ours, when its phases began, in ms from the call: the
// transfer thread, each clearing of the line (and how long it took), the
// channel's opening, the remote scp's first answer (the remote shell's
// start lies between the two), the data's start and end, the channel's
// end and the transfer's. The log costs a little time; ratios of such a
// run are not the figures.
#include "bench/support/ratio.h"
#include "program/session/filetransfer.h"
#include "program/session/session.h"
#include "program/session/sessionrunner.h"
#include "tests/outside/welkam/sshpeer.h"
#include "velmot/core/logit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using CLOCK = std::chrono::steady_clock;

size_t Bytes()
{
    char const* env = getenv("QOR_BENCH_SCP_MB");
    int const mb = env ? atoi(env) : 100;
    return static_cast<size_t>(mb > 0 ? mb : 100) << 20;
}

// The data live beside the benchmark's working folder, not in /tmp.
struct PEER {
    testutil::TempDir Data;
    std::string Remote, Local, Down;
    std::unique_ptr<sshpeer::SSHD> Server;
    std::string Config, Parm;
    PEER()
    {
        Remote = Data.file("remote");
        Local = Data.file("local");
        Down = Data.file("down");
        for (std::string const& f : {Remote, Local, Down})
            mkdir(f.c_str(), 0700);
        Server = std::make_unique<sshpeer::SSHD>("ForceCommand cd " + Remote +
                                                 " && exec /bin/sh -c \"${SSH_ORIGINAL_COMMAND:-exec /bin/sh}\"\n");
        Server->TrustHostKey();
        Config = Server->ClientConfig("bench.cfg", "id_plain");
        Parm = sshpeer::DeviceParm(Server->Port(), Config);
        std::mt19937 rng(37);
        std::string block(1 << 20, '\0');
        std::ofstream out(Local + "/payload.bin", std::ios::binary);
        for (size_t done = 0; done < Bytes(); done += block.size()) {
            for (char& c : block)
                c = static_cast<char>(rng());
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    std::vector<std::string> Scp() const
    {
        return {"/usr/bin/scp", "-O", "-p", "-q", "-F", Config, "-P", std::to_string(Server->Port())};
    }
};

std::unique_ptr<PEER> gPeer;

// The phase log: its file and how far it was read.
std::string gPhaseLog;
std::streamoff gPhaseAt = 0;

// Prints the phases of the transfer logged since the last call.
void PrintPhases(char const* what)
{
    if (gPhaseLog.empty())
        return;
    LogitFlush();
    std::ifstream in(gPhaseLog);
    in.seekg(gPhaseAt);
    std::string line, out;
    double start = -1;
    bool data = false, answered = false;
    auto mark = [&](char const* name, double at, std::string const& extra = std::string()) {
        char buf[160];
        snprintf(buf, sizeof buf, " %s %.0f%s", name, (at - start) * 1000.0, extra.c_str());
        out += buf;
    };
    while (std::getline(in, line)) {
        double t = 0;
        if (line.size() < 2 || line[0] != '[' || sscanf(line.c_str() + 1, "%lf", &t) != 1)
            continue;
        size_t const close = line.find("] ");
        if (close == std::string::npos)
            continue;
        std::string const text = line.substr(close + 2);
        if (start < 0) {
            if (text.rfind("FILETRANSFER::Upload", 0) == 0 || text.rfind("FILETRANSFER::Download", 0) == 0)
                start = t;
            continue;
        }
        int dropped = 0, ms = 0;
        if (text.rfind("DORVIX::TransferThread (", 0) == 0)
            mark("thread", t);
        else if (sscanf(text.c_str(), "DORVIX::ClearLine dropped %d in %d ms", &dropped, &ms) == 2)
            mark("clear", t, "(" + std::to_string(ms) + "ms)");
        else if (text.rfind("WELKAM::Channel", 0) == 0 && text.find(" opened") != std::string::npos)
            mark("open", t);
        else if (text.rfind("DORVIX::checkpath ", 0) == 0 && !data && !answered)
            answered = true, mark("answer", t);
        else if (text.rfind("DORVIX progress 9 ", 0) == 0)
            data = true, mark("data", t);
        else if (text.rfind("DORVIX progress 12 ", 0) == 0)
            mark("data-end", t);
        else if (text.rfind("WELKAM::EndChannel", 0) == 0)
            mark("closed", t);
        else if (text.rfind("FILETRANSFER::OnEndTransfer done", 0) == 0) {
            mark("end", t);
            break;
        }
    }
    in.clear();
    gPhaseAt = in.tellg() >= 0 ? static_cast<std::streamoff>(in.tellg()) : gPhaseAt;
    fprintf(stderr, "%s phases (ms):%s\n", what, out.c_str());
}

PEER& Peer()
{
    if (!gPeer)
        gPeer = std::make_unique<PEER>();
    return *gPeer;
}

void Clean(PEER& p)
{
    unlink((p.Remote + "/payload.bin").c_str());
    unlink((p.Down + "/payload.bin").c_str());
}

void BM_ScpUpload(benchmark::State& state)
{
    PEER& p = Peer();
    for (auto _ : state) {
        Clean(p);
        std::vector<std::string> args = p.Scp();
        args.push_back(p.Local + "/payload.bin");
        args.push_back("127.0.0.1:" + p.Remote + "/");
        auto start = CLOCK::now();
        if (testutil::RunProgram(args) != 0)
            state.SkipWithError("scp -O failed");
        state.SetIterationTime(std::chrono::duration<double>(CLOCK::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes()));
}

void BM_ScpDownload(benchmark::State& state)
{
    PEER& p = Peer();
    testutil::RunProgram({"/bin/cp", "-p", p.Local + "/payload.bin", p.Remote + "/"});
    for (auto _ : state) {
        unlink((p.Down + "/payload.bin").c_str());
        std::vector<std::string> args = p.Scp();
        args.push_back("127.0.0.1:" + p.Remote + "/payload.bin");
        args.push_back(p.Down + "/");
        auto start = CLOCK::now();
        if (testutil::RunProgram(args) != 0)
            state.SkipWithError("scp -O failed");
        state.SetIterationTime(std::chrono::duration<double>(CLOCK::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes()));
}

// One session on the SSH device; the transfer from its start to the end
// of the transfer window.
void Dorvix(benchmark::State& state, bool upload)
{
    HEADLESSSESSION::StartPlatform();
    PEER& p = Peer();
    HEADLESSSESSION run({.Device = 9, .DeviceParm = p.Parm.c_str(), .Emulation = 18});
    SESSION& s = run.Session();
    auto const connect = CLOCK::now();
    s.CommLayer.Connect("127.0.0.1");
    if (!run.RunUntil([&] { return s.CommLayer.QueryOnline() == 1; }, 30000)) {
        state.SkipWithError("no connection");
        return;
    }
    if (!gPhaseLog.empty())
        fprintf(stderr, "connect %.0f ms\n", std::chrono::duration<double>(CLOCK::now() - connect).count() * 1000.0);
    FILETRANSFER& x = s.TransferLayer;
    snprintf(s.Settings.data.DownloadPath, sizeof s.Settings.data.DownloadPath, "%s", p.Down.c_str());
    if (!upload)
        testutil::RunProgram({"/bin/cp", "-p", p.Local + "/payload.bin", p.Remote + "/"});
    for (auto _ : state) {
        if (upload)
            unlink((p.Remote + "/payload.bin").c_str());
        unlink((p.Down + "/payload.bin").c_str());
        auto start = CLOCK::now();
        int const started = upload
                                ? x.Upload((p.Local + "/payload.bin").c_str(), FILETRANSFER::ID_SCP, nullptr, 0, nullptr)
                                : x.Download((p.Remote + "/payload.bin").c_str(), FILETRANSFER::ID_SCP, nullptr, 0,
                                             nullptr);
        bool const ended = started == XFRSTART_STARTED &&
                           run.RunUntil([&] { return x.TransferType() == FILETRANSFER::TYPE_IDLE; }, 3600000);
        state.SetIterationTime(std::chrono::duration<double>(CLOCK::now() - start).count());
        if (!ended || x.LastTransferError() != 0)
            state.SkipWithError("the transfer failed");
        PrintPhases(upload ? "up" : "down");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes()));
}

void BM_DorvixUpload(benchmark::State& state)
{
    Dorvix(state, true);
}

void BM_DorvixDownload(benchmark::State& state)
{
    Dorvix(state, false);
}

BENCHMARK(BM_ScpUpload)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DorvixUpload)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScpDownload)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DorvixDownload)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    if (char const* log = getenv("QOR_BENCH_LOGIT")) {
        LOGITARG(log);
    } else if (getenv("QOR_BENCH_SCP_PHASES")) {
        gPhaseLog = Peer().Data.file("phases.log");
        LOGITARG(("/LOGIT:" + gPhaseLog).c_str());
    }
    benchsupport::RatioReporter reporter;
    std::string const two = "/iterations:2/manual_time";
    reporter.AddPair("BM_DorvixUpload" + two, "BM_ScpUpload" + two);
    reporter.AddPair("BM_DorvixDownload" + two, "BM_ScpDownload" + two);
    int rc = benchsupport::RunWithRatios(argc, argv, reporter);
    gPeer.reset(); // the server and the data end with the benchmark
    return rc;
}
