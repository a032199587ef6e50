// The scroll-back buffer: packed rows, the capacity and its tenth-at-a-time
// drop, popping logical lines for the re-wrap, and saving.
#include "program/screen/scrollback.h"

#include "program/screen/vio.h"
#include "program/screen/vioutils.h"
#include "velmot/core/logit.h"
#include "velmot/core/unicode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <emmintrin.h>
#include <immintrin.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

std::atomic<bool> SCROLLBACKBUFFER::RecordingSuspended{false};

namespace {

// The buffer whose lock this thread holds through a GUARD: a nested
// operation of the same thread does not take the lock again.
thread_local SCROLLBACKBUFFER const* tHeld __attribute__((tls_model("initial-exec"))) = nullptr;

// This thread's batch: its buffer (null: none), how deep it nests, the
// dimming setting read at its start, and whether a row asked for a notice.
// Thread-local, so that a row costs neither a lock nor an atomic to learn
// of it.
struct BATCHSTATE {
    SCROLLBACKBUFFER const* Buffer = nullptr;
    int Depth = 0;
    bool Dim = true;
    bool Notice = false;
};
thread_local BATCHSTATE tBatch __attribute__((tls_model("initial-exec")));

} // namespace

SCROLLBACKBUFFER::GUARD::GUARD(SCROLLBACKBUFFER& sb) : Buffer(sb)
{
    if (tHeld == &sb)
        return;
    Took = sb.Lock.Obtain(-1);
    if (Took) {
        Previous = tHeld;
        tHeld = &sb;
    }
}

SCROLLBACKBUFFER::GUARD::~GUARD()
{
    if (!Took)
        return;
    tHeld = Previous;
    Buffer.Lock.Release();
}

namespace {

// GUARD in place, for AddLine: a row scrolled off the screen comes while
// the screen's write holds the buffer already, and pays for no call to
// learn that.
class HOLD {
public:
    [[gnu::always_inline]] explicit HOLD(SCROLLBACKBUFFER& sb)
    {
        if (tHeld != &sb) [[unlikely]]
            Guard.emplace(sb);
    }

private:
    std::optional<SCROLLBACKBUFFER::GUARD> Guard;
};

} // namespace

namespace {

// Layout of a packed row:
//   0  u16 length (cells)
//   2  u16 stored: cells whose character is kept; the others are blanks
//   4  u16 number of attribute runs
//   6  u8  flags (PACK_WIDE: characters take two bytes; PACK_DIM: dimmed)
//   7  u8  (zero)
//   8  characters, `stored` of them
//   .. runs: 8 bytes each (not aligned), a VIOCELL whose character is the
//      run's length
constexpr int kHeader = 8;
constexpr uint8_t PACK_WIDE = 0x01;
constexpr uint8_t PACK_DIM = 0x02;
constexpr uint8_t PACK_OWN = 0x04; // an allocation of its own, not in a chunk
constexpr uint8_t PACK_EXT = 0x08; // some cell refers to the screen's table of characters
constexpr int kMaxLength = 0xFFFF;

// The cell's bits above the character (attribute, extra bits, colours);
// blinking is dropped: history stands still.
constexpr uint64_t kStyleMask = ~uint64_t{0xFFFF} & ~(uint64_t{VIOATTR_BLINK} << 16);

uint16_t Get16(uint8_t const* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

int PackedLength(uint8_t const* data) { return Get16(data); }

size_t CharBytes(uint8_t const* data) { return Get16(data + 2) * ((data[6] & PACK_WIDE) ? 2u : 1u); }

size_t PackedSize(uint8_t const* data) { return kHeader + CharBytes(data) + size_t(Get16(data + 4)) * 8; }

// The most bytes a row whose first `stored` characters are kept packs
// into: the header, two bytes a character, a run a character and one for
// the trailing blanks; and room for a step of sixteen characters that
// reads past the row's (ScanAvx2).
constexpr size_t kStepSlack = 32;
size_t PackBound(int stored) { return kHeader + size_t(stored) * 10 + 8 + kStepSlack; }

// How many cells at the end of cells[0, n) equal the last one under the
// mask (the last one included). Two cells at a time.
int TrailingRepeats(VIOCELL const* cells, int n, uint64_t mask)
{
    uint64_t const want = vioutils::Bits(cells[n - 1]);
    int i = n;
    __m128i const m = _mm_set1_epi64x(int64_t(mask));
    __m128i const w = _mm_set1_epi64x(int64_t(want));
    __m128i const zero = _mm_setzero_si128();
    auto differs = [&](int at) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(cells + at)), w);
    };
    // Eight cells at a time over the blanks, then two.
    while (i >= 8) {
        __m128i const any = _mm_or_si128(_mm_or_si128(differs(i - 8), differs(i - 6)), _mm_or_si128(differs(i - 4), differs(i - 2)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, m), zero)) != 0xFFFF)
            break;
        i -= 8;
    }
    while (i >= 2) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(differs(i - 2), m), zero)) != 0xFFFF)
            break;
        i -= 2;
    }
    while (i > 0 && ((vioutils::Bits(cells[i - 1]) ^ want) & mask) == 0)
        --i;
    return n - i;
}

// One pass over cells[0, n) (n >= 1): their characters go to chars, one
// byte each (Wide false) or two, little-endian (Wide true); their runs of
// equal style to runs, 8 bytes each, every run that ends before n (its
// style with its length in the character field); the last one is left
// open in *style from *start. Returns the count of runs written. *high
// tells whether any character is above 0xFF (a pass of one byte a
// character then stored only what the bytes hold of them); *ext, for a
// pass of two, whether any refers to the screen's table of characters.
// Eight cells to a step: their characters packed to bytes or words, their
// styles checked against the run's in one comparison while it lasts, else
// each against the one before it, one bit a cell for a change.
// What a scan carries from cell to cell, and its steps both kinds of scan
// take alike: the first cell, a run's end, the cells after the last step
// of eight, the answers. Force-inlined into each scan, whose hot loop keeps
// the members in registers.
#define SCROLLBACK_INLINE __attribute__((always_inline)) inline

template <bool Wide>
struct SCANSTATE {
    VIOCELL const* Cells;
    uint8_t* Chars;
    uint8_t* Runs;
    uint64_t S;  // the open run's style
    uint64_t Hs; // every character seen one at a time, or-ed
    bool Xs;     // one of those refers to the table of characters
    int From = 0, Count = 0;

