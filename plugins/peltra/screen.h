// The 5250 engine's screen layer over the session's screen (VIOAPI): a
// shadow buffer of cells with change marks, the mapping of 5250 attribute
// bytes to cell attributes and colours, the status row below the 5250
// screen, and the refresh that copies changed cells into the host screen.
// The terminal on top of it gives the session its display, indicator and
// event operations.
//
// Shadow cell (32 bits): bits 0-7 the character in the host code page,
// 8-15 the colour index, 16 standout, 17 underline, 18 reverse, 19 blink,
// 21 bold, 23 invisible, 30 column separator; bit 31 marks a change.
#pragma once

#include "plugins/sdk/vioapi.h"

#include <cstdint>
#include <memory>
#include <vector>

class PELTRA;
struct tn5250_display;
struct tn5250_stream;
struct tn5250_terminal;

enum : uint32_t {
    A_5250_STANDOUT = 1u << 16,
    A_5250_UNDERLINE = 1u << 17,
    A_5250_REVERSE = 1u << 18,
    A_5250_BLINK = 1u << 19,
    A_5250_BOLD = 1u << 21,
    A_5250_INVIS = 1u << 23,
    A_5250_COLSEP = 1u << 30,
    A_5250_CHANGED = 1u << 31,
    A_5250_FLAGS = A_5250_STANDOUT | A_5250_UNDERLINE | A_5250_REVERSE | A_5250_BLINK | A_5250_BOLD | A_5250_INVIS |
                   A_5250_COLSEP,
};

// Colour indexes: the 5250 colours and the status row.
enum : int {
    COLOR_5250_DEFAULT = 0,
    COLOR_5250_GREEN = 1,
    COLOR_5250_WHITE = 2,
    COLOR_5250_RED = 3,
    COLOR_5250_TURQUOISE = 4,
    COLOR_5250_YELLOW = 5,
    COLOR_5250_PINK = 6,
    COLOR_5250_BLUE = 7,
    COLOR_5250_STATUS = 8,
};
constexpr int TN5250_SCHEMES = 6;
constexpr int TN5250_SCHEMECOLORS = 9;

// A colour entry: foreground and background of the screen's 16 colours.
struct TN5250_COLORPAIR {
    int Fore;
    int Back;
};
extern TN5250_COLORPAIR const tn5250_schemes[TN5250_SCHEMES][TN5250_SCHEMECOLORS];

// The cell attribute (colour index and flags) of a 5250 attribute byte;
// 0 for the non-display ones (0x27, 0x2F, 0x37, 0x3F).
uint32_t tn5250_attribute_cell(uint8_t attribute);
// The screen's attribute bits (VIOATTR_*) of a cell attribute.
int tn5250_host_attribute(uint32_t cell);
// The entry of the current scheme of owner.
void tn5250_color_mapper(PELTRA const* owner, int index, int* fore, int* back);

struct tn5250_curses {
    PELTRA* owner = nullptr;
    int x = 0, y = 0;          // cursor
    int attr = 0;              // current host attribute bits
    int color = 0;             // current colour index
    uint32_t cellattr = 0;     // current cell attribute
    std::vector<uint32_t> buf; // shadow cells, rows * columns
    int w = 0, h = 0;
    // The cells changed, and the rows they are in (top > bottom: none;
    // rows[y] != 0: row y holds one; 2: see lazy).
    size_t changed = 0;
    int top = 1, bottom = 0;
    std::vector<uint8_t> rows;
    // Host characters of the bytes of the current host page.
    wchar_t Chars[256] = {};
    int CharsPage = -1;
    // lazy[y] != 0: the terminal's update (Maker) wrote the host cells of
    // all of row y straight into the screen's row, with the scheme and page
    // below, and left the row's shadow cells unmade: they are made from
    // the display when something reads or writes them (the refresh of a
    // whole screen or in another scheme, the curses calls). rows[y] == 2:
    // such a row's change is not shown yet; its changed cells lie between
    // spanFrom[y] and spanTo[y] (counted in changed, not marked), and a
    // refresh only marks them for painting. A row made while so takes its
    // span as marks (rows[y] == 1).
    std::vector<uint8_t> lazy;
    int LazyRows = 0;
    std::vector<int> spanFrom, spanTo;
    tn5250_terminal* Maker = nullptr;
    int WrittenScheme = -1, WrittenPage = -1;
    // The screen's lock, taken by an update that writes into the screen's
    // rows and held for the refresh that follows it (one lock for both):
    // the screen it is held on and its size then; null when not held.
    VIOAPI* Held = nullptr;
    int HeldWidth = 0, HeldHeight = 0;
    // The VIOATTR bits of the cells written straight into the screen's
    // rows under that lock, all together (told to the screen as it is
    // given back, which then looks in the rows for those bits only).
    uint16_t HeldAttribs = 0;
    // Counts of the refresh paths taken (for tests and benchmarks).
    unsigned long DirectRefreshes = 0, SmallRefreshes = 0;
    // Counts the times the shadow was changed other than by the terminal's
    // update (cleared, forgotten, resized, written by the curses calls):
    // what the terminal knows of the shadow's rows is then void.
    unsigned long Generation = 0;
};

