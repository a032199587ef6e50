/*
 * Shows a scroll-back viewer as a child window: the stored lines of a SCROLLBACKBUFFER followed by
 * the live rows of the VIO screen, numbered as one range, either in place over the terminal or
 * inside a frame. The buffer holds the shared state (CurLineIdx as the page's top line, the
 * selection and the hover link), which is changed under its GUARD; where both locks are needed,
 * the screen's is taken first. Keys, wheel, scroll bar, drags and timers all end in Scrollit or
 * StoreSelection, and copying hands QueryString to the host as a callback so it reads the selected
 * lines back itself. Closing is always posted: MSG_CLOSEREQUEST waits for an open find dialog,
 * then MSG_CLOSENOW gives control back to the host.
 */
#include "program/screen/scrollbackwin.h"

#include "program/screen/vio.h"
#include "program/screen/vioutils.h"

#include "platform/events/views.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winevents.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cwctype>

namespace {

constexpr CONTROLID kViewerId{plat::FourCC("IDC_"), 18};
// A typed find pattern is cut to this many characters before it is searched for.
constexpr size_t kFindPatternMax = 64;
// One search reads at most this many characters: a row plus the wrapped rows a match begun in it
// may reach.
constexpr size_t kFindLineMax = 511;
// A hovered link word grows to at most this many cells.
constexpr int kMaxLinkWord = 255;
// The wheel delta of one notch; a smaller nonzero delta still counts as one notch in its
// direction.
constexpr int kScrollWheelNotch = 120;
// The message that OnMouseEvent routes, and ClickMaster handles, as a double click.
constexpr int kMouseDoubleClick = 515;
// The timer that ends the short show of a double click's word.
constexpr int kTimerFlash = 3;
// Below the last row: the toolkit's 0xTTBBGGRR value 128.
constexpr COLORREF kBelowColour = 128;
// The auto-scroll step doubles per row outside the window up to 2^10.
constexpr int kMaxScrollShift = 10;

// Virtual-key codes that OnKeyboardEvent switches on.
constexpr int kKeyEscape = 27;
constexpr int kKeyPrior = 33;
constexpr int kKeyNext = 34;
constexpr int kKeyEnd = 35;
constexpr int kKeyHome = 36;
constexpr int kKeyUp = 38;
constexpr int kKeyDown = 40;
constexpr int kKeyInsert = 45;
// Key-state queries: a held VK_MENU makes a drag a block selection, a held VK_SHIFT extends the
// current one.
constexpr int VK_SHIFT = 16;
constexpr int VK_MENU = 18;
// Ctrl with this scan code is passed to the host in place without closing the viewer.
constexpr uint8_t kScanTab = 15;
// Flag bit of a key release; releases are reported as handled and otherwise ignored.
constexpr uint32_t kKeyReleased = 0x100;

// The schemes a click may open: nothing else is handed to the desktop, so
// host text cannot make a click run some other local handler.
bool IsOpenableLink(std::u32string const& word)
{
    static char const* const kSchemes[] = {"http://", "https://", "ftp://", "mailto:"};
    for (char const* scheme : kSchemes) {
        size_t const n = std::char_traits<char>::length(scheme);
        // A word no longer than the scheme is only the scheme, never a link.
        if (word.size() <= n)
            continue;
        bool same = true;
        for (size_t i = 0; i < n && same; ++i) {
            char32_t c = word[i];
            if (c >= U'A' && c <= U'Z')
                c = c - U'A' + U'a';
            same = c == char32_t(static_cast<unsigned char>(scheme[i]));
        }
        if (!same)
            continue;
        // The first scheme whose prefix matches decides, with no fall-through to the others: the
        // one ending in a colon needs an @ somewhere in the word, and the others must pass
        // IsUrlString.
        return scheme[n - 1] == ':' ? word.find(U'@') != std::u32string::npos : vioutils::IsUrlString(word);
    }
    return false;
}

} // namespace

// Uses the monotonic clock, so changes to the wall clock cannot stretch or shorten the
// double-click interval; 2 s and 500000000 ns give 2500.
long long SCROLLBACKWINHOST::ViewerNowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---------------------------------------------------------------------------
// Life

SCROLLBACKWIN::SCROLLBACKWIN(SCROLLBACKWINHOST& host, SCROLLBACKBUFFER& buffer, VIO& screen, CONTROLPARENT parent,
                             RECT const& area, int lineOffset, bool show, int mode)
    : CHILDWINDOW(parent, kViewerId, area.left, area.top, std::max<int>(1, area.right - area.left),
                  std::max<int>(1, area.bottom - area.top), 0, "QorScrollbackWindowChild"),
      Host(host), Buffer(buffer), Screen(screen), InPlace(mode == MODE_INPLACE), Mode(mode)
{
    {
        // lineOffset counts from the end of the stored lines and is clamped into them: with
        // NumLines 100, an offset of -24 gives 76, while 0 gives 99; an empty buffer gives 0.
        SCROLLBACKBUFFER::GUARD lock(Buffer);
        Buffer.CurLineIdx = std::clamp(Buffer.NumLines + lineOffset, 0, std::max(Buffer.NumLines - 1, 0));
        Buffer.SelStartLine = Buffer.SelEndLine = -1;
        Buffer.SelMode = 0;
        // The registration is undone in the destructor, under the same lock.
        Buffer.RegisterViewer(this);
    }
    // Rows and Cols come from SetFont, so it must run before the scroll bars are set or anything
    // is painted.
    SetFont(true);
    if (InPlace) {
        // In place, the viewer is raised in the Z order and shown, and the host hides the terminal
        // underneath it.
        MoveInZorder(1, nullptr);
        CHILDWINDOW::Show(true);
        Host.ViewerShowTerminal(false);
    }
    if (show) {
        CHILDWINDOW::Show(true);
        SetScrollbars();
        SetFocus();
    }
}

