// The neutral bodies of SESSIONLINK: what a layer gets while the session's
// other subsystems are not there.
#include "program/session/sessionlink.h"

#include "program/settings/programsettings.h"
#include "program/settings/sessionprofile.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/wincontrols.h"

#include <cstring>
#include <cwchar>

// UnattendedByte starts at zero, so Unattended answers false until something writes through the
// pointer that UnattendedFlag hands out.
SESSIONLINK::SESSIONLINK() = default;
SESSIONLINK::~SESSIONLINK() = default;

// Events go nowhere in the neutral form: SendEvent, PostEvent and CondEvent ignore their arguments
// and answer 0.
int SESSIONLINK::SendEvent(int, short, char const*)
{
    return 0;
}

int SESSIONLINK::PostEvent(int, short, char const*)
{
    return 0;
}

int SESSIONLINK::CondEvent(int)
{
    return 0;
}

// Only the log sees the text; a null text is logged as "<NULL>", and the flags are ignored.
void SESSIONLINK::Notify(char const* text, int)
{
    LOGIT("SESSIONLINK::Notify %s\n", text ? text : "<NULL>");
}

void SESSIONLINK::ComDataNotification(bool) {}

// Passes the data on as an ordinary notice, ComDataNotification(false), which does nothing in this
// neutral form.
void SESSIONLINK::ComDataHere()
{
    ComDataNotification(false);
}

void SESSIONLINK::CustomTitleChanged() {}

void SESSIONLINK::DeviceEndNotification() {}
void SESSIONLINK::DeviceOpenFailed(int, char const*, char const*) {}
void SESSIONLINK::DeviceOpened(int) {}

bool SESSIONLINK::IsBackgroundTab()
{
    return false;
}

bool SESSIONLINK::IsTransferActive()
{
    return false;
}

// Built on IsTransferActive, so a derived class that overrides only IsTransferActive changes this
// answer too; with the neutral bodies it is true.
bool SESSIONLINK::InputToSession()
{
    return !IsTransferActive();
}

void SESSIONLINK::SetStatusbarLed(int, bool, int) {}
void SESSIONLINK::Trace(char, char const*, int) {}

COMMAPI* SESSIONLINK::Comm()
{
    return nullptr;
}

EMULATIONAPI* SESSIONLINK::Emulation()
{
    return nullptr;
}

FILETRANSFERAPI* SESSIONLINK::Transfer()
{
    return nullptr;
}

FILETRANSFERFILEIO* SESSIONLINK::TransferFileIo()
{
    return nullptr;
}

VIOAPI* SESSIONLINK::Vio()
{
    return nullptr;
}

void SESSIONLINK::ResetScreenMode() {}
void SESSIONLINK::UpdateStatusbar() {}

SESSIONPROFILEDATA* SESSIONLINK::ProfileData()
{
    return nullptr;
}

PROGRAMSETTINGSDATA* SESSIONLINK::SettingsData()
{
    return nullptr;
}

// Without a profile, or for a negative id, the answer is null. The bounds differ by type: ids 0 to
// 23 for device and transfer, 0 to 31 for emulation. For example, type 1 with id 31 gives
// EmulationOpts[31], and id 32 gives null. Any other type is null as well. The pointer refers to
// the profile's own array element.
char* SESSIONLINK::ParmString(int type, int id)
{
    SESSIONPROFILEDATA* profile = ProfileData();
    if (!profile || id < 0)
        return nullptr;
    switch (type) {
    case 0:
        return id < 24 ? profile->DeviceOpts[id] : nullptr;
    case 1:
        return id < 32 ? profile->EmulationOpts[id] : nullptr;
    case 2:
        return id < 24 ? profile->TransferOpts[id] : nullptr;
    default:
        return nullptr;
    }
}

// Without a profile the id is dropped silently.
void SESSIONLINK::SetActiveDevice(int id)
{
    if (SESSIONPROFILEDATA* profile = ProfileData())
        profile->ActiveDevice = id;
}

// False without a profile; any nonzero profile byte counts as true.
bool SESSIONLINK::Software7E1()
{
    SESSIONPROFILEDATA* profile = ProfileData();
    return profile && profile->Software7E1 != 0;
}

