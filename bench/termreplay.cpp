// termreplay: the terminal workload streams (gen.py's files) through a
// headless session with the xterm emulation (corvane, id 18), for exact
// instruction counts under callgrind and for comparing what two builds make
// of the same bytes.
//
//   termreplay [--direct] [--nowatch] [--mb N] [--piece N] [--scrollback N] [--capture FILE]
//              <stream.bin> <cols> <rows>
//
// Road (the default): the stream goes in through the loopback device and
// the whole received-data road (the reader thread, decoding, the checks,
// the capture buffer, the emulation, the screen and the scroll-back) until
// every byte is on the screen. --direct: the stream is decoded first and
// handed to the emulation in pieces of 4096 characters (the emulation and
// the screen alone). --mb takes the stream's first N MB (default 4).
// --piece N: on the road, the stream goes in pieces of N bytes, each taken
// whole before the next comes (the reads are cut there at least).
// The road has the transfer bundles with triggers (Zmodem, Kermit) and the
// profile's automatic download on, as the program has them: the automatic
// start watches every received character. --nowatch: the automatic
// download is off (the road without the watch).
// --scrollback N: the scroll-back keeps N lines (0 .. 64000; by default
// the profile's). --capture FILE: the capture buffer's bytes are written
// to FILE.
//
// Under callgrind (--collect-atstart=no) only the replay itself is counted:
//   valgrind --tool=callgrind --collect-atstart=no --separate-threads=yes
//       build/bench/termreplay sgr_heavy_80x24.bin 80 24
//
// At the end it prints the scroll-back's lines and bytes per line and a
// digest of the screen's cells, every stored line's cells and text, and the
// capture buffer's bytes: two builds that treat the stream alike print the
// same digest.
#include "bench/support/emufeed.h"
#include "program/session/sessionrunner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace {

struct DIGEST {
    uint64_t H = 1469598103934665603ull;
    void Add(void const* data, size_t n)
    {
        auto const* p = static_cast<unsigned char const*>(data);
        for (size_t i = 0; i < n; ++i)
            H = (H ^ p[i]) * 1099511628211ull;
    }
};

} // namespace

int main(int argc, char** argv)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    bool direct = false;
    bool watch = true;
    double mb = 4;
    size_t piece = 0;
    char const* captureFile = nullptr;
    int scrollback = -1;
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; ++a) {
        if (std::strcmp(argv[a], "--direct") == 0)
            direct = true;
        else if (std::strcmp(argv[a], "--nowatch") == 0)
            watch = false;
        else if (std::strcmp(argv[a], "--capture") == 0 && a + 1 < argc)
            captureFile = argv[++a];
        else if (std::strcmp(argv[a], "--piece") == 0 && a + 1 < argc)
            piece = std::strtoul(argv[++a], nullptr, 10);
        else if (std::strcmp(argv[a], "--scrollback") == 0 && a + 1 < argc)
            scrollback = std::atoi(argv[++a]);
        else if (std::strcmp(argv[a], "--mb") == 0 && a + 1 < argc)
            mb = std::atof(argv[++a]);
        else
            break;
    }
    if (argc - a != 3) {
        std::fprintf(stderr,
                     "usage: termreplay [--direct] [--nowatch] [--mb N] [--piece N] [--scrollback N] [--capture FILE] <stream.bin> "
                     "<cols> <rows>\n");
        return 2;
    }
    std::ifstream in(argv[a], std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) {
        std::fprintf(stderr, "termreplay: no stream in %s\n", argv[a]);
        return 1;
    }
    data.resize(std::min(data.size(), size_t(mb * 1024 * 1024)));

    HEADLESSSESSION::StartPlatform();
    HEADLESSSESSION::OPTIONS o;
    o.Device = 5;
    o.Emulation = 18;
    o.Columns = std::atoi(argv[a + 1]);
    o.Rows = std::atoi(argv[a + 2]);
    o.CodePage = 1000;
    HEADLESSSESSION run(o);
    if (!run.IsOpen()) {
        std::fprintf(stderr, "termreplay: no session (the stage's plug-ins?)\n");
        return 1;
    }
    SESSION& s = run.Session();
    // The capture holds the stream's text alone: no heading with the date
    // and the time of the connection, so the digest is the same each run.
    s.Prof.data.CaptHeading = 0;
    s.Prof.data.ZAutoDownload = watch ? 1 : 0;
    bool const watched = s.TransferLayer.AutoStartActive();
    if (scrollback >= 0)
        s.Scrollback.MakeScrollback(scrollback, nullptr);

    if (direct) {
        std::wstring const wide = benchsupport::DecodeUtf8(data);
        CALLGRIND_TOGGLE_COLLECT;
        benchsupport::FeedEmulation(s, wide);
        CALLGRIND_TOGGLE_COLLECT;
    } else {
        CALLGRIND_TOGGLE_COLLECT;
        bool fed = true;
        if (piece == 0)
            fed = run.Feed(data) && run.WaitIdle(600000);
        for (size_t at = 0; piece > 0 && fed && at < data.size(); at += piece)
            fed = run.Feed(data.data() + at, std::min(piece, data.size() - at)) && run.WaitIdle(600000);
        CALLGRIND_TOGGLE_COLLECT;
        if (!fed) {
            std::fprintf(stderr, "termreplay: the road did not finish\n");
            return 1;
        }
    }

    DIGEST screen, lines, capture;
    int width = 0, height = 0;
    s.Screen.GetWinSize(&width, &height);
    std::vector<VIOCELL> cells(size_t(width) + 1);
    for (int y = 0; y < height; ++y) {
        int count = width;
        s.Screen.GetCells(cells.data(), &count, 0, y);
        screen.Add(cells.data(), size_t(count) * sizeof(VIOCELL));
        std::string const text = ScreenRowText(s.Screen, y);
        screen.Add(text.data(), text.size());
    }
    SCROLLBACKBUFFER& sb = s.Scrollback;
    int const kept = sb.QueryFilled();
    size_t packed = 0;
    std::vector<VIOCELL> line(4096);
    for (int i = 0; i < kept; ++i) {
        int const n = sb.UnpackLine(i, line.data(), int(line.size()));
        lines.Add(line.data(), size_t(n) * sizeof(VIOCELL));
        std::u32string text;
        sb.GetLineText(i, text);
        lines.Add(text.data(), text.size() * sizeof(char32_t));
        packed += sb.LineBytes(i);
    }
    std::string const captured = s.Capture.Copy();
    capture.Add(captured.data(), captured.size());
    if (captureFile)
        std::ofstream(captureFile, std::ios::binary) << captured;
    std::printf("%s bytes %zu lines %d packed/line %.1f memory/line %.1f screen %016llx scrollback %016llx "
                "capture %zu %016llx\n",
                watched ? "watched" : "unwatched", data.size(), kept, kept ? double(packed) / kept : 0.0, kept ? double(sb.MemoryUsed()) / kept : 0.0,
                static_cast<unsigned long long>(screen.H), static_cast<unsigned long long>(lines.H), captured.size(),
                static_cast<unsigned long long>(capture.H));
    std::fflush(stdout);
    return 0;
}
