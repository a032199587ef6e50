// Connecting and disconnecting: the current-host record, Connect, the
// carrier's side effects (ProcessCarrier), Disconnect and the IEMSI login.
#include "program/session/session.h"

#include "program/hostdir/phonebook.h"
#include "program/session/dialtext.h"
#include "program/settings/optsbase.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/unicode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

std::atomic<bool> SESSION::NoEatModemEcho{false};
long long (*SESSION::DialNow)() = [] { return OSYS::RelTime(); };
time_t (*SESSION::WallClock)() = [] { return time(nullptr); };

namespace {

std::string Narrow(std::wstring const& text)
{
    STRING s(text.c_str(), static_cast<int32_t>(text.size()), 1252);
    return s.Buf();
}

std::wstring ConnectWide(char const* text)
{
    WSTRING w(text ? text : "", 1252);
    return w.Buf();
}

std::string ConnectResource(char const* id)
{
    return OSYS::GetStringFromResource(id).Buf();
}

// A resource text used as a format with one text argument.
std::string FormatResource(char const* id, char const* arg)
{
    std::string const format = ConnectResource(id);
    char buf[256];
    // The formats are the program's own (string tables): one %s at most.
    snprintf(buf, sizeof buf, format.c_str(), arg);
    return std::string(buf) + "\r\n";
}

} // namespace

// ---------------------------------------------------------------------------
// The current-host record

void SESSION::ClearCurrentHost()
{
    // The entry of the last connection stays, for Connect Again: a new
    // attempt (Connect) and one that failed clear only the call at hand, so
    // a redial that found the host busy can be tried again. A disconnect
    // replaces it (ProcessCarrier).
    _PHONEBOOK_300 last;
    memcpy(&last, &CurrentHost.Last, sizeof last);
    bool const lastValid = CurrentHost.LastValid;
    memset(&CurrentHost, 0, sizeof CurrentHost);
    memcpy(&CurrentHost.Last, &last, sizeof last);
    CurrentHost.LastValid = lastValid;
}

int SESSION::QueryCurrentHostTitleIconId(bool show) const
{
    if (!show || CurrentHost.TitleIcon == 0)
        return 0;
    // The host directory's image table begins its entry icons at 1.
    return CurrentHost.TitleIcon;
}

void SESSION::QueryCurrentHostDownloadPath(bool online, char* buf, int size)
{
    LOGIT("PHONEBOOK::QueryDownloadPath Online=%d, this->CurrentHost.dlpath= %s\n", online ? 1 : 0,
          CurrentHost.Entry.dlpath);
    if (online && CurrentHost.Entry.dlpath[0] && buf && size > 0)
        snprintf(buf, static_cast<size_t>(size), "%s", CurrentHost.Entry.dlpath);
}

void SESSION::QueryCurrentHostUploadPath(bool online, char* buf, int size)
{
    LOGIT("PHONEBOOK::QueryUploadPath Online=%d, this->CurrentHost.UploadPath= %s\n", online ? 1 : 0,
          CurrentHost.Entry.ulpath);
    if (online && CurrentHost.Entry.ulpath[0] && buf && size > 0)
        snprintf(buf, static_cast<size_t>(size), "%s", CurrentHost.Entry.ulpath);
}

void SESSION::QueryCurrentHostUsername(char* buf, int size)
{
    if (buf && size > 0)
        snprintf(buf, static_cast<size_t>(size), "%s", CurrentHost.Entry.username);
}

void SESSION::QueryCurrentHostPassword(char* buf, int size)
{
    if (!buf || size <= 0)
        return;
    buf[0] = 0;
    bool give = true;
    if (CurrentHost.PasswordUsed && Settings.data.SafAskHostdirPasswordReused)
        give = Host.YesNoRequest("QOR ", ConnectResource("IDS_PHONE_PASSWORD_TWICE").c_str());
    if (give)
        snprintf(buf, static_cast<size_t>(size), "%s", CurrentHost.Entry.password);
    CurrentHost.PasswordUsed = 1;
}

