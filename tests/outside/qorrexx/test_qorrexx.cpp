// libqorrexx.so loaded as the program loads it: Regina's entries handed on,
// QorGetTSD and QorSetHaltTSD halting one thread's script (a loop that never
// calls back) while another thread's script runs on, and handles that are
// stale or made up doing nothing.
#define INCL_RXSHV
#define INCL_RXSUBCOM
#define INCL_RXFUNC
#define INCL_RXSYSEXIT
#define INCL_RXARI
#include <rexxsaa.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>

namespace {

struct LIB {
    void* Handle = nullptr;
    decltype(&::RexxStart) Start = nullptr;
    decltype(&::RexxRegisterFunctionExe) RegisterFunction = nullptr;
    decltype(&::RexxFreeMemory) FreeMemory = nullptr;
    int (*GetTSD)(void**) = nullptr;
    int (*SetHaltTSD)(void*) = nullptr;
    LIB()
    {
        Handle = dlopen(QOR_QORREXX_SO, RTLD_NOW | RTLD_LOCAL);
        if (!Handle)
            return;
        Start = reinterpret_cast<decltype(Start)>(dlsym(Handle, "RexxStart"));
        RegisterFunction = reinterpret_cast<decltype(RegisterFunction)>(dlsym(Handle, "RexxRegisterFunctionExe"));
        FreeMemory = reinterpret_cast<decltype(FreeMemory)>(dlsym(Handle, "RexxFreeMemory"));
        GetTSD = reinterpret_cast<decltype(GetTSD)>(dlsym(Handle, "QorGetTSD"));
        SetHaltTSD = reinterpret_cast<decltype(SetHaltTSD)>(dlsym(Handle, "QorSetHaltTSD"));
    }
};

LIB& Lib()
{
    static LIB lib;
    return lib;
}

std::atomic<int> gCalls{0};

APIRET APIENTRY Count(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING returned)
{
    ++gCalls;
    strcpy(returned->strptr, "1");
    returned->strlength = 1;
    return 0;
}

// Runs a program on the calling thread; the handle of its instance goes to
// *handle before it starts.
struct RESULT {
    long Return = 0;
    std::string Value;
};
RESULT RunProgram(std::string const& program, std::atomic<void*>* handle = nullptr)
{
    LIB& l = Lib();
    if (handle) {
        void* h = nullptr;
        EXPECT_EQ(l.GetTSD(&h), 0);
        handle->store(h);
    }
    l.RegisterFunction("QORcount", &Count);
    RXSTRING instore[2];
    instore[0].strptr = const_cast<char*>(program.c_str());
    instore[0].strlength = program.size();
    instore[1].strptr = nullptr;
    instore[1].strlength = 0;
    SHORT rc = 0;
    RXSTRING result;
    result.strptr = nullptr;
    result.strlength = 0;
    RESULT out;
    out.Return = static_cast<long>(l.Start(0, nullptr, "test", instore, "QOR", RXCOMMAND, nullptr, &rc, &result));
    if (result.strptr) {
        out.Value.assign(result.strptr, result.strlength);
        l.FreeMemory(result.strptr);
    }
    if (instore[1].strptr)
        l.FreeMemory(instore[1].strptr);
    return out;
}

} // namespace

TEST(QorRexx, EntriesAndAPlainRun)
{
    LIB& l = Lib();
    ASSERT_NE(l.Handle, nullptr) << dlerror();
    for (char const* name : {"RexxStart", "RexxSetHalt", "RexxRegisterSubcomExe", "RexxDeregisterSubcom",
                             "RexxRegisterFunctionExe", "RexxDeregisterFunction", "RexxRegisterExitExe",
                             "RexxAllocateMemory", "RexxFreeMemory", "QorGetTSD", "QorSetHaltTSD"})
        EXPECT_NE(dlsym(l.Handle, name), nullptr) << name;
    RESULT const r = RunProgram("return 6 * 7 qorcount()");
    EXPECT_EQ(r.Return, 0);
    EXPECT_EQ(r.Value, "42 1");
}