    SCROLLBACK_INLINE SCANSTATE(VIOCELL const* cells, uint8_t* chars, uint8_t* runs)
        : Cells(cells), Chars(chars), Runs(runs)
    {
        uint64_t const first = vioutils::Bits(cells[0]);
        S = first & kStyleMask;
        Hs = first;
        Xs = VIOCHARS::IsExtended(first);
        if constexpr (Wide)
            Put16(chars, uint16_t(first));
        else
            chars[0] = uint8_t(first);
    }
    // The open run ends before cell at; the next begins there.
    SCROLLBACK_INLINE void Emit(int at)
    {
        vioutils::Store(Runs + size_t(Count) * 8, S | uint64_t(at - From));
        ++Count;
        S = vioutils::Bits(Cells[at]) & kStyleMask;
        From = at;
    }
    // Cells i to n one at a time, then the answers; hv and xv are the
    // steps' characters and table references, or-ed.
    SCROLLBACK_INLINE int Finish(int i, int n, __m128i hv, __m128i xv, uint64_t* style, int* start, bool* high,
                                 bool* ext)
    {
        auto one = [&](int at) __attribute__((always_inline)) {
            uint64_t const v = vioutils::Bits(Cells[at]);
            Hs |= v;
            if constexpr (Wide) {
                Put16(Chars + size_t(at) * 2, uint16_t(v));
                Xs = Xs || VIOCHARS::IsExtended(v);
            } else {
                Chars[at] = uint8_t(v);
            }
            if ((v & kStyleMask) != S)
                Emit(at);
        };
        // Most often the steps leave only the last cell (see ScanAvx2).
        if (i == n - 1) [[likely]] {
            one(i);
        } else {
            for (; i < n; ++i)
                one(i);
        }
        __m128i const upper = _mm_and_si128(hv, _mm_set1_epi16(int16_t(0xFF00)));
        *high = (Hs & 0xFF00) != 0 || _mm_movemask_epi8(_mm_cmpeq_epi8(upper, _mm_setzero_si128())) != 0xFFFF;
        *ext = Wide && (Xs || _mm_movemask_epi8(xv) != 0);
        *style = S;
        *start = From;
        return Count;
    }
};

template <bool Wide>
int Scan(VIOCELL const* cells, int n, uint8_t* chars, uint8_t* runs, uint64_t* style, int* start, bool* high, bool* ext)
{
    SCANSTATE<Wide> st(cells, chars, runs);
    __m128i const sm = _mm_set1_epi64x(int64_t(kStyleMask));
    __m128i const zero = _mm_setzero_si128();
    __m128i hv = zero, xv = zero;
    __m128i sv = _mm_set1_epi64x(int64_t(st.S));
    bool eight = true;
    int i = 1;
    auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<__m128i const*>(cells + at)); };
    for (; i + 8 <= n; i += 8) {
        __m128i const b0 = load(i), b1 = load(i + 2), b2 = load(i + 4), b3 = load(i + 6);
        if constexpr (Wide) {
            // The low 32 bits of four cells side by side, their low 16 bits
            // sign-extended so that the saturating pack keeps them as they
            // are.
            auto four = [](__m128i a, __m128i b) {
                __m128i const x = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(2, 0, 2, 0)),
                                                     _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 0, 2, 0)));
                return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
            };
            __m128i const words = _mm_packs_epi32(four(b0, b1), four(b2, b3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + size_t(i) * 2), words);
            hv = _mm_or_si128(hv, words);
            xv = _mm_or_si128(xv, _mm_cmpeq_epi16(_mm_and_si128(words, _mm_set1_epi16(int16_t(0xF800))),
                                                  _mm_set1_epi16(int16_t(0xD800))));
        } else {
            // Each 64-bit lane holds a character; two packs of 32 to 16 bits
            // gather the eight of them in order (those above 0x7FFF
            // saturated, still above 0xFF), one of 16 to 8 bits narrows
            // them.
            __m128i const lo = _mm_set1_epi64x(0xFFFF);
            __m128i const words = _mm_packs_epi32(_mm_packs_epi32(_mm_and_si128(b0, lo), _mm_and_si128(b1, lo)),
                                                  _mm_packs_epi32(_mm_and_si128(b2, lo), _mm_and_si128(b3, lo)));
            hv = _mm_or_si128(hv, words);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(chars + i), _mm_packus_epi16(words, words));
        }
        if (eight) {
            __m128i const diff = _mm_or_si128(_mm_or_si128(_mm_xor_si128(b0, sv), _mm_xor_si128(b1, sv)),
                                              _mm_or_si128(_mm_xor_si128(b2, sv), _mm_xor_si128(b3, sv)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(diff, sm), zero)) == 0xFFFF)
                continue;
        }
        // Each cell against the one before it: both halves of the masked
        // difference zero where the style is the same; the four compares
        // packed to two bytes a cell.
        auto same = [&](__m128i a, __m128i before) {
            return _mm_cmpeq_epi32(_mm_and_si128(_mm_xor_si128(a, before), sm), zero);
        };
        __m128i const e01 = _mm_packs_epi32(same(b0, load(i - 1)), same(b1, load(i + 1)));
        __m128i const e23 = _mm_packs_epi32(same(b2, load(i + 3)), same(b3, load(i + 5)));
        unsigned const m = unsigned(_mm_movemask_epi8(_mm_packs_epi16(e01, e23)));
        unsigned changes = ~(m & (m >> 1)) & 0x5555u;
        if (changes) {
            eight = false;
            do {
                int const at = i + (__builtin_ctz(changes) >> 1);
                changes &= changes - 1;
                st.Emit(at);
            } while (changes);
        } else {
            // Eight cells without a change: the run's style is looked for
            // eight at a time again.
            sv = _mm_set1_epi64x(int64_t(st.S));
            eight = true;
        }
    }
    return st.Finish(i, n, hv, xv, style, start, high, ext);
}

// Scan with AVX2: the same pass, sixteen cells a step in four loads. The
// cells are xor-ed with the open run's style (whose character bits are
// zero): the or of the four holds their characters, kept for the test of
// any above 0xFF at the end, and under the style's mask whether any cell
// leaves the run. Only a step that finds one compares each cell with the
// one before it. The characters are gathered from the loads by shuffles
// within each half and an or of the halves.
#define SCROLLBACK_AVX2 __attribute__((target("avx2")))
#define SCROLLBACK_AVX2_INLINE __attribute__((always_inline, target("avx2"))) inline
#define SCROLLBACK_AVX2_LAMBDA __attribute__((always_inline, target("avx2")))

SCROLLBACK_AVX2_INLINE __m256i Load4(VIOCELL const* p)
{
    return _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p));
}

// A bit for each of four cells equal under sm to the cell in before (its
// style, where sm is the style's mask).
SCROLLBACK_AVX2_INLINE unsigned SameStyle4(__m256i a, __m256i before, __m256i sm)
{
    __m256i const diff = _mm256_and_si256(_mm256_xor_si256(a, before), sm);
    return unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(diff, _mm256_setzero_si256()))));
}

// Sixteen cells' bits a cell where each is the same as the cell in w under
// m, from four loads of four.
SCROLLBACK_AVX2_INLINE unsigned SameStyle16(__m256i a, __m256i b, __m256i c, __m256i d, __m256i w, __m256i m)
{
    return SameStyle4(a, w, m) | (SameStyle4(b, w, m) << 4) | (SameStyle4(c, w, m) << 8) | (SameStyle4(d, w, m) << 12);
}

