#include "plugins/peltra/session.h"

#include "plugins/peltra/codepage.h"
#include "plugins/peltra/pcommand.h"
#include "plugins/peltra/peltra.h"
#include "plugins/peltra/screen.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A negative response: sent, and the rest of the record dropped.
struct NEGATIVE {
    uint32_t Code;
};

[[noreturn]] void Refuse(uint32_t code)
{
    throw NEGATIVE{code};
}

// Commands.
enum : uint8_t {
    CMD_CLEAR_UNIT = 0x40,
    CMD_CLEAR_UNIT_ALTERNATE = 0x20,
    CMD_CLEAR_FORMAT_TABLE = 0x50,
    CMD_WRITE_TO_DISPLAY = 0x11,
    CMD_WRITE_ERROR_CODE = 0x21,
    CMD_ROLL = 0x23,
    CMD_SAVE_SCREEN = 0x02,
    CMD_RESTORE_SCREEN = 0x12,
    CMD_READ_SCREEN = 0x62,
    CMD_WRITE_STRUCTURED_FIELD = 0xF3,
};
// Orders of a write to display.
enum : uint8_t {
    ORD_ESC = 0x04,
    ORD_SOH = 0x01,
    ORD_RA = 0x02,
    ORD_SBA = 0x11,
    ORD_IC = 0x13,
    ORD_SF = 0x1D,
};

// The bytes below 0x20 that are orders.
constexpr bool kOrder[32] = {false, true, true, false, true, false, false, false, false, false, false,
                             false, false, false, false, false, false, true, false, true, false, false,
                             false, false, false, false, false, false, false, true, false, false};

// What the engine redraws once the step is done.
thread_local TN5250_REDRAWSCOPE::PENDING* tPending = nullptr;

[[gnu::always_inline]] inline uint8_t Get(tn5250_session* s)
{
    return tn5250_record_get_byte(s->record.get());
}

// A two-byte number, high byte first (read in that order: the operands of
// one expression would be read in either).
int Get16(tn5250_session* s)
{
    int const high = Get(s);
    return high << 8 | Get(s);
}

void Redraw(tn5250_session* s)
{
    tn5250_session_redraw(s);
}

void RedrawIndicators(tn5250_session* s)
{
    tn5250_session_redraw_indicators(s);
}

void Indicate(tn5250_session* s, int set, int clear)
{
    tn5250_display_indicator_clear(s->display.get(), clear);
    tn5250_display_indicator_set(s->display.get(), set);
}

// A 1-based row and column of the data stream as a 0-based position on the
// screen.
void Address(tn5250_session* s, int* row, int* column)
{
    int const r = Get(s);
    int const c = Get(s);
    tn5250_display const* d = s->display.get();
    if (r < 1 || c < 1 || r > d->h || c > d->w)
        Refuse(TN5250_NR_INVALID_ROW_COL);
    *row = r - 1;
    *column = c - 1;
}

// A byte of host data at the cursor: on the display and in the field that
// covers it.
void WriteData(tn5250_session* s, uint8_t c)
{
    tn5250_display* d = s->display.get();
    if (tn5250_field* f = tn5250_table_field_yx(s->table.get(), d->cy, d->cx))
        tn5250_field_put_char(f, tn5250_field_count_left(f, d->cy, d->cx), c);
    tn5250_display_addch(d, c);
}

// The bytes that end a run of data: the orders.
constexpr auto kStops = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 32; ++b)
        t[static_cast<size_t>(b)] = kOrder[b];
    return t;
}();

// Eight bytes as one word.
inline uint64_t Word(void const* at)
{
    uint64_t w;
    memcpy(&w, at, sizeof w);
    return w;
}

// Where the run of data from `from` on ends: the first order byte, else n.
// Sixteen bytes at a time where the processor has SSE2: those below 0x20
// looked for first (text and attribute bytes are not), then the orders
// among them.
size_t RunEnd(uint8_t const* data, size_t from, size_t n)
{
    size_t i = from;
#if defined(__SSE2__)
    __m128i const top = _mm_set1_epi8(0x1F);
    for (; n - i >= 16; i += 16) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, top), bytes)) == 0)
            continue;
        auto is = [&](uint8_t order) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(order))); };
        __m128i const orders = _mm_or_si128(_mm_or_si128(_mm_or_si128(is(ORD_SOH), is(ORD_RA)), _mm_or_si128(is(ORD_ESC), is(ORD_SBA))),
                                            _mm_or_si128(is(ORD_IC), is(ORD_SF)));
        if (unsigned const at = static_cast<unsigned>(_mm_movemask_epi8(orders)))
            return i + static_cast<size_t>(__builtin_ctz(at));
    }
