// The vostrin bundle: communication device 8 "Rlogin".
#include "outside/vostrin/rlogindevice.h"

#include "plugins/sdk/subsysapi.h"

#include <cstring>

// Writes the single name "Rlogin" and its id 8, returning the count 1; a different interface
// version or a null buffer gives 0.
QOR_PLUGIN_ENTRY int VOSTRIN_Intro(int version, char* names, int* ids)
{
    if (version != SS_INTERFACEVERSION || !names || !ids)
        return 0;
    static char const text[] = "Rlogin";
    memcpy(names, text, sizeof text);
    ids[0] = 8;
    return 1;
}

// Only subsystem 0 yields a device; any other index gives null.
QOR_PLUGIN_ENTRY QORSUBSYSTEM* VOSTRIN_Initialize(SUBSYSINITDATA const& init, int sub)
{
    return sub == 0 ? new vostrin::RLOGINDEVICE(init) : nullptr;
}
