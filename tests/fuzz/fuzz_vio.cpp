// libFuzzer entry for the terminal screen: the input is a program of
// screen operations with their arguments (often outside the screen) and
// text, run on a small screen of random size with a small scroll-back.
// After every operation: the cursor is on the screen, every row's end cell
// is intact, the row table ends with its empty record, and the scroll-back
// holds no more than its capacity. AddressSanitizer catches any write out
// of bounds. Assertion reports of refused arguments are expected; a report
// of a broken end cell is a finding.
#include "program/screen/scrollback.h"
#include "program/screen/vio.h"
#include "program/screen/vioutils.h"
#include "tests/fuzz/fuzzcheck.h"
#include "tests/fuzz/fuzzscreen.h"
#include "velmot/core/logit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class READER {
public:
    // Keeps the input pointer and size without copying; the fuzzer's buffer must outlive the
    // reader.
    READER(uint8_t const* data, size_t size) : Data(data), Size(size) {}
    bool Empty() const { return At >= Size; }
    // Past the end every read gives 0, so a short input still drives whole operations, and the
    // step loop stops on Empty.
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    // Consumes two bytes and joins them into one 16-bit value.
    uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
    // A coordinate around the screen: mostly inside, sometimes outside.
    int Coord(int size) { return int(Byte() % (size + 6)) - 3; }

private:
    uint8_t const* Data;
    size_t Size;
    size_t At = 0;
};

// Characters that matter to the screen: controls, blanks, plain text,
// double-width, the right-half code, graphic characters, surrogates,
// characters beyond the Basic Multilingual Plane and combining marks.
wchar_t Char(READER& r)
{
    // The table has 33 entries, so a byte below 128 picks index b % 33; for example, b = 40 gives
    // index 7, 'a'.
    static wchar_t const kChars[] = {8, 9, 10, 13, 0, 27, 32, 'a', 'Z', '~', 127, 0xE4, 0x20AC, 0x4E2D, 0x3000,
                                     0xAC00, 0xFFF8, 0xFFFD, 0xD800, 0x2550, 0x2554, 0x2591, 0x25B2, 0xE003,
                                     0x1F600, 0x20000, 0x0301, 0x0323, 0x200D, 0xFE0F, 0xE0100, 0x1D400,
                                     0x231A};
    uint8_t const b = r.Byte();
    if (b < 128)
        return kChars[b % (sizeof kChars / sizeof kChars[0])];
    // Bytes 128 and up take two more bytes as any 16-bit code, lone surrogates included; codes
    // above 0xFFFF come only from the table.
    return wchar_t(r.Word());
}