#endif
    for (; i < n; ++i) {
        if (kStops[data[i]])
            return i;
    }
    return n;
}

// The data bytes from the read position up to the next order: on the
// display from the cursor on, and into the fields that cover them (the
// bulk of every screen): the run is found first, then copied in pieces,
// each the stretch up to the screen's end, and within it each stretch of
// one field into that field's data.
void DataRun(tn5250_session* s)
{
    tn5250_record* r = s->record.get();
    tn5250_display* d = s->display.get();
    tn5250_table* t = s->table.get();
    uint8_t const* data = r->data.data();
    size_t const n = r->data.size();
    size_t const end = RunEnd(data, r->cur, n);
    uint16_t const* at = tn5250_table_coverage(t);
    uint8_t* buf = d->buf.data();
    int const total = d->w * d->h;
    int const first = d->cy * d->w + d->cx;
    int pos = first;
    for (size_t i = r->cur; i < end;) {
        int const piece = static_cast<int>(std::min<size_t>(end - i, static_cast<size_t>(total - pos)));
        uint8_t const* from = data + i;
        tn5250_copy_bytes(buf + pos, from, static_cast<size_t>(piece));
        // Mostly the piece lies in one field (its data) or outside every
        // field (text): looked at as a whole first, not at all where it
        // lies outside the bounds of what the fields cover.
        uint16_t const whole = at[pos];
        if (pos >= t->at_hi || pos + piece <= t->at_lo || tn5250_coverage_all(at + pos, piece, whole)) {
            if (whole) {
                tn5250_field* field = t->fields[whole - 1u].get();
                tn5250_copy_bytes(field->data.data() + (pos - tn5250_field_start_pos(field)), from,
                                  static_cast<size_t>(piece));
            }
            i += static_cast<size_t>(piece);
            pos += piece;
            if (pos == total)
                pos = 0;
            continue;
        }
        for (int p = pos, stop = pos + piece; p < stop;) {
            // Eight positions at a time while no field covers them (where
            // the processor has SSE2), else four.
#if defined(__SSE2__)
            if (stop - p >= 8 &&
                _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<__m128i const*>(at + p)),
                                                  _mm_setzero_si128())) == 0xFFFF) {
                p += 8;
                continue;
            }
#endif
            if (stop - p >= 4 && Word(at + p) == 0) {
                p += 4;
                continue;
            }
            uint16_t const f = at[p];
            if (!f) {
                ++p;
                continue;
            }
            int q = p + 1;
            uint64_t const four = f * 0x0001000100010001ull;
#if defined(__SSE2__)
            __m128i const eight = _mm_set1_epi16(static_cast<short>(f));
            while (stop - q >= 8 && _mm_movemask_epi8(_mm_cmpeq_epi16(
                                        _mm_loadu_si128(reinterpret_cast<__m128i const*>(at + q)), eight)) == 0xFFFF)
                q += 8;
#endif
            while (stop - q >= 4 && Word(at + q) == four)
                q += 4;
            while (q < stop && at[q] == f)
                ++q;
            tn5250_field* field = t->fields[f - 1u].get();
            memcpy(field->data.data() + (p - tn5250_field_start_pos(field)), from + (p - pos), static_cast<size_t>(q - p));
            p = q;
        }
        i += static_cast<size_t>(piece);
        pos += piece;
        if (pos == total)
            pos = 0;
    }
    r->cur = end;
    // The cursor after the run: mostly further on the row it began in.
    if (pos >= first && d->cx + (pos - first) < d->w) {
        d->cx += pos - first;
    } else {
        d->cy = pos / d->w;
        d->cx = pos % d->w;
    }
}

void SendBytes(tn5250_session* s, std::vector<uint8_t> const& data, uint8_t opcode, uint8_t flags = 0)
{
    tn5250_stream_send_packet(s->stream.get(), static_cast<int>(data.size()), 0, flags, opcode, data.data());
}

void ClearUnit(tn5250_session* s, int rows, int columns)
{
    LOGIT("[5250SS] clear unit %dx%d\n", columns, rows);
    // An error message still showing (no Reset came) ends with the unit:
    // its saved screen would otherwise come back over the new one at the
    // next Reset, and the host's saves would go unanswered.
    if (s->error_code) {
        s->error_code = false;
        s->saved[static_cast<size_t>(s->error_slot)].reset();
        s->error_slot = 0;
    }
    tn5250_table_clear(s->table.get());
    tn5250_display_set_size(s->display.get(), rows, columns);
    Indicate(s, TN5250_DISPLAY_IND_X_SYSTEM, TN5250_DISPLAY_IND_INHIBIT | TN5250_DISPLAY_IND_INSERT);
    s->read_opcode = TN5250_READ_NONE;
    tn5250_display_set_temp_ic(s->display.get(), 0, 0);
    // The unit is blank now, whatever comes next.
    Redraw(s);
    RedrawIndicators(s);
}

