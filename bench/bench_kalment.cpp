// The IND$FILE transfer on the whole road, next to the road alone in the
// same run. A session (Telnet device, 3270 emulation) against the TN3270
// host simulator's IND$FILE program (tests/outside/farrond/tn3270host.py)
// on 127.0.0.1:
//
// Indfile/<down>/<buffer>, each round on one session:
// - the reference: a data channel the host opens and closes as in the
//   transfer, between them the same number of requests of the same sizes
//   as the transfer makes (Data Inserts of the pieces' size, or Gets),
//   through device and emulation, each answered with the reply the
//   transfer gives (the acknowledgements of Open, data and Close, or a Get
//   reply carrying a full piece of data) by a stand-in in the transfer's
//   place that sends a ready record; the host checks the replies as in a
//   transfer. The same bytes go both ways as in the transfer, and they
//   reach a local file or come from one as in a download or an upload,
//   the plain way (see STANDIN): "ref ms";
// - the transfer: a binary file downloaded (1) or uploaded (0) at the DFT
//   buffer size the emulation announces (4096 or 32768; 4 MiB at 4096,
//   8 MiB at 32768, a hundred milliseconds or more each), through device,
//   emulation and transfer: the iteration's time.
// Both are the host's data phase on its clock (the same code for sending
// and waiting, from the data channel's Open to its Close acknowledged,
// without the host's reading or writing of its file, which the reference
// does not do); "wall ms" is the session's own view of a
// transfer, from its start to its end. The two turn about in 30 rounds,
// each round on the same session, the side that goes first changing: on
// a busy machine a round trip's time swings several times over from one
// moment to the next, and the least time of each side is what its work
// costs when nothing gets in the way (with 15 rounds a quiet moment that
// only one side met moved the share by a fifth from run to run). "rate
// of ref %" is the transfer's rate as a share of the reference's by those
// least times ("median of ref %": the median of the rounds' shares).
// With QOR_INDFILE_ROUNDS set, each round's times go to standard error
// ("ROUND <down> <buffer> <transfer ms> <reference ms>").
// Goal: at least 80 %.
// "turns/req", "switches/req", "cpu us/req" and "main cpu us/req" (and
// the reference's): the main thread's turns for received data, the
// process's waits that ended, its CPU time (all its threads, the host's
// not) and the main thread's own, per request: figures that swing less
// with the load, where a wait or work the transfer adds shows (the main
// thread's time is on the round trip: each of its microseconds delays the
// host's next request; the transfer's includes the start and the end of
// the transfer, its dialog and window, outside the host's data phase).
#include "bench/support/paired.h"
#include "bench/support/ratio.h"
#include "platform/events/modal.h"
#include "plugins/sdk/qorsubsystem.h"
#include "program/session/filetransfer.h"
#include "program/session/sessionrunner.h"
#include "tests/outside/farrond/hostprocess.h"
#include "tests/support/testutil.h"
#include "velmot/core/registry.h"
#include "velmot/gui/winbuttons.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

namespace {

// The rounds of each case.
constexpr int kRounds = 30;

// The file of a buffer size: at 32768 twice the bytes, so that every
// measurement takes a hundred milliseconds or more.
size_t FileSize(int buffer)
{
    return buffer >= 32768 ? 8u << 20 : 4u << 20;
}

std::string HostName(int buffer)
{
    return "F" + std::to_string(buffer);
}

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

std::string LocalPath(bool download, int buffer)
{
    return Work() + (download ? "/local/down" : "/local/up") + std::to_string(buffer) + ".bin";
}

// The reference's download.
std::string RefPath(int buffer)
{
    return Work() + "/local/ref" + std::to_string(buffer) + ".bin";
}

// The file both ways (the reference carries its bytes too): the largest
// size made once, the smaller ones its beginning.
std::string const& AllData()
{
    static std::string const data = testutil::RandomBytes(8u << 20, 6);
    return data;
}

std::string const& FileData(int buffer)
{
    static std::string const small = AllData().substr(0, FileSize(4096));
    return FileSize(buffer) == small.size() ? small : AllData();
}

// The reference's stand-in in the transfer's place: it answers each of
// the host's fields as the transfer does (the data channel's Open and
// Close with their acknowledgements), with a record made beforehand (only
// the record number changes), through the same events of the emulation.
// The file's bytes go to a local file and come from one as in the
// transfer, the plain way: a download's data written into a stdio buffer
// of the transfer's size before the answer (a write's failure would be
// the answer), the buffer written out once half full after the answer;
// an upload's pieces read from the file before the answer. The file is
// opened before the host's first request and closed after its last, as
// the transfer's (outside the host's data time).
class STANDIN final : public QORTRANSFER {
public:
    static constexpr size_t FILEBUFFER = 256 * 1024;

