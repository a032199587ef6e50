// OpenSSL loaded on first use (openssl_lazy.h).
#include "velmot/core/openssl_lazy.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velmot_openssl {
namespace {

// The major version the build was made for (find_package(OpenSSL 3)).
constexpr char const* kNames[] = {"libcrypto.so.3", "libssl.so.3"};

[[noreturn]] void Fail(char const* what, char const* name)
{
    char const* why = dlerror();
    std::fprintf(stderr, "qor: %s %s: %s\n", what, name, why ? why : "not found");
    std::abort();
}

} // namespace

void* Lookup(LIBRARY library, char const* name)
{
    static std::mutex lock;
    static void* handles[2] = {};
    int const which = library == LIBRARY::SSL ? 1 : 0;
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!handles[which])
            handles[which] = dlopen(kNames[which], RTLD_NOW | RTLD_LOCAL);
        handle = handles[which];
    }
    if (!handle)
        Fail("cannot load", kNames[which]);
    void* fn = dlsym(handle, name);
    if (!fn)
        Fail("cannot find the function", name);
    return fn;
}

} // namespace velmot_openssl
