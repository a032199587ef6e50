#include "outside/farrond/keyboard.h"

#include <vector>

namespace {

// The positions from a to the end of its field (on an unformatted buffer,
// to the buffer's end), wrapping with the field.
std::vector<int> Rest(DISPLAYBUFFER const& b, int a)
{
    std::vector<int> out;
    int const fa = b.FieldOf(a);
    int const end = fa < 0 ? 0 : b.FieldEnd(fa);
    int p = a;
    do {
        out.push_back(p);
        p = DISPLAYBUFFER::Next(p);
    } while (p != end && p != a);
    return out;
}

void Blank(DISPLAYBUFFER& b, int a)
{
    b.SetChar(a, 0, 0, 0);
}

// Moves the characters of `span` from index `from` on one to the left;
// the last becomes null.
void ShiftLeft(DISPLAYBUFFER& b, std::vector<int> const& span, size_t from)
{
    for (size_t k = from; k + 1 < span.size(); ++k) {
        auto const to = static_cast<size_t>(span[k]);
        auto const next = static_cast<size_t>(span[k + 1]);
        b.Ch[to] = b.Ch[next];
        b.Color[to] = b.Color[next];
        b.Highlight[to] = b.Highlight[next];
    }
    if (from < span.size())
        Blank(b, span.back());
}

bool Autoskip(uint8_t attribute)
{
    return (attribute & (FA_PROTECT | FA_NUMERIC)) == (FA_PROTECT | FA_NUMERIC);
}

} // namespace

KEYRESULT keyboard_type(DISPLAYBUFFER& b, uint8_t c, bool numeric, bool insert)
{
    int const a = b.Cursor;
    if (!b.Unprotected(a))
        return KEYRESULT::Protected;
    if ((b.AttributeOf(a) & FA_NUMERIC) && !numeric)
        return KEYRESULT::Numeric;
    if (insert && b.Ch[static_cast<size_t>(a)] != 0) {
        // The characters up to the field's first null move right by one.
        std::vector<int> const span = Rest(b, a);
        size_t hole = 0;
        while (hole < span.size() && b.Ch[static_cast<size_t>(span[hole])] != 0)
            ++hole;
        if (hole == span.size())
            return KEYRESULT::Full;
        for (size_t k = hole; k > 0; --k) {
            auto const to = static_cast<size_t>(span[k]);
            auto const from = static_cast<size_t>(span[k - 1]);
            b.Ch[to] = b.Ch[from];
            b.Color[to] = b.Color[from];
            b.Highlight[to] = b.Highlight[from];
        }
    }
    b.SetChar(a, c, 0, 0);
    b.SetModified(a);
    int const next = DISPLAYBUFFER::Next(a);
    b.Cursor = next;
    if (b.IsField[static_cast<size_t>(next)] && Autoskip(b.Ch[static_cast<size_t>(next)])) {
        int const target = b.NextUnprotected(next);
        if (target >= 0)
            b.Cursor = target;
    }
    return KEYRESULT::Ok;
}

void keyboard_left(DISPLAYBUFFER& b)
{
    b.Cursor = DISPLAYBUFFER::Prev(b.Cursor);
}

void keyboard_right(DISPLAYBUFFER& b)
{
    b.Cursor = DISPLAYBUFFER::Next(b.Cursor);
}

void keyboard_up(DISPLAYBUFFER& b)
{
    b.Cursor = (b.Cursor + BUFFER_SIZE - BUFFER_COLS) % BUFFER_SIZE;
}

void keyboard_down(DISPLAYBUFFER& b)
{
    b.Cursor = (b.Cursor + BUFFER_COLS) % BUFFER_SIZE;
}

void keyboard_tab(DISPLAYBUFFER& b)
{
    int const target = b.NextUnprotected(b.Cursor);
    b.Cursor = target < 0 ? 0 : target;
}

void keyboard_backtab(DISPLAYBUFFER& b)
{
    std::vector<int> const& fields = b.Fields();
    if (fields.empty()) {
        b.Cursor = 0;
        return;
    }
    int const a = b.Cursor;
    int const own = b.FieldOf(a);
    if (b.Unprotected(a) && DISPLAYBUFFER::Next(own) != a) {
        b.Cursor = DISPLAYBUFFER::Next(own);
        return;
    }
    size_t index = 0;
    while (fields[index] != own)
        ++index;
    size_t const n = fields.size();
    for (size_t k = 1; k <= n; ++k) {
        int const fa = fields[(index + n - k) % n];
        int const start = DISPLAYBUFFER::Next(fa);
        if (!(b.Ch[static_cast<size_t>(fa)] & FA_PROTECT) && !b.IsField[static_cast<size_t>(start)]) {
            b.Cursor = start;
            return;
        }
    }
    b.Cursor = 0;
}

void keyboard_home(DISPLAYBUFFER& b)
{
    int const target = b.NextUnprotected(0);
    b.Cursor = target < 0 ? 0 : target;
}

void keyboard_newline(DISPLAYBUFFER& b)
{
    int const start = (b.Cursor / BUFFER_COLS + 1) * BUFFER_COLS % BUFFER_SIZE;
    if (!b.Formatted()) {
        b.Cursor = start;
        return;
    }
    int a = start;
    for (int k = 0; k < BUFFER_SIZE; ++k, a = DISPLAYBUFFER::Next(a)) {
        if (b.Unprotected(a)) {
            b.Cursor = a;
            return;
        }
    }
    b.Cursor = 0;
}

KEYRESULT keyboard_backspace(DISPLAYBUFFER& b)
{
    int const a = b.Cursor;
    int const previous = DISPLAYBUFFER::Prev(a);
    if (!b.Unprotected(a) && !b.IsField[static_cast<size_t>(a)])
        return KEYRESULT::Protected;
    // Not past the field's start (nor, unformatted, the buffer's).
    if (!b.Unprotected(previous) || (!b.Formatted() && a == 0))
        return KEYRESULT::Ok;
    b.Cursor = previous;
    ShiftLeft(b, Rest(b, previous), 0);
    b.SetModified(previous);
    return KEYRESULT::Ok;
}

KEYRESULT keyboard_delete(DISPLAYBUFFER& b)
{
    int const a = b.Cursor;
    if (!b.Unprotected(a))
        return KEYRESULT::Protected;
    ShiftLeft(b, Rest(b, a), 0);
    b.SetModified(a);
    return KEYRESULT::Ok;
}

KEYRESULT keyboard_eraseeof(DISPLAYBUFFER& b)
{
    int const a = b.Cursor;
    if (!b.Unprotected(a))
        return KEYRESULT::Protected;
    for (int p : Rest(b, a))
        Blank(b, p);
    b.SetModified(a);
    return KEYRESULT::Ok;
}

void keyboard_eraseinput(DISPLAYBUFFER& b)
{
    for (int a = 0; a < BUFFER_SIZE; ++a) {
        if (b.Unprotected(a))
            Blank(b, a);
    }
    for (int fa : b.Fields()) {
        if (!(b.Ch[static_cast<size_t>(fa)] & FA_PROTECT))
            b.Ch[static_cast<size_t>(fa)] &= static_cast<uint8_t>(~FA_MDT);
    }
    keyboard_home(b);
}

int keyboard_room(DISPLAYBUFFER const& b)
{
    if (!b.Unprotected(b.Cursor))
        return 0;
    return static_cast<int>(Rest(b, b.Cursor).size());
}
