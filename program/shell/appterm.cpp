// The event layer of a main window: numbered events queued to the window
// (user message 1047) and dispatched to the current session first (or to
// the session on whose behalf they run), then to the window's own
// handling; the notifications of other running instances; the time of the
// last key press and the idle lock that rests on it.
#include "program/shell/app.h"
#include "program/shell/status.h"
#include "program/shell/thumbnails.h"

#include "program/shell/helper.h"
#include "program/shell/qor.h"
#include "program/shell/tabs.h"
#include "program/shell/toolbar.h"

#include "program/settings/workfolder.h"

#include "platform/services/folders.h"
#include "platform/services/spawn.h"
#include "velmot/core/hash.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windialog.h"
#include "velmot/gui/wintarvo.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Events that pass the session's event filter.
constexpr int kAlwaysAllowed[] = {8210, 8110, 8815, 8117, 8115, 8116, 8155, 8215, 8370, 8375, 8410, 8382, 8450,
                                  8030, 8060, 8490, 8085, 8478, 8470, 8125, 8045, 8800, 8801, 8420, 8421, 8865};

MSGWORD PackEvent(int event, short parm)
{
    return static_cast<MSGWORD>(static_cast<uint32_t>(static_cast<uint16_t>(parm)) << 16 |
                                static_cast<uint32_t>(event & 0xFFFF));
}

// A connect text another instance handed over may only connect, or open
// one of the settings editors that the "EVENT" switch names: commands that
// run programs, scripts, keys or menus are refused, and so is a free text
// (it would be typed into the new tab, into a shell as a command).
bool IsConnectText(std::string const& text)
{
    if (text.empty())
        return true;
    for (char const* allowed : {"^CONNECT=", "^CALL="}) {
        if (strnicmp(text.c_str(), allowed, strlen(allowed)) == 0)
            return true;
    }
    if (strnicmp(text.c_str(), "^EVENT=", 7) == 0) {
        std::string const event = text.substr(7);
        for (char const* editor : {"8220", "8221", "8222", "8223", "8230"})
            if (event == editor)
                return true;
    }
    return false;
}

// A hand-over file is taken only when it is a plain file of this user that
// nobody else can read or write.
bool OwnPrivateFile(std::string const& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0 && st.st_size < 64 * 1024;
}

} // namespace

bool NamesAConnection(char const* text)
{
    if (!text)
        return false;
    for (char const* dial : {"^CONNECT=", "^CALL="})
        if (strnicmp(text, dial, strlen(dial)) == 0)
            return true;
    return false;
}

void APP::PostEvent(int event, short parm, char const* text)
{
    VASSERT(static_cast<unsigned long>(event) > 0 && static_cast<unsigned long>(event) < 32767,
            "(ULONG)event>0 && (ULONG)event<32767", nullptr);
    PostUserMessage(MSG_EVENT, PackEvent(event, parm), reinterpret_cast<MSGWORD>(text));
}

int APP::SendEvent(int event, short parm, char const* text)
{
    VASSERT(static_cast<unsigned long>(event) > 0 && static_cast<unsigned long>(event) < 32767,
            "(ULONG)event>0 && (ULONG)event<32767", nullptr);
    return static_cast<int>(SendUserMessage(MSG_EVENT, PackEvent(event, parm), reinterpret_cast<MSGWORD>(text)));
}

int APP::CondEvent(int event)
{
    if (!IsMenuEntryEnabled(event))
        return 0;
    PostEvent(event, 0, nullptr);
    return 1;
}

long long APP::IdleClock()
{
    return static_cast<long long>(OSYS::GetLTime());
}

void APP::KeyboardEvent(signed char notify)
{
    long long const now = IdleClock();
    LastKeyTime = now;
    ArmQueueTick(500);
    if (notify && now - LastActivityNotice >= 6) {
        SendIpcMessage(0, IPC_CATEGORY | IPC_KEYACTIVITY, 0);
        LastActivityNotice = now;
    }
}

