// The 5250 emulation (peltra), next to references in the same run:
//
// - Screens: 2,000 full 27 x 132 screens (40 input fields, attributes),
//   each one record through PELTRA::conputs onto a real screen (VIO, no
//   painting), next to VIOAPI::WriteCells of the same text row by row,
//   the two turn about in rounds on the thread's CPU clock ("ratio": the
//   least time of each). Goal: at most 3 times.
// - HandOver/64K and HandOver/4M: the same records handed over 64 KB and
//   4 MB at a time; goal: within 1.2 times per byte of each other.
// - Road/5250 and Road/TTY: the records through the whole road (the Telnet
//   device, a server thread of this benchmark on 127.0.0.1 sending them as
//   Telnet records, each in a write of its own as a host answers), into
//   the 5250 emulation and the same bytes into the TTY emulation (0);
//   timed from Connect until every byte is through (and the 5250 emulation
//   shows the last screen). Goal: at most 2 times. "turns/record": the
//   turns of the main thread the reader's notifications took (1029) per
//   record; goal: under a quarter (the reader hands over many records at a
//   time, not one each).
// - Repaint: a forced repaint of the whole screen (a colour scheme
//   switch), next to WriteCells of the same cells, turn about in rounds
//   as the screens. Goal: at most 1.5 times.
// - KeyToField/5250 and KeyToField/VT: a letter typed into a field through
//   the emulation layer's ProcessKey until the cell and the cursor's place
//   on the status row are on the screen, next to the xterm emulation
//   (corvane) writing the same letter and moving the cursor back
//   (conputws), each in a headless session. Goal: at most 2 times.
// - AidRoundTrip/5250 and AidRoundTrip/Echo: Enter through the Telnet
//   device to a host thread of this benchmark on 127.0.0.1, which answers
//   with a new screen, until that screen is drawn; next to one byte through
//   the same device echoed by the same thread into the TTY emulation. The
//   median of 200 round trips each. Goal: at most 2 times.
//
// "bench_peltra --count N" and "--count-repaint N" count instead (see
// CountScreens and CountRepaints below).
#include "bench/support/cpuclock.h"
#include "bench/support/paired.h"
#include "bench/support/ratio.h"
#include "platform/events/queue.h"
#include "program/screen/vio.h"
#include "program/session/sessionrunner.h"
#include "tests/plugins/peltra/peltradoubles.h"
#include "tests/program/screen/keyevents.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// Ours and the reference turn about, each round on this thread's CPU
// clock (support/paired.h): the 2,000 screens through the emulation, and
// WriteCells of the same rows.
void BM_Screens(benchmark::State& state)
{
    std::wstring const screens[2] = {Wide(Screen(0)), Wide(Screen(1))};
    std::vector<std::vector<std::wstring>> const rows = ShownRows();
    auto ours = [&] {
        REALRIG rig;
        for (int i = 0; i < kScreens; ++i)
            rig.Give(screens[i & 1]);
        benchmark::DoNotOptimize(rig.Vio.AccessVioCell(0, 0, 0)->c);
    };
    auto reference = [&] {
        VIO vio;
        vio.Init(kCols, kRows + 1);
        for (int i = 0; i < kScreens; ++i) {
            std::vector<std::wstring> const& screen = rows[static_cast<size_t>(i & 1)];
            for (int y = 0; y <= kRows; ++y)
                vio.WriteCells(0, y, screen[static_cast<size_t>(y)].data(), kCols, (y & 1) ? 0x10 : 0, 2 + (y & 3), 0);
        }
        benchmark::DoNotOptimize(vio.AccessVioCell(0, 0, 0)->c);
    };
    benchsupport::PAIRED paired;
    for (auto _ : state) {
        paired.Round(benchsupport::ThreadSeconds, ours, reference);
        state.SetIterationTime(paired.LastOurs());
    }
    paired.Report(state);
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

// A forced repaint of the whole screen (a colour scheme switch) and
// WriteCells of the same cells, turn about in rounds of 100 each on this
// thread's CPU clock.
void BM_Repaint(benchmark::State& state)
{
    REALRIG rig;
    rig.Give(Wide(Screen(0)));
    std::vector<std::wstring> const rows = ShownRows()[0];
    VIO vio;
    vio.Init(kCols, kRows + 1);
    int scheme = 0, k = 0;
    auto ours = [&] {
        for (int i = 0; i < 100; ++i) {
            scheme = scheme == 0 ? 4 : 0;
            rig.Emul->SetParm(scheme ? "[17]0|37|*|4|0|" : "[17]0|37|*|0|0|");
        }
    };
    auto reference = [&] {
        for (int i = 0; i < 100; ++i, ++k) {
            for (int y = 0; y <= kRows; ++y)
                vio.WriteCells(0, y, rows[static_cast<size_t>(y)].data(), kCols, 0, (k & 1) ? 10 : 2, 0);
        }
    };
    benchsupport::PAIRED paired;
    for (auto _ : state) {
        paired.Round(benchsupport::ThreadSeconds, ours, reference);
        state.SetIterationTime(paired.LastOurs());
    }
    paired.Report(state);
}

// WILL and DO BINARY, WILL and DO EOR (the option BINARY is a NUL byte:
// the string's length is given).
std::string const kNegotiation("\xff\xfb\x00\xff\xfd\x00\xff\xfb\x19\xff\xfd\x19", 12);

// A Telnet server for one connection: BINARY and EOR both ways, then the
// records, each ended by IAC EOR (0xFF doubled) and sent by a write of its
// own, then the end.
class SERVER {
public:
    explicit SERVER(std::vector<std::string> const& wire) : Wire(wire)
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
        bool open = true;
        for (std::string const& piece : Wire) {
            for (size_t at = 0; open && at < piece.size();) {
                ssize_t const n = send(c, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
                open = n > 0;
                at += open ? static_cast<size_t>(n) : 0;
            }
        }
        shutdown(c, SHUT_WR);
        char buf[4096];
        while (read(c, buf, sizeof buf) > 0) {
        }
        close(c);
    }
    int Listener = -1;
    std::vector<std::string> Wire;
    std::thread Thread;
};

struct ROADDATA {
    std::vector<std::string> Wire; // the negotiation, then one record each
    size_t Bytes = 0;              // data bytes (what the device hands on)
};

ROADDATA const& Road()
{
    static ROADDATA const road = [] {
        ROADDATA r;
        r.Wire.push_back(kNegotiation);
        for (int i = 0; i < kScreens; ++i) {
            Bytes const record = Screen(i & 1);
            r.Bytes += record.size();
            std::string wire;
            for (char c : record) {
                wire += c;
                if (c == '\xff')
                    wire += c;
            }
            wire += "\xff\xef";
            r.Wire.push_back(std::move(wire));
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
    std::wstring const lastRow = ShownRows()[(kScreens - 1) & 1][0];
    double cpu = 0;
    uint64_t turns = 0;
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
        uint64_t const turns0 = s.RoadStats().Messages;
        double const cpu0 = benchsupport::CpuSeconds();
        auto const start = CLOCK::now();
        s.CommLayer.Connect("127.0.0.1");
        bool const done = run.RunUntil(
            [&] {
                return static_cast<uint32_t>(s.CommLayer.Counter(0) - before) >= road.Bytes &&
                       s.CommLayer.QueryNumAvail() == 0 && !s.HasVioBracket();
            },
            600000);
        // The 5250 emulation shows the last screen only when the records
        // came with their ends (the Telnet options agreed); the last end
        // may come a moment after its bytes, and the time runs until then.
        auto lastShown = [&] {
            std::wstring row;
            for (int x = 0; x < kCols; ++x)
                row += static_cast<wchar_t>(s.Screen.AccessVioCell(x, 0, 0)->c);
            return row == lastRow;
        };
        bool const shown = emulation != 17 || (done && run.RunUntil(lastShown, 5000));
        state.SetIterationTime(std::chrono::duration<double>(CLOCK::now() - start).count());
        cpu += benchsupport::CpuSeconds() - cpu0;
        turns += s.RoadStats().Messages - turns0;
        if (!done) {
            state.SkipWithError("the records did not arrive");
            return;
        }
        if (!shown) {
            state.SkipWithError("the last screen is not shown");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * road.Bytes));
    state.counters["cpu ms/MB"] = cpu * 1000 / (double(state.iterations()) * double(road.Bytes) / 1e6);
    state.counters["turns/record"] = double(turns) / (double(state.iterations()) * kScreens);
}

// Runs the main loop at once until cond holds (false after ms): no sleep
// between turns, so a round trip is timed to the microsecond.
bool Spin(std::function<bool()> const& cond, int ms)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        plat::ProcessPendingEvents(4096);
    }
    return true;
}

