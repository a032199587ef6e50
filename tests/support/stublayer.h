// Stand-ins for the plug-in interface that answer nothing: the slots every
// plug-in layer shares (SUBSYSAPI) and the host's services (QORPUBLIC).
// The tests' own layers and hosts derive from them and override only what
// they use.
#pragma once

#include "plugins/sdk/qorpublic.h"
#include "plugins/sdk/subsysapi.h"
#include "velmot/gui/wincontrols.h"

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

// Host services that answer nothing: what a module sends back, logs or
// asks goes nowhere.
class NULLPUBLIC : public QORPUBLIC {
public:
    int SetLed(int, signed char, int) override { return 0; }
    int SetLedMode(int) override { return 0; }
    void* PrinterOpen(signed char) override { return nullptr; }
    int PrinterWrite(void*, char const*, int) override { return 0; }
    int PrinterClose(void*) override { return 0; }
    int Log(char const*, int) override { return 0; }
    int LogWide(wchar_t const*, int) override { return 0; }
    int WaitForSessionForeground(signed char*) override { return 0; }
    int AddScrollLine(VIOCELL const*, int, signed char) override { return 0; }
    int FeedKeys(wchar_t const*, int, signed char) override { return 0; }
    int Bell() override { return 0; }
    int AppTrackChanges() override { return 0; }
    STRING GetEnqString(char* buf, int max) override
    {
        if (buf && max > 0)
            buf[0] = 0;
        return STRING();
    }
    int WatchLearn(char, wchar_t) override { return 0; }
    int WatchWait(wchar_t) override { return 0; }
    int Ask(char const*, char const*, char*, int, int, signed char*) override { return 0; }
    int AskUserPass(char const*, char*, char*, int*) override { return 0; }
    int AskPassphrase(char const*, char const*, char const*, char*, int*) override { return 0; }
    STRING AskFilename(char const*, char const*, WINDOW const&) override { return STRING(); }
    STRING AskSaveAsFilename(char const*, char const*, WINDOW const&) override { return STRING(); }
    int EditSysColors(WINDOW&) override { return 0; }
    int StartProgram(char const*, char const*, char const*, int) override { return 0; }
    int WarningMsg(char const*) override { return 0; }
    void DestroyIntroWin() override {}
    int PushFnctSelectFile(void*, CONTROLID, CONTROLPARENT, STRING*) override { return 0; }
    int PushFnctSelectFolder(void*, CONTROLID, CONTROLPARENT, STRING*) override { return 0; }
};
