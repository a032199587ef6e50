/*
 * Loads libcapi20 the first time Get or Error is called and binds its functions by name into one
 * table. std::call_once runs Load once per process. Load fills gFunctions and sets gLoaded only
 * after every required symbol has resolved. Otherwise gError keeps the dlerror text or the first
 * missing name.
 */
#include "outside/capi2032/capilib.h"

#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace capilib {

namespace {

std::once_flag gOnce;
FUNCTIONS gFunctions;
bool gLoaded = false;
std::string gError;

template <typename T>
bool Bind(void* lib, char const* name, T& slot)
{
    // A null slot is stored as it is, so a failed bind leaves that member null.
    slot = reinterpret_cast<T>(dlsym(lib, name));
    if (!slot)
        gError = std::string("libcapi20 lacks ") + name;
    return slot != nullptr;
}

void Load()
{
    // Kept for the process: its shared memory and modules stay with it.
    void* lib = dlopen("libcapi20.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) {
        char const* why = dlerror();
        gError = why ? why : "libcapi20.so.3 not found";
        return;
    }
    FUNCTIONS f;
    bool ok = Bind(lib, "capi20_register", f.Register) && Bind(lib, "capi20_release", f.Release) &&
              Bind(lib, "capi20_put_message", f.PutMessage) && Bind(lib, "capi20_get_message", f.GetMessage) &&
              Bind(lib, "capi20_waitformessage", f.WaitForMessage) &&
              Bind(lib, "capi20_get_manufacturer", f.GetManufacturer) &&
              Bind(lib, "capi20_get_version", f.GetVersion) &&
              Bind(lib, "capi20_get_serial_number", f.GetSerialNumber) &&
              Bind(lib, "capi20_get_profile", f.GetProfile) && Bind(lib, "capi20_isinstalled", f.IsInstalled) &&
              Bind(lib, "capi_message2cmsg", f.Message2Cmsg) && Bind(lib, "capi_cmsg2message", f.Cmsg2Message);
    // The && chain stops at the first missing symbol, so gError names that symbol and gLoaded
    // stays false.
    if (!ok)
        return;
    // The library traces every call to standard error unless told not to.
    void (*traceLevel)(int) = nullptr;
    if (Bind(lib, "capi20ext_set_tracelevel", traceLevel) && !getenv("QOR_CAPI_TRACE"))
        traceLevel(0);
    // Bind writes gError when capi20ext_set_tracelevel is missing, but that symbol is optional, so
    // the message is wiped here.
    gError.clear();
    gFunctions = f;
    gLoaded = true;
}

} // namespace

FUNCTIONS const* Get()
{
    std::call_once(gOnce, Load);
    return gLoaded ? &gFunctions : nullptr;
}

char const* Error()
{
    // Triggers the load first, so the text is never read before the load was tried.
    Get();
    return gError.c_str();
}

} // namespace capilib
