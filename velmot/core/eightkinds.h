// Eight characters of text at a time: their kinds from a table of one
// byte per character of the Basic Multilingual Plane (its cell widths, or
// a table of kinds whose 1 and 2 are widths too), and how many of them
// from the first on take one or two cells each. For the loops over text of
// mixed scripts, which take such a run together instead of one character
// at a time.
#pragma once

#include <algorithm>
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
