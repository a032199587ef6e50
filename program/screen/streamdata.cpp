#include "program/screen/streamdata.h"

#include "program/screen/codepagetext.h"

#include "platform/services/folders.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

namespace {

// Room kept at the end: the end mark '~' and a zero.
constexpr size_t kEndRoom = 2;

bool WriteAll(int fd, char const* data, size_t len)
{
    while (len > 0) {
        ssize_t const n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool IsLineBreak(char b) { return b == 10 || b == 12 || b == 13; }

// The plain characters (U+0020 to U+007F), and with `breaks` the line
// breaks too (LF, FF, CR), from text[k] up to stop, a byte each, at out,
// which has room for them all; returns where it stopped (stop, or the
// first character it does not take). A CR at a line's start (right after
// a line break, or first when `atLineStart`) is not taken: it moves
// nothing, and the caller decides by what follows. lineStart: where the
// text after the last line break taken begins (left alone when none was).
// Sixteen at a time: a group is narrowed and stored whole, and out moves
// on by the characters taken at its front (the bytes behind them are
// written over next).
long CopyPlainText(wchar_t const* text, long k, long stop, bool breaks, bool atLineStart, char*& out,
                   char*& lineStart)
{
    char* w = out;
#if defined(__SSE2__)
    static_assert(sizeof(wchar_t) == 4, "four characters to a vector");
    // Sixteen characters narrowed to bytes with saturation (values from
    // 0x80000000 up to 0, the others above 0xFF to 0xFF): a byte is plain
    // ASCII, or a line break, exactly where its character is, so the
    // checks look at the sixteen bytes at once.
    __m128i const below = _mm_set1_epi8(0x1F);
    __m128i const lf = _mm_set1_epi8(10), ff = _mm_set1_epi8(12), cr = _mm_set1_epi8(13);
    for (; k + 16 <= stop; k += 16) {
        auto const* const at = reinterpret_cast<__m128i const*>(text + k);
        __m128i const a = _mm_loadu_si128(at), b = _mm_loadu_si128(at + 1);
        __m128i const c = _mm_loadu_si128(at + 2), d = _mm_loadu_si128(at + 3);
        __m128i const bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
        // (A signed compare: the bytes from 0x80 up are below the space.)
        auto const plainMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, below)));
        unsigned breakMask = 0, mask = plainMask;
        int taken = 16;
        if (plainMask != 0xFFFF && breaks) {
            __m128i const crs = _mm_cmpeq_epi8(bytes, cr);
            breakMask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, ff)), crs)));
            mask |= breakMask;
            // A CR whose character before is a line break stops the group.
            unsigned const before = breakMask << 1 | unsigned(w == out ? atLineStart : IsLineBreak(w[-1]));
            unsigned const crMask = static_cast<unsigned>(_mm_movemask_epi8(crs));
            if (unsigned const held = crMask & before)
                taken = __builtin_ctz(held);
        }
        taken = std::min(taken, mask == 0xFFFF ? 16 : __builtin_ctz(~mask));
        if (unsigned const within = breakMask & ((1u << taken) - 1))
            lineStart = w + (32 - __builtin_clz(within));
        w += taken;
        if (taken < 16) {
            out = w;
            return k + taken;
        }
    }
#endif
    for (; k < stop; ++k) {
        auto const u = static_cast<uint32_t>(text[k]);
        if (u - 32u >= 0x60u) {
            if (!breaks || (u != 10 && u != 12 && u != 13))
                break;
            if (u == 13 && (w == out ? atLineStart : IsLineBreak(w[-1])))
                break;
            lineStart = w + 1;
        }
        *w++ = static_cast<char>(u);
    }
    out = w;
    return k;
}

#if defined(__SSE2__)
// Where the bytes of four characters of one to three bytes each go when
// they are put side by side, for each pattern of their sizes (bit j of the
// low four: character j takes two bytes or more; of the high four: three):
// the byte of the four lanes each output byte comes from (lane j's bytes in
// storage order at 4j on; 0x80 for none) and how many there are.
struct UTF8PACK {
    alignas(16) uint8_t From[256][16];
    uint8_t Size[256];
};

constexpr UTF8PACK MakeUtf8Pack()
{
    UTF8PACK pack{};
    for (unsigned sizes = 0; sizes < 256; ++sizes) {
        int at = 0;
        for (unsigned j = 0; j < 4; ++j) {
            unsigned const bytes = 1 + (sizes >> j & 1) + (sizes >> (4 + j) & 1);
            for (unsigned b = 0; b < bytes; ++b)
                pack.From[sizes][at++] = uint8_t(4 * j + b);
        }
        for (int rest = at; rest < 16; ++rest)
            pack.From[sizes][rest] = 0x80;
        pack.Size[sizes] = uint8_t(at);
    }
    return pack;
}

constexpr UTF8PACK kUtf8Pack = MakeUtf8Pack();

// Whether this processor shuffles bytes (SSSE3), for PackFour.
bool CanPackFour()
{
    static bool const can = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return can;
}

// The bytes of four characters (lane j: character j's bytes in storage
// order) side by side at w, in one store of sixteen (w has room for them):
// the bytes that are the characters'. Only where CanPackFour.
__attribute__((target("ssse3"))) int PackFour(__m128i bytes, unsigned sizes, char* w)
{
    __m128i const from = _mm_load_si128(reinterpret_cast<__m128i const*>(kUtf8Pack.From[sizes]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(bytes, from));
    return kUtf8Pack.Size[sizes];
}

// Whether this processor has AVX2, for EncodeEightAvx2.
bool CanEncodeEight()
{
    static bool const can = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return can;
}

// CopyPlainText with AVX2, thirty-two characters a step (the last few the
// way above). The four loads are narrowed within their halves, so the
// bytes come in groups of four out of order; one permutation of those
// groups puts them in order.
__attribute__((target("avx2"))) long CopyPlainTextAvx2(wchar_t const* text, long k, long stop, bool breaks,
                                                       bool atLineStart, char*& out, char*& lineStart)
{
    char* const from = out;
    char* w = out;
    __m256i const below = _mm256_set1_epi8(0x1F);
    __m256i const lf = _mm256_set1_epi8(10), ff = _mm256_set1_epi8(12), cr = _mm256_set1_epi8(13);
    __m256i const order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    auto bits = [](__m256i m) __attribute__((target("avx2"))) {
        return static_cast<unsigned>(_mm256_movemask_epi8(m));
    };
    for (; k + 32 <= stop; k += 32) {
        auto const* const at = reinterpret_cast<__m256i const*>(text + k);
        __m256i const a = _mm256_loadu_si256(at), b = _mm256_loadu_si256(at + 1);
        __m256i const c = _mm256_loadu_si256(at + 2), d = _mm256_loadu_si256(at + 3);
        __m256i const bytes = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d)), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), bytes);
        unsigned const plainMask = bits(_mm256_cmpgt_epi8(bytes, below));
        unsigned breakMask = 0, mask = plainMask;
        int taken = 32;
        if (plainMask != 0xFFFFFFFFu && breaks) {
            __m256i const crs = _mm256_cmpeq_epi8(bytes, cr);
            breakMask = bits(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, lf), _mm256_cmpeq_epi8(bytes, ff)), crs));
            mask |= breakMask;
            // A CR whose character before is a line break stops the group.
            unsigned const before = breakMask << 1 | unsigned(w == from ? atLineStart : IsLineBreak(w[-1]));
            if (unsigned const held = bits(crs) & before)
                taken = __builtin_ctz(held);
        }
        taken = std::min(taken, mask == 0xFFFFFFFFu ? 32 : __builtin_ctz(~mask));
        if (unsigned const within = breakMask & (taken == 32 ? 0xFFFFFFFFu : (1u << taken) - 1))
            lineStart = w + (32 - __builtin_clz(within));
        w += taken;
        if (taken < 32) {
            out = w;
            return k + taken;
        }
    }
    out = w;
    return CopyPlainText(text, k, stop, breaks, w == from ? atLineStart : IsLineBreak(w[-1]), out, lineStart);
}

