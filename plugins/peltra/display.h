// The host's screen as the 5250 engine keeps it: the display buffer (a
// grid of EBCDIC bytes with attribute bytes 0x20-0x3F, 0 for null) and
// the format table of input fields defined on it. Commands write into
// both; keys edit field data through the table and mirror each change on
// the display; the screen layer (screen.h) draws the display buffer.
//
// Rows and columns are 0-based unless said otherwise; a field keeps its
// start 1-based, as the data stream gives it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class PELTRA;
struct tn5250_curses;
struct tn5250_table;

// Display indicators.
enum : int {
    TN5250_DISPLAY_IND_INHIBIT = 0x01,
    TN5250_DISPLAY_IND_MESSAGE_WAITING = 0x02,
    TN5250_DISPLAY_IND_X_SYSTEM = 0x04,
    TN5250_DISPLAY_IND_X_CLOCK = 0x08,
    TN5250_DISPLAY_IND_INSERT = 0x10,
};

struct tn5250_display {
    PELTRA* owner = nullptr;
    tn5250_curses* screen = nullptr;
    int w = 0, h = 0;
    int cx = 0, cy = 0;   // cursor
    int tcx = 0, tcy = 0; // insert cursor
    int indicators = 0;
    std::vector<uint8_t> buf; // w * h
};

std::unique_ptr<tn5250_display> tn5250_display_new(PELTRA* owner, tn5250_curses* screen, int width, int height);
std::unique_ptr<tn5250_display> tn5250_display_copy(tn5250_display const* d);
void tn5250_display_set_size(tn5250_display* d, int rows, int columns);
void tn5250_display_clear(tn5250_display* d);
inline void tn5250_display_cursor_set(tn5250_display* d, int row, int column)
{
    d->cy = std::clamp(row, 0, d->h - 1);
    d->cx = std::clamp(column, 0, d->w - 1);
}
void tn5250_display_right(tn5250_display* d, int n);
void tn5250_display_left(tn5250_display* d);
void tn5250_display_up(tn5250_display* d);
void tn5250_display_down(tn5250_display* d);
void tn5250_display_goto_ic(tn5250_display* d);
void tn5250_display_set_temp_ic(tn5250_display* d, int row, int column);
inline void tn5250_display_addch(tn5250_display* d, uint8_t c)
{
    d->buf[static_cast<size_t>(d->cy) * d->w + d->cx] = c;
    if (++d->cx == d->w) {
        d->cx = 0;
        if (++d->cy == d->h)
            d->cy = 0;
    }
}
void tn5250_display_mvaddnstr(tn5250_display* d, int row, int column, uint8_t const* data, int n);
uint8_t tn5250_display_char_at(tn5250_display const* d, int row, int column);
void tn5250_display_ins(tn5250_display* d, uint8_t c, int n);
void tn5250_display_del(tn5250_display* d, int n);
// Moves the rows top to bottom by lines (negative upward); rows moved
// beyond the range are dropped, vacated rows keep their contents.
void tn5250_display_roll(tn5250_display* d, int top, int bottom, int lines);
void tn5250_display_indicator_set(tn5250_display* d, int bits);
void tn5250_display_indicator_clear(tn5250_display* d, int bits);

// Field format word bits.
enum : uint16_t {
    TN5250_FIELD_BYPASS = 0x2000,
    TN5250_FIELD_MODIFIED = 0x0800,
    TN5250_FIELD_FIELD_MASK = 0x0700,
    TN5250_FIELD_ALPHA_SHIFT = 0x0000,
    TN5250_FIELD_ALPHA_ONLY = 0x0100,
    TN5250_FIELD_NUM_SHIFT = 0x0200,
    TN5250_FIELD_NUM_ONLY = 0x0300,
    TN5250_FIELD_KATA_SHIFT = 0x0400,
    TN5250_FIELD_DIGIT_ONLY = 0x0500,
    TN5250_FIELD_MAG_READER = 0x0600,
    TN5250_FIELD_SIGNED_NUM = 0x0700,
    TN5250_FIELD_AUTO_ENTER = 0x0080,
    TN5250_FIELD_MONOCASE = 0x0020,
    TN5250_FIELD_MAND_FILL_MASK = 0x0007,
    TN5250_FIELD_NO_ADJUST = 0,
    TN5250_FIELD_RIGHT_ZERO = 5,
    TN5250_FIELD_RIGHT_BLANK = 6,
    TN5250_FIELD_MANDATORY_FILL = 7,
};

