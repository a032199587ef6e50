/*
 * Implements a drawing context over a QPainter: DrawContext forwards each call to a ContextImpl
 * holding the painter, the graphics state (transform, colors, line settings, shadow) and a stack
 * of saved states. Paths are built as a QPainterPath in the user space current when they began,
 * and are re-expressed whenever the transform changes. Drawing that needs more than the painter's
 * current state passes bounds and a callback to ContextImpl::Paint, which hands back the transform
 * to draw with. Init must run before any other call, and the destructor restores every save still
 * open, including the one Init made.
 */
#include "platform/draw/qtdraw_p.h"

#include <QPaintDevice>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace plat {

// Components outside 0..1 are clamped and NaN becomes 0, so fromRgbF never sees an out-of-range
// value; a red of 1.4 becomes 1.0.
QColor ToQColor(const Color& c)
{
    auto clamp = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    return QColor::fromRgbF(clamp(c.red), clamp(c.green), clamp(c.blue), clamp(c.alpha));
}

ContextImpl::~ContextImpl()
{
    // A context whose Init never ran has no painter and nothing to undo.
    if (!painter)
        return;
    // Unwind what this context pushed, so that a borrowed painter is left
    // exactly as it was handed over.
    for (size_t i = 0; i < saved.size(); ++i)
        painter->restore();
    // Matches the save made in Init; the loop above matched one save per SaveState still open.
    painter->restore();
    if (ownedPainter)
        ownedPainter->end();
}

// The painter is saved before anything is changed so the destructor can put it back; then the base
// transform and default composition, hints, brush and pen are set, so drawing starts from a known
// state whatever the caller had configured.
void ContextImpl::Init(QPainter* p, const QTransform& baseTransform, bool isBottomUp, Size surface)
{
    painter = p;
    painter->save();
    base = baseTransform;
    bottomUp = isBottomUp;
    size = surface;
    painter->setWorldTransform(base);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(Qt::NoPen);
}

QPainterPath ContextImpl::PathInUserSpace() const
{
    // With no transform change since the path began, the stored points are already in current user
    // space.
    if (pathCtm == state.ctm)
        return path;
    bool invertible = false;
    QTransform inverse = state.ctm.inverted(&invertible);
    // A non-invertible transform (for example a scale of 0) yields an empty path, which then draws
    // or clips with nothing.
    if (!invertible)
        return QPainterPath();
    return (pathCtm * inverse).map(path);
}

QPen ContextImpl::StrokePen() const
{
    // A width of 0, which SetLineWidth produces for non-positive input, gives Qt's cosmetic
    // one-pixel pen.
    QPen pen(state.stroke);
    pen.setWidthF(state.lineWidth);
    switch (state.cap) {
    case LineCap::Butt: pen.setCapStyle(Qt::FlatCap); break;
    case LineCap::Round: pen.setCapStyle(Qt::RoundCap); break;
    case LineCap::Square: pen.setCapStyle(Qt::SquareCap); break;
    }
    // Miter joins with the usual limit of 10 line widths (Qt counts the
    // limit from the join point, half the miter length).
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(5);
    return pen;
}

DrawContext::DrawContext(std::unique_ptr<ContextImpl> impl) : impl_(std::move(impl)) {}
DrawContext::~DrawContext() = default;

// Wraps a caller's painter; a null, inactive or deviceless painter yields nullptr. The painter's
// current world transform becomes the base and the surface is taken as top-down with the device's
// size.
std::unique_ptr<DrawContext> DrawContext::ForPainter(void* qpainter)
{
    auto* p = static_cast<QPainter*>(qpainter);
    if (!p || !p->isActive() || !p->device())
        return nullptr;
    auto impl = std::make_unique<ContextImpl>();
    QPaintDevice* dev = p->device();
    impl->Init(p, p->worldTransform(), false, Size{double(dev->width()), double(dev->height())});
    return std::unique_ptr<DrawContext>(new DrawContext(std::move(impl)));
}

