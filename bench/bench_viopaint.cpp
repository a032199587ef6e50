// Painting the terminal screen into a window offscreen, from its cells:
//
// - Full: the whole 200x50 screen repainted (the window asks for all of
//   it), plain text in one colour, runs of 8 cells with changing colours
//   and attributes, and cells each in a colour pair of the 256-colour
//   palette of their own (as full-screen colour programs draw).
//   Unicode: lines of words in Latin letters, accented letters, Greek, box
//   drawing and two-cell CJK ideographs (these from a fallback face), as a
//   program printing text of other scripts leaves the screen.
//   Sgr: runs of 1 to 6 cells, each in a look of its own (16-colour,
//   palette and direct colours, bold, underline, inverse), as text whose
//   rendition changes every few characters leaves the screen.
// - Row: one row changed by a write, and the paint of what that write
//   invalidated (through the window system's event loop).
//
// - ViewerPage: the scroll-back viewer's page of the same 200x50 cells,
//   stored in the scroll-back (packed rows unpacked at each paint), next to
//   PaintFullMixed (goal: at most 1.2 times its time).
//
// Reference: the same cells painted with QPainter alone in a plain widget
// (the platform's benchref), the usual way of a Qt terminal.
//
// Run with QT_QPA_PLATFORM=offscreen (scripts/bench does).
#include <benchmark/benchmark.h>

#include "bench/support/ratio.h"
#include "platform/draw/benchref.h"
#include "platform/events/application.h"
#include "platform/events/event.h"
#include "platform/events/paint.h"
#include "platform/events/queue.h"
#include "platform/events/views.h"
#include "platform/events/windows.h"
#include "program/screen/scrollbackwin.h"
#include "program/screen/termfonts.h"
#include "program/screen/vio.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfont.h"
#include "velmot/gui/windows.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRun = 8;
constexpr int kPixelSize = 15;

// A window with one opaque pane that the screen paints.
class PANE : public VIOHOST {
public:
    PANE(int w, int h)
    {
        plat::WindowSpec spec;
        spec.bounds = plat::RectI{0, 0, w, h};
        Win = plat::CreateWindow(spec);
        View = plat::CreateUserPane(plat::WindowContentView(Win), plat::RectI{0, 0, w, h},
                                    plat::ViewId{plat::FourCC("VIOB"), 1});
        static const plat::EventType kDraw[] = {{plat::kEventClassControl, plat::kEventControlDraw}};
        plat::InstallHandler(plat::ViewTarget(View), kDraw, [this](plat::HandlerCall&, plat::Event& e) {
            PAINTPASS pass(e);
            if (!pass.IsValid() || !Screen)
                return plat::kErrEventNotHandled;
            ++Paints;
            Screen->OnPaint(pass.Ps);
            return plat::kNoErr;
        });
        plat::ShowWindow(Win, true);
        Wait(0);
    }
    ~PANE() override { plat::DisposeWindow(Win); }

    // Runs the event loop until more than `paints` paints were made; false
    // when none came within 5 s (a case then stops with an error rather
    // than waiting 5 s an iteration on a busy machine).
    bool Wait(int paints)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Paints <= paints && std::chrono::steady_clock::now() < deadline)
            plat::ProcessPendingEvents(1000);
        return Paints > paints;
    }

    void Invalidate(RECT const* r) override
    {
        if (!r) {
            plat::SetViewNeedsDisplay(View);
            return;
        }
        plat::RectI const q{r->left, r->top, r->right, r->bottom};
        plat::SetViewNeedsDisplay(View, &q);
    }
    SIZE ClientSize() override
    {
        plat::RectI f = plat::GetViewFrame(View);
        return SIZE{f.right - f.left, f.bottom - f.top};
    }
    COREFONT* LoadFont(wchar_t const* fontString, signed char*, int codePage) override
    {
        wchar_t name[128];
        int w = 0, h = 0;
        TERMFONTS::GetNameFromFontstr(fontString, name, 128);
        TERMFONTS::GetSizeFromFontstr(fontString, &w, &h);
        WINDC dc(nullptr, RECT{}, false);
        return dc.LoadFixedFontW(name, SIZE{w, h}, false, 1, codePage);
    }

    VIO* Screen = nullptr;
    int Paints = 0;
    plat::WindowRef Win = nullptr;
    plat::ViewRef View = nullptr;
};

