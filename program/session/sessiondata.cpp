// The received-data road: the reader thread's notification (user message
// 1029), the main thread's passes over the received characters (UTF-8,
// high bit, sequence check, receive translation, line ends, triggers) into
// the received-character buffer, and event 8810, which hands the buffer to
// the emulation inside the screen's update bracket.
//
// Every received byte leaves the road exactly once: a byte the UTF-8
// decoder holds stays there until the sequence ends or breaks (a broken
// sequence gives its bytes back as characters), and characters the decoder
// gives beyond the first wait in the session's own queue, ahead of the
// device's, so they are never decoded twice.
#include "program/session/session.h"

#include "program/session/textblocks.h"

#include "platform/events/queue.h"
#include "platform/events/views.h"
#include "velmot/core/logit.h"
#include "velmot/core/unicode.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <iterator>

namespace {

constexpr int kCR = 13;
constexpr int kLF = 10;
// The buffer holds at most this many characters before a pass ends; one
// more character and its expansion (a caret, a CR LF) still fit.
constexpr int kComBufLimit = 4093;
// The most characters the fast way takes from the communication layer at
// a time.
constexpr int kRunMax = 256;
// The most characters a run past the receive triggers takes at a time.
constexpr int kTriggerRunMax = 2048;
// The visible mark of a pass's end at diagnostic level 4096.
constexpr wchar_t kPassMark = 0xBA;
// The most printable triggers' last characters that runs of plain text
// stop at (more: every character goes one by one while triggers are
// watched).
constexpr int kStopMax = 8;

// The session handing received text to its emulation on this thread.
thread_local SESSION* tFeeding = nullptr;

// u's well-formed UTF-8 at out (four bytes of room); its length.
int Utf8Form(uint32_t u, uint8_t* out)
{
    if (u < 0x80) {
        out[0] = static_cast<uint8_t>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | u >> 6);
        out[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        return 2;
    }
    if (u < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | u >> 12);
        out[1] = static_cast<uint8_t>(0x80 | (u >> 6 & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | u >> 18);
    out[1] = static_cast<uint8_t>(0x80 | (u >> 12 & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (u >> 6 & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    return 4;
}

// Whether u is the well-formed UTF-8 in the len bytes at p (no surrogate,
// nothing beyond U+10FFFF).
bool IsUtf8Of(uint32_t u, uint8_t const* p, int len)
{
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
        return false;
    uint8_t form[4];
    return Utf8Form(u, form) == len && std::memcmp(form, p, static_cast<size_t>(len)) == 0;
}

bool IsMarker(int c)
{
    return c >= COMM_MARKER_FIRST && c <= COMM_MARKER_LAST;
}

// The receive table that keeps every character.
constexpr auto kSame = [] {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return table;
}();

// A printable 7-bit character that stays printable through the receive
// table (inward).
inline bool IsPlainPrintable(int c, uint8_t const* inward)
{
    return static_cast<unsigned>(c - 32) < 95u && inward[c] >= 32;
}

// Whether the receive table keeps every printable 7-bit character
// printable (it may be asked for 127 too: a table that does not keep it
// is only looked at more closely).
bool KeepsPrintable(uint8_t const* inward)
{
    __m128i const space = _mm_set1_epi8(32);
    for (int c = 32; c < 128; c += 16) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(inward + c));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, space), v)) != 0xFFFF)
            return false;
    }
    return true;
}

// Whether the receive table keeps every printable 7-bit character as it
// is.
bool KeepsPlainAsIs(uint8_t const* inward)
{
    return memcmp(inward + 32, kSame.data() + 32, 95) == 0;
}

// How many of the n bytes at p, from the first on, are plain printable
// characters (IsPlainPrintable); sixteen at a time when the table keeps
// them all.
int PlainRun(uint8_t const* p, int n, uint8_t const* inward, bool keepsPrintable)
{
    int i = 0;
    if (keepsPrintable) {
        __m128i const space = _mm_set1_epi8(32), span = _mm_set1_epi8(94);
        for (; i + 16 <= n; i += 16) {
            __m128i const t = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i)), space);
            int const mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, span), t));
            if (mask != 0xFFFF)
                return i + __builtin_ctz(~static_cast<unsigned>(mask));
        }
    }
    while (i < n && IsPlainPrintable(p[i], inward))
        ++i;
    return i;
}

// How many of the n bytes at p, from the first on, are printable 7-bit
// characters other than the count bytes at stops; sixteen at a time.
int PlainRunBefore(uint8_t const* p, int n, uint8_t const* stops, int count)
{
    int i = 0;
    __m128i const space = _mm_set1_epi8(32), span = _mm_set1_epi8(94);
    for (; i + 16 <= n; i += 16) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i));
        __m128i const t = _mm_sub_epi8(v, space);
        __m128i good = _mm_cmpeq_epi8(_mm_min_epu8(t, span), t);
        for (int k = 0; k < count; ++k)
            good = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(stops[k]))), good);
        int const mask = _mm_movemask_epi8(good);
        if (mask != 0xFFFF)
            return i + __builtin_ctz(~static_cast<unsigned>(mask));
    }
    for (; i < n && static_cast<unsigned>(p[i] - 32) < 95u; ++i) {
        if (memchr(stops, p[i], static_cast<size_t>(count)))
            break;
    }
    return i;
}

// The n characters at bytes into the buffer at out, through the receive
// table when there is one.
void ShowRun(wchar_t* out, uint8_t const* bytes, int n, uint8_t const* inward)
{
    int i = 0;
    if (inward) {
        for (; i < n; ++i)
            out[i] = static_cast<wchar_t>(inward[bytes[i]]);
        return;
    }
    static_assert(sizeof(wchar_t) == 4);
    __m128i const zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i));
        __m128i const lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 12), _mm_unpackhi_epi16(hi, zero));
    }
    for (; i < n; ++i)
        out[i] = static_cast<wchar_t>(bytes[i]);
}

// Whether a checked byte is a graphic character: text in the ground state
// of an emulation that takes runs (EMUFLAG_SEQUENCERUN).
inline bool IsGraphic(unsigned char b)
{
    return b >= 0xA0 || (b >= 0x20 && b != 0x7F && b < 0x80);
}

// How many of the first n bytes at p (at most max) are printable 7-bit
// characters, or ESC unless it is shown as a caret pair (withEsc false):
// what may belong to an escape or control sequence the fast way takes
// whole. Sixteen at a time.
int CalmBytes(uint8_t const* p, int n, bool withEsc, int max)
{
    int i = 0;
    __m128i const escape = _mm_set1_epi8(withEsc ? 27 : 32);
    for (; i + 16 <= n && i < max; i += 16) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i));
        __m128i const t = _mm_sub_epi8(v, _mm_set1_epi8(32));
        __m128i const printable = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(94)), t);
        __m128i const esc = _mm_cmpeq_epi8(v, escape);
        unsigned const mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(printable, esc)));
        if (mask != 0xFFFF)
            return std::min(i + __builtin_ctz(~mask), max);
    }
    while (i < n && i < max && (static_cast<unsigned>(p[i] - 32) < 95u || (withEsc && p[i] == 27)))
        ++i;
    return std::min(i, max);
}

// A line end (b, CR or LF) as the per-character way takes it: a line feed
// uses a unit of the pass's budget, and a CR on the last unit ends the pass
// unless a line feed follows it (the pair stays in one pass). False when
// that cannot be told from the byte behind it (next < 0: none at hand).
bool LineEnd(int b, int next, int* budget, int* lines)
{
    if (b == kLF) {
        --*budget;
        ++*lines;
    } else if (*budget == 1) {
        if (next < 0)
            return false;
        if (next != kLF)
            *budget = 0;
    }
    return true;
}

// The bytes of the UTF-8 sequence a (valid) lead byte opens.
inline int Utf8Length(uint8_t lead)
{
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// The bytes a sequence is looked at in, at most: enough for the longest
// common control sequence; a longer one is taken in pieces.
constexpr int kSequenceWindow = 32;

// Whether the receive table keeps every character as it is.
bool KeepsAllAsIs(uint8_t const* inward)
{
    return memcmp(inward, kSame.data(), 256) == 0;
}

// Text in the ground state at the start of the n bytes at p: printable
// 7-bit characters and graphic characters from 0xA0 up (a UTF-8 sequence
// only when it is whole among the n bytes) that the receive table keeps
// printable, as the slow way would hand them out. They go to out (at most
// room characters); the bytes taken, and *written the characters.
// The graphic character (from 0xA0 up) at the start of the n bytes at p,
// as the slow way would hand it out, into *u: a UTF-8 sequence only when
// it is whole among the n bytes, decoded as the slow way's decoder decodes
// it, through the receive table when one applies. The bytes it takes, 0
// when there is none.
inline int GraphicChar(uint8_t const* p, int n, SESSION::TEXTRULES const& r, uint32_t* u)
{
    unsigned char const b = p[0];
    if (b < 0xA0 || !r.High)
        return 0;
    uint32_t c = b;
    int len = 1;
    if (r.Utf8) {
        if (b >= 0xE0 && b < 0xF0) {
            if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
                return 0;
            c = (b & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
            len = 3;
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))
                c = static_cast<uint32_t>(UNICODE::Utf8Finish(c, 3));
        } else if (b >= 0xC2 && b < 0xE0) {
            if (n < 2 || (p[1] & 0xC0) != 0x80)
                return 0;
            c = (b & 0x1Fu) << 6 | (p[1] & 0x3Fu);
            len = 2;
            if (c < 0xA0)
                return 0;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
                return 0;
            c = static_cast<uint32_t>(UNICODE::Utf8Finish(
                (b & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu), 4));
            len = 4;
        } else {
            return 0;
        }
    }
    if (c < 256 && r.Translate) {
        if (r.Translate[c] < 32)
            return 0;
        c = r.Translate[c];
    }
    *u = c;
    return len;
}

// From byte i and character w on: runs of 7-bit characters (as many as
// ascii(bytes, most, room left) takes, shown through map) and graphic
// characters (GraphicChar), up to the first byte neither takes. The bytes
// taken in all, and *written the characters.
template <class ASCII>
int TextRuns(uint8_t const* p, int n, int i, wchar_t* out, int room, int w, SESSION::TEXTRULES const& r,
             uint8_t const* map, ASCII&& ascii, int* written)
{
    while (i < n && w < room) {
        if (p[i] < 0x80) {
            int const k = ascii(p + i, std::min(n - i, room - w), room - w);
            if (k == 0)
                break;
            ShowRun(out + w, p + i, k, map);
            i += k;
            w += k;
            continue;
        }
        uint32_t u = 0;
        int const len = GraphicChar(p + i, n - i, r, &u);
        if (len == 0)
            break;
        out[w++] = static_cast<wchar_t>(u);
        i += len;
    }
    *written = w;
    return i;
}

