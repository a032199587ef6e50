// Writing: text output with its controls, the cell writer and its
// double-width pairs, scrolling, moving and erasing.
//
// Text output is the road every received byte takes, so it is written for
// speed: the style part of a cell (attribute, colours) is worked out once
// per call, a character costs one load and one store of a 64-bit cell, the
// cursor moves once per run, and the changed cells are gathered into one
// box that is marked dirty at the end of the call.
#include "program/screen/vio.h"

#include "program/screen/scrollback.h"
#include "program/screen/vioutils.h"
#include "velmot/core/eightkinds.h"
#include "velmot/core/wstring.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <cwchar>
#include <immintrin.h>
#include <optional>

using vioutils::Bits;
using vioutils::Cell;
using vioutils::Load;
using vioutils::Store;

namespace {

constexpr uint32_t kControls = (1u << 8) | (1u << 9) | (1u << 10) | (1u << 13);
inline bool IsControl(uint32_t c) { return c < 14 && ((kControls >> c) & 1); }

constexpr uint64_t kWideBit = uint64_t{VIOATTR_DOUBLEWIDTH} << 16;
constexpr uint64_t kFieldBit = uint64_t{VIOATTR_FIELD} << 16;

// Adds cells (x .. x + n - 1, y) to a box of cells (right and bottom
// exclusive; empty while right <= left).
inline void AddBox(RECT& box, int x, int y, int n)
{
    if (n > 0)
        vioutils::Include(box, RECT{x, y, x + n, y + 1});
}

// Four characters of one cell each (v, below U+10000) in the style's cells
// at to[0..3], in two stores of two cells, when none of the four cells
// there is half of a double-width pair or a field's: false (and nothing
// written) when one is, for the caller's careful way.
inline bool StoreFour(VIOCELL* to, __m128i v, __m128i style)
{
    __m128i const old01 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(to));
    __m128i const old23 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(to + 2));
    __m128i const pairs = _mm_set1_epi64x(static_cast<long long>(kWideBit | kFieldBit));
    __m128i const hit = _mm_and_si128(_mm_or_si128(old01, old23), pairs);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(hit, _mm_setzero_si128())) != 0xFFFF) [[unlikely]]
        return false;
    __m128i const zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_or_si128(_mm_unpacklo_epi32(v, zero), style));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2), _mm_or_si128(_mm_unpackhi_epi32(v, zero), style));
    return true;
}

// Eight characters of one cell each (a and b, below U+10000) in the
// style's cells at to[0..7], in four stores, when none of the eight cells
// there is half of a double-width pair or a field's: false (and nothing
// written) when one is.
inline bool StoreEight(VIOCELL* to, __m128i a, __m128i b, __m128i style)
{
    auto old = [&](int k) { return _mm_loadu_si128(reinterpret_cast<__m128i const*>(to + k)); };
    __m128i const pairs = _mm_set1_epi64x(static_cast<long long>(kWideBit | kFieldBit));
    __m128i const any = _mm_or_si128(_mm_or_si128(old(0), old(2)), _mm_or_si128(old(4), old(6)));
    __m128i const zero = _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, pairs), zero)) != 0xFFFF) [[unlikely]]
        return false;
    auto put = [&](int k, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_or_si128(v, style)); };
    put(0, _mm_unpacklo_epi32(a, zero));
    put(2, _mm_unpackhi_epi32(a, zero));
    put(4, _mm_unpacklo_epi32(b, zero));
    put(6, _mm_unpackhi_epi32(b, zero));
    return true;
}

// Whether any of the sixteen cells at from is half of a double-width pair
// or a field's.
inline bool AnyPairOrField(VIOCELL const* from)
{
    auto two = [&](int k) { return _mm_loadu_si128(reinterpret_cast<__m128i const*>(from + k)); };
    __m128i const any = _mm_or_si128(_mm_or_si128(_mm_or_si128(two(0), two(2)), _mm_or_si128(two(4), two(6))),
                                     _mm_or_si128(_mm_or_si128(two(8), two(10)), _mm_or_si128(two(12), two(14))));
    __m128i const pairs = _mm_set1_epi64x(static_cast<long long>(kWideBit | kFieldBit));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, pairs), _mm_setzero_si128())) != 0xFFFF;
}

// KindsOfEight for text whose cells the caller counted (VIO::PutMeasured):
// the counts for the kinds, and as below U+10000 only the characters from
// U+0020 to U+D7FF, whose counts the screen takes; the others (C0 codes,
// surrogates, the plane's last part, the characters beyond) it looks up or
// takes the careful way.
inline EIGHTKINDS MeasuredEight(wchar_t const* text, uint8_t const* cells, __m128i& a, __m128i& b)
{
    a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text));
    b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + 4));
    // c - 0x20 < 0xD7E0 unsigned, as a signed compare: adding 0x7FFFFFE0
    // subtracts 0x20 and flips the sign bit.
    __m128i const shift = _mm_set1_epi32(0x7FFFFFE0), below = _mm_set1_epi32(INT_MIN + 0xD7E0);
    unsigned const taken =
        unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(_mm_add_epi32(a, shift), below)))) |
        unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(_mm_add_epi32(b, shift), below)))) << 4;
    uint64_t counts;
    std::memcpy(&counts, cells, 8);
    return {counts, taken};
}

// Narrow characters below U+0300 (none a control) from text on, eight at a
// time with AVX2, into the cells from row on while a step leaves a cell of
// the room to spare (as the four-at-a-time way leaves the row's last column
// to the careful way): one check for the eight characters, one for their
// eight cells (none half of a pair or a field's), two stores; in the step
// that meets another character, the narrow ones before it. Returns the
// count written; the four-at-a-time way goes on from there.
__attribute__((target("avx2"))) long NarrowEightsAvx2(wchar_t const* text, long n, VIOCELL* row, long room,
                                                      uint64_t style)
{
    __m256i const styles = _mm256_set1_epi64x(static_cast<long long>(style));
    __m256i const pairs = _mm256_set1_epi64x(static_cast<long long>(kWideBit | kFieldBit));
    __m256i const low = _mm256_set1_epi32(0x1F), high = _mm256_set1_epi32(0x300);
    long i = 0;
    // (Eight more in the text, and a cell to spare after them: one bound.)
    long const whole = std::min(n, room - 1);
    for (; i + 8 <= whole; i += 8) {
        __m256i const v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text + i));
        // Signed compares: values beyond 0x7FFFFFFF are no narrow ones.
        __m256i const narrow = _mm256_and_si256(_mm256_cmpgt_epi32(v, low), _mm256_cmpgt_epi32(high, v));
        unsigned const mask = unsigned(_mm256_movemask_epi8(narrow));
        auto* const to = reinterpret_cast<__m256i*>(row + i);
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_loadu_si256(to), _mm256_loadu_si256(to + 1)), pairs))
            break;
        __m256i const cells0 = _mm256_or_si256(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)), styles);
        __m256i const cells1 = _mm256_or_si256(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)), styles);
        if (mask != 0xFFFFFFFFu) {
            // The narrow ones before the first that is not (the end of a
            // line, mostly) in the same step, their cells stored alone.
            long const take = __builtin_ctz(~mask) >> 2;
            __m256i const lanes = _mm256_setr_epi64x(0, 1, 2, 3);
            _mm256_maskstore_epi64(reinterpret_cast<long long*>(to),
                                   _mm256_cmpgt_epi64(_mm256_set1_epi64x(take), lanes), cells0);
            _mm256_maskstore_epi64(reinterpret_cast<long long*>(to + 1),
                                   _mm256_cmpgt_epi64(_mm256_set1_epi64x(take - 4), lanes), cells1);
            return i + take;
        }
        _mm256_storeu_si256(to, cells0);
        _mm256_storeu_si256(to + 1, cells1);
    }
    return i;
}

// Where the cells of eight characters of one or two cells each lie, for
// each set of the eight that take two (a bit a character): for each of
// sixteen cells from the first character's on, the character it shows and
// its part of it (0 a cell of its own, 1 a left half, 2 a right half).
struct MIXEDCELLS {
    uint8_t From[16];
    uint8_t Part[16];
};
alignas(32) constexpr std::array<MIXEDCELLS, 256> kMixedCells = [] {
    std::array<MIXEDCELLS, 256> table{};
    for (int wide = 0; wide < 256; ++wide) {
        MIXEDCELLS& t = table[size_t(wide)];
        int at = 0;
        for (int m = 0; m < 8 && at < 16; ++m) {
            bool const two = (wide >> m & 1) != 0;
            t.From[at] = uint8_t(m);
            t.Part[at++] = two ? 1 : 0;
            if (two && at < 16) {
                t.From[at] = uint8_t(m);
                t.Part[at++] = 2;
            }
        }
    }
    return table;
}();

