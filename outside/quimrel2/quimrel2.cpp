// The quimrel2 bundle: communication device 6 "ISDN".
#include "outside/quimrel2/isdndevice.h"

#include "plugins/sdk/subsysapi.h"

#include <cstring>

// Returns 0 for another interface version or missing buffers. Otherwise it writes the single name
// "ISDN" with its terminator and device id 6, and reports one device.
QOR_PLUGIN_ENTRY int QUIMREL2_Intro(int version, char* names, int* ids)
{
    if (version != SS_INTERFACEVERSION || !names || !ids)
        return 0;
    static char const text[] = "ISDN";
    memcpy(names, text, sizeof text);
    ids[0] = quimrel2::kDeviceId;
    return 1;
}

QOR_PLUGIN_ENTRY QORSUBSYSTEM* QUIMREL2_Initialize(SUBSYSINITDATA const& init, int sub)
{
    // Only sub 0, the one device Intro reports, yields a device; any other gives null.
    return sub == 0 ? new quimrel2::ISDNDEVICE(init) : nullptr;
}