bool SESSION::QueryCurrentHostEntry(_PHONEBOOK_300* out) const
{
    if (!out)
        return false;
    memset(out, 0, sizeof *out);
    if (CurrentHost.HasEntry)
        memcpy(out, &CurrentHost.Entry, sizeof *out);
    return CurrentHost.HasEntry;
}

void SESSION::SetCurrentHostData(_PHONEBOOK_300 const& entry)
{
    CurrentHost.TitleIcon = entry.icon;
    memcpy(&CurrentHost.Entry, &entry, sizeof entry);
    memcpy(&CurrentHost.Last, &entry, sizeof entry);
    CurrentHost.HasEntry = true;
    CurrentHost.LastValid = true;
    if (entry.icon)
        PostMainWindowMessage(1043, 0, 0);
    if (entry.iemsiwanted) {
        CommLayer.WriteChar(27);
        CommLayer.WriteChar(27);
    }
}

void SESSION::SetCurrentHostName(wchar_t const* name, char const* target)
{
    memset(CurrentHost.Name, 0, sizeof CurrentHost.Name);
    memset(CurrentHost.Target, 0, sizeof CurrentHost.Target);
    swprintf(CurrentHost.Name, 66, L"%ls", name ? name : L"");
    snprintf(CurrentHost.Target, sizeof CurrentHost.Target, "%s", target ? target : "");
}

std::wstring SESSION::QueryCurrentHostWide(bool targetForm, bool anyState)
{
    if (!anyState) {
        int online = CommLayer.Device() ? CommLayer.QueryOnline() : 0;
        if (online == 0 || online == -1)
            return std::wstring();
    }
    if (CurrentHost.Name[0] && wcscmp(CurrentHost.Name, L"N/A") != 0 && !targetForm)
        return CurrentHost.Name;
    if (CurrentHost.Target[0] && strcmp(CurrentHost.Target, "N/A") != 0)
        return ConnectWide(CurrentHost.Target);
    return L"(unknown)";
}

std::string SESSION::QueryCurrentHost()
{
    return Narrow(QueryCurrentHostWide(false, false));
}

// ---------------------------------------------------------------------------
// Connect

namespace {

// Discards the modem's echo of the dial command: the bytes up to its first
// line end, each within 100 ms of the one before. What follows the echo is
// the modem's answer and stays for the dialling (a fast modem, or one that
// is a program, answers CONNECT or BUSY at once; a purge of everything for
// 100 ms lost that answer and the dial ran into its time-out).
void EatModemEcho(COMM& comm)
{
    std::string echo;
    for (int i = 0; i < 256; ++i) {
        int const c = comm.WaitChar(100);
        if (c == COMM_NOCHAR)
            break;
        if (c == '\r' || c == '\n') {
            // Line ends left from an answer before are not the echo.
            if (echo.empty())
                continue;
            break;
        }
        echo += static_cast<char>(c);
    }
    LOGIT("SESSION::Connect ate the modem echo '%s'\n", echo.c_str());
}

} // namespace

