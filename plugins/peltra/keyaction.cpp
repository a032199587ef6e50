// What the keys do on the 5250 screen: the key loop with the type-ahead
// queue, and each key's action on the cursor, the input fields and the
// host (aid keys, Attn, System Request, Print, Record Backspace).
#include "plugins/peltra/codepage.h"
#include "plugins/peltra/keys.h"
#include "plugins/peltra/peltra.h"
#include "plugins/peltra/screen.h"
#include "plugins/peltra/session.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <vector>

namespace {

// To inhibit: the input-inhibited indicator, which only Reset clears.
void Inhibit(tn5250_session* s)
{
    tn5250_display_indicator_set(s->display.get(), TN5250_DISPLAY_IND_INHIBIT);
    tn5250_session_redraw_indicators(s);
}

void Send(tn5250_session* s, std::vector<uint8_t> const& data, uint8_t flags)
{
    tn5250_stream_send_packet(s->stream.get(), static_cast<int>(data.size()), 0, flags, TN5250_OPCODE_NOOP,
                              data.empty() ? nullptr : data.data());
}

// A packet of opcode 0 with the cursor's row and column (1-based) and a
// code: Print, Record Backspace.
void SendAtCursor(tn5250_session* s, uint8_t code)
{
    tn5250_display const* d = s->display.get();
    Send(s, {static_cast<uint8_t>(d->cy + 1), static_cast<uint8_t>(d->cx + 1), code}, 0);
}

// The input field under the cursor that takes keys (none for a bypass
// field).
tn5250_field* InputField(tn5250_session* s)
{
    tn5250_display const* d = s->display.get();
    tn5250_field* f = tn5250_table_field_yx(s->table.get(), d->cy, d->cx);
    return f && !tn5250_field_is_bypass(f) ? f : nullptr;
}

void CursorTo(tn5250_session* s, int pos)
{
    tn5250_display* d = s->display.get();
    tn5250_display_cursor_set(d, pos / d->w, pos % d->w);
}

// The cursor to the start of field number n (none: stays), which becomes
// current.
void ToField(tn5250_session* s, int n)
{
    tn5250_field* f = n >= 0 ? tn5250_table_field_n(s->table.get(), n) : nullptr;
    if (!f)
        return;
    CursorTo(s, tn5250_field_start_pos(f));
    tn5250_table_set_current_field(s->table.get(), n);
}

void MakeCurrent(tn5250_session* s)
{
    tn5250_display const* d = s->display.get();
    tn5250_table_set_current_field(s->table.get(), tn5250_table_field_number(s->table.get(), d->cy, d->cx));
}

void Aid(tn5250_session* s, uint8_t aid)
{
    // The log and the scroll-back get the screen as it shows, keys typed in
    // this step included.
    tn5250_session_draw_pending(s);
    app_onsend(s->owner);
    tn5250_display_indicator_set(s->display.get(), TN5250_DISPLAY_IND_X_SYSTEM);
    tn5250_session_redraw_indicators(s);
    tn5250_session_send_fields(s, aid);
}

bool Numeric(tn5250_field const* f)
{
    int const type = tn5250_field_type(f);
    return type == TN5250_FIELD_NUM_ONLY || type == TN5250_FIELD_SIGNED_NUM;
}

void Home(tn5250_session* s)
{
    tn5250_display* d = s->display.get();
    int row = 0, column = 0;
    if (s->inhibit_ic) {
        row = d->tcy;
        column = d->tcx;
    } else if (tn5250_field const* f = tn5250_table_field_n(s->table.get(), tn5250_table_first_field(s->table.get()))) {
        row = f->start_row - 1;
        column = f->start_col - 1;
    }
    if (d->cy == row && d->cx == column) {
        SendAtCursor(s, TN5250_AID_RECORD_BACKSPACE);
        return;
    }
    tn5250_display_cursor_set(d, row, column);
    MakeCurrent(s);
}

void NewLine(tn5250_session* s)
{
    tn5250_display* d = s->display.get();
    tn5250_table* t = s->table.get();
    if (t->fields.empty())
        return;
    int const row = d->cy + 1 == d->h ? 0 : d->cy + 1;
    tn5250_display_cursor_set(d, row, 0);
    if (!InputField(s))
        ToField(s, tn5250_table_next_field2(t, row, 0));
    MakeCurrent(s);
    tn5250_session_redraw(s);
}

void Backspace(tn5250_session* s)
{
    tn5250_field* f = InputField(s);
    if (!f) {
        Inhibit(s);
        return;
    }
    tn5250_display* d = s->display.get();
    if (tn5250_field_count_left(f, d->cy, d->cx) > 0) {
        tn5250_display_left(d);
        return;
    }
    // From the first position to the previous field's last one.
    tn5250_table* t = s->table.get();
    tn5250_table_set_current_field(t, f->id);
    int const n = tn5250_table_prev_field(t);
    if (tn5250_field const* prev = tn5250_table_field_n(t, n)) {
        CursorTo(s, tn5250_field_end_pos(prev));
        tn5250_table_set_current_field(t, n);
    }
}

void Delete(tn5250_session* s)
{
    tn5250_field* f = InputField(s);
    if (!f) {
        Inhibit(s);
        return;
    }
    tn5250_display const* d = s->display.get();
    tn5250_table_del_char(s->table.get(), d->cy, d->cx);
    tn5250_field_update_display(f);
    tn5250_session_redraw(s);
}

// Field Exit, Field+ and Field-.
void FieldExit(tn5250_session* s, int key)
{
    tn5250_field* f = InputField(s);
    if (!f || (key == K_FIELDMINUS && !Numeric(f))) {
        Inhibit(s);
        return;
    }
    tn5250_display const* d = s->display.get();
    tn5250_table* t = s->table.get();
    std::vector<uint8_t> const before = f->data;
    uint16_t const ffw = f->FFW;
    bool const masterMDT = t->MasterMDT;
    tn5250_table_field_exit(t, d->cy, d->cx);
    if (key == K_FIELDMINUS && tn5250_field_type(f) == TN5250_FIELD_NUM_ONLY) {
        // The minus goes into the zone of the units digit, the data's last
        // (tn5250_field_set_minus_zone): without a digit there the key is
        // refused and the field kept.
        int const units = tn5250_field_units(f);
        uint8_t const last = units >= 0 ? f->data[static_cast<size_t>(units)] : 0;
        if (last < 0xF0 || last > 0xF9) {
            f->data = before;
            f->FFW = ffw;
            t->MasterMDT = masterMDT;
            tn5250_field_update_display(f);
            tn5250_session_redraw(s);
            Inhibit(s);
            return;
        }
    }
    if (Numeric(f)) {
        if (key == K_FIELDMINUS)
            tn5250_field_set_minus_zone(f);
        else if (key == K_FIELDPLUS)
            tn5250_field_set_plus_zone(f);
    }
    tn5250_table_set_current_field(t, f->id);
    ToField(s, tn5250_table_next_field(t));
    tn5250_session_redraw(s);
    if (f->FFW & TN5250_FIELD_AUTO_ENTER)
        Aid(s, TN5250_AID_ENTER);
}

// Whether a field of that shift takes the character (a byte of the host
// page).
bool Takes(PELTRA const* owner, tn5250_field const* f, uint8_t c)
{
    bool const digit = c >= '0' && c <= '9';
    switch (tn5250_field_type(f)) {
    case TN5250_FIELD_ALPHA_SHIFT:
    case TN5250_FIELD_NUM_SHIFT:
    case TN5250_FIELD_KATA_SHIFT:
    case TN5250_FIELD_MAG_READER:
        return true;
    case TN5250_FIELD_ALPHA_ONLY:
        return tn5250_isalpha(owner, c) || c == ',' || c == '-' || c == '.' || c == ' ';
    case TN5250_FIELD_NUM_ONLY:
        return digit || c == ' ' || c == '+' || c == ',' || c == '-' || c == '.';
    case TN5250_FIELD_DIGIT_ONLY:
    case TN5250_FIELD_SIGNED_NUM:
        return digit;
    default:
        return false;
    }
}

void Character(tn5250_session* s, int key)
{
    tn5250_field* f = InputField(s);
    if (!f) {
        Inhibit(s);
        return;
    }
    if ((key == '+' || key == '-') && Numeric(f)) {
        FieldExit(s, key == '+' ? K_FIELDPLUS : K_FIELDMINUS);
        return;
    }
    tn5250_display* d = s->display.get();
    // The last position of a signed-numeric field is its sign's (Field
    // Exit, Field+ and Field- set it), which the answer never sends as a
    // digit: a character typed there would be lost.
    if (tn5250_field_is_signed_num(f) && tn5250_field_count_right(f, d->cy, d->cx) == 0) {
        Inhibit(s);
        return;
    }
    PELTRA const* owner = s->owner;
    uint8_t c = static_cast<uint8_t>(key);
    if (!Takes(owner, f, c)) {
        Inhibit(s);
        return;
    }
    if (f->FFW & TN5250_FIELD_MONOCASE)
        c = tn5250_toupper(owner, c);
    uint8_t const e = tn5250_ascii2ebcdic(owner, c);
    // Below 0x40 an EBCDIC byte is a control or an attribute, which would
    // change the screen's fields: no character of the host's page.
    if (e < 0x40 || e == 0xFF) {
        Inhibit(s);
        return;
    }
    tn5250_table* t = s->table.get();
    bool const last = tn5250_field_count_right(f, d->cy, d->cx) == 0;
    if (d->indicators & TN5250_DISPLAY_IND_INSERT) {
        // Full: no room before the sign either (in a signed-numeric field).
        int const end = tn5250_field_data_end(f);
        if (tn5250_field_is_full(f) || (end > 0 && f->data[static_cast<size_t>(end - 1)] != 0)) {
            Inhibit(s);
            return;
        }
        tn5250_table_ins_char(t, d->cy, d->cx, e);
        tn5250_field_update_display(f);
    } else {
        tn5250_table_put_char(t, d->cy, d->cx, e);
        d->buf[static_cast<size_t>(d->cy) * d->w + d->cx] = e;
    }
    tn5250_session_redraw(s);
    if (!last) {
        tn5250_display_right(d, 1);
        return;
    }
    if (f->FFW & TN5250_FIELD_AUTO_ENTER) {
        Aid(s, TN5250_AID_ENTER);
        return;
    }
    tn5250_table_set_current_field(t, f->id);
    ToField(s, tn5250_table_next_field(t));
}

} // namespace

