#include "program/shell/thumbnails.h"

#include "program/screen/vio.h"
#include "program/session/session.h"
#include "program/shell/app.h"
#include "program/shell/status.h"
#include "program/shell/tabs.h"

#include "platform/draw/bitmap.h"
#include "platform/events/views.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winevents.h"
#include "velmot/gui/winkeys.h"
#include "velmot/gui/winvalues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

constexpr CONTROLID kThumbId{plat::FourCC("IDC_"), 11};
constexpr char const* kThumbFont = "8B.Helv";

constexpr int VK_RETURN = 13;
constexpr int VK_ESCAPE = 27;
constexpr int VK_END = 35;
constexpr int VK_HOME = 36;
constexpr int VK_LEFT = 37;
constexpr int VK_UP = 38;
constexpr int VK_RIGHT = 39;
constexpr int VK_DOWN = 40;

// A COLORREF (red in the low byte) as an opaque bitmap pixel 0xAARRGGBB.
uint32_t ToPixel(COLORREF c)
{
    return 0xFF000000u | (c & 0xFFu) << 16 | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// How much of a cell a character inks, in percent: blocks fill it, box
// lines little of it, ordinary text about two fifths.
int InkPercent(uint16_t c)
{
    if (c == 0 || c == L' ' || c == 0xA0)
        return 0;
    if (c == 0x2588)
        return 100;
    if (c == 0x2591)
        return 25;
    if (c == 0x2593)
        return 75;
    if (c >= 0x2580 && c <= 0x259F)
        return 50;
    if (c >= 0x2500 && c <= 0x257F)
        return 30;
    return 40;
}

uint32_t BlendPixel(uint32_t back, uint32_t fore, int percent)
{
    if (percent <= 0)
        return back;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int const b = static_cast<int>((back >> shift) & 0xFF);
        int const f = static_cast<int>((fore >> shift) & 0xFF);
        out |= static_cast<uint32_t>(b + (f - b) * percent / 100) << shift;
    }
    return out;
}

// The pixel colours of the cell kinds met in one pass (a screen uses few):
// a small table keyed by rendition, colours and ink.
class CELLCOLOURS {
public:
    explicit CELLCOLOURS(VIO& screen) : Screen(screen) {}

    uint32_t Pixel(VIOCELL const& cell)
    {
        int const ink = InkPercent(cell.c);
        // The marks the drawing ignores do not make a new kind.
        uint16_t const attrib = cell.attrib & ~(VIOATTR_LINEEND | VIOATTR_WRAPPED | VIOATTR_DOUBLEWIDTH |
                                                VIOATTR_PROTECTED | VIOATTR_COLSEP);
        uint64_t const key = (uint64_t{attrib} << 40) | (uint64_t{cell.fore} << 28) | (uint64_t{cell.back} << 16) |
                             static_cast<uint64_t>(ink) | (uint64_t{1} << 63);
        size_t const slot = static_cast<size_t>((key ^ (key >> 17) ^ (key >> 31)) & (SLOTS - 1));
        ENTRY& e = Table[slot];
        if (e.Key != key) {
            uint32_t fore = 0, back = 0;
            Screen.AttribToColors(attrib, cell.fore, cell.back, &fore, &back);
            e.Key = key;
            e.Pixel = ToPixel(BlendPixel(back & 0xFFFFFF, fore & 0xFFFFFF, ink));
        }
        return e.Pixel;
    }

private:
    static constexpr size_t SLOTS = 64;
    struct ENTRY {
        uint64_t Key = 0;
        uint32_t Pixel = 0;
    };
    VIO& Screen;
    std::array<ENTRY, SLOTS> Table{};
};

} // namespace

// ---------------------------------------------------------------------------
// Layout

THUMBNAILS::LAYOUT THUMBNAILS::ComputeLayout(int sessions, int width, int height)
{
    LAYOUT g;
    int const m = std::clamp(sessions, 4, MAXTHUMBS);
    g.Columns = static_cast<int>(std::sqrt(static_cast<double>(m)) + 0.99);
    g.Rows = (m + g.Columns - 1) / g.Columns;
    // Small windows would give sizes of nothing or less: a miniature keeps
    // at least 2 x 2 pixels (and the rows share the height).
    g.Width = std::max(2, (width - 32) / g.Columns - 32);
    g.Height = std::max(2, (height - 38) / g.Rows - 48);
    g.Count = std::clamp(sessions, 0, MAXTHUMBS);
    for (int i = 0; i < g.Count; ++i) {
        int const left = (i % g.Columns) * (g.Width + 32) + 32;
        int const top = (i / g.Columns) * (g.Height + 48) + 56;
        g.Rects[static_cast<size_t>(i)] = RECT{left, top, left + g.Width, top + g.Height};
    }
    return g;
}