Size DrawContext::SurfaceSize() const { return impl_->size; }
bool DrawContext::IsBottomUp() const { return impl_->bottomUp; }
Bitmap* DrawContext::TargetBitmap() const { return impl_->bitmap; }

void DrawContext::SaveState()
{
    // The painter's state is saved as the user space has it, not as a cell
    // painter left it.
    impl_->UseUserSpace();
    // The painter save and the pushed state always go together, so the destructor's count of saved
    // states equals the open painter saves.
    impl_->painter->save();
    impl_->saved.push_back(impl_->state);
}

void DrawContext::RestoreState()
{
    // An unbalanced restore is ignored, so callers can never pop the save made in Init.
    if (impl_->saved.empty())
        return;
    impl_->PayCells(); // in the state they were composed for
    impl_->painter->restore();
    impl_->state = impl_->saved.back();
    impl_->saved.pop_back();
    // The restored state's transform is reapplied to the painter.
    impl_->SyncTransform();
}

void DrawContext::Translate(double tx, double ty)
{
    // QTransform::translate applies the offset in current user space, before the existing
    // transform.
    impl_->state.ctm.translate(tx, ty);
    impl_->SyncTransform();
}

void DrawContext::Scale(double sx, double sy)
{
    impl_->state.ctm.scale(sx, sy);
    impl_->SyncTransform();
}

void DrawContext::ConcatTransform(const AffineTransform& t)
{
    // t is applied first, in current user space; a,b,c,d map to m11,m12,m21,m22, the same order
    // Transform returns, so a round trip gives the same values.
    impl_->state.ctm = QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty) * impl_->state.ctm;
    impl_->SyncTransform();
}

AffineTransform DrawContext::Transform() const
{
    const QTransform& m = impl_->state.ctm;
    return AffineTransform{m.m11(), m.m12(), m.m21(), m.m22(), m.dx(), m.dy()};
}

Size DrawContext::DeviceScale() const
{
    // Lengths of the user-space unit x and y vectors on the painter, times the device pixel ratio;
    // a user scale of 2 on a ratio-2 device gives 4.
    QTransform m = impl_->UserToPainter();
    double ratio = impl_->painter->device()->devicePixelRatioF();
    return Size{std::hypot(m.m11(), m.m12()) * ratio, std::hypot(m.m21(), m.m22()) * ratio};
}

// Path construction. Points are kept in the user space that was current
// when the path began; a transform change in between re-expresses the path
// in the new user space, so each point stays where it was put.
namespace {

void RebasePath(ContextImpl& c)
{
    // Once re-expressed and stamped with the current transform, later coordinates given in current
    // user space can be appended directly.
    if (c.pathCtm == c.state.ctm)
        return;
    c.path = c.PathInUserSpace();
    c.pathCtm = c.state.ctm;
}

} // namespace

void DrawContext::BeginPath()
{
    impl_->path = QPainterPath();
    impl_->pathCtm = impl_->state.ctm;
    // Without a current point, LineTo, CurveTo and ClosePath are ignored until MoveTo, AddRect or
    // AddEllipseInRect.
    impl_->hasCurrentPoint = false;
}

void DrawContext::MoveTo(double x, double y)
{
    RebasePath(*impl_);
    impl_->path.moveTo(x, y);
    impl_->hasCurrentPoint = true;
}

void DrawContext::LineTo(double x, double y)
{
    if (!impl_->hasCurrentPoint)
        return;
    RebasePath(*impl_);
    impl_->path.lineTo(x, y);
}

void DrawContext::CurveTo(double c1x, double c1y, double c2x, double c2y, double x, double y)
{
    if (!impl_->hasCurrentPoint)
        return;
    RebasePath(*impl_);
    impl_->path.cubicTo(c1x, c1y, c2x, c2y, x, y);
}

void DrawContext::ClosePath()
{
    if (!impl_->hasCurrentPoint)
        return;
    // Closing adds no new coordinates, so no rebase is needed.
    impl_->path.closeSubpath();
}