// Text in the ground state at the start of the n bytes at p: printable
// 7-bit characters and graphic characters (GraphicChar) that the receive
// table keeps printable, as the slow way would hand them out. They go to
// out (at most room characters); the bytes taken, and *written the
// characters.
int GroundText(uint8_t const* p, int n, wchar_t* out, int room, SESSION::TEXTRULES const& r, int* written)
{
    int i = 0, w = 0;
    if (r.Utf8 && r.High && !r.Translate) {
        // UTF-8 without a receive table, the common case: text in other
        // scripts mixes short stretches of 7-bit characters with two- and
        // three-byte sequences, taken here in one loop. What is not plain
        // (a four-byte sequence, a sequence not whole among the n bytes,
        // an overlong or surrogate form) goes to the general loop below.
        while (i < n && w < room) {
            unsigned const b = p[i];
            if (b - 32u < 95u) {
                if (i + 16 <= n && w + 16 <= room) {
                    int const k = PlainRun(p + i, 16, r.Inward, true);
                    if (k == 16) {
                        ShowRun(out + w, p + i, 16, nullptr);
                        i += 16;
                        w += 16;
                        continue;
                    }
                }
                out[w++] = static_cast<wchar_t>(b);
                ++i;
                continue;
            }
            if (b >= 0xC2 && b < 0xE0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
                unsigned const c = (b & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
                if (c < 0xA0)
                    break; // a C1 control
                out[w++] = static_cast<wchar_t>(c);
                i += 2;
                continue;
            }
            if ((b & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
                unsigned const c = (b & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
                if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))
                    break;
                out[w++] = static_cast<wchar_t>(c);
                i += 3;
                continue;
            }
            break;
        }
    }
    return TextRuns(
        p, n, i, out, room, w, r, r.Plain,
        [&r](uint8_t const* q, int len, int) { return PlainRun(q, len, r.Inward, r.KeepsPrintable); }, written);
}

// The set bits of a 16-bit mask (the build has no popcount instruction).
inline int Bits16(unsigned m)
{
    m = m - ((m >> 1) & 0x5555u);
    m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
    m = (m + (m >> 4)) & 0x0F0Fu;
    return static_cast<int>((m + (m >> 8)) & 0x1Fu);
}

// The most bytes triggers begin with that the quick watch looks for.
constexpr int kQuickFirsts = 4;

// Where a scan for the automatic start's quick look stopped: the next
// byte to look at, the line ends before it, and the places it found.
struct WATCHHITS {
    int Next, Ends, Count;
};
// The most places one scan finds (at least a block's worth).
constexpr int kWatchHitsRoom = 64;

// From byte from on of the n bytes at p: the places of the bytes that are
// one of the kQuickFirsts at firsts (fewer repeat one), or (high != 0)
// from high up, into places (room of them, at least sixteen), in order,
// and the line ends (CR, LF) counted, up to the end or to the block that
// would overflow the places. Sixteen bytes at a time.
WATCHHITS WatchHits(uint8_t const* p, int from, int n, uint8_t const* firsts, uint8_t high, int* places,
                    int room = kWatchHitsRoom)
{
    __m128i const w0 = _mm_set1_epi8(static_cast<char>(firsts[0])), w1 = _mm_set1_epi8(static_cast<char>(firsts[1]));
    __m128i const w2 = _mm_set1_epi8(static_cast<char>(firsts[2])), w3 = _mm_set1_epi8(static_cast<char>(firsts[3]));
    __m128i const lf = _mm_set1_epi8(kLF), cr = _mm_set1_epi8(kCR);
    __m128i const top = _mm_set1_epi8(static_cast<char>(high)), topOn = _mm_set1_epi8(high ? -1 : 0);
    int i = from, ends = 0, count = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i));
        __m128i const breaks = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
        __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, w0), _mm_cmpeq_epi8(v, w1)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, w2), _mm_cmpeq_epi8(v, w3)));
        hits = _mm_or_si128(hits, _mm_and_si128(topOn, _mm_cmpeq_epi8(_mm_max_epu8(v, top), v)));
        if (_mm_movemask_epi8(_mm_or_si128(breaks, hits)) == 0)
            continue;
        unsigned const found = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (count + Bits16(found) > room)
            return WATCHHITS{i, ends, count};
        ends += Bits16(static_cast<unsigned>(_mm_movemask_epi8(breaks)));
        for (unsigned m = found; m; m &= m - 1)
            places[count++] = i + __builtin_ctz(m);
    }
    for (; i < n; ++i) {
        unsigned const b = p[i];
        bool const hit = (high && b >= high) || b == firsts[0] || b == firsts[1] || b == firsts[2] || b == firsts[3];
        if (hit && count == room)
            return WATCHHITS{i, ends, count};
        ends += b == kLF || b == kCR;
        if (hit)
            places[count++] = i;
    }
    return WATCHHITS{n, ends, count};
}

// The same thirty-two bytes at a time, where the processor has AVX2 and
// POPCNT (WatchHitsFast); Wanted of the firsts are looked for (2 or
// kQuickFirsts). The line ends are counted in the vector (a byte a lane,
// added up every 255 blocks at most), so that a block goes on at once
// where nothing is found; the last bytes go as one more block that ends
// with them, the bytes it holds that were looked at before left out.
template <int Wanted>
__attribute__((target("avx2,popcnt"))) WATCHHITS WatchHitsAvx2(uint8_t const* p, int from, int n,
                                                                uint8_t const* firsts, uint8_t high, int* places)
{
    if (n - from < 32)
        return WatchHits(p, from, n, firsts, high, places);
    __m256i const w0 = _mm256_set1_epi8(static_cast<char>(firsts[0]));
    __m256i const w1 = _mm256_set1_epi8(static_cast<char>(firsts[1]));
    __m256i const w2 = _mm256_set1_epi8(static_cast<char>(firsts[2]));
    __m256i const w3 = _mm256_set1_epi8(static_cast<char>(firsts[3]));
    __m256i const lf = _mm256_set1_epi8(kLF), cr = _mm256_set1_epi8(kCR);
    __m256i const top = _mm256_set1_epi8(static_cast<char>(high)), topOn = _mm256_set1_epi8(high ? -1 : 0);
    __m256i const zero = _mm256_setzero_si256();
    auto look = [&](__m256i v, __m256i* breaks) __attribute__((target("avx2"))) {
        *breaks = _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr));
        __m256i hits = _mm256_or_si256(_mm256_cmpeq_epi8(v, w0), _mm256_cmpeq_epi8(v, w1));
        if constexpr (Wanted > 2)
            hits = _mm256_or_si256(hits, _mm256_or_si256(_mm256_cmpeq_epi8(v, w2), _mm256_cmpeq_epi8(v, w3)));
        return _mm256_or_si256(hits, _mm256_and_si256(topOn, _mm256_cmpeq_epi8(_mm256_max_epu8(v, top), v)));
    };
    int i = from, count = 0;
    __m256i sums = zero; // the line ends counted so far, in four 64-bit lanes
    auto ends = [&]() __attribute__((target("avx2"))) {
        __m128i const half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return static_cast<int>(_mm_cvtsi128_si64(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
    };
    while (n - i >= 32) {
        // (Each lane of `counts` counts the line ends at its place, 255 at
        // most.)
        __m256i counts = zero;
        bool full = false;
        for (int blocks = std::min((n - i) / 32, 255); blocks > 0; --blocks, i += 32) {
            __m256i breaks;
            __m256i const hits = look(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(p + i)), &breaks);
            if (!_mm256_testz_si256(hits, hits)) {
                auto const found = static_cast<unsigned>(_mm256_movemask_epi8(hits));
                if (count + __builtin_popcount(found) > kWatchHitsRoom) {
                    full = true;
                    break;
                }
                for (unsigned m = found; m; m &= m - 1)
                    places[count++] = i + __builtin_ctz(m);
            }
            counts = _mm256_sub_epi8(counts, breaks);
        }
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(counts, zero));
        if (full)
            return WATCHHITS{i, ends(), count};
    }
    if (i < n) {
        // The last bytes: the block that ends with them.
        __m256i breaks;
        __m256i const hits = look(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(p + n - 32)), &breaks);
        unsigned const fresh = ~0u << (32 - (n - i));
        auto const found = static_cast<unsigned>(_mm256_movemask_epi8(hits)) & fresh;
        if (count + __builtin_popcount(found) > kWatchHitsRoom)
            return WATCHHITS{i, ends(), count};
        for (unsigned m = found; m; m &= m - 1)
            places[count++] = n - 32 + __builtin_ctz(m);
        int const last = __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(breaks)) & fresh);
        return WATCHHITS{n, ends() + last, count};
    }
    return WATCHHITS{n, ends(), count};
}

// Whether this processor runs WatchHitsAvx2.
bool WatchHitsFast()
{
    static bool const fast = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    }();
    return fast;
}

} // namespace

void SESSION::ComDataNotification(bool force)
{
    // The reader thread posts at most one 1029 until the main thread has
    // run a pass; forced calls always post.
    if (force)
        ComDataPending.store(true);
    else if (ComDataPending.exchange(true))
        return;
    PostUserMessage(MSG_COMDATA, 0, 0);
}

void SESSION::ComDataHere()
{
    // The pass runs at once only where its notice would have been served
    // next: not inside a pass (this is a loop nested in it), and not ahead
    // of anything already queued for the main thread (a notice among it
    // keeps its place, and so does whatever came before the data).
    if (!plat::IsMainThread() || ComDataRunning || plat::PendingCount() > 0) {
        ComDataNotification(false);
        return;
    }
    // Pending: a pass is queued already, or the data waits (a hold, a
    // transfer) for what ends that to ask again.
    if (ComDataPending.exchange(true))
        return;
    ++Stats.Here;
    ComDataProcess();
    // What the pass marked a little of (the echo of a typed key) is painted
    // in this turn, as at the end of a batch of the queue.
    plat::PaintSmallUpdatesNow();
}

void SESSION::DeviceEndNotification()
{
    if (!DeviceEndPending.exchange(true))
        PostUserMessage(MSG_DEVICEEND, 0, 0);
}