// Falls back to 1252 when no profile is there.
int SESSIONLINK::CodePage()
{
    SESSIONPROFILEDATA* profile = ProfileData();
    return profile ? profile->CodePage : 1252;
}

// Falls back to an empty literal, so callers never get null here.
char const* SESSIONLINK::EnqString()
{
    SESSIONPROFILEDATA* profile = ProfileData();
    return profile ? profile->EnqString : "";
}

// Only groups 10, 11, 12, 20, 21 and 22 read a settings field. Every other number, including 13 to
// 19, answers 1, and so does every group when there are no settings.
int SESSIONLINK::LoadGroupSetting(int group)
{
    PROGRAMSETTINGSDATA* settings = SettingsData();
    if (!settings)
        return 1;
    switch (group) {
    case 10:
        return settings->SubsysDevNetwork;
    case 11:
        return settings->SubsysHalbrin;
    case 12:
        return settings->SubsysDevMisc;
    case 20:
        return settings->SubsysCorvane;
    case 21:
        return settings->SubsysEmuIBM;
    case 22:
        return settings->SubsysEmuMisc;
    default:
        return 1;
    }
}

int SESSIONLINK::ProcessEvent(int, int, char const*)
{
    return 0;
}

void SESSIONLINK::TrackChanges(bool) {}

bool SESSIONLINK::IsScriptRunning()
{
    return false;
}

void SESSIONLINK::HexDump(char const*, int) {}
void SESSIONLINK::InvalidateWindow() {}

void SESSIONLINK::ErrorMsg(char const* text)
{
    LOGIT("SESSIONLINK::ErrorMsg %s\n", text ? text : "<NULL>");
}

// Logs the text and answers 1, so a "?" question counts as answered yes in the neutral form.
int SESSIONLINK::WarningMessage(char const* text)
{
    LOGIT("SESSIONLINK::WarningMessage %s\n", text ? text : "<NULL>");
    return 1;
}

// Reads the same byte that UnattendedFlag exposes, so a layer that writes through that pointer
// changes this answer.
bool SESSIONLINK::Unattended()
{
    return UnattendedByte != 0;
}

void SESSIONLINK::SendMainWindowEvent(int) {}
void SESSIONLINK::PostMainWindowMessage(int, uintptr_t, uintptr_t) {}

uintptr_t SESSIONLINK::SendMainWindowMessage(int, uintptr_t, uintptr_t)
{
    return 0;
}

bool SESSIONLINK::MainWindowRect(RECT*)
{
    return false;
}

bool SESSIONLINK::IsMainWindowMaximized()
{
    return false;
}

void SESSIONLINK::MoveMainWindow(RECT const&) {}
void SESSIONLINK::FlushRedraws() {}
void SESSIONLINK::StartWindowTimer(int, int) {}
void SESSIONLINK::PrinterTickWanted() {}
void SESSIONLINK::StopWindowTimer(int) {}
void SESSIONLINK::MakeDeviceMenu(MENU const&, QORDEVICE*) {}

void SESSIONLINK::RunEventScript(char const* args)
{
    LOGIT("SESSIONLINK::RunEventScript %s\n", args ? args : "<NULL>");
}

void SESSIONLINK::TranslateOut(char*, int) {}

int SESSIONLINK::CallHook(int, void*, void*)
{
    return 0;
}

// Expands nothing and ignores size: the answer is the text's current length, or 0 for null.
// MakeCtrlWide does the same for wide text.
int SESSIONLINK::MakeCtrl(char* text, int)
{
    return text ? static_cast<int>(strlen(text)) : 0;
}

int SESSIONLINK::MakeCtrlWide(wchar_t* text, int)
{
    return text ? static_cast<int>(wcslen(text)) : 0;
}

int SESSIONLINK::InstanceNumber()
{
    return 1;
}

WINDOW* SESSIONLINK::MainWindow()
{
    return nullptr;
}

APP* SESSIONLINK::Application()
{
    return nullptr;
}

