// The scroll-back viewer: the session's stored rows followed by the live
// screen rows as one page that scrolls, searches, selects with the mouse and
// copies. SCROLLBACKWIN lies over the terminal in place of it (mode 1): the
// terminal is hidden while it is open, and scrolling down into the live
// screen, typing or Esc closes it. SCROLLBACKWINFINDDIALOG is its find
// dialog ("DLG_WIN_BROWSEFIND"). In a frame of its own (mode 2, BROWSESCROLL)
// the viewer has its own font ("BrWinFont"), the frame's scroll bars and a
// remembered window position; it stops at the last page and passes no keys
// to the terminal.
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
#include "program/screen/finddialog.h"
#include "program/screen/scrollback.h"

#include "velmot/gui/windialog.h"
#include "velmot/gui/winchild.h"
#include "velmot/gui/winkeys.h"
#include "velmot/gui/windows.h"

#include <memory>
#include <string>
#include <vector>

class COREFONT;
class SCROLLBAR;
class STATICICON;
class VIO;
class BROWSESCROLL;

// What the viewer asks of its session.
class SCROLLBACKWINHOST {
public:
    virtual ~SCROLLBACKWINHOST() = default;
    // The close command (8489 in place, 8212 for the frame); the session
    // deletes the viewer (or the frame).
    virtual void ViewerCloseNow() {}
    virtual void ViewerCloseFrame() {}
    // The framed viewer's font (the program setting "BrWinFont", else a
    // fallback); null: none, the terminal's is used. The viewer frees it.
    virtual COREFONT* ViewerFont() { return nullptr; }
    // The frame's transparency (0: none), the host for its title, the main
    // window's frame (false: none).
    virtual int ViewerTransparency() { return 0; }
    virtual std::wstring ViewerHostName() { return std::wstring(); }
    virtual bool ViewerMainRect(RECT* rect) { return false; }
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
    // A selection to the clipboard (PutToClip; mayAdd: copied by the
    // mouse) and, finished, to the primary selection.
    virtual void ViewerCopy(int mode, int x1, int y1, int x2, int y2, int columns, int rows, CLIPLINEGETTER getter,
                            void* context, bool mayAdd)
    {
    }
    // picked: a single cell the user picked (a word of one character).
    virtual void ViewerOffer(int mode, int x1, int y1, int x2, int y2, int columns, int rows, CLIPLINEGETTER getter,
                             void* context, bool picked)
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
    static constexpr int MODE_FRAME = 2;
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
    // byMouse: a copy made by the mouse, which may add to the clipboard
    // (PutToClip); keys and menus replace its text.
    bool CopySelectedText(bool clear, bool byMouse = false);
    // The row reader of the copy (CLIPLINEGETTER): `row` is a line number
    // of the buffer's numbering.
    static int QueryString(void* context, std::wstring& out, int count, int column, int row, bool* wrapped);
    // The same for the rows of the page: `row` counts from its top.
    static int PageString(void* context, std::wstring& out, int count, int column, int row, bool* wrapped);
    // What both read, without a window: up to `count` cells of `line` from
    // `column` as text (locks taken here), any coordinates. `pageRows` >= 0
    // reads `line` as a page row below the top (CurLineIdx).
    static int ReadLine(VIO& screen, SCROLLBACKBUFFER& buffer, std::vector<VIOCELL>& scratch, std::wstring& out,
                        int count, int column, int line, bool* wrapped, int pageRows = -1);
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
    bool IsInPlace() const { return InPlace; }
    int GetMode() const { return Mode; }
    // The frame's: the vertical bar the viewer sets, and the frame told of
    // each paint (user message 1035).
    void UseFrame(BROWSESCROLL* frame, SCROLLBAR* bar);

