// The bundle's entry points: one sub-module, "TN5250" with id 17.
#include "plugins/peltra/peltra.h"

#include "plugins/sdk/subsysapi.h"
#include "velmot/core/logit.h"

#include <cstdint>
#include <cstring>

QOR_PLUGIN_ENTRY int PELTRA_Intro(int version, char* names, int* ids)
{
    LOGIT("PELTRA_Intro\n");
    int result = 0;
    if ((version & 0xFFFF) == SS_INTERFACEVERSION && ((version >> 16) & 0xFF) != 2 && names && ids) {
        static char const text[] = "TN5250\0"; // the name, a NUL, and the list's closing NUL
        memcpy(names, text, sizeof text);
        ids[0] = PELTRA::EMUID;
        result = 1;
    }
    LOGIT("PELTRA_Intro returns %p\n", reinterpret_cast<void*>(static_cast<intptr_t>(result)));
    return result;
}

QOR_PLUGIN_ENTRY QORSUBSYSTEM* PELTRA_Initialize(SUBSYSINITDATA const& init, int sub)
{
    LOGIT("PELTRA_Initialize (subemu= %d)\n", sub);
    QORSUBSYSTEM* object = sub == 0 ? new PELTRA(init, sub) : nullptr;
    LOGIT("PELTRA_Initialize returns %p\n", static_cast<void*>(object));
    return object;
}