// Shuffles that gather the characters of sixteen cells (four loads of
// four). Bytes: each load's low half's two cells to bytes 4k, 4k+1 and
// its high half's to 4k+2, 4k+3 of their half (k the load's place), the
// halves or-ed. Words: the loads taken in pairs, the first of a pair's low
// half's two cells to words 0, 1 and high half's to 2, 3, the second's to
// 4, 5 and 6, 7; the two pairs' halves then side by side and or-ed.
struct GATHERTABLES {
    int8_t Bytes[4][32];
    int8_t Words[2][32];
};
alignas(32) constexpr GATHERTABLES kGather = [] {
    GATHERTABLES t{};
    for (auto& row : t.Bytes)
        for (int8_t& b : row)
            b = -1;
    for (auto& row : t.Words)
        for (int8_t& b : row)
            b = -1;
    for (int k = 0; k < 4; ++k) {
        t.Bytes[k][4 * k] = 0;
        t.Bytes[k][4 * k + 1] = 8;
        t.Bytes[k][16 + 4 * k + 2] = 0;
        t.Bytes[k][16 + 4 * k + 3] = 8;
    }
    for (int k = 0; k < 2; ++k) {
        for (int half = 0; half < 2; ++half) {
            int const at = half * 16 + k * 8 + half * 4; // the pair's words 4k+2h, 4k+2h+1
            t.Words[k][at] = 0;
            t.Words[k][at + 1] = 1;
            t.Words[k][at + 2] = 8;
            t.Words[k][at + 3] = 9;
        }
    }
    return t;
}();

SCROLLBACK_AVX2_INLINE __m256i Shuffle(__m256i v, int8_t const* mask)
{
    return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<__m256i const*>(mask)));
}

SCROLLBACK_AVX2_INLINE __m128i GatherBytes16(__m256i a, __m256i b, __m256i c, __m256i d)
{
    __m256i const all = _mm256_or_si256(_mm256_or_si256(Shuffle(a, kGather.Bytes[0]), Shuffle(b, kGather.Bytes[1])),
                                        _mm256_or_si256(Shuffle(c, kGather.Bytes[2]), Shuffle(d, kGather.Bytes[3])));
    return _mm_or_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
}

SCROLLBACK_AVX2_INLINE __m256i GatherWords16(__m256i a, __m256i b, __m256i c, __m256i d)
{
    __m256i const first = _mm256_or_si256(Shuffle(a, kGather.Words[0]), Shuffle(b, kGather.Words[1]));
    __m256i const second = _mm256_or_si256(Shuffle(c, kGather.Words[0]), Shuffle(d, kGather.Words[1]));
    return _mm256_or_si256(_mm256_permute2x128_si256(first, second, 0x20),
                           _mm256_permute2x128_si256(first, second, 0x31));
}

// The row's last cell is most often the one a carriage return marked, a
// run of its own: it is left to the cell-at-a-time end, so that the steps
// before it seldom meet a change. The cells after the last whole step are
// taken by a step that ends before that cell, the cells it takes again
// left out of its changes.
//
// A row of fewer than eighteen cells whose cells go on to seventeen or
// more (readable: the trailing blanks left out, which repeat a blank) is
// taken by one step from its second cell, its changes and characters
// beyond the row left out: what the step writes past the row's characters
// is written over by its runs, and the blanks it reads are below 0x100
// and refer to no table.
template <bool Wide>
SCROLLBACK_AVX2 int ScanAvx2(VIOCELL const* cells, int n, int readable, uint8_t* chars, uint8_t* runs,
                             uint64_t* style, int* start, bool* high, bool* ext)
{
    SCANSTATE<Wide> st(cells, chars, runs);
    __m256i const sm = _mm256_set1_epi64x(int64_t(kStyleMask));
    __m256i sv = _mm256_set1_epi64x(int64_t(st.S));
    __m256i hv = _mm256_setzero_si256(), xv = _mm256_setzero_si256();
    // One step of sixteen cells from j; the changes at cells below j + skip
    // are not emitted (the step before took them), nor those outside keep.
    auto step = [&](int j, int skip, unsigned keep) SCROLLBACK_AVX2_LAMBDA {
        __m256i const b0 = Load4(cells + j), b1 = Load4(cells + j + 4), b2 = Load4(cells + j + 8),
                      b3 = Load4(cells + j + 12);
        if constexpr (Wide) {
            __m256i const words = GatherWords16(b0, b1, b2, b3);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(chars + size_t(j) * 2), words);
            xv = _mm256_or_si256(xv, _mm256_cmpeq_epi16(_mm256_and_si256(words, _mm256_set1_epi16(int16_t(0xF800))),
                                                        _mm256_set1_epi16(int16_t(0xD800))));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + j), GatherBytes16(b0, b1, b2, b3));
        }
        __m256i const x = _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(b0, sv), _mm256_xor_si256(b1, sv)),
                                          _mm256_or_si256(_mm256_xor_si256(b2, sv), _mm256_xor_si256(b3, sv)));
        hv = _mm256_or_si256(hv, x);
        if (_mm256_testz_si256(x, sm)) [[likely]]
            return;
        unsigned changes =
            ~(SameStyle4(b0, Load4(cells + j - 1), sm) | (SameStyle4(b1, Load4(cells + j + 3), sm) << 4) |
              (SameStyle4(b2, Load4(cells + j + 7), sm) << 8) | (SameStyle4(b3, Load4(cells + j + 11), sm) << 12)) &
            (0xFFFFu << skip) & keep;
        while (changes) {
            st.Emit(j + __builtin_ctz(changes));
            changes &= changes - 1;
        }
        sv = _mm256_set1_epi64x(int64_t(st.S));
    };
    int i = 1;
    for (; i + 16 < n; i += 16)
        step(i, 0, 0xFFFFu);
    if (i > 1) {
        if (i < n - 1) {
            step(n - 17, i - (n - 17), 0xFFFFu);
            i = n - 1;
        }
    } else if (n > 2 && readable >= 17) {
        // Cells 1 to n - 2 in the step; the last is left to the end.
        step(1, 0, (1u << (n - 2)) - 1);
        i = n - 1;
    }
    __m128i const x128 = _mm_or_si128(_mm256_castsi256_si128(xv), _mm256_extracti128_si256(xv, 1));
    int const count = st.Finish(i, n, _mm_setzero_si128(), x128, style, start, high, ext);
    *high = *high || !_mm256_testz_si256(hv, _mm256_set1_epi64x(0xFF00));
    return count;
}

// TrailingRepeats with AVX2: sixteen cells to a step in four loads, the
// last few of a row of sixteen or more in a step from its start; in the
// step that meets another cell, the repeats above the highest one that
// differs are counted from the compares' bits.
// (A copy for each guess of the characters' width, each with a single
// caller: see PackAvx2.)
template <bool Guess>
SCROLLBACK_AVX2 int TrailingRepeatsAvx2(VIOCELL const* cells, int n, uint64_t mask)
{
    uint64_t const want = vioutils::Bits(cells[n - 1]);
    __m256i const m = _mm256_set1_epi64x(int64_t(mask));
    __m256i const w = _mm256_set1_epi64x(int64_t(want));
    int i = n;
    auto differs = [&](__m256i a, __m256i b, __m256i c, __m256i d) SCROLLBACK_AVX2_LAMBDA {
        __m256i const x = _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(a, w), _mm256_xor_si256(b, w)),
                                          _mm256_or_si256(_mm256_xor_si256(c, w), _mm256_xor_si256(d, w)));
        return !_mm256_testz_si256(x, m);
    };
    // The highest of four cells that differs: the repeats are those above
    // it (at: the four's first cell); 0 when none does.
    auto above = [&](__m256i v, int at) SCROLLBACK_AVX2_LAMBDA {
        unsigned const differ = ~SameStyle4(v, w, m) & 0xFu;
        return differ ? n - (at + 32 - __builtin_clz(differ)) : 0;
    };
    while (i >= 16) {
        __m256i const a = Load4(cells + i - 16), b = Load4(cells + i - 12), c = Load4(cells + i - 8),
                      d = Load4(cells + i - 4);
        if (differs(a, b, c, d)) {
            // The four loads looked at from the end: most rows end their
            // text in the last one or the one before.
            if (int const r = above(d, i - 4))
                return r;
            if (int const r = above(c, i - 8))
                return r;
            if (int const r = above(b, i - 12))
                return r;
            return above(a, i - 16);
        }
        i -= 16;
    }
    if (i > 0 && n >= 16) {
        // The first cells, in a step over the row's first sixteen: those
        // from i on are known to repeat.
        __m256i const a = Load4(cells), b = Load4(cells + 4), c = Load4(cells + 8), d = Load4(cells + 12);
        unsigned const differ = ~SameStyle16(a, b, c, d, w, m) & ((1u << i) - 1);
        return differ ? n - (32 - __builtin_clz(differ)) : n;
    }
    while (i >= 8) {
        __m256i const a = Load4(cells + i - 8), b = Load4(cells + i - 4);
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_xor_si256(a, w), _mm256_xor_si256(b, w)), m)) {
            unsigned const differ = ~(SameStyle4(a, w, m) | (SameStyle4(b, w, m) << 4)) & 0xFFu;
            return n - i + (7 - (31 - __builtin_clz(differ)));
        }
        i -= 8;
    }
    while (i > 0 && ((vioutils::Bits(cells[i - 1]) ^ want) & mask) == 0)
        --i;
    return n - i;
}