// A 5250 screen with one input field of 40 positions at row 5, column 10
// and a title in row 1, the keyboard open for a read of modified fields.
Bytes FieldScreen(char const* title)
{
    return Record(kClear + Wtd(0x00, 0x08, Sba(1, 2) + Ebcdic(title) + Sba(5, 9) + Sf(0x4000, 0x24, 40)) + kReadMdt,
                  3);
}

void BM_KeyToField(benchmark::State& state)
{
    bool const vt = state.range(0) == 18;
    HEADLESSSESSION::StartPlatform();
    HEADLESSSESSION run({.Emulation = static_cast<int>(state.range(0)), .Columns = 80, .Rows = 25});
    if (!run.IsOpen()) {
        state.SkipWithError("no session (the stage's plug-ins?)");
        return;
    }
    SESSION& s = run.Session();
    KEYBOARDEVENT const keys[2] = {keytest::Char(0x1E, 'a'), keytest::Char(0x30, 'b')};
    wchar_t const* const texts[2] = {L"a\x1b[5;11H", L"b\x1b[5;11H"};
    if (!vt) {
        std::wstring const screen = Wide(FieldScreen("KEYS"));
        s.EmuLayer.conputws(screen.data(), static_cast<long>(screen.size()));
    }
    if (vt)
        s.EmuLayer.conputws(L"\x1b[5;11H", 7);
    size_t i = 0;
    for (auto _ : state) {
        if (vt)
            s.EmuLayer.conputws(texts[i & 1], 8);
        else
            s.EmuLayer.ProcessKey(keys[i & 1]);
        ++i;
    }
    // The last letter is on the screen (in the 5250's field, which the keys
    // went round).
    int x = 0, y = 0;
    s.Screen.GetCursorPos(&x, &y);
    int const at = vt ? 10 : 9 + static_cast<int>((i - 1) % 40);
    if (s.Screen.AccessVioCell(at, 4, 0)->c != ((i - 1) & 1 ? 'b' : 'a'))
        state.SkipWithError("the letter is not on the screen");
}