void ClearFormatTable(tn5250_session* s)
{
    tn5250_table_clear(s->table.get());
    tn5250_display_cursor_set(s->display.get(), 0, 0);
    Indicate(s, TN5250_DISPLAY_IND_X_SYSTEM, TN5250_DISPLAY_IND_INSERT);
    s->read_opcode = TN5250_READ_NONE;
    Redraw(s);
    RedrawIndicators(s);
}

void StartOfHeader(tn5250_session* s)
{
    s->inhibit_ic = false;
    Indicate(s, TN5250_DISPLAY_IND_X_SYSTEM, 0);
    int const length = Get(s);
    if (length >= 8)
        Refuse(TN5250_NR_INVALID_SOH_LENGTH);
    tn5250_table_clear(s->table.get());
    for (int i = 0; i < length; ++i) {
        uint8_t const b = Get(s);
        if (i == 3)
            s->table->error_line = b;
    }
}

void RepeatToAddress(tn5250_session* s)
{
    int row = 0, column = 0;
    Address(s, &row, &column);
    uint8_t const c = Get(s);
    tn5250_display* d = s->display.get();
    int const end = row * d->w + column;
    int const at = d->cy * d->w + d->cx;
    if (end < at)
        Refuse(TN5250_NR_RA_BEFORE_ADDRESS);
    for (int i = at; i <= end; ++i)
        WriteData(s, c);
}

void StartOfField(tn5250_session* s)
{
    Indicate(s, TN5250_DISPLAY_IND_X_SYSTEM, 0);
    tn5250_display* d = s->display.get();
    tn5250_table* t = s->table.get();
    // The order's bytes read here, the read position kept at hand (put
    // back at the end; a negative response drops the rest anyway).
    tn5250_record* r = s->record.get();
    uint8_t const* const bytes = r->data.data();
    size_t const size = r->data.size();
    size_t i = r->cur;
    auto next = [&]() __attribute__((always_inline)) -> uint8_t {
        if (i >= size) {
            r->cur = i;
            tn5250_record_premature();
        }
        return bytes[i++];
    };
    uint8_t b = next();
    if (tn5250_attribute(b)) {
        // An output field: its attribute alone.
        tn5250_display_addch(d, b);
        next();
        next();
        r->cur = i;
        return;
    }
    uint16_t const ffw = static_cast<uint16_t>(b << 8 | next());
    uint16_t fcw = 0;
    for (b = next(); !tn5250_attribute(b); b = next())
        fcw = static_cast<uint16_t>(b << 8 | next());
    uint8_t const attribute = b;
    int const high = next();
    int const length = high << 8 | next();
    r->cur = i;
    // The field begins after its attribute: with the attribute on the
    // screen's last position it would begin past the screen's end (the
    // address would wrap to the first row and put the field there).
    int const total = d->w * d->h;
    int const start = d->cy * d->w + d->cx + 1;
    if (start >= total || start + length > total)
        Refuse(TN5250_NR_SF_PAST_END);
    tn5250_display_addch(d, attribute);
    // The field that covers the field's first position (the cursor's now).
    uint16_t const* const covered = tn5250_table_coverage(t);
    uint16_t const here = covered[start];
    tn5250_field* f = here ? t->fields[here - 1u].get() : nullptr;
    if (!f) {
        // A new field needs room of its own: positions, none of them
        // another field's (so the fields, and what a saved screen keeps of
        // them, never outgrow the screen).
        if (length == 0)
            Refuse(TN5250_NR_SF_PAST_END);
        if (!tn5250_coverage_all(covered + start, length, 0))
            Refuse(TN5250_NR_SF_PAST_END);
        auto made = tn5250_table_new_field(t);
        made->FFW = ffw;
        made->FCW = fcw;
        made->attribute = attribute;
        made->length = length;
        made->start_row = d->cy + 1;
        made->start_col = d->cx + 1;
        made->data.assign(static_cast<size_t>(length), 0);
        f = made.get();
        tn5250_table_add_new_field(t, std::move(made));
    } else if (tn5250_field_start_pos(f) == start) {
        f->FFW = ffw;
        f->attribute = attribute;
    } else {
        // Inside a field that starts elsewhere: that field stays as it is.
        return;
    }
    // The normal attribute after the field's end (wrapping to the first
    // position), the cursor staying at the field's start (just after its
    // attribute).
    int const end = start + f->length;
    d->buf[static_cast<size_t>(end < total ? end : end % total)] = 0x20;
    if (ffw & TN5250_FIELD_MODIFIED)
        t->MasterMDT = true;
}

