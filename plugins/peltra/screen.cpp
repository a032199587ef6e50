#include "plugins/peltra/screen.h"

#include "plugins/peltra/codepage.h"
#include "plugins/peltra/display.h"
#include "plugins/peltra/peltra.h"
#include "plugins/sdk/vioapi.h"
#include "velmot/core/logit.h"
#include "velmot/core/unicode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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
    if (PutInRow(c, at, value))
        RowChanged(c, static_cast<int>(at / static_cast<size_t>(c->w)));
}

void Unmarked(tn5250_curses* c)
{
    c->changed = 0;
    c->top = c->h;
    c->bottom = -1;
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
    }
    c->x = std::min(c->x, std::max(columns - 1, 0));
    c->y = std::min(c->y, std::max(rows - 1, 0));
    if (rows > 0 && columns > 0 && (c->owner->Rows() != rows || c->owner->Columns() != columns)) {
        c->owner->SetSize(columns, rows);
        c->owner->SizeScreen(columns, rows);
    }
}

void curses_move(tn5250_curses* c, int row, int column)
{
    LOGIF(8, "[5250CS] CS.4(y=%d, x=%d)\n", row, column);
    if (row >= 0)
        c->y = row;
    if (column >= 0)
        c->x = column;
    if (c->buf.size() < 6)
        return;
    char text[16];
    snprintf(text, sizeof text, "%02d/%03d", c->y % 100, c->x % 1000);
    size_t const at = c->buf.size() - 6;
    for (size_t i = 0; i < 6; ++i)
        Put(c, at + i, (c->buf[at + i] & ~(A_5250_CHANGED | 0xFFu)) | static_cast<uint8_t>(text[i]));
}

