#include "plugins/peltra/screen.h"

#include "plugins/peltra/codepage.h"
#include "plugins/peltra/display.h"
#include "plugins/peltra/keys.h"
#include "plugins/peltra/peltra.h"
#include "plugins/sdk/vioapi.h"
#include "velmot/core/logit.h"
#include "velmot/core/unicode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

TN5250_COLORPAIR const tn5250_schemes[TN5250_SCHEMES][TN5250_SCHEMECOLORS] = {
    {{4, 15}, {0, 15}, {6, 15}, {3, 15}, {8, 15}, {1, 15}, {5, 15}, {4, 15}, {7, 4}},
    {{1, 15}, {0, 15}, {9, 15}, {8, 15}, {3, 15}, {12, 15}, {5, 15}, {1, 15}, {7, 1}},
    {{7, 0}, {2, 0}, {15, 0}, {1, 0}, {6, 0}, {11, 0}, {10, 0}, {7, 0}, {7, 4}},
    {{14, 0}, {15, 0}, {10, 0}, {1, 0}, {6, 0}, {11, 0}, {13, 0}, {14, 0}, {7, 4}},
    {{14, 0}, {10, 0}, {15, 0}, {9, 0}, {6, 0}, {11, 0}, {13, 0}, {14, 0}, {7, 4}},
    {{14, 0}, {2, 0}, {15, 0}, {1, 0}, {6, 0}, {11, 0}, {5, 0}, {14, 0}, {7, 4}},
};

namespace {

constexpr uint32_t UL = A_5250_UNDERLINE;
constexpr uint32_t RV = A_5250_REVERSE;
constexpr uint32_t BL = A_5250_BLINK;
constexpr uint32_t CS = A_5250_COLSEP;

constexpr uint32_t Color(int index)
{
    return static_cast<uint32_t>(index) << 8;
}

// The cell attributes of the attribute bytes 0x20 to 0x3F.
constexpr uint32_t kAttributes[32] = {
    Color(1),           Color(1) | RV,           Color(2),           Color(2) | RV,
    Color(1) | UL,      Color(1) | UL | RV,      Color(2) | UL,      0,
    Color(3),           Color(3) | RV,           Color(3) | BL,      Color(3) | BL | RV,
    Color(3) | UL,      Color(3) | UL | RV,      Color(3) | UL | BL, 0,
    Color(4) | CS,      Color(4) | CS | RV,      Color(5) | CS,      Color(5) | CS | RV,
    Color(4) | CS | UL, Color(4) | CS | UL | RV, Color(5) | CS | UL, 0,
    Color(6),           Color(6) | RV,           Color(7),           Color(7) | RV,
    Color(6) | UL,      Color(6) | UL | RV,      Color(7) | UL,      0,
};

bool NonDisplay(uint8_t attribute)
{
    return (attribute & 0x07) == 0x07;
}

VIOAPI* Vio(tn5250_curses const* c)
{
    QORPUBLIC* host = c->owner ? c->owner->Host() : nullptr;
    return host ? host->Vio : nullptr;
}

int ColorIndex(uint32_t cell)
{
    return static_cast<int>((cell >> 8) & 0xFF);
}

// Marks row as holding changed cells.
inline void RowChanged(tn5250_curses* c, int row)
{
    c->top = std::min(c->top, row);
    c->bottom = std::max(c->bottom, row);
    c->rows[static_cast<size_t>(row)] = 1;
}

// Stores a cell of the shadow buffer, marked when it changes; true when it
// was not marked before (the caller marks its row).
inline bool PutInRow(tn5250_curses* c, size_t at, uint32_t value)
{
    uint32_t& cell = c->buf[at];
    if ((cell & ~A_5250_CHANGED) == value)
        return false;
    bool const fresh = !(cell & A_5250_CHANGED);
    c->changed += fresh;
    cell = value | A_5250_CHANGED;
    return fresh;
}

inline void Put(tn5250_curses* c, size_t at, uint32_t value)
{
    uint32_t const before = c->buf[at];
    if (PutInRow(c, at, value))
        RowChanged(c, static_cast<int>(at / static_cast<size_t>(c->w)));
    else if (before != c->buf[at])
        c->rows[at / static_cast<size_t>(c->w)] = 1; // the row's host cells are no longer the update's
}

void Unmarked(tn5250_curses* c)
{
    c->changed = 0;
    c->top = c->h;
    c->bottom = -1;
    c->rows.assign(static_cast<size_t>(c->h), 0);
}

// The shadow was filled anew: no row is left unmade.
void NoLazyRows(tn5250_curses* c)
{
    size_t const h = static_cast<size_t>(c->h);
    c->lazy.assign(h, 0);
    c->spanFrom.assign(h, 0);
    c->spanTo.assign(h, 0);
    c->LazyRows = 0;
}

// Makes the shadow cells of row y if the terminal's update left them
// unmade (see tn5250_curses::lazy); of every such row.
void MakeLazyRow(tn5250_curses* c, int y);
inline void MakeLazyRows(tn5250_curses* c)
{
    for (int y = 0; c->LazyRows > 0 && y < c->h; ++y)
        MakeLazyRow(c, y);
}

// The status row's indicator glyphs (columns 9 to 13).
wchar_t Glyph(uint8_t ch)
{
    switch (ch) {
    case 'X':
        return 0xE000;
    case '<':
        return 0xE001;
    case '>':
        return 0xE002;
    case '!':
        return 0xE003;
    case '(':
        return 0xE004;
    case ')':
        return 0xE005;
    default:
        return 0;
    }
}

void LoadChars(tn5250_curses* c)
{
    int const page = c->owner->HostCodepage();
    if (page == c->CharsPage)
        return;
    UNICODE const* uni = UNICODE::GetInstance();
    for (int b = 0; b < 256; ++b)
        c->Chars[b] = uni->FromCodepage(static_cast<char>(b), page);
    c->CharsPage = page;
}

// Takes the change marks off n cells, eight at a time.
void Unmark(uint32_t* __restrict cells, int n)
{
    int x = 0;
    for (; n - x >= 8; x += 8) {
        for (int k = 0; k < 8; ++k)
            cells[x + k] &= ~A_5250_CHANGED;
    }
    for (; x < n; ++x)
        cells[x] &= ~A_5250_CHANGED;
}

// Puts n cells made anew into the shadow: each that differs from what it
// holds is taken with the change mark, the others are left as they are
// (marked or not). Counts into *fresh the cells that were not marked
// before; true when any cell differed. Four at a time where the processor
// has SSE2.
bool MarkChanged(uint32_t* __restrict cells, uint32_t const* __restrict values, int n, size_t* fresh)
{
    int x = 0;
    unsigned differed = 0;
    size_t count = 0;
#if defined(__SSE2__)
    // The bits of four lanes counted.
    static constexpr uint8_t kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    __m128i const low = _mm_set1_epi32(static_cast<int>(~A_5250_CHANGED));
    __m128i const mark = _mm_set1_epi32(static_cast<int>(A_5250_CHANGED));
    for (; n - x >= 4; x += 4) {
        __m128i const old = _mm_loadu_si128(reinterpret_cast<__m128i const*>(cells + x));
        __m128i const value = _mm_loadu_si128(reinterpret_cast<__m128i const*>(values + x));
        __m128i const same = _mm_cmpeq_epi32(_mm_and_si128(old, low), value);
        __m128i const taken = _mm_or_si128(_mm_and_si128(same, old), _mm_andnot_si128(same, _mm_or_si128(value, mark)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + x), taken);
        // The change mark is the sign bit.
        unsigned const differs = ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(same))) & 0xF;
        unsigned const marked = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(old)));
        count += kBits[differs & ~marked];
        differed |= differs;
    }
