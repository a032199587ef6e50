// The bundle's entry points: one sub-module, "TN3270" with id 11.
#include "outside/farrond/farrond.h"

#include "plugins/sdk/subsysapi.h"
#include "velmot/core/logit.h"

#include <cstring>

QOR_PLUGIN_ENTRY int FARROND_Intro(int version, char* names, int* ids)
{
    LOGIT("FARROND_Intro\n");
    if ((version & 0xFFFF) != SS_INTERFACEVERSION || !names || !ids)
        return 0;
    static char const text[] = "TN3270\0"; // the name, a NUL, and the list's closing NUL
    memcpy(names, text, sizeof text);
    ids[0] = FARROND::EMUID;
    return 1;
}

QOR_PLUGIN_ENTRY QORSUBSYSTEM* FARROND_Initialize(SUBSYSINITDATA const& init, int sub)
{
    LOGIT("FARROND_Initialize (sub= %d)\n", sub);
    return sub == 0 ? new FARROND(init, sub) : nullptr;
}
