#include "plugins/peltra/display.h"

#include "plugins/peltra/screen.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <cstring>

namespace {

int Cells(tn5250_display const* d)
{
    return d->w * d->h;
}

// The linear position moved by n, wrapping over the whole screen.
int Wrap(tn5250_display const* d, long pos)
{
    long const total = Cells(d);
    if (total <= 0)
        return 0;
    pos %= total;
    return static_cast<int>(pos < 0 ? pos + total : pos);
}

} // namespace

std::unique_ptr<tn5250_display> tn5250_display_new(PELTRA* owner, tn5250_curses* screen, int width, int height)
{
    auto d = std::make_unique<tn5250_display>();
    d->owner = owner;
    d->screen = screen;
    tn5250_display_set_size(d.get(), height, width);
    return d;
}

std::unique_ptr<tn5250_display> tn5250_display_copy(tn5250_display const* d)
{
    return std::make_unique<tn5250_display>(*d);
}

void tn5250_display_set_size(tn5250_display* d, int rows, int columns)
{
    d->w = std::max(columns, 1);
    d->h = std::max(rows, 1);
    d->buf.assign(static_cast<size_t>(d->w) * static_cast<size_t>(d->h), 0);
    d->cx = d->cy = d->tcx = d->tcy = 0;
    if (d->screen)
        curses_resizeterm(d->screen, d->h + 1, d->w);
}

void tn5250_display_clear(tn5250_display* d)
{
    std::fill(d->buf.begin(), d->buf.end(), 0);
    d->cx = d->cy = d->tcx = d->tcy = 0;
}

void tn5250_display_right(tn5250_display* d, int n)
{
    int const pos = Wrap(d, static_cast<long>(d->cy) * d->w + d->cx + n);
    d->cy = pos / d->w;
    d->cx = pos % d->w;
}

void tn5250_display_left(tn5250_display* d)
{
    tn5250_display_right(d, -1);
}

void tn5250_display_up(tn5250_display* d)
{
    d->cy = d->cy == 0 ? d->h - 1 : d->cy - 1;
}

void tn5250_display_down(tn5250_display* d)
{
    d->cy = d->cy == d->h - 1 ? 0 : d->cy + 1;
}

void tn5250_display_goto_ic(tn5250_display* d)
{
    tn5250_display_cursor_set(d, d->tcy, d->tcx);
}

void tn5250_display_set_temp_ic(tn5250_display* d, int row, int column)
{
    d->tcy = std::clamp(row, 0, d->h - 1);
    d->tcx = std::clamp(column, 0, d->w - 1);
}

void tn5250_display_mvaddnstr(tn5250_display* d, int row, int column, uint8_t const* data, int n)
{
    int pos = Wrap(d, static_cast<long>(row) * d->w + column);
    int const total = Cells(d);
    for (int i = 0; i < n; ++i) {
        d->buf[static_cast<size_t>(pos)] = data[i];
        if (++pos == total)
            pos = 0;
    }
}

uint8_t tn5250_display_char_at(tn5250_display const* d, int row, int column)
{
    if (row < 0 || row >= d->h || column < 0 || column >= d->w)
        return 0;
    return d->buf[static_cast<size_t>(row) * d->w + column];
}

void tn5250_display_ins(tn5250_display* d, uint8_t c, int n)
{
    int const at = d->cy * d->w + d->cx;
    n = std::clamp(n, 0, Cells(d));
    for (int i = n - 1; i > 0; --i)
        d->buf[static_cast<size_t>(Wrap(d, at + i))] = d->buf[static_cast<size_t>(Wrap(d, at + i - 1))];
    d->buf[static_cast<size_t>(at)] = c;
    tn5250_display_right(d, 1);
}

void tn5250_display_del(tn5250_display* d, int n)
{
    int const at = d->cy * d->w + d->cx;
    n = std::clamp(n, 0, Cells(d) - 1);
    for (int i = 0; i < n; ++i)
        d->buf[static_cast<size_t>(Wrap(d, at + i))] = d->buf[static_cast<size_t>(Wrap(d, at + i + 1))];
    d->buf[static_cast<size_t>(Wrap(d, at + n))] = 0x40;
}