int APP::FilterEvent(SESSION& session, int event, int, char const* text)
{
    auto* s = dynamic_cast<APPSESSION*>(&session);
    if (!s || !s->EventFilter)
        return 0;
    if (text == reinterpret_cast<char const*>(-1) || event == 8820 || event == 8825 || event == 8899)
        return 0;
    for (int allowed : kAlwaysAllowed) {
        if (event == allowed)
            return 0;
    }
    session.AlarmQ(1);
    return 1;
}

int APP::ProcessEvent(int event, int parm, char const* text)
{
    if (event == 8820 || event == 8825 || event == 8810)
        LOGIF(8, "APP::ProcessEvent %d %d %p\n", event, parm, static_cast<void const*>(text));
    else
        LOGIT("APP::ProcessEvent %d (PARM %04X %p)\n", event, parm & 0xFFFF, static_cast<void const*>(text));
    CURRENTSESSIONPTR session(*this);
    return DispatchEvent(session, event, parm, text);
}

int APP::ProcessEventFor(SESSION& of, int event, int parm, char const* text)
{
    LOGIT("APP::ProcessEventFor %p %d (PARM %04X %p)\n", static_cast<void const*>(&of), event, parm & 0xFFFF,
          static_cast<void const*>(text));
    CURRENTSESSIONPTR session(&of);
    // A session whose tab has gone (being closed) commands nothing here:
    // "its" tab would be none, and closing none closes the window.
    if (FindSessionIdx(&of) == -1) {
        LOGIT("APP::ProcessEventFor: not a tab of this window, dropped\n");
        return 0;
    }
    return DispatchEvent(session, event, parm, text);
}

