// The font set-up's worker fills the toolkit's font database once the
// application object is made; whatever way the process goes on, the object
// must outlive that fill. Each case is a process of its own (the worker is
// begun only before the first application object), run a few times: the
// fill takes some milliseconds, so a case that lets the object go at once
// meets the worker in the middle of it.
#include "platform/draw/runtime.h"
#include "platform/events/application.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class End {
    kStopAtOnce,    // a start handed to the running program: no text, the object goes
    kStopAfterText, // a first text measured, then the object goes
    kNoApplication, // an early answer before any application object (exit)
    kExitWithApp,   // the process ends through exit() with the object still made
};

// What the toolkit says when its font database is used without the
// application object, or torn down while the worker holds its lock: the
// child ends at once with status 4 (from whichever thread said it).
void FailOnLateUse(QtMsgType, QMessageLogContext const&, QString const& message)
{
    if (message.contains(QLatin1String("Must construct a QGuiApplication")) ||
        message.contains(QLatin1String("destroying locked mutex"))) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        _exit(4);
    }
}

// Runs one case in a child; its exit status (0 when it held, 128 + signal
// for one that died, as the toolkit's fatal message would make it).
int InChild(End end)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        qInstallMessageHandler(&FailOnLateUse);
        plat::BeginFontSetup();
        if (end == End::kNoApplication)
            std::exit(0);
        static char name[] = "fontsetup";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        if (!plat::StartApplication(&argc, argv))
            _exit(2);
        if (end == End::kExitWithApp)
            std::exit(0);
        if (end == End::kStopAfterText) {
            plat::FinishFontSetup();
            if (QFontDatabase::families().isEmpty())
                _exit(3);
        }
        plat::StopApplication();
        std::exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FontSetup, ApplicationOutlivesTheWorkersFill)
{
    struct Case {
        const char* what;
        End end;
    };
    const Case cases[] = {
        {"stopped at once (a start handed over)", End::kStopAtOnce},
        {"stopped after a first text", End::kStopAfterText},
        {"ended before any application object", End::kNoApplication},
        {"ended by exit() with the object made", End::kExitWithApp},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 8; ++round)
            EXPECT_EQ(InChild(c.end), 0) << c.what << ", round " << round;
    }
}

} // namespace
