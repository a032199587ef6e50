// Cell painting: composed runs against glyph runs, exact backgrounds,
// cursors and underlines, stretched rows, mixing with the context's own
// drawing, and the one-to-one bitmap blit.
#include <gtest/gtest.h>

#include "platform/draw/bitmap.h"
#include "platform/draw/cells.h"
#include "platform/draw/context.h"
#include "platform/draw/font.h"
#include "platform/draw/qtdraw_p.h"
#include "platform/draw/viewpaint.h"
#include "tests/platform/draw/drawtest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace plat;
using drawtest::Box;

namespace pixeltest {

bool operator==(const Box& a, const Box& b)
{
    return a.empty == b.empty &&
           (a.empty || (a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom));
}

std::ostream& operator<<(std::ostream& out, const Box& b)
{
    if (b.empty)
        return out << "(empty)";
    return out << "(" << b.left << ", " << b.top << ")-(" << b.right << ", " << b.bottom << ")";
}

} // namespace pixeltest

namespace {

constexpr uint32_t kRedPixel = 0xFFFF0000; // premultiplied ARGB of the pixels
const Color kWhite{1, 1, 1, 1};
const Color kCellBlack{0, 0, 0, 1};
const Color kCellBlue{0, 0, 1, 1};
const Color kGreen{0, 1, 0, 1};
const Color kYellow{1, 1, 0, 1};

uint32_t Pixel(const Color& c)
{
    auto ch = [&](float v) { return uint32_t(std::lround(v * c.alpha * 255)); };
    return uint32_t(std::lround(c.alpha * 255)) << 24 | ch(c.red) << 16 | ch(c.green) << 8 | ch(c.blue);
}

// How a test surface is set up: each runs `draw` with a top-down user
// space, at most flipped against the bitmap's memory.
enum class Surface {
    FlippedBitmap, // a bitmap's y-up context flipped by the caller: upright in memory
    View,          // a view-style painter: top-down by itself
    BitmapAsIs,    // a bitmap's context used top-down as it is: mirrored in memory
};

const char* Name(Surface s)
{
    switch (s) {
    case Surface::FlippedBitmap: return "flipped bitmap";
    case Surface::View: return "view";
    case Surface::BitmapAsIs: return "bitmap as is";
    }
    return "?";
}

std::unique_ptr<Bitmap> Draw(Surface surface, int w, int h, const std::function<void(DrawContext&)>& draw,
                             uint32_t background = 0)
{
    auto b = Bitmap::Create(w, h);
    EXPECT_TRUE(b);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x)
            b->SetPixel(x, row, background);
    if (surface == Surface::View) {
        BitmapViewPainter view(*b);
        auto dc = DrawContext::ForPainter(view.Handle());
        draw(*dc);
        return b;
    }
    DrawContext& dc = b->Context();
    dc.SaveState();
    if (surface == Surface::FlippedBitmap) {
        dc.Translate(0, h);
        dc.Scale(1, -1);
    }
    draw(dc);
    dc.RestoreState();
    return b;
}

// The picture upside down.
std::unique_ptr<Bitmap> Mirrored(const Bitmap& b)
{
    auto m = Bitmap::Create(b.Width(), b.Height());
    for (int row = 0; row < b.Height(); ++row)
        for (int x = 0; x < b.Width(); ++x)
            m->SetPixel(x, b.Height() - 1 - row, b.Pixel(x, row));
    return m;
}

// The box of the pixels that are not `background`.
Box InkOf(const Bitmap& b, uint32_t background)
{
    Box box;
    for (int row = 0; row < b.Height(); ++row)
        for (int x = 0; x < b.Width(); ++x) {
            if (b.Pixel(x, row) == background)
                continue;
            if (box.empty)
                box = Box{x, row, x + 1, row + 1, false};
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x + 1);
            box.top = std::min(box.top, row);
            box.bottom = std::max(box.bottom, row + 1);
        }
    return box;
}

// "" when the pixels differ by at most 1 in every channel.
std::string Compare1(uint32_t p, uint32_t q)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > 1) {
            char text[40];
            std::snprintf(text, sizeof text, "%08X is not %08X", p, q);
            return text;
        }
    return "";
}