#endif
    for (; x < n; ++x) {
        uint32_t const cell = cells[x];
        if ((cell & ~A_5250_CHANGED) != values[x]) {
            count += !(cell & A_5250_CHANGED);
            cells[x] = values[x] | A_5250_CHANGED;
            differed = 1;
        }
    }
    *fresh += count;
    return differed != 0;
}

// Takes the screen's lock unless an update holds it already; its size.
void Hold(tn5250_curses* c, VIOAPI* vio, int* width, int* height)
{
    if (!c->Held) {
        vio->AccessVioScreen(&c->HeldWidth, &c->HeldHeight, 0);
        c->Held = vio;
        c->HeldAttribs = 0;
    }
    *width = c->HeldWidth;
    *height = c->HeldHeight;
}

// Gives the screen's lock back (marking the whole screen for painting when
// told), if held, telling it first which attribute bits the cells written
// straight into its rows hold.
void Release(tn5250_curses* c, bool all)
{
    if (VIOAPI* vio = c->Held) {
        c->Held = nullptr;
        vio->NoteWrittenAttribs(c->HeldAttribs);
        vio->ReleaseVioScreen(all ? 1 : 0);
    }
}

// The VIOATTR bits of a host cell's eight bytes.
inline uint16_t WordAttribs(uint64_t word)
{
    return static_cast<uint16_t>(word >> 16);
}

// Stores a host cell's eight bytes.
inline void PutWord(VIOCELL* at, uint64_t word)
{
    memcpy(static_cast<void*>(at), &word, sizeof word);
}

// A cell's attributes and colours as the eight bytes of a VIOCELL, the
// character left 0.
uint64_t HostBase(tn5250_curses const* c, uint32_t cell)
{
    int fore = 0, back = 0;
    tn5250_color_mapper(c->owner, ColorIndex(cell), &fore, &back);
    VIOCELL v{};
    v.attrib = static_cast<uint16_t>(tn5250_host_attribute(cell));
    v.fore = static_cast<uint32_t>(fore);
    v.back = static_cast<uint32_t>(back);
    uint64_t base = 0;
    memcpy(&base, &v, sizeof base);
    return base;
}

// The attributes' parts of host cells (HostBase) made so far: a screen
// has few kinds of them. Kept by colour and the underline and reverse
// bits: text, the blanks of controls and attribute positions mostly
// differ there. Attribs: the VIOATTR bits of every part made (so of every
// part handed out).
struct BASES {
    explicit BASES(tn5250_curses const* c) : C(c) {}
    tn5250_curses const* C;
    struct MEMO {
        uint32_t Attr = ~0u;
        uint64_t Base = 0;
    } Memo[32];
    uint16_t Attribs = 0;
    uint64_t Base(uint32_t cell)
    {
        uint32_t const attr = cell & 0x7FFFFF00u;
        MEMO& m = Memo[(attr >> 8 & 7) | (attr >> 14 & 0x18)];
        return m.Attr == attr ? m.Base : Make(m, cell);
    }

private:
    // (Out of line: the look-up above stays small enough to go inline.)
    [[gnu::noinline]] uint64_t Make(MEMO& m, uint32_t cell)
    {
        m.Attr = cell & 0x7FFFFF00u;
        m.Base = HostBase(C, cell);
        Attribs |= WordAttribs(m.Base);
        return m.Base;
    }
};

// The n shadow cells of row as host cells into cells (a row of the
// screen), their change marks taken off. The cells come in runs of one
// attribute, each taking its host cell's attribute part (made once) and
// their characters; four cells looked at together where the processor
// has SSE2.
void HostRow(uint32_t* row, VIOCELL* cells, int n, wchar_t const* chars, BASES& bases)
{
    constexpr uint32_t kAttr = 0x7FFFFF00u;
    auto put = [&](int x, uint32_t cell, uint64_t base) {
        PutWord(cells + x, base | static_cast<uint16_t>(chars[cell & 0xFF]));
    };
    for (int x = 0; x < n;) {
        uint32_t const attr = row[x] & kAttr;
        uint64_t const base = bases.Base(attr);
#if defined(__SSE2__)
        __m128i const want = _mm_set1_epi32(static_cast<int>(attr));
        __m128i const mask = _mm_set1_epi32(static_cast<int>(kAttr));
        __m128i const unmark = _mm_set1_epi32(static_cast<int>(~A_5250_CHANGED));
        // Mostly (a repaint of what was shown) the run's cells carry no
        // change mark: eight at a time while they are all of the run's
        // attribute and unmarked (the mark is compared with the attribute:
        // nothing to take off, nothing stored back).
        __m128i const markAndAttr = _mm_set1_epi32(static_cast<int>(kAttr | A_5250_CHANGED));
        for (; n - x >= 8; x += 8) {
            __m128i const* at = reinterpret_cast<__m128i const*>(row + x);
            __m128i const low = _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(at), markAndAttr), want);
            __m128i const high = _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(at + 1), markAndAttr), want);
            if (_mm_movemask_epi8(_mm_and_si128(low, high)) != 0xFFFF)
                break;
            for (int k = 0; k < 8; ++k)
                put(x + k, row[x + k], base);
        }
        for (; n - x >= 4; x += 4) {
            __m128i const four = _mm_loadu_si128(reinterpret_cast<__m128i const*>(row + x));
            if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(four, mask), want))) != 0xF)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_and_si128(four, unmark));
            put(x, row[x], base);
            put(x + 1, row[x + 1], base);
            put(x + 2, row[x + 2], base);
            put(x + 3, row[x + 3], base);
        }
