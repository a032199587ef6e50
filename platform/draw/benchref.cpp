/*
 * Paints runs of terminal-style cells with a plain QPainter, as a yardstick for other drawing
 * code. Each run gets a background fill, one glyph run from the normal or bold raw font, a second
 * glyph run from the fallback face for the glyphs the main font maps to index 0, and an optional
 * one-pixel underline. QtCells keeps the fonts, the cell metrics and the reused buffers in Fonts,
 * and draws either into an image of its own or from the paint event of an opaque widget. The
 * widget draws only while its runs pointer is set, and RepaintWindow and UpdateWindowRows set it
 * for one paint and clear it afterwards.
 */
#include "platform/draw/benchref.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGlyphRun>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>
#include <QWidget>

#include <algorithm>
#include <chrono>

namespace plat::benchref {
namespace {

// The text, glyph and position vectors are kept across runs and resized to each run's count.
struct Fonts {
    QRawFont normal, bold, fallback;
    int cellWidth = 0, cellHeight = 0, baseline = 0;
    QString text;
    std::vector<quint32> glyphs, missing;
    std::vector<QPointF> positions, missingAt;

    void Draw(QPainter& p, const CellRunRef& r)
    {
        // A wide run's characters take two cells each: with cellWidth 9, four wide characters give
        // advance 18 and width 72.
        const int advance = r.wide ? 2 * cellWidth : cellWidth;
        const int width = r.count * advance;
        p.fillRect(QRect(r.x, r.y, width, cellHeight), QColor::fromRgba(r.back));
        QRawFont& font = r.bold ? bold : normal;
        text.resize(r.count);
        for (int i = 0; i < r.count; ++i)
            text[i] = QChar(char16_t(r.text[i]));
        glyphs.resize(size_t(r.count));
        positions.resize(size_t(r.count));
        int n = r.count;
        // n goes in as the buffer's capacity and comes back as the number of glyph indexes
        // written.
        font.glyphIndexesForChars(text.constData(), r.count, glyphs.data(), &n);
        for (int i = 0; i < n; ++i)
            positions[size_t(i)] = QPointF(r.x + i * advance, r.y + baseline);
        p.setPen(QColor::fromRgba(r.fore));
        QGlyphRun run;
        run.setRawFont(font);
        run.setRawData(glyphs.data(), positions.data(), n);
        p.drawGlyphRun(QPointF(0, 0), run);
        // Index 0 marks a character the font lacks; each one is looked up alone in the fallback
        // face, and any the fallback also lacks is left out.
        if (fallback.isValid() && std::find(glyphs.begin(), glyphs.begin() + n, 0u) != glyphs.begin() + n) {
            missing.clear();
            missingAt.clear();
            for (int i = 0; i < n; ++i) {
                quint32 g = 0;
                int one = 1;
                if (glyphs[size_t(i)] == 0 && fallback.glyphIndexesForChars(&text[i], 1, &g, &one) && g) {
                    missing.push_back(g);
                    missingAt.push_back(positions[size_t(i)]);
                }
            }
            QGlyphRun more;
            more.setRawFont(fallback);
            more.setRawData(missing.data(), missingAt.data(), int(missing.size()));
            p.drawGlyphRun(QPointF(0, 0), more);
        }
        if (r.underline)
            p.fillRect(QRect(r.x, r.y + cellHeight - 1, width, 1), QColor::fromRgba(r.fore));
    }
};

class Window : public QWidget {
public:
    explicit Window(Fonts& f) : fonts(f)
    {
        // Qt does not clear the widget before a paint, so each repainted area shows only what the
        // runs' fills cover.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    Fonts& fonts;
    const std::vector<CellRunRef>* runs = nullptr;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        // Counted before the null check, so OpenWindow also sees the first paint that comes with
        // no runs set.
        ++paints;
        if (!runs)
            return;
        QPainter p(this);
        const QRect area = e->rect();
        // Only runs whose row meets the area are drawn: with area rows 20 to 39 and cellHeight 20,
        // the runs at y 0 and y 40 are both skipped.
        for (const CellRunRef& r : *runs)
            if (r.y < area.bottom() + 1 && r.y + fonts.cellHeight > area.top())
                fonts.Draw(p, r);
    }
};

} // namespace

struct QtCells::Impl {
    Fonts fonts;
    QImage image;
    std::unique_ptr<Window> window;
};

QtCells::QtCells(const std::string& family, int pixelSize, int cellWidth, int cellHeight, int baseline)
    : impl_(std::make_unique<Impl>())
{
    QFont f(QString::fromStdString(family));
    f.setPixelSize(pixelSize);
    impl_->fonts.normal = QRawFont::fromFont(f);
    f.setBold(true);
    impl_->fonts.bold = QRawFont::fromFont(f);
    impl_->fonts.cellWidth = cellWidth;
    impl_->fonts.cellHeight = cellHeight;
    impl_->fonts.baseline = baseline;
}

QtCells::~QtCells() = default;

void QtCells::SetFallback(const std::string& family)
{
    QFont f(QString::fromStdString(family));
    // The fallback takes the normal font's pixel size, or 15 when that size is not positive.
    f.setPixelSize(impl_->fonts.normal.pixelSize() > 0 ? int(impl_->fonts.normal.pixelSize()) : 15);
    impl_->fonts.fallback = QRawFont::fromFont(f);
}

bool QtCells::Ok() const { return impl_->fonts.normal.isValid() && impl_->fonts.bold.isValid(); }

void QtCells::DrawIntoImage(int width, int height, const std::vector<CellRunRef>& runs)
{
    // The image is replaced only when its size changes; otherwise the runs are drawn over the
    // previous frame.
    if (impl_->image.width() != width || impl_->image.height() != height)
        impl_->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&impl_->image);
    for (const CellRunRef& r : runs)
        impl_->fonts.Draw(p, r);
}

bool QtCells::OpenWindow(int width, int height)
{
    impl_->window = std::make_unique<Window>(impl_->fonts);
    impl_->window->resize(width, height);
    impl_->window->show();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits up to five seconds for the first paint, handling events for at most 50 ms at a time.
    while (impl_->window->paints == 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return impl_->window->paints > 0;
}

void QtCells::RepaintWindow(const std::vector<CellRunRef>& runs)
{
    // repaint() paints at once, so the runs are read only while this pointer is set; paints after
    // it is cleared draw nothing.
    impl_->window->runs = &runs;
    impl_->window->repaint();
    impl_->window->runs = nullptr;
}

void QtCells::UpdateWindowRows(const std::vector<CellRunRef>& runs, int top, int bottom)
{
    Window& w = *impl_->window;
    w.runs = &runs;
    const int before = w.paints;
    w.update(QRect(0, top, w.width(), bottom - top));
    // Spins the event loop with no deadline until a paint has happened.
    while (w.paints == before)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    w.runs = nullptr;
}

int QtCells::Paints() const { return impl_->window ? impl_->window->paints : 0; }

} // namespace plat::benchref
