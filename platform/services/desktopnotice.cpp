#include "platform/services/desktopnotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdlib>

namespace plat {
namespace {

// The connection of the address last used; a new address drops it.
struct BUS {
    QString Address;
    QString Name;
    int Serial = 0;
};

BUS& Bus()
{
    static BUS bus;
    return bus;
}

// The connection to the session bus named now; null when there is none.
bool Connect(QDBusConnection* out)
{
    char const* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    QString const address = env ? QString::fromUtf8(env) : QString();
    BUS& bus = Bus();
    if (address.isEmpty()) {
        if (!bus.Name.isEmpty())
            QDBusConnection::disconnectFromBus(bus.Name);
        bus = BUS{QString(), QString(), bus.Serial};
        return false;
    }
    if (address != bus.Address || bus.Name.isEmpty()) {
        if (!bus.Name.isEmpty())
            QDBusConnection::disconnectFromBus(bus.Name);
        bus.Address = address;
        bus.Name = QStringLiteral("qor-notices-%1").arg(++bus.Serial);
        QDBusConnection::connectToBus(address, bus.Name);
    }
    QDBusConnection connection(bus.Name);
    if (!connection.isConnected()) {
        // Tried again with the next notice.
        QDBusConnection::disconnectFromBus(bus.Name);
        bus.Name.clear();
        return false;
    }
    *out = connection;
    return true;
}

} // namespace

bool SendDesktopNotice(DesktopNotice const& notice, std::function<void(uint32_t id)> done)
{
    QDBusConnection connection(QString{});
    if (!Connect(&connection))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QString::fromStdString(notice.app) << static_cast<uint>(notice.replaces) << QString()
         << QString::fromStdString(notice.summary) << QString::fromStdString(notice.body) << QStringList()
         << QVariantMap() << static_cast<int>(notice.timeoutMs);
    // A service that does not answer must not hold anything up: the
    // answer is waited for at most 5 s, outside the caller.
    QDBusPendingCall pending = connection.asyncCall(call, 5000);
    auto* watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [done](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        uint32_t const id = reply.isValid() && !reply.isError() ? reply.value() : 0;
        w->deleteLater();
        if (done)
            done(id);
    });
    return true;
}

} // namespace plat