// The largest channel difference between the pictures, and where.
std::string Compare(const Bitmap& a, const Bitmap& b, int tolerance = 0)
{
    int worst = 0, far = 0, wx = 0, wrow = 0;
    for (int row = 0; row < a.Height(); ++row)
        for (int x = 0; x < a.Width(); ++x) {
            uint32_t p = a.Pixel(x, row), q = b.Pixel(x, row);
            int d = 0;
            for (int shift = 0; shift < 32; shift += 8)
                d = std::max(d, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
            if (d > tolerance)
                ++far;
            if (d > worst) {
                worst = d;
                wx = x;
                wrow = row;
            }
        }
    if (far == 0)
        return "";
    return std::to_string(far) + " pixels differ, worst by " + std::to_string(worst) + " at (" + std::to_string(wx) +
           ", row " + std::to_string(wrow) + ")";
}

class Cells : public ::testing::Test {
protected:
    void SetUp() override
    {
        font = Font::Create("DejaVu Sans Mono", 15);
        bold = Font::Create("DejaVu Sans Mono", 15, true);
        ASSERT_TRUE(font && bold);
        cw = int(std::lround(font->Advance(U'M')));
        FontMetrics m = font->Metrics();
        ch = int(std::ceil(m.ascent + m.descent));
        baseline = int(std::lround(m.ascent));
    }

    CellRun Run(int x, int y, std::u32string_view text, Color fore = kWhite, Color back = kCellBlack) const
    {
        CellRun r;
        r.font = font.get();
        r.x = x;
        r.y = y;
        r.cells = text;
        r.fore = fore;
        r.back = back;
        return r;
    }

    std::unique_ptr<Font> font, bold;
    int cw = 0, ch = 0, baseline = 0;
};

} // namespace

