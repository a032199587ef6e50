// The main window's layout and its window events: the window parts, the
// client areas with the terminal snapped to whole cells, the frame fitted
// to the client, the background around the terminal, activation and focus,
// the scroll bar, timers and user messages; the window's commands, the tab
// bar's notifications with the tab menu.
#include "program/shell/app.h"

#include "program/shell/chatbar.h"
#include "program/shell/helper.h"
#include "program/shell/qor.h"
#include "program/shell/status.h"
#include "program/shell/syscolors.h"
#include "program/shell/tabs.h"
#include "program/shell/thumbnails.h"
#include "program/shell/userbar.h"

#include "program/settings/workfolder.h"

#include "platform/events/queue.h"
#include "platform/events/windows.h"
#include "platform/events/appevents.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/appfunction.h"
#include "velmot/gui/winicons.h"
#include "velmot/gui/windraw.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Builds the main window's bars and lays them out around the terminal, then answers the window
// system's events for that window. Sizing runs from OnSized or a MSG_DOSIZING message into
// DoSizing. DoSizing asks CalcClientAreas or CalcClientAreasMaximized where the terminal goes once
// the session's OfferWindow has adjusted its size, moves every part, and for a normal window
// refits the frame; OnSizing records beforehand which edges must stay put. LastCx/LastCy,
// InSizing, RefreshPending and SizingEdges keep these steps from repeating or re-entering. The
// chat bar is a LAZYPART that stores moves, hiding and colour until it is first built. Tab bar
// notifications arrive as MSG_TABSBAR, and every close finds the session's index again under
// SessionLock after any question.
constexpr int kColourMenuBase = 2000;
// Menu id of the tab menu's rename item; TabContextMenu compares the chosen id against it.
constexpr int kRenameTab = 8894;
// The first icon of the tab colour swatches.
constexpr int kColourIconBase = 1020;

} // namespace

// ---------------------------------------------------------------------------
// Window parts

void APP::ConstructWindowParts(int width)
{
    // The tab bar, unlike the other parts, is a raw owned pointer: DestroyWindowParts deletes it
    // and sets it to null by hand.
    LOGIT("APP::ConstructWindowParts\n");
    appmenu::LoadContextMenu(ContextMenu);
    InitMenu(MainMenu);
    InitMenu(ContextMenu);
    pToolbar = MakeWindowPart(PARTKIND::TOOLBAR);
    pUserbar = MakeWindowPart(PARTKIND::USERBAR);
    // The width is kept at one or more, so a zero or negative starting width never reaches the tab
    // bar.
    pTabsbar = new TABS(*this, std::max(width, 1), MSG_TABSBAR);
    VASSERT(pTabsbar != nullptr, "this->pTabsbar", nullptr);
    // The session is stored as the first button's user data; TabContextMenu later reads it back
    // with GetUserdata and finds the button again with FindButton(owner).
    CURRENTSESSIONPTR session(*this);
    // The first tab shows as the active one from the start.
    pTabsbar->AddButtonWide(OSYS::GetWideStringFromResource("IDS_UNTITLED").Buf(), session.Get(), -1, true);
    pStatusbar = MakeWindowPart(PARTKIND::STATUSLINE);
    // Most windows never show the chat line: it is built when first shown.
    pChatbar = std::make_unique<LAZYPART>([this] { return MakeWindowPart(PARTKIND::CHATBAR); });
    LOGIT("APP::ConstructWindowParts done\n");
}

// ---------------------------------------------------------------------------
// A part built on first use

WINDOWPART* LAZYPART::Build()
{
    // Make is tried at most once. After it returns null, Part stays null and Make is cleared, so
    // every later call returns null without retrying.
    if (Part || !Make)
        return Part.get();
    Part = Make();
    Make = nullptr;
    if (!Part)
        return nullptr;
    // As the part would stand had it been there from the start.
    int unused = 0;
    // The requests recorded while unbuilt are replayed in a fixed order: hidden, then placed, then
    // coloured. Show calls Build and then applies its own show or hide on top.
    if (Hidden)
        Part->Show(false, &unused);
    if (Placed)
        Part->Move(Place.left, Place.top, Place.right - Place.left, Place.bottom - Place.top);
    if (Coloured)
        Part->SetColorOverlay(Colour, ColourMode);
    return Part.get();
}

int LAZYPART::Show(bool show, int* heightDelta)
{
    // Hiding never builds the part. Showing does build it, and if a hide was recorded earlier, the
    // part is hidden at build time and then shown here.
    if (!Part && !show) {
        // Hidden it stays unbuilt; a part hidden once more reports no
        // change, as the built one would.
        Hidden = true;
        return 0;
    }
    WINDOWPART* part = Build();
    return part ? part->Show(show, heightDelta) : 0;
}

// While unbuilt, only the last position is kept. Width and height become right and bottom, so
// x=10, cx=200 stores left 10, right 210.
void LAZYPART::Move(int x, int y, int cx, int cy)
{
    if (Part) {
        Part->Move(x, y, cx, cy);
        return;
    }
    Placed = true;
    Place = RECT{x, y, x + cx, y + cy};
}

void LAZYPART::SetColorOverlay(COLORREF colour, int mode)
{
    if (Part) {
        Part->SetColorOverlay(colour, mode);
        return;
    }
    Coloured = true;
    Colour = colour;
    ColourMode = mode;
}

// Invalidate, CancelTooltips and BringToTop do nothing while the part is unbuilt, because there is
// nothing drawn yet.
void LAZYPART::Invalidate()
{
    if (Part)
        Part->Invalidate();
}