void WriteToDisplay(tn5250_session* s)
{
    uint8_t const cc1 = Get(s);
    uint8_t const cc2 = Get(s);
    tn5250_table* t = s->table.get();
    int const what = cc1 & 0xE0;
    if (what != 0)
        Indicate(s, TN5250_DISPLAY_IND_X_SYSTEM, 0);
    // Nulling looks at the modified tags before any reset.
    bool const nullModified = what == 0x80 || what == 0xC0;
    bool const nullAll = what == 0xA0 || what == 0xE0;
    bool const resetNonBypass = what == 0x40 || what == 0xA0 || what == 0xC0;
    bool const resetAll = what == 0x60 || what == 0xE0;
    for (auto& f : t->fields) {
        bool const bypass = tn5250_field_is_bypass(f.get());
        if (!bypass && (nullAll || (nullModified && tn5250_field_mdt(f.get())))) {
            std::fill(f->data.begin(), f->data.end(), 0);
            tn5250_field_update_display(f.get());
        }
        if (resetAll || (resetNonBypass && !bypass))
            f->FFW &= static_cast<uint16_t>(~TN5250_FIELD_MODIFIED);
    }
    if (resetAll || resetNonBypass)
        t->MasterMDT = false;

    tn5250_display* d = s->display.get();
    tn5250_record* r = s->record.get();
    uint8_t const* const bytes = r->data.data();
    size_t const size = r->data.size();
    while (r->cur < size) {
        size_t const at = r->cur;
        uint8_t const c = bytes[at];
        // The orders' common cases, the record's bytes looked at directly:
        // data up to the next order, and a buffer address the record holds
        // whole.
        if (c >= 0x20 || !kOrder[c]) {
            DataRun(s);
            continue;
        }
        if (c == ORD_SBA && size - at >= 3) {
            int const row = bytes[at + 1], column = bytes[at + 2];
            r->cur = at + 3;
            if (row < 1 || column < 1 || row > d->h || column > d->w)
                Refuse(TN5250_NR_INVALID_ROW_COL);
            d->cy = row - 1;
            d->cx = column - 1;
            continue;
        }
        r->cur = at + 1;
        switch (c) {
        case ORD_ESC:
            tn5250_record_unget_byte(r);
            goto orders_done;
        case ORD_SOH:
            StartOfHeader(s);
            break;
        case ORD_RA:
            RepeatToAddress(s);
            break;
        case ORD_SBA: {
            int row = 0, column = 0;
            Address(s, &row, &column);
            tn5250_display_cursor_set(d, row, column);
            break;
        }
        case ORD_IC: {
            int row = 0, column = 0;
            Address(s, &row, &column);
            tn5250_display_set_temp_ic(d, row, column);
            s->inhibit_ic = true;
            break;
        }
        case ORD_SF:
            StartOfField(s);
            break;
        default:
            break;
        }
    }
orders_done:
    if (!s->inhibit_ic) {
        int const first = tn5250_table_first_field(t);
        if (tn5250_field const* f = first >= 0 ? tn5250_table_field_n(t, first) : nullptr) {
            tn5250_display_cursor_set(d, f->start_row - 1, f->start_col - 1);
            tn5250_table_set_current_field(t, first);
        } else {
            tn5250_display_goto_ic(d);
        }
    } else {
        tn5250_display_goto_ic(d);
        tn5250_table_set_current_field(t, tn5250_table_field_number(t, d->cy, d->cx));
    }
    // CC2, bit 0x01 first: message waiting on (0x01) or off (0x02), the
    // alarm (0x04), unlock (0x08); the cursor bits 0x10 to 0x40 have no
    // meaning here.
    if (cc2 & 0x01)
        Indicate(s, TN5250_DISPLAY_IND_MESSAGE_WAITING, 0);
    else if (cc2 & 0x02)
        Indicate(s, 0, TN5250_DISPLAY_IND_MESSAGE_WAITING);
    if (cc2 & 0x04)
        app_beep(s->owner);
    if (cc2 & 0x08)
        Indicate(s, 0, TN5250_DISPLAY_IND_X_SYSTEM);
    Redraw(s);
    RedrawIndicators(s);
}