#endif
        for (; x < n && (row[x] & kAttr) == attr; ++x) {
            row[x] &= ~A_5250_CHANGED;
            put(x, row[x], base);
        }
    }
}

} // namespace

uint32_t tn5250_attribute_cell(uint8_t attribute)
{
    return tn5250_attribute(attribute) ? kAttributes[attribute - 0x20] : 0;
}

int tn5250_host_attribute(uint32_t cell)
{
    int bits = 0;
    if (cell & (A_5250_STANDOUT | A_5250_BOLD))
        bits |= VIOATTR_BRIGHT;
    if (cell & A_5250_UNDERLINE)
        bits |= VIOATTR_UNDERLINE;
    if (cell & A_5250_COLSEP)
        bits |= VIOATTR_COLSEP;
    if (cell & A_5250_REVERSE)
        bits |= VIOATTR_INVERSE;
    if (cell & A_5250_BLINK)
        bits |= VIOATTR_BLINK;
    if (cell & A_5250_INVIS)
        bits |= VIOATTR_INVISIBLE;
    return bits;
}

void tn5250_color_mapper(PELTRA const* owner, int index, int* fore, int* back)
{
    int const scheme = std::clamp(owner->Settings().ColorScheme, 0, TN5250_SCHEMES - 1);
    TN5250_COLORPAIR const& p = tn5250_schemes[scheme][std::clamp(index, 0, TN5250_SCHEMECOLORS - 1)];
    *fore = p.Fore;
    *back = p.Back;
}

std::unique_ptr<tn5250_curses> curses_new(PELTRA* owner)
{
    auto c = std::make_unique<tn5250_curses>();
    c->owner = owner;
    return c;
}

void curses_destroy(std::unique_ptr<tn5250_curses>& c)
{
    c.reset();
}

void curses_resizeterm(tn5250_curses* c, int rows, int columns)
{
    LOGIT("[5250CS] CS.6(l=%d, c=%d)\n", rows, columns);
    rows = std::max(rows, 0);
    columns = std::max(columns, 0);
    // The same size: the host screen still shows what the shadow holds.
    if (rows != c->h || columns != c->w) {
        c->w = columns;
        c->h = rows;
        c->buf.assign(static_cast<size_t>(rows) * static_cast<size_t>(columns), 0);
        Unmarked(c);
        NoLazyRows(c);
        ++c->Generation;
    }
    c->x = std::min(c->x, std::max(columns - 1, 0));
    c->y = std::min(c->y, std::max(rows - 1, 0));
    if (rows > 0 && columns > 0 && (c->owner->Rows() != rows || c->owner->Columns() != columns)) {
        c->owner->SetSize(columns, rows);
        c->owner->SizeScreen(columns, rows);
    }
}

namespace {

// "%02d/%03d" of a row and a column (this runs for every key).
void Position(char* out, int row, int column)
{
    int const r = std::abs(row) % 100, x = std::abs(column) % 1000;
    out[0] = static_cast<char>('0' + r / 10);
    out[1] = static_cast<char>('0' + r % 10);
    out[2] = '/';
    out[3] = static_cast<char>('0' + x / 100);
    out[4] = static_cast<char>('0' + x / 10 % 10);
    out[5] = static_cast<char>('0' + x % 10);
}

} // namespace

void curses_move(tn5250_curses* c, int row, int column)
{
    LOGIF(8, "[5250CS] CS.4(y=%d, x=%d)\n", row, column);
    if (row >= 0)
        c->y = row;
    if (column >= 0)
        c->x = column;
    if (c->buf.size() < 6)
        return;
    char text[6];
    Position(text, c->y, c->x);
    size_t const at = c->buf.size() - 6;
    MakeLazyRow(c, static_cast<int>(at / static_cast<size_t>(c->w)));
    for (size_t i = 0; i < 6; ++i)
        Put(c, at + i, (c->buf[at + i] & ~(A_5250_CHANGED | 0xFFu)) | static_cast<uint8_t>(text[i]));
}

void curses_addch(tn5250_curses* c, uint32_t value)
{
    if (c->buf.empty())
        return;
    ++c->Generation;
    MakeLazyRow(c, c->y);
    Put(c, static_cast<size_t>(c->y) * c->w + c->x, value & ~A_5250_CHANGED);
    if (++c->x >= c->w) {
        c->x = 0;
        if (++c->y >= c->h)
            c->y = 0;
    }
}

void curses_mvaddch(tn5250_curses* c, int row, int column, uint32_t value)
{
    if (row < 0 || row >= c->h || column < 0 || column >= c->w)
        return;
    c->y = row;
    c->x = column;
    curses_addch(c, value);
}

void curses_mvaddnstr(tn5250_curses* c, int row, int column, char const* text, int max)
{
    if (row < 0 || row >= c->h || column < 0 || column >= c->w || !text)
        return;
    c->y = row;
    c->x = column;
    for (int i = 0; i < max && text[i]; ++i)
        curses_addch(c, static_cast<uint8_t>(text[i]) | c->cellattr);
}

void curses_mvaddstr(tn5250_curses* c, int row, int column, char const* text)
{
    curses_mvaddnstr(c, row, column, text, text ? static_cast<int>(strlen(text)) : 0);
}

void curses_attrset(tn5250_curses* c, uint32_t attribute)
{
    c->cellattr = attribute & ~(A_5250_CHANGED | 0xFFu);
    c->color = ColorIndex(attribute);
    c->attr = tn5250_host_attribute(attribute);
    if (VIOAPI* vio = Vio(c)) {
        int fore = 0, back = 0;
        tn5250_color_mapper(c->owner, c->color, &fore, &back);
        vio->SetCodepage(c->owner->HostCodepage());
        vio->SetColors(back, fore);
        vio->SetModeFlags(c->attr);
    }
}

void curses_clear(tn5250_curses* c)
{
    c->x = c->y = 0;
    // What the host screen shows is gone: every cell is drawn anew.
    std::fill(c->buf.begin(), c->buf.end(), 0);
    Unmarked(c);
    NoLazyRows(c);
    ++c->Generation;
    if (VIOAPI* vio = Vio(c)) {
        int fore = 0, back = 0;
        tn5250_color_mapper(c->owner, COLOR_5250_GREEN, &fore, &back);
        vio->SetMode(0);
        vio->SetColors(back, fore);
        vio->SetCursorPos(0, 0);
        vio->Erase(0, 0, -1, 1, ' ');
    }
}

void curses_forget(tn5250_curses* c)
{
    std::fill(c->buf.begin(), c->buf.end(), 0);
    Unmarked(c);
    NoLazyRows(c);
    ++c->Generation;
}