    STANDIN(EMULATION& emu, bool download, int buffer, std::string const& path)
        : QORTRANSFER(SUBSYSINITDATA{}), Emu(emu), Buffer(new char[FILEBUFFER])
    {
        Local = fopen(path.c_str(), download ? "wb" : "rb");
        if (Local)
            setvbuf(Local, Buffer.get(), _IOFBF, FILEBUFFER);
        if (download) {
            // The data acknowledgement.
            Reply = std::string("\x88\x00\x0B\xD0\x47\x05\x63\x06\0\0\0\0", 12);
            return;
        }
        // A Get reply with a full piece of the file: the header and
        // buffer less 27 bytes of data.
        Piece = static_cast<size_t>(buffer - 27);
        Reply = std::string("\x88\0\0\xD0\x46\x05\x63\x06\0\0\0\0\xC0\x80\x61\0\0", 17) +
                std::string(Piece, '\0');
        Put16(1, 16 + Piece);
        Put16(15, Piece + 5);
    }
    ~STANDIN() override { Close(); }
    // Closes the file: false when it could not be read or written whole.
    bool Close()
    {
        if (!Local)
            return false;
        bool const ok = !Failed && fclose(Local) == 0;
        Local = nullptr;
        return ok;
    }
    int SetParm(char const*) override { return 0; }
    char* QueryParm(char* buf, int max) override
    {
        snprintf(buf, static_cast<size_t>(max), "[6]");
        return buf;
    }
    char* QueryStdParm(char* buf) override { return QueryParm(buf, 128); }
    char* QueryStatus(char* buf) override { return QueryParm(buf, 256); }
    int Upload(char const*, int, char const**, signed char) override { return 1; }
    int Download(char const*, int, char const**, signed char) override { return 1; }
    int OnEndTransfer() override { return 0; }
    int NoSuppressScreenOutput() override { return 1; }
    int HandleCustomEvent(char const* text, char*, int, void* data) override
    {
        static char const kPrefix[] = "ft_dft_data(userdata, ";
        if (!data || strncmp(text, kPrefix, sizeof kPrefix - 1) != 0)
            return 0;
        auto const* field = static_cast<uint8_t const*>(data);
        int const length = atoi(text + sizeof kPrefix - 1);
        if (length < 5)
            return 1;
        switch (field[3]) {
        case 0x00: // Open
            return Send(std::string("\x88\x00\x05\xD0\x00\x09", 6), false);
        case 0x41: // Close
            return Send(std::string("\x88\x00\x05\xD0\x41\x09", 6), false);
        case 0x47: // Data Insert: its data into the file
            if (!Piece && length >= 10) {
                size_t const n = static_cast<size_t>(std::max((field[8] << 8 | field[9]) - 5, 0));
                if (!Local || fwrite(field + 10, 1, std::min(n, size_t(length - 10)), Local) != n)
                    Failed = true;
                Unflushed += n;
            }
            break;
        case 0x46: // Get: the next piece of the file (from its start again at its end)
            if (Piece) {
                size_t got = Local ? fread(Reply.data() + 17, 1, Piece, Local) : 0;
                if (got < Piece && Local && !ferror(Local)) {
                    rewind(Local);
                    got += fread(Reply.data() + 17 + got, 1, Piece - got, Local);
                }
                if (got < Piece)
                    Failed = true;
            }
            break;
        default: // a Set Cursor has no answer
            return 1;
        }
        ++Record;
        for (int i = 0; i < 4; ++i)
            Reply[8 + static_cast<size_t>(i)] = static_cast<char>(Record >> (24 - 8 * i));
        int const rc = Send(Reply, Piece != 0);
        if (Local && Unflushed >= FILEBUFFER / 2) {
            Unflushed = 0;
            if (fflush(Local) != 0)
                Failed = true;
        }
        return rc;
    }

private:
    int Send(std::string const& record, bool aid)
    {
        char answer[32] = {};
        if (aid)
            Emu.HandleCustomEvent("set_aid(136)", answer, sizeof answer, nullptr);
        char event[64];
        snprintf(event, sizeof event, "tln_WriteData(userdata, %zu)", record.size());
        return Emu.HandleCustomEvent(event, answer, sizeof answer, const_cast<char*>(record.data()));
    }
    void Put16(size_t at, size_t v)
    {
        Reply[at] = static_cast<char>(v >> 8);
        Reply[at + 1] = static_cast<char>(v & 0xFF);
    }
    EMULATION& Emu;
    std::unique_ptr<char[]> Buffer;
    FILE* Local = nullptr;
    bool Failed = false;
    size_t Unflushed = 0;
    std::string Reply;
    size_t Piece = 0; // a Get reply's data (0: a download's stand-in)
    uint32_t Record = 0;
};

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

