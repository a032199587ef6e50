// The 5250 emulation (peltra), next to references in the same run:
//
// - Screens: 2,000 full 27 x 132 screens (40 input fields, attributes),
//   each one record through PELTRA::conputs onto a real screen (VIO, no
//   painting), next to VIOAPI::WriteCells of the same text row by row.
//   Goal: at most 3 times.
// - HandOver/64K and HandOver/4M: the same records handed over 64 KB and
//   4 MB at a time; goal: within 1.2 times per byte of each other.
// - Road/5250 and Road/TTY: the records through the whole road (the Telnet
//   device, a server thread of this benchmark on 127.0.0.1 sending them as
//   Telnet records), into the 5250 emulation and the same bytes into the
//   TTY emulation (0); timed from Connect until every byte is through.
//   Goal: at most 2 times.
// - Repaint: a forced repaint of the whole screen (a colour scheme
//   switch), next to WriteCells of the same cells. Goal: at most 1.5 times.
#include "bench/support/cpuclock.h"
#include "bench/support/ratio.h"
#include "program/screen/vio.h"
#include "program/session/sessionrunner.h"
#include "tests/plugins/peltra/peltradoubles.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace peltratest;

namespace {

constexpr int kScreens = 2000;
constexpr int kCols = 132, kRows = 27;

// A full 27 x 132 screen, variant v: per row an output field of text, on
// the first 20 rows two input fields with data (40 in all).
Bytes Screen(int v)
{
    Bytes data = B({0x04, 0x20, 0x00, 0x04, 0x11, 0x00, 0x08});
    static int const attrs[] = {0x20, 0x22, 0x28, 0x3A, 0x30, 0x38};
    for (int r = 1; r <= kRows; ++r) {
        data += B({0x11, r, 1, 0x1D, attrs[(r + v) % 6], 0x00, 0x00});
        for (int c = 0; c < 62; ++c)
            data += static_cast<char>(0xC1 + (c + r + v) % 9); // EBCDIC A..I
        if (r <= 20) {
            for (int column : {66, 100}) {
                data += B({0x11, r, column, 0x1D, 0x40, 0x00, 0x24, 0x00, 30});
                for (int c = 0; c < 25; ++c)
                    data += static_cast<char>(0xF0 + (c + r + v) % 10); // digits
            }
        }
    }
    return Record(data);
}

// The screen's module over a real VIO.
class REALEMU final : public RECEMU {
public:
    REALEMU(GRIDVIO& unused, VIO& vio) : RECEMU(unused), Real(vio) {}
    int SwitchSize(int cols, int rows) override
    {
        if (cols > 0 && rows > 0)
            Real.SetWinSize(cols, rows);
        return 0;
    }
    VIO& Real;
};

class NULLCOMM final : public RECCOMM {
public:
    void WriteData(char const*, long) override {}
};

struct REALRIG {
    VIO Vio;
    GRIDVIO Unused;
    NULLCOMM Comm;
    REALEMU Emu{Unused, Vio};
    RECPUBLIC Pub;
    std::unique_ptr<PELTRA> Emul;
    REALRIG()
    {
        Vio.Init(kCols, kRows + 1);
        Pub.Vio = &Vio;
        Pub.Comm = &Comm;
        Pub.Emulation = &Emu;
        SUBSYSINITDATA init;
        init.Public = &Pub;
        Emul.reset(static_cast<PELTRA*>(PELTRA_Initialize(init, 0)));
        Emul->Open("[17]0|37|*|4|0|");
    }
    ~REALRIG() { Emul->Close(); }
    void Give(std::wstring const& text) { Emul->conputs(text.data(), static_cast<long>(text.size())); }
};

std::wstring Wide(Bytes const& record)
{
    std::wstring w;
    w.reserve(record.size() + 1);
    for (unsigned char c : record)
        w += static_cast<wchar_t>(c);
    w += COMM_MARKER_EOR;
    return w;
}

// The screens' rows as the emulation shows them (for the reference).
std::vector<std::vector<std::wstring>> ShownRows()
{
    std::vector<std::vector<std::wstring>> out;
    REALRIG rig;
    for (int v = 0; v < 2; ++v) {
        rig.Give(Wide(Screen(v)));
        std::vector<std::wstring> rows;
        for (int y = 0; y <= kRows; ++y) {
            std::wstring row;
            for (int x = 0; x < kCols; ++x)
                row += static_cast<wchar_t>(rig.Vio.AccessVioCell(x, y, 0)->c);
            rows.push_back(row);
        }
        out.push_back(rows);
    }
    return out;
}

void BM_Screens(benchmark::State& state)
{
    std::wstring const screens[2] = {Wide(Screen(0)), Wide(Screen(1))};
    for (auto _ : state) {
        REALRIG rig;
        for (int i = 0; i < kScreens; ++i)
            rig.Give(screens[i & 1]);
        benchmark::DoNotOptimize(rig.Vio.AccessVioCell(0, 0, 0)->c);
    }
}

void BM_WriteCells(benchmark::State& state)
{
    std::vector<std::vector<std::wstring>> const rows = ShownRows();
    for (auto _ : state) {
        VIO vio;
        vio.Init(kCols, kRows + 1);
        for (int i = 0; i < kScreens; ++i) {
            std::vector<std::wstring> const& screen = rows[static_cast<size_t>(i & 1)];
            for (int y = 0; y <= kRows; ++y)
                vio.WriteCells(0, y, screen[static_cast<size_t>(y)].data(), kCols, (y & 1) ? 0x10 : 0, 2 + (y & 3), 0);
        }
        benchmark::DoNotOptimize(vio.AccessVioCell(0, 0, 0)->c);
    }
}

// The records of all screens as one stream.
std::wstring const& Stream()
{
    static std::wstring const stream = [] {
        std::wstring s;
        // About 4 MB.
        for (int i = 0; s.size() < (4u << 20); ++i)
            s += Wide(Screen(i & 1));
        return s;
    }();
    return stream;
}

void BM_HandOver(benchmark::State& state)
{
    std::wstring const& stream = Stream();
    size_t const piece = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        REALRIG rig;
        for (size_t at = 0; at < stream.size(); at += piece) {
            size_t const n = std::min(piece, stream.size() - at);
            rig.Emul->conputs(stream.data() + at, static_cast<long>(n));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_Repaint(benchmark::State& state)
{
    REALRIG rig;
    rig.Give(Wide(Screen(0)));
    int scheme = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            scheme = scheme == 0 ? 4 : 0;
            rig.Emul->SetParm(scheme ? "[17]0|37|*|4|0|" : "[17]0|37|*|0|0|");
        }
    }
}

void BM_RepaintWriteCells(benchmark::State& state)
{
    std::vector<std::wstring> const rows = ShownRows()[0];
    VIO vio;
    vio.Init(kCols, kRows + 1);
    int k = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i, ++k) {
            for (int y = 0; y <= kRows; ++y)
                vio.WriteCells(0, y, rows[static_cast<size_t>(y)].data(), kCols, 0, (k & 1) ? 10 : 2, 0);
        }
    }
}

