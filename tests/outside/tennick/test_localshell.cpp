// The local shell (device 11) through the real device in a session: its
// command line, each word reaching the program as one argument, quoted as a
// POSIX shell quotes; and the program's end, which the session learns of at
// once even while a process the program left behind keeps the terminal.
#include "program/session/sessionrunner.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

TEST(LocalShellCommand, EachWordArrivesWhole)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    testutil::TempDir dir;
    std::string const out = dir.file("args");
    // The program prints each argument it got in <> (into a file the
    // environment names: the options have 127 characters at most).
    setenv("QOR_ARGS_OUT", out.c_str(), 1);
    std::string const lead = "[11]/bin/sh -c 'printf \"<%s>\" \"$@\" > \"$QOR_ARGS_OUT\"' sh ";
    struct CASE {
        std::string Words;
        std::string Got;
    } const cases[] = {
        {"a b", "<a><b>"},
        {"'b c' \"d e\"", "<b c><d e>"},
        {"'' x", "<><x>"},
        {"'it'\\''s' q'u'\"o\"te", "<it's><quote>"},
        {"\"say \\\"hi\\\"\" \"back\\\\slash\"", "<say \"hi\"><back\\slash>"},
        // A backslash in double quotes escapes only $ ` " \ and a line end;
        // before anything else it stays.
        {"\"\\$HOME\" \"\\`x\\`\" \"a\\b\"", "<$HOME><`x`><a\\b>"},
        {"'cd \"/tmp/a b\" && sz -b file; exit'", "<cd \"/tmp/a b\" && sz -b file; exit>"},
        {"tab\tsep\t\t'x'", "<tab><sep><x>"},
        {"\"one\\\ntwo\"", "<onetwo>"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Words);
        unlink(out.c_str());
        std::string const parm = lead + c.Words;
        HEADLESSSESSION run({.Device = 11, .DeviceParm = parm.c_str()});
        ASSERT_TRUE(run.IsOpen());
        EXPECT_TRUE(run.RunUntil([&] { return !testutil::ReadFile(out).empty(); }, 10000));
        EXPECT_EQ(testutil::ReadFile(out), c.Got);
    }
}

// The shell ends at once; the sleeper it started in the background (deaf to
// the hang-up the shell's end sends) keeps the terminal open, so no end of
// the terminal's stream tells the session.
TEST(LocalShellEnd, TheProgramsEndIsNoticedWhileWhatItLeftKeepsTheTerminal)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    testutil::TempDir dir;
    std::string const pidFile = dir.file("sleeper");
    setenv("QOR_SLEEPER", pidFile.c_str(), 1);
    // (The shell waits a moment: its end hangs up its group, and the sleeper
    // must be deaf to that first.)
    HEADLESSSESSION run(
        {.Device = 11,
         .DeviceParm = "[11]/bin/sh -c '(trap \"\" HUP; exec sleep 120) & echo $! > \"$QOR_SLEEPER\"; sleep 1'"});
    ASSERT_TRUE(run.IsOpen());
    ASSERT_TRUE(run.RunUntil([&] { return run.Session().CarrierSeen() == 1; }, 10000)) << "connected";
    ASSERT_TRUE(run.RunUntil([&] { return !testutil::ReadFile(pidFile).empty(); }, 10000));
    pid_t const sleeper = static_cast<pid_t>(std::atoi(testutil::ReadFile(pidFile).c_str()));
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(run.RunUntil([&] { return run.Session().CarrierSeen() == 0; }, 20000)) << "the end is noticed";
    // Alive, in whatever state a busy machine finds it (running, sleeping,
    // or still the subshell about to become the sleeper): not ended.
    std::string const stat = testutil::ReadFile("/proc/" + std::to_string(sleeper) + "/stat");
    size_t const state = stat.rfind(") ");
    ASSERT_NE(state, std::string::npos) << "the sleeper is there: " << stat;
    EXPECT_EQ(std::string("ZX").find(stat[state + 2]), std::string::npos)
        << "the sleeper holds the terminal still, so the end came from the program's: " << stat;
    kill(sleeper, SIGKILL);
}

// A program that ends is reaped with its exit status once the session has
// seen the end (no zombie stays behind), whether it ends by itself or from
// the hang-up of the session's disconnect.
TEST(LocalShellEnd, TheEndedProgramIsReapedWithItsStatus)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    struct CASE {
        char const* parm;
        bool hangUp;
        char const* status;
    };
    CASE const cases[] = {
        {"[11]/bin/sh -c 'sleep 0.3; exit 3'", false, "LAST EXIT: 3"},
        {"[11]/bin/sh -c 'exit 0'", false, "LAST EXIT: 0"},
        // Killed by the hang-up: no exit status of its own.
        {"[11]/bin/sh -c 'sleep 120'", true, "LAST EXIT: -1"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.parm);
        HEADLESSSESSION run({.Device = 11, .DeviceParm = c.parm});
        ASSERT_TRUE(run.IsOpen());
        QORDEVICE* device = run.Session().CommLayer.Device();
        ASSERT_NE(device, nullptr);
        auto status = [&] {
            char text[4096] = {};
            device->StatusText(text);
            return std::string(text);
        };
        pid_t program = -1;
        ASSERT_TRUE(run.RunUntil(
            [&] {
                std::string const s = status();
                size_t const at = s.find("PROCESS: ");
                program = at == std::string::npos ? -1 : std::atoi(s.c_str() + at + 9);
                return program > 0;
            },
            10000))
            << status();
        if (c.hangUp) {
            ASSERT_TRUE(run.RunUntil([&] { return run.Session().CarrierSeen() == 1; }, 10000)) << "connected";
            device->Disconnect();
        }
        EXPECT_TRUE(run.RunUntil([&] { return run.Session().CommLayer.QueryOnline() == 0; }, 20000));
        // (The session's callers ask whether it is on line; the answer reaps.)
        EXPECT_TRUE(run.RunUntil(
            [&] {
                run.Session().CommLayer.QueryOnline();
                return status().find("PROCESS: -1") != std::string::npos;
            },
            20000))
            << status();
        EXPECT_NE(status().find(c.status), std::string::npos) << status();
        EXPECT_EQ(kill(program, 0), -1) << "reaped: no process " << program << " left";
    }
}

} // namespace