// Composed runs come out exactly as the same runs drawn as glyph runs by
// the painter, on every kind of surface (mirrored in memory where the user
// space is). A user space shifted by a hair is not aligned to the pixels,
// which sends the same runs down the glyph-run path.
TEST_F(Cells, ComposedRunsMatchGlyphRunsExactly)
{
    const std::u32string longText = [] {
        std::u32string s;
        for (int i = 0; i < 300; ++i) // longer than one composed piece
            s.push_back(U'!' + char32_t(i % 94));
        return s;
    }();
    struct Case {
        const char* what;
        std::u32string text;
        uint32_t flags;
        bool useBold;
        bool cursor;
        // Short runs in pairs met nowhere else are blended pixel by pixel,
        // longer ones through a ramp of the pair.
        Color fore = kYellow;
        Color back = kCellBlue;
    } cases[] = {
        {"plain", U"Hello, world: gjpqy|", 0, false, false},
        {"bold underlined", U"Bold _under_ MW", kCellUnderline, true, false},
        {"cursor behind a glyph", U"ab#cd", 0, false, true},
        {"wide cells", U"W\u00e9\u00df", kCellWide, false, false},
        {"a fallback face", U"a\U0001F600b\u4e2d", 0, false, false},
        {"long run", longText, kCellUnderline, false, false},
        {"short run, a pair of its own", U"g@W", 0, false, false, Color{0, 1, 1, 1}, Color{1, 0, 1, 1}},
        {"short run, a pair of its own, cursor", U"q#y", 0, false, true, Color{1, 1, 1, 1}, Color{1, 0, 1, 1}},
        {"one wide bold cell, a pair of its own", U"\u00e9", kCellWide | kCellUnderline, true, false,
         Color{0, 0, 0, 1}, Color{0, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int advance = (c.flags & kCellWide) ? 2 * cw : cw;
        const int w = int(c.text.size()) * advance + 8, h = ch + 6;
        CellRun run = Run(4, 3, c.text, c.fore, c.back);
        run.font = c.useBold ? bold.get() : font.get();
        run.flags = c.flags;
        if (c.cursor) {
            // An underline cursor: the bottom two rows of the third cell.
            run.cursor = Rect{double(run.x + 2 * cw), double(run.y + ch - 2), double(cw), 2};
            run.cursorColor = kGreen;
        }
        auto paint = [&](Surface surface, bool shifted) {
            return Draw(surface, w, h, [&](DrawContext& dc) {
                if (shifted)
                    dc.Translate(1e-7, 0);
                CellPainter cells(dc, cw, ch, baseline);
                EXPECT_EQ(cells.Composes(), !shifted);
                cells.DrawRun(run);
            }, kRedPixel);
        };
        auto reference = paint(Surface::FlippedBitmap, true);
        EXPECT_EQ(Compare(*paint(Surface::FlippedBitmap, false), *reference), "");
        EXPECT_EQ(Compare(*paint(Surface::View, false), *reference), "");
        EXPECT_EQ(Compare(*paint(Surface::View, true), *reference), "");
        EXPECT_EQ(Compare(*paint(Surface::BitmapAsIs, false), *Mirrored(*reference)), "");

        // The run's box changed and nothing else.
        EXPECT_EQ(InkOf(*reference, kRedPixel), (Box{4, 3, 4 + int(c.text.size()) * advance, 3 + ch, false}));
        EXPECT_EQ(reference->Pixel(4, 3), Pixel(c.back));
        EXPECT_EQ(reference->Pixel(4, 3 + ch - 1), Pixel((c.flags & kCellUnderline) ? c.fore : c.back));
        if (c.cursor) {
            EXPECT_EQ(reference->Pixel(4 + 2 * cw, 3 + ch - 1), Pixel(kGreen));
            EXPECT_EQ(reference->Pixel(4 + 2 * cw, 3 + ch - 3), Pixel(c.back));
        }
    }
}

// Each glyph's mask is made once from the font engine's coverage, placed
// by the glyph's box: at every size and style (characters apart, so that
// no glyph reaches into another's cells), for the terminal face's own
// characters and for those of a fallback face (fitted into cells of the
// font's height, or shrunk into lower ones), the composed run is the glyph
// run the painter draws, to the pixel. Fonts are made afresh per case, so
// that every glyph is met for the first time.
TEST(CellGlyphs, MasksMatchTheGlyphsPainted)
{
    struct Case {
        const char* what;
        int pixelSize;
        bool bold, italic;
        int lowerCells; // pixels off the font's cell height
        uint32_t flags;
        std::u32string text;
    } cases[] = {
        {"small", 9, false, false, 0, 0, U"H a g \u00e9 \u00df \u03bb \u03c9 |"},
        {"the terminal's size", 15, false, false, 0, 0, U"H a g \u00c5 \u00f1 \u03a9 \u03b6 ~"},
        {"bold italic", 15, true, true, 0, 0, U"W j \u00e6 \u03be @"},
        {"large", 40, false, false, 0, 0, U"Q g \u00e7 \u03c8"},
        {"beyond the engine's bitmaps", 70, false, false, 0, 0, U"R g \u00fc"},
        {"wide fallback characters", 15, false, false, 0, kCellWide, U"\u4e2d\u6587\u5b57\u4e00\u9f8d"},
        {"wide fallback characters, bold", 20, true, false, 0, kCellWide, U"\u4e2d\u9f8d\u4e8c"},
        {"fallback characters in lower cells", 15, false, false, -6, kCellWide, U"\u4e2d\u9f8d\u5b57"},
        {"a narrow fallback character", 15, false, false, 0, 0, U"a \u4e2d b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto font = Font::Create("DejaVu Sans Mono", c.pixelSize, c.bold, c.italic);
        ASSERT_TRUE(font);
        const int cw = int(std::lround(font->Advance(U'M')));
        const FontMetrics m = font->Metrics();
        const int ch = int(std::ceil(m.ascent + m.descent)) + c.lowerCells;
        const int baseline = int(std::lround(m.ascent)) + c.lowerCells / 2;
        const int advance = (c.flags & kCellWide) ? 2 * cw : cw;
        const int w = int(c.text.size()) * advance + 8, h = ch + 6;
        CellRun run;
        run.font = font.get();
        run.x = 4;
        run.y = 3;
        run.cells = c.text;
        run.fore = kYellow;
        run.back = kCellBlue;
        run.flags = c.flags;
        auto paint = [&](bool shifted) {
            return Draw(Surface::View, w, h, [&](DrawContext& dc) {
                if (shifted)
                    dc.Translate(1e-7, 0);
                CellPainter cells(dc, cw, ch, baseline);
                EXPECT_EQ(cells.Composes(), !shifted);
                cells.DrawRun(run);
            }, kRedPixel);
        };
        // Composed first: the masks are made before the glyph run's face
        // draws any of them.
        auto composed = paint(false);
        auto reference = paint(true);
        EXPECT_EQ(Compare(*composed, *reference), "");
        // Every character left ink in its cells.
        for (size_t i = 0; i < c.text.size(); ++i) {
            if (c.text[i] == U' ')
                continue;
            int inked = 0;
            for (int y = 3; y < 3 + ch; ++y)
                for (int x = 4 + int(i) * advance; x < 4 + int(i + 1) * advance; ++x)
                    inked += composed->Pixel(x, y) != Pixel(kCellBlue);
            EXPECT_GT(inked, 0) << "character " << i;
        }
    }
}

// A glyph's coverage rendered once, placed where the painter draws it:
// for plain and fallback faces (these where installed), sizes and styles
// (bold and slanted ones made from a plainer face among them), its mask is
// the one of the glyph drawn by the painter, and for plain styles its box
// is the one the engine measures (which places fallback glyphs in their
// cells). Each glyph is met first here, as at a paint. Made as a face's
// masks are, the first glyph drawn to learn where the engine's maps go and
// the later ones placed where the engine keeps them, the masks are the
// painted ones too.
TEST(CellGlyphs, CoverageSitsWhereThePainterDrawsIt)
{
    struct Case {
        const char* family;
        int pixelSize;
        bool bold, italic;
        std::u32string text;
    } cases[] = {
        {"DejaVu Sans Mono", 9, false, false, U"Hg|_\u00e9\u03c9"},
        {"DejaVu Sans Mono", 15, true, true, U"Wj@\u00c5\u03be~"},
        {"DejaVu Sans Mono", 33, false, false, U"Qg.\u00df"},
        {"WenQuanYi Micro Hei", 15, false, false, U"\u4e2d\u4e00\u9f8d\u4e36\u3002"},
        {"WenQuanYi Micro Hei", 20, true, false, U"\u4e8c\u5b57\u4e3f"},
        {"WenQuanYi Micro Hei", 16, false, true, U"\u4e3f\u6587\u4e00"},
    };
    auto same = [](const GlyphMask& a, const GlyphMask& b) {
        return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
               a.stride == b.stride && a.alpha == b.alpha;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.pixelSize));
        QFont font{QString::fromUtf8(c.family)};
        font.setPixelSize(c.pixelSize);
        font.setBold(c.bold);
        font.setItalic(c.italic);
        font.setStyleStrategy(QFont::NoFontMerging);
        const QRawFont raw = QRawFont::fromFont(font), other = QRawFont::fromFont(font);
        ASSERT_TRUE(raw.isValid());
        if (raw.familyName() != font.family()) {
            // The fallback faces are there in the run with the text fonts.
            EXPECT_EQ(std::getenv("QOR_TEST_FALLBACK_FONTS"), nullptr) << "no face " << c.family;
            continue;
        }
        BoxesOfFace boxes = BoxesOfFace::Unknown;
        for (char32_t ch : c.text) {
            SCOPED_TRACE(int(ch));
            const QList<quint32> glyphs = raw.glyphIndexesForString(ToQString(std::u32string_view(&ch, 1)));
            ASSERT_EQ(glyphs.size(), 1);
            ASSERT_NE(glyphs[0], 0u);
            const std::optional<GlyphCoverage> kept = RenderCoverage(raw, glyphs[0], &boxes);
            ASSERT_TRUE(kept);
            const std::optional<GlyphCoverage> coverage = RenderCoverage(raw, glyphs[0]);
            ASSERT_TRUE(coverage);
            const int w = coverage->alpha.width(), h = coverage->alpha.height();
            const GlyphMask mask = InkMask(*coverage, 0, 0, w, h, coverage->left, coverage->top);
            const int pen = 3 * c.pixelSize;
            const GlyphMask painted =
                InkMask(GlyphImage(other, glyphs[0], 6 * c.pixelSize, 6 * c.pixelSize, QPointF(pen, pen)), -pen, -pen);
            EXPECT_GT(mask.width, 0);
            EXPECT_TRUE(same(mask, painted)) << "mask at " << mask.left << ", " << mask.top << ", painted at "
                                             << painted.left << ", " << painted.top;
            const GlyphMask keptMask =
                InkMask(*kept, 0, 0, kept->alpha.width(), kept->alpha.height(), kept->left, kept->top);
            EXPECT_TRUE(same(keptMask, painted)) << "placed by the kept map at " << keptMask.left << ", "
                                                 << keptMask.top << ", painted at " << painted.left << ", "
                                                 << painted.top;
            if (!c.bold && !c.italic)
                EXPECT_EQ(QRectF(coverage->left, coverage->top, w, h), other.boundingRect(glyphs[0]));
        }
        // The later glyphs went the short way.
        EXPECT_EQ(boxes, BoxesOfFace::Maps);
    }
}

// A short run of a colour pair not met before is blended pixel by pixel,
// a long one through a table of the pair's blends: the cells come out the
// same either way, in any pair of colours.
TEST_F(Cells, ShortAndLongRunsBlendAlike)
{
    const Color pairs[][2] = {
        {{0.13f, 0.57f, 0.91f, 1}, {0.71f, 0.2f, 0.33f, 1}},
        {{0.9f, 0.4f, 0.05f, 1}, {0.05f, 0.3f, 0.25f, 1}},
        {{0.2f, 0.1f, 0.45f, 1}, {0.93f, 0.93f, 0.8f, 1}},
        // The channels' ends: every blend from 0 to 255 and back.
        {{1, 1, 1, 1}, {0, 0, 0, 1}},
        {{0, 0, 0, 1}, {1, 1, 1, 1}},
        {{1, 0, 0.5f, 1}, {0, 1, 0.5f, 1}},
    };
    const std::u32string text = U"g@W#";
    for (const auto& pair : pairs) {
        const int w = (int(text.size()) + 10) * cw, h = ch;
        auto paint = [&](std::u32string cells) {
            return Draw(Surface::View, w, h, [&](DrawContext& dc) {
                CellPainter painter(dc, cw, ch, baseline);
                CellRun run = Run(0, 0, cells, pair[0], pair[1]);
                painter.DrawRun(run);
            }, kRedPixel);
        };
        // The short run first: its pair is in no table yet.
        auto shortRun = paint(text);
        auto longRun = paint(text + std::u32string(10, U' '));
        int differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < int(text.size()) * cw; ++x)
                differ += shortRun->Pixel(x, y) != longRun->Pixel(x, y);
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(shortRun->Pixel(0, 0), Pixel(pair[1])) << "the back colour";
    }
}