void WriteErrorCode(tn5250_session* s)
{
    tn5250_display* d = s->display.get();
    int row = s->table->error_line;
    if (row < 1 || row > d->h)
        row = d->h;
    // The screen from before the first of several messages is the one
    // Reset brings back: a later message saves nothing (its save would
    // hold the first message, and take a slot that nothing frees); it
    // goes over the error row as it was before the first.
    if (!s->error_code) {
        s->error_code = true;
        s->error_slot = tn5250_session_save_screen(s) ? s->last_save[2] : 0;
    } else if (tn5250_display const* before = s->error_slot ? s->saved[static_cast<size_t>(s->error_slot)].get() : nullptr;
               before && before->w == d->w && before->h == d->h) {
        size_t const at = static_cast<size_t>(row - 1) * static_cast<size_t>(d->w);
        std::copy_n(before->buf.begin() + static_cast<long>(at), d->w, d->buf.begin() + static_cast<long>(at));
    }
    int const cx = d->cx, cy = d->cy;
    int newRow = -1, newColumn = -1;
    tn5250_display_cursor_set(d, row - 1, 0);
    tn5250_record* r = s->record.get();
    while (!tn5250_record_is_chain_end(r)) {
        uint8_t const c = Get(s);
        if (c == ORD_ESC) {
            tn5250_record_unget_byte(r);
            break;
        }
        if (c == ORD_IC) {
            Address(s, &newRow, &newColumn);
            continue;
        }
        tn5250_display_addch(d, c);
    }
    if (newRow >= 0)
        tn5250_display_cursor_set(d, newRow, newColumn);
    else
        tn5250_display_cursor_set(d, cy, cx);
    Indicate(s, TN5250_DISPLAY_IND_INHIBIT, 0);
    s->read_opcode = TN5250_READ_NONE;
    Redraw(s);
    RedrawIndicators(s);
}

void Roll(tn5250_session* s)
{
    uint8_t const direction = Get(s);
    int const top = Get(s);
    int const bottom = Get(s);
    int const count = direction & 0x1F;
    if (count == 0)
        return;
    tn5250_display* d = s->display.get();
    if (top < 1 || bottom > d->h || top > bottom)
        Refuse(TN5250_NR_INVALID_ROLL);
    tn5250_display_roll(d, top - 1, bottom - 1, (direction & 0x80) ? count : -count);
    Redraw(s);
}

void ReadCommand(tn5250_session* s, int command)
{
    Get(s);
    Get(s);
    Indicate(s, 0, TN5250_DISPLAY_IND_X_SYSTEM | TN5250_DISPLAY_IND_X_CLOCK);
    if (s->read_opcode != TN5250_READ_NONE && !s->error_code)
        Indicate(s, 0, TN5250_DISPLAY_IND_INHIBIT);
    s->read_opcode = command;
    RedrawIndicators(s);
    if (command != TN5250_READ_INPUT)
        tn5250_session_check_pco(s);
}

void ReadScreen(tn5250_session* s)
{
    SendBytes(s, s->display->buf, TN5250_OPCODE_NOOP);
}

void WriteStructuredField(tn5250_session* s)
{
    tn5250_record* r = s->record.get();
    size_t const start = r->cur;
    int const length = Get16(s);
    if (length < 5 || start + static_cast<size_t>(length) > r->data.size())
        Refuse(TN5250_NR_INVALID_SF_LENGTH);
    uint8_t const cls = Get(s);
    uint8_t const type = Get(s);
    if (cls != 0xD9 || type != 0x70)
        Refuse(TN5250_NR_INVALID_SF_CLASS_TYPE);
    tn5250_stream_query_reply(s->stream.get());
    r->cur = start + static_cast<size_t>(length);
}

void RestoreScreen(tn5250_session* s)
{
    int slot = Get(s);
    int id = Get(s);
    if (s->error_code) {
        slot = s->last_save[2];
        id = s->last_save[3];
    }
    if (!tn5250_session_restore_screen(s, slot, id))
        Refuse(TN5250_NR_BAD_RESTORE);
}

} // namespace

std::unique_ptr<tn5250_session> tn5250_session_new(PELTRA* owner, tn5250_curses* screen)
{
    auto s = std::make_unique<tn5250_session>();
    s->owner = owner;
    s->screen = screen;
    s->display = tn5250_display_new(owner, screen, 80, 24);
    s->table = tn5250_table_new(owner, s->display.get());
    return s;
}

void tn5250_session_destroy(std::unique_ptr<tn5250_session>& s)
{
    LOGIT("[5250SS] SS.2\n");
    s.reset();
    LOGIT("[5250SS] SS.2 done\n");
}

void tn5250_session_set_terminal(tn5250_session* s, std::unique_ptr<tn5250_terminal> terminal)
{
    s->terminal = std::move(terminal);
}

