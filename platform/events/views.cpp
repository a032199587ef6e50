// Views over Qt widgets, the view tree and the user pane.
#include "platform/events/bridge_qt.h"
#include "platform/events/painter_qt.h"
#include "platform/events/queue.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHash>
#include <QLineEdit>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSet>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace plat {
namespace bridge {
namespace {

// Each registered widget maps to its record here. The map is created on first use and never
// destroyed, so a widget whose destroyed() signal arrives late at exit still finds it.
QHash<const QWidget*, ViewRec*>& Views()
{
    static auto* views = new QHash<const QWidget*, ViewRec*>;
    return *views;
}

// Holds widgets whose view was disposed but whose QWidget is still alive until its deferred
// deletion. NearestViewRec stops at them, and OnWidgetDestroyed drops them when Qt finally deletes
// them.
QSet<const QWidget*>& Dead()
{
    static auto* dead = new QSet<const QWidget*>;
    return *dead;
}

// Receives the destroyed() signal of every registered widget, so a widget
// that Qt deletes behind our back (with its parent) leaves no live handle.
QObject* Watcher()
{
    // Is the single receiver of every registered widget's destroyed() connection. It is never
    // deleted, so those connections stay in force for the whole run.
    static QObject* watcher = new QObject;
    return watcher;
}

// Runs from QObject's destructor, when the QWidget part is already gone, so the pointer serves
// only as a hash key. A widget that DisposeViewTree already handled has no record and just leaves
// the dead set. Otherwise its target and record are freed here without any dispose event.
void OnWidgetDestroyed(QObject* object)
{
    const QWidget* w = static_cast<QWidget*>(object);
    Dead().remove(w);
    ViewRec* rec = Views().take(w);
    if (!rec)
        return;
    DestroyTarget(rec->target);
    delete rec;
}

// Backs a user pane: it draws nothing of its own except a placard's panel, and leaves the rest to
// the control draw event. Mouse tracking makes moves arrive with no button held. ClickFocus lets a
// click, but not Tab, give it the keyboard.
class PaneWidget : public QWidget {
public:
    explicit PaneWidget(QWidget* parent) : QWidget(parent)
    {
        setMouseTracking(true);
        setFocusPolicy(Qt::ClickFocus);
        // Typed text may be composed by the window system's input method:
        // a dead key and the letter after it (^ e makes ê), a compose
        // sequence, an input method's text. Without this the dead key and
        // the letter came as keys of their own and the accent was lost.
        setAttribute(Qt::WA_InputMethodEnabled);
    }

protected:
    // Draws nothing while the widget has no record or its view is being disposed. For kind "plac"
    // the panel is drawn first, so the program's drawing lies over it.
    void paintEvent(QPaintEvent* event) override
    {
        ViewRec* rec = ViewRecOfWidget(this);
        if (!rec || rec->disposing)
            return;
        QPainter painter(this);
        if (rec->kind == FourCC("plac"))
            DrawPlacard(painter);
        SendDrawEvent(rec, painter, event->region());
    }

private:
    // A placard is a raised panel under whatever the program draws on it.
    void DrawPlacard(QPainter& p)
    {
        const QPalette& pal = palette();
        const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Inactive;
        p.save();
        p.fillRect(rect(), pal.color(group, QPalette::Window));
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.state |= QStyle::State_Raised;
        frame.lineWidth = 1;
        frame.midLineWidth = 0;
        style()->drawPrimitive(QStyle::PE_Frame, &frame, &p, this);
        p.setPen(pal.color(group, QPalette::Light));
        p.drawLine(QPointF(1, 1.5), QPointF(width() - 2, 1.5));
        p.restore();
    }
};

// Turns Qt's origin plus size into edges that end past the last pixel. For example, QRect(10, 20,
// 30, 40) becomes edges 10, 20, 40, 60.
RectI ToRect(const QRect& r)
{
    return RectI{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

// A negative Width() or Height() becomes 0, giving an empty QRect at the left/top corner instead
// of a negative-size one.
QRect ToQRect(const RectI& r)
{
    return QRect(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
}

// Clamps only while the range is ordered, since std::clamp with minimum above maximum is
// undefined. For example, value 15 in 0..10 becomes 10. With minimum 20 and maximum 10 the value
// is left as it is.
void ClampValue(ViewRec* rec)
{
    if (rec->minimum <= rec->maximum)
        rec->value = std::clamp(rec->value, rec->minimum, rec->maximum);
}

} // namespace

// Resolves a handle only if its target is live, is of kind View and has an owner record whose
// widget pointer is still set. Off the main thread it warns and fails. It does not reject a record
// that is being disposed; callers that care check disposing.
ViewRec* GetViewRec(ViewRef view, const char* caller)
{
    if (!IsMainThread()) {
        WarnOffMainThread(caller);
        return nullptr;
    }
    TargetRef t = reinterpret_cast<TargetRef>(view);
    TargetKind kind;
    if (!GetTargetKind(t, &kind) || kind != TargetKind::View)
        return nullptr;
    auto* rec = static_cast<ViewRec*>(GetTargetOwner(t));
    return rec && rec->widget ? rec : nullptr;
}

// Looks up exactly this widget, without climbing to its parents.
ViewRec* ViewRecOfWidget(const QWidget* widget)
{
    return Views().value(widget, nullptr);
}

bool IsDeadWidget(const QWidget* widget)
{
    return Dead().contains(widget);
}

void MarkDeadWidget(QWidget* widget)
{
    Dead().insert(widget);
}

// Climbs through parents but stops at a window, so a view inside a dialog never resolves to a view
// of another window. Meeting a dead widget, or a first registered ancestor that is being disposed,
// means the subtree is going away, so the result is null.
ViewRec* NearestViewRec(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (IsDeadWidget(w))
            return nullptr;
        if (ViewRec* rec = ViewRecOfWidget(w))
            return rec->disposing ? nullptr : rec;
    }
    return nullptr;
}

// Records the widget's current geometry as lastFrame, so the first later move or resize is
// compared with the real starting frame. The destroyed() connection ensures a widget that Qt
// deletes with its parent drops its record.
ViewRef RegisterView(QWidget* widget, TargetRef parentTarget, ViewId id, OSType kind)
{
    TargetRef t = CreateTarget(TargetKind::View, parentTarget);
    if (!t)
        return nullptr;
    auto* rec = new ViewRec;
    rec->target = t;
    rec->widget = widget;
    rec->id = id;
    rec->kind = kind;
    rec->lastFrame = ToRect(widget->geometry());
    rec->haveFrame = true;
    SetTargetOwner(t, rec);
    Views().insert(widget, rec);
    QObject::connect(widget, &QObject::destroyed, Watcher(), OnWidgetDestroyed);
    return ViewRefOf(rec);
}

// Refuses a widget that already has a record, so each widget belongs to at most one view. Parent
// and geometry are set before registering, so lastFrame holds the final frame. raise makes the new
// view the frontmost, first in GetSubviews. If this fails, the caller still owns the widget.
ViewRef CreateViewForWidget(QWidget* widget, ViewRef parent, const RectI& frame, ViewId id, OSType kind)
{
    if (!widget || !CheckMainThread("CreateViewForWidget"))
        return nullptr;
    ViewRec* p = GetViewRec(parent);
    if (!p || p->disposing || Views().contains(widget))
        return nullptr;
    widget->setParent(p->widget);
    widget->setGeometry(ToQRect(frame));
    ViewRef ref = RegisterView(widget, p->target, id, kind);
    if (!ref)
        return nullptr;
    widget->raise();
    widget->setVisible(true);
    return ref;
}

// disposing is set first, so re-entry from a handler or the recursion returns at once, and
// IsViewValid and NearestViewRec already treat the view as gone. The view's own dispose event goes
// out before its children are torn down, so its handler still sees the whole subtree.
void DisposeViewTree(ViewRec* rec, bool deleteWidget)
{
    if (!rec || rec->disposing)
        return;
    rec->disposing = true;
    ViewRef ref = ViewRefOf(rec);
    EventPtr e = Event::Create(kEventClassControl, kEventControlDispose);
    e->Set(kParamDirectObject, kTypeView, ref);
    SendEvent(*e, rec->target, kSendDontPropagate);
    // The handler may have deleted the widget outright, which already
    // dropped the record.
    if (GetViewRec(ref) != rec)
        return;
    // Children are disposed depth first, each with its widget scheduled for deletion.
    for (ViewRef child : GetSubviews(ref))
        DisposeViewTree(GetViewRec(child), true);
    // Unmapping the widget and marking it dead before the record is freed means any event that
    // reaches it before the deferred deletion finds no view.
    QWidget* w = rec->widget;
    if (w) {
        Views().remove(w);
        MarkDeadWidget(w);
    }
    DestroyTarget(rec->target);
    delete rec;
    if (w && deleteWidget) {
        // The widget may be the one whose event is being handled right now.
        w->hide();
        w->deleteLater();
    }
}

// The bounding rect always goes with the event. The separate rects are added only when the region
// has any, so a handler can skip the gap between two distant dirty strips that share one bounding
// rect.
Status SendDrawEvent(ViewRec* rec, QPainter& painter, const QRegion& update)
{
    ViewRef ref = ViewRefOf(rec);
    EventPtr e = Event::Create(kEventClassControl, kEventControlDraw);
    e->Set(kParamDirectObject, kTypeView, ref);
    e->Set(kParamDrawContext, kTypePainter, RefFromPainter(&painter));
    e->Set(kParamUpdateRect, kTypeIntRect, ToRect(update.boundingRect()));
    std::vector<RectI> rects;
    rects.reserve(size_t(update.rectCount()));
    for (const QRect& r : update)
        rects.push_back(ToRect(r));
    if (!rects.empty())
        e->SetParam(kParamUpdateRegion, kTypeIntRectList, rects.data(), rects.size() * sizeof(RectI));
    // A drawing context belongs to exactly one view: the event does not
    // climb to views that would paint with another view's painter.
    return SendEvent(*e, rec->target, kSendDontPropagate);
}

QWidget* WidgetOfView(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec ? rec->widget.data() : nullptr;
}

} // namespace bridge

using namespace bridge;

// The parent is checked before the pane is allocated. The pane is created parentless for
// CreateViewForWidget to reparent, and it is deleted here if no view took it.
ViewRef CreateUserPane(ViewRef parent, const RectI& frame, ViewId id, OSType kind)
{
    if (!CheckMainThread("CreateUserPane"))
        return nullptr;
    ViewRec* p = GetViewRec(parent);
    if (!p || p->disposing)
        return nullptr;
    auto* pane = new PaneWidget(nullptr);
    ViewRef ref = CreateViewForWidget(pane, parent, frame, id, kind);
    if (!ref)
        delete pane;
    return ref;
}

// The root view is refused. Every other view is disposed with its subtree, and its widget is
// deleted later.
Status DisposeView(ViewRef view)
{
    if (!CheckMainThread("DisposeView"))
        return kErrWrongThread;
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    if (rec->kind == kViewKindRoot)
        return kErrBadArgument; // the window's own; DisposeWindow removes it
    DisposeViewTree(rec, true);
    return kNoErr;
}

// Returns false for a view that is in the middle of being disposed, even though GetViewRec would
// still return its record.
bool IsViewValid(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec && !rec->disposing;
}

// A view handle and its target handle are the same pointer value. This checks only the target's
// kind, not whether a widget is attached, and works off the main thread.
TargetRef ViewTarget(ViewRef view)
{
    TargetRef t = reinterpret_cast<TargetRef>(view);
    TargetKind kind;
    return GetTargetKind(t, &kind) && kind == TargetKind::View ? t : nullptr;
}

// Stricter than ViewTarget: it needs a live record with a widget, and the main thread.
ViewRef ViewFromTarget(TargetRef target)
{
    ViewRef ref = reinterpret_cast<ViewRef>(target);
    return GetViewRec(ref) ? ref : nullptr;
}

WindowRef GetViewWindow(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return nullptr;
    WindowRec* w = WindowRecOfWidget(rec->widget);
    return w ? WindowRefOf(w) : nullptr;
}

// A view whose widget is a window has no superview. Otherwise the nearest registered ancestor is
// returned, skipping unregistered Qt widgets in between.
ViewRef GetSuperview(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec || rec->widget->isWindow())
        return nullptr;
    ViewRec* parent = NearestViewRec(rec->widget->parentWidget());
    return parent ? ViewRefOf(parent) : nullptr;
}

// Lists only registered direct child widgets. A view nested inside an unregistered child widget is
// not listed.
std::vector<ViewRef> GetSubviews(ViewRef view)
{
    std::vector<ViewRef> out;
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return out;
    // Qt keeps children in stacking order, the topmost last; views are
    // listed front to back.
    const QObjectList& children = rec->widget->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (!(*it)->isWidgetType())
            continue;
        ViewRec* child = ViewRecOfWidget(static_cast<QWidget*>(*it));
        if (child && !child->disposing)
            out.push_back(ViewRefOf(child));
    }
    return out;
}