void curses_initscr(tn5250_curses* c)
{
    curses_clear(c);
}

void curses_getyx(tn5250_curses const* c, int* row, int* column)
{
    *row = c->y;
    *column = c->x;
}

void curses_getmaxyx(tn5250_curses const* c, int* row, int* column)
{
    *row = c->h - 1;
    *column = c->w - 1;
}

void curses_refresh(tn5250_curses* c, bool force)
{
    LOGIF(8, "[5250CS] CS.11()\n");
    VIOAPI* vio = Vio(c);
    curses_move(c, c->y, c->x);
    if (!vio || c->buf.empty()) {
        Release(c, false);
        return;
    }
    LoadChars(c);
    size_t const changed = c->changed;
    int const first = force ? 0 : c->top;
    int const last = force ? c->h - 1 : c->bottom;
    int const statusRow = c->h - 1;
    // The character a cell shows: its host byte's, or an indicator glyph.
    auto shown = [&](uint32_t cell, int x, int y) -> wchar_t {
        uint8_t const ch = static_cast<uint8_t>(cell);
        if (y == statusRow && x >= 9 && x <= 13) {
            if (wchar_t g = Glyph(ch))
                return g;
        }
        return c->Chars[ch];
    };
    if (!force && changed == 0) {
        // (An update that wrote into the screen wrote what it showed.)
        Release(c, false);
        Unmarked(c);
        int width = 0, height = 0;
        vio->GetWinSize(&width, &height);
        if (c->x < width && c->y < height)
            vio->SetCursorPos(c->x, c->y);
        return;
    }
    // One lock for the whole refresh (and the update before it, which may
    // hold it already): the screen's own operations inside the bracket
    // find it taken.
    int width = 0, height = 0;
    Hold(c, vio, &width, &height);
    // The rows the update wrote into the screen are only marked for
    // painting, unless this refresh draws from the shadow (every cell, or
    // in another scheme, page or width than the update wrote with): then
    // their cells are made, their changes marked.
    if (force || c->WrittenScheme != c->owner->Settings().ColorScheme || c->WrittenPage != c->CharsPage ||
        width != c->w)
        MakeLazyRows(c);
    int const rows = std::min(c->h, height);
    int const cols = std::min(c->w, width);
    bool all = false;
    // A row the update wrote: the ends of its changed cells marked (the
    // screen's mark is the box around what is marked), or nothing where
    // the whole screen is.
    auto written = [&](int y) {
        if (!all) {
            vio->AccessVioCell(c->spanFrom[static_cast<size_t>(y)], y, 1);
            vio->AccessVioCell(c->spanTo[static_cast<size_t>(y)], y, 1);
        }
    };
    if (force || changed > 10) {
        ++c->DirectRefreshes;
        // A forced or large change marks the whole screen for painting at
        // once; a smaller one cell by cell.
        all = force || changed * 4 > static_cast<size_t>(width) * static_cast<size_t>(height);
        // Cells come in runs of one attribute: its host cell is kept, as
        // the eight bytes of a VIOCELL with the character in the low two.
        uint32_t lastAttr = ~0u;
        uint64_t base = 0;
        uint16_t attribs = 0; // of the bases taken one by one
        BASES bases(c);
        for (int y = first; y < rows && y <= last; ++y) {
            if (!force && !c->rows[static_cast<size_t>(y)])
                continue;
            if (c->rows[static_cast<size_t>(y)] == 2) {
                written(y);
                continue;
            }
            uint32_t* row = c->buf.data() + static_cast<size_t>(y) * c->w;
            // The host screen keeps a row's cells side by side.
            VIOCELL* cells = all ? vio->AccessVioCell(y * width) : nullptr;
            bool const status = y == statusRow;
            if (force && cells && !status) {
                // Every cell of a 5250 row, straight into the screen's row
                // (a scheme switch repaints the whole screen so).
                HostRow(row, cells, cols, c->Chars, bases);
                continue;
            }
            for (int x = 0; x < cols; ++x) {
                uint32_t const cell = row[x];
                if (!(cell & A_5250_CHANGED)) {
                    if (!force)
                        continue;
                } else {
                    row[x] = cell & ~A_5250_CHANGED;
                }
                uint32_t const attr = cell & 0x7FFFFF00u;
                if (attr != lastAttr) {
                    base = HostBase(c, cell);
                    lastAttr = attr;
                    attribs |= WordAttribs(base);
                }
                uint64_t const word =
                    base | static_cast<uint16_t>(status ? shown(cell, x, y) : c->Chars[cell & 0xFF]);
                memcpy(cells ? cells + x : vio->AccessVioCell(x, y, 1), &word, sizeof word);
            }
        }
        c->HeldAttribs |= bases.Attribs | attribs;
    } else {
        ++c->SmallRefreshes;
        for (int y = first; y < rows && y <= last; ++y) {
            if (!c->rows[static_cast<size_t>(y)])
                continue;
            if (c->rows[static_cast<size_t>(y)] == 2) {
                written(y);
                continue;
            }
            for (int x = 0; x < cols; ++x) {
                uint32_t& cell = c->buf[static_cast<size_t>(y) * c->w + x];
                if (!(cell & A_5250_CHANGED))
                    continue;
                cell &= ~A_5250_CHANGED;
                int fore = 0, back = 0;
                tn5250_color_mapper(c->owner, ColorIndex(cell), &fore, &back);
                vio->SetColors(back, fore);
                vio->WriteWideByte(shown(cell, x, y), 1, x, y, tn5250_host_attribute(cell));
            }
        }
        int fore = 0, back = 0;
        tn5250_color_mapper(c->owner, COLOR_5250_GREEN, &fore, &back);
        vio->SetColors(back, fore);
    }
    // Cells outside the host screen keep their marks for when it grows
    // (rows left unmade hold none).
    Unmarked(c);
    if (width < c->w || height < c->h) {
        for (size_t i = 0; i < c->buf.size(); ++i) {
            if (c->buf[i] & A_5250_CHANGED) {
                ++c->changed;
                RowChanged(c, static_cast<int>(i / static_cast<size_t>(c->w)));
            }
        }
    }
    if (c->x < width && c->y < height)
        vio->SetCursorPos(c->x, c->y);
    Release(c, all);
}

// The terminal.

std::unique_ptr<tn5250_terminal> tn5250_curses_terminal_new(PELTRA* owner, tn5250_curses* screen)
{
    auto t = std::make_unique<tn5250_terminal>();
    t->owner = owner;
    t->screen = screen;
    return t;
}

