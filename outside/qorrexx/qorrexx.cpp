// libqorrexx.so: Regina's SAA entries handed on, and the halt of another
// thread's script (qorrexx.h).
#include "outside/qorrexx/qorrexx.h"
#include "outside/qorrexx/reginaimports.h"

#define INCL_RXSHV
#define INCL_RXSUBCOM
#define INCL_RXFUNC
#define INCL_RXSYSEXIT
#define INCL_RXARI
#include <rexxsaa.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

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
        // Before Regina runs anything: what it would take from the process
        // (its variables, the ending signals) is answered here.
        qorrexx::RedirectReginaImports(lib);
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
// Inside (1 while Depth is above 0) is what the signal handler reads; it is
// only touched through atomic builtins.
struct RECORD {
    pthread_t Thread{};
    int Depth = 0;
    int Inside = 0;
    std::mutex Lock;
    RECORD* Next = nullptr;
};

std::mutex gListLock;
RECORD* gRecords = nullptr;

// The calling thread's record (the last QorGetTSD of the thread), which the
// library's RexxStart keeps. In the static TLS block (the loader keeps room
// for a loaded library's few bytes there): a dynamic one is made on each
// thread's first use and freed by whichever thread later trims the C
// library's cache of thread stacks, under the C library's own lock, which
// ThreadSanitizer reports as a race.
__attribute__((tls_model("initial-exec"))) thread_local RECORD* tRecord = nullptr;

// What the signal handlers call, set before they are installed (they reach
// nothing else of this library and no thread storage).
decltype(&::RexxSetHalt) gSetHalt = nullptr;

// ThreadSanitizer holds a signal back until the thread next calls a function
// it watches, and a loop that never leaves the interpreter (do forever; nop;
// end) calls none: the halt would never come. Under it the halt's handler
// is installed past the tool, straight with the C library, and runs at
// once. The tool cannot see that handler, so it halts only where the thread
// stands in Regina's own code; anywhere else (inside the tool, the C
// library or a callback, whose state it might break) it hands the halt on
// as a second signal that the tool holds back as usual and delivers at the
// next call it watches, where its handler halts.
#if defined(__SANITIZE_THREAD__)
#define QORREXX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QORREXX_TSAN 1
#endif
#endif
#if defined(QORREXX_TSAN) && (defined(__x86_64__) || defined(__aarch64__))
#define QORREXX_PAST_TSAN 1
#define QORREXX_NO_TSAN __attribute__((no_sanitize("thread")))
#else
#define QORREXX_NO_TSAN
#endif

#if defined(QORREXX_PAST_TSAN)
// Regina's code, once the halt's handler was installed past the tool (empty
// otherwise: it halts wherever the thread stands).
uintptr_t gCodeLow = 0;
uintptr_t gCodeHigh = 0;
// The second signal's number, read by the handler.
int gLaterSignal = 0;
#endif

int HaltSignal()
{
    return SIGRTMIN + 4;
}

// Halts the calling thread's script from its signal handler: through
// Regina's own SIGINT handler, which only marks the thread's instance as
// halted (the script halts at its next clause, as on Ctrl+C); Regina's
// RexxSetHalt does far more (it may allocate), which a signal that comes
// while the thread allocates must not do. RexxSetHalt only while Regina has
// not asked for its handler yet (or its sigaction could not be answered
// here).
QORREXX_NO_TSAN void HaltHere()
{
    if (qorrexx::HALTHANDLER halt = qorrexx::ReginaHaltHandler())
        halt(SIGINT);
    else if (gSetHalt)
        gSetHalt(0, 0);
}

// The record a halt's signal is meant for (sent with it by pthread_sigqueue
// or by the handler itself), when it is the calling thread's and the thread
// is inside RexxStart; null for anything else of that number.
QORREXX_NO_TSAN RECORD* Addressee(siginfo_t const* info)
{
    if (!info || info->si_code != SI_QUEUE || info->si_pid != getpid())
        return nullptr;
    auto* record = static_cast<RECORD*>(info->si_value.sival_ptr);
    if (!record || !pthread_equal(record->Thread, pthread_self()) || !__atomic_load_n(&record->Inside, __ATOMIC_ACQUIRE))
        return nullptr;
    return record;
}