bool SESSION::IsIncomingDataForFiletransfer()
{
    return IsTransferActive() && (TransferSuppressesOutput() || Dialling || Connecting);
}

void SESSION::SetTransferActive(bool active, int arg)
{
    if (active) {
        // Dialling and connecting read the device themselves, and so does
        // a transfer that keeps the screen out of it.
        TransferShowsInput.store(arg != 2 && !Dialling && !Connecting && !TransferSuppressesOutput());
        TransferActive.store(true);
        ArmTenth();
        CommLayer.PrepareForFileTransfer(static_cast<signed char>(arg));
        return;
    }
    if (!TransferActive.load())
        return;
    CommLayer.CleanupAfterFileTransfer(static_cast<signed char>(arg));
    TransferActive.store(false);
    TransferShowsInput.store(false);
    // Data that arrived meanwhile is shown now; what waited for the end
    // (the keep-alive, the actions after a disconnect) is looked at.
    ComDataNotification(true);
    ArmSecond(1000);
}

void SESSION::SetHold(bool on)
{
    Hold.store(on);
    if (!on)
        ComDataNotification(true);
}

void SESSION::ComDataProcess()
{
    LOGIF(3, "SESSION::ComDataProcess (bracket =%d)\n", ComDataHaveVioBracket);
    ++Stats.Messages;
    // Left for later, the notice stays pending: the second tick clears it,
    // should its repetition get lost.
    auto leftForLater = [this] {
        if (!IsIncomingDataForFiletransfer() && !Hold.load() && !ComDataRunning && !ShuttingDown.load() &&
            !Deleted.load())
            return false;
        ArmSecond(1000);
        return true;
    };
    if (leftForLater())
        return;
    // Received data means a connection. One the session has not seen yet
    // (a device that does not report its start is looked at a second after
    // it opened or dialled) is taken in before its first bytes go anywhere:
    // what goes with its start (the logs' heading, the connect script) then
    // comes before its data, not wherever the look fell in the stream.
    if (CarrierState != 1 && CommLayer.Device() && CommLayer.QueryNumAvail() > 0 && CommLayer.QueryOnline() == 1) {
        ProcessCarrier(1, 0);
        // (What the start set off may hold the data now: a transfer, the
        // hold, the end of the tab.)
        if (leftForLater())
            return;
    }
    // A script that was just told of a find (or had a command run) goes on
    // first: what came meanwhile waits for its next wait, at most its
    // acknowledgement time. The screen shows what it has meanwhile.
    if (int wait = 0; ScriptHoldsData(&wait)) {
        ComDataPending.store(false);
        if (ComDataHaveVioBracket) {
            Screen.Do(VIODO_DRAWBRACKET, 0, 0);
            ComDataHaveVioBracket = false;
        }
        StartTimer(TIMER_COMDATA, std::max(1, wait));
        return;
    }
    ComDataRunning = true;
    if (!ComDataHaveVioBracket) {
        Screen.Do(VIODO_DRAWBRACKET, 1, 0);
        ComDataHaveVioBracket = true;
    }
    auto const start = std::chrono::steady_clock::now();
    for (;;) {
        int ddeFound = 0, rexxFound = 0;
        // The triggers change only through the user or a script: asked
        // once for the passes of a turn.
        if (TurnTriggers < 0)
            TurnTriggers = ReceiveTriggersActive() ? 1 : 0;
        int rc = 0;
        {
            // The rows the pass scrolls into the scroll-back are told of once.
            SCROLLBACKBUFFER::BATCH batch(Scrollback);
            rc = ProcessSer(&ddeFound, &rexxFound);
            if (rc >= 0) {
                LOGIF(3, "SESSION::ComDataProcess before EVC_COMMDATA, rc= %d\n", rc);
                ProcessEvent(8810, 0, nullptr);
            }
        }
        if (rc >= 0) {
            if (ddeFound)
                ScriptWaitFound(0, ddeFound - 1);
            if (rexxFound)
                ScriptWaitFound(1, rexxFound - 1);
            if (ddeFound || rexxFound)
                TurnTriggers = -1;
        }
        // Another pass in the same turn only while nothing else waits for
        // the main thread and the turn is still short: the events between
        // passes (input, painting, other sessions) are never held up longer
        // than the slice.
        if (rc < 0 || PassSliceUs <= 0 || Hold.load() || ShuttingDown.load() || Deleted.load() ||
            ((ddeFound || rexxFound) && ScriptHoldsData(nullptr)) ||
            plat::PendingCount() > 0 ||
            std::chrono::steady_clock::now() - start >= std::chrono::microseconds(PassSliceUs) ||
            IsIncomingDataForFiletransfer() || (Decoded.empty() && CommLayer.QueryNumAvail() <= 0))
            break;
    }
    TurnTriggers = -1;
    ComDataPending.store(false);
    // The screen's lock is free again: what the scroll-back asked for meanwhile.
    if (ToolbarPending.exchange(false))
        UpdateToolbarAndMenu(false);
    // (A transfer started in the pass reads on: this thread does not even
    // look at the input.)
    if (!IsIncomingDataForFiletransfer() && (!Decoded.empty() || CommLayer.QueryNumAvail() > 0)) {
        // More is waiting: the bracket stays open over the burst.
        ComDataNotification(false);
    } else {
        ASSERTMSG(this->ComDataHaveVioBracket, "this->ComDataHaveVioBracket");
        if (ComDataHaveVioBracket)
            Screen.Do(VIODO_DRAWBRACKET, 0, 0);
        ComDataHaveVioBracket = false;
    }
    ComDataRunning = false;
    LOGIF(3, "SESSION::ComDataProcess done (bracket =%d)\n", ComDataHaveVioBracket);
}

inline int SESSION::NextChar(bool* decoded)
{
    if (!Decoded.empty()) [[unlikely]] {
        wchar_t c = Decoded.front();
        Decoded.pop_front();
        *decoded = true;
        return static_cast<int>(c);
    }
    *decoded = false;
    return CommLayer.WaitChar(0);
}

void SESSION::PushBack(int c, bool decoded)
{
    if (decoded) {
        Decoded.push_front(static_cast<wchar_t>(c));
    } else {
        wchar_t w = static_cast<wchar_t>(c);
        CommLayer.UngetData(&w, 1);
    }
}

int SESSION::JumpBudget()
{
    int const height = Prof.data.WinHeight;
    switch (Prof.data.JumpScroll) {
    case 0:
        return 3;
    case 1:
        return height / 8;
    case 2:
        return height / 4;
    case 3:
        return height / 2;
    default:
        return 2;
    }
}

int SESSION::PassBudget()
{
    // Without a turn slice each pass takes a turn of its own, and painting
    // and input come between two passes: the jump-scroll step is what the
    // screen moves by between two looks. With a slice, the passes of a turn
    // follow each other until the slice is used up or anything else waits,
    // so nothing is painted between them and the step only decides how
    // often the per-pass work (the hand-over, the hooks, the emulation's
    // and the screen's entry and exit, the scroll-back's notice) runs: a
    // pass then takes as many lines as the buffer's limit holds. A pass of
    // a screen's height of short lines (a flood in a small window) spent
    // an eighth of the main thread on that work. The buffer's limit bounds
    // what a pass holds either way, and so the wait of an event that comes
    // in the middle of one.
    int const step = JumpBudget();
    return PassSliceUs > 0 ? std::max(step, kComBufLimit) : step;
}