bool PackingHasAvx2() { return __builtin_cpu_supports("avx2") != 0; }

bool PackWithAvx2 = PackingHasAvx2();

// The characters of n cells as 16-bit values (little-endian), eight cells
// at a time; whether any of them refers to the screen's table of
// characters.
bool CharWords(VIOCELL const* cells, int n, uint8_t* out)
{
    __m128i ext = _mm_setzero_si128();
    __m128i const mask = _mm_set1_epi16(int16_t(0xF800)), surrogate = _mm_set1_epi16(int16_t(0xD800));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // The low 32 bits of four cells side by side, their low 16 bits
        // sign-extended so that the saturating pack keeps them as they are.
        auto four = [&](int k) {
            __m128i const a = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(cells + i + k)),
                                                _MM_SHUFFLE(2, 0, 2, 0));
            __m128i const b = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(cells + i + k + 2)),
                                                _MM_SHUFFLE(2, 0, 2, 0));
            return _mm_srai_epi32(_mm_slli_epi32(_mm_unpacklo_epi64(a, b), 16), 16);
        };
        __m128i const words = _mm_packs_epi32(four(0), four(4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * 2), words);
        ext = _mm_or_si128(ext, _mm_cmpeq_epi16(_mm_and_si128(words, mask), surrogate));
    }
    bool extended = _mm_movemask_epi8(ext) != 0;
    for (; i < n; ++i) {
        Put16(out + size_t(i) * 2, cells[i].c);
        extended = extended || VIOCHARS::IsExtended(cells[i]);
    }
    return extended;
}

// Narrows n 16-bit characters (all below 0x100) at p to bytes in place,
// sixteen at a time (each step's bytes land before the words still to be
// read).
void NarrowInPlace(uint8_t* p, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i const a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + size_t(i) * 2));
        __m128i const b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + size_t(i) * 2 + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(a, b));
    }
    for (; i < n; ++i)
        p[i] = p[size_t(i) * 2];
}

} // namespace

// Packed rows live in chunks of 64 KiB, each row right after the one
// before: rows are dropped oldest first and popped newest first, so chunks
// empty as a whole and the room of a popped row is taken again by the next
// one. A row too long for a chunk gets an allocation of its own.
class ROWSTORE {
public:
    static constexpr size_t kChunk = 64 * 1024;
    static constexpr size_t kLargest = kChunk / 4;

    ~ROWSTORE()
    {
        if (Current)
            Unmap(Current);
        for (CHUNK* c : Spare)
            Unmap(c);
        if (ArenaNext < ArenaEnd)
            munmap(reinterpret_cast<void*>(ArenaNext), ArenaEnd - ArenaNext);
    }

    uint8_t* Alloc(size_t n, bool* own)
    {
        if (n > kLargest) {
            *own = true;
            auto* p = static_cast<uint8_t*>(std::malloc(n));
            if (p)
                OwnBytes += n;
            return p;
        }
        *own = false;
        if (!Current || Current->Top + n > kChunk - sizeof(CHUNK)) {
            if (Current && Current->Live == 0) {
                Current->Top = 0;
            } else {
                CHUNK* chunk = nullptr;
                if (!Spare.empty()) {
                    chunk = Spare.back();
                    Spare.pop_back();
                    chunk->Live = 0;
                    chunk->Top = 0;
                } else {
                    chunk = Map();
                }
                if (!chunk)
                    return nullptr;
                Current = chunk;
                ++Chunks;
            }
        }
        uint8_t* p = Data(Current) + Current->Top;
        Current->Top += uint32_t(n);
        ++Current->Live;
        return p;
    }

    // Room for up to n bytes after the current chunk's rows, for a row
    // packed in place before its size is known (Take then takes what it
    // used); null when they do not fit there, as for a row of its own or
    // before the first chunk.
    uint8_t* Room(size_t n)
    {
        if (!Current || n > kLargest)
            return nullptr;
        if (Current->Top + n > kChunk - sizeof(CHUNK)) {
            if (Current->Live != 0)
                return nullptr;
            Current->Top = 0;
        }
        return Data(Current) + Current->Top;
    }

    void Take(size_t n)
    {
        Current->Top += uint32_t(n);
        ++Current->Live;
    }

    void Free(uint8_t* p, size_t n, bool own)
    {
        if (own) {
            OwnBytes -= n;
            std::free(p);
            return;
        }
        CHUNK* const chunk = ChunkOf(p);
        if (p + n == Data(chunk) + chunk->Top)
            chunk->Top -= uint32_t(n);
        Release(chunk, 1);
    }

    // Whether every row is in a chunk (none has an allocation of its own).
    bool AllInChunks() const { return OwnBytes == 0; }

    // Frees the oldest rows (all in chunks) without reading them: rows go
    // into the current chunk only, oldest first, so each chunk holds a
    // stretch of the table side by side and the oldest rows of its count
    // of live rows are all in the oldest one: a chunk at a time, not a row.
    // Its top row goes only with every row below it, when the chunk
    // empties, and otherwise a chunk only needs the count of rows gone.
    void FreeOldest(SCROLLLINE const* lines, int n)
    {
        for (int i = 0; i < n;) {
            if (!lines[i].Data) {
                ++i;
                continue;
            }
            CHUNK* const chunk = ChunkOf(lines[i].Data);
            uint32_t const count = std::max<uint32_t>(1, std::min<uint32_t>(chunk->Live, uint32_t(n - i)));
            Release(chunk, count);
            i += int(count);
        }
    }