void tn5250_display_roll(tn5250_display* d, int top, int bottom, int lines)
{
    if (top < 0 || bottom >= d->h || top > bottom || lines == 0)
        return;
    size_t const w = static_cast<size_t>(d->w);
    auto row = [&](int r) { return d->buf.begin() + static_cast<long>(r * w); };
    if (lines < 0) {
        for (int r = top; r - lines <= bottom; ++r)
            std::copy(row(r - lines), row(r - lines) + static_cast<long>(w), row(r));
    } else {
        for (int r = bottom; r - lines >= top; --r)
            std::copy(row(r - lines), row(r - lines) + static_cast<long>(w), row(r));
    }
}

void tn5250_display_indicator_set(tn5250_display* d, int bits)
{
    d->indicators |= bits;
}

void tn5250_display_indicator_clear(tn5250_display* d, int bits)
{
    d->indicators &= ~bits;
}

// Fields.

std::unique_ptr<tn5250_field> tn5250_field_new(tn5250_display* display)
{
    auto f = std::make_unique<tn5250_field>();
    f->display = display;
    f->owner = display ? display->owner : nullptr;
    return f;
}

std::unique_ptr<tn5250_field> tn5250_field_copy(tn5250_field const* f)
{
    return std::make_unique<tn5250_field>(*f);
}

int tn5250_field_end_pos(tn5250_field const* f)
{
    return tn5250_field_start_pos(f) + f->length - 1;
}

int tn5250_field_end_row(tn5250_field const* f)
{
    return tn5250_field_end_pos(f) / f->display->w + 1;
}

int tn5250_field_end_col(tn5250_field const* f)
{
    return tn5250_field_end_pos(f) % f->display->w + 1;
}

bool tn5250_field_hit_test(tn5250_field const* f, int row, int column)
{
    int const pos = row * f->display->w + column;
    return pos >= tn5250_field_start_pos(f) && pos <= tn5250_field_end_pos(f);
}

int tn5250_field_count_left(tn5250_field const* f, int row, int column)
{
    return row * f->display->w + column - tn5250_field_start_pos(f);
}

int tn5250_field_count_right(tn5250_field const* f, int row, int column)
{
    return tn5250_field_end_pos(f) - (row * f->display->w + column);
}

uint8_t tn5250_field_get_char(tn5250_field const* f, int pos)
{
    return pos >= 0 && pos < f->length ? f->data[static_cast<size_t>(pos)] : 0;
}

void tn5250_field_put_char(tn5250_field* f, int pos, uint8_t c)
{
    if (pos >= 0 && pos < f->length)
        f->data[static_cast<size_t>(pos)] = c;
}

bool tn5250_field_is_full(tn5250_field const* f)
{
    return f->length == 0 || f->data[static_cast<size_t>(f->length - 1)] != 0;
}

int tn5250_field_count_eof(tn5250_field const* f)
{
    // Trailing nulls and blanks: the data is EBCDIC, whose blank is 0x40
    // (hosts fill their fields with it); 0x20 is kept as well.
    int n = f->length;
    while (n > 0) {
        uint8_t const b = f->data[static_cast<size_t>(n - 1)];
        if (b != 0 && b != 0x20 && b != 0x40)
            break;
        --n;
    }
    return n;
}

void tn5250_field_set_mdt(tn5250_field* f)
{
    f->FFW |= TN5250_FIELD_MODIFIED;
    if (f->table)
        f->table->MasterMDT = true;
}

void tn5250_field_update_display(tn5250_field* f)
{
    tn5250_display_mvaddnstr(f->display, f->start_row - 1, f->start_col - 1, f->data.data(), f->length);
}

void tn5250_field_shift_right_fill(tn5250_field* f, int count, uint8_t fill)
{
    int const end = tn5250_field_data_end(f);
    if (end <= 0)
        return;
    count = std::clamp(count, 0, end);
    uint8_t* d = f->data.data();
    std::memmove(d + (end - count), d, static_cast<size_t>(count));
    std::memset(d, fill, static_cast<size_t>(end - count));
}

