// The kinds of eight characters at a time, as the emulation's and the
// screen's loops over text of other scripts take them: through the
// stretches of one kind (compares, a lookup only where they do not
// decide) next to one gather from the table for every eight, in the same
// run. Text of mixed scripts in lines (as the terminal's unicode
// workload), Latin and Greek with stray punctuation, all CJK, and a script the stretches leave to the table
// (Devanagari: every eight gathered, with the compares before it).
#include "velmot/core/eightkinds.h"
#include "velmot/core/unicode.h"
#include <ostream> // before ratio.h, which streams to the reporter

#include "bench/support/ratio.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kChars = 256 * 1024;

// A table of kinds as the emulation keeps one: the widths, the controls 3,
// three bytes more for the gather.
uint8_t const* Kinds()
{
    static std::vector<uint8_t> const table = [] {
        std::vector<uint8_t> t(0x10000 + 3, 0);
        uint8_t const* const widths = UNICODE::BmpCellWidths();
        for (uint32_t u = 0; u < 0x10000; ++u)
            t[u] = u < 0x20 || (u >= 0x7F && u < 0xA0) ? 3 : widths[u];
        return t;
    }();
    return table.data();
}

std::wstring Pool(uint32_t first, uint32_t last)
{
    std::wstring s;
    for (uint32_t c = first; c <= last; ++c)
        s.push_back(wchar_t(c));
    return s;
}

// Lines of words from one script each, spaces between, CR LF after, each
// line's cells fewer than 80.
std::wstring Lines(std::vector<std::pair<std::wstring, int>> const& scripts, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::wstring text;
    while (text.size() < kChars) {
        int const target = int(rng() % 80);
        int width = 0;
        for (;;) {
            auto const& [chars, w] = scripts[rng() % scripts.size()];
            int const k = 1 + int(rng() % 8);
            if (width + k * w + 1 > target)
                break;
            for (int m = 0; m < k; ++m)
                text.push_back(chars[rng() % chars.size()]);
            text.push_back(L' ');
            width += k * w + 1;
        }
        text += L"\r\n";
    }
    return text;
}

std::wstring const& Mixed()
{
    static std::wstring const text = [] {
        std::wstring const letters = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::wstring const latin = Pool(0xC0, 0xD6) + Pool(0xD8, 0xF6) + letters;
        std::wstring const greek = Pool(0x391, 0x3A1) + Pool(0x3A3, 0x3A9) + Pool(0x3B1, 0x3C9);
        // Weighted as the workload's scripts: letters 30, Latin 25, Greek
        // 20, box drawing 15, CJK 10.
        std::vector<std::pair<std::wstring, int>> scripts;
        for (int k = 0; k < 6; ++k)
            scripts.emplace_back(letters, 1);
        for (int k = 0; k < 5; ++k)
            scripts.emplace_back(latin, 1);
        for (int k = 0; k < 4; ++k)
            scripts.emplace_back(greek, 1);
        for (int k = 0; k < 3; ++k)
            scripts.emplace_back(Pool(0x2500, 0x257F), 1);
        for (int k = 0; k < 2; ++k)
            scripts.emplace_back(Pool(0x4E00, 0x4FFF), 2);
        return Lines(scripts, 80);
    }();
    return text;
}

// Words of Latin and Greek letters with now and then a dash, a closing
// quotation mark or an ellipsis after one (every tenth word or so). General
// Punctuation lies in no stretch: the first such mark sends the rest of its
// line to the table.
std::wstring const& Punctuated()
{
    static std::wstring const text = [] {
        std::wstring const letters = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::wstring const greek = Pool(0x3B1, 0x3C9);
        std::wstring text = Lines({{letters, 1}, {letters, 1}, {greek, 1}}, 83);
        std::mt19937 rng(84);
        static wchar_t const marks[] = {0x2014, 0x2019, 0x201D, 0x2026};
        for (size_t i = 1; i < text.size(); ++i) {
            if (text[i] == L' ' && text[i - 1] != L' ' && rng() % 10 == 0)
                text[i - 1] = marks[rng() % 4];
        }
        return text;
    }();
    return text;
}

std::wstring const& Cjk()
{
    static std::wstring const text = Lines({{Pool(0x4E00, 0x4FFF), 2}}, 81);
    return text;
}

std::wstring const& Devanagari()
{
    static std::wstring const text = Lines({{Pool(0x905, 0x939), 1}}, 82);
    return text;
}

