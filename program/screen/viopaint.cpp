// Painting: the paint event draws the update rectangle straight from the
// cells, in runs of cells that look alike (one text call per run); rows with
// a line attribute go through a bitmap stretched to double width or height;
// box drawing, blocks and symbols are drawn as geometry (viographics.cpp).
#include "program/screen/vio.h"

#include "program/screen/vioutils.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfont.h"

#include <algorithm>
#include <optional>
#include <time.h>
#include <vector>

using vioutils::Bits;

namespace {

// Clips a to b; when the two do not overlap the result is inverted, which callers test with
// IsEmpty.
RECT Intersect(RECT a, RECT const& b)
{
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    a.right = std::min(a.right, b.right);
    a.bottom = std::min(a.bottom, b.bottom);
    return a;
}

bool IsEmpty(RECT const& r) { return r.right <= r.left || r.bottom <= r.top; }

} // namespace

// Handles a paint event. It draws every update rectangle through a cell painter installed for the
// paint and applies a pending flash. It then posts the shadow and reports how long it took.
// PaintNesting counts the paints in progress.
void VIO::OnPaint(PAINTSTRUCT& ps)
{
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    ++PaintNesting;
    PaintThread = OSYS::GetCurrentThreadId();
    SIZE const client = Host->ClientSize();
    // The context covers the larger of the client area and the cell grid, so both the margins and
    // a grid bigger than the window can be drawn.
    RECT const area{0, 0, std::max(client.cx, ScreenWidth * CellWidth), std::max(client.cy, ScreenHeight * CellHeight)};
    {
        WINDC dc(ps.hdc, area, false);
        // While OwnDC points here, TextToWindow and MemToScreen treat this context as the window's
        // own: they use the screen's cell sizes and fonts and draw the cursor.
        OwnDC = &dc;
        if (Font)
            dc.SelectFont(Font);
        {
            // The baseline is the cell height less the font's descent. This block ends the painter
            // and the PAINTER before the font is deselected and OwnDC is cleared.
            CELLPAINTER cells(dc, SIZE{CellWidth, CellHeight}, CellHeight - FontDescent);
            PAINTER const active(*this, dc, cells);
            // The rectangles of the update region, so that two changed rows
            // far apart do not repaint the rows between.
            if (ps.rcRegion.empty())
                RepaintInRect(dc, ps.rcPaint, static_cast<signed char>(MODE_DRAW));
            for (RECT const& r : ps.rcRegion)
                RepaintInRect(dc, r, static_cast<signed char>(MODE_DRAW));
            // A flash inverts the whole grid for one paint only; clearing the flag lets the next
            // paint show the cells normally.
            if (FlashFlag) {
                cells.InvertRect(RECT{0, 0, ScreenWidth * CellWidth, ScreenHeight * CellHeight});
                FlashFlag = false;
            }
        }
        if (Font)
            dc.DeselectFont(Font);
        OwnDC = nullptr;
    }
    --PaintNesting;
    // A paint covering only the cursor rectangle posts no shadow.
    if (!(ps.rcPaint == GetCursorRect(0, 1)) && PostShadowFlag)
        Host->PostShadow(Profile.Transparency);
    Invalidated = false;
    PostShadowFlag = false;
    timespec ended{};
    clock_gettime(CLOCK_MONOTONIC, &ended);
    // Microseconds from the two monotonic stamps; a negative nanosecond difference is absorbed by
    // the second term. For example, 5.999 s to 6.0005 s gives 1000000 + (500000 - 999000000) /
    // 1000 = 1500.
    NotePaintCost((ended.tv_sec - started.tv_sec) * 1000000LL + (ended.tv_nsec - started.tv_nsec) / 1000);
}

// Installs cells and dc as the screen's painter for this object's lifetime and keeps the previous
// pair. Nested painters, such as a paint and then MemToScreen's own for another context, therefore
// unwind in order.
VIO::PAINTER::PAINTER(VIO& vio, WINDC& dc, CELLPAINTER& cells)
    : Screen(vio), SavedCells(vio.Painter), SavedDC(vio.PainterDC)
{
    vio.Painter = &cells;
    vio.PainterDC = &dc;
}

VIO::PAINTER::~PAINTER()
{
    Screen.Painter = SavedCells;
    Screen.PainterDC = SavedDC;
}