// Eight characters of one or two cells each (their counts a byte each in
// counts; those from the first on that take `cells` cells in all are
// written) in the cells from to on, when none of the sixteen there is half
// of a double-width pair or a field's: false (and nothing written) when
// one is. The cells past `cells` keep what they hold. Each character's
// cells are put together in registers: the characters moved to their
// cells by the table, the right halves and the double-width bit added,
// the style or-ed in, four stores of four cells.
__attribute__((target("avx2"), always_inline)) inline bool StoreMixedAvx2(VIOCELL* to, wchar_t const* text,
                                                                         uint64_t counts, int cells, uint64_t style)
{
    auto* const at = reinterpret_cast<__m256i*>(to);
    __m256i const old[4] = {_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1), _mm256_loadu_si256(at + 2),
                            _mm256_loadu_si256(at + 3)};
    __m256i const pairs = _mm256_set1_epi64x(static_cast<long long>(kWideBit | kFieldBit));
    if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(old[0], old[1]), _mm256_or_si256(old[2], old[3])),
                            pairs)) [[unlikely]]
        return false;
    __m128i const two = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(counts)), _mm_set1_epi8(2));
    MIXEDCELLS const& where = kMixedCells[unsigned(_mm_movemask_epi8(two)) & 0xFFu];
    __m128i const from = _mm_load_si128(reinterpret_cast<__m128i const*>(where.From));
    __m128i const part = _mm_load_si128(reinterpret_cast<__m128i const*>(where.Part));
    __m256i const chars = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text));
    static_assert(kWideBit <= 0xFFFFFFFFu);
    __m256i const wideBit = _mm256_set1_epi32(static_cast<int>(kWideBit));
    __m256i const rightHalf = _mm256_set1_epi32(VIOCHAR_RIGHTHALF);
    __m256i const styles = _mm256_set1_epi64x(static_cast<long long>(style));
    __m256i const lanes = _mm256_setr_epi64x(0, 1, 2, 3);
    for (int h = 0; h < 2; ++h) {
        // Eight cells: their characters (a right half's code for the
        // right halves) and the double-width bit, 32 bits each.
        __m256i const f = _mm256_cvtepu8_epi32(h ? _mm_srli_si128(from, 8) : from);
        __m256i const p = _mm256_cvtepu8_epi32(h ? _mm_srli_si128(part, 8) : part);
        __m256i const right = _mm256_cmpeq_epi32(p, _mm256_set1_epi32(2));
        __m256i const low = _mm256_or_si256(
            _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(chars, f), rightHalf, right),
            _mm256_and_si256(_mm256_cmpgt_epi32(p, _mm256_setzero_si256()), wideBit));
        for (int q = 0; q < 2; ++q) {
            int const k = 2 * h + q;
            __m256i const cell = _mm256_or_si256(
                _mm256_cvtepu32_epi64(q ? _mm256_extracti128_si256(low, 1) : _mm256_castsi256_si128(low)), styles);
            __m256i const keep = _mm256_cmpgt_epi64(_mm256_set1_epi64x(cells - 4 * k), lanes);
            _mm256_storeu_si256(at + k, _mm256_blendv_epi8(old[k], cell, keep));
        }
    }
    return true;
}

// MeasuredEight with AVX2, the eight characters in v.
__attribute__((target("avx2"), always_inline)) inline EIGHTKINDS MeasuredEightAvx2(wchar_t const* text,
                                                                                 uint8_t const* cells, __m256i& v)
{
    v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text));
    __m256i const taken = _mm256_cmpgt_epi32(_mm256_set1_epi32(INT_MIN + 0xD7E0),
                                             _mm256_add_epi32(v, _mm256_set1_epi32(0x7FFFFFE0)));
    uint64_t counts;
    std::memcpy(&counts, cells, 8);
    return {counts, unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(taken)))};
}

// VIO::PutOtherScripts' eights with AVX2, from text[i] while a step of
// eight stays in the text and its cells before the row's last column:
// eight of one cell each in two stores, those of one or two cells each
// from the first on through StoreMixedAvx2. Ends at an eight that neither
// takes whole (a character of another kind first, a half of a pair or a
// field's among the cells, the row's end near): the caller's steps take
// it, or (One) the character at I goes the careful way. The kinds are the
// caller's counts (cells), else LeadOfEightAvx2's from kinds and their
// stretches.
struct EIGHTSDONE {
    long I;
    int X;
    bool One;
};
template <bool Counted>
__attribute__((target("avx2"))) EIGHTSDONE OtherEightsAvx2(wchar_t const* text, uint8_t const* cells,
                                                           uint8_t const* kinds, KINDRANGES const* stretches, long i,
                                                           long n, VIOCELL* row, int x, int width, uint64_t style)
{
    __m256i const styles = _mm256_set1_epi64x(static_cast<long long>(style));
    __m256i const pairs = _mm256_set1_epi64x(static_cast<long long>(kWideBit | kFieldBit));
    // Text with no counts: its kinds by the stretches of the table (a copy
    // the stores cannot change, kept in registers).
    KINDRANGES ranges;
    if constexpr (!Counted)
        ranges = *stretches;
    // Once an eight went to the table, the next ones go there at once (a
    // script the stretches do not hold, mostly).
    [[maybe_unused]] bool looked = false;
    while (i + 8 <= n && x + 8 < width) {
        __m256i v;
        EIGHTKINDS k;
        if constexpr (Counted) {
            k = MeasuredEightAvx2(text + i, cells + i, v);
        } else {
            // (Its kinds are 0 from the first it does not count on: their
            // count again below is its count.)
            EIGHTLEAD const lead =
                looked ? LeadOfEightLoads(text + i, kinds, v) : LeadOfEightAvx2(text + i, kinds, ranges, v);
            looked = lead.Looked;
            k = {lead.Kinds, 0xFF};
        }
        if (k.Kinds == 0x0101010101010101ull && k.Small == 0xFF) {
            auto* const to = reinterpret_cast<__m256i*>(row + x);
            if (_mm256_testz_si256(_mm256_or_si256(_mm256_loadu_si256(to), _mm256_loadu_si256(to + 1)), pairs))
                [[likely]] {
                _mm256_storeu_si256(to, _mm256_or_si256(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)), styles));
                _mm256_storeu_si256(to + 1,
                                    _mm256_or_si256(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)), styles));
                x += 8;
                i += 8;
                continue;
            }
            break;
        }
        EIGHTCELLS const take = LeadingCells(k);
        if (take.Count == 0)
            return {i, x, true};
        if (take.Cells == take.Count) {
            // One cell each before another kind (a line's last few before
            // its CR, mostly): their cells stored alone, as in the step of
            // eight, none of the eight cells there half of a pair.
            auto* const to = reinterpret_cast<__m256i*>(row + x);
            if (!_mm256_testz_si256(_mm256_or_si256(_mm256_loadu_si256(to), _mm256_loadu_si256(to + 1)), pairs))
                break;
            __m256i const lanes = _mm256_setr_epi64x(0, 1, 2, 3);
            _mm256_maskstore_epi64(reinterpret_cast<long long*>(to),
                                   _mm256_cmpgt_epi64(_mm256_set1_epi64x(take.Count), lanes),
                                   _mm256_or_si256(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)), styles));
            _mm256_maskstore_epi64(reinterpret_cast<long long*>(to + 1),
                                   _mm256_cmpgt_epi64(_mm256_set1_epi64x(take.Count - 4), lanes),
                                   _mm256_or_si256(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)), styles));
            x += take.Count;
            i += take.Count;
            continue;
        }
        if (x + 16 >= width || !StoreMixedAvx2(row + x, text + i, k.Kinds, take.Cells, style))
            break;
        x += take.Cells;
        i += take.Count;
    }
    return {i, x, false};
}

