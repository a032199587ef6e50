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

} // namespace