// Runs after every step, read-only steps included, so a fault is caught at the operation that
// caused it.
void Invariants(VIO& vio, SCROLLBACKBUFFER& sb)
{
    // The cursor starts at -1 so that a GetCursorPos that writes nothing fails the range check.
    int width = 0, height = 0, x = -1, y = -1;
    vio.GetWinSize(&width, &height);
    vio.GetCursorPos(&x, &y);
    Check(width >= 1 && height >= 1);
    Check(x >= 0 && x < width && y >= 0 && y < height);
    VIOROW const* rows = vio.Rows();
    Check(rows != nullptr);
    uint64_t const end = vioutils::Bits(VIO::ScreenMakeEndCell());
    for (int r = 0; r < height; ++r)
        Check(rows[r].Cells && vioutils::Bits(rows[r].Cells[width]) == end);
    // The row table holds height + 1 records; the last one has no cells and a zero attribute.
    Check(rows[height].Cells == nullptr && rows[height].LineAttr == 0);
    // A limit of zero or below allows no filled lines at all.
    Check(sb.QueryFilled() >= 0 && sb.QueryFilled() <= std::max(sb.MaxLinesLimit, 0));
    // CurLineIdx may equal the filled count but not exceed it.
    Check(sb.CurLineIdx >= 0 && sb.CurLineIdx <= sb.QueryFilled());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    fuzzscreen::Answer(&fuzzscreen::NoBrokenCells);
    READER r(data, size);
    // One first byte in four gives a scroll-back of size 0; otherwise a second byte gives 100 to
    // 355. For example, a first byte of 5 and a second of 20 give 120.
    fuzzscreen::SCREEN s(r.Byte() % 4 == 0 ? 0 : 100 + r.Byte());
    SCROLLBACKBUFFER& sb = s.Buffer;
    VIO& vio = s.Screen;
    vio.Init(1 + r.Byte() % 40, 1 + r.Byte() % 20);
    vio.SetCellSize(r.Byte() % 3, 16);
    // Stops after 400 steps or when the input runs out, whichever comes first.
    for (int steps = 0; !r.Empty() && steps < 400; ++steps) {
        int width = 0, height = 0;
        // Re-read each step because a resize, a mode change or Do may have changed the screen
        // size.
        vio.GetWinSize(&width, &height);
        // Values 0 to 22: text gets two values, and only 22 reaches the read checks in default.
        switch (r.Byte() % 23) {
        case 0:
        case 1: {
            std::wstring text;
            for (int n = r.Byte() % 96; n > 0; --n)
                text.push_back(Char(r));
            vio.conputws(text.c_str(), long(text.size()));
            break;
        }
        case 2: {
            std::string bytes;
            for (int n = r.Byte() % 64; n > 0; --n)
                bytes.push_back(char(r.Byte()));
            static int const kPages[] = {1252, 437, UNICODE_CPUTF8, UNICODE_CPFLAT, 850};
            // The code page is set before the bytes are written, so the same bytes are tried under
            // different decodings.
            vio.SetCodepage(kPages[r.Byte() % 5]);
            vio.conputs(bytes.data(), long(bytes.size()));
            break;
        }
        case 3:
            vio.SetCursorPos(r.Coord(width), r.Coord(height));
            break;
        case 4: {
            int const x1 = r.Coord(width), y1 = r.Coord(height), x2 = r.Coord(width), y2 = r.Coord(height);
            static int const kModes[] = {VIOSCROLL_UP, VIOSCROLL_DOWN, 5};
            // The line count runs from -2 to 27, so zero, negative and larger-than-screen scrolls
            // all occur.
            vio.ScrollArea(x1, y1, x2, y2, int(r.Byte() % 30) - 2, kModes[r.Byte() % 3]);
            break;
        }
        case 5:
            // The count runs from -1 to 998, far beyond a 40-column screen.
            vio.Erase(r.Coord(width), r.Coord(height), int(r.Word() % 1000) - 1, r.Byte() & 1, char(r.Byte()));
            break;
        case 6:
            vio.MoveArea(r.Coord(width), r.Coord(height), r.Coord(width), r.Coord(height), int(r.Byte()) - 2);
            break;
        case 7:
            vio.WriteWideByte(Char(r), int(r.Word() % 2000) - 1, r.Coord(width), r.Coord(height),
                              r.Byte() % 2 ? -1 : int(r.Word()));
            break;
        case 8:
            vio.SetWinSize(1 + r.Byte() % 45, 1 + r.Byte() % 25);
            break;
        case 9:
            vio.SetMode(int(r.Byte() % 40) - 20);
            break;
        case 10: {
            // Every code but the two that only report a caller's mistake.
            int code = 1 + r.Byte() % 18;
            if (code == VIODO_GETCURSORTYPE || code == VIODO_MINIMIZE)
                code = VIODO_INHERIT;
            // Word() - 100 ranges from -100 to 65435; in a quarter of cases a multiple of 0x10000,
            // up to 29 of them, is added to reach large values.
            vio.Do(code, int(r.Word()) - 100 + (r.Byte() % 4 == 0 ? 0x10000 * (r.Byte() % 30) : 0),
                   int(r.Byte()) - 2);
            break;
        }
        case 11:
            vio.SetColors(int(r.Word() % 600) - 10, int(r.Word() % 600) - 10);
            break;
        case 12:
            vio.SetMarkArea(r.Byte() % 3, r.Coord(width), r.Coord(height), r.Coord(width), r.Coord(height),
                            r.Byte() & 1);
            break;
        case 13: {
            STRING link;
            vio.HandleMouseHover(r.Coord(width), r.Coord(height), &link);
            break;
        }
        case 14: {
            std::wstring text;
            for (int n = r.Byte() % 40; n > 0; --n)
                text.push_back(Char(r));
            vio.TextToMem(text.c_str(), int(text.size()), r.Coord(width), r.Coord(height));
            break;
        }
        case 15:
            // The offset runs from -5 to 1994, mostly past the end of a small screen.
            vio.CharToMem(Char(r), int(r.Word() % 2000) - 5, int(r.Word()), r.Byte() & 1);
            break;
        case 16: {
            VIOCELL* cells = nullptr;
            if (r.Byte() & 1)
                sb.PopFullWrappedLine(&cells, r.Byte() & 1);
            else
                sb.PopLine(&cells, r.Byte() & 1);
            // Cells stay null when nothing was popped, and delete[] on null does nothing.
            delete[] cells;
            break;
        }
        case 17:
            vio.ScreenToScrollback(r.Coord(height));
            break;
        case 18: {
            VIOCELL* cell = vio.AccessVioCell(int(r.Word() % 2000) - 5);
            // The cast keeps the low 16 bits, so 0x1F600 is stored as 0xF600.
            cell->c = uint16_t(Char(r));
            cell->attrib = r.Word();
            break;
        }
        case 19:
            vio.SetAltScreen(r.Byte() & 1);
            vio.Settings.ScrollbackIncludeAltScreens = r.Byte() & 1;
            break;
        case 20:
            // The same size rule as at creation: one time in four a size of 0, otherwise 100 to
            // 355.
            sb.MakeScrollback(r.Byte() % 4 == 0 ? 0 : 100 + r.Byte(), nullptr);
            break;
        case 21: {
            // An xterm colour-setting text as the emulation passes it on.
            std::string text = "4;";
            for (int n = r.Byte() % 32; n > 0; --n)
                text.push_back(char(r.Byte() % 2 ? "0123456789abcdefABCDEF;:/#rgbi."[r.Byte() % 31] : r.Byte()));
            vio.SetXtermColor(text.c_str());
            break;
        }
        default: {
            wchar_t buf[64];
            // Length goes in as the asked count, 0 to 63, and comes back as the count delivered,
            // which the check bounds.
            int length = r.Byte() % 64;
            signed char wrapped = 0;
            vio.GetString(buf, &length, r.Coord(width), r.Coord(height), &wrapped);
            Check(length >= 0 && length <= 63);
            VIOCELL cells[64];
            int count = r.Byte() % 64;
            vio.GetCells(cells, &count, r.Coord(width), r.Coord(height));
            Check(count >= 0 && count <= 63);
            int const lines = sb.QueryFilled();
            // The guard avoids a modulo by zero when the scroll-back is empty.
            if (lines > 0) {
                int const line = r.Byte() % lines;
                // Both unpack calls pass 64 as the size of the receiving array.
                sb.UnpackLine(line, cells, 64);
                wchar_t text[64];
                Check(sb.UnpackLine(line, text, 64) <= 63);
            }
            std::u32string all;
            vio.GetText(all, r.Byte() % 200, r.Coord(width), r.Coord(height), &wrapped);
            // Sweeping one step in eight lets character storage build up between sweeps.
            if (r.Byte() % 8 == 0)
                vio.SweepChars();
            break;
        }
        }
        // Checked after every operation, including ones whose arguments were refused.
        Invariants(vio, sb);
    }
    return 0;
}