int APP::DispatchEvent(CURRENTSESSIONPTR const& session, int event, int parm, char const* text)
{
    if (session && FilterEvent(*session, event, parm, text))
        return 0;
    // What an event changed shows in the toolbar and menus with the next
    // queue tick.
    if (event != 8820 && event != 8825)
        ArmQueueTick(500);
    int rc = 0;
    if (event != 8820 && event != 8825 && session)
        rc = session->ProcessEvent(event, parm, text);

    switch (event) {
    case 8155:
        EditFile(text);
        return 1;
    case 8160: {
        std::string const folder = WORKDIR::GetCurrent().Buf();
        // As the help does: say what is missing rather than nothing, when
        // the opener cannot start or fails later (nothing waits for it).
        auto tell = [this, folder] {
            bool const missing = plat::FindProgram("xdg-open").empty();
            STRING message;
            message.Format(
                OSYS::GetStringFromResource(missing ? "IDS_FOLDER_NOOPENER" : "IDS_FOLDER_NOTOPENED").Buf(),
                folder.c_str());
            LOGIT("APP::ProcessEvent 8160: %s\n", message.Buf());
            InfoMsg(message.Buf());
        };
        if (folder.empty() || folder[0] == '-' || !plat::OpenDocument(folder, {}, {}, 10000, tell))
            tell();
        return 1;
    }
    case 8215: {
        // The shell program and the text's words as its arguments: never a
        // command line for a shell to read.
        std::string shell = ProgSettings.data.ShellExe;
        if (shell.empty() || stricmp(shell.c_str(), "<DEFAULT>") == 0)
            shell = "/bin/sh";
        std::vector<std::string> argv{shell.substr(0, 259)};
        if (text && *text) {
            std::vector<char> buffer(text, text + strlen(text) + 1);
            char* words[64] = {};
            int n = TARVOAPP::MakeArgcArgv(buffer.data(), nullptr, words, 64);
            for (int i = 0; i < n; ++i)
                argv.emplace_back(words[i]);
        }
        StartProgram(argv);
        return 1;
    }
    case 8220:
    case static_cast<int>(plat::FourCC("pref")):
        ProgSettings.Dialog(GetWindow(), nullptr);
        return 1;
    case 8222:
        if (TOOLBAR* toolbar = dynamic_cast<TOOLBAR*>(pToolbar.get())) {
            toolbar->DefineToolbar();
            TrackChanges(static_cast<signed char>(0), 0, 0);
        }
        return 1;
    case 8380:
        Phonebook->Dialog();
        return 1;
    case 8420:
        NewInstance("Standard.qor", nullptr, nullptr);
        return 1;
    case 8421: {
        char const* script = ProgSettings.data.TabsOnNewTabAction == 3 ? "Startup.qrx ##NEWTAB##" : nullptr;
        CURRENTSESSIONPTR added;
        NewSession("Standard.qor", nullptr, nullptr, &added, -1, 0, nullptr, nullptr, script);
        if (ProgSettings.data.TabsOnNewTabAction == 1 && added)
            added->PostEvent(8381, 0, nullptr);
        else if (ProgSettings.data.TabsOnNewTabAction == 2)
            PostEvent(8380, 0, nullptr);
        return 1;
    }
    case 8422:
    case 8423:
        SwitchNextSession(event == 8422 ? 1 : -1);
        return 1;
    case 8424:
        // The tab of the session that saw the event: the one in front, or
        // the one on whose behalf it runs.
        if (GetNumSessions() >= 2 && session) {
            int idx = FindSessionIdx(session.Get());
            VASSERT(idx != -1, "idx!=-1", nullptr);
            if (idx != -1 && session->CanQuit(nullptr)) {
                // Other tabs may have closed while the question was up: the
                // tab is looked up again.
                idx = FindSessionIdx(session.Get());
                if (idx != -1)
                    CloseSession(idx);
            }
        } else {
            return ProcessEvent(8899, 0, nullptr);
        }
        return 1;
    case 8425:
        PostUserMessage(MSG_TABSBAR, 3, 0);
        return 1;
    case 8426:
        AllSessions_PostEvent(8383, 0, nullptr, 2);
        return 1;
    case 8440:
        // The overview opens, or closes when it is open; the current tab's
        // miniature is hot only when the parameter is 0 (the key's command).
        ShowThumbnails(pThumbnails == nullptr ? 1 : 0, parm == 0 ? 1 : 0);
        return 1;
    case 8492:
        // No web site of the maker is opened from here.
        return 1;
    case 8493:
        // 0: asked for by the user, so shown whatever the tips' style says.
        // What is typed while it stands is the terminal's.
        WINTARVO::TipOfTheDay(*this, OSYS::GetStringFromResource("IDS_TIPSFILE"),
                              OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY"), parm == 0,
                              [this](KEYBOARDEVENT const& key) {
                                  CURRENTSESSIONPTR session(*this);
                                  return session && session->OnKeyboardEvent(key);
                              });
        return 1;
    case 8820:
        PrintJobs.QueueTick();
        UpdateToolbarAndMenu(false);
        DeleteDeadSessions();
        // Jobs that are still open are pumped on, sessions still in use
        // looked at again.
        if (PrintJobs.OpenJobs() > 0 || DeadSessionCount() > 0)
            ArmQueueTick(500);
        return 1;
    case 8825:
        HELPER::CurDateTime(1);
        Phonebook->PollChanges();
        UpdateStatusbar(false);
        UpdateToolbarAndMenu(false);
        IdleLock();
        ScheduleSecondTick();
        return 1;
    case 8830:
        ShowThumbnails(0, 0);
        return 1;
    case 8864:
        // The host directory changed: this window's reads it again, the
        // other instances are told.
        Phonebook->IpcEvent(PHONE_IPC_RELOADED, 0);
        SendIpcMessage(0, 0x10005, 0);
        return rc;
    case 8899: {
        if (session && !AllSessions_CanQuit())
            return 1;
        CloseWithoutQuestions();
        if (text)
            *const_cast<signed char*>(reinterpret_cast<signed char const*>(text)) = 1;
        return 1;
    }
    default:
        return rc;
    }
}

