// The IND$FILE transfer on the whole road, next to the road alone in the
// same run. A session (Telnet device, 3270 emulation) against the TN3270
// host simulator's IND$FILE program (tests/outside/farrond/tn3270host.py)
// on 127.0.0.1:
//
// Indfile/<down>/<buffer>, each round on one session:
// - the reference: the same number of requests of the same sizes from the
//   host as the transfer makes (Data Inserts of the pieces' size, or
//   Gets) through device and emulation, each answered by the emulation
//   itself without the transfer (its 10-byte error reply): "ref ms";
// - the transfer: a 4 MiB binary file downloaded (1) or uploaded (0) at
//   the DFT buffer size the emulation announces (4096 or 32768), through
//   device, emulation and transfer: the iteration's time.
// Both are the host's data phase on its clock (the same code for sending
// and waiting); "wall ms" is the session's own view of a transfer, from its
// start to its end. "rate of ref %" is the transfer's rate as a share of
// the reference's. Goal: at least 80 %.
#include "platform/events/modal.h"
#include "program/session/filetransfer.h"
#include "program/session/sessionrunner.h"
#include "tests/outside/farrond/hostprocess.h"
#include "tests/support/testutil.h"
#include "velmot/core/registry.h"
#include "velmot/gui/winbuttons.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

constexpr size_t kFileSize = 4 << 20;

CONTROLPARENT Controls(plat::WindowRef window)
{
    for (plat::ViewRef view : plat::GetSubviews(plat::WindowRootView(window)))
        if (plat::GetViewKind(view) == plat::kViewKindContent)
            return CONTROLPARENT{view};
    return {};
}

// A folder of the run: the host's files, the local files and the
// preferences (the dialog's values are written there, not the user's).
std::string const& Work()
{
    static std::string const root = [] {
        char templ[] = "/tmp/benchkalmentXXXXXX";
        std::string const r = mkdtemp(templ) ? templ : "/tmp";
        for (char const* sub : {"/host", "/local", "/config", "/data", "/state", "/cache"})
            mkdir((r + sub).c_str(), 0700);
        return r;
    }();
    return root;
}

// The host and a session to it at the READY prompt.
struct LINK {
    std::unique_ptr<farrondtest::HOSTPROCESS> Host;
    std::unique_ptr<HEADLESSSESSION> Run;
    bool Ok = false;

    explicit LINK(int buffer)
    {
        Host = std::make_unique<farrondtest::HOSTPROCESS>(std::vector<std::string>{"--files", Work() + "/host"});
        if (Host->Port <= 0)
            return;
        std::string const device = "[3]" + std::to_string(Host->Port) + "|";
        Run = std::make_unique<HEADLESSSESSION>(HEADLESSSESSION::OPTIONS{
            .Device = 3, .DeviceParm = device.c_str(), .Emulation = 11, .Columns = 80, .Rows = 25, .CodePage = 1252});
        if (!Run->IsOpen())
            return;
        std::string const parm = "[11]037|" + std::to_string(buffer);
        Run->Session().EmuLayer.SetParm(parm.c_str());
        if (Run->Session().CommLayer.Connect("127.0.0.1") == 0)
            return;
        if (Ask("WAIT 60000").rfind("READY ", 0) != 0 || Ask("PANEL ready") != "OK")
            return;
        Ok = Run->RunUntil([&] { return Run->Row(0) == "READY"; }, 20000);
    }
    ~LINK()
    {
        Run.reset();
        Host.reset();
    }
    std::string Ask(std::string const& line) { return Host->Command(line, Run.get(), 120000); }