int SESSION::ProcessSer(int* ddeFound, int* rexxFound)
{
    SESSIONPROFILEDATA const& p = Prof.data;
    bool const noTranslate = EmuLayer.NoTranslateDatastream() != 0;
    bool const localEditing = EmuLayer.HasLocalEditing() != 0;
    bool const wantMarkers = EmuLayer.WantStreamMarkers() != 0;
    bool const utf8 = (p.CodePage == 1000 || EmuLayer.WantUtf8Conversion()) && !EmuLayer.NoUnicode();
    bool const triggers = TriggersNow();
    bool const translate = !noTranslate && TranslateInActive();
    // The automatic start of transfers sees every character too, but runs
    // of plain text pass it in one go as long as they hold none of the
    // triggers' last characters (the stops), which come one by one.
    bool const autoStart = !localEditing && TransferLayer.AutoStartActive();
    uint8_t stops[kStopMax];
    int const stopCount = autoStart ? TransferLayer.AutoStartStops(stops, kStopMax) : 0;
    bool isStop[256] = {};
    for (int i = 0; i < stopCount; ++i)
        isStop[stops[i]] = true;
    // The per-character log lines of level 8 leave the fast way.
    // The receive table as a table: a session whose translation is not one
    // takes every character through TranslateIn.
    uint8_t const* const table = translate ? TranslateInTable() : nullptr;
    bool const fast = !triggers && stopCount >= 0 && !LOGIF(8, nullptr) && (!translate || table);
    // An emulation that takes the data stream untranslated (a block
    // terminal's binary records) gets every byte as it came.
    bool const stripHigh = p.StripHiBit != 0 && !noTranslate;
    // Such an emulation's records, while no script, watch or automatic
    // start looks at the characters, are only copied.
    bool const blockRecords = noTranslate && wantMarkers && !utf8 && !triggers && !autoStart;
    bool const ctrlChars = p.CtrlChars != 0 && !noTranslate;
    // What a printable 7-bit character becomes outside a sequence: itself,
    // or its entry of the receive table.
    uint8_t const* const inward = table ? table : kSame.data();
    // An emulation that takes runs is asked once for a whole sequence, and
    // never for graphic characters in its ground state. While the automatic
    // start watches, runs are taken only where nothing else looks at the
    // characters (no script triggers, no table that changes any): the start
    // remembers them as they came, and a character is watched on its own
    // only where a whole trigger may end in it (TakeWatchedRun).
    bool const runs = EmuLayer.RunsChecked() && (!autoStart || (!triggers && (!translate || KeepsAllAsIs(inward))));
    if (runs && autoStart) {
        for (int i = 0x80; i < 256; ++i)
            isStop[i] = true;
        isStop[27] = TransferLayer.AutoStartEndsWith(27);
    }
    UNICODE const* uni = UNICODE::GetInstance();
    int dde = 0, rexx = 0;
    LOGIF(3, "SESSION::ProcessSer ComBufCount =%d\n", ComBufCount);
    TransCrLf.SetMode(p.InCR ? TRANSCRLF::TOCRLF : TRANSCRLF::KEEP);

    // The scripts' checks of a received character; a find ends the pass.
    auto scripts = [&](int ch, bool inSequence, int& budget) {
        ScriptReceived(1, ch, inSequence);
        ScriptReceived(0, ch, inSequence);
        if (int f = ScriptWatchWait(0, static_cast<wchar_t>(ch))) {
            dde = f;
            budget = 0;
        }
        if (int f = ScriptWatchWait(1, static_cast<wchar_t>(ch))) {
            rexx = f;
            budget = 0;
        }
    };

    bool const keepsPrintable = !table || KeepsPrintable(inward);
    // A table that keeps the printable 7-bit characters as they are need
    // not be looked at for them.
    uint8_t const* const plainTable = translate && !KeepsPlainAsIs(inward) ? inward : nullptr;
    // Which received characters belong to sequences matters only to a
    // receive table that changes some (they are kept from it) and to the
    // scripts' triggers. While neither looks, an emulation that takes runs
    // parses its sequences once, in its own output, and the road does not
    // check them; when they look again, the check starts from the state the
    // emulation's parser is in.
    bool const unchecked = runs && !triggers && (!translate || KeepsAllAsIs(inward));
    if (unchecked) {
        SequenceUntracked = true;
    } else if (SequenceUntracked) {
        int word = 0;
        if (runs)
            EmuLayer.SequenceRunLow(&word, nullptr, 0);
        SequenceState = (SequenceState & static_cast<int>(0xFF000000u)) | (word & 0x00FFFFFF);
        SequenceUntracked = false;
    }
    // Line ends that nothing translates or watches go in the runs too.
    bool const lineEnds = unchecked && !noTranslate && !p.InCR;
    // (A table that keeps every character is none.)
    uint8_t const* const changing = translate && !KeepsAllAsIs(inward) ? inward : nullptr;
    TEXTRULES const rules{inward, changing, plainTable, keepsPrintable, utf8, !stripHigh,
                          unchecked, runs && autoStart ? isStop : nullptr, lineEnds};
    // While the triggers look at received characters, runs of printable
    // text outside sequences (with the line ends among it, where nothing
    // treats those apart) pass them in one go (TriggerRun) up to the
    // next byte at which one of them may find something (TriggerStops,
    // asked again for each run: a script arms waits while passes run).
    // Those bytes, and the first character of a pass (the watch's table
    // follows the profile there), come to them one at a time, and so does
    // a byte where a whole trigger of the automatic start may end. Only
    // under an emulation that takes runs: its sequence check is not asked
    // about graphic characters in the ground state, which stays as it is.
    bool const autoWatch = !localEditing && TransferLayer.AutoStartWatching();
    bool const triggerRuns = TriggerRuns && triggers && !localEditing && EmuLayer.RunsChecked() &&
                             !LOGIF(8, nullptr) && (!translate || table) && [&] {
                                 uint64_t probe[4] = {};
                                 return TriggerStops(probe);
                             }();
    // Whether line ends may go in those runs as far as the pass can tell:
    // nothing translates them.
    bool const lineEndRuns = triggerRuns && !noTranslate && !p.InCR;

    bool decoded = false;
    int c = NextChar(&decoded);
    if (c == COMM_NOCHAR) {
        *ddeFound = *rexxFound = 0;
        return -1;
    }
    ++Stats.Passes;
    int budget = PassBudget();
    bool first = true;
    int lines = 0;
    WSTRING out;
    // A run taken into the buffer up to count: the line-end translator
    // remembers its last character, and the pass goes on with the next
    // character unless the buffer is full or nothing more waits.
    auto const runTaken = [&](int count) {
        ComBufCount = count;
        TransCrLf.Pass(ComBuf[count - 1]);
        first = false;
        if (ComBufCount > kComBufLimit)
            return false;
        c = NextChar(&decoded);
        return c != COMM_NOCHAR;
    };
    for (;;) {
        // Most received characters are text and escape sequences that no
        // hook looks at: they are taken in runs straight from the
        // communication layer's read buffer, with the sequence check, the
        // table, the line-end translator's memory and the buffer, nothing
        // else. (No decoder sequence is open: such a character would break
        // it; and no decoded character waits, so the next ones come
        // straight from the communication layer.) The budget counts line
        // ends only: a run ends at the buffer's limit (or after one
        // character when the budget is already spent) or when nothing more
        // is waiting.
        bool const calm = fast && !decoded && Utf8State.Remaining == 0 && Decoded.empty() &&
                          (SequenceState & static_cast<int>(0xFF000000u)) == 0;
        if (calm && blockRecords && c < 256) {
            // A block terminal's record bytes, which nothing here changes
            // or looks at, go on as they came, up to the next marker.
            int count = ComBufCount;
            ComBuf[count++] = static_cast<wchar_t>(c);
            uint8_t const* more = nullptr;
            int const n = std::min(CommLayer.PeekRun(&more, COMM::ThreadTag()), kComBufLimit + 1 - count);
            if (n > 0) {
                for (int i = 0; i < n; ++i)
                    ComBuf[count + i] = more[i];
                CommLayer.TakeRun(n);
                count += n;
            }
            if (!runTaken(count))
                break;
            continue;
        }
        if (calm && runs && c < 256) [[likely]] {
            int const stop = budget < 1 ? ComBufCount + 1 : kComBufLimit + 1;
            bool started = false;
            if (TakeRuns(c, rules, ctrlChars, stop, &started, &budget, &lines) > 0) {
                first = false;
                if (started || ComBufCount >= stop || budget < 1)
                    break;
                c = NextChar(&decoded);
                if (c == COMM_NOCHAR)
                    break;
                continue;
            }
        } else if (calm && !runs && IsPlainPrintable(c, inward) && !isStop[c]) {
            int count = ComBufCount;
            int const stop = budget < 1 ? count + 1 : kComBufLimit + 1;
            DWORD const me = COMM::ThreadTag();
            bool full = false;
            for (;;) {
                // c and the plain characters right behind it in the layer's
                // read buffer are taken together (copied: the sequence
                // check must not see them change), shown in the buffer,
                // and then each goes through the sequence check, which
                // keeps a character of a sequence as it came.
                uint8_t run[kRunMax];
                run[0] = static_cast<uint8_t>(c);
                uint8_t const* more = nullptr;
                int const room = std::min({CommLayer.PeekRun(&more, me), stop - count - 1, kRunMax - 1});
                int extra = room > 0 ? PlainRun(more, room, inward, keepsPrintable) : 0;
                for (int i = 0; i < stopCount && extra > 0; ++i) {
                    if (void const* at = memchr(more, stops[i], static_cast<size_t>(extra)))
                        extra = static_cast<int>(static_cast<uint8_t const*>(at) - more);
                }
                if (extra > 0) {
                    memcpy(run + 1, more, static_cast<size_t>(extra));
                    CommLayer.TakeRun(extra);
                }
                int const n = 1 + extra;
                ShowRun(ComBuf + count, run, n, plainTable);
                if (autoStart) {
                    // The triggers see the characters as shown.
                    if (plainTable) {
                        uint8_t shown[kRunMax];
                        for (int i = 0; i < n; ++i)
                            shown[i] = plainTable[run[i]];
                        TransferLayer.AutoStartRemember(shown, n);
                    } else {
                        TransferLayer.AutoStartRemember(run, n);
                    }
                }
                for (int i = 0; i < n; ++i) {
                    if (EmuLayer.SequenceLow(&SequenceState, static_cast<char>(run[i]))) [[unlikely]]
                        ComBuf[count + i] = static_cast<wchar_t>(run[i]);
                }
                count += n;
                if (count >= stop) {
                    full = true;
                    break;
                }
                c = CommLayer.NextChar(0, me);
                if (!IsPlainPrintable(c, inward) || isStop[c])
                    break;
            }
            TransCrLf.Pass(ComBuf[count - 1]);
            ComBufCount = count;
            first = false;
            if (full || c == COMM_NOCHAR)
                break;
            continue;
        }
        if (triggerRuns && !first && !decoded && SequenceState == 0 && Utf8State.Remaining == 0 && Decoded.empty() &&
            IsPlainPrintable(c, inward)) {
            uint64_t stopsNow[4] = {};
            auto const isStopByte = [&](uint8_t b) { return (stopsNow[b >> 6] >> (b & 63) & 1) != 0; };
            if (TriggerStops(stopsNow) && !isStopByte(inward[c])) {
                // c and the printable text right behind it in the layer's
                // read buffer, up to a stop (as the triggers see it); line
                // ends inside go along where nothing treats them apart.
                uint8_t run[kTriggerRunMax];
                run[0] = static_cast<uint8_t>(c);
                uint8_t const* more = nullptr;
                int const avail = CommLayer.PeekRun(&more, COMM::ThreadTag());
                int const room = std::min({avail, kComBufLimit - ComBufCount, kTriggerRunMax - 1});
                // The printable stops, when they are few and the table
                // keeps printable characters as they are, are looked for
                // sixteen bytes at a time.
                uint8_t list[16];
                int listed = 0;
                for (int w = 0; w < 2 && listed <= 16; ++w) {
                    for (uint64_t bits = stopsNow[w] & (w == 0 ? ~uint64_t{0} << 32 : ~uint64_t{0});
                         bits && listed <= 16; bits &= bits - 1) {
                        if (listed < 16)
                            list[listed] = static_cast<uint8_t>(w * 64 + __builtin_ctzll(bits));
                        ++listed;
                    }
                }
                auto const text = [&](uint8_t const* q, int len) {
                    if (len <= 0)
                        return 0;
                    if (!plainTable && listed <= 16)
                        return PlainRunBefore(q, len, list, listed);
                    int k = PlainRun(q, len, inward, keepsPrintable);
                    for (int i = 0; i < k; ++i) {
                        if (isStopByte(inward[q[i]]))
                            return i;
                    }
                    return k;
                };
                // Line ends go in the run while they are text to the
                // sequence check, the table keeps them, nothing changes
                // them on the way (no translation of line ends) and no
                // trigger may find anything at either (the watch sees a
                // line feed as a carriage return). A line feed uses a unit
                // of the budget, and the run ends with the one that spends
                // it; a CR on the budget's last unit ends the pass unless a
                // line feed follows it, which must be at hand.
                bool const lineEndsToo = lineEndRuns && inward[kCR] == kCR && inward[kLF] == kLF &&
                                         !isStopByte(kCR) && !isStopByte(kLF);
                // What a line end at run[i] does to the budget (left), as
                // the one-at-a-time way counts it: false when it cannot be
                // told (the byte behind a CR is not at hand).
                auto const lineEnd = [&](int i, int& left, int& fed) {
                    if (run[i] == kLF) {
                        --left;
                        ++fed;
                    } else if (left == 1) {
                        if (i >= avail)
                            return false;
                        if (more[i] != kLF)
                            left = 0;
                    }
                    return true;
                };
                // Where the line ends stand in the run.
                uint16_t endsAt[kTriggerRunMax];
                int runBudget = budget, runLines = 0, ends = 0;
                int extra = text(more, room);
                while (lineEndsToo && extra < room && runBudget >= 1 && (more[extra] == kCR || more[extra] == kLF)) {
                    int state = 0;
                    if (EmuLayer.SequenceLow(&state, static_cast<char>(more[extra])) || state != 0)
                        break;
                    run[1 + extra] = more[extra];
                    if (!lineEnd(1 + extra, runBudget, runLines))
                        break;
                    ++extra;
                    endsAt[ends++] = static_cast<uint16_t>(extra);
                    if (runBudget >= 1)
                        extra += text(more + extra, room - extra);
                }
                if (extra > 0)
                    memcpy(run + 1, more, static_cast<size_t>(extra));
                int n = 1 + extra;
                // As the triggers see them.
                uint8_t seen[kTriggerRunMax];
                uint8_t const* shown = run;
                if (plainTable) {
                    for (int i = 0; i < n; ++i)
                        seen[i] = plainTable[run[i]];
                    shown = seen;
                }
                // The automatic start never sees the line ends; on its own
                // it sees only a byte where a whole trigger may end, where
                // the run is cut.
                uint8_t startSeen[kTriggerRunMax];
                uint8_t const* forStart = shown;
                int forStartCount = n;
                if (autoWatch && ends > 0) {
                    forStartCount = 0;
                    for (int e = 0, from = 0; e <= ends; ++e) {
                        int const to = e < ends ? endsAt[e] : n;
                        memcpy(startSeen + forStartCount, shown + from, static_cast<size_t>(to - from));
                        forStartCount += to - from;
                        from = to + 1;
                    }
                    forStart = startSeen;
                }
                if (autoStart) {
                    int const e = TransferLayer.AutoStartFirstEnd(forStart, forStartCount);
                    if (e < forStartCount) {
                        // The run ends before that byte: the line ends up
                        // to it count again.
                        int cut = e;
                        if (ends > 0) {
                            cut = 0;
                            for (int k = 0; k < e || shown[cut] == kCR || shown[cut] == kLF; ++cut)
                                k += shown[cut] != kCR && shown[cut] != kLF;
                        }
                        forStartCount = e;
                        n = cut;
                        runBudget = budget;
                        runLines = 0;
                        for (int i = 1; i < n && ends > 0; ++i) {
                            if (run[i] == kCR || run[i] == kLF)
                                lineEnd(i, runBudget, runLines);
                        }
                    }
                }
                if (n > 0) {
                    if (n > 1)
                        CommLayer.TakeRun(n - 1);
                    budget = runBudget;
                    lines += runLines;
                    ShowRun(ComBuf + ComBufCount, run, n, plainTable);
                    if (!utf8)
                        Utf8State = UNICODE_UTF8STATE{};
                    TriggerRun(shown, n);
                    if (autoWatch)
                        TransferLayer.AutoStartRemember(forStart, forStartCount);
                    if (budget < 1) {
                        // The run spent the pass's budget: nothing more is read.
                        ComBufCount += n;
                        TransCrLf.Pass(ComBuf[ComBufCount - 1]);
                        first = false;
                        break;
                    }
                    if (!runTaken(ComBufCount + n))
                        break;
                    continue;
                }
            }
        }
        if (!decoded && IsMarker(c)) {
            if (wantMarkers)
                ComBuf[ComBufCount++] = static_cast<wchar_t>(c);
            break;
        }
        if (!decoded && utf8) {
            // A byte with the high bit goes into the decoder, and so does a
            // 7-bit character while a sequence is open: it breaks the
            // sequence, whose bytes come back before it.
            bool const feed = c <= 255 && ((c & 0x80) || Utf8State.Remaining > 0);
            if (feed) {
                // The well-formed steps go inline; the decoder takes the rest.
                wchar_t one = 0;
                int const step = UNICODE::Utf8Step(static_cast<unsigned char>(c), Utf8State, &one);
                if (step == 0) {
                    c = NextChar(&decoded);
                    if (c == COMM_NOCHAR)
                        break;
                    continue;
                }
                if (step == 1) {
                    c = static_cast<int>(one);
                } else {
                    char const b = static_cast<char>(c);
                    out.Cut(0);
                    int n = uni->Utf8Decoder(&b, 1, out, &Utf8State);
                    if (n == 0) {
                        c = NextChar(&decoded);
                        if (c == COMM_NOCHAR)
                            break;
                        continue;
                    }
                    wchar_t const* chars = out.Buf();
                    c = static_cast<int>(chars[0]);
                    for (int i = n - 1; i >= 1; --i)
                        Decoded.push_front(chars[i]);
                }
            }
        } else if (!decoded) {
            Utf8State = UNICODE_UTF8STATE{};
        }
        if (stripHigh)
            c &= 0x7F;
        // The check takes bytes: a wide character goes as a byte that is
        // text everywhere (its low byte could be ESC or CAN).
        char const checked = static_cast<char>(c > 0xFF ? 0xFF : c);
        bool const inSequence =
            unchecked || (runs && SequenceState == 0 && IsGraphic(static_cast<unsigned char>(checked)))
                ? false
                : EmuLayer.Sequence(&SequenceState, checked);
        if (!inSequence && translate && c < 256)
            c = TranslateIn(c);

        if ((c == kLF || c == kCR) && !noTranslate) {
            LOGIF(4, "SESSION::ProcessSer .5\n");
            if (triggers) {
                scripts(c, inSequence, budget);
                // The watch sees a line feed as a carriage return.
                if (WatchCheckSerInput(kCR, first))
                    budget = 0;
            }
            if (c == kLF) {
                --budget;
                ++lines;
            }
            LOGIF(4, "SESSION::ProcessSer .6\n");
            if (c == kCR && budget == 1) {
                // The last unit of the budget: a CR LF pair stays in one pass.
                // (A character at hand in the layer's read buffer is only
                // looked at; any other is read and pushed back.)
                uint8_t const* ahead = nullptr;
                int next;
                if (Decoded.empty() && CommLayer.PeekRun(&ahead, COMM::ThreadTag()) > 0) {
                    next = ahead[0];
                } else {
                    bool nextDecoded = false;
                    next = NextChar(&nextDecoded);
                    if (next != COMM_NOCHAR)
                        PushBack(next, nextDecoded);
                }
                if (next != kLF)
                    budget = 0;
            }
            ComBufCount += TransCrLf.Translate(static_cast<wchar_t>(c), ComBuf + ComBufCount, -1);
            first = false;
        } else {
            // The translator remembers the whole character: the low byte of
            // a wide one (U+4E0A) must not pass for a line end.
            TransCrLf.Pass(static_cast<wchar_t>(c));
            if (ctrlChars && c < 32) {
                ComBuf[ComBufCount++] = L'^';
                c |= 64;
            }
            ComBuf[ComBufCount++] = static_cast<wchar_t>(c);
            if ((triggers || autoStart) && !localEditing) {
                int trigger = c;
                if (c > 255)
                    trigger = ForcedByte(static_cast<uint32_t>(c), p.CodePage == 1000 ? 1252 : p.CodePage);
                if (triggers) {
                    LOGIF(8, "SESSION::ProcessSer .2 cch= %04x\n", trigger);
                    scripts(trigger, inSequence, budget);
                    LOGIF(8, "SESSION::ProcessSer .3\n");
                    if (WatchCheckSerInput(trigger, first))
                        budget = 0;
                }
                if (WatchAutoStart(trigger, ComBuf, &ComBufCount))
                    break;
            }
            LOGIF(8, "SESSION::ProcessSer .4\n");
            first = false;
        }
        if (budget < 1 || ComBufCount > kComBufLimit)
            break;
        c = NextChar(&decoded);
        if (c == COMM_NOCHAR)
            break;
    }
    if (LOGIF(4096, nullptr) && ComBufCount < COMBUFSIZE)
        ComBuf[ComBufCount++] = kPassMark;
    if (Background.load() && !KeepAliveSent)
        Host.SetSessionTabTraffic(*this, 1, lines);
    if (Host.HasThumbnails())
        Host.SetThumbnailDirty(*this);
    KeepAliveSent = false;
    *ddeFound = dde;
    *rexxFound = rexx;
    LOGIF(3, "SESSION::ProcessSer done, ComBufCount =%d, rc= %d\n", ComBufCount, 0);
    return 0;
}

