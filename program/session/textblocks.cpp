// Received text sixteen bytes at a time (see textblocks.h).
//
// A block is looked at whole: for every byte, whether a character of the
// kinds taken begins there (printable 7-bit, ESC, a line end, the lead
// byte of a whole and well-formed two- or three-byte sequence, its
// continuation bytes read from the loads one and two bytes further on) and
// whether it continues the sequence of a lead byte before it. The bytes up
// to the first that is neither are taken; a sequence that begins in the
// block may end in the two bytes behind it. Every character's value is
// made in 16-bit lanes from the bytes at its place as all three sizes at
// once, the one its lead byte asks for kept, and the lanes where
// characters begin are moved together (a shuffle per half block, from a
// table of the 256 ways to keep 8 lanes) and widened into the buffer.
// With AVX2 and no seen bytes wanted, thirty-two bytes at a time
// (TakeWide): the same checks, the values made a byte at a time.
#include "program/session/textblocks.h"

#include <algorithm>
#include <array>
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

namespace textblocks {

namespace {

// For each set of 16-bit lanes to keep (a bit a lane): the shuffle that
// moves them, in order, to the front.
constexpr auto kKeep = [] {
    std::array<std::array<uint8_t, 16>, 256> table{};
    for (int mask = 0; mask < 256; ++mask) {
        auto& control = table[static_cast<size_t>(mask)];
        control.fill(0x80);
        int to = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if (mask >> lane & 1) {
                control[static_cast<size_t>(2 * to)] = static_cast<uint8_t>(2 * lane);
                control[static_cast<size_t>(2 * to + 1)] = static_cast<uint8_t>(2 * lane + 1);
                ++to;
            }
        }
    }
    return table;
}();

#define TEXTBLOCKS_TARGET __attribute__((target("ssse3,popcnt")))
// (The helpers and the body go whole into both builds of the blocks.)
#define TEXTBLOCKS_INLINE __attribute__((always_inline, target("ssse3,popcnt"))) inline

// The lanes of u that keep (a bit a lane) moved to the front.
TEXTBLOCKS_INLINE __m128i Keep(__m128i u, unsigned keep)
{
    return _mm_shuffle_epi8(u, _mm_loadu_si128(reinterpret_cast<__m128i const*>(kKeep[keep & 0xFFu].data())));
}

// The eight lanes of u widened into characters at out.
TEXTBLOCKS_INLINE void Widen(__m128i u, wchar_t* out)
{
    static_assert(sizeof(wchar_t) == 4);
    __m128i const zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(u, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(u, zero));
}

// The 16-bit values of the characters that begin at the eight bytes a0
// (the bytes behind each in a1 and a2, all widened to 16 bits), for the
// lead bytes of two-byte sequences in two and of three-byte ones in three
// (lane masks); other lanes hold their byte.
TEXTBLOCKS_INLINE __m128i Values(__m128i a0, __m128i a1, __m128i a2, __m128i two, __m128i three)
{
    __m128i const low6 = _mm_set1_epi16(0x3F);
    __m128i const c1 = _mm_and_si128(a1, low6);
    __m128i const form2 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a0, _mm_set1_epi16(0x1F)), 6), c1);
    __m128i const form3 = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(a0, 12), _mm_slli_epi16(c1, 6)),
                                       _mm_and_si128(a2, low6));
    __m128i const one = _mm_andnot_si128(_mm_or_si128(two, three), a0);
    return _mm_or_si128(one, _mm_or_si128(_mm_and_si128(two, form2), _mm_and_si128(three, form3)));
}

// The bit of the k-th (from 0) set bit of mask.
inline int NthBit(unsigned mask, int k)
{
    for (; k > 0; --k)
        mask &= mask - 1;
    return __builtin_ctz(mask);
}

} // namespace

constinit std::array<uint16_t, 256> const kSame = [] {
    std::array<uint16_t, 256> block{};
    for (int c = 0; c < 256; ++c)
        block[static_cast<size_t>(c)] = static_cast<uint16_t>(c);
    return block;
}();

constinit std::array<uint16_t, 256> const kNoneKnown = [] {
    std::array<uint16_t, 256> block{};
    block.fill(RULES::Unknown);
    return block;
}();