    // One transfer through the dialog; the host's data-phase seconds (or
    // a negative value) and the session's wall time.
    double Transfer(bool download, double* wall)
    {
        std::string const text = std::string(Work() + (download ? "/local/down.bin" : "/local/up.bin")) +
                                 "\nBIG\n0\n0\n0\n0\n0\n0\n";
        REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", "QOR6", REGISTRY::READWRITE);
        reg.Write(download ? "IND$FILE_Dialog_Download" : "IND$FILE_Dialog_Upload", text.c_str());
        plat::AddModalResponder(plat::kModalWindow, [](plat::ModalRequest const& r, plat::ModalAnswer&) {
            PUSHBUTTON(Controls(r.window), CONTROLID{plat::FourCC("OKAY"), 0}).SimulateHit(plat::kControlPartButton);
            return true;
        });
        FILETRANSFER& x = Run->Session().TransferLayer;
        auto const start = std::chrono::steady_clock::now();
        int const started = download ? x.Download(nullptr, FILETRANSFER::ID_INDFILE, nullptr, 0, nullptr)
                                     : x.Upload(nullptr, FILETRANSFER::ID_INDFILE, nullptr, 0, nullptr);
        if (started != XFRSTART_STARTED ||
            !Run->RunUntil([&] { return x.TransferType() == FILETRANSFER::TYPE_IDLE; }, 600000) ||
            x.LastTransferError() != 0)
            return -1;
        *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string const word = Ask("XFER 60000");
        size_t const at = word.find("data_ms=");
        if (word.find(" OK ") == std::string::npos || at == std::string::npos)
            return -1;
        return atof(word.c_str() + at + 8) / 1000.0;
    }
};

void Prepare()
{
    static bool done = [] {
        std::string const data = testutil::RandomBytes(kFileSize, 6);
        testutil::WriteFile(Work() + "/host/BIG", data);
        testutil::WriteFile(Work() + "/local/up.bin", data);
        return true;
    }();
    (void)done;
}

// The pieces of a transfer of the file: Data Inserts of DDM size less 10
// bytes, Gets of buffer size less 27 bytes (and the one that finds the
// end).
int Requests(bool download, int buffer)
{
    size_t const piece = download ? static_cast<size_t>(buffer - 10) : static_cast<size_t>(buffer - 27);
    return static_cast<int>((kFileSize + piece - 1) / piece) + (download ? 0 : 1);
}

// One round: the reference's requests, then the transfer, on the same
// session (the machine's load falls on both alike). The iteration's time
// is the transfer's; the counters hold both and the transfer's rate as a
// share of the reference's.
void BM_Indfile(benchmark::State& state)
{
    bool const download = state.range(0) != 0;
    int const buffer = static_cast<int>(state.range(1));
    Prepare();
    LINK link(buffer);
    if (!link.Ok) {
        state.SkipWithError("no session to the host simulator");
        return;
    }
    std::string const reference = std::string("BENCH ") + (download ? "GET " : "PUT ") +
                                   std::to_string(Requests(download, buffer)) + " " + std::to_string(buffer - 10);
    double wall = 0, ours = 0, theirs = 0;
    for (auto _ : state) {
        std::string const word = link.Ask(reference);
        if (word.rfind("BENCH ", 0) != 0) {
            state.SkipWithError("the host's requests were not answered");
            return;
        }
        theirs += atof(word.c_str() + 6);
        double w = 0;
        double const seconds = link.Transfer(download, &w);
        if (seconds < 0) {
            state.SkipWithError("the transfer failed");
            return;
        }
        wall += w;
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    if (download && testutil::ReadFile(Work() + "/local/down.bin") != testutil::ReadFile(Work() + "/host/BIG"))
        state.SkipWithError("the file arrived changed");
    double const n = double(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["requests"] = Requests(download, buffer);
    state.counters["ref ms"] = theirs * 1000 / n;
    state.counters["wall ms"] = wall * 1000 / n;
    state.counters["rate of ref %"] = ours > 0 ? 100 * theirs / ours : 0;
}

BENCHMARK(BM_Indfile)->Args({1, 4096})->Args({1, 32768})->Args({0, 4096})->Args({0, 32768})->UseManualTime()
    ->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    setenv("QOR_TEST_SOURCE_DIR", QOR_TEST_SOURCE, 0);
    // The preferences of the run are its own.
    setenv("XDG_CONFIG_HOME", (Work() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (Work() + "/data").c_str(), 1);
    setenv("XDG_STATE_HOME", (Work() + "/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (Work() + "/cache").c_str(), 1);
    HEADLESSSESSION::StartPlatform();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int const rc = 0;
    std::error_code ec;
    std::filesystem::remove_all(Work(), ec);
    return rc;
}