struct tn5250_field {
    PELTRA* owner = nullptr;
    int id = -1;
    tn5250_display* display = nullptr;
    tn5250_table* table = nullptr;
    uint16_t FFW = 0;
    uint16_t FCW = 0;
    uint8_t attribute = 0x20;
    std::vector<uint8_t> data; // length bytes, EBCDIC, 0 for null
    int start_row = 1, start_col = 1; // 1-based
    int length = 0;
};

std::unique_ptr<tn5250_field> tn5250_field_new(tn5250_display* display);
std::unique_ptr<tn5250_field> tn5250_field_copy(tn5250_field const* f);
inline int tn5250_field_start_pos(tn5250_field const* f)
{
    return (f->start_row - 1) * f->display->w + (f->start_col - 1);
}
int tn5250_field_end_pos(tn5250_field const* f);
int tn5250_field_end_row(tn5250_field const* f); // 1-based
int tn5250_field_end_col(tn5250_field const* f); // 1-based
bool tn5250_field_hit_test(tn5250_field const* f, int row, int column);
int tn5250_field_count_left(tn5250_field const* f, int row, int column);
int tn5250_field_count_right(tn5250_field const* f, int row, int column);
uint8_t tn5250_field_get_char(tn5250_field const* f, int pos);
void tn5250_field_put_char(tn5250_field* f, int pos, uint8_t c);
bool tn5250_field_is_full(tn5250_field const* f);
int tn5250_field_count_eof(tn5250_field const* f);
void tn5250_field_set_mdt(tn5250_field* f);
void tn5250_field_update_display(tn5250_field* f);
void tn5250_field_shift_right_fill(tn5250_field* f, int count, uint8_t fill);
void tn5250_field_process_adjust(tn5250_field* f, int row, int column);
void tn5250_field_set_plus_zone(tn5250_field* f);
void tn5250_field_set_minus_zone(tn5250_field* f);
inline int tn5250_field_type(tn5250_field const* f)
{
    return f->FFW & TN5250_FIELD_FIELD_MASK;
}
inline int tn5250_field_mand_fill_type(tn5250_field const* f)
{
    return f->FFW & TN5250_FIELD_MAND_FILL_MASK;
}
inline bool tn5250_field_is_bypass(tn5250_field const* f)
{
    return (f->FFW & TN5250_FIELD_BYPASS) != 0;
}
inline bool tn5250_field_mdt(tn5250_field const* f)
{
    return (f->FFW & TN5250_FIELD_MODIFIED) != 0;
}
inline bool tn5250_field_is_signed_num(tn5250_field const* f)
{
    return tn5250_field_type(f) == TN5250_FIELD_SIGNED_NUM;
}
// Where the field's data ends: a signed-numeric field's last position is
// its sign's, which inserting and deleting leave in place.
inline int tn5250_field_data_end(tn5250_field const* f)
{
    return tn5250_field_is_signed_num(f) ? f->length - 1 : f->length;
}
// The units place of a numeric-only field: its data's last position that
// is not null (-1 when all are).
int tn5250_field_units(tn5250_field const* f);
char const* tn5250_field_description(tn5250_field const* f);
char const* tn5250_field_adjust_description(tn5250_field const* f);

// A saved copy of the field list.
struct tn5250_saved_fields {
    std::vector<std::unique_ptr<tn5250_field>> fields;
    int field_count = 0;
    int id = 0;
};

