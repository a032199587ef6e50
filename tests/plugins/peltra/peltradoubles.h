// Recording doubles of what the 5250 module calls: a screen that is a grid
// of cells (GRIDVIO), a communication layer that keeps every WriteData
// (RECCOMM), an emulation layer whose SwitchSize sizes that grid (RECEMU),
// host services that count bells and waits (RECPUBLIC), and PELTRARIG,
// which makes the module through its entry point over them and feeds it
// records as the session does (each record's end as the character 0xFFF7).
#pragma once

#include "plugins/peltra/peltra.h"
#include "plugins/peltra/session.h"
#include "plugins/sdk/commapi.h"
#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/vioapi.h"
#include "tests/support/stublayer.h"

#include <algorithm>
#include <cstring>
#include <iconv.h>
#include <initializer_list>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

extern "C" QORSUBSYSTEM* PELTRA_Initialize(SUBSYSINITDATA const& init, int sub);
extern "C" int PELTRA_Intro(int version, char* names, int* ids);

namespace peltratest {

using Bytes = std::string;

inline Bytes B(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

inline std::string Hex(Bytes const& b)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline Bytes FromHex(std::string const& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Text converted by glibc's iconv (from UTF-8 unless said otherwise).
inline Bytes Iconv(Bytes const& text, char const* to, char const* from = "UTF-8")
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return Bytes();
    Bytes out(text.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = out.data();
    size_t outLeft = out.size();
    size_t const r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1))
        return Bytes();
    out.resize(out.size() - outLeft);
    return out;
}

inline Bytes Ebcdic(Bytes const& text, char const* page = "IBM037")
{
    return Iconv(text, page);
}

// A 5250 record: the 10-byte header and the data.
inline Bytes Record(Bytes const& data, int opcode = 0, int flags = 0)
{
    size_t const n = data.size() + 10;
    return B({int(n >> 8), int(n & 0xFF), 0x12, 0xA0, 0, 0, 4, flags, 0, opcode}) + data;
}

// Commands and orders of the data stream: clear unit, read MDT fields, a
// write to display with its control characters, set buffer address and
// start of field (1-based row and column of the field's attribute).
inline Bytes const kClear = B({0x04, 0x40});
inline Bytes const kReadMdt = B({0x04, 0x52, 0x00, 0x00});

inline Bytes Wtd(int cc1, int cc2, Bytes const& orders = Bytes())
{
    return B({0x04, 0x11, cc1, cc2}) + orders;
}

inline Bytes Sba(int row, int column)
{
    return B({0x11, row, column});
}

inline Bytes Sf(int ffw, int attribute, int length)
{
    return B({0x1D, ffw >> 8, ffw & 0xFF, attribute, length >> 8, length & 0xFF});
}

// The screen: cells, cursor, current colours and attribute, and a count of
// the calls that matter to the refresh paths.
class GRIDVIO : public VIOAPI {
public:
    int Width = 80, Height = 25;
    std::vector<VIOCELL> Cells = std::vector<VIOCELL>(80 * 25, Blank());
    int X = 0, Y = 0;
    int Fore = 7, Back = 0, Attrib = 0, Codepage = 1252;
    int Locks = 0, Releases = 0, ReleasesMarking = 0, CellWrites = 0, WideWrites = 0, Erases = 0;
    // The box around the cells marked for painting one by one (through
    // AccessVioCell's mark or WriteWideByte); Left > Right: none.
    struct BOX {
        int Left = 1, Top = 1, Right = 0, Bottom = 0;
        bool operator==(BOX const&) const = default;
    } Marked;
    void MarkCell(int x, int y)
    {
        if (Marked.Left > Marked.Right) {
            Marked = {x, y, x, y};
            return;
        }
        Marked = {std::min(Marked.Left, x), std::min(Marked.Top, y), std::max(Marked.Right, x),
                  std::max(Marked.Bottom, y)};
    }
    std::wstring Written; // what conputws got