    size_t Bytes() const { return (Chunks + Spare.size()) * kChunk + OwnBytes; }

private:
    struct CHUNK {
        uint32_t Live;
        uint32_t Top;
    };
    static uint8_t* Data(CHUNK* c) { return reinterpret_cast<uint8_t*>(c + 1); }
    static CHUNK* ChunkOf(uint8_t const* p)
    {
        return reinterpret_cast<CHUNK*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kChunk - 1));
    }

    // count of a chunk's rows freed.
    void Release(CHUNK* chunk, uint32_t count)
    {
        chunk->Live -= count;
        if (chunk->Live != 0)
            return;
        if (chunk == Current) {
            chunk->Top = 0;
        } else {
            // A dropped tenth empties several chunks that the next rows
            // need again: a few are kept, so that the pages are not given
            // back and faulted in (and the mapping changed for every
            // processor) again and again.
            --Chunks;
            if (Spare.size() < kSpareChunks + Chunks / 8)
                Spare.push_back(chunk);
            else
                Unmap(chunk);
        }
    }

    // Chunks are mapped pages of their own, aligned to their size so that
    // a row finds its chunk from its address; the heap's aligned
    // allocation would leave (and touch) a gap of a chunk's size per chunk.
    // They are cut in turn from an arena of address space mapped (and
    // aligned) once for many, which holds no memory until a chunk is
    // taken: a growing store then neither maps and trims for each chunk
    // (each trim a flush of every processor's address cache) nor faults
    // in its pages one at a time: a chunk's pages are had in one call as
    // it is taken (where the kernel cannot, they come as they are touched).
    CHUNK* Map()
    {
        if (ArenaNext == ArenaEnd) {
            size_t const span = kArena + kChunk;
            void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED)
                return nullptr;
            uintptr_t const start = reinterpret_cast<uintptr_t>(p);
            uintptr_t const aligned = (start + kChunk - 1) & ~uintptr_t(kChunk - 1);
            if (aligned > start)
                munmap(p, aligned - start);
            if (start + span > aligned + kArena)
                munmap(reinterpret_cast<void*>(aligned + kArena), start + span - (aligned + kArena));
            ArenaNext = aligned;
            ArenaEnd = aligned + kArena;
        }
        auto* chunk = reinterpret_cast<CHUNK*>(ArenaNext);
        ArenaNext += kChunk;
#ifdef MADV_POPULATE_WRITE
        madvise(chunk, kChunk, MADV_POPULATE_WRITE);
#endif
        chunk->Live = 0;
        chunk->Top = 0;
        return chunk;
    }
    static void Unmap(CHUNK* c) { munmap(c, kChunk); }

    // Spare chunks kept: a few, and an eighth of those in use (a drop frees
    // a tenth).
    static constexpr size_t kSpareChunks = 4;
    // The address space an arena spans (none of it memory until taken).
    static constexpr size_t kArena = 64 * kChunk;

    CHUNK* Current = nullptr;
    size_t Chunks = 0;
    std::vector<CHUNK*> Spare;
    size_t OwnBytes = 0;
    uintptr_t ArenaNext = 0; // the arena's chunks not yet taken
    uintptr_t ArenaEnd = 0;
};

namespace {

void FreeRow(ROWSTORE& store, uint8_t* data)
{
    if (data)
        store.Free(data, PackedSize(data), data[6] & PACK_OWN);
}

// Packs a row (1 <= length <= kMaxLength) whose first `stored` characters
// are kept into dst (room for PackBound(stored) bytes); its size. The
// characters are written as one byte each or two as *wideHint says (the
// row before was so), and narrowed or written again in the few rows where
// that was wrong; *wideHint gets what this row needed. Avx2: the steps
// with AVX2 (only in a function made for it), which takes *wideHint as
// Guess (its caller was picked by it).
template <bool Avx2, bool Guess>
inline size_t PackInto(VIOCELL const* cells, int length, int stored, bool dim, bool* wideHint, uint8_t* dst)
{
    uint64_t const last = vioutils::Bits(cells[length - 1]);
    bool const guess = Avx2 ? Guess : *wideHint;
    uint8_t* const chars = dst + kHeader;
    uint8_t* runs = chars + size_t(stored) * (guess ? 2 : 1);
    uint64_t style = last & kStyleMask;
    int start = 0, count = 0;
    bool wide = false, ext = false;
    if (stored > 0) {
        if constexpr (Avx2)
            count = ScanAvx2<Guess>(cells, stored, length, chars, runs, &style, &start, &wide, &ext);
        else
            count = guess ? Scan<true>(cells, stored, chars, runs, &style, &start, &wide, &ext)
                          : Scan<false>(cells, stored, chars, runs, &style, &start, &wide, &ext);
    }
    auto put = [&](uint64_t run) {
        vioutils::Store(runs + size_t(count) * 8, run);
        ++count;
    };
    // The trailing blanks: a run of their own where their style differs.
    if (stored < length && (last & kStyleMask) != style) {
        put(style | uint64_t(stored - start));
        style = last & kStyleMask;
        start = stored;
    }
    put(style | uint64_t(length - start));
    if (wide != guess) [[unlikely]] {
        uint8_t* const moved = chars + size_t(stored) * (wide ? 2 : 1);
        if (wide) {
            std::memmove(moved, runs, size_t(count) * 8);
            ext = CharWords(cells, stored, chars);
        } else {
            NarrowInPlace(chars, stored);
            std::memmove(moved, runs, size_t(count) * 8);
        }
        runs = moved;
    }
    *wideHint = wide;
    // The header's eight bytes in one store.
    uint64_t const header = uint64_t(uint16_t(length)) | uint64_t(uint16_t(stored)) << 16 |
                            uint64_t(uint16_t(count)) << 32 |
                            uint64_t((wide ? PACK_WIDE : 0) | (dim ? PACK_DIM : 0) | (ext ? PACK_EXT : 0)) << 48;
    vioutils::Store(dst, header);
    return size_t(runs + size_t(count) * 8 - dst);
}

// A row packed in the scratch copied to an allocation of its exact size;
// null when out of memory.
[[gnu::noinline]] uint8_t* PlaceFromScratch(uint8_t const* packed, size_t size, ROWSTORE& store)
{
    bool own = false;
    uint8_t* data = store.Alloc(size, &own);
    if (!data)
        return nullptr;
    std::memcpy(data, packed, size);
    if (own)
        data[6] |= PACK_OWN;
    return data;
}

[[gnu::noinline]] uint8_t* ScratchFor(std::vector<uint64_t>& scratch, size_t most)
{
    if (scratch.size() * 8 < most)
        scratch.resize((most + 7) / 8);
    return reinterpret_cast<uint8_t*>(scratch.data());
}

// Packs a row (1 <= length <= kMaxLength) into the store; null when out of
// memory. The row is packed in place after the current chunk's rows when
// the most it can take fits there; otherwise in the scratch (which only
// grows), then copied to an allocation of its exact size.
template <bool Avx2, bool Guess = false>
inline uint8_t* Pack(VIOCELL const* cells, int length, bool dim, bool* wideHint, std::vector<uint64_t>& scratch,
                     ROWSTORE& store)
{
    // The trailing blanks that repeat the last cell are not stored.
    uint64_t const last = vioutils::Bits(cells[length - 1]);
    int stored = length;
    if ((last & vioutils::kCharMask) == 32) {
        if constexpr (Avx2)
            stored -= TrailingRepeatsAvx2<Guess>(cells, length, ~(uint64_t{VIOATTR_BLINK} << 16));
        else
            stored -= TrailingRepeats(cells, length, ~(uint64_t{VIOATTR_BLINK} << 16));
    }
    size_t const most = PackBound(stored);
    uint8_t* const room = store.Room(most);
    uint8_t* const packed = room ? room : ScratchFor(scratch, most);
    size_t const size = PackInto<Avx2, Guess>(cells, length, stored, dim, wideHint, packed);
    if (!room)
        return PlaceFromScratch(packed, size, store);
    store.Take(size);
    // The next row goes right behind this one and is most likely as
    // large: its lines are asked for now, so that its stores do not each
    // wait for a line of a chunk last written a whole scroll-back ago.
    // (A prefetch past the chunk's end faults nothing.)
    __builtin_prefetch(room + size + 64, 1);
    __builtin_prefetch(room + size + 128, 1);
    if (size > 128) {
        for (size_t k = 192; k <= std::min<size_t>(size, 512); k += 64)
            __builtin_prefetch(room + size + k, 1);
    }
    return room;
}

// Pack with AVX2, a function for each guess of the characters' width (the
// width of the row before), each with its own steps inlined (each step's
// copy has that one caller): the row's whole way holds one scan.
// (Inlined whole into AddRowAvx2, the row's way into the table.)
template <bool Guess>
SCROLLBACK_AVX2 __attribute__((flatten, always_inline)) inline uint8_t*
PackAvx2For(VIOCELL const* cells, int length, bool dim, bool* wideHint, std::vector<uint64_t>& scratch, ROWSTORE& store)
{
    return Pack<true, Guess>(cells, length, dim, wideHint, scratch, store);
}

// The attribute of the row's last cell.
uint16_t LastAttrib(uint8_t const* data)
{
    int runs = Get16(data + 4);
    uint64_t run = vioutils::Load(data + kHeader + CharBytes(data) + size_t(runs - 1) * 8);
    return uint16_t(run >> 16);
}

// The text of cells: right halves of double-width characters left out, a
// blank for a cell never written, characters with their marks (from the
// screen's table; U+FFFD without a screen).
void AppendCells(VIOCELL const* cells, int n, VIOCHARS const* chars, std::u32string& out)
{
    for (int i = 0; i < n; ++i) {
        VIOCELL const c = cells[i];
        if (vioutils::IsWideRight(c))
            continue;
        if (VIOCHARS::IsExtended(c) && chars)
            chars->AppendText(c, out);
        else
            out.push_back(VIOCHARS::IsExtended(c) ? U'\xFFFD' : c.c ? char32_t(c.c) : U' ');
    }
}

void TrimLine(std::u32string& text)
{
    while (!text.empty() && (text.back() == U' ' || text.back() == U'\t'))
        text.pop_back();
}

// Expands the first `count` cells of a packed row.
void Unpack(uint8_t const* data, VIOCELL* out, int count)
{
    int const stored = Get16(data + 2);
    int const runs = Get16(data + 4);
    bool const wide = data[6] & PACK_WIDE;
    uint8_t const* chars = data + kHeader;
    uint8_t const* run = chars + CharBytes(data);
    int pos = 0;
    for (int r = 0; r < runs && pos < count; ++r, run += 8) {
        uint64_t const rec = vioutils::Load(run);
        uint64_t const style = rec & ~uint64_t{0xFFFF};
        int const end = std::min(count, pos + int(rec & 0xFFFF));
        int const textEnd = std::min(end, stored);
        if (wide) {
            for (; pos < textEnd; ++pos)
                vioutils::Store(out + pos, style | Get16(chars + size_t(pos) * 2));
        } else {
            for (; pos < textEnd; ++pos)
                vioutils::Store(out + pos, style | chars[pos]);
        }
        for (; pos < end; ++pos)
            vioutils::Store(out + pos, style | 32);
    }
}

} // namespace