// A screen of many colour pairs (more than a few terminals' worth, so that
// the pairs push each other out of the ramp table and a larger table takes
// over): every long run, drawn through its pair's ramp while the tables
// fill and change and again once its ramp is in place, comes out as the
// same text blended pixel by pixel.
TEST_F(Cells, ManyColourPairsBlendAlike)
{
    constexpr int kPairs = 400;
    auto colour = [](int i, int a, int b, int c) {
        return Color{float((i * a + c) % 256) / 255, float((i * b + 2 * c) % 256) / 255,
                     float((i * (a + b) + 3 * c) % 256) / 255, 1};
    };
    auto fore = [&](int i) { return colour(i, 37, 91, 11); };
    auto back = [&](int i) { return colour(i, 53, 29, 101); };
    const std::u32string text = U"g@W#";
    const int w = (int(text.size()) + 10) * cw, h = kPairs * ch;
    auto paint = [&](const std::u32string& cells) {
        return Draw(Surface::View, w, h, [&](DrawContext& dc) {
            CellPainter painter(dc, cw, ch, baseline);
            for (int i = 0; i < kPairs; ++i)
                painter.DrawRun(Run(0, i * ch, cells, fore(i), back(i)));
        }, kRedPixel);
    };
    // The short runs first: their pairs are in no table, so they are
    // blended pixel by pixel.
    auto perPixel = paint(text);
    auto filling = paint(text + std::u32string(10, U' '));
    auto filled = paint(text + std::u32string(10, U' '));
    int differ = 0, firstRow = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < int(text.size()) * cw; ++x) {
            const uint32_t p = perPixel->Pixel(x, y);
            if (filling->Pixel(x, y) != p || filled->Pixel(x, y) != p) {
                ++differ;
                if (firstRow < 0)
                    firstRow = y / ch;
            }
        }
    EXPECT_EQ(differ, 0) << "first in the run of pair " << firstRow;
    for (int i : {0, kPairs / 2, kPairs - 1})
        EXPECT_EQ(filled->Pixel(w - 1, i * ch), Pixel(back(i))) << "the back colour of pair " << i;
}