void tn5250_session_set_stream(tn5250_session* s, std::unique_ptr<tn5250_stream> stream)
{
    s->stream = std::move(stream);
    tn5250_session_update(s);
    tn5250_session_update_indicators(s);
}

void tn5250_session_update(tn5250_session* s)
{
    if (s->terminal)
        tn5250_terminal_update(s->terminal.get(), s->display.get());
}

void tn5250_session_update_indicators(tn5250_session* s)
{
    if (s->terminal)
        tn5250_terminal_update_indicators(s->terminal.get(), s->display.get());
}

void tn5250_session_redraw(tn5250_session* s)
{
    if (tPending)
        tPending->Display = true;
    else
        tn5250_session_update(s);
}

void tn5250_session_redraw_indicators(tn5250_session* s)
{
    if (tPending)
        tPending->Indicators = true;
    else
        tn5250_session_update_indicators(s);
}

void tn5250_session_draw_pending(tn5250_session* s)
{
    if (!tPending || !s->terminal || !(tPending->Display || tPending->Indicators))
        return;
    if (tPending->Display)
        tn5250_terminal_update(s->terminal.get(), s->display.get(), false);
    tn5250_terminal_update_indicators(s->terminal.get(), s->display.get(), false);
    curses_refresh(s->screen, false);
    tPending->Display = tPending->Indicators = false;
}

TN5250_REDRAWSCOPE::TN5250_REDRAWSCOPE(tn5250_session* s) : S(s), Outer(tPending)
{
    tPending = Outer ? Outer : &Own;
}

TN5250_REDRAWSCOPE::~TN5250_REDRAWSCOPE()
{
    tPending = Outer;
    if (Outer || !S->terminal || !(Own.Display || Own.Indicators))
        return;
    // One refresh for both.
    if (Own.Display)
        tn5250_terminal_update(S->terminal.get(), S->display.get(), false);
    tn5250_terminal_update_indicators(S->terminal.get(), S->display.get(), false);
    curses_refresh(S->screen, false);
}

bool tn5250_session_typeahead_ready(tn5250_session const* s)
{
    return s->ta_head != s->ta_tail && !(s->display->indicators & TN5250_DISPLAY_IND_X_SYSTEM);
}

int tn5250_session_handle_event(tn5250_session* s)
{
    if (tn5250_session_typeahead_ready(s)) {
        LOGIF(8, "[5250CS] HandleEvent type-ahead data process\n");
        int const key = s->typeahead[static_cast<size_t>(s->ta_head)];
        s->ta_head = (s->ta_head + 1) % TN5250_TYPEAHEAD;
        TN5250_REDRAWSCOPE redraw(s);
        tn5250_session_handle_key(s, key);
        return 0;
    }
    int const event = tn5250_terminal_waitevent(s->terminal.get(), s->stream.get());
    if (event & TN5250_TERMINAL_EVENT_DATA) {
        // Each record is taken as soon as it is whole (while its bytes are
        // at hand), the screen drawn once at the end.
        TN5250_REDRAWSCOPE redraw(s);
        bool done = false;
        while (!done) {
            done = tn5250_stream_handle_receive(s->stream.get()) != 0;
            tn5250_session_handle_receive(s);
        }
    }
    if (event & TN5250_TERMINAL_EVENT_KEY)
        tn5250_session_handle_keys(s);
    return (event & TN5250_TERMINAL_EVENT_QUIT) ? 1 : 0;
}

void tn5250_session_handle_receive(tn5250_session* s)
{
    TN5250_REDRAWSCOPE redraw(s);
    while (tn5250_stream_record_count(s->stream.get()) > 0) {
        std::unique_ptr<tn5250_record> next = tn5250_stream_get_record(s->stream.get());
        if (!next)
            continue;
        if (s->record)
            tn5250_stream_recycle(s->stream.get(), std::move(s->record));
        s->record = std::move(next);
        tn5250_record* r = s->record.get();
        LOGIF(8, "[5250SS] record opcode %d, %zu bytes\n", r->opcode, r->data.size());
        switch (r->opcode) {
        case TN5250_OPCODE_INVITE:
        case TN5250_OPCODE_PUT_GET:
            s->invited = true;
            Indicate(s, 0, TN5250_DISPLAY_IND_X_CLOCK);
            RedrawIndicators(s);
            if (QORPUBLIC* host = s->owner->Host()) {
                host->WatchWait(0x1A);
                host->WatchLearn('I', 0x1A);
                host->WatchLearn('I', 0x0A);
            }
            break;
        case TN5250_OPCODE_OUTPUT_ONLY:
            if (r->flags & 0x04)
                r->cur = std::min(r->cur + 2, r->data.size());
            break;
        case TN5250_OPCODE_CANCEL_INVITE:
            Indicate(s, TN5250_DISPLAY_IND_X_CLOCK, 0);
            RedrawIndicators(s);
            tn5250_stream_send_packet(s->stream.get(), 0, 0, 0, TN5250_OPCODE_CANCEL_INVITE, nullptr);
            s->invited = false;
            break;
        case TN5250_OPCODE_TURN_ON_MSG_LIGHT:
            Indicate(s, TN5250_DISPLAY_IND_MESSAGE_WAITING, 0);
            app_beep(s->owner);
            RedrawIndicators(s);
            break;
        case TN5250_OPCODE_TURN_OFF_MSG_LIGHT:
            Indicate(s, 0, TN5250_DISPLAY_IND_MESSAGE_WAITING);
            RedrawIndicators(s);
            break;
        default:
            break;
        }
        if (!tn5250_record_is_chain_end(r))
            tn5250_session_process_stream(s);
    }
}