constinit std::array<uint16_t const*, 256> const kNothingKnown = [] {
    std::array<uint16_t const*, 256> blocks{};
    blocks.fill(kNoneKnown.data());
    blocks[0] = kSame.data();
    return blocks;
}();

bool TextBlocksAvailable()
{
    static bool const available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    }();
    return available;
}

namespace {

TEXTBLOCKS_INLINE AT TakeIn(uint8_t const* const p, int const n, wchar_t* const out, int const stop,
                            uint8_t* const seen, int const most, RULES const& rules, AT const at)
{
    int i = at.Bytes, count = at.Chars, s = at.Seen, left = at.Left, fed = at.Fed;
    uint16_t const* const* const wide = rules.Wide;
    __m128i const zero = _mm_setzero_si128();
    __m128i const space = _mm_set1_epi8(32), span = _mm_set1_epi8(94);
    // (ESC or, when it is no text, a byte that is printable anyway.)
    __m128i const escape = _mm_set1_epi8(rules.WithEsc ? 27 : 32);
    __m128i const lf = _mm_set1_epi8(10), cr = _mm_set1_epi8(13);
    // Signed comparisons: 0x80-0xBF are the bytes below -64.
    __m128i const contBelow = _mm_set1_epi8(-64), below0xA0 = _mm_set1_epi8(-96);
    bool const lineEnds = rules.LineEnds, utf8 = rules.Utf8;
    while (n - i >= 16 && stop - count >= 16 && (!seen || most - s >= 16) && left >= 1) {
        __m128i const v0 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i));
        __m128i const t = _mm_sub_epi8(v0, space);
        __m128i const text = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, span), t), _mm_cmpeq_epi8(v0, escape));
        auto const textMask = static_cast<unsigned>(_mm_movemask_epi8(text));
        if (textMask == 0xFFFF) {
            // Sixteen 7-bit characters.
            __m128i const lo = _mm_unpacklo_epi8(v0, zero), hi = _mm_unpackhi_epi8(v0, zero);
            Widen(lo, out + count);
            Widen(hi, out + count + 8);
            if (seen) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(seen + s), v0);
                s += 16;
            }
            i += 16;
            count += 16;
            continue;
        }
        __m128i const breaks =
            lineEnds ? _mm_or_si128(_mm_cmpeq_epi8(v0, lf), _mm_cmpeq_epi8(v0, cr)) : zero;
        if (!utf8 || _mm_movemask_epi8(v0) == 0) {
            // 7-bit bytes only (or no UTF-8): each character is a byte, up
            // to the first that is neither text nor a line end.
            unsigned breakMask = static_cast<unsigned>(_mm_movemask_epi8(breaks));
            unsigned const wrong = ~(textMask | breakMask) & 0xFFFFu;
            int taken = wrong ? __builtin_ctz(wrong) : 16;
            bool end = wrong != 0;
            breakMask &= (1u << taken) - 1;
            if (breakMask) {
                int const feeds = __builtin_popcount(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, lf))) & ((1u << taken) - 1));
                if (left - feeds < 2) {
                    taken = __builtin_ctz(breakMask);
                    breakMask = 0;
                    end = true;
                } else {
                    left -= feeds;
                    fed += feeds;
                }
            }
            __m128i const lo = _mm_unpacklo_epi8(v0, zero), hi = _mm_unpackhi_epi8(v0, zero);
            Widen(lo, out + count);
            Widen(hi, out + count + 8);
            if (seen) {
                if (breakMask == 0) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(seen + s), v0);
                    s += taken;
                } else {
                    // The line ends left out.
                    unsigned const seenMask = ((1u << taken) - 1) & ~breakMask;
                    __m128i const keptLo = Keep(lo, seenMask), keptHi = Keep(hi, seenMask >> 8);
                    int const fromLo = __builtin_popcount(seenMask & 0xFFu);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(seen + s), _mm_packus_epi16(keptLo, keptLo));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(seen + s + fromLo), _mm_packus_epi16(keptHi, keptHi));
                    s += __builtin_popcount(seenMask);
                }
            }
            i += taken;
            count += taken;
            if (end)
                break;
            continue;
        }
        if (n - i < 18)
            break;
        __m128i const v1 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i + 1));
        __m128i const v2 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i + 2));
        __m128i two = zero, three = zero;
        if (utf8) {
            __m128i const cont1 = _mm_cmplt_epi8(v1, contBelow), cont2 = _mm_cmplt_epi8(v2, contBelow);
            __m128i const low1 = _mm_cmplt_epi8(v1, below0xA0); // (of a continuation byte: 0x80-0x9F)
            // C2-DF with a continuation byte, but not C2 80-9F (a C1
            // control).
            __m128i const lead2 = _mm_and_si128(_mm_cmpgt_epi8(v0, _mm_set1_epi8(-63)),
                                                _mm_cmplt_epi8(v0, _mm_set1_epi8(-32)));
            __m128i const c1 = _mm_and_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8(-62)), low1);
            two = _mm_andnot_si128(c1, _mm_and_si128(lead2, cont1));
            // E0-EF with two continuation bytes, but not E0 80-9F (overlong)
            // or ED A0-BF (a surrogate).
            __m128i const lead3 = _mm_cmpeq_epi8(_mm_and_si128(v0, _mm_set1_epi8(-16)), _mm_set1_epi8(-32));
            __m128i const bad3 = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8(-32)), low1),
                                              _mm_andnot_si128(low1, _mm_cmpeq_epi8(v0, _mm_set1_epi8(-19))));
            three = _mm_andnot_si128(bad3, _mm_and_si128(lead3, _mm_and_si128(cont1, cont2)));
        }
        auto const twoMask = static_cast<unsigned>(_mm_movemask_epi8(two));
        auto const threeMask = static_cast<unsigned>(_mm_movemask_epi8(three));
        unsigned breakMask = static_cast<unsigned>(_mm_movemask_epi8(breaks));
        unsigned const starts = textMask | breakMask | twoMask | threeMask;
        // The continuation bytes of the sequences (up to two behind the
        // block).
        unsigned const owned = (twoMask | threeMask) << 1 | threeMask << 2;
        unsigned const wrong = ~(starts | owned) & 0xFFFFu;
        int taken = wrong ? __builtin_ctz(wrong) : 16 + __builtin_popcount(owned >> 16);
        unsigned keep = starts & (wrong ? (1u << taken) - 1 : 0xFFFFu);
        bool end = wrong != 0;
        // The characters' values, a half block at a time.
        __m128i const twoLo = _mm_unpacklo_epi8(two, two), twoHi = _mm_unpackhi_epi8(two, two);
        __m128i const threeLo = _mm_unpacklo_epi8(three, three), threeHi = _mm_unpackhi_epi8(three, three);
        __m128i const lo = Values(_mm_unpacklo_epi8(v0, zero), _mm_unpacklo_epi8(v1, zero),
                                  _mm_unpacklo_epi8(v2, zero), twoLo, threeLo);
        __m128i const hi = Values(_mm_unpackhi_epi8(v0, zero), _mm_unpackhi_epi8(v1, zero),
                                  _mm_unpackhi_epi8(v2, zero), twoHi, threeHi);
        unsigned seenMask = keep & ~breakMask;
        // Without line ends the characters and what the start sees of them
        // are the same lanes (a cut below keeps a prefix of them).
        __m128i keptLo = zero, keptHi = zero;
        bool const same = seen && seenMask == keep;
        if (seen) {
            // What the start sees: the characters but line ends, one byte
            // each; those from 0x100 up through the table (sixteen look-ups
            // whatever the characters, no branch on each). One whose byte is
            // not known yet ends the blocks before it.
            keptLo = Keep(lo, seenMask);
            keptHi = Keep(hi, seenMask >> 8);
            int const fromLo = __builtin_popcount(seenMask & 0xFFu);
            __m128i const high = _mm_srli_epi16(_mm_or_si128(keptLo, keptHi), 8);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, zero)) == 0xFFFF) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(seen + s), _mm_packus_epi16(keptLo, keptLo));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(seen + s + fromLo), _mm_packus_epi16(keptHi, keptHi));
            } else {
                alignas(16) uint16_t values[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(values), keptLo);
                _mm_store_si128(reinterpret_cast<__m128i*>(values + 8), keptHi);
                // Eight bytes a half, the second half's over what the first
                // has beyond its characters (the lanes behind them hold 0).
                unsigned unknown = 0;
                for (int x = 0; x < 8; ++x) {
                    unsigned const b = wide[values[x] >> 8][values[x] & 0xFFu];
                    unknown |= b;
                    seen[s + x] = static_cast<uint8_t>(b);
                }
                for (int x = 0; x < 8; ++x) {
                    unsigned const b = wide[values[8 + x] >> 8][values[8 + x] & 0xFFu];
                    unknown |= b;
                    seen[s + fromLo + x] = static_cast<uint8_t>(b);
                }
                if (unknown > 0xFFu) {
                    // Up to the character before the first such.
                    int x = 0;
                    while (wide[values[x < fromLo ? x : x - fromLo + 8] >> 8]
                                [values[x < fromLo ? x : x - fromLo + 8] & 0xFFu] != RULES::Unknown)
                        ++x;
                    taken = NthBit(seenMask, x);
                    keep &= (1u << taken) - 1;
                    seenMask &= keep;
                    end = true;
                }
            }
        }
        breakMask &= keep;
        if (breakMask) {
            // The line feeds use the budget, as long as two units are left
            // after them; else the blocks end at the first line end.
            int const feeds =
                __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, lf))) & keep);
            if (left - feeds < 2) {
                taken = __builtin_ctz(breakMask);
                keep &= (1u << taken) - 1;
                seenMask &= keep;
                end = true;
            } else {
                left -= feeds;
                fed += feeds;
            }
        }
        __m128i const outLo = same ? keptLo : Keep(lo, keep), outHi = same ? keptHi : Keep(hi, keep >> 8);
        int const fromLo = __builtin_popcount(keep & 0xFFu);
        Widen(outLo, out + count);
        Widen(outHi, out + count + fromLo);
        count += __builtin_popcount(keep);
        if (seen)
            s += __builtin_popcount(seenMask);
        i += taken;
        if (end)
            break;
    }
    return AT{i, count, s, left, fed};
}