int SESSION::Connect(wchar_t const* target)
{
    int const device = CommLayer.Device() ? CommLayer.QueryIDFromCurrent() : -1;
    std::wstring dial;
    if (device == 1 || device == 2 || device == 6)
        dial = ConnectWide(std::string(Settings.data.DialMacros[0], strnlen(Settings.data.DialMacros[0], 64)).c_str());
    dial += target ? target : L"";
    if (dial.size() > 256)
        dial.resize(256);
    ClearCurrentHost();
    EndReason.clear();
    EndReasonIsOpenFailure = false;
    std::wstring name;
    size_t tab = dial.find(L'\t');
    if (tab != std::wstring::npos) {
        name = dial.substr(tab + 1);
        dial.erase(tab);
    }
    if (name.empty()) {
        if (dial.size() <= 23) {
            name = dial;
        } else {
            wchar_t shortName[66];
            swprintf(shortName, 66, L"%.21ls...", dial.c_str());
            name = shortName;
        }
    }
    // The target field of the record holds 65 bytes: a longer expansion is
    // cut there and the user told, never written past.
    bool overflow = false;
    std::string expanded = dialtext::ExpandMacros(Narrow(dial), Settings.data.DialMacros, 255, &overflow);
    if (overflow || expanded.size() > 65) {
        LOGIT("SESSION::Connect the dial text is too long (%zu bytes)\n", expanded.size());
        Notify(ConnectResource("IDS_DIAL_TOOLONG").c_str(), 0);
    }
    char hooked[256] = {};
    snprintf(hooked, sizeof hooked, "%s", expanded.c_str());
    CallHook(3, hooked, reinterpret_cast<void*>(uintptr_t{24}));
    expanded = std::string(hooked, strnlen(hooked, sizeof hooked));
    LOGIT("SESSION::Connect to %s (device %d)\n", dialtext::Redact(expanded).c_str(), device);
    int rc = 0;
    if (!expanded.empty() || device == 1 || device == 12)
        rc = CommLayer.Connect(expanded.c_str());
    if (device == 1) {
        char answer[64] = {};
        CommLayer.HandleDeviceCommand("GETNOPRUGELINEAFTERCONNECT", answer, sizeof answer, nullptr);
        if (!NoEatModemEcho.load() && strcmp(answer, "##YES##") == 0)
            EatModemEcho(CommLayer);
    }
    // One look at the carrier a second later, and each second after while
    // the device wants it looked for (a connection being made): a device
    // that reports the end of its connection does not report its start.
    ArmSecond(1000);
    EnableMenuEntry(8382, 1, false);
    // The connect clock of this tab starts again: the main window's event
    // would reach the tab in front, and reset that tab's clock when this
    // one is behind it (a dial in a tab of its own, a script's).
    ProcessEvent(8110, 0, nullptr);
    if (CommLayer.Device() && CommLayer.QueryOnline() == -1)
        ProcessEvent(8116, 0, nullptr);
    SetCurrentHostName(name.c_str(), expanded.substr(0, 65).c_str());
    Host.SetSessionTabNameWide(*this, QueryCurrentHostWide(false, true).c_str());
    return rc;
}

// ---------------------------------------------------------------------------
// The carrier

void SESSION::CallsLogEntry(char const* line)
{
    Logging.CallsLogEntry(line);
}

void SESSION::CarrierAfterOpen()
{
    if (!CommLayer.Device())
        return;
    int online = CommLayer.QueryOnline();
    // A program on the local shell is connected from the moment it runs.
    // One that has ended already (a command done at once, or one that
    // could not start) was connected too: its output and its end follow,
    // so that the tab says it ended and closes as the settings say, as for
    // a program that ran longer. Without this the tab would wait forever
    // for a connection that never comes.
    if (online == 0 && CommLayer.QueryIDFromCurrent() == kDeviceLocalShell) {
        ProcessCarrier(1, 0);
        DeviceEndNotification();
        return;
    }
    ProcessCarrier(online, 0);
}