void LAZYPART::CancelTooltips()
{
    if (Part)
        Part->CancelTooltips();
}

void LAZYPART::BringToTop()
{
    if (Part)
        Part->BringToTop();
}

void APP::DestroyWindowParts()
{
    // The thumbnails are dealt with first, while every bar still exists; the bars are then
    // released one by one.
    ShowThumbnails(0, 0);
    pToolbar.reset();
    pUserbar.reset();
    delete pTabsbar;
    // Set to null so the `if (pTabsbar)` checks elsewhere see that the tab bar is gone.
    pTabsbar = nullptr;
    pChatbar.reset();
    pStatusbar.reset();
    pIpc.reset();
}

int APP::PartHeight(WINDOWPART* part, SESSION* session, int width)
{
    // A missing part, such as a chat bar that was never made, counts as zero height.
    return part ? part->QueryHeight(session, width) : 0;
}

// ---------------------------------------------------------------------------
// Layout

SIZE APP::GetMaxClientSize(RECT const* frame)
{
    // Without a frame rectangle, the rectangle comes from a WINDOW built on a null window
    // reference. RectFrameToClient then turns it into the largest client size the terminal may
    // grow to.
    RECT r = frame ? *frame : WINDOW(static_cast<plat::WindowRef>(nullptr)).GetRect();
    RECT client{};
    RectFrameToClient(&r, &client);
    return SIZE{client.right - client.left, client.bottom - client.top};
}

void APP::CalcClientAreas(SESSION& session, int* cx, int* cy, POINT* termPos, SIZE* termSize, int* ubHeight,
                          bool serious)
{
    // Each output pointer may be null; locals stand in for it, so callers can ask for only the
    // totals.
    int scratchUb = 0;
    POINT scratchPos{};
    SIZE scratchSize{};
    if (!ubHeight)
        ubHeight = &scratchUb;
    if (!termPos)
        termPos = &scratchPos;
    if (!termSize)
        termSize = &scratchSize;
    LOGIT("APP::CalcClientAreas(cx %d, cy %d, *pubheigth %d, serious %d);\n", *cx, *cy, *ubHeight, serious);
    MaxBackground = OSYS::GetSysColor(15);
    int const status = PartHeight(pStatusbar.get(), &session, *cx);
    int const chat = PartHeight(pChatbar.get(), &session, *cx);
    int const tabs = pTabsbar ? pTabsbar->QuerySizeY() : 0;
    int const toolbar = PartHeight(pToolbar.get(), &session, *cx);
    *ubHeight = PartHeight(pUserbar.get(), &session, *cx);
    LOGIT("APP::CalcClientAreas current ubheigth %d\n", *ubHeight);
    // The bar heights stack vertically. The terminal gets what is left after one pixel of border
    // on each side (the 2) and the scroll bar's width when it is shown.
    int const bars = status + *ubHeight + chat + tabs + toolbar;
    int const scroll = ScrollbarShown == 0 ? 0 : SCROLLWIDTH;
    SIZE const max = GetMaxClientSize(nullptr);
    int termW = *cx - 2 - scroll;
    int termH = *cy - 2 - bars;
    LOGIT("APP::CalcClientAreas before OfferWindow(%d, %d, %d, %d, serious= %d);\n", termW, termH, max.cx - scroll,
          max.cy - bars, serious);
    // OfferWindow may change termW and termH, and the maximum passed to it leaves room for the
    // bars and scroll bar. For example, with cx 800, cy 600, bars 100 and no scroll bar, it is
    // offered 798 x 498; if it settles on 792 x 490, the client becomes 794 x 592.
    session.OfferWindow(&termW, &termH, max.cx - scroll, max.cy - bars, serious);
    LOGIT("APP::CalcClientAreas after OfferWindow(%d, %d, %d, %d, serious= %d);\n", termW, termH, max.cx - scroll,
          max.cy - bars, serious);
    *cx = termW + 2 + scroll;
    *cy = termH + 2 + bars;
    // The user bar's height is asked for again at the new width, since its height can depend on
    // width. Any change is added to both the client height and the user bar height.
    int const again = PartHeight(pUserbar.get(), &session, *cx);
    int const diff = again - *ubHeight;
    if (diff != 0) {
        *cy += diff;
        *ubHeight += diff;
    }
    LOGIT("APP::CalcClientAreas current ubheigth %d (diff was %d)\n", *ubHeight, diff);
    *termPos = POINT{0, toolbar + tabs + *ubHeight};
    *termSize = SIZE{termW, termH};
    LOGIT("APP::CalcClientAreas done (cx %d, cy %d, [%d, %d, %d, %d], ubheigth %d, serious %d);\n", *cx, *cy,
          termPos->x, termPos->y, termW, termH, *ubHeight, serious);
}

