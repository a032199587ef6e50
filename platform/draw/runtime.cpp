#include "platform/draw/runtime.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QThreadPool>

#include <fontconfig/fontconfig.h>
// GCC says it builds with AddressSanitizer through a macro, Clang through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define PLAT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAT_ASAN 1
#endif
#endif
#if defined(PLAT_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

#include <condition_variable>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <locale.h>
#include <string>
#include <optional>
#include <mutex>
#include <thread>

namespace plat {

namespace {

// The worker of BeginFontSetup, joined before the first text or window
// (FinishFontSetup), or at the end of a process that made none. It reads
// fontconfig's configuration, then waits: once the application object is
// made it fills the toolkit's font database too; a first text (or the end)
// before that lets it go.
struct FontSetup {
    enum Next { kWait, kFill, kEnd };
    std::thread worker;
    std::thread::id owner; // the thread that began it (the main thread)
    std::mutex lock;
    std::condition_variable changed;
    Next next = kWait;

    void Tell(Next what)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (next == kWait)
                next = what;
        }
        changed.notify_one();
    }
    Next Await()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return next != kWait; });
        return next;
    }
    void Join()
    {
        if (!worker.joinable())
            return;
        Tell(kEnd);
        worker.join();
    }
    ~FontSetup() { Join(); }
};
FontSetup gFontSetup;

// Fontconfig's one load of its configuration. Its configuration parser
// drops a few hundred bytes of what it parses, once per process; the leak
// check of a sanitizer build would name them at every exit, and could only
// tell them from a leak of ours by walking every allocation's stack
// through the library (which has no frame pointers) the slow way. What is
// allocated during the load is left out of the check instead; allocations
// of ours elsewhere are checked as ever.
void LoadFontConfiguration()
{
#if defined(PLAT_ASAN)
    __lsan_disable();
    FcInit();
    __lsan_enable();
#else
    FcInit();
#endif
}

QtMessageHandler gBeforeQuiet = nullptr;

void QuietHandler(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    if (type == QtWarningMsg && message.trimmed().startsWith(QLatin1String("OpenType support missing for")))
        return;
    if (gBeforeQuiet) {
        gBeforeQuiet(type, context, message);
        return;
    }
    // Qt's own default: the formatted message on the standard error.
    QByteArray const line = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void QuietTextShapingNotes()
{
    static std::once_flag once;
    std::call_once(once, [] { gBeforeQuiet = qInstallMessageHandler(&QuietHandler); });
}

namespace {

// Whether the toolkit will show its windows through X11: a display named,
// and X11 asked for, or no platform asked for outside a Wayland session
// (where the toolkit may take Wayland; nothing is loaded ahead there).
bool OnX11()
{
    char const* display = std::getenv("DISPLAY");
    char const* platform = std::getenv("QT_QPA_PLATFORM");
    char const* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display)
        return false;
    if (platform && *platform)
        return std::strncmp(platform, "xcb", 3) == 0;
    return !wayland || !*wayland;
}

// The locale Xlib will work in once the toolkit has set the program's
// locale from the environment (LC_ALL, else LC_CTYPE, else LANG; "C" for a
// name the C library does not know), empty where its data cost nothing to
// load. Main thread, before any other thread.
std::string XlibLocaleToLoad()
{
    std::string name = "C";
    for (char const* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        if (char const* value = std::getenv(variable); value && *value) {
            name = value;
            break;
        }
    }
    if (name == "C" || name == "POSIX")
        return std::string();
    locale_t const known = newlocale(LC_CTYPE_MASK, name.c_str(), locale_t(0));
    if (!known)
        return std::string();
    freelocale(known);
    return name;
}

// The toolkit sets the title of its first, hidden window (the selection
// owner) while it connects to the display, through Xlib's text
// conversion, whose first use in a process reads Xlib's data of the locale
// (some two million instructions on the main thread, inside the
// application object's construction). Read here on the worker, Xlib finds
// it loaded by the locale's name. Xlib keeps the data of each locale it
// loaded in a list of its own, guarded by its lock for threads; the
// reference taken here is kept, so the data stay for the process, as the
// toolkit's own use keeps them.
void LoadXlibLocale(std::string const& name)
{
    using OpenLc = void* (*)(char*);
    auto const open = reinterpret_cast<OpenLc>(dlsym(RTLD_DEFAULT, "_XOpenLC"));
    if (!open)
        return;
    std::string copy = name;
    (void)open(copy.data());
}

// The toolkit's X11 platform plug-in is loaded while the application
// object is made, with the library it is built on and the twenty X
// libraries that one needs: the loader maps them and binds some thousands
// of symbols (3 million instructions on the main thread). Loaded here on
// the worker first, the plug-in finds them loaded. The handle is kept: the
// plug-in keeps the library for the process anyway.
void LoadXcbLibrary()
{
    (void)dlopen("libQt6XcbQpa.so.6", RTLD_NOW | RTLD_LOCAL);
}

} // namespace