void SESSION::ProcessCarrier(int state, int closing)
{
    if (CarrierBusy || state == -1 || state == CarrierState)
        return;
    LOGIT("SESSION::ProcessCarrier called with state change %d and old-state %d (session= %p)\n", state,
          CarrierState, static_cast<void*>(this));
    CarrierBusy = true;
    CarrierState = static_cast<signed char>(state != 0 ? 1 : 0);
    time_t now = WallClock();
    tm local {};
    localtime_r(&now, &local);
    dialtext::CALLTIME t{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min,
                         local.tm_sec};
    char timeText[64];
    strftime(timeText, sizeof timeText, "%X", &local);
    SESSIONPROFILEDATA& p = Prof.data;
    PROGRAMSETTINGSDATA& set = Settings.data;
    PHONEBOOK* book = Host.HostDirectory();

    if (state != 0) {
        std::string target = "N/A", name = "N/A";
        EndReason.clear();
        EndReasonIsOpenFailure = false;
        if (set.SoundConnectWav[0])
            PlayTune(set.SoundConnectWav, false);
        ProcessEvent(8110, 0, nullptr);
        ProcessEvent(8116, 0, nullptr);
        if (set.CDToFront)
            Host.ShowMainWindow(false);
        if (set.ScrollbackReset)
            PostEvent(8490, 0, nullptr);
        if (CurrentHost.Target[0])
            target = CurrentHost.Target;
        if (CurrentHost.Name[0]) {
            if (book)
                book->RecordCall(CurrentHost.Name, state, *this);
            name = Narrow(CurrentHost.Name);
        }
        UpdateTabTitle();
        if (CurrentHost.TitleIcon)
            Host.TabColour(*this, CurrentHost.TitleIcon - 1);
        Host.TabOnline(*this, true);
        // A log named after the host ("^+") moves to the host's file now,
        // before the heading and the connection's first bytes; the
        // second's tick would have done so after them.
        Logging.TrackLogname();
        if (p.CaptHeading) {
            std::string const heading = ConnectionHeading(target, local);
            Log(heading.c_str(), static_cast<int>(heading.size()));
        }
        // The local shell is a program of this machine, not a call: a tab
        // that opens one leaves no calls log behind.
        CallLogged = !CommLayer.Device() || CommLayer.QueryIDFromCurrent() != kDeviceLocalShell;
        if (CallLogged) {
            CallsLogEntry(dialtext::CallsLogLine(t, "C+", name).c_str());
            if (CurrentHost.Name[0])
                CallsLogEntry(dialtext::CallsLogLine(t, "C#", target).c_str());
        }
        RunEventScript(("CONNECT '" + name + "'").c_str());
        EmuLayer.HandleTerminalEvent(EMULATION_EVENT_CONNECTED);
        EndShownByEmulation = false;
    } else {
        int h = 0, m = 0, s = 0;
        ConnectClock.Query(&h, &m, &s);
        if (p.ShowStats && !Dialling && EmuLayer.QueryIDFromCurrent() != 7) {
            std::string one = ConnectResource("IDS_STATS_1"), two = ConnectResource("IDS_STATS_2");
            for (std::string* text : {&one, &two}) {
                for (char& c : *text)
                    c = c == '~' ? ' ' : c;
            }
            size_t bar = one.find('|');
            if (bar != std::string::npos)
                one = one.substr(0, bar) + "\r\n";
            char first[512], second[512];
            snprintf(first, sizeof first, one.c_str(), h, m, s, 0, 46, 0);
            unsigned long long a = Traffic[0], b = Traffic[1], c = Traffic[2], d = Traffic[3];
            snprintf(second, sizeof second, (two + "\r\n").c_str(), a, b, c, d, c + a, d + b);
            if (EMULATION::IsBlockMode(EmuLayer.QueryIDFromCurrent())) {
                // A block-mode screen is the host's form: lines written
                // into it would spoil it. The figures go to the
                // notification instead, on one line, for a few seconds.
                std::string text = std::string(first) + "  " + second;
                text.erase(std::remove_if(text.begin(), text.end(), [](char ch) { return ch == '\r' || ch == '\n'; }),
                           text.end());
                Notify(text.c_str(), 8 << 4);
            } else {
                EmuLayer.InfoOut(first);
                EmuLayer.InfoOut(second);
            }
        }
        if (!closing && set.SoundDisconnectWav[0])
            PlayTune(set.SoundDisconnectWav, false);
        if (p.CaptHeading) {
            std::string heading = "\r\n***\r\n" + ConnectResource("IDS_CAPT_HEAD_DISCONNECT") + "\r\n" +
                                  FormatResource("IDS_CAPT_HEAD_TIME", timeText) + "***\r\n";
            Log(heading.c_str(), static_cast<int>(heading.size()));
        }
        if (CallLogged)
            CallsLogEntry(dialtext::CallsLogEnd(t, h, m, s).c_str());
        CallLogged = false;
        if (book)
            book->RecordCall(CurrentHost.Name, 0, *this);
        RunEventScript(("DISCONNECT '" + Narrow(CurrentHost.Name) + "'").c_str());
        // Only the last entry survives, for a reconnect.
        if (CurrentHost.HasEntry) {
            memcpy(&CurrentHost.Last, &CurrentHost.Entry, sizeof CurrentHost.Last);
            CurrentHost.LastValid = true;
        }
        ClearCurrentHost();
        ProcessEvent(8115, 0, nullptr);
        Host.TabOnline(*this, false);
        AutoLogin.Watch(*this, -1);
        if (set.DisconReloadStdOpts) {
            PostEvent(8085, kKeepDevice, kStandardProfile);
            Keymap.Load(nullptr);
            Translation.Load(nullptr);
        }
        EndReason = DeviceEndReason();
        EndReasonIsOpenFailure = false;
        EndShownByEmulation = !closing && EmuLayer.HandleTerminalEvent(EMULATION_EVENT_DISCONNECTED) != 0;
        if (!closing && !Dialling) {
            // While a transfer runs, what the settings say about a
            // disconnect waits for its end (AfterDisconnectWhenDue).
            if (IsTransferActive())
                AfterDisconnectWaits = true;
            else
                AfterDisconnect();
        } else if (!closing) {
            // A call that dropped while the dial was still at work: the
            // end line and the rest once the dial is over (a dial that
            // fails says so itself, ConnectFailed).
            AfterDisconnectWaits = true;
        }
        EmuLayer.SuppressOutput(0);
    }
    PostMainWindowMessage(1043, 0, 0);
    CarrierBusy = false;
    // What the second tick has to do changed with the carrier (the
    // keep-alive, a poll of the line, a log name after the host): one
    // look a second later, then what is due.
    if (!closing) {
        ArmSecond(1000);
        ScheduleSecond();
    }
    LOGIT("SESSION::ProcessCarrier done\n");
}