void APP::CalcClientAreasMaximized(SESSION& session, int* cx, int* cy, POINT* termPos, SIZE* termSize,
                                   int* ubHeight, bool serious)
{
    int scratchUb = 0;
    POINT scratchPos{};
    SIZE scratchSize{};
    if (!ubHeight)
        ubHeight = &scratchUb;
    if (!termPos)
        termPos = &scratchPos;
    if (!termSize)
        termSize = &scratchSize;
    MaxBackground = OSYS::GetSysColor(15);
    // Maximised, the client size is fixed by the screen, so cx and cy are overwritten with it
    // rather than taken as wishes.
    SIZE const client = GetClientSize();
    *cx = client.cx;
    *cy = client.cy;
    int const status = PartHeight(pStatusbar.get(), &session, *cx);
    int const chat = PartHeight(pChatbar.get(), &session, *cx);
    int const tabs = pTabsbar ? pTabsbar->QuerySizeY() : 0;
    int const toolbar = PartHeight(pToolbar.get(), &session, *cx);
    *ubHeight = PartHeight(pUserbar.get(), &session, *cx);
    LOGIT("CalcClientAreasMaximized screen= cx %d, cy %d, ubheigth %d\n", *cx, *cy, *ubHeight);
    int const top = toolbar + tabs;
    int const bars = status + *ubHeight + chat + top;
    int const scroll = ScrollbarShown == 0 ? 0 : SCROLLWIDTH;
    RECT const own = GetRect();
    SIZE const max = GetMaxClientSize(&own);
    // There is no border here: the terminal may use the full width less the scroll bar, and the
    // full height less the bars.
    int termW = *cx - scroll;
    int termH = *cy - bars;
    LOGIT("CalcClientAreasMaximized before OfferWindow(%d, %d, %d, %d, serious= %d);\n", termW, termH,
          max.cx - scroll, max.cy - bars, serious);
    session.OfferWindow(&termW, &termH, max.cx - scroll, max.cy - bars, serious);
    LOGIT("CalcClientAreasMaximized after OfferWindow(%d, %d, %d, %d, serious= %d);\n", termW, termH,
          max.cx - scroll, max.cy - bars, serious);
    // What the terminal leaves unused becomes a margin. marginX still includes the scroll bar's
    // width, and the position below takes it out.
    int const marginX = *cx - termW;
    int const marginY = *cy - bars - termH;
    // When both margins are under 5 pixels, the surround is painted 0x404040 instead of the system
    // colour read above.
    if (marginX < 5 && marginY < 5)
        MaxBackground = 0x404040;
    *termPos = POINT{(marginX - scroll) / 2, top + *ubHeight + marginY / 2};
    *termSize = SIZE{termW, termH};
}

int APP::DoSizing(int cx, int cy)
{
    // No layout while building, inside a layout already in progress, while closing, or for a zero
    // size. A return of 0 tells OnSized that nothing was laid out.
    if (Building[1] || InSizing || Closing || cx == 0 || cy == 0)
        return 0;
    LOGIT("APP::DoSizing start client size = [%d x %d]\n", cx, cy);
    CURRENTSESSIONPTR session(*this);
    if (!session)
        return 0;
    bool const maximised = IsMaximized();
    // A normal window keeps the one-pixel border that CalcClientAreas reserved around the
    // terminal; maximised there is none.
    int const border = maximised ? 0 : 1;
    POINT termPos{};
    SIZE termSize{};
    int ub = 0;
    if (maximised)
        CalcClientAreasMaximized(*session, &cx, &cy, &termPos, &termSize, &ub, true);
    else
        CalcClientAreas(*session, &cx, &cy, &termPos, &termSize, &ub, true);
    // InSizing is set here and cleared at the end, so a size event raised by the moves and frame
    // change below returns from DoSizing at once.
    InSizing = true;
    // Heights are read again at the width the calculation settled on. Tab bar and user bar sit
    // below the toolbar; chat and status lines stack up from the bottom.
    int const tb = PartHeight(pToolbar.get(), session.Get(), cx);
    int const tabs = pTabsbar ? pTabsbar->QuerySizeY() : 0;
    int const status = PartHeight(pStatusbar.get(), session.Get(), cx);
    int const chat = PartHeight(pChatbar.get(), session.Get(), cx);
    int const termX = termPos.x + border;
    int const termY = termPos.y + border;
    int const statusY = cy - status;
    int const chatY = statusY - chat;
    LOGIT("APP::DoSizing term pos before sizing elements (%d, %d ...)\n", termX, termY);
    if (pUserbar) {
        // Under a visible tab bar the user bar draws no line of its own at
        // its top: the tab bar's edge is the line between them.
        if (USERBAR* userbar = Userbar(); userbar && userbar->ShowUpperBorder(tabs == 0))
            pUserbar->Invalidate();
        pUserbar->Move(0, tb + tabs, cx, ub);
    }
    if (pTabsbar)
        pTabsbar->Move(0, tb, cx, tabs);
    session->Move(termX, termY, termSize.cx, termSize.cy);
    if (ScrollbarShown != 0)
        Scrollbar.Move(termX + termSize.cx + border, termY, SCROLLWIDTH, termSize.cy);
    if (pChatbar)
        pChatbar->Move(0, chatY, cx, chat);
    if (pStatusbar)
        pStatusbar->Move(0, statusY, cx, status);
    // A tab bar of zero height is hidden rather than left at zero size.
    if (pTabsbar)
        pTabsbar->Show(tabs > 0);
    session->Show(true);
    // Showing the terminal may put it above the bars; these three are raised again so they stay in
    // front of it.
    for (WINDOWPART* part : {pUserbar.get(), pStatusbar.get(), static_cast<WINDOWPART*>(pChatbar.get())}) {
        if (part)
            part->BringToTop();
    }
    Invalidate();
    if (!maximised)
        SizeFrameToFitClient(cx, cy);
    LOGIT("APP::DoSizing invalidate and flush\n");
    RefreshTransparencyBackdrop();
    if (pThumbnails)
        pThumbnails->Resize();
    InSizing = false;
    LOGIT("APP::DoSizing Out\n");
    return 1;
}

