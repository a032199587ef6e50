#include "platform/services/scriptbus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <clocale>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace plat {
namespace {

QString Q(char const* s)
{
    return QString::fromLatin1(s);
}

QString ErrorName(char const* name)
{
    return Q(kScriptBusErrorPrefix) + Q(name);
}

void Log(char const* format, QString const& a = QString(), QString const& b = QString())
{
    if (std::getenv("QOR_SCRIPTBUS_TRACE"))
        std::fprintf(stderr, format, a.toUtf8().constData(), b.toUtf8().constData());
}

// Qt adds the standard interfaces (Properties, Introspectable, Peer).
char const kIntrospection[] = R"(  <interface name="com.tarvo.Qor.Scripting">
    <method name="StartConversation">
      <arg name="window" type="i" direction="in"/>
      <arg name="session" type="i" direction="in"/>
      <arg name="debug" type="b" direction="in"/>
    </method>
    <method name="EndConversation"/>
    <method name="Perform">
      <arg name="command" type="s" direction="in"/>
      <arg name="args" type="as" direction="in"/>
      <arg name="result" type="s" direction="out"/>
      <arg name="rc" type="i" direction="out"/>
    </method>
    <method name="Subroutine">
      <arg name="name" type="s" direction="in"/>
      <arg name="args" type="as" direction="in"/>
      <arg name="result" type="s" direction="out"/>
    </method>
    <method name="AsyncResult">
      <arg name="result" type="s" direction="out"/>
    </method>
    <property name="Val1" type="s" access="readwrite"/>
    <property name="Val2" type="s" access="readwrite"/>
    <property name="Val3" type="i" access="readwrite"/>
    <property name="Trinket" type="i" access="readwrite"/>
  </interface>
)";

class SERVICEOBJECT;

struct SERVICE {
    QString ConnectionName;
    ScriptBusHandlers Handlers;
    SERVICEOBJECT* Object = nullptr;
    QDBusServiceWatcher* Watcher = nullptr;
    // The callers with unanswered tokens, and how many each holds.
    std::map<QString, int> Watched;
    int Trinket = 888;
    QString UniqueName;

    QDBusConnection Connection() const { return QDBusConnection(ConnectionName); }
    void Watch(QString const& caller);
    void Unwatch(QString const& caller);
};

std::shared_ptr<SERVICE>& Current()
{
    static std::shared_ptr<SERVICE> service;
    return service;
}

// The answer of one call, kept as long as the program needs.
class REPLYTOKEN final : public ScriptReply {
public:
    REPLYTOKEN(std::shared_ptr<SERVICE> const& service, QDBusMessage const& call, ScriptRequest::KIND kind)
        : Service(service), Call(call), Kind(kind)
    {
    }
    ~REPLYTOKEN() override
    {
        if (!Done)
            Answer("-1", -1);
    }

    std::string Caller() const override { return Call.service().toStdString(); }

    void Answer(std::string const& utf8, int rc) override
    {
        if (Done)
            return;
        QDBusMessage reply = Call.createReply();
        if (Kind == ScriptRequest::PERFORM)
            reply << QString::fromStdString(utf8) << rc;
        else if (Kind == ScriptRequest::SUBROUTINE)
            reply << QString::fromStdString(utf8);
        Send(reply);
    }

    void Fail(std::string const& name, int number, std::string const& text) override
    {
        if (Done)
            return;
        QString message = QString::fromStdString(text);
        if (number != 0)
            message = QString::number(number) + QStringLiteral(": ") + message;
        Send(Call.createErrorReply(Q(kScriptBusErrorPrefix) + QString::fromStdString(name), message));
    }

    bool Answered() const override { return Done; }

    void Hold() override
    {
        std::shared_ptr<SERVICE> const service = Service.lock();
        if (Done || Watching || !service)
            return;
        Watching = true;
        service->Watch(Call.service());
    }

private:
    void Send(QDBusMessage const& reply)
    {
        Done = true;
        std::shared_ptr<SERVICE> const service = Service.lock();
        if (!service)
            return;
        service->Connection().send(reply);
        if (Watching)
            service->Unwatch(Call.service());
    }