// Eight characters below the surrogates (no surrogate among them) in UTF-8
// at w, in stores that reach no further than 28 bytes on; the bytes of all
// eight. Each character's forms are made as EncodeUtf8Text makes them, and
// each half's bytes shuffled side by side as PackFour does. The constants
// are the caller's, each in every lane: 0x7F, 0x7FF, 0x3F, the three-byte
// form's marks 0x8080E0 and the two-byte form's 0x80C0.
__attribute__((target("avx2"), always_inline)) inline int EncodeEightChars(__m256i v, char* w, __m256i one, __m256i two,
                                                                          __m256i low6, __m256i marks3, __m256i marks2)
{
    __m256i const multi = _mm256_cmpgt_epi32(v, one); // two bytes or more
    if (_mm256_testz_si256(multi, multi)) {
        // Eight of one byte.
        __m256i const narrow = _mm256_packs_epi32(v, v);
        __m256i const bytes = _mm256_packus_epi16(narrow, narrow);
        int const lo = _mm256_cvtsi256_si32(bytes), hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        std::memcpy(w, &lo, 4);
        std::memcpy(w + 4, &hi, 4);
        return 8;
    }
    __m256i const three = _mm256_cmpgt_epi32(v, two); // three bytes
    __m256i const g0 = _mm256_and_si256(v, low6);
    __m256i const g1 = _mm256_and_si256(_mm256_srli_epi32(v, 6), low6);
    // The bytes in storage order, the first in the lowest bits.
    __m256i const form3 = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(v, 12), marks3),
                                          _mm256_or_si256(_mm256_slli_epi32(g1, 8), _mm256_slli_epi32(g0, 16)));
    __m256i const form2 = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(v, 6), marks2), _mm256_slli_epi32(g0, 8));
    __m256i const bytes = _mm256_blendv_epi8(_mm256_blendv_epi8(v, form2, multi), form3, three);
    unsigned const multiMask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(multi)));
    unsigned const threeMask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
    unsigned const low = (multiMask & 0xFu) | (threeMask & 0xFu) << 4;
    unsigned const high = multiMask >> 4 | (threeMask & 0xF0u);
    __m256i const from = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<__m128i const*>(kUtf8Pack.From[low]))),
        _mm_load_si128(reinterpret_cast<__m128i const*>(kUtf8Pack.From[high])), 1);
    __m256i const packed = _mm256_shuffle_epi8(bytes, from);
    int const first = kUtf8Pack.Size[low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + first), _mm256_extracti128_si256(packed, 1));
    return first + kUtf8Pack.Size[high];
}

// EncodeUtf8Text's text eight characters at a time, while the eight are all
// text and the room for the ten from here on (thirty bytes and one) holds
// the two stores of sixteen; where it stopped. Each character's forms are
// made as EncodeUtf8Text makes them, and each half's bytes shuffled side by
// side as PackFour does. Only where CanEncodeEight.
__attribute__((target("avx2"))) long EncodeEightAvx2(wchar_t const* text, long k, long stop, char*& out)
{
    static_assert(sizeof(wchar_t) == 4, "eight characters to a vector");
    char* w = out;
    __m256i const space = _mm256_set1_epi32(0x1F), beyond = _mm256_set1_epi32(0x10000);
    __m256i const surrogateMask = _mm256_set1_epi32(0xF800), surrogate = _mm256_set1_epi32(0xD800);
    __m256i const one = _mm256_set1_epi32(0x7F), two = _mm256_set1_epi32(0x7FF), low6 = _mm256_set1_epi32(0x3F);
    __m256i const marks3 = _mm256_set1_epi32(0x8080E0), marks2 = _mm256_set1_epi32(0x80C0);
    for (; k + 10 <= stop; k += 8) {
        __m256i const v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text + k));
        __m256i const inRange = _mm256_and_si256(_mm256_cmpgt_epi32(v, space), _mm256_cmpgt_epi32(beyond, v));
        __m256i const notText =
            _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(v, surrogateMask), surrogate),
                            _mm256_xor_si256(inRange, _mm256_set1_epi32(-1)));
        if (!_mm256_testz_si256(notText, notText))
            break;
        w += EncodeEightChars(v, w, one, two, low6, marks3, marks2);
    }
    out = w;
    return k;
}
#endif