void APP::SizeFrameToFitClient(int cx, int cy)
{
    LOGIT("APP::SizeFrameToFitClient clientsize= [%d x %d]\n", cx, cy);
    // The window's own area (menu bar and client) around the client, as it
    // stands now: the frame's decorations are the window manager's and
    // follow on their own.
    plat::RectI const now = plat::GetWindowBounds(GetWindow(), false);
    SIZE const client = GetClientSize();
    // The window's extra size around the client is kept as it is. For example, a window 820 wide
    // with an 800-wide client that asks for 792 gets 812.
    int const width = cx + (now.Width() - client.cx);
    int const height = cy + (now.Height() - client.cy);
    plat::RectI want{now.left, now.top, now.left + width, now.top + height};
    // A size change that moved the left or top edge keeps the right or
    // bottom one where it is.
    if (SizingEdges & SIZINGEDGE_LEFT)
        want = plat::RectI{now.right - width, want.top, now.right, want.bottom};
    if (SizingEdges & SIZINGEDGE_TOP)
        want = plat::RectI{want.left, now.bottom - height, want.right, now.bottom};
    // The recorded edges apply to one fit only and are cleared, so a later layout without a drag
    // grows from the top left again.
    SizingEdges = 0;
    LOGIT("APP::SizeFrameToFitClient new frame rect= [%d, %d, %d, %d] [%d x %d]\n", want.left, want.top, want.right,
          want.bottom, width, height);
    // The window is only set when the rectangle changes and has a positive size, which avoids an
    // extra size event when nothing moved.
    if (want != now && width > 0 && height > 0)
        plat::SetWindowBounds(GetWindow(), want);
    SIZE const got = GetClientSize();
    LOGIT("APP::SizeFrameToFitClient new client size= [%d x %d]\n", got.cx, got.cy);
}

bool APP::OnSizing(RECT* frame, uint32_t edges)
{
    // Always returns false, so the window system's own sizing goes ahead; the only work is
    // recording edges for SizeFrameToFitClient.
    if (!frame || IsMaximized() || !StartupFinished || Closing)
        return false;
    // The window system has sized the window already; the layout that
    // follows snaps it to whole cells, keeping the edges that did not move.
    SizingEdges = edges & (SIZINGEDGE_LEFT | SIZINGEDGE_TOP);
    // When both opposite edges are reported, the right or bottom one wins and the left or top is
    // not anchored.
    if (edges & SIZINGEDGE_RIGHT)
        SizingEdges &= ~SIZINGEDGE_LEFT;
    if (edges & SIZINGEDGE_BOTTOM)
        SizingEdges &= ~SIZINGEDGE_TOP;
    LOGIT("APP::OnSizing edges %u\n", static_cast<unsigned>(edges));
    return false;
}

bool APP::OnSized()
{
    SIZE const frame = GetSize();
    SIZE const client = GetClientSize();
    LOGIT("APP:OnSized frame= [%d x %d], client= [%d x %d]\n", frame.cx, frame.cy, client.cx, client.cy);
    // The title and minimised state are updated on every size event; the layout itself is skipped
    // for a zero client size or one equal to LastCx/LastCy.
    if (Closing)
        return true;
    SetWindowTitle(nullptr);
    OnMinimized();
    if ((client.cx == 0 && client.cy == 0) || (client.cx == LastCx && client.cy == LastCy))
        return true;
    // LastCx/LastCy store the size after the layout has snapped it, so the size event caused by
    // SizeFrameToFitClient matches and does not lay out again.
    if (DoSizing(client.cx, client.cy) == 1) {
        // The size the layout left the client at.
        SIZE const laid = GetClientSize();
        LastCx = laid.cx;
        LastCy = laid.cy;
        CURRENTSESSIONPTR session(*this);
        if (STATUSLINE* status = Statusline(); status && session)
            status->NewStatusline(*session, false);
    }
    // At most one MSG_SHADOW is waiting at a time; its handler clears RefreshPending.
    if (!Closing && !RefreshPending) {
        PostUserMessage(MSG_SHADOW, 0, 0);
        RefreshPending = true;
    }
    LOGIT("APP:OnSized done\n");
    return true;
}

// Returns 1 and a signed width change of SCROLLWIDTH when visibility changes, and 0 with
// widthDelta untouched otherwise. Showing the bar also hands it to the current session's
// scroll-back.
int APP::ShowScrollbar(bool show, int* widthDelta)
{
    int const want = show ? 1 : 0;
    if (ScrollbarShown == want)
        return 0;
    if (show && ScrollbarShown >= 1 && ScrollbarShown <= 254) {
        ScrollbarShown = want;
        return 0;
    }
    if (show) {
        Scrollbar.Show(true);
        if (widthDelta)
            *widthDelta = SCROLLWIDTH;
        CURRENTSESSIONPTR session(*this);
        if (session)
            session->Scrollback.SetScrollbars(Scrollbar, -1);
    } else {
        Scrollbar.Show(false);
        if (widthDelta)
            *widthDelta = -SCROLLWIDTH;
    }
    ScrollbarShown = want;
    return 1;
}

void APP::PostShadow(bool force, int lines)
{
    // With force set, fewer than 26 lines post nothing. Otherwise a refresh is posted unless one
    // is already waiting or the window is closing.
    if (Closing || RefreshPending || (force && lines < 26))
        return;
    PostUserMessage(MSG_SHADOW, 0, 0);
    RefreshPending = true;
}

