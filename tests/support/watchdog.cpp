#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testutil {

namespace {

using Clock = std::chrono::steady_clock;

struct WATCH {
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stop = false;
    bool Started = false;
    std::string Case;      // the case that runs, empty between cases
    Clock::time_point Since;
    pthread_t Thread{};
    bool Running = false;
};

// The watch's stack, of its own and never given back: a child that a case
// forks and that starts a thread gets a stack the watch never had (the C
// library hands a forked child the stacks it made for the parent's other
// threads again, and ThreadSanitizer would then take the child's thread
// for the watch, which it still counts, and end the child).
constexpr size_t kStackSize = 1 << 20;

WATCH& Watch()
{
    static WATCH* watch = new WATCH; // outlives every static destructor
    return *watch;
}

class CASELISTENER : public testing::EmptyTestEventListener {
    void OnTestStart(testing::TestInfo const& info) override
    {
        std::lock_guard<std::mutex> hold(Watch().Lock);
        Watch().Case = std::string(info.test_suite_name()) + "." + info.name();
        Watch().Since = Clock::now();
    }
    void OnTestEnd(testing::TestInfo const&) override
    {
        std::lock_guard<std::mutex> hold(Watch().Lock);
        Watch().Case.clear();
    }
};

// The stacks of every thread of this process, through gdb (bounded: a gdb
// that does not end within a minute is killed).
void PrintStacks()
{
    // A system that lets a process trace only its descendants must be told
    // that gdb, a child, may trace its parent.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    std::string const pid = std::to_string(getpid());
    pid_t const child = fork();
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execlp("gdb", "gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all bt", nullptr);
        std::fprintf(stderr, "(gdb is not installed: no stacks)\n");
        _exit(127);
    }
    if (child < 0)
        return;
    auto const end = Clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void Run(int limit)
{
    WATCH& w = Watch();
    std::unique_lock<std::mutex> hold(w.Lock);
    w.Started = true;
    w.Wake.notify_all();
    while (!w.Stop) {
        w.Wake.wait_for(hold, std::chrono::seconds(1));
        if (w.Stop || w.Case.empty() || Clock::now() - w.Since < std::chrono::seconds(limit))
            continue;
        std::string const name = w.Case;
        hold.unlock();
        std::fprintf(stderr,
                     "\n*** %s has run for %d s, longer than any case may: the stacks of the binary's threads "
                     "follow, then it aborts\n",
                     name.c_str(), limit);
        std::fflush(stderr);
        PrintStacks();
        std::fprintf(stderr, "*** %s aborted after %d s\n", name.c_str(), limit);
        std::fflush(stderr);
        std::abort();
    }
}

} // namespace

void StartCaseWatch()
{
    int limit = 300;
    if (char const* text = std::getenv("QOR_TEST_CASE_LIMIT_S"))
        limit = std::atoi(text);
    if (limit <= 0)
        return;
    WATCH& w = Watch();
    // (With a page below it that nothing may touch, as the C library's.)
    long const page = sysconf(_SC_PAGESIZE);
    void* const area = mmap(nullptr, kStackSize + static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (area == MAP_FAILED || mprotect(area, static_cast<size_t>(page), PROT_NONE) != 0) {
        std::fprintf(stderr, "(no stack for the case watch: cases run unwatched)\n");
        return;
    }
    void* const stack = static_cast<char*>(area) + page;
    static int watchLimit;
    watchLimit = limit;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStackSize);
    int const made = pthread_create(&w.Thread, &attr, [](void*) -> void* {
        Run(watchLimit);
        return nullptr;
    }, nullptr);
    pthread_attr_destroy(&attr);
    if (made != 0) {
        std::fprintf(stderr, "(no thread for the case watch: cases run unwatched)\n");
        return;
    }
    w.Running = true;
    testing::UnitTest::GetInstance()->listeners().Append(new CASELISTENER);
    // Not before the thread runs: while a thread starts, the sanitizer's
    // allocator holds locks for it, and a case that forks then (a test's
    // child process) would find them held in the child for good. Once
    // waiting, the watch takes no lock but its own.
    std::unique_lock<std::mutex> hold(w.Lock);
    w.Wake.wait(hold, [&] { return w.Started; });
}

void StopCaseWatch()
{
    WATCH& w = Watch();
    if (!w.Running)
        return;
    {
        std::lock_guard<std::mutex> hold(w.Lock);
        w.Stop = true;
    }
    w.Wake.notify_all();
    pthread_join(w.Thread, nullptr);
    w.Running = false;
}

} // namespace testutil