    std::weak_ptr<SERVICE> Service;
    QDBusMessage Call;
    ScriptRequest::KIND Kind;
    bool Done = false;
    bool Watching = false;
};

void SERVICE::Watch(QString const& caller)
{
    if (caller.isEmpty() || !Watcher)
        return;
    if (Watched[caller]++ > 0)
        return;
    Watcher->addWatchedService(caller);
    // A caller that left before the watch took hold is found by asking.
    QDBusMessage ask = QDBusMessage::createMethodCall(Q("org.freedesktop.DBus"), Q("/org/freedesktop/DBus"),
                                                      Q("org.freedesktop.DBus"), Q("NameHasOwner"));
    ask << caller;
    auto* watcher = new QDBusPendingCallWatcher(Connection().asyncCall(ask));
    std::weak_ptr<SERVICE> self = Current();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [self, caller](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<bool> reply = *w;
        w->deleteLater();
        std::shared_ptr<SERVICE> service = self.lock();
        if (!service || !reply.isValid() || reply.value())
            return;
        auto it = service->Watched.find(caller);
        if (it != service->Watched.end() && it->second > 0 && service->Handlers.CallerGone)
            service->Handlers.CallerGone(caller.toStdString());
    });
}

void SERVICE::Unwatch(QString const& caller)
{
    auto it = Watched.find(caller);
    if (it == Watched.end())
        return;
    if (--it->second <= 0) {
        Watched.erase(it);
        if (Watcher)
            Watcher->removeWatchedService(caller);
    }
}

class SERVICEOBJECT final : public QDBusVirtualObject {
public:
    QString introspect(QString const&) const override { return QString::fromLatin1(kIntrospection); }

