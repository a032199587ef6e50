// Eight characters of text at a time: their kinds from a table of one
// byte per character of the Basic Multilingual Plane (its cell widths, or
// a table of kinds whose 1 and 2 are widths too), and how many of them
// from the first on take one or two cells each. For the loops over text of
// mixed scripts, which take such a run together instead of one character
// at a time.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// The kinds of eight characters, one byte each (the first lowest), looked
// up by their low 16 bits, and which of the eight lie below U+10000 (bit m
// for text[m]).
struct EIGHTKINDS {
    uint64_t Kinds;
    unsigned Small;
};
#if defined(__SSE2__)
// The eight characters are left in a and b, for the caller to store.
inline EIGHTKINDS KindsOfEight(wchar_t const* text, uint8_t const* kinds, __m128i& a, __m128i& b)
{
    a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text));
    b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + 4));
    __m128i const zero = _mm_setzero_si128();
    unsigned const small =
        unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_srli_epi32(a, 16), zero)))) |
        unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_srli_epi32(b, 16), zero)))) << 4;
    auto kind = [&](int m) { return uint64_t(kinds[uint16_t(text[m])]); };
    uint64_t const low = kind(0) | kind(1) << 8 | kind(2) << 16 | kind(3) << 24;
    uint64_t const high = kind(4) | kind(5) << 8 | kind(6) << 16 | kind(7) << 24;
    return {low | high << 32, small};
}

// KindsOfEight with one gather for the eight lookups, the characters left
// in v. The table is read four bytes at a time: it needs three readable
// bytes after its last entry.
__attribute__((target("avx2"))) inline EIGHTKINDS KindsOfEightAvx2(wchar_t const* text, uint8_t const* kinds,
                                                                   __m256i& v)
{
    v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text));
    __m256i const small = _mm256_cmpeq_epi32(_mm256_srli_epi32(v, 16), _mm256_setzero_si256());
    __m256i const got = _mm256_i32gather_epi32(reinterpret_cast<int const*>(kinds),
                                               _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)), 1);
    // The low byte of each lookup, four to a lane, then the two lanes'
    // fours side by side.
    __m256i const low = _mm256_shuffle_epi8(got, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                   -1, -1, -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1,
                                                                   -1, -1, -1, -1, -1, -1));
    __m256i const both = _mm256_permutevar8x32_epi32(low, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    return {uint64_t(_mm_cvtsi128_si64(_mm256_castsi256_si128(both))),
            unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(small)))};
}
#endif

// How many of eight characters from the first on are of one or two cells
// each (kinds 1 or 2, below U+10000), and the cells they take.
struct EIGHTCELLS {
    int Count;
    int Cells;
};
inline EIGHTCELLS LeadingCells(EIGHTKINDS k)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    // A byte of another kind is the lowest that is not zero here: the
    // bytes below it borrow nothing.
    uint64_t const other = (k.Kinds - kOnes) & ~kOnes;
    int const byKind = other ? __builtin_ctzll(other) >> 3 : 8;
    int const count = std::min(byKind, __builtin_ctz(~k.Small));
    uint64_t const taken = count == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * count)) - 1;
    return {count, int(((k.Kinds & taken) * kOnes) >> 56)};
}

// Stretches of a table of kinds where every character is of kind 1 (the
// narrow ones) or of kind 2 (the wide ones): for each of a few characters
// common in text (Latin, Greek and Cyrillic letters, box drawing, the CJK
// ideographs, Hangul) the longest stretch around it of its kind, found in
// the table itself, so that what they say is what the table says. Eight
// characters that lie in them are classified by two compares a stretch,
// with no lookup in the table. Unused stretches hold nothing.
struct KINDRANGES {
    static constexpr int kNarrow = 4;
    static constexpr int kWide = 2;
    // A character c lies in stretch s when int32_t(c + Bias[s]) <
    // Bound[s]: the bias takes the stretch's first character off and flips
    // the sign bit, so that one signed compare is an unsigned one.
    int32_t Bias[kNarrow + kWide];
    int32_t Bound[kNarrow + kWide];
};