// A run replaces what was under it, translucent colours included (a
// translucent window's cells are cleared, not blended), on both paths and
// whichever way the surface runs.
TEST_F(Cells, RunsReplaceTheirCellsWithTranslucentColours)
{
    const Color halfBlue{0, 0, 1, 0.5f};
    const Color halfGreen{0, 1, 0, 0.5f};
    for (Surface surface : {Surface::FlippedBitmap, Surface::View, Surface::BitmapAsIs})
        for (bool shifted : {false, true}) {
            SCOPED_TRACE(std::string(Name(surface)) + (shifted ? ", glyph runs" : ", composed"));
            const int h = 2 * ch;
            auto b = Draw(surface, 6 * cw, h, [&](DrawContext& dc) {
                if (shifted)
                    dc.Translate(1e-7, 0);
                CellPainter cells(dc, cw, ch, baseline);
                CellRun run = Run(0, 0, U" x  ", kWhite, halfBlue);
                run.cursor = Rect{double(3 * cw), 0, double(cw), double(ch)};
                run.cursorColor = halfGreen;
                cells.DrawRun(run);
            }, kRedPixel);
            auto at = [&](int x, int y) { return b->Pixel(x, surface == Surface::BitmapAsIs ? h - 1 - y : y); };
            EXPECT_EQ(at(0, 0), Pixel(halfBlue));
            EXPECT_EQ(at(2 * cw + 1, ch - 1), Pixel(halfBlue));
            EXPECT_EQ(at(3 * cw, 0), Pixel(halfGreen));
            EXPECT_EQ(at(4 * cw, 0), kRedPixel);
            EXPECT_EQ(at(0, ch), kRedPixel);
            // The glyph is drawn over the translucent background: some of
            // its pixels are white at full coverage.
            bool white = false;
            for (int y = 0; y < ch; ++y)
                for (int x = cw; x < 2 * cw; ++x)
                    white = white || at(x, y) == 0xFFFFFFFFu;
            EXPECT_TRUE(white);
        }
}

// Double-size rows: the run at twice the width, and for double height the
// top or the bottom half of the cells over the whole row.
TEST_F(Cells, StretchedRunsShowTheRightHalf)
{
    struct Case {
        CellStretch how;
        char32_t ch;
        bool ink;
    } cases[] = {
        {CellStretch::DoubleWidth, U'_', true},         {CellStretch::DoubleWidth, U'^', true},
        {CellStretch::DoubleHeightTop, U'^', true},     {CellStretch::DoubleHeightTop, U'_', false},
        {CellStretch::DoubleHeightBottom, U'_', true},  {CellStretch::DoubleHeightBottom, U'^', false},
    };
    for (Surface surface : {Surface::FlippedBitmap, Surface::View, Surface::BitmapAsIs})
        for (bool shifted : {false, true})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(Name(surface)) + (shifted ? ", glyph runs, " : ", composed, ") +
                             std::to_string(int(c.how)) + " " + char(c.ch));
                const char32_t text[] = {U'x', c.ch};
                const int w = 6 * cw, h = 3 * ch;
                auto b = Draw(surface, w, h, [&](DrawContext& dc) {
                    if (shifted)
                        dc.Translate(1e-7, 0);
                    CellPainter cells(dc, cw, ch, baseline);
                    CellRun run = Run(cw, ch, std::u32string_view(text, 2), kWhite, kCellBlue);
                    cells.DrawRunStretched(run, c.how);
                }, 0);
                std::unique_ptr<Bitmap> upright = surface == Surface::BitmapAsIs ? Mirrored(*b) : nullptr;
                const Bitmap& pic = upright ? *upright : *b;
                // Two cells become four, one row high, at (cw, ch).
                EXPECT_EQ(InkOf(pic, 0), (Box{cw, ch, 5 * cw, 2 * ch, false}));
                // The second character's cells: white ink or none.
                bool white = false;
                for (int y = ch; y < 2 * ch; ++y)
                    for (int x = 3 * cw; x < 5 * cw; ++x)
                        white = white || drawtest::Red(pic.Pixel(x, y)) > 128;
                EXPECT_EQ(white, c.ink);
                // The first character ('x') is doubled in width: its ink spans
                // more than one cell.
                if (c.how == CellStretch::DoubleWidth) {
                    int left = w, right = 0;
                    for (int y = ch; y < 2 * ch; ++y)
                        for (int x = cw; x < 3 * cw; ++x)
                            if (drawtest::Red(pic.Pixel(x, y)) > 128) {
                                left = std::min(left, x);
                                right = std::max(right, x + 1);
                            }
                    EXPECT_GT(right - left, cw);
                }
            }
}