RECT THUMBNAILS::ToHotRect(RECT const& thumb, int titleHeight)
{
    return RECT{thumb.left - 6, thumb.top - 12 - titleHeight, thumb.right + 6, thumb.bottom + 6};
}

int THUMBNAILS::NavigationTarget(int key, int h, int count, int columns)
{
    if (count <= 0)
        return -1;
    int from = h < 0 ? (key == VK_RIGHT ? -1 : 0) : h;
    int target;
    switch (key) {
    case VK_END:
        target = count - 1;
        break;
    case VK_HOME:
        target = 0;
        break;
    case VK_LEFT:
        target = from - 1;
        break;
    case VK_UP:
        target = from - columns;
        break;
    case VK_RIGHT:
        target = from + 1;
        break;
    case VK_DOWN:
        target = from + columns;
        break;
    default:
        return -1;
    }
    if (target < 0)
        target = count - 1;
    else if (target >= count)
        target = 0;
    return target;
}

// ---------------------------------------------------------------------------
// Miniatures from cells

void THUMBNAILS::PaintCells(VIO& screen, uint32_t* pixels, int width, int height, ptrdiff_t stride, uint32_t frame)
{
    if (!pixels || width <= 0 || height <= 0 || (stride < 0 ? -stride : stride) < width)
        return;
    uint32_t const framePixel = ToPixel(frame);
    for (int y = 0; y < height; ++y) {
        uint32_t* line = pixels + y * stride;
        if (y == 0 || y == height - 1) {
            std::fill(line, line + width, framePixel);
        } else {
            line[0] = framePixel;
            line[width - 1] = framePixel;
        }
    }
    int const iw = width - 2, ih = height - 2;
    if (iw <= 0 || ih <= 0)
        return;
    int const columns = screen.ScreenWidth, rows = screen.ScreenHeight;
    VIOROW const* table = screen.Rows();
    if (!table || columns <= 0 || rows <= 0) {
        uint32_t const back = ToPixel(screen.GetBackgroundColorRGB(0) & 0xFFFFFF);
        for (int y = 1; y <= ih; ++y)
            std::fill_n(pixels + y * stride + 1, iw, back);
        return;
    }
    CELLCOLOURS colours(screen);
    // The cell column under each pixel column; a pixel row whose cell row
    // is that of the row above is a copy of it. So every cell is looked at
    // at most once per pixel that shows it, and only once when several
    // pixels share it.
    std::vector<int> columnOf(static_cast<size_t>(iw));
    for (int x = 0; x < iw; ++x)
        columnOf[static_cast<size_t>(x)] = static_cast<int>(static_cast<long long>(x) * columns / iw);
    int previousRow = -1;
    uint32_t const* previousLine = nullptr;
    for (int y = 0; y < ih; ++y) {
        uint32_t* line = pixels + (y + 1) * stride + 1;
        int const row = static_cast<int>(static_cast<long long>(y) * rows / ih);
        if (row == previousRow && previousLine) {
            std::memcpy(line, previousLine, static_cast<size_t>(iw) * sizeof(uint32_t));
            continue;
        }
        VIOCELL const* cells = table[row].Cells;
        int previousColumn = -1;
        uint32_t pixel = 0;
        for (int x = 0; x < iw; ++x) {
            int const column = columnOf[static_cast<size_t>(x)];
            if (column != previousColumn) {
                pixel = cells ? colours.Pixel(cells[column]) : framePixel;
                previousColumn = column;
            }
            line[x] = pixel;
        }
        previousRow = row;
        previousLine = line;
    }
}

// ---------------------------------------------------------------------------
// Life

THUMBNAILS::THUMBNAILS(APP& owner, int message, signed char select)
    : CHILDWINDOW(owner.GetClientParent(), kThumbId, 0, 0, 10, 10, 0, "QorThumbnailsWindowChild"),
      Owner(owner), Message(message)
{
    LOGIT("THUMBNAILS::THUMBNAILS\n");
    WINDC dc(nullptr, RECT{}, false);
    Font = dc.LoadFont(kThumbFont, 1252);
    Owner.SetSessionTabsNoneActive(1);
    if (SCROLLBAR* bar = Owner.ScrollBar())
        bar->Show(false);
    Resize();
    if (select) {
        int const current = Owner.FindSessionIdx(Owner.GetCurrentSession());
        if (current >= 0 && current < Grid.Count)
            SetHot(current, true);
    }
    StartTimer(TIMER_REFRESH, 250);
    // Named for assistive technology, as the tab bar is.
    plat::SetViewObjectName(GetControlRef(), "sessionThumbnails");
    plat::SetViewAccessibleName(GetControlRef(), "Overview of the tabs");
    CHILDWINDOW::Show(true);
    SetFocus();
    LOGIT("THUMBNAILS::THUMBNAILS done\n");
}