bool SCROLLBACKBUFFER::PreferAvx2(bool on)
{
    PackWithAvx2 = on && PackingHasAvx2();
    return PackWithAvx2;
}

SCROLLBACKBUFFER::SCROLLBACKBUFFER(SCROLLBACKHOST* host)
    : Host(host ? host : &NullHost), Store(std::make_unique<ROWSTORE>())
{
}

SCROLLBACKBUFFER::~SCROLLBACKBUFFER()
{
    if (tBatch.Buffer == this)
        tBatch = BATCHSTATE{};
    if (Lines) {
        ClearAll();
        FreeTable();
    }
}

void SCROLLBACKBUFFER::FreeTable()
{
    for (int i = 0; i < TableSize; ++i)
        FreeRow(*Store, Lines[i].Data);
    std::free(Lines);
    Lines = nullptr;
    TableSize = 0;
}

void SCROLLBACKBUFFER::MakeScrollback(int lines, SCROLLBAR* bar)
{
    int capacity = std::clamp(lines, 0, 64000);
    if (capacity > 0 && capacity < 100)
        capacity = 100;
    if (capacity != MaxLinesLimit) {
        GUARD lock(*this);
        if (Lines) {
            ClearAll();
            FreeTable();
        }
        MaxLinesLimit = capacity;
        TableSize = std::max(capacity, 10);
        Lines = static_cast<SCROLLLINE*>(std::calloc(size_t(TableSize), sizeof(SCROLLLINE)));
        if (!Lines)
            TableSize = 0;
        NumLines = 0;
        ClearedLines = 0;
        CurLineIdx = 0;
        HoverLine = -1;
        SelStartLine = SelEndLine = -1;
    }
    if (Viewer)
        Host->PostToViewer(Viewer, 1025);
    else if (bar)
        SetScrollbars(*bar, -1);
}

void SCROLLBACKBUFFER::DropOldest(int n)
{
    n = std::min(n, NumLines);
    if (Store->AllInChunks()) {
        Store->FreeOldest(Lines, n);
    } else {
        for (int i = 0; i < n; ++i)
            FreeRow(*Store, Lines[i].Data);
    }
    std::memmove(Lines, Lines + n, size_t(NumLines - n) * sizeof(SCROLLLINE));
    std::memset(Lines + (NumLines - n), 0, size_t(n) * sizeof(SCROLLLINE));
    NumLines -= n;
    ClearedLines = std::max(0, ClearedLines - n);
    CurLineIdx = std::max(0, CurLineIdx - n);
    HoverLine = HoverLine - n < 0 ? -1 : HoverLine - n;
    if (n > SelStartLine || n > SelEndLine) {
        SelStartLine = -1;
        SelEndLine = -1;
    } else {
        SelStartLine -= n;
        SelEndLine -= n;
    }
}

void SCROLLBACKBUFFER::AddLine(VIOCELL const* cells, int length, signed char notify)
{
    if (!Lines || MaxLinesLimit == 0 || RecordingSuspended.load(std::memory_order_relaxed) || length == 0)
        return;
    if (length < 0 || !cells) {
        AssertMsg(0, "FALSE", __FILE__, __LINE__, "AddLine");
        return;
    }
    if (PackWithAvx2)
        WideHint ? AddRowAvx2<true>(cells, length, notify) : AddRowAvx2<false>(cells, length, notify);
    else
        AddRowSse2(cells, length, notify);
}