// Drawing through the context in the middle of a batch lands in the user
// space, and the batch goes on where it was.
TEST_F(Cells, ContextDrawingMixesIn)
{
    for (Surface surface : {Surface::FlippedBitmap, Surface::View, Surface::BitmapAsIs}) {
        SCOPED_TRACE(Name(surface));
        const int w = 40, h = 30;
        auto b = Draw(surface, w, h, [&](DrawContext& dc) {
            CellPainter cells(dc, cw, ch, baseline);
            cells.FillRect(Rect{0, 0, 10, 10}, kCellBlue);
            dc.SetFillColor(kGreen);
            dc.FillRect(Rect{10, 0, 10, 10});
            dc.SaveState();
            dc.ClipToRect(Rect{20, 0, 5, 10});
            cells.FillRect(Rect{20, 0, 10, 10}, kYellow); // cut by the context's clip
            dc.RestoreState();
            cells.FillRect(Rect{0, 10, 10, 10}, Color{1, 0, 0, 0.5f}); // blends
            cells.ClearRect(Rect{2, 2, 2, 2});
            cells.InvertRect(Rect{10, 5, 10, 5});
            dc.FillRect(Rect{30, 20, 10, 10}); // the context's fill colour still
            // A state saved in the middle of the batch is the context's own:
            // restored, the context blends again.
            cells.FillRect(Rect{0, 20, 10, 10}, kCellBlue);
            dc.SaveState();
            dc.SetFillColor(kCellBlue);
            dc.FillRect(Rect{10, 20, 10, 10});
            dc.RestoreState();
            dc.SetFillColor(Color{1, 0, 0, 0.5f});
            dc.FillRect(Rect{0, 20, 20, 5});
        }, 0xFF000000);
        std::unique_ptr<Bitmap> upright = surface == Surface::BitmapAsIs ? Mirrored(*b) : nullptr;
        const Bitmap& pic = upright ? *upright : *b;
        EXPECT_EQ(pic.Pixel(0, 0), 0xFF0000FFu);
        EXPECT_EQ(pic.Pixel(2, 2), 0u);
        EXPECT_EQ(pic.Pixel(10, 0), 0xFF00FF00u);
        EXPECT_EQ(pic.Pixel(10, 5), 0xFFFF00FFu); // green inverted
        EXPECT_EQ(pic.Pixel(20, 0), 0xFFFFFF00u);
        EXPECT_EQ(pic.Pixel(25, 0), 0xFF000000u);
        EXPECT_EQ(pic.Pixel(0, 10), 0xFF800000u);
        EXPECT_EQ(pic.Pixel(30, 20), 0xFF00FF00u);
        // Half red over blue, blended (not put in place), whatever the
        // rounding.
        EXPECT_EQ(Compare1(pic.Pixel(0, 20), 0xFF800080u), "");
        EXPECT_EQ(Compare1(pic.Pixel(10, 20), 0xFF800080u), "");
        EXPECT_EQ(pic.Pixel(10, 25), 0xFF0000FFu);
        EXPECT_EQ(pic.Pixel(29, 29), 0xFF000000u);
    }
}

