// SCP through the SSH device next to OpenSSH's scp (-O, the same protocol)
// against one sshd this benchmark starts on 127.0.0.1: the same file of
// random bytes (100 MiB, QOR_BENCH_SCP_MB other sizes) up into the remote
// shell's folder and down into a local one, in one run, real time.
//
// Goal: each way at least half of scp -O's rate (ratio at most 2).
#include "bench/support/ratio.h"
#include "program/session/filetransfer.h"
#include "program/session/session.h"
#include "program/session/sessionrunner.h"
#include "tests/outside/welkam/sshpeer.h"
#include "velmot/core/logit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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
        Parm = "[9]" + std::to_string(Server->Port()) + "|" + Config;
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
    s.CommLayer.Connect("127.0.0.1");
    if (!run.RunUntil([&] { return s.CommLayer.QueryOnline() == 1; }, 30000)) {
        state.SkipWithError("no connection");
        return;
    }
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
    if (char const* log = getenv("QOR_BENCH_LOGIT"))
        LOGITARG(log);
    benchsupport::RatioReporter reporter;
    std::string const two = "/iterations:2/manual_time";
    reporter.AddPair("BM_DorvixUpload" + two, "BM_ScpUpload" + two);
    reporter.AddPair("BM_DorvixDownload" + two, "BM_ScpDownload" + two);
    int rc = benchsupport::RunWithRatios(argc, argv, reporter);
    gPeer.reset(); // the server and the data end with the benchmark
    return rc;
}