    // What the waits cost on a busy machine, counted (steady where the
    // times are not): the main thread's turns for received data and the
    // process's voluntary context switches (each a wait that ended).
    struct WAKEUPS {
        double Turns = 0, Switches = 0, Cpu = 0, MainCpu = 0;
        WAKEUPS operator-(WAKEUPS const& o) const
        {
            return {Turns - o.Turns, Switches - o.Switches, Cpu - o.Cpu, MainCpu - o.MainCpu};
        }
        WAKEUPS& operator+=(WAKEUPS const& o)
        {
            Turns += o.Turns;
            Switches += o.Switches;
            Cpu += o.Cpu;
            MainCpu += o.MainCpu;
            return *this;
        }
    };
    // (Called on the main thread.)
    WAKEUPS Wakeups() const
    {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        auto sec = [](timeval const& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        timespec main{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &main);
        return {double(Run->Session().RoadStats().Messages), double(u.ru_nvcsw), sec(u.ru_utime) + sec(u.ru_stime),
                double(main.tv_sec) + double(main.tv_nsec) / 1e9};
    }
    WAKEUPS RefWakeups, OurWakeups;

    // The reference: the host's requests with the stand-in in the
    // transfer's place (the emulation hands it the fields as to a running
    // transfer). The host's answer.
    std::string Reference(std::string const& line, bool download, int buffer)
    {
        SESSION& s = Run->Session();
        STANDIN standin(s.EmuLayer, download, buffer, download ? RefPath(buffer) : LocalPath(false, buffer));
        s.TransferLayer.SetCurrent(&standin);
        s.EmuLayer.HandleCustomEvent("ft_setstate(2)", nullptr, 0, nullptr);
        WAKEUPS const before = Wakeups();
        std::string const word = Ask(line);
        RefWakeups += Wakeups() - before;
        s.EmuLayer.HandleCustomEvent("ft_setstate(0)", nullptr, 0, nullptr);
        s.TransferLayer.SetProtocol(FILETRANSFER::ID_INDFILE, 1);
        return standin.Close() ? word : "the reference's local file was not read or written whole";
    }

    // One transfer through the dialog; the host's data-phase seconds (or
    // a negative value, *why saying what failed) and the session's wall
    // time.
    double Transfer(bool download, int buffer, double* wall, std::string* why)
    {
        std::string const text = LocalPath(download, buffer) + "\n" + HostName(buffer) + "\n0\n0\n0\n0\n0\n0\n";
        REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", "QOR6", REGISTRY::READWRITE);
        reg.Write(download ? "IND$FILE_Dialog_Download" : "IND$FILE_Dialog_Upload", text.c_str());
        plat::AddModalResponder(plat::kModalWindow, [](plat::ModalRequest const& r, plat::ModalAnswer&) {
            PUSHBUTTON(Controls(r.window), CONTROLID{plat::FourCC("OKAY"), 0}).SimulateHit(plat::kControlPartButton);
            return true;
        });
        FILETRANSFER& x = Run->Session().TransferLayer;
        auto const start = std::chrono::steady_clock::now();
        WAKEUPS const before = Wakeups();
        int const started = download ? x.Download(nullptr, FILETRANSFER::ID_INDFILE, nullptr, 0, nullptr)
                                     : x.Upload(nullptr, FILETRANSFER::ID_INDFILE, nullptr, 0, nullptr);
        if (started != XFRSTART_STARTED) {
            *why = "the transfer did not start (" + std::to_string(started) + ")";
            return -1;
        }
        bool const ended = Run->RunUntil([&] { return x.TransferType() == FILETRANSFER::TYPE_IDLE; }, 600000);
        *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        OurWakeups += Wakeups() - before;
        // The host's view, also of a transfer that failed: which side gave
        // up, and where.
        std::string const word = Ask("XFER 60000");
        size_t const at = word.find("data_ms=");
        if (!ended || x.LastTransferError() != 0 || word.find(" OK ") == std::string::npos ||
            at == std::string::npos) {
            *why = std::string(ended ? "the transfer failed" : "the transfer did not end") + " (error " +
                   std::to_string(x.LastTransferError()) + ", the host: " + word + ")";
            return -1;
        }
        return atof(word.c_str() + at + 8) / 1000.0;
    }
};

void Prepare(int buffer)
{
    std::string const host = Work() + "/host/" + HostName(buffer);
    if (!std::filesystem::exists(host)) {
        testutil::WriteFile(host, FileData(buffer));
        testutil::WriteFile(LocalPath(false, buffer), FileData(buffer));
    }
}

// The pieces of a transfer of the file: Data Inserts of DDM size less 10
// bytes, Gets of buffer size less 27 bytes (and the one that finds the
// end).
int Requests(bool download, int buffer)
{
    size_t const piece = download ? static_cast<size_t>(buffer - 10) : static_cast<size_t>(buffer - 27);
    return static_cast<int>((FileSize(buffer) + piece - 1) / piece) + (download ? 0 : 1);
}

// One round: the reference's requests and the transfer on the same
// session, the one that goes first changing from round to round (the
// machine's load falls on both alike). The iteration's time is the
// transfer's; the counters hold both (the least of the rounds) and the
// transfer's rate as a share of the reference's.
void BM_Indfile(benchmark::State& state)
{
    bool const download = state.range(0) != 0;
    int const buffer = static_cast<int>(state.range(1));
    Prepare(buffer);
    LINK link(buffer);
    if (!link.Ok) {
        state.SkipWithError("no session to the host simulator");
        return;
    }
    std::string const reference = std::string("BENCH ") + (download ? "GET " : "PUT ") +
                                   std::to_string(Requests(download, buffer)) + " " + std::to_string(buffer - 10) +
                                   " " + HostName(buffer);
    double wall = 0;
    // The reason of a failure (kept: the run's report may read it later).
    static std::string why;
    why.clear();
    benchsupport::PAIRED paired;
    for (auto _ : state) {
        double ours = -1, theirs = -1;
        auto runReference = [&] {
            std::string const word = link.Reference(reference, download, buffer);
            if (word.rfind("BENCH ", 0) == 0)
                theirs = atof(word.c_str() + 6);
        };
        auto runTransfer = [&] {
            double w = 0;
            ours = link.Transfer(download, buffer, &w, &why);
            wall += w;
        };
        if (paired.Rounds() % 2 == 0) {
            runReference();
            runTransfer();
        } else {
            runTransfer();
            runReference();
        }
        if (theirs < 0) {
            state.SkipWithError("the host's requests were not answered");
            return;
        }
        if (ours < 0) {
            // What the run shows of the failure (the round, the reason).
            why = "round " + std::to_string(paired.Rounds() + 1) + ": " + why;
            state.SkipWithError(why.c_str());
            return;
        }
        paired.Add(ours, theirs);
        if (getenv("QOR_INDFILE_ROUNDS"))
            fprintf(stderr, "ROUND %d %d %.3f %.3f\n", download, buffer, ours * 1000, theirs * 1000);
        state.SetIterationTime(ours);
    }
    if (download && testutil::ReadFile(LocalPath(true, buffer)) != testutil::ReadFile(Work() + "/host/" + HostName(buffer)))
        state.SkipWithError("the file arrived changed");
    double const n = double(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(buffer)));
    state.counters["requests"] = Requests(download, buffer);
    double const requests = n * Requests(download, buffer);
    state.counters["turns/req"] = link.OurWakeups.Turns / requests;
    state.counters["ref turns/req"] = link.RefWakeups.Turns / requests;
    state.counters["switches/req"] = link.OurWakeups.Switches / requests;
    state.counters["ref switches/req"] = link.RefWakeups.Switches / requests;
    state.counters["cpu us/req"] = link.OurWakeups.Cpu * 1e6 / requests;
    state.counters["ref cpu us/req"] = link.RefWakeups.Cpu * 1e6 / requests;
    state.counters["main cpu us/req"] = link.OurWakeups.MainCpu * 1e6 / requests;
    state.counters["ref main cpu us/req"] = link.RefWakeups.MainCpu * 1e6 / requests;
    state.counters["ref ms"] = paired.LeastReference() * 1000;
    state.counters["ours ms"] = paired.LeastOurs() * 1000;
    state.counters["wall ms"] = wall * 1000 / n;
    state.counters["rate of ref %"] = paired.Ratio() > 0 ? 100 / paired.Ratio() : 0;
    state.counters["median of ref %"] = paired.MedianRatio() > 0 ? 100 / paired.MedianRatio() : 0;
}

BENCHMARK(BM_Indfile)->Args({1, 4096})->Args({1, 32768})->Args({0, 4096})->Args({0, 32768})->UseManualTime()
    ->Iterations(kRounds)->Unit(benchmark::kMillisecond);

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
    benchsupport::RatioReporter reporter;
    for (char const* args : {"1/4096", "1/32768", "0/4096", "0/32768"})
        reporter.AddCounter(std::string("BM_Indfile/") + args + "/iterations:" + std::to_string(kRounds) +
                                "/manual_time",
                            {"rate of ref %", "median of ref %"}, "rate at least 80");
    int const rc = benchsupport::RunWithRatios(argc, argv, reporter);
    std::error_code ec;
    std::filesystem::remove_all(Work(), ec);
    return rc;
}
