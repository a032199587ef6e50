// The local shell (device 11) through the real device in a session: its
// command line, each word reaching the program as one argument, quoted as a
// POSIX shell quotes; the program's start (its terminal, what cannot
// start); and the program's end, which the session learns of at once even
// while a process the program left behind keeps the terminal.
#include "program/session/sessionrunner.h"
#include "tests/support/screentext.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testutil::DeviceStatus;
using testutil::ScreenHas;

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

// The shell ends; the sleeper it started in the background (deaf to the
// hang-up the shell's end sends) keeps the terminal open, so no end of the
// terminal's stream tells the session.
TEST(LocalShellEnd, TheProgramsEndIsNoticedWhileWhatItLeftKeepsTheTerminal)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    testutil::TempDir dir;
    std::string const pidFile = dir.file("sleeper");
    // The shell ends when told (at most in a minute): once the session has
    // seen it connected, and once the sleeper is deaf to the hang-up that
    // the shell's end sends its group.
    std::string const go = pidFile + ".go";
    std::string const script = dir.file("leave.sh");
    testutil::WriteFile(script, "(trap '' HUP; exec sleep 120) & echo $! > '" + pidFile + "'\n"
                                "i=0; while [ ! -e '" + go + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
    std::string const parm = "[11]/bin/sh " + script;
    HEADLESSSESSION run({.Device = 11, .DeviceParm = parm.c_str()});
    ASSERT_TRUE(run.IsOpen());
    ASSERT_TRUE(run.RunUntil([&] { return run.Session().CarrierSeen() == 1; }, 30000)) << "connected";
    ASSERT_TRUE(run.RunUntil([&] { return !testutil::ReadFile(pidFile).empty(); }, 30000));
    pid_t const sleeper = static_cast<pid_t>(std::atoi(testutil::ReadFile(pidFile).c_str()));
    ASSERT_GT(sleeper, 0);
    std::string const comm = "/proc/" + std::to_string(sleeper) + "/comm";
    ASSERT_TRUE(run.RunUntil([&] { return testutil::ReadFile(comm) == "sleep\n"; }, 30000))
        << "the sleeper runs (its hang-up ignored): " << testutil::ReadFile(comm);
    testutil::WriteFile(go, "");
    EXPECT_TRUE(run.RunUntil([&] { return run.Session().CarrierSeen() == 0; }, 30000)) << "the end is noticed";
    // Alive, in whatever state a busy machine finds it: not ended.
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

// The terminal is the program's controlling terminal: an interactive shell
// runs a job in the foreground, ^C typed on the terminal ends the job (not
// the shell), and /dev/tty opens. No descriptor of ours reaches the shell.
TEST(LocalShellStart, TheTerminalControlsTheProgramsJobs)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    testutil::TempDir dir;
    std::string const out = dir.file("out");
    setenv("QOR_OUT", out.c_str(), 1);
    // Open without close-on-exec, as a careless library of ours would.
    std::string const strayFile = dir.file("stray");
    int const stray = open(strayFile.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(stray, 3);
    HEADLESSSESSION run({.Device = 11, .DeviceParm = "[11]/bin/sh -i"});
    close(stray);
    ASSERT_TRUE(run.IsOpen());
    COMM& comm = run.Session().CommLayer;
    auto type = [&](std::string const& text) { comm.WriteData(text.data(), static_cast<long>(text.size())); };
    auto foreground = [&] {
        char answer[256] = {};
        comm.HandleDeviceCommand("FOREGROUND", answer, sizeof answer, nullptr);
        return std::string(answer);
    };
    ASSERT_TRUE(run.RunUntil([&] { return run.Session().CarrierSeen() == 1; }, 10000)) << "connected";
    type("sleep 60\r");
    ASSERT_TRUE(run.RunUntil([&] { return foreground() == "BUSY sleep"; }, 10000)) << foreground();
    type("\x03");
    EXPECT_TRUE(run.RunUntil([&] { return foreground() == "IDLE"; }, 10000)) << "^C ended the job: " << foreground();
    type("{ tty; true </dev/tty && echo ctty; echo end; } >\"$QOR_OUT\"\r");
    auto ended = [&] {
        std::string const got = testutil::ReadFile(out);
        return got.size() >= 4 && got.compare(got.size() - 4, 4, "end\n") == 0;
    };
    ASSERT_TRUE(run.RunUntil(ended, 10000)) << testutil::ReadFile(out);
    std::string const got = testutil::ReadFile(out);
    EXPECT_EQ(got.rfind("/dev/pts/", 0), 0u) << got;
    EXPECT_NE(got.find("\nctty\n"), std::string::npos) << "the shell (still there) has a controlling terminal: " << got;
    // The shell's descriptors, none of them ours.
    std::string const status = DeviceStatus(run);
    size_t const at = status.find("PROCESS: ");
    ASSERT_NE(at, std::string::npos) << status;
    std::string const fds = "/proc/" + std::to_string(std::atoi(status.c_str() + at + 9)) + "/fd";
    int seen = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[4096];
        ssize_t const n = readlink((fds + "/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        ++seen;
        EXPECT_NE(std::string(link, static_cast<size_t>(n)), strayFile) << "descriptor " << fd << " is ours";
    }
    EXPECT_GE(seen, 3) << fds;
}

// What cannot start says on the terminal which and why, and ends as a
// failed start does (status 127); a script without "#!" runs through the
// shell, by path or found on $PATH, as execvp runs it.
TEST(LocalShellStart, WhatCannotStartSaysWhyAndAPlainScriptRuns)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    testutil::TempDir dir;
    std::string const script = dir.file("plainscript");
    testutil::WriteFile(script, "echo \"ran-$1-$((40+2))\"\nexit 5\n");
    chmod(script.c_str(), 0755);
    std::string const path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
    struct CASE {
        std::string Parm;
        std::string Shown;
        char const* Status;
    } const cases[] = {
        {"[11]/nonexistent/prog x", "tennick: cannot start the program /nonexistent/prog: No such file or directory",
         "LAST EXIT: 127"},
        {"[11]" + script + " a", "ran-a-42", "LAST EXIT: 5"},
        {"[11]plainscript b", "ran-b-42", "LAST EXIT: 5"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Parm);
        HEADLESSSESSION run({.Device = 11, .DeviceParm = c.Parm.c_str()});
        ASSERT_TRUE(run.IsOpen());
        EXPECT_TRUE(run.RunUntil([&] { return ScreenHas(run, c.Shown); }, 10000)) << run.Row(0) << "|" << run.Row(1);
        EXPECT_TRUE(run.RunUntil(
            [&] {
                run.Session().CommLayer.QueryOnline();
                return DeviceStatus(run).find("PROCESS: -1") != std::string::npos;
            },
            20000))
            << DeviceStatus(run);
        EXPECT_NE(DeviceStatus(run).find(c.Status), std::string::npos) << DeviceStatus(run);
    }
    setenv("PATH", path.c_str(), 1);
}

} // namespace