// A Telnet server for one connection: BINARY and EOR both ways, then the
// records, each ended by IAC EOR (0xFF doubled), then the end.
class SERVER {
public:
    explicit SERVER(std::string const& wire) : Wire(wire)
    {
        Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(Listener, 1);
        getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        Thread = std::thread([this] { Serve(); });
    }
    ~SERVER()
    {
        shutdown(Listener, SHUT_RDWR);
        Thread.join();
        close(Listener);
    }
    int Port = 0;

private:
    void Serve()
    {
        int const c = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        for (size_t at = 0; at < Wire.size();) {
            ssize_t const n = send(c, Wire.data() + at, Wire.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        shutdown(c, SHUT_WR);
        char buf[4096];
        while (read(c, buf, sizeof buf) > 0) {
        }
        close(c);
    }
    int Listener = -1;
    std::string Wire;
    std::thread Thread;
};

struct ROADDATA {
    std::string Wire;
    size_t Bytes = 0; // data bytes (what the device hands on)
};

ROADDATA const& Road()
{
    static ROADDATA const road = [] {
        ROADDATA r;
        r.Wire = "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x19\xff\xfd\x19"; // WILL/DO BINARY, WILL/DO EOR
        for (int i = 0; i < kScreens; ++i) {
            Bytes const record = Screen(i & 1);
            r.Bytes += record.size();
            for (char c : record) {
                r.Wire += c;
                if (c == '\xff')
                    r.Wire += c;
            }
            r.Wire += "\xff\xef";
        }
        return r;
    }();
    return road;
}

void BM_Road(benchmark::State& state)
{
    using CLOCK = std::chrono::steady_clock;
    int const emulation = static_cast<int>(state.range(0));
    ROADDATA const& road = Road();
    HEADLESSSESSION::StartPlatform();
    double cpu = 0;
    for (auto _ : state) {
        auto server = std::make_shared<SERVER>(road.Wire);
        std::string const parm = "[3]" + std::to_string(server->Port) + "|";
        HEADLESSSESSION run({.Device = 3, .DeviceParm = parm.c_str(), .Emulation = emulation, .Columns = kCols,
                             .Rows = kRows + 1});
        if (!run.IsOpen()) {
            state.SkipWithError("no session (the stage's plug-ins?)");
            return;
        }
        SESSION& s = run.Session();
        uint32_t const before = s.CommLayer.Counter(0);
        double const cpu0 = benchsupport::CpuSeconds();
        auto const start = CLOCK::now();
        s.CommLayer.Connect("127.0.0.1");
        bool const done = run.RunUntil(
            [&] {
                return static_cast<uint32_t>(s.CommLayer.Counter(0) - before) >= road.Bytes &&
                       s.CommLayer.QueryNumAvail() == 0 && !s.HasVioBracket();
            },
            600000);
        state.SetIterationTime(std::chrono::duration<double>(CLOCK::now() - start).count());
        cpu += benchsupport::CpuSeconds() - cpu0;
        if (!done) {
            state.SkipWithError("the records did not arrive");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * road.Bytes));
    state.counters["cpu ms/MB"] = cpu * 1000 / (double(state.iterations()) * double(road.Bytes) / 1e6);
}

BENCHMARK(BM_Screens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOver)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintWriteCells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Road)->Arg(17)->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_Screens", "BM_WriteCells");
    reporter.AddPair("BM_HandOver/4194304", "BM_HandOver/65536");
    reporter.AddPair("BM_Repaint", "BM_RepaintWriteCells");
    reporter.AddPair("BM_Road/17/iterations:3/manual_time", "BM_Road/0/iterations:3/manual_time");
    return benchsupport::RunWithRatios(argc, argv, reporter);
}