// The blocks as the processors with SSSE3 take them, and the same with the
// instructions' AVX encoding (three operands: fewer copies of registers).
TEXTBLOCKS_TARGET AT TakeSsse3(uint8_t const* p, int n, wchar_t* out, int stop, uint8_t* seen, int most,
                               RULES const& rules, AT at)
{
    return TakeIn(p, n, out, stop, seen, most, rules, at);
}

#define TEXTBLOCKS_WIDE __attribute__((always_inline, target("avx2,popcnt"))) inline

// The eight 16-bit lanes of u widened into characters at out.
TEXTBLOCKS_WIDE void Widen8(__m128i u, wchar_t* out)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu16_epi32(u));
}

// The shuffle that moves the lanes of keepLow (a bit a lane) to the front
// of the lower eight, and those of keepHigh to the front of the upper eight.
TEXTBLOCKS_WIDE __m256i KeepBoth(unsigned keepHigh, unsigned keepLow)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<__m128i const*>(kKeep[keepLow].data()))),
        _mm_loadu_si128(reinterpret_cast<__m128i const*>(kKeep[keepHigh].data())), 1);
}

// Thirty-two bytes at a time with AVX2, for UTF-8 text whose seen bytes are
// not wanted (the road's unwatched runs and the runs the quick watch
// decodes): the same bytes taken as by TakeIn, the same characters and line
// budget. Each block is checked as TakeIn checks its sixteen; the
// characters' values are made in bytes (the low and the high byte of
// every lane apart: a lead byte of three bytes takes its bits from the
// bytes one and two further on, one of two from itself and the next) and
// put together into 16-bit lanes only then. Blocks go on while at least
// thirty-four bytes are there and out has room for thirty-two more
// characters; *ended when a block stopped short (TakeIn would stop there
// too), else what is left is TakeIn's.
__attribute__((target("avx2,popcnt"))) AT TakeWide(uint8_t const* const p, int const n, wchar_t* const out,
                                                   int const stop, RULES const& rules, AT const at, bool* ended)
{
    int i = at.Bytes, count = at.Chars, left = at.Left, fed = at.Fed;
    __m256i const space = _mm256_set1_epi8(32), span = _mm256_set1_epi8(94);
    __m256i const escape = _mm256_set1_epi8(rules.WithEsc ? 27 : 32);
    __m256i const lf = _mm256_set1_epi8(10), cr = _mm256_set1_epi8(13);
    __m256i const contBelow = _mm256_set1_epi8(-64), below0xA0 = _mm256_set1_epi8(-96);
    __m256i const low2 = _mm256_set1_epi8(static_cast<char>(0xC0)), low6 = _mm256_set1_epi8(0x3F);
    __m256i const mid4 = _mm256_set1_epi8(0x0F), high4 = _mm256_set1_epi8(-16);
    bool const lineEnds = rules.LineEnds;
    *ended = false;
    // (A block that goes on leaves at least two units of the budget: it is
    // looked at once.)
    int const lastByte = n - 34, lastChar = stop - 32;
    if (left < 1)
        return at;
    while (i <= lastByte && count <= lastChar) {
        __m256i const v0 = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p + i));
        __m256i const t = _mm256_sub_epi8(v0, space);
        __m256i const text =
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(t, span), t), _mm256_cmpeq_epi8(v0, escape));
        auto const textMask = static_cast<uint32_t>(_mm256_movemask_epi8(text));
        if (textMask == 0xFFFFFFFFu) {
            // Thirty-two 7-bit characters.
            for (int k = 0; k < 32; k += 8)
                _mm256_storeu_si256(
                    reinterpret_cast<__m256i*>(out + count + k),
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(p + i + k))));
            i += 32;
            count += 32;
            continue;
        }
        __m256i const v1 = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p + i + 1));
        __m256i const v2 = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p + i + 2));
        __m256i const zero = _mm256_setzero_si256();
        __m256i const breaks =
            lineEnds ? _mm256_or_si256(_mm256_cmpeq_epi8(v0, lf), _mm256_cmpeq_epi8(v0, cr)) : zero;
        // (Signed comparisons: 0x80-0xBF are the bytes below -64.)
        __m256i const cont1 = _mm256_cmpgt_epi8(contBelow, v1), cont2 = _mm256_cmpgt_epi8(contBelow, v2);
        __m256i const low1 = _mm256_cmpgt_epi8(below0xA0, v1); // (of a continuation byte: 0x80-0x9F)
        // C2-DF with a continuation byte, but not C2 80-9F (a C1 control).
        __m256i const lead2 = _mm256_and_si256(_mm256_cmpgt_epi8(v0, _mm256_set1_epi8(-63)),
                                               _mm256_cmpgt_epi8(_mm256_set1_epi8(-32), v0));
        __m256i const c1 = _mm256_and_si256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8(-62)), low1);
        __m256i const two = _mm256_andnot_si256(c1, _mm256_and_si256(lead2, cont1));
        // E0-EF with two continuation bytes, but not E0 80-9F (overlong) or
        // ED A0-BF (a surrogate).
        __m256i const lead3 = _mm256_cmpeq_epi8(_mm256_and_si256(v0, high4), _mm256_set1_epi8(-32));
        __m256i const bad3 =
            _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8(-32)), low1),
                            _mm256_andnot_si256(low1, _mm256_cmpeq_epi8(v0, _mm256_set1_epi8(-19))));
        __m256i const three = _mm256_andnot_si256(bad3, _mm256_and_si256(lead3, _mm256_and_si256(cont1, cont2)));
        auto const twoMask = static_cast<uint32_t>(_mm256_movemask_epi8(two));
        auto const threeMask = static_cast<uint32_t>(_mm256_movemask_epi8(three));
        auto breakMask = static_cast<uint32_t>(_mm256_movemask_epi8(breaks));
        uint32_t const starts = textMask | breakMask | twoMask | threeMask;
        // The continuation bytes of the sequences (up to two behind the
        // block).
        uint64_t const owned = uint64_t{twoMask | threeMask} << 1 | uint64_t{threeMask} << 2;
        uint32_t const wrong = ~(starts | static_cast<uint32_t>(owned));
        int taken = wrong ? __builtin_ctz(wrong) : 32 + __builtin_popcountll(owned >> 32);
        uint32_t keep = wrong ? starts & ((1u << taken) - 1) : starts;
        bool end = wrong != 0;
        breakMask &= keep;
        if (breakMask) {
            // The line feeds use the budget, as long as two units are left
            // after them; else the blocks end at the first line end.
            int const feeds =
                __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, lf))) & keep);
            if (left - feeds < 2) {
                taken = __builtin_ctz(breakMask);
                keep &= (1u << taken) - 1;
                end = true;
            } else {
                left -= feeds;
                fed += feeds;
            }
        }
        // The values' low and high bytes: of three bytes ABCD EFGHIJ
        // KLMNOP, ABCDEFGH from the lead's low four bits and the next
        // byte's middle four, IJKLMNOP from the next two's; of two, the
        // lead's and the next byte's bits alike, one byte further back.
        // (Shifts in 16-bit lanes: the mask keeps each byte's own bits.)
        __m256i const x = _mm256_blendv_epi8(v0, v1, three), y = _mm256_blendv_epi8(v1, v2, three);
        __m256i const multi = _mm256_or_si256(two, three);
        __m256i const loMulti =
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 6), low2), _mm256_and_si256(y, low6));
        __m256i const lo = _mm256_blendv_epi8(v0, loMulti, multi);
        __m256i const hiMulti =
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 2), mid4),
                            _mm256_and_si256(three, _mm256_and_si256(_mm256_slli_epi16(v0, 4), high4)));
        __m256i const hi = _mm256_and_si256(hiMulti, multi);
        // Lanes of bytes 0-7 and 16-23, and of 8-15 and 24-31; the kept
        // ones moved to the front of each eight.
        __m256i const w0 = _mm256_unpacklo_epi8(lo, hi), w1 = _mm256_unpackhi_epi8(lo, hi);
        unsigned const k0 = keep & 0xFFu, k1 = keep >> 8 & 0xFFu, k2 = keep >> 16 & 0xFFu, k3 = keep >> 24;
        __m256i const s0 = _mm256_shuffle_epi8(w0, KeepBoth(k2, k0));
        __m256i const s1 = _mm256_shuffle_epi8(w1, KeepBoth(k3, k1));
        int const at1 = count + __builtin_popcount(k0), at2 = at1 + __builtin_popcount(k1);
        Widen8(_mm256_castsi256_si128(s0), out + count);
        Widen8(_mm256_castsi256_si128(s1), out + at1);
        Widen8(_mm256_extracti128_si256(s0, 1), out + at2);
        Widen8(_mm256_extracti128_si256(s1, 1), out + at2 + __builtin_popcount(k2));
        count += __builtin_popcount(keep);
        i += taken;
        if (end) {
            *ended = true;
            break;
        }
    }
    return AT{i, count, 0, left, fed};
}