// vioutils::Fill with AVX2: thirty-two cells to a step in eight stores (a
// scrolled row's blanks), then sixteen, eight and four as they fit, the
// last few of four or more in a store that ends with them.
__attribute__((target("avx2"))) void FillAvx2(VIOCELL* p, int n, uint64_t v)
{
    if (n <= 0)
        return;
    __m256i const four = _mm256_set1_epi64x(static_cast<long long>(v));
    auto* to = reinterpret_cast<__m256i*>(p);
    auto* const end = reinterpret_cast<__m256i*>(p + (n & ~31));
    for (; to != end; to += 8) {
        for (int k = 0; k < 8; ++k)
            _mm256_storeu_si256(to + k, four);
    }
    if (n & 16) {
        for (int k = 0; k < 4; ++k)
            _mm256_storeu_si256(to + k, four);
        to += 4;
    }
    if (n & 8) {
        _mm256_storeu_si256(to, four);
        _mm256_storeu_si256(to + 1, four);
        to += 2;
    }
    if (n & 4)
        _mm256_storeu_si256(to, four);
    if (n & 3) {
        if (n >= 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + n - 4), four);
        } else {
            for (int i = 0; i < n; ++i)
                Store(p + i, v);
        }
    }
}

// The ones of the first n (0-8) lanes of eight 32-bit ones: eight from
// kFirstLanes + 8 - n on.
alignas(64) constexpr int32_t kFirstLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// The short runs of WriteCellRuns from runs[r] on with AVX2, while each is
// one it can take whole: 1-8 narrow characters (below U+0300) inside the
// row, in a style that neither blinks nor is a field's and whose
// renditions the profile colours not (`slow`), over cells none of which
// is half of a pair or a field's. A run's characters, its old cells and
// its new ones each go in a masked load or store of its lanes (nothing
// read or written past the run), one check for all. Returns the first run
// not taken; text is moved past the runs taken, [lo, hi) grown by them.
__attribute__((target("avx2"))) int ShortRunsAvx2(VIOCELL* row, int width, wchar_t const*& text,
                                                  VIOCELLRUN const* runs, int r, int count, uint32_t slow, int& lo,
                                                  int& hi)
{
    __m256i const pairs = _mm256_set1_epi64x(static_cast<long long>(kWideBit | kFieldBit));
    __m256i const top = _mm256_set1_epi32(0x2FF);
    wchar_t const* from = text;
    int left = lo, right = hi;
    for (; r < count; ++r) {
        int const runX = runs[r].X, n = runs[r].Count;
        uint32_t const attrib = uint32_t(runs[r].Attrib);
        int const fore = runs[r].Fore, back = runs[r].Back;
        // (runX + n <= width, from a runX taken unsigned, holds runX inside
        // the row too.)
        if (unsigned(n - 1) >= 8u || uint64_t(uint32_t(runX)) + uint32_t(n) > uint64_t(uint32_t(width)) ||
            (attrib & slow) != 0)
            break;
        __m256i const lanes = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(kFirstLanes + 8 - n));
        __m256i const low = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(lanes));
        __m256i const high = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(lanes, 1));
        __m256i const chars = _mm256_maskload_epi32(reinterpret_cast<int const*>(from), lanes);
        VIOCELL* const cells = row + runX;
        __m256i const old = _mm256_or_si256(_mm256_maskload_epi64(reinterpret_cast<long long const*>(cells), low),
                                            _mm256_maskload_epi64(reinterpret_cast<long long const*>(cells + 4), high));
        __m256i const narrow = _mm256_cmpeq_epi32(_mm256_min_epu32(chars, top), chars);
        if (_mm256_movemask_epi8(narrow) != -1 || !_mm256_testz_si256(old, pairs))
            break;
        uint64_t const style = Bits(vioutils::MakeCell(0, uint16_t(attrib & ~uint32_t(VIOATTR_DOUBLEWIDTH)),
                                                       vioutils::CellColour(fore), vioutils::CellColour(back)));
        __m256i const styles = _mm256_set1_epi64x(static_cast<long long>(style));
        _mm256_maskstore_epi64(reinterpret_cast<long long*>(cells), low,
                               _mm256_or_si256(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(chars)), styles));
        _mm256_maskstore_epi64(reinterpret_cast<long long*>(cells + 4), high,
                               _mm256_or_si256(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(chars, 1)), styles));
        from += n;
        left = std::min(left, runX);
        right = std::max(right, runX + n);
    }
    text = from;
    lo = left;
    hi = right;
    return r;
}

bool TextHasAvx2() { return __builtin_cpu_supports("avx2") != 0; }

bool TextWithAvx2 = TextHasAvx2();

// VIO::TakeCounts.
std::atomic<bool> TakeCallerCounts{true};

} // namespace

bool VIO::TakeCounts(bool on)
{
    return TakeCallerCounts.exchange(on, std::memory_order_relaxed);
}

bool VIO::PreferAvx2(bool on)
{
    TextWithAvx2 = on && TextHasAvx2();
    return TextWithAvx2;
}

VIOCELL VIO::StyleCell(int attrib, int fore, int back) const
{
    // The double-width bit belongs to the cell writer: it goes with a right
    // half, never with the caller's attribute.
    int a = attrib & 0xFFFF & ~VIOATTR_DOUBLEWIDTH;
    // Plain text (none of the renditions the profile may colour) is the
    // common case of every write.
    if (!(a & (VIOATTR_BLINK | VIOATTR_UNDERLINE | VIOATTR_BRIGHT | VIOATTR_HALFTONE)))
        return vioutils::MakeCell(0, uint16_t(a), vioutils::CellColour(fore), vioutils::CellColour(back));
    if ((a & VIOATTR_BLINK) && Profile.ColorBlink) {
        fore = Profile.ColorBlink - 1;
        a &= ~VIOATTR_BLINK;
    }
    if ((a & VIOATTR_UNDERLINE) && Profile.ColorItalic) {
        fore = Profile.ColorItalic - 1;
        a &= ~VIOATTR_UNDERLINE;
    }
    if ((a & VIOATTR_BRIGHT) && Profile.ColorBold && fore == Profile.ColorFore) {
        fore = Profile.ColorBold - 1;
        a &= ~VIOATTR_BRIGHT;
    }
    if ((a & VIOATTR_HALFTONE) && Profile.ColorDim) {
        fore = Profile.ColorDim - 1;
        a &= ~VIOATTR_HALFTONE;
    }
    return vioutils::MakeCell(0, uint16_t(a), vioutils::CellColour(fore), vioutils::CellColour(back));
}

wchar_t VIO::ByteToChar(char c) const
{
    // Text in UTF-8 comes through conputs; a single byte of it stands for
    // itself only below 0x80.
    if (CodePage == UNICODE_CPUTF8)
        return static_cast<unsigned char>(c) < 0x80 ? wchar_t(c) : wchar_t(0xFFFD);
    return Uni->FromCodepage(c, CodePage);
}

void VIO::RunPendingInherit()
{
    if (InheritPending) {
        InheritPending = false;
        if (Inherit)
            InheritAttrib(1);
    }
}

VIOCELL* VIO::LinearCell(int index) const
{
    return RowTable[index / ScreenWidth].Cells + index % ScreenWidth;
}

void VIO::BreakPair(int index, uint64_t old, uint64_t now, RECT& dirty)
{
    VIOCELL const o = Cell(old), n = Cell(now);
    int const total = ScreenWidth * ScreenHeight;
    // A left half that is overwritten takes its right half with it, and a
    // right half that is overwritten its left half: neither half is left
    // standing alone.
    int other = -1;
    if (vioutils::IsWideLeft(o) && !vioutils::IsWideLeft(n) && index + 1 < total &&
        vioutils::IsWideRight(*LinearCell(index + 1)))
        other = index + 1;
    else if (vioutils::IsWideRight(o) && !vioutils::IsWideRight(n) && index > 0 &&
             vioutils::IsWideLeft(*LinearCell(index - 1)))
        other = index - 1;
    if (other >= 0) {
        VIOCELL* cell = LinearCell(other);
        uint64_t const bits = Load(cell) & ~VIOCHARS::kCodeMask & ~kWideBit;
        Store(cell, bits | 32);
        AddBox(dirty, other % ScreenWidth, other / ScreenWidth, 1);
    }
    if (((old | now) & kFieldBit) && Inherit)
        InheritPending = true;
}

void VIO::WriteCell(int index, uint64_t code, VIOCELL style, bool wide, RECT& dirty)
{
    VIOCELL* cell = LinearCell(index);
    if (wide)
        style.attrib |= VIOATTR_DOUBLEWIDTH;
    uint64_t const old = Load(cell);
    uint64_t const now = Bits(style) | code;
    Store(cell, now);
    AddBox(dirty, index % ScreenWidth, index / ScreenWidth, 1);
    if ((old | now) & (kWideBit | kFieldBit))
        BreakPair(index, old, now, dirty);
    if (style.attrib & VIOATTR_BLINK)
        NoteBlinkingText();
}