void tn5250_field_process_adjust(tn5250_field* f, int row, int column)
{
    int const left = std::clamp(tn5250_field_count_left(f, row, column), 0, f->length);
    switch (tn5250_field_mand_fill_type(f)) {
    case TN5250_FIELD_RIGHT_ZERO:
        tn5250_field_shift_right_fill(f, left, 0xF0);
        break;
    case TN5250_FIELD_RIGHT_BLANK:
        tn5250_field_shift_right_fill(f, left, 0x40);
        break;
    case TN5250_FIELD_NO_ADJUST:
        std::fill(f->data.begin() + left, f->data.end(), 0);
        break;
    default:
        break;
    }
    tn5250_field_update_display(f);
}

namespace {

// After a zone: the cursor on the last position, the field redrawn and
// modified.
void ZoneDone(tn5250_field* f)
{
    int const end = tn5250_field_end_pos(f);
    tn5250_display_cursor_set(f->display, end / f->display->w, end % f->display->w);
    tn5250_field_update_display(f);
    tn5250_field_set_mdt(f);
}

} // namespace

void tn5250_field_set_plus_zone(tn5250_field* f)
{
    if (f->length > 0 && tn5250_field_is_signed_num(f))
        f->data[static_cast<size_t>(f->length - 1)] = 0;
    ZoneDone(f);
}

int tn5250_field_units(tn5250_field const* f)
{
    int n = f->length;
    while (n > 0 && f->data[static_cast<size_t>(n - 1)] == 0)
        --n;
    return n - 1;
}

void tn5250_field_set_minus_zone(tn5250_field* f)
{
    if (f->length > 0) {
        if (tn5250_field_type(f) == TN5250_FIELD_NUM_ONLY) {
            // The units digit: the last position, or where a field that is
            // not adjusted to the right ends its data (the nulls after it
            // go as nothing; a zone on one of them would be another
            // number).
            int const units = tn5250_field_units(f);
            uint8_t& last = f->data[static_cast<size_t>(units >= 0 ? units : f->length - 1)];
            last = static_cast<uint8_t>(0xD0 | (last & 0x0F));
        } else {
            f->data[static_cast<size_t>(f->length - 1)] = 0x60; // EBCDIC "-"
        }
    }
    ZoneDone(f);
}

char const* tn5250_field_description(tn5250_field const* f)
{
    switch (tn5250_field_type(f)) {
    case TN5250_FIELD_ALPHA_SHIFT:
        return "Alpha Shift";
    case TN5250_FIELD_ALPHA_ONLY:
        return "Alpha Only";
    case TN5250_FIELD_NUM_SHIFT:
        return "Numeric Shift";
    case TN5250_FIELD_NUM_ONLY:
        return "Numeric Only";
    case TN5250_FIELD_KATA_SHIFT:
        return "Katakana";
    case TN5250_FIELD_DIGIT_ONLY:
        return "Digits Only";
    case TN5250_FIELD_MAG_READER:
        return "Mag Reader I/O Field";
    case TN5250_FIELD_SIGNED_NUM:
        return "Signed Numeric";
    default:
        return "(?)";
    }
}

char const* tn5250_field_adjust_description(tn5250_field const* f)
{
    static char const* const names[8] = {"No Adjust",  "Reserved 1",
                                         "Reserved 2", "Reserved 3",
                                         "Reserved 4", "Right Adjust, Zero Fill",
                                         "Right Adjust, Blank Fill", "Mandatory Fill"};
    return names[tn5250_field_mand_fill_type(f)];
}

// The format table.

std::unique_ptr<tn5250_table> tn5250_table_new(PELTRA* owner, tn5250_display* display)
{
    auto t = std::make_unique<tn5250_table>();
    t->owner = owner;
    t->display = display;
    tn5250_table_clear(t.get());
    return t;
}