// The cell of DejaVu Sans Mono at the benchmark's size, as the font list
// gives it.
std::wstring FontString()
{
    TERMFONT fonts[64];
    int const n = TERMFONTS::QueryFixedFonts(fonts, 64, L"DejaVu Sans Mono", 1252, 0);
    for (int i = 0; i < n; ++i) {
        if (fonts[i].PointsX100 == kPixelSize * 100) {
            wchar_t buf[128];
            TERMFONTS::ComposeFontstr(buf, 128, fonts[i]);
            return buf;
        }
    }
    return L"DejaVu Sans Mono  9 X 18";
}

// How the cells look: one colour, runs of 8 cells in 16 colours, cells in
// palette colours, runs of 1 to 6 cells in looks of their own.
enum MODE { PLAIN, MIXED, PALETTE, UNICODE, SGR };

// A line of the unicode screen: words of 1 to 8 characters of one script
// each (ASCII letters, ASCII and Latin-1 letters, Greek, box drawing, CJK
// ideographs taking two cells), one space apart, filling `cols` cells at
// most.
std::wstring UnicodeLine(uint32_t& seed, int cols)
{
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    static std::wstring const letters = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::wstring latin1 = letters;
    for (wchar_t c = 0xC0; c <= 0xFF; ++c)
        if (c != 0xD7 && c != 0xF7)
            latin1 += c;
    std::wstring line;
    int width = 0;
    while (true) {
        uint32_t const pick = next(100);
        int const k = int(next(8)) + 1;
        bool const cjk = pick >= 90;
        int const w = k * (cjk ? 2 : 1);
        if (width + w + 1 > cols)
            break;
        if (!line.empty())
            line += L' ';
        for (int i = 0; i < k; ++i) {
            if (pick < 30)
                line += letters[next(uint32_t(letters.size()))];
            else if (pick < 55)
                line += latin1[next(uint32_t(latin1.size()))];
            else if (pick < 75)
                line += wchar_t(0x3B1 + next(25)); // Greek small letters (and final sigma)
            else if (pick < 90)
                line += wchar_t(0x2500 + next(0x80));
            else
                line += wchar_t(0x4E00 + next(0x200));
        }
        width += w + 1;
    }
    return line;
}

// The colours of a run of 8 cells: 16 system colours, bold and inverse
// now and then.
struct LOOK {
    int fore, back, attrib;
};
LOOK LookOf(int row, int run)
{
    uint32_t const h = uint32_t(row * 131 + run * 17) * 2654435761u;
    int attrib = 0;
    if (((h >> 12) & 3) == 0)
        attrib |= VIOATTR_BRIGHT;
    if (((h >> 14) & 7) == 0)
        attrib |= VIOATTR_UNDERLINE;
    if (((h >> 17) & 7) == 0)
        attrib |= VIOATTR_INVERSE;
    return LOOK{int((h >> 4) & 15), int((h >> 8) & 7), attrib};
}

// A cell of its own in palette colours (the screen's colour numbers 272
// to 511 are the palette's 16 to 255), bold every other cell.
LOOK PaletteLookOf(int row, int col, int cols)
{
    int const i = row * cols + col;
    return LOOK{256 + 16 + i % 240, 256 + 16 + (i * 37) % 240, col % 2 ? VIOATTR_BRIGHT : 0};
}

// The length (1 to 6 cells) and look of the run from column `col` of a row
// of the Sgr screen: the foreground from the 16 colours or the palette,
// the background the default now and then, else a palette colour (the
// screen keeps a direct colour as its nearest palette entry), bold,
// underline and inverse now and then.
struct SGRRUN {
    int length;
    LOOK look;
};
SGRRUN SgrRunOf(int row, int col)
{
    uint32_t const h = uint32_t(row * 7919 + col * 104729 + 12345) * 2654435761u;
    int attrib = 0;
    if (((h >> 3) & 3) == 0)
        attrib |= VIOATTR_BRIGHT;
    if (((h >> 5) & 7) == 0)
        attrib |= VIOATTR_UNDERLINE;
    if (((h >> 8) & 7) == 0)
        attrib |= VIOATTR_INVERSE;
    int const fore = ((h >> 11) & 1) ? int((h >> 12) & 15) : 256 + int((h >> 12) & 255);
    int const back = ((h >> 20) & 3) == 0 ? 0 : 256 + int((h >> 22) & 255);
    return SGRRUN{1 + int((h >> 28) % 6), LOOK{fore, back, attrib}};
}

