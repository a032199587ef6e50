// Files watched for changes by the main loop: what is done to the file
// calls the function, what is done to its neighbours does not; a folder
// that goes away ends the watch.
#include "platform/events/fdwatch.h"
#include "tests/platform/events/qt_fixture.h"
#include "tests/support/testutil.h"

#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using qtfix::Eventually;
using qtfix::QtTest;

namespace {

using FileWatch = QtTest;

TEST_F(FileWatch, WhatIsDoneToTheFileIsTold)
{
    testutil::TempDir dir;
    std::string const file = dir.file("watched.ini");
    std::string const other = dir.file("other.ini");
    int calls = 0;
    plat::FileWatchRef watch = plat::WatchFile(file, [&] { ++calls; });
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(plat::FileWatchActive(watch));
    // Each step is done to a neighbour first: only the file's own step
    // counts.
    struct STEP {
        char const* what;
        std::function<void(std::string const&)> doIt;
    };
    STEP const steps[] = {
        {"made", [](std::string const& f) { testutil::WriteFile(f, "one"); }},
        {"written", [](std::string const& f) { testutil::WriteFile(f, "two"); }},
        {"its mode changed", [](std::string const& f) { chmod(f.c_str(), 0600); }},
        {"replaced by a rename",
         [](std::string const& f) {
             testutil::WriteFile(f + ".new", "three");
             rename((f + ".new").c_str(), f.c_str());
         }},
        {"removed", [](std::string const& f) { unlink(f.c_str()); }},
    };
    for (STEP const& step : steps) {
        calls = 0;
        step.doIt(other);
        step.doIt(file);
        EXPECT_TRUE(Eventually([&] { return calls > 0; })) << step.what;
        // The neighbour's notices came first: none of them counted.
        QTest::qWait(20);
        int const seen = calls;
        calls = 0;
        step.doIt(other);
        QTest::qWait(50);
        EXPECT_EQ(calls, 0) << step.what << " to a neighbour (" << seen << " for the file)";
    }
    plat::RemoveFileWatch(watch);
}

TEST_F(FileWatch, AFolderThatGoesAwayEndsTheWatch)
{
    testutil::TempDir dir;
    std::string const folder = dir.file("sub");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    int calls = 0;
    plat::FileWatchRef watch = plat::WatchFile(folder + "/f", [&] { ++calls; });
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    EXPECT_TRUE(Eventually([&] { return !plat::FileWatchActive(watch); }));
    EXPECT_GT(calls, 0) << "told a last time";
    plat::RemoveFileWatch(watch);

    // No folder, or no file name: no watch.
    EXPECT_EQ(plat::WatchFile(folder + "/f", [] {}), nullptr);
    EXPECT_EQ(plat::WatchFile(dir.path() + "/", [] {}), nullptr);
    EXPECT_EQ(plat::WatchFile("nofolder", [] {}), nullptr);
    EXPECT_FALSE(plat::FileWatchActive(nullptr));
}

// The function may end its own watch.
TEST_F(FileWatch, EndedFromItsOwnFunction)
{
    testutil::TempDir dir;
    std::string const file = dir.file("f");
    int calls = 0;
    plat::FileWatchRef watch = nullptr;
    watch = plat::WatchFile(file, [&] {
        ++calls;
        plat::RemoveFileWatch(watch);
        watch = nullptr;
    });
    ASSERT_NE(watch, nullptr);
    testutil::WriteFile(file, "x");
    EXPECT_TRUE(Eventually([&] { return watch == nullptr; }));
    testutil::WriteFile(file, "y");
    QTest::qWait(50);
    EXPECT_EQ(calls, 1);
}


// A descriptor waited for after a typed key's handlers: what the handler
// leaves for then is done before the key's release is delivered (the
// release comes through the same filter next), never outside a key, and
// never for a watch the handler ended.
TEST_F(FileWatch, AWaitLeftByAKeysHandlerRunsWhenTheHandlersAreDone)
{
    plat::WindowRef w = MakeWindow();
    plat::ViewRef pane = plat::CreateUserPane(plat::WindowContentView(w), {0, 0, 100, 100}, {});
    plat::SetKeyboardFocus(pane);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> log;
    plat::FdWatchRef watch = plat::WatchReadable(fds[0], [&] {
        char c = 0;
        if (read(fds[0], &c, 1) == 1)
            log.push_back(std::string("read ") + c);
    });
    ASSERT_NE(watch, nullptr);
    // Outside a key nothing is left for later.
    EXPECT_FALSE(plat::AwaitAfterKey(watch, 1000, [&] { log.push_back("missed"); }));

    struct CASE {
        char const* what;
        bool answer;      // the handler writes what the wait finds
        bool removeWatch; // the handler ends the watch after asking
        std::vector<std::string> expected;
    };
    std::vector<CASE> const cases = {
        {"answered", true, false, {"down", "asked", "read x", "up"}},
        // Nothing comes: a short wait ends in the missed call.
        {"silent", false, false, {"down", "asked", "missed", "up"}},
        {"watch ended", true, true, {"down", "asked", "up"}},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        plat::HandlerRef const handler = plat::InstallHandler(plat::ViewTarget(pane), qtfix::kKeyTypes, [&](plat::HandlerCall&, plat::Event& e) {
            if (e.Class() != plat::kEventClassKeyboard)
                return plat::kNoErr;
            if (e.Kind() == plat::kEventKeyUp) {
                log.push_back("up");
                return plat::kNoErr;
            }
            if (e.Kind() != plat::kEventKeyDown)
                return plat::kNoErr;
            log.push_back("down");
            if (plat::AwaitAfterKey(watch, c.answer ? 10000 : 20, [&] { log.push_back("missed"); }))
                log.push_back("asked");
            if (c.answer)
                EXPECT_EQ(write(fds[1], "x", 1), 1);
            if (c.removeWatch) {
                plat::RemoveFdWatch(watch);
                watch = nullptr;
            }
            return plat::kNoErr;
        });
        // No turn of the loop between the press and the release.
        QTest::keyClick(plat::bridge::WidgetOfView(pane), Qt::Key_X);
        EXPECT_EQ(log, c.expected);
        plat::RemoveHandler(handler);
    }
    close(fds[0]);
    close(fds[1]);
}

} // namespace