void tn5250_table_clear(tn5250_table* t)
{
    size_t const most = t->display ? static_cast<size_t>(t->display->w) * static_cast<size_t>(t->display->h) : 0;
    // No field covers any position: where the map is current for the
    // display's size, only the fields' positions hold anything.
    if (!t->at_stale && t->at.size() == most && most > 0 && t->at_width == t->display->w) {
        uint16_t* at = t->at.data();
        for (auto const& f : t->fields) {
            long const start = std::max<long>(tn5250_field_start_pos(f.get()), 0);
            long const stop = std::min<long>(tn5250_field_start_pos(f.get()) + static_cast<long>(f->length),
                                             static_cast<long>(most));
            if (start < stop)
                tn5250_coverage_fill(at + start, static_cast<int>(stop - start), 0);
        }
    } else {
        t->at.assign(most, 0);
        t->at_width = t->display ? t->display->w : 0;
    }
    t->at_stale = false;
    t->at_lo = t->at_hi = 0;
    // The fields go to the spare ones (no more than a screen can hold):
    // mostly the screen before took every spare one, and the list itself
    // becomes the spare ones.
    if (t->spare.empty() && t->fields.size() <= most) {
        t->spare.swap(t->fields);
    } else {
        for (auto& f : t->fields) {
            if (t->spare.size() >= most)
                break;
            t->spare.push_back(std::move(f));
        }
    }
    t->fields.clear();
    t->field_count = 0;
    t->MasterMDT = false;
    t->error_line = 25;
    t->curfield = 0;
}

std::unique_ptr<tn5250_field> tn5250_table_new_field(tn5250_table* t)
{
    if (t->spare.empty())
        return tn5250_field_new(t->display);
    std::unique_ptr<tn5250_field> f = std::move(t->spare.back());
    t->spare.pop_back();
    std::vector<uint8_t> room = std::move(f->data);
    *f = tn5250_field{};
    room.clear();
    f->data = std::move(room);
    f->display = t->display;
    f->owner = t->display ? t->display->owner : nullptr;
    return f;
}

void tn5250_table_add_field(tn5250_table* t, std::unique_ptr<tn5250_field> f)
{
    f->id = t->field_count++;
    f->table = t;
    f->display = t->display;
    t->fields.push_back(std::move(f));
    // The map takes the new field where no earlier one is (the first of
    // the list covers a position).
    tn5250_display const* d = t->display;
    size_t const cells = static_cast<size_t>(d->w) * static_cast<size_t>(d->h);
    if (t->at_stale || t->at.size() != cells || t->fields.size() > 0xFFFF) {
        t->at_stale = true;
        return;
    }
    tn5250_field const* added = t->fields.back().get();
    long const start = tn5250_field_start_pos(added);
    uint16_t const index = static_cast<uint16_t>(t->fields.size());
    uint16_t* at = t->at.data();
    long const stop = std::min(start + added->length, static_cast<long>(cells));
    tn5250_table_cover(t, std::max(start, 0L), stop);
    if (start >= 0 && start < stop && tn5250_coverage_all(at + start, static_cast<int>(stop - start), 0)) {
        // Room of its own (as a new field from the data stream has).
        tn5250_coverage_fill(at + start, static_cast<int>(stop - start), index);
        return;
    }
    uint64_t const four = index * 0x0001000100010001ull;
    for (long p = std::max(start, 0L); p < stop;) {
        // Four positions at once where no field is yet.
        uint64_t w = 0;
        if (stop - p >= 4 && (memcpy(&w, at + p, sizeof w), w == 0)) {
            memcpy(at + p, &four, sizeof four);
            p += 4;
            continue;
        }
        if (at[p] == 0)
            at[p] = index;
        ++p;
    }
}

