// Device 8, "Rlogin": a remote login over the Rlogin protocol (RFC 1282).
//
// The parameter string is "[8]<port>|<terminal type>" (rlogintext.h): the
// port when the target names none (513), the terminal type named in the
// start-up string instead of the emulation's own name. The start-up string
// names this program's user (the system's name for it) as the local
// user and, as the remote user, the name the dialler gave ("CALLINFO|user",
// for the next connect), else the target's "user@", else the local user.
// The window size goes to the host when it asks for it, and again on
// TrackChanges and whenever a write finds it changed.
//
// Device commands: "CALLINFO|user" -> "OK"; "ENDREASON" -> why the
// device could not be opened, or why the connection that stood ended,
// empty while it runs; others are not known (0).
#pragma once

#include "outside/vostrin/rloginlink.h"

#include "plugins/sdk/qorsubsystem.h"

#include <mutex>
#include <string>

namespace vostrin {

class RLOGINDEVICE final : public QORDEVICE {
public:
    explicit RLOGINDEVICE(SUBSYSINITDATA const& init);
    ~RLOGINDEVICE() override;

    int SetParm(char const* parm) override;
    char* QueryParm(char* buf, int max) override;
    char* QueryStdParm(char* buf) override;
    char* QueryStatus(char* buf) override;
    // The options pane: the port and the terminal type named.
    char const* GetOptsDialogId(int language) override;
    int OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm) override;
    int OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max) override;

    signed char Open(char const* parm) override;
    void Close() override;
    int NumAvail() override;
    int QueryOnline() override;
    void StatusText(char* buf) override;
    int Write(char const* data, long len) override;
    signed char Read(char* buf, unsigned long* len) override;
    signed char Connect(char const* target) override;
    signed char Disconnect() override;
    int HandleDeviceCommand(char const* cmd, char* result, int max, void* data) override;
    signed char AbortConnect() override;
    signed char TrackChanges() override;

    // This program's user as the system names it.
    static std::string LocalUser();

private:
    std::string Options() const;
    void Track();

    std::string Parm = "[8]";
    // Why the last Open failed; empty once one worked ("ENDREASON").
    std::string OpenFailure;
    // The remote user the dialler named, for the next Connect.
    std::mutex UserLock;
    std::string CallUser;
    int LastColumns = 0, LastRows = 0;
    RLOGINLINK Link;
};

} // namespace vostrin