void DrawContext::AddRect(const Rect& r)
{
    RebasePath(*impl_);
    impl_->path.addRect(r.x, r.y, r.width, r.height);
    impl_->hasCurrentPoint = true;
}

void DrawContext::AddEllipseInRect(const Rect& r)
{
    RebasePath(*impl_);
    impl_->path.addEllipse(r.x, r.y, r.width, r.height);
    impl_->hasCurrentPoint = true;
}

// Counts elements, so a lone MoveTo makes this false even though DrawPath, using isEmpty, treats
// such a path as empty.
bool DrawContext::PathIsEmpty() const { return impl_->path.elementCount() == 0; }

Point DrawContext::CurrentPoint() const
{
    // No current point reports the origin.
    if (!impl_->hasCurrentPoint)
        return Point{};
    QPointF p = impl_->path.currentPosition();
    // Mapped the same way as PathInUserSpace; if the transform is not invertible the point stays
    // in the path's old user space.
    if (impl_->pathCtm != impl_->state.ctm) {
        bool invertible = false;
        QTransform inverse = impl_->state.ctm.inverted(&invertible);
        if (invertible)
            p = (impl_->pathCtm * inverse).map(p);
    }
    return Point{p.x(), p.y()};
}

void DrawContext::FillPath() { DrawPath(PathDrawing::Fill); }
void DrawContext::EvenOddFillPath() { DrawPath(PathDrawing::EvenOddFill); }
void DrawContext::StrokePath() { DrawPath(PathDrawing::Stroke); }

void DrawContext::DrawPath(PathDrawing mode)
{
    ContextImpl& c = *impl_;
    QPainterPath path = c.PathInUserSpace();
    // The path is cleared before drawing, so it is consumed even when nothing is drawn.
    BeginPath();
    if (path.isEmpty())
        return;
    // Every mode except Stroke fills.
    bool fill = mode != PathDrawing::Stroke;
    bool stroke = mode == PathDrawing::Stroke || mode == PathDrawing::FillStroke ||
                  mode == PathDrawing::EvenOddFillStroke;
    bool evenOdd = mode == PathDrawing::EvenOddFill || mode == PathDrawing::EvenOddFillStroke;
    path.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    QPen pen = c.StrokePen();
    // Padding for the stroke is five line widths per side, with widths under 1 (including 0)
    // counted as 1; width 2 pads each side by 10.
    double halfWidth = stroke ? std::max(c.state.lineWidth, 1.0) * 5 : 0;
    // controlPointRect includes curve control points, so the bounds always contain the curve
    // itself.
    QRectF bounds = path.controlPointRect().adjusted(-halfWidth, -halfWidth, halfWidth, halfWidth);
    QColor fillColor = c.state.fill;
    c.Paint(bounds, [&](QPainter& p, const QTransform& t) {
        p.setWorldTransform(t);
        if (fill)
            p.fillPath(path, fillColor);
        if (stroke)
            p.strokePath(path, pen);
    });
}

namespace {

void ClipWithPath(ContextImpl& c, Qt::FillRule rule)
{
    // The path is consumed as in DrawPath; the clip lives in the painter, so painter->restore in
    // RestoreState undoes it.
    QPainterPath path = c.PathInUserSpace();
    c.path = QPainterPath();
    c.pathCtm = c.state.ctm;
    c.hasCurrentPoint = false;
    path.setFillRule(rule);
    c.UseUserSpace();
    c.painter->setClipPath(path, Qt::IntersectClip);
}

} // namespace

void DrawContext::Clip() { ClipWithPath(*impl_, Qt::WindingFill); }
void DrawContext::EvenOddClip() { ClipWithPath(*impl_, Qt::OddEvenFill); }

