// Stand-ins for the plug-in interface that answer nothing: the slots every
// plug-in layer shares (SUBSYSAPI), a communication layer (COMMAPI) and the
// host's services (QORPUBLIC).
// The tests' own layers and hosts derive from them and override only what
// they use.
#pragma once

#include "plugins/sdk/commapi.h"
#include "plugins/sdk/qorpublic.h"
#include "plugins/sdk/subsysapi.h"
#include "velmot/gui/wincontrols.h"

// Implements each SUBSYSAPI slot with an empty answer. Lookups give nullptr or -1, counts and
// results give 0, and setters do nothing. Any API that declares these slots as virtual can be
// wrapped.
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
    // Reports no entries and writes nothing into the caller's arrays.
    int QueryList(char**, char*, int*, int, int, int) override { return 0; }
    // These three hand back the caller's buffer untouched, so the caller reads whatever it held
    // before. A buffer the caller zeroed reads as "".
    char* QueryStatus(char* b) override { return b; }
    char* QueryParm(char* b, int) override { return b; }
    char* QueryStdParm(int, char* b) override { return b; }
    void SetParm(char const*) override {}
    int MatchParms(int, char*, int, signed char, signed char) override { return 0; }
    int ForceLoad(int, int) override { return 0; }
    void InvalidateLoadFlags() override {}
    int OptionsDialog(CONTROLPARENT, int, char*, int, CONTROLID) override { return 0; }
    // No options sub-dialog is made, so a caller that checks for nullptr shows none.
    QORSUBSYSOPTSDIALOG* LoadOptionsSubDialog(CONTROLPARENT, int, int, char*, signed char) override { return nullptr; }
};

// A communication layer that is online, receives nothing and writes
// nowhere.
class NULLCOMM : public STUBLAYER<COMMAPI> {
public:
    // Initialize and QueryOnline both return 1. Every read below reports no data, so a session
    // stays open on a line that never delivers anything.
    int Initialize() override { return 1; }
    int OpenDevice(int, char const*) override { return 0; }
    void CloseDevice() override {}
    int PrepareForFileTransfer(signed char) override { return 0; }
    int CleanupAfterFileTransfer(signed char) override { return 0; }
    int ProcessKey(KEYBOARDEVENT const&) override { return 0; }
    // Data pushed back is dropped, so a later ReadChar still returns COMM_NOCHAR.
    void UngetData(char*, int) override {}
    void UngetData(wchar_t*, int) override {}
    int QueryNumAvail() override { return 0; }
    int QueryOnline() override { return 1; }
    int QuerySpeed() override { return 0; }
    void ReportStatus() override {}
    int SendBreak() override { return 0; }
    // ReadChar and WaitChar return COMM_NOCHAR at once, without waiting. This matches
    // QueryNumAvail's 0, so a read loop ends on its first pass.
    int ReadChar() override { return COMM_NOCHAR; }
    int WaitChar(int) override { return COMM_NOCHAR; }
    void WriteChar(char) override {}
    void WriteData(char const*, long) override {}
    // Nothing is stored or forwarded; the 0 is returned whatever the length.
    int FeedData(char const*, int) override { return 0; }
    int FeedMarker(wchar_t) override { return 0; }
    int FlushInputBuffer(int) override { return 0; }
    void PrintString(char const*) override {}
    void PrintStringW(wchar_t const*) override {}
    int PurgeLine(int, signed char) override { return 0; }
    int Connect(char const*) override { return 0; }
    int AbortConnect() override { return 0; }
    int Reset(signed char) override { return 0; }
    int Disconnect() override { return 0; }
    int AcceptCalls(signed char) override { return 0; }
    int MakeMenu(MENU const&, signed char) override { return 0; }
    int HandleMenuEvent(int) override { return 0; }
    void StartCommTimer(int) override {}
    int HandleTimerEvent() override { return 0; }
    // The answer buffer is not written. A caller that zeroed it, as EndReason does, reads back an
    // empty reason.
    int HandleDeviceCommand(char const*, char*, int, void*) override { return 0; }
    int CanAccept() override { return 0; }
    int TrackChanges() override { return 0; }
    void SetSuppressAsyncChangeTracking(signed char) override {}
    int IsAcceptActive() override { return 0; }
    int ReadData(char*, int, int) override { return 0; }
};

// Host services that answer nothing: what a module sends back, logs or
// asks goes nowhere.
class NULLPUBLIC : public QORPUBLIC {
public:
    int SetLed(int, signed char, int) override { return 0; }
    int SetLedMode(int) override { return 0; }
    // Hands out no printer handle. PrinterWrite and PrinterClose ignore whatever handle they are
    // given.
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
    // Empties the buffer only when there is one with room (buf non-null, max above 0). A null or
    // zero-sized buffer is left alone, and the STRING is empty either way.
    STRING GetEnqString(char* buf, int max) override
    {
        if (buf && max > 0)
            buf[0] = 0;
        return STRING();
    }
    int WatchLearn(char, wchar_t) override { return 0; }
    int WatchWait(wchar_t) override { return 0; }
    // None of the Ask calls write their answer buffers or lengths, so the caller's prior contents
    // remain.
    int Ask(char const*, char const*, char*, int, int, signed char*) override { return 0; }
    int AskUserPass(char const*, char*, char*, int*) override { return 0; }
    int AskPassphrase(char const*, char const*, char const*, char*, int*) override { return 0; }
    // Both file questions answer with an empty STRING, as if the user chose no file.
    STRING AskFilename(char const*, char const*, WINDOW const&) override { return STRING(); }
    STRING AskSaveAsFilename(char const*, char const*, WINDOW const&) override { return STRING(); }
    int EditSysColors(WINDOW&) override { return 0; }
    int StartProgram(char const*, char const*, char const*, int) override { return 0; }
    int WarningMsg(char const*) override { return 0; }
    void DestroyIntroWin() override {}
    int PushFnctSelectFile(void*, CONTROLID, CONTROLPARENT, STRING*) override { return 0; }
    int PushFnctSelectFolder(void*, CONTROLID, CONTROLPARENT, STRING*) override { return 0; }
};
