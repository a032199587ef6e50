// The slots every plug-in layer shares (SUBSYSAPI), answering nothing: the
// base of the tests' stand-in layers, which override only what they use.
#pragma once

#include "plugins/sdk/subsysapi.h"

template <class API>
class STUBLAYER : public API {
public:
    void Cleanup() override {}
    void SetCurrent(QORSUBSYSTEM*) override {}
    QORSUBSYSTEM* FindObject(int) override { return nullptr; }
    STRING QueryNameFromID(int) override { return STRING(); }
    int QueryIDFromPtr(void*) override { return -1; }
    int QueryIDFromName(char const*) override { return -1; }
    int QueryIDFromCurrent() override { return -1; }
    int QueryList(char**, char*, int*, int, int, int) override { return 0; }
    char* QueryStatus(char* b) override { return b; }
    char* QueryParm(char* b, int) override { return b; }
    char* QueryStdParm(int, char* b) override { return b; }
    void SetParm(char const*) override {}
    int MatchParms(int, char*, int, signed char, signed char) override { return 0; }
    int ForceLoad(int, int) override { return 0; }
    void InvalidateLoadFlags() override {}
    int OptionsDialog(CONTROLPARENT, int, char*, int, CONTROLID) override { return 0; }
    QORSUBSYSOPTSDIALOG* LoadOptionsSubDialog(CONTROLPARENT, int, int, char*, signed char) override { return nullptr; }
};