void SESSION::AfterDisconnect()
{
    // A modem that is being hung up answers on the line ("OK"): the end
    // line comes below its answers, and a next call after the hang-up.
    if (ModemHangingUp()) {
        AfterDisconnectWaits = true;
        return;
    }
    AfterDisconnectWaits = false;
    if (Host.AfterDisconnect(*this))
        return;
    // The tab stays: it says so, with the reason the device or the peer
    // gave, below what the host wrote last.
    PROGRAMSETTINGSDATA& set = Settings.data;
    bool const program = Prof.data.ActiveDevice == kDeviceLocalShell;
    std::string ended = ConnectResource(program ? "IDS_PROGRAM_ENDED" : "IDS_CONNECTION_ENDED");
    if (!program && !EndReason.empty())
        ended = FormatResource("IDS_CONNECTION_ENDED_BECAUSE", EndReason.c_str());
    while (!ended.empty() && (ended.back() == '\n' || ended.back() == '\r'))
        ended.pop_back();
    ended = "\r\n" + ended + "\r\n";
    // A block-mode screen is the host's form, not a stream of lines: its
    // status row says the connection ended, the status line says why.
    if (!EndShownByEmulation)
        EmuLayer.InfoOut(ended.c_str());
    if (set.DisconClearScreen)
        PostEvent(8410, 0, nullptr);
    if (DialQueue.GetCount() == 0) {
        if (set.DisconShowPhoneBook)
            Host.PostEvent(8380, 0, nullptr);
    } else if (set.DisconAutoNext) {
        // The next call a second later, from the second tick.
        NextCallAt = DialNow() + 1000;
        ArmSecond(1000);
    } else if (Host.YesNoRequest(ConnectResource("IDS_DIAL").c_str(), ConnectResource("IDS_DIAL_NEXT").c_str())) {
        PostEvent(8200, 0, nullptr);
    }
}