void curses_addch(tn5250_curses* c, uint32_t value)
{
    if (c->buf.empty())
        return;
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
    if (!vio || c->buf.empty())
        return;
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
    if (force || changed > 10) {
        ++c->DirectRefreshes;
        int width = 0, height = 0;
        vio->AccessVioScreen(&width, &height, 0);
        int const rows = std::min(c->h, height);
        int const cols = std::min(c->w, width);
        // A forced or large change marks the whole screen for painting at
        // once; a smaller one cell by cell.
        bool const all = force || changed * 4 > static_cast<size_t>(width) * static_cast<size_t>(height);
        // Cells come in runs of one attribute: its host cell is kept, as
        // the eight bytes of a VIOCELL with the character in the low two.
        uint32_t lastAttr = ~0u;
        uint64_t base = 0;
        for (int y = first; y < rows && y <= last; ++y) {
            uint32_t* row = c->buf.data() + static_cast<size_t>(y) * c->w;
            // The host screen keeps a row's cells side by side.
            VIOCELL* cells = all ? vio->AccessVioCell(y * width) : nullptr;
            bool const status = y == statusRow;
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
                    int fore = 0, back = 0;
                    tn5250_color_mapper(c->owner, ColorIndex(cell), &fore, &back);
                    VIOCELL v{};
                    v.attrib = static_cast<uint16_t>(tn5250_host_attribute(cell));
                    v.fore = static_cast<uint32_t>(fore);
                    v.back = static_cast<uint32_t>(back);
                    memcpy(&base, &v, sizeof base);
                    lastAttr = attr;
                }
                uint64_t const word =
                    base | static_cast<uint16_t>(status ? shown(cell, x, y) : c->Chars[cell & 0xFF]);
                memcpy(cells ? cells + x : vio->AccessVioCell(x, y, 1), &word, sizeof word);
            }
        }
        vio->ReleaseVioScreen(all ? 1 : 0);
    } else if (changed > 0) {
        ++c->SmallRefreshes;
        int width = 0, height = 0;
        vio->GetWinSize(&width, &height);
        int const rows = std::min(c->h, height);
        int const cols = std::min(c->w, width);
        for (int y = first; y < rows && y <= last; ++y) {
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
    int width = 0, height = 0;
    vio->GetWinSize(&width, &height);
    // Cells outside the host screen keep their marks for when it grows.
    Unmarked(c);
    if (width < c->w || height < c->h) {
        for (size_t i = 0; i < c->buf.size(); ++i) {
            if (c->buf[i] & A_5250_CHANGED) {
                ++c->changed;
                int const row = static_cast<int>(i / static_cast<size_t>(c->w));
                c->top = std::min(c->top, row);
                c->bottom = std::max(c->bottom, row);
            }
        }
    }
    if (c->x < width && c->y < height)
        vio->SetCursorPos(c->x, c->y);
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
    PELTRA const* owner = t->owner;
    // What each byte is on the screen: its host character (the duplicate
    // character as "*"), kControl (a blank with reverse turned over) or
    // kAttribute.
    constexpr uint16_t kControl = 0x100, kAttribute = 0x200;
    uint16_t shown[256];
    for (int b = 0; b < 256; ++b)
        shown[b] = tn5250_ebcdic2ascii(owner, static_cast<uint8_t>(b));
    for (int b = 0x01; b <= 0x1F; ++b)
        shown[b] = b == 0x1C ? '*' : kControl;
    shown[0xFF] = kControl;
    for (int b = 0x20; b <= 0x3F; ++b)
        shown[b] = kAttribute;
    uint32_t currentCell = tn5250_attribute_cell(0x20);
    bool hidden = false;
    constexpr uint32_t kBlank = Color(COLOR_5250_GREEN) | ' ';
    for (int y = 0; y < h; ++y) {
        uint8_t const* row = display->buf.data() + static_cast<size_t>(y) * w;
        size_t const at = static_cast<size_t>(y) * w;
        bool rowChanged = false;
        for (int x = 0; x < w; ++x) {
            uint8_t const b = row[x];
            uint16_t const k = shown[b];
            uint32_t value;
            if (k < kControl) {
                value = hidden ? kBlank : currentCell | k;
            } else if (k == kAttribute) {
                // An attribute takes its position as a blank: in the
                // colour before it when that one separates columns.
                uint32_t const before = currentCell;
                currentCell = tn5250_attribute_cell(b);
                hidden = NonDisplay(b);
                value = (before & A_5250_COLSEP) ? (before & ~(UL | RV)) | ' ' : kBlank;
            } else {
                value = hidden ? kBlank : (currentCell ^ RV) | ' ';
            }
            rowChanged |= PutInRow(c, at + static_cast<size_t>(x), value);
        }
        if (rowChanged)
            RowChanged(c, y);
    }
    curses_move(c, display->cy, display->cx);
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
    if (ind & TN5250_DISPLAY_IND_INHIBIT)
        memcpy(text + 9, "X <!>", 5);
    else if (ind & TN5250_DISPLAY_IND_X_CLOCK)
        memcpy(text + 9, "X ()", 4);
    else if (ind & TN5250_DISPLAY_IND_X_SYSTEM)
        memcpy(text + 9, "X System", 8);
    if (ind & TN5250_DISPLAY_IND_MESSAGE_WAITING)
        memcpy(text + 23, "MW", 2);
    if (ind & TN5250_DISPLAY_IND_INSERT)
        memcpy(text + 51, "INS", 3);
    int const y = display->h;
    int const n = std::min(c->w, 256);
    // The cursor's position at the row's end, as curses_move writes it
    // (so that the cells it keeps are not drawn again).
    if (c->w <= 256 && c->w >= 6) {
        char position[16];
        snprintf(position, sizeof position, "%02d/%03d", display->cy % 100, display->cx % 1000);
        memcpy(text + c->w - 6, position, 6);
    }
    uint32_t const attr = Color(COLOR_5250_STATUS);
    size_t const at = static_cast<size_t>(y) * c->w;
    for (int x = 0; x < n; ++x)
        Put(c, at + static_cast<size_t>(x), attr | static_cast<uint8_t>(text[x]));
    curses_move(c, display->cy, display->cx);
    c->cellattr = 0;
    if (refresh)
        curses_refresh(c, false);
}

int tn5250_terminal_waitevent(tn5250_terminal* t, tn5250_stream* stream)
{
    if (t->quit)
        return TN5250_TERMINAL_EVENT_QUIT;
    if (stream && t->owner->ReceivedCells() > 0)
        return TN5250_TERMINAL_EVENT_DATA;
    return 0;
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