bool SESSION::WatchAutoStart(int c, wchar_t* buffer, int* count)
{
    bool const started = TransferLayer.WatchAutoStart(static_cast<char>(c), buffer, count) != 0;
    // (A start takes the trigger's characters back out of the buffer.)
    if (buffer == ComBuf)
        CutReceived(*count);
    return started;
}

int SESSION::TakeRuns(int c, TEXTRULES const& rules, bool ctrlChars, int stop, bool* started, int* budget,
                      int* lines)
{
    int count = ComBufCount;
    uint8_t const* more = nullptr;
    int avail = CommLayer.PeekRun(&more, COMM::ThreadTag());
    if (rules.Ends)
        return TakeWatchedRun(c, more, avail, ctrlChars, rules, stop, started, budget, lines);
    auto lineEnd = [budget, lines](int b, int next) { return LineEnd(b, next, budget, lines); };
    // c first, which the layer has given already.
    if (c == 27 && ctrlChars)
        return 0;
    int used = 0; // of the bytes at more
    bool const ground = rules.Unchecked || SequenceState == 0;
    if (rules.LineEnds && (c == kLF || c == kCR)) {
        if (!lineEnd(c, avail > 0 ? more[0] : -1))
            return 0;
        ComBuf[count++] = static_cast<wchar_t>(c);
    } else if (ground && (IsPlainPrintable(c, rules.Inward) || (rules.Unchecked && c == 27))) {
        ComBuf[count++] = static_cast<wchar_t>(rules.Plain ? rules.Plain[c] : c);
    } else if (ground && c >= 0xA0) {
        // A character from 0xA0 up: a UTF-8 sequence is whole only with the
        // bytes behind it.
        uint8_t head[4] = {static_cast<uint8_t>(c)};
        int const have = 1 + std::min(avail, 3);
        for (int i = 1; i < have; ++i)
            head[i] = more[i - 1];
        int written = 0;
        int const k = GroundText(head, have, ComBuf + count, 1, rules, &written);
        if (k == 0)
            return 0;
        count += written;
        used = k - 1;
    } else if (!rules.Unchecked && (static_cast<unsigned>(c - 32) < 95u || c == 27)) {
        char const ch = static_cast<char>(c);
        int const before = SequenceState;
        int const k = EmuLayer.SequenceRunLow(&SequenceState, &ch, 1);
        if (k < 0) {
            ComBuf[count++] = static_cast<wchar_t>(c);
        } else if (k > 0 && IsPlainPrintable(c, rules.Inward)) {
            ComBuf[count++] = static_cast<wchar_t>(rules.Plain ? rules.Plain[c] : c);
        } else {
            SequenceState = before;
            return 0;
        }
    } else {
        return 0;
    }
    // Then straight from the layer's read buffer, taken once at the end.
    uint8_t const* const p = more;
    int const n = avail;
    int i = used;
    if (rules.Unchecked) {
        // Text and sequences alike, as they came (the table keeps them).
        uint32_t const odd = OddChars;
        RUNAT const at =
            DecodeRun<false>(p, n, stop, rules, ctrlChars, nullptr, RUNAT{i, count, 0, *budget, 0}, INT_MAX);
        *budget = at.Left;
        *lines += at.Fed;
        i = at.Bytes;
        count = at.Chars;
        if (AsReceived(rules, ComBufCount, count, i, odd))
            NoteReceived(ComBufCount, count, static_cast<uint8_t>(c), p, i);
    }
    while (!rules.Unchecked && i < n && count < stop && *budget >= 1) {
        if (SequenceState == 0) {
            // Graphic characters in the ground state: text, unchecked. A
            // few plain ones between two sequences are taken here.
            int const shortRun = std::min({n - i, stop - count, 8});
            int k = 0;
            while (k < shortRun && IsPlainPrintable(p[i + k], rules.Inward)) {
                ComBuf[count + k] = static_cast<wchar_t>(rules.Plain ? rules.Plain[p[i + k]] : p[i + k]);
                ++k;
            }
            i += k;
            count += k;
            if (k > 0 && k < 8)
                continue;
            // Longer text, and characters from 0xA0 up.
            int written = 0;
            int const taken = GroundText(p + i, n - i, ComBuf + count, stop - count, rules, &written);
            i += taken;
            count += written;
            if (k + taken > 0)
                continue;
        }
        // A sequence (or what the emulation makes of ESC and printable
        // characters outside the ground state): one check for the lot.
        int const window = std::min(CalmBytes(p + i, n - i, !ctrlChars, kSequenceWindow), stop - count);
        if (window == 0)
            break;
        int const before = SequenceState;
        int const k = EmuLayer.SequenceRunLow(&SequenceState, reinterpret_cast<char const*>(p + i), window);
        if (k < 0) {
            // Characters of a sequence stay as they came.
            ShowRun(ComBuf + count, p + i, -k, nullptr);
            i -= k;
            count -= k;
            continue;
        }
        // Text: the plain characters among them through the table; what
        // is not plain waits for the slow way, with the state it found.
        int const plain = k > 0 ? PlainRun(p + i, k, rules.Inward, rules.KeepsPrintable) : 0;
        if (plain < k || k == 0) {
            SequenceState = before;
            if (plain > 0)
                EmuLayer.SequenceRunLow(&SequenceState, reinterpret_cast<char const*>(p + i), plain);
        }
        if (plain == 0)
            break;
        ShowRun(ComBuf + count, p + i, plain, rules.Plain);
        i += plain;
        count += plain;
        if (plain < k)
            break;
    }
    if (i > 0)
        CommLayer.TakeRun(i);
    TransCrLf.Pass(ComBuf[count - 1]);
    ComBufCount = count;
    return 1 + i;
}