THUMBNAILS::~THUMBNAILS()
{
    LOGIT("THUMBNAILS::~THUMBNAILS\n");
    StopTimer(TIMER_REFRESH);
    Owner.SetSessionTabsNoneActive(0);
    if (SCROLLBAR* bar = Owner.ScrollBar(); bar && Owner.ScrollbarState() != 0)
        bar->Show(true);
    for (THUMBITEM& item : Items)
        item.Bitmap.reset();
    if (Font) {
        WINDC dc(nullptr, RECT{}, false);
        dc.DestroyFont(Font);
    }
    LOGIT("THUMBNAILS::~THUMBNAILS done\n");
}

void THUMBNAILS::SetDirty(SESSION* session)
{
    if (!session)
        return;
    for (THUMBITEM& item : Items) {
        if (item.Session.load(std::memory_order_relaxed) == session)
            item.Flags.fetch_and(static_cast<uint8_t>(~UPTODATE));
    }
}

void THUMBNAILS::Resize()
{
    LOGIT("THUMBNAILS::Resize\n");
    RECT const client = Owner.GetClientRect();
    int y = client.top;
    if (TABS* tabs = Owner.Tabsbar(); tabs && tabs->IsVisible()) {
        RECT const r = tabs->GetRect();
        if (r.bottom > r.top)
            y = r.bottom - 1;
    }
    int bottom = client.bottom;
    if (STATUSLINE* status = Owner.Statusline(); status && status->IsVisible()) {
        RECT const r = status->GetRect();
        if (r.bottom > r.top)
            bottom = r.bottom;
    }
    Move(client.left, y, std::max(1, static_cast<int>(client.right - client.left)), std::max(1, bottom - y));
    MoveInZorder(1, nullptr);
    OnSized();
    SetFocus();
    LOGIT("THUMBNAILS::Resize done\n");
}

void THUMBNAILS::CalcLayout()
{
    LOGIT("THUMBNAILS::CalcLayout\n");
    SIZE const size = CONTROL::GetSize();
    Grid = ComputeLayout(Owner.GetNumSessions(), size.cx, size.cy);
    for (int i = 0; i < MAXTHUMBS; ++i) {
        THUMBITEM& item = Items[static_cast<size_t>(i)];
        if (i < Grid.Count) {
            item.Rect = Grid.Rects[static_cast<size_t>(i)];
            if (!item.Bitmap) {
                item.Bitmap = std::make_unique<MEMORYBITMAP>(Grid.Width, Grid.Height);
                item.Flags.fetch_and(static_cast<uint8_t>(~UPTODATE));
            } else if (item.Bitmap->Resize(Grid.Width, Grid.Height) != 0) {
                item.Flags.fetch_and(static_cast<uint8_t>(~UPTODATE));
            }
        } else {
            item.Bitmap.reset();
            item.Rect = RECT{0, 0, 0, 0};
            item.Flags.store(0);
            item.Session.store(nullptr);
            item.Title[0] = 0;
        }
    }
    LOGIT("THUMBNAILS::CalcLayout done\n");
}

bool THUMBNAILS::DrawSessionThumb(SESSION* session, MEMORYBITMAP& bitmap)
{
    LOGIT("THUMBNAILS::DrawSessionThumb psession= %p\n", static_cast<void*>(session));
    plat::Bitmap* pixels = bitmap.GetBitmap();
    if (!session || !pixels)
        return false;
    VIO& screen = session->Screen;
    // Painting does not wait long for a busy screen: the miniature stays
    // out of date and the next tick tries again.
    VIO::GUARD guard(screen, 50);
    if (!guard.Held())
        return false;
    COLORREF const background = screen.GetBackgroundColorRGB(0) & 0xFFFFFF;
    COLORREF const frame = OSYS::CalcColorBlend(background, 0x202020, 10);
    // The bitmap is drawn upright into the flipped view (as a memory
    // bitmap drawn top-down on its y-up context is): the screen's top row
    // goes into the bitmap's last row.
    auto const words = static_cast<ptrdiff_t>(pixels->BytesPerRow() / sizeof(uint32_t));
    int const height = pixels->Height();
    PaintCells(screen, pixels->Data() + (height - 1) * words, pixels->Width(), height, -words, frame);
    LOGIT("THUMBNAILS::DrawSessionThumb done\n");
    return true;
}