// The text characters (U+0020 to U+FFFF, DEL and the C1 codes too, no
// surrogates) from text[k] up to stop as UTF-8 at out, which has room for
// three bytes a character and one byte more; returns where it stopped
// (stop, or the first character that is not text). Four
// characters at a time: each character's three forms are made side by
// side and the one its size asks for kept, so that text mixing scripts
// costs no branch on each character's kind (a group with a character that
// is not text gives the ones before it), eight at a time with AVX2; the
// last few of the piece a character at a time.
long EncodeUtf8Text(wchar_t const* text, long k, long stop, char*& out)
{
#if defined(__SSE2__)
    if (stop - k >= 10 && CanEncodeEight())
        k = EncodeEightAvx2(text, k, stop, out);
#endif
    char* w = out;
#if defined(__SSE2__)
    static_assert(sizeof(wchar_t) == 4, "four characters to a vector");
    __m128i const space = _mm_set1_epi32(0x1F), beyond = _mm_set1_epi32(0x10000);
    __m128i const surrogateMask = _mm_set1_epi32(0xF800), surrogate = _mm_set1_epi32(0xD800);
    __m128i const one = _mm_set1_epi32(0x7F), two = _mm_set1_epi32(0x7FF), low6 = _mm_set1_epi32(0x3F);
    bool const pack = CanPackFour();
    for (; k + 4 <= stop; k += 4) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + k));
        __m128i const inRange = _mm_and_si128(_mm_cmpgt_epi32(v, space), _mm_cmplt_epi32(v, beyond));
        __m128i const isText = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(v, surrogateMask), surrogate), inRange);
        // The characters before the first that is not text (a line end,
        // mostly) are written from the same vectors.
        auto const textMask = static_cast<unsigned>(_mm_movemask_epi8(isText));
        int const taken = textMask == 0xFFFF ? 4 : __builtin_ctz(~textMask) / 4;
        __m128i const multi = _mm_cmpgt_epi32(v, one);  // two bytes or more
        __m128i const three = _mm_cmpgt_epi32(v, two);  // three bytes
        if (taken == 4) {
            // Four of one size below three bytes (words of a script), in
            // one store: four bytes, or four two-byte forms side by side.
            unsigned const sizes = static_cast<unsigned>(_mm_movemask_epi8(_mm_add_epi32(multi, three)));
            if (sizes == 0) {
                __m128i const narrow = _mm_packs_epi32(v, v);
                int const four = _mm_cvtsi128_si32(_mm_packus_epi16(narrow, narrow));
                std::memcpy(w, &four, 4);
                w += 4;
                continue;
            }
            if (sizes == 0xFFFF && _mm_movemask_epi8(three) == 0) {
                __m128i const form2 = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(v, 6), _mm_set1_epi32(0x80C0)),
                                                   _mm_slli_epi32(_mm_and_si128(v, low6), 8));
                // The low 16 bits of each lane, side by side.
                __m128i const words = _mm_shufflehi_epi16(_mm_shufflelo_epi16(form2, 0x08), 0x08);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi32(words, 0x08));
                w += 8;
                continue;
            }
        }
        __m128i const g0 = _mm_and_si128(v, low6);
        __m128i const g1 = _mm_and_si128(_mm_srli_epi32(v, 6), low6);
        // The bytes in storage order, the first in the lowest bits.
        __m128i const form3 = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(v, 12), _mm_set1_epi32(0x8080E0)),
                                           _mm_or_si128(_mm_slli_epi32(g1, 8), _mm_slli_epi32(g0, 16)));
        __m128i const form2 =
            _mm_or_si128(_mm_or_si128(_mm_srli_epi32(v, 6), _mm_set1_epi32(0x80C0)), _mm_slli_epi32(g0, 8));
        __m128i const bytes = _mm_or_si128(_mm_andnot_si128(multi, v),
                                           _mm_or_si128(_mm_and_si128(_mm_andnot_si128(three, multi), form2),
                                                        _mm_and_si128(three, form3)));
        if (taken == 4 && pack && k + 5 <= stop) {
            // Four of mixed sizes shuffled side by side, where the room for
            // the five characters from here on holds sixteen bytes.
            unsigned const pattern = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(multi))) |
                                     static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(three))) << 4;
            w += PackFour(bytes, pattern, w);
            continue;
        }
        __m128i const sizes = _mm_sub_epi32(_mm_sub_epi32(_mm_set1_epi32(1), multi), three);
        alignas(16) uint32_t b[4], n[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(b), bytes);
        _mm_store_si128(reinterpret_cast<__m128i*>(n), sizes);
        // Four bytes stored for each, the next character's over the spare.
        if (taken == 4) {
            for (int j = 0; j < 4; ++j) {
                std::memcpy(w, &b[j], 4);
                w += n[j];
            }
            continue;
        }
        for (int j = 0; j < taken; ++j) {
            std::memcpy(w, &b[j], 4);
            w += n[j];
        }
        out = w;
        return k + taken;
    }
#endif
    for (; k < stop; ++k) {
        auto const u = static_cast<uint32_t>(text[k]);
        if (u - 32u < 0x60u) {
            *w++ = static_cast<char>(u);
            continue;
        }
        if (u < 0x80 || u >= 0x10000 || (u & 0xF800) == 0xD800)
            break;
        if (u < 0x800) {
            w[0] = static_cast<char>(0xC0 | (u >> 6));
            w[1] = static_cast<char>(0x80 | (u & 0x3F));
            w += 2;
        } else {
            w[0] = static_cast<char>(0xE0 | (u >> 12));
            w[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            w[2] = static_cast<char>(0x80 | (u & 0x3F));
            w += 3;
        }
    }
    out = w;
    return k;
}

#if defined(__SSE2__)
// One bit for each of eight lanes that are all ones.
__attribute__((target("avx2"))) inline unsigned Lanes(__m256i m)
{
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
}

// EncodeLinesAvx2's constants, eight lanes each: the last of the one- and
// two-byte forms' values (0, 1), six bits (2), the marks of
// the three- and two-byte forms (3, 4), the space and how far text below
// the surrogates lies above it (5, 6).
struct LINESCONSTANTS {
    alignas(32) uint32_t Lanes[7][8];
};
constexpr LINESCONSTANTS MakeLinesConstants()
{
    LINESCONSTANTS c{};
    uint32_t const values[7] = {0x7F, 0x7FF, 0x3F, 0x8080E0, 0x80C0, 0x20, 0xD7FF - 0x20};
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 8; ++j)
            c.Lanes[i][j] = values[i];
    return c;
}
constexpr LINESCONSTANTS kLinesConstants = MakeLinesConstants();

__attribute__((target("avx2"))) inline __m256i LinesConstant(int which)
{
    return _mm256_load_si256(reinterpret_cast<__m256i const*>(kLinesConstants.Lanes[which]));
}

// Where EncodeLinesAvx2 stopped, and the line it leaves open.
struct LINESRUN {
    long Next;         // the first character not taken
    char* LineStart;   // after the last line break written (null: none)
    long Tail;         // characters written after LineStart
};