// One halt ends a loop whatever it does: one that never leaves the
// interpreter (under ThreadSanitizer, which holds signals back until a call
// it watches, the halt must not wait for one), one that allocates all the
// time (the thread often stands in the allocator, where the handler passes
// and the halt is asked for again), and one that calls back each round.
TEST(QorRexx, OneHaltEndsEveryKindOfLoop)
{
    LIB& l = Lib();
    ASSERT_NE(l.Handle, nullptr);
    struct CASE {
        char const* Name;
        char const* Program;
    };
    for (CASE const& c : {CASE{"compute only", "call qorcount; do forever; nop; end"},
                          CASE{"allocating", "call qorcount; s = ''; do forever; s = s || 'ab';"
                                             " if length(s) > 4000 then s = ''; end"},
                          CASE{"calling back", "do forever; call qorcount; end"}}) {
        SCOPED_TRACE(c.Name);
        std::atomic<void*> handle{nullptr};
        std::atomic<bool> done{false};
        RESULT r;
        int const before = gCalls.load();
        std::thread t([&] {
            r = RunProgram(c.Program, &handle);
            done = true;
        });
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (gCalls.load() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(done.load());
        auto const start = std::chrono::steady_clock::now();
        EXPECT_EQ(l.SetHaltTSD(handle.load()), 0);
        while (!done.load() && std::chrono::steady_clock::now() < start + std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto const took = std::chrono::steady_clock::now() - start;
        if (!done.load()) {
            // Not left running past the test: halted again until it ends.
            while (!done.load())
                l.SetHaltTSD(handle.load()), std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        t.join();
        EXPECT_LT(took, std::chrono::milliseconds(1500));
        EXPECT_EQ(r.Return, -4) << "Regina's answer to a halted program";
    }
}

TEST(QorRexx, HaltsOneThreadsLoopAndLeavesTheOther)
{
    LIB& l = Lib();
    ASSERT_NE(l.Handle, nullptr);
    std::atomic<void*> loopHandle{nullptr}, otherHandle{nullptr};
    std::atomic<bool> loopDone{false};
    RESULT loop, other;
    std::thread a([&] {
        loop = RunProgram("do forever; nop; end", &loopHandle);
        loopDone = true;
    });
    std::thread b([&] { other = RunProgram("x = 0; do i = 1 to 300000; x = x + qorcount(); end; return x", &otherHandle); });
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gCalls.load() < 1000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(loopDone.load());
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(l.SetHaltTSD(loopHandle.load()), 0);
    while (!loopDone.load() && std::chrono::steady_clock::now() < start + std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto const took = std::chrono::steady_clock::now() - start;
    a.join();
    EXPECT_TRUE(loopDone.load());
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(loop.Return, -4) << "Regina's answer to a halted program";
    b.join();
    EXPECT_EQ(other.Return, 0);
    EXPECT_EQ(other.Value, "300000") << "the other thread's script ran to its end";
    // The handles outlive their threads: nothing happens now.
    EXPECT_EQ(l.SetHaltTSD(loopHandle.load()), 1);
    EXPECT_EQ(l.SetHaltTSD(otherHandle.load()), 1);
    int local = 0;
    EXPECT_EQ(l.SetHaltTSD(&local), 1) << "a handle it never gave out";
    EXPECT_EQ(l.SetHaltTSD(nullptr), 1);
    EXPECT_EQ(l.GetTSD(nullptr), 1);
    // A halt asked for before the script starts does not reach it.
    std::atomic<void*> early{nullptr};
    RESULT later;
    std::thread c([&] {
        void* h = nullptr;
        Lib().GetTSD(&h);
        early = h;
        EXPECT_EQ(Lib().SetHaltTSD(h), 1);
        later = RunProgram("return 'ran'");
    });
    c.join();
    EXPECT_EQ(later.Value, "ran");
}