void tn5250_terminal_init(tn5250_terminal* t)
{
    curses_initscr(t->screen);
    t->last_width = t->last_height = 0;
}

void tn5250_terminal_term(tn5250_terminal*) {}

void tn5250_terminal_destroy(std::unique_ptr<tn5250_terminal>& t)
{
    t.reset();
}

int tn5250_terminal_width(tn5250_terminal const* t)
{
    return t->screen->w;
}

int tn5250_terminal_height(tn5250_terminal const* t)
{
    return t->screen->h;
}

int tn5250_terminal_flags(tn5250_terminal const*)
{
    return 1;
}

namespace {

// What each byte is on the screen: its host character (the duplicate
// character as "*"), kControl (a blank with reverse turned over) or
// kAttribute.
constexpr uint16_t kControl = 0x100, kAttribute = 0x200;
// The cell of an attribute's position and of hidden text.
constexpr uint32_t kBlank = Color(COLOR_5250_GREEN) | ' ';

void MakeShown(tn5250_terminal* t)
{
    PELTRA const* owner = t->owner;
    for (int b = 0; b < 256; ++b)
        t->shown[b] = tn5250_ebcdic2ascii(owner, static_cast<uint8_t>(b));
    for (int b = 0x01; b <= 0x1F; ++b)
        t->shown[b] = b == 0x1C ? '*' : kControl;
    t->shown[0xFF] = kControl;
    for (int b = 0x20; b <= 0x3F; ++b)
        t->shown[b] = kAttribute;
}

using ROWSTATE = tn5250_terminal::ROWSTATE;

// Draws rows of the display with the terminal's tables: their shadow
// cells, or their host cells (a text byte's character straight from its
// byte, the attributes' part kept while the attribute lasts).
struct ROWDRAW {
    tn5250_curses const* C;
    uint16_t const* Shown;
    uint32_t const* Wide;
    uint16_t const* HostChars;
    tn5250_terminal::ATTRWORDS const* AttrWords = nullptr;
    uint64_t Space = 0, BlankWord = 0;
    BASES Bases;
    // The VIOATTR bits of every word Words may have written, all together.
    uint16_t Attribs = 0;

    // words: host cells are drawn (the terminal's attribute words made
    // current for the scheme and page).
    ROWDRAW(tn5250_terminal* t, bool words)
        : C(t->screen), Shown(t->shown), Wide(t->wide), HostChars(t->hostChars), Bases(t->screen)
    {
        if (words) {
            Space = static_cast<uint16_t>(C->Chars[static_cast<unsigned char>(' ')]);
            BlankWord = HostBase(C, kBlank) | Space;
            int const scheme = t->owner->Settings().ColorScheme;
            if (t->attrScheme != scheme || t->attrPage != C->CharsPage) {
                for (int b = 0x20; b <= 0x3F; ++b) {
                    uint32_t const cell = tn5250_attribute_cell(static_cast<uint8_t>(b));
                    bool const hidden = NonDisplay(static_cast<uint8_t>(b));
                    tn5250_terminal::ATTRWORDS& a = t->attrWords[b - 0x20];
                    a.State = {cell, hidden};
                    Enter(a.State, &a.Text, &a.Control, &a.After);
                    a.Attribs = WordAttribs(a.Text) | WordAttribs(a.Control) | WordAttribs(a.After);
                }
                t->attrScheme = scheme;
                t->attrPage = C->CharsPage;
            }
            AttrWords = t->attrWords;
        }
    }
    uint64_t Base(uint32_t cell) { return Bases.Base(cell); }

    // The words of what follows an attribute state: text (the character
    // to be put in; a blank where it hides the text), a control byte's
    // blank (reverse turned over), and the position of a next attribute
    // byte (a blank, in the colour before it when that one separates
    // columns).
    void Enter(ROWSTATE state, uint64_t* text, uint64_t* control, uint64_t* after)
    {
        uint32_t const cell = state.Cell;
        *text = state.Hidden ? BlankWord : Base(cell);
        *control = state.Hidden ? BlankWord : Base(cell ^ RV) | Space;
        *after = (cell & A_5250_COLSEP) ? Base((cell & ~(UL | RV)) | ' ') | Space : BlankWord;
    }

    // Row's w bytes, entered in state: their shadow cells into values.
    // The state it leaves.
    ROWSTATE Values(uint8_t const* row, int w, ROWSTATE state, uint32_t* __restrict values)
    {
        uint32_t currentCell = state.Cell;
        bool hidden = state.Hidden;
        for (int x = 0; x < w; ++x) {
            if (!hidden) {
                // Text in a shown attribute, most of a screen: its
                // character in the attribute, up to the next byte that is
                // not text. Sixteen bytes at a time where the processor
                // has SSE2: the text among them up to the first byte that
                // is not (a control 0x01-0x3F or 0xFF), no test per cell.
#if defined(__SSE2__)
                while (w - x >= 16) {
                    __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(row + x));
                    __m128i const less = _mm_add_epi8(bytes, _mm_set1_epi8(-1));
                    __m128i const control = _mm_cmpeq_epi8(_mm_min_epu8(less, _mm_set1_epi8(0x3E)), less);
                    __m128i const ff = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(-1));
                    unsigned const stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, ff)));
                    if (stops == 0) {
                        for (int k = 0; k < 16; ++k)
                            values[x + k] = currentCell | Shown[row[x + k]];
                        x += 16;
                        continue;
                    }
                    int const n = __builtin_ctz(stops);
                    for (int k = 0; k < n; ++k)
                        values[x + k] = currentCell | Shown[row[x + k]];
                    x += n;
                    break;
                }