struct tn5250_table {
    std::vector<std::unique_ptr<tn5250_field>> fields; // in field-number order
    tn5250_display* display = nullptr;
    PELTRA* owner = nullptr;
    int field_count = 0;
    bool MasterMDT = false;
    std::deque<tn5250_saved_fields> saved;
    int error_line = 25; // 1-based
    int curfield = -1;
    int next_save_id = 1;
    // Which field covers each position (its index + 1, 0 for none), made
    // again after the fields change.
    std::vector<uint16_t> at;
    bool at_stale = true;
    int at_width = 0; // the display's width the map was made for
    // Every position a field covers lies in [at_lo, at_hi) (none when
    // at_lo >= at_hi; more may lie there that none covers).
    long at_lo = 0, at_hi = 0;
    // Fields of earlier screens, kept for the next ones (their data's
    // room with them).
    std::vector<std::unique_ptr<tn5250_field>> spare;
};
// The most field lists kept saved.
constexpr size_t TN5250_MAXSAVED = 255;

// Takes positions start to stop (not included) into the bounds of what
// the fields cover.
inline void tn5250_table_cover(tn5250_table* t, long start, long stop)
{
    if (start >= stop)
        return;
    if (t->at_lo >= t->at_hi) {
        t->at_lo = start;
        t->at_hi = stop;
    } else {
        t->at_lo = std::min(t->at_lo, start);
        t->at_hi = std::max(t->at_hi, stop);
    }
}
std::unique_ptr<tn5250_table> tn5250_table_new(PELTRA* owner, tn5250_display* display);
void tn5250_table_clear(tn5250_table* t);
void tn5250_table_add_field(tn5250_table* t, std::unique_ptr<tn5250_field> f);