uint64_t VIO::CharCode(uint32_t c, int* cells)
{
    if (c < 0x300) {
        *cells = 1;
        return c;
    }
    // A lone surrogate or a value beyond Unicode is not a character.
    if (c > 0x10FFFF || (c & 0xFFFFF800) == 0xD800) {
        *cells = 1;
        return 0xFFFD;
    }
    *cells = UNICODE::CellWidth(c);
    if (c < 0x10000 || *cells == 0)
        return c;
    char32_t const one = c;
    return TextCode(std::u32string_view(&one, 1));
}

int VIO::CellBefore(int x, int y) const
{
    if (x > 0)
        return y * ScreenWidth + x - 1;
    if (y > 0 && (RowTable[y - 1].Cells[ScreenWidth - 1].attrib & VIOATTR_WRAPPED))
        return y * ScreenWidth - 1;
    return -1;
}

void VIO::AddMark(int index, uint32_t mark, RECT& dirty)
{
    if (index < 0 || index >= ScreenWidth * ScreenHeight)
        return;
    VIOCELL* cell = LinearCell(index);
    if (vioutils::IsWideRight(*cell) && index > 0) {
        --index;
        cell = LinearCell(index);
    }
    std::u32string text;
    AppendCellText(*cell, text);
    if (text.empty() || text.size() >= VIOCHARS::kMaxLength)
        return;
    text.push_back(char32_t(mark));
    uint64_t const code = TextCode(text);
    if (!VIOCHARS::IsExtended(code))
        return; // the table is full: the character stays as it was
    Store(cell, (Load(cell) & ~VIOCHARS::kCodeMask) | code);
    AddBox(dirty, index % ScreenWidth, index / ScreenWidth, 1);
}

void VIO::CharToMem(wchar_t c, int index, int attrib, bool wide)
{
    GUARD lock(*this);
    if (!RowTable || index < 0 || index >= ScreenWidth * ScreenHeight)
        return;
    uint32_t const u = wide ? uint32_t(c) : uint32_t(ByteToChar(char(c & 0xFF)));
    int cells = 1;
    uint64_t const code = CharCode(u, &cells);
    RECT dirty{};
    if (cells == 0)
        AddMark(index, u, dirty); // a mark goes with the character of the cell
    else
        WriteCell(index, code, StyleCell(attrib), cells == 2, dirty);
    MarkCellBox(dirty);
    RunPendingInherit();
}

int VIO::TextToMem(wchar_t const* text, int length, int x, int y)
{
    GUARD lock(*this);
    if (!RowTable || !text || x < 0 || y < 0)
        return 0;
    int const total = ScreenWidth * ScreenHeight;
    long long pos = (long long)y * ScreenWidth + x;
    VIOCELL const style = StyleCell(CurAttrib);
    RECT dirty{};
    int extra = 0;
    for (int i = 0; i < length && pos < total; ++i) {
        int cells = 1;
        uint64_t const code = CharCode(uint32_t(text[i]), &cells);
        if (cells == 0) {
            // A mark goes with the character before it.
            if (pos > 0)
                AddMark(int(pos - 1), uint32_t(text[i]), dirty);
            continue;
        }
        WriteCell(int(pos), code, style, cells == 2, dirty);
        if (cells == 2 && pos + 1 < total) {
            ++pos;
            ++extra;
            WriteCell(int(pos), VIOCHAR_RIGHTHALF, style, true, dirty);
        }
        ++pos;
    }
    MarkCellBox(dirty);
    RunPendingInherit();
    return extra;
}

int VIO::EndOfRow(int y)
{
    Do(VIODO_SETWRAPPED, ScreenWidth - 1, y);
    if (y < ScreenHeight - 1)
        return y + 1;
    ScrollUpOne();
    return y;
}

[[gnu::always_inline]] inline int VIO::PutKnown(VIOCELL* row, int y, int x, uint32_t c, int w, uint64_t style,
                                                uint64_t wideStyle, RECT& dirty)
{
    uint64_t const left = (w == 2 ? wideStyle : style) | c;
    uint64_t const old = Load(row + x);
    Store(row + x, left);
    if (old & (kWideBit | kFieldBit)) [[unlikely]]
        BreakPair(y * ScreenWidth + x, old, left, dirty);
    if (w == 2) {
        uint64_t const right = wideStyle | VIOCHAR_RIGHTHALF;
        uint64_t const next = Load(row + x + 1);
        Store(row + x + 1, right);
        if (next & (kWideBit | kFieldBit)) [[unlikely]]
            BreakPair(y * ScreenWidth + x + 1, next, right, dirty);
    }
    return w;
}

[[gnu::always_inline]] inline int VIO::PutOne(uint8_t const* kinds, VIOCELL* row, int y, int x, uint32_t c,
                                              uint64_t style, RECT& dirty)
{
    // One load from the table whatever the character's kind: text mixing
    // scripts has one- and two-cell characters at random, which a branch on
    // the kind would guess wrong again and again.
    if (c >= 0x10000 || kinds[c] == 0)
        return 0;
    return PutKnown(row, y, x, c, kinds[c], style, style | kWideBit, dirty);
}

template <bool Measured>
long VIO::PutPrintable(wchar_t const* text, uint8_t const* cells, long n, RECT& dirty)
{
    int const width = ScreenWidth;
    uint64_t const style = WriteStyle;
    uint64_t const wideStyle = style | kWideBit;
    __m128i const styleTwice = _mm_set1_epi64x(static_cast<long long>(style));
    int x = CursorX, y = CursorY;
    VIOCELL* row = RowTable[y].Cells;
    int segment = x; // first column written in this row
    // The row is full: its cells are dirty, the text goes on in the next.
    auto nextRow = [&] {
        AddBox(dirty, segment, y, x - segment);
        y = EndOfRow(y);
        row = RowTable[y].Cells;
        x = 0;
        segment = 0;
    };
    uint8_t const* const kinds = Kinds;
    // Whether a character of another script than those below U+0300 was
    // met: the rest of the text then goes PutOtherScripts' way.
    bool mixed = false;
    long i = 0;
    while (i < n) {
        // The fast ways take text of the Basic Multilingual Plane while
        // both cells of a wide character lie inside the row. Marks,
        // surrogates, characters beyond U+FFFF, controls and the row's
        // last column take the careful way below.
        for (bool special = false; !special;) {
            // Narrow characters below U+0300, eight at a time with AVX2,
            // then four at a time: one check for four, one load and one
            // store a cell.
            // (Where the first or the eighth character is of another kind,
            // the eight are not tried: text mixing scripts pays for no
            // call that writes nothing.)
            if (TextWithAvx2 && !mixed && i + 8 <= n && x + 8 < width && uint32_t(text[i]) - 0x20u < 0x2E0u &&
                uint32_t(text[i + 7]) - 0x20u < 0x2E0u) {
                long const k = NarrowEightsAvx2(text + i, n - i, row + x, width - x, style);
                i += k;
                x += int(k);
                // A control next (the line's end, mostly): no step below
                // writes it (the table gives it no cells).
                if (i < n && uint32_t(text[i]) < 0x20)
                    break;
            }
            while (!mixed && i + 4 <= n && x + 4 < width) {
                __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + i));
                __m128i const narrow = _mm_and_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(0x1F)),
                                                     _mm_cmplt_epi32(v, _mm_set1_epi32(0x300)));
                if (_mm_movemask_epi8(narrow) != 0xFFFF) {
                    // Another script, or (alone) a control: the line's end
                    // comes a character at a time.
                    mixed = _mm_movemask_epi8(_mm_cmpgt_epi32(v, _mm_set1_epi32(0x2FF))) != 0;
                    break;
                }
                if (StoreFour(row + x, v, styleTwice)) [[likely]] {
                    x += 4;
                    i += 4;
                    continue;
                }
                uint64_t const old[4] = {Load(row + x), Load(row + x + 1), Load(row + x + 2), Load(row + x + 3)};
                for (int k = 0; k < 4; ++k) {
                    uint64_t const cell = style | uint32_t(text[i + k]);
                    Store(row + x + k, cell);
                    if (old[k] & (kWideBit | kFieldBit)) [[unlikely]]
                        BreakPair(y * width + x + k, old[k], cell, dirty);
                }
                x += 4;
                i += 4;
            }
            // Text in other scripts (PutOtherScripts), and a few
            // characters before the row's end, a character at a time: its
            // width is one load from the table, whatever its kind.
            long const stop = mixed ? n : std::min<long>(n, i + 4);
            if (mixed) {
                OTHERSCRIPTS const to = PutOtherScripts(text, Measured ? cells : nullptr, i, n, row, y, x, dirty);
                i = to.I;
                x = to.X;
            }
            while (i < stop && x + 1 < width) {
                int const w = PutOne(kinds, row, y, x, uint32_t(text[i]), style, dirty);
                if (w == 0) {
                    special = true;
                    break;
                }
                x += w;
                ++i;
            }
            if (mixed || i == n || x + 1 >= width)
                break;
        }
        if (x == width)
            nextRow();
        if (i == n)
            break;
        uint32_t const c = uint32_t(text[i]);
        if (IsControl(c)) {
            // A line end (CR LF, every row of a flood of text) is taken
            // here as the caller takes it, and the text goes on in the
            // next row without a return to the caller's loop: the row's
            // line-end mark, the cursor to the next row, scrolling at the
            // bottom.
            if (c != 13 || i + 1 >= n || text[i + 1] != 10)
                break;
            AddBox(dirty, segment, y, x - segment);
            row[x].attrib |= VIOATTR_LINEEND;
            i += 2;
            x = 0;
            segment = 0;
            // (Each row's text is looked at afresh, as in a call of its own.)
            mixed = false;
            if (y < ScreenHeight - 1) {
                ++y;
            } else {
                CursorX = x;
                CursorY = y;
                ScrollUpOne();
            }
            row = RowTable[y].Cells;
            continue;
        }
        ++i;
        int cells = 1;
        uint64_t const code = CharCode(c, &cells);
        if (cells == 0) {
            // A combining mark: it goes with the character written last.
            AddMark(CellBefore(x, y), c, dirty);
            continue;
        }
        bool const doubleWidth = cells == 2;
        uint64_t const left = (doubleWidth ? wideStyle : style) | code;
        uint64_t old = Load(row + x);
        Store(row + x, left);
        if (old & (kWideBit | kFieldBit))
            BreakPair(y * width + x, old, left, dirty);
        ++x;
        if (doubleWidth) {
            uint64_t const right = wideStyle | VIOCHAR_RIGHTHALF;
            // The right half of a character in the last column goes to
            // the first cell of the next row.
            if (x == width)
                nextRow();
            old = Load(row + x);
            Store(row + x, right);
            if (old & (kWideBit | kFieldBit))
                BreakPair(y * width + x, old, right, dirty);
            ++x;
        }
        if (x == width)
            nextRow();
    }
    AddBox(dirty, segment, y, x - segment);
    CursorX = x;
    CursorY = y;
    return i;
}

