// libqorrexx.so loaded as the program loads it: Regina's entries handed on,
// QorGetTSD and QorSetHaltTSD halting one thread's script (a loop that never
// calls back) while another thread's script runs on, and handles that are
// stale or made up doing nothing; the interpreter's variables (QorSetEnv)
// read by Regina and held by nobody else, and the ending signals left to the
// program.
#define INCL_RXSHV
#define INCL_RXSUBCOM
#define INCL_RXFUNC
#define INCL_RXSYSEXIT
#define INCL_RXARI
#include <rexxsaa.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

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
    // The loop calls nothing that says it runs: on a busy machine its thread
    // may not have begun it yet, and a halt before the start does not count
    // (1). The halt is asked for until it reaches the running loop.
    int halted = 1;
    auto start = std::chrono::steady_clock::now();
    for (auto const until = start + std::chrono::seconds(10); halted != 0 && start < until;
         start = std::chrono::steady_clock::now()) {
        halted = l.SetHaltTSD(loopHandle.load());
        if (halted != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(halted, 0) << "the loop's halt was taken";
    while (!loopDone.load() && std::chrono::steady_clock::now() < start + std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto const took = std::chrono::steady_clock::now() - start;
    // Not left running past the test: halted again until it ends.
    while (!loopDone.load())
        l.SetHaltTSD(loopHandle.load()), std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

// What Regina reads of the process (REGINA_OPTIONS, REGINA_MACROS,
// REGINA_SUFFIXES) comes from the library: it works for every script, the
// process environment never holds it, so no program the process starts sees
// it, and a null value takes it back. Regina's RexxStart, which would take
// SIGINT, SIGTERM and SIGHUP for itself, leaves them to the program.
TEST(QorRexx, TheInterpretersVariablesAndTheEndingSignalsStayOutOfTheProcess)
{
    LIB& l = Lib();
    ASSERT_NE(l.Handle, nullptr);
    auto setEnv = reinterpret_cast<int (*)(char const*, char const*)>(dlsym(l.Handle, "QorSetEnv"));
    ASSERT_NE(setEnv, nullptr);
    char folder[] = "/tmp/qorrexx-macros-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string const routine = std::string(folder) + "/extr.qrx";
    std::ofstream(routine) << "return 'ext' arg(1)\n";
    for (char const* name : {"REGINA_OPTIONS", "REGINA_MACROS", "REGINA_SUFFIXES"})
        unsetenv(name);
    int const signals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction before[3];
    for (int i = 0; i < 3; ++i)
        sigaction(signals[i], nullptr, &before[i]);

    EXPECT_EQ(setEnv("REGINA_OPTIONS", "HALT_ON_EXT_CALL_FAIL NOEXT_COMMANDS_AS_FUNCS"), 0);
    EXPECT_EQ(setEnv("REGINA_MACROS", folder), 0);
    EXPECT_EQ(setEnv("REGINA_SUFFIXES", ".qrx"), 0);
    EXPECT_EQ(setEnv("A=B", "x"), 1) << "not a name";
    EXPECT_EQ(setEnv(nullptr, "x"), 1);
    // Each on a thread of its own, as the program runs its scripts.
    auto run = [](char const* program) {
        RESULT r;
        std::thread([&] { r = RunProgram(program); }).join();
        return r;
    };
    RESULT const found = run("return 'extr'(5)");
    EXPECT_EQ(found.Return, 0);
    EXPECT_EQ(found.Value, "ext 5") << "the routine in REGINA_MACROS with a suffix of REGINA_SUFFIXES";
    EXPECT_EQ(run("return qorsned(1)").Return, -43) << "an unknown function fails, never a shell command";
    EXPECT_EQ(run("return value('REGINA_MACROS',,'ENVIRONMENT')").Value, folder);

    for (char const* name : {"REGINA_OPTIONS", "REGINA_MACROS", "REGINA_SUFFIXES"})
        EXPECT_EQ(getenv(name), nullptr) << name << " is not in the process environment";
    std::string children;
    if (FILE* p = popen("env", "r")) {
        char line[4096];
        while (fgets(line, sizeof line, p))
            children += line;
        pclose(p);
    }
    EXPECT_NE(children.find("PATH="), std::string::npos) << children;
    EXPECT_EQ(children.find("REGINA_"), std::string::npos) << "a program started sees none:\n" << children;

    EXPECT_EQ(setEnv("REGINA_MACROS", nullptr), 0);
    EXPECT_EQ(run("return 'extr'(5)").Return, -43) << "taken back";
    EXPECT_EQ(setEnv("REGINA_MACROS", nullptr), 0) << "taken back twice";
    EXPECT_EQ(setEnv("REGINA_MACROS", folder), 0);
    EXPECT_EQ(setEnv("REGINA_MACROS", folder), 0) << "the same value again";
    EXPECT_EQ(run("return 'extr'(5)").Value, "ext 5") << "set again";
    EXPECT_EQ(getenv("REGINA_MACROS"), nullptr);

    for (int i = 0; i < 3; ++i) {
        struct sigaction after;
        sigaction(signals[i], nullptr, &after);
        EXPECT_EQ(reinterpret_cast<void*>(after.sa_handler), reinterpret_cast<void*>(before[i].sa_handler))
            << "signal " << signals[i] << " stays the program's";
        Dl_info where;
        if (after.sa_handler != SIG_DFL && after.sa_handler != SIG_IGN &&
            dladdr(reinterpret_cast<void*>(after.sa_handler), &where) && where.dli_fname) {
            EXPECT_EQ(std::string(where.dli_fname).find("libregina"), std::string::npos) << where.dli_fname;
        }
    }
    EXPECT_EQ(setEnv("REGINA_OPTIONS", nullptr), 0);
    EXPECT_EQ(setEnv("REGINA_SUFFIXES", nullptr), 0);
    unlink(routine.c_str());
    rmdir(folder);
}