struct BENCHSCREEN {
    int Cols, Rows;
    std::unique_ptr<PANE> Pane;
    VIO Vio;
    int CellWidth = 0, CellHeight = 0;
    // Whether the first paint came (see PANE::Wait).
    bool Painted = false;
    MODE Mode;

    // The run of cells of one look from column `col` of a row on.
    int RunLength(int row, int col) const { return Mode == SGR ? SgrRunOf(row, col).length : Mode == PALETTE ? 1 : kRun; }
    LOOK Look(int row, int col) const
    {
        return Mode == PLAIN || Mode == UNICODE ? LOOK{7, 0, 0}
               : Mode == MIXED                  ? LookOf(row, col / kRun)
               : Mode == SGR                    ? SgrRunOf(row, col).look
                                                : PaletteLookOf(row, col, Cols);
    }

    BENCHSCREEN(int cols, int rows, MODE mode) : Cols(cols), Rows(rows), Mode(mode)
    {
        std::wstring const font = FontString();
        {
            PANE probe(10, 10);
            VIO measure(&probe);
            probe.Screen = &measure;
            measure.Init(1, 1);
            measure.SetFont(font.c_str(), 0);
            measure.GetFontSize(&CellWidth, &CellHeight);
            probe.Screen = nullptr;
        }
        Pane = std::make_unique<PANE>(cols * CellWidth, rows * CellHeight);
        Vio.SetHost(Pane.get());
        Vio.Init(cols, rows);
        Vio.SetFont(font.c_str(), 0);
        Vio.SetCursorOnOff(0);
        for (int row = 0; row < rows; ++row)
            FillRow(row, 0);
        Pane->Screen = &Vio;
        Painted = Pane->Wait(Pane->Paints);
    }
    ~BENCHSCREEN() { Pane->Screen = nullptr; }

    // New characters for a row, in runs of 8 cells of one look each.
    void FillRow(int row, int frame)
    {
        if (Mode == UNICODE) {
            uint32_t seed = uint32_t(row * 7919 + frame);
            std::wstring const text = UnicodeLine(seed, Cols - 1);
            Vio.SetCursorPos(0, row);
            Vio.SetMode(0);
            Vio.conputws(text.c_str(), long(text.size()));
            return;
        }
        std::wstring text(size_t(Cols), L' ');
        for (int i = 0; i < Cols; ++i)
            text[size_t(i)] = wchar_t(L'!' + (row * 7 + i * 3 + frame) % 94);
        Vio.SetCursorPos(0, row);
        if (Mode == PLAIN) {
            Vio.SetMode(0);
            Vio.conputws(text.c_str(), Cols - 1);
            return;
        }
        for (int col = 0; col < Cols - 1; col += RunLength(row, col)) {
            LOOK const look = Look(row, col);
            Vio.SetColors(look.back, look.fore);
            Vio.SetModeFlags(look.attrib);
            Vio.conputws(text.c_str() + col, std::min(RunLength(row, col), Cols - 1 - col));
        }
        Vio.SetMode(0);
    }

