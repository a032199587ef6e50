// libqorrexx.so: Regina's SAA entries handed on, and the halt of another
// thread's script (qorrexx.h).
#include "outside/qorrexx/qorrexx.h"

#define INCL_RXSHV
#define INCL_RXSUBCOM
#define INCL_RXFUNC
#define INCL_RXSYSEXIT
#define INCL_RXARI
#include <rexxsaa.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>

#define QORREXX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Regina's own entries, taken from Regina's library (this library defines
// the same names).
struct REGINA {
    decltype(&::RexxStart) Start = nullptr;
    decltype(&::RexxSetHalt) SetHalt = nullptr;
    decltype(&::RexxRegisterSubcomExe) RegisterSubcomExe = nullptr;
    decltype(&::RexxDeregisterSubcom) DeregisterSubcom = nullptr;
    decltype(&::RexxRegisterFunctionExe) RegisterFunctionExe = nullptr;
    decltype(&::RexxDeregisterFunction) DeregisterFunction = nullptr;
    decltype(&::RexxRegisterExitExe) RegisterExitExe = nullptr;
    decltype(&::RexxAllocateMemory) AllocateMemory = nullptr;
    decltype(&::RexxFreeMemory) FreeMemory = nullptr;
};

template <typename T>
void Take(void* lib, char const* name, T* target)
{
    *target = reinterpret_cast<T>(dlsym(lib, name));
}

REGINA const& Regina()
{
    static REGINA const r = [] {
        REGINA x;
        // Already loaded as this library's dependency: the handle only
        // finds Regina's definitions rather than ours.
        void* lib = dlopen("libregina.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return x;
        Take(lib, "RexxStart", &x.Start);
        Take(lib, "RexxSetHalt", &x.SetHalt);
        Take(lib, "RexxRegisterSubcomExe", &x.RegisterSubcomExe);
        Take(lib, "RexxDeregisterSubcom", &x.DeregisterSubcom);
        Take(lib, "RexxRegisterFunctionExe", &x.RegisterFunctionExe);
        Take(lib, "RexxDeregisterFunction", &x.DeregisterFunction);
        Take(lib, "RexxRegisterExitExe", &x.RegisterExitExe);
        Take(lib, "RexxAllocateMemory", &x.AllocateMemory);
        Take(lib, "RexxFreeMemory", &x.FreeMemory);
        return x;
    }();
    return r;
}

// One thread's interpreter instance as QorGetTSD handed it out. Depth says
// how deep the thread is inside RexxStart; the lock keeps the thread from
// leaving RexxStart (and ending) between the look at Depth and the signal.
struct RECORD {
    pthread_t Thread{};
    int Depth = 0;
    std::mutex Lock;
    RECORD* Next = nullptr;
};

std::mutex gListLock;
RECORD* gRecords = nullptr;

// The calling thread's record (the last QorGetTSD of the thread), and what
// its signal handler reads: set only while the thread is inside RexxStart.
// Both are written by the thread before any signal can reach it, so the
// handler never allocates thread storage.
thread_local RECORD* tRecord = nullptr;
thread_local volatile sig_atomic_t tInside = 0;

int HaltSignal()
{
    return SIGRTMIN + 4;
}

void OnHaltSignal(int)
{
    int const saved = errno;
    if (tInside) {
        if (auto halt = Regina().SetHalt)
            halt(0, 0);
    }
    errno = saved;
}

void InstallHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        (void)Regina();
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnHaltSignal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(HaltSignal(), &sa, nullptr);
    });
}

bool Known(RECORD const* record)
{
    std::lock_guard<std::mutex> guard(gListLock);
    for (RECORD const* r = gRecords; r; r = r->Next) {
        if (r == record)
            return true;
    }
    return false;
}

} // namespace

QORREXX_EXPORT int QorGetTSD(void** handle)
{
    if (!handle)
        return 1;
    InstallHandler();
    auto* record = new RECORD;
    record->Thread = pthread_self();
    {
        std::lock_guard<std::mutex> guard(gListLock);
        record->Next = gRecords;
        gRecords = record;
    }
    tRecord = record;
    tInside = 0;
    *handle = record;
    return 0;
}

QORREXX_EXPORT int QorSetHaltTSD(void* handle)
{
    auto* record = static_cast<RECORD*>(handle);
    if (!record || !Known(record))
        return 1;
    std::lock_guard<std::mutex> guard(record->Lock);
    if (record->Depth <= 0)
        return 1;
    return pthread_kill(record->Thread, HaltSignal()) == 0 ? 0 : 1;
}

QORREXX_EXPORT int QorHaltSignal(void)
{
    return HaltSignal();
}

QORREXX_EXPORT APIRET APIENTRY RexxStart(LONG argc, PRXSTRING argv, PCSZ name, PRXSTRING instore, PCSZ env,
                                         LONG type, PRXSYSEXIT exits, PSHORT rc, PRXSTRING result)
{
    auto start = Regina().Start;
    if (!start)
        return static_cast<APIRET>(-1);
    RECORD* record = tRecord;
    if (record && pthread_equal(record->Thread, pthread_self())) {
        std::lock_guard<std::mutex> guard(record->Lock);
        ++record->Depth;
        tInside = 1;
    } else {
        record = nullptr;
    }
    APIRET const r = start(argc, argv, name, instore, env, type, exits, rc, result);
    if (record) {
        std::lock_guard<std::mutex> guard(record->Lock);
        if (--record->Depth <= 0) {
            record->Depth = 0;
            tInside = 0;
        }
    }
    return r;
}

QORREXX_EXPORT APIRET APIENTRY RexxSetHalt(LONG pid, LONG tid)
{
    auto f = Regina().SetHalt;
    return f ? f(pid, tid) : static_cast<APIRET>(-1);
}

QORREXX_EXPORT APIRET APIENTRY RexxRegisterSubcomExe(PCSZ name, RexxSubcomHandler* entry, PUCHAR user)
{
    auto f = Regina().RegisterSubcomExe;
    return f ? f(name, entry, user) : RXSUBCOM_NOTINIT;
}

QORREXX_EXPORT APIRET APIENTRY RexxDeregisterSubcom(PCSZ name, PCSZ module)
{
    auto f = Regina().DeregisterSubcom;
    return f ? f(name, module) : RXSUBCOM_NOTINIT;
}

QORREXX_EXPORT APIRET APIENTRY RexxRegisterFunctionExe(PCSZ name, RexxFunctionHandler* entry)
{
    auto f = Regina().RegisterFunctionExe;
    return f ? f(name, entry) : RXFUNC_NOTINIT;
}

QORREXX_EXPORT APIRET APIENTRY RexxDeregisterFunction(PCSZ name)
{
    auto f = Regina().DeregisterFunction;
    return f ? f(name) : RXFUNC_NOTINIT;
}

QORREXX_EXPORT APIRET APIENTRY RexxRegisterExitExe(PCSZ name, RexxExitHandler* entry, PUCHAR user)
{
    auto f = Regina().RegisterExitExe;
    return f ? f(name, entry, user) : RXEXIT_NOTINIT;
}

QORREXX_EXPORT PVOID APIENTRY RexxAllocateMemory(ULONG size)
{
    auto f = Regina().AllocateMemory;
    return f ? f(size) : nullptr;
}

QORREXX_EXPORT APIRET APIENTRY RexxFreeMemory(PVOID block)
{
    auto f = Regina().FreeMemory;
    return f ? f(block) : 1;
}