inline KINDRANGES KindRangesOf(uint8_t const* kinds)
{
    KINDRANGES r;
    for (int s = 0; s < KINDRANGES::kNarrow + KINDRANGES::kWide; ++s) {
        r.Bias[s] = 0;
        r.Bound[s] = INT_MIN;
    }
    // The characters the stretches are found around, in the order of
    // their slots: those of another kind than their slot's, and those
    // whose stretch a slot before holds, are passed over.
    static constexpr uint32_t kNarrowAround[] = {0x41, 0xE9, 0x3B1, 0x2500, 0x1E00, 0x10D0};
    static constexpr uint32_t kWideAround[] = {0x4E00, 0xAC00, 0x3042, 0x30A2};
    auto fill = [&](uint32_t const* around, int count, int kind, int first, int slots) {
        int used = 0;
        for (int a = 0; a < count && used < slots; ++a) {
            uint32_t const c = around[a];
            if (kinds[c] != kind)
                continue;
            uint32_t lo = c, hi = c;
            while (lo > 0 && kinds[lo - 1] == kind)
                --lo;
            while (hi < 0xFFFF && kinds[hi + 1] == kind)
                ++hi;
            int const bias = int32_t(0x80000000u - lo);
            bool held = false;
            for (int s = first; s < first + used; ++s)
                held = held || r.Bias[s] == bias;
            if (held)
                continue;
            r.Bias[first + used] = bias;
            r.Bound[first + used] = int32_t(0x80000000u + (hi - lo + 1));
            ++used;
        }
    };
    fill(kNarrowAround, int(sizeof kNarrowAround / sizeof kNarrowAround[0]), 1, 0, KINDRANGES::kNarrow);
    fill(kWideAround, int(sizeof kWideAround / sizeof kWideAround[0]), 2, KINDRANGES::kNarrow, KINDRANGES::kWide);
    return r;
}

#if defined(__SSE2__)
// LeadingCells of eight characters with AVX2, and the kinds of those it
// counts (a byte each, the first lowest, 0 past them), the eight left in
// v: where all eight lie in the stretches, by compares alone; where the
// first that does not is of no width or of another kind (a line's control,
// mostly), the ones before it, with a lookup of that one; else by eight
// loads from the table (LeadOfEightLoads; Looked set: text the stretches
// leave to the table, whose next eights may go that way at once).
struct EIGHTLEAD {
    uint64_t Kinds;
    int Count;
    int Cells;
    bool Looked;
};
// LeadOfEightAvx2 by eight loads from the table alone (KindsOfEight: a
// gather of the eight is slower on some processors, AMD's among them).
__attribute__((target("avx2"))) inline EIGHTLEAD LeadOfEightLoads(wchar_t const* text, uint8_t const* kinds,
                                                                 __m256i& v)
{
    v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text));
    __m128i a, b;
    EIGHTKINDS const k = KindsOfEight(text, kinds, a, b);
    EIGHTCELLS const c = LeadingCells(k);
    uint64_t const taken = c.Count == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * c.Count)) - 1;
    return {k.Kinds & taken, c.Count, c.Cells, true};
}
__attribute__((target("avx2"))) inline EIGHTLEAD LeadOfEightAvx2(wchar_t const* text, uint8_t const* kinds,
                                                                KINDRANGES const& ranges, __m256i& v)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text));
    auto in = [&](int s) __attribute__((always_inline, target("avx2"))) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(ranges.Bound[s]),
                                  _mm256_add_epi32(v, _mm256_set1_epi32(ranges.Bias[s])));
    };
    static_assert(KINDRANGES::kNarrow == 4 && KINDRANGES::kWide == 2);
    __m256i const narrow = _mm256_or_si256(_mm256_or_si256(in(0), in(1)), _mm256_or_si256(in(2), in(3)));
    __m256i const wide = _mm256_or_si256(in(4), in(5));
    unsigned const n = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(narrow)));
    unsigned const w = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(wide)));
    // A byte for each of the eight: 1, and one more for the wide ones (the
    // mask's bits spread to the bytes' top bits, then moved down).
    uint64_t const spread = (((uint64_t(w) * kOnes) & 0x8040201008040201ull) + 0x7F7F7F7F7F7F7F7Full) &
                            0x8080808080808080ull;
    uint64_t const lead = kOnes + (spread >> 7);
    unsigned const known = n | w;
    if (known == 0xFFu) [[likely]]
        return {lead, 8, int((lead * kOnes) >> 56), false};
    int const count = __builtin_ctz(~known);
    uint32_t const u = uint32_t(text[count]);
    if (u >= 0x10000 || unsigned(kinds[u]) - 1 > 1) {
        uint64_t const taken = lead & ((uint64_t{1} << (8 * count)) - 1);
        return {taken, count, int((taken * kOnes) >> 56), false};
    }
    return LeadOfEightLoads(text, kinds, v);
}
#endif