[[gnu::noinline]] VIO::OTHERSCRIPTS VIO::PutOtherScripts(wchar_t const* text, uint8_t const* cells, long i, long n,
                                                         VIOCELL* row, int y, int x, RECT& dirty)
{
    // Eight characters at a time with one check of their kinds: eight of
    // one cell each (letters of most scripts, box drawing) in four stores
    // when none of their cells is half of a pair or a field's; else those
    // of one or two cells each from the first on (words of the East Asian
    // scripts, and the blanks and letters around them) a store a cell,
    // their widths from that check. The others, and the few before the
    // row's end, one at a time, their width one load from the table
    // whatever their kind (text mixing scripts has one- and two-cell
    // characters at random, which a branch on the kind would guess wrong
    // again and again). With AVX2 the eights go OtherEightsAvx2's way
    // first, the steps here taking only the eight it leaves.
    int const width = ScreenWidth;
    uint64_t const style = WriteStyle;
    uint64_t const wideStyle = style | kWideBit;
    __m128i const styleTwice = _mm_set1_epi64x(static_cast<long long>(style));
    uint8_t const* const kinds = Kinds;
    // Eights are tried until their cells no longer fit before the row's
    // last column.
    bool eights = true;
    while (i < n && x + 1 < width) {
        if (eights && TextWithAvx2 && i + 8 <= n) {
            EIGHTSDONE const done =
                cells ? OtherEightsAvx2<true>(text, cells, kinds, KindStretches, i, n, row, x, width, style)
                      : OtherEightsAvx2<false>(text, cells, kinds, KindStretches, i, n, row, x, width, style);
            i = done.I;
            x = done.X;
            if (done.One) {
                int const w = PutOne(kinds, row, y, x, uint32_t(text[i]), style, dirty);
                if (w == 0)
                    break;
                x += w;
                ++i;
                continue;
            }
            if (i >= n || x + 1 >= width)
                break;
        }
        if (eights && i + 8 <= n) {
            __m128i a, b;
            EIGHTKINDS const k =
                cells ? MeasuredEight(text + i, cells + i, a, b) : KindsOfEight(text + i, kinds, a, b);
            if (k.Kinds == 0x0101010101010101ull && k.Small == 0xFF && x + 8 < width &&
                StoreEight(row + x, a, b, styleTwice)) {
                x += 8;
                i += 8;
                continue;
            }
            EIGHTCELLS const take = LeadingCells(k);
            if (take.Count > 0) {
                if (x + 16 < width && !AnyPairOrField(row + x)) {
                    // Up to sixteen cells, none of them half of a pair or a
                    // field's before: each character's right half is stored
                    // after it, where the next one goes over it; the cell
                    // after the last one is kept.
                    VIOCELL* p = row + x;
                    VIOCELL* const end = p + take.Cells;
                    uint64_t const after = Load(end);
                    uint64_t const right = wideStyle | VIOCHAR_RIGHTHALF;
                    uint64_t widths = k.Kinds;
                    for (int m = 0; m < take.Count; ++m, widths >>= 8) {
                        int const w = int(widths & 0xFF);
                        Store(p, (w == 2 ? wideStyle : style) | uint32_t(text[i + m]));
                        Store(p + 1, right);
                        p += w;
                    }
                    Store(end, after);
                    x += take.Cells;
                    i += take.Count;
                    continue;
                }
                if (x + take.Cells < width) {
                    for (int m = 0; m < take.Count; ++m)
                        x += PutKnown(row, y, x, uint32_t(text[i + m]), int(k.Kinds >> (8 * m) & 0xFF), style,
                                      wideStyle, dirty);
                    i += take.Count;
                    continue;
                }
                eights = false;
            }
        }
        int const w = PutOne(kinds, row, y, x, uint32_t(text[i]), style, dirty);
        if (w == 0)
            break;
        x += w;
        ++i;
    }
    return {i, x};
}

// Inlined into both callers: a cell or two after each move of the cursor
// pays for no call of its own.
[[gnu::always_inline]] inline int VIO::WriteRun(int x, int y, wchar_t const* text, int count, int attrib, int fore,
                                                 int back, RECT& dirty)
{
    // StyleCell's plain case in place: a write of a cell or two after each
    // move of the cursor pays for little else.
    constexpr int kProfiled = VIOATTR_BLINK | VIOATTR_UNDERLINE | VIOATTR_BRIGHT | VIOATTR_HALFTONE;
    VIOCELL const style = (attrib & kProfiled) == 0
                              ? vioutils::MakeCell(0, uint16_t(attrib & 0xFFFF & ~VIOATTR_DOUBLEWIDTH),
                                                   vioutils::CellColour(fore), vioutils::CellColour(back))
                              : StyleCell(attrib, fore, back);
    if (style.attrib & VIOATTR_BLINK)
        NoteBlinkingText();
    if (Inherit && (style.attrib & VIOATTR_FIELD))
        InheritPending = true;
    uint64_t const plain = Bits(style);
    int const width = ScreenWidth;
    VIOCELL* const row = RowTable[y].Cells;
    int const first = x;
    // Characters of one cell each (everything below U+0300) to the row's
    // end: four at a time in two stores, then one load and one store a cell.
    int i = 0;
    int const end = std::min(count, width - x);
    if (end >= 4) {
        // (A cell or two after each move of the cursor pays for none of it.)
        __m128i const styleTwice = _mm_set1_epi64x(static_cast<long long>(plain));
        while (i + 4 <= end) {
            __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + i));
            // Signed compares: values beyond 0x7FFFFFFF count as wide here.
            __m128i const narrow =
                _mm_and_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(-1)), _mm_cmplt_epi32(v, _mm_set1_epi32(0x300)));
            if (_mm_movemask_epi8(narrow) != 0xFFFF || !StoreFour(row + x, v, styleTwice))
                break;
            x += 4;
            i += 4;
        }
    }
    for (; i < end; ++i) {
        uint32_t const c = uint32_t(text[i]);
        if (c >= 0x300) [[unlikely]]
            break;
        uint64_t const old = Load(row + x);
        Store(row + x, plain | c);
        if (old & (kWideBit | kFieldBit)) [[unlikely]]
            BreakPair(y * width + x, old, plain | c, dirty);
        ++x;
    }
    // The rest, from the first mark, wide character or character beyond
    // U+FFFF on.
    uint64_t const wide = plain | kWideBit;
    for (; i < count && x < width; ++i) {
        uint32_t const c = uint32_t(text[i]);
        int cells = 1;
        uint64_t const code = c < 0x300 ? c : CharCode(c, &cells);
        if (cells == 0) {
            // A combining mark goes with the character before it.
            AddMark(CellBefore(x, y), c, dirty);
            continue;
        }
        bool const doubleWidth = cells == 2;
        if (doubleWidth && x + 1 >= width)
            break;
        uint64_t const cell = (doubleWidth ? wide : plain) | code;
        uint64_t old = Load(row + x);
        Store(row + x, cell);
        if (old & (kWideBit | kFieldBit)) [[unlikely]]
            BreakPair(y * width + x, old, cell, dirty);
        ++x;
        if (doubleWidth) {
            uint64_t const right = wide | VIOCHAR_RIGHTHALF;
            old = Load(row + x);
            Store(row + x, right);
            if (old & (kWideBit | kFieldBit))
                BreakPair(y * width + x, old, right, dirty);
            ++x;
        }
    }
    AddBox(dirty, first, y, x - first);
    return i;
}