// Redraws what lies under rect: first the margins, then the whole grid or just the rows and
// columns rect touches, then the crosshair. If the lock cannot be taken, rect is invalidated for a
// later paint instead.
void VIO::RepaintInRect(WINDC& dc, RECT const& rect, signed char mode)
{
    GUARD lock(*this, 10);
    if (!lock.Held()) {
        Host->Invalidate(&rect);
        return;
    }
    if (!RowTable || CellWidth <= 0 || CellHeight <= 0)
        return;
    RECT const screen{0, 0, ScreenWidth * CellWidth, ScreenHeight * CellHeight};
    if (mode == MODE_DRAW && Painter && PainterDC == &dc) {
        // The window's margin beyond the last whole cell.
        uint32_t back = 0;
        AttribToColors(0, Profile.ColorFore, Profile.ColorBack, nullptr, &back);
        // These are the strips right of and below the grid. The lower one stops at the grid's
        // right edge, so the corner is filled only once, by the right strip.
        RECT const right = Intersect(rect, RECT{screen.right, rect.top, rect.right, rect.bottom});
        RECT const below = Intersect(rect, RECT{rect.left, screen.bottom, std::min(rect.right, screen.right), rect.bottom});
        if (!IsEmpty(right))
            Painter->FillRect(right, back);
        if (!IsEmpty(below))
            Painter->FillRect(below, back);
    }
    // A rect covering the whole grid is drawn as one batch that wraps across rows.
    if (rect.left <= 0 && rect.top <= 0 && rect.right >= screen.right && rect.bottom >= screen.bottom) {
        PaintAll(dc, mode);
    } else {
        // Rows come from the first and last pixel rows, with the bottom exclusive: with CellHeight
        // 16, a rect from y 20 to 40 covers rows 1 and 2.
        int const top = std::clamp(int(rect.top) / CellHeight, 0, ScreenHeight - 1);
        int const bottom = std::clamp((int(rect.bottom) - 1) / CellHeight, 0, ScreenHeight - 1);
        for (int y = top; y <= bottom && rect.bottom > rect.top; ++y) {
            // Cells on a row with a line attribute are twice as wide, so a pixel range there maps
            // to half as many columns.
            int const width = CellWidth * (RowTable[y].LineAttr ? 2 : 1);
            int x = std::clamp(int(rect.left) / width, 0, ScreenWidth - 1);
            int const last = std::clamp((int(rect.right) - 1) / width, 0, ScreenWidth - 1);
            if (rect.right <= rect.left || x > last)
                continue;
            int row = y;
            MemToScreen(dc, &x, &row, last - x + 1, mode);
        }
    }
    // The crosshair is two one-pixel lines: one across the grid along the cursor's bottom, one
    // down the grid at its left edge.
    if (mode == MODE_DRAW && Painter && PainterDC == &dc && CursorStyle == VIOCURSOR_CROSSHAIR && !CursorHidden &&
        CursorState > 0) {
        // ColorCursor is one-based, with zero meaning none; in that case the foreground colour is
        // used.
        int const colour = Profile.ColorCursor ? Profile.ColorCursor - 1 : Profile.ColorFore;
        uint32_t const rgb = GetSysColor(colour);
        RECT const c = GetCursorRect(0, 1);
        Painter->FillRect(RECT{0, c.bottom - 1, screen.right, c.bottom}, rgb);
        Painter->FillRect(RECT{c.left, 0, c.left + 1, screen.bottom}, rgb);
    }
}

// Draws every cell from the origin in one MemToScreen call; when the lock is busy, the whole
// window is invalidated instead.
void VIO::PaintAll(WINDC& dc, signed char mode)
{
    GUARD lock(*this, 10);
    if (!lock.Held()) {
        Host->Invalidate(nullptr);
        return;
    }
    if (RowTable) {
        int x = 0, y = 0;
        // The count is formed in long before the multiply.
        MemToScreen(dc, &x, &y, long(ScreenWidth) * ScreenHeight, mode);
    }
}

