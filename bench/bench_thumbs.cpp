// The session overview's miniatures:
//
// - ThumbFromCells: one miniature of a 200x50 screen at the size four
//   sessions get in a 1280x800 window (592x303 pixels), made from the
//   screen's cells under its lock.
// - ScreenToBitmap (the reference): one full repaint of the same screen
//   into its bitmap with the terminal font, which a miniature made by
//   shrinking the painted screen would need first. Goal: ThumbFromCells
//   at most 0.25 times this.
// - TickSixteenDirty: one timer tick with 16 miniatures out of date (16
//   sessions of 200x50 in a 1280x800 window, 280x127 pixels each).
//
// Run with QT_QPA_PLATFORM=offscreen (scripts/bench does).
#include <benchmark/benchmark.h>

#include "bench/support/ratio.h"
#include "platform/draw/bitmap.h"
#include "platform/events/application.h"
#include "program/screen/termfonts.h"
#include "program/screen/vio.h"
#include "program/shell/thumbnails.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfont.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kCols = 200;
constexpr int kRows = 50;

// Loads the terminal font the screen asks for; no window.
class FONTHOST : public VIOHOST {
public:
    COREFONT* LoadFont(wchar_t const* fontString, signed char*, int codePage) override
    {
        wchar_t name[128];
        int w = 0, h = 0;
        TERMFONTS::GetNameFromFontstr(fontString, name, 128);
        TERMFONTS::GetSizeFromFontstr(fontString, &w, &h);
        WINDC dc(nullptr, RECT{}, false);
        return dc.LoadFixedFontW(name, SIZE{w, h}, false, 1, codePage);
    }
};

// A screen full of text in runs of 8 cells with changing colours and
// attributes, as a busy full-screen program leaves it.
struct BENCHSCREEN {
    FONTHOST Host;
    VIO Vio{&Host};
    BENCHSCREEN()
    {
        Vio.Init(kCols, kRows);
        Vio.SetFont(L"DejaVu Sans Mono  9 X 18", 0);
        Vio.SetCursorOnOff(0);
        for (int row = 0; row < kRows; ++row) {
            std::wstring text(size_t(kCols), L' ');
            for (int i = 0; i < kCols; ++i)
                text[size_t(i)] = (i / 8 + row) % 5 == 0 ? L' ' : wchar_t(L'!' + (row * 7 + i * 3) % 94);
            for (int col = 0; col < kCols - 1; col += 8) {
                uint32_t const h = uint32_t(row * 131 + col * 17) * 2654435761u;
                Vio.SetCursorPos(col, row);
                Vio.SetColors(int((h >> 8) & 7), int((h >> 4) & 15));
                Vio.SetModeFlags(((h >> 12) & 3) == 0 ? VIOATTR_BRIGHT : 0);
                Vio.conputws(text.c_str() + col, std::min(8, kCols - 1 - col));
            }
        }
        Vio.SetMode(0);
    }
};

void PaintThumb(VIO& vio, plat::Bitmap& bitmap)
{
    VIO::GUARD guard(vio, -1);
    THUMBNAILS::PaintCells(vio, bitmap.Data(), bitmap.Width(), bitmap.Height(),
                           int(bitmap.BytesPerRow() / sizeof(uint32_t)), 0x202020);
}

void BM_ThumbFromCells(benchmark::State& state)
{
    BENCHSCREEN s;
    THUMBNAILS::LAYOUT const g = THUMBNAILS::ComputeLayout(4, 1280, 740);
    std::unique_ptr<plat::Bitmap> bitmap = plat::Bitmap::Create(g.Width, g.Height);
    if (!bitmap) {
        state.SkipWithError("no bitmap");
        return;
    }
    for (auto _ : state)
        PaintThumb(s.Vio, *bitmap);
    state.SetLabel(std::to_string(g.Width) + "x" + std::to_string(g.Height) + " px");
}

void BM_ScreenToBitmap(benchmark::State& state)
{
    BENCHSCREEN s;
    SIZE const cell = s.Vio.CellSize();
    if (cell.cx <= 0) {
        state.SkipWithError("no terminal font");
        return;
    }
    for (auto _ : state) {
        MEMORYBITMAP& bitmap = s.Vio.LockBitmap(1);
        s.Vio.ReleaseBitmap(bitmap);
    }
    state.SetLabel(std::to_string(kCols * cell.cx) + "x" + std::to_string(kRows * cell.cy) + " px");
}

void BM_TickSixteenDirty(benchmark::State& state)
{
    std::vector<std::unique_ptr<BENCHSCREEN>> screens;
    std::vector<std::unique_ptr<plat::Bitmap>> bitmaps;
    THUMBNAILS::LAYOUT const g = THUMBNAILS::ComputeLayout(16, 1280, 740);
    for (int i = 0; i < 16; ++i) {
        screens.push_back(std::make_unique<BENCHSCREEN>());
        bitmaps.push_back(plat::Bitmap::Create(g.Width, g.Height));
        if (!bitmaps.back()) {
            state.SkipWithError("no bitmap");
            return;
        }
    }
    for (auto _ : state)
        for (int i = 0; i < 16; ++i)
            PaintThumb(screens[size_t(i)]->Vio, *bitmaps[size_t(i)]);
    state.SetLabel("16 x " + std::to_string(g.Width) + "x" + std::to_string(g.Height) + " px");
}

BENCHMARK(BM_ThumbFromCells)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenToBitmap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickSixteenDirty)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    static char name[] = "bench_thumbs";
    static char* args[] = {name, nullptr};
    TARVOAPP::InitArgsLoggingAndLocale(1, args, LOCALE_ENGLISH);
    if (!plat::StartApplication(&argc, argv)) {
        std::fprintf(stderr, "bench_thumbs: the window system does not start\n");
        return 1;
    }
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_ThumbFromCells", "BM_ScreenToBitmap");
    reporter.AddPair("BM_TickSixteenDirty", "BM_ScreenToBitmap");
    int const rc = benchsupport::RunWithRatios(argc, argv, reporter);
    plat::StopApplication();
    return rc;
}