// PutBuf's whole way for UTF-8 text without time marks, eight characters
// to a step with AVX2: text (U+0020 to U+FFFF, DEL and the C1 codes too, no
// surrogates) and the line breaks (LF, FF, and a CR that does not come
// right after a line break, or first when `atLineStart`, or is an empty
// line's CR LF after an LF of the step, which PutBuf stores as it is) from text[k] up to
// stop, at out, while the room left before end holds a step's stores (32
// bytes: nothing is dropped here). Each step's eight are encoded and
// stored whole as EncodeEightAvx2 does, and out moves on by the bytes of
// those taken (the ones before the first it does not take); the last few
// of the text go through the same step from a copy padded with zeros,
// which no step takes. Only where CanEncodeEight.
__attribute__((target("avx2,popcnt"))) LINESRUN EncodeLinesAvx2(wchar_t const* text, long k, long stop,
                                                                char*& out, char const* end, bool atLineStart)
{
    static_assert(sizeof(wchar_t) == 4, "eight characters to a vector");
    LINESRUN run{k, nullptr, 0};
    char* w = out;
    // (The constants from memory: made in registers, they were made again
    // in every step.)
    __m256i const one = LinesConstant(0), two = LinesConstant(1), low6 = LinesConstant(2);
    __m256i const marks3 = LinesConstant(3), marks2 = LinesConstant(4);
    // Eight characters' bytes at w (EncodeEightChars); the bytes of all
    // eight.
    auto encode = [&](__m256i v) __attribute__((target("avx2"))) {
        return EncodeEightChars(v, w, one, two, low6, marks3, marks2);
    };
    unsigned before = atLineStart ? 1u : 0u; // bit 0: the character before the step is a line break
    unsigned beforeLf = 0;                   // bit 0: it is an LF taken here
    while (k < stop && end - w >= 32) {
        // Mostly eight characters of text below the surrogates (no line
        // break): one check takes them all.
        // (Steps that surely fit, at 24 bytes a step, counted ahead.)
        long const first = k;
        __m256i const space = LinesConstant(5), textEnd = LinesConstant(6);
        for (long steps = std::min((stop - k) / 8, (end - w - 8) / 24); steps > 0;
             steps = std::min((stop - k) / 8, (end - w - 8) / 24)) {
            for (; steps > 0; --steps) {
                __m256i const v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text + k));
                __m256i const fromSpace = _mm256_sub_epi32(v, space);
                if (!_mm256_testc_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(fromSpace, textEnd), fromSpace),
                                        _mm256_set1_epi32(-1)))
                    break;
                w += encode(v);
                k += 8;
            }
            if (steps > 0)
                break;
        }
        if (k > first) {
            run.Tail += k - first;
            before = beforeLf = 0;
        }
        if (k == stop || end - w < 32)
            break;
        // The others one step at a time, up to the first that is neither
        // text nor a line break that may go with it; the last few of the
        // text from a copy padded with zeros, which no step takes.
        __m256i v;
        if (stop - k >= 8) {
            v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text + k));
        } else {
            alignas(32) wchar_t last[8] = {};
            std::memcpy(last, text + k, size_t(stop - k) * sizeof(wchar_t));
            v = _mm256_load_si256(reinterpret_cast<__m256i const*>(last));
        }
        __m256i const inRange =
            _mm256_and_si256(_mm256_cmpgt_epi32(v, _mm256_set1_epi32(0x1F)), _mm256_cmpgt_epi32(_mm256_set1_epi32(0x10000), v));
        __m256i const isText = _mm256_andnot_si256(
            _mm256_cmpeq_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xF800)), _mm256_set1_epi32(0xD800)), inRange);
        __m256i const isCr = _mm256_cmpeq_epi32(v, _mm256_set1_epi32(13));
        __m256i const isLf = _mm256_cmpeq_epi32(v, _mm256_set1_epi32(10));
        unsigned const breaks =
            Lanes(_mm256_or_si256(_mm256_or_si256(isLf, _mm256_cmpeq_epi32(v, _mm256_set1_epi32(12))), isCr));
        unsigned const lfs = Lanes(isLf);
        unsigned const emptyLines = (lfs << 1 | beforeLf) & lfs >> 1;
        // Stops: what is neither, and a CR right after a line break (but
        // an empty line's between two LFs).
        unsigned const stops = ~(Lanes(isText) | breaks) | (Lanes(isCr) & (breaks << 1 | before) & ~emptyLines);
        unsigned const taken = static_cast<unsigned>(__builtin_ctz(stops | 0x100u));
        if (taken == 0)
            break;
        unsigned const multiMask = Lanes(_mm256_cmpgt_epi32(v, one));
        unsigned const threeMask = Lanes(_mm256_cmpgt_epi32(v, two));
        // The bytes of the first m characters.
        auto const bytesOf = [multiMask, threeMask](unsigned m) __attribute__((target("popcnt"))) {
            unsigned const mask = (1u << m) - 1;
            return long(m) + __builtin_popcount(multiMask & mask) + __builtin_popcount(threeMask & mask);
        };
        encode(v);
        if (unsigned const lineEnds = breaks & ((1u << taken) - 1)) {
            unsigned const last = 31u - static_cast<unsigned>(__builtin_clz(lineEnds));
            run.LineStart = w + bytesOf(last + 1);
            run.Tail = long(taken - last - 1);
        } else {
            run.Tail += long(taken);
        }
        before = breaks >> (taken - 1) & 1u;
        beforeLf = lfs >> (taken - 1) & 1u;
        w += bytesOf(taken);
        k += taken;
        if (taken < 8)
            break;
    }
    out = w;
    run.Next = k;
    return run;
}
#endif

// ---------------------------------------------------------------------------
// Received bytes taken as they came

// The bytes of n characters in UTF-8 (each from U+0000 to U+10FFFF).
int Utf8Size(wchar_t const* t, int n)
{
    int bytes = n;
    int k = 0;
#if defined(__SSE2__)
    __m128i const one = _mm_set1_epi32(0x7F), two = _mm_set1_epi32(0x7FF), three = _mm_set1_epi32(0xFFFF);
    __m128i sum = _mm_setzero_si128();
    for (; k + 4 <= n; k += 4) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(t + k));
        // (Each compare is -1 where the character needs that byte more.)
        sum = _mm_sub_epi32(sum, _mm_add_epi32(_mm_add_epi32(_mm_cmpgt_epi32(v, one), _mm_cmpgt_epi32(v, two)),
                                               _mm_cmpgt_epi32(v, three)));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    bytes += lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; k < n; ++k) {
        auto const u = static_cast<uint32_t>(t[k]);
        bytes += (u > 0x7F) + (u > 0x7FF) + (u > 0xFFFF);
    }
    return bytes;
}

// What of the received characters b goes as the characters a would go
// (SameText): how many, their UTF-8 size, and where the text after the
// last line break among them begins (characters and bytes; -1: none).
struct SAMETEXT {
    int Taken, Size, LineChar, LineByte;
};