bool APP::OnScrollEvent(int code, CONTROL const& control, int position)
{
    CURRENTSESSIONPTR session(*this);
    if (!session)
        return false;
    // The scroll-back viewer takes the events while it is shown; else a
    // move up opens it at the bar's new place.
    if (SCROLLBACKWIN* viewer = session->InPlaceViewer())
        return viewer->OnScrollEvent(code, control, position);
    // Outside the viewer, every path returns false: a move asks the session through event 8488 to
    // open scroll-back at the given distance.
    int const lines = session->Scrollback.QueryFilled();
    if (code == SCROLL_LINEDOWN)
        return false;
    // For codes 4 and 5, a position at or past the filled line count is at the bottom already and
    // does nothing.
    if ((code == 4 || code == 5) && position >= lines)
        return false;
    int rows = 0, cols = 0;
    session->Screen.GetWinSize(&cols, &rows);
    // The distance is measured back from the end. For example, 500 filled lines and position 480
    // give 20. A line up is always 1, and a page up is one row less than the screen (25 rows give
    // 24, never below 1).
    int distance = lines - position;
    if (code == SCROLL_LINEUP)
        distance = 1;
    else if (code == SCROLL_PAGEUP)
        distance = std::max(rows - 1, 1);
    session->ProcessEvent(8488, distance, nullptr);
    return false;
}

// ---------------------------------------------------------------------------
// Painting

int APP::OnWindowPaint(plat::DrawContext* context, RECT const& bounds, RECT const& update)
{
    WINDOW::OnWindowPaint(context, bounds, update);
    CURRENTSESSIONPTR session(*this);
    if (!session || !context)
        return 0;
    WINDC dc(context, bounds, false);
    int const status = PartHeight(pStatusbar.get(), session.Get(), bounds.right - bounds.left);
    int const chat = PartHeight(pChatbar.get(), session.Get(), bounds.right - bounds.left);
    RECT area = update;
    // Painting stops above the chat and status lines, so they are never painted over.
    area.bottom = std::min(area.bottom, bounds.bottom - status - chat);
    RECT const r = session->CONTROL::GetRect();
    COLORREF colour = session->Screen.GetBackgroundColorRGB(0) & 0xFFFFFF;
    bool const maximised = IsMaximized();
    int const scroll = ScrollbarShown == 0 ? 0 : SCROLLWIDTH;
    int const t = session->Prof.data.Transparency;
    if (t > 0) {
        // The percentage becomes an alpha, of which three quarters is applied. For example, t 40
        // gives 40*0.75/100*255 = 76.5, truncated to 76, so 179 goes into the top byte.
        uint32_t const alpha = static_cast<uint32_t>(static_cast<int>(t * 0.75 / 100 * 255));
        COLORREF const tinted = colour | ((255 - alpha) << 24);
        if (!maximised) {
            dc.Line(r.left - 1, area.top, r.left - 1, area.bottom - 1, tinted);
            dc.Line(r.right, area.top, r.right, area.bottom - 1, tinted);
        } else {
            // Maximised with transparency, the four strips around the terminal get a fixed 0x7F
            // top byte. The right strip starts past the scroll bar, and empty strips are skipped.
            dc.Line(r.left - 1, r.top, r.left - 1, r.bottom - 1, tinted);
            dc.Line(r.right, r.top, r.right, r.bottom - 1, tinted);
            COLORREF const half = colour | (0x7Fu << 24);
            RECT const above{area.left, area.top, area.right, r.top};
            RECT const below{area.left, r.bottom, area.right, area.bottom};
            RECT const left{area.left, r.top, r.left, r.bottom};
            RECT const right{r.right + scroll, r.top, area.right, r.bottom};
            for (RECT const& part : {above, below, left, right}) {
                if (part.right > part.left && part.bottom > part.top)
                    dc.FillRect(&part, half);
            }
        }
    } else {
        COLORREF fill = colour;
        if (maximised && ProgSettings.data.MaxBorderInBgColor) {
            // The setting's index is clamped into the system colour table, so an out-of-range
            // value picks the first or last entry.
            int const index = std::clamp(ProgSettings.data.MaxBorderBgColor, 0, TERM_MAX_SYSCOLORS - 1);
            fill = gSysColors[index].DefaultColour;
        } else if (maximised) {
            fill = MaxBackground;
        }
        if (area.right > area.left && area.bottom > area.top)
            dc.FillRect(&area, fill);
    }
    if (!maximised) {
        // A normal window frames the terminal and scroll bar with a top line in system colour 16
        // and a bottom line in 0xA0A0A0.
        dc.Line(r.left - 1, r.top - 1, r.right + scroll - 1, r.top - 1, OSYS::GetSysColor(16));
        dc.Line(r.left - 1, r.bottom, r.right + scroll - 1, r.bottom, 0xA0A0A0);
    }
    return 1;
}

int APP::OnPaint()
{
    LOGIT("APP::OnPaint BeginPaint\n");
    return 0;
}

// ---------------------------------------------------------------------------
// Activation, focus, state

bool APP::OnActivated()
{
    LOGIT("APP::OnActivated\n");
    if (!Closing) {
        Active = true;
        // Sent, not posted, so focus has gone to the session or viewer before the bars are redrawn
        // in their active look.
        SendUserMessage(MSG_SETFOCUS, 0, 0);
        PostEvent(8825, 0, nullptr);
        MakeMenu(false);
        UpdateToolbarAndMenu(true);
        for (WINDOWPART* part : {pUserbar.get(), pStatusbar.get()}) {
            if (part)
                part->Invalidate();
        }
        if (pTabsbar)
            pTabsbar->Invalidate(nullptr);
    }
    LOGIT("APP::OnActivated done\n");
    return false;
}

