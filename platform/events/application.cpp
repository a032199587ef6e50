// Starting the window system under the event core: the Qt loop driver, the
// event filter, the main-thread poster and the SIGTERM handler.
#include "platform/events/application.h"

#include "platform/draw/runtime.h"

#include "platform/events/appevents.h"
#include "platform/events/bridge_qt.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/events/timers.h"
#include "platform/services/dispatch.h"
#include "platform/services/folders.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <private/qguiapplication_p.h>
#include <qpa/qplatforminputcontext.h>
#include <qpa/qplatformintegration.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

// Queued items delivered per wake before Qt's own events get a turn.
constexpr int kWakeBudget = 1000;

QEvent::Type WakeEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Runs the event core's loops as Qt event loops. The queue is served by a
// posted Qt event, so Qt's own nested loops (dialogs, menus) serve it too;
// one precise single-shot timer stands for all loop timers.
class QtDriver final : public QObject, public LoopDriver {
public:
    QtDriver()
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            FireDueTimers();
            Reschedule();
        });
    }

    void Wake() override { QCoreApplication::postEvent(this, new QEvent(WakeEventType())); }

    void TimersChanged() override { Reschedule(); }

    void RunFrame(LoopFrame& frame) override
    {
        QEventLoop loop;
        frame.native = &loop;
        Reschedule();
        if (!frame.quit)
            loop.exec(QEventLoop::AllEvents);
        frame.native = nullptr;
    }

    void QuitFrame(LoopFrame& frame) override
    {
        if (frame.native)
            static_cast<QEventLoop*>(frame.native)->exit(frame.code);
    }

    void ProcessNativeEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

    // Qt's wait returns once it has handled at least one event; the bound's
    // own timer is one, so it returns by then at the latest.
    void WaitForEvents(int ms) override
    {
        QTimer bound;
        bound.setSingleShot(true);
        bound.start(ms);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }

    bool event(QEvent* e) override
    {
        if (e->type() != WakeEventType())
            return QObject::event(e);
        DispatchPending(kWakeBudget);
        // What the batch changed a little (a typed key's echo) is painted
        // in this turn.
        bridge::PaintNotedNow();
        return true;
    }

private:
    void Reschedule()
    {
        const int64_t ms = MsUntilNextTimer();
        if (ms < 0) {
            timer_.stop();
            return;
        }
        timer_.start(static_cast<int>(std::min<int64_t>(ms, 1 << 30)));
    }

    QTimer timer_;
};

struct AppState {
    bool running = false;
    QtDriver* driver = nullptr;
    QApplication* ownApp = nullptr;
    bool testMode = false;
    int modalTimeoutMs = 10000;
    int argc = 1;
    char name[4] = "qor";
    char* argv[2] = {name, nullptr};
    // What Qt was given when the caller's program name would not do; Qt
    // keeps the vector for the application's lifetime.
    std::string qtName;
    std::vector<char*> qtArgv;
    int qtArgc = 0;
    // Connects the session bus while the first window is built (see
    // ConnectSessionBusAhead); joined before the application object goes.
    std::thread busWorker;
};

AppState& AppStateOf()
{
    static auto* s = new AppState;
    return *s;
}

// Qt names the program after the last part of argv[0]: its application
// name, the X11 class of every window and the title of untitled ones. A
// launcher may hand over a folder there (the program's start passes
// "<stage>/."), which would name everything ".".
bool NamesAFolder(const char* arg0)
{
    if (!arg0)
        return true;
    const char* slash = std::strrchr(arg0, '/');
    const char* last = slash ? slash + 1 : arg0;
    return !*last || !std::strcmp(last, ".") || !std::strcmp(last, "..");
}

// Starts Qt with the executable's own path in place of a folder in argv[0].
// Qt takes its own options out of the vector it is given; the caller's
// vector is brought in line, with its argv[0] left as it was.
QApplication* NewApplication(AppState& st, int* argc, char** argv)
{
    const std::string exe = ExecutablePath();
    if (*argc < 1 || !NamesAFolder(argv[0]) || exe.empty())
        return NewGuiApplication(*argc, argv);
    st.qtName = exe;
    st.qtArgv.assign(argv, argv + *argc);
    st.qtArgv[0] = st.qtName.data();
    st.qtArgv.push_back(nullptr);
    st.qtArgc = *argc;
    auto* app = NewGuiApplication(st.qtArgc, st.qtArgv.data());
    for (int i = 1; i < st.qtArgc; ++i)
        argv[i] = st.qtArgv[static_cast<size_t>(i)];
    argv[st.qtArgc] = nullptr;
    *argc = st.qtArgc;
    return app;
}

constexpr char kBusAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
// An address of no transport libdbus knows: refused without a system call.
constexpr char kNoBusAddress[] = "disabled:";
// Whether HoldOffHopelessSessionBus named kNoBusAddress and it is still to
// be removed. Main thread.
bool gBusHeldOff = false;