// Root and content views cannot be moved. The target parent is changed first, so a move into the
// view's own subtree fails before any widget is touched.
Status AddSubview(ViewRef parent, ViewRef view)
{
    if (!CheckMainThread("AddSubview"))
        return kErrWrongThread;
    ViewRec* p = GetViewRec(parent);
    ViewRec* rec = GetViewRec(view);
    if (!p || !rec)
        return Gone();
    if (rec->kind == kViewKindRoot || rec->kind == kViewKindContent)
        return kErrBadArgument;
    // Refuses a parent inside the view's own subtree.
    if (Status s = SetTargetParent(rec->target, p->target))
        return s;
    QWidget* w = rec->widget;
    const QRect frame = w->geometry();
    const bool hidden = w->isHidden();
    // setParent hides the widget, so its hidden state is captured beforehand and shown again only
    // if it was not hidden. The frame keeps its numbers, which are now in the new parent's
    // coordinates.
    w->setParent(p->widget);
    w->setGeometry(frame);
    w->raise();
    if (!hidden)
        w->show();
    return kNoErr;
}

// Searches depth first in pre-order, front to back, so with duplicate ids the root, then the
// frontmost branch, wins.
ViewRef FindViewById(ViewRef root, ViewId id)
{
    ViewRec* rec = GetViewRec(root);
    if (!rec)
        return nullptr;
    if (rec->id == id)
        return root;
    for (ViewRef child : GetSubviews(root))
        if (ViewRef found = FindViewById(child, id))
            return found;
    return nullptr;
}