int VIO::WriteCells(int x, int y, wchar_t const* text, int count, int attrib, int fore, int back)
{
    if (!text || count <= 0)
        return 0;
    GUARD lock(*this);
    if (!RowTable || y < 0 || y >= ScreenHeight || x < 0 || x >= ScreenWidth)
        return 0;
    RECT dirty{};
    int const taken = WriteRun(x, y, text, count, attrib, fore, back, dirty);
    MarkCellBox(dirty);
    RunPendingInherit();
    return taken;
}

void VIO::WriteRunApart(int x, int y, wchar_t const* text, int count, int attrib, int fore, int back, RECT& dirty)
{
    WriteRun(x, y, text, count, attrib, fore, back, dirty);
    RunPendingInherit();
}

void VIO::WriteCellRuns(int y, wchar_t const* text, VIOCELLRUN const* runs, int count)
{
    if (!text || !runs || count <= 0)
        return;
    GUARD lock(*this);
    if (!RowTable || y < 0 || y >= ScreenHeight)
        return;
    RECT dirty{};
    // A short run of narrow characters (text whose rendition changes every
    // few cells), inside the row, is written here, a load and a store a
    // cell (two of each for four), its style's bits made in place where the
    // profile colours none of its renditions; from a cell it cannot take on
    // (a mark, a wide character, half of a pair or a field's cell)
    // WriteRun goes on, out of this loop. Blinking text and fields take
    // WriteRun's way, and so does every run where cells inherit their
    // fields' attributes (that runs after each run). With AVX2, runs of
    // up to eight cells go ShortRunsAvx2's way first, a masked load and
    // store for each, as far as they are ones it takes whole; the run it
    // stops at comes here.
    constexpr int kSlow = VIOATTR_BLINK | VIOATTR_FIELD;
    constexpr int kShort = 8;
    VIOCELL* const row = RowTable[y].Cells;
    int const width = ScreenWidth;
    bool const quick = !Inherit;
    uint32_t const profiled = (Profile.ColorBlink ? VIOATTR_BLINK : 0) | (Profile.ColorItalic ? VIOATTR_UNDERLINE : 0) |
                              (Profile.ColorBold ? VIOATTR_BRIGHT : 0) | (Profile.ColorDim ? VIOATTR_HALFTONE : 0);
    __m128i const pairs = _mm_set1_epi64x(static_cast<long long>(kWideBit | kFieldBit));
    int lo = width, hi = 0; // the cells written here
    bool const eights = quick && TextWithAvx2;
    for (int r = 0; r < count; ++r) {
        if (eights) {
            r = ShortRunsAvx2(row, width, text, runs, r, count, uint32_t(kSlow) | profiled, lo, hi);
            if (r == count)
                break;
        }
        // (The run's fields in locals: the cells' stores could otherwise be
        // taken to change them.)
        int const runX = runs[r].X, n = runs[r].Count;
        int const attrib = runs[r].Attrib, fore = runs[r].Fore, back = runs[r].Back;
        wchar_t const* const from = text;
        text += std::max(n, 0);
        if (n <= 0 || runX < 0 || runX >= width)
            continue;
        int k = 0;
        if (quick && (attrib & kSlow) == 0 && n <= kShort && n <= width - runX) {
            uint32_t const a = uint32_t(attrib) & 0xFFFF & ~uint32_t(VIOATTR_DOUBLEWIDTH);
            uint64_t const plain =
                (a & profiled) == 0
                    ? Bits(vioutils::MakeCell(0, uint16_t(a), vioutils::CellColour(fore), vioutils::CellColour(back)))
                    : Bits(StyleCell(attrib, fore, back));
            VIOCELL* const cells = row + runX;
            if (n >= 4) {
                // The first four and the last four (the same cells twice
                // where fewer than eight): one check for all, two stores
                // for each four.
                __m128i const head = _mm_loadu_si128(reinterpret_cast<__m128i const*>(from));
                __m128i const tail = _mm_loadu_si128(reinterpret_cast<__m128i const*>(from + n - 4));
                auto narrow = [](__m128i v) {
                    return _mm_and_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(-1)), _mm_cmplt_epi32(v, _mm_set1_epi32(0x300)));
                };
                auto two = [](VIOCELL const* p) { return _mm_loadu_si128(reinterpret_cast<__m128i const*>(p)); };
                __m128i const old = _mm_or_si128(_mm_or_si128(two(cells), two(cells + 2)),
                                                 _mm_or_si128(two(cells + n - 4), two(cells + n - 2)));
                __m128i const zero = _mm_setzero_si128();
                if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(narrow(head), narrow(tail)),
                                                    _mm_cmpeq_epi32(_mm_and_si128(old, pairs), zero))) == 0xFFFF) {
                    __m128i const style = _mm_set1_epi64x(static_cast<long long>(plain));
                    auto put = [](VIOCELL* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
                    put(cells, _mm_or_si128(_mm_unpacklo_epi32(head, zero), style));
                    put(cells + 2, _mm_or_si128(_mm_unpackhi_epi32(head, zero), style));
                    put(cells + n - 4, _mm_or_si128(_mm_unpacklo_epi32(tail, zero), style));
                    put(cells + n - 2, _mm_or_si128(_mm_unpackhi_epi32(tail, zero), style));
                    k = n;
                }
            }
            if (k == 0) {
                for (; k < n; ++k) {
                    uint32_t const c = uint32_t(from[k]);
                    uint64_t const old = Load(cells + k);
                    if (c >= 0x300 || (old & (kWideBit | kFieldBit)))
                        break;
                    Store(cells + k, plain | c);
                }
            }
            if (k > 0) {
                lo = std::min(lo, runX);
                hi = std::max(hi, runX + k);
            }
            if (k == n) [[likely]]
                continue;
        }
        WriteRunApart(runX + k, y, from + k, n - k, attrib, fore, back, dirty);
    }
    AddBox(dirty, lo, y, hi - lo);
    RunPendingInherit();
    MarkCellBox(dirty);
}