int THUMBNAILS::FindHotThumb() const
{
    for (int i = 0; i < Grid.Count; ++i)
        if (Items[static_cast<size_t>(i)].Flags.load() & HOT)
            return i;
    return -1;
}

void THUMBNAILS::InvalidateThumb(THUMBITEM const& item)
{
    RECT const r = ToHotRect(item.Rect, TitleHeight);
    CHILDWINDOW::Invalidate(&r);
}

void THUMBNAILS::SetHot(int i, bool hot)
{
    if (i < 0 || i >= Grid.Count)
        return;
    THUMBITEM& item = Items[static_cast<size_t>(i)];
    if (hot)
        item.Flags.fetch_or(HOT);
    else
        item.Flags.fetch_and(static_cast<uint8_t>(~HOT));
    InvalidateThumb(item);
}

// ---------------------------------------------------------------------------
// Painting

void THUMBNAILS::RefreshThumbs()
{
    for (int i = 0; i < Grid.Count; ++i) {
        THUMBITEM& item = Items[static_cast<size_t>(i)];
        SESSION* const session = Owner.GetSessionPtr(i);
        if (item.Session.load() != session) {
            item.Session.store(session);
            item.Flags.fetch_and(static_cast<uint8_t>(~UPTODATE));
        }
        if (item.Flags.load() & UPTODATE)
            continue;
        if (!(session && Owner.FindSessionIdx(session) != -1) || !item.Bitmap)
            continue;
        // Set before the drawing: data arriving meanwhile clears it again.
        item.Flags.fetch_or(UPTODATE);
        if (!DrawSessionThumb(session, *item.Bitmap)) {
            item.Flags.fetch_and(static_cast<uint8_t>(~UPTODATE));
            continue;
        }
        ++item.Redraws;
        WSTRING const name = Owner.GetSessionTabName(session);
        wcsncpy(item.Title.data(), name.Buf() ? name.Buf() : L"", item.Title.size() - 1);
        item.Title[item.Title.size() - 1] = 0;
    }
}

int THUMBNAILS::OnPaint()
{
    TARVOAPP::CheckCallerThread("THUMBNAILS::OnPaint");
    if (Painting)
        return 0;
    PAINTSTRUCT ps;
    if (!StartPaint(&ps))
        return 0;
    RECT const update = ps.rcPaint;
    if (update.right <= update.left || update.bottom <= update.top) {
        EndPaint(&ps);
        return -2;
    }
    LOGIF(8, "THUMBNAILS::OnPaint updaterect = %d %d %d %d\n", update.left, update.top, update.right, update.bottom);
    Painting = true;
    SIZE const size = CONTROL::GetSize();
    RECT const all{0, 0, size.cx, size.cy};
    // The platform paints the view through a back buffer of its own; the
    // drawing goes straight into the pass's context.
    WINDC dc(ps.hdc, all, false);
    if (Font)
        dc.SelectFont(Font);
    int fw = 0, fh = 0, descent = 0;
    dc.GetFontSize(&fw, &fh, &descent);
    if (fh > 0)
        TitleHeight = fh;
    RefreshThumbs();
    dc.FillRect(&all, OSYS::GetSysColor(22));

    int const colourful = Owner.Settings().data.ColorfulTabs;
    TABS* tabs = Owner.Tabsbar();
    int const shown = std::min(Owner.GetNumSessions(), Grid.Count);
    for (int i = 0; i < shown; ++i) {
        THUMBITEM const& item = Items[static_cast<size_t>(i)];
        RECT const hotRect = ToHotRect(item.Rect, TitleHeight);
        if (hotRect.right <= update.left || hotRect.left >= update.right || hotRect.bottom <= update.top ||
            hotRect.top >= update.bottom)
            continue;
        bool const hot = (item.Flags.load() & HOT) != 0;
        COLORREF const tabColour = tabs ? tabs->GetButtonColorcodeRGB(i, true, nullptr) : OSYS::GetSysColor(21);
        COLORREF const base = colourful == 0 ? OSYS::GetSysColor(21) : tabColour;
        COLORREF const light = OSYS::GetSysColor(15);
        COLORREF const frame = OSYS::CalcColorBlend(base, light, (hot ? 50 : 60) - colourful / 2);
        COLORREF const fill = OSYS::CalcColorBlend(base, light, (hot ? 80 : 90) - colourful / 2);
        dc.DrawRect(hotRect, frame, fill);
        int const shadow = hot ? 2 : 1;
        dc.DrawRect(RECT{item.Rect.left - shadow, item.Rect.top - shadow, item.Rect.right + shadow,
                         item.Rect.bottom + shadow},
                    0xFFFFFF, WINDC_NOCOLOR);
        if (item.Bitmap)
            item.Bitmap->Draw(item.Rect.left, item.Rect.top, dc.Context());
        // The title on a strip in the tab's colour, cut at the miniature's
        // width.
        RECT const strip{item.Rect.left, item.Rect.top - TitleHeight - 8, item.Rect.right, item.Rect.top - 2};
        dc.DrawRoundRect(strip, 3, tabColour, fill);
        dc.SetClipRect(&strip);
        dc.BkMode = WINDC_TRANSPARENT;
        dc.TextColor = hot ? 0 : 0x202020;
        dc.TextAlign = WINDC_TA_LEFT | WINDC_TA_TOP;
        dc.StringOutW(strip.left + 4, strip.top + 2, item.Title.data());
        dc.SetClipRect(nullptr);
    }
    if (Font)
        dc.DeselectFont(Font);
    EndPaint(&ps);
    Painting = false;
    return 1;
}

