// The scroll-back viewer: the session's stored rows followed by the live
// screen rows as one page that scrolls, searches, selects with the mouse and
// copies. SCROLLBACKWIN lies over the terminal in place of it (mode 1): the
// terminal is hidden while it is open, and scrolling down into the live
// screen, typing or Esc closes it. SCROLLBACKWINFINDDIALOG is its find
// dialog ("DLG_WIN_BROWSEFIND").
//
// Rows are numbered as the buffer numbers them: stored lines 0 ..
// NumLines - 1, then the screen rows. The view's top row, the selection and
// the link highlight live in the buffer (CurLineIdx, Sel*, HoverLine), so
// the store and its viewer agree on them.
//
// Painting goes through the screen's own cell painter (VIO::DrawRow), in
// the terminal's font: the page looks as the terminal does. The screen's
// lock is taken before the buffer's (the order the screen's writer takes
// them). Main thread only. The viewer never deletes itself: it asks its
// session (user message 1028 -> SCROLLBACKWINHOST::ViewerCloseNow).
#pragma once

#include "program/screen/clipboard.h"
#include "program/screen/scrollback.h"

#include "velmot/gui/windialog.h"
#include "velmot/gui/winchild.h"
#include "velmot/gui/winkeys.h"

#include <string>
#include <vector>

class SCROLLBAR;
class VIO;

// What the viewer asks of its session.
class SCROLLBACKWINHOST {
public:
    virtual ~SCROLLBACKWINHOST() = default;
    // The close command (8489 in place); the session deletes the viewer.
    virtual void ViewerCloseNow() {}
    // Shows or hides the terminal window under the viewer; focus moves to it
    // on showing unless the session is a background tab.
    virtual void ViewerShowTerminal(bool show) {}
    // A key the viewer passes on to the terminal.
    virtual void ViewerPassKey(KEYBOARDEVENT const& key) {}
    // The scroll bar the viewer sets (the main window's); null: none.
    virtual SCROLLBAR* ViewerScrollbar() { return nullptr; }
    // The program settings the viewer reads.
    virtual bool ViewerAutoCopy() { return false; }
    virtual int ViewerMouseModeLeft() { return 0; }
    virtual std::string ViewerDelimiters() { return " "; }
    // A selection to the clipboard (PutToClip) and, finished, to the
    // primary selection.
    virtual void ViewerCopy(int mode, int x1, int y1, int x2, int y2, int columns, int rows, CLIPLINEGETTER getter,
                            void* context)
    {
    }
    virtual void ViewerOffer(int mode, int x1, int y1, int x2, int y2, int columns, int rows, CLIPLINEGETTER getter,
                             void* context)
    {
    }
    // A word typed into the session as keys.
    virtual void ViewerTypeText(std::wstring const& text) {}
    // Opens a link (the session allows only the schemes it trusts).
    virtual void ViewerOpenUrl(std::string const& url) {}
    // The alert sound of a search that found nothing.
    virtual void ViewerAlert() {}
    // Whether a modifier key is held (16 Shift, 17 Control, 18 Alt).
    virtual bool ViewerKeyState(int vk) { return false; }
    virtual long long ViewerNowMs();
};

class SCROLLBACKWINFINDDIALOG;

class SCROLLBACKWIN : public CHILDWINDOW {
public:
    static constexpr int MSG_NEWLINES = 1025;
    static constexpr int MSG_CLOSEREQUEST = 1027;
    static constexpr int MSG_CLOSENOW = 1028;
    static constexpr int MSG_PAINTED = 1035;
    static constexpr int TIMER_SCROLLDOWN = 1;
    static constexpr int TIMER_SCROLLUP = 2;
    static constexpr int DOUBLECLICKMS = 500;
    static constexpr int FLASHMS = 250;
    static constexpr int MODE_INPLACE = 1;
    // Drag modes.
    static constexpr int DRAG_NONE = 0;
    static constexpr int DRAG_STREAM = 1;
    static constexpr int DRAG_BLOCK = 2;
    static constexpr int DRAG_FOUND = 3;