void VIO::WritePlacedRuns(wchar_t const* text, VIOPLACEDRUN const* runs, int count)
{
    if (!text || !runs || count <= 0)
        return;
    GUARD lock(*this);
    if (!RowTable)
        return;
    // The changed cells are marked a row at a time where rows have line
    // attributes (their cells are marked one by one); otherwise a box is
    // one rectangle of pixels, the same for one box as for many.
    bool const byRow = AnyLineAttr;
    RECT dirty{};
    int row = -1;
    // A single narrow character (a cell placed by a cursor move) is the
    // common run: its cell is made from the bits of the style of the run
    // before it, made once for each style (blinking text and fields take
    // WriteRun's way), and the cells go into one box kept at hand.
    constexpr int kSlow = VIOATTR_BLINK | VIOATTR_FIELD;
    int styleAttrib = -1, styleFore = 0, styleBack = 0;
    uint64_t plain = 0;
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int r = 0; r < count; ++r) {
        VIOPLACEDRUN const& run = runs[r];
        if (run.Count > 0 && run.X >= 0 && run.X < ScreenWidth && run.Y >= 0 && run.Y < ScreenHeight) {
            if (byRow && run.Y != row) {
                MarkCellBox(dirty);
                dirty = RECT{};
                row = run.Y;
            }
            uint32_t const c = uint32_t(text[0]);
            if (run.Count == 1 && c < 0x300 && (run.Attrib & kSlow) == 0) {
                if (run.Attrib != styleAttrib || run.Fore != styleFore || run.Back != styleBack) {
                    styleAttrib = run.Attrib;
                    styleFore = run.Fore;
                    styleBack = run.Back;
                    plain = Bits(StyleCell(run.Attrib, run.Fore, run.Back));
                }
                VIOCELL* const cell = RowTable[run.Y].Cells + run.X;
                uint64_t const old = Load(cell);
                Store(cell, plain | c);
                if (old & (kWideBit | kFieldBit)) [[unlikely]] {
                    BreakPair(run.Y * ScreenWidth + run.X, old, plain | c, dirty);
                    RunPendingInherit();
                }
                if (byRow) {
                    AddBox(dirty, run.X, run.Y, 1);
                } else {
                    left = std::min(left, run.X);
                    right = std::max(right, run.X);
                    top = std::min(top, run.Y);
                    bottom = std::max(bottom, run.Y);
                }
            } else {
                WriteRun(run.X, run.Y, text, run.Count, run.Attrib, run.Fore, run.Back, dirty);
                RunPendingInherit();
            }
        }
        text += std::max(run.Count, 0);
    }
    if (left <= right)
        vioutils::Include(dirty, RECT{left, top, right + 1, bottom + 1});
    MarkCellBox(dirty);
}

void VIO::LineFeed()
{
    if (CursorY < ScreenHeight - 1)
        ++CursorY;
    else
        ScrollUpOne();
}

void VIO::ScrollUpOne()
{
    // ScrollArea's steps for the whole screen and one row, without its
    // checks of the area it is given.
    int const width = ScreenWidth, height = ScreenHeight;
    MarkCellBox(RECT{0, 0, width, height});
    // (Inside a draw bracket, the common case of a flood, the cursor is
    // left alone: no call to learn that.)
    bool const hid = !BracketActive && HideCursor();
    if (ScrollbackTakesRows())
        Scrollback->AddLine(RowTable[0].Cells, width, 1);
    if ((RowTable - RowBase) + height + 2 > RowSlots) {
        std::memmove(RowBase, RowTable, size_t(height) * sizeof(VIOROW));
        RowTable = RowBase;
    }
    RowTable[height] = RowTable[0];
    ++RowTable;
    RowTable[height] = VIOROW{};
    BlankRow(height - 1, 0, width - 1);
    if (Inherit)
        InheritAttrib(1);
    // (Most often there is no marked area: no call to learn that.)
    if (MarkMode != VIOMARK_NONE)
        VIO::ClearMarkArea(1);
    if (hid)
        UpdateCursor();
}

void VIO::conputws(wchar_t const* text, long length)
{
    PutText<false>(text, nullptr, length);
}

void VIO::PutMeasured(wchar_t const* text, uint8_t const* cells, long length)
{
    if (!cells || !TakeCallerCounts.load(std::memory_order_relaxed))
        PutText<false>(text, nullptr, length);
    else
        PutText<true>(text, cells, length);
}

template <bool Measured>
void VIO::PutText(wchar_t const* text, uint8_t const* cells, long length)
{
    if (!text)
        return;
    if (length < 0)
        length = long(std::wcslen(text));
    GUARD lock(*this);
    if (!RowTable || length == 0)
        return;
    // Rows that scroll off go to the scroll-back one by one; its lock is
    // taken once for the whole write (the screen lock comes first, as
    // always), unless the text cannot leave its row: a short piece between
    // two changes of colour pays for no second lock.
    bool mayScroll = Scrollback != nullptr;
    if (mayScroll && CursorX + 2 * length < ScreenWidth) {
        mayScroll = false;
        for (long i = 0; i < length && !mayScroll; ++i)
            mayScroll = text[i] == 10 || text[i] == 9;
    }
    std::optional<SCROLLBACKBUFFER::GUARD> history;
    if (mayScroll)
        history.emplace(*Scrollback);
    bool const hid = HideCursor();
    VIOCELL const style = StyleCell(CurAttrib);
    WriteStyle = Bits(style);
    if (style.attrib & VIOATTR_BLINK)
        NoteBlinkingText();
    if (Inherit && (style.attrib & VIOATTR_FIELD))
        InheritPending = true;
    RECT dirty{};
    for (long i = 0; i < length;) {
        uint32_t const c = uint32_t(text[i]);
        if (!IsControl(c)) {
            if constexpr (Measured) {
                // Counted text goes straight to the eights, whatever its
                // scripts: a line of it mostly ends at its CR in the step
                // before, and pays for none of PutPrintable's checks. What
                // they leave (the row's end near, the text's last few, a
                // mark, a half of a pair among the cells) goes on below.
                if (TextWithAvx2 && i + 8 <= length) {
                    int const from = CursorX;
                    EIGHTSDONE const done = OtherEightsAvx2<true>(text, cells, Kinds, KindStretches, i, length,
                                                                  RowTable[CursorY].Cells, from, ScreenWidth, WriteStyle);
                    AddBox(dirty, from, CursorY, done.X - from);
                    CursorX = done.X;
                    i = done.I;
                    if (i == length || IsControl(uint32_t(text[i])))
                        continue;
                }
            }
            i += PutPrintable<Measured>(text + i, Measured ? cells + i : nullptr, length - i, dirty);
            continue;
        }
        ++i;
        switch (c) {
        case 8:
            if (CursorX > 0) {
                --CursorX;
            } else if (CursorY > 0) {
                --CursorY;
                CursorX = ScreenWidth - 1;
            }
            break;
        case 9: {
            int const next = (CursorX / 8 + 1) * 8;
            if (next > ScreenWidth - 1) {
                CursorX = 0;
                LineFeed();
            } else {
                CursorX = next;
            }
            break;
        }
        case 10:
            LineFeed();
            break;
        default: // 13
            // The line-end mark (SetLineEndFlag's), the lock held already:
            // every line of text pays for no call and no second lock.
            if (CursorX >= 0 && CursorY >= 0 && CursorX < ScreenWidth && CursorY < ScreenHeight)
                RowTable[CursorY].Cells[CursorX].attrib |= VIOATTR_LINEEND;
            CursorX = 0;
            break;
        }
    }
    MarkCellBox(dirty);
    RunPendingInherit();
    if (hid)
        UpdateCursor();
}

void VIO::conputs(char const* text, long length)
{
    if (!text)
        return;
    if (length < 0)
        length = long(std::strlen(text));
    GUARD lock(*this);
    constexpr long kChunk = 4096;
    wchar_t buffer[kChunk];
    for (long done = 0; done < length;) {
        long const n = std::min(kChunk, length - done);
        long produced = n;
        if (CodePage == UNICODE_CPUTF8) {
            WSTRING decoded;
            produced = Uni->Utf8Decoder(text + done, size_t(n), decoded, &Utf8State);
            conputws(decoded.Buf(), produced);
        } else {
            Uni->BytesToChars(text + done, int32_t(n), buffer, CodePage);
            conputws(buffer, produced);
        }
        done += n;
    }
}

void VIO::WriteWideByte(wchar_t c, int count, int x, int y, int attrib)
{
    GUARD lock(*this);
    if (!RowTable)
        return;
    // Out-of-screen coordinates are reported and write nothing.
    if (!VIOASSERT(x >= 0 && x < ScreenWidth, "x<this->ScreenWidth") || x < 0 || x >= ScreenWidth)
        return;
    if (!VIOASSERT(y >= 0 && y < ScreenHeight, "y<this->ScreenHeight") || y < 0 || y >= ScreenHeight)
        return;
    int const total = ScreenWidth * ScreenHeight;
    int const start = y * ScreenWidth + x;
    if (count < 0 || count > total - start)
        count = total - start;
    int cells = 1;
    uint64_t const code = CharCode(uint32_t(c), &cells);
    RECT dirty{};
    if (cells == 0) {
        // A combining mark goes with the character in the cell.
        AddMark(start, uint32_t(c), dirty);
    } else {
        VIOCELL const style = StyleCell(attrib == -1 ? CurAttrib.load() : attrib);
        for (int i = 0; i < count; ++i)
            WriteCell(start + i, code, style, cells == 2, dirty);
    }
    MarkCellBox(dirty);
    RunPendingInherit();
}

void VIO::WriteByte(char c, int count, int x, int y, int attrib)
{
    WriteWideByte(ByteToChar(c), count, x, y, attrib);
}

