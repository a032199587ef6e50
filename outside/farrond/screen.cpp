#include "outside/farrond/screen.h"

#include "outside/farrond/codepage.h"
#include "plugins/sdk/vioapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Screen colour numbers (the screen's sixteen: black, red, green, yellow,
// blue, magenta, cyan, white, then the bright ones).
constexpr int kBlack = 0, kBlue = 12, kRed = 9, kPink = 13, kGreen = 10, kTurquoise = 14, kYellow = 11,
              kWhite = 15;
// The status row's colours.
constexpr int kStatusFore = 7, kStatusBack = 4;

// The colours F0-FF: neutral (white on a display), blue, red, pink, green,
// turquoise, yellow, white, then black, deep blue, orange, purple, pale
// green, pale turquoise, grey, white.
constexpr int kColors[16] = {kWhite, kBlue, kRed, kPink, kGreen, kTurquoise, kYellow, kWhite,
                             kBlack, 4,     3,    5,     2,      6,          7,       kWhite};

uint64_t Word(wchar_t c, int attrib, int fore, int back)
{
    VIOCELL v{};
    v.c = static_cast<uint16_t>(c);
    v.attrib = static_cast<uint16_t>(attrib);
    v.fore = static_cast<uint32_t>(fore);
    v.back = static_cast<uint32_t>(back);
    uint64_t w = 0;
    memcpy(&w, &v, sizeof w);
    return w;
}

int Highlight(uint8_t value)
{
    switch (value) {
    case 0xF1:
        return VIOATTR_BLINK;
    case 0xF2:
        return VIOATTR_INVERSE;
    case 0xF4:
        return VIOATTR_UNDERLINE;
    case 0xF8:
        return VIOATTR_BRIGHT;
    default:
        return 0;
    }
}

} // namespace

int screen_color(uint8_t value, uint8_t attribute)
{
    if (value >= 0xF0)
        return kColors[value - 0xF0];
    bool const intense = (attribute & FA_DISPLAYMASK) == FA_INTENSIFIED;
    if (attribute & FA_PROTECT)
        return intense ? kWhite : kBlue;
    return intense ? kRed : kGreen;
}

std::wstring screen_statustext(STATUSLINE const& status, int cursor)
{
    std::wstring row(BUFFER_COLS, L' ');
    row.replace(0, 4, L"3270");
    if (status.Inhibit) {
        for (size_t i = 0; status.Inhibit[i] && i < 20; ++i)
            row[8 + i] = static_cast<wchar_t>(status.Inhibit[i]);
    }
    if (status.Insert)
        row.replace(52, 3, L"INS");
    wchar_t place[8];
    swprintf(place, 8, L"%02d/%03d", cursor / BUFFER_COLS + 1, cursor % BUFFER_COLS + 1);
    row.replace(BUFFER_COLS - 6, 6, place);
    return row;
}

void SCREEN3270::Draw(VIOAPI* vio, DISPLAYBUFFER const& b, HOSTPAGE const& page, STATUSLINE const& status)
{
    if (!vio)
        return;
    // What each cell should hold.
    bool const formatted = b.Formatted();
    for (int a = 0; a < BUFFER_SIZE; ++a) {
        auto const i = static_cast<size_t>(a);
        int const fa = formatted ? b.FieldOf(a) : -1;
        uint8_t const attribute = fa < 0 ? 0 : b.Ch[static_cast<size_t>(fa)];
        uint8_t const fieldColor = fa < 0 ? 0 : b.Color[static_cast<size_t>(fa)];
        uint8_t const fieldHighlight = fa < 0 ? 0 : b.Highlight[static_cast<size_t>(fa)];
        int const fore = screen_color(b.Color[i] ? b.Color[i] : fieldColor, attribute);
        int attrib = Highlight(b.Highlight[i] ? b.Highlight[i] : fieldHighlight);
        if ((attribute & FA_DISPLAYMASK) == FA_INTENSIFIED)
            attrib |= VIOATTR_BRIGHT;
        wchar_t c = L' ';
        if (!b.IsField[i] && (attribute & FA_DISPLAYMASK) != FA_NONDISPLAY) {
            uint32_t const u = page.ToUnicode[b.Ch[i]];
            if (u >= 0x20 && !(u >= 0x7F && u < 0xA0) && u < 0xFFFF)
                c = static_cast<wchar_t>(u);
        }
        if (b.IsField[i])
            attrib &= ~(VIOATTR_UNDERLINE | VIOATTR_INVERSE | VIOATTR_BLINK);
        Want[i] = Word(c, attrib, fore, kBlack);
    }
    std::wstring const text = screen_statustext(status, b.Cursor);
    for (int x = 0; x < BUFFER_COLS; ++x)
        Want[static_cast<size_t>(BUFFER_SIZE + x)] = Word(text[static_cast<size_t>(x)], 0, kStatusFore, kStatusBack);

    int width = 0, height = 0;
    vio->AccessVioScreen(&width, &height, 0);
    if (width != Width || height != Height) {
        Width = width;
        Height = height;
        Valid = false;
    }
    int const rows = std::min(SCREEN_ROWS, height);
    int const cols = std::min(BUFFER_COLS, width);
    size_t changed = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            auto const i = static_cast<size_t>(y * BUFFER_COLS + x);
            changed += !Valid || Want[i] != Shadow[i];
        }
    }
    // Much changed: every cell written straight into the rows and the
    // whole screen marked; else cell by cell, each marked.
    bool const whole = changed * 4 > static_cast<size_t>(rows * cols);
    if (changed > 0) {
        for (int y = 0; y < rows; ++y) {
            VIOCELL* row = whole ? vio->AccessVioCell(y * width) : nullptr;
            for (int x = 0; x < cols; ++x) {
                auto const i = static_cast<size_t>(y * BUFFER_COLS + x);
                if (Valid && Want[i] == Shadow[i])
                    continue;
                memcpy(row ? row + x : vio->AccessVioCell(x, y, 1), &Want[i], sizeof(uint64_t));
            }
        }
        ++(whole ? Whole : Partial);
    }
    vio->ReleaseVioScreen(whole && changed > 0 ? 1 : 0);
    if (rows == SCREEN_ROWS && cols == BUFFER_COLS) {
        Shadow = Want;
        Valid = true;
    } else {
        Valid = false;
    }
    vio->SetCursorPos(b.Cursor % BUFFER_COLS, b.Cursor / BUFFER_COLS);
}
