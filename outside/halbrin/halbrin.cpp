// The halbrin bundle: communication devices 1 "Serial/Modem" and 12
// "Serial Line".
#include "outside/halbrin/serialline.h"

#include "plugins/sdk/subsysapi.h"

#include <cstring>

QOR_PLUGIN_ENTRY int HALBRIN_Intro(int version, char* names, int* ids)
{
    if (version != SS_INTERFACEVERSION || !names || !ids)
        return 0;
    static char const text[] = "Serial/Modem\0Serial Line";
    memcpy(names, text, sizeof text);
    ids[0] = 1;
    ids[1] = 12;
    return 2;
}

QOR_PLUGIN_ENTRY QORSUBSYSTEM* HALBRIN_Initialize(SUBSYSINITDATA const& init, int sub)
{
    switch (sub) {
    case 0:
        return new SERIALLINE(init, 1);
    case 1:
        return new SERIALLINE(init, 12);
    default:
        return nullptr;
    }
}

// For tests: the modem-control calls of every line go to hook (null: the
// line itself again).
QOR_PLUGIN_ENTRY void HALBRIN_LineHook(modemlines::HOOK hook)
{
    modemlines::SetHook(hook);
}