#endif
                for (; x < w; ++x) {
                    uint32_t const both = Wide[row[x]];
                    if (both >= static_cast<uint32_t>(kControl) << 16)
                        break;
                    values[x] = currentCell | both >> 16;
                }
                if (x == w)
                    break;
            }
            uint8_t const b = row[x];
            uint32_t const k = Shown[b];
            uint32_t value;
            if (k < kControl) {
                value = hidden ? kBlank : currentCell | k;
            } else if (k == kAttribute) {
                // An attribute takes its position as a blank: in the
                // colour before it when that one separates columns.
                uint32_t const previous = currentCell;
                currentCell = tn5250_attribute_cell(b);
                hidden = NonDisplay(b);
                value = (previous & A_5250_COLSEP) ? (previous & ~(UL | RV)) | ' ' : kBlank;
            } else {
                value = hidden ? kBlank : (currentCell ^ RV) | ' ';
            }
            values[x] = value;
        }
        return {currentCell, hidden};
    }

    // Row's w bytes, entered in state: their host cells into words. The
    // state it leaves. What an attribute byte gives the cells after it
    // comes from the terminal's attribute words.
    ROWSTATE Words(uint8_t const* row, int w, ROWSTATE state, VIOCELL* __restrict words)
    {
        // Mostly the state the row before left: its words are at hand.
        uint64_t text = Carried.Text, control = Carried.Control, after = Carried.After;
        // (The carried words' bits are in Attribs already.)
        if (!Carrying || !(state == Carried.State)) {
            Enter(state, &text, &control, &after);
            Attribs |= WordAttribs(text) | WordAttribs(control) | WordAttribs(after);
        }
        uint32_t cell = state.Cell;
        bool hidden = state.Hidden;
        for (int x = 0; x < w;) {
            if (!hidden) {
                // Text in a shown attribute, most of a screen: its
                // character in the attribute, up to the next byte that is
                // not text. Sixteen bytes at a time where the processor
                // has SSE2: written as text eight at a time (a fixed
                // count, no loop that ends where the text does) up to the
                // eight holding the first byte that is not (a control
                // 0x01-0x3F or 0xFF); the cells from that byte on are
                // written again below.
#if defined(__SSE2__)
                for (; w - x >= 16; x += 16) {
                    __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(row + x));
                    __m128i const less = _mm_add_epi8(bytes, _mm_set1_epi8(-1));
                    __m128i const control16 = _mm_cmpeq_epi8(_mm_min_epu8(less, _mm_set1_epi8(0x3E)), less);
                    __m128i const ff = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(-1));
                    unsigned const stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control16, ff)));
                    // Eight bytes taken out of one register (read one by
                    // one, they came back from a copy of the sixteen the
                    // compiler put on the stack, each load waiting for
                    // that store: slower, though fewer instructions).
                    auto put = [&](int from) {
                        uint64_t eight;
                        memcpy(&eight, row + x + from, sizeof eight);
                        for (int k = 0; k < 8; ++k, eight >>= 8)
                            PutWord(words + x + from + k, text | HostChars[eight & 0xFF]);
                    };
                    put(0);
                    if (stops & 0xFF) {
                        x += __builtin_ctz(stops);
                        break;
                    }
                    put(8);
                    if (stops != 0) {
                        x += __builtin_ctz(stops);
                        break;
                    }
                }
#endif
                for (; x < w; ++x) {
                    uint32_t const both = Wide[row[x]];
                    if (both >= static_cast<uint32_t>(kControl) << 16)
                        break;
                    PutWord(words + x, text | (both & 0xFFFF));
                }
                if (x == w)
                    break;
            }
            uint8_t const b = row[x];
            uint32_t const k = Shown[b];
            if (k == kAttribute) {
                PutWord(words + x, after);
                tn5250_terminal::ATTRWORDS const& a = AttrWords[b - 0x20];
                text = a.Text;
                control = a.Control;
                after = a.After;
                Attribs |= a.Attribs;
                cell = a.State.Cell;
                hidden = a.State.Hidden;
            } else {
                // A control byte, or text while the attribute hides it.
                PutWord(words + x, k >= kControl || hidden ? control : text | HostChars[b]);
            }
            ++x;
        }
        state = {cell, hidden};
        Carried = {text, control, after, state};
        Carrying = true;
        return state;
    }

private:
    // The words of the state the last row drawn by Words left.
    tn5250_terminal::ATTRWORDS Carried;
    bool Carrying = false;
};

// Where the last attribute byte of bytes[0..upto] is; -1: none. Sixteen
// looked at together where the processor has SSE2 (an attribute byte,
// 0x20-0x3F, is below 0x20 once 0x20 is taken off).
int LastAttribute(uint8_t const* bytes, int upto)
{
    int x = upto;
#if defined(__SSE2__)
    __m128i const lowest = _mm_set1_epi8(0x20), highest = _mm_set1_epi8(0x1F);
    for (; x >= 15; x -= 16) {
        __m128i const b = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + x - 15)), lowest);
        if (unsigned const at = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b, highest), b))))
            return x - 15 + 31 - __builtin_clz(at);
    }
#endif
    for (; x >= 0; --x) {
        if (tn5250_attribute(bytes[x]))
            return x;
    }
    return -1;
}

// The cells of a row, entered in the state it was drawn with before, that
// can show otherwise than they did: from the first byte that differs from
// the one drawn before to the last, on to the row's end when the state
// after the last is not the one it was (the last attribute byte up to it
// is not the same one at the same place). False when no byte differs.
bool ChangedSpan(uint8_t const* row, uint8_t const* before, int w, int* from, int* to)
{
    // The first byte that differs looked for from the row's start, the
    // last from its end (a row that changed mostly changed at both ends:
    // its middle is not looked at). Sixteen at a time where the processor
    // has SSE2.
    int first = -1, last = -1;
    int x = 0;
#if defined(__SSE2__)
    auto differs = [&](int at) {
        __m128i const now = _mm_loadu_si128(reinterpret_cast<__m128i const*>(row + at));
        __m128i const then = _mm_loadu_si128(reinterpret_cast<__m128i const*>(before + at));
        return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(now, then))) & 0xFFFF;
    };
    for (; w - x >= 16; x += 16) {
        if (unsigned const d = differs(x)) {
            first = x + __builtin_ctz(d);
            break;
        }
    }
#endif
    if (first < 0) {
        for (; x < w; ++x) {
            if (row[x] != before[x]) {
                first = x;
                break;
            }
        }
    }
    if (first < 0)
        return false;
    int end = w;
#if defined(__SSE2__)
    for (; end - 16 >= first; end -= 16) {
        if (unsigned const d = differs(end - 16)) {
            last = end - 16 + 31 - __builtin_clz(d);
            break;
        }
    }
#endif
    if (last < 0) {
        for (last = end - 1; row[last] == before[last];)
            --last;
    }
    int const now = LastAttribute(row, last);
    bool const same = now == LastAttribute(before, last) && (now < 0 || row[now] == before[now]);
    *from = first;
    *to = same ? last : w - 1;
    return true;
}