void APP::CloseWithoutQuestions()
{
    if (Closing)
        return;
    // The window leaves the application's table; it is deleted once its
    // handlers have returned.
    DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_CLOSEWINDOW,
                              reinterpret_cast<MSGWORD>(this), 0);
}

void APP::ArmQueueTick(int ms)
{
    if (Closing)
        return;
    if (int const start = QueueTickDue.Arm(static_cast<uint64_t>(OSYS::RelTime()), ms); start >= 0)
        StartTimer(TIMER_PRINTQUEUE, start);
}

int APP::SecondTickDelay()
{
    if (Closing || IsMinimized())
        return -1;
    long long delay = -1;
    auto take = [&delay](long long ms) {
        ms = std::clamp(ms, 1LL, 24LL * 3600 * 1000);
        if (delay < 0 || ms < delay)
            delay = ms;
    };
    // The online clock in the status line: just after its next second.
    CURRENTSESSIONPTR session(*this);
    STATUSLINE* status = Statusline();
    if (auto* s = dynamic_cast<APPSESSION*>(session.Get());
        s && status && status->QueryHeight(nullptr, 0) > 0 && s->ConnectClock.IsRunning())
        take(1000 - s->ConnectClock.QueryTime() % 1000 + 20);
    // The idle lock: when the minutes without a key are up (a key meanwhile
    // moves it on: the tick then comes again for the rest).
    PROGRAMSETTINGSDATA const& p = ProgSettings.data;
    if (Active && IdleLockState == 0 && p.ProtectProgram && p.ProtectProgramIdleTime > 0) {
        long long const idle = IdleClock() - LastKeyTime;
        take((static_cast<long long>(p.ProtectProgramIdleTime) * 60 - idle) * 1000);
    }
    return static_cast<int>(delay);
}

void APP::ScheduleSecondTick()
{
    if (!TARVOAPP::IsMainThread())
        return;
    int const delay = SecondTickDelay();
    if (delay < 0)
        return;
    if (int const start = SecondTickDue.Arm(static_cast<uint64_t>(OSYS::RelTime()), delay); start >= 0)
        StartTimer(TIMER_SECOND, start);
}

void APP::IdleLock()
{
    PROGRAMSETTINGSDATA const& s = ProgSettings.data;
    if (!Active || IsMinimized() || IdleLockState != 0 || !s.ProtectProgram || s.ProtectProgramIdleTime == 0)
        return;
    IdleLockState = 1;
    for (;;) {
        long long const idle = (IdleClock() - LastKeyTime) / 60;
        if (idle < s.ProtectProgramIdleTime || Closing)
            break;
        IdleLockState = 2;
        if (VerifyPassword(0))
            break;
        WINDOW::Sleep(500);
    }
    IdleLockState = 0;
}

int APP::IpcEvent(int code, unsigned long word)
{
    LOGIT("APP::IpcEvent %d %d\n", code, static_cast<int>(word));
    int answer = 0;
    switch (code) {
    case IPC_AVAILABLE: {
        PROGRAMSETTINGSDATA const& s = ProgSettings.data;
        long long const idle = (IdleClock() - LastKeyTime) / 60;
        answer = !Building[0] && !PasswordDialog &&
                 (!s.ProtectProgram || s.ProtectProgramIdleTime == 0 || idle < s.ProtectProgramIdleTime);
        break;
    }
    case IPC_KEYACTIVITY:
        KeyboardEvent(0);
        break;
    case IPC_PASSWORDOK:
        if (PasswordDialog) {
            STRING title = PasswordDialog->GetText();
            if (strcmp(title.Buf(), OSYS::GetStringFromResource("IDS_TITLEASKPASSWORD").Buf()) == 0) {
                CONTROL button(PasswordDialog->GetClientParent(), CONTROLID{plat::FourCC("PUSH"), 3});
                button.SimulateHit(1);
            }
        }
        break;
    case IPC_NEWTAB:
        HandOverReceived(word);
        break;
    default:
        break;
    }
    LOGIT("APP::IpcEvent %d returns %d\n", code, answer);
    return answer;
}

