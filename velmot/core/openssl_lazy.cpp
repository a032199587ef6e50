// OpenSSL loaded on first use (openssl_lazy.h).
#include "velmot/core/openssl_lazy.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace velmot_openssl {
namespace {

// The major version the build was made for (find_package(OpenSSL 3)).
std::string Names[2] = {"libcrypto.so.3", "libssl.so.3"};

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

void* Handles[2] = {};
bool Tried[2] = {};

[[noreturn]] void Fail(char const* what, char const* name)
{
    char const* why = dlerror();
    std::fprintf(stderr, "qor: %s %s: %s\n", what, name, why ? why : "not found");
    std::abort();
}

// The library, loaded at the first look (under the lock); null when it
// cannot be loaded. A failed load is not tried again.
void* Handle(int which)
{
    if (!Tried[which]) {
        Tried[which] = true;
        Handles[which] = dlopen(Names[which].c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return Handles[which];
}

} // namespace

bool Available(LIBRARY library)
{
    std::lock_guard<std::mutex> guard(Lock());
    // libssl needs libcrypto.
    return Handle(0) != nullptr && (library == LIBRARY::CRYPTO || Handle(1) != nullptr);
}

std::string Unavailable(LIBRARY library)
{
    std::lock_guard<std::mutex> guard(Lock());
    for (int which = 0; which <= (library == LIBRARY::SSL ? 1 : 0); ++which) {
        if (!Handle(which))
            return Names[which] + " cannot be loaded";
    }
    return std::string();
}

void SetLibraryNamesForTests(char const* crypto, char const* ssl)
{
    std::lock_guard<std::mutex> guard(Lock());
    Names[0] = crypto;
    Names[1] = ssl;
    for (int which = 0; which < 2; ++which) {
        // (A library already loaded stays loaded: its functions may be
        // held by callers.)
        Tried[which] = false;
        Handles[which] = nullptr;
    }
}

void* Lookup(LIBRARY library, char const* name)
{
    int const which = library == LIBRARY::SSL ? 1 : 0;
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        handle = Handle(which);
    }
    if (!handle)
        Fail("cannot load", Names[which].c_str());
    void* fn = dlsym(handle, name);
    if (!fn)
        Fail("cannot find the function", name);
    return fn;
}

} // namespace velmot_openssl