bool APP::OnDeactivated()
{
    LOGIT("APP::OnDeactivated\n");
    Active = false;
    // While Building[0] is set, or while closing, the session is not told it lost focus and no
    // tooltips are cancelled.
    if (!Building[0] && !Closing) {
        CURRENTSESSIONPTR session(*this);
        if (session)
            session->OnFocusLost();
        for (WINDOWPART* part : {pToolbar.get(), pUserbar.get(), pStatusbar.get()}) {
            if (part) {
                part->CancelTooltips();
                part->Invalidate();
            }
        }
        if (pTabsbar) {
            pTabsbar->CancelTooltips();
            pTabsbar->Invalidate(nullptr);
        }
        PostEvent(8825, 0, nullptr);
    } else if (!Closing) {
        // A dialog of the start (the tip of the day, the quick connect)
        // took the activation: the bars are drawn inactive too, not only
        // the fields the start writes meanwhile.
        for (WINDOWPART* part : {pUserbar.get(), pStatusbar.get()}) {
            if (part)
                part->Invalidate();
        }
        if (pTabsbar)
            pTabsbar->Invalidate(nullptr);
    }
    LOGIT("APP::OnDeactivated done\n");
    return false;
}

bool APP::OnFocusAcquired()
{
    LOGIT("APP::OnFocusAcquired()\n");
    // Focus is only passed on while the window is active; otherwise the event is left untaken.
    if (!Active)
        return false;
    LOGIT("APP::OnFocusAcquired forward focus to session\n");
    SendUserMessage(MSG_SETFOCUS, 0, 0);
    return true;
}

bool APP::OnMinimized()
{
    int const state = IsMinimized() ? 1 : 0;
    if (state != MinimizedState) {
        // MinimizedState starts at -1. The first call only records the state, and later changes
        // are posted to every session as event 8815 with 1 for minimised and 0 for not.
        if (MinimizedState != -1)
            AllSessions_PostEvent(8815, static_cast<short>(state), nullptr, -1);
        MinimizedState = state;
    }
    return true;
}

bool APP::OnRestored()
{
    OnMinimized();
    // OnSized still skips the layout when the client size equals LastCx/LastCy.
    OnSized();
    return true;
}

bool APP::OnMaximized()
{
    if (pUserbar)
        pUserbar->Invalidate();
    return false;
}

bool APP::OnClose()
{
    LOGIT("APP::OnClose\n");
    // Closing goes through command 8899, the same one CloseOneSession posts when it has no session
    // to close.
    DoCommand(8899, 0, 0);
    return true;
}

bool APP::OnKeyboardEvent(KEYBOARDEVENT const& key)
{
    // What is typed into the chat line's field (or its box) is theirs: left
    // untaken here, the window system hands it on to the control. Handed to
    // the session it would reach the terminal instead.
    if (CHATBAR* chat = BuiltChatbar(); chat && chat->HasFocus())
        return false;
    CURRENTSESSIONPTR session(*this);
    return session && session->OnKeyboardEvent(key);
}

// ---------------------------------------------------------------------------
// Timers and user messages

bool APP::OnTimer(int id)
{
    // Only ids 5 to 100 are logged.
    if (id >= 5 && id <= 100)
        LOGIT("APP::OnTimer %d\n", id);
    switch (id) {
    // Each of these timers is stopped before its work, and only arms again when asked to.
    case TIMER_PRINTQUEUE:
        // One-shots: what is left to do arms them again.
        StopTimer(TIMER_PRINTQUEUE);
        QueueTickDue.Fired();
        ProcessEvent(8820, 0, nullptr);
        return true;
    case TIMER_SECOND:
        StopTimer(TIMER_SECOND);
        SecondTickDue.Fired();
        ProcessEvent(8825, 0, nullptr);
        return true;
    case TIMER_NORUN: {
        StopTimer(TIMER_NORUN);
        QOR* qor = QOR::GetInstance();
        // With other windows open, only this window is closed through the application message; the
        // last window ends the event loop.
        if (qor && qor->WindowCount() > 1)
            DARWINDOW::DeliverMessage(false, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_CLOSEWINDOW,
                                      reinterpret_cast<MSGWORD>(this), 0);
        else
            EndEventLoop();
        return true;
    }
    case TIMER_INTRO:
        StopTimer(TIMER_INTRO);
        DestroyIntroWin();
        return true;
    case TIMER_ASSERT:
        AssertMsg(0, "FALSE", __FILE__, __LINE__);
        return false;
    default:
        return false;
    }
}