// Draws cells in row order from (*x, *y), wrapping at the end of each row, and leaves *x, *y at
// the cell after the last one handled. It returns 1 when it runs past the last row, leaving *y on
// that row and *x at 0; otherwise it returns 0. An out-of-range start, a missing row table or a
// busy lock draws nothing and returns 0.
int VIO::MemToScreen(WINDC& dc, int* x, int* y, long cells, signed char mode)
{
    if (!RowTable || !x || !y)
        return 0;
    GUARD lock(*this, 50);
    if (!lock.Held()) {
        LOGIT("VIO::MemToScreen was locked\n");
        return 0;
    }
    if (!RowTable || *y < 0 || *y >= ScreenHeight || *x < 0 || *x >= ScreenWidth)
        return 0;
    // The run buffer holds one character per cell of a row and only ever grows.
    int const neededBuffer = std::max(256, ScreenWidth + 1);
    if (RunBufferSize < neededBuffer) {
        delete[] RunBuffer;
        RunBuffer = new wchar_t[size_t(neededBuffer)];
        RunBufferSize = neededBuffer;
    }
    // A context drawn into outside a paint (the thumbnails' bitmap, a
    // guest) gets its cell painter here, for this batch.
    bool const own = &dc == OwnDC || &dc == MemoryDC.get();
    // A guest context holding a font takes its cell sizes from that font.
    int cellWidth = CellWidth, cellHeight = CellHeight, descent = FontDescent;
    if (!own && dc.hFont)
        dc.GetFontSize(&cellWidth, &cellHeight, &descent);
    // Declared in this order so that the PAINTER is destroyed first and puts back the previous
    // painter before the batch painter goes.
    std::optional<CELLPAINTER> batch;
    std::optional<PAINTER> active;
    if (mode == MODE_DRAW && PainterDC != &dc) {
        batch.emplace(dc, SIZE{cellWidth, cellHeight}, cellHeight - descent);
        active.emplace(*this, dc, *batch);
    }
    int cx = *x, cy = *y;
    // A start on the right half of a wide character steps back to its left half and counts one
    // cell more, so the character is drawn whole.
    if (vioutils::IsWideRight(RowTable[cy].Cells[cx]) && cx > 0) {
        --cx;
        ++cells;
    }
    int passed = 0;
    while (cells > 0) {
        int from = -1, to = -1;
        // Selection columns for this row: a stream mark runs from MarkX1 on its first row to
        // MarkX2 on its last, with whole rows between; a block mark uses the same columns on every
        // row; from = -1 means no selection.
        if (MarkMode == VIOMARK_STREAM && cy >= MarkY1 && cy <= MarkY2) {
            from = cy == MarkY1 ? MarkX1 : 0;
            to = cy == MarkY2 ? MarkX2 : ScreenWidth - 1;
        } else if (MarkMode == VIOMARK_BLOCK && cy >= MarkY1 && cy <= MarkY2) {
            from = MarkX1;
            to = MarkX2;
        }
        VIOCELL const* row = RowTable[cy].Cells;
        // end is the row's end or the point where the remaining count runs out, whichever comes
        // first.
        int const end = int(std::min<long>(ScreenWidth, cx + cells));
        while (cx < end) {
            int const n = TextToWindow(dc, cx, cy, POINT{cx * cellWidth, cy * cellHeight}, row + cx, end - cx, end,
                                       mode, from, to, RunBuffer);
            // A run of no cells would never advance, so the row stops there.
            if (n <= 0)
                break;
            cx += n;
            cells -= n;
        }
        // Stopping short of the row's end means the count ran out or a run drew nothing.
        if (cx < ScreenWidth)
            break;
        cx = 0;
        if (++cy >= ScreenHeight) {
            ++passed;
            cy = ScreenHeight - 1;
            break;
        }
    }
    *x = cx;
    *y = cy;
    return passed;
}