bool tn5250_session_typeahead(tn5250_session const* s)
{
    return s->ta_head != s->ta_tail;
}

void tn5250_session_handle_keys(tn5250_session* s)
{
    LOGIF(8, "[5250CS] HandleKeys: begin\n");
    TN5250_REDRAWSCOPE redraw(s);
    tn5250_display* d = s->display.get();
    for (int key; (key = tn5250_terminal_getkey(s->terminal.get())) != -1;) {
        if (!(d->indicators & TN5250_DISPLAY_IND_X_SYSTEM)) {
            tn5250_session_handle_key(s, key);
            continue;
        }
        LOGIF(8, "[5250CS] HandleKeys: in loop with x-system.\n");
        // System Request and Attn are the keys for a host that is busy:
        // they go at once, as Reset does.
        if (key == K_SYSREQ || key == K_ATTN || key == K_RESET) {
            s->ta_head = s->ta_tail = 0;
            tn5250_session_handle_key(s, key);
            break;
        }
        int const next = (s->ta_tail + 1) % TN5250_TYPEAHEAD;
        if (next == s->ta_head) {
            app_beep(s->owner);
            continue;
        }
        s->typeahead[static_cast<size_t>(s->ta_tail)] = key;
        s->ta_tail = next;
        LOGIF(8, "[5250CS] HandleKeys: added key to x-system buffer\n");
    }
    tn5250_session_redraw(s);
    tn5250_session_redraw_indicators(s);
    LOGIF(8, "[5250CS] HandleKeys: end\n");
}