__attribute__((target("avx2,popcnt"))) AT TakeAvx2(uint8_t const* p, int n, wchar_t* out, int stop, uint8_t* seen,
                                                   int most, RULES const& rules, AT at)
{
    if (!seen && rules.Utf8) {
        bool ended = false;
        AT const wide = TakeWide(p, n, out, stop, rules, at, &ended);
        if (ended)
            return AT{wide.Bytes, wide.Chars, at.Seen, wide.Left, wide.Fed};
        at = AT{wide.Bytes, wide.Chars, at.Seen, wide.Left, wide.Fed};
    }
    return TakeIn(p, n, out, stop, seen, most, rules, at);
}

// TakePlain's blocks, with or without line ends.
template <bool LineEnds>
__attribute__((target("avx2,popcnt"))) AT TakePlainAvx2(uint8_t const* const p, int const n, wchar_t* const out,
                                                        int const stop, bool const withEsc, AT const at)
{
    int i = at.Bytes, count = at.Chars, left = at.Left, fed = at.Fed;
    if (left < 1)
        return at;
    __m256i const space = _mm256_set1_epi8(32), span = _mm256_set1_epi8(94);
    __m256i const escape = _mm256_set1_epi8(withEsc ? 27 : 32);
    __m256i const lf = _mm256_set1_epi8(10), cr = _mm256_set1_epi8(13);
    // The 32 bytes at q as characters at to.
    auto store = [](uint8_t const* q, wchar_t* to) __attribute__((target("avx2"))) {
        for (int k = 0; k < 32; k += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k),
                                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(q + k))));
    };
    // Of the 32 bytes at q, those before `from` taken already: how far the
    // characters go (a place in the 32) up to the first byte that is not
    // taken, or, where the line feeds do not leave two units, to the first
    // line end; the line feeds before it counted.
    auto reach = [&](uint8_t const* q, unsigned from) __attribute__((target("avx2,popcnt"))) {
        __m256i const v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(q));
        __m256i const t = _mm256_sub_epi8(v, space);
        __m256i calm = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(t, span), t), _mm256_cmpeq_epi8(v, escape));
        uint32_t feedMask = 0, breakMask = 0;
        if constexpr (LineEnds) {
            __m256i const feeds = _mm256_cmpeq_epi8(v, lf);
            __m256i const breaks = _mm256_or_si256(feeds, _mm256_cmpeq_epi8(v, cr));
            calm = _mm256_or_si256(calm, breaks);
            feedMask = static_cast<uint32_t>(_mm256_movemask_epi8(feeds));
            breakMask = static_cast<uint32_t>(_mm256_movemask_epi8(breaks));
        }
        uint32_t const old = from ? (1u << from) - 1 : 0u;
        uint32_t const calmMask = static_cast<uint32_t>(_mm256_movemask_epi8(calm)) | old;
        unsigned k = calmMask == 0xFFFFFFFFu ? 32u : static_cast<unsigned>(__builtin_ctz(~calmMask));
        if constexpr (LineEnds) {
            uint32_t const within = (k == 32 ? 0xFFFFFFFFu : (1u << k) - 1) & ~old;
            if (uint32_t const ends = breakMask & within) {
                int const fedHere = __builtin_popcount(feedMask & within);
                if (left - fedHere < 2) {
                    k = static_cast<unsigned>(__builtin_ctz(ends));
                } else {
                    left -= fedHere;
                    fed += fedHere;
                }
            }
        }
        return k;
    };
    int blocks = std::min(n - i, stop - count) / 32;
    for (; blocks > 0; --blocks) {
        unsigned const k = reach(p + i, 0);
        store(p + i, out + count);
        i += static_cast<int>(k);
        count += static_cast<int>(k);
        if (k < 32)
            return AT{i, count, at.Seen, left, fed};
    }
    // The last bytes of the run, fewer than 32: the block that ends with
    // them, where the bytes before them in it were taken here (their
    // characters are written again, the same).
    int const rest = n - i;
    if (rest > 0 && rest < 32 && i - at.Bytes >= 32 - rest && stop - count >= rest) {
        auto const back = static_cast<unsigned>(32 - rest);
        unsigned const k = reach(p + n - 32, back);
        store(p + n - 32, out + count - back);
        i += static_cast<int>(k - back);
        count += static_cast<int>(k - back);
    }
    return AT{i, count, at.Seen, left, fed};
}

bool Avx2Available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

bool UseAvx2 = Avx2Available();

} // namespace

bool PreferAvx2(bool on)
{
    UseAvx2 = on && Avx2Available();
    return UseAvx2;
}

bool PlainBlocks()
{
    return UseAvx2;
}

AT TakePlain(uint8_t const* const p, int const n, wchar_t* const out, int const stop, bool const withEsc,
             bool const lineEnds, AT const at)
{
    return lineEnds ? TakePlainAvx2<true>(p, n, out, stop, withEsc, at)
                    : TakePlainAvx2<false>(p, n, out, stop, withEsc, at);
}

AT TakeTextBlocks(uint8_t const* const p, int const n, wchar_t* const out, int const stop, uint8_t* const seen,
                  int const most, RULES const& rules, AT const at)
{
    return UseAvx2 ? TakeAvx2(p, n, out, stop, seen, most, rules, at)
                   : TakeSsse3(p, n, out, stop, seen, most, rules, at);
}

} // namespace textblocks