// The emulation's loop: eights while they take any, a control passed
// over, the characters and their kinds stored.
template <typename LEAD>
__attribute__((target("avx2"), always_inline)) inline void Walk(benchmark::State& state, std::wstring const& text, LEAD lead)
{
    std::vector<wchar_t> out(text.size() + 8);
    std::vector<uint8_t> cells(text.size() + 8);
    long const n = long(text.size());
    for (auto _ : state) {
        long k = 0;
        int x = 0;
        while (k + 8 <= n) {
            __m256i v;
            EIGHTLEAD const l = lead(text.data() + k, v);
            if (l.Count == 0) {
                ++k;
                continue;
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.data() + k), v);
            std::memcpy(cells.data() + k, &l.Kinds, 8);
            k += l.Count;
            x += l.Cells;
        }
        benchmark::DoNotOptimize(x);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

__attribute__((target("avx2"))) void Stretches(benchmark::State& state, std::wstring const& text)
{
    uint8_t const* const kinds = Kinds();
    KINDRANGES const ranges = KindRangesOf(kinds);
    // As the emulation's loop: once an eight went to the table, the line's
    // next ones go there at once.
    bool looked = false;
    Walk(state, text, [&](wchar_t const* at, __m256i& v) __attribute__((always_inline, target("avx2"))) {
        EIGHTLEAD const l = looked ? LeadOfEightLoads(at, kinds, v) : LeadOfEightAvx2(at, kinds, ranges, v);
        looked = l.Looked && l.Count > 0;
        return l;
    });
}

__attribute__((target("avx2"))) void Gather(benchmark::State& state, std::wstring const& text)
{
    uint8_t const* const kinds = Kinds();
    Walk(state, text, [&](wchar_t const* at, __m256i& v) __attribute__((always_inline, target("avx2"))) {
        EIGHTKINDS const k = KindsOfEightAvx2(at, kinds, v);
        EIGHTCELLS const c = LeadingCells(k);
        return EIGHTLEAD{k.Kinds, c.Count, c.Cells, false};
    });
}

// Eight loads from the table, no gather.
__attribute__((target("avx2"))) void Loads(benchmark::State& state, std::wstring const& text)
{
    uint8_t const* const kinds = Kinds();
    Walk(state, text, [&](wchar_t const* at, __m256i& v) __attribute__((always_inline, target("avx2"))) {
        __m128i a, b;
        EIGHTKINDS const k = KindsOfEight(at, kinds, a, b);
        v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(at));
        EIGHTCELLS const c = LeadingCells(k);
        return EIGHTLEAD{k.Kinds, c.Count, c.Cells, false};
    });
}

bool Avx2(benchmark::State& state)
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return true;
    state.SkipWithError("no AVX2");
    return false;
}

void BM_EightsMixed(benchmark::State& state)
{
    if (Avx2(state))
        Stretches(state, Mixed());
}
BENCHMARK(BM_EightsMixed);

void BM_GatherMixed(benchmark::State& state)
{
    if (Avx2(state))
        Gather(state, Mixed());
}
BENCHMARK(BM_GatherMixed);

void BM_LoadsMixed(benchmark::State& state)
{
    if (Avx2(state))
        Loads(state, Mixed());
}
BENCHMARK(BM_LoadsMixed);

void BM_EightsPunctuated(benchmark::State& state)
{
    if (Avx2(state))
        Stretches(state, Punctuated());
}
BENCHMARK(BM_EightsPunctuated);

void BM_GatherPunctuated(benchmark::State& state)
{
    if (Avx2(state))
        Gather(state, Punctuated());
}
BENCHMARK(BM_GatherPunctuated);

void BM_EightsCjk(benchmark::State& state)
{
    if (Avx2(state))
        Stretches(state, Cjk());
}
BENCHMARK(BM_EightsCjk);

void BM_GatherCjk(benchmark::State& state)
{
    if (Avx2(state))
        Gather(state, Cjk());
}
BENCHMARK(BM_GatherCjk);

void BM_LoadsCjk(benchmark::State& state)
{
    if (Avx2(state))
        Loads(state, Cjk());
}
BENCHMARK(BM_LoadsCjk);

void BM_EightsDevanagari(benchmark::State& state)
{
    if (Avx2(state))
        Stretches(state, Devanagari());
}
BENCHMARK(BM_EightsDevanagari);

void BM_GatherDevanagari(benchmark::State& state)
{
    if (Avx2(state))
        Gather(state, Devanagari());
}
BENCHMARK(BM_GatherDevanagari);

void BM_LoadsDevanagari(benchmark::State& state)
{
    if (Avx2(state))
        Loads(state, Devanagari());
}
BENCHMARK(BM_LoadsDevanagari);

} // namespace

int main(int argc, char** argv)
{
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_EightsMixed", "BM_GatherMixed");
    reporter.AddPair("BM_EightsPunctuated", "BM_GatherPunctuated");
    reporter.AddPair("BM_EightsCjk", "BM_GatherCjk");
    reporter.AddPair("BM_EightsDevanagari", "BM_GatherDevanagari");
    reporter.AddPair("BM_LoadsMixed", "BM_GatherMixed");
    reporter.AddPair("BM_LoadsDevanagari", "BM_GatherDevanagari");
    return benchsupport::RunWithRatios(argc, argv, reporter);
}
