#include "platform/events/fdwatch.h"

#include "platform/events/application.h"
#include "platform/events/queue.h"

#include <QGuiApplication>
#include <QObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <xcb/xcb.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace plat {

struct OpaqueFdWatch {
    QSocketNotifier* Notifier = nullptr;
    int Fd = -1;
    std::shared_ptr<std::function<void()>> Fn;
};

namespace {

// The key deliveries under way, innermost last (a key's handler may run a
// loop in which another key is delivered).
std::vector<TypedKeyScope::After*>& Deliveries()
{
    static auto* deliveries = new std::vector<TypedKeyScope::After*>;
    return *deliveries;
}

// Sends the X server what the toolkit has asked of it so far (nothing
// elsewhere).
void FlushWindowSystem()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection())
        xcb_flush(x11->connection());
}

} // namespace

FdWatchRef WatchReadable(int fd, std::function<void()> fn)
{
    if (fd < 0 || !fn || !IsMainThread() || !IsApplicationRunning())
        return nullptr;
    auto* watch = new OpaqueFdWatch;
    watch->Fd = fd;
    watch->Fn = std::make_shared<std::function<void()>>(std::move(fn));
    watch->Notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(watch->Notifier, &QSocketNotifier::activated, watch->Notifier,
                     [fn = watch->Fn] { (*fn)(); });
    return watch;
}

void RemoveFdWatch(FdWatchRef watch)
{
    if (!watch)
        return;
    for (TypedKeyScope::After* d : Deliveries())
        if (d->Watch == watch)
            *d = TypedKeyScope::After{};
    watch->Notifier->setEnabled(false);
    // Deleted once the loop is back: fn may be running now.
    watch->Notifier->deleteLater();
    delete watch;
}

bool AwaitAfterKey(FdWatchRef watch, int ms, std::function<void()> missed)
{
    if (!watch || Deliveries().empty() || !IsMainThread())
        return false;
    TypedKeyScope::After& d = *Deliveries().back();
    d.Watch = watch;
    d.Ms = std::max(ms, 0);
    d.Missed = std::move(missed);
    return true;
}

TypedKeyScope::TypedKeyScope()
{
    if (IsMainThread())
        Deliveries().push_back(&after_);
}

TypedKeyScope::~TypedKeyScope()
{
    std::vector<After*>& deliveries = Deliveries();
    auto const own = std::find(deliveries.begin(), deliveries.end(), &after_);
    if (own == deliveries.end())
        return;
    deliveries.erase(own);
    OpaqueFdWatch* const watch = after_.Watch;
    if (!watch)
        return;
    // What the toolkit asked of the window system for the key (its note of
    // the user's time) goes out now, while the echo travels, and not ahead
    // of the echo's picture: the server would answer it first.
    FlushWindowSystem();
    // The wait itself: no loop runs, so nothing ends the watch meanwhile.
    pollfd p{watch->Fd, POLLIN, 0};
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(after_.Ms);
    int n;
    for (;;) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        n = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (n >= 0 || errno != EINTR)
            break;
    }
    if (n > 0) {
        // fn may end the watch: it runs from its own copy.
        std::shared_ptr<std::function<void()>> const fn = watch->Fn;
        (*fn)();
    } else if (after_.Missed) {
        after_.Missed();
    }
}

struct OpaqueFileWatch {
    int Fd = -1;
    FdWatchRef Watch = nullptr;
    std::string Name;
    std::function<void()> Fn;
};

namespace {

void FileWatchInput(OpaqueFileWatch* w)
{
    bool changed = false;
    bool lost = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t const n = read(w->Fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            auto const* event = reinterpret_cast<inotify_event const*>(buffer + at);
            if (event->len > 0 && w->Name == event->name)
                changed = true;
            // Notices lost: any of them may have been the file's.
            if (event->mask & IN_Q_OVERFLOW)
                changed = true;
            // The folder is gone (or no longer watched): nothing more comes.
            if (event->mask & IN_IGNORED)
                lost = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (lost) {
        RemoveFdWatch(w->Watch);
        w->Watch = nullptr;
    }
    if (changed || lost) {
        // fn may end the watch: it runs from a copy, and last.
        std::function<void()> const fn = w->Fn;
        fn();
    }
}

} // namespace

FileWatchRef WatchFile(std::string const& path, std::function<void()> fn)
{
    size_t const slash = path.rfind('/');
    if (!fn || slash == std::string::npos || slash + 1 == path.size() || !IsMainThread() || !IsApplicationRunning())
        return nullptr;
    int const fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string const folder = slash == 0 ? "/" : path.substr(0, slash);
    uint32_t const mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;
    if (inotify_add_watch(fd, folder.c_str(), mask) < 0) {
        close(fd);
        return nullptr;
    }
    auto* w = new OpaqueFileWatch;
    w->Fd = fd;
    w->Name = path.substr(slash + 1);
    w->Fn = std::move(fn);
    w->Watch = WatchReadable(fd, [w] { FileWatchInput(w); });
    if (!w->Watch) {
        close(fd);
        delete w;
        return nullptr;
    }
    return w;
}

bool FileWatchActive(FileWatchRef watch)
{
    return watch && watch->Watch;
}

void RemoveFileWatch(FileWatchRef watch)
{
    if (!watch)
        return;
    RemoveFdWatch(watch->Watch);
    close(watch->Fd);
    delete watch;
}

} // namespace plat
