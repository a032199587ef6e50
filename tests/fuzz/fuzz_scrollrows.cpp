// libFuzzer entry for the scroll-back viewer's row reader: a small screen
// with a small scroll-back filled with fuzzed text (wide characters, marks,
// characters beyond 16 bits, line ends), the screen resized between fills
// so stored lines are wider or narrower than it, then rows read with
// hostile coordinates (the whole range of int) both by the buffer's line
// numbers and as page rows, and selections copied through the reader. A
// read never gives more cells than asked or than a row holds.
#include "program/screen/clipboard.h"
#include "program/screen/scrollback.h"
#include "program/screen/scrollbackwin.h"
#include "program/screen/vio.h"
#include "program/screen/viochars.h"
#include "tests/fuzz/fuzzreader.h"
#include "tests/fuzz/fuzzscreen.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using fuzzreader::READER;

wchar_t Char(READER& r)
{
    static wchar_t const kChars[] = {10, 13, 13, 10, 32, 'a', 'Z', 0xE4, 0x3B1, 0x4E2D, 0x3000, 0x2550, 0x1F600,
                                     0x20000, 0x0301, 0x0323, 0x200D, 0xFE0F, 0xFFF8, 0};
    uint8_t const b = r.Byte();
    if (b < 220)
        return kChars[b % (sizeof kChars / sizeof kChars[0])];
    return wchar_t(r.Word32() % 0x110000);
}

struct READERCONTEXT {
    VIO* Screen;
    SCROLLBACKBUFFER* Buffer;
    std::vector<VIOCELL> Scratch;
};

int Getter(void* context, std::wstring& out, int count, int column, int row, bool* wrapped)
{
    auto* c = static_cast<READERCONTEXT*>(context);
    return SCROLLBACKWIN::ReadLine(*c->Screen, *c->Buffer, c->Scratch, out, count, column, row, wrapped);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    fuzzscreen::Answer(&fuzzscreen::GoOn);
    READER r(data, size);
    fuzzscreen::SCREEN s(20 + r.Byte() % 40);
    SCROLLBACKBUFFER& sb = s.Buffer;
    VIO& vio = s.Screen;
    vio.Init(1 + r.Byte() % 40, 1 + r.Byte() % 12);
    for (int fills = 1 + r.Byte() % 3; fills > 0; --fills) {
        std::wstring text;
        for (int n = r.Byte() * 2; n > 0; --n)
            text.push_back(Char(r));
        vio.conputws(text.c_str(), long(text.size()));
        if (r.Byte() & 1)
            vio.SetWinSize(1 + r.Byte() % 45, 1 + r.Byte() % 14);
    }
    int cols = 0, rows = 0;
    vio.GetWinSize(&cols, &rows);
    READERCONTEXT context{&vio, &sb, {}};
    int lines = 0, widest = cols;
    {
        SCROLLBACKBUFFER::GUARD lock(sb);
        lines = sb.NumLines;
        sb.CurLineIdx = lines > 0 ? int(r.Byte() % (lines + 1)) : 0;
        for (int l = 0; l < lines; ++l)
            widest = std::max(widest, sb.LineLength(l));
    }
    int const total = lines + rows;

    for (int steps = 0; !r.Empty() && steps < 60; ++steps) {
        std::wstring out = L"kept";
        bool wrapped = true;
        int const count = r.Coord(widest);
        int const column = r.Coord(widest);
        int const pageRows = (r.Byte() & 1) ? int(r.Byte() % 20) : -1;
        int const line = r.Coord(pageRows >= 0 ? pageRows : total);
        int const n = SCROLLBACKWIN::ReadLine(vio, sb, context.Scratch, out, count, column, line, &wrapped, pageRows);
        // What was there stays; no more cells than asked or than a row has;
        // a cell gives its character and its marks, as many as the
        // screen keeps.
        Check(out.compare(0, 4, L"kept") == 0);
        Check(n >= 0 && n <= std::max(count, 0) && n <= widest);
        Check(out.size() - 4 <= size_t(n) * VIOCHARS::kMaxLength);
        if (n == 0)
            Check(!wrapped);

        // A selection over the buffer's numbering, copied through the
        // reader.
        int const mode = r.Byte() & 1 ? WC_MODE_BLOCK : WC_MODE_STREAM;
        int const x1 = r.Coord(widest), y1 = r.Coord(total), x2 = r.Coord(widest), y2 = r.Coord(total);
        int const viewRows = total + int(r.Byte() % 7) - 3;
        std::wstring const got =
            CLIPSEND::SelectionText(mode, x1, y1, x2, y2, widest, viewRows, Getter, &context, r.Byte() & 1);
        Check(got.size() <= size_t(std::max(total, viewRows)) * (size_t(widest) * VIOCHARS::kMaxLength + 2));
    }
    return 0;
}