// The text at a (text from U+0020 to U+FFFF and the line breaks, a CR
// right after a line break not, nor one first when `atLineStart`, unless
// it is an empty line's CR LF after an LF: PutBuf stores those bytes as
// they are) as long as the characters at b are the same, from k up to n
// (run: what was taken before k; its LineByte is left alone; afterLf: the
// character before k is an LF of the run).
SAMETEXT SameTextFrom(wchar_t const* a, wchar_t const* b, int k, int n, bool afterBreak, bool afterLf, SAMETEXT run)
{
    for (; k < n && a[k] == b[k]; ++k) {
        auto const u = static_cast<uint32_t>(b[k]);
        if (u - 0x20u <= 0xFFFFu - 0x20u) {
            run.Size += 1 + (u > 0x7F) + (u > 0x7FF);
            afterBreak = afterLf = false;
            continue;
        }
        if (u != 10 && u != 12 && u != 13)
            break;
        if (u == 13 && afterBreak && !(afterLf && k + 1 < n && a[k + 1] == 10 && b[k + 1] == 10))
            break;
        ++run.Size;
        run.LineChar = k + 1;
        afterBreak = true;
        afterLf = u == 10;
    }
    run.Taken = k;
    return run;
}

#if defined(__SSE2__)
// SameTextFrom eight characters at a time with AVX2.
__attribute__((target("avx2,popcnt"))) SAMETEXT SameTextAvx2(wchar_t const* a, wchar_t const* b, int n,
                                                             bool atLineStart)
{
    __m256i const space = _mm256_set1_epi32(0x20), textEnd = _mm256_set1_epi32(0xFFFF - 0x20);
    __m256i const one = _mm256_set1_epi32(0x7F), two = _mm256_set1_epi32(0x7FF), all = _mm256_set1_epi32(-1);
    __m256i const lf = _mm256_set1_epi32(10), ff = _mm256_set1_epi32(12), cr = _mm256_set1_epi32(13);
    auto lanes = [](__m256i m) __attribute__((target("avx2"))) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
    };
    // The bytes beyond one a character of the eights taken whole, lane by
    // lane (negative), and of the others.
    __m256i extra = _mm256_setzero_si256();
    int more = 0;
    auto sum = [&]() __attribute__((target("avx2"))) {
        __m128i const half = _mm_add_epi32(_mm256_castsi256_si128(extra), _mm256_extracti128_si256(extra, 1));
        __m128i const pair = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
        return more - _mm_cvtsi128_si32(_mm_add_epi32(pair, _mm_shuffle_epi32(pair, 0xB1)));
    };
    SAMETEXT run{0, 0, -1, -1};
    unsigned before = atLineStart ? 1u : 0u; // the character before the eight is a line break
    unsigned beforeLf = 0;                   // an LF of the run
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256i const x = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(a + k));
        __m256i const y = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(b + k));
        __m256i const fromSpace = _mm256_sub_epi32(y, space);
        __m256i const same = _mm256_cmpeq_epi32(x, y);
        __m256i const text = _mm256_cmpeq_epi32(_mm256_min_epu32(fromSpace, textEnd), fromSpace);
        __m256i const multi = _mm256_cmpgt_epi32(y, one), three = _mm256_cmpgt_epi32(y, two);
        if (_mm256_testc_si256(_mm256_and_si256(same, text), all)) {
            extra = _mm256_add_epi32(extra, _mm256_add_epi32(multi, three));
            before = beforeLf = 0;
            continue;
        }
        // Text and CR LF line ends (each line's end, mostly): whole while
        // no CR comes right after a line break, but an empty line's CR
        // between two LFs (the second in the eight).
        __m256i const isCr = _mm256_cmpeq_epi32(y, cr);
        __m256i const isLf = _mm256_cmpeq_epi32(y, lf);
        __m256i const ends = _mm256_or_si256(isCr, isLf);
        unsigned const sameLanes = lanes(same);
        unsigned const lfs = lanes(isLf) & sameLanes;
        unsigned const emptyLines = (lfs << 1 | beforeLf) & lfs >> 1;
        if (_mm256_testc_si256(_mm256_and_si256(same, _mm256_or_si256(text, ends)), all)) {
            unsigned const breaks = lanes(ends);
            if ((lanes(isCr) & (breaks << 1 | before) & ~emptyLines) == 0) {
                extra = _mm256_add_epi32(extra, _mm256_add_epi32(multi, three));
                run.LineChar = k + 32 - __builtin_clz(breaks);
                before = breaks >> 7 & 1u;
                beforeLf = lfs >> 7 & 1u;
                continue;
            }
        }
        unsigned const breaks = lanes(_mm256_or_si256(ends, _mm256_cmpeq_epi32(y, ff)));
        unsigned const stops =
            ~sameLanes | ~(lanes(text) | breaks) | (lanes(isCr) & (breaks << 1 | before) & ~emptyLines);
        unsigned const taken = static_cast<unsigned>(__builtin_ctz(stops | 0x100u));
        unsigned const mask = (1u << taken) - 1;
        if (unsigned const lineEnds = breaks & mask)
            run.LineChar = k + 32 - __builtin_clz(lineEnds);
        more += __builtin_popcount(lanes(multi) & mask) + __builtin_popcount(lanes(three) & mask);
        if (taken < 8) {
            run.Taken = k + static_cast<int>(taken);
            run.Size = run.Taken + sum();
            return run;
        }
        before = breaks >> 7 & 1u;
        beforeLf = lfs >> 7 & 1u;
    }
    run.Size = k + sum();
    return SameTextFrom(a, b, k, n, before != 0, beforeLf != 0, run);
}
#endif

// SameTextFrom from the start, eight at a time where the processor can.
SAMETEXT SameText(wchar_t const* a, wchar_t const* b, int n, bool atLineStart)
{
    SAMETEXT run{0, 0, -1, -1};
#if defined(__SSE2__)
    if (n >= 8 && CanEncodeEight())
        run = SameTextAvx2(a, b, n, atLineStart);
    else
#endif
        run = SameTextFrom(a, b, 0, n, atLineStart, false, run);
    // (The text after the last line break is a line's at most.)
    if (run.LineChar >= 0)
        run.LineByte = run.Size - Utf8Size(b + run.LineChar, run.Taken - run.LineChar);
    return run;
}

// Where TakeReceived stopped, and the line it leaves open.
struct RECEIVEDRUN {
    long Next;       // the first character not taken
    char* LineStart; // after the last line break written (null: none)
    long Tail;       // characters written after LineStart
    long Apart;      // (nothing taken) the characters from text[k] on that lie before the next span
};

// How far from the last text found a piece of text is looked for.
constexpr int kFindWindow = 1024;

