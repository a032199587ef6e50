// Regina's getenv and sigaction answered by this library (reginaimports.h).
#include "outside/qorrexx/reginaimports.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The interpreter's own variables. A value once handed to Regina stays
// valid until the process ends (Regina may still read it while another
// thread changes the variable), so replaced values are kept; a value set
// again unchanged is not copied again. They are freed as the process exits
// (the program ends with _exit while a script's thread still runs).
struct VARIABLE {
    std::string Name;
    char const* Value = nullptr; // null: not set here
};
struct VALUES {
    std::vector<char*> Kept;
    ~VALUES()
    {
        for (char* v : Kept)
            free(v);
    }
};
std::mutex gVarLock;
std::vector<VARIABLE> gVars;
VALUES gValues;

std::atomic<bool> gGetenvRedirected{false};
// Read from signal handlers (also past ThreadSanitizer): a plain word with
// atomic builtins.
qorrexx::HALTHANDLER gReginaHalt = nullptr;

char* InterpreterGetenv(char const* name)
{
    if (name) {
        std::lock_guard<std::mutex> guard(gVarLock);
        for (VARIABLE const& v : gVars)
            if (v.Value && v.Name == name)
                return const_cast<char*>(v.Value);
    }
    return getenv(name);
}

bool Kept(int sig)
{
    return sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
}

// May run inside Regina's own SIGINT handler (it installs itself again),
// so only calls that a signal handler may make.
int InterpreterSigaction(int sig, struct sigaction const* act, struct sigaction* old)
{
    if (Kept(sig) && act) {
        if (sig == SIGINT && !(act->sa_flags & SA_SIGINFO) && act->sa_handler != SIG_DFL &&
            act->sa_handler != SIG_IGN)
            __atomic_store_n(&gReginaHalt, act->sa_handler, __ATOMIC_RELEASE);
        return sigaction(sig, nullptr, old);
    }
    return sigaction(sig, act, old);
}

// Both are 64-bit platforms (ELF64_R_TYPE and ELF64_R_SYM below).
#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr unsigned kGlobDat = R_X86_64_GLOB_DAT;
#define QORREXX_REDIRECT 1
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr unsigned kGlobDat = R_AARCH64_GLOB_DAT;
#define QORREXX_REDIRECT 1
#endif

#if defined(QORREXX_REDIRECT)

// Where the object whose dynamic section is at `dynamic` keeps its
// read-only-after-relocation part.
struct RELRO {
    uintptr_t Dynamic = 0;
    uintptr_t Low = 0;
    uintptr_t High = 0;
};

int FindRelro(dl_phdr_info* info, size_t, void* data)
{
    auto* r = static_cast<RELRO*>(data);
    bool ours = false;
    uintptr_t low = 0, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        ElfW(Phdr) const& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_DYNAMIC && info->dlpi_addr + ph.p_vaddr == r->Dynamic)
            ours = true;
        if (ph.p_type == PT_GNU_RELRO) {
            low = info->dlpi_addr + ph.p_vaddr;
            high = low + ph.p_memsz;
        }
    }
    if (!ours)
        return 0;
    r->Low = low;
    r->High = high;
    return 1;
}

// Writes one entry of the import table, opening its page for the moment.
bool WriteSlot(void** slot, void* value, RELRO const& relro)
{
    long const pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return false;
    auto const at = reinterpret_cast<uintptr_t>(slot);
    void* page = reinterpret_cast<void*>(at & ~static_cast<uintptr_t>(pageSize - 1));
    bool const readOnly = at >= relro.Low && at < relro.High;
    if (readOnly && mprotect(page, static_cast<size_t>(pageSize), PROT_READ | PROT_WRITE) != 0)
        return false;
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
    if (readOnly)
        mprotect(page, static_cast<size_t>(pageSize), PROT_READ);
    return true;
}

struct TABLE {
    ElfW(Rela) const* Entries = nullptr;
    size_t Bytes = 0;
};