int SESSION::TakeWatchedRun(int c, uint8_t const* p, int n, bool ctrlChars, TEXTRULES const& rules, int stop,
                            bool* started, int* budget, int* lines)
{
    // While the automatic start of transfers watches, runs are taken only
    // where the receive table keeps every character and no trigger of a
    // script looks: the emulation parses the sequences, and every byte of
    // the run (printable, or ESC unless it is shown as a caret pair) is one
    // character, shown as it came; graphic characters from 0xA0 up (UTF-8
    // sequences when they are whole) are decoded in the same loop, and
    // line ends (rules.LineEnds) counted against the budget (DecodeRun).
    // What else the start must see alone (a trigger's last control
    // character, bytes 0x80-0x9F) ends the run, and so does any other
    // control character.
    //
    // The triggers see each character as one byte (a character from 0x100
    // up as its byte in the code page) and never a line end. The run is
    // decoded first, and then the start finds the first of its characters
    // where a whole trigger ends (AutoStartFirstEnd, which looks only near
    // the bytes triggers begin with). Where there is one, the run is
    // decoded once more up to that character, which the start then watches
    // on its own (WatchAutoStart), and the run ends there. What the run
    // took is remembered at its end.
    bool const* const ends = rules.Ends;
    int const cp = Prof.data.CodePage == 1000 ? 1252 : Prof.data.CodePage;
    auto calm = [ctrlChars](unsigned char b) { return (b >= 32 && b != 127) || (b == 27 && !ctrlChars); };
    FILETRANSFER& start = TransferLayer;
    int count = ComBufCount;
    int i = 0; // of the bytes at p
    // What the triggers see of the run's characters; s of them so far.
    uint8_t seen[kComBufLimit + 40];
    int s = 0;
    // c first, which the layer has given already: a graphic character is
    // whole only with the bytes behind it; a trigger's last character goes
    // the slow way where a trigger may end in it.
    uint8_t first = static_cast<uint8_t>(c);
    bool const firstEndsLine = rules.LineEnds && (c == kLF || c == kCR);
    if (firstEndsLine) {
        if (!LineEnd(c, n > 0 ? p[0] : -1, budget, lines))
            return 0;
        ComBuf[count] = static_cast<wchar_t>(c);
    } else if (c > 0x7F) {
        uint8_t head[4] = {first};
        int const have = 1 + std::min(n, 3);
        for (int k = 1; k < have; ++k)
            head[k] = p[k - 1];
        int written = 0;
        int const k = GroundText(head, have, ComBuf + count, 1, rules, &written);
        if (k == 0 || written != 1)
            return 0;
        auto const u = static_cast<uint32_t>(ComBuf[count]);
        first = u > 255 ? ForcedByte(u, cp) : static_cast<uint8_t>(u);
        if (start.AutoStartEndsWith(first))
            return 0;
        i = k - 1;
    } else if (!calm(first) || (ends[first] && (first == 27 || start.AutoStartMayEnd(&first, 0)))) {
        return 0;
    } else {
        ComBuf[count] = static_cast<wchar_t>(first);
    }
    ++count;
    if (!firstEndsLine)
        seen[s++] = first;

    RUNAT const from{i, count, s, *budget, 0};
    uint32_t const odd = OddChars;
    // The quick way: where no trigger can begin in the run, the run is
    // decoded as an unwatched one, the start looks closer only where its
    // bytes hold a byte triggers begin with, and it remembers the last
    // characters alone. That holds when the triggers begin with 7-bit
    // bytes, none of those stands where a trigger could have begun before
    // the run (the remembered bytes, the first character), and no
    // character from 0x80 up is seen as one (those below 0x100 are seen as
    // themselves; those of the basic plane are asked of the code page
    // once; those beyond it, from their lead bytes on, are looked at
    // closer). A place looked at closer where a whole trigger stands, or
    // whose characters cannot be told there, sends the run the way below.
    unsigned char const* firsts = nullptr;
    int firstCount = 0;
    bool const wide = rules.Utf8 && rules.High;
    if (QuickWatch && start.AutoStartQuiet(&firsts, &firstCount) && firstCount >= 1 &&
        firstCount <= kQuickFirsts && start.AutoStartLongest() <= FILETRANSFER::HISTORYSIZE &&
        !memchr(firsts, seen[0], static_cast<size_t>(s > 0 ? firstCount : 0))) {
        RUNAT const at = DecodeRun<false>(p, n, stop, rules, ctrlChars, nullptr, from, INT_MAX);
        auto seenAs = [&](uint32_t u) { return u < 256 ? static_cast<uint8_t>(u) : ForcedByte(u, cp); };
        int const longest = start.AutoStartLongest();
        // Whether a whole trigger may stand from the run's byte i + f on:
        // what the start sees of the characters from there, up to the
        // longest trigger's length, compared with the triggers.
        auto closer = [&](int f) {
            int const begin = i + f;
            // (A printable character behind a 7-bit one is what the start
            // sees second: no trigger may go on with it, mostly.)
            if (p[begin] < 0x80 && begin + 1 < at.Bytes && p[begin + 1] - 32u < 95u &&
                !start.AutoStartMaySecond(p[begin], p[begin + 1]))
                return false;
            uint8_t ahead[FILETRANSFER::HISTORYSIZE];
            int k = 0;
            for (int x = begin; x < at.Bytes && k < longest;) {
                unsigned const b = p[x];
                if (b == kCR || b == kLF) {
                    ++x; // (a line end of the run: never seen)
                } else if (b < 0x80) {
                    ahead[k++] = static_cast<uint8_t>(b);
                    ++x;
                } else {
                    uint32_t u = 0;
                    int const len = GraphicChar(p + x, at.Bytes - x, rules, &u);
                    if (len == 0)
                        return true; // (never in a run taken: only to be sure)
                    ahead[k++] = seenAs(u);
                    x += len;
                }
            }
            return start.AutoStartWholeAt(ahead, k);
        };
        // Characters of the basic plane are looked at closer (from their
        // lead bytes, 0xC4 up) until the code page was asked about the
        // plane, which the first of them does, and for good where some are
        // seen as a byte triggers begin with.
        bool const planeKnown = Forced && Forced->CodePage == cp && Forced->WideKnown;
        uint8_t const high = !wide ? 0 : !planeKnown || !NoWideSeenAs(firsts, firstCount, cp) ? 0xC4 : 0xF0;
        uint8_t wanted[kQuickFirsts];
        for (int k = 0; k < kQuickFirsts; ++k)
            wanted[k] = firsts[std::min(k, firstCount - 1)];
        // (Blocks decoded the plain way, as on a processor without them:
        // the scan for such a processor too.)
        bool const fast = TextBlocks && WatchHitsFast();
        int lineEnds = 0;
        bool looked = false;
        for (int scanned = i; scanned < at.Bytes && !looked;) {
            int places[kWatchHitsRoom];
            WATCHHITS const found =
                !fast             ? WatchHits(p, scanned, at.Bytes, wanted, high, places)
                : firstCount <= 2 ? WatchHitsAvx2<2>(p, scanned, at.Bytes, wanted, high, places)
                                  : WatchHitsAvx2<kQuickFirsts>(p, scanned, at.Bytes, wanted, high, places);
            lineEnds += found.Ends;
            for (int k = 0; k < found.Count && !looked; ++k) {
                if (!planeKnown && p[places[k]] >= 0xC4)
                    NoWideSeenAs(firsts, firstCount, cp);
                looked = closer(places[k] - i);
            }
            scanned = found.Next;
        }
        if (!looked) {
            // What the start sees of the run: every character but the line
            // ends; the last of them (at most what it keeps) looked up.
            int const total = s + (at.Chars - from.Chars) - lineEnds;
            int const need = start.AutoStartLastRead(total);
            constexpr int kRoom = FILETRANSFER::HISTORYSIZE;
            uint8_t last[kRoom];
            int got = 0;
            // From the end back, four characters at a time: at once where
            // they are all below 0x100 and no line end, else one by one.
            __m128i const byteMax = _mm_set1_epi32(0xFF), lf = _mm_set1_epi32(kLF), cr = _mm_set1_epi32(kCR);
            for (int x = at.Chars; x > ComBufCount && got < need;) {
                int const group = std::min(4, x - ComBufCount);
                if (group == 4 && need - got >= 4) {
                    __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(ComBuf + x - 4));
                    __m128i const odd = _mm_or_si128(_mm_cmpgt_epi32(v, byteMax),
                                                     _mm_or_si128(_mm_cmpeq_epi32(v, lf), _mm_cmpeq_epi32(v, cr)));
                    if (_mm_movemask_epi8(odd) == 0) {
                        __m128i const packed = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
                        int const four = _mm_cvtsi128_si32(packed);
                        got += 4;
                        memcpy(last + kRoom - got, &four, 4);
                        x -= 4;
                        continue;
                    }
                }
                for (int end = x - group; x > end && got < need;) {
                    auto const ch = static_cast<uint32_t>(ComBuf[--x]);
                    if (ch != kCR && ch != kLF)
                        last[kRoom - 1 - got++] = seenAs(ch);
                }
            }
            ASSERTMSG(got == need, "got == need");
            start.AutoStartRememberLast(last + kRoom - got, total);
            ++QuickWatched;
            *budget = at.Left;
            *lines += at.Fed;
            if (AsReceived(rules, ComBufCount, at.Chars, at.Bytes, odd))
                NoteReceived(ComBufCount, at.Chars, static_cast<uint8_t>(c), p, at.Bytes);
            if (at.Bytes > 0)
                CommLayer.TakeRun(at.Bytes);
            TransCrLf.Pass(ComBuf[at.Chars - 1]);
            ComBufCount = at.Chars;
            return 1 + at.Bytes;
        }
    }
    RUNAT at = DecodeRun<true>(p, n, stop, rules, ctrlChars, seen, from, INT_MAX);
    // The first character where a trigger may end: the run ends with it.
    int const e = start.AutoStartFirstEnd(seen, at.Seen);
    if (e < at.Seen)
        at = DecodeRun<true>(p, n, stop, rules, ctrlChars, seen, from, e + 1);
    *budget = at.Left;
    *lines += at.Fed;
    if (e < at.Seen) {
        // The characters before it are remembered, and the start looks at
        // this one on its own. Either way the run ends here: a start that
        // did not happen may have given the trigger's bytes back, which
        // come next.
        start.AutoStartRemember(seen, e);
        TransCrLf.Pass(ComBuf[at.Chars - 1]);
        int shown = at.Chars;
        *started = WatchAutoStart(seen[e], ComBuf, &shown);
        CommLayer.TakeRun(at.Bytes);
        ComBufCount = shown;
        return 1 + at.Bytes;
    }
    start.AutoStartRemember(seen, at.Seen);
    if (AsReceived(rules, ComBufCount, at.Chars, at.Bytes, odd))
        NoteReceived(ComBufCount, at.Chars, static_cast<uint8_t>(c), p, at.Bytes);
    if (at.Bytes > 0)
        CommLayer.TakeRun(at.Bytes);
    TransCrLf.Pass(ComBuf[at.Chars - 1]);
    ComBufCount = at.Chars;
    return 1 + at.Bytes;
}

