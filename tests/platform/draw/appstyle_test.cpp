// The application's style under the toolkit's own choice: a style named
// with -style or QT_STYLE_OVERRIDE is the one the application's style
// draws with, as it is for a toolkit application without one of its own.
// Each case makes the application object in a child process of its own (one
// per process), with its own arguments and environment.
#include "platform/draw/runtime.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProxyStyle>
#include <QStyle>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs `check` in a child that made the application object with `args` and
// QT_STYLE_OVERRIDE set to `override` (unset when null); the child's exit
// status, 0 when the check held. A child that hangs is ended by its alarm.
int InChild(std::vector<std::string> args, const char* override, bool (*check)(const char*), const char* want)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        if (override)
            setenv("QT_STYLE_OVERRIDE", override, 1);
        else
            unsetenv("QT_STYLE_OVERRIDE");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(args.size());
        plat::NewGuiApplication(argc, argv.data());
        const bool ok = check(want);
        std::fflush(nullptr);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The style the application draws with, under the application's own.
QString DrawingStyle()
{
    QStyle* style = QApplication::style();
    if (auto* proxy = qobject_cast<QProxyStyle*>(style))
        style = proxy->baseStyle();
    return style ? style->name().toLower() : QString();
}

bool DrawsWith(const char* want)
{
    const QString name = DrawingStyle();
    // Still the application's own style: menu bars never take the keyboard.
    const bool own = QApplication::style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation) == 0;
    if (name != QLatin1String(want) || !own)
        std::fprintf(stderr, "drawing style %s (want %s), own hints %d\n", qPrintable(name), want, own);
    return name == QLatin1String(want) && own;
}

TEST(AppStyle, NamedStyleIsTheOneDrawnWith)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* override;
        const char* want;
    };
    const Case cases[] = {
        {"-style windows", {"qor", "-style", "windows"}, nullptr, "windows"},
        {"-style fusion", {"qor", "-style", "fusion"}, nullptr, "fusion"},
        {"-style=windows", {"qor", "-style=windows"}, nullptr, "windows"},
        {"QT_STYLE_OVERRIDE=windows", {"qor"}, "windows", "windows"},
        {"QT_STYLE_OVERRIDE=Fusion", {"qor"}, "Fusion", "fusion"},
        {"-style over the variable", {"qor", "-style", "fusion"}, "windows", "fusion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InChild(c.args, c.override, &DrawsWith, c.want), 0);
    }
}

} // namespace