void SESSION::AfterDisconnectWhenDue()
{
    // The connection ended during a transfer that is over now, or while
    // the modem was hung up: what the settings say about a disconnect
    // happens now, unless it came back.
    if (!AfterDisconnectWaits || IsTransferActive() || CarrierBusy)
        return;
    AfterDisconnectWaits = false;
    if (CarrierState == 0 && !Dialling)
        AfterDisconnect();
}

bool SESSION::ModemHangingUp()
{
    char answer[64] = {};
    bool const busy = CommLayer.Device() && CommLayer.QueryIDFromCurrent() == kDeviceModem &&
                      CommLayer.HandleDeviceCommand("HANGINGUP", answer, sizeof answer, nullptr) &&
                      strcmp(answer, "##YES##") == 0;
    // A modem that does not say it is done counts as done after 10 s.
    if (!busy || (HangupSeenAt != 0 && DialNow() - HangupSeenAt > 10000)) {
        HangupSeenAt = 0;
        return false;
    }
    if (HangupSeenAt == 0)
        HangupSeenAt = DialNow();
    return true;
}

std::string SESSION::DeviceEndReason()
{
    char answer[512] = {};
    if (!CommLayer.Device() || !CommLayer.HandleDeviceCommand("ENDREASON", answer, sizeof answer, nullptr))
        return std::string();
    answer[sizeof answer - 1] = '\0';
    return dialtext::CleanReason(answer);
}

void SESSION::DeviceOpenFailed(int device, char const* name, char const* reason)
{
    std::string tag = name ? name : "";
    strupr(tag.data());
    if (tag.empty())
        tag = std::to_string(device);
    EndReason = dialtext::CleanReason(reason ? reason : "");
    EndReasonIsOpenFailure = true;
    LOGIT("SESSION::DeviceOpenFailed %d '%s'\n", device, EndReason.c_str());
    // On a line of its own.
    int col = 0, row = 0;
    EmuLayer.QueryCursorPos(&col, &row);
    std::string const line = std::string(col > 0 ? "\r\n" : "") + "[" + tag + "] FAIL: " + EndReason + "\r\n";
    EmuLayer.InfoOut(line.c_str());
    UpdateStatusbar(false);
}

void SESSION::DeviceOpened(int)
{
    if (EndReasonIsOpenFailure)
        EndReason.clear();
    EndReasonIsOpenFailure = false;
}

std::string SESSION::DeviceStatusText()
{
    char buffer[512] = {};
    std::string device;
    if (CommLayer.Device())
        device = CommLayer.QueryStatus(buffer);
    else if (int const failed = CommLayer.OpenFailure().Device; failed >= 0)
        device = CommLayer.QueryNameFromID(failed).Buf();
    // Why the last connection failed or ended, while the tab is offline.
    if (!EndReason.empty() && !(CommLayer.Device() && CommLayer.QueryOnline() == 1))
        device += (device.empty() ? "" : ": ") + EndReason;
    return device;
}

void SESSION::ConnectFailed(std::string const& failureLine, bool userAborted, bool ownLine)
{
    // The device's own words first (also why it could not be opened);
    // else the failure line the dial read ("[SSH] FAIL: <why>", "NO
    // CARRIER"). A line the dial made itself (its time-out) is the reason:
    // the device was broken off by it.
    std::string reason = ownLine ? std::string() : DeviceEndReason();
    bool const openFailed = !ownLine && reason.empty() && !CommLayer.Device() && CommLayer.OpenFailure().Device >= 0;
    if (openFailed)
        reason = dialtext::CleanReason(CommLayer.OpenFailure().Reason);
    if (reason.empty())
        reason = dialtext::CleanReason(failureLine);
    EndReason = reason;
    EndReasonIsOpenFailure = openFailed;
    AfterDisconnectWaits = false;
    LOGIT("SESSION::ConnectFailed '%s'%s\n", reason.c_str(), userAborted ? " (the user broke it off)" : "");
    UpdateStatusbar(false);
    // (The dial itself holds the transfer mark: no transfer runs now.)
    if (!userAborted)
        Host.AfterDisconnect(*this);
}