// Runs side by side on a row reach the surface together, later than each
// was drawn: whatever is drawn meanwhile (the painter's rectangles, the
// context's own drawing, its clip and saved states, another painter on
// another surface, runs elsewhere) still lands in the order it was asked
// for. Each sequence comes out as the same calls down the glyph-run path,
// on every kind of surface.
TEST_F(Cells, RunsSideBySideKeepTheOrderOfDrawing)
{
    const Color kRed{1, 0, 0, 1};
    const Color kHalfRed{1, 0, 0, 0.5f};
    struct Case {
        const char* what;
        std::function<void(CellPainter&, DrawContext&)> draw;
    };
    // Three runs side by side from (2, 1): "ab" white on black, "cd"
    // yellow on blue, "ef" green on red.
    auto three = [&](CellPainter& cells) {
        cells.DrawRun(Run(2, 1, U"ab"));
        cells.DrawRun(Run(2 + 2 * cw, 1, U"cd", kYellow, kCellBlue));
        cells.DrawRun(Run(2 + 4 * cw, 1, U"ef", kGreen, kRed));
    };
    const std::vector<Case> cases = {
        {"runs side by side, then the painter's fill over the middle",
         [&](CellPainter& cells, DrawContext&) {
             three(cells);
             cells.FillRect(Rect{double(2 + 2 * cw), 1, double(2 * cw), double(ch / 2)}, kGreen);
         }},
        {"a fill between runs that touch",
         [&](CellPainter& cells, DrawContext&) {
             cells.DrawRun(Run(2, 1, U"ab"));
             cells.FillRect(Rect{0, 0, double(4 * cw), 4}, kHalfRed);
             cells.DrawRun(Run(2 + 2 * cw, 1, U"cd", kYellow, kCellBlue));
         }},
        {"inverted and cleared over runs",
         [&](CellPainter& cells, DrawContext&) {
             three(cells);
             cells.InvertRect(Rect{double(2 + cw), 1, double(2 * cw), double(ch)});
             cells.ClearRect(Rect{double(2 + 5 * cw), 3, 3, 3});
         }},
        {"the context's drawing, clip and saved state between runs",
         [&](CellPainter& cells, DrawContext& dc) {
             cells.DrawRun(Run(2, 1, U"ab"));
             dc.SetFillColor(kHalfRed);
             dc.FillRect(Rect{double(2 + cw), 2, double(2 * cw), 5});
             cells.DrawRun(Run(2 + 2 * cw, 1, U"cd", kYellow, kCellBlue));
             dc.SaveState();
             dc.ClipToRect(Rect{double(2 + 4 * cw), 1, double(cw), double(ch)});
             cells.DrawRun(Run(2 + 4 * cw, 1, U"ef", kGreen, kRed)); // cut by the clip
             dc.RestoreState();
             cells.DrawRun(Run(2 + 6 * cw, 1, U"gh", kWhite, kCellBlue));
             dc.FillRect(Rect{0, double(ch - 2), double(8 * cw), 2});
         }},
        {"another painter on another surface in the middle of a row",
         [&](CellPainter& cells, DrawContext&) {
             cells.DrawRun(Run(2, 1, U"ab"));
             auto other = Draw(Surface::FlippedBitmap, 6 * cw, ch, [&](DrawContext& odc) {
                 CellPainter inner(odc, cw, ch, baseline);
                 inner.DrawRun(Run(0, 0, U"xy", kGreen, kRed));
                 inner.DrawRun(Run(2 * cw, 0, U"zz", kWhite, kCellBlue));
             });
             cells.DrawRun(Run(2 + 2 * cw, 1, U"cd", kYellow, kCellBlue));
             EXPECT_EQ(other->Pixel(0, 0), Pixel(kRed));
             EXPECT_EQ(other->Pixel(2 * cw, 0), Pixel(kCellBlue));
         }},
        {"runs on two rows in turn, a gap, a run over an earlier one, a cursor and underline",
         [&](CellPainter& cells, DrawContext&) {
             cells.DrawRun(Run(2, 1, U"ab"));
             cells.DrawRun(Run(2, 1 + ch, U"AB", kYellow, kCellBlue));
             cells.DrawRun(Run(2 + 2 * cw, 1, U"cd", kGreen, kRed));
             cells.DrawRun(Run(2 + 5 * cw, 1, U"ef"));
             CellRun under = Run(2 + 7 * cw, 1, U"gh", kYellow, kCellBlack);
             under.flags = kCellUnderline;
             under.cursor = Rect{double(2 + 8 * cw), double(1 + ch - 2), double(cw), 2};
             under.cursorColor = kGreen;
             cells.DrawRun(under);
             cells.DrawRun(Run(2 + cw, 1, U"Q", kWhite, kCellBlue));
             cells.DrawRun(Run(2 + 2 * cw, 1 + ch, U"CD"));
         }},
        {"a character with marks and a wide run among runs",
         [&](CellPainter& cells, DrawContext&) {
             cells.DrawRun(Run(2, 1, U"ab"));
             CellRun marks = Run(2 + 2 * cw, 1, U"e", kYellow, kCellBlue);
             marks.cluster = U"e\u0301";
             cells.DrawRun(marks);
             cells.DrawRun(Run(2 + 3 * cw, 1, U"cd"));
             CellRun wide = Run(2 + 5 * cw, 1, U"\u00e9", kGreen, kRed);
             wide.flags = kCellWide;
             cells.DrawRun(wide);
             cells.DrawRun(Run(2 + 7 * cw, 1, U"t"));
         }},
    };
    const int w = 12 * cw + 4, h = 2 * ch + 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto paint = [&](Surface surface, bool shifted) {
            return Draw(surface, w, h, [&](DrawContext& dc) {
                if (shifted)
                    dc.Translate(1e-7, 0);
                CellPainter cells(dc, cw, ch, baseline);
                c.draw(cells, dc);
            }, kRedPixel);
        };
        // (The glyph-run path blends the context's translucent fill a
        // step apart here and there; what lands out of order differs by
        // whole colours.)
        auto reference = paint(Surface::FlippedBitmap, true);
        EXPECT_EQ(Compare(*paint(Surface::FlippedBitmap, false), *reference, 1), "");
        EXPECT_EQ(Compare(*paint(Surface::View, false), *reference, 1), "");
        EXPECT_EQ(Compare(*paint(Surface::BitmapAsIs, false), *Mirrored(*reference), 1), "");
    }
}