// A host on 127.0.0.1 for the round trips: with records (BINARY and EOR
// both ways) it answers each record of the client with the next of two
// screens; without, it echoes every byte.
class RESPONDER {
public:
    explicit RESPONDER(bool records) : Records(records)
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
    ~RESPONDER()
    {
        Stop = true;
        shutdown(Listener, SHUT_RDWR);
        if (Connection >= 0)
            shutdown(Connection, SHUT_RDWR);
        Thread.join();
        close(Listener);
    }
    int Port = 0;

private:
    static std::string Framed(Bytes const& record)
    {
        std::string out;
        for (char c : record) {
            out += c;
            if (c == '\xff')
                out += c;
        }
        return out + "\xff\xef";
    }
    void Send(std::string const& bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t const n = send(Connection, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += static_cast<size_t>(n);
        }
    }
    void Serve()
    {
        Connection = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Connection < 0)
            return;
        int one = 1;
        setsockopt(Connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string const screens[2] = {Framed(FieldScreen("SCREEN A")), Framed(FieldScreen("SCREEN B"))};
        int next = 1;
        if (Records) {
            // The screen once the client has agreed to records both ways.
            Send(kNegotiation);
            std::string heard;
            while (!Stop && (heard.find("\xff\xfd\x19") == std::string::npos ||
                             heard.find("\xff\xfb\x19") == std::string::npos)) {
                char some[256];
                ssize_t const n = read(Connection, some, sizeof some);
                if (n <= 0)
                    return;
                heard.append(some, static_cast<size_t>(n));
            }
            Send(screens[0]);
        }
        bool iac = false;
        char buf[4096];
        while (!Stop) {
            ssize_t const n = read(Connection, buf, sizeof buf);
            if (n <= 0)
                break;
            if (!Records) {
                Send(std::string(buf, static_cast<size_t>(n)));
                continue;
            }
            // A record's end (IAC EOR) is answered with the other screen.
            for (ssize_t k = 0; k < n; ++k) {
                unsigned char const c = static_cast<unsigned char>(buf[k]);
                if (iac) {
                    iac = false;
                    if (c == 0xEF) {
                        Send(screens[next]);
                        next ^= 1;
                    }
                } else if (c == 0xFF) {
                    iac = true;
                }
            }
        }
        close(Connection);
    }
    bool Records;
    int Listener = -1;
    std::atomic<int> Connection{-1};
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

void BM_AidRoundTrip(benchmark::State& state)
{
    bool const records = state.range(0) == 17;
    HEADLESSSESSION::StartPlatform();
    for (auto _ : state) {
        RESPONDER host(records);
        std::string const parm = "[3]" + std::to_string(host.Port) + "|";
        // Wide enough that the echoed letters never wrap.
        HEADLESSSESSION run({.Device = 3, .DeviceParm = parm.c_str(), .Emulation = static_cast<int>(state.range(0)),
                             .Columns = records ? 80 : 240, .Rows = 25});
        if (!run.IsOpen()) {
            state.SkipWithError("no session (the stage's plug-ins?)");
            return;
        }
        SESSION& s = run.Session();
        s.CommLayer.Connect("127.0.0.1");
        char const* const titles[2] = {" SCREEN A", " SCREEN B"};
        if (records && !Spin([&] { return run.Row(0) == titles[0]; }, 20000)) {
            state.SkipWithError("no first screen");
            return;
        }
        // Connected, and the device's status line shown (the echoes go on
        // the row after it).
        if (!records && !Spin(
                            [&] {
                                int x = 0, y = 0;
                                s.Screen.GetCursorPos(&x, &y);
                                return s.CommLayer.QueryOnline() == 1 && y == 1 && run.Row(0).find("CONNECT") != std::string::npos;
                            },
                            20000)) {
            state.SkipWithError("not connected");
            return;
        }
        std::vector<double> times;
        KEYBOARDEVENT const enter = keytest::Key(keytest::scan::Return);
        // The round trip ends when the screen shows the answer: the new
        // title's last letter, or the echoed letter at the cursor.
        for (int i = 0; i < 200; ++i) {
            int x = 0, y = 0;
            s.Screen.GetCursorPos(&x, &y);
            wchar_t const letter = static_cast<wchar_t>('a' + i % 26);
            auto const start = std::chrono::steady_clock::now();
            bool done;
            if (records) {
                s.EmuLayer.ProcessKey(enter);
                uint16_t const title = (i + 1) & 1 ? 'B' : 'A';
                done = Spin([&] { return s.Screen.AccessVioCell(8, 0, 0)->c == title; }, 20000);
            } else {
                s.FeedKey(letter, false);
                done = Spin([&] { return s.Screen.AccessVioCell(x, y, 0)->c == letter; }, 20000);
            }
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (!done) {
                state.SkipWithError("no answer");
                return;
            }
        }
        std::nth_element(times.begin(), times.begin() + 100, times.end());
        state.SetIterationTime(times[100]);
        state.counters["median us"] = times[100] * 1e6;
    }
}

BENCHMARK(BM_Screens)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOver)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Road)->Arg(17)->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyToField)->Arg(17)->Arg(18)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AidRoundTrip)->Arg(17)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