// PutBuf's way for UTF-8 text without time marks that is found in the
// received text from where the last text found there ended: from text[k]
// up to stop, as EncodeLinesAvx2 takes it (text from U+0020 to U+FFFF and
// the line breaks, a CR right after a line break, or first when
// `atLineStart`, not, but an empty line's CR LF after an LF of the run),
// as long as the characters are those of one span,
// the bytes copied from the span at out, whole characters as long as they
// fit before end (the caller drops the oldest quarter for the next one).
// Where it stopped (k when nothing was taken; then, where text[k] was
// found between two spans, how many characters lie before the next).
RECEIVEDRUN TakeReceived(RECEIVEDUTF8& r, wchar_t const* text, long k, long stop, char*& out, char const* end,
                         bool atLineStart)
{
    RECEIVEDRUN run{k, nullptr, 0, 0};
    if (r.At >= r.Count || !r.Bytes)
        return run;
    int const window = std::min(r.Count, r.At + kFindWindow);
    wchar_t const* const found = wmemchr(r.Chars + r.At, text[k], static_cast<size_t>(window - r.At));
    if (!found)
        return run;
    int const q = static_cast<int>(found - r.Chars);
    int s = r.AtSpan;
    while (s < r.SpanCount && r.Spans[s].To <= q)
        ++s;
    if (s == r.SpanCount)
        return run;
    RECEIVEDUTF8::SPAN const& span = r.Spans[s];
    if (span.From > q) {
        // Characters the session decoded apart (a form cut between two
        // reads): the text goes on in the next span.
        run.Apart = span.From - q;
        r.At = span.From;
        r.AtSpan = s;
        r.AtByte = span.Byte;
        return run;
    }
    // The bytes up to q: from where the last text found ended when that is
    // in the same span, else from the span's start.
    int const from = s == r.AtSpan && r.At >= span.From ? r.At : span.From;
    int const byte = (from == r.At ? r.AtByte : span.Byte) + Utf8Size(r.Chars + from, q - from);
    // (Three bytes a character at most: what surely fits.)
    long const most = std::min({stop - k, static_cast<long>(span.To - q), static_cast<long>(end - out) / 3});
    SAMETEXT const same = SameText(text + k, r.Chars + q, static_cast<int>(most), atLineStart);
    if (same.Taken == 0)
        return run;
    std::memcpy(out, r.Bytes + byte, static_cast<size_t>(same.Size));
    if (same.LineChar >= 0) {
        run.LineStart = out + same.LineByte;
        run.Tail = same.Taken - same.LineChar;
    } else {
        run.Tail = same.Taken;
    }
    run.Next = k + same.Taken;
    out += same.Size;
    r.At = q + same.Taken;
    r.AtSpan = s;
    r.AtByte = byte + same.Size;
    return run;
}

} // namespace

// ---------------------------------------------------------------------------
// The host's defaults

void STREAMDATAHOST::CaptureLocalTime(int* hour, int* minute, int* second, int* tenths)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    time_t const t = tv.tv_sec;
    localtime_r(&t, &local);
    *hour = local.tm_hour;
    *minute = local.tm_min;
    *second = local.tm_sec;
    *tenths = static_cast<int>(tv.tv_usec / 100000);
}

long long STREAMDATAHOST::CaptureNowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---------------------------------------------------------------------------
// The buffer

STREAMDATA::STREAMDATA(STREAMDATAHOST& host) : Host(host) {}

STREAMDATA::~STREAMDATA()
{
    MUTEXLOCK lock(BufLock);
    delete[] Storage;
    Storage = Buffer = WritePos = nullptr;
}

void STREAMDATA::Signal(int code, uintptr_t parameter)
{
    if (Viewer)
        Viewer->Signal(code, parameter);
}

void STREAMDATA::RegisterViewer(CAPTUREVIEWER* viewer)
{
    MUTEXLOCK lock(BufLock);
    Viewer = viewer;
    LastViewerUpdate = 0;
    SignalPending = false;
}

void STREAMDATA::SetBufSize(long kb)
{
    long const k = std::clamp(kb, MINKB, MAXKB);
    auto const size = static_cast<uint32_t>(k * 1024);
    MUTEXLOCK lock(BufLock);
    if (size == BufSize)
        return;
    // A buffer that cannot be had leaves the old one in use. The storage
    // is twice the size: the kept text slides along it as the oldest goes
    // (DropQuarter), and is moved back to its start only when it reaches
    // the storage's end. The second half is touched only as text comes.
    char* fresh = new (std::nothrow) char[size_t(size) * 2];
    if (!fresh) {
        LOGIT("STREAMDATA::SetBufSize: no memory for %u bytes (capbuf), the buffer keeps its size\n",
              static_cast<unsigned>(size));
        return;
    }
    memset(fresh, '@', size);
    size_t keep = 0;
    if (Buffer) {
        size_t const len = Length();
        keep = len + kEndRoom > size ? size - size / 4 : len;
        memcpy(fresh, WritePos - keep, keep);
        BaseAbs += len - keep;
        delete[] Storage;
    }
    Storage = Buffer = fresh;
    WritePos = Buffer + keep;
    BufSize = size;
    Stable = std::max(Stable, BaseAbs);
    ++EpochCount;
    WritePos[0] = '~';
    WritePos[1] = 0;
    Signal(SIG_MOVED, 0);
}

char* STREAMDATA::DropQuarter()
{
    size_t const quarter = BufSize / 4;
    size_t const len = Length();
    size_t const kept = len > quarter ? len - quarter : 0;
    // The kept text stays where it is and the buffer starts at it; it goes
    // back to the storage's start when a whole buffer no longer fits after
    // it.
    Buffer += len - kept;
    if (Buffer + BufSize > Storage + size_t(BufSize) * 2) {
        memmove(Storage, Buffer, kept);
        Buffer = Storage;
    }
    WritePos = Buffer + kept;
    BaseAbs += len - kept;
    Stable = std::max(Stable, BaseAbs);
    ++EpochCount;
    Signal(SIG_MOVED, len - kept);
    return Buffer + BufSize - kEndRoom;
}

inline void STREAMDATA::AfterRun(char const* lineStart, long tail)
{
    if (lineStart) {
        Column = static_cast<int32_t>(tail);
        Stable = BaseAbs + static_cast<uint64_t>(lineStart - Buffer);
    } else {
        Column += static_cast<int32_t>(tail);
    }
}

