#include "platform/events/fdwatch.h"

#include "platform/events/application.h"
#include "platform/events/queue.h"

#include <QObject>
#include <QSocketNotifier>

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

} // namespace plat
