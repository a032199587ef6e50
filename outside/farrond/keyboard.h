// The 3270 keyboard's local actions on the buffer: typing into unprotected
// fields (with insert), the cursor keys, Tab and Backtab, Home, Newline,
// Backspace, Delete, Erase EOF and Erase Input. The attention keys (Enter,
// PF, PA, Clear), the keyboard lock and the status row are the module's
// (farrond.h).
#pragma once

#include "outside/farrond/buffer.h"

#include <cstdint>

// What an action met. Anything but Ok inhibits the keyboard until Reset.
enum class KEYRESULT : uint8_t {
    Ok,
    Protected, // a protected position or a field attribute ("X PROT")
    Numeric,   // no digit in a numeric field ("X NUM")
    Full,      // insert mode with no null left in the field ("X MORE")
};

// Types the EBCDIC character c at the cursor. `numeric`: the character
// may go into a numeric field (a digit, "." or "-"). The field's modified
// bit goes on; the cursor moves on, past an autoskip field (protected and
// numeric) to the next unprotected field.
KEYRESULT keyboard_type(DISPLAYBUFFER& b, uint8_t c, bool numeric, bool insert);

void keyboard_left(DISPLAYBUFFER& b);
void keyboard_right(DISPLAYBUFFER& b);
void keyboard_up(DISPLAYBUFFER& b);
void keyboard_down(DISPLAYBUFFER& b);
// To the first position of the next unprotected field (0 when none).
void keyboard_tab(DISPLAYBUFFER& b);
// To the first position of this unprotected field, or else of the
// previous one (0 when none).
void keyboard_backtab(DISPLAYBUFFER& b);
// To the first unprotected position of the buffer (0 when none).
void keyboard_home(DISPLAYBUFFER& b);
// To the first unprotected position from the next row's start on.
void keyboard_newline(DISPLAYBUFFER& b);
// The character left of the cursor goes, the rest of the field moves
// left (nothing at a field's first position).
KEYRESULT keyboard_backspace(DISPLAYBUFFER& b);
// The character at the cursor goes, the rest of the field moves left.
KEYRESULT keyboard_delete(DISPLAYBUFFER& b);
// Nulls from the cursor to the field's end.
KEYRESULT keyboard_eraseeof(DISPLAYBUFFER& b);
// Every unprotected position null, the modified bits of unprotected fields
// off, the cursor home.
void keyboard_eraseinput(DISPLAYBUFFER& b);
// The characters that fit from the cursor to the end of its field; 0 on a
// protected position or an attribute.
int keyboard_room(DISPLAYBUFFER const& b);
