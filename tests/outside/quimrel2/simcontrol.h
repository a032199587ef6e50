// The CAPI simulator as the ISDN device's tests drive it: the control entry
// of the CAPI2032.so the device loads (the same object, so the same
// simulator), and what its applications do.
#pragma once

#include "platform/services/folders.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace quimrel2test {

inline std::string Sim(std::string const& command)
{
    static void* lib = dlopen((plat::PlugInsFolder() + "/CAPI2032.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return "ERROR no library";
    auto fn = reinterpret_cast<int (*)(char const*, char*, int)>(dlsym(lib, "CAPISIM_Control"));
    char answer[65536] = {};
    fn(command.c_str(), answer, sizeof answer);
    return answer;
}

// The simulator's applications ("appls" answers "OK <id> <id> ...").
inline std::string LastApplication()
{
    std::string const appls = Sim("appls");
    size_t const space = appls.rfind(' ');
    return space == std::string::npos ? std::string() : appls.substr(space + 1);
}

// An application's id as the two bytes of a message (little endian).
inline std::string ApplicationHex(std::string const& appl)
{
    unsigned const id = static_cast<unsigned>(std::stoul(appl));
    char hex[8];
    snprintf(hex, sizeof hex, "%02x%02x", id & 0xFF, (id >> 8) & 0xFF);
    return hex;
}

// Whether an application of the simulator listens for calls (a CIP mask
// other than 0 on controller 1).
inline bool SomeoneListens()
{
    std::string const appls = Sim("appls");
    size_t at = 3;
    while (at < appls.size()) {
        size_t const end = appls.find(' ', at);
        std::string const stats = Sim("stats " + appls.substr(at, end - at));
        size_t const listen = stats.find("listen1=");
        if (listen != std::string::npos && stats.compare(stats.find(',', listen), 4, ",0x0") != 0)
            return true;
        at = end == std::string::npos ? appls.size() : end + 1;
    }
    return false;
}

} // namespace quimrel2test