void tn5250_session_handle_key(tn5250_session* s, int key)
{
    LOGIF(TN5250_LOGKEYS, "[5250CS] HandleKey: entered with key %d.\n", key);
    tn5250_display* d = s->display.get();
    tn5250_table* t = s->table.get();
    if (d->indicators & TN5250_DISPLAY_IND_INHIBIT) {
        if (key != K_RESET) {
            app_beep(s->owner);
            return;
        }
        tn5250_display_indicator_clear(d, TN5250_DISPLAY_IND_INHIBIT);
        if (s->error_code)
            tn5250_session_restore_screen(s, s->last_save[2], s->last_save[3]);
        tn5250_session_redraw(s);
        tn5250_session_redraw_indicators(s);
        return;
    }
    if (uint8_t const aid = tn5250_aid_of_key(key)) {
        Aid(s, aid);
        return;
    }
    switch (key) {
    case K_ATTN:
        s->read_opcode = TN5250_READ_NONE;
        Send(s, {}, TN5250_FLAG_ATN);
        break;
    case K_SYSREQ:
        s->read_opcode = TN5250_READ_NONE;
        Send(s, {}, TN5250_FLAG_SRQ);
        break;
    case K_PRINT:
        SendAtCursor(s, TN5250_AID_PRINT);
        break;
    case K_HOME:
        Home(s);
        break;
    case K_TAB: {
        ToField(s, tn5250_table_next_field2(t, d->cy, d->cx));
        break;
    }
    case K_BACKTAB: {
        tn5250_field const* f = tn5250_table_field_yx(t, d->cy, d->cx);
        if (f && tn5250_field_count_left(f, d->cy, d->cx) > 0)
            ToField(s, f->id);
        else
            ToField(s, tn5250_table_prev_field2(t, d->cy, d->cx));
        break;
    }
    case K_LEFT:
        tn5250_display_left(d);
        MakeCurrent(s);
        break;
    case K_RIGHT:
        tn5250_display_right(d, 1);
        break;
    case K_UP:
        tn5250_display_up(d);
        MakeCurrent(s);
        break;
    case K_DOWN:
        tn5250_display_down(d);
        MakeCurrent(s);
        break;
    case K_NEWLINE:
        NewLine(s);
        break;
    case K_END: {
        tn5250_field const* f = tn5250_table_field_yx(t, d->cy, d->cx);
        if (!f) {
            Inhibit(s);
            break;
        }
        int const after = std::min(tn5250_field_count_eof(f), f->length - 1);
        CursorTo(s, tn5250_field_start_pos(f) + after);
        break;
    }
    case K_BACKSPACE:
        Backspace(s);
        break;
    case K_DELETE:
        Delete(s);
        break;
    case K_INSERT:
        if (d->indicators & TN5250_DISPLAY_IND_INSERT)
            tn5250_display_indicator_clear(d, TN5250_DISPLAY_IND_INSERT);
        else
            tn5250_display_indicator_set(d, TN5250_DISPLAY_IND_INSERT);
        tn5250_session_redraw_indicators(s);
        break;
    case K_RESET:
        tn5250_display_indicator_clear(d, TN5250_DISPLAY_IND_INHIBIT);
        tn5250_session_redraw_indicators(s);
        break;
    case K_FIELDEXIT:
    case K_FIELDPLUS:
    case K_FIELDMINUS:
        FieldExit(s, key);
        break;
    case K_REFRESH:
    case K_CLEAR:
    case K_ERASE:
    case K_DUPLICATE:
        break;
    default:
        if (key >= 32 && key <= 255)
            Character(s, key);
        break;
    }
}
