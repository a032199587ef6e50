// The font set-up's worker fills the toolkit's font database once the
// application object is made; whatever way the process goes on, the object
// must outlive that fill. Each case is a process of its own (the worker is
// begun only before the first application object), run a few times: the
// fill takes some milliseconds, so a case that lets the object go at once
// meets the worker in the middle of it.
#include "platform/draw/font.h"
#include "platform/draw/runtime.h"
#include "platform/events/application.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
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
// application object, or torn down while the worker holds its lock.
constexpr const char* kLateUse[] = {"Must construct a QGuiApplication", "destroying locked mutex"};

struct OUTCOME {
    int Status = -1; // 0 when it held, 128 + signal for one that died
    std::string Said; // the child's standard error
};

// Runs one case in a child, its standard error read back through a pipe
// (the child ends within 60 s: an alarm ends one that hangs).
OUTCOME InChild(End end)
{
    OUTCOME out;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return out;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], 2);
        close(pipeFds[1]);
        alarm(60);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
            if (plat::FontFamilies().empty())
                _exit(3);
        }
        plat::StopApplication();
        std::exit(0);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return out;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            out.Said.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return out;
    out.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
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
        for (int round = 0; round < 8; ++round) {
            const OUTCOME o = InChild(c.end);
            EXPECT_EQ(o.Status, 0) << c.what << ", round " << round << ": " << o.Said;
            for (const char* late : kLateUse)
                EXPECT_EQ(o.Said.find(late), std::string::npos) << c.what << ", round " << round << ": " << o.Said;
        }
    }
}

} // namespace
