// FILEPROGRESSBAR: ten segments in a frame, filled from the left with the
// bar colour in two gradients (see filetransferwin.h).
#include "program/session/filetransferwin.h"

#include "velmot/core/osys.h"
#include "velmot/gui/windraw.h"

#include <algorithm>

FILEPROGRESSBAR::FILEPROGRESSBAR(CONTROLPARENT parent, CONTROLID id, int x, int y, int width, int height)
    : CHILDWINDOW(parent, id, x, y, width, height, 0, "QorProgressBar")
{
    Show(true);
}

FILEPROGRESSBAR::~FILEPROGRESSBAR() = default;

void FILEPROGRESSBAR::SetRange(int range)
{
    // A range below one is taken as one, so SegmentFill never divides by zero; an unchanged range
    // returns before the repaint that Invalidate would cause.
    range = std::max(range, 1);
    if (range == Range_)
        return;
    Range_ = range;
    Invalidate(nullptr);
}

void FILEPROGRESSBAR::SetPos(int pos)
{
    // The position is stored as given, even if it is negative or above the range, because
    // SegmentFill clamps the done share to 0..1; an unchanged position skips the repaint.
    if (pos == Pos_)
        return;
    Pos_ = pos;
    Invalidate(nullptr);
}

void FILEPROGRESSBAR::SetBarColor(COLORREF colour)
{
    Colour = colour;
    Invalidate(nullptr);
}

// The frame width is the client width less 5, rounded down to a multiple of ten, plus 4. For
// example, a width of 127 gives 122 / 10 * 10 + 4 = 124, so the ten segments of OnPaint fit inside
// the frame.
int FILEPROGRESSBAR::CalcWidth() const
{
    int const w = CONTROL::GetSize().cx - 5;
    return w / 10 * 10 + 4;
}

double FILEPROGRESSBAR::SegmentFill(int i, int pos, int range)
{
    // The share of the whole bar that is done, in tenths: segment i holds
    // the tenth from i to i + 1. (Computed from position and range
    // directly, so any range works, one below ten included.)
    double const done = std::clamp(static_cast<double>(pos) / static_cast<double>(std::max(range, 1)), 0.0, 1.0);
    // For example, pos 7 of range 20 is 0.35 done, which is 3.5 tenths: segments 0 to 2 get 1,
    // segment 3 gets 0.5 and segments 4 to 9 get 0.
    return std::clamp(done * 10.0 - i, 0.0, 1.0);
}

int FILEPROGRESSBAR::OnPaint()
{
    PAINTSTRUCT ps;
    if (!StartPaint(&ps))
        return 0;
    RECT const client = CONTROL::GetClientRect();
    WINDC dc(ps.hdc, client, false);
    COLORREF const face = OSYS::GetSysColor(15);
    dc.FillRect(&client, face);
    // The stride uses the same rounding as CalcWidth. Each segment is pitch - 2 wide, which leaves
    // a two-pixel gap before the next one.
    int const pitch = (CONTROL::GetSize().cx - 5) / 10;
    RECT frame = client;
    frame.right = frame.left + CalcWidth();
    dc.DrawRect(frame, OSYS::CalcColorBlend(face, 0x707080, 80), WINDC_NOCOLOR);
    RECT const inner{frame.left + 3, frame.top + 3, frame.right - 3, frame.bottom - 3};
    COLORREF const rest = OSYS::CalcColorBlend(face, 0x60608C, 25);
    for (int i = 0; i < 10; ++i) {
        RECT segment{inner.left + i * pitch, inner.top, inner.left + i * pitch + pitch - 2, inner.bottom};
        // On a control too small for the inset frame, a segment can have no area; it is skipped
        // rather than drawn inverted.
        if (segment.right <= segment.left || segment.bottom <= segment.top)
            continue;
        // The filled width is rounded to the nearest pixel, so a segment that is nearly full or
        // nearly empty can draw as fully one or the other.
        int const filled = static_cast<int>(SegmentFill(i, Pos_, Range_) * (segment.right - segment.left) + 0.5);
        if (filled > 0) {
            RECT bar{segment.left, segment.top, segment.left + filled, segment.bottom};
            dc.DrawRect(bar, Colour, Colour);
            RECT in{bar.left + 1, bar.top + 1, bar.right - 1, bar.bottom - 1};
            if (in.right > in.left && in.bottom > in.top) {
                // The lower half gets a gradient from the bar colour, and the upper half a lighter
                // one; the upper half stops one line above the middle.
                int const middle = (in.top + in.bottom) / 2;
                RECT low{in.left, middle, in.right, in.bottom};
                dc.FillRectGradient(&low, Colour, OSYS::CalcColorBlend(Colour, 0x2020FF, 55), true);
                RECT high{in.left, in.top, in.right, middle - 1};
                if (high.bottom > high.top)
                    dc.FillRectGradient(&high, OSYS::CalcColorBlend(Colour, 0xFFFFFF, 30),
                                        OSYS::CalcColorBlend(Colour, 0xFFFFFF, 18), true);
            }
        }
        // What is left of a partly filled or empty segment is painted in the muted rest colour.
        if (segment.left + filled < segment.right) {
            RECT empty{segment.left + filled, segment.top, segment.right, segment.bottom};
            dc.FillRect(&empty, rest);
        }
    }
    EndPaint(&ps);
    // The result is 1 once painted, and 0 when StartPaint fails.
    return 1;
}
