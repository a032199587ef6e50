// The dialling machines: a dial run over the session's queue, in the simple
// style (progress lines on the terminal, one attempt) or the automatic one
// (a progress window with a countdown, waits between attempts, retries),
// stepped by timer 101. Waits that would hold the main thread are states:
// input is discarded until a deadline, a connect line is read on until a
// deadline, each on later ticks.
#include "program/session/session.h"

#include "program/hostdir/phonebook.h"
#include "program/hostdir/phonetable.h"
#include "program/session/dialtext.h"
#include "program/settings/optsbase.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/workdir.h"

#include <cstring>
#include <cwchar>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

namespace {

using CS = AUTOCONNECTSTATE;

// Interval of TIMER_DIALQUEUE: each tick runs one step of the running machine, so every wait below
// is measured in whole ticks.
constexpr int kTickMs = 80;
// Reading on after a connect answer, for the rest of its line.
constexpr int kReadOnMs = 500;
// After a hang-up, input is dropped for this long, so what the device sent before the new attempt
// cannot be read as that attempt's answer.
constexpr int kDiscardMs = 500;

// Fetches a string resource by its id and copies its text into a std::string, so callers can use
// it after the temporary is gone.
std::string DialResource(char const* id)
{
    return OSYS::GetStringFromResource(id).Buf();
}

// Widens narrow text through WSTRING for the window fields and for Connect.
std::wstring WideOf(std::string const& text)
{
    WSTRING w(text.c_str(), 1252);
    return w.Buf();
}

// The entry's name without its mnemonic marks ('~').
std::wstring PlainName(_PHONEBOOK_300 const& e)
{
    // Reads at most 65 characters and stops at the first nul, so an unterminated name ends at the
    // field's size; for example "~Home" gives "Home".
    std::wstring out;
    for (size_t i = 0; i < 65 && e.name[i]; ++i) {
        if (e.name[i] != L'~')
            out += e.name[i];
    }
    return out;
}

// Returns the first non-empty item that occurs anywhere in the line, as a pointer into the list's
// own storage (valid while the list lives), or nullptr. Empty items are skipped because an empty
// search string would match every line.
char const* Find(std::vector<std::string> const& list, std::string const& line)
{
    for (std::string const& item : list) {
        if (!item.empty() && line.find(item) != std::string::npos)
            return item.c_str();
    }
    return nullptr;
}

// True once DialReadLine has stopped on a line end: the line is complete and a later read starts a
// new one.
bool EndsLine(std::string const& line)
{
    return !line.empty() && (line.back() == '\r' || line.back() == '\n');
}

// The tag of a device's status lines ("[SSH] FAIL: ..."): the lines the
// dial makes itself carry it too.
char const* DeviceTag(int id)
{
    // Any id not named here gets an empty tag, so its FAIL lines start directly with "FAIL: ".
    return id == 8 ? "[RLOGIN] " : id == 9 ? "[SSH] " : id == 10 ? "[TELNET/SSL] " : id == 3 ? "[TELNET] " : "";
}

// The devices that announce nothing: once the device reports online it is
// connected.
bool SilentDevice(int id)
{
    // Only id 11 is silent; both machines test it before reading any answer line.
    return id == 11;
}

// What an entry dials: its number, or "localhost" for an empty one on a
// device that needs no address. The local shell is one of them: a connect
// starts its program, which the dial's hang-up ended; an empty number
// taken as connected without a call would leave the tab without it.
std::string DialTarget(char const* number, int device)
{
    // For example, an empty number on device 12 or 11 becomes "localhost", while an empty number
    // on any other device stays empty, which PREDIAL treats as a call that needs no dialling.
    std::string target = number;
    if (target.empty() && (device == 12 || SilentDevice(device)))
        target = "localhost";
    return target;
}

} // namespace