void tn5250_session_process_stream(tn5250_session* s)
{
    s->inhibit_ic = false;
    tn5250_record* r = s->record.get();
    try {
        while (!tn5250_record_is_chain_end(r)) {
            Get(s); // the escape
            uint8_t const command = Get(s);
            LOGIF(8, "[5250SS] command 0x%02X\n", command);
            switch (command) {
            case CMD_CLEAR_UNIT:
                ClearUnit(s, 24, 80);
                break;
            case CMD_CLEAR_UNIT_ALTERNATE: {
                uint8_t const parm = Get(s);
                if (parm != 0x00 && parm != 0x80)
                    Refuse(TN5250_NR_INVALID_CLEAR_UNIT_ALT);
                ClearUnit(s, 27, 132);
                break;
            }
            case CMD_CLEAR_FORMAT_TABLE:
                ClearFormatTable(s);
                break;
            case CMD_WRITE_TO_DISPLAY:
                WriteToDisplay(s);
                break;
            case CMD_WRITE_ERROR_CODE:
                WriteErrorCode(s);
                break;
            case CMD_ROLL:
                Roll(s);
                break;
            case CMD_SAVE_SCREEN:
                tn5250_session_save_screen(s);
                break;
            case CMD_RESTORE_SCREEN:
                RestoreScreen(s);
                break;
            case TN5250_READ_INPUT:
            case TN5250_READ_MDT:
            case TN5250_READ_MDT_ALT:
            case TN5250_READ_IMMEDIATE_ALT:
                ReadCommand(s, command);
                break;
            case TN5250_READ_IMMEDIATE: {
                int const before = s->read_opcode;
                s->read_opcode = TN5250_READ_IMMEDIATE;
                tn5250_session_send_fields(s, 0);
                s->read_opcode = before;
                break;
            }
            case CMD_READ_SCREEN:
                ReadScreen(s);
                break;
            case CMD_WRITE_STRUCTURED_FIELD:
                WriteStructuredField(s);
                break;
            default:
                Refuse(TN5250_NR_INVALID_COMMAND);
            }
        }
    } catch (NEGATIVE const& n) {
        LOGIT("[5250SS] negative response %08X\n", n.Code);
        tn5250_session_send_error(s, n.Code);
        tn5250_record_skip_to_end(r);
    } catch (TN5250_PREMATURE const&) {
        LOGIT("[5250SS] record ended in the middle of a command\n");
        tn5250_session_send_error(s, TN5250_NR_PREMATURE_END);
        tn5250_record_skip_to_end(r);
    }
}

