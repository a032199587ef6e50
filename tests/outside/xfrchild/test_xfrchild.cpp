// XFRCHILD's start: the program in its folder, its standard input and
// output on a private terminal (its controlling one) or a socket, its
// errors on a pipe, nothing of ours open in it; and the reason when it
// cannot start.
#include "outside/xfrchild/xfrchild.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Everything fd gives until its end (or ms have passed).
std::string ReadToEnd(int fd, int ms)
{
    std::string got;
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t const n = read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EAGAIN)
            break; // a terminal's far side gone reads as EIO
    }
    return got;
}

TEST(XfrChildStart, WhatTheProgramGets)
{
    testutil::TempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    // Open without close-on-exec, as a careless library of ours would.
    std::string const strayFile = dir.file("stray");
    int const stray = open(strayFile.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(stray, 3);
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "socket");
        XFRCHILD child;
        XFRCHILD::OPTIONS options;
        options.Argv = {"sh", "-c",
                        "pwd -P; for f in /proc/$$/fd/*; do readlink $f; done;"
                        " true 2>/dev/null </dev/tty && echo ctty || echo noctty; echo oops >&2"};
        options.Folder = dir.path();
        options.Terminal = terminal;
        ASSERT_TRUE(child.Start(options)) << child.Error;
        std::string const out = ReadToEnd(child.Fd(), 10000);
        EXPECT_EQ(child.Wait(10000), 0);
        EXPECT_EQ(out.rfind(std::string(real) + "\n", 0), 0u) << "its folder: " << out;
        EXPECT_NE(out.find(terminal ? "/dev/pts/" : "socket:"), std::string::npos) << out;
        EXPECT_NE(out.find("pipe:"), std::string::npos) << "errors on the pipe: " << out;
        EXPECT_EQ(out.find(strayFile), std::string::npos) << "nothing of ours: " << out;
        EXPECT_NE(out.find(terminal ? "\nctty" : "\nnoctty"), std::string::npos) << out;
        EXPECT_EQ(ReadToEnd(child.ErrorFd(), 10000), "oops\n");
    }
    close(stray);
}

TEST(XfrChildStart, WhyItCannotStart)
{
    struct CASE {
        std::vector<std::string> Argv;
        char const* Folder;
    } const cases[] = {
        {{"/nonexistent/program"}, ""},
        {{"no-such-program-here"}, ""},
        {{"true"}, "/nonexistent/folder"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Argv[0] + " in " + c.Folder);
        XFRCHILD child;
        XFRCHILD::OPTIONS options;
        options.Argv = c.Argv;
        options.Folder = c.Folder;
        EXPECT_FALSE(child.Start(options));
        EXPECT_EQ(child.Error, "No such file or directory");
        EXPECT_EQ(child.Pid(), -1);
    }
}

} // namespace
