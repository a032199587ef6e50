// The 3270 module's screen layer: the display buffer and a status row
// drawn into the session's screen (VIOAPI), rows 0-23 the buffer and row
// 24 the status. A shadow of what was drawn keeps the work to the cells
// that changed; they are written under one screen lock.
//
// Cells: a field attribute's position shows blank, and so does a null,
// a control character and every position of a non-display field (so that
// nothing of a password can be copied off the screen). Colours: the
// field's or character's extended colour, else the 3279's base colours
// (unprotected green, unprotected intensified red, protected blue,
// protected intensified white) on black; intensified is bold, and blink,
// reverse and underscore are the screen's own attributes.
//
// The status row: "3270" at its start, from column 8 the keyboard's state
// ("X SYSTEM" while the host has it, "X PROT", "X NUM" or "X MORE" after
// an operator error), "INS" in column 52 in insert mode, and the cursor's
// place as "rr/ccc" at the end.
#pragma once

#include "outside/farrond/buffer.h"

#include <array>
#include <cstdint>
#include <string>

class VIOAPI;
struct HOSTPAGE;

constexpr int SCREEN_ROWS = BUFFER_ROWS + 1; // with the status row

struct STATUSLINE {
    char const* Inhibit = nullptr; // "X SYSTEM", "X PROT", ...; null when the keyboard is free
    bool Insert = false;
};

// The status row's text for a cursor address (80 characters).
std::wstring screen_statustext(STATUSLINE const& status, int cursor);

// The screen colour number (0-15) of a 3270 colour value (0xF0-0xFF), or
// of the base colour of a field attribute for value 0.
int screen_color(uint8_t value, uint8_t attribute);

class SCREEN3270 {
public:
    // Draws what differs from what was drawn, moves the screen's cursor.
    void Draw(VIOAPI* vio, DISPLAYBUFFER const& buffer, HOSTPAGE const& page, STATUSLINE const& status);
    // Someone else wrote on the screen: the next Draw writes every cell.
    void Forget() { Valid = false; }

    // Counts of the refreshes, for tests and benchmarks.
    unsigned long Whole = 0, Partial = 0;

private:
    static constexpr int SCREEN_CELLS = SCREEN_ROWS * BUFFER_COLS;
    // What was drawn (Frames[Current]) and what is drawn next: the two
    // take turns.
    std::array<std::array<uint64_t, SCREEN_CELLS>, 2> Frames{};
    int Current = 0;
    bool Valid = false;
    int Width = 0, Height = 0;
    // The characters the host page's bytes show (blank for controls).
    std::array<uint16_t, 256> Chars{};
    HOSTPAGE const* CharsPage = nullptr;
};