void VIO::AddRowsToScrollback(int y1, int n, int x1, int x2)
{
    if (!Scrollback)
        return;
    for (int i = 0; i < n; ++i)
        Scrollback->AddLine(RowTable[y1 + i].Cells + x1, x2 - x1 + 1, i == n - 1);
}

// (Inlined into its callers, all in this file: a scrolled row's blanking
// pays for no call of its own.)
__attribute__((always_inline)) inline void VIO::BlankRow(int y, int x1, int x2)
{
    VIOCELL* cells = RowTable[y].Cells;
    VIOCELL const style = StyleCell(CurAttrib);
    uint64_t const blank = Bits(style) | 32;
    if ((Load(cells + x1) | blank) & (kWideBit | kFieldBit)) {
        // The first cell as the cell writer writes it: half of a pair
        // outside the area goes with it, a field's end has the attributes
        // inherited again.
        RECT dirty{};
        WriteCell(y * ScreenWidth + x1, 32, style, false, dirty);
    } else if (style.attrib & VIOATTR_BLINK) {
        NoteBlinkingText();
    }
    // (The caller has marked the area.)
    if (TextWithAvx2)
        FillAvx2(cells + x1, x2 - x1 + 1, blank);
    else
        vioutils::Fill(cells + x1, x2 - x1 + 1, blank);
    RowTable[y].LineAttr = 0;
}

void VIO::ScrollArea(int x1, int y1, int x2, int y2, int lines, int mode)
{
    GUARD lock(*this);
    if (!RowTable)
        return;
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, ScreenWidth - 1);
    y2 = std::min(y2, ScreenHeight - 1);
    int const n = std::min(lines, y2 - y1 + 1);
    if (n <= 0 || x1 > x2)
        return;
    if (mode != VIOSCROLL_UP && mode != VIOSCROLL_DOWN) {
        VIOASSERT(false, "mode==8 || mode==2");
        return;
    }
    MarkCellsDirty(x1, y1, x2 - x1 + 1, y2 - y1 + 1, 1);
    bool const hid = HideCursor();
    bool const fullWidth = x1 == 0 && x2 == ScreenWidth - 1;
    size_t const span = size_t(x2 - x1 + 1) * sizeof(VIOCELL);
    if (mode == VIOSCROLL_UP) {
        if (ScrollbackTakesRows())
            AddRowsToScrollback(y1, n, x1, x2);
        if (fullWidth && y1 == 0 && y2 == ScreenHeight - 1) {
            int const height = ScreenHeight;
            if ((RowTable - RowBase) + height + n + 1 > RowSlots) {
                std::memmove(RowBase, RowTable, size_t(height) * sizeof(VIOROW));
                RowTable = RowBase;
            }
            for (int k = 0; k < n; ++k)
                RowTable[height + k] = RowTable[k];
            RowTable += n;
            RowTable[height] = VIOROW{};
        } else if (fullWidth) {
            std::rotate(RowTable + y1, RowTable + y1 + n, RowTable + y2 + 1);
        } else {
            for (int y = y1; y + n <= y2; ++y) {
                std::memmove(RowTable[y].Cells + x1, RowTable[y + n].Cells + x1, span);
                RowTable[y].LineAttr = RowTable[y + n].LineAttr;
            }
        }
        for (int y = y2 - n + 1; y <= y2; ++y)
            BlankRow(y, x1, x2);
    } else {
        if (fullWidth) {
            std::rotate(RowTable + y1, RowTable + y2 + 1 - n, RowTable + y2 + 1);
        } else {
            for (int y = y2; y - n >= y1; --y) {
                std::memmove(RowTable[y].Cells + x1, RowTable[y - n].Cells + x1, span);
                RowTable[y].LineAttr = RowTable[y - n].LineAttr;
            }
        }
        for (int y = y1; y < y1 + n; ++y)
            BlankRow(y, x1, x2);
    }
    if (Inherit)
        InheritAttrib(1);
    ClearMarkArea(1);
    if (hid)
        UpdateCursor();
}

void VIO::MoveArea(int fromX, int fromY, int toX, int toY, int count)
{
    if (count < 1)
        return;
    GUARD lock(*this);
    if (!RowTable)
        return;
    // Both ranges must lie inside their rows; the count is cut to fit
    // rather than letting cells of the next row (or the sentinel) move.
    if (fromX < 0 || toX < 0 || fromY < 0 || toY < 0 || fromX >= ScreenWidth || toX >= ScreenWidth ||
        fromY >= ScreenHeight || toY >= ScreenHeight) {
        VIOASSERT(false, "MoveArea inside the screen");
        return;
    }
    count = std::min({count, ScreenWidth - fromX, ScreenWidth - toX});
    std::memmove(RowTable[toY].Cells + toX, RowTable[fromY].Cells + fromX, size_t(count) * sizeof(VIOCELL));
    MarkCellsDirty(toX, toY, count, 1, 1);
    if (Inherit)
        InheritAttrib(1);
}

int VIO::ScreenToScrollback(int fromRow)
{
    GUARD lock(*this);
    if (!RowTable)
        return ScreenHeight;
    fromRow = std::max(fromRow, 0);
    if (Scrollback && fromRow < ScreenHeight) {
        AddRowsToScrollback(fromRow, ScreenHeight - fromRow, 0, ScreenWidth - 1);
        // What was cleared off the screen stays history: a window made
        // higher later does not bring it back above the new text.
        Scrollback->MarkCleared();
    }
    return ScreenHeight;
}

void VIO::Erase(int x, int y, int length, int eraseProtected, char fill)
{
    GUARD lock(*this);
    if (!RowTable || y >= ScreenHeight)
        return;
    x = std::clamp(x, 0, ScreenWidth - 1);
    y = std::max(y, 0);
    int const total = ScreenWidth * ScreenHeight;
    int const start = y * ScreenWidth + x;
    if (length < 0 || length > total - start)
        length = total - start;
    if (length <= 0)
        return;

    // Text that an erase would lose goes to the scroll-back first.
    if (x == 0 && y < ScreenHeight - 1 && start + length == total) {
        if (ScrollbackTakesRows()) {
            bool text = false;
            for (int r = y; r < ScreenHeight && !text; ++r) {
                VIOCELL const* cells = RowTable[r].Cells;
                for (int c = 0; c < ScreenWidth; ++c) {
                    if (cells[c].c != 0 && cells[c].c != 32) {
                        text = true;
                        break;
                    }
                }
            }
            if (text)
                ScreenToScrollback(y);
        }
    } else if (x == 0 && length == ScreenWidth && y != CursorY) {
        if (ScrollbackTakesRows())
            Scrollback->AddLine(RowTable[y].Cells, ScreenWidth, 1);
    }

    uint64_t const filler = Bits(StyleCell(CurAttrib & ~VIOATTR_PROTECTED)) | uint16_t(ByteToChar(fill));
    RECT dirty{};
    int firstErased = -1, lastErased = -1;
    uint64_t firstOld = 0, lastOld = 0;
    if (eraseProtected) {
        // Every cell of the range goes: only the two ends matter for the
        // double-width halves just outside it.
        firstErased = start;
        lastErased = start + length - 1;
        firstOld = Load(LinearCell(firstErased));
        lastOld = Load(LinearCell(lastErased));
    }
    for (int yy = y, pos = start; pos < start + length; ++yy) {
        VIOCELL* cells = RowTable[yy].Cells;
        int const from = pos - yy * ScreenWidth;
        int const to = std::min(ScreenWidth, from + (start + length - pos));
        if (eraseProtected) {
            vioutils::Fill(cells + from, to - from, filler);
        } else {
            for (int c = from; c < to; ++c) {
                uint64_t const old = Load(cells + c);
                if (old & (uint64_t{VIOATTR_PROTECTED} << 16))
                    continue;
                Store(cells + c, filler);
                int const index = yy * ScreenWidth + c;
                if (firstErased < 0) {
                    firstErased = index;
                    firstOld = old;
                }
                lastErased = index;
                lastOld = old;
            }
        }
        AddBox(dirty, from, yy, to - from);
        pos += to - from;
    }
    // Halves of double-width characters just outside the erased cells.
    if (firstErased >= 0)
        BreakPair(firstErased, firstOld, filler, dirty);
    if (lastErased >= 0 && lastErased != firstErased)
        BreakPair(lastErased, lastOld, filler, dirty);
    if (Cell(filler).attrib & VIOATTR_BLINK)
        NoteBlinkingText();
    MarkCellBox(dirty);
    if (Inherit)
        InheritAttrib(1);
    InheritPending = false;
}