uint16_t const* tn5250_table_remake_coverage(tn5250_table* t)
{
    tn5250_display const* d = t->display;
    size_t const cells = static_cast<size_t>(d->w) * static_cast<size_t>(d->h);
    tn5250_table* self = t;
    if (t->at_stale || t->at.size() != cells) {
        // The first field of the list that covers a position is its field.
        self->at.assign(cells, 0);
        self->at_width = d->w;
        self->at_lo = self->at_hi = 0;
        for (size_t i = t->fields.size(); i-- > 0;) {
            tn5250_field const* f = t->fields[i].get();
            long const start = tn5250_field_start_pos(f);
            tn5250_table_cover(self, std::max(start, 0L), std::min(start + f->length, static_cast<long>(cells)));
            for (long p = std::max(start, 0L); p < start + f->length && p < static_cast<long>(cells); ++p)
                self->at[static_cast<size_t>(p)] = static_cast<uint16_t>(i + 1);
        }
        self->at_stale = false;
    }
    return t->at.data();
}

int tn5250_table_field_number(tn5250_table const* t, int row, int column)
{
    tn5250_field const* f = tn5250_table_field_yx(t, row, column);
    return f ? f->id : -1;
}

tn5250_field* tn5250_table_field_n(tn5250_table const* t, int number)
{
    for (auto const& f : t->fields) {
        if (f->id == number)
            return f.get();
    }
    return nullptr;
}

tn5250_field* tn5250_table_current_field(tn5250_table const* t)
{
    return tn5250_table_field_n(t, t->curfield);
}

void tn5250_table_set_current_field(tn5250_table* t, int number)
{
    t->curfield = number;
}

int tn5250_table_first_field(tn5250_table const* t)
{
    for (auto const& f : t->fields) {
        if (!tn5250_field_is_bypass(f.get()))
            return f->id;
    }
    return -1;
}

