// The local shell's command line (device 11's options): each word reaches
// the program as one argument, quoted as a POSIX shell quotes, through the
// real device in a session.
#include "program/session/sessionrunner.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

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

} // namespace