// (Declared above.)
void MakeLazyRow(tn5250_curses* c, int y)
{
    if (y < 0 || static_cast<size_t>(y) >= c->lazy.size() || !c->lazy[static_cast<size_t>(y)])
        return;
    c->lazy[static_cast<size_t>(y)] = 0;
    --c->LazyRows;
    uint32_t* cells = c->buf.data() + static_cast<size_t>(y) * c->w;
    tn5250_terminal* t = c->Maker;
    size_t const w = static_cast<size_t>(c->w);
    if (t && t->drawn.size() >= (static_cast<size_t>(y) + 1) * w && t->entry.size() > static_cast<size_t>(y)) {
        // From what the update drew there, as it drew it.
        ROWDRAW draw(t, false);
        draw.Values(t->drawn.data() + static_cast<size_t>(y) * w, c->w, t->entry[static_cast<size_t>(y)], cells);
    } else {
        std::fill(cells, cells + w, 0u);
    }
    // A change not shown yet: its cells marked, as the curses calls mark.
    if (c->rows[static_cast<size_t>(y)] == 2) {
        for (int x = c->spanFrom[static_cast<size_t>(y)]; x <= c->spanTo[static_cast<size_t>(y)]; ++x)
            cells[x] |= A_5250_CHANGED;
        c->rows[static_cast<size_t>(y)] = 1;
    }
}

} // namespace

tn5250_terminal::~tn5250_terminal()
{
    if (screen && screen->Maker == this) {
        MakeLazyRows(screen);
        screen->Maker = nullptr;
    }
}

void tn5250_terminal_update(tn5250_terminal* t, tn5250_display* display, bool refresh)
{
    tn5250_curses* c = t->screen;
    int const w = display->w, h = display->h;
    if (w != t->last_width || h != t->last_height || c->w != w || c->h != h + 1) {
        curses_clear(c);
        curses_resizeterm(c, h + 1, w);
        t->last_width = w;
        t->last_height = h;
    }
    if (c->lazy.size() != static_cast<size_t>(c->h))
        NoLazyRows(c);
    if (c->Maker != t) {
        // Another terminal's rows, made with its tables.
        MakeLazyRows(c);
        c->Maker = t;
    }
    PELTRA const* owner = t->owner;
    // Everything is drawn again when the shadow or the translation is not
    // the one of the last update.
    bool const all = t->drawn_generation != c->Generation || t->drawn_map != owner->ToHost() ||
                     t->drawn_euro != owner->EuroMapping() || t->drawn.size() != display->buf.size() ||
                     t->entry.size() != static_cast<size_t>(h);
    if (all) {
        // Rows left unmade are made with the tables they were drawn with.
        MakeLazyRows(c);
        MakeShown(t);
        t->drawn.assign(display->buf.size(), 0);
        t->entry.assign(static_cast<size_t>(h), ROWSTATE{});
        t->leave.assign(static_cast<size_t>(h), ROWSTATE{});
        t->drawn_generation = c->Generation;
        t->drawn_map = owner->ToHost();
        t->drawn_euro = owner->EuroMapping();
    }
    LoadChars(c);
    if (all || t->wide_page != c->CharsPage) {
        uint16_t const* shown = t->shown;
        for (int b = 0; b < 256; ++b) {
            uint32_t const host = shown[b] < kControl ? static_cast<uint16_t>(c->Chars[shown[b]]) : 0;
            t->wide[b] = static_cast<uint32_t>(shown[b]) << 16 | host;
            t->hostChars[b] = static_cast<uint16_t>(host);
        }
        t->wide_page = c->CharsPage;
    }
    t->values.resize(static_cast<size_t>(w));
    c->WrittenScheme = owner->Settings().ColorScheme;
    c->WrittenPage = c->CharsPage;
    // The screen's rows take the host cells of the rows drawn where the
    // screen is as wide as the display: under its lock, taken at the first
    // row drawn and held for the refresh that follows, and their shadow
    // cells are left unmade. (Elsewhere the shadow's cells are made and
    // compared, and the refresh makes the host cells from them.)
    VIOAPI* vio = Vio(c);
    int width = 0, height = 0;
    if (vio)
        vio->GetWinSize(&width, &height);
    bool const straight = vio && width == w;
    ROWDRAW draw(t, straight);
    ROWSTATE state{tn5250_attribute_cell(0x20), false};
    for (int y = 0; y < h; ++y) {
        size_t const r = static_cast<size_t>(y);
        uint8_t const* row = display->buf.data() + r * w;
        uint8_t* before = t->drawn.data() + r * w;
        // The cells that can have changed (all when the row starts in
        // another state); none: the row is as drawn.
        int from = 0, to = w - 1;
        if (!all && state == t->entry[r] && !ChangedSpan(row, before, w, &from, &to)) {
            state = t->leave[r];
            continue;
        }
        uint32_t* cells = c->buf.data() + r * w;
        if (straight)
            Hold(c, vio, &width, &height);
        if (straight && width == w && y < height) {
            t->entry[r] = state;
            memcpy(before, row, static_cast<size_t>(w));
            state = draw.Words(row, w, state, vio->AccessVioCell(y * width));
            if (!c->lazy[r]) {
                c->lazy[r] = 1;
                ++c->LazyRows;
            }
            // A change of the row not shown yet goes into the span.
            size_t const pending = c->rows[r] == 2 ? static_cast<size_t>(c->spanTo[r] - c->spanFrom[r] + 1) : 0;
            if (c->rows[r] == 2) {
                from = std::min(from, c->spanFrom[r]);
                to = std::max(to, c->spanTo[r]);
            } else if (c->rows[r] == 1) {
                // Marked cells (counted already): the whole row, no marks
                // left in what is not made.
                from = 0;
                to = w - 1;
                Unmark(cells, w);
            }
            c->spanFrom[r] = from;
            c->spanTo[r] = to;
            c->changed += static_cast<size_t>(to - from + 1) - pending;
            c->top = std::min(c->top, y);
            c->bottom = std::max(c->bottom, y);
            c->rows[r] = 2;
        } else {
            // Compared with what the screen shows, made first if unmade.
            MakeLazyRow(c, y);
            t->entry[r] = state;
            memcpy(before, row, static_cast<size_t>(w));
            uint32_t* values = t->values.data();
            state = draw.Values(row, w, state, values);
            // Cells newly marked (counted here, not in the screen layer).
            size_t fresh = 0;
            if (MarkChanged(cells, values, w, &fresh))
                RowChanged(c, y);
            c->changed += fresh;
        }
        // The next row is drawn again when the state it starts with is
        // not the one it was drawn with.
        t->leave[r] = state;
    }
    c->HeldAttribs |= draw.Attribs;
    curses_move(c, display->cy, display->cx);
    // The lock goes with the refresh (the caller's, when not this one).
    if (refresh)
        curses_refresh(c, false);
}