namespace {

// From the field at index `from` in the list (or before the first with
// -1), the next (step 1) or previous (step -1) field that is not bypass,
// wrapping; `from` itself when every other one is bypass; -1 when none is
// usable at all.
int Step(tn5250_table const* t, int from, int step)
{
    int const n = static_cast<int>(t->fields.size());
    if (n == 0)
        return -1;
    int i = from;
    for (int k = 0; k < n; ++k) {
        i = ((i + step) % n + n) % n;
        if (!tn5250_field_is_bypass(t->fields[static_cast<size_t>(i)].get()))
            return t->fields[static_cast<size_t>(i)]->id;
    }
    return from >= 0 && from < n ? t->fields[static_cast<size_t>(from)]->id : -1;
}

int IndexOf(tn5250_table const* t, int number)
{
    for (size_t i = 0; i < t->fields.size(); ++i) {
        if (t->fields[i]->id == number)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

int tn5250_table_next_field(tn5250_table const* t)
{
    return Step(t, IndexOf(t, t->curfield), 1);
}

int tn5250_table_prev_field(tn5250_table const* t)
{
    int const at = IndexOf(t, t->curfield);
    return Step(t, at < 0 ? static_cast<int>(t->fields.size()) : at, -1);
}

namespace {

int Scan(tn5250_table const* t, int row, int column, int step)
{
    if (tn5250_field const* f = tn5250_table_field_yx(t, row, column)) {
        int const at = IndexOf(t, f->id);
        return Step(t, step > 0 ? at : (at < 0 ? static_cast<int>(t->fields.size()) : at), step);
    }
    tn5250_display const* d = t->display;
    int const total = d->w * d->h;
    int pos = row * d->w + column;
    for (int k = 0; k < total; ++k) {
        pos = ((pos + step) % total + total) % total;
        if (tn5250_field const* f = tn5250_table_field_yx(t, pos / d->w, pos % d->w)) {
            if (!tn5250_field_is_bypass(f))
                return f->id;
            return Step(t, IndexOf(t, f->id), step);
        }
    }
    return -1;
}

} // namespace

int tn5250_table_next_field2(tn5250_table const* t, int row, int column)
{
    return Scan(t, row, column, 1);
}

int tn5250_table_prev_field2(tn5250_table const* t, int row, int column)
{
    return Scan(t, row, column, -1);
}

void tn5250_table_put_char(tn5250_table* t, int row, int column, uint8_t c)
{
    tn5250_field* f = tn5250_table_field_yx(t, row, column);
    if (!f)
        return;
    tn5250_field_put_char(f, tn5250_field_count_left(f, row, column), c);
    tn5250_field_set_mdt(f);
}

void tn5250_table_add_char(tn5250_table* t, int row, int column, uint8_t c)
{
    tn5250_table_put_char(t, row, column, c);
}

void tn5250_table_ins_char(tn5250_table* t, int row, int column, uint8_t c)
{
    tn5250_field* f = tn5250_table_field_yx(t, row, column);
    if (!f)
        return;
    int const at = tn5250_field_count_left(f, row, column);
    int const end = tn5250_field_data_end(f);
    if (at < 0 || at >= end)
        return;
    uint8_t* d = f->data.data();
    std::memmove(d + at + 1, d + at, static_cast<size_t>(end - at - 1));
    d[at] = c;
    tn5250_field_set_mdt(f);
}

void tn5250_table_del_char(tn5250_table* t, int row, int column)
{
    tn5250_field* f = tn5250_table_field_yx(t, row, column);
    if (!f)
        return;
    int const at = tn5250_field_count_left(f, row, column);
    int const end = tn5250_field_data_end(f);
    uint8_t* d = f->data.data();
    if (at < 0 || at >= f->length)
        return;
    if (at >= end) {
        // The sign itself.
        d[at] = 0;
    } else {
        std::memmove(d + at, d + at + 1, static_cast<size_t>(end - at - 1));
        d[end - 1] = 0;
    }
    tn5250_field_set_mdt(f);
}

void tn5250_table_field_exit(tn5250_table* t, int row, int column)
{
    tn5250_field* f = tn5250_table_field_yx(t, row, column);
    if (!f)
        return;
    t->curfield = f->id;
    switch (tn5250_field_type(f)) {
    case TN5250_FIELD_ALPHA_SHIFT:
    case TN5250_FIELD_ALPHA_ONLY:
    case TN5250_FIELD_NUM_SHIFT:
    case TN5250_FIELD_NUM_ONLY:
    case TN5250_FIELD_DIGIT_ONLY:
        tn5250_field_process_adjust(f, row, column);
        break;
    case TN5250_FIELD_SIGNED_NUM:
        tn5250_field_shift_right_fill(f, tn5250_field_count_left(f, row, column), 0x40);
        tn5250_field_update_display(f);
        break;
    default:
        break;
    }
    tn5250_field_set_mdt(f);
}

int tn5250_table_save(tn5250_table* t)
{
    int const id = t->next_save_id;
    t->next_save_id = (t->next_save_id + 1) & 0xFF;
    // A list of the same identifier (from 256 saves ago) gives way.
    for (auto it = t->saved.begin(); it != t->saved.end(); ++it) {
        if (it->id == id) {
            t->saved.erase(it);
            break;
        }
    }
    if (t->saved.size() >= TN5250_MAXSAVED)
        t->saved.pop_front();
    tn5250_saved_fields s;
    s.id = id;
    s.field_count = t->field_count;
    s.fields.reserve(t->fields.size());
    for (auto const& f : t->fields)
        s.fields.push_back(tn5250_field_copy(f.get()));
    t->saved.push_back(std::move(s));
    return id;
}

bool tn5250_table_has_saved(tn5250_table const* t, int id)
{
    return std::any_of(t->saved.begin(), t->saved.end(), [&](tn5250_saved_fields const& s) { return s.id == id; });
}

bool tn5250_table_restore(tn5250_table* t, int id)
{
    auto it = std::find_if(t->saved.begin(), t->saved.end(), [&](tn5250_saved_fields const& s) { return s.id == id; });
    if (it == t->saved.end())
        return false;
    t->fields = std::move(it->fields);
    t->at_stale = true;
    t->field_count = it->field_count;
    t->saved.erase(it);
    t->MasterMDT = false;
    for (auto& f : t->fields) {
        f->table = t;
        f->display = t->display;
        if (tn5250_field_mdt(f.get()))
            t->MasterMDT = true;
    }
    if (!tn5250_table_field_n(t, t->curfield))
        t->curfield = tn5250_table_first_field(t);
    return true;
}
