// The scroll-back viewer in a window of its own (BROWSESCROLL): the page
// (a SCROLLBACKWIN in mode 2) left of a vertical bar and above a
// horizontal one. The window keeps a page of whole cells, never wider than
// the longest row drawn; the horizontal bar moves the page left by whole
// cells. The window's position is remembered between openings.
#include "program/screen/scrollbackwin.h"

#include "program/screen/vio.h"

#include "velmot/core/osys.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winevents.h"
#include "velmot/gui/winvalues.h"

#include <algorithm>

namespace {

constexpr CONTROLID kHorizontalBar{plat::FourCC("HSCR"), 1};
constexpr CONTROLID kVerticalBar{plat::FourCC("VSCR"), 1};
constexpr CONTROLID kIconId{plat::FourCC("IDC_"), 4};
constexpr int kIconSize = 16;
// Without a stored position the frame opens this far right of and below
// the main window's top-left corner.
constexpr int kOpenOffset = 10;
constexpr char kPositionValue[] = "QorBrowseWinPos";

} // namespace

BROWSESCROLL::BROWSESCROLL(SCROLLBACKWINHOST& host, SCROLLBACKBUFFER& buffer, VIO& screen, int lineOffset)
    : WINDOW(WINDOWSTYLE_DOCUMENT, "", 100, 100, 640, 400, nullptr, "IDW_BROWWIN", nullptr, "QorScrollFrameWindow"),
      Host(host), Screen(screen)
{
    WSTRING const title = OSYS::GetWideStringFromResource("IDS_TITLE_BROWSE");
    std::wstring full(title.Buf(), static_cast<size_t>(title.Length()));
    std::wstring const hostName = Host.ViewerHostName();
    if (!hostName.empty())
        full += L" (" + hostName + L")";
    SetTextWide(full.c_str());
    if (int const alpha = Host.ViewerTransparency(); alpha > 0)
        SetTransparency(alpha);
    STRING const key = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    if (!RestoreWindowPos(key.Buf(), kPositionValue, false)) {
        RECT main{};
        if (Host.ViewerMainRect(&main)) {
            SIZE const size = GetSize();
            Move(main.left + kOpenOffset, main.top + kOpenOffset, size.cx, size.cy);
        }
    }
    SIZE const client = GetClientSize();
    int const width = std::max(1, client.cx - BAR), height = std::max(1, client.cy - BAR);
    // The page first: the bars lie above it.
    View = std::make_unique<SCROLLBACKWIN>(Host, buffer, screen, GetClientParent(), RECT{0, 0, width, height},
                                           lineOffset, false, SCROLLBACKWIN::MODE_FRAME);
    HBar = std::make_unique<SCROLLBAR>(GetClientParent(), kHorizontalBar, 0, 0, height, width, BAR);
    VBar = std::make_unique<SCROLLBAR>(GetClientParent(), kVerticalBar, 1, width, 0, BAR, height);
    View->UseFrame(this, VBar.get());
    Icon = std::make_unique<STATICICON>(GetClientParent(), kIconId, 0, std::max(0, client.cx - kIconSize),
                                        std::max(0, client.cy - kIconSize), kIconSize, kIconSize);
    Layout();
    View->Show(true);
    Show(true);
    Activate();
    View->SetFocus();
}

BROWSESCROLL::~BROWSESCROLL()
{
    STRING const key = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    StoreWindowPos(key.Buf(), kPositionValue);
    View.reset();
    Icon.reset();
    HBar.reset();
    VBar.reset();
}