SCROLLBACKWIN::~SCROLLBACKWIN()
{
    // The find dialog lives on FindDialog's stack, so the viewer must not go while that dialog is
    // still open.
    VIOASSERT(!pDialogFind, "!this->pDialogFind");
    // Timers are stopped first, so none of them fires into a half-destroyed viewer.
    StopAutoScroll();
    StopTimer(kTimerFlash);
    // A drag or a hovered link may still hold the mouse capture; it is released here.
    if (ButtonDown || OverLink)
        SetMouseCapture(false);
    {
        SCROLLBACKBUFFER::GUARD lock(Buffer);
        // Putting CurLineIdx back to NumLines leaves the buffer at its end, with no selection,
        // hover link or viewer left over for whoever uses it next.
        Buffer.CurLineIdx = Buffer.NumLines;
        Buffer.SelStartLine = Buffer.SelEndLine = -1;
        Buffer.SelMode = 0;
        Buffer.SetHoverLink(-1, -1, -1);
        Buffer.RegisterViewer(nullptr);
    }
    // In place, the terminal that the constructor hid is shown again.
    if (InPlace) {
        CHILDWINDOW::Show(false);
        Host.ViewerShowTerminal(true);
    }
    // The viewer destroys the font it holds, which SetFont got from the host, through a screen DC.
    if (Font) {
        WINDC dc(nullptr, RECT{}, false);
        dc.DestroyFont(Font);
        Font = nullptr;
    }
}

// The cell size starts from the screen's; a framed viewer instead measures the font it asks the
// host for, once per reset. A zero measurement keeps the last cell size. Rows and Cols are the
// window size divided by the cell, with at least 1 of each: a 600 by 400 window with 8 by 16 cells
// gives 75 columns and 25 rows.
void SCROLLBACKWIN::SetFont(bool reset)
{
    // In place the page is the terminal's: its font and its cells. The
    // frame loads its own font once; without one it draws in the
    // terminal's.
    if (reset)
        FontTried = false;
    SIZE cell = Screen.CellSize();
    if (!InPlace && !FontTried) {
        FontTried = true;
        if (!Font)
            Font = Host.ViewerFont();
    }
    if (!InPlace && Font) {
        WINDC dc(nullptr, RECT{}, false);
        dc.SelectFont(Font);
        int descent = 0;
        dc.GetFontSize(&cell.cx, &cell.cy, &descent);
        dc.DeselectFont(Font);
    }
    if (cell.cx > 0 && cell.cy > 0) {
        CellW = cell.cx;
        CellH = cell.cy;
    }
    SIZE const size = CONTROL::GetSize();
    Rows = std::max(1, size.cy / CellH);
    Cols = std::max(1, size.cx / CellW);
}

// The frame is sent MSG_PAINTED after each paint, and the bar is the scroll bar SetScrollbars uses
// when the viewer is not in place.
void SCROLLBACKWIN::UseFrame(BROWSESCROLL* frame, SCROLLBAR* bar)
{
    Frame = frame;
    FrameBar = bar;
}