Status SetViewId(ViewRef view, ViewId id)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    rec->id = id;
    return kNoErr;
}

// A handle that does not resolve yields a default ViewId.
ViewId GetViewId(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec ? rec->id : ViewId{};
}

OSType GetViewKind(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec ? rec->kind : 0;
}

// Windows are refused. The pending flags are cleared before the events are sent, so Qt does not
// deliver the same move or resize again when the widget shows.
Status SetViewFrame(ViewRef view, const RectI& frame)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    if (rec->widget->isWindow())
        return kErrBadArgument; // a window's bounds are SetWindowBounds'
    QWidget* w = rec->widget;
    const QRect old = w->geometry();
    w->setGeometry(ToQRect(frame));
    // Qt keeps the move and resize of a hidden widget until it shows; a
    // view's bounds-changed event does not wait for that.
    if (!w->isVisible() && w->geometry() != old) {
        if (w->testAttribute(Qt::WA_PendingMoveEvent)) {
            w->setAttribute(Qt::WA_PendingMoveEvent, false);
            QMoveEvent move(w->pos(), old.topLeft());
            QCoreApplication::sendEvent(w, &move);
        }
        if (w->testAttribute(Qt::WA_PendingResizeEvent)) {
            w->setAttribute(Qt::WA_PendingResizeEvent, false);
            QResizeEvent resize(w->size(), old.size());
            QCoreApplication::sendEvent(w, &resize);
        }
    }
    return kNoErr;
}