void DrawContext::ClipToRect(const Rect& r)
{
    // UseUserSpace comes first so the rectangle is read under the user-space transform.
    impl_->UseUserSpace();
    impl_->painter->setClipRect(QRectF(r.x, r.y, r.width, r.height), Qt::IntersectClip);
}

Rect DrawContext::ClipBoundingBox() const
{
    impl_->UseUserSpace();
    QRectF r;
    if (impl_->painter->hasClipping()) {
        r = impl_->painter->clipBoundingRect();
    } else {
        // With no clip, the device rectangle is mapped back into user space; a non-invertible
        // transform leaves r empty.
        bool invertible = false;
        QTransform inverse = impl_->UserToPainter().inverted(&invertible);
        QPaintDevice* dev = impl_->painter->device();
        if (invertible)
            r = inverse.mapRect(QRectF(0, 0, dev->width(), dev->height()));
    }
    return Rect{r.x(), r.y(), r.width(), r.height()};
}

// Negative, zero and NaN widths all become 0.
void DrawContext::SetLineWidth(double width) { impl_->state.lineWidth = width > 0 ? width : 0; }
void DrawContext::SetLineCap(LineCap cap) { impl_->state.cap = cap; }
void DrawContext::SetFillColor(const Color& c) { impl_->state.fill = ToQColor(c); }
void DrawContext::SetStrokeColor(const Color& c) { impl_->state.stroke = ToQColor(c); }

void DrawContext::SetBlendMode(BlendMode mode)
{
    impl_->UseUserSpace();
    impl_->state.blend = mode;
    // Only Difference is mapped specially; every other mode draws as source-over.
    impl_->painter->setCompositionMode(mode == BlendMode::Difference ? QPainter::CompositionMode_Difference
                                                                     : QPainter::CompositionMode_SourceOver);
}

void DrawContext::SetAntialias(bool on)
{
    impl_->state.antialias = on;
    impl_->painter->setRenderHint(QPainter::Antialiasing, on);
    impl_->painter->setRenderHint(QPainter::TextAntialiasing, on);
    impl_->painter->setRenderHint(QPainter::SmoothPixmapTransform, on);
}

void DrawContext::SetShadow(Size offset, double blur, const Color& c)
{
    GState& s = impl_->state;
    s.shadowColor = ToQColor(c);
    // A fully transparent shadow color turns shadows off; a negative blur is stored as 0.
    s.shadow = s.shadowColor.alpha() > 0;
    s.shadowOffset = QPointF(offset.width, offset.height);
    s.shadowBlur = blur > 0 ? blur : 0;
}

void DrawContext::ClearShadow() { impl_->state.shadow = false; }

void DrawContext::FillRect(const Rect& r)
{
    ContextImpl& c = *impl_;
    QRectF rect(r.x, r.y, r.width, r.height);
    c.UseUserSpace();
    if (!c.state.shadow) {
        // The common case (a terminal fills a background per run) goes
        // straight to the painter, whose transform is always current.
        c.painter->fillRect(rect, c.state.fill);
        return;
    }
    QColor fill = c.state.fill;
    // With a shadow the fill goes through Paint with the rectangle as bounds.
    c.Paint(rect, [&](QPainter& p, const QTransform& t) {
        p.setWorldTransform(t);
        p.fillRect(rect, fill);
    });
}

void DrawContext::StrokeRect(const Rect& r)
{
    // StrokeRect discards any path being built.
    BeginPath();
    AddRect(r);
    StrokePath();
}

void DrawContext::ClearRect(const Rect& r)
{
    impl_->UseUserSpace();
    QPainter* p = impl_->painter;
    p->save();
    // Source mode replaces pixels with transparent ones instead of blending; the surrounding save
    // and restore put back the previous mode.
    p->setCompositionMode(QPainter::CompositionMode_Source);
    p->fillRect(QRectF(r.x, r.y, r.width, r.height), Qt::transparent);
    p->restore();
}