// Takes the longest run from cells[0] that one call can draw and returns how many cells it used.
// MODE_COUNT only counts, and MODE_MARK only marks the run's rectangle dirty. Drawing happens only
// through the painter installed for dc.
int VIO::TextToWindow(WINDC& dc, int column, int row, POINT at, VIOCELL const* cells, int count, int endColumn,
                      int mode, int markFrom, int markTo, wchar_t* buffer)
{
    if (mode == MODE_ONLYBLINK) {
        VIOASSERT(false, "mode!=VIO_MODEONLYBLINK");
        return 0;
    }
    if (!cells || count <= 0)
        return 0;
    bool const own = &dc == OwnDC || &dc == MemoryDC.get();
    if (mode == MODE_MARK && !own) {
        VIOASSERT(false, "!isguestdc");
        return 0;
    }
    int cellWidth = CellWidth, cellHeight = CellHeight;
    if (!own && dc.hFont) {
        SIZE const s = dc.GetFontSize();
        cellWidth = s.cx;
        cellHeight = s.cy;
    }
    // The run never reaches past endColumn but always has at least one cell.
    count = std::min(count, std::max(endColumn - column, 1));

    // The run: cells that look alike. The bits by which a cell refers to
    // the table of characters are no part of its look; a character with
    // marks is a run of its own, laid out as one.
    constexpr uint64_t kLook = ~(uint64_t{0xFC} << 16);
    VIOCELL const first = cells[0];
    uint64_t const style = (Bits(first) >> 16) & kLook;
    bool const graphic = IsGraphicChar(first.c);
    auto selected = [&](int col) { return markFrom >= 0 && col >= markFrom && col <= markTo; };
    bool const inSelection = selected(column);
    std::u32string cluster;
    if (VIOCHARS::IsExtended(first)) {
        // A cluster counts only when it holds two or more code points; with a single one, the base
        // character goes into an ordinary run.
        Chars.AppendText(first, cluster);
        if (cluster.size() < 2)
            cluster.clear();
    }
    // A cell holding a character with marks ends a run.
    std::u32string text;
    auto withMarks = [&](VIOCELL c) {
        if (!VIOCHARS::IsExtended(c))
            return false;
        text.clear();
        Chars.AppendText(c, text);
        return text.size() > 1;
    };
    int n = 1;
    // Two-cell characters of one look in a row make a run too, each with
    // its right half (a run of ideographs is one text call, not one each).
    bool const wideRun = vioutils::IsWideLeft(first) && cluster.empty() && !graphic && count > 1 &&
                         vioutils::IsWideRight(cells[1]);
    if (wideRun) {
        // Each step takes a left half and its right half: six cells of three alike wide characters
        // give n = 3, consumed = 6 and stride 2.
        for (int i = 2; i + 1 < count; i += 2, ++n) {
            VIOCELL const c = cells[i];
            if (((Bits(c) >> 16) & kLook) != style || !vioutils::IsWideLeft(c) || !vioutils::IsWideRight(cells[i + 1]) ||
                IsGraphicChar(c.c) || selected(column + i) != inSelection || withMarks(c))
                break;
        }
    } else if (!(first.attrib & VIOATTR_DOUBLEWIDTH) && cluster.empty()) {
        // A double-width cell or a cluster stays a run of one character.
        while (n < count) {
            VIOCELL const c = cells[n];
            if (((Bits(c) >> 16) & kLook) != style || IsGraphicChar(c.c) != graphic || selected(column + n) != inSelection ||
                withMarks(c))
                break;
            ++n;
        }
    }
    // A double-width character takes its right half with it.
    int const consumed = wideRun ? 2 * n
                                 : n + ((first.attrib & VIOATTR_DOUBLEWIDTH) && !vioutils::IsWideRight(first) &&
                                                count > 1 && vioutils::IsWideRight(cells[1])
                                            ? 1
                                            : 0);
    // Cells from one character of the run to the next.
    int const stride = wideRun ? 2 : 1;
    // MODE_COUNT stops here, before any row lookup or drawing.
    if (mode == MODE_COUNT)
        return consumed;
    // Row -1 (from DrawRow), or any row outside the screen, has no line attribute.
    int const lineAttr = row >= 0 && row < ScreenHeight ? RowTable[row].LineAttr : 0;
    int const scale = lineAttr ? 2 : 1;
    bool const rightHalf = vioutils::IsWideRight(first);
    bool const wide = (first.attrib & VIOATTR_DOUBLEWIDTH) && !rightHalf;
    // Each cell counts twice on a double-width row or for a double-width character, and four times
    // with both. The x position is doubled too, since every cell to its left on such a row is
    // doubled.
    int const pixelWidth = n * cellWidth * scale * (wide ? 2 : 1);
    RECT const r{at.x * scale, at.y, at.x * scale + pixelWidth, at.y + cellHeight};
    if (mode == MODE_MARK) {
        MarkDirty(&r, 1);
        return consumed;
    }
    // Without a painter on this context nothing is drawn, but the cells still count as consumed so
    // that callers move on.
    if (!Painter || PainterDC != &dc)
        return consumed; // drawing goes through a cell painter (MemToScreen makes one)
    CELLPAINTER& cp = *Painter;

    int attrib = first.attrib;
    if (inSelection)
        attrib |= VIOATTR_HIGHLIGHT;
    uint32_t fore = 0, back = 0;
    AttribToColors(attrib, first.fore, first.back, &fore, &back);
    if (rightHalf) {
        // The right half of a character whose left half ends the row above:
        // only its background shows here.
        cp.FillRect(RECT{r.left, r.top, r.left + cellWidth * scale, r.bottom}, back);
        return 1;
    }

    int length = 0;
    bool allBlank = true, underscores = false;
    for (int i = 0; i < n; ++i) {
        VIOCELL const& cell = cells[i * stride];
        // A cell with marks puts its base character here; its full text is drawn through the
        // cluster path.
        wchar_t c = VIOCHARS::IsExtended(cell) ? wchar_t(Chars.Base(cell)) : wchar_t(cell.c);
        // Field attribute cells show U+2248 unless AttrCellsPlain is set. DEL and NUL become
        // spaces, except a NUL in a double-width cell.
        if ((cell.attrib & VIOATTR_FIELD) && !AttrCellsPlain)
            c = 0x2248;
        else if (c == 127 || (c == 0 && !(cell.attrib & VIOATTR_DOUBLEWIDTH)))
            c = L' ';
        allBlank = allBlank && c == L' ';
        underscores = underscores || c == L'_';
        buffer[length++] = c;
    }
    // A blank run needs no text call: it is all spaces with no cluster, or its text has the same
    // colour as its background.
    bool const blank = (allBlank && cluster.empty()) || fore == back;

    // The cursor shows only on the window's own contexts, in this row and within the cells
    // consumed. A blinking style shows it only while BlinkPhase is set or BlinkSkipStart is
    // nonzero.
    bool const cursorHere = own && !CursorHidden && CursorState == 1 && row == CursorY && CursorX >= column &&
                            CursorX < column + consumed &&
                            (CursorStyle != VIOCURSOR_BLINKING || BlinkPhase || BlinkSkipStart != 0);
    RECT const cursor = GetCursorRect(0, 1);
    // Zero stands for no cursor colour, which later makes the cursor an inversion.
    uint32_t const cursorColour = Profile.ColorCursor ? GetSysColor(Profile.ColorCursor - 1) : 0;
    bool const underline = ((attrib & VIOATTR_UNDERLINE) && !(attrib & VIOATTR_FIELD)) || (first.extattr & VIOEXT_LINK);
    uint32_t const flags = (underline ? CELLPAINTER::UNDERLINE : 0) | (wide ? CELLPAINTER::WIDE : 0);
    RECT const* colouredCursor = cursorHere && Profile.ColorCursor ? &cursor : nullptr;
    // Bold text in the bold face of the font (the field attribute cell of
    // block mode shows its raw colours only).
    bool const bold = (attrib & VIOATTR_BRIGHT) && !(attrib & VIOATTR_FIELD) && BoldFont;
    // A guest context draws in whatever font it holds.
    COREFONT* const font = own ? (bold ? BoldFont : Font) : dc.hFont;

    RECT const bottomRow{r.left, r.bottom - 1, r.right, r.bottom};
    if (Profile.Transparency > 0)
        cp.ClearRect(r);
    if (graphic) {
        RenderGraphicChars(dc, r, cells, n, cellWidth * scale, cellHeight, lineAttr, fore, back,
                           cursorHere ? CursorX - column : -1, cursorColour);
        if (underline)
            cp.FillRect(bottomRow, fore);
    } else if (blank && lineAttr == 0) {
        cp.FillRect(r, back);
        if (colouredCursor)
            cp.FillRect(cursor, cursorColour);
        if (underline)
            cp.FillRect(bottomRow, fore);
    } else {
        if (lineAttr != 0)
            RenderLinemodeText(dc, r, buffer, length, lineAttr, fore, back, flags, colouredCursor, cursorColour,
                               cluster);
        else if (!cluster.empty())
            cp.RunCluster(r.left, r.top, cluster, font, fore, back, flags, colouredCursor, cursorColour);
        else
            cp.Run(r.left, r.top, buffer, length, font, fore, back, flags, colouredCursor, cursorColour);
        // Underscores as full lines where the font's lie, inside the cell
        // (the font's own may be faint or cut away by the cell's edge).
        if (underscores && own && UnderscoreHeight > 0 && lineAttr != VIOLINE_DOUBLEHEIGHT_TOP) {
            bool const tall = lineAttr == VIOLINE_DOUBLEHEIGHT_BOTTOM;
            // On the bottom half of double height the glyph is doubled and shifted up one cell, so
            // the underscore lies at 2 × UnderscoreTop - cellHeight and is twice as thick.
            // cellHeight 16, UnderscoreTop 14 and UnderscoreHeight 1 give rows 12 and 13 below
            // r.top.
            int const top = r.top + (tall ? 2 * UnderscoreTop - cellHeight : UnderscoreTop);
            int const bottom = top + (tall ? 2 : 1) * UnderscoreHeight;
            // There is one underscore per character: step covers the doubled width and, in a wide
            // run, both cells.
            int const step = cellWidth * scale * stride;
            for (int i = 0; i < length; ++i)
                if (buffer[i] == L'_')
                    cp.FillRect(RECT{r.left + i * step, top, r.left + (i + 1) * step, bottom}, fore);
        }
    }
    // Column separators are a tick at each cell's left edge along the bottom: 1 × 2 pixels in an
    // 8×16 cell, thicker in larger cells.
    if ((attrib & VIOATTR_COLSEP) && !(attrib & VIOATTR_FIELD)) {
        int const w = cellWidth < 9 ? 1 : 2;
        int const h = cellHeight < 17 ? 2 : 3;
        int const step = cellWidth * scale;
        for (int x = r.left; x < r.right; x += step)
            cp.FillRect(RECT{x, r.bottom - h, x + w, r.bottom}, fore);
    }
    // The cursor comes last, over the underline, underscores and separator
    // marks of its cell: inverted, or, shaped as an underline, in its own
    // colour over the rows those take (a block in its colour lies behind
    // the character and its decorations).
    if (cursorHere && !Profile.ColorCursor)
        cp.InvertRect(cursor);
    else if (cursorHere && CursorType != VIOCURSOR_BLOCK)
        cp.FillRect(cursor, cursorColour);
    return consumed;
}