// A new field on the table's display, as tn5250_field_new makes it (a
// field of the spare ones when there is one).
std::unique_ptr<tn5250_field> tn5250_table_new_field(tn5250_table* t);
// The map of which field covers each position (t->at), made current.
uint16_t const* tn5250_table_remake_coverage(tn5250_table* t);
inline uint16_t const* tn5250_table_coverage(tn5250_table* t)
{
    tn5250_display const* d = t->display;
    if (t->at_stale || t->at.size() != static_cast<size_t>(d->w) * static_cast<size_t>(d->h))
        return tn5250_table_remake_coverage(t);
    return t->at.data();
}
// Whether n positions of a coverage map from at on are all field f's
// (f 0: no field's).
inline bool tn5250_coverage_all(uint16_t const* at, int n, uint16_t f)
{
#if defined(__SSE2__)
    if (n >= 8) {
        // Eight at a time (the last eight for the rest), what differs
        // gathered and looked at once.
        __m128i const want = _mm_set1_epi16(static_cast<short>(f));
        // (A loop of its own that runs at least once: the compiler keeps
        // it as written, with no unrolled copy and rest for a short run.)
        __m128i lanes = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(at + n - 8)), want);
        int i = 0;
        do {
            lanes = _mm_or_si128(lanes, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(at + i)), want));
            i += 8;
        } while (n - i > 8);
        return _mm_movemask_epi8(_mm_cmpeq_epi16(lanes, _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    uint16_t differ = 0;
    for (int i = 0; i < n; ++i)
        differ |= static_cast<uint16_t>(at[i] ^ f);
    return differ == 0;
}
// Copies n bytes (the two places apart). Up to 64 in overlapping pieces
// of sixteen where the processor has SSE2 (a short run in two overlapping
// words), with no library call and no loop: the copies are short and many
// (a screen's runs of data, its fields' data); longer ones by memcpy.
inline void tn5250_copy_bytes(uint8_t* __restrict to, uint8_t const* __restrict from, size_t n)
{
#if defined(__SSE2__)
    if (n > 64) {
        memcpy(to, from, n);
        return;
    }
    if (n >= 16) {
        auto load = [](uint8_t const* p) { return _mm_loadu_si128(reinterpret_cast<__m128i const*>(p)); };
        auto store = [](uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
        __m128i const head = load(from), tail = load(from + n - 16);
        if (n > 32) {
            __m128i const second = load(from + 16), last = load(from + n - 32);
            store(to + 16, second);
            store(to + n - 32, last);
        }
        store(to, head);
        store(to + n - 16, tail);
        return;
    }
#else
    if (n >= 16) {
        memcpy(to, from, n);
        return;
    }
#endif
    if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, from, 8);
        memcpy(&b, from + n - 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, from, 4);
        memcpy(&b, from + n - 4, 4);
        memcpy(to, &a, 4);
        memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
        // One, two or three: the first, the middle and the last.
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}
// Sets n positions of a coverage map from at on to field f (0: none).
inline void tn5250_coverage_fill(uint16_t* at, int n, uint16_t f)
{
#if defined(__SSE2__)
    if (n >= 8) {
        // Eight at a time, the last eight for the rest.
        // (At least once, as above.)
        __m128i const v = _mm_set1_epi16(static_cast<short>(f));
        int i = 0;
        do {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), v);
            i += 8;
        } while (n - i > 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + n - 8), v);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        at[i] = f;
}
// Adds a field whose positions lie on the display and are no field's yet
// (the caller has looked): its positions go into the map unlooked at.
inline void tn5250_table_add_new_field(tn5250_table* t, std::unique_ptr<tn5250_field> f)
{
    tn5250_display const* d = t->display;
    size_t const cells = static_cast<size_t>(d->w) * static_cast<size_t>(d->h);
    if (t->at_stale || t->at.size() != cells || t->fields.size() >= 0xFFFF) [[unlikely]] {
        tn5250_table_add_field(t, std::move(f));
        return;
    }
    f->id = t->field_count++;
    f->table = t;
    f->display = t->display;
    long const start = tn5250_field_start_pos(f.get());
    int const length = f->length;
    t->fields.push_back(std::move(f));
    tn5250_coverage_fill(t->at.data() + start, length, static_cast<uint16_t>(t->fields.size()));
    tn5250_table_cover(t, start, start + length);
}
inline tn5250_field* tn5250_table_field_yx(tn5250_table const* t, int row, int column)
{
    tn5250_display const* d = t->display;
    if (row < 0 || column < 0 || row >= d->h || column >= d->w)
        return nullptr;
    uint16_t const i = tn5250_table_coverage(const_cast<tn5250_table*>(t))[static_cast<size_t>(row) * d->w + column];
    return i ? t->fields[i - 1u].get() : nullptr;
}
int tn5250_table_field_number(tn5250_table const* t, int row, int column);
tn5250_field* tn5250_table_field_n(tn5250_table const* t, int number);
tn5250_field* tn5250_table_current_field(tn5250_table const* t);
void tn5250_table_set_current_field(tn5250_table* t, int number);
int tn5250_table_first_field(tn5250_table const* t);
int tn5250_table_next_field(tn5250_table const* t);
int tn5250_table_prev_field(tn5250_table const* t);
int tn5250_table_next_field2(tn5250_table const* t, int row, int column);
int tn5250_table_prev_field2(tn5250_table const* t, int row, int column);
void tn5250_table_put_char(tn5250_table* t, int row, int column, uint8_t c);
void tn5250_table_add_char(tn5250_table* t, int row, int column, uint8_t c);
void tn5250_table_ins_char(tn5250_table* t, int row, int column, uint8_t c);
void tn5250_table_del_char(tn5250_table* t, int row, int column);
void tn5250_table_field_exit(tn5250_table* t, int row, int column);
// Saves a copy of the fields; its identifier, -1 when none could be made.
int tn5250_table_save(tn5250_table* t);
// Whether a list of that identifier is saved.
bool tn5250_table_has_saved(tn5250_table const* t, int id);
// Puts the list of that identifier back; false when there is none.
bool tn5250_table_restore(tn5250_table* t, int id);