void SESSION::Disconnect()
{
    Notify(ConnectResource("IDS_DISCONNECTING").c_str(), 0);
    CommLayer.Disconnect();
    int const device = CommLayer.Device() ? CommLayer.QueryIDFromCurrent() : -1;
    if (device == 1 && !NoEatModemEcho.load())
        CommLayer.PurgeLine(150, 0);
    ProcessEvent(8115, 0, nullptr);
    ProcessCarrier(0, 0);
    AutoLogin.Watch(*this, -1);
}

int SESSION::ProcessClockAlarm(char const* text)
{
    if (text) {
        ConnectClock.Set(text);
        return 1;
    }
    char buf[260] = {};
    signed char store = 0;
    if (!Host.AskText("QOR ", ConnectResource("IDS_TIMER_HHMMSS").c_str(), buf, sizeof buf, 0, &store))
        return 0;
    Notify(ConnectResource(ConnectClock.Set(buf) ? "IDS_OK" : "IDS_FORMAT_HHMMSS").c_str(), 0);
    return 1;
}

// ---------------------------------------------------------------------------
// IEMSI

void SESSION::DoCurrentHostIemsiLogin()
{
    _PHONEBOOK_300 const& e = CurrentHost.Entry;
    if (!CurrentHost.HasEntry || !e.iemsiwanted || !e.username[0] || !e.password[0] || Iemsi.Active)
        return;
    char password[65] = {};
    QueryCurrentHostPassword(password, sizeof password);
    Notify(ConnectResource("IDS_IEMSI_LOGIN").c_str(), 0);
    SetTransferActive(true, 2);
    int const emu = Prof.data.ActiveEmulation;
    char const* terminal = emu == 1 || emu == 8 ? "ANSI" : emu == 2 ? "VT100" : "TTY";
    int cols = 80, rows = 24;
    if (!EmuLayer.QueryWinSize(&cols, &rows)) {
        cols = 80;
        rows = 24;
    }
    std::string packet = dialtext::IemsiPacket(e.username, password, terminal, rows, cols, e.iemsibits & 0xFF);
    memset(password, 0, sizeof password);
    {
        // The packet holds the password: the text trace shows "{secret}".
        SECRETSEND scope;
        CommLayer.WriteData(packet.data(), static_cast<long>(packet.size()));
    }
    std::fill(packet.begin(), packet.end(), '\0');
    // The host's answer is read by the timer as it comes (shown until its
    // first "**", then read to the CR after it); a host that stays silent
    // ends the wait after 20 seconds. The window goes on meanwhile.
    Iemsi = IEMSIWAIT{};
    Iemsi.Active = true;
    Iemsi.Deadline = DialNow() + kIemsiWaitMs;
    StartTimer(TIMER_IEMSI, 100);
    IemsiStep();
}

void SESSION::IemsiStep()
{
    if (!Iemsi.Active)
        return;
    bool done = false;
    for (int c = CommLayer.WaitChar(0); c != COMM_NOCHAR; c = CommLayer.WaitChar(0)) {
        if (c >= 256)
            continue; // a marker of the line
        ++Iemsi.Count;
        if (!Iemsi.InPacket) {
            char one[2] = {static_cast<char>(c), 0};
            EmuLayer.conputs(one, 1);
        }
        if (c == '*' && Iemsi.Previous == '*') {
            Iemsi.InPacket = true;
            Iemsi.Count = 0;
        } else if (c == '\r' && Iemsi.InPacket) {
            done = true;
            break;
        }
        if (Iemsi.Count > 511) {
            done = true;
            break;
        }
        Iemsi.Previous = c;
    }
    if (!done && DialNow() < Iemsi.Deadline)
        return;
    Iemsi.Active = false;
    StopTimer(TIMER_IEMSI);
    static char const ack[] = "**EMSI_ACKA490\r";
    CommLayer.WriteData(ack, sizeof ack - 1);
    CommLayer.WriteData(ack, sizeof ack - 1);
    SetTransferActive(false, 0);
}