// A digest (FNV-1a) of every cell of the screen: character, attribute and
// colours.
static uint64_t CellsDigest(VIO& vio)
{
    uint64_t digest = 1469598103934665603ull;
    for (int y = 0; y <= kRows; ++y) {
        for (int x = 0; x < kCols; ++x) {
            VIOCELL const* cell = vio.AccessVioCell(x, y, 0);
            for (uint64_t v : {uint64_t(cell->c), uint64_t(cell->attrib), uint64_t(cell->fore), uint64_t(cell->back)})
                digest = (digest ^ v) * 1099511628211ull;
        }
    }
    return digest;
}

// "--count N": N screens through the emulation, then the same rows by
// WriteCells, each pass alone between callgrind's collection toggles
// (valgrind --tool=callgrind --collect-atstart=no), for the instructions
// of each; prints a digest of the screen's cells (two builds that draw
// the screens alike print the same).
static int CountScreens(int n)
{
    std::wstring const screens[2] = {Wide(Screen(0)), Wide(Screen(1))};
    std::vector<std::vector<std::wstring>> const rows = ShownRows();
    REALRIG rig;
    for (int i = 0; i < 4; ++i)
        rig.Give(screens[i & 1]);
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < n; ++i)
        rig.Give(screens[i & 1]);
    CALLGRIND_TOGGLE_COLLECT;
    VIO vio;
    vio.Init(kCols, kRows + 1);
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < n; ++i) {
        std::vector<std::wstring> const& screen = rows[static_cast<size_t>(i & 1)];
        for (int y = 0; y <= kRows; ++y)
            vio.WriteCells(0, y, screen[static_cast<size_t>(y)].data(), kCols, (y & 1) ? 0x10 : 0, 2 + (y & 3), 0);
    }
    CALLGRIND_TOGGLE_COLLECT;
    printf("%d screens; cells digest %016llx\n", n, static_cast<unsigned long long>(CellsDigest(rig.Vio)));
    return 0;
}