// Draws cells handed in by the caller rather than from the screen, starting at at, in the caller's
// font or the screen font. It returns the x just past the last cell drawn. Row -1 gives these
// cells no line attribute.
int VIO::DrawRow(WINDC& dc, POINT at, VIOCELL const* cells, int count, int markFrom, int markTo, COREFONT* font)
{
    COREFONT* const face = font ? font : Font;
    if (!face || !cells || count <= 0 || CellWidth <= 0 || CellHeight <= 0)
        return at.x;
    GUARD lock(*this);
    dc.SelectFont(face);
    // A font of the caller's brings its own cells.
    int cellWidth = CellWidth, cellHeight = CellHeight, descent = FontDescent;
    if (font) {
        dc.GetFontSize(&cellWidth, &cellHeight, &descent);
        // Sizes are kept at least 1 so that successive columns advance.
        cellWidth = std::max(cellWidth, 1);
        cellHeight = std::max(cellHeight, 1);
    }
    std::vector<wchar_t> text(size_t(count) + 1);
    int col = 0;
    {
        // The painter lives in this block, so it is gone before the font is deselected.
        CELLPAINTER cp(dc, SIZE{cellWidth, cellHeight}, cellHeight - descent);
        PAINTER const active(*this, dc, cp);
        while (col < count) {
            int const n = TextToWindow(dc, col, -1, POINT{at.x + col * cellWidth, at.y}, cells + col, count - col,
                                       count, MODE_DRAW, markFrom, markTo, text.data());
            if (n <= 0)
                break;
            col += n;
        }
    }
    dc.DeselectFont(face);
    return at.x + col * cellWidth;
}