// Removes the address HoldOffHopelessSessionBus named, unless something
// named another since. It was added last to the environment, before any
// thread began: removing the last entry moves no other, so a getenv of
// another thread meanwhile finds what it looks for.
void ReleaseHeldOffBus()
{
    if (!gBusHeldOff)
        return;
    gBusHeldOff = false;
    const char* now = std::getenv(kBusAddressVariable);
    if (now && !std::strcmp(now, kNoBusAddress))
        unsetenv(kBusAddressVariable);
}

// On a desktop display Qt's accessibility bridge asks the session bus
// whether assistive technology listens, the first time any widget gets a
// text: a blocking connection (where no bus address is known, libdbus first
// runs its auto-launcher and waits for it). The connection is made on a
// worker instead, while the program reads its settings and builds its
// window; the bridge then finds it made (or waits for the rest of it). Qt
// keeps one session connection per process, failed or not, so nothing is
// asked twice.
// Where no bus can be reached (HoldOffHopelessSessionBus), the connection
// is made here at once: it fails without any wait, Qt keeps it failed, and
// the address that made it fail goes before any other program is started.
void ConnectSessionBusAhead(AppState& st)
{
    const QString platform = QGuiApplication::platformName();
    const bool desktop = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
    if (gBusHeldOff) {
        if (desktop)
            (void)QDBusConnection::sessionBus().isConnected();
        ReleaseHeldOffBus();
        return;
    }
    if (!desktop)
        return;
    st.busWorker = std::thread([] { (void)QDBusConnection::sessionBus().isConnected(); });
}

// The compose table read ahead (KeyCompositionReady): a second after the
// start, then each second while no view that takes composed text has the
// keyboard, ten times at most.
constexpr int kComposeReadAfterMs = 1000;
constexpr int kComposeReadTries = 10;
bool gComposeReady = false;

// Hands the toolkit's compose input method a press of the left Shift key:
// its first key makes it read its table; a modifier is no step of any
// sequence, so it is then let through as it is (nothing composed, a
// sequence under way goes on). Other input methods (a server's, reached
// through the session bus) are not handed keys nobody pressed. False while
// the keyboard's view takes no composed text (the method then reads
// nothing).
bool ReadComposeTable()
{
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    QPlatformInputContext* method = integration ? integration->inputContext() : nullptr;
    if (!method || std::strcmp(method->metaObject()->className(), "QComposeInputContext") != 0)
        return true; // nothing to read ahead
    if (!method->inputMethodAccepted())
        return false;
    constexpr quint32 kShiftLScan = 50;        // its X key code
    constexpr quint32 kShiftLKeysym = 0xFFE1;  // XK_Shift_L
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, kShiftLScan, kShiftLKeysym, 0);
    method->filterEvent(&shift);
    gComposeReady = true;
    return true;
}

void ReadComposeTableLater(QObject* context, int triesLeft)
{
    QTimer::singleShot(kComposeReadAfterMs, context, [context, triesLeft] {
        if (!ReadComposeTable() && triesLeft > 1)
            ReadComposeTableLater(context, triesLeft - 1);
    });
}

} // namespace

bool KeyCompositionReady()
{
    return gComposeReady;
}

bool SessionBusReachable(const std::function<const char*(const char*)>& env,
                         const std::vector<std::string>& launcherDirs)
{
    if (env(kBusAddressVariable))
        return true;
    const char* runtime = env("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0)
        return true;
    const char* display = env("DISPLAY");
    if (!display || !*display)
        return true;
    auto launcherIn = [](const std::string& dir) {
        return access(((dir.empty() ? std::string(".") : dir) + "/dbus-launch").c_str(), X_OK) == 0;
    };
    if (std::any_of(launcherDirs.begin(), launcherDirs.end(), launcherIn))
        return true;
    const char* path = env("PATH");
    const std::string dirs = path ? path : "/bin:/usr/bin";
    for (size_t from = 0;;) {
        const size_t colon = dirs.find(':', from);
        if (launcherIn(dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from)))
            return true;
        if (colon == std::string::npos)
            return false;
        from = colon + 1;
    }
}

void HoldOffHopelessSessionBus()
{
    if (gBusHeldOff || QCoreApplication::instance())
        return;
    // libdbus runs its launcher from the folder it was built for, /usr/bin
    // on the systems this program is built on (/usr/local/bin for one built
    // by hand), before it searches $PATH.
    if (SessionBusReachable([](const char* name) { return std::getenv(name); }, {"/usr/bin", "/usr/local/bin"}))
        return;
    gBusHeldOff = setenv(kBusAddressVariable, kNoBusAddress, 0) == 0;
}

bool StartApplication(int* argc, char** argv)
{
    AppState& st = AppStateOf();
    if (st.running)
        return IsMainThread();
    if (!QCoreApplication::instance()) {
        if (!argc || !argv) {
            argc = &st.argc;
            argv = st.argv;
        }
        st.ownApp = NewApplication(st, argc, argv);
        ConnectSessionBusAhead(st);
    } else {
        // The caller's own application object: an address held off goes.
        ReleaseHeldOffBus();
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
            QCoreApplication::instance()->thread() != QThread::currentThread()) {
            std::fprintf(stderr, "plat: StartApplication needs a QApplication of this thread\n");
            return false;
        }
    }
    QuietTextShapingNotes();
    // The program decides itself when it ends (it may live on without
    // windows); Qt must not end a loop when the last window closes.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    st.driver = new QtDriver;
    InitEventCore(st.driver);
    bridge::InstallEventFilter();
    SetMainThreadPoster([](Task task) { PostTask(std::move(task)); });
    InstallTerminationHandler();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        ReadComposeTableLater(st.driver, kComposeReadTries);
    st.running = true;
    return true;
}