// A bitmap drawn at its own size is copied pixel for pixel, upright in a
// y-up space and turned over in a flipped one, and only inside the clip.
TEST(BitmapBlit, OneToOneCopiesRowsExactly)
{
    auto src = Bitmap::Create(5, 4);
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 5; ++x)
            src->SetPixel(x, row, 0xFF000000u | uint32_t(row * 60) << 16 | uint32_t(x * 50));
    src->SetPixel(4, 3, 0x80000040u); // translucent: drawn over, not copied
    struct Case {
        Surface surface;
        bool clip;
    } cases[] = {
        {Surface::FlippedBitmap, false}, {Surface::View, false}, {Surface::BitmapAsIs, false},
        {Surface::View, true}, {Surface::BitmapAsIs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.surface)) + (c.clip ? ", clipped" : ""));
        // The bitmap at (2, 3) of the top-down space (y-up in a bitmap as is).
        auto b = Draw(c.surface, 10, 10, [&](DrawContext& dc) {
            if (c.clip)
                dc.ClipToRect(Rect{0, 4, 10, 2});
            dc.DrawBitmap(Rect{2, 3, 5, 4}, *src);
        }, kRedPixel);
        for (int row = 0; row < 10; ++row)
            for (int x = 0; x < 10; ++x) {
                // Top-down surfaces show the bitmap upside down (it is upright
                // in y-up space); the bitmap as is shows it upright from row
                // 10 - 3 - 4 = 3.
                const bool asIs = c.surface == Surface::BitmapAsIs;
                const int y = asIs ? 9 - row : row; // in the drawing's space
                uint32_t want = kRedPixel;
                const bool inside = x >= 2 && x < 7 && y >= 3 && y < 7 && (!c.clip || (y >= 4 && y < 6));
                if (inside) {
                    const int srow = asIs ? row - 3 : 3 - (y - 3);
                    want = src->Pixel(x - 2, srow);
                    if (x - 2 == 4 && srow == 3)
                        want = 0xFF7F0040u; // half of red under it
                }
                ASSERT_EQ(b->Pixel(x, row), want) << x << ", row " << row;
            }
    }
}

// The pixels of run colours are kept by the colours' bits: whatever was
// asked before (a colour met again, one whose slot another took meanwhile,
// values the toolkit clamps, a NaN, a negative zero), each is the
// toolkit's own conversion of that colour.
TEST(CellColours, PixelsAreTheToolkitsForEveryColourAskedAgain)
{
    std::vector<Color> colours;
    for (int k = 0; k < 256; ++k) {
        const float v = float(k) / 255.0f;
        colours.push_back(Color{v, 1.0f - v, v * v, 1.0f});
        colours.push_back(Color{v, v, v, v});
        // Colours alike but for one channel: some of them share a slot, and
        // a look that missed a channel would give one the other's pixel.
        for (int channel = 0; channel < 4; ++channel) {
            Color c{0.5f, 0.5f, 0.5f, 0.5f};
            (channel == 0 ? c.red : channel == 1 ? c.green : channel == 2 ? c.blue : c.alpha) = v;
            colours.push_back(c);
        }
    }
    const float odd[] = {-0.0f, -1.0f, 1.5f, std::nanf(""), 0.5f, 1.0f / 3.0f, 7.6e-6f, 0.99999994f};
    for (float a : odd) {
        for (float b : odd)
            colours.push_back(Color{a, b, 0.25f, 0.5f});
        colours.push_back(Color{0.25f, 0.5f, 0.75f, a});
    }
    // Many more colours than slots: later ones take the slots of earlier.
    uint32_t seed = 12345;
    for (int i = 0; i < 5000; ++i) {
        auto next = [&] {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1 << 24);
        };
        colours.push_back(Color{next(), next(), next(), next()});
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int wrong = 0;
        for (size_t i = 0; i < colours.size(); ++i) {
            // Every third colour twice in a row, the rest once a round.
            const Color& c = colours[round == 2 ? colours.size() - 1 - i : i];
            const uint32_t want = qPremultiply(ToQColor(c).rgba());
            for (int again = 0; again < (i % 3 == 0 ? 2 : 1); ++again)
                wrong += Premultiplied(c) != want;
        }
        EXPECT_EQ(wrong, 0);
    }
}