void VIO::RenderLinemodeText(WINDC& dc, RECT const& run, wchar_t const* text, int length, int lineAttr,
                             uint32_t fore, uint32_t back, uint32_t flags, RECT const* cursor, uint32_t cursorColour,
                             std::u32string_view cluster)
{
    // The run at its normal size, stretched into the row: twice as wide,
    // and for the halves of double height each half twice as high. The
    // cursor rectangle is given at the normal size too.
    if (!Painter || length <= 0)
        return;
    if (cursor)
        VIOASSERT(cursorColour > 0, "cursor_color>0");
    // Any line attribute other than the two halves of double height means double width.
    int const how = lineAttr == VIOLINE_DOUBLEHEIGHT_TOP      ? CELLPAINTER::DOUBLEHEIGHTTOP
                    : lineAttr == VIOLINE_DOUBLEHEIGHT_BOTTOM ? CELLPAINTER::DOUBLEHEIGHTBOTTOM
                                                              : CELLPAINTER::DOUBLEWIDTH;
    RECT normal{};
    if (cursor) {
        normal = *cursor;
        // The cursor's offset from the run and its width are halved: with run.left 0 and a cursor
        // from 40 to 56, the normal-size cursor spans 20 to 28.
        normal.left = run.left + (cursor->left - run.left) / 2;
        normal.right = normal.left + (cursor->right - cursor->left) / 2;
    }
    // The window's own contexts use the screen font; a guest context uses its own.
    COREFONT* const font = &dc == OwnDC || &dc == MemoryDC.get() ? Font : dc.hFont;
    if (!cluster.empty())
        Painter->RunCluster(run.left, run.top, cluster, font, fore, back, flags, cursor ? &normal : nullptr,
                            cursorColour, how);
    else
        Painter->RunStretched(run.left, run.top, text, length, font, fore, back, flags, how,
                              cursor ? &normal : nullptr, cursorColour);
}