void STREAMDATA::PutBuf(wchar_t const* text, long length, RECEIVEDUTF8* received)
{
    if (!text)
        return;
    if (length < 0)
        length = static_cast<long>(wcslen(text));
    int const cp = Host.CaptureCodePage();
    bool const utf8 = cptext::IsUtf8(cp);
    bool const marks = Host.CaptureTimeMarks();
    UNICODE const* uni = utf8 ? nullptr : UNICODE::GetInstance();
    MUTEXLOCK lock(BufLock);
    if (!Buffer || length == 0)
        return;
    // The buffer's end moves with each drop of the oldest quarter.
    char* end = Buffer + BufSize - kEndRoom;
    char mark[40];
    int markLen = -1;
#if defined(__SSE2__)
    bool const runs = utf8 && !marks && CanEncodeEight();
#endif
    // Received bytes are taken as they came where the text is found there.
    RECEIVEDUTF8* const asReceived = utf8 && !marks ? received : nullptr;
    long apart = length;
    for (long i = 0; i < length; ++i) {
        if (asReceived && !HeldCR && static_cast<uint32_t>(text[i]) >= 0x80) {
            bool const atLineStart = WritePos == Buffer || IsLineBreak(WritePos[-1]);
            char* const from = WritePos;
            RECEIVEDRUN const run = TakeReceived(*asReceived, text, i, length, WritePos, end, atLineStart);
            if (run.Next > i) {
                AsReceived += static_cast<uint64_t>(WritePos - from);
                AfterRun(run.LineStart, run.Tail);
                i = run.Next - 1;
                continue;
            }
            // (Text decoded apart is encoded here, up to where the bytes go on.)
            apart = run.Apart > 0 ? std::min(length, i + run.Apart) : length;
        }
#if defined(__SSE2__)
        if (runs && !HeldCR && static_cast<uint32_t>(text[i]) >= 0x80) {
            // Text in other scripts and its line breaks (and the lines
            // after it) a step of eight at a time; what the steps do not
            // take goes the ways below, plain text the plain way.
            bool const atLineStart = WritePos == Buffer || IsLineBreak(WritePos[-1]);
            LINESRUN const run = EncodeLinesAvx2(text, i, apart, WritePos, end, atLineStart);
            if (run.Next > i) {
                AfterRun(run.LineStart, run.Tail);
                i = run.Next - 1;
                continue;
            }
        }
#endif
        auto const c = static_cast<uint32_t>(text[i]);
        if (c == 13 || HeldCR) [[unlikely]] {
            // A CR at a line's start moves nothing (the host's programs
            // send one after switching a mode off, after a prompt's line
            // end): kept back, it becomes a line end only with an LF after
            // it, and one line end in all with the CR before (CR CR LF).
            if (c == 13 && (HeldCR || WritePos == Buffer || IsLineBreak(WritePos[-1]))) {
                HeldCR = true;
                continue;
            }
            bool const held = HeldCR;
            HeldCR = false;
            if (held && c == 10) {
                bool const completes = WritePos > Buffer && WritePos[-1] == 13;
                if (WritePos + (completes ? 1 : 2) > end)
                    end = DropQuarter();
                if (!completes)
                    *WritePos++ = 13;
                *WritePos++ = 10;
                Column = 0;
                Stable = End();
                AtLineStart = true;
                continue;
            }
        }
        // Line breaks that need no time mark go with the text around them.
        auto const isBreak = [marks](uint32_t u) { return !marks && (u == 10 || u == 12 || u == 13); };
        if ((c - 32u < 0x60u && !(marks && AtLineStart)) || isBreak(c)) {
            // A run of plain ASCII is the same in every code page: copied in
            // one pass, dropping the oldest quarter as often as needed.
            for (;;) {
                if (WritePos >= end)
                    end = DropQuarter();
                char* lineStart = nullptr;
                bool const atLineStart = WritePos == Buffer || IsLineBreak(WritePos[-1]);
                long const stop = i + std::min<long>(end - WritePos, length - i);
#if defined(__SSE2__)
                long const k = stop - i >= 32 && CanEncodeEight()
                                   ? CopyPlainTextAvx2(text, i, stop, !marks, atLineStart, WritePos, lineStart)
                                   : CopyPlainText(text, i, stop, !marks, atLineStart, WritePos, lineStart);
#else
                long const k = CopyPlainText(text, i, stop, !marks, atLineStart, WritePos, lineStart);
#endif
                if (lineStart) {
                    Column = static_cast<int32_t>(WritePos - lineStart);
                    Stable = BaseAbs + static_cast<uint64_t>(lineStart - Buffer);
                } else {
                    Column += static_cast<int32_t>(k - i);
                }
                i = k;
                if (i >= length)
                    break;
                auto const next = static_cast<uint32_t>(text[i]);
                if ((next - 32u >= 0x60u && !isBreak(next)) || next == 13)
                    break;
            }
            --i;
            continue;
        }
        if (utf8 && !marks && (c - 32u < 0x60u || (c >= 0x80 && c < 0x10000 && (c & 0xF800) != 0xD800))) {
            // Text, in any script: plain characters and the two- and
            // three-byte forms written in one go, as long as they last.
            char* w = WritePos;
            long k = i;
            while (k < length) {
                // Pieces that surely fit, at three bytes a character.
                long const room = (end - w) / 3;
                if (room >= 4) {
                    long const stop = k + std::min<long>(length - k, room);
                    k = EncodeUtf8Text(text, k, stop, w);
                    if (k < stop)
                        break;
                    continue;
                }
                // Near the end a character at a time: the oldest quarter
                // goes just when the next one does not fit, as always.
                auto const u = static_cast<uint32_t>(text[k]);
                if (u - 32u >= 0x10000u - 32u || (u & 0xF800) == 0xD800)
                    break;
                if (w + (u < 0x80 ? 1 : u < 0x800 ? 2 : 3) > end) {
                    WritePos = w;
                    end = DropQuarter();
                    w = WritePos;
                    continue;
                }
                k = EncodeUtf8Text(text, k, k + 1, w);
            }
            WritePos = w;
            Column += static_cast<int32_t>(k - i);
            i = k - 1;
            continue;
        }
        char bytes[4];
        int n = 1;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
        } else if (utf8 && c < 0x800) {
            // The two- and three-byte forms in place: text in other scripts
            // comes a character at a time.
            bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (utf8 && c < 0x10000 && (c & 0xF800) != 0xD800) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        } else if (utf8) {
            n = UNICODE::Utf8Encode(text[i], bytes);
        } else
            bytes[0] = uni->ToForcedCodepageChar(text[i], cp);
        auto const b = static_cast<unsigned char>(bytes[0]);
        if (marks) {
            if (b == 13 || b == 10) {
                AtLineStart = true;
            } else if (AtLineStart) {
                AtLineStart = false;
                if (markLen < 0) {
                    int h = 0, m = 0, s = 0, t = 0;
                    Host.CaptureLocalTime(&h, &m, &s, &t);
                    markLen = snprintf(mark, sizeof mark, "[%02d:%02d:%02d.%01d] ", h, m, s, t);
                    markLen = std::clamp(markLen, 0, static_cast<int>(sizeof mark) - 1);
                }
                if (WritePos + markLen + n > end)
                    end = DropQuarter();
                memcpy(WritePos, mark, static_cast<size_t>(markLen));
                WritePos += markLen;
            }
        }
        if (n == 1 && b < 32) {
            switch (b) {
            case 10:
            case 12:
            case 13:
                if (WritePos + 1 > end)
                    end = DropQuarter();
                *WritePos++ = static_cast<char>(b);
                Column = 0;
                Stable = End();
                break;
            case 9:
            case 27:
                if (WritePos + 1 > end)
                    end = DropQuarter();
                *WritePos++ = static_cast<char>(b);
                break;
            case 8:
                if (Column >= 1) {
                    --Column;
                    // The last character goes whole, never past the last
                    // line break.
                    char* const floor = Buffer + (Stable > BaseAbs ? Stable - BaseAbs : 0);
                    char* p = WritePos;
                    if (p > floor)
                        --p;
                    while (utf8 && p > floor && (static_cast<unsigned char>(*p) & 0xC0) == 0x80)
                        --p;
                    WritePos = p;
                }
                break;
            default:
                break;
            }
            continue;
        }
        if (WritePos + n > end)
            end = DropQuarter();
        for (int k = 0; k < n; ++k)
            WritePos[k] = bytes[k];
        WritePos += n;
        ++Column;
    }
    WritePos[0] = '~';
    WritePos[1] = 0;
    if (Viewer) {
        long long const now = Host.CaptureNowMs();
        if (Length() > THROTTLEBYTES && now - LastViewerUpdate <= THROTTLEMS) {
            if (!SignalPending)
                Host.CaptureSignalDeferred();
            SignalPending = true;
        } else {
            Signal(SIG_NEWTEXT, 0);
            LastViewerUpdate = now;
            SignalPending = false;
        }
    }
}

