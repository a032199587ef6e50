/*
 * Opens the ALSA library at run time and fills an AlsaLib table with its entry points, each looked
 * up as "snd_" plus the member's name. The table is handed out only when every lookup succeeded.
 */
#include "platform/services/alsalib.h"

#include <dlfcn.h>
#include <type_traits>

namespace plat {

namespace {

constexpr char kLibrary[] = "libasound.so.2";

void QuietAlsa(char const*, int, char const*, int, char const*, ...) {}

bool Load(AlsaLib& lib)
{
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    bool found = true;
    // Every name is looked up even after a miss; the cast gives dlsym's result the member's own
    // function pointer type.
    auto get = [handle, &found](auto& fn, char const* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
        found = found && fn != nullptr;
    };
#define PLAT_ALSA_GET(name) get(lib.name, "snd_" #name);
    PLAT_ALSA_FUNCTIONS(PLAT_ALSA_GET)
#undef PLAT_ALSA_GET
    if (!found) {
        dlclose(handle);
        return false;
    }
    // ALSA's error messages go to a handler that ignores them.
    lib.lib_error_set_handler(QuietAlsa);
    return true;
}

} // namespace

AlsaLib const* Alsa()
{
    static AlsaLib const* const lib = [] {
        static AlsaLib loaded;
        return Load(loaded) ? &loaded : nullptr;
    }();
    return lib;
}

std::string AlsaMissing()
{
    return std::string("the sound library (") + kLibrary + ") cannot be loaded";
}

} // namespace plat