QORREXX_NO_TSAN bool InRegina(void* context)
{
#if defined(QORREXX_PAST_TSAN)
    if (gCodeLow == gCodeHigh)
        return true;
    auto const* uc = static_cast<ucontext_t const*>(context);
#if defined(__x86_64__)
    auto const pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#else
    auto const pc = static_cast<uintptr_t>(uc->uc_mcontext.pc);
#endif
    return pc >= gCodeLow && pc < gCodeHigh;
#else
    (void)context;
    return true;
#endif
}

QORREXX_NO_TSAN void OnHaltSignal(int, siginfo_t* info, void* context)
{
    int const saved = errno;
    RECORD* const record = Addressee(info);
    if (record && InRegina(context)) {
        HaltHere();
    }
#if defined(QORREXX_PAST_TSAN)
    else if (record) {
        // Raw system calls: nothing the tool stands in front of.
        siginfo_t later;
        memset(&later, 0, sizeof later);
        later.si_signo = gLaterSignal;
        later.si_code = SI_QUEUE;
        later.si_pid = getpid();
        later.si_uid = getuid();
        later.si_value.sival_ptr = record;
        syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), gLaterSignal, &later);
    }
#endif
    errno = saved;
}

#if defined(QORREXX_PAST_TSAN)
// The second signal's handler, which the tool calls where it is safe.
void OnLaterHalt(int, siginfo_t* info, void*)
{
    int const saved = errno;
    if (Addressee(info))
        HaltHere();
    errno = saved;
}

// Where the executable segments lie of the object that holds the address
// *data (Regina's RexxStart).
int FindCode(dl_phdr_info* info, size_t, void* data)
{
    auto const entry = *static_cast<uintptr_t const*>(data);
    uintptr_t low = UINTPTR_MAX, high = 0;
    bool holds = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        ElfW(Phdr) const& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X))
            continue;
        uintptr_t const from = info->dlpi_addr + ph.p_vaddr;
        uintptr_t const to = from + ph.p_memsz;
        holds = holds || (entry >= from && entry < to);
        low = std::min(low, from);
        high = std::max(high, to);
    }
    if (!holds)
        return 0;
    gCodeLow = low;
    gCodeHigh = high;
    return 1;
}

// The C library's own sigaction, which the tool does not stand in front of.
using SIGACTION = int (*)(int, struct sigaction const*, struct sigaction*);
SIGACTION PlainSigaction()
{
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    void* f = libc ? dlsym(libc, "sigaction") : nullptr;
    if (libc)
        dlclose(libc);
    return reinterpret_cast<SIGACTION>(f);
}

// Both handlers of the tool's build; false leaves the halt to the tool.
bool InstallPastTheTool(struct sigaction sa)
{
    auto entry = reinterpret_cast<uintptr_t>(Regina().Start);
    SIGACTION const plain = PlainSigaction();
    if (!plain || !entry || dl_iterate_phdr(FindCode, &entry) != 1)
        return false;
    gLaterSignal = HaltSignal() + 1;
    struct sigaction later = sa;
    later.sa_sigaction = OnLaterHalt;
    if (sigaction(gLaterSignal, &later, nullptr) != 0 || plain(HaltSignal(), &sa, nullptr) != 0)
        return false;
    return true;
}
#endif

void InstallHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gSetHalt = Regina().SetHalt;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = OnHaltSignal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
#if defined(QORREXX_PAST_TSAN)
        if (InstallPastTheTool(sa))
            return;
        gCodeLow = gCodeHigh = 0;
#endif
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
    union sigval value;
    value.sival_ptr = record;
    return pthread_sigqueue(record->Thread, HaltSignal(), value) == 0 ? 0 : 1;
}

QORREXX_EXPORT int QorHaltSignal(void)
{
    return HaltSignal();
}

QORREXX_EXPORT int QorSetEnv(char const* name, char const* value)
{
    if (!name || !*name || strchr(name, '=') || !Regina().Start || !qorrexx::ImportsRedirected())
        return 1;
    qorrexx::SetInterpreterVariable(name, value);
    return 0;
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
        __atomic_store_n(&record->Inside, 1, __ATOMIC_RELEASE);
    } else {
        record = nullptr;
    }
    APIRET const r = start(argc, argv, name, instore, env, type, exits, rc, result);
    if (record) {
        std::lock_guard<std::mutex> guard(record->Lock);
        if (--record->Depth <= 0) {
            record->Depth = 0;
            __atomic_store_n(&record->Inside, 0, __ATOMIC_RELEASE);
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