// AddLine's steps after its checks, in pieces that the two ways of packing
// share: the packing itself is inlined into each (AddRowSse2, AddRowAvx2).
// The row is clamped to the length a field holds, the dimming setting read
// (once a batch in a batch): its packed form's flag.
inline bool SCROLLBACKBUFFER::StartRow(int* length)
{
    // A plug-in may hand a row longer than a length field holds; the row is
    // kept up to that length rather than stored with a wrong one.
    *length = std::min(*length, kMaxLength);
    return tBatch.Buffer == this ? tBatch.Dim : !Host->NoDim();
}

// Under the lock: room in the table for the next row (the oldest tenth
// dropped from a full one); false when there is none.
inline bool SCROLLBACKBUFFER::RoomForRow()
{
    if (NumLines >= MaxLinesLimit) [[unlikely]]
        DropOldest(std::max(1, MaxLinesLimit / 10));
    VIOASSERT(NumLines < MaxLinesLimit, "this->NumLines<this->MaxLinesLimit");
    if (NumLines >= TableSize) [[unlikely]]
        return false;
    if (Lines[NumLines].Data) [[unlikely]] {
        VIOASSERT(false, "this->Lines[this->NumLines].Cells==NULL");
        FreeRow(*Store, Lines[NumLines].Data);
    }
    return true;
}

// Under the lock: the packed row (null: out of memory) into the table.
inline void SCROLLBACKBUFFER::StoreRow(uint8_t* data, signed char notify)
{
    Lines[NumLines].Data = data;
    if (data)
        ++NumLines;
    if (notify && !Viewer)
        CurLineIdx = NumLines;
}

// After the lock: the viewer or the scroll bar told (at a batch's end in a
// batch), the commands at the first row.
inline void SCROLLBACKBUFFER::EndRow(int before, signed char notify)
{
    if (notify && tBatch.Buffer == this) {
        tBatch.Notice = true; // told at the batch's end
    } else if (notify) {
        if (Viewer)
            Host->PostToViewer(Viewer, 1025);
        else
            Host->ScrollbarUpdatePending();
    }
    if (before == 0) [[unlikely]]
        Host->UpdateToolbarAndMenu();
}

void SCROLLBACKBUFFER::AddRowSse2(VIOCELL const* cells, int length, signed char notify)
{
    bool const dim = StartRow(&length);
    int const before = NumLines;
    {
        HOLD lock(*this);
        if (!RoomForRow())
            return;
        StoreRow(Pack<false>(cells, length, dim, &WideHint, Scratch, *Store), notify);
    }
    EndRow(before, notify);
}

// AddRowSse2 with AVX2, a function for each guess of the characters' width
// (Pack's), each with its packing inlined whole: the row's whole way into
// the table holds one scan.
template <bool Guess>
SCROLLBACK_AVX2 void SCROLLBACKBUFFER::AddRowAvx2(VIOCELL const* cells, int length, signed char notify)
{
    bool const dim = StartRow(&length);
    int const before = NumLines;
    {
        HOLD lock(*this);
        if (!RoomForRow())
            return;
        StoreRow(PackAvx2For<Guess>(cells, length, dim, &WideHint, Scratch, *Store), notify);
    }
    EndRow(before, notify);
}

void SCROLLBACKBUFFER::BeginBatch()
{
    if (tBatch.Buffer == this)
        ++tBatch.Depth;
    else if (!tBatch.Buffer)
        tBatch = BATCHSTATE{this, 1, !Host->NoDim(), false};
}

void SCROLLBACKBUFFER::EndBatch()
{
    // An end without a start (or of another buffer's) changes nothing.
    if (tBatch.Buffer != this || --tBatch.Depth > 0)
        return;
    bool const notice = tBatch.Notice;
    tBatch = BATCHSTATE{};
    if (notice)
        TellRowsAdded();
}

void SCROLLBACKBUFFER::TellRowsAdded()
{
    SCROLLBACKWIN* viewer = nullptr;
    {
        GUARD lock(*this);
        viewer = Viewer;
    }
    if (viewer)
        Host->PostToViewer(viewer, 1025);
    else
        Host->ScrollbarUpdatePending();
}

int SCROLLBACKBUFFER::PopLine(VIOCELL** out, signed char keep)
{
    if (out)
        *out = nullptr;
    GUARD lock(*this);
    if (!Lines || NumLines == 0)
        return -1;
    uint8_t* const data = Lines[NumLines - 1].Data;
    int const len = PackedLength(data);
    if (out) {
        *out = new VIOCELL[size_t(len)];
        Unpack(data, *out, len);
    }
    if (!keep) {
        FreeRow(*Store, data);
        Lines[NumLines - 1].Data = nullptr;
        --NumLines;
        ClearedLines = std::min(ClearedLines, NumLines);
        if (CurLineIdx >= NumLines)
            CurLineIdx = std::max(0, NumLines - 1);
        if (HoverLine >= NumLines)
            HoverLine = -1;
    }
    return len;
}

int SCROLLBACKBUFFER::CountWrappedRows(int limit, bool onlyWrapped)
{
    GUARD lock(*this);
    if (!Lines || NumLines == 0)
        return 0;
    int i = NumLines - 1;
    if (onlyWrapped && !(LastAttrib(Lines[i].Data) & VIOATTR_WRAPPED))
        return 0;
    int rows = 1;
    while (rows <= limit && i > 0 && (LastAttrib(Lines[i - 1].Data) & VIOATTR_WRAPPED)) {
        --i;
        ++rows;
    }
    return rows;
}

void SCROLLBACKBUFFER::MarkCleared()
{
    GUARD lock(*this);
    ClearedLines = NumLines;
}

int SCROLLBACKBUFFER::ReturnableLines()
{
    GUARD lock(*this);
    return NumLines - ClearedLines;
}

int SCROLLBACKBUFFER::PopFullWrappedLine(VIOCELL** out, signed char onlyWrapped)
{
    if (out)
        *out = nullptr;
    GUARD lock(*this);
    int const rows = CountWrappedRows(NumLines, onlyWrapped != 0);
    if (rows == 0)
        return 0;
    int const first = NumLines - rows;
    size_t total = 0;
    for (int i = first; i < NumLines; ++i)
        total += size_t(PackedLength(Lines[i].Data));
    VIOCELL* cells = new VIOCELL[total];
    size_t pos = 0;
    for (int i = first; i < NumLines; ++i) {
        int const len = PackedLength(Lines[i].Data);
        Unpack(Lines[i].Data, cells + pos, len);
        pos += size_t(len);
    }
    for (int i = 0; i < rows; ++i)
        PopLine(nullptr, 0);
    for (size_t i = 0; i < total; ++i) {
        cells[i].attrib &= uint16_t(~VIOATTR_WRAPPED);
        cells[i].extattr &= uint8_t(~VIOEXT_LINK);
    }
    if (out)
        *out = cells;
    else
        delete[] cells;
    return int(total);
}

int SCROLLBACKBUFFER::UnpackLine(int line, VIOCELL* out, int max)
{
    GUARD lock(*this);
    if (!Lines || !out || line < 0 || line >= NumLines || max <= 0)
        return 0;
    uint8_t const* data = Lines[line].Data;
    int const n = std::min(max, PackedLength(data));
    Unpack(data, out, n);
    if (data[6] & PACK_DIM) {
        for (int i = 0; i < n; ++i)
            out[i].attrib |= VIOATTR_DIM;
    }
    if (line == HoverLine) {
        for (int i = std::max(0, HoverFrom); i <= HoverTo && i < n; ++i)
            out[i].extattr |= VIOEXT_LINK;
    }
    return n;
}

