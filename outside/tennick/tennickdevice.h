// What the devices of this bundle share: their id, their parameter string
// (the "[id]" tag and the device's own text after it) and their read side.
#pragma once

#include "outside/devicegate/devicegate.h"
#include "plugins/sdk/qorsubsystem.h"
#include "plugins/sdk/readwaithook.h"

#include <string>

class TENNICKDEVICE : public QORDEVICE {
public:
    TENNICKDEVICE(SUBSYSINITDATA const& init, int id, char const* name);

    int SetParm(char const* parm) override;
    char* QueryParm(char* buf, int max) override;
    char* QueryStdParm(char* buf) override;
    char* QueryStatus(char* buf) override;
    int NumAvail() override { return Gate.NumAvail(); }

    // The options pane: the local shell's command, the loopback's modes
    // (the named pipe has nothing to set: its path is the connect target).
    char const* GetOptsDialogId(int language) override;
    int OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm) override;
    int OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max) override;

    // Copies text into a buffer of size bytes, cut to fit.
    static void CopyCut(char* dst, int size, std::string const& text);

protected:
    // The text after the "[id]" tag of a parameter string.
    static std::string OptionsOf(std::string const& parm);
    // The text after the "[id]" tag of the parameter string.
    std::string Options() const;
    // An Open that fails keeps why (what could not be done and the
    // system's reason for error err) and answers 1; an Open that works
    // clears it.
    signed char OpenFailed(std::string const& what, int err);
    // "ENDREASON" -> why the last Open failed (empty after one that
    // worked); false for every other command.
    bool EndReasonCommand(char const* cmd, char* result, int max) const;
    // "READWAITHOOK" (data: a READWAITHOOK, or null) -> "OK", the hook
    // kept for the calling thread's reads; false for every other command.
    bool WaitHookCommand(char const* cmd, char* result, int max, void* data);
    // "READLEND" (data: a READLEND, or null) -> "OK", the read side's
    // descriptor lent to the host while the line is quiet; false for every
    // other command.
    bool LendCommand(char const* cmd, char* result, int max, void* data);
    std::string OpenFailure;

    int Id;
    std::string Name;
    // What the loopback's pane leaves as it was.
    std::string PaneOther;
    std::string Parm;
    DEVICEGATE Gate;
};