void DrawContext::DrawImage(const Rect& r, const Image& image)
{
    // A null image or empty rectangle draws nothing.
    if (image.IsNull() || r.IsEmpty())
        return;
    // The larger picture where the surface has more pixels than the
    // picture for the rectangle (read only then).
    const ImageImpl& pictures = image.Impl();
    const double scale = impl_->painter ? impl_->painter->device()->devicePixelRatioF() : 1.0;
    // A 100-unit-wide rectangle at ratio 2 needs 200 pixels, so a 100-pixel picture is swapped for
    // the high-resolution one when that exists.
    const bool large = r.width * scale > pictures.image.width() && !pictures.Hires().isNull();
    const QImage& img = large ? pictures.hires : pictures.image;
    // Image space (row 0 at the top) onto the rectangle, upright in y-up
    // user space: the top row lands at the rectangle's maximum y.
    QTransform placement(r.width / img.width(), 0, 0, -r.height / img.height(), r.x, r.MaxY());
    impl_->Paint(QRectF(r.x, r.y, r.width, r.height), [&](QPainter& p, const QTransform& t) {
        // placement applies first, then the transform Paint supplies.
        p.setWorldTransform(placement * t);
        p.drawImage(QPointF(0, 0), img);
    });
}

namespace {

// Draws the image without resampling when `placement` puts it on the
// surface's pixels one to one, at most flipped vertically: then its rows
// are copied (in reverse order for a flip) instead of going through a
// transformed, filtered draw. False when the placement is any other.
bool BlitAligned(ContextImpl& c, const QTransform& placement, const QImage& img)
{
    // m maps image pixels straight onto painter pixels.
    const QTransform m = placement * c.UserToPainter();
    // When either check fails, the caller falls back to a transformed draw.
    if (!IsRasterAtUnitScale(*c.painter) || !IsPixelAligned(m))
        return false;
    QPainter& p = *c.painter;
    c.UseUserSpace();
    // With the identity transform, dx and dy address painter pixels directly.
    p.setWorldTransform(QTransform());
    const int dx = int(m.dx()), dy = int(m.dy());
    if (m.m22() > 0) {
        p.drawImage(QPoint(dx, dy), img);
    } else {
        // Image row r lands on painter row dy - 1 - r; rows outside the
        // clip are skipped.
        int first = 0, last = img.height();
        if (p.hasClipping()) {
            const QRect clip = p.clipBoundingRect().toAlignedRect();
            // With dy 100 and a clip covering rows 40 to 59, first is 40 and last is 60: image row
            // 40 lands on row 59 and row 59 on row 40.
            first = std::max(first, dy - clip.bottom() - 1);
            last = std::min(last, dy - clip.top());
        }
        for (int r = first; r < last; ++r)
            p.drawImage(QPoint(dx, dy - 1 - r), img, QRect(0, r, img.width(), 1));
    }
    // The identity transform set above is replaced by the current user transform again.
    c.SyncTransform();
    return true;
}

} // namespace

void DrawContext::DrawBitmap(const Rect& r, const Bitmap& bitmap)
{
    if (r.IsEmpty())
        return;
    const QImage& source = bitmap.Impl().image;
    // Painting an image onto itself reads pixels already overwritten.
    QImage copy;
    const QImage* img = &source;
    // The addresses match only when this bitmap's image is the surface being drawn to.
    if (impl_->targetImage == &source) {
        copy = source.copy();
        img = &copy;
    }
    QTransform placement(r.width / img->width(), 0, 0, -r.height / img->height(), r.x, r.MaxY());
    // A shadow needs Paint, so the aligned copy is tried only without one.
    if (!impl_->state.shadow && BlitAligned(*impl_, placement, *img))
        return;
    impl_->Paint(QRectF(r.x, r.y, r.width, r.height), [&](QPainter& p, const QTransform& t) {
        p.setWorldTransform(placement * t);
        p.drawImage(QPointF(0, 0), *img);
    });
}

// Drawing goes straight to the painter, so there is nothing to flush.
void DrawContext::Flush() {}

} // namespace plat