RectI GetViewFrame(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec ? ToRect(rec->widget->geometry()) : RectI{};
}

Status SetViewVisible(ViewRef view, bool visible)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    if (rec->widget->isWindow())
        return kErrBadArgument;
    rec->widget->setVisible(visible);
    return kNoErr;
}

Status SetViewToolTip(ViewRef view, const std::string& text)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    rec->widget->setToolTip(QString::fromStdString(text));
    return kNoErr;
}

std::string GetViewToolTip(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec ? rec->widget->toolTip().toStdString() : std::string();
}

Status SetViewAccessibleName(ViewRef view, const std::string& name)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    const QString text = QString::fromStdString(name);
    if (rec->widget->accessibleName() != text)
        rec->widget->setAccessibleName(text);
    return kNoErr;
}

std::string GetViewAccessibleName(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec ? rec->widget->accessibleName().toStdString() : std::string();
}

Status SetViewObjectName(ViewRef view, const std::string& name)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    rec->widget->setObjectName(QString::fromStdString(name));
    return kNoErr;
}

std::string GetViewObjectName(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec ? rec->widget->objectName().toStdString() : std::string();
}

Status SetViewAccessibleParts(ViewRef view, const std::vector<AccessiblePart>& parts)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    if (rec->parts == parts)
        return kNoErr;
    rec->parts = parts;
    // A screen reader reads the parts' names as the view's description,
    // the current one marked.
    QString description;
    for (const AccessiblePart& p : parts) {
        if (!description.isEmpty())
            description += QLatin1Char('\n');
        description += QString::fromStdString(p.name);
        if (p.current)
            description += QLatin1String(" *");
    }
    rec->widget->setAccessibleDescription(description);
    return kNoErr;
}