// ---- The off-screen bitmap ----

void VIO::OnResized(signed char hidden)
{
    // Sizes the off-screen bitmap. It is 32×32 while hidden, and otherwise the client size. When
    // the client has no width yet, it is the grid's size, at least 1×1.
    GUARD lock(*this);
    ScreenDC();
    SIZE const client = Host->ClientSize();
    SIZE size = hidden ? SIZE{32, 32} : client;
    if (!hidden && size.cx <= 0)
        size = SIZE{std::max(ScreenWidth * CellWidth, 1), std::max(ScreenHeight * CellHeight, 1)};
    SizeBitmap(size);
}

void VIO::SizeBitmap(SIZE size)
{
    // Nothing is rebuilt when the size is unchanged.
    if (MemoryBitmap->Cx == size.cx && MemoryBitmap->Cy == size.cy)
        return;
    // The context is made again for the new pixels, the font selected into
    // it again.
    if (MemoryDC->hFont)
        MemoryDC->DeselectFont(MemoryDC->hFont);
    MemoryBitmap->Init(size);
    // A new context over the reinitialised bitmap replaces the old one, and the screen font is
    // selected into it.
    MemoryDC = std::make_unique<WINDC>(static_cast<plat::DrawContext*>(*MemoryBitmap), MemoryBitmap->GetRect(), true);
    if (Font)
        MemoryDC->SelectFont(Font);
}

// Returns true only when visibility changed; becoming hidden shrinks the bitmap to 32×32, and
// becoming visible sizes it to the window.
bool VIO::OnShowHide(signed char visible)
{
    int const v = visible ? 1 : 0;
    if (v == Visible)
        return false;
    Visible = v;
    OnResized(static_cast<signed char>(!visible));
    return true;
}

// Takes the lock with no limit and holds it until ReleaseBitmap, so the two calls must be paired.
// While hidden, the bitmap is first brought to full size so the whole grid fits. With repaint set,
// the grid is then drawn into it.
MEMORYBITMAP& VIO::LockBitmap(signed char repaint)
{
    Lock.Obtain(-1);
    ScreenDC();
    if (Visible == 0) {
        SIZE const client = Host->ClientSize();
        SizeBitmap(client.cx > 0 ? client
                                 : SIZE{std::max(ScreenWidth * CellWidth, 1), std::max(ScreenHeight * CellHeight, 1)});
    }
    if (repaint && RowTable)
        PaintAll(*MemoryDC, static_cast<signed char>(MODE_DRAW));
    return *MemoryBitmap;
}

// Shrinks the bitmap back to 32×32 when hidden, then releases the lock taken by LockBitmap; the
// result is always 1.
int VIO::ReleaseBitmap(MEMORYBITMAP& bitmap)
{
    VIOASSERT(MemoryBitmap && bitmap.GetBitmap() == MemoryBitmap->GetBitmap(),
              "mb.GetHandle()==this->MemoryBitmap.GetHandle()");
    if (Visible == 0)
        OnResized(1);
    Lock.Release();
    return 1;
}
