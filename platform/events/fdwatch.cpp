#include "platform/events/fdwatch.h"

#include "platform/events/application.h"
#include "platform/events/queue.h"

#include <QObject>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

namespace plat {

struct OpaqueFdWatch {
    QSocketNotifier* Notifier = nullptr;
};

FdWatchRef WatchReadable(int fd, std::function<void()> fn)
{
    if (fd < 0 || !fn || !IsMainThread() || !IsApplicationRunning())
        return nullptr;
    auto* watch = new OpaqueFdWatch;
    watch->Notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(watch->Notifier, &QSocketNotifier::activated, watch->Notifier, [fn = std::move(fn)] { fn(); });
    return watch;
}

void RemoveFdWatch(FdWatchRef watch)
{
    if (!watch)
        return;
    watch->Notifier->setEnabled(false);
    // Deleted once the loop is back: fn may be running now.
    watch->Notifier->deleteLater();
    delete watch;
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
