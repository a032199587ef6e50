// The 3270 emulation (farrond) on the whole road, next to the VT emulation
// in the same run:
//
// - Road/11: 2,000 full-screen Erase/Writes (24 x 80, 40 fields with SFE
//   colours and highlighting, two screens in turn), each a Telnet record
//   from a server thread of this benchmark on 127.0.0.1, through the Telnet
//   device and the session's road into the 3270 emulation; timed from
//   Connect until every byte is through and drawn.
// - Road/18: the same 1,920 characters the 3270 screen shows, as one plain
//   screen each time ("ESC [ H" and the text), through the same device into
//   the VT emulation (xterm).
//   Goal: Road/11 at most 1.5 times Road/18.
// - Module: the same records straight into the module over a real screen,
//   without the road: the module's own share.
#include "bench/support/cpuclock.h"
#include "bench/support/ratio.h"
#include "program/session/sessionrunner.h"
#include "tests/outside/farrond/farronddoubles.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace farrondtest;

namespace {

constexpr int kScreens = 2000;

// SFE: the field attribute, a colour and a highlighting.
Bytes Sfe(int attribute, int color, int highlight)
{
    return B({0x29, 0x03, 0xC0, Code(attribute), 0x42, color, 0x41, highlight});
}

// A full 24 x 80 screen, variant v: on each of the first 20 rows a
// protected label field and an input field with data (40 fields), below
// them four rows of text.
Bytes Screen(int v)
{
    Bytes data = B({0xF5, 0xC3});
    static int const colors[] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7};
    for (int r = 0; r < 20; ++r) {
        data += SBA(r, 0) + Sfe(0x20, colors[(r + v) % 7], 0x00);
        for (int c = 1; c < 36; ++c)
            data += static_cast<char>(0xC1 + (c + r + v) % 9); // EBCDIC A..I
        data += SBA(r, 36) + Sfe(0x00, colors[(r + v + 3) % 7], (r & 1) ? 0xF4 : 0x00);
        for (int c = 37; c < 80; ++c)
            data += static_cast<char>(0xF0 + (c + r + v) % 10); // digits
    }
    data += SBA(20, 0) + Sfe(0x28, 0xF7, 0x00);
    for (int i = 1; i < 4 * 80; ++i)
        data += static_cast<char>(0x81 + (i + v) % 9); // a..i
    return data + SBA(0, 37) + IC();
}

// The text the 3270 screen shows for each variant, as one VT screen.
std::vector<std::string> const& PlainScreens()
{
    static std::vector<std::string> const screens = [] {
        std::vector<std::string> out;
        for (int v = 0; v < 2; ++v) {
            RIG rig;
            rig.Host(Screen(v));
            std::string text = "\x1b[H";
            for (int y = 0; y < 24; ++y) {
                std::string row = rig.Row(y);
                row.resize(80, ' ');
                text += row;
            }
            out.push_back(text);
        }
        return out;
    }();
    return screens;
}

// A Telnet server for one connection: the options it asks for first (and,
// when they name END-OF-RECORD, the client's agreement to records both
// ways waited for), then what it is given, then the end.
class SERVER {
public:
    SERVER(std::string const& options, std::string const& wire) : Options(options), Wire(wire)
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
        (void)!send(c, Options.data(), Options.size(), MSG_NOSIGNAL);
        if (Options.find("\xff\xfd\x19") != std::string::npos) {
            std::string seen;
            auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < end &&
                   (seen.find("\xff\xfb\x19") == std::string::npos || seen.find("\xff\xfd\x19") == std::string::npos)) {
                pollfd p{c, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    char buf[512];
                    ssize_t const n = read(c, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    seen.append(buf, static_cast<size_t>(n));
                }
            }
        }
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
    std::string Options, Wire;
    std::thread Thread;
};

// Row 0 as the last screen sent leaves it.
std::string Expected(int emulation)
{
    std::string const& plain = PlainScreens()[(kScreens - 1) & 1];
    std::string row = plain.substr(3, 80);
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    (void)emulation;
    return row;
}

struct ROADDATA {
    std::string Options; // the Telnet options asked for first
    std::string Wire;
    size_t Bytes = 0; // data bytes (what the device hands on)
};

ROADDATA const& Road(int emulation)
{
    static ROADDATA const tn3270 = [] {
        ROADDATA r;
        // WILL/DO BINARY, WILL/DO EOR (the NULs are part of it).
        r.Options = B({0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x19, 0xFF, 0xFD, 0x19});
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
    static ROADDATA const vt = [] {
        ROADDATA r;
        for (int i = 0; i < kScreens; ++i)
            r.Wire += PlainScreens()[static_cast<size_t>(i & 1)];
        r.Bytes = r.Wire.size();
        return r;
    }();
    return emulation == 11 ? tn3270 : vt;
}

void BM_Road(benchmark::State& state)
{
    using CLOCK = std::chrono::steady_clock;
    int const emulation = static_cast<int>(state.range(0));
    ROADDATA const& road = Road(emulation);
    HEADLESSSESSION::StartPlatform();
    double cpu = 0;
    for (auto _ : state) {
        auto server = std::make_shared<SERVER>(road.Options, road.Wire);
        std::string const parm = "[3]" + std::to_string(server->Port) + "|";
        HEADLESSSESSION run({.Device = 3, .DeviceParm = parm.c_str(), .Emulation = emulation, .Columns = 80,
                             .Rows = emulation == 11 ? 25 : 24});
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
        // The last record's end may come a moment after its bytes: the time
        // runs until the last screen is shown (a record not taken would
        // leave the device's status text there).
        bool const shown = done && run.RunUntil([&] { return run.Row(0) == Expected(emulation); }, 5000);
        state.SetIterationTime(std::chrono::duration<double>(CLOCK::now() - start).count());
        cpu += benchsupport::CpuSeconds() - cpu0;
        if (!done) {
            state.SkipWithError("the screens did not arrive");
            return;
        }
        if (!shown) {
            state.SkipWithError("the screen is not the last one sent");
            return;
        }

    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * road.Bytes));
    state.counters["cpu ms"] = cpu * 1000 / double(state.iterations());
}

// The module alone: the same records straight into conputs over a real
// screen (no road), for the share of the road's time that is the module's.
void BM_Module(benchmark::State& state)
{
    std::wstring screens[2];
    for (int v = 0; v < 2; ++v) {
        for (unsigned char c : Screen(v))
            screens[v] += static_cast<wchar_t>(c);
        screens[v] += COMM_MARKER_EOR;
    }
    RIG rig;
    for (auto _ : state) {
        for (int i = 0; i < kScreens; ++i)
            rig.F().conputs(screens[i & 1].data(), static_cast<long>(screens[i & 1].size()));
    }
}
BENCHMARK(BM_Module)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Road)->Arg(11)->Arg(18)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_Road/11/iterations:3/manual_time", "BM_Road/18/iterations:3/manual_time");
    return benchsupport::RunWithRatios(argc, argv, reporter);
}