    // The viewer over `area` of `parent` (the terminal's place), its top row
    // `lineOffset` lines from the newest stored one.
    SCROLLBACKWIN(SCROLLBACKWINHOST& host, SCROLLBACKBUFFER& buffer, VIO& screen, CONTROLPARENT parent,
                  RECT const& area, int lineOffset, bool show, int mode);
    ~SCROLLBACKWIN() override;

    bool HasSelectedText();
    // The selection to the clipboard; with clear the selection goes. True.
    bool CopySelectedText(bool clear);
    // The row reader of the copy (CLIPLINEGETTER): `row` is a line number
    // of the buffer's numbering.
    static int QueryString(void* context, std::wstring& out, int count, int column, int row, bool* wrapped);
    // The same for the rows of the page: `row` counts from its top.
    static int PageString(void* context, std::wstring& out, int count, int column, int row, bool* wrapped);
    void GetWinSize(int* cols, int* rows) const;
    int QueryMaxx() const { return CurMaxx; }
    void QueryFontSize(int* w, int* h) const;
    // Brings an open find dialog forward, else runs one (modal).
    void FindDialog();
    // One search step; true when found (the line is shown and selected).
    bool Find(std::wstring const& pattern, bool down, bool caseSensitive);
    // Invalidates view rows fromRow .. toRow.
    void DrawPage(int fromRow, int toRow);
    // Scrolls by lines (negative: towards older lines).
    void Scrollit(int delta);
    // Sets the scroll bar from the buffer.
    void SetScrollbars();
    // The text of view row r (trailing blanks kept), for tests.
    std::wstring RowText(int r);
    int PageRows() const { return Rows; }
    int DragMode() const { return Drag; }
    bool ClosingRequested() const { return CloseRequested; }

    int OnPaint() override;
    bool OnSized() override;
    bool OnKeyboardEvent(KEYBOARDEVENT const& key) override;
    bool OnMouseEvent(int message, int x, int y, int flags) override;
    bool OnScrollEvent(int code, CONTROL const& control, int position) override;
    bool OnTimer(int id) override;
    bool OnUserMessage(int msg, MSGWORD p1, MSGWORD p2) override;

private:
    friend class SCROLLBACKWINFINDDIALOG;
    // The cells of a line of the buffer's numbering (stored or screen).
    int LineCells(int line, std::vector<VIOCELL>& out);
    int TotalLines();
    int LastTop();
    void SetFont();
    void PostClose();
    void ClickMaster(int message, int x, int y, int flags);
    void StoreSelection(int mode, int c1, int r1, int c2, int r2);
    void ClearSelection();
    void HandleMouseHover(int col, int row, std::string* link);
    void DoubleClick(int col, int row);
    void StopAutoScroll();
    // The columns of line L shown selected (from > to: none).
    void SelectionColumns(int line, int length, int* from, int* to);

    SCROLLBACKWINHOST& Host;
    SCROLLBACKBUFFER& Buffer;
    VIO& Screen;
    int CellW = 8, CellH = 16;
    bool CloseAfterFind = false;
    bool Closing = false;
    bool InKey = false;
    bool CloseRequested = false;
    SCROLLBACKWINFINDDIALOG* pDialogFind = nullptr;
    int Rows = 1, Cols = 1;
    // The drag, in view-relative cells.
    int AnchorCol = 0, AnchorRow = 0, EndCol = 0, EndRow = 0;
    int LastMouseX = 0, LastMouseY = 0;
    bool OverLink = false;
    int CurMaxx = 0;
    bool Forward = true;
    int Drag = DRAG_NONE;
    bool ButtonDown = false;
    bool Moved = false;
    bool ScreenShown = false;
    int LastClickCol = -1, LastClickRow = -1;
    long long LastClickTime = -1;
    bool InPlace = true;
    bool AutoScroll = false;
    int Mode = MODE_INPLACE;
    std::vector<VIOCELL> Scratch;
};

class SCROLLBACKWINFINDDIALOG : public DIALOG {
public:
    SCROLLBACKWINFINDDIALOG(SCROLLBACKWIN& viewer, plat::WindowRef owner);
    bool OnPushbutton(CONTROLID id) override;

private:
    SCROLLBACKWIN& Viewer;
};