std::vector<AccessiblePart> GetViewAccessibleParts(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec ? rec->parts : std::vector<AccessiblePart>();
}

// Visible relative to its own window: true when the view and its ancestors are not hidden, even
// while the window itself is not shown.
bool IsViewVisible(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec && rec->widget->isVisibleTo(rec->widget->window());
}

// Looks only at the view's own hidden flag, ignoring its ancestors.
bool IsViewLatentlyVisible(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec && !rec->widget->isHidden();
}

Status SetViewEnabled(ViewRef view, bool enabled)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    rec->widget->setEnabled(enabled);
    return kNoErr;
}

bool IsViewEnabled(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    return rec && rec->widget->isEnabled();
}

// With a control attached, the control owns the value and range. Otherwise the value is stored on
// the record and clamped to the range.
Status SetViewValue(ViewRef view, int32_t value)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    if (rec->control) {
        rec->control->SetValue(value);
        return kNoErr;
    }
    rec->value = value;
    ClampValue(rec);
    return kNoErr;
}

// Order matters for plain views. With range 0..10 and value 5, setting minimum 50 leaves 5 because
// the range is inverted. A following SetViewMaximum(100) then clamps it to 50.
Status SetViewMinimum(ViewRef view, int32_t minimum)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    if (rec->control) {
        rec->control->SetMinimum(minimum);
        return kNoErr;
    }
    rec->minimum = minimum;
    ClampValue(rec);
    return kNoErr;
}

Status SetViewMaximum(ViewRef view, int32_t maximum)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    if (rec->control) {
        rec->control->SetMaximum(maximum);
        return kNoErr;
    }
    rec->maximum = maximum;
    ClampValue(rec);
    return kNoErr;
}

int32_t GetViewValue(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return 0;
    return rec->control ? rec->control->Value() : rec->value;
}

int32_t GetViewMinimum(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return 0;
    return rec->control ? rec->control->Minimum() : rec->minimum;
}

int32_t GetViewMaximum(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return 0;
    return rec->control ? rec->control->Maximum() : rec->maximum;
}

Status SetViewProperty(ViewRef view, OSType creator, OSType tag, const void* data, size_t size)
{
    ViewRec* rec = GetViewRec(view);
    return rec ? SetTargetProperty(rec->target, creator, tag, data, size) : Gone();
}