void STREAMDATA::FlushSignal()
{
    MUTEXLOCK lock(BufLock);
    if (!SignalPending || !Viewer)
        return;
    long long const now = Host.CaptureNowMs();
    if (now - LastViewerUpdate <= THROTTLEMS)
        return;
    Signal(SIG_NEWTEXT, 0);
    LastViewerUpdate = now;
    SignalPending = false;
}

bool STREAMDATA::SignalWaiting()
{
    MUTEXLOCK lock(BufLock);
    return SignalPending && Viewer;
}

void STREAMDATA::CaptClear()
{
    MUTEXLOCK lock(BufLock);
    // The viewer closes before the text goes.
    Signal(SIG_CLEAR, 0);
    if (!Buffer)
        return;
    BaseAbs = End();
    Buffer = WritePos = Storage;
    WritePos[0] = '~';
    WritePos[1] = 0;
    Column = 0;
    AtLineStart = false;
    HeldCR = false;
    Stable = BaseAbs;
    SignalPending = false;
    ++EpochCount;
}

bool STREAMDATA::QueryCaptureFilled()
{
    MUTEXLOCK lock(BufLock);
    return Buffer && WritePos != Buffer;
}

std::string STREAMDATA::Copy()
{
    MUTEXLOCK lock(BufLock);
    return Buffer ? std::string(Buffer, Length()) : std::string();
}

// ---------------------------------------------------------------------------
// Files

bool STREAMDATA::WriteFile(std::string const& path, std::string const& text, int mode)
{
    int const fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, text.data(), text.size());
    int const err = errno;
    if (close(fd) != 0 && ok)
        return false;
    errno = err;
    return ok;
}

bool STREAMDATA::CaptSave(char const* name)
{
    std::string path = name ? name : "";
    if (!name) {
        std::string const folder = Host.CaptureFolder();
        path = Host.AskSaveName(OSYS::GetStringFromResource("IDS_SELECTCAPTSAVE").Buf(), folder.c_str());
    }
    if (path.empty())
        return false;
    std::string const text = Copy();
    if (!WriteFile(path, text, 0666)) {
        LOGIT("STREAMDATA::CaptSave %s failed: %s\n", path.c_str(), strerror(errno));
        Host.FileError(path.c_str());
        return false;
    }
    return true;
}

bool STREAMDATA::CaptLoad(char const* name)
{
    std::string path = name ? name : "";
    if (!name) {
        std::string const folder = Host.CaptureFolder();
        path = Host.AskLoadName(OSYS::GetStringFromResource("IDS_SELECTCAPTLOAD").Buf(), folder.c_str());
    }
    if (path.empty())
        return false;
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Host.FileError(path.c_str());
        return false;
    }
    {
        MUTEXLOCK lock(BufLock);
        if (Buffer) {
            // As many bytes as fit before the end mark.
            char* const end = Buffer + BufSize - kEndRoom;
            while (WritePos < end) {
                ssize_t const n = read(fd, WritePos, static_cast<size_t>(end - WritePos));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                WritePos += n;
            }
            WritePos[0] = '~';
            WritePos[1] = 0;
            Column = 0;
            AtLineStart = false;
            Stable = End();
            Signal(SIG_LOADED, 0);
        }
    }
    close(fd);
    return true;
}

bool STREAMDATA::CaptEdit()
{
    // A private file of its own: the text may hold what the host showed of
    // the user's work.
    std::string path = plat::FolderPath(plat::Folder::Runtime, true);
    if (path.empty())
        return false;
    path += "qor-capture-XXXXXX.txt";
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    int const fd = mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        Host.FileError(path.c_str());
        return false;
    }
    std::string const text = Copy();
    bool const ok = WriteAll(fd, text.data(), text.size());
    int const err = errno;
    close(fd);
    if (!ok) {
        unlink(name.data());
        errno = err;
        Host.FileError(name.data());
        return false;
    }
    Host.AddTempFile(name.data());
    Host.EditFile(name.data());
    return true;
}

bool STREAMDATA::CaptPrint()
{
    void* job = Host.OpenPrintJob();
    if (!job)
        return false;
    std::string const text = Copy();
    size_t const piece = 1 << 20;
    for (size_t at = 0; at < text.size(); at += piece) {
        size_t const n = std::min(piece, text.size() - at);
        Host.WritePrintJob(job, text.data() + at, static_cast<int>(n));
    }
    Host.ClosePrintJob(job);
    return true;
}