bool SCROLLBACKWIN::OnSized()
{
    // After a resize the page size is recomputed without loading the font again, and everything is
    // repainted.
    CHILDWINDOW::OnSized();
    SetFont(false);
    Invalidate(nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Lines

int SCROLLBACKWIN::TotalLines()
{
    // Stored lines plus the screen's height: 500 stored lines and a 24-row screen give 524 lines,
    // numbered 0..523.
    int height = 0;
    Screen.GetWinSize(nullptr, &height);
    return Buffer.NumLines + std::max(height, 0);
}

int SCROLLBACKWIN::LastTop()
{
    // The highest CurLineIdx that still fills the page: 524 lines and 25 rows give 499, and it is
    // 0 when everything fits.
    return std::max(0, TotalLines() - Rows);
}

namespace {

// The cells of a line of the buffer's numbering (stored or screen); locks
// held by the caller.
int CellsOf(VIO& screen, SCROLLBACKBUFFER& buffer, int line, std::vector<VIOCELL>& out)
{
    // Stored lines are unpacked from the buffer; any other line is screen row line - NumLines.
    // Negative or out-of-range lines give no cells, and the returned count is clamped into the
    // space reserved.
    out.clear();
    if (line < 0)
        return 0;
    if (line < buffer.NumLines) {
        int const len = buffer.LineLength(line);
        if (len <= 0)
            return 0;
        out.resize(size_t(len));
        int const n = buffer.UnpackLine(line, out.data(), len);
        out.resize(size_t(std::clamp(n, 0, len)));
        return int(out.size());
    }
    int width = 0, height = 0;
    screen.GetWinSize(&width, &height);
    int const y = line - buffer.NumLines;
    if (y >= height || width <= 0)
        return 0;
    out.resize(size_t(width));
    int count = width;
    screen.GetCells(out.data(), &count, 0, y);
    out.resize(size_t(std::clamp(count, 0, width)));
    return int(out.size());
}

} // namespace

int SCROLLBACKWIN::LineCells(int line, std::vector<VIOCELL>& out)
{
    return CellsOf(Screen, Buffer, line, out);
}

// Reads up to count cells from column of one line into out and returns the number of cells read.
// With pageRows >= 0, line is a row of the page counted from CurLineIdx, and rows outside the page
// give 0.
int SCROLLBACKWIN::ReadLine(VIO& screen, SCROLLBACKBUFFER& buffer, std::vector<VIOCELL>& scratch, std::wstring& out,
                            int count, int column, int line, bool* wrapped, int pageRows)
{
    if (wrapped)
        *wrapped = false;
    if (count <= 0 || column < 0 || line < 0)
        return 0;
    // Screen, then buffer: the same order the painter uses.
    VIO::GUARD screenLock(screen);
    SCROLLBACKBUFFER::GUARD lock(buffer);
    if (pageRows >= 0) {
        // A page row: below the top, inside the page.
        if (line >= pageRows)
            return 0;
        line += buffer.CurLineIdx;
    }
    std::u32string text;
    int read = 0;
    bool lastWrapped = false;
    bool toEnd = false;
    if (line < buffer.NumLines) {
        int const len = CellsOf(screen, buffer, line, scratch);
        // The sum is taken in long long because callers pass large counts: RowText asks for 65536
        // cells.
        int const end = int(std::min<long long>(len, static_cast<long long>(column) + count));
        // A right half gives nothing, a cell never written a blank, a cell
        // of the table its character with the marks.
        for (int i = column; i < end; ++i)
            screen.AppendCellText(scratch[size_t(i)], text);
        read = std::max(0, end - column);
        if (read > 0)
            lastWrapped = (scratch[size_t(end - 1)].attrib & VIOATTR_WRAPPED) != 0;
        // A read that stopped short of the line's end does not report a wrap, so only a line read
        // to its last cell says that it goes on in the next one.
        toEnd = end == len;
    } else {
        int width = 0, height = 0;
        screen.GetWinSize(&width, &height);
        long long const y = static_cast<long long>(line) - buffer.NumLines;
        if (y >= height || column >= width)
            return 0;
        // On a screen row the count is cut to the cells left of the width; GetText reports the
        // row's wrap flag through w.
        count = std::min(count, width - column);
        signed char w = 0;
        read = screen.GetText(text, count, column, int(y), &w);
        lastWrapped = w != 0;
        toEnd = column + read == width;
    }
    out.append(text.begin(), text.end());
    if (wrapped)
        *wrapped = lastWrapped && toEnd;
    return read;
}

// The callback the host gets for copying: rows use the whole numbering, stored lines first. A null
// context reads nothing.
int SCROLLBACKWIN::QueryString(void* context, std::wstring& out, int count, int column, int row, bool* wrapped)
{
    auto* self = static_cast<SCROLLBACKWIN*>(context);
    if (!self) {
        if (wrapped)
            *wrapped = false;
        return 0;
    }
    return ReadLine(self->Screen, self->Buffer, self->Scratch, out, count, column, row, wrapped);
}

// Like QueryString, but rows count from the page's top and stop at the page's last row.
int SCROLLBACKWIN::PageString(void* context, std::wstring& out, int count, int column, int row, bool* wrapped)
{
    auto* self = static_cast<SCROLLBACKWIN*>(context);
    if (!self) {
        if (wrapped)
            *wrapped = false;
        return 0;
    }
    return ReadLine(self->Screen, self->Buffer, self->Scratch, out, count, column, row, wrapped, self->Rows);
}

std::wstring SCROLLBACKWIN::RowText(int r)
{
    std::wstring out;
    // 65536 cells reach past any row, so the row's own end limits the text.
    QueryString(this, out, 1 << 16, 0, Buffer.CurLineIdx + r, nullptr);
    return out;
}

void SCROLLBACKWIN::GetWinSize(int* cols, int* rows) const
{
    if (cols)
        *cols = Cols;
    if (rows)
        *rows = Rows;
}

// Gives the cell size SetFont settled on, which in a frame is the frame font's, not the screen's.
void SCROLLBACKWIN::QueryFontSize(int* w, int* h) const
{
    if (w)
        *w = CellW;
    if (h)
        *h = CellH;
}

// ---------------------------------------------------------------------------
// Painting

void SCROLLBACKWIN::SelectionColumns(int line, int length, int* from, int* to)
{
    *from = 1;
    *to = 0;
    int const s = Buffer.SelStartLine, e = Buffer.SelEndLine;
    if (s < 0 || e < 0 || line < s || line > e)
        return;
    int const mode = Drag != DRAG_NONE ? Drag : Buffer.SelMode;
    if (mode == DRAG_BLOCK) {
        *from = Buffer.SelStartCol;
        *to = Buffer.SelEndCol;
    } else if (mode == DRAG_STREAM || mode == DRAG_FOUND) {
        *from = line == s ? Buffer.SelStartCol : 0;
        *to = line == e ? Buffer.SelEndCol : length;
    }
}

// Paints every row of the page that touches the dirty rectangle, then fills the space below the
// last line. It also records the widest row and whether any screen row is on the page.
int SCROLLBACKWIN::OnPaint()
{
    PAINTSTRUCT ps;
    if (!StartPaint(&ps))
        return 0;
    {
        SIZE const size = CONTROL::GetSize();
        WINDC dc(ps.hdc, CONTROL::GetClientRect(), false);
        // The dirty rows: rcPaint 32..80 with CellH 16 gives rows 2..4.
        int const first = std::max(0, ps.rcPaint.top / CellH);
        int const last = std::max(first, (ps.rcPaint.bottom - 1) / CellH);
        // The screen's lock first, as its writer takes them.
        VIO::GUARD screenLock(Screen);
        SCROLLBACKBUFFER::GUARD lock(Buffer);
        int const total = TotalLines();
        int widest = 0;
        bool shown = false;
        int r = 0;
        // All page rows are read, even the clean ones, so that widest and shown cover the whole
        // page; only the dirty rows are drawn.
        for (; r * CellH < size.cy; ++r) {
            int const line = Buffer.CurLineIdx + r;
            if (line >= total)
                break;
            int const n = LineCells(line, Scratch);
            widest = std::max(widest, n);
            bool const stored = line < Buffer.NumLines;
            shown = shown || !stored;
            if (r < first || r > last)
                continue;
            int from = 1, to = 0;
            SelectionColumns(line, n, &from, &to);
            // An empty selection reaches DrawRow as -1, -1.
            if (from > to)
                from = to = -1;
            int const top = r * CellH;
            // DrawRow returns the x where the drawn cells end; the rest of the row is filled from
            // there.
            int const right = Screen.DrawRow(dc, POINT{0, top}, Scratch.data(), n, from, to, Font);
            // The rest of the row in the background of the line's last cell
            // (a screen row's in the default background).
            uint32_t back = Screen.GetBackgroundColorRGB(0);
            if (stored && n > 0) {
                uint32_t fore = 0;
                VIOCELL const& c = Scratch.back();
                Screen.AttribToColors(c.attrib, c.fore, c.back, &fore, &back);
            }
            RECT rest{right, top, size.cx, top + CellH};
            if (rest.right > rest.left)
                dc.FillRect(&rest, back);
        }
        // The space below the total's last line, when the page reaches past it.
        if (r * CellH < size.cy) {
            RECT below{0, r * CellH, size.cx, size.cy};
            dc.FillRect(&below, kBelowColour);
        }
        CurMaxx = widest;
        ScreenShown = shown;
    }
    EndPaint(&ps);
    // The frame is told by a posted message, after EndPaint.
    if (Frame)
        Frame->PostUserMessage(BROWSESCROLL::MSG_PAINTED, 0, 0);
    return 1;
}

// Invalidates rows fromRow..toRow inclusive, clipped to the page: rows 2..3 with CellH 16
// invalidate y 32..64.
void SCROLLBACKWIN::DrawPage(int fromRow, int toRow)
{
    fromRow = std::max(0, fromRow);
    toRow = std::min(toRow, Rows);
    if (toRow < fromRow)
        return;
    SIZE const size = CONTROL::GetSize();
    RECT r{0, fromRow * CellH, size.cx, std::min<int>((toRow + 1) * CellH, size.cy)};
    Invalidate(&r);
}

// ---------------------------------------------------------------------------
// Scrolling

void SCROLLBACKWIN::SetScrollbars()
{
    // In place, the bar is the host's; a framed viewer needs the bar from UseFrame. The buffer
    // sets the range with Rows as the page size.
    SCROLLBAR* bar = Mode == MODE_INPLACE ? Host.ViewerScrollbar() : FrameBar;
    if (!InPlace)
        VIOASSERT(bar != nullptr, "scrollbar.IsValid()");
    if (!bar)
        return;
    Buffer.SetScrollbars(*bar, Rows);
}

void SCROLLBACKWIN::Scrollit(int delta)
{
    if (delta == 0)
        return;
    bool close = false;
    {
        SCROLLBACKBUFFER::GUARD lock(Buffer);
        // The new top stays within 0..LastTop().
        int idx = std::max(0, Buffer.CurLineIdx + delta);
        idx = std::min(idx, LastTop());
        // Scrolling down into the live screen gives the terminal back (a page
        // taller than the screen reaches its last page first).
        if (InPlace && delta > 0 && idx >= std::min(Buffer.NumLines, LastTop()) && Drag == DRAG_NONE) {
            idx = Buffer.NumLines;
            close = true;
        }
        Buffer.CurLineIdx = idx;
    }
    // The close is posted after the lock is released; the page is not repainted because the viewer
    // is going.
    if (close) {
        PostClose();
        return;
    }
    Invalidate(nullptr);
    SetScrollbars();
}

bool SCROLLBACKWIN::OnScrollEvent(int code, CONTROL const&, int position)
{
    VIOASSERT(IsValid(), "this->IsValid()");
    switch (code) {
    case SCROLL_LINEUP:
        Scrollit(-1);
        break;
    case SCROLL_LINEDOWN:
        Scrollit(1);
        break;
    case SCROLL_PAGEUP:
        Scrollit(-Rows);
        break;
    case SCROLL_PAGEDOWN:
        Scrollit(Rows);
        break;
    case SCROLL_THUMB:
    case SCROLL_THUMB + 1:
        // The thumb gives an absolute line, which is turned into a delta from the current top.
        Scrollit(position - Buffer.CurLineIdx);
        break;
    default:
        return false;
    }
    // Once a close is under way, focus is not taken back.
    if (!Closing && !CloseRequested)
        SetFocus();
    return true;
}

void SCROLLBACKWIN::PostClose()
{
    // CloseRequested keeps scroll events from taking focus again. The close itself waits for the
    // posted message, so the handler that called this runs to its end first.
    CloseRequested = true;
    PostUserMessage(MSG_CLOSEREQUEST, 0, 0);
}

bool SCROLLBACKWIN::OnUserMessage(int msg, MSGWORD, MSGWORD)
{
    // After MSG_CLOSENOW every message is swallowed.
    if (Closing)
        return true;
    switch (msg) {
    case MSG_NEWLINES:
        SetScrollbars();
        // Only a page near the end can show the new lines: with Rows 25 and NumLines 500, a top of
        // 460 repaints (510 > 500), while a top of 400 does not.
        if (Buffer.CurLineIdx + 2 * Rows > Buffer.NumLines)
            Invalidate(nullptr);
        return true;
    case MSG_CLOSEREQUEST:
        // An open find dialog is dismissed first; FindDialog then sees CloseAfterFind and posts
        // MSG_CLOSENOW once its loop returns.
        if (pDialogFind) {
            CloseAfterFind = true;
            pDialogFind->Dismiss(0);
        } else {
            PostUserMessage(MSG_CLOSENOW, 0, 0);
        }
        return true;
    case MSG_CLOSENOW:
        // Closing is set before the host is called, so nothing that arrives meanwhile acts on the
        // viewer.
        Closing = true;
        if (InPlace)
            Host.ViewerCloseNow();
        else
            Host.ViewerCloseFrame();
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Keys

namespace {

// A key that has a meaning for the host: any key with a virtual-key code
// but the modifier and lock keys on their own.
bool ForTheHost(KEYBOARDEVENT const& key)
{
    // Only keys with a virtual-key code count.
    if (!(key.Flags & KEYFLAG_KEYCODE) || key.Keycode == 0)
        return false;
    switch (key.Keycode) {
    case 0x10: case 0x11: case 0x12: // Shift, Control, Alt
    case 0x14: case 0x90: case 0x91: // Caps, Num and Scroll Lock
    case 0x5B: case 0x5C:            // the Super keys
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4: case 0xA5:
        return false;
    default:
        return true;
    }
}

} // namespace

bool SCROLLBACKWIN::OnKeyboardEvent(KEYBOARDEVENT const& key)
{
    // Releases count as handled. While closing, or while a key is already being handled (InKey), a
    // press is reported as not taken.
    if ((key.Flags & kKeyReleased) || Closing || InKey)
        return (key.Flags & kKeyReleased) != 0;
    InKey = true;
    bool const ctrl = (key.Flags & KEYFLAG_CONTROL) != 0;
    bool const cmd = (key.Flags & KEYFLAG_COMMAND) != 0;
    bool const alt = (key.Flags & KEYFLAG_OPTION) != 0;
    // The Unicode character is used when there is one.
    uint32_t const ch = key.UniChar ? key.UniChar : key.Char;
    bool taken = true;
    switch (key.Keycode) {
    case kKeyEscape:
        PostClose();
        break;
    case kKeyPrior:
        Scrollit(-Rows);
        break;
    case kKeyNext:
        Scrollit(Rows);
        break;
    case kKeyHome:
        Scrollit(-Buffer.CurLineIdx);
        break;
    case kKeyEnd:
        // In place, the step is at least 1, so End at the last top still passes Scrollit's
        // threshold and gives the terminal back.
        Scrollit(std::max(LastTop() - Buffer.CurLineIdx, InPlace ? 1 : 0));
        break;
    case kKeyUp:
        Scrollit(-1);
        break;
    case kKeyDown:
        Scrollit(1);
        break;
    case kKeyInsert:
        // Ctrl or Cmd with Insert copies only when there is a selection; otherwise the key goes on
        // to the checks below.
        if ((ctrl || cmd) && HasSelectedText())
            CopySelectedText(false);
        else
            taken = false;
        break;
    default:
        taken = false;
        break;
    }
    if (!taken) {
        taken = true;
        // Keys no code above took are tried by their character: Alt or Cmd with W closes.
        if ((alt || cmd) && (ch == 'w' || ch == 'W')) {
            PostClose();
        } else if ((ch == 3 || ((ctrl || cmd) && (ch == 'c' || ch == 'C'))) && HasSelectedText()) {
            CopySelectedText(false);
        } else if ((alt && (ch == 'f' || ch == 'F')) || ch == '/' || ch == 6) {
            // InKey is cleared before FindDialog runs the dialog's own loop, so keys reach the
            // viewer again while the dialog is open.
            InKey = false;
            FindDialog();
            return true;
        } else if (InPlace && ctrl && key.Scancode == kScanTab) {
            Host.ViewerPassKey(key);
        } else if (InPlace && (((key.Flags & KEYFLAG_CHAR) && ch != 0) || ForTheHost(key))) {
            // A key for the host (a character, a function key, Delete...)
            // gives the terminal back, and the key goes to it.
            PostClose();
            Host.ViewerPassKey(key);
        } else {
            taken = false;
        }
    }
    InKey = false;
    return taken;
}

bool SCROLLBACKWIN::OnRawKeyboardEvent(KEYBOARDEVENT const& key)
{
    // Raw events that carry a character are declined; all others go through the same handler as
    // keys.
    if (key.Flags & KEYFLAG_CHAR)
        return false;
    return OnKeyboardEvent(key);
}

// ---------------------------------------------------------------------------
// Selection

bool SCROLLBACKWIN::HasSelectedText()
{
    // A selection needs a mode and both end lines.
    return Buffer.SelMode != 0 && Buffer.SelStartLine >= 0 && Buffer.SelEndLine >= 0;
}

void SCROLLBACKWIN::StoreSelection(int mode, int c1, int l1, int c2, int l2)
{
    SCROLLBACKBUFFER::GUARD lock(Buffer);
    Forward = static_cast<long long>(l2) * 100000 + c2 >= static_cast<long long>(l1) * 100000 + c1;
    if (!Forward) {
        std::swap(c1, c2);
        std::swap(l1, l2);
    }
    // A block also sorts its columns, so it is always a rectangle from the smaller column to the
    // larger.
    if (mode == DRAG_BLOCK && c1 > c2)
        std::swap(c1, c2);
    Buffer.SelStartLine = l1;
    Buffer.SelStartCol = c1;
    Buffer.SelEndLine = l2;
    Buffer.SelEndCol = c2;
    // A found match is stored as a stream; the viewer's Drag keeps DRAG_FOUND, which is how Find
    // knows to go on from it.
    Buffer.SelMode = mode == DRAG_FOUND ? DRAG_STREAM : mode;
}

void SCROLLBACKWIN::ClearSelection()
{
    {
        SCROLLBACKBUFFER::GUARD lock(Buffer);
        Buffer.SelStartLine = Buffer.SelEndLine = -1;
        Buffer.SelMode = 0;
    }
    // Ending the found mode makes the next Find start from the page.
    if (Drag == DRAG_FOUND)
        Drag = DRAG_NONE;
    Invalidate(nullptr);
}

int SCROLLBACKWIN::CopyColumns(int l1, int l2)
{
    // Lines of the scroll-back may be wider than the page (kept from a
    // wider window, or given by a plug-in): a copy runs over the widest
    // selected one.
    SCROLLBACKBUFFER::GUARD lock(Buffer);
    // The width is at least Cols or the screen's width, whichever is larger, and grows to the
    // longest stored line in the range: with 80 columns and a 132-cell line, it is 132. Screen
    // rows never widen it.
    int width = 0;
    Screen.GetWinSize(&width, nullptr);
    int columns = std::max(Cols, width);
    if (l1 > l2)
        std::swap(l1, l2);
    for (int l = std::max(l1, 0); l <= l2 && l < Buffer.NumLines; ++l)
        columns = std::max(columns, Buffer.LineLength(l));
    return columns;
}

bool SCROLLBACKWIN::CopySelectedText(bool clear, bool byMouse)
{
    // No selection is not a failure: nothing is copied and true is returned.
    if (!HasSelectedText())
        return true;
    int mode, c1, l1, c2, l2, columns, total;
    {
        // All values are read under one lock, so they agree. The lock is released before the host
        // is called, and the host reads the text back through QueryString, which takes the locks
        // itself.
        SCROLLBACKBUFFER::GUARD lock(Buffer);
        mode = Buffer.SelMode == DRAG_BLOCK ? WC_MODE_BLOCK : WC_MODE_STREAM;
        c1 = Buffer.SelStartCol;
        l1 = Buffer.SelStartLine;
        c2 = Buffer.SelEndCol;
        l2 = Buffer.SelEndLine;
        columns = CopyColumns(l1, l2);
        total = TotalLines();
    }
    // The selection's own lines: rows that left the page are copied too.
    Host.ViewerCopy(mode, c1, l1, c2, l2, columns, total, &SCROLLBACKWIN::QueryString, this, byMouse);
    if (clear)
        ClearSelection();
    return true;
}

// ---------------------------------------------------------------------------
// The mouse

void SCROLLBACKWIN::StopAutoScroll()
{
    // Both timers run together, so both are stopped.
    if (!AutoScroll)
        return;
    StopTimer(TIMER_SCROLLDOWN);
    StopTimer(TIMER_SCROLLUP);
    AutoScroll = false;
}

bool SCROLLBACKWIN::OnMouseEvent(int message, int x, int y, int flags)
{
    if (Closing)
        return false;
    switch (message) {
    case WM_MOUSEWHEEL: {
        VIOASSERT(IsValid(), "this->IsValid()");
        // flags carries the wheel delta. 240 gives 2 notches, and with 25 rows that scrolls 5
        // lines up; a delta of 60 still gives 1 notch; a positive delta scrolls back toward older
        // lines.
        int notches = flags / kScrollWheelNotch;
        if (notches == 0)
            notches = flags > 0 ? 1 : flags < 0 ? -1 : 0;
        if (notches == 0)
            return true;
        // Each notch scrolls a tenth of the page, but always at least one line.
        int const lines = std::max(1, std::abs(notches) * Rows / 10);
        Scrollit(notches > 0 ? -lines : lines);
        return true;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case kMouseDoubleClick:
        ClickMaster(message, x, y, flags);
        return true;
    default:
        return false;
    }
}

void SCROLLBACKWIN::ClickMaster(int message, int x, int y, int flags)
{
    // The last position is kept for the auto-scroll timer.
    LastMouseX = x;
    LastMouseY = y;
    int col = x / CellW;
    // Any negative y maps to row -1, so every point above the page is the row above it.
    int const row = y < 0 ? -1 : y / CellH;
    int const total = TotalLines();
    // line is clamped into the whole range, so a point below the last line picks the last line.
    int const line = std::clamp(Buffer.CurLineIdx + row, 0, std::max(total - 1, 0));
    if (message == kMouseDoubleClick) {
        DoubleClick(col, row);
        return;
    }
    if (message == WM_LBUTTONDOWN) {
        // A hovered link already holds the capture.
        if (!OverLink)
            SetMouseCapture(true);
        ButtonDown = true;
        if (Drag == DRAG_FOUND)
            Drag = DRAG_NONE;
        int const mode = Host.ViewerKeyState(VK_MENU) ? DRAG_BLOCK : DRAG_STREAM;
        col = std::clamp(col, 0, Cols - 1);
        bool const extend = ((flags & MK_SHIFT) || Host.ViewerKeyState(VK_SHIFT)) && !Host.ViewerAutoCopy() &&
                            HasSelectedText();
        if (extend) {
            int const s = Buffer.SelStartLine, e = Buffer.SelEndLine;
            if (line < (s + e + 1) / 2) {
                // The click becomes the start; the old end stays.
                AnchorCol = Buffer.SelEndCol;
                AnchorRow = e;
            } else {
                AnchorCol = Buffer.SelStartCol;
                AnchorRow = s;
            }
        } else {
            AnchorCol = col;
            AnchorRow = line;
        }
        EndCol = col;
        EndRow = line;
        Drag = mode;
        StoreSelection(mode, AnchorCol, AnchorRow, EndCol, EndRow);
        Invalidate(nullptr);
        return;
    }
    if (message == WM_MOUSEMOVE) {
        // Without a drag, a move only tracks link hovering, and only when the cell changes.
        if (!ButtonDown || Drag == DRAG_NONE) {
            if (col != EndCol || line != EndRow) {
                EndCol = col;
                EndRow = line;
                HandleMouseHover(col, row, nullptr);
            }
            return;
        }
        col = std::clamp(col, 0, Cols - 1);
        // A stream that reaches the left half of a later row's first cell
        // ends before that row.
        if (Drag == DRAG_STREAM && line > AnchorRow && x < CellW / 2)
            col = -1;
        if (col != EndCol || line != EndRow) {
            EndCol = col;
            EndRow = line;
            StoreSelection(Drag, AnchorCol, AnchorRow, EndCol, EndRow);
            Invalidate(nullptr);
        }
        // Auto-scroll starts on the top or bottom row and stops anywhere else. Both timers are
        // started, and OnTimer decides which of them scrolls.
        bool const above = row <= 0, below = row >= Rows - 1;
        if (above || below) {
            if (!AutoScroll) {
                StartTimer(TIMER_SCROLLDOWN, 100);
                StartTimer(TIMER_SCROLLUP, 100);
                AutoScroll = true;
            }
        } else {
            StopAutoScroll();
        }
        return;
    }
    // WM_LBUTTONUP
    if (!ButtonDown)
        return;
    ButtonDown = false;
    StopAutoScroll();
    if (!OverLink)
        SetMouseCapture(false);
    int const dragMode = Drag;
    Drag = DRAG_NONE;
    col = std::clamp(col, 0, Cols - 1);
    // A click is a press and release on one cell with no movement between them.
    bool const click = AnchorCol == EndCol && AnchorRow == EndRow && col == EndCol && line == EndRow;
    if (click) {
        ClearSelection();
        std::string link;
        HandleMouseHover(col, row, &link);
        // A link is opened, and the hover is cleared after it; LastClickTime -1 makes the next
        // click start a new pair.
        if (!link.empty()) {
            Host.ViewerOpenUrl(link);
            HandleMouseHover(-1, -1, nullptr);
            LastClickTime = -1;
        } else {
            long long const now = Host.ViewerNowMs();
            // Double clicks are also found here, from two single clicks on the same cell within
            // DOUBLECLICKMS; a pair resets LastClickTime, so a third click starts over.
            if (LastClickTime >= 0 && col == LastClickCol && line == LastClickRow &&
                now - LastClickTime <= DOUBLECLICKMS) {
                LastClickTime = -1;
                DoubleClick(col, row);
            } else {
                LastClickCol = col;
                LastClickRow = line;
                LastClickTime = now;
            }
        }
    } else if (HasSelectedText() && dragMode != DRAG_NONE) {
        // A drag is either copied and cleared at once, or offered to the host without being
        // copied.
        if (Host.ViewerAutoCopy()) {
            CopySelectedText(true, true);
        } else {
            Host.ViewerOffer(Buffer.SelMode == DRAG_BLOCK ? WC_MODE_BLOCK : WC_MODE_STREAM, Buffer.SelStartCol,
                             Buffer.SelStartLine, Buffer.SelEndCol, Buffer.SelEndLine,
                             CopyColumns(Buffer.SelStartLine, Buffer.SelEndLine), TotalLines(),
                             &SCROLLBACKWIN::QueryString, this, false);
        }
    }
    // In place, a page already at the end with nothing left selected gives the terminal back.
    if (InPlace && Buffer.CurLineIdx >= Buffer.NumLines && !HasSelectedText())
        PostClose();
}

bool SCROLLBACKWIN::OnTimer(int id)
{
    if (id == kTimerFlash) {
        // The short show of a word ends with its selection cleared.
        StopTimer(kTimerFlash);
        ClearSelection();
        return true;
    }
    if (id != TIMER_SCROLLDOWN && id != TIMER_SCROLLUP)
        return false;
    // A tick after the drag has ended does nothing.
    if (!AutoScroll || Drag == DRAG_NONE)
        return true;
    // Each tick both timers fire; the one that matches the pointer's side
    // scrolls: 1, 2, 4, 8 ... lines as the pointer goes further out.
    int const row = LastMouseY < 0 ? -1 - (-LastMouseY - 1) / CellH : LastMouseY / CellH;
    int step = 0;
    // Row -2 gives a step of -4 and row 0 a step of -1; with 25 rows, row 26 gives 4. The shift is
    // capped at kMaxScrollShift.
    if (id == TIMER_SCROLLUP && row <= 0)
        step = -(1 << std::min(-row, kMaxScrollShift));
    else if (id == TIMER_SCROLLDOWN && row >= Rows - 1)
        step = 1 << std::min(row - (Rows - 1), kMaxScrollShift);
    if (step == 0)
        return true;
    {
        SCROLLBACKBUFFER::GUARD lock(Buffer);
        // The top stays within 0..LastTop; the drag end moves to the clamped row and to the line's
        // first or last column in the direction of the scroll.
        Buffer.CurLineIdx = std::clamp(Buffer.CurLineIdx + step, 0, LastTop());
    }
    int const total = TotalLines();
    int const line = std::clamp(Buffer.CurLineIdx + std::clamp(row, 0, Rows - 1), 0, std::max(total - 1, 0));
    EndRow = line;
    EndCol = step < 0 ? 0 : Cols - 1;
    StoreSelection(Drag, AnchorCol, AnchorRow, EndCol, EndRow);
    Invalidate(nullptr);
    SetScrollbars();
    return true;
}

void SCROLLBACKWIN::HandleMouseHover(int col, int row, std::string* link)
{
    if (link)
        link->clear();
    // Only stored lines are checked, so screen rows never show a link.
    int const line = Buffer.CurLineIdx + row;
    int from = -1, to = -1;
    std::u32string word;
    if (row >= 0 && line >= 0 && line < Buffer.NumLines) {
        int const len = LineCells(line, Scratch);
        auto charAt = [&](int i) { return uint32_t(Screen.CellChar(Scratch[size_t(i)])); };
        // Only the columns 1 .. length - 1 take part: a word in column 0 is
        // never a link.
        if (col >= 1 && col < len && vioutils::IsLinkChar(charAt(col))) {
            from = to = col;
            while (from > 0 && to - from + 1 < kMaxLinkWord && vioutils::IsLinkChar(charAt(from - 1)))
                --from;
            while (to + 1 < len && to - from + 1 < kMaxLinkWord && vioutils::IsLinkChar(charAt(to + 1)))
                ++to;
            for (int i = from; i <= to; ++i)
                word.push_back(char32_t(charAt(i)));
            if (to - from + 1 < 2 || !IsOpenableLink(word))
                from = to = -1;
        }
    }
    bool const found = from >= 0;
    int const oldLine = Buffer.HoverLine;
    if (found)
        Buffer.SetHoverLink(line, from, to);
    else if (oldLine >= 0)
        Buffer.SetHoverLink(-1, -1, -1);
    // The row of an old link that is no longer hovered is redrawn, and the new link's row is drawn
    // as well.
    if (oldLine >= 0 && oldLine != (found ? line : -1))
        DrawPage(oldLine - Buffer.CurLineIdx, oldLine - Buffer.CurLineIdx);
    if (found)
        DrawPage(row, row);
    // The capture follows the hover while no button is down; during a drag the capture belongs to
    // the drag.
    if (found != OverLink && !ButtonDown) {
        SetMouseCapture(found);
        OverLink = found;
    }
    if (found && link)
        link->assign(word.begin(), word.end());
}

void SCROLLBACKWIN::DoubleClick(int col, int row)
{
    // Modes above 2 do nothing; mode 2 takes the whole line, and any other mode takes the word
    // bounded by the host's delimiters.
    int const how = Host.ViewerMouseModeLeft();
    if (how > 2)
        return;
    int const line = Buffer.CurLineIdx + row;
    int const len = LineCells(line, Scratch);
    // A click outside the line's cells selects nothing.
    if (row < 0 || col < 0 || col >= len)
        return;
    int from = 0, to = len - 1;
    if (how != 2) {
        std::string const delimiters = Host.ViewerDelimiters();
        // Delimiters are characters below 128: a character of another
        // script (or a right half) is part of the word whatever its low
        // byte (U+4E2E is no full stop).
        auto delimiter = [&](int i) {
            char32_t const c = Screen.CellChar(Scratch[size_t(i)]);
            return c == 0 || (c < 128 && delimiters.find(static_cast<char>(c)) != std::string::npos);
        };
        if (delimiter(col))
            return;
        from = to = col;
        while (from > 0 && !delimiter(from - 1))
            --from;
        while (to + 1 < len && !delimiter(to + 1))
            ++to;
    }
    // Mode 1 types the word to the host and shows it only briefly, as a block, until the flash
    // timer clears it.
    if (how == 1) {
        std::wstring word;
        QueryString(this, word, to - from + 1, from, line, nullptr);
        Host.ViewerTypeText(word);
        StoreSelection(DRAG_BLOCK, from, line, to, line);
        Invalidate(nullptr);
        StartTimer(kTimerFlash, FLASHMS);
        return;
    }
    StoreSelection(DRAG_BLOCK, from, line, to, line);
    Invalidate(nullptr);
    // The word is the primary selection, as a dragged one is.
    Host.ViewerOffer(WC_MODE_BLOCK, from, line, to, line, CopyColumns(line, line), TotalLines(),
                     &SCROLLBACKWIN::QueryString, this, true);
    // With auto-copy the word is also copied, and it too is shown only until the flash timer.
    if (Host.ViewerAutoCopy()) {
        CopySelectedText(false, true);
        StartTimer(kTimerFlash, FLASHMS);
    }
}

// ---------------------------------------------------------------------------
// Find

bool SCROLLBACKWIN::Find(std::wstring const& typed, bool down, bool caseSensitive)
{
    std::wstring pattern = typed.substr(0, kFindPatternMax);
    // Case folding lowers only characters below 256, one at a time, in both the pattern and the
    // text.
    auto lower = [&](std::wstring& s) {
        if (caseSensitive)
            return;
        for (wchar_t& c : s)
            if (c < 256) {
                wchar_t one[2] = {c, 0};
                c = *wcslwr(one);
            }
    };
    lower(pattern);
    // A pattern that is empty after cutting finds nothing, and no alert is given.
    if (pattern.empty())
        return false;
    int const total = TotalLines();
    if (total <= 0)
        return false;
    // From the current find position (a later match of its line comes
    // next); without one from the page's top (down) or its bottom (up).
    bool const found = Drag == DRAG_FOUND && Buffer.SelStartLine >= 0;
    // Going up without a found match starts at the page's last row, or at the last line when the
    // page reaches past it.
    int const start =
        found ? Buffer.SelStartLine : down ? Buffer.CurLineIdx : std::min(Buffer.CurLineIdx + Rows - 1, total - 1);
    int const startColumn = found ? Buffer.SelStartCol : -1;
    std::wstring text;
    std::vector<int> columns, rows;
    // The matches that begin in a row; a row that wraps goes on in the
    // next one, so a match may end there. Down: the first one after
    // column after (-1: any); up: the last one before column before (-1:
    // any).
    auto search = [&](int line, int after, int before, int* c1, int* l2, int* c2) {
        // The characters of the screen's table are read under its lock.
        VIO::GUARD screenLock(Screen);
        text.clear();
        columns.clear();
        rows.clear();
        // Matches must begin in the row itself; the following wrapped rows are read only so that
        // such a match can end in them.
        size_t own = 0; // the characters of the row itself
        int lastRead = line;
        for (int row = line; row < total; ++row) {
            int const len = LineCells(row, Scratch);
            lastRead = row;
            std::u32string cell;
            for (int i = 0; i < len && text.size() < kFindLineMax; ++i) {
                cell.clear();
                Screen.AppendCellText(Scratch[size_t(i)], cell);
                for (char32_t c : cell) {
                    text.push_back(wchar_t(c));
                    columns.push_back(i);
                    rows.push_back(row);
                }
            }
            if (row == line)
                own = text.size();
            // The rows it wraps over, as far as a match begun in it reaches.
            bool const wraps = len > 0 && (Scratch[size_t(len - 1)].attrib & VIOATTR_WRAPPED);
            // Reading stops when the row does not wrap, or when enough characters are read for a
            // match begun in the row: with 10 own characters and a 5-character pattern, that is
            // 14.
            if (!wraps || text.size() >= own + pattern.size() - 1 || text.size() >= kFindLineMax)
                break;
        }
        if (text.size() > kFindLineMax) {
            text.resize(kFindLineMax);
            columns.resize(kFindLineMax);
            rows.resize(kFindLineMax);
        }
        lower(text);
        size_t at = std::wstring::npos;
        // Matches are tried in order: going down, the first beginning past after is taken; going
        // up, the last beginning before before is kept.
        for (size_t from = 0; from < own; ++from) {
            from = text.find(pattern, from);
            if (from == std::wstring::npos || from >= own)
                break;
            if (down ? (after < 0 || columns[from] > after) : (before < 0 || columns[from] < before)) {
                at = from;
                if (down)
                    break;
            }
        }
        if (at == std::wstring::npos)
            return false;
        *c1 = columns[at];
        // The match's last character gives the end line and column; a double-width cell there
        // widens the end by one to cover its right half.
        size_t const end = at + pattern.size() - 1;
        int last = columns[end];
        *l2 = rows[end];
        // Scratch holds the last row read, so the end row is read again when it differs.
        if (*l2 != lastRead)
            LineCells(*l2, Scratch);
        if (size_t(last) < Scratch.size() && (Scratch[size_t(last)].attrib & VIOATTR_DOUBLEWIDTH))
            ++last;
        *c2 = last;
        return true;
    };
    int hitLine = -1, c1 = 0, l2 = 0, c2 = 0;
    // The whole range once from the start, then once more from the other
    // end up to and with the start's line (the oldest stored line takes
    // part both ways; a line's only match is found again).
    for (int pass = 0; pass < 2 && hitLine < 0; ++pass) {
        int const from = pass == 0 ? start : (down ? 0 : total - 1);
        int const until = pass == 0 ? (down ? total : -1) : start + (down ? 1 : -1);
        for (int l = from; down ? l < until : l > until; l += down ? 1 : -1) {
            if (l < 0 || l >= total)
                continue;
            bool const first = pass == 0 && l == start;
            if (search(l, first && down ? startColumn : -1, first && !down ? startColumn : -1, &c1, &l2, &c2)) {
                hitLine = l;
                break;
            }
        }
    }
    // When no line matches, the host gives an alert and the selection stays as it was.
    if (hitLine < 0) {
        Host.ViewerAlert();
        return false;
    }
    Drag = DRAG_FOUND;
    StoreSelection(DRAG_FOUND, c1, hitLine, c2, l2);
    // A match off the page is brought to 3 rows below the top, with the top kept within the stored
    // lines; a match deep in the screen part puts the top at min(NumLines, LastTop).
    if (hitLine < Buffer.CurLineIdx || hitLine >= Buffer.CurLineIdx + Rows) {
        SCROLLBACKBUFFER::GUARD lock(Buffer);
        Buffer.CurLineIdx = std::clamp(hitLine - 3, 0, std::min(std::max(Buffer.NumLines - 1, 0), LastTop()));
        if (hitLine >= Buffer.NumLines + Rows - 1)
            Buffer.CurLineIdx = std::min(Buffer.NumLines, LastTop());
    }
    SetScrollbars();
    Invalidate(nullptr);
    return true;
}

void SCROLLBACKWIN::FindDialog()
{
    // At most one dialog exists; a second request brings it to the front.
    if (pDialogFind) {
        pDialogFind->BringToForeground();
        return;
    }
    // The dialog runs its loop in Process on this stack, and pDialogFind points at it only while
    // that loop runs.
    SCROLLBACKWINFINDDIALOG box(*this, plat::GetViewWindow(GetControlRef()));
    pDialogFind = &box;
    box.Process();
    pDialogFind = nullptr;
    // A close requested while the dialog was open is carried out here, once the dialog is gone.
    if (CloseAfterFind) {
        CloseAfterFind = false;
        PostUserMessage(MSG_CLOSENOW, 0, 0);
    }
}

SCROLLBACKWINFINDDIALOG::SCROLLBACKWINFINDDIALOG(SCROLLBACKWIN& viewer, plat::WindowRef owner)
    : FINDDIALOG(owner), Viewer(viewer)
{
    // The layout's title names the capture buffer, whose viewer shares it.
    SetTextWide(OSYS::GetWideStringFromResource("IDS_SCROLLBACKFIND_TITLE").Buf());
}

bool SCROLLBACKWINFINDDIALOG::Search(std::wstring const& typed, bool down, bool caseSensitive)
{
    // The dialog's search goes to the viewer's Find, which scrolls to and selects the match or
    // gives the alert.
    return Viewer.Find(typed, down, caseSensitive);
}
