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

// A cell as the eight bytes of a VIOCELL, the character in the low two.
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

// Whether no character of [first, end) has attributes of its own.
bool Plain(DISPLAYBUFFER const& b, size_t first, size_t end)
{
    size_t i = first;
    for (; i + 8 <= end; i += 8) {
        uint64_t color, highlight;
        memcpy(&color, b.Color.data() + i, 8);
        memcpy(&highlight, b.Highlight.data() + i, 8);
        if (color | highlight)
            return false;
    }
    for (; i < end; ++i) {
        if (b.Color[i] | b.Highlight[i])
            return false;
    }
    return true;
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
    // The characters the page shows (made again only for another page).
    if (CharsPage != &page) {
        for (int c = 0; c < 256; ++c) {
            uint32_t const u = page.ToUnicode[static_cast<size_t>(c)];
            Chars[static_cast<size_t>(c)] = u >= 0x20 && !(u >= 0x7F && u < 0xA0) && u < 0xFFFF ? static_cast<uint16_t>(u) : ' ';
        }
        CharsPage = &page;
    }
    // What each cell should hold, field by field: a field's cells share a
    // word (attributes and colour) unless a character has its own.
    std::array<uint64_t, SCREEN_CELLS>& want = Frames[Current ^ 1];
    std::array<uint64_t, SCREEN_CELLS> const& shown = Frames[Current];
    size_t changed = 0;
    uint8_t attribute = 0, fieldColor = 0, fieldHighlight = 0;
    auto word = [&](uint8_t color, uint8_t highlight) {
        int attrib = Highlight(highlight);
        if ((attribute & FA_DISPLAYMASK) == FA_INTENSIFIED)
            attrib |= VIOATTR_BRIGHT;
        return Word(0, attrib, screen_color(color, attribute), kBlack);
    };
    // The characters of [from, to) in the field whose attribute is fa (-1:
    // unformatted).
    auto span = [&](int fa, int from, int to) {
        if (fa >= 0) {
            auto const f = static_cast<size_t>(fa);
            attribute = b.Ch[f];
            fieldColor = b.Color[f];
            fieldHighlight = b.Highlight[f];
        }
        uint64_t const base = word(fieldColor, fieldHighlight);
        bool const hidden = (attribute & FA_DISPLAYMASK) == FA_NONDISPLAY;
        auto const first = static_cast<size_t>(from), end = static_cast<size_t>(to);
        // (Locals, not the captured ones: nothing then aliases the stores.)
        uint64_t* const out = want.data();
        uint64_t const* const was = shown.data();
        uint8_t const* const ch = b.Ch.data();
        uint16_t const* const chars = Chars.data();
        size_t n = 0;
        if (!hidden && Plain(b, first, end)) {
            // The common case: the field's look and the page's characters.
            for (size_t i = first; i < end; ++i) {
                uint64_t const w = base | chars[ch[i]];
                n += w != was[i];
                out[i] = w;
            }
        } else {
            for (size_t i = first; i < end; ++i) {
                uint64_t const look = (b.Color[i] | b.Highlight[i]) == 0
                                          ? base
                                          : word(b.Color[i] ? b.Color[i] : fieldColor,
                                                 b.Highlight[i] ? b.Highlight[i] : fieldHighlight);
                uint64_t const w = look | (hidden ? ' ' : chars[ch[i]]);
                n += w != was[i];
                out[i] = w;
            }
        }
        changed += n;
    };
    std::vector<int> const& fields = b.Fields();
    if (fields.empty()) {
        span(-1, 0, BUFFER_SIZE);
    } else {
        // The positions before the first attribute belong to the last field.
        span(fields.back(), 0, fields.front());
        for (size_t k = 0; k < fields.size(); ++k) {
            int const fa = fields[k];
            auto const f = static_cast<size_t>(fa);
            // The attribute's own cell: blank, no line or reverse on it.
            attribute = b.Ch[f];
            uint64_t const w = word(b.Color[f], 0) | ' ';
            changed += w != shown[f];
            want[f] = w;
            span(fa, fa + 1, k + 1 < fields.size() ? fields[k + 1] : BUFFER_SIZE);
        }
    }
    std::wstring const text = screen_statustext(status, b.Cursor);
    for (int x = 0; x < BUFFER_COLS; ++x) {
        auto const i = static_cast<size_t>(BUFFER_SIZE + x);
        want[i] = Word(text[static_cast<size_t>(x)], 0, kStatusFore, kStatusBack);
        changed += want[i] != shown[i];
    }

    int width = 0, height = 0;
    vio->AccessVioScreen(&width, &height, 0);
    if (width != Width || height != Height) {
        Width = width;
        Height = height;
        Valid = false;
    }
    int const rows = std::min(SCREEN_ROWS, height);
    int const cols = std::min(BUFFER_COLS, width);
    if (!Valid)
        changed = static_cast<size_t>(rows * cols);
    // Much changed: every cell written straight into the rows and the
    // whole screen marked; else cell by cell, each marked.
    bool const whole = changed * 4 > static_cast<size_t>(rows * cols);
    if (changed > 0) {
        for (int y = 0; y < rows; ++y) {
            auto const at = static_cast<size_t>(y * BUFFER_COLS);
            if (whole) {
                memcpy(vio->AccessVioCell(y * width), &want[at], sizeof(uint64_t) * static_cast<size_t>(cols));
                continue;
            }
            for (int x = 0; x < cols; ++x) {
                if (!Valid || want[at + static_cast<size_t>(x)] != shown[at + static_cast<size_t>(x)])
                    memcpy(vio->AccessVioCell(x, y, 1), &want[at + static_cast<size_t>(x)], sizeof(uint64_t));
            }
        }
        ++(whole ? Whole : Partial);
    }
    vio->ReleaseVioScreen(whole && changed > 0 ? 1 : 0);
    Current ^= 1;
    Valid = rows == SCREEN_ROWS && cols == BUFFER_COLS;
    vio->SetCursorPos(b.Cursor % BUFFER_COLS, b.Cursor / BUFFER_COLS);
}