    bool handleMessage(QDBusMessage const& message, QDBusConnection const& connection) override
    {
        std::shared_ptr<SERVICE> const service = Current();
        if (!service || message.type() != QDBusMessage::MethodCallMessage)
            return false;
        QString const iface = message.interface();
        QString const member = message.member();
        Log("scriptbus: %s.%s\n", iface, member);
        if (iface == QLatin1String("org.freedesktop.DBus.Properties"))
            return Properties(*service, message, connection);
        if (!iface.isEmpty() && iface != Q(kScriptBusInterface))
            return false; // Introspectable and Peer: Qt's own
        QString const signature = message.signature();
        auto wrongArgs = [&](char const* want) {
            connection.send(message.createErrorReply(
                Q("org.freedesktop.DBus.Error.InvalidArgs"),
                QStringLiteral("%1 takes (%2), not (%3)").arg(member, Q(want), signature)));
            return true;
        };
        ScriptRequest request;
        if (member == QLatin1String("StartConversation")) {
            if (signature != QLatin1String("iib"))
                return wrongArgs("iib");
            request.Kind = ScriptRequest::START;
            QList<QVariant> const a = message.arguments();
            request.Window = a[0].toInt();
            request.Session = a[1].toInt();
            request.Debug = a[2].toBool();
        } else if (member == QLatin1String("EndConversation")) {
            if (!signature.isEmpty())
                return wrongArgs("");
            request.Kind = ScriptRequest::END;
        } else if (member == QLatin1String("Perform") || member == QLatin1String("Subroutine")) {
            if (signature != QLatin1String("sas"))
                return wrongArgs("sas");
            request.Kind = member == QLatin1String("Perform") ? ScriptRequest::PERFORM : ScriptRequest::SUBROUTINE;
            QList<QVariant> const a = message.arguments();
            request.Word = a[0].toString().toStdString();
            for (QString const& s : a[1].toStringList())
                request.Args.push_back(s.toStdString());
        } else if (member == QLatin1String("AsyncResult")) {
            if (!signature.isEmpty())
                return wrongArgs("");
            // Answered by a timer: the main thread goes on meanwhile.
            message.setDelayedReply(true);
            QString const name = service->ConnectionName;
            QDBusMessage const call = message;
            QTimer::singleShot(5000, Qt::PreciseTimer, [name, call] {
                QDBusConnection(name).send(call.createReply(QVariant(QStringLiteral("Async result done!"))));
            });
            return true;
        } else {
            connection.send(message.createErrorReply(Q("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("No method %1").arg(member)));
            return true;
        }
        message.setDelayedReply(true);
        auto token = std::make_shared<REPLYTOKEN>(service, message, request.Kind);
        if (service->Handlers.Request)
            service->Handlers.Request(request, token);
        return true;
    }

private:
    static bool Properties(SERVICE& service, QDBusMessage const& message, QDBusConnection const& connection)
    {
        QString const member = message.member();
        QList<QVariant> const a = message.arguments();
        auto fail = [&](QString const& name, QString const& text) {
            connection.send(message.createErrorReply(name, text));
            return true;
        };
        auto testing = [&] { return fail(ErrorName("NoSubroutineName"), Q("-1702: This is just for testing")); };
        if (a.isEmpty() || a[0].toString() != Q(kScriptBusInterface))
            return fail(Q("org.freedesktop.DBus.Error.UnknownInterface"), Q("No such interface"));
        auto value = [&](QString const& name, QVariant* out) {
            if (name == QLatin1String("Val2"))
                *out = QStringLiteral("The quick brown fox");
            else if (name == QLatin1String("Val3"))
                *out = 123;
            else if (name == QLatin1String("Trinket"))
                *out = service.Trinket;
            else
                return false;
            return true;
        };
        if (member == QLatin1String("Get") && message.signature() == QLatin1String("ss")) {
            QString const name = a[1].toString();
            if (name == QLatin1String("Val1"))
                return testing();
            QVariant v;
            if (!value(name, &v))
                return fail(Q("org.freedesktop.DBus.Error.UnknownProperty"), QStringLiteral("No property %1").arg(name));
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(v))));
            return true;
        }
        if (member == QLatin1String("GetAll") && message.signature() == QLatin1String("s")) {
            // Val1 cannot be read: it is left out.
            QVariantMap all;
            for (char const* name : {"Val2", "Val3", "Trinket"}) {
                QVariant v;
                value(Q(name), &v);
                all.insert(Q(name), v);
            }
            connection.send(message.createReply(QVariant(all)));
            return true;
        }
        if (member == QLatin1String("Set") && message.signature() == QLatin1String("ssv")) {
            QString const name = a[1].toString();
            QVariant const v = a[2].value<QDBusVariant>().variant();
            Log("scriptbus: set %s to %s\n", name, v.toString());
            if (name == QLatin1String("Val1"))
                return testing();
            if (name == QLatin1String("Trinket")) {
                bool ok = false;
                int const n = v.toInt(&ok);
                if (!ok || v.typeId() == QMetaType::QString)
                    return fail(Q("org.freedesktop.DBus.Error.InvalidArgs"), Q("Trinket is a number"));
                service.Trinket = n;
            } else if (name != QLatin1String("Val2") && name != QLatin1String("Val3")) {
                return fail(Q("org.freedesktop.DBus.Error.UnknownProperty"), QStringLiteral("No property %1").arg(name));
            }
            connection.send(message.createReply());
            return true;
        }
        return fail(Q("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("Bad call of %1").arg(member));
    }
};

int gSerial = 0;

} // namespace

bool StartScriptBus(ScriptBusHandlers handlers)
{
    StopScriptBus();
    char const* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!env || !*env || !QCoreApplication::instance())
        return false;
    auto service = std::make_shared<SERVICE>();
    service->Handlers = std::move(handlers);
    service->ConnectionName = QStringLiteral("qor-scripting-%1").arg(++gSerial);
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromUtf8(env), service->ConnectionName);
    if (!connection.isConnected()) {
        QDBusConnection::disconnectFromBus(service->ConnectionName);
        return false;
    }
    service->UniqueName = connection.baseService();
    service->Object = new SERVICEOBJECT;
    if (!connection.registerVirtualObject(Q(kScriptBusPath), service->Object)) {
        delete service->Object;
        QDBusConnection::disconnectFromBus(service->ConnectionName);
        return false;
    }
    service->Watcher =
        new QDBusServiceWatcher(QString(), connection, QDBusServiceWatcher::WatchForUnregistration);
    std::weak_ptr<SERVICE> weak = service;
    QObject::connect(service->Watcher, &QDBusServiceWatcher::serviceUnregistered, [weak](QString const& name) {
        std::shared_ptr<SERVICE> s = weak.lock();
        if (!s)
            return;
        auto it = s->Watched.find(name);
        if (it != s->Watched.end() && it->second > 0 && s->Handlers.CallerGone)
            s->Handlers.CallerGone(name.toStdString());
    });
    Current() = service;
    // The first instance owns the name, later ones queue behind it (flags
    // 0: no replacing, queueing allowed). Asked without waiting.
    QDBusMessage ask = QDBusMessage::createMethodCall(Q("org.freedesktop.DBus"), Q("/org/freedesktop/DBus"),
                                                      Q("org.freedesktop.DBus"), Q("RequestName"));
    ask << Q(kScriptBusName) << 0u;
    connection.asyncCall(ask);
    return true;
}