Status GetViewProperty(ViewRef view, OSType creator, OSType tag, void* out, size_t capacity, size_t* actualSize)
{
    ViewRec* rec = GetViewRec(view);
    return rec ? GetTargetProperty(rec->target, creator, tag, out, capacity, actualSize) : Gone();
}

Status RemoveViewProperty(ViewRef view, OSType creator, OSType tag)
{
    ViewRec* rec = GetViewRec(view);
    return rec ? RemoveTargetProperty(rec->target, creator, tag) : Gone();
}

// Off the main thread the request is posted rather than applied. On it, a given rect is marked and
// also noted as a small update, which PaintSmallUpdatesNow can paint at once.
Status SetViewNeedsDisplay(ViewRef view, const RectI* rect)
{
    if (!IsMainThread())
        return PostViewInvalidation(view, rect);
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return kErrTargetGone;
    if (rect) {
        const QRect area = ToQRect(*rect);
        rec->widget->update(area);
        NoteSmallUpdate(rec->widget, area);
    } else {
        rec->widget->update();
    }
    return kNoErr;
}

// Paints the view synchronously, rather than marking it for a later pass.
Status RenderView(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return kErrTargetGone;
    rec->widget->repaint();
    return kNoErr;
}

// Does nothing while the view's window is not visible.
Status RenderViewUpdates(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return kErrTargetGone;
    // The marks of a window's widgets are its repaint manager's, with one
    // update request posted to the window: taken now, it paints them.
    QWidget* top = rec->widget->window();
    if (top && top->isVisible())
        QCoreApplication::sendPostedEvents(top, QEvent::UpdateRequest);
    return kNoErr;
}

// Does nothing off the main thread.
void PaintSmallUpdatesNow()
{
    if (IsMainThread())
        bridge::PaintNotedNow();
}

Status SetKeyboardFocus(ViewRef view)
{
    ViewRec* rec = GetViewRec(view);
    if (!rec)
        return Gone();
    rec->widget->setFocus(Qt::OtherFocusReason);
    // A text field that a window about to open gives the keyboard shows its
    // text selected, as when the user tabs into it: what is typed first
    // replaces the text (a new tab name, a host), it is not added to the
    // end of it. A field of a window already open keeps its caret.
    QLineEdit* edit = qobject_cast<QLineEdit*>(rec->widget.data());
    if (auto* combo = qobject_cast<QComboBox*>(rec->widget.data()); combo && combo->isEditable())
        edit = combo->lineEdit();
    if (edit && !edit->window()->isVisible())
        edit->selectAll();
    return kNoErr;
}

// The focused widget may be an unregistered inner widget, such as an editable combo box's line
// edit. It is resolved to the nearest registered ancestor within the window.
ViewRef GetKeyboardFocus(WindowRef window)
{
    QWidget* top = WidgetOfWindow(window);
    QWidget* focus = top ? top->focusWidget() : nullptr;
    ViewRec* rec = focus ? NearestViewRec(focus) : nullptr;
    return rec ? ViewRefOf(rec) : nullptr;
}

// A null or gone side stands for the content view of the other side's window. The conversion
// passes through global coordinates, and the point comes back unchanged when neither side
// resolves. For example, a view at (10, 20) in the content view maps its point (5, 5) to (15, 25).
PointI ConvertViewPoint(PointI point, ViewRef from, ViewRef to)
{
    ViewRec* f = GetViewRec(from);
    ViewRec* t = GetViewRec(to);
    auto content = [](ViewRec* other) -> QWidget* {
        WindowRec* w = other ? WindowRecOfWidget(other->widget) : nullptr;
        return w ? WidgetOfView(w->content) : nullptr;
    };
    QWidget* fw = f ? f->widget.data() : content(t);
    QWidget* tw = t ? t->widget.data() : content(f);
    if (!fw || !tw)
        return point;
    QPoint p = tw->mapFromGlobal(fw->mapToGlobal(QPoint(point.x, point.y)));
    return PointI{p.x(), p.y()};
}

} // namespace plat
