// libFuzzer entry for copying and sending: a small screen filled with
// fuzzed text (wide characters, marks, characters beyond 16 bits), then
// selections with hostile coordinates (the whole range of int) through a
// line getter over the screen, and the text of the four ways of sending
// with fuzzed settings. A selection never holds more than its view's cells
// can give; a bracketed send never holds a paste marker.
#include "program/screen/clipboard.h"
#include "program/screen/scrollback.h"
#include "program/screen/vio.h"
#include "tests/fuzz/fuzzreader.h"
#include "tests/fuzz/fuzzscreen.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using fuzzreader::READER;

wchar_t Char(READER& r)
{
    static wchar_t const kChars[] = {9, 10, 13, 27, 32, 'a', '~', 0xE4, 0x3B1, 0x4E2D, 0x2550, 0x1F600,
                                     0x20000, 0x0301, 0x200D, 0xFE0F, '[', '2', '0', '1', '~'};
    uint8_t const b = r.Byte();
    if (b < 200)
        return kChars[b % (sizeof kChars / sizeof kChars[0])];
    return wchar_t(r.Word32() % 0x110000);
}

// The session's getter, over the bare screen.
int ScreenGetter(void* context, std::wstring& out, int count, int column, int row, bool* continues)
{
    auto* vio = static_cast<VIO*>(context);
    if (continues)
        *continues = false;
    int cols = 0, rows = 0;
    vio->GetWinSize(&cols, &rows);
    if (column < 0 || row < 0 || column >= cols || row >= rows || count <= 0)
        return 0;
    count = std::min(count, cols - column);
    std::u32string text;
    signed char wrapped = 0;
    int const n = vio->GetText(text, count, column, row, &wrapped);
    Check(n >= 0 && n <= count);
    out.append(text.begin(), text.end());
    if (continues)
        *continues = wrapped && column + n == cols;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    fuzzscreen::Answer(&fuzzscreen::GoOn);
    READER r(data, size);
    fuzzscreen::SCREEN s(-1);
    VIO& vio = s.Screen;
    vio.Init(1 + r.Byte() % 30, 1 + r.Byte() % 12);
    std::wstring text;
    for (int n = r.Byte() * 2; n > 0; --n)
        text.push_back(Char(r));
    vio.conputws(text.c_str(), long(text.size()));
    int cols = 0, rows = 0;
    vio.GetWinSize(&cols, &rows);

    for (int steps = 0; !r.Empty() && steps < 40; ++steps) {
        int const mode = r.Byte() & 1 ? WC_MODE_BLOCK : WC_MODE_STREAM;
        int const x1 = r.Coord(cols), y1 = r.Coord(rows), x2 = r.Coord(cols), y2 = r.Coord(rows);
        // The view the caller names may be a little smaller or larger than
        // the screen; the getter answers only for the screen.
        int const viewRows = rows + int(r.Byte() % 7) - 3;
        std::wstring const got =
            CLIPSEND::SelectionText(mode, x1, y1, x2, y2, cols, viewRows, ScreenGetter, &vio, r.Byte() & 1);
        // A cell gives its character and its marks; a row its line end.
        Check(got.size() <= size_t(std::max(rows, viewRows)) * (size_t(cols) * 8 + 1));

        PROGRAMSETTINGSDATA s{};
        s.QuoteWidth = int(r.Byte()) - 8;
        s.ClipIndent = r.Byte() & 1;
        s.ClipNoAddCR = r.Byte() & 1;
        static int const kEvents[] = {8355, 8360, 8365, 8367};
        bool const bracketed = r.Byte() & 1;
        std::wstring const sent = CLIPSEND::ComposeSend(kEvents[r.Byte() % 4], got.empty() ? text : got, s,
                                                        r.Byte() & 1, bracketed);
        if (bracketed) {
            Check(sent.find(L"\x1b[200~") == std::wstring::npos);
            Check(sent.find(L"\x1b[201~") == std::wstring::npos);
        }
    }
    return 0;
}