void tn5250_session_send_error(tn5250_session* s, uint32_t code)
{
    uint8_t const data[4] = {static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                             static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    tn5250_stream_send_packet(s->stream.get(), 4, 0, TN5250_FLAG_ERR, TN5250_OPCODE_NOOP, data);
}

void tn5250_session_send_fields(tn5250_session* s, int aid)
{
    tn5250_display* d = s->display.get();
    tn5250_table* t = s->table.get();
    std::vector<uint8_t> data{static_cast<uint8_t>(d->cy + 1), static_cast<uint8_t>(d->cx + 1),
                              static_cast<uint8_t>(aid)};
    switch (s->read_opcode) {
    case TN5250_READ_INPUT:
    case TN5250_READ_IMMEDIATE:
        if (t->MasterMDT) {
            for (auto const& f : t->fields) {
                for (uint8_t b : f->data)
                    data.push_back(b == 0 ? 0x40 : b);
            }
        }
        break;
    case TN5250_READ_MDT:
    case TN5250_READ_MDT_ALT:
    case TN5250_READ_IMMEDIATE_ALT:
        for (auto const& f : t->fields) {
            if (!tn5250_field_mdt(f.get()))
                continue;
            data.push_back(0x11);
            data.push_back(static_cast<uint8_t>(f->start_row));
            data.push_back(static_cast<uint8_t>(f->start_col));
            bool const sign = tn5250_field_is_signed_num(f.get()) && f->length > 0;
            int n = sign ? f->length - 1 : f->length;
            // A minus in the sign position goes as the zone of the digit
            // before it.
            bool const minus = sign && n > 0 && f->data[static_cast<size_t>(f->length - 1)] == 0x60 &&
                               f->data[static_cast<size_t>(n - 1)] >= 0xF0 && f->data[static_cast<size_t>(n - 1)] <= 0xF9;
            while (n > 0 && f->data[static_cast<size_t>(n - 1)] == 0)
                --n;
            for (int i = 0; i < n; ++i) {
                uint8_t b = f->data[static_cast<size_t>(i)];
                if (b == 0 && s->read_opcode == TN5250_READ_MDT)
                    b = 0x40;
                if (minus && i == f->length - 2)
                    b = static_cast<uint8_t>(0xD0 | (b & 0x0F));
                data.push_back(b);
            }
        }
        break;
    default:
        break;
    }
    s->read_opcode = TN5250_READ_NONE;
    tn5250_display_indicator_clear(d, TN5250_DISPLAY_IND_INSERT);
    RedrawIndicators(s);
    SendBytes(s, data, TN5250_OPCODE_PUT_GET);
}

bool tn5250_session_save_screen(tn5250_session* s)
{
    int slot = 1;
    while (slot < TN5250_SAVESLOTS && s->saved[static_cast<size_t>(slot)])
        ++slot;
    if (slot == TN5250_SAVESLOTS) {
        LOGIT("[5250SS] save screen: all %d slots in use; nothing saved\n", TN5250_SAVESLOTS - 1);
        return false;
    }
    s->saved[static_cast<size_t>(slot)] = tn5250_display_copy(s->display.get());
    int const id = tn5250_table_save(s->table.get());
    s->last_save[0] = 0x04;
    s->last_save[1] = 0x12;
    s->last_save[2] = static_cast<uint8_t>(slot);
    s->last_save[3] = static_cast<uint8_t>(id);
    if (!s->error_code)
        tn5250_stream_send_packet(s->stream.get(), 4, 0, 0, TN5250_OPCODE_SAVE_SCREEN, s->last_save);
    return true;
}

bool tn5250_session_restore_screen(tn5250_session* s, int slot, int id)
{
    if (slot < 1 || slot >= TN5250_SAVESLOTS || !s->saved[static_cast<size_t>(slot)] ||
        !tn5250_table_has_saved(s->table.get(), id)) {
        LOGIT("[5250SS] restore screen %d/%d: nothing saved there\n", slot, id);
        return false;
    }
    std::unique_ptr<tn5250_display> saved = std::move(s->saved[static_cast<size_t>(slot)]);
    tn5250_display* d = s->display.get();
    bool const resized = saved->w != d->w || saved->h != d->h;
    // The indicators are the keyboard's state now, not the screen's: a
    // screen saved while the host worked would otherwise bring its system
    // wait back with it, and the keys after a Reset would wait for a read
    // that has already come.
    int const indicators = d->indicators;
    *d = *saved;
    d->indicators = indicators;
    if (resized)
        curses_resizeterm(s->screen, d->h + 1, d->w);
    tn5250_table_restore(s->table.get(), id);
    s->error_code = false;
    s->error_slot = 0;
    Redraw(s);
    RedrawIndicators(s);
    return true;
}

void tn5250_stream_query_reply(tn5250_stream* s)
{
    static uint8_t const reply[61] = {
        0x00, 0x00,                                           // cursor row and column
        0x88,                                                 // aid: an inbound structured field
        0x00, 0x3A,                                           // length 58
        0xD9, 0x70,                                           // query reply
        0x80,                                                 // flag
        0x06, 0x00,                                           // controller hardware class
        0x01, 0x01, 0x00,                                     // controller code level
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       // reserved
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       //
        0x01,                                                 // a display station
        0xF5, 0xF2, 0xF5, 0xF1,                               // device type "5251"
        0xF0, 0xF1, 0xF1,                                     // model "011"
        0x02,                                                 // keyboard
        0x00, 0x00, 0x00, 0x61, 0x50,                         // extended keyboard, serial number
        0x00, 0x01,                                           //
        0x00, 0x00, 0x00, 0x00,                               //
        0x01, 0x10,                                           //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    tn5250_stream_send_packet(s, sizeof reply, 0, 0, TN5250_OPCODE_NOOP, reply);
}