#endif

} // namespace

namespace qorrexx {

bool RedirectReginaImports(void* regina)
{
#if defined(QORREXX_REDIRECT)
    link_map* map = nullptr;
    if (!regina || dlinfo(regina, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld)
        return false;
    ElfW(Addr) const base = map->l_addr;
    // The loader has made most of these addresses absolute; a value below
    // the object's base is still relative to it.
    auto address = [base](ElfW(Addr) p) { return p < base ? p + base : p; };
    ElfW(Sym) const* symbols = nullptr;
    char const* names = nullptr;
    TABLE plt, data;
    for (ElfW(Dyn) const* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB:
            symbols = reinterpret_cast<ElfW(Sym) const*>(address(d->d_un.d_ptr));
            break;
        case DT_STRTAB:
            names = reinterpret_cast<char const*>(address(d->d_un.d_ptr));
            break;
        case DT_JMPREL:
            plt.Entries = reinterpret_cast<ElfW(Rela) const*>(address(d->d_un.d_ptr));
            break;
        case DT_PLTRELSZ:
            plt.Bytes = d->d_un.d_val;
            break;
        case DT_RELA:
            data.Entries = reinterpret_cast<ElfW(Rela) const*>(address(d->d_un.d_ptr));
            break;
        case DT_RELASZ:
            data.Bytes = d->d_un.d_val;
            break;
        default:
            break;
        }
    }
    if (!symbols || !names)
        return false;
    RELRO relro;
    relro.Dynamic = reinterpret_cast<uintptr_t>(map->l_ld);
    if (dl_iterate_phdr(FindRelro, &relro) != 1)
        return false;
    bool getenvFound = false, getenvFailed = false;
    for (TABLE const& t : {plt, data}) {
        for (size_t i = 0; t.Entries && i < t.Bytes / sizeof(ElfW(Rela)); ++i) {
            ElfW(Rela) const& r = t.Entries[i];
            unsigned const type = static_cast<unsigned>(ELF64_R_TYPE(r.r_info));
            if (type != kJumpSlot && type != kGlobDat)
                continue;
            char const* name = names + symbols[ELF64_R_SYM(r.r_info)].st_name;
            void* to = nullptr;
            if (strcmp(name, "getenv") == 0)
                to = reinterpret_cast<void*>(&InterpreterGetenv);
            else if (strcmp(name, "sigaction") == 0)
                to = reinterpret_cast<void*>(&InterpreterSigaction);
            if (!to)
                continue;
            bool const written = WriteSlot(reinterpret_cast<void**>(base + r.r_offset), to, relro);
            if (to == reinterpret_cast<void*>(&InterpreterGetenv)) {
                getenvFound = true;
                getenvFailed = getenvFailed || !written;
            }
        }
    }
    gGetenvRedirected.store(getenvFound && !getenvFailed);
    return gGetenvRedirected.load();
#else
    (void)regina;
    return false;
#endif
}

bool ImportsRedirected()
{
    return gGetenvRedirected.load();
}

#if defined(__SANITIZE_THREAD__)
__attribute__((no_sanitize("thread")))
#endif
HALTHANDLER ReginaHaltHandler()
{
    return __atomic_load_n(&gReginaHalt, __ATOMIC_ACQUIRE);
}

void SetInterpreterVariable(char const* name, char const* value)
{
    if (!name || !*name)
        return;
    std::lock_guard<std::mutex> guard(gVarLock);
    VARIABLE* variable = nullptr;
    for (VARIABLE& v : gVars)
        if (v.Name == name)
            variable = &v;
    if (variable && (variable->Value && value ? strcmp(variable->Value, value) == 0 : variable->Value == value))
        return;
    char* copy = value ? strdup(value) : nullptr;
    if (copy)
        gValues.Kept.push_back(copy);
    if (variable)
        variable->Value = copy;
    else
        gVars.push_back(VARIABLE{name, copy});
}

} // namespace qorrexx