    // What the module says it wrote through AccessVioCell in a bracket
    // (NoteWrittenAttribs) against what it did: the cells that differ when
    // the bracket ends from what they held when it began, the cells the
    // screen's own operations wrote in it aside. Unsaid: brackets whose
    // cells hold bits the word left out (or that had no word); UnsaidBits
    // those bits; SaidBits every word said, together.
    int Depth = 0, Said = -1, Unsaid = 0, UnsaidBits = 0, SaidBits = 0;
    std::vector<VIOCELL> BracketStart;
    // A cell the screen's own operation wrote: no cell of the module's.
    void OwnWrite(size_t at)
    {
        if (Depth > 0 && at < BracketStart.size() && BracketStart.size() == Cells.size())
            BracketStart[at] = Cells[at];
    }
    void NoteWrittenAttribs(int attribs) override
    {
        Said = (Said < 0 ? 0 : Said) | attribs;
        SaidBits |= attribs;
    }

    static VIOCELL Blank()
    {
        VIOCELL c{};
        c.c = ' ';
        return c;
    }
    VIOCELL& At(int x, int y) { return Cells[static_cast<size_t>(y) * Width + x]; }
    // Row y as UTF-8 (trailing blanks cut).
    std::string Row(int y)
    {
        std::string out;
        for (int x = 0; x < Width; ++x) {
            wchar_t const c = At(x, y).c;
            if (c < 0x80) {
                out += static_cast<char>(c ? c : ' ');
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    }
    // n characters from (x, y) on.
    std::wstring Text(int x, int y, int n)
    {
        std::wstring out;
        for (int i = 0; i < n && x + i < Width; ++i)
            out += static_cast<wchar_t>(At(x + i, y).c);
        return out;
    }
    void Resize(int w, int h)
    {
        Width = w;
        Height = h;
        Cells.assign(static_cast<size_t>(w) * static_cast<size_t>(h), Blank());
        if (Depth > 0)
            BracketStart = Cells;
    }

    // Another size, the cells both sizes hold kept where they are.
    void Reshape(int w, int h)
    {
        std::vector<VIOCELL> cells(static_cast<size_t>(w) * static_cast<size_t>(h), Blank());
        for (int y = 0; y < std::min(h, Height); ++y) {
            for (int x = 0; x < std::min(w, Width); ++x)
                cells[static_cast<size_t>(y) * w + x] = At(x, y);
        }
        Width = w;
        Height = h;
        Cells = std::move(cells);
        if (Depth > 0)
            BracketStart = Cells;
    }
    void Init(int w, int h) override { Resize(w, h); }
    void Cleanup() override {}
    void conputs(char const*, long) override {}
    // Text at the cursor, as the screen writes it (CR and LF move).
    void conputws(wchar_t const* text, long length) override
    {
        if (length < 0)
            length = static_cast<long>(wcslen(text));
        Written.append(text, static_cast<size_t>(length));
        for (long i = 0; i < length; ++i) {
            if (text[i] == L'\r') {
                X = 0;
            } else if (text[i] == L'\n') {
                Y = std::min(Y + 1, Height - 1);
            } else if (X < Width) {
                At(X, Y).c = static_cast<uint16_t>(text[i]);
                OwnWrite(static_cast<size_t>(Y) * Width + X);
                ++X;
            }
        }
    }
    int TextToWindow(WINDC&, int, int, POINT, VIOCELL const*, int, int, int, int, int, wchar_t*) override { return 0; }
    int AccessVioScreen(int* w, int* h, signed char) override
    {
        if (Depth++ == 0) {
            BracketStart = Cells;
            Said = -1;
        }
        ++Locks;
        *w = Width;
        *h = Height;
        return 1;
    }
    VIOCELL* AccessVioCell(int index) override
    {
        ++CellWrites;
        return &Cells.at(static_cast<size_t>(index));
    }
    VIOCELL* AccessVioCell(int x, int y, signed char mark) override
    {
        ++CellWrites;
        if (mark)
            MarkCell(x, y);
        return &Cells.at(static_cast<size_t>(y) * Width + x);
    }
    void ReleaseVioScreen(signed char update) override
    {
        ++Releases;
        ReleasesMarking += update ? 1 : 0;
        if (Depth > 0 && --Depth == 0 && BracketStart.size() == Cells.size()) {
            int written = 0;
            bool any = false;
            for (size_t i = 0; i < Cells.size(); ++i) {
                if (std::memcmp(&Cells[i], &BracketStart[i], sizeof(VIOCELL)) != 0) {
                    written |= Cells[i].attrib;
                    any = true;
                }
            }
            int const left = Said < 0 ? written | 0x10000 : written & ~Said;
            if (any && left) {
                ++Unsaid;
                UnsaidBits |= left;
            }
        }
    }
    void SetScreenAttr(int, int, int) override {}
    void SetFont(wchar_t const*, signed char) override {}
    int GetFont(wchar_t*, int, signed char*) override { return 0; }
    void GetFontSize(int*, int*) override {}
    void GetString(char*, int*, int, int, int, signed char*) override {}
    // The cells from (x, y) on, as the screen reads them (never written: a
    // blank).
    void GetString(wchar_t* buffer, int* length, int x, int y, signed char* wrapped) override
    {
        int n = 0;
        for (int pos = y * Width + x; n < *length && pos < Width * Height; ++pos)
            buffer[n++] = Cells[static_cast<size_t>(pos)].c ? static_cast<wchar_t>(Cells[static_cast<size_t>(pos)].c) : L' ';
        *length = n;
        if (wrapped)
            *wrapped = 0;
    }
    void GetCells(VIOCELL* buffer, int* count, int x, int y) override
    {
        int const from = y * Width + x;
        int const n = std::clamp(*count, 0, Width * Height - from);
        std::copy(Cells.begin() + from, Cells.begin() + from + n, buffer);
        *count = n;
    }
    void GetCursorPos(int* x, int* y) override
    {
        *x = X;
        *y = Y;
    }
    uint32_t GetSysColor(int) override { return 0; }
    void SetCodepage(int cp) override { Codepage = cp; }
    void SetCursorPos(int x, int y) override
    {
        X = x;
        Y = y;
    }
    void SetInverse(int) override {}
    void SetMode(int n) override
    {
        if (n == 0)
            Attrib = 0;
    }
    void SetWinSize(int w, int h) override { Resize(w, h); }
    void ScrollArea(int, int, int, int, int, int) override {}
    void MoveArea(int, int, int, int, int) override {}
    void WriteByte(char c, int count, int x, int y, int attrib) override
    {
        WriteWideByte(static_cast<unsigned char>(c), count, x, y, attrib);
    }
    void WriteWideByte(wchar_t c, int count, int x, int y, int attrib) override
    {
        ++WideWrites;
        for (int i = 0; i < count && x + i < Width; ++i) {
            MarkCell(x + i, y);
            VIOCELL& cell = At(x + i, y);
            cell.c = static_cast<uint16_t>(c);
            cell.attrib = static_cast<uint16_t>(attrib == -1 ? Attrib : attrib);
            cell.fore = static_cast<uint32_t>(Fore);
            cell.back = static_cast<uint32_t>(Back);
            OwnWrite(static_cast<size_t>(y) * Width + x + i);
        }
    }
    void Erase(int, int, int, int, char) override
    {
        ++Erases;
        for (VIOCELL& c : Cells) {
            c = Blank();
            c.fore = static_cast<uint32_t>(Fore);
            c.back = static_cast<uint32_t>(Back);
        }
        if (Depth > 0)
            BracketStart = Cells;
    }
    // The scroll-back: rows as UTF-8 (trailing blanks cut), the screen's
    // and the lines the host services add.
    std::vector<std::string> History;
    int ScreenToScrollback(int from) override
    {
        for (int y = std::max(from, 0); y < Height; ++y)
            History.push_back(Row(y));
        return Height;
    }
    int Do(int, int, int) override { return 0; }
    bool IsUpAndRunning() override { return true; }
    void GetWinSize(int* w, int* h) override
    {
        *w = Width;
        *h = Height;
    }
    int GetCodepage() override { return Codepage; }
    int GetBackgroundColor() override { return Back; }
    void SetDrawBracket(signed char) override {}
    int SetAltScreen(signed char) override { return 0; }
    void SetCursorOnOff(signed char) override {}
    void SetCursorType(signed char, int) override {}
    int GetCursorType() override { return 0; }
    void SetCursorType(int) override {}
    void SetCursorBlinkSkip() override {}
    void SetColors(int back, int fore) override
    {
        if (back != -1)
            Back = back;
        if (fore != -1)
            Fore = fore;
    }
    int SetModeFlags(int attrib) override
    {
        Attrib = attrib;
        return attrib;
    }
    void SetLineEndFlag(int, int) override {}
    COREFONT* GetFontHandle() override { return nullptr; }
    void SetMarkArea(int, int, int, int, int, signed char) override {}
    int GetMarkArea(int*, int*, int*, int*, int*) override { return 0; }
    int MarkCleared = 0;
    int ClearMarkArea(signed char) override { return ++MarkCleared, 0; }
    int FlashWindow() override { return 0; }
    void SetXtermColor(char const*) override {}
    int WriteCells(int, int, wchar_t const*, int, int, int, int) override { return 0; }
};

// The communication layer: every WriteData kept whole.
class RECCOMM : public NULLCOMM {
public:
    std::vector<Bytes> Writes;
    int Online = 1;

    int QueryOnline() override { return Online; }
    void WriteChar(char c) override { Writes.emplace_back(1, c); }
    void WriteData(char const* data, long len) override { Writes.emplace_back(data, static_cast<size_t>(len)); }
};

// The emulation layer: SwitchSize sizes the grid, as the host's does.
class RECEMU : public STUBLAYER<EMULATIONAPI> {
public:
    explicit RECEMU(GRIDVIO& vio) : Vio(vio) {}
    GRIDVIO& Vio;
    std::vector<std::pair<int, int>> Switches;

    int Initialize() override { return 1; }
    int UpAndRunning() override { return 1; }
    int conputs(char const*, long) override { return 0; }
    int conputws(wchar_t const*, long) override { return 0; }
    int InfoOut(char const*) override { return 0; }
    int StringOut(wchar_t const*, long, signed char) override { return 0; }
    int ProcessKey(KEYBOARDEVENT const&) override { return 0; }
    int TrackSize(int*, int*, signed char) override { return 0; }
    int IsSequence(int*, char, int) override { return 0; }
    int SetEmulation(int, signed char) override { return 0; }
    int SetCursorType(signed char, int, signed char) override { return 0; }
    int TrackColors(int, int, int) override { return 0; }
    int QueryUnixName(int, char*) override { return 0; }
    int QueryEnvironment(char*, int, char const*) override { return 0; }
    int QueryCursorPos(int*, int*) override { return 0; }
    int QueryWinSize(int*, int*) override { return 0; }
    int SetWinSize(int, int) override { return 0; }
    int AdjustScreenSize(int*, int*) override { return 0; }
    int ClearScreen() override { return 0; }
    int SwitchSize(int cols, int rows) override
    {
        Switches.emplace_back(cols, rows);
        if (cols > 0 && rows > 0)
            Vio.Resize(cols, rows);
        return 0;
    }
    int SuppressOutput(int) override { return 0; }
    int FeedSymbolicKey(char const*) override { return 0; }
    int FeedKeyString(wchar_t const*, int, signed char) override { return 0; }
    int HandleMouseEvent(int, int, int, int) override { return 0; }
    int HandleTerminalEvent(EMULATION_EVENT) override { return 0; }
    int HandleCustomEvent(char const*, char*, int, void*) override { return 0; }
    int SyncCursorPos() override { return 0; }
    void* PrinterControl(int, int) override { return nullptr; }
    void SetCustomTitleWide(wchar_t const*) override {}
    wchar_t const* QueryCustomTitleWide() override { return L""; }
    int CheckFlag(unsigned long) override { return 0; }
    int WantStreamMarkers() override { return 1; }
    int HasLocalEditing() override { return 1; }
    int WantUtf8Conversion() override { return 0; }
    int SendUtf8Keys() override { return 0; }
    int NoUnicode() override { return 1; }
    int NoTranslateDatastream() override { return 1; }
    int SequenceRun(int*, char const*, int) override { return 0; }
};

class RECPUBLIC : public NULLPUBLIC {
public:
    int Bells = 0;
    std::wstring Waited, Learned;
    // The session log (everything written to it), the scroll-back's rows
    // (through Screen), the questions asked with their answers and the
    // programs started ("program|args|folder").
    std::wstring Logged;
    GRIDVIO* Screen = nullptr;
    std::vector<std::string> Questions, Started;
    int Answer = 1, StartResult = 1;
    signed char UnattendedByte = 0;
    RECPUBLIC() { Unattended = &UnattendedByte; }
    int Bell() override { return ++Bells; }
    int Log(char const* text, int len) override
    {
        for (int i = 0; i < len; ++i)
            Logged += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
        return 1;
    }
    int LogWide(wchar_t const* text, int len) override
    {
        Logged.append(text, static_cast<size_t>(len));
        return 1;
    }
    int AddScrollLine(VIOCELL const* cells, int count, signed char) override
    {
        std::string row;
        for (int i = 0; i < count; ++i)
            row += static_cast<char>(cells[i].c < 0x80 ? cells[i].c : '?');
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        if (Screen)
            Screen->History.push_back(row);
        return 1;
    }
    int WarningMsg(char const* text) override
    {
        Questions.emplace_back(text ? text : "");
        return Answer;
    }
    int StartProgram(char const* program, char const* args, char const* folder, int) override
    {
        Started.push_back(std::string(program ? program : "") + "|" + (args ? args : "") + "|" + (folder ? folder : ""));
        return StartResult;
    }
    int WatchWait(wchar_t c) override
    {
        Waited += c;
        return 0;
    }
    int WatchLearn(char, wchar_t c) override
    {
        Learned += c;
        return 0;
    }
};

// The module over the doubles, opened with an option string.
class PELTRARIG {
public:
    GRIDVIO Vio;
    RECCOMM Comm;
    RECEMU Emu{Vio};
    RECPUBLIC Pub;
    std::unique_ptr<PELTRA> Emul;

    explicit PELTRARIG(char const* parm = "[17]0|37|*|0|0|", bool open = true)
    {
        Pub.Vio = &Vio;
        Pub.Comm = &Comm;
        Pub.Emulation = &Emu;
        Pub.Screen = &Vio;
        SUBSYSINITDATA init;
        init.Public = &Pub;
        Emul.reset(static_cast<PELTRA*>(PELTRA_Initialize(init, 0)));
        if (open)
            Emul->Open(parm);
    }
    ~PELTRARIG()
    {
        if (Emul)
            Emul->Close();
    }
    PELTRA& P() { return *Emul; }
    // Bytes as the session hands them over; "\xFF\xF7" is no marker here:
    // the records' ends are added by FeedRecords.
    void Feed(Bytes const& bytes, bool endOfRecord = false)
    {
        std::wstring text;
        for (unsigned char c : bytes)
            text += static_cast<wchar_t>(c);
        if (endOfRecord)
            text += COMM_MARKER_EOR;
        Emul->conputs(text.data(), static_cast<long>(text.size()));
    }
    void Host(Bytes const& record) { Feed(record, true); }
    // A record of commands and its opcode.
    void Commands(Bytes const& data, int opcode = 0) { Host(Record(data, opcode)); }
    // The packets written since the last call.
    std::vector<Bytes> Packets()
    {
        std::vector<Bytes> out;
        out.swap(Comm.Writes);
        return out;
    }
    // The same, each as hex without its 10-byte header but with the flags
    // and opcode before a "/": "0003/050af1" (flags 0, opcode 3).
    std::string Sent()
    {
        std::string out;
        for (Bytes const& p : Packets()) {
            if (!out.empty())
                out += " ";
            out += p.size() < 10 ? "short:" + Hex(p) : Hex(p.substr(7, 1)) + Hex(p.substr(9, 1)) + "/" + Hex(p.substr(10));
        }
        return out;
    }
    // Keys as the host hands them over.
    int Key(KEYBOARDEVENT const& e) { return Emul->ProcessKey(e); }
    void Keys(std::wstring const& text) { Emul->FeedKeyString(text.data(), static_cast<int>(text.size())); }
    void Symbolic(char const* name) { Emul->FeedSymbolicKey(name); }
};

// The rig's session and its display, for the tests that look inside.
inline tn5250_session& S(PELTRARIG& rig)
{
    return *rig.P().Session();
}
inline tn5250_display& D(PELTRARIG& rig)
{
    return *S(rig).display;
}

} // namespace peltratest