// Splits a '|'-separated list, drops empty pieces and keeps at most 256 items; null gives an empty
// list. For example "BUSY||NO CARRIER|" gives {"BUSY", "NO CARRIER"}.
std::vector<std::string> SplitDialList(char const* text)
{
    std::vector<std::string> out;
    std::string t = text ? text : "";
    // "from <= size" lets a text ending in '|' take its empty last piece; the loop ends only at
    // the break after the piece with no bar.
    for (size_t from = 0; from <= t.size();) {
        size_t bar = t.find('|', from);
        std::string item = t.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        if (!item.empty() && out.size() < 256)
            out.push_back(item);
        if (bar == std::string::npos)
            break;
        from = bar + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Helpers of the machines

bool SESSION::GetItemCopyFromQueueHandle(int handle, _PHONEBOOK_300* out)
{
    // TEMPENTRY is the session's own TempEntry, not a directory row; any other handle is looked up
    // in the host directory's table. On failure the copy is zeroed, so a caller never works on the
    // previous entry's data.
    if (!out)
        return false;
    if (handle == TEMPENTRY) {
        memcpy(out, &TempEntry, sizeof *out);
        return true;
    }
    PHONEBOOK* book = Host.HostDirectory();
    if (!book || !book->Table().ItemCopyFromHandle(handle, out)) {
        memset(out, 0, sizeof *out);
        return false;
    }
    return true;
}

// Writes the dial's progress text to the terminal through the emulation layer, not into the
// received data.
void SESSION::DialShow(char const* text)
{
    EmuLayer.InfoOut(text);
}

// Input during a discard is dropped; true while it lasts.
bool SESSION::DialDiscarding(AUTOCONNECTSTATE& cs)
{
    // DiscardUntil 0 means no discard is running. Each tick drains all input that is available
    // (ReadChar returns 256 or more when there is none) and stays true until the deadline passes,
    // then clears the deadline.
    if (cs.DiscardUntil == 0)
        return false;
    while (CommLayer.ReadChar() < 256) {
    }
    if (DialNow() < cs.DiscardUntil)
        return true;
    cs.DiscardUntil = 0;
    return false;
}

// Reads what is there into the line, up to CR or LF or 1023 characters.
void SESSION::DialReadLine(AUTOCONNECTSTATE& cs, bool (*more)(AUTOCONNECTSTATE&))
{
    // Appends to what cs.Line already holds, so a line that arrives over several ticks builds up.
    // The optional predicate is checked before each character; the line end is kept in the line,
    // and 1023 characters stop the read.
    while (cs.Line.size() < 1023 && (!more || more(cs))) {
        int c = CommLayer.ReadChar();
        if (c >= 256)
            break;
        cs.Line += static_cast<char>(c);
        if (c == '\r' || c == '\n')
            break;
    }
}

// Records a choice for the running machine, which acts on it at its next tick; without a running
// dial it is ignored.
void SESSION::DialUserAction(int action)
{
    if (pConnectState)
        pConnectState->Action = action;
}

// Decides whether a dial may start over the present connection. An online value of 0 or -1 counts
// as offline, so no question is asked.
bool SESSION::DialCheckOnline()
{
    int online = CommLayer.Device() ? CommLayer.QueryOnline() : 0;
    bool ok = true;
    // A session online without a dial (the local shell a tab starts with)
    // has no connection to lose, unless a program other than its shell has
    // the terminal (an editor, a build), as closing the tab asks: the dial
    // hangs up first, and that program would end unasked.
    bool lose = CurrentHost.Name[0] || CurrentHost.Target[0];
    // With no current host, the connection counts as one to lose only if the device answers
    // "FOREGROUND" with text that starts with "BUSY".
    if (!lose && online != 0 && online != -1) {
        char answer[128] = {};
        lose = CommLayer.HandleDeviceCommand("FOREGROUND", answer, sizeof answer, nullptr) &&
               strncmp(answer, "BUSY", 4) == 0;
    }
    // NoQuitWhenOnline refuses with a warning and asks nothing; otherwise SafAskHangup asks the
    // user, and a "no" refuses. With neither setting the dial goes ahead.
    if (online != 0 && online != -1 && lose) {
        if (Settings.data.NoQuitWhenOnline) {
            WarningMessage(DialResource("IDS_CANT_DIAL_ONLINE").c_str());
            ok = false;
        } else if (Settings.data.SafAskHangup && !Host.AreYouSureRequest(DialResource("IDS_SAFETY_HANGUPONCONNECT").c_str())) {
            ok = false;
        }
    }
    LOGIT("SESSION::DialCheckOnline done, rc= %d\n", ok ? 1 : 0);
    return ok;
}

// Acts only during a simple dial and returns 1 when it did. The abort line is fed into the
// received data rather than shown, so CONNECTING reads it like the device's own failure line and
// matches the "FAIL:" item of its failure list.
int SESSION::OnEscapeDial()
{
    if (!pConnectState || !SimpleDial)
        return 0;
    int device = CommLayer.Device() ? CommLayer.QueryIDFromCurrent() : -1;
    // The device's tag goes first, so the line reads like that device's own status lines.
    std::string line = std::string(DeviceTag(device)) + "FAIL: " + DialResource("IDS_DIAL_USERABORT") + "\r\n";
    pConnectState->UserAborted = true;
    CommLayer.AbortConnect();
    CommLayer.FeedData(line.c_str(), static_cast<int>(line.size()));
    return 1;
}

// Applies an entry's profile, emulation, protocol, keymap, translation and device before its call.
// Returns the device's nonzero open result when the device cannot be opened, which makes both
// machines end the run; otherwise 0.
int SESSION::SetOptionsFromEntry(_PHONEBOOK_300* e, bool* profileLoaded)
{
    SESSIONPROFILEDATA& p = Prof.data;
    // A profile file is loaded unless the field is empty or names either default resource
    // (compared without case); profileLoaded is set only when Load returns 1.
    if (e->optfile[0] && stricmp(e->optfile, DialResource("IDS_DEFAULT").c_str()) != 0 &&
        stricmp(e->optfile, DialResource("IDS_DEFAULTASCURRENT").c_str()) != 0) {
        FILENAME path(WORKDIR::GetCurrent().Buf(), OptsPath().Buf(), e->optfile);
        if (Prof.Load(path.Buf()) == 1 && profileLoaded)
            *profileLoaded = true;
    }
    // An emulation of -1 leaves the profile's emulation as it is; option text is copied only for
    // indexes 0 to 31 and only when it does not start with '-'.
    if (e->emu != -1) {
        p.ActiveEmulation = e->emu;
        if (e->emu >= 0 && e->emu < 32 && e->emulationopts[0] && e->emulationopts[0] != '-')
            OPTSBASE::CopyText(p.EmulationOpts[e->emu], 128, e->emulationopts);
        if (e->charset > 0)
            p.CodePage = e->charset;
    }
    // The entry's transfer protocol, chosen in its editor apart from the
    // emulation (whose "Default" leaves it -1), is the profile's for the
    // call; TrackChanges below selects it.
    if (e->protocol >= 0)
        p.ActiveTransfer = e->protocol;
    if (e->keyboard[0])
        Keymap.Load(e->keyboard);
    if (e->translate[0])
        Translation.Load(e->translate);
    // Ids 0 and -1 mean the entry brings no device of its own; only ids below 24 are opened.
    if (e->deviceid != -1 && e->deviceid != 0 && e->deviceid < 24) {
        // Empty option text, or text starting with '-', falls back to the options the profile
        // holds for that device.
        char const* parm = e->deviceopts[0] && e->deviceopts[0] != '-' ? e->deviceopts : p.DeviceOpts[e->deviceid];
        std::string text = parm;
        int current = CommLayer.Device() ? CommLayer.QueryIDFromCurrent() : -1;
        // A different device is closed, loaded and opened with the options; the same device only
        // gets the new options, and empty options change nothing.
        if (current != e->deviceid) {
            CommLayer.CloseDevice();
            CommLayer.ForceLoad(e->deviceid, 2);
            int rc = CommLayer.OpenDevice(e->deviceid, text.c_str());
            if (rc != 0)
                return rc;
        } else if (!text.empty()) {
            CommLayer.SetParm(text.c_str());
        }
        p.ActiveDevice = e->deviceid;
        // The device's options as it now holds them are read back into the profile.
        CommLayer.QueryParm(p.DeviceOpts[e->deviceid], 128);
    } else if (!CommLayer.Device() && p.ActiveDevice >= 0 && p.ActiveDevice < 24) {
        // An entry of the profile's device, dialled in a tab that has none
        // open yet (a start that names the connection).
        int const rc = CommLayer.OpenDevice(p.ActiveDevice, p.DeviceOpts[p.ActiveDevice]);
        if (rc != 0)
            return rc;
    }
    TrackChanges(false);
    if (CommLayer.Device()) {
        int device = CommLayer.QueryIDFromCurrent();
        std::string user = e->username;
        // Either placeholder spelling is replaced by the login name of the process's user, or by
        // an empty name when the lookup finds none.
        if (stricmp(user.c_str(), "%USERNAME%") == 0 || stricmp(user.c_str(), "$(USERNAME)") == 0) {
            passwd const* pw = getpwuid(getuid());
            user = pw && pw->pw_name ? pw->pw_name : "";
        }
        std::string cmd;
        // Device 9 gets user, password and key file (marked with a leading '*' when authglobal is
        // set) joined by '|'; device 8 gets only the user; device 1 gets the dial type; other
        // devices get no command.
        if (device == 9 && (user[0] || e->password[0] || e->authfile[0] || e->authglobal)) {
            cmd = "CALLINFO|" + dialtext::LoginField(user) + "|" + dialtext::LoginField(e->password) + "|" +
                  (e->authglobal ? "*" : "") + e->authfile;
        } else if (device == 8 && !user.empty()) {
            cmd = "CALLINFO|" + user;
        } else if (device == 1) {
            cmd = "CALLINFO|" + std::to_string(e->dialtype);
        }
        if (!cmd.empty()) {
            char answer[256] = {};
            CommLayer.HandleDeviceCommand(cmd.c_str(), answer, sizeof answer, nullptr);
            // The command is overwritten with nuls once sent, so the login data does not stay in
            // the string's buffer.
            std::fill(cmd.begin(), cmd.end(), '\0');
            if (strcmp(answer, "OK") != 0) {
                // Not fatal: the dial goes on, the user sees why it may fail.
                LOGIT("SESSION::SetOptionsFromEntry the device %d refused the login data (\"%.60s\")\n", device,
                      answer);
                Notify(DialResource("IDS_DIAL_LOGINREFUSED").c_str(), 0);
            }
        }
    }
    // An entry's log name is passed on as an event that carries that name.
    if (e->logname[0])
        ProcessEvent(8045, 0, e->logname);
    return 0;
}

// ---------------------------------------------------------------------------
// The run

int SESSION::CallNext()
{
    // Starts a dial run over the queue. DialDone is reset first and posted on every way out, so a
    // waiter always sees this run's end.
    LOGIT("SESSION::CallNext\n");
    DialDone.Reset();
    // Refused when a run is already going, a transfer is active, the queue is empty or the online
    // check says no; refusal returns 0 and starts nothing.
    if (Dialling || IsTransferActive() || DialQueue.GetCount() == 0 || !DialCheckOnline()) {
        DialDone.Post();
        return 0;
    }
    Dialling = true;
    DialQueue.ClearCounters();
    bool simple = false;
    // One entry that asks for a simple dial makes the whole run simple. The first entry on device
    // 7 has that device loaded in advance, which ends the scan.
    for (int h = DialQueue.GetFirst(); h != -1; h = DialQueue.GetNext(h)) {
        _PHONEBOOK_300 e;
        if (!GetItemCopyFromQueueHandle(h, &e))
            continue;
        if (e.dosimpledial)
            simple = true;
        if (e.deviceid == 7) {
            CommLayer.ForceLoad(7, 2);
            break;
        }
    }
    AutoLogin.Watch(*this, -1);
    char const* name = "DLG_WIN_SIMPLEDIAL";
    if (!simple) {
        if (Settings.data.HideOnDial && !IsBackgroundTab())
            Host.HideMainWindow();
        name = Settings.data.SmallDialWin ? "DLG_WIN_AUTODIALSMALL" : "DLG_WIN_AUTODIAL";
    }
    // Set before the machine exists, because CallNextTick picks its handler by this flag.
    SimpleDial = simple;
    pConnectState = std::make_unique<AUTOCONNECTSTATE>();
    if (!simple && !IsBackgroundTab())
        DialView = MakeDialView(name);
    // The simple machine's opening steps run here at once rather than on the timer; if they
    // already end the run (empty queue, a device that does not open), it is finished without
    // starting the timer.
    if (simple) {
        while (pConnectState->State >= CS::INIT && pConnectState->State <= CS::WAITTODIAL)
            pConnectState->State = HandleSimpleConnectState(*pConnectState);
        if (pConnectState->State == CS::FINISHED) {
            CallNextFinish();
            return 1;
        }
    }
    // Every later step comes from the timer through CallNextTick.
    StartTimer(TIMER_DIALQUEUE, kTickMs);
    return 1;
}

// Runs one step of the machine. InDialTick keeps a tick that arrives while a step is still running
// from stepping the same state again.
int SESSION::CallNextTick()
{
    if (!pConnectState || InDialTick)
        return 0;
    InDialTick = true;
    AUTOCONNECTSTATE& cs = *pConnectState;
    cs.State = SimpleDial ? HandleSimpleConnectState(cs) : HandleAutoConnectState(cs);
    InDialTick = false;
    if (cs.State == CS::FINISHED) {
        CallNextFinish();
        return 1;
    }
    return 0;
}

// Ends a run. The connected entry is copied out before pConnectState is reset, because the reset
// destroys the state that holds it.
void SESSION::CallNextFinish()
{
    StopTimer(TIMER_DIALQUEUE);
    int const handle = pConnectState ? pConnectState->ConnectedHandle : -1;
    LOGIT("SESSION::CallNext after autoconnectdialog, handle= %d\n", handle);
    _PHONEBOOK_300 entry{};
    // Counts as connected only when the flag is set and a queue handle was recorded for it.
    bool const connected = pConnectState && pConnectState->Connected && handle != -1;
    if (connected)
        memcpy(&entry, &pConnectState->Entry, sizeof entry);
    if (DialView) {
        DeleteDialView(DialView);
        DialView = nullptr;
    }
    pConnectState.reset();
    if (!Host.MainWindowVisible())
        Host.ShowMainWindow(false);
    if (Settings.data.CDToFront)
        Host.ShowMainWindow(true);
    InvalidateWindow();
    // After a connect, the traffic counters start from zero and the entry becomes the current
    // host; an entry marked learn raises an event instead of starting the login script.
    if (connected) {
        memset(Traffic, 0, sizeof Traffic);
        SetCurrentHostData(entry);
        if (entry.learn) {
            ProcessEvent(8470, handle, nullptr);
        } else {
            // Arm compiles the wait/send list and sends the items that need
            // no wait ("S0=") from its own timer, never by waiting here.
            AutoLogin.Arm(*this, entry);
            AutoLogin.Watch(*this, -2);
        }
    }
    // Closes the run: the transfer flag is cleared, the queue's menu entry is enabled while
    // entries remain, Dialling is cleared so CallNext can start again, and DialDone wakes waiters.
    SetTransferActive(false, 0);
    EnableMenuEntry(8200, DialQueue.GetCount() > 0, false);
    UpdateToolbarAndMenu(false);
    Dialling = false;
    SimpleDial = false;
    DialDone.Post();
    PostMainWindowMessage(1038, 0, 0);
}

// Called once per run, before FINISHED. The carrier state is always refreshed from the device;
// only a failed run restores the standard settings and reports its reason.
void SESSION::DialDoneHandling(AUTOCONNECTSTATE& cs)
{
    ProcessCarrier(CommLayer.Device() ? CommLayer.QueryOnline() : 0, 0);
    if (!cs.Connected) {
        EnableMenuEntry(8381, 1, false);
        ClearCurrentHost();
        // The standard profile's settings come back; the device of the
        // failed call stays, offline: no other one starts by itself.
        PostEvent(8085, kKeepDevice, kStandardProfile);
        Keymap.Load(nullptr);
        Translation.Load(nullptr);
        // The simple style never fills Result, so for it the last line read is what the user sees
        // as the reason.
        ConnectFailed(cs.Result.empty() ? cs.Line : cs.Result, cs.UserAborted, cs.OwnFailure);
    }
}

// ---------------------------------------------------------------------------
// The simple style

int SESSION::HandleSimpleConnectState(AUTOCONNECTSTATE& cs)
{
    LOGIT("SESSION::HandleSimpleConnectState state= %d, session= %p\n", cs.State, static_cast<void*>(this));
    PROGRAMSETTINGSDATA& set = Settings.data;
    switch (cs.State) {
    case CS::INIT: {
        LOGIT("SESSION::HandleSimpleConnectState AUTOCONNECTSTATE_INIT\n");
        // One failure list for the simple style: busy, drop and cancel strings all end its single
        // attempt, plus the "FAIL:" and "FAILED:" marks that device status lines carry.
        std::string failures = std::string(set.MdmBusyStr) + "|" + set.MdmDropStr + "|" + set.MdmCancelStr;
        cs.FailureList = SplitDialList(failures.c_str());
        cs.FailureList.push_back("FAIL:");
        cs.FailureList.push_back("FAILED:");
        cs.ConnectList = SplitDialList(set.MdmConnectStr);
        cs.Cursor = -1;
        cs.ConnectedHandle = -1;
        return CS::INITPERCONNECT;
    }
    case CS::INITPERCONNECT: {
        LOGIT("SESSION::HandleSimpleConnectState AUTOCONNECTSTATE_INITPERCONNECT\n");
        // Before the attempt an online device is hung up and its leftover input is discarded for
        // kDiscardMs, starting from the PREDIAL step.
        ProcessEvent(8410, 0, nullptr);
        if (CommLayer.Device() && CommLayer.QueryOnline() != 0) {
            CommLayer.Disconnect();
            cs.DiscardUntil = DialNow() + kDiscardMs;
            ProcessCarrier(0, 0);
        }
        cs.Cursor = DialQueue.GetFirst();
        if (cs.Cursor == -1 || !GetItemCopyFromQueueHandle(cs.Cursor, &cs.Entry))
            return CS::FINISHED;
        // The entry leaves the queue before it is dialled: the simple style makes one attempt and
        // never comes back to it.
        DialQueue.DeleteEntry(cs.Cursor, 0);
        if (SetOptionsFromEntry(&cs.Entry, &cs.ProfileLoaded) != 0) {
            DialDoneHandling(cs);
            return CS::FINISHED;
        }
        int device = CommLayer.Device() ? CommLayer.QueryIDFromCurrent() : -1;
        // Devices 11, 5, 1 and 12 get only a line break; all others get a "trying" line, whose
        // length is kept so that a connect can blank it again.
        if (device != 11 && device != 5 && device != 1 && device != 12) {
            char buf[512];
            std::string format = DialResource("IDS_TRYING");
            snprintf(buf, sizeof buf, format.c_str(), cs.Entry.number);
            DialShow(buf);
            Log("\n", 1);
            cs.TryingLength = static_cast<int>(strlen(buf));
            cs.TryingOpen = true;
        } else {
            DialShow("\r\n");
        }
        return CS::PREDIAL;
    }
    case CS::PREDIAL: {
        // What the hang-up before left on the line goes first.
        if (DialDiscarding(cs))
            return CS::PREDIAL;
        LOGIT("SESSION::HandleSimpleConnectState AUTOCONNECTSTATE_PREDIAL\n");
        int device = CommLayer.Device() ? CommLayer.QueryIDFromCurrent() : -1;
        std::string const number = DialTarget(cs.Entry.number, device);
        SetTransferActive(true, 2);
        // An empty target, or one starting with "ignore#" (any case), is not called: a made-up
        // connect line is placed in Line and marked fresh, so CONNECTING matches it without
        // clearing it first.
        if (!number.empty() && strnicmp(number.c_str(), "ignore#", 7) != 0) {
            // Connect receives the target and the entry's plain name, joined by a tab.
            std::wstring target = WideOf(number) + L"\t" + PlainName(cs.Entry);
            Connect(target.c_str());
            SetCurrentHostIcon(cs.Entry.icon);
            cs.Line.clear();
        } else {
            DialQueue.DeleteEntry(cs.Cursor, 0);
            cs.Line = "CONNECT\r" + std::string(15, ' ') + "\r\n";
            cs.LineFresh = true;
        }
        cs.PhaseStart = DialNow();
        // The start time and the user-wait total at start are kept, so time spent answering
        // prompts can be taken off the attempt's time.
        cs.UserWaitAtStart = UserWait.Total(cs.PhaseStart);
        return CS::CONNECTING;
    }
    case CS::CONNECTING: {
        if (DialDiscarding(cs))
            return CS::CONNECTING;
        int device = CommLayer.Device() ? CommLayer.QueryIDFromCurrent() : -1;
        if (SilentDevice(device)) {
            // The local program is the connection once it runs. What it
            // writes (a prompt without a line end, which no connect line
            // would ever follow) is the terminal's: nothing is read here.
            if (CommLayer.QueryOnline() == 1) {
                DialQueue.DeleteEntry(cs.Cursor, 0);
                cs.Connected = true;
                cs.ConnectedHandle = cs.Cursor;
                Log("\n", 1);
                return CS::DONE;
            }
            // DialTimeout is in seconds against a clock in milliseconds; for example 30 allows
            // 30000 ms before the TIMEOUT line.
            if (DialNow() - cs.PhaseStart <= static_cast<long long>(set.DialTimeout) * 1000)
                return CS::CONNECTING;
            cs.Line = std::string(DeviceTag(device)) + "FAIL: TIMEOUT\r\n";
            cs.OwnFailure = true;
            DialShow(cs.Line.c_str());
            return CS::DONE;
        }
        // After a connect match, reading goes on until a line feed, 80 characters or the deadline;
        // only for devices 12, 1, 7, 6 and 5 is that line shown.
        if (cs.ReadOnUntil) {
            // The rest of a connect line.
            DialReadLine(cs, [](AUTOCONNECTSTATE& c) { return c.Line.empty() || c.Line.back() != '\n'; });
            if ((cs.Line.empty() || cs.Line.back() != '\n') && cs.Line.size() < 80 && DialNow() < cs.ReadOnUntil)
                return CS::CONNECTING;
            if (device == 12 || device == 1 || device == 7 || device == 6 || device == 5)
                DialShow(cs.Line.c_str());
            return CS::DONE;
        }
        // A completed line from an earlier tick is dropped before reading, except the made-up
        // connect line, which must be matched first.
        if (EndsLine(cs.Line) && !cs.LineFresh)
            cs.Line.clear();
        cs.LineFresh = false;
        DialReadLine(cs, nullptr);
        // The attempt's time runs while the device works, not while the
        // user is asked (its password, a host key): an answer typed late
        // makes no time-out.
        long long const now = DialNow();
        // Example: start at 1000 ms, now 41000 ms, 15000 ms of prompts since start gives 25000 ms
        // worked, so a 30-second limit is not reached.
        long long const worked = now - cs.PhaseStart - (UserWait.Total(now) - cs.UserWaitAtStart);
        // A line that already matches a connect string wins over the time-out.
        if (worked > static_cast<long long>(set.DialTimeout) * 1000 && !Find(cs.ConnectList, cs.Line)) {
            // The attempt ends here: a connection that came later would
            // stand after its failure was told (a redial, the statistics).
            CommLayer.AbortConnect();
            cs.Line = std::string(DeviceTag(device)) + "FAIL: TIMEOUT\r\n";
            cs.OwnFailure = true;
        }
        if (Find(cs.ConnectList, cs.Line)) {
            DialQueue.DeleteEntry(cs.Cursor, 0);
            cs.Connected = true;
            cs.ConnectedHandle = cs.Cursor;
            if (cs.TryingOpen) {
                // The "trying" line is overwritten with spaces of its length, capped at 511, and
                // the cursor goes back to the line's start.
                std::string blank = "\r" + std::string(static_cast<size_t>(std::min(cs.TryingLength, 511)), ' ') + "\r";
                DialShow(blank.c_str());
                cs.TryingOpen = false;
            }
            Log("\n", 1);
            // The rest of the connect line is read in later ticks (see ReadOnUntil above) before
            // the run ends.
            cs.ReadOnUntil = DialNow() + kReadOnMs;
            return CS::CONNECTING;
        }
        if (Find(cs.FailureList, cs.Line)) {
            // The failure goes on a fresh line, with a blank line after an open "trying" line.
            DialShow(cs.TryingOpen ? "\r\n\r\n" : "\r\n");
            cs.TryingOpen = false;
            DialShow(cs.Line.c_str());
            return CS::DONE;
        }
        // Any other complete line is shown as the device sent it, and the attempt keeps waiting.
        if (EndsLine(cs.Line)) {
            // The device's own line (a warning of its program) goes on a
            // line of its own, below the "trying" line, which stays.
            if (cs.TryingOpen && cs.Line.find_first_not_of("\r\n") != std::string::npos) {
                DialShow("\r\n");
                cs.TryingOpen = false;
            }
            DialShow(cs.Line.c_str());
        }
        return CS::CONNECTING;
    }
    case CS::DONE:
        LOGIT("SESSION::HandleSimpleConnectState AUTOCONNECTSTATE_DONE\n");
        // Result handling happens once, here, before the run is closed.
        DialDoneHandling(cs);
        return CS::FINISHED;
    default:
        return cs.State;
    }
}

// ---------------------------------------------------------------------------
// The automatic style

int SESSION::HandleAutoConnectState(AUTOCONNECTSTATE& cs)
{
    LOGIT("SESSION::HandleAutoConnectState state= %d\n", cs.State);
    PROGRAMSETTINGSDATA& set = Settings.data;
    DIALVIEW* view = DialView;
    // Each of these does nothing without a window (a background tab), so the machine runs the same
    // either way.
    auto text = [&](int field, std::wstring const& t) {
        if (view)
            view->SetText(field, t);
    };
    auto show = [&](int field, bool on) {
        if (view)
            view->ShowField(field, on);
    };
    auto countdown = [&](int seconds, int timer) {
        if (view)
            view->SetCountdown(seconds, timer);
        show(DIALVIEW::COUNTDOWN, timer != 0);
    };
    // Seconds of the dialling clock, counted from 1: a call's time and the
    // last activity use 0 for "none yet", so a call in the program's first
    // second must not read as no call (its retry wait was skipped).
    long long const nowS = DialNow() / 1000 + 1;
    switch (cs.State) {
    case CS::INIT:
        LOGIT("SESSION::HandleAutoConnectState AUTOCONNECTSTATE_INIT\n");
        // Kept apart because they end an attempt differently: busy retries later, drop removes the
        // entry, cancel ends the whole run.
        cs.BusyList = SplitDialList(set.MdmBusyStr);
        cs.ConnectList = SplitDialList(set.MdmConnectStr);
        cs.DropList = SplitDialList(set.MdmDropStr);
        cs.CancelList = SplitDialList(set.MdmCancelStr);
        cs.CancelList.push_back("FAIL:");
        cs.CancelList.push_back("FAILED:");
        cs.Cursor = -1;
        cs.Connected = false;
        show(DIALVIEW::RESULT, false);
        ProcessEvent(8410, 0, nullptr);
        text(DIALVIEW::NEXT, L"");
        text(DIALVIEW::TRIES, L"");
        return CS::INITPERCONNECT;
    case CS::INITPERCONNECT: {
        LOGIT("SESSION::HandleAutoConnectState AUTOCONNECTSTATE_INITPERCONNECT\n");
        if (CommLayer.Device() && CommLayer.QueryOnline() != 0) {
            CommLayer.Disconnect();
            cs.DiscardUntil = DialNow() + kDiscardMs;
            ProcessCarrier(0, 0);
        }
        // Picks the entry after the cursor if it is still queued, else the remembered follower,
        // else wraps to the first. Example: queue A, B, C with B removed while dialled goes on to
        // C.
        int next = -1;
        if (cs.Cursor == -1 || DialQueue.IsQueued(cs.Cursor))
            next = DialQueue.GetNext(cs.Cursor);
        else if (cs.Following != -1 && DialQueue.IsQueued(cs.Following))
            next = cs.Following;
        if (next == -1)
            next = DialQueue.GetFirst();
        PHONEQUEUE::SLOT* slot = next == -1 ? nullptr : DialQueue.GetData(next);
        if (!slot || !GetItemCopyFromQueueHandle(next, &cs.Entry)) {
            DialDoneHandling(cs);
            return CS::FINISHED;
        }
        cs.Cursor = next;
        cs.Following = DialQueue.GetNext(next);
        cs.SeveralQueued = DialQueue.GetCount() > 1;
        show(DIALVIEW::NEXT, cs.SeveralQueued);
        show(DIALVIEW::NEXT2, cs.SeveralQueued);
        if (cs.SeveralQueued) {
            // The "next" field wraps to the first entry too, matching how the next pick is made.
            int after = DialQueue.GetNext(cs.Cursor);
            _PHONEBOOK_300 e;
            if (GetItemCopyFromQueueHandle(after == -1 ? DialQueue.GetFirst() : after, &e))
                text(DIALVIEW::NEXT, PlainName(e));
        }
        cs.Action = CS::ACTION_NONE;
        cs.ProfileLoaded = false;
        // Counter2 counts tries. With DialMaxRetry 3, the fourth pass removes the entry yet still
        // dials it once, and TRIES then shows 4.
        slot->Counter2 += 1;
        // The entry's last call counts for its wait even when this is its
        // last try (the slot goes with the entry).
        int32_t const lastCall = slot->Counter1;
        if (slot->Counter2 > set.DialMaxRetry) {
            DialQueue.DeleteEntry(cs.Cursor, 0);
            slot = nullptr;
        }
        text(DIALVIEW::ENTRY, PlainName(cs.Entry));
        text(DIALVIEW::STATUS, L"");
        if (view)
            view->EnableDialNow(true);
        cs.PhaseStart = nowS;
        // Example: retry wait 60, minimum wait 5, last call at 100, last activity at 110, now 130:
        // 30 seconds remain for the retry, 0 for the minimum, so the wait is 30. An entry never
        // called has no retry wait.
        long long sinceCall = lastCall ? nowS - lastCall : set.DialRetryWait;
        long long sinceAny = LastDialActivity ? nowS - LastDialActivity : set.DialMinWait;
        long long wait = std::max<long long>(std::max<long long>(set.DialRetryWait - sinceCall, 0),
                                             std::max<long long>(set.DialMinWait - sinceAny, 0));
        cs.Wait = wait;
        if (wait > 0) {
            countdown(static_cast<int>(wait), DIALVIEW::PUSHNOW_TIMER);
            text(DIALVIEW::STATUS, WideOf(DialResource("IDS_DIAL_WAIT")));
        }
        cs.Line.clear();
        return CS::WAITTODIAL;
    }
    case CS::WAITTODIAL: {
        if (DialDiscarding(cs))
            return CS::WAITTODIAL;
        // Without a window the wait ends by the clock.
        if (!view && cs.Wait > 0 && nowS - cs.PhaseStart >= cs.Wait)
            cs.Wait = 0;
        if (cs.Wait == 0 || cs.Action != CS::ACTION_NONE)
            return CS::PREDIAL;
        // Input during the wait keeps building up in Line (it is not cleared between ticks), so a
        // cancel string that is split across ticks is still found.
        for (int c; cs.Line.size() < 1023 && (c = CommLayer.ReadChar()) < 256;)
            cs.Line += static_cast<char>(c);
        if (Find(cs.CancelList, cs.Line)) {
            DialShow(cs.Line.c_str());
            cs.Action = CS::ACTION_CANCEL;
        }
        return CS::WAITTODIAL;
    }
    case CS::PREDIAL: {
        LOGIT("SESSION::HandleAutoConnectState AUTOCONNECTSTATE_PREDIAL\n");
        if (view)
            view->EnableDialNow(false);
        countdown(0, 0);
        cs.Result.clear();
        // A cancel seen while waiting makes no call; CONNECTING handles the cancel at its next
        // tick.
        if (cs.Action == CS::ACTION_CANCEL) {
            SetTransferActive(true, 2);
        } else {
            if (cs.Action == DIALVIEW::PUSH_DIALNOW)
                cs.Action = CS::ACTION_NONE;
            SetTransferActive(false, 0);
            char buf[512];
            snprintf(buf, sizeof buf, DialResource("IDS_DIAL_CALL").c_str(), cs.Entry.number);
            text(DIALVIEW::STATUS, WideOf(buf));
            PHONEQUEUE::SLOT* slot = DialQueue.GetData(cs.Cursor);
            text(DIALVIEW::TRIES, std::to_wstring(slot ? slot->Counter2 : set.DialMaxRetry + 1));
            if (SetOptionsFromEntry(&cs.Entry, &cs.ProfileLoaded) != 0) {
                DialDoneHandling(cs);
                return CS::FINISHED;
            }
            int device = CommLayer.Device() ? CommLayer.QueryIDFromCurrent() : -1;
            std::string const number = DialTarget(cs.Entry.number, device);
            // A target that needs no call counts as connected at once, and the run ends here.
            if (number.empty() || strnicmp(number.c_str(), "ignore#", 7) == 0) {
                cs.ConnectedHandle = cs.Cursor;
                DialQueue.DeleteEntry(cs.Cursor, 0);
                cs.Connected = true;
                DialDoneHandling(cs);
                return CS::FINISHED;
            }
            SetTransferActive(true, 2);
            if (CommLayer.Device() && CommLayer.QueryOnline() != 0)
                CommLayer.Disconnect();
            std::wstring target = WideOf(number) + L"\t" + PlainName(cs.Entry);
            Connect(target.c_str());
            SetCurrentHostIcon(cs.Entry.icon);
            // Both the session's last activity and the slot's last call take this second; they
            // feed the waits computed in INITPERCONNECT.
            LastDialActivity = nowS;
            if (PHONEQUEUE::SLOT* s = DialQueue.GetData(cs.Cursor))
                s->Counter1 = static_cast<int32_t>(nowS);
            cs.PhaseStart = nowS;
            cs.UserWaitAtStart = UserWait.Total(DialNow());
            cs.Line.clear();
        }
        // The window counts the attempt down from DialTimeout seconds.
        countdown(set.DialTimeout, DIALVIEW::PUSHTIMEOUT_TIMER);
        return CS::CONNECTING;
    }
    case CS::CONNECTING: {
        if (DialDiscarding(cs))
            return CS::CONNECTING;
        // A Result means the attempt has ended; POSTCONNECT follows once any discard is over.
        if (!cs.Result.empty())
            return CS::POSTCONNECT;
        LastDialActivity = nowS;
        // The attempt's time-out: the window's countdown, or the clock;
        // neither counts the time the user is asked (the countdown stands
        // still meanwhile).
        if (cs.Action == CS::ACTION_NONE && !view &&
            nowS - cs.PhaseStart - (UserWait.Total(DialNow()) - cs.UserWaitAtStart) / 1000 > set.DialTimeout)
            cs.Action = DIALVIEW::PUSH_TIMEOUT;
        int device = CommLayer.Device() ? CommLayer.QueryIDFromCurrent() : -1;
        bool matched = false;
        if (cs.ReadOnUntil) {
            // The rest of the line that ended the attempt.
            DialReadLine(cs, [](AUTOCONNECTSTATE& c) { return c.Line.empty() || c.Line.back() != '\n'; });
            if ((cs.Line.empty() || cs.Line.back() != '\n') && cs.Line.size() < 80 && DialNow() < cs.ReadOnUntil)
                return CS::CONNECTING;
            // At the end of reading on, a connected attempt ends the run with its line shown; any
            // other outcome makes that line the result.
            cs.ReadOnUntil = 0;
            if (cs.Connected) {
                DialShow("\r\n");
                DialShow(cs.Line.c_str());
                cs.Line.clear();
                DialQueue.DeleteEntry(cs.Cursor, 0);
                DialDoneHandling(cs);
                return CS::FINISHED;
            }
            matched = true;
        } else if (cs.Action == CS::ACTION_NONE && SilentDevice(device)) {
            // The local program is the connection once it runs; what it
            // writes is the terminal's (see the simple style).
            if (CommLayer.QueryOnline() == 1) {
                DialShow("\r\n");
                cs.ConnectedHandle = cs.Cursor;
                cs.Connected = true;
                DialQueue.DeleteEntry(cs.Cursor, 0);
                DialDoneHandling(cs);
                return CS::FINISHED;
            }
            return CS::CONNECTING;
        } else if (cs.Action == CS::ACTION_NONE) {
            if (EndsLine(cs.Line))
                cs.Line.clear();
            DialReadLine(cs, nullptr);
            // Only complete lines longer than a bare line end reach the result field.
            if (EndsLine(cs.Line) && cs.Line.size() > 2)
                text(DIALVIEW::RESULT, WideOf(cs.Line));
            if (Find(cs.CancelList, cs.Line)) {
                if (PHONEQUEUE::SLOT* s = DialQueue.GetData(cs.Cursor))
                    s->Counter1 = static_cast<int32_t>(nowS);
                DialShow(cs.Line.c_str());
                cs.Action = CS::ACTION_CANCEL;
            } else if (Find(cs.BusyList, cs.Line)) {
                matched = true;
            } else if (Find(cs.DropList, cs.Line)) {
                matched = true;
                cs.Action = DIALVIEW::PUSH_REMOVE;
            } else if (Find(cs.ConnectList, cs.Line)) {
                cs.ConnectedHandle = cs.Cursor;
                cs.Connected = true;
                cs.ReadOnUntil = DialNow() + kReadOnMs;
                return CS::CONNECTING;
            }
            // A busy or drop line that is not yet complete is read on, so the result shows the
            // whole line.
            if (matched && !EndsLine(cs.Line)) {
                cs.ReadOnUntil = DialNow() + kReadOnMs;
                return CS::CONNECTING;
            }
        }
        if (matched) {
            cs.Result = cs.Line;
            // A drop with nothing else queued is shown on the terminal; otherwise the input after
            // the result is discarded for kDiscardMs.
            if (cs.Action == DIALVIEW::PUSH_REMOVE && !cs.SeveralQueued) {
                DialShow("\r\n");
                DialShow(cs.Line.c_str());
                DialShow("\r\n");
            } else {
                cs.DiscardUntil = DialNow() + kDiscardMs;
            }
            if (PHONEQUEUE::SLOT* s = DialQueue.GetData(cs.Cursor))
                s->Counter1 = static_cast<int32_t>(nowS);
            std::string result = cs.Result;
            while (!result.empty() && (result.back() == '\r' || result.back() == '\n'))
                result.pop_back();
            // A leading device tag is cut off: "[SSH] FAIL: x\r\n" becomes "FAIL: x"; nothing left
            // becomes "?".
            if (!result.empty() && result[0] == '[') {
                size_t close = result.find("] ");
                if (close != std::string::npos)
                    result.erase(0, close + 2);
            }
            cs.Result = result.empty() ? std::string("?") : result;
            text(DIALVIEW::RESULT, WideOf(result) + L" [" + PlainName(cs.Entry) + L"]");
            show(DIALVIEW::RESULT, true);
            show(DIALVIEW::RESULT2, true);
        }
        // A cancel ends the run; the standard profile comes back only if the entry loaded its own
        // profile and DisconReloadStdOpts asks for it.
        if (cs.Action == CS::ACTION_CANCEL) {
            CommLayer.AbortConnect();
            SetTransferActive(false, 0);
            cs.UserAborted = true;
            if (cs.ProfileLoaded && set.DisconReloadStdOpts)
                PostEvent(8085, kKeepDevice, kStandardProfile);
            DialDoneHandling(cs);
            return CS::FINISHED;
        }
        if (cs.Action == CS::ACTION_NONE)
            return cs.Result.empty() ? CS::CONNECTING : CS::POSTCONNECT;
        // Every other action restarts the attempt's clock.
        cs.PhaseStart = nowS;
        cs.UserWaitAtStart = UserWait.Total(DialNow());
        if (cs.Action == DIALVIEW::PUSH_DIALNOW) {
            cs.Action = CS::ACTION_NONE;
            return CS::CONNECTING;
        }
        // Remove drops the entry from the queue; then the call is aborted, input is discarded, and
        // "-" as result sends the next tick on to POSTCONNECT once the discard is over.
        if (cs.Action == DIALVIEW::PUSH_REMOVE)
            DialQueue.DeleteEntry(cs.Cursor, 0);
        CommLayer.AbortConnect();
        cs.DiscardUntil = DialNow() + kDiscardMs;
        if (cs.Result.empty())
            cs.Result = "-";
        return CS::CONNECTING;
    }
    case CS::POSTCONNECT:
        LOGIT("SESSION::HandleAutoConnectState AUTOCONNECTSTATE_POSTCONNECT\n");
        countdown(0, 0);
        // Entries left in the queue mean another pass through INITPERCONNECT; otherwise the run
        // ends.
        return DialQueue.GetCount() > 0 ? CS::INITPERCONNECT : CS::DONE;
    case CS::DONE: {
        LOGIT("SESSION::HandleAutoConnectState AUTOCONNECTSTATE_DONE\n");
        std::string rest;
        // Shows what remains of the last line, at most 80 characters or up to a line feed, before
        // the run is closed.
        for (int c; rest.size() < 80 && (c = CommLayer.ReadChar()) < 256;) {
            rest += static_cast<char>(c);
            if (c == '\n')
                break;
        }
        if (!rest.empty())
            DialShow(rest.c_str());
        DialDoneHandling(cs);
        return CS::FINISHED;
    }
    default:
        return cs.State;
    }
}