void BROWSESCROLL::Layout()
{
    if (InResize || !View)
        return;
    SIZE const client = GetClientSize();
    int cw = 0, ch = 0;
    View->QueryFontSize(&cw, &ch);
    if (client.cx <= 0 || client.cy <= 0 || cw <= 0 || ch <= 0)
        return;
    // The work area (the client less the bars) in whole cells, no wider
    // than the longest row (the screen's width before the first paint).
    int maxx = View->QueryMaxx();
    if (maxx <= 0)
        Screen.GetWinSize(&maxx, nullptr);
    int width = client.cx - BAR, height = client.cy - BAR;
    int cols = std::max(1, width / cw);
    if (maxx > 0)
        cols = std::min(cols, maxx);
    int const rows = std::max(1, height / ch);
    if (!IsMaximized() && (cols * cw != width || rows * ch != height)) {
        InResize = true;
        SIZE const frame = GetSize();
        Size(frame.cx - (width - cols * cw), frame.cy - (height - rows * ch));
        InResize = false;
        width = cols * cw;
        height = rows * ch;
    }
    VisCols = cols;
    VBar->Move(width, 0, BAR, height);
    HBar->Move(0, height, width, BAR);
    PlaceViewer();
    View->SetScrollbars();
    PostUserMessage(MSG_SIZED, 0, 0);
}

void BROWSESCROLL::PlaceViewer()
{
    int cw = 0, ch = 0;
    View->QueryFontSize(&cw, &ch);
    SIZE const client = GetClientSize();
    int const width = std::max(1, client.cx - BAR), height = std::max(1, client.cy - BAR);
    int const maxx = std::max(View->QueryMaxx(), 1);
    FirstCol = std::clamp(FirstCol, 0, std::max(0, maxx - VisCols));
    // Moved left by the hidden columns, wide enough for the visible ones
    // and never ending left of the work area's right edge.
    int const x = -FirstCol * cw;
    int const w = std::max((FirstCol + VisCols) * cw, width - x);
    View->Move(x, 0, w, height);
    HBar->SetScrollbar(FirstCol, VisCols, 0, std::max(0, maxx - 1));
    LastMaxx = View->QueryMaxx();
}

void BROWSESCROLL::HScroll(int first)
{
    FirstCol = first;
    PlaceViewer();
}

bool BROWSESCROLL::OnSized()
{
    Layout();
    return false;
}

bool BROWSESCROLL::OnScrollEvent(int code, CONTROL const& control, int position)
{
    if (!View)
        return false;
    if (control.GetId() != kHorizontalBar)
        return View->OnScrollEvent(code, control, position);
    switch (code) {
    case SCROLL_LINEUP:
        HScroll(FirstCol - 1);
        break;
    case SCROLL_LINEDOWN:
        HScroll(FirstCol + 1);
        break;
    case SCROLL_PAGEUP:
        HScroll(FirstCol - VisCols);
        break;
    case SCROLL_PAGEDOWN:
        HScroll(FirstCol + VisCols);
        break;
    case SCROLL_THUMB:
    case SCROLL_THUMB + 1:
        HScroll(position);
        break;
    default:
        return false;
    }
    return true;
}

bool BROWSESCROLL::OnKeyboardEvent(KEYBOARDEVENT const& key)
{
    return View && View->OnKeyboardEvent(key);
}

bool BROWSESCROLL::OnRawKeyboardEvent(KEYBOARDEVENT const& key)
{
    return View && View->OnRawKeyboardEvent(key);
}

bool BROWSESCROLL::OnClose()
{
    Host.ViewerCloseFrame();
    return true;
}

bool BROWSESCROLL::OnFocusAcquired()
{
    if (View)
        View->SetFocus();
    return false;
}

bool BROWSESCROLL::OnUserMessage(int msg, MSGWORD, MSGWORD)
{
    switch (msg) {
    case MSG_TOFRONT:
        if (IsMinimized())
            Restore();
        BringToForeground();
        return true;
    case MSG_PAINTED:
        if (Host.ViewerTransparency() > 0)
            RefreshTransparencyBackdrop();
        // A longer (or shorter) row came into view: the horizontal bar
        // follows it.
        if (View && View->QueryMaxx() != LastMaxx)
            PlaceViewer();
        return true;
    case MSG_SIZED: {
        SIZE const client = GetClientSize();
        Icon->Move(std::max(0, client.cx - kIconSize), std::max(0, client.cy - kIconSize), kIconSize, kIconSize);
        Icon->Show(false);
        return true;
    }
    default:
        return false;
    }
}