    // The same cells for the reference.
    std::vector<plat::benchref::CellRunRef> const& Runs(int first, int last)
    {
        RefRuns.clear();
        Chars.assign(size_t(Cols) * size_t(Rows), U' ');
        for (int row = first; row < last; ++row) {
            if (Mode == UNICODE) {
                UnicodeRuns(row);
                continue;
            }
            for (int col = 0; col < Cols; col += RunLength(row, col)) {
                int const n = std::min(RunLength(row, col), Cols - col);
                for (int i = 0; i < n; ++i)
                    Chars[size_t(row * Cols + col + i)] = Vio.AccessVioCell(col + i, row, 0)->c;
                LOOK const look = Look(row, col);
                uint32_t fore = 0, back = 0;
                Vio.AttribToColors(look.attrib, look.fore, look.back, &fore, &back);
                plat::benchref::CellRunRef r;
                r.x = col * CellWidth;
                r.y = row * CellHeight;
                r.text = &Chars[size_t(row * Cols + col)];
                r.count = n;
                r.fore = Argb(fore);
                r.back = Argb(back);
                r.underline = look.attrib & VIOATTR_UNDERLINE;
                // (The bold face where the screen takes it; the older cases
                // keep their reference as it was.)
                r.bold = Mode == SGR && (look.attrib & VIOATTR_BRIGHT);
                RefRuns.push_back(r);
            }
        }
        return RefRuns;
    }
    // A row of the unicode screen for the reference: runs of one-cell
    // characters, and each two-cell character a run of its own.
    void UnicodeRuns(int row)
    {
        uint32_t fore = 0, back = 0;
        Vio.AttribToColors(0, 7, 0, &fore, &back);
        int col = 0;
        while (col < Cols) {
            VIOCELL const* cell = Vio.AccessVioCell(col, row, 0);
            bool const wide = cell->attrib & VIOATTR_DOUBLEWIDTH;
            int n = 0;
            while (col + n < Cols && !(Vio.AccessVioCell(col + n, row, 0)->attrib & VIOATTR_DOUBLEWIDTH))
                Chars[size_t(row * Cols + col + n)] = Vio.AccessVioCell(col + n, row, 0)->c, ++n;
            if (wide) {
                Chars[size_t(row * Cols + col)] = cell->c;
                n = 1;
            }
            plat::benchref::CellRunRef r;
            r.x = col * CellWidth;
            r.y = row * CellHeight;
            r.text = &Chars[size_t(row * Cols + col)];
            r.count = n;
            r.fore = Argb(fore);
            r.back = Argb(back);
            r.wide = wide;
            RefRuns.push_back(r);
            col += wide ? 2 : n;
        }
    }
    static uint32_t Argb(uint32_t rgb) { return 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF); }

    std::vector<plat::benchref::CellRunRef> RefRuns;
    std::u32string Chars;
};

void Report(benchmark::State& state, BENCHSCREEN const& s)
{
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(s.Cols * s.CellWidth) + "x" + std::to_string(s.Rows * s.CellHeight) + " px");
}

void PaintFull(benchmark::State& state, MODE mode)
{
    BENCHSCREEN s(int(state.range(0)), int(state.range(1)), mode);
    if (!s.Painted) {
        state.SkipWithError("the window was not painted within 5 s");
        return;
    }
    for (auto _ : state)
        plat::RenderView(s.Pane->View);
    Report(state, s);
}
void BM_PaintFullPlain(benchmark::State& state) { PaintFull(state, PLAIN); }
void BM_PaintFullMixed(benchmark::State& state) { PaintFull(state, MIXED); }
void BM_PaintFullPalette(benchmark::State& state) { PaintFull(state, PALETTE); }
void BM_PaintFullUnicode(benchmark::State& state) { PaintFull(state, UNICODE); }
void BM_PaintFullSgr(benchmark::State& state) { PaintFull(state, SGR); }

void BM_PaintRow(benchmark::State& state)
{
    BENCHSCREEN s(int(state.range(0)), int(state.range(1)), MIXED);
    int frame = 0;
    if (!s.Painted) {
        state.SkipWithError("the window was not painted within 5 s");
        return;
    }
    for (auto _ : state) {
        ++frame;
        int const paints = s.Pane->Paints;
        s.FillRow(frame % s.Rows, frame);
        if (!s.Pane->Wait(paints)) {
            state.SkipWithError("a row was not painted within 5 s");
            break;
        }
    }
    Report(state, s);
}

void RefFull(benchmark::State& state, MODE mode)
{
    BENCHSCREEN s(int(state.range(0)), int(state.range(1)), mode);
    plat::benchref::QtCells ref("DejaVu Sans Mono", kPixelSize, s.CellWidth, s.CellHeight, s.CellHeight * 4 / 5);
    if (!ref.Ok() || !ref.OpenWindow(s.Cols * s.CellWidth, s.Rows * s.CellHeight)) {
        state.SkipWithError("no font or window");
        return;
    }
    if (mode == UNICODE)
        ref.SetFallback("WenQuanYi Micro Hei Mono");
    auto const& runs = s.Runs(0, s.Rows);
    for (auto _ : state)
        ref.RepaintWindow(runs);
    Report(state, s);
}
void BM_QtFullPlain(benchmark::State& state) { RefFull(state, PLAIN); }
void BM_QtFullMixed(benchmark::State& state) { RefFull(state, MIXED); }
void BM_QtFullPalette(benchmark::State& state) { RefFull(state, PALETTE); }
void BM_QtFullUnicode(benchmark::State& state) { RefFull(state, UNICODE); }
void BM_QtFullSgr(benchmark::State& state) { RefFull(state, SGR); }