void tn5250_terminal_update_indicators(tn5250_terminal* t, tn5250_display* display, bool refresh)
{
    tn5250_curses* c = t->screen;
    if (c->h <= display->h || c->w == 0)
        return;
    char text[257];
    memset(text, ' ', 256);
    text[256] = 0;
    memcpy(text, "5250", 4);
    int const ind = display->indicators;
    if (t->ended)
        memcpy(text + 9, "X Disconnected", 14);
    else if (ind & TN5250_DISPLAY_IND_INHIBIT)
        memcpy(text + 9, "X <!>", 5);
    else if (ind & TN5250_DISPLAY_IND_X_CLOCK)
        memcpy(text + 9, "X ()", 4);
    else if (ind & TN5250_DISPLAY_IND_X_SYSTEM)
        memcpy(text + 9, "X System", 8);
    if (ind & TN5250_DISPLAY_IND_MESSAGE_WAITING)
        memcpy(text + 23, "MW", 2);
    if (ind & TN5250_DISPLAY_IND_INSERT)
        memcpy(text + 51, "INS", 3);
    // The Esc prefix: waiting for its key, or its key (or "???") beside it.
    if (t->esc != TN5250_ESC_NONE && c->w >= 20 && c->w <= 256) {
        memcpy(text + c->w - 20, "Esc ", 4);
        if (t->esc == TN5250_ESC_SHOWN)
            memcpy(text + c->w - 16, t->esc_echo, strlen(t->esc_echo));
    }
    int const y = display->h;
    int const n = std::min(c->w, 256);
    // The cursor's position at the row's end, as curses_move writes it
    // (so that the cells it keeps are not drawn again).
    if (c->w <= 256 && c->w >= 6) {
        Position(text + c->w - 6, display->cy, display->cx);
    }
    uint32_t const attr = Color(COLOR_5250_STATUS);
    // The row's cells made (sixteen at a time where the processor has
    // SSE2), then marked as Put marks them, the counts kept aside.
    uint32_t values[256];
    int x = 0;
#if defined(__SSE2__)
    __m128i const zero = _mm_setzero_si128(), high = _mm_set1_epi32(static_cast<int>(attr));
    for (; n - x >= 16; x += 16) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + x));
        __m128i const low = _mm_unpacklo_epi8(bytes, zero), upper = _mm_unpackhi_epi8(bytes, zero);
        __m128i* to = reinterpret_cast<__m128i*>(values + x);
        _mm_storeu_si128(to, _mm_or_si128(_mm_unpacklo_epi16(low, zero), high));
        _mm_storeu_si128(to + 1, _mm_or_si128(_mm_unpackhi_epi16(low, zero), high));
        _mm_storeu_si128(to + 2, _mm_or_si128(_mm_unpacklo_epi16(upper, zero), high));
        _mm_storeu_si128(to + 3, _mm_or_si128(_mm_unpackhi_epi16(upper, zero), high));
    }
#endif
    for (; x < n; ++x)
        values[x] = attr | static_cast<uint8_t>(text[x]);
    uint32_t* cells = c->buf.data() + static_cast<size_t>(y) * c->w;
    size_t fresh = 0;
    bool const rowChanged = MarkChanged(cells, values, n, &fresh);
    c->changed += fresh;
    if (rowChanged)
        RowChanged(c, y);
    curses_move(c, display->cy, display->cx);
    c->cellattr = 0;
    if (refresh)
        curses_refresh(c, false);
}

int tn5250_terminal_waitevent(tn5250_terminal* t, tn5250_stream* stream)
{
    if (t->quit)
        return TN5250_TERMINAL_EVENT_QUIT;
    int event = 0;
    if (stream && t->owner->ReceivedCells() > 0)
        event |= TN5250_TERMINAL_EVENT_DATA;
    if (curses_KeyAvail(t->owner))
        event |= TN5250_TERMINAL_EVENT_KEY;
    return event;
}

bool tn5250_curses_terminal_use_underscores(tn5250_terminal* t, bool on)
{
    bool const before = t->underscores;
    t->underscores = on;
    return before;
}

void app_beep(PELTRA* owner)
{
    LOGIT("[5250CS] CS.13()\n");
    if (QORPUBLIC* host = owner->Host())
        host->Bell();
}

void app_onsend(PELTRA* owner)
{
    QORPUBLIC* host = owner->Host();
    VIOAPI* vio = host ? host->Vio : nullptr;
    if (!vio)
        return;
    int width = 0, height = 0;
    vio->GetWinSize(&width, &height);
    if (width <= 0 || height <= 0)
        return;
    // The rows of the 5250 screen, the status row left out. The text goes
    // to the log as characters: the log writes it in the session's own
    // code page, which this module does not know.
    std::wstring text = L"\r\n\r\n";
    int const rows = height - 1;
    std::vector<VIOCELL> cells(static_cast<size_t>(width) * static_cast<size_t>(rows));
    int count = static_cast<int>(cells.size());
    vio->GetCells(cells.data(), &count, 0, 0);
    std::vector<wchar_t> row(static_cast<size_t>(width));
    text.reserve(static_cast<size_t>((width + 2) * rows + 90));
    for (int y = 0; y < rows; ++y) {
        VIOCELL const* r = cells.data() + static_cast<size_t>(y) * width;
        bool const whole = (y + 1) * width <= count;
        // A cell of a character beyond U+FFFF or with combining marks is
        // in the screen's table: its row is read as text.
        bool const table = whole && std::any_of(r, r + width, [](VIOCELL const& c) { return c.c >= 0xD800 && c.c < 0xE000; });
        if (!whole || table) {
            int length = static_cast<int>(row.size());
            vio->GetString(row.data(), &length, 0, y, nullptr);
            text.append(row.data(), static_cast<size_t>(std::clamp(length, 0, static_cast<int>(row.size()))));
        } else {
            for (int x = 0; x < width; ++x) {
                if (r[x].c != VIOCHAR_RIGHTHALF)
                    text += r[x].c ? static_cast<wchar_t>(r[x].c) : L' ';
            }
        }
        text += L"\r\n";
    }
    text += L"\r\n\r\n";
    text.append(78, L'_');
    text += L"\r\n";
    host->LogWide(text.c_str(), static_cast<int>(text.size()));

    vio->ScreenToScrollback(0);
    int fore = 0, back = 0;
    tn5250_color_mapper(owner, COLOR_5250_BLUE, &fore, &back);
    VIOCELL cell{};
    cell.c = '_';
    cell.attrib = VIOATTR_BRIGHT;
    cell.fore = static_cast<uint32_t>(fore);
    cell.back = static_cast<uint32_t>(back);
    std::vector<VIOCELL> line(static_cast<size_t>(width), cell);
    host->AddScrollLine(line.data(), width, 0);
    cell.c = ' ';
    cell.attrib = 0;
    std::fill(line.begin(), line.end(), cell);
    host->AddScrollLine(line.data(), width, 1);
}