bool APP::OnUserMessage(int msg, MSGWORD p1, MSGWORD p2)
{
    switch (msg) {
    case MSG_TABSBAR:
        HandleTabsbarEvent(p1, p2);
        return true;
    case MSG_STATUSLINE:
        AssertMsg(0, "FALSE", __FILE__, __LINE__);
        return true;
    case MSG_TRACKCHANGES: {
        CURRENTSESSIONPTR session(*this);
        if (session)
            session->TrackChanges(false);
        return true;
    }
    case MSG_DOSIZING:
        LOGIT("APP::OnUserMessage MSG__DOSIZING\n");
        // A non-zero p1 sets LastCx to -1, so OnSized lays out even when the size has not changed.
        if (p1)
            LastCx = -1;
        OnSized();
        LOGIT("APP::OnUserMessage MSG__DOSIZING done\n");
        return true;
    case MSG_SHADOW: {
        CURRENTSESSIONPTR session(*this);
        if (session && session->Prof.data.Transparency > 0)
            RefreshTransparencyBackdrop();
        // Clearing the flag lets PostShadow and OnSized post the next refresh.
        RefreshPending = false;
        return false;
    }
    case MSG_TOFRONT:
        BringToForeground();
        WINDOW::Activate();
        return false;
    case MSG_SETFOCUS: {
        CURRENTSESSIONPTR session(*this);
        if (session && !Closing) {
            // The scroll-back shown over the terminal has the keys while it
            // is there: a terminal hidden under it could not take them, and
            // they went to a control of the status line instead.
            SCROLLBACKWIN* const viewer = session->InPlaceViewer();
            if (viewer && viewer->IsVisible()) {
                viewer->SetFocus();
            } else {
                session->SetFocus();
                session->FocusBackWithWindow();
            }
        }
        return true;
    }
    case MSG_TITLE:
        SetWindowTitle(nullptr);
        // (A connection that began or ended: the commands follow.)
        ArmQueueTick(500);
        return true;
    case MSG_EVENT:
        // p1 carries two 16-bit values. For example, 0x00020000 + 8421 calls DoCommand(8421, 2,
        // p2).
        DoCommand(static_cast<unsigned long>(p1 & 0xFFFF), static_cast<unsigned long>((p1 >> 16) & 0xFFFF), p2);
        return true;
    case MSG_STARTUPDONE:
    case MSG_NOTHING:
        return true;
    case MSG_MENUREBUILD:
        VASSERT(p1 == 0, "mp1==0", nullptr);
        MakeMenu(false);
        return true;
    case static_cast<int>(WM_APPFUNCTION):
        // p1 is an APPFUNCTION pointer; a zero p1 is taken and ignored.
        if (p1)
            reinterpret_cast<APPFUNCTION*>(p1)->Call();
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// The tab bar's notifications

int APP::HandleTabsbarEvent(MSGWORD code, MSGWORD param)
{
    switch (code) {
    case TABS::NOTIFY_ACTIVATED:
        SwitchSession(static_cast<int>(param));
        return 1;
    case TABS::NOTIFY_CLOSEICON:
        CloseOneSession(static_cast<int>(param));
        return 1;
    // Code 2 carries a SESSION pointer rather than an index, and goes through CloseTabOfSession.
    case 2:
        CloseTabOfSession(reinterpret_cast<SESSION*>(param));
        return 1;
    case 3: {
        MUTEXLOCK lock(SessionLock);
        // The loop runs from the last index down, so a session closed inside it does not shift the
        // ones still to be visited. NumSessions > 1 keeps the last tab.
        for (int i = NumSessions - 1; i >= 0; --i) {
            SESSION* s = SessionTable[static_cast<size_t>(i)].Get();
            // A session without a device counts as offline.
            int const online = s->CommLayer.Device() ? s->CommLayer.QueryOnline() : 0;
            if (online == 0 && NumSessions > 1)
                HandleTabsbarEvent(2, reinterpret_cast<MSGWORD>(s));
        }
        return 1;
    }
    case TABS::NOTIFY_DRAGGED:
        // The two 16-bit halves of param become DragSession's two arguments.
        DragSession(static_cast<int>(param & 0xFFFF), static_cast<int>((param >> 16) & 0xFFFF));
        return 1;
    case TABS::NOTIFY_RIGHTCLICK:
        // Cast to int16_t so negative coordinates survive. For example, 0xFFFB0010 gives x 16 and
        // y -5.
        TabContextMenu(static_cast<int16_t>(param & 0xFFFF), static_cast<int16_t>((param >> 16) & 0xFFFF));
        return 1;
    case TABS::NOTIFY_THUMBNAILS:
        ProcessEvent(8440, 1, nullptr);
        return 1;
    case TABS::NOTIFY_DOUBLECLICK:
        ProcessEvent(8421, 1, nullptr);
        return 1;
    default:
        AssertMsg(0, "FALSE", __FILE__, __LINE__);
        return 0;
    }
}

void APP::CloseOneSession(int idx)
{
    // The question is asked without the session table's lock: meanwhile the
    // other tabs' threads and scripts go on (each of them takes the lock to
    // find its session). The holder keeps the session.
    CURRENTSESSIONPTR session;
    {
        MUTEXLOCK lock(SessionLock);
        // An index out of range, or the only tab left, finds no session. In that case command 8899
        // is posted instead, as OnClose does.
        if (idx >= 0 && idx < NumSessions && NumSessions > 1)
            session = SessionTable[static_cast<size_t>(idx)].Get();
    }
    if (!session) {
        PostEvent(8899, 0, nullptr);
        return;
    }
    if (!session->CanQuit(nullptr))
        return;
    MUTEXLOCK lock(SessionLock);
    // The question may have closed tabs meanwhile.
    int const now = FindSessionIdx(session.Get());
    if (now >= 0)
        CloseSession(now);
}

void APP::CloseTabOfSession(SESSION* session)
{
    int idx = -1;
    bool lastAfterDisconnect = false;
    {
        MUTEXLOCK lock(SessionLock);
        // A session in EndedTabs is removed from it in any case, so it is handled only once.
        auto const ended = std::find(EndedTabs.begin(), EndedTabs.end(), session);
        bool const afterDisconnect = ended != EndedTabs.end();
        if (afterDisconnect)
            EndedTabs.erase(ended);
        // A tab closed meanwhile is gone already: nothing more to close.
        idx = FindSessionIdx(session);
        if (idx < 0)
            return;
        // Connections that ended together each asked while the others were
        // still there: the last tab left stays, unless the window closes
        // with its last connection. (A script that ends its tab closes the
        // window with the last one.)
        lastAfterDisconnect = afterDisconnect && NumSessions == 1;
    }
    if (lastAfterDisconnect) {
        if (ProgSettings.data.DisconCloseWin)
            OnClose();
        return;
    }
    // The index found under the lock is passed on, and CloseOneSession checks it again under its
    // own locking.
    CloseOneSession(idx);
}

void APP::TabContextMenu(int x, int y)
{
    if (!pTabsbar)
        return;
    // tab is -1 when the click hit no button; that case builds the menu for the empty part of the
    // bar.
    int const tab = pTabsbar->FindButton(x, y, false);
    // The items follow the states of the menu bar's: brought up to date.
    UpdateToolbarAndMenu(false);
    MENU menu("IDM_TABSMENU");
    if (!menu.GetMenuRef())
        return;
    // The session of the tab the menu is for: what is chosen applies to it
    // where its tab is then (tabs may close or move while the menu or a
    // question is up).
    void* const owner = tab >= 0 ? pTabsbar->GetUserdata(tab) : nullptr;
    auto tabNow = [this, owner] { return owner && pTabsbar ? pTabsbar->FindButton(owner) : -1; };
    if (tab >= 0) {
        MENU colours(menu.GetSubmenuFromPos(2));
        if (VCHECK(colours.GetMenuRef() != nullptr, "colormenu.IsValid()", nullptr)) {
            // Submenu 2 holds a placeholder item with id kColourMenuBase. It is replaced by one
            // item per token of the resource string, at most 17, with ids from kColourMenuBase.
            colours.DeleteMenuItem(kColourMenuBase, false);
            STRING names = OSYS::GetStringFromResource("IDS_SESSIONCOLORS");
            int const n = names.NumTokens("|");
            for (int i = 0; i < n && i <= 16; ++i) {
                colours.InsertItem(names.Token(i, "|").Buf(), kColourMenuBase + i, i);
                // The swatch icons repeat every 12 colours, so colour 13 uses icon 1021.
                if (plat::IconRef icon = ICONMAP::CopyRefFromIconId(static_cast<uint32_t>(kColourIconBase + i % 12))) {
                    colours.SetMenuItemIcon(kColourMenuBase + i, icon);
                    plat::ReleaseIconRef(icon);
                }
            }
        }
        DisableAsInMenuBar(menu, 8424);
        if (tab == pTabsbar->ActiveIndex()) {
            // Only the active tab gets a separator and items 8381, 8383 and 8382.
            menu.InsertItem(nullptr, 0, menu.GetNumMenuItems());
            for (int id : {8381, 8383, 8382})
                AddCondMenuItemToPopup(menu, static_cast<unsigned long>(id), nullptr, true);
        }
    } else {
        // The first three items are removed by position from last to first, so removing one does
        // not shift the positions still to go.
        menu.DeleteMenuItem(2, true);
        menu.DeleteMenuItem(1, true);
        menu.DeleteMenuItem(0, true);
        STRING extra = OSYS::GetStringFromResource("IDS_TABSEXTRAMENUENTRIES");
        // The new-tab item reuses the main menu's text for 8421 and falls back to IDS_NEWTAB when
        // that is empty.
        STRING newTab = MainMenu.GetMenuRef() ? MainMenu.GetMenuItemText(8421, false) : STRING();
        if (newTab.IsEmpty())
            newTab = OSYS::GetStringFromResource("IDS_NEWTAB");
        AddCondMenuItemToPopup(menu, 8421, newTab.Buf(), true);
        AddCondMenuItemToPopup(menu, 8426, extra.Token(0, "|").Buf(), false);
        AddCondMenuItemToPopup(menu, 8425, extra.Token(1, "|").Buf(), false);
    }
    int const choice = menu.Popup(GetWindow(), nullptr, 1);
    if (choice == 0)
        return;
    if (choice == kRenameTab && tab >= 0) {
        // Up to 256 characters are copied into 257 zeroed ones, so the name always ends in a zero.
        // An empty answer or a cancel leaves the tab unchanged.
        wchar_t buffer[257] = {};
        wcsncpy(buffer, pTabsbar->GetNameWide(tab).Buf(), 256);
        if (AskWide(OSYS::GetWideStringFromResource("IDS_TABRENAMETITLE").Buf(),
                    OSYS::GetWideStringFromResource("IDS_TABRENAMETEXT").Buf(), buffer, 257, 0, nullptr) &&
            buffer[0]) {
            if (int const now = tabNow(); now >= 0)
                pTabsbar->RenameButtonWide(now, buffer);
        }
    } else if (choice >= kColourMenuBase && choice <= kColourMenuBase + 16 && tab >= 0) {
        if (int const now = tabNow(); now >= 0) {
            // The colour code is the item's offset from kColourMenuBase, 0 to 16.
            pTabsbar->SetButtonColorCode(now, choice - kColourMenuBase);
            TrackChanges(false, 0, 0);
        }
    } else if (choice == 8424 && tab >= 0) {
        // Close Tab closes the tab the menu was opened on, which need not be
        // the one in front; as its close box does (the last one closes the
        // window).
        if (int const now = tabNow(); now >= 0)
            CloseOneSession(now);
    } else {
        // Every other choice, including items from the empty-bar menu, goes on to CondEvent
        // unchanged.
        CondEvent(choice);
    }
}