template <bool Watched>
SESSION::RUNAT SESSION::DecodeRun(uint8_t const* const p, int const n, int const stop, TEXTRULES const& rules,
                                  bool const ctrlChars, uint8_t* const seen, RUNAT const at, int const most)
{
    // (In locals all: the stores of bytes could otherwise be taken to
    // change what is reached through this or a reference.)
    int i = at.Bytes, count = at.Chars, s = at.Seen, left = at.Left, fed = at.Fed;
    wchar_t* const out = ComBuf;
    bool const withEsc = !ctrlChars, lineEnds = rules.LineEnds;
    bool const utf8 = rules.Utf8 && rules.High && !rules.Translate;
    int const cp = Prof.data.CodePage == 1000 ? 1252 : Prof.data.CodePage;
    // The bytes the triggers see characters from 0x100 up as, straight from
    // the table where it has them.
    FORCEDBYTES const* forced = Watched && Forced && Forced->CodePage == cp ? Forced.get() : nullptr;
    auto byteOf = [&](uint32_t u) {
        if (u < 256)
            return static_cast<uint8_t>(u);
        if (forced && u < 0x10000) {
            if (uint16_t const* block = forced->Block[u >> 8]) {
                uint16_t const b = block[u & 0xFF];
                if (b != FORCEDBYTES::Unknown)
                    return static_cast<uint8_t>(b);
            }
        }
        uint8_t const b = ForcedByte(u, cp);
        forced = Forced.get();
        return b;
    };
    __m128i const escape = _mm_set1_epi8(withEsc ? 27 : 32);
    __m128i const lf = _mm_set1_epi8(kLF), cr = _mm_set1_epi8(kCR);
    __m128i const zero = _mm_setzero_si128();
    bool const blocks = TextBlocks && utf8;
    // (Unwatched, lines of 7-bit text go thirty-two bytes at a time where
    // the processor can, until the run holds text in other scripts: the
    // blocks below take that mixed with 7-bit text.)
    bool plainBlocks = !Watched && TextBlocks && textblocks::PlainBlocks();
    int plainStopped = -1; // (where those blocks stopped last: the ways below go on from there)
    while (i < n && count < stop && left >= 1 && s < most) {
        unsigned const b = p[i];
        if (b < 0x80) {
            if (plainBlocks && i != plainStopped && n - i >= 32 && stop - count >= 32) {
                textblocks::AT const to =
                    textblocks::TakePlain(p, n, out, stop, withEsc, lineEnds, {i, count, s, left, fed});
                plainStopped = to.Bytes;
                if (to.Bytes != i) {
                    i = to.Bytes;
                    count = to.Chars;
                    left = to.Left;
                    fed = to.Fed;
                    continue;
                }
            }
            // Sixteen bytes at a time while there is room: 7-bit text and
            // line ends. A whole sixteen moves on by a constant (the next
            // load need not wait for this one's masks); the first sixteen
            // that cannot go whole go as far as they can.
            int const taken = i;
            for (int blocks = std::min({n - i, stop - count, most - s}) / 16; blocks > 0; --blocks) {
                __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i));
                __m128i const t = _mm_sub_epi8(v, _mm_set1_epi8(32));
                __m128i const text =
                    _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(94)), t), _mm_cmpeq_epi8(v, escape));
                unsigned const textMask = static_cast<unsigned>(_mm_movemask_epi8(text));
                auto store = [&] {
                    __m128i const lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
                    auto* const to = reinterpret_cast<__m128i*>(out + count);
                    _mm_storeu_si128(to, _mm_unpacklo_epi16(lo, zero));
                    _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(lo, zero));
                    _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(hi, zero));
                    _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(hi, zero));
                    if constexpr (Watched)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(seen + s), v);
                };
                if (textMask == 0xFFFF) {
                    store();
                    s += 16;
                    i += 16;
                    count += 16;
                    continue;
                }
                __m128i const feeds = lineEnds ? _mm_cmpeq_epi8(v, lf) : zero;
                __m128i const breaks = lineEnds ? _mm_or_si128(feeds, _mm_cmpeq_epi8(v, cr)) : zero;
                unsigned breakMask = static_cast<unsigned>(_mm_movemask_epi8(breaks));
                unsigned const calmMask = textMask | breakMask;
                // The triggers never see the line ends among the first k
                // bytes: the bytes after each move up over it (sixteen at a
                // time when sixteen more are at hand).
                auto seeAll = [&](int k) {
                    if constexpr (!Watched)
                        return;
                    int gone = 0;
                    if (n - i >= 32) {
                        for (unsigned m = breakMask; m; m &= m - 1, ++gone) {
                            int const x = __builtin_ctz(m);
                            _mm_storeu_si128(reinterpret_cast<__m128i*>(seen + s + x - gone),
                                             _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i + x + 1)));
                        }
                        s += k - gone;
                        return;
                    }
                    int x = __builtin_ctz(breakMask);
                    s += x;
                    for (; x < k; ++x) {
                        seen[s] = p[i + x];
                        s += static_cast<int>(~breakMask >> x & 1u);
                    }
                };
                // The line feeds among those in `within` count against the
                // budget, unless that would bring it down to its last unit,
                // where a CR needs a look at what follows it: false.
                auto feedsFit = [&](unsigned within) {
                    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(feeds)) & within;
                    int feedCount = m != 0;
                    if (m & (m - 1)) {
                        // (More than one, which is rare: counted in place,
                        // the build has no popcount instruction.)
                        m = m - ((m >> 1) & 0x5555u);
                        m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
                        m = (m + (m >> 4)) & 0x0F0Fu;
                        feedCount = static_cast<int>((m + (m >> 8)) & 0x1Fu);
                    }
                    if (left - feedCount < 2)
                        return false;
                    left -= feedCount;
                    fed += feedCount;
                    return true;
                };
                if (calmMask == 0xFFFF && feedsFit(0xFFFF)) {
                    store();
                    seeAll(16);
                    i += 16;
                    count += 16;
                    continue;
                }
                // Up to the first byte that is not calm, or to the first
                // line end when the line feeds do not fit.
                int k = __builtin_ctz(~calmMask);
                unsigned const within = (1u << k) - 1;
                breakMask &= within;
                if (breakMask && !feedsFit(within)) {
                    k = __builtin_ctz(breakMask);
                    breakMask = 0;
                }
                if (k > 0) {
                    store();
                    if (breakMask == 0)
                        s += k;
                    else
                        seeAll(k);
                    i += k;
                    count += k;
                }
                break;
            }
            if (i != taken)
                continue;
            // One 7-bit character.
            if (b - 32u < 95u || (b == 27 && withEsc)) {
                out[count++] = static_cast<wchar_t>(b);
                if constexpr (Watched)
                    seen[s++] = static_cast<uint8_t>(b);
                ++i;
                continue;
            }
            if (!lineEnds || (b != kLF && b != kCR))
                break;
            // (As LineEnd: a CR on the budget's last unit ends the pass
            // unless a line feed follows it.)
            if (b == kLF) {
                --left;
                ++fed;
            } else if (left == 1) {
                if (i + 1 >= n)
                    break;
                if (p[i + 1] != kLF)
                    left = 0;
            }
            out[count++] = static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        if (blocks && n - i >= 18 && stop - count >= 16 && most - s >= 16) {
            // From the first byte with the high bit on, sixteen bytes at a
            // time where the processor can: UTF-8 sequences, 7-bit text and
            // line ends alike (text in other scripts mixes them all); what
            // the blocks leave goes the ways here.
            plainBlocks = false;
            textblocks::RULES const blockRules{withEsc, lineEnds, true,
                                               forced ? forced->Seen.data() : textblocks::kNothingKnown.data()};
            textblocks::AT const to = textblocks::TakeTextBlocks(p, n, out, stop, Watched ? seen : nullptr, most,
                                                                 blockRules, {i, count, s, left, fed});
            if (to.Bytes != i) {
                i = to.Bytes;
                count = to.Chars;
                s = to.Seen;
                left = to.Left;
                fed = to.Fed;
                continue;
            }
        }
        if (utf8) {
            // Two- and three-byte sequences one after the other, while all
            // their bytes are there.
            int const end = static_cast<int>(std::min<long>(count + static_cast<long>(most - s), stop));
            while (i + 2 < n && count < end) {
                unsigned const lead = p[i];
                unsigned const b1 = p[i + 1];
                uint32_t u;
                if (lead - 0xC2u < 0x1Eu) {
                    u = (lead & 0x1Fu) << 6 | (b1 & 0x3Fu);
                    if ((b1 & 0xC0) != 0x80 || u < 0xA0)
                        break;
                    i += 2;
                } else if ((lead & 0xF0) == 0xE0) {
                    unsigned const b2 = p[i + 2];
                    u = (lead & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
                    if (((b1 | b2 << 8) & 0xC0C0) != 0x8080 || u < 0x800 || (u & 0xF800) == 0xD800)
                        break;
                    i += 3;
                } else {
                    break;
                }
                out[count++] = static_cast<wchar_t>(u);
                if constexpr (Watched)
                    seen[s++] = byteOf(u);
            }
            if (i < n && p[i] < 0x80)
                continue;
            if (!(count < stop && s < most))
                break;
        }
        // Any other character from 0x80 up, one at a time.
        uint32_t u = 0;
        int const len = GraphicChar(p + i, n - i, rules, &u);
        if (len == 0)
            break;
        if (!utf8 || !IsUtf8Of(u, p + i, len)) [[unlikely]]
            ++OddChars;
        out[count++] = static_cast<wchar_t>(u);
        if constexpr (Watched)
            seen[s++] = byteOf(u);
        i += len;
    }
    return RUNAT{i, count, s, left, fed};
}

