// Small paints: painted in the turn of the change that asked for them, and
// the window system's copy of them waited for ahead of time.
//
// A small area a task of the queue marks for repainting (the received
// data's notice drawing a typed key's echo) has its window's update request
// taken once the queue's batch is done, instead of in a later turn of the
// loop behind whatever else waits there (NoteSmallUpdate, PaintNotedNow).
//
// On X11 a window's pixels reach the server from a shared memory image.
// Before Qt paints into a part of that image that the server may still be
// reading (any part it was asked to copy since it was last waited for), it
// waits for the server to have caught up: a round trip to the server at the
// start of that paint. A typed key and its echo are two small paints of the
// same cells (the cursor's) a fraction of a millisecond apart, and the next
// key's echo paints where this one's did, so each echo's paint paid that
// round trip first.
//
// Here, after the first paint cycle that follows a key typed, and after the
// cycle of a batch's small paint while the key's echo is due (the echo's),
// the wait is done as soon as the cycle has ended, while the key travels to
// the host and back or the main thread waits for the next key: the echo's
// paint then starts at once. Every other paint (a timer's: the status
// line's lights, its clock, a blinking cursor, also when a batch of the
// queue marks it; output nobody typed for) is left to Qt, whose wait comes only when a later paint
// really touches what the server was asked to copy: waited for at once,
// such a paint held the main thread for a round trip (a millisecond on a
// busy server) at a moment a key or its echo could arrive, where its later
// wait, if any, finds the server long done. Large paints (a screen
// scrolling under a stream of output) are never waited for early: the
// server is still copying them, and the main thread has better things to
// do than wait for it.
#include "platform/events/bridge_qt.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace plat::bridge {
namespace {

// The most pixels a cycle may paint for its copy to be waited for early.
constexpr long long kSmallPaint = 256 * 256;
// How long after a key its echo is awaited at most.
constexpr std::chrono::milliseconds kEchoDue{500};

struct Painted {
    QPointer<QWidget> window;
    QRegion region;
    bool large = false;
};

// Where a widget's painting goes (the window's backing store, or an image
// a widget is rendered into): the widget's own, protected, answer.
struct RedirectionOf : QWidget {
    using QWidget::redirected;
};

struct PaintSync {
    std::vector<Painted> windows; // painted in the cycles to wait for
    bool posted = false;
    bool noting = false;   // PaintNotedNow runs the cycles: it syncs after them
    bool keyTyped = false; // the next cycle is waited for (NoteKeyTyped)
    // A key was typed and no batch's small paint has been waited for since
    // (its echo's), for a while at most: a key without an echo does not
    // leave the next light's paint waited for.
    bool echoDue = false;
    std::chrono::steady_clock::time_point echoDueUntil;
    int enabled = -1;    // not known yet
};

PaintSync& State()
{
    static PaintSync state;
    return state;
}

long long Area(const QRegion& region)
{
    long long area = 0;
    for (const QRect& r : region)
        area += static_cast<long long>(r.width()) * r.height();
    return area;
}

// After the cycle: waits for the server's copy of every window painted
// little. Begin and end painting without painting anything on the region
// just painted: the backing store waits for the server where the region
// meets what it was last asked to copy, and nothing else changes, since the
// region's pixels are the ones just painted.
void SyncPainted()
{
    PaintSync& s = State();
    std::vector<Painted> windows;
    windows.swap(s.windows);
    s.posted = false;
    s.keyTyped = false;
    for (const Painted& p : windows) {
        QWidget* top = p.window.data();
        if (!top || !top->isVisible() || p.large || p.region.isEmpty())
            continue;
        QBackingStore* store = top->backingStore();
        if (!store)
            continue;
        store->beginPaint(p.region);
        store->endPaint();
    }
}

// Windows with a small update marked in the present batch of the queue.
std::vector<QPointer<QWidget>>& Noted()
{
    static auto* noted = new std::vector<QPointer<QWidget>>;
    return *noted;
}

} // namespace

void NoteSmallUpdate(QWidget* widget, const QRect& area)
{
    const QRect inside = area & widget->rect();
    if (inside.isEmpty() || static_cast<long long>(inside.width()) * inside.height() > kSmallPaint ||
        !widget->isVisible())
        return;
    QWidget* top = widget->window();
    std::vector<QPointer<QWidget>>& noted = Noted();
    for (const QPointer<QWidget>& w : noted)
        if (w == top)
            return;
    noted.emplace_back(top);
}

