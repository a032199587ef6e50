#include "outside/vostrin/rlogindevice.h"

#include "outside/devicegate/portpane.h"
#include "outside/vostrin/rlogintext.h"

#include "plugins/sdk/qorpublic.h"
#include "plugins/sdk/subsysoptsdialog.h"

#include "velmot/core/logit.h"
#include "velmot/core/tarvo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace vostrin {

RLOGINDEVICE::RLOGINDEVICE(SUBSYSINITDATA const& init) : QORDEVICE(init) {}

RLOGINDEVICE::~RLOGINDEVICE()
{
    Link.Close();
}

std::string RLOGINDEVICE::LocalUser()
{
    // The name the system keeps for the user, never one the environment
    // claims: with a port below 1024 hosts trust it.
    std::string name;
    long const size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        name = found->pw_name;
    return name;
}

std::string RLOGINDEVICE::Options() const
{
    return portpane::Body(Parm.c_str());
}

int RLOGINDEVICE::SetParm(char const* parm)
{
    if (parm)
        Parm = std::string(parm, strnlen(parm, 127));
    return 1;
}

char* RLOGINDEVICE::QueryParm(char* buf, int max)
{
    if (buf && max > 0)
        snprintf(buf, static_cast<size_t>(max), "%s", Parm.c_str());
    return buf;
}

char* RLOGINDEVICE::QueryStdParm(char* buf)
{
    PARMS p;
    p.Port = rlogin::kPort;
    if (buf)
        snprintf(buf, 128, "[8]%s", FormatParms(p).c_str());
    return buf;
}

// The options pane: "EDIT" 1 the port (empty: 513), "EDIT" 2 the terminal
// type named instead of the emulation's. What is typed is kept as typed.
char const* RLOGINDEVICE::GetOptsDialogId(int language)
{
    return language == 49 ? "DLG_VOSTRIN_RLOGIN_GERMAN" : "DLG_VOSTRIN_RLOGIN_ENGLISH";
}

int RLOGINDEVICE::OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm)
{
    PARMS const p = ParseParms(portpane::Body(parm));
    portpane::Fill(pane, p.Port, p.TerminalType);
    return 1;
}

int RLOGINDEVICE::OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max)
{
    return portpane::Read(pane, 8, buf, max);
}

char* RLOGINDEVICE::QueryStatus(char* buf)
{
    if (buf)
        snprintf(buf, 256, "Rlogin%s", Link.Online() ? "" : " (offline)");
    return buf;
}

void RLOGINDEVICE::Track()
{
    WindowSize(&LastColumns, &LastRows);
    Link.SetWindowSize(LastColumns, LastRows);
}

signed char RLOGINDEVICE::Open(char const* parm)
{
    Close();
    if (parm && *parm)
        SetParm(parm);
    OpenFailure.clear();
    if (Link.Open())
        return 0;
    OpenFailure = std::string("cannot watch the connection: ") + strerror(errno);
    return 1;
}

void RLOGINDEVICE::Close()
{
    Link.Close();
}

int RLOGINDEVICE::NumAvail()
{
    return Link.NumAvail();
}

int RLOGINDEVICE::QueryOnline()
{
    return Link.Online() ? 1 : 0;
}

void RLOGINDEVICE::StatusText(char* buf)
{
    if (buf)
        snprintf(buf, 4096, "RLOGIN: %s\r\n%s", Parm.c_str(), Link.Status().c_str());
}

int RLOGINDEVICE::Write(char const* data, long len)
{
    if (!data || len <= 0)
        return 0;
    // A size the screen took without telling the device (the emulation's
    // own switch) is told with the next key.
    if (TARVOAPP::IsMainThread()) {
        int cols, rows;
        WindowSize(&cols, &rows);
        if (cols != LastColumns || rows != LastRows)
            Track();
    }
    return Link.Write(data, static_cast<size_t>(len)) ? 1 : 0;
}

signed char RLOGINDEVICE::Read(char* buf, unsigned long* len)
{
    return Link.Read(buf, len);
}

signed char RLOGINDEVICE::Connect(char const* target)
{
    PARMS const p = ParseParms(Options());
    LINKOPTIONS options;
    options.Port = p.Port > 0 ? p.Port : rlogin::kPort;
    options.Startup.LocalUser = LocalUser();
    options.Startup.TerminalType = p.TerminalType.empty() ? TerminalName("dumb") : p.TerminalType;
    {
        // The dialler's user is for this connect only.
        std::lock_guard<std::mutex> guard(UserLock);
        options.Startup.RemoteUser = std::move(CallUser);
        CallUser.clear();
    }
    Track();
    return Link.Connect(target, options) ? 1 : 0;
}

signed char RLOGINDEVICE::Disconnect()
{
    Link.Hangup();
    return 1;
}

signed char RLOGINDEVICE::AbortConnect()
{
    Link.Hangup();
    return 1;
}

signed char RLOGINDEVICE::TrackChanges()
{
    Track();
    return 1;
}

int RLOGINDEVICE::HandleDeviceCommand(char const* cmd, char* result, int max, void*)
{
    if (cmd && strcmp(cmd, "ENDREASON") == 0) {
        std::string const why = OpenFailure.empty() ? Link.EndReason() : OpenFailure;
        if (result && max > 0)
            snprintf(result, static_cast<size_t>(max), "%s", why.c_str());
        return 1;
    }
    // "CARRIERNOTICE": a connection that stood ends with its stream (the
    // reader says so at once) or by the session's own calls; only while
    // one is being made does the session look for the carrier.
    if (cmd && strcmp(cmd, "CARRIERNOTICE") == 0) {
        if (result && max > 0)
            snprintf(result, static_cast<size_t>(max), "%s", Link.Connecting() ? "POLL" : "OK");
        return 1;
    }
    std::string user;
    if (!ParseCallinfo(cmd, &user))
        return 0;
    {
        std::lock_guard<std::mutex> guard(UserLock);
        CallUser = user;
    }
    LOGIT("RLOGINDEVICE::HandleDeviceCommand CALLINFO (user %s)\n", user.c_str());
    if (result && max > 0)
        snprintf(result, static_cast<size_t>(max), "OK");
    return 1;
}

} // namespace vostrin