bool APP::TakeTabbedStart(std::vector<std::string> const& args)
{
    // The switches are read as this window reads its own, from a list that
    // stands in for its own while they are.
    std::vector<std::string> own = std::move(ArgList);
    ArgList = args;
    char connect[256] = {};
    InitConnectStringArgs(connect, sizeof connect);
    char run[782] = {};
    char title[256] = {};
    char profile[260] = {};
    CopyArgString("RUN", run, sizeof run);
    // The script as a start finds its own: in the script folder, or where
    // that start was made ("/RUN:login.qrx" typed there), with "/RUNARG".
    char script[782] = {};
    signed char scriptGiven = 0;
    if (InitScriptArgs(script, sizeof script, &scriptGiven) && scriptGiven)
        snprintf(run, sizeof run, "%s", script);
    CopyArgString("TITLE", title, sizeof title);
    CopyArgString("O", profile, sizeof profile);
    char const* const device = GetArgValue("DEV");
    char const* const emulation = GetArgValue("EMU");
    std::string const deviceSwitch = device ? device : "";
    std::string const emulationSwitch = emulation ? emulation : "";
    ArgList = std::move(own);
    if (!IsConnectText(connect)) {
        LOGIT("APP::TakeTabbedStart refuses the start's connect text\n");
        return false;
    }
    WSTRING const wideTitle(title, UNICODE_CPSYSTEM);
    TabDevice = deviceSwitch;
    TabEmulation = emulationSwitch;
    NewSession(*profile ? profile : nullptr, nullptr, nullptr, nullptr, -1, 0, *title ? wideTitle.Buf() : nullptr,
               *connect ? connect : nullptr, *run ? run : nullptr);
    TabDevice.clear();
    TabEmulation.clear();
    BringToForeground();
    Activate();
    return true;
}

void APP::HandOverReceived(unsigned long pid)
{
    std::string const folder = plat::FolderPath(plat::Folder::Runtime, true);
    std::string const file = folder + std::to_string(pid) + ".txt";
    if (folder.empty() || !OwnPrivateFile(file)) {
        LOGIT("APP::IpcEvent no hand-over file %s\n", file.c_str());
        return;
    }
    HASH keys;
    bool const loaded = keys.Load(file.c_str());
    unlink(file.c_str());
    if (!loaded)
        return;
    std::string const connect = keys.CheckKey("ConnectTo") ? keys["ConnectTo"].Buf() : "";
    std::string const profile = keys.CheckKey("SessionProfile") ? keys["SessionProfile"].Buf() : "";
    std::string const script = keys.CheckKey("RunScript") ? keys["RunScript"].Buf() : "";
    WSTRING title;
    if (keys.CheckKey("TabTitle"))
        title = WSTRING(keys["TabTitle"].Buf(), UNICODE_CPSYSTEM);
    if (!IsConnectText(connect)) {
        LOGIT("APP::IpcEvent refuses the hand-over's connect text\n");
        return;
    }
    TabDevice = keys.CheckKey("Device") ? keys["Device"].Buf() : "";
    TabEmulation = keys.CheckKey("Emulation") ? keys["Emulation"].Buf() : "";
    NewSession(profile.empty() ? nullptr : profile.c_str(), nullptr, nullptr, nullptr, -1, 0,
               title.Length() ? title.Buf() : nullptr, connect.empty() ? nullptr : connect.c_str(),
               script.empty() ? nullptr : script.c_str());
    TabDevice.clear();
    TabEmulation.clear();
    BringToForeground();
    Activate();
}