void StopScriptBus()
{
    std::shared_ptr<SERVICE> service = std::move(Current());
    Current().reset();
    if (!service)
        return;
    QDBusConnection connection = service->Connection();
    connection.unregisterObject(Q(kScriptBusPath));
    delete service->Watcher;
    service->Watcher = nullptr;
    delete service->Object;
    service->Object = nullptr;
    QDBusConnection::disconnectFromBus(service->ConnectionName);
}

std::string ScriptBusUniqueName()
{
    std::shared_ptr<SERVICE> const& service = Current();
    return service ? service->UniqueName.toStdString() : std::string();
}

ScriptBusAnswer CallScriptBus(std::string const& destination, std::string const& method,
                              std::vector<ScriptBusArg> const& args)
{
    ScriptBusAnswer answer;
    char const* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!env || !*env) {
        answer.Message = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
        return answer;
    }
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "qorctl";
        static char* argv[] = {name, nullptr};
        static QCoreApplication* app = new QCoreApplication(argc, argv);
        (void)app;
        // Numbers stay in the C notation (the application object took the
        // user's locale for every category).
        setlocale(LC_NUMERIC, "C");
    }
    static QString const connectionName = QStringLiteral("qor-scripting-client");
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromUtf8(env), connectionName);
    if (!connection.isConnected()) {
        answer.Message = "cannot reach the session bus: " + connection.lastError().message().toStdString();
        return answer;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        destination.empty() ? Q(kScriptBusName) : QString::fromStdString(destination), Q(kScriptBusPath),
        Q(kScriptBusInterface), QString::fromStdString(method));
    for (ScriptBusArg const& a : args) {
        switch (a.Type) {
        case ScriptBusArg::TEXT:
            call << QString::fromStdString(a.Text);
            break;
        case ScriptBusArg::NUMBER:
            call << a.Number;
            break;
        case ScriptBusArg::FLAG:
            call << (a.Number != 0);
            break;
        case ScriptBusArg::LIST: {
            QStringList list;
            for (std::string const& s : a.List)
                list << QString::fromStdString(s);
            call << list;
            break;
        }
        }
    }
    // No time-out of the caller's own: INT_MAX is libdbus's "infinite".
    QDBusMessage const reply = connection.call(call, QDBus::Block, INT_MAX);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        answer.Error = reply.errorName().toStdString();
        answer.Message = reply.errorMessage().toStdString();
        return answer;
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        answer.Message = "no answer";
        return answer;
    }
    answer.Ok = true;
    for (QVariant const& v : reply.arguments()) {
        if (v.typeId() == QMetaType::QString)
            answer.Texts.push_back(v.toString().toStdString());
        else if (v.typeId() == QMetaType::Int)
            answer.Numbers.push_back(v.toInt());
    }
    return answer;
}

} // namespace plat
