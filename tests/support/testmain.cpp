// Entry point of every test binary: starts from an empty private home (what
// an earlier run wrote there would change this run), makes sure the home and
// XDG folders named by the environment exist (the runtime folder 0700), puts
// a stand-in for the desktop's opener first on $PATH, then runs GoogleTest
// (a share of its cases when ctest runs the binary in parts) with a watch
// that ends a case that hangs (tests/support/watchdog.h).
#include "tests/support/sanitizers.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void MakePath(const std::string& path, mode_t mode)
{
    if (path.empty())
        return;
    for (size_t pos = 1; pos != std::string::npos; ) {
        pos = path.find('/', pos);
        std::string part = path.substr(0, pos);
        mkdir(part.c_str(), 0755);
        if (pos != std::string::npos)
            ++pos;
    }
    chmod(path.c_str(), mode);
}

void MakeFromEnv(const char* name, mode_t mode)
{
    if (const char* value = std::getenv(name))
        MakePath(value, mode);
}

// Whether $HOME is one of the private homes the build gives its test
// binaries (a folder of $QOR_TEST_HOME_ROOT).
bool PrivateHome()
{
    const char* root = std::getenv("QOR_TEST_HOME_ROOT");
    const char* home = std::getenv("HOME");
    if (!root || !home || root[0] != '/' || std::string(root).find("/testhome") == std::string::npos)
        return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path const r = fs::weakly_canonical(root, ec);
    fs::path const h = fs::weakly_canonical(home, ec);
    return !ec && h.parent_path() == r;
}

// Empties $HOME when it is a private home; any other home is left alone,
// so a binary started by hand never touches the user's files.
void ClearPrivateHome()
{
    if (!PrivateHome())
        return;
    std::error_code ec;
    std::filesystem::remove_all(std::getenv("HOME"), ec);
}

// No test opens the desktop's browser: with a private home, the desktop's
// opener first on $PATH is a stand-in that only says on standard error
// what it was given ($QOR_TEST_HOME_ROOT/.bin/xdg-open, shared by the
// binaries, replaced as a whole). A program started at its first start
// opens its quick start, for one. Tests that look at what is opened put
// their own opener before it; those that need the real one take the
// folder ($QOR_TEST_STANDIN_BIN) out of $PATH.
void PutOpenerStandIn()
{
    if (!PrivateHome())
        return;
    std::string const bin = std::string(std::getenv("QOR_TEST_HOME_ROOT")) + "/.bin";
    MakePath(bin, 0755);
    std::string const opener = bin + "/xdg-open";
    std::string const temp = opener + "." + std::to_string(getpid());
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fputs("#!/bin/sh\n"
                   "# A test's stand-in for the desktop's opener (tests/support/testmain.cpp).\n"
                   "echo \"xdg-open (test stand-in): $*\" >&2\n"
                   "exit 0\n",
                   f);
        bool const written = std::fclose(f) == 0;
        if (!written || chmod(temp.c_str(), 0755) != 0 || std::rename(temp.c_str(), opener.c_str()) != 0) {
            std::remove(temp.c_str());
            return;
        }
    }
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("QOR_TEST_STANDIN_BIN", bin.c_str(), 1);
}

// Before any other static object of the binary: test environments and
// fixtures made at start-up may already put folders into the home.
struct CLEARHOME {
    CLEARHOME() { ClearPrivateHome(); }
};
__attribute__((init_priority(101))) CLEARHOME ClearHome;

// A binary run as several ctest entries gets GoogleTest's sharding
// variables (tests/CMakeLists.txt). They are read when the cases are
// chosen, before any environment is set up; taken out then, they do not
// reach the programs the cases start: a case that starts its own binary
// again with a filter of one case would otherwise run a share of that one.
class DROPSHARDING : public testing::Environment {
public:
    void SetUp() override
    {
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
    }
};

} // namespace

#if defined(QOR_TEST_ASAN)
// The sanitizer run's defaults (ASAN_OPTIONS adds to them). The runtime of
// GCC 12 follows every block of dynamic TLS a thread gets (the TLS of a
// library loaded later: a plug-in, a Qt platform) and takes a block that
// starts 16 bytes into a page for one with a header of glibc before 2.25,
// reading its place and size from the two words in front of it: the
// allocator's record there. The leak check at the process's end then scans
// from an address of nothing ("Tracer caught signal 11: addr=0x18a0"),
// whether the test passed or not, and where such a block lands depends on
// the allocations before it, so on the threads' timing. Without that
// following the check still scans the blocks: it takes whatever the
// dynamic loader allocated as reachable.
extern "C" char const* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
#endif

#if defined(QOR_TEST_TSAN)
// The ThreadSanitizer run's defaults (TSAN_OPTIONS adds to them). The case
// watch (tests/support/watchdog.cpp) makes every test binary a process of
// two threads before its first case, and the runtime would end any child a
// case forks as soon as that child starts a thread of its own (a
// notification listener, a writer beside a device in a child with an
// alarm), with exit code 66 and no word of a race. The watch waits on its
// own lock and holds no other, and the runtime takes its own locks across
// fork, so such a child starts its threads safely.
extern "C" char const* __tsan_default_options()
{
    return "die_after_fork=0";
}
#endif

int main(int argc, char** argv)
{
    MakeFromEnv("HOME", 0755);
    MakeFromEnv("XDG_CONFIG_HOME", 0755);
    MakeFromEnv("XDG_DATA_HOME", 0755);
    MakeFromEnv("XDG_STATE_HOME", 0755);
    MakeFromEnv("XDG_CACHE_HOME", 0755);
    MakeFromEnv("XDG_RUNTIME_DIR", 0700);
    PutOpenerStandIn();
    testing::InitGoogleMock(&argc, argv);
    testing::AddGlobalTestEnvironment(new DROPSHARDING);
    testutil::StartCaseWatch();
    int const result = RUN_ALL_TESTS();
    testutil::StopCaseWatch();
    return result;
}