    int OnPaint() override;
    bool OnSized() override;
    bool OnKeyboardEvent(KEYBOARDEVENT const& key) override;
    // Keys that type nothing (Page Up, the arrows, function keys) come
    // only as raw keys; those that type something come again as text.
    bool OnRawKeyboardEvent(KEYBOARDEVENT const& key) override;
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
    void SetFont(bool reset);
    void PostClose();
    void ClickMaster(int message, int x, int y, int flags);
    void StoreSelection(int mode, int c1, int r1, int c2, int r2);
    void ClearSelection();
    void HandleMouseHover(int col, int row, std::string* link);
    void DoubleClick(int col, int row);
    void StopAutoScroll();
    // The width a copy of lines l1..l2 runs over: the page, the screen or
    // the widest stored line among them.
    int CopyColumns(int l1, int l2);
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
    // The framed viewer's own font (null: the terminal's).
    COREFONT* Font = nullptr;
    bool FontTried = false;
    BROWSESCROLL* Frame = nullptr;
    SCROLLBAR* FrameBar = nullptr;
    int Rows = 1, Cols = 1;
    // The drag, in view-relative cells.
    int AnchorCol = 0, AnchorRow = 0, EndCol = 0, EndRow = 0;
    int LastMouseX = 0, LastMouseY = 0;
    bool OverLink = false;
    int CurMaxx = 0;
    bool Forward = true;
    int Drag = DRAG_NONE;
    bool ButtonDown = false;
    bool ScreenShown = false;
    int LastClickCol = -1, LastClickRow = -1;
    long long LastClickTime = -1;
    bool InPlace = true;
    bool AutoScroll = false;
    int Mode = MODE_INPLACE;
    std::vector<VIOCELL> Scratch;
};

// The viewer in a window of its own (mode 2): the page, a vertical and a
// horizontal scroll bar; the window snaps to whole cells and is no wider
// than the longest row drawn. Its position is remembered.
class BROWSESCROLL : public WINDOW {
public:
    static constexpr int MSG_TOFRONT = 1026;
    static constexpr int MSG_PAINTED = 1035;
    static constexpr int MSG_SIZED = 1087;
    // The scroll bars' thickness.
    static constexpr int BAR = 15;

    BROWSESCROLL(SCROLLBACKWINHOST& host, SCROLLBACKBUFFER& buffer, VIO& screen, int lineOffset);
    ~BROWSESCROLL() override;

    SCROLLBACKWIN& Viewer() { return *View; }
    // The first column shown and the columns visible.
    int FirstColumn() const { return FirstCol; }
    int VisibleColumns() const { return VisCols; }
    SCROLLBAR* HorizontalBar() const { return HBar.get(); }
    SCROLLBAR* VerticalBar() const { return VBar.get(); }
    // Snaps the window and places the page and the bars (OnSized).
    void Layout();

    bool OnClose() override;
    bool OnFocusAcquired() override;
    bool OnSized() override;
    bool OnScrollEvent(int code, CONTROL const& control, int position) override;
    bool OnKeyboardEvent(KEYBOARDEVENT const& key) override;
    bool OnRawKeyboardEvent(KEYBOARDEVENT const& key) override;
    bool OnUserMessage(int msg, MSGWORD p1, MSGWORD p2) override;

private:
    void HScroll(int first);
    void PlaceViewer();

    SCROLLBACKWINHOST& Host;
    VIO& Screen;
    std::unique_ptr<SCROLLBAR> HBar, VBar;
    std::unique_ptr<SCROLLBACKWIN> View;
    std::unique_ptr<STATICICON> Icon;
    bool InResize = false;
    int FirstCol = 0, VisCols = 1;
    int LastMaxx = -1;
};

class SCROLLBACKWINFINDDIALOG : public FINDDIALOG {
public:
    SCROLLBACKWINFINDDIALOG(SCROLLBACKWIN& viewer, plat::WindowRef owner);

protected:
    // Searches the stored lines and the screen, down or up.
    bool Search(std::wstring const& typed, bool down, bool caseSensitive) override;

private:
    SCROLLBACKWIN& Viewer;
};