void PaintNotedNow()
{
    std::vector<QPointer<QWidget>>& noted = Noted();
    if (noted.empty())
        return;
    std::vector<QPointer<QWidget>> windows;
    windows.swap(noted);
    // The window's update request, posted by the update, is taken now: its
    // repaint manager paints what is dirty and hands it to the window
    // system. A large area marked meanwhile is painted with it, as it
    // would have been in the next turn. The cycles end here, so their
    // copies are waited for here too, without a posted call (each post
    // from the main thread to itself is a write to the loop's wake-up
    // descriptor, made while the echo's paint is under way). Only an
    // echo's: other paints are left to Qt's own wait.
    PaintSync& s = State();
    if (s.echoDue && std::chrono::steady_clock::now() > s.echoDueUntil)
        s.echoDue = false;
    const bool outer = !s.noting;
    s.noting = s.noting || s.echoDue;
    for (const QPointer<QWidget>& top : windows)
        if (top && top->isVisible())
            QCoreApplication::sendPostedEvents(top.data(), QEvent::UpdateRequest);
    if (!outer || !s.noting)
        return;
    s.noting = false;
    if (!s.windows.empty() && !s.posted) {
        s.echoDue = false;
        SyncPainted();
    }
}

void NotePaint(QWidget* widget, const QRegion& region)
{
    PaintSync& s = State();
    if (!s.noting && !s.keyTyped)
        return; // left to Qt
    if (s.enabled < 0)
        s.enabled = QGuiApplication::platformName() == QLatin1String("xcb") ? 1 : 0;
    if (!s.enabled || region.isEmpty())
        return;
    QWidget* top = widget->window();
    if (!top || top->testAttribute(Qt::WA_TranslucentBackground))
        return; // beginning a paint there would clear the region
    // Only what goes to the window's backing store: a widget rendered into
    // an image (a thumbnail, a menu's picture) is not the window's paint.
    QBackingStore* store = top->backingStore();
    if (!store || (widget->*(&RedirectionOf::redirected))(nullptr) != store->paintDevice())
        return;
    Painted* entry = nullptr;
    for (Painted& p : s.windows)
        if (p.window == top)
            entry = &p;
    if (!entry) {
        s.windows.push_back(Painted{top, QRegion()});
        entry = &s.windows.back();
    }
    if (!entry->large) {
        // A large paint on its own is known as one before any region is made.
        if (Area(region) > kSmallPaint) {
            entry->large = true;
            entry->region = QRegion();
        } else {
            entry->region += widget == top ? region : region.translated(widget->mapTo(top, QPoint(0, 0)));
            entry->large = Area(entry->region) > kSmallPaint;
        }
    }
    if (s.posted || s.noting)
        return;
    s.posted = true;
    QMetaObject::invokeMethod(qApp, &SyncPainted, Qt::QueuedConnection);
}

void NoteKeyTyped()
{
    PaintSync& s = State();
    s.keyTyped = true;
    s.echoDue = true;
    s.echoDueUntil = std::chrono::steady_clock::now() + kEchoDue;
}

// On X11 a window's image lies in memory shared with the server, made when
// the window is first painted, and that first paint writes every pixel of
// it, faulting its pages in one by one (some 300 for a terminal of 80 x 24,
// each tens of microseconds on a virtual machine). Here the store is sized
// as its first paint would size it, and its pages are made present by one
// call, in a fraction of that time: from the window's showing to its first
// paint done some 16 ms instead of 18 (medians of 32 starts). A kernel
// without that call (before 5.14) leaves the pages to the paint, as before.
QSize PrepareFirstPaint(QWidget* window)
{
    if (!window || !window->isWindow())
        return QSize();
    QBackingStore* store = window->backingStore();
    if (!store || store->size().isValid())
        return QSize();
    store->resize(window->size());
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return QSize();
    const auto* image = static_cast<const QImage*>(device);
    if (image->isNull())
        return QSize();
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(image->constBits()) & ~(page - 1);
    const uintptr_t end =
        (reinterpret_cast<uintptr_t>(image->constBits()) + static_cast<uintptr_t>(image->sizeInBytes()) + page - 1) &
        ~(page - 1);
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    return image->size();
}

} // namespace plat::bridge