// The resource text goes through atoi, and only a positive number is kept. For example, "3" gives
// 3, while a text such as "abc" parses to 0 and yields 1.
int SESSIONLINK::Language()
{
    STRING text = OSYS::GetStringFromResource("IDS_LANGUAGE");
    int language = atoi(text.Buf());
    return language > 0 ? language : 1;
}

// Points at this object's member, so the pointer is good only as long as the object lives.
signed char* SESSIONLINK::UnattendedFlag()
{
    return &UnattendedByte;
}

SESSIONPROFILE* SESSIONLINK::Profile()
{
    return nullptr;
}

STRING SESSIONLINK::AppRegKey()
{
    return OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
}

char* SESSIONLINK::DownloadFolder()
{
    return nullptr;
}

char* SESSIONLINK::UploadFolder()
{
    return nullptr;
}

char const* SESSIONLINK::WorkFolder()
{
    return nullptr;
}

char const* SESSIONLINK::HomeFolder()
{
    return nullptr;
}

// Forwards to SettingsData, so a derived class that overrides SettingsData also changes this
// answer.
PROGRAMSETTINGSDATA* SESSIONLINK::ProgramSettings()
{
    return SettingsData();
}

PASSWORDCACHEAPI* SESSIONLINK::PasswordCache()
{
    return nullptr;
}

// Answers the static table, which does not depend on ProfileData, so it is there even without a
// profile.
OPTLIST const* SESSIONLINK::AtCmdOptlist()
{
    return SESSIONPROFILE::AtCmdOptlist;
}

COLORREF* SESSIONLINK::SysColors()
{
    return nullptr;
}

int SESSIONLINK::SetLedMode(int)
{
    return 0;
}

void* SESSIONLINK::PrinterOpen(signed char)
{
    return nullptr;
}

int SESSIONLINK::PrinterWrite(void*, char const*, int)
{
    return 0;
}

int SESSIONLINK::PrinterClose(void*)
{
    return 0;
}

int SESSIONLINK::Log(char const*, int)
{
    return 0;
}

int SESSIONLINK::LogWide(wchar_t const*, int)
{
    return 0;
}

int SESSIONLINK::WaitForSessionForeground(signed char*)
{
    return 0;
}

int SESSIONLINK::AddScrollLine(VIOCELL const*, int, signed char)
{
    return 0;
}

// The neutral form drops the keys and answers 0; the session's override is what moves them to its
// main thread.
int SESSIONLINK::FeedKeys(wchar_t const*, int, signed char)
{
    return 0;
}

int SESSIONLINK::Bell()
{
    return 0;
}

int SESSIONLINK::AppTrackChanges()
{
    return 0;
}

int SESSIONLINK::WatchLearn(char, wchar_t)
{
    return 0;
}

int SESSIONLINK::WatchAutoLogin(wchar_t)
{
    return 0;
}

int SESSIONLINK::ScriptWatchWait(int, wchar_t)
{
    return 0;
}

int SESSIONLINK::ScriptWaitFound(int, int)
{
    return 0;
}

// Every dialog in the neutral form answers 0 and leaves the buffers and flags it is given
// untouched.
int SESSIONLINK::Ask(char const*, char const*, char*, int, int, signed char*)
{
    return 0;
}

int SESSIONLINK::AskUserPass(char const*, char*, char*, int*)
{
    return 0;
}

int SESSIONLINK::AskPassphrase(char const*, char const*, char const*, char*, int*)
{
    return 0;
}

STRING SESSIONLINK::AskFilename(char const*, char const*, WINDOW const&)
{
    return STRING();
}

STRING SESSIONLINK::AskSaveAsFilename(char const*, char const*, WINDOW const&)
{
    return STRING();
}

int SESSIONLINK::EditSysColors(WINDOW&)
{
    return 0;
}

int SESSIONLINK::StartProgram(char const*, char const*, char const*, int)
{
    return 0;
}

void SESSIONLINK::DestroyIntroWin() {}

int SESSIONLINK::PushFnctSelectFile(void*, CONTROLID, CONTROLPARENT, STRING*)
{
    return 0;
}

int SESSIONLINK::PushFnctSelectFolder(void*, CONTROLID, CONTROLPARENT, STRING*)
{
    return 0;
}