void StopApplication()
{
    AppState& st = AppStateOf();
    if (!st.running || !CheckMainThread("StopApplication"))
        return;
    if (LoopDepth() > 0) {
        std::fprintf(stderr, "plat: StopApplication inside a running loop; refused\n");
        return;
    }
    bridge::DisposeAllWindows();
    // Widgets of disposed windows go while the event core still knows the
    // main thread (their views' destructors check it).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ClearModalResponders();
    SetMainThreadPoster({});
    RemoveTerminationHandler();
    bridge::RemoveEventFilter();
    ShutdownEventCore();
    bridge::ResetKeyTranslator();
    delete st.driver;
    st.driver = nullptr;
    // Widgets of disposed windows wait for deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (st.busWorker.joinable())
        st.busWorker.join();
    // The font set-up's worker may still be filling the toolkit's font
    // database (a start handed to the running program ends before any
    // text): the database needs the application object until it is done.
    FinishFontSetup();
    if (st.ownApp) {
        delete st.ownApp;
        st.ownApp = nullptr;
        gComposeReady = false; // the input method went with it
    }
    st.running = false;
}

bool InNestedLoop()
{
    // Qt's own loops (a dialog's exec) are not loops of the event core.
    return LoopDepth() > 1 || QThread::currentThread()->loopLevel() > 1;
}

bool IsApplicationRunning()
{
    return AppStateOf().running;
}

void SetTestMode(bool on, int modalTimeoutMs)
{
    if (!CheckMainThread("SetTestMode"))
        return;
    AppState& st = AppStateOf();
    st.testMode = on;
    st.modalTimeoutMs = modalTimeoutMs > 0 ? modalTimeoutMs : 10000;
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, on);
}

bool IsTestMode()
{
    return AppStateOf().testMode;
}

int TestModalTimeoutMs()
{
    return AppStateOf().modalTimeoutMs;
}

namespace {

// The window system's answer to "which modifier keys are held", asked while
// the program does not have the keyboard, kept for the rest of one pass of
// the loop: a pass is one look at what came in, and the work it starts
// (every control value set, each of which sends a hit with the modifiers).
// Each question is a round trip to the X server: the start of the first
// window asked ten times before the window was shown, 0.3 to 3 ms each on
// a busy machine. A new pass, or an event that changed the modifiers the
// toolkit knows of, asks again. Main thread.
struct AskedModifiers {
    QPointer<QAbstractEventDispatcher> dispatcher; // whose passes are counted
    uint64_t passes = 0;                            // passes begun so far
    uint64_t askedIn = 0;                           // the pass of the answer; 0: none
    Qt::KeyboardModifiers known;                    // what events had told then
    uint32_t held = 0;
    std::function<uint32_t()> ask;                  // tests' stand-in for the server
};

AskedModifiers& Asked()
{
    static AskedModifiers asked;
    return asked;
}

uint32_t ServerModifiers()
{
    AskedModifiers& a = Asked();
    QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
    if (a.dispatcher != dispatcher) {
        // A new application object (or none yet): its loop's passes are
        // counted from here on.
        a.dispatcher = dispatcher;
        a.askedIn = 0;
        if (dispatcher)
            QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [] { ++Asked().passes; });
    }
    Qt::KeyboardModifiers const known = QGuiApplication::keyboardModifiers();
    if (!dispatcher || a.askedIn != a.passes + 1 || a.known != known) {
        a.held = a.ask ? a.ask() : bridge::ModifiersFromQt(QGuiApplication::queryKeyboardModifiers());
        a.askedIn = a.passes + 1;
        a.known = known;
    }
    return a.held;
}

} // namespace

uint32_t CurrentKeyModifiers()
{
    if (!CheckMainThread("CurrentKeyModifiers") || !qApp)
        return 0;
    // While the program has the keyboard, every change of the modifier keys
    // comes to it as an event, and the state those left is the window
    // system's; asking the X server instead costs a round trip, several for
    // each key typed. Without the keyboard the server is asked, once a pass
    // of the loop.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        return bridge::ModifiersFromQt(QGuiApplication::keyboardModifiers());
    return ServerModifiers();
}

void SetModifierQueryForTest(std::function<uint32_t()> ask)
{
    if (CheckMainThread("SetModifierQueryForTest"))
        Asked() = AskedModifiers{nullptr, 0, 0, {}, 0, std::move(ask)};
}

PointI GetMousePosition()
{
    if (!CheckMainThread("GetMousePosition") || !qApp)
        return PointI{};
    const QPoint p = QCursor::pos();
    return PointI{p.x(), p.y()};
}

uint64_t CurrentEventTime()
{
    const Event* e = CurrentEvent();
    return e ? e->Time() : NowMs();
}

} // namespace plat