bool THUMBNAILS::OnSized()
{
    CHILDWINDOW::OnSized();
    CalcLayout();
    CHILDWINDOW::Invalidate(nullptr);
    return true;
}

bool THUMBNAILS::OnTimer(int id)
{
    if (id != TIMER_REFRESH)
        return false;
    if (IsClosing)
        return true;
    for (int i = 0; i < Grid.Count; ++i) {
        THUMBITEM const& item = Items[static_cast<size_t>(i)];
        if (!(item.Flags.load() & UPTODATE))
            InvalidateThumb(item);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Keys and mouse

bool THUMBNAILS::OnKeyboardEvent(KEYBOARDEVENT const& key)
{
    if (IsClosing)
        return false;
    if (!(key.Flags & KEYFLAG_KEYCODE))
        return true;
    switch (key.Keycode) {
    case VK_RETURN: {
        int const h = FindHotThumb();
        if (h >= 0) {
            RECT const r = Items[static_cast<size_t>(h)].Rect;
            OnMouseEvent(WM_LBUTTONDOWN, r.left, r.top, 0);
        } else {
            OnMouseEvent(WM_LBUTTONDOWN, -1000, -1000, 0);
        }
        return true;
    }
    case VK_ESCAPE:
        OnUserMessage(MSG_CLOSE, 0, 0);
        return true;
    default:
        break;
    }
    int const h = FindHotThumb();
    int const target = NavigationTarget(key.Keycode, h, Grid.Count, Grid.Columns);
    if (target >= 0) {
        if (h >= 0)
            SetHot(h, false);
        SetHot(target, true);
    }
    return true;
}

bool THUMBNAILS::OnMouseEvent(int message, int x, int y, int)
{
    if (IsClosing)
        return false;
    if (message == WM_MOUSEMOVE) {
        for (int i = 0; i < Grid.Count; ++i) {
            THUMBITEM const& item = Items[static_cast<size_t>(i)];
            RECT const r = ToHotRect(item.Rect, TitleHeight);
            bool const inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            if (inside != ((item.Flags.load() & HOT) != 0))
                SetHot(i, inside);
        }
        return true;
    }
    if (message == WM_LBUTTONDOWN) {
        // A click picks the miniature under it (the keys' pick comes here
        // with the hot one's corner).
        int pick = -1;
        for (int i = 0; i < Grid.Count && pick < 0; ++i) {
            RECT const r = ToHotRect(Items[static_cast<size_t>(i)].Rect, TitleHeight);
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                pick = i;
        }
        if (pick >= 0)
            Owner.PostUserMessage(Message, 0, static_cast<MSGWORD>(pick));
        else
            OnUserMessage(MSG_CLOSE, 0, 0);
        return true;
    }
    return false;
}

bool THUMBNAILS::OnUserMessage(int msg, MSGWORD, MSGWORD)
{
    if (msg != MSG_CLOSE)
        return false;
    if (IsClosing)
        return true;
    CHILDWINDOW::Show(false);
    Owner.PostEvent(8830, 0, nullptr);
    IsClosing = true;
    return true;
}