std::unique_ptr<tn5250_curses> curses_new(PELTRA* owner);
void curses_destroy(std::unique_ptr<tn5250_curses>& c);
void curses_resizeterm(tn5250_curses* c, int rows, int columns);
void curses_move(tn5250_curses* c, int row, int column);
void curses_addch(tn5250_curses* c, uint32_t value);
void curses_mvaddch(tn5250_curses* c, int row, int column, uint32_t value);
void curses_mvaddnstr(tn5250_curses* c, int row, int column, char const* text, int max);
void curses_mvaddstr(tn5250_curses* c, int row, int column, char const* text);
void curses_attrset(tn5250_curses* c, uint32_t attribute);
void curses_clear(tn5250_curses* c);
// Something else wrote on the host screen (the device's status texts): the
// shadow no longer says what it shows, and the next refresh draws every
// cell.
void curses_forget(tn5250_curses* c);
void curses_initscr(tn5250_curses* c);
void curses_refresh(tn5250_curses* c, bool force);
void curses_getyx(tn5250_curses const* c, int* row, int* column);
void curses_getmaxyx(tn5250_curses const* c, int* row, int* column);
inline bool curses_has_colors(tn5250_curses const*)
{
    return true;
}
inline void curses_endwin(tn5250_curses*) {}

// The terminal: the session's display, indicators and events.
enum : int {
    TN5250_TERMINAL_EVENT_KEY = 1,
    TN5250_TERMINAL_EVENT_DATA = 2,
    TN5250_TERMINAL_EVENT_QUIT = 4,
};

// The Esc prefix: none, waiting for its key ("Esc " on the status row),
// or resolved (its key, or "???", shown beside it until the user's next
// input).
enum : int {
    TN5250_ESC_NONE = 0,
    TN5250_ESC_WAITING = 1,
    TN5250_ESC_SHOWN = 2,
};

struct tn5250_terminal {
    PELTRA* owner = nullptr;
    tn5250_curses* screen = nullptr;
    int conn_fd = -1;
    bool quit = false;
    // Private data.
    bool underscores = false;
    int last_width = 0, last_height = 0;
    int esc = TN5250_ESC_NONE;
    char esc_echo[4] = {};
    // The connection ended: the status row says so until it comes back.
    bool ended = false;
    // What the last update drew: the display's bytes, the attribute state
    // entering and leaving each row, the shadow's generation and the
    // translation it drew with. A row whose bytes and entry state are the
    // same is the same on the screen: only the others are drawn again.
    struct ROWSTATE {
        uint32_t Cell = 0;
        bool Hidden = false;
        bool operator==(ROWSTATE const&) const = default;
    };
    std::vector<uint8_t> drawn;
    std::vector<ROWSTATE> entry, leave;
    unsigned long drawn_generation = ~0ul;
    uint8_t const* drawn_map = nullptr;
    bool drawn_euro = false;
    // What each display byte is on the screen (for drawn_map), and that
    // in the high half beside the host character of each text byte in the
    // low half (for wide_page).
    uint16_t shown[256] = {};
    uint32_t wide[256] = {};
    uint16_t hostChars[256] = {}; // the low half of wide alone
    int wide_page = -1;
    // The host cells' words an attribute byte (0x20-0x3F) gives what
    // follows it, for the scheme and page below: text (its character put
    // in), a control byte's blank, and the position of a next attribute
    // byte; with the attribute state it enters.
    struct ATTRWORDS {
        uint64_t Text = 0, Control = 0, After = 0;
        ROWSTATE State;
        uint16_t Attribs = 0; // the VIOATTR bits of the three words
    };
    ATTRWORDS attrWords[32] = {};
    int attrScheme = -1, attrPage = -1;
    // A row's shadow cells as the update makes them, before they are
    // compared with the shadow (where the screen's rows do not take the
    // host cells).
    std::vector<uint32_t> values;
    // Makes the rows of its screen it left unmade (see lazy) first.
    ~tn5250_terminal();
};

std::unique_ptr<tn5250_terminal> tn5250_curses_terminal_new(PELTRA* owner, tn5250_curses* screen);
void tn5250_terminal_init(tn5250_terminal* t);
void tn5250_terminal_term(tn5250_terminal* t);
void tn5250_terminal_destroy(std::unique_ptr<tn5250_terminal>& t);
int tn5250_terminal_width(tn5250_terminal const* t);
int tn5250_terminal_height(tn5250_terminal const* t);
int tn5250_terminal_flags(tn5250_terminal const* t);
// Draws the display buffer into the shadow buffer, and the rows it draws
// into the screen's rows too, and refreshes (unless told not to:
// the caller refreshes once for several updates; an update that drew rows
// holds the screen's lock until that refresh).
void tn5250_terminal_update(tn5250_terminal* t, tn5250_display* display, bool refresh = true);
// Draws the status row and refreshes (unless told not to).
void tn5250_terminal_update_indicators(tn5250_terminal* t, tn5250_display* display, bool refresh = true);
// What happened: quit, or data and keys waiting (both bits when both do),
// or 0; never waits (the engine runs on the host's thread, and nothing can
// arrive while it does).
int tn5250_terminal_waitevent(tn5250_terminal* t, tn5250_stream* stream);
bool tn5250_curses_terminal_use_underscores(tn5250_terminal* t, bool on);
void app_beep(PELTRA* owner);
// The copy of the screen at an aid key: its rows (the status row left
// out) into the session log, the whole screen into the scroll-back with a
// row of underscores and a blank row after it.
void app_onsend(PELTRA* owner);