uint8_t SESSION::ForcedByteSlow(uint32_t u, int codePage)
{
    static_assert(FORCEDBYTES::Unknown == textblocks::RULES::Unknown);
    if (!Forced)
        Forced = std::make_unique<FORCEDBYTES>();
    if (Forced->CodePage != codePage) {
        *Forced = FORCEDBYTES{};
        Forced->CodePage = codePage;
    }
    auto forced = [u, codePage] {
        return static_cast<uint8_t>(
            UNICODE::GetInstance()->ToForcedCodepageChar(static_cast<wchar_t>(u), codePage));
    };
    if (u < 0x10000) {
        uint16_t*& block = Forced->Block[u >> 8];
        if (!block) {
            Forced->Blocks.push_back(std::make_unique<uint16_t[]>(256));
            block = Forced->Blocks.back().get();
            std::fill_n(block, 256, FORCEDBYTES::Unknown);
            if (u >> 8 != 0)
                Forced->Seen[u >> 8] = block;
        }
        uint16_t& entry = block[u & 0xFF];
        if (entry == FORCEDBYTES::Unknown)
            entry = forced();
        return static_cast<uint8_t>(entry);
    }
    // Keys are characters from 0x10000 up: 0 is never one.
    size_t const slot = u % std::size(Forced->Key);
    if (Forced->Key[slot] != u) {
        Forced->Key[slot] = u;
        Forced->Byte[slot] = forced();
    }
    return Forced->Byte[slot];
}

bool SESSION::NoWideSeenAs(uint8_t const* bytes, int count, int codePage)
{
    if (!Forced || Forced->CodePage != codePage)
        ForcedByteSlow(0x100, codePage); // (the table of this code page)
    FORCEDBYTES& forced = *Forced;
    if (!forced.WideKnown) {
        // (The page's reverse index a block of 256 characters at a time:
        // the bytes ToForcedCodepageChar gives them.)
        UNICODE::GetInstance()->ForcedBytesOfBlocks(1, 255, codePage, forced.WideBytes);
        forced.WideKnown = true;
    }
    for (int k = 0; k < count; ++k) {
        if (forced.WideBytes[bytes[k] >> 6] >> (bytes[k] & 63) & 1)
            return false;
    }
    return true;
}

RECEIVEDUTF8* SESSION::ReceivedNow()
{
    return tFeeding == this ? &Received : nullptr;
}

void SESSION::NoteReceived(int from, int to, uint8_t first, uint8_t const* p, int n)
{
    if (to <= from)
        return;
    // The first character: the byte the layer gave, and the bytes of the
    // run its form goes on into.
    uint8_t form[4];
    int const len = Utf8Form(static_cast<uint32_t>(ComBuf[from]), form);
    if (form[0] != first || len - 1 > n || !IsUtf8Of(static_cast<uint32_t>(ComBuf[from]), form, len) ||
        std::memcmp(form + 1, p, static_cast<size_t>(len - 1)) != 0)
        return;
    if (static_cast<size_t>(ReceivedFill + 1 + n) > sizeof ReceivedBytes)
        return;
    RECEIVEDUTF8& r = Received;
    bool const joins = r.SpanCount > 0 && ReceivedJoin == from;
    if (!joins && r.SpanCount == RECEIVEDUTF8::MAXSPANS)
        return;
    if (!joins)
        r.Spans[r.SpanCount++] = RECEIVEDUTF8::SPAN{from, to, ReceivedFill};
    else
        r.Spans[r.SpanCount - 1].To = to;
    ReceivedBytes[ReceivedFill] = static_cast<char>(first);
    std::memcpy(ReceivedBytes + ReceivedFill + 1, p, static_cast<size_t>(n));
    ReceivedFill += 1 + n;
    ReceivedJoin = to;
}

void SESSION::CutReceived(int count)
{
    RECEIVEDUTF8& r = Received;
    if (r.SpanCount == 0 || r.Spans[r.SpanCount - 1].To <= count)
        return;
    // Characters from count on are written anew: no span reaches them,
    // and none goes on where its bytes no longer end.
    while (r.SpanCount > 0 && r.Spans[r.SpanCount - 1].From >= count)
        --r.SpanCount;
    if (r.SpanCount > 0)
        r.Spans[r.SpanCount - 1].To = std::min(r.Spans[r.SpanCount - 1].To, count);
    ReceivedJoin = -1;
}

int SESSION::ProcessEvent8810()
{
    LOGIF(8, "EVC_COMMDATA .1\n");
    // A hook may rewrite the buffer; it never gets more than its room.
    int count = ComBufCount;
    CallHook(11, ComBuf, &count);
    count = std::clamp(count, 0, COMBUFSIZE);
    SESSIONPROFILEDATA const& p = Prof.data;
    if (p.DumpMode) {
        std::string bytes(static_cast<size_t>(count), '\0');
        UNICODE::GetInstance()->CharsToBytes(ComBuf, count, bytes.data(), 1252);
        HexDump(bytes.data(), count);
    } else if (SplitChatActive()) {
        SplitChatPuts(ComBuf, count, true);
    } else if (EmuLayer.UpAndRunning()) {
        bool const was = TakingHostData;
        TakingHostData = true;
        // The capture buffer takes the bytes of received text as they came
        // (unless a hook library may have changed the characters).
        SESSION* const feeding = tFeeding;
        RECEIVEDUTF8& r = Received;
        CutReceived(count);
        if (r.SpanCount > 0 && !Host.HookLibraryLoaded()) {
            r.Chars = ComBuf;
            r.Count = count;
            r.Bytes = ReceivedBytes;
            r.Rewind();
            tFeeding = this;
        }
        EmuLayer.conputws(ComBuf, count);
        tFeeding = feeding;
        TakingHostData = was;
    }
    LOGIF(8, "EVC_COMMDATA .2\n");
    int const emu = EmuLayer.CurrentId();
    bool const blockMode = emu == EMULATION::ID_IBM3270 || emu == EMULATION::ID_IBM5250;
    if (LearningActive()) {
        if (!blockMode) {
            WatchLearnReceived(ComBuf, count);
        } else {
            for (int i = 0; i < count; ++i) {
                if (ComBuf[i] == 26)
                    WatchLearn('I', ComBuf[i]);
            }
        }
    }
    LOGIF(8, "EVC_COMMDATA .3\n");
    if (p.Host && count > 0) {
        std::string bytes(static_cast<size_t>(count), '\0');
        UNICODE::GetInstance()->CharsToBytes(ComBuf, count, bytes.data(), 1252);
        CommLayer.WriteData(bytes.data(), count);
    }
    if (!blockMode && TriggersNow() && ReceiveTriggersActive())
        AutoLogin.WatchRun(*this, ComBuf, count);
    LOGIF(8, "EVC_COMMDATA .4\n");
    Stats.Characters += static_cast<uint64_t>(count);
    ComBufCount = 0;
    ForgetReceived();
    return 1;
}
