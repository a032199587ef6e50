/*
 * Splits a capture stream's bytes into display lines. A line ends after a CR (with any LFs after
 * it), when the next character would not fit the layout's columns, or at MAXLINEBYTES bytes. LFs
 * inside a line take no room. Walk lays out one line from Step's decoding, and NextLine's fast
 * path must break exactly where Walk would. LINEINDEX caches the line count and every
 * CHECKPOINT-th line start for one base, epoch and layout.
 */
#include "program/screen/streamlines.h"

#include "program/screen/codepagetext.h"

#include "velmot/core/unicode.h"

#include <algorithm>
#include <cstring>

namespace streamlines {

namespace {

// One decoded character: its code (the byte itself outside UTF-8), its byte length, and its cells
// (TABWIDTH for a TAB, otherwise 0 to 2).
struct STEP {
    uint32_t Char;
    int Bytes;
    int Width;
};

// The character at text[i] (not a CR or LF).
inline STEP Step(char const* text, size_t len, size_t i, bool utf8)
{
    auto const b = static_cast<unsigned char>(text[i]);
    if (b == 9)
        return {9, 1, TABWIDTH};
    if (!utf8 || b < 0x80)
        return {b, 1, 1};
    int const n = cptext::Utf8Length(b);
    // A byte that cannot lead a sequence, or a sequence cut off by the end, becomes a one-byte
    // replacement, so decoding resumes at the next byte.
    if (n == 1 || i + static_cast<size_t>(n) > len)
        return {UNICODE_REPLACEMENT, 1, 1};
    uint32_t v = b & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
    for (int k = 1; k < n; ++k) {
        auto const c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
        if ((c & 0xC0) != 0x80)
            return {UNICODE_REPLACEMENT, 1, 1};
        v = (v << 6) | (c & 0x3Fu);
    }
    auto const ch = static_cast<uint32_t>(UNICODE::Utf8Finish(v, n));
    int w = UNICODE::CellWidth(ch);
    // A negative width counts as one cell, and anything wider than two counts as two.
    if (w < 0)
        w = 1;
    return {ch, n, std::min(w, 2)};
}

// Whether a character of width w still fits a line holding col columns.
inline bool Fits(int col, int w, bool tab, int cols)
{
    // An empty line always takes the character, so each line holds at least one. A TAB needs only
    // its start column inside the line: with 80 columns a TAB at column 79 fits, but a wide
    // character there does not.
    if (col == 0)
        return true;
    return tab ? col < cols : col + w <= cols;
}

template <class VISIT>
size_t Walk(char const* text, size_t len, size_t pos, LAYOUT const& layout, VISIT&& visit)
{
    int const cols = std::max(1, layout.Columns);
    size_t i = pos;
    int col = 0;
    while (i < len) {
        auto const b = static_cast<unsigned char>(text[i]);
        // A CR ends the line and is consumed; LFs right after it are skipped below, so the next
        // line starts at text.
        if (b == 13) {
            ++i;
            break;
        }
        if (b == 10) {
            ++i;
            continue;
        }
        STEP const s = Step(text, len, i, layout.Utf8);
        // The byte cap never stops the first character.
        if (i > pos && i - pos + static_cast<size_t>(s.Bytes) > MAXLINEBYTES)
            break;
        if (!Fits(col, s.Width, b == 9, cols))
            break;
        visit(s, i, col);
        col += s.Width;
        i += static_cast<size_t>(s.Bytes);
    }
    while (i < len && text[i] == 10)
        ++i;
    // Returning at least pos + 1 keeps callers' loops moving, even at pos >= len.
    return i > pos ? i : pos + 1;
}

} // namespace

size_t NextLine(char const* text, size_t len, size_t pos, LAYOUT const& layout)
{
    // Most lines are bytes of one column each up to a CR: those are passed
    // in one tight loop; a line with a TAB, an LF or (in UTF-8) a character
    // beyond ASCII takes the walk, and so does a full line that such a
    // character follows (one of no width, a combining mark, joins it).
    size_t const limit = std::min<size_t>(static_cast<size_t>(std::max(1, layout.Columns)), MAXLINEBYTES);
    size_t const stop = std::min(len, pos + limit);
    size_t i = pos;
    // Eight bytes at a time while none is below 14 (nor, in UTF-8, above
    // 127); the byte loops below find the exact stop.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    uint64_t const outside = layout.Utf8 ? kHighs : 0;
    for (uint64_t word; i + 8 <= stop; i += 8) {
        memcpy(&word, text + i, 8);
        // Subtracting 14 from each byte sets the high bit of any byte below 14, and the & ~word
        // keeps that bit. In UTF-8, a byte at or above 0x80 also stops the loop. A word holding a
        // TAB (9) or 0xC3 breaks out, and the byte loops then find the exact byte.
        if ((((word - kOnes * 14) & ~word) | (word & outside)) & kHighs)
            break;
    }
    if (layout.Utf8) {
        // The unsigned subtraction makes one compare cover 14 to 127: bytes below 14 wrap around
        // to large values.
        while (i < stop && static_cast<unsigned char>(text[i]) - 14u < 0x72u)
            ++i;
    } else {
        // Outside UTF-8, only TAB, LF and CR leave the fast path; other control bytes take one
        // column.
        while (i < stop && (static_cast<unsigned char>(text[i]) >= 14 || (text[i] != 9 && text[i] != 10 && text[i] != 13)))
            ++i;
    }
    bool plain = i == stop;
    if (!plain && text[i] == 13) {
        ++i;
        plain = true;
    } else if (plain && i < len && i - pos == limit) {
        // A full line: a CR right after it (LFs between) ends it too.
        size_t j = i;
        while (j < len && text[j] == 10)
            ++j;
        if (j < len && text[j] == 13)
            i = j + 1;
        else if (layout.Utf8 && j < len && static_cast<unsigned char>(text[j]) >= 0x80)
            plain = false;
    }
    // Lines the fast path cannot settle, and an empty one at pos, are measured by Walk.
    if (!plain || i == pos)
        return Walk(text, len, pos, layout, [](STEP const&, size_t, int) {});
    while (i < len && text[i] == 10)
        ++i;
    return i;
}

size_t LineCells(char const* text, size_t len, size_t pos, LAYOUT const& layout, std::vector<CELL>& out)
{
    out.clear();
    // Offsets are relative to pos, and columns are capped at 65535 to fit CELL.
    return Walk(text, len, pos, layout, [&](STEP const& s, size_t i, int col) {
        out.push_back(CELL{s.Char, static_cast<uint32_t>(i - pos), static_cast<uint8_t>(s.Bytes),
                           static_cast<uint8_t>(s.Width), static_cast<uint16_t>(std::min(col, 65535))});
    });
}

// Returns the start of the display line holding byte pos - 1, so a pos at a line start gives the
// line above. In "ab", CR, "cd" with pos 3, it backs over the CR, finds no earlier CR, and walks
// from 0; NextLine(0) = 3 reaches pos, so it returns 0.
size_t LineUp(char const* text, size_t len, size_t pos, LAYOUT const& layout, size_t floor)
{
    pos = std::min(pos, len);
    if (pos == 0)
        return 0;
    size_t p = pos;
    while (p > 0 && text[p - 1] == 10)
        --p;
    if (p > 0 && text[p - 1] == 13)
        --p;
    size_t start = 0;
    if (p > 0) {
        if (void const* cr = memrchr(text, 13, p)) {
            start = static_cast<size_t>(static_cast<char const*>(cr) - text) + 1;
            while (start < p && text[start] == 10)
                ++start;
        }
    }
    // A known line start (floor) after the CR shortens the forward walk.
    if (floor > start && floor < pos)
        start = floor;
    size_t last = start;
    for (;;) {
        size_t const next = NextLine(text, len, last, layout);
        if (next >= pos || next >= len)
            return last;
        last = next;
    }
}

// Returns the byte of the character covering column on the line at pos, or that line's end. A
// zero-width character is tested as one cell.
size_t PositionAt(char const* text, size_t len, size_t pos, int column, LAYOUT const& layout)
{
    if (pos >= len)
        return len;
    size_t const end = NextLine(text, len, pos, layout);
    size_t i = pos;
    int col = 0;
    while (i < end && i < len) {
        auto const b = static_cast<unsigned char>(text[i]);
        if (b == 13)
            break;
        if (b == 10) {
            ++i;
            continue;
        }
        STEP const s = Step(text, len, i, layout.Utf8);
        if (col + std::max(s.Width, 1) > column)
            break;
        col += s.Width;
        i += static_cast<size_t>(s.Bytes);
    }
    return std::min(i, end);
}

size_t CountLines(char const* text, size_t len, LAYOUT const& layout)
{
    size_t lines = 0;
    for (size_t pos = 0; pos < len; pos = NextLine(text, len, pos, layout))
        ++lines;
    return lines;
}

// ---------------------------------------------------------------------------
// LINEINDEX

void LINEINDEX::Update(char const* text, size_t len, uint64_t base, uint64_t epoch, uint64_t stable,
                       LAYOUT const& layout)
{
    // A changed layout, epoch or base, or a resume point past the end, voids the counts, so
    // everything restarts from base.
    if (!Valid || !(layout == Layout) || epoch != Epoch || base != Base || ResumeAt > base + len) {
        Valid = true;
        Layout = layout;
        Epoch = epoch;
        Base = base;
        ResumeAt = base;
        ResumeIndex = 0;
        Checkpoints.assign(1, base);
    }
    size_t const stableRel = stable > base ? static_cast<size_t>(std::min<uint64_t>(stable - base, len)) : 0;
    size_t pos = static_cast<size_t>(ResumeAt - base);
    size_t index = ResumeIndex;
    while (pos < len) {
        // Only line starts at or before the stable position are kept to resume from. Lines after
        // it are recounted on every call.
        if (pos <= stableRel) {
            ResumeAt = base + pos;
            ResumeIndex = index;
            // The size test adds each checkpoint once, even when a resume rescans lines already
            // passed.
            if (index % CHECKPOINT == 0 && index / CHECKPOINT == Checkpoints.size())
                Checkpoints.push_back(base + pos);
        }
        pos = NextLine(text, len, pos, layout);
        ++index;
    }
    Lines = index;
}

void LINEINDEX::Nearest(uint64_t pos, uint64_t* start, size_t* index) const
{
    *start = Base;
    *index = 0;
    if (!Valid || Checkpoints.empty())
        return;
    // Takes the last checkpoint not above pos, or the resume point when it lies between that
    // checkpoint and pos.
    auto it = std::upper_bound(Checkpoints.begin(), Checkpoints.end(), pos);
    if (it != Checkpoints.begin()) {
        --it;
        *start = *it;
        *index = static_cast<size_t>(it - Checkpoints.begin()) * CHECKPOINT;
    }
    if (ResumeAt <= pos && ResumeAt > *start) {
        *start = ResumeAt;
        *index = ResumeIndex;
    }
}

size_t LINEINDEX::IndexOf(char const* text, size_t len, uint64_t base, uint64_t pos) const
{
    if (pos <= base || len == 0)
        return 0;
    uint64_t s = base;
    size_t index = 0;
    // Cached starts apply only to the base the index was built for.
    if (base == Base)
        Nearest(pos, &s, &index);
    size_t p = static_cast<size_t>(s - base);
    size_t const rel = static_cast<size_t>(std::min<uint64_t>(pos - base, len));
    while (p < len) {
        size_t const next = NextLine(text, len, p, Layout);
        // A pos at or past the last line's start gives the last line.
        if (next > rel || next >= len)
            break;
        p = next;
        ++index;
    }
    return index;
}

uint64_t LINEINDEX::StartOf(char const* text, size_t len, uint64_t base, size_t index) const
{
    size_t p = 0;
    size_t at = 0;
    if (Valid && base == Base && !Checkpoints.empty()) {
        // StartOf clamps to the last line's start.
        size_t const k = std::min(index / CHECKPOINT, Checkpoints.size() - 1);
        p = static_cast<size_t>(Checkpoints[k] - base);
        at = k * CHECKPOINT;
        if (ResumeIndex <= index && ResumeIndex > at) {
            p = static_cast<size_t>(ResumeAt - base);
            at = ResumeIndex;
        }
    }
    while (at < index && p < len) {
        size_t const next = NextLine(text, len, p, Layout);
        if (next >= len)
            break;
        p = next;
        ++at;
    }
    return base + std::min(p, len);
}

uint64_t LINEINDEX::LineUp(char const* text, size_t len, uint64_t base, uint64_t pos) const
{
    if (pos <= base)
        return base;
    size_t const rel = static_cast<size_t>(std::min<uint64_t>(pos - base, len));
    uint64_t s = base;
    size_t index = 0;
    if (base == Base)
        Nearest(pos - 1, &s, &index);
    return base + streamlines::LineUp(text, len, rel, Layout, static_cast<size_t>(s - base));
}

} // namespace streamlines