void BeginFontSetup()
{
    if (QCoreApplication::instance() || gFontSetup.worker.joinable())
        return;
    bool const x11 = OnX11();
    std::string xlibLocale = x11 ? XlibLocaleToLoad() : std::string();
    if (!xlibLocale.empty()) {
        // Xlib's own locks for threads, taken before any other Xlib call
        // (as the toolkit does when it connects); a library that already
        // took them keeps them.
        using InitThreads = int (*)();
        auto const init = reinterpret_cast<InitThreads>(dlsym(RTLD_DEFAULT, "XInitThreads"));
        if (!init || !init())
            xlibLocale.clear();
    }
    // Fontconfig guards its one configuration itself: should Qt ask for it
    // before the worker is done, it waits or reads it too, and one copy is
    // kept.
    gFontSetup.owner = std::this_thread::get_id();
    gFontSetup.worker = std::thread([x11, xlibLocale] {
        if (x11)
            LoadXcbLibrary();
        if (!xlibLocale.empty())
            LoadXlibLocale(xlibLocale);
        LoadFontConfiguration();
        // The toolkit fills its font database (every family fontconfig
        // lists) at the first text measured; filled here, that is done
        // while the program builds its objects. The database is the
        // toolkit's to guard.
        if (gFontSetup.Await() == FontSetup::kFill)
            QFontDatabase::families();
    });
}