// "--count-repaint N": N forced repaints (scheme switches), then N times
// WriteCells of the same cells, between the same toggles as --count;
// prints a digest of the screen's cells after the last repaint.
static int CountRepaints(int n)
{
    REALRIG rig;
    rig.Give(Wide(Screen(0)));
    std::vector<std::wstring> const rows = ShownRows()[0];
    VIO vio;
    vio.Init(kCols, kRows + 1);
    char const* const schemes[2] = {"[17]0|37|*|0|0|", "[17]0|37|*|4|0|"};
    for (int i = 0; i < 4; ++i)
        rig.Emul->SetParm(schemes[i & 1]);
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < n; ++i)
        rig.Emul->SetParm(schemes[i & 1]);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < n; ++i) {
        for (int y = 0; y <= kRows; ++y)
            vio.WriteCells(0, y, rows[static_cast<size_t>(y)].data(), kCols, 0, (i & 1) ? 10 : 2, 0);
    }
    CALLGRIND_TOGGLE_COLLECT;
    printf("%d repaints; cells digest %016llx\n", n, static_cast<unsigned long long>(CellsDigest(rig.Vio)));
    return 0;
}

int main(int argc, char** argv)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    if (argc == 3 && strcmp(argv[1], "--count") == 0)
        return CountScreens(atoi(argv[2]));
    if (argc == 3 && strcmp(argv[1], "--count-repaint") == 0)
        return CountRepaints(atoi(argv[2]));
    benchsupport::RatioReporter reporter;
    reporter.AddCounter("BM_Screens/iterations:30/manual_time", {"ratio", "ratio med"}, "ratio at most 3");
    reporter.AddPair("BM_HandOver/4194304", "BM_HandOver/65536");
    reporter.AddCounter("BM_Repaint/iterations:200/manual_time", {"ratio", "ratio med"}, "ratio at most 1.5");
    reporter.AddPair("BM_Road/17/iterations:3/manual_time", "BM_Road/0/iterations:3/manual_time");
    reporter.AddPair("BM_KeyToField/17", "BM_KeyToField/18");
    reporter.AddPair("BM_AidRoundTrip/17/iterations:1/manual_time", "BM_AidRoundTrip/0/iterations:1/manual_time");
    return benchsupport::RunWithRatios(argc, argv, reporter);
}
