// THUMBNAILS: the overview of a main window's sessions, laid over the area
// from the tab bar down to the status line: a grid of miniature screens
// (at most 64), each with its tab's title in its tab's colour. The arrow
// keys, Home, End and the mouse pick one (it becomes "hot"); Enter or a
// click switches to it through the window's tab-bar message (code 0 and
// the index); Esc or a click beside the thumbnails closes the overview.
//
// A miniature is made from the screen's cells, not by drawing the screen
// and shrinking it: each pixel takes the colours of the cell under it, its
// background, or a blend toward its text colour when the cell shows a
// character. One pass under the screen lock, so the cost follows the
// smaller of the cell count and the pixel count.
//
// The session marks its miniature out of date when data arrives
// (SetDirty, any thread: it only clears a bit); a 250 ms timer repaints
// those, and only those are made anew from their screens.
//
// Main thread only, except SetDirty.
#pragma once

#include "velmot/core/wstring.h"
#include "velmot/gui/winchild.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class APP;
class COREFONT;
class SESSION;
class VIO;
struct KEYBOARDEVENT;

class THUMBNAILS final : public CHILDWINDOW {
public:
    static constexpr int MAXTHUMBS = 64;
    static constexpr int TIMER_REFRESH = 1;
    static constexpr int MSG_CLOSE = 1026;
    // Record flags.
    static constexpr uint8_t HOT = 1;
    static constexpr uint8_t UPTODATE = 2;

    // The grid for n sessions in a window of width x height: columns and
    // rows for 4 to 64 places, the miniatures' size (never below 2 x 2)
    // and each one's rectangle.
    struct LAYOUT {
        int Rows = 0;
        int Columns = 0;
        int Count = 0;
        int Width = 2;
        int Height = 2;
        std::array<RECT, MAXTHUMBS> Rects{};
    };
    static LAYOUT ComputeLayout(int sessions, int width, int height);

    // The hot rectangle of a miniature: its frame, title and all.
    static RECT ToHotRect(RECT const& thumb, int titleHeight);

    // The next hot miniature for a key (virtual-key code), from the first
    // hot one h (-1: none), over count miniatures in rows of `columns`; -1
    // for a key that does not move.
    static int NavigationTarget(int key, int h, int count, int columns);

    // Paints a screen's cells into a bitmap of width x height pixels
    // (0xAARRGGBB, `stride` pixels from a row to the one below it; pixels
    // is the top row), with a one-pixel frame in `frame`. A negative stride
    // paints a bitmap whose rows run bottom-up. The caller holds the screen
    // lock.
    static void PaintCells(VIO& screen, uint32_t* pixels, int width, int height, ptrdiff_t stride, uint32_t frame);

    // message: what a pick posts to the main window (its tab-bar message);
    // select: the current session's miniature starts hot.
    THUMBNAILS(APP& owner, int message, signed char select);
    ~THUMBNAILS() override;
    THUMBNAILS(THUMBNAILS const&) = delete;
    THUMBNAILS& operator=(THUMBNAILS const&) = delete;

    // Any thread: the session's miniature is out of date.
    void SetDirty(SESSION* session);
    // Lays the window over the session area, on top, with the focus.
    void Resize();
    void CalcLayout();
    // Makes the session's miniature anew in the bitmap; false when the
    // screen was busy (it stays out of date and is tried again).
    bool DrawSessionThumb(SESSION* session, MEMORYBITMAP& bitmap);
    int FindHotThumb() const;

    // State for tests.
    int Rows() const { return Grid.Rows; }
    int Columns() const { return Grid.Columns; }
    int Count() const { return Grid.Count; }
    SIZE ThumbSize() const { return SIZE{Grid.Width, Grid.Height}; }
    RECT ThumbRect(int i) const { return Items[static_cast<size_t>(i)].Rect; }
    bool IsHot(int i) const { return (Items[static_cast<size_t>(i)].Flags.load() & HOT) != 0; }
    bool IsUpToDate(int i) const { return (Items[static_cast<size_t>(i)].Flags.load() & UPTODATE) != 0; }
    // How often each miniature was made from its screen.
    int Redraws(int i) const { return Items[static_cast<size_t>(i)].Redraws; }
    WSTRING Title(int i) const { return WSTRING(Items[static_cast<size_t>(i)].Title.data()); }
    bool Closing() const { return IsClosing; }
    // Makes every out-of-date miniature anew (what a paint does first).
    void RefreshThumbs();

    // Window events.
    int OnPaint() override;
    bool OnKeyboardEvent(KEYBOARDEVENT const& key) override;
    bool OnRawKeyboardEvent(KEYBOARDEVENT const& key) override { return OnKeyboardEvent(key); }
    bool OnSized() override;
    bool OnTimer(int id) override;
    bool OnMouseEvent(int message, int x, int y, int flags) override;
    bool OnFocusAcquired() override { return false; }
    bool OnUserMessage(int msg, MSGWORD p1, MSGWORD p2) override;

private:
    struct THUMBITEM {
        RECT Rect{0, 0, 0, 0};
        std::atomic<uint8_t> Flags{0};
        std::unique_ptr<MEMORYBITMAP> Bitmap;
        std::atomic<SESSION*> Session{nullptr};
        std::array<wchar_t, 128> Title{};
        int Redraws = 0;
    };

    void InvalidateThumb(THUMBITEM const& item);
    void SetHot(int i, bool hot);

    APP& Owner;
    COREFONT* Font = nullptr;
    int Message;
    bool IsClosing = false;
    bool Painting = false;
    LAYOUT Grid;
    int TitleHeight = 12;
    std::array<THUMBITEM, MAXTHUMBS> Items;
};