namespace {

QtMessageHandler gBeforeStart = nullptr;

// While the toolkit starts: a display that cannot be opened ends the
// program with a message that says so and a failure status, not with an
// abort (a core file) and advice to reinstall.
void StartHandler(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    if (type != QtFatalMsg) {
        if (gBeforeStart)
            gBeforeStart(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
        return;
    }
    char const* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display)
        display = std::getenv("DISPLAY");
    if (display && *display)
        std::fprintf(stderr, "qor: the display \"%s\" could not be opened; is its window system running?\n", display);
    else
        std::fprintf(stderr, "qor: no display to open a window on (DISPLAY is not set)\n");
    std::fflush(stderr);
    std::_Exit(1);
}

// Qt's raster engine cuts a fill of a hundred lines or more that is not
// one plain colour (a style's scroll bar, a gradient) into pieces for the
// threads of the toolkit's global pool, and waits for them. The pool makes
// up to a thread per processor: the first window's paint made six, each
// with a stack, thread storage and a heap arena of its own (some 50 page
// faults before the window was painted), and every later paint of the
// scroll bar woke them all for a few thousand pixels. One thread takes the
// pieces here; none of our own work goes to that pool.
void OnePaintHelper()
{
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

// The extension arrow of a menu bar or tool bar, made when it is first
// shown. Every bar makes its extension button at once, hidden, and the
// toolkit's style gives it its arrow from three PNG files; to choose their
// decoder, the image reader loads every image format plug-in installed and
// asks each whether it reads PNG (none does): three libraries mapped and
// relocated, and JPEG's, for a button a window wider than its bar's
// contents never shows.
class LaterIcon : public QIconEngine {
public:
    LaterIcon(std::function<QIcon()> make) : make_(std::move(make)) {}

    void paint(QPainter* painter, QRect const& rect, QIcon::Mode mode, QIcon::State state) override
    {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(QSize const& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(QSize const& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(QSize const& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // `size` is in device pixels.
        return Icon().pixmap((QSizeF(size) / scale).toSize(), scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().availableSizes(mode, state);
    }
    QString iconName() override { return Icon().name(); }
    // The style's arrow is there: whether it is asked no file is read.
    bool isNull() override { return made_ ? icon_.isNull() : false; }
    QString key() const override { return QStringLiteral("qor.later"); }
    QIconEngine* clone() const override { return new LaterIcon(*this); }

private:
    QIcon const& Icon()
    {
        if (!made_) {
            made_ = true;
            icon_ = make_();
            make_ = nullptr;
        }
        return icon_;
    }

    std::function<QIcon()> make_;
    QIcon icon_;
    bool made_ = false;
};

// The toolkit's arrow, from the pictures of its common style, which the
// Fusion style uses, read with Qt's own PNG decoder named: the image
// reader would otherwise load every image format plug-in installed to ask
// each whether it reads PNG (none does), three libraries and JPEG's mapped
// and relocated before the first window is painted (its tool bar shows its
// extension). A null icon where a picture is not there.
QIcon ReadArrow(QStyle::StandardPixmap which, bool rightToLeft)
{
    static char const* const kNames[][3] = {
        {"toolbar-ext-h-8", "toolbar-ext-h-16", "toolbar-ext-h-32"},
        {"toolbar-ext-h-rtl-8", "toolbar-ext-h-rtl-16", "toolbar-ext-h-rtl-32"},
        {"toolbar-ext-v-5", "toolbar-ext-v-10", "toolbar-ext-v-20"},
    };
    int const set = which == QStyle::SP_ToolBarVerticalExtensionButton ? 2 : rightToLeft ? 1 : 0;
    QIcon icon;
    for (char const* name : kNames[set]) {
        QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1.png").arg(QLatin1String(name)),
                            "png");
        reader.setAutoDetectImageFormat(false);
        QImage const image = reader.read();
        if (image.isNull())
            return QIcon();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// The application's style: the toolkit's own (the desktop's, or the one
// the user names with -style or QT_STYLE_OVERRIDE), with the extension
// arrows above made when first shown, and menu bars that never take the
// keyboard for themselves. Qt's bar otherwise keeps it after Escape closed
// one of its menus (and after Alt alone), where the arrows and Return would
// open and run its menus instead of reaching the terminal; on this desktop
// Escape out of a menu gives the keys back to the window.
class AppStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, QStyleOption const* option, QWidget const* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }

    QIcon standardIcon(StandardPixmap which, QStyleOption const* option, QWidget const* widget) const override
    {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) {
            // The option says the direction the arrow points to; the object
            // it was made for may be gone by the time the arrow is made.
            std::optional<QStyleOption> opt;
            if (option) {
                opt = *option;
                opt->styleObject = nullptr;
            }
            QPointer<QStyle const> self(this);
            QPointer<QWidget const> on(widget);
            return QIcon(new LaterIcon([self, on, which, opt] {
                auto const* style = dynamic_cast<AppStyle const*>(self.data());
                if (!style)
                    return QIcon();
                // (The desktop's icon theme has no say in these arrows.)
                if (style->baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0) {
                    bool const rtl = opt ? opt->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
                    QIcon icon = ReadArrow(which, rtl);
                    if (!icon.isNull())
                        return icon;
                }
                return style->QProxyStyle::standardIcon(which, opt ? &*opt : nullptr, on.data());
            }));
        }
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

} // namespace

QApplication* NewGuiApplication(int& argc, char** argv)
{
    // Without this attribute Qt's menu bar asks the session bus whether a
    // global menu service runs (starting a bus first where none is), only
    // for the window to decline it: every menu bar here is the window's own.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    gBeforeStart = qInstallMessageHandler(&StartHandler);
#if defined(PLAT_ASAN)
    // Without the set-up's worker, Qt would load the configuration with its
    // first font, where the leak check sees it.
    if (!gFontSetup.worker.joinable())
        LoadFontConfiguration();
#endif
    auto* app = new QApplication(argc, argv);
    // The application object takes every category of the C library's locale
    // from the environment. Numbers stay in the C notation: the settings
    // files, scripts and the library's number texts write and read a point,
    // and a German locale would make "%f" write "2,5" and strtod read "1.5"
    // as 1.
    setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(new AppStyle);
    OnePaintHelper();
    qInstallMessageHandler(gBeforeStart);
    // The set-up's worker goes on to the toolkit's font database. The
    // application object stays until it is done (StopApplication waits for
    // it); a process that ends through exit() with the object still made
    // waits for it before the toolkit's statics go. The database's own lock
    // and object are made here first, on this thread (an empty look-up), so
    // that they are made before that wait is registered and go after it.
    if (gFontSetup.worker.joinable() && std::this_thread::get_id() == gFontSetup.owner) {
        QFontDatabase::removeApplicationFont(-1);
        static std::once_flag once;
        std::call_once(once, [] { std::atexit([] { gFontSetup.Join(); }); });
        gFontSetup.Tell(FontSetup::kFill);
    }
    return app;
}

void FinishFontSetup()
{
    if (std::this_thread::get_id() == gFontSetup.owner)
        gFontSetup.Join();
}

bool EnsureGuiApplication()
{
    QuietTextShapingNotes();
    if (QCoreApplication* app = QCoreApplication::instance())
        return qobject_cast<QGuiApplication*>(app) != nullptr;
    // Without a display server a tool still draws into bitmaps and PDF.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "qor";
    static char* argv[] = {name, nullptr};
    // Deliberately never destroyed: fonts and images may be released by
    // static destructors that run after any owner of the object would.
    NewGuiApplication(argc, argv);
    return true;
}

} // namespace plat
