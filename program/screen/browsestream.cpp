/*
 * A scrolling text viewer over a shared stream buffer whose text can grow, move or be cleared
 * while it is shown. BROWSESTREAMFRAME is the document window: it snaps its size to whole
 * character cells and passes scroll and key events to BROWSESTREAM. BROWSESTREAM draws lines,
 * scrolls, selects, copies and searches, and BROWSESTREAMFINDDIALOG runs the search box inside
 * FindDialog. Every position is an absolute byte offset into the stream. Each change clamps
 * positions to the buffer's Base..End, and every read of the buffer happens under Buffer.Lock()
 * after UpdateIndex refreshes the line index. Buffer signals arrive through Signal, and the host
 * supplies the font, colours, clock, clipboard and closing.
 */
#include "program/screen/browsestream.h"

#include "program/screen/codepagetext.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/unicode.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfont.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

namespace {

constexpr CONTROLID kBarId{plat::FourCC("VSCR"), 1};
constexpr int kWindowColour = 5;
constexpr int kWindowTextColour = 8;
// Find uses at most this many bytes of a pattern; longer patterns are cut.
constexpr size_t kPatternMax = 64;
// The toolkit's wheel scale: one notch.
constexpr int kWheelNotch = 120;

// Virtual keys.
constexpr int VK_ESCAPE = 27;
constexpr int VK_PRIOR = 33;
constexpr int VK_NEXT = 34;
constexpr int VK_END = 35;
constexpr int VK_HOME = 36;
constexpr int VK_UP = 38;
constexpr int VK_DOWN = 40;
constexpr int VK_INSERT = 45;

char LowerAscii(char c)
{
    // Only A-Z fold, so a case-insensitive search ignores case for ASCII letters alone; other
    // bytes compare as they are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

long long BROWSESTREAMHOST::ViewerNowMs()
{
    // A monotonic clock in whole milliseconds, so the focus-click window is not affected by
    // changes of wall time.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---------------------------------------------------------------------------
// The control

BROWSESTREAM::BROWSESTREAM(BROWSESTREAMFRAME& frame, CONTROLID id, BROWSESTREAMHOST& host, STREAMDATA& buffer)
    : CHILDWINDOW(frame.GetClientParent(), id, 0, 0, std::max(1, frame.GetClientSize().cx),
                  std::max(1, frame.GetClientSize().cy)),
      Frame(frame), Host(host), Buffer(buffer)
{
    SIZE const size = CONTROL::GetSize();
    // The bar hugs the right edge, starting one pixel down and ending 16 pixels short of the
    // bottom.
    Bar = std::make_unique<SCROLLBAR>(CONTROLPARENT{GetControlRef()}, kBarId, 1, std::max(0, size.cx - BARWIDTH), 1,
                                      BARWIDTH, std::max(1, size.cy - 16));
    // Registered before anything can fail, so buffer signals reach this viewer from here on; the
    // destructor unregisters it.
    Buffer.RegisterViewer(this);
    Font = Host.ViewerFont();
    // Without a font the viewer reports the error and runs the clear signal at once, which asks
    // the host to close it. Layout, ShowPage and the mouse then do nothing.
    if (!Font) {
        Host.ViewerError(OSYS::GetStringFromResource("IDS_FONTERR1").Buf());
        Signal(STREAMDATA::SIG_CLEAR, 0);
        return;
    }
    // A window-less DC measures the cell. Width and height are kept at least 1 because later code
    // divides by them.
    WINDC dc(nullptr, RECT{}, false);
    dc.SelectFont(Font);
    dc.GetFontSize(&CellW, &CellH, &Descent);
    dc.DeselectFont(Font);
    CellW = std::max(CellW, 1);
    CellH = std::max(CellH, 1);
    {
        MUTEXLOCK lock(Buffer.Lock());
        // Both start at the buffer's first byte; the first Layout moves TopPos to the last page
        // once the size is known.
        TopPos = FindPos = Buffer.Base();
    }
}

BROWSESTREAM::~BROWSESTREAM()
{
    // Unregistered first, so nothing is posted to a viewer being torn down; timers and mouse
    // capture are released after.
    Buffer.RegisterViewer(nullptr);
    StopTimer(TIMER_SCROLLDOWN);
    StopTimer(TIMER_SCROLLUP);
    if (Dragging)
        SetMouseCapture(false);
    if (Font) {
        WINDC dc(nullptr, RECT{}, false);
        dc.DestroyFont(Font);
    }
}

streamlines::LAYOUT BROWSESTREAM::CurrentLayout() const
{
    // The wrap width is at least one column, and the code page's UTF-8-ness goes along to the line
    // breaking.
    return streamlines::LAYOUT{std::max(Cols, 1), cptext::IsUtf8(Buffer.CodePage())};
}

void BROWSESTREAM::UpdateIndex()
{
    // Callers hold the buffer lock, since Data, Length and Base are read here.
    Index.Update(Buffer.Data(), Buffer.Length(), Buffer.Base(), Buffer.Epoch(), Buffer.StablePos(), CurrentLayout());
}

void BROWSESTREAM::ClampPositions()
{
    // Text that went takes its positions to the buffer's start, text that
    // was cleared to its end.
    uint64_t const base = Buffer.Base(), end = Buffer.End();
    for (uint64_t* p : {&TopPos, &LastPageTop, &BottomPos, &Anchor, &EndPos, &FindPos})
        *p = std::clamp(*p, base, end);
    // A selection that no longer lies wholly inside the buffer, or is empty, is dropped rather
    // than clipped.
    if (SelStart < base || SelEnd > end || SelStart >= SelEnd)
        SelStart = SelEnd = 0;
}

uint64_t BROWSESTREAM::NextLineAbs(uint64_t pos)
{
    uint64_t const base = Buffer.Base();
    size_t const len = Buffer.Length();
    // A position before the buffer moves to its start. At or past the end the end is returned, so
    // repeated calls settle at End.
    if (pos < base)
        pos = base;
    if (pos - base >= len)
        return base + len;
    // streamlines works on offsets relative to Base; the result is made absolute again.
    return base + streamlines::NextLine(Buffer.Data(), len, static_cast<size_t>(pos - base), CurrentLayout());
}

uint64_t BROWSESTREAM::LineUpAbs(uint64_t pos)
{
    return Index.LineUp(Buffer.Data(), Buffer.Length(), Buffer.Base(), pos);
}

uint64_t BROWSESTREAM::CharEnd(uint64_t pos)
{
    uint64_t const base = Buffer.Base();
    size_t const len = Buffer.Length();
    // Outside the text a position advances by one byte, capped at the end.
    if (pos < base || pos - base >= len)
        return std::min<uint64_t>(pos + 1, base + len);
    size_t const i = static_cast<size_t>(pos - base);
    size_t n = 1;
    // In UTF-8 the lead byte's length is cut short at the first byte that is not a continuation
    // byte (10xxxxxx), so a three-byte lead followed by 'A' steps one byte. The step is never
    // below one.
    if (cptext::IsUtf8(Buffer.CodePage())) {
        n = static_cast<size_t>(cptext::Utf8Length(static_cast<unsigned char>(Buffer.Data()[i])));
        size_t k = 1;
        while (k < n && i + k < len && (static_cast<unsigned char>(Buffer.Data()[i + k]) & 0xC0) == 0x80)
            ++k;
        n = k;
    }
    return pos + n;
}

void BROWSESTREAM::RecomputeLastPage()
{
    size_t const count = Index.Count();
    LastPageTop = count > static_cast<size_t>(Rows)
                      ? Index.StartOf(Buffer.Data(), Buffer.Length(), Buffer.Base(), count - static_cast<size_t>(Rows))
                      : Buffer.Base();
}

void BROWSESTREAM::Layout()
{
    if (!Font)
        return;
    SIZE const size = CONTROL::GetSize();
    // Sizes round to the nearest whole cell: a 410-pixel height with 16-pixel cells gives (410 +
    // 8) / 16 = 26 rows, never fewer than MINROWS.
    Cols = std::max(MINCOLUMNS, (size.cx - EXTRAWIDTH + CellW / 2) / CellW);
    Rows = std::max(MINROWS, (size.cy + CellH / 2) / CellH);
    // InResize stops Layout from re-entering this block while it resizes the frame itself.
    if (!InResize) {
        // The frame follows the page's size in whole cells.
        InResize = true;
        SIZE const want = Frame.PageClientSize(Cols, Rows);
        SIZE const client = Frame.GetClientSize();
        // A maximized frame keeps its size. Otherwise the frame's border (frame size minus client
        // size) is added back, so the client area becomes exactly the wanted page.
        if ((want.cx != client.cx || want.cy != client.cy) && !Frame.IsMaximized())
            Frame.Size(want.cx + (Frame.GetSize().cx - client.cx), want.cy + (Frame.GetSize().cy - client.cy));
        InResize = false;
    }
    SIZE const now = CONTROL::GetSize();
    Bar->Move(std::max(0, now.cx - BARWIDTH), 1, BARWIDTH, std::max(1, now.cy - 16));
    {
        MUTEXLOCK lock(Buffer.Lock());
        UpdateIndex();
        ClampPositions();
        RecomputeLastPage();
        if (!Ready) {
            // The first page is the text's last.
            TopPos = LastPageTop;
            Ready = true;
        }
    }
    // ShowPage takes the buffer lock itself.
    ShowPage(true);
}

bool BROWSESTREAM::OnSized()
{
    CHILDWINDOW::OnSized();
    Layout();
    return true;
}

int BROWSESTREAM::OnPaint()
{
    return 0;
}

// ---------------------------------------------------------------------------
// Drawing

uint64_t BROWSESTREAM::ShowLine(int y, uint64_t start)
{
    uint64_t const base = Buffer.Base();
    size_t const len = Buffer.Length();
    char const* text = Buffer.Data();
    size_t const pos = static_cast<size_t>(start - base);
    // Cells receives one entry per laid-out character; next is the offset where the following line
    // starts.
    size_t const next = streamlines::LineCells(text, len, pos, CurrentLayout(), Cells);
    int const cp = Buffer.CodePage();
    bool const utf8 = cptext::IsUtf8(cp);
    COLORREF const window = OSYS::GetSysColor(kWindowColour);
    COLORREF const ink = OSYS::GetSysColor(kWindowTextColour);
    COLORREF markBack = window, markFore = ink;
    COLORREF mark = 0;
    // With a host mark colour the selection shows that colour under normal ink; without one it is
    // drawn inverted.
    if (Host.ViewerMarkColour(&mark)) {
        markBack = mark;
        markFore = ink;
    } else {
        markBack = ink;
        markFore = window;
    }
    SIZE const size = CONTROL::GetSize();
    int const top = y * CellH;
    WINDC dc(*this);
    // The row is cleared up to 13 pixels short of the right edge, as in ShowPage and ScrollIt.
    RECT row{0, top, std::max(0, size.cx - 13), top + CellH};
    dc.FillRect(&row, window);
    {
        CELLPAINTER cells(dc, SIZE{CellW, CellH}, CellH - Descent);
        auto selected = [&](size_t offset) {
            uint64_t const at = start + offset;
            return SelStart < SelEnd && at >= SelStart && at < SelEnd;
        };
        size_t i = 0;
        while (i < Cells.size()) {
            streamlines::CELL const& c = Cells[i];
            bool const sel = selected(c.Offset);
            COLORREF const fore = sel ? markFore : ink;
            COLORREF const back = sel ? markBack : window;
            int const x = c.Column * CellW;
            // A tab cell is drawn as TABWIDTH blanks from its column.
            if (c.Char == 9) {
                std::wstring const blanks(static_cast<size_t>(streamlines::TABWIDTH), L' ');
                cells.Run(x, top, blanks.c_str(), static_cast<int>(blanks.size()), Font, fore, back);
                ++i;
                continue;
            }
            // A character and the marks that follow it are laid out as one.
            std::u32string cluster;
            uint32_t ch = c.Char;
            // In a single-byte code page a cell holds the raw byte; bytes from 0x80 up are mapped
            // through the code page before drawing.
            if (!utf8 && ch >= 0x80)
                ch = static_cast<uint32_t>(UNICODE::GetInstance()->FromCodepage(static_cast<char>(ch), cp));
            if (ch < 32)
                ch = 0x2400 + ch; // a control character as its picture
            cluster += static_cast<char32_t>(ch);
            // Following cells of width 0 join the cluster, but a tab never does. For example, 'e'
            // followed by a zero-width accent is drawn as one two-character cluster at the 'e'
            // column.
            size_t j = i + 1;
            while (j < Cells.size() && Cells[j].Width == 0 && Cells[j].Char != 9) {
                cluster += static_cast<char32_t>(Cells[j].Char);
                ++j;
            }
            // Double-width characters are flagged so the painter gives them two cells.
            uint32_t const flags = c.Width == 2 ? CELLPAINTER::WIDE : 0;
            if (c.Width == 0 || cluster.size() > 1) {
                cells.RunCluster(x, top, cluster, Font, fore, back, flags);
            } else {
                wchar_t const one = static_cast<wchar_t>(ch);
                cells.Run(x, top, &one, 1, Font, fore, back, flags);
            }
            i = j;
        }
        // A line whose end lies in the selection shows one marked blank.
        uint64_t const lineEnd = base + next;
        // Marked only when the line ends in CR or LF, so a wrapped line has no end to mark. SelEnd
        // >= lineEnd means the line break itself lies in the selection.
        bool endSelected = SelStart < SelEnd && lineEnd > start && SelStart < lineEnd && SelEnd >= lineEnd &&
                           (next > pos && next <= len && (text[next - 1] == 13 || text[next - 1] == 10));
        if (endSelected) {
            int col = 0;
            if (!Cells.empty())
                col = Cells.back().Column + std::max<int>(Cells.back().Width, 1);
            // No marked blank when the line already fills every column.
            if (col < Cols) {
                wchar_t const blank = L' ';
                cells.Run(col * CellW, top, &blank, 1, Font, markFore, markBack);
            }
        }
    }
    return base + next;
}


void BROWSESTREAM::ShowPage(bool clear)
{
    // Nothing is drawn before the first Layout has set Ready and the column count.
    if (!Ready || Cols == 0 || !Font)
        return;
    MUTEXLOCK lock(Buffer.Lock());
    UpdateIndex();
    ClampPositions();
    COLORREF const window = OSYS::GetSysColor(kWindowColour);
    SIZE const size = CONTROL::GetSize();
    {
        WINDC dc(*this);
        if (clear) {
            RECT all{0, 0, size.cx, size.cy};
            dc.FillRect(&all, window);
        }
        // The frame one pixel outside the scroll bar.
        RECT bar{size.cx - BARWIDTH - 1, 0, size.cx + 1, size.cy - 14};
        dc.NiceRCL(bar, 1, false, window);
    }
    uint64_t const end = Buffer.End();
    uint64_t pos = TopPos;
    int y = 0;
    // Lines are drawn until the page is full or the text ends; BottomPos then holds the first
    // position not shown.
    for (; y < Rows && pos < end; ++y)
        pos = ShowLine(y, pos);
    if (y < Rows) {
        WINDC dc(*this);
        RECT rest{0, y * CellH, std::max(0, size.cx - 13), size.cy};
        dc.FillRect(&rest, window);
    }
    BottomPos = pos;
    SetScrollbar();
    Invalidate(nullptr);
}

void BROWSESTREAM::SetScrollbar()
{
    // The line index is kept up to date as text arrives, so the bar needs
    // no walk over the whole text.
    if (Buffer.Length() == 0) {
        BarPos = 0;
        BarMax = 999;
        BarPage = 1000;
    } else {
        size_t const count = Index.Count();
        // Range and position are capped to int. The thumb spans Rows lines, and BarPos is the top
        // line's index.
        BarMax = static_cast<int>(std::min<size_t>(count > 0 ? count - 1 : 0, 0x7FFFFFFF));
        BarPage = Rows;
        BarPos = static_cast<int>(
            std::min<size_t>(Index.IndexOf(Buffer.Data(), Buffer.Length(), Buffer.Base(), TopPos), 0x7FFFFFFF));
    }
    // While the thumb is being dragged the bar is left alone, so the thumb does not jump back
    // under the mouse.
    if (!Tracking)
        Bar->SetScrollbar(BarPos, BarPage, 0, BarMax);
}

void BROWSESTREAM::ScrollIt(int lines)
{
    // A few lines: the kept rows move in the bitmap, the new ones are drawn.
    SIZE const size = CONTROL::GetSize();
    int const width = std::max(0, size.cx - 13);
    int const n = std::abs(lines);
    // For lines = 3 and 30 rows, 27 rows are moved by three rows in the bitmap and the other three
    // are drawn anew.
    int const keep = Rows - n;
    COLORREF const window = OSYS::GetSysColor(kWindowColour);
    {
        WINDC dc(*this);
        if (keep > 0) {
            if (lines > 0)
                dc.BitBlt(POINT{0, n * CellH}, POINT{0, 0}, SIZE{width, keep * CellH});
            else
                dc.BitBlt(POINT{0, 0}, POINT{0, n * CellH}, SIZE{width, keep * CellH});
        }
    }
    uint64_t const end = Buffer.End();
    if (lines > 0) {
        for (int i = 0; i < n; ++i) {
            TopPos = NextLineAbs(TopPos);
        }
        // The rows below the kept ones, from the line after them.
        uint64_t pos = TopPos;
        // The kept rows are stepped over, not redrawn, to reach the first line that needs drawing.
        for (int r = 0; r < keep && pos < end; ++r)
            pos = NextLineAbs(pos);
        int y = std::max(keep, 0);
        for (; y < Rows && pos < end; ++y)
            pos = ShowLine(y, pos);
        if (y < Rows) {
            WINDC dc(*this);
            RECT rest{0, y * CellH, width, Rows * CellH};
            dc.FillRect(&rest, window);
        }
        BottomPos = pos;
    } else {
        // Scrolling up draws only the top n rows. BottomPos is found by walking Rows lines from
        // the new top.
        for (int i = 0; i < n; ++i)
            TopPos = LineUpAbs(TopPos);
        uint64_t pos = TopPos;
        for (int y = 0; y < std::min(n, Rows) && pos < end; ++y)
            pos = ShowLine(y, pos);
        uint64_t bottom = TopPos;
        for (int r = 0; r < Rows && bottom < end; ++r)
            bottom = NextLineAbs(bottom);
        BottomPos = bottom;
    }
    Invalidate(nullptr);
}

void BROWSESTREAM::DoVscroll(int lines, bool update)
{
    if (!Ready || lines == 0)
        return;
    {
        MUTEXLOCK lock(Buffer.Lock());
        UpdateIndex();
        ClampPositions();
        RecomputeLastPage();
        size_t const top = Index.IndexOf(Buffer.Data(), Buffer.Length(), Buffer.Base(), TopPos);
        size_t const last = Index.IndexOf(Buffer.Data(), Buffer.Length(), Buffer.Base(), LastPageTop);
        if (lines > 0)
            lines = static_cast<int>(std::min<size_t>(static_cast<size_t>(lines), last > top ? last - top : 0));
        else
            lines = -static_cast<int>(std::min<size_t>(static_cast<size_t>(-lines), top));
        if (lines == 0)
            return;
        // Moves of up to nine lines, and less than a page, go through the bitmap; larger ones step
        // TopPos and redraw the whole page.
        bool const onScreen = lines >= -9 && lines <= 9 && std::abs(lines) < Rows;
        if (onScreen) {
            ScrollIt(lines);
        } else {
            for (int i = 0; i < std::abs(lines); ++i)
                TopPos = lines > 0 ? NextLineAbs(TopPos) : LineUpAbs(TopPos);
        }
        // Every caller in this file passes true, so LastPageTop is recomputed after each move.
        if (update)
            RecomputeLastPage();
        if (onScreen) {
            SetScrollbar();
            return;
        }
    }
    // The full redraw runs after the lock's scope has ended.
    ShowPage(true);
}

// ---------------------------------------------------------------------------
// Signals

bool BROWSESTREAM::Signal(int code, uintptr_t parameter)
{
    // SIG_CLEAR is handled at once on the calling thread. Every other signal is posted as
    // MSG_SIGNAL and handled later through OnUserMessage.
    if (code == STREAMDATA::SIG_CLEAR) {
        HandleSignal(code, parameter);
        return true;
    }
    PostUserMessage(MSG_SIGNAL, static_cast<MSGWORD>(code), static_cast<MSGWORD>(parameter));
    return true;
}

bool BROWSESTREAM::OnUserMessage(int msg, MSGWORD p1, MSGWORD p2)
{
    if (msg != MSG_SIGNAL)
        return false;
    HandleSignal(static_cast<int>(p1), static_cast<uintptr_t>(p2));
    return true;
}

void BROWSESTREAM::HandleSignal(int code, uintptr_t)
{
    switch (code) {
    case STREAMDATA::SIG_CLEAR:
        // The text goes: the viewer closes (the session deletes it later).
        Host.ViewerClose();
        return;
    case STREAMDATA::SIG_NEWTEXT: {
        if (!Ready)
            return;
        bool follow = false;
        {
            MUTEXLOCK lock(Buffer.Lock());
            uint64_t const oldLast = LastPageTop;
            // Only a viewer whose top was the last page's top redraws the page, without clearing
            // it. Any other view just updates the scroll bar and stays where the reader left it.
            bool const wasLast = oldLast == TopPos;
            UpdateIndex();
            ClampPositions();
            RecomputeLastPage();
            follow = wasLast;
            if (!follow)
                SetScrollbar();
        }
        if (follow)
            ShowPage(false);
        return;
    }
    case STREAMDATA::SIG_TOFRONT:
        // A minimized frame is restored before it is brought forward.
        if (Frame.IsMinimized())
            Frame.Restore();
        Frame.BringToForeground();
        return;
    case STREAMDATA::SIG_LOADED:
    case STREAMDATA::SIG_MOVED:
        if (!Ready)
            return;
        // Positions are absolute: the text shown stays; one whose text went
        // moves to the start.
        {
            MUTEXLOCK lock(Buffer.Lock());
            UpdateIndex();
            ClampPositions();
            RecomputeLastPage();
        }
        ShowPage(true);
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// Scroll bar, keys, mouse

bool BROWSESTREAM::OnScrollEvent(int code, CONTROL const& control, int position)
{
    // Events from any other scroll control are left to the caller.
    if (control.GetControlRef() != Bar->GetControlRef())
        return false;
    switch (code) {
    case SCROLL_LINEUP:
        DoVscroll(-1, true);
        return true;
    case SCROLL_LINEDOWN:
        DoVscroll(1, true);
        return true;
    case SCROLL_PAGEUP:
        // A page moves Rows - 1 lines, so one line of the old page stays in view.
        DoVscroll(-(Rows - 1), true);
        return true;
    case SCROLL_PAGEDOWN:
        DoVscroll(Rows - 1, true);
        return true;
    case SCROLL_THUMB: {
        int const moved = position - BarPos;
        // A move of one line is the bar's own rounding.
        if (moved == 1 || moved == -1 || moved == 0)
            return true;
        // Tracking keeps SetScrollbar from resetting the thumb while the move it caused is drawn.
        Tracking = true;
        DoVscroll(moved, true);
        Tracking = false;
        return true;
    }
    default:
        return false;
    }
}

bool BROWSESTREAM::OnKeyboardEvent(KEYBOARDEVENT const& key)
{
    bool const ctrl = (key.Flags & KEYFLAG_CONTROL) != 0;
    bool const cmd = (key.Flags & KEYFLAG_COMMAND) != 0;
    bool const alt = (key.Flags & KEYFLAG_OPTION) != 0;
    // UniChar is preferred; Char is used when the event has none.
    uint32_t const ch = key.UniChar ? key.UniChar : key.Char;
    switch (key.Keycode) {
    case VK_ESCAPE:
        Host.ViewerClose();
        return true;
    case VK_PRIOR:
        DoVscroll(-(Rows - 1), true);
        return true;
    case VK_NEXT:
        DoVscroll(Rows - 1, true);
        return true;
    // Home jumps to the buffer's first byte.
    case VK_HOME: {
        {
            MUTEXLOCK lock(Buffer.Lock());
            TopPos = Buffer.Base();
        }
        ShowPage(true);
        return true;
    }
    case VK_END: {
        {
            MUTEXLOCK lock(Buffer.Lock());
            // End refreshes the index first, because text may have arrived since the last update.
            UpdateIndex();
            RecomputeLastPage();
            TopPos = LastPageTop;
        }
        ShowPage(true);
        return true;
    }
    case VK_UP:
        DoVscroll(-1, true);
        return true;
    case VK_DOWN:
        DoVscroll(1, true);
        return true;
    case VK_INSERT:
        // Control or Command with Insert copies as Control+C does; Insert alone is still consumed.
        if ((ctrl || cmd) && SelStart < SelEnd)
            CopySelectedText(false);
        return true;
    default:
        break;
    }
    // Character 3 is Control+C arriving as a character; both forms copy.
    if (ch == 3 || ((ctrl || cmd) && (ch == 'c' || ch == 'C'))) {
        if (SelStart < SelEnd)
            CopySelectedText(false);
        return true;
    }
    if ((alt || cmd) && (ch == 'w' || ch == 'W')) {
        Host.ViewerClose();
        return true;
    }
    // Character 6 is Control+F as a character; 'f', 'F' and '/' open the search too, even without
    // modifiers.
    if (ch == 'f' || ch == 'F' || ch == '/' || ch == 6) {
        FindDialog();
        return true;
    }
    return false;
}

uint64_t BROWSESTREAM::PositionAt(int x, int y)
{
    // The row is clamped to the page but the column only to zero; a click past the line's end is
    // left to streamlines::PositionAt.
    int const row = std::clamp(y / std::max(CellH, 1), 0, std::max(Rows - 1, 0));
    int const col = std::max(0, x / std::max(CellW, 1));
    uint64_t pos = TopPos;
    uint64_t const end = Buffer.End();
    for (int r = 0; r < row && pos < end; ++r)
        pos = NextLineAbs(pos);
    // A row below the text's last line answers the end.
    if (pos >= end)
        return end;
    uint64_t const base = Buffer.Base();
    return base + streamlines::PositionAt(Buffer.Data(), Buffer.Length(), static_cast<size_t>(pos - base), col,
                                          CurrentLayout());
}

void BROWSESTREAM::SetSelection()
{
    uint64_t const lo = std::min(Anchor, EndPos), hi = std::max(Anchor, EndPos);
    SelStart = lo;
    // The selection includes the character at its far end, so anchor and end on the same 'x'
    // select one byte. At End there is no character to include.
    SelEnd = hi < Buffer.End() ? CharEnd(hi) : hi;
    if (SelEnd <= SelStart)
        SelStart = SelEnd = 0;
}

void BROWSESTREAM::ClearSelection()
{
    SelStart = SelEnd = 0;
    Extended = false;
    ShowPage(false);
}

void BROWSESTREAM::DragTo(int x, int y)
{
    int const row = y / std::max(CellH, 1);
    int const col = x / std::max(CellW, 1);
    // Moves within the same cell are ignored, except above or below the page, where each move
    // keeps scrolling.
    if (POINT{col, row} == LastCell && !(y < 0 || y >= Rows * CellH))
        return;
    LastCell = POINT{col, row};
    LastMouseX = x;
    LastMouseY = y;
    // At the page's edges the page scrolls: faster the further out.
    if (y < CellH) {
        // Above the page the scroll doubles with each row of distance: one row out scrolls 2
        // lines, three rows out 8, capped at 1024. The page's first row itself scrolls one line.
        int const out = y < 0 ? (-y) / CellH + 1 : 0;
        StopTimer(TIMER_SCROLLDOWN);
        // The timer repeats the drag, so the page keeps scrolling while the mouse stands still
        // near or past an edge.
        StartTimer(TIMER_SCROLLUP, 100);
        DoVscroll(-(1 << std::min(out, 10)), true);
    } else if (y >= (Rows - 1) * CellH) {
        int const out = y >= Rows * CellH ? (y - Rows * CellH) / CellH + 1 : 0;
        StopTimer(TIMER_SCROLLUP);
        StartTimer(TIMER_SCROLLDOWN, 100);
        DoVscroll(1 << std::min(out, 10), true);
    } else {
        StopTimer(TIMER_SCROLLUP);
        StopTimer(TIMER_SCROLLDOWN);
    }
    // The end position uses the mouse pinned to the page, so a drag above the page selects up to
    // the top row.
    int const clampedY = std::clamp(y, 0, std::max(Rows * CellH - 1, 0));
    {
        MUTEXLOCK lock(Buffer.Lock());
        UpdateIndex();
        ClampPositions();
        EndPos = PositionAt(x, clampedY);
        if (EndPos != Anchor)
            Extended = true;
        SetSelection();
    }
    ShowPage(false);
}

bool BROWSESTREAM::OnMouseEvent(int message, int x, int y, int flags)
{
    if (!Ready || !Font)
        return false;
    SIZE const size = CONTROL::GetSize();
    // The corner beside the scroll bar's end is not the page.
    if (x >= size.cx - BARWIDTH && y >= size.cy - BARWIDTH)
        return false;
    switch (message) {
    case WM_LBUTTONDOWN: {
        // A click soon after the viewer gained focus (within FOCUSCLICKMS) only activates it and
        // starts no selection.
        if (Host.ViewerNowMs() - FocusTime < FOCUSCLICKMS)
            return true;
        SetMouseCapture(true);
        MUTEXLOCK lock(Buffer.Lock());
        UpdateIndex();
        ClampPositions();
        uint64_t const at = PositionAt(x, y);
        if (SelStart < SelEnd && Host.ViewerKeyState(16)) {
            // The selection grows from its far end: its start when the click
            // lies after it, its last character when before (a copy forgets
            // the anchor, the selection still shows where it was).
            if (at < SelStart) {
                // In UTF-8 the anchor steps back over continuation bytes to the start of the last
                // selected character.
                uint64_t last = SelEnd - 1;
                if (cptext::IsUtf8(Buffer.CodePage()))
                    while (last > SelStart &&
                           (static_cast<unsigned char>(Buffer.Data()[last - Buffer.Base()]) & 0xC0) == 0x80)
                        --last;
                Anchor = last;
            } else {
                Anchor = SelStart;
            }
            EndPos = at;
            Extended = true;
        } else {
            Anchor = EndPos = at;
            Extended = false;
        }
        Dragging = true;
        // LastCell starts at the clicked cell, so a first move within it does nothing.
        LastCell = POINT{x / CellW, y / CellH};
        SetSelection();
        // break, not return: the press ends by redrawing the page with the new selection.
        break;
    }
    case WM_MOUSEMOVE:
        if (!Dragging)
            return false;
        DragTo(x, y);
        return true;
    case WM_LBUTTONUP:
        if (!Dragging)
            return false;
        Dragging = false;
        SetMouseCapture(false);
        StopTimer(TIMER_SCROLLUP);
        StopTimer(TIMER_SCROLLDOWN);
        // Control held while a drag is copied adds it to the clipboard, as
        // on the terminal; the keys that copy (Control+C) replace it.
        if (Host.ViewerAutoCopy())
            CopySelectedText(false, Host.ViewerKeyState(17));
        return true;
    case WM_MOUSEWHEEL: {
        // flags carries the wheel delta, and a delta below one notch still counts as one in its
        // direction. Each notch moves a quarter page, at least one line: with 30 rows two notches
        // move 15 lines, upwards for a positive delta.
        int notches = flags / kWheelNotch;
        if (notches == 0)
            notches = flags > 0 ? 1 : flags < 0 ? -1 : 0;
        int const lines = std::max(1, std::abs(notches) * Rows / 4);
        DoVscroll(notches > 0 ? -lines : lines, true);
        return true;
    }
    default:
        return false;
    }
    ShowPage(false);
    return true;
}

bool BROWSESTREAM::OnTimer(int id)
{
    if (id != TIMER_SCROLLUP && id != TIMER_SCROLLDOWN)
        return false;
    if (!Dragging) {
        StopTimer(id);
        return true;
    }
    // LastCell is reset so DragTo does not skip the repeat as a move within the same cell.
    LastCell = POINT{-1, -1};
    DragTo(LastMouseX, LastMouseY);
    return true;
}

bool BROWSESTREAM::OnFocusAcquired()
{
    FocusTime = Host.ViewerNowMs();
    return false;
}

// ---------------------------------------------------------------------------
// Copy and find

std::string BROWSESTREAM::RowText(int y)
{
    MUTEXLOCK lock(Buffer.Lock());
    ClampPositions();
    if (y < 0 || y >= Rows)
        return std::string();
    // The row is found by skipping y lines from the page top and rebuilt as UTF-8. Tabs become
    // blanks, UTF-8 or ASCII bytes are copied, other single-byte characters go through the code
    // page, and trailing blanks are trimmed.
    uint64_t pos = TopPos;
    for (int i = 0; i < y && pos < Buffer.End(); ++i)
        pos = NextLineAbs(pos);
    if (pos >= Buffer.End())
        return std::string();
    uint64_t const base = Buffer.Base();
    char const* text = Buffer.Data();
    std::vector<streamlines::CELL> cells;
    streamlines::LineCells(text, Buffer.Length(), static_cast<size_t>(pos - base), CurrentLayout(), cells);
    int const cp = Buffer.CodePage();
    bool const utf8 = cptext::IsUtf8(cp);
    std::string out;
    for (streamlines::CELL const& c : cells) {
        if (c.Char == 9) {
            out.append(static_cast<size_t>(streamlines::TABWIDTH), ' ');
        } else if (utf8 || c.Char < 0x80) {
            out.append(text + (pos - base) + c.Offset, c.Bytes);
        } else {
            wchar_t const wide = UNICODE::GetInstance()->FromCodepage(static_cast<char>(c.Char), cp);
            char bytes[4];
            // Up to four UTF-8 bytes for one wide character.
            out.append(bytes, static_cast<size_t>(UNICODE::Utf8Encode(wide, bytes)));
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string BROWSESTREAM::SelectedBytes()
{
    MUTEXLOCK lock(Buffer.Lock());
    ClampPositions();
    if (SelStart >= SelEnd)
        return std::string();
    uint64_t const base = Buffer.Base();
    // The raw bytes in the buffer's code page; CopySelectedText decodes them.
    return std::string(Buffer.Data() + (SelStart - base), static_cast<size_t>(SelEnd - SelStart));
}

bool BROWSESTREAM::CopySelectedText(bool clear, bool add)
{
    // Anchor and end are reset, so a shift-click after a copy grows the selection from its shown
    // ends.
    Anchor = EndPos = 0;
    std::string const bytes = SelectedBytes();
    // A plain click selects one character, which is not copied unless the selection was extended
    // by a drag, a shift-click or a search.
    if (bytes.size() <= 1 && !Extended) {
        if (clear)
            ClearSelection();
        return false;
    }
    std::wstring text;
    cptext::Decode(text, bytes.data(), bytes.size(), Buffer.CodePage());
    Host.ViewerCopy(text, add);
    Host.ViewerNotify(OSYS::GetStringFromResource("IDS_PUT_TO_CLIP").Buf());
    if (clear)
        ClearSelection();
    // True only when more than one byte was copied, although an extended one-byte selection also
    // reaches the clipboard.
    return bytes.size() > 1;
}

bool BROWSESTREAM::Find(std::string const& pattern, bool forward, bool caseSensitive)
{
    if (pattern.empty())
        return false;
    std::string pat = pattern.substr(0, kPatternMax);
    bool found = false;
    {
        MUTEXLOCK lock(Buffer.Lock());
        UpdateIndex();
        ClampPositions();
        uint64_t const base = Buffer.Base();
        size_t const len = Buffer.Length();
        char const* text = Buffer.Data();
        auto matches = [&](size_t i) {
            if (i + pat.size() > len)
                return false;
            // The first byte is compared without case in both modes as a quick reject; the full
            // comparison then decides.
            if (LowerAscii(text[i]) != LowerAscii(pat[0]))
                return false;
            if (caseSensitive)
                return memcmp(text + i, pat.data(), pat.size()) == 0;
            for (size_t k = 0; k < pat.size(); ++k)
                if (LowerAscii(text[i + k]) != LowerAscii(pat[k]))
                    return false;
            return true;
        };
        size_t at = static_cast<size_t>(FindPos - base);
        size_t hit = 0;
        if (forward) {
            // A search from the current hit starts one byte after it, so the same match is not
            // found again.
            if (FindPos == SelStart && SelStart < SelEnd)
                ++at;
            for (size_t i = at; i + pat.size() <= len; ++i) {
                if (matches(i)) {
                    hit = i;
                    found = true;
                    break;
                }
            }
        } else {
            // Backwards, the search starts just before the current hit. When it starts at the page
            // top, it begins from the page's bottom instead, so the visible page is searched too.
            if (FindPos == SelStart && SelStart < SelEnd)
                at = at > 0 ? at - 1 : 0;
            else if (FindPos == TopPos)
                at = static_cast<size_t>(BottomPos - base);
            at = std::min(at, len);
            // i counts down from at to 0 inclusive; matches rejects starts too near the end.
            for (size_t i = at + 1; i-- > 0;) {
                if (matches(i)) {
                    hit = i;
                    found = true;
                    break;
                }
            }
        }
        if (found) {
            SelStart = base + hit;
            SelEnd = SelStart + pat.size();
            FindPos = SelStart;
            Extended = true;
            // A hit not strictly inside the page becomes the top via LineUpAbs, never placing the
            // top after the hit itself.
            if (!(SelStart > TopPos && SelStart < BottomPos)) {
                TopPos = LineUpAbs(SelStart);
                if (TopPos > SelStart)
                    TopPos = SelStart;
            }
        }
    }
    if (!found) {
        Host.ViewerAlert();
        return false;
    }
    ShowPage(true);
    return true;
}

void BROWSESTREAM::FindDialog()
{
    // Only one search box at a time: a second request brings the open one forward.
    if (FindBox) {
        FindBox->BringToForeground();
        return;
    }
    {
        MUTEXLOCK lock(Buffer.Lock());
        ClampPositions();
        // A new search starts at the top of the page.
        FindPos = TopPos;
    }
    BROWSESTREAMFINDDIALOG box(*this, Frame.GetWindow());
    FindBox = &box;
    // Process runs the box until it closes, and FindBox points to this stack object only for that
    // time. The selection a search left behind is cleared afterwards.
    box.Process();
    FindBox = nullptr;
    ClearSelection();
}

// ---------------------------------------------------------------------------
// The find dialog

BROWSESTREAMFINDDIALOG::BROWSESTREAMFINDDIALOG(BROWSESTREAM& viewer, plat::WindowRef owner)
    : FINDDIALOG(owner), Viewer(viewer)
{
}

BROWSESTREAMFINDDIALOG::~BROWSESTREAMFINDDIALOG() = default;

bool BROWSESTREAMFINDDIALOG::Search(std::wstring const& typed, bool forward, bool caseSensitive)
{
    std::string pattern;
    // The typed text is encoded into the buffer's code page, so Find compares bytes with bytes.
    cptext::Encode(pattern, typed.data(), typed.size(), Viewer.Buffer.CodePage());
    return Viewer.Find(pattern, forward, caseSensitive);
}

// ---------------------------------------------------------------------------
// The frame

BROWSESTREAMFRAME::BROWSESTREAMFRAME(BROWSESTREAMHOST& host, STREAMDATA& buffer)
    : WINDOW(WINDOWSTYLE_DOCUMENT, "", 100, 100, 640, 400, nullptr, "IDW_BROWWIN", nullptr, "QorScrollFrameWindow"),
      Host(host)
{
    WSTRING const title = OSYS::GetWideStringFromResource("IDS_TITLE_BROWSE2");
    std::wstring const hostName = Host.ViewerHostName();
    std::wstring full(title.Buf(), static_cast<size_t>(title.Length()));
    // The host name, when known, is appended in parentheses.
    if (!hostName.empty())
        full += L" (" + hostName + L")";
    SetTextWide(full.c_str());
    if (int const alpha = Host.ViewerTransparency(); alpha > 0)
        SetTransparency(alpha);
    STRING const key = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    // Without a saved position the window opens 32 pixels right of and below the main window, at
    // its size.
    if (!RestoreWindowPos(key.Buf(), "QorBrowseWinPos", false)) {
        RECT main{};
        if (Host.ViewerMainRect(&main))
            Move(main.left + 32, main.top + 32, main.right - main.left, main.bottom - main.top);
    }
    SIZE const client = GetClientSize();
    // The view is created once the frame has its size, so its first Layout sees the real client
    // area.
    View = std::make_unique<BROWSESTREAM>(*this, VIEWERID, Host, buffer);
    View->Move(0, 0, client.cx, client.cy);
    View->Layout();
    Show(true);
    BringToForeground();
    View->SetFocus();
}

BROWSESTREAMFRAME::~BROWSESTREAMFRAME()
{
    STRING const key = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    // The position is saved before the view goes.
    StoreWindowPos(key.Buf(), "QorBrowseWinPos");
    View.reset();
}

bool BROWSESTREAMFRAME::Signal(int code, uintptr_t parameter)
{
    return View ? View->Signal(code, parameter) : false;
}

SIZE BROWSESTREAMFRAME::PageClientSize(int columns, int rows) const
{
    // Before the view exists, cells of 8 by 16 are assumed.
    int const cw = View ? View->CellWidth() : 8, ch = View ? View->CellHeight() : 16;
    return SIZE{columns * cw + BROWSESTREAM::EXTRAWIDTH, rows * ch};
}

bool BROWSESTREAMFRAME::OnClose()
{
    Host.ViewerClose();
    return true;
}

bool BROWSESTREAMFRAME::OnFocusAcquired()
{
    if (View)
        View->SetFocus();
    return false;
}

bool BROWSESTREAMFRAME::OnSized()
{
    if (View) {
        SIZE const client = GetClientSize();
        View->Move(0, 0, client.cx, client.cy);
    }
    return false;
}

bool BROWSESTREAMFRAME::OnSizing(RECT* frame, uint32_t edges)
{
    if (!frame || !View || !View->HasFont() || IsMaximized())
        return false;
    RECT client{};
    if (!RectFrameToClient(frame, &client))
        return false;
    int const cw = View->CellWidth(), ch = View->CellHeight();
    // The dragged size snaps to whole cells with the same rounding as Layout.
    int const cols = std::max(BROWSESTREAM::MINCOLUMNS,
                              (client.right - client.left - BROWSESTREAM::EXTRAWIDTH + cw / 2) / cw);
    int const rows = std::max(BROWSESTREAM::MINROWS, (client.bottom - client.top + ch / 2) / ch);
    SIZE const want = PageClientSize(cols, rows);
    // dx and dy are how far the frame must grow, or shrink if negative, to reach the snapped size.
    int const dx = want.cx - (client.right - client.left);
    int const dy = want.cy - (client.bottom - client.top);
    // The edge opposite the dragged one stays.
    if (edges & SIZINGEDGE_LEFT)
        frame->left -= dx;
    else
        frame->right += dx;
    if (edges & SIZINGEDGE_TOP)
        frame->top -= dy;
    else
        frame->bottom += dy;
    return true;
}

bool BROWSESTREAMFRAME::OnScrollEvent(int code, CONTROL const& control, int position)
{
    return View && View->OnScrollEvent(code, control, position);
}

bool BROWSESTREAMFRAME::OnKeyboardEvent(KEYBOARDEVENT const& key)
{
    return View && View->OnKeyboardEvent(key);
}