void BM_QtRow(benchmark::State& state)
{
    BENCHSCREEN s(int(state.range(0)), int(state.range(1)), MIXED);
    plat::benchref::QtCells ref("DejaVu Sans Mono", kPixelSize, s.CellWidth, s.CellHeight, s.CellHeight * 4 / 5);
    if (!ref.Ok() || !ref.OpenWindow(s.Cols * s.CellWidth, s.Rows * s.CellHeight)) {
        state.SkipWithError("no font or window");
        return;
    }
    ref.RepaintWindow(s.Runs(0, s.Rows));
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        int const row = frame % s.Rows;
        ref.UpdateWindowRows(s.Runs(row, row + 1), row * s.CellHeight, (row + 1) * s.CellHeight);
    }
    Report(state, s);
}

// The viewer's page: the screen's rows stored in a scroll-back buffer, shown
// by a viewer of the same size in a window of its own.
void BM_ViewerPageMixed(benchmark::State& state)
{
    BENCHSCREEN s(int(state.range(0)), int(state.range(1)), MIXED);
    SCROLLBACKBUFFER buffer;
    buffer.AttachScreen(&s.Vio);
    buffer.MakeScrollback(1000, nullptr);
    for (int row = 0; row < s.Rows; ++row)
        buffer.AddLine(s.Vio.AccessVioCell(0, row, 0), s.Cols, row == s.Rows - 1);
    int const w = s.Cols * s.CellWidth, h = s.Rows * s.CellHeight;
    WINDOW frame(WINDOWSTYLE_DOCUMENT, "viewer", 0, 0, w, h);
    SCROLLBACKWINHOST host;
    SCROLLBACKWIN viewer(host, buffer, s.Vio, frame.GetClientParent(), RECT{0, 0, w, h}, -s.Rows, true, 2);
    frame.Show(true);
    auto const shown = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < shown)
        plat::ProcessPendingEvents(1000);
    if (!viewer.IsVisible()) {
        state.SkipWithError("the viewer is not shown");
        return;
    }
    for (auto _ : state)
        plat::RenderView(viewer.GetControlRef());
    Report(state, s);
}

BENCHMARK(BM_PaintFullPlain)->Args({80, 24})->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtFullPlain)->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintFullMixed)->Args({80, 24})->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtFullMixed)->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerPageMixed)->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintFullPalette)->Args({80, 24})->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtFullPalette)->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintFullUnicode)->Args({80, 24})->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtFullUnicode)->Args({80, 24})->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintFullSgr)->Args({80, 24})->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtFullSgr)->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintRow)->Args({200, 50})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtRow)->Args({200, 50})->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    static char name[] = "bench_viopaint";
    static char* args[] = {name, nullptr};
    TARVOAPP::InitArgsLoggingAndLocale(1, args, LOCALE_ENGLISH);
    if (!plat::StartApplication(&argc, argv)) {
        std::fprintf(stderr, "bench_viopaint: the window system does not start\n");
        return 1;
    }
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_PaintFullPlain/200/50", "BM_QtFullPlain/200/50");
    reporter.AddPair("BM_PaintFullMixed/200/50", "BM_QtFullMixed/200/50");
    reporter.AddPair("BM_PaintFullPalette/200/50", "BM_QtFullPalette/200/50");
    reporter.AddPair("BM_PaintFullUnicode/80/24", "BM_QtFullUnicode/80/24");
    reporter.AddPair("BM_PaintFullUnicode/200/50", "BM_QtFullUnicode/200/50");
    reporter.AddPair("BM_PaintFullUnicode/200/50", "BM_PaintFullPlain/200/50");
    reporter.AddPair("BM_PaintFullSgr/200/50", "BM_QtFullSgr/200/50");
    reporter.AddPair("BM_PaintRow/200/50", "BM_QtRow/200/50");
    reporter.AddPair("BM_ViewerPageMixed/200/50", "BM_PaintFullMixed/200/50");
    int const rc = benchsupport::RunWithRatios(argc, argv, reporter);
    plat::StopApplication();
    return rc;
}
