// Numbers under a user's locale that writes a decimal comma: once the
// application object is made (it takes the C library's locale from the
// environment), "%f" still writes a point and strtod still reads one, as the
// settings files, the scripts and the library's number texts need. The
// locale is compiled into a folder of the test's own with localedef; each
// case runs in a child process (one application object per process).
#include "platform/draw/runtime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit codes of the child.
constexpr int kHeld = 0;
constexpr int kBroken = 1;
constexpr int kNoCommaLocale = 2;

bool WritesPoint()
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 2.5);
    char* end = nullptr;
    double const read = std::strtod("1.5", &end);
    bool const ok = std::strcmp(text, "2.50") == 0 && read == 1.5 && *end == '\0';
    if (!ok)
        std::fprintf(stderr, "2.5 written as %s, \"1.5\" read as %g\n", text, read);
    return ok;
}

int InChild(std::string const& locpath)
{
    std::fflush(nullptr);
    pid_t const pid = fork();
    if (pid == 0) {
        alarm(60);
        setenv("LOCPATH", locpath.c_str(), 1);
        unsetenv("LC_ALL");
        unsetenv("LC_NUMERIC");
        setenv("LANG", "de_DE.UTF-8", 1);
        // The locale must really write a comma, or the case shows nothing.
        char text[32] = "";
        if (std::setlocale(LC_NUMERIC, ""))
            std::snprintf(text, sizeof text, "%.1f", 2.5);
        std::setlocale(LC_NUMERIC, "C");
        if (std::strcmp(text, "2,5") != 0)
            _exit(kNoCommaLocale);
        int argc = 1;
        char name[] = "qor";
        char* argv[] = {name, nullptr};
        plat::NewGuiApplication(argc, argv);
        bool const ok = WritesPoint();
        std::fflush(nullptr);
        _exit(ok ? kHeld : kBroken);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(AppNumbers, NumbersKeepThePointUnderACommaLocale)
{
    char folder[] = "/tmp/qor-locale-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string const locpath = folder;
    std::string const make = "timeout 120 localedef -i de_DE -f UTF-8 " + locpath + "/de_DE.UTF-8 >/dev/null 2>&1";
    bool const made = std::system(make.c_str()) == 0;
    int const rc = made ? InChild(locpath) : kNoCommaLocale;
    std::string const clean = "rm -rf " + locpath;
    (void)std::system(clean.c_str());
    if (rc == kNoCommaLocale)
        GTEST_SKIP() << "no German locale can be made here (localedef, the locales package)";
    EXPECT_EQ(rc, kHeld);
}

} // namespace