int SCROLLBACKBUFFER::UnpackLine(int line, wchar_t* out, int max)
{
    if (!out || max <= 0)
        return 0;
    GUARD lock(*this);
    if (!Lines || line < 0 || line >= NumLines) {
        out[0] = 0;
        return 0;
    }
    uint8_t const* data = Lines[line].Data;
    int const n = std::min(max - 1, PackedLength(data));
    std::vector<VIOCELL> cells(size_t(std::max(n, 0)));
    Unpack(data, cells.data(), n);
    // The cells' codes; a cell that refers to the screen's table gives its
    // text, when all of it fits.
    VIOCHARS const* chars = Screen ? &Screen->Chars : nullptr;
    std::u32string text;
    int stored = 0;
    for (int i = 0; i < n; ++i) {
        VIOCELL const c = cells[size_t(i)];
        text.clear();
        if (VIOCHARS::IsExtended(c))
            AppendCells(&c, 1, chars, text);
        else
            text.push_back(c.c);
        if (stored + int(text.size()) > max - 1)
            break;
        for (char32_t ch : text)
            out[stored++] = wchar_t(ch);
    }
    out[stored] = 0;
    return stored;
}

int SCROLLBACKBUFFER::GetLineText(int line, std::u32string& out)
{
    GUARD lock(*this);
    if (!Lines || line < 0 || line >= NumLines)
        return 0;
    uint8_t const* data = Lines[line].Data;
    int const n = PackedLength(data);
    std::vector<VIOCELL> cells(static_cast<size_t>(n));
    Unpack(data, cells.data(), n);
    AppendCells(cells.data(), n, Screen ? &Screen->Chars : nullptr, out);
    return n;
}

void SCROLLBACKBUFFER::MarkChars(std::vector<uint64_t>& live)
{
    GUARD lock(*this);
    std::vector<VIOCELL> cells;
    for (int i = 0; Lines && i < NumLines; ++i) {
        uint8_t const* data = Lines[i].Data;
        if (!(data[6] & PACK_EXT))
            continue;
        int const n = PackedLength(data);
        cells.resize(size_t(n));
        Unpack(data, cells.data(), n);
        for (VIOCELL const& c : cells)
            VIOCHARS::Mark(live, c);
    }
}

int SCROLLBACKBUFFER::LineLength(int line)
{
    GUARD lock(*this);
    if (!Lines || line < 0 || line >= NumLines)
        return 0;
    return PackedLength(Lines[line].Data);
}

void SCROLLBACKBUFFER::RegisterViewer(SCROLLBACKWIN* viewer)
{
    GUARD lock(*this);
    Viewer = viewer;
}

void SCROLLBACKBUFFER::SetScrollbars(SCROLLBAR& bar, int page)
{
    if (!Viewer && Host->IsBackgroundTab())
        return;
    int rows = 0;
    if (Screen)
        Screen->GetWinSize(nullptr, &rows);
    if (page == -1)
        page = rows;
    Host->SetScrollbar(bar, CurLineIdx, page, 0, rows + NumLines - 1);
}

void SCROLLBACKBUFFER::ClearAll()
{
    GUARD lock(*this);
    if (!Lines)
        return;
    for (int i = 0; i < NumLines; ++i) {
        VIOASSERT(Lines[i].Data != nullptr, "this->Lines[i].Cells!=NULL");
        FreeRow(*Store, Lines[i].Data);
        Lines[i].Data = nullptr;
    }
    NumLines = 0;
    ClearedLines = 0;
    CurLineIdx = 0;
    SelStartLine = -1;
    SelEndLine = -1;
    HoverLine = -1;
}

void SCROLLBACKBUFFER::EraseSaved()
{
    {
        GUARD lock(*this);
        if (!Lines || NumLines == 0)
            return;
        ClearAll();
        // The viewer goes back to the live screen, which is all there is.
        if (Viewer)
            Host->PostToViewer(Viewer, 1025);
        else
            Host->ScrollbarUpdatePending();
    }
    Host->UpdateToolbarAndMenu();
}

void SCROLLBACKBUFFER::SetHoverLink(int line, int from, int to)
{
    GUARD lock(*this);
    HoverLine = line >= 0 && line < NumLines ? line : -1;
    HoverFrom = from;
    HoverTo = to;
}

size_t SCROLLBACKBUFFER::MemoryUsed()
{
    GUARD lock(*this);
    return Store->Bytes() + size_t(TableSize) * sizeof(SCROLLLINE);
}

size_t SCROLLBACKBUFFER::LineBytes(int line)
{
    GUARD lock(*this);
    if (!Lines || line < 0 || line >= NumLines)
        return 0;
    return PackedSize(Lines[line].Data);
}

void SCROLLBACKBUFFER::SaveScrollbackDataToDestination(int dest)
{
    if (!Lines)
        return;
    // The lines are gathered first and the screen read afterwards, so the
    // screen lock is never taken while this buffer's lock is held.
    std::vector<std::u32string> texts;
    {
        GUARD lock(*this);
        texts.reserve(size_t(NumLines));
        VIOCHARS const* chars = Screen ? &Screen->Chars : nullptr;
        std::vector<VIOCELL> cells;
        for (int i = 0; i < NumLines; ++i) {
            int const len = PackedLength(Lines[i].Data);
            cells.resize(size_t(len));
            Unpack(Lines[i].Data, cells.data(), len);
            texts.emplace_back();
            AppendCells(cells.data(), len, chars, texts.back());
            TrimLine(texts.back());
        }
    }
    if (Screen) {
        int width = 0, height = 0;
        Screen->GetWinSize(&width, &height);
        for (int y = 0; y < height; ++y) {
            texts.emplace_back();
            Screen->GetText(texts.back(), width, 0, y, nullptr);
            TrimLine(texts.back());
        }
    }

    if (dest == 2) {
        // The clipboard gets the text itself, in UTF-8, so that no character
        // is lost to a code page; no file is written for it.
        std::string utf8;
        for (auto const& t : texts) {
            utf8 += '\n';
            for (char32_t c : t) {
                char buf[4];
                utf8.append(buf, size_t(UNICODE::Utf8Encode(wchar_t(c), buf)));
            }
        }
        Host->PutClipboardText(utf8, UNICODE_CPUTF8);
        return;
    }
    std::string const path = Host->ScrollEditFile();
    // What the terminal showed may hold what was typed: the file is the
    // user's alone.
    int const fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
    if (fd >= 0 && !f)
        close(fd);
    if (!f) {
        Host->FileError(path.c_str());
        return;
    }
    // The file is UTF-8, as text files are here: no character is lost to a
    // code page.
    std::string bytes;
    for (auto const& t : texts) {
        bytes.assign(1, '\n');
        for (char32_t c : t) {
            char buf[4];
            bytes.append(buf, size_t(UNICODE::Utf8Encode(wchar_t(c), buf)));
        }
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    }
    // A full disk shows in the stream's error flag or at the close: either
    // is reported, never a file cut short taken for saved.
    bool const written = std::ferror(f) == 0;
    bool const ok = std::fclose(f) == 0 && written;
    if (!ok) {
        Host->FileError(path.c_str());
        return;
    }
    if (dest == 1)
        Host->EditFile(path.c_str());
}
