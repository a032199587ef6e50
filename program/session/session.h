// SESSION: one terminal session, the child window that shows one terminal
// in a tab of a main window, and the owner of everything the session needs:
// its profile, its communication and emulation layers, its screen and
// scroll-back, and its timers.
//
// Files: session.cpp (members, lifecycle, what the layers ask of the
// session), sessionevents.cpp (session events, TrackChanges, RemakeAll),
// sessiondata.cpp (the received-data road), sessionkeys.cpp (the key road
// and command texts), sessionwindow.cpp (window handlers, sizes, mouse,
// user messages, timers), sessionmisc.cpp (sounds, notifications, status,
// saving the screen).
//
// Parts of a session that are not built yet (scripts, the host
// directory and dialling, the clipboard sender, dialogs) are
// reached through virtual operations with neutral bodies and through the
// replaceable routes of session events (SetEventRoute); README.md lists
// them.
//
// Threads: everything runs on the main thread but ComDataNotification
// (the device's reader thread), PostEvent, SendEvent, FeedKeys and Notify
// (any thread: they move their work to the main thread through user
// messages 1047 and 1040, with texts copied into payloads the session
// owns), and the use count. A thread that works with a session keeps it
// alive through a SESSIONHOLD.
#pragma once

#include "plugins/sdk/vioapi.h"
#include "program/screen/browsestream.h"
#include "program/screen/clipboard.h"
#include "program/screen/keymap.h"
#include "program/screen/printqueue.h"
#include "program/screen/streamdata.h"
#include "program/screen/scrollback.h"
#include "program/screen/scrollbackwin.h"
#include "program/screen/splitchat.h"
#include "program/screen/termfonts.h"
#include "program/screen/translate.h"
#include "program/screen/watch.h"
#include "program/screen/vio.h"
#include "program/hostdir/phonemisc.h"
#include "program/hostdir/phonequeue.h"
#include "program/session/comm.h"
#include "program/session/dialling.h"
#include "program/session/emulation.h"
#include "program/session/filetransfer.h"
#include "program/session/logging.h"
#include "program/session/sessionhost.h"
#include "program/session/sessionlink.h"
#include "program/session/textblocks.h"
#include "program/session/trace.h"
#include "program/settings/programsettings.h"
#include "program/settings/sessionprofile.h"
#include "program/shell/miscclasses.h"

#include "velmot/core/osyssync.h"
#include "velmot/core/stringarray.h"
#include "velmot/core/wstring.h"
#include "velmot/gui/winchild.h"
#include "velmot/gui/wintimer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class QUICKCONNECTHISTORY;
class SESSION;

// The bell's limiter: at most `max` bells within `seconds` of the last one
// counted; a stream of bells keeps the silence going. The count never
// passes the limit, however long the stream.
struct BELLLIMITER {
    long long Time = 0; // ms of the last counted bell
    int Count = 0;
    bool Pass(long long now, int seconds, int max);
};

// Keeps a session alive while a thread works with it: raises its use count
// and lowers it when it goes. A session that was retired is deleted (on
// the main thread) once its use count is zero.
class SESSIONHOLD {
public:
    SESSIONHOLD() = default;
    explicit SESSIONHOLD(SESSION* session);
    ~SESSIONHOLD();
    SESSIONHOLD(SESSIONHOLD&& other) noexcept : Session(other.Session) { other.Session = nullptr; }
    SESSIONHOLD& operator=(SESSIONHOLD&& other) noexcept;
    SESSIONHOLD(SESSIONHOLD const&) = delete;
    SESSIONHOLD& operator=(SESSIONHOLD const&) = delete;
    void Release();
    SESSION* Get() const { return Session; }
    SESSION* operator->() const { return Session; }

private:
    SESSION* Session = nullptr;
};

class SESSION : public CHILDWINDOW, public SESSIONLINK, public SESSIONPROFILEHOST, public SCROLLBACKHOST {
public:
    // User messages of the session window.
    static constexpr int MSG_COMDATA = 1029;
    static constexpr int MSG_CALLFUNCTION = 1030;
    static constexpr int MSG_TRACKCHANGES = 1033;
    static constexpr int MSG_HASFOCUS = 1039;
    static constexpr int MSG_NOTIFY = 1040;
    static constexpr int MSG_INTERNALERROR = 1041;
    static constexpr int MSG_FLASH = 1044;
    static constexpr int MSG_EVENT = 1047;
    static constexpr int MSG_TRANSFERPROGRESS = 1055;
    static constexpr int MSG_PLUGINSCHANGED = 1057;
    static constexpr int MSG_TITLE = 1043;
    // The device of a local program: connected while the program runs.
    static constexpr int kDeviceLocalShell = 11;
    static constexpr int kDeviceModem = 1;
    static constexpr int MSG_DEVICEEND = 1045;

    // Window timers.
    static constexpr int TIMER_PRINTER = 1;    // 500 ms while the printer has work (event 8820)
    static constexpr int TIMER_SECOND = 2;     // when due: logs, carrier, keep-alive (event 8825)
    static constexpr int TIMER_TENTH = 3;      // 100 ms: transfer tick, scroll bar (event 8826)
    static constexpr int TIMER_SCRIPTIDLE = 100;
    static constexpr int TIMER_DIALQUEUE = 101;
    static constexpr int TIMER_COMDATA = 102;  // one-shot: a forced data notification
    static constexpr int TIMER_DEVICE = 103;   // the device's one-shot timer
    static constexpr int TIMER_SENDKEYS = 104; // one-shot: the next piece of a paced text
    static constexpr int TIMER_ACCEPTCALLS = 107; // one-shot: accepting calls again after a pause
    static constexpr int TIMER_IEMSI = 108;    // 100 ms while the IEMSI login waits for the host's answer
    static constexpr int TIMER_SCREENFIRST = 256;
    static constexpr int TIMER_SCREENLAST = 270;

    // The text of event 8382 that means "hang up without asking".
    static char const* const NOQUESTION;
    // The argument of event 8801 whose text the handler frees.
    static constexpr int INFOOUT_OWNED = 62190;

    // Default device and emulation of a profile that was never set up.
    static constexpr int DEFAULT_DEVICE = 11;
    static constexpr int DEFAULT_EMULATION = 18;

    // Construction options.
    static constexpr int OPTION_HEADLESS = 1; // no painting: no font, no invalidation

    // A handler of session events that a part of the program not built
    // into the session yet takes care of.
    using EVENTHANDLER = std::function<int(SESSION& session, int event, int arg, char const* text)>;

    SESSION(SESSIONHOST& host, PROGRAMSETTINGS& settings, CONTROLPARENT parent, RECT const& bounds, int options = 0);
    ~SESSION() override;
    SESSION(SESSION const&) = delete;
    SESSION& operator=(SESSION const&) = delete;

    // ---- Lifecycle (session.cpp) ----
    virtual void TermInit();
    virtual void TermInit2(char const* keyMapFile, char const* translationFile);
    virtual void TermCleanup();
    virtual void TermDestroy();
    // Whether the session may end now; *ask tells whether the user was asked.
    int CanQuit(bool* ask);
    // For plug-in and script threads: waits until the session is the
    // current one of its main window, the flag behind cancel is set, or the
    // session is being closed (then 0).
    int WaitForSessionForeground(signed char* cancel) override;
    bool IsTextMarked();
    int OnEscape();
    // The end of a session that a thread may still hold: cleaned up (when
    // not yet), marked deleted, destroyed, and deleted once no SESSIONHOLD
    // remains. Main thread; the pointer must not be used afterwards.
    static void Retire(SESSION* session);
    void AddUse();
    void ReleaseUse();
    int UseCount();
    bool IsDeleted() const { return Deleted.load(); }
    bool IsShuttingDown() const { return ShuttingDown.load(); }
    void SetShuttingDown(bool on) { ShuttingDown.store(on); }
    int SessionNumber() const { return Number; }

    // ---- Events (sessionevents.cpp) ----
    int SendEvent(int event, short arg, char const* text) override;
    int PostEvent(int event, short arg, char const* text) override;
    int CondEvent(int event) override;
    int ProcessEvent(int event, int arg, char const* text) override;
    // Keys for the key road from any thread (event 8802); with onlyOnline
    // they are dropped while the device is offline.
    int PostKeys(wchar_t const* keys, int count, bool onlyOnline);
    // Routes a range of events to a handler (null: the placeholder that
    // answers 0).
    void SetEventRoute(int first, int last, EVENTHANDLER handler);
    // Whether a route set by SetEventRoute takes the event.
    bool HasEventRoute(int event) const;
    void TrackChanges(bool repaint) override;
    void RemakeAll();

    // ---- Received data (sessiondata.cpp) ----
    void ComDataNotification(bool force) override;
    void ComDataHere() override;
    void DeviceEndNotification() override;
    // "[<DEVICE>] FAIL: <reason>" in the terminal; the reason becomes the
    // tab's EndReason (the status line shows it).
    void DeviceOpenFailed(int device, char const* name, char const* reason) override;
    void DeviceOpened(int device) override;
    void ComDataProcess();
    int ProcessSer(int* ddeFound, int* rexxFound);
    bool IsIncomingDataForFiletransfer();
    void SetTransferActive(bool active, int arg);
    bool IsTransferActive() override { return TransferActive.load(); }
    bool InputToSession() override { return !TransferActive.load() || TransferShowsInput.load(); }
    // The key map's hold key: while set, received data waits.
    void SetHold(bool on);
    bool IsHeld() const { return Hold.load(); }

    // ---- Keys (sessionkeys.cpp) ----
    // Callable from any thread: other threads post the keys (event 8802).
    // The emulation's answers to the host (raw keys fed while it takes the
    // host's data) are dropped while ANSWERBACKLOG bytes or more wait to be
    // written: a host that floods requests without reading gets a few
    // kilobytes of answers later, not megabytes.
    static constexpr size_t ANSWERBACKLOG = 16 * 1024;
    int FeedKeys(wchar_t const* keys, int count, signed char raw) override;
    int FeedKey(wchar_t key, bool raw);
    // Answers dropped by that bound since the session started.
    uint64_t AnswersDropped() const { return DroppedAnswers; }
    int ProcessKeys(wchar_t const* keys, int count, bool raw);
    void ConvertKeyToCommOutput(wchar_t key, std::string& out, bool raw);
    void SendKeyData(char const* data, int length);
    int DoStringWide(wchar_t const* text);
    int DoString(char const* text);
    void SetKeyboardLocked(bool on) { KeyboardLocked = on; }
    bool IsKeyboardLocked() const { return KeyboardLocked; }
    size_t KeyQueueLength() const { return KeyQueue.size(); }

    // ---- Window (sessionwindow.cpp) ----
    int OnPaint() override;
    bool OnKeyboardEvent(KEYBOARDEVENT const& event) override;
    bool OnRawKeyboardEvent(KEYBOARDEVENT const& event) override;
    bool OnSized() override;
    bool OnShown() override;
    bool OnHidden() override;
    bool OnTimer(int id) override;
    bool OnFocusAcquired() override;
    bool OnFocusLost() override;
    // The main window was activated with the terminal holding its keyboard:
    // the focus its deactivation took from the session is back, though no
    // view got a focus event (activation does not move the focus between
    // views).
    void FocusBackWithWindow();
    bool OnHelp() override;
    bool OnMouseEvent(int message, int x, int y, int flags) override;
    bool OnFilesDropped(int count, STRINGARRAY const& files) override;
    // A file name as one word for a POSIX shell: unchanged when no shell
    // treats any of its characters specially, else in single quotes, or in
    // the $'...' form (bash, zsh, ksh) when it holds control characters,
    // which are then escapes; never with a raw control character.
    static std::string ShellQuoted(std::string const& name);
    // The name with each control character as '?'.
    static std::string WithoutControls(std::string const& name);
    bool OnUserMessage(int msg, MSGWORD p1, MSGWORD p2) override;
    void SetBackgroundTab(bool background);
    bool IsBackgroundTab() override { return Background.load(); }
    // The key map's dispatcher (KEYMAPPER::ProcessChar); 255 when nothing
    // took the key.
    virtual int KeyMapProcessChar(KEYBOARDEVENT const& event);
    int QueryMinMax(int* minW, int* minH, int* maxW, int* maxH);
    // The fixed-pitch fonts (at most 1023 and an empty end entry), filled
    // again only when the screen's code page or the bold flag changed; the
    // count. A machine without any leaves the list empty (the screen keeps
    // its font) instead of ending the program.
    int QueryFontList(TERMFONT const** list);
    int OfferWindow(int* newX, int* newY, int availX, int availY, bool apply);
    int SetFont(wchar_t* name, int size, bool bold, bool force);
    int QueryFont(wchar_t* name, int size, bool* bold);
    int QueryFontSize(int* cellWidth, int* cellHeight);
    int QueryString(wchar_t* text, int* length, int x, int y, bool* wrapped);
    // The clipboard sender's line getter over the screen (context: the
    // session).
    static int ScreenLineGetter(void* context, std::wstring& out, int count, int column, int row, bool* continues);
    int ClickCopySelected(bool clear);
    void ClickMaster(int code, int x, int y);
    // Mouse codes of OnMouseEvent.
    static constexpr int MOUSE_MOVE = 512;
    static constexpr int MOUSE_LEFTDOWN = 513;
    static constexpr int MOUSE_LEFTUP = 514;
    static constexpr int MOUSE_LEFTDOUBLE = 515;
    static constexpr int MOUSE_RIGHTDOWN = 516;
    static constexpr int MOUSE_MIDDLEDOWN = 519;
    static constexpr int MOUSE_WHEEL = 522;
    // The modifier keys held now (16 Shift, 17 Control, 18 Option); tests
    // replace the keyboard.
    virtual bool KeyState(int vk);

    // ---- Signals and status (sessionmisc.cpp) ----
    void Beep(int hz, int ms);
    void Alarm(int count);
    void AlarmQ(int count);
    // Plays count tones on a thread of their own; tests record them.
    virtual void DoBeep(int hz, int ms, int count, int pause);
    void PlayTune(char const* name, bool wait);
    int Bell() override;
    void SetStatusbarLed(int led, bool on, int mode) override;
    // The light on the status line now (the main thread).
    void ShowStatusbarLed(int led, bool on, int mode);
    void UpdateStatusbar() override { UpdateStatusbar(false); }
    void UpdateStatusbar(bool full);
    void EnableMenuEntry(int id, int enable, bool x);
    void UpdateToolbarAndMenu(bool x);
    void UpdateWindowTitle(wchar_t const* title);
    void UpdateTabTitle();
    void UpdateScrollbarNow();
    void Notify(char const* text, int kind) override;
    void Notify(char const* text, int kind, CONTROLPARENT parent);
    // The notice shown on a later turn of the main loop, from any thread:
    // for callers that hold a lock the status line's update may not meet.
    void PostNotify(char const* text, int kind);
    // The text the notification shows now (empty: none) and for how long.
    std::string NotifyText() const { return NotifyShown; }
    int NotifyMilliseconds() const { return NotifyTime; }
    void SaveScreen(char const* destination);
    void SaveScreenFailed(char const* path, int error);
    // The same for titles and tabs: empty while no host was connected.
    std::wstring QueryCurrentHostWide()
    {
        return CurrentHost.Name[0] || CurrentHost.Target[0] ? QueryCurrentHostWide(false, false) : std::wstring();
    }

    // ---- What the layers and plug-ins ask (session.cpp) ----
    FILETRANSFERAPI* Transfer() override { return &TransferLayer; }
    FILETRANSFERFILEIO* TransferFileIo() override { return &TransferLayer.FileIo(); }
    char* DownloadFolder() override { return TransferLayer.DownloadFolder(); }
    char* UploadFolder() override { return TransferLayer.UploadFolder(); }
    COMMAPI* Comm() override { return &CommLayer; }
    EMULATIONAPI* Emulation() override { return &EmuLayer; }
    VIOAPI* Vio() override { return &Screen; }
    SESSIONPROFILE* Profile() override { return &Prof; }
    SESSIONPROFILEDATA* ProfileData() override { return &Prof.data; }
    PROGRAMSETTINGSDATA* SettingsData() override { return &Settings.data; }
    void ResetScreenMode() override;
    void ErrorMsg(char const* text) override;
    int WarningMessage(char const* text) override;
    int Ask(char const* title, char const* text, char* buf, int max, int flags, signed char* result) override;
    int AskUserPass(char const* title, char* user, char* pass, int* flags) override;
    int AskPassphrase(char const* title, char const* text, char const* keyfile, char* pass, int* flags) override;
    bool Unattended() override;
    void SendMainWindowEvent(int event) override;
    void PostMainWindowMessage(int message, uintptr_t p1, uintptr_t p2) override;
    uintptr_t SendMainWindowMessage(int message, uintptr_t p1, uintptr_t p2) override;
    bool MainWindowRect(RECT* rect) override;
    bool IsMainWindowMaximized() override;
    void MoveMainWindow(RECT const& rect) override;
    void FlushRedraws() override;
    void StartWindowTimer(int id, int ms) override;
    void StopWindowTimer(int id) override;
    void InvalidateWindow() override;
    void CustomTitleChanged() override;
    int InstanceNumber() override;
    WINDOW* MainWindow() override;
    APP* Application() override;
    PASSWORDCACHEAPI* PasswordCache() override;
    char const* WorkFolder() override;
    char const* HomeFolder() override;
    int SetLedMode(int mode) override;
    int AddScrollLine(VIOCELL const* cells, int count, signed char notify) override;
    int AppTrackChanges() override;
    int StartProgram(char const* program, char const* args, char const* folder, int flags) override;
    int PushFnctSelectFile(void* data, CONTROLID id, CONTROLPARENT parent, STRING* target) override;
    int PushFnctSelectFolder(void* data, CONTROLID id, CONTROLPARENT parent, STRING* target) override;

    // ---- Key map and translation tables (sessionkeymap.cpp) ----
    // A received character through the inward translation table.
    virtual int TranslateIn(int c);
    // Whether the inward table applies at all; asked once per pass of the
    // received-data road, so a session without one pays nothing per
    // character.
    virtual bool TranslateInActive();
    // The inward translation as a 256-byte table, for the road's runs of
    // plain text; null when it is not one (TranslateIn then sees every
    // character).
    virtual uint8_t const* TranslateInTable();
    // Bytes to send through the outward translation table.
    void TranslateOut(char* data, int len) override;

    // ---- Parts built later: neutral until their work lands ----
    // A running script's wait for a key; 1 when it took the key.
    virtual int ScriptProcessKey(KEYBOARDEVENT const& event) { return 0; }
    // Cancels a connection attempt in progress; 1 when there was one.
    int OnEscapeDial();
    // Dials the host-directory entry with hot key 1-12; whether found.
    int DialByHotkey(int number, int flag);
    // A script's check of a received character (0 AppleScript, 1 REXX).
    virtual void ScriptReceived(int script, int c, bool inSequence) {}
    // Received data waits for a script's acknowledgement (after a find or
    // a command it ran for the script); *remaining: the ms until it flows
    // again by itself.
    virtual bool ScriptHoldsData(int* remaining) { return false; }
    // Timer 100 (an idle wait of a script).
    virtual void ScriptIdleTimerFired() {}
    // Whether scripts can run at all (the interpreter is there).
    virtual bool ScriptsAvailable() { return false; }
    // Whether a running script keeps the program from quitting (the
    // program setting NoQuitWhenRexx): one the user stopped does not, even
    // when it caught the halt and runs on.
    virtual bool ScriptHoldsQuit() { return IsScriptRunning(); }
    // The automatic start of a transfer on received text (the transfer
    // host's); true ends the pass. It may take characters out of the
    // buffer.
    virtual bool WatchAutoStart(int c, wchar_t* buffer, int* count);
    // Whether any of the checks of received characters (scripts, watch,
    // automatic start, automatic login) is active; asked once per pass, so
    // a session without them pays nothing per character.
    virtual bool ReceiveTriggersActive() { return AutoLogin.Active() || Watcher.Active(); }
    // Runs of text past the receive triggers: adds to stops (bit b of
    // stops[b / 64]) the bytes, as the triggers see them, at which one of
    // them may find something now; those come to the triggers one at a
    // time. False when every character must (this session's default: its
    // triggers are known only one character at a time).
    virtual bool TriggerStops(uint64_t stops[4]) { return false; }
    // A run of printable text outside sequences, none of it a stop, past
    // the triggers (the scripts' checks and the watch), as their looks at
    // its characters one at a time would take it.
    virtual void TriggerRun(uint8_t const* text, int n) {}
    // The automatic login's look at a received character (-2 none, -1
    // reset): the host entry's wait/send list (PHONEAUTOLOGIN).
    int WatchAutoLogin(wchar_t ch) override;
    // A running transfer keeps received data off the screen unless its
    // protocol says otherwise; the 100 ms tick of a running transfer.
    virtual bool TransferSuppressesOutput() { return TransferLayer.NoSuppressScreenOutput() == 0; }
    virtual void TransferTimerTick() { TransferLayer.TransferTimerTick(); }
    // The split chat (active: its text goes there instead of the screen).
    virtual bool SplitChatActive();
    virtual void SplitChatPuts(wchar_t const* text, int count, bool received);
    // The watch (sessionwatch.cpp): a received character (1: a reply was
    // asked for) and a typed key (1: an expansion took it).
    virtual int WatchCheckSerInput(int c, bool first);
    virtual int WatchCheckKeyInput(wchar_t key);
    // The watch's part of TriggerStops and TriggerRun.
    void WatchRunStops(uint64_t stops[4]) { Watcher.RunStops(stops); }
    void WatchRun(uint8_t const* text, int n) { Watcher.TakeRun(text, n); }
    // Learning: active, and its record; a piece of received text for it
    // (each character through WatchLearn unless a learner takes pieces).
    virtual bool LearningActive() { return false; }
    virtual void WatchLearnReceived(wchar_t const* chars, int count)
    {
        for (int i = 0; i < count; ++i)
            WatchLearn('I', chars[i]);
    }
    // ---- Connecting and disconnecting (sessionconnect.cpp) ----
    // Connects the current device to a target ("number\tname"); whether the
    // device took it.
    int Connect(wchar_t const* target);
    // The connection's side effects on a change of the carrier (1 online, 0
    // offline, -1 cannot tell); closing: the session ends.
    virtual void ProcessCarrier(int online, int closing);
    // What the settings say about a disconnect that came during a
    // transfer or while the modem was hung up: the second tick (each second
    // while it waits) runs it
    // once the transfer is over and the modem has answered.
    void AfterDisconnectWhenDue();
    // The carrier of a device just opened: a program on the local shell
    // counts as connected even when it has ended already, and its end is
    // then seen next.
    void CarrierAfterOpen();
    // Hanging up (the connection's end and its side effects).
    virtual void Disconnect();
    void SetCurrentHostIcon(int icon) { CurrentHost.TitleIcon = icon; }
    int QueryCurrentHostHandle() const { return CurrentHost.HasEntry ? CurrentHost.Entry.handle : 0; }
    bool QueryCurrentHostIemsiWanted() const { return CurrentHost.HasEntry && CurrentHost.Entry.iemsiwanted; }
    int QueryCurrentHostTitleIconId(bool show) const;
    void QueryCurrentHostDownloadPath(bool online, char* buf, int size);
    void QueryCurrentHostUploadPath(bool online, char* buf, int size);
    void QueryCurrentHostUsername(char* buf, int size);
    void QueryCurrentHostPassword(char* buf, int size);
    void ClearCurrentHost();
    bool QueryCurrentHostEntry(_PHONEBOOK_300* out) const;
    void SetCurrentHostData(_PHONEBOOK_300 const& entry);
    void SetCurrentHostName(wchar_t const* name, char const* target);
    // The display text of the connection: empty while offline (unless
    // anyState), the host name (unless targetForm), the target, or
    // "(unknown)".
    std::wstring QueryCurrentHostWide(bool targetForm, bool anyState);
    std::string QueryCurrentHost();
    CURRENTHOST const& CurrentHostRecord() const { return CurrentHost; }
    // The capture's heading of a connection to target at a local time.
    static std::string ConnectionHeading(std::string const& target, tm const& local);
    // A session log opened while connected starts with the connection's
    // heading when the profile asks for headings ("CaptHeading"), as one
    // opened before the connection gets it at the connect: that heading
    // now, or nothing.
    std::string HeadingOfConnection();
    // IEMSI login of the current entry (session event 8817). It sends the
    // packet and returns; the host's answer is read by IemsiStep on a timer
    // of its own, so a silent host never holds up the window.
    void DoCurrentHostIemsiLogin();
    // Whether the IEMSI login waits for the host's answer.
    bool IemsiWaiting() const { return Iemsi.Active; }
    // A line of the calls log (written by Logging).
    void CallsLogEntry(char const* line);
    // The IEMSI login's wait: what came of the host's answer so far.
    struct IEMSIWAIT {
        bool Active = false;
        long long Deadline = 0; // DialNow's milliseconds
        bool InPacket = false;  // a "**" pair has come
        int Count = 0;          // characters since the start or the last "**"
        int Previous = 0;
    };
    IEMSIWAIT Iemsi;
    // Reads what the host sent; at the answer's end, after 511 characters
    // or at the deadline, acknowledges and ends the transfer mark.
    void IemsiStep();
    static constexpr int kIemsiWaitMs = 20000;
    // The clock of the connection (session events 8110 to 8117).
    TIMER ConnectClock{*this};
    // Traffic of the connection for its statistics: bytes received, sent,
    // lines received, sent.
    uint64_t Traffic[4] = {};
    // The program's switch /NOEATMODEMECHO: the modem's echo after a dial
    // is not discarded.
    static std::atomic<bool> NoEatModemEcho;
    // The clocks of connecting and dialling: milliseconds, and the wall
    // clock of the calls log; tests replace them.
    static long long (*DialNow)();
    static time_t (*WallClock)();
    // The profile a session goes back to after a call.
    static constexpr char const* kStandardProfile = "Standard.qor";
    // The parameter of event 8085 (load a profile) that keeps the device
    // that is open, with its parameter string, whatever the profile names.
    static constexpr int kKeepDevice = 1;
    // Why the last connection failed or ended, as the device or the peer
    // said it (empty: not known, or connected since); the status line shows
    // it while the tab is offline.
    std::string EndReason;
    // The status line's device field: the device's status, or the name of
    // the device that could not be opened, and while the tab is offline
    // ": " and EndReason.
    std::string DeviceStatusText();
    // EndReason says why a device could not be opened (a device opened
    // since makes it void).
    bool EndReasonIsOpenFailure = false;

    // ---- Dialling (sessiondial.cpp) ----
    // Starts a dial run for the queue (session event 8200).
    int CallNext();
    // One step of the run (timer 101); 1 when the run finished.
    int CallNextTick();
    void CallNextFinish();
    int HandleSimpleConnectState(AUTOCONNECTSTATE& cs);
    int HandleAutoConnectState(AUTOCONNECTSTATE& cs);
    // Prepares the session for an entry: profile, emulation, device and
    // its login data. 0, or the device's open error.
    int SetOptionsFromEntry(_PHONEBOOK_300* entry, bool* profileLoaded);
    bool DialCheckOnline();
    bool GetItemCopyFromQueueHandle(int handle, _PHONEBOOK_300* out);
    AUTOCONNECTSTATE const* ConnectState() const { return pConnectState.get(); }
    bool IsDialling() const { return Dialling; }
    // The progress window's button or time-out (its control number; 0
    // cancel).
    void DialUserAction(int action);
    // The time waited for the user's answers to requests (plug-ins' and
    // the session's own questions): a dial's time-out leaves it out, and
    // the progress window's countdown stands still while one is open.
    USERWAITCLOCK UserWait;
    bool WaitingForUser() const { return UserWait.Waiting(); }
    // The progress window of the automatic style; null: none (the run
    // goes on without one).
    virtual DIALVIEW* MakeDialView(char const* name) { return nullptr; }
    virtual void DeleteDialView(DIALVIEW* view) {}
    // Posted when a dial run ends.
    EVENTSEM DialDone;

    // ---- Dial requests (sessiondialreq.cpp) ----
    bool AutoDial();
    int DialFromData(_PHONEBOOK_300 const* entry, int newWindow);
    // A connect string: [device ('!' or ':')][user[:password[:key file]]@]target.
    virtual int DialConnectString(char const* text);
    // Connect Again (event 8383): the last host dialled, or on a session
    // without one a device that needs no host (the local shell) opens
    // again, which starts its program anew; 1 when it did.
    int DialByReconnect();
    // Whether Connect Again can do something now.
    bool CanReconnect();
    // The quick-connect dialog, then dial or save (session event 8381).
    int DialManualDialog();
    // Runs the quick-connect dialog over data; the closing button, 0 on
    // cancel. The history of the dialog gets the connection, the password
    // cache its login (devices 8 and 9).
    int QuickConnect(QUICKCONNECTDATA* data);
    // The dialog itself, over the form and the loaded history: the
    // closing button, 0 on cancel. Without a main window nothing is
    // asked: 0.
    virtual int QuickConnectDialog(QUICKCONNECTFORM& form, QUICKCONNECTHISTORY& history) { return 0; }
    // The profile button beside a list of profile files (the quick
    // connect's, the host-entry editor's): edits the profile chosen in the
    // list `list` of `parent` in the profile editor. The path of the
    // profile after the edit (its new name when it was saved under one),
    // "<deleted>" when the chosen file is gone, empty when nothing changed.
    // Without a main window nothing is edited: empty.
    virtual STRING EditProfileOfList(CONTROLID list, CONTROLPARENT parent) { return STRING(""); }
    // Names separated by '|'; keepHere dials every one in this session.
    int DialByName(char const* names, bool keepHere = false);
    int DialByMenuId(int id);
    // The entry for connections outside the host directory (handle 524).
    static constexpr int TEMPENTRY = 524;
    _PHONEBOOK_300 TempEntry{};
    int TempEntryNewWindow = 0;
    // The main window's command line asked to dial.
    bool StartedFromCommandLine = false;
    std::string CommandLineScript[2];
    // The main window's hook library's hook n with two words; its answer.
    int CallHook(int hook, void* a, void* b) override { return Host.CallHook(hook, a, b); }
    // The transfer hook: runs the script (the program setting RexxTransfer)
    // with the argument line; it may rewrite the name in extra (a path
    // buffer, may be null). Its result.
    virtual int TransferHook(char const* script, char const* line, char* extra) { return 0; }

    // ---- The session log, the data trace, the capture buffer and its
    // viewer, printing (sessionlog.cpp) ----
    // Blocks received ('I') and sent ('O'; TRACE::SECRET for the bytes of a
    // stored secret) to the data trace; any thread.
    void Trace(char direction, char const* data, int len) override;
    void HexDump(char const* data, int len) override;
    // Text for the session log and the capture buffer; any thread.
    int Log(char const* text, int len) override;
    int LogWide(wchar_t const* text, int len) override;
    // Print jobs of the main window's print queue, titled with the current
    // host, in the session's code page; any thread.
    void* PrinterOpen(signed char raw) override;
    int PrinterWrite(void* job, char const* data, int len) override;
    int PrinterWriteWide(void* job, wchar_t const* text, int len);
    int PrinterClose(void* job) override;
    void PrinterTickWanted() override;
    // The second tick's part: flushes the logs and traces, follows the log
    // name's date.
    void FlushLogFiles();
    void TraceTracker(int ascii, int binary, int dump, int force);
    // The events of the session log, the capture buffer, the capture viewer
    // and printer logging (8030, 8045, 8060, 8078, 8390-8396, 8455-8457).
    int ProcessLogEvent(int event, int arg, char const* text);
    // The open capture viewer (null: none); closing it.
    BROWSESTREAMFRAME* CaptureViewer() const { return CaptureFrame; }
    void CloseCaptureViewer();
    // While one lives on the calling thread, what the session sends comes
    // from a stored secret (an automatic login's password): the text trace
    // shows it as "{secret}" and no debug log shows its bytes, also when it
    // is sent later, paced.
    class SECRETSEND {
    public:
        SECRETSEND() : Scope() {}

    private:
        COMM::SECRETSCOPE Scope;
    };

    // ---- SESSIONPROFILEHOST ----
    STRING OptsPath() override;
    void UpdateWindowTitle() override;
    bool GetScreenSize(int* cols, int* rows) override;
    STRING AskFilename(char const* title, char const* folder) override;
    STRING AskFilename(char const* title, char const* mask, WINDOW const& owner) override;
    STRING AskSaveAsFilename(char const* title, char const* proposal) override;
    STRING AskSaveAsFilename(char const* title, char const* mask, WINDOW const& owner) override;

    // ---- SCROLLBACKHOST ----
    void SetScrollbar(SCROLLBAR& bar, int position, int page, int min, int max) override;
    void ScrollbarUpdatePending() override;
    // The scroll-back tells it under the screen's lock, which comes after
    // the session table's (that the menus' update takes): the update waits
    // until the lock is free (ToolbarPending).
    void UpdateToolbarAndMenu() override
    {
        ToolbarPending.store(true);
        ArmTenth();
    }
    bool NoDim() override;
    int SessionCodePage() override { return CodePage(); }

    void EditFile(char const* fileName) override { Host.EditFile(fileName); }
    void PutClipboardText(std::string const& bytes, int codePage) override;
    std::string ScrollEditFile() override;
    void FileError(char const* fileName) override;

    STRINGARRAY& TempFiles() { return TemporaryFiles; }

    // ---- The clipboard (sessionclip.cpp) ----
    // Events 8350, 8352, 8355, 8360, 8365, 8367 and 8370.
    int ProcessClipEvent(int event, int arg);
    // Copies the screen's marked area; false when nothing is marked.
    // byClick: copied by the mouse (ClickCopySelected), which may add to
    // the clipboard; keys and menus replace its text.
    bool CopyMarkedArea(bool byClick);
    // Offers the screen's marked area as the primary selection; a single
    // cell only when it was picked (a word of one character), not clicked.
    void OfferMarkedArea(bool picked = false);

    // ---- The scroll-back viewer (sessionscroll.cpp) ----
    // Events 8487 (find), 8488 (open in place), 8489 (close it), 8210 (open
    // the frame or bring it forward) and 8212 (close the frame).
    int ProcessScrollbackEvent(int event, int arg);
    // The open viewer (null: none).
    SCROLLBACKWIN* ScrollbackViewer() const { return ScrollViewer; }
    // The viewer in place over the terminal (null: none, or the framed one).
    SCROLLBACKWIN* InPlaceViewer() const { return ScrollFrame ? nullptr : ScrollViewer; }
    BROWSESCROLL* ScrollbackFrame() const { return ScrollFrame; }
    void CloseScrollbackViewer();
    void CloseScrollbackFrame();
    // New lines for the open viewer (user message 1025), from any thread.
    void PostToViewer(SCROLLBACKWIN* viewer, int message) override;

    // Diagnostics of the received-data road: user messages 1029 handled,
    // passes run, characters handed out, and whether the screen's update
    // bracket is open.
    struct ROADSTATS {
        uint64_t Messages = 0;
        uint64_t Passes = 0;
        uint64_t Characters = 0;
        // Turns run at once by ComDataHere (counted in Messages too).
        uint64_t Here = 0;
    };
    ROADSTATS RoadStats() const { return Stats; }
    // How long one turn of the main thread may run passes over received
    // data while nothing else waits (microseconds; 0: one pass a turn).
    void SetPassSlice(int us) { PassSliceUs = us; }
    // Whether runs are decoded sixteen bytes at a time (textblocks.h) where
    // the processor can; off, the way for other processors (tests compare
    // the two).
    void SetTextBlocks(bool on) { TextBlocks = on && textblocks::TextBlocksAvailable(); }
    bool HasVioBracket() const { return ComDataHaveVioBracket; }
    // Whether runs of text pass the receive triggers in one go where none
    // of them can find anything (TriggerStops); off, every character goes
    // to them one at a time (tests compare the two).
    void SetTriggerRuns(bool on) { TriggerRuns = on; }
    // Whether a watched run is looked at by the automatic start only where
    // a trigger may begin in its bytes (TakeWatchedRun); off, the start
    // sees every character of every run (tests compare the two). The runs
    // it took so.
    void SetQuickWatch(bool on) { QuickWatch = on; }
    uint64_t QuickWatchedRuns() const { return QuickWatched; }

    // The session's clock (milliseconds); tests replace it.
    virtual long long NowMs();
    // A fixed-pitch font of a font description ("11.DejaVu Sans Mono"),
    // else the default terminal font of its size, else the default terminal
    // font; null when the machine has no fixed-pitch font.
    static COREFONT* LoadFixedFontOf(wchar_t const* spec, int codePage);

    // What text may hold on the received-data road's fast way (ProcessSer).
    struct TEXTRULES {
        uint8_t const* Inward;    // the receive table, or one that keeps every character
        uint8_t const* Translate; // the receive table when one applies, else null
        uint8_t const* Plain;     // the same, but null when it keeps printable 7-bit characters as they are
        bool KeepsPrintable;      // the table keeps every printable 7-bit character printable
        bool Utf8;                // bytes from 0x80 up are UTF-8
        bool High;                // characters from 0xA0 up stay (the high bit is not stripped)
        bool Unchecked;           // nothing needs to know which characters belong to sequences
        bool const* Ends;         // the bytes a run ends before while the automatic start watches, else null
        bool LineEnds;            // (with Unchecked) CR and LF stay as they are: runs take them, counting the budget
    };

protected:
    // One session event's payload, owned by the session from its posting
    // until its handling (or the session's end).
    struct PAYLOAD {
        uint32_t Magic = 0x51455650; // "PVEQ"
        std::string Text;
        std::wstring Keys;
        bool HasText = false;
        bool NoQuestion = false;
    };
    PAYLOAD* NewPayload();
    // The payload of an event raised with this text (null: none).
    PAYLOAD* PayloadOf(int event, short arg, char const* text);
    // Takes a payload posted by this session out of the pending set; null
    // for one it never posted or already handled.
    std::unique_ptr<PAYLOAD> TakePayload(MSGWORD word);
    int HandleEventMessage(MSGWORD p1, MSGWORD p2);
    int Placeholder(int event, int arg, char const* text);
    int ProcessKeepAlive();
    int ProcessStandby(int arg);
    int ProcessViewToggle(int event, int arg);
    // Event 8479: the split-screen chat on or off (sessionchat.cpp).
    int ProcessSplitChatEvent();
    // Event 8478: the snippets window shown (argument non-zero) or hidden.
    int ProcessSnippetsEvent(int arg);
    int ProcessChatToggle(int arg);
    int ProcessResetTerminal();
    int ProcessAcceptCalls(int on);
    int ProcessEvent8810();

private:
    void InitWindow(int options);
    // The next received character: characters the UTF-8 decoder gave
    // beyond the first come before the device's; *decoded tells which.
    int NextChar(bool* decoded);
    void PushBack(int c, bool decoded);
    // The fast way for an emulation that takes runs: c and what follows it
    // in the communication layer's read buffer, text and whole sequences,
    // into the received-character buffer up to stop characters. The
    // characters taken (0: c must go the slow way); *started when a
    // transfer started by itself (the pass ends). Line ends it takes
    // (rules.LineEnds) count against the pass's *budget of line feeds, as
    // the slow way counts them, and add to *lines.
    int TakeRuns(int c, TEXTRULES const& rules, bool ctrlChars, int stop, bool* started, int* budget, int* lines);
    // The same while the automatic start of transfers watches: the n bytes
    // at p follow c.
    int TakeWatchedRun(int c, uint8_t const* p, int n, bool ctrlChars, TEXTRULES const& rules, int stop,
                       bool* started, int* budget, int* lines);
    // Where the decoding of a watched run stands: the bytes taken, the
    // characters in the received-character buffer, the bytes the triggers
    // saw, the line budget left and the line feeds taken.
    struct RUNAT {
        int Bytes, Chars, Seen, Left, Fed;
    };
    // Counts the characters DecodeRun took that are not their bytes'
    // well-formed UTF-8 (a replacement, another code page).
    uint32_t OddChars = 0;
    // The characters of a run that nothing checks from `at` on (the n
    // bytes at p): into the buffer up to stop characters and, Watched,
    // what the triggers see of them into seen (fewer than most), as long
    // as they can be taken.
    template <bool Watched>
    RUNAT DecodeRun(uint8_t const* p, int n, int stop, TEXTRULES const& rules, bool ctrlChars, uint8_t* seen,
                    RUNAT at, int most);
    void KeyPiece();
    // Writes n queued bytes from `from`, those of a stored secret marked.
    void WriteQueued(size_t from, size_t n);
    void EchoKey(wchar_t key);
    int JumpBudget();
    // The line feeds one pass over received data takes at most.
    int PassBudget();
    void OpenWordAt(int col, int row, int mode);
    // Marks the line of the row (with the rows it wraps into and from).
    void MarkLineAt(int row);
    void MoveCursorTo(int col, int row);
    bool OpenLinkChecked(char const* url);

    // 1: the use-count lock, the use count and the flags.
    MUTEXSEM UseLock;
    int Uses = 0;
    std::atomic<bool> Deleted{false};
    std::atomic<bool> ShuttingDown{false};
    std::atomic<bool> Retired{false};
    bool Painting = false;
    std::atomic<bool> ComDataPending{false};
    std::atomic<bool> TitlePending{false};
    std::atomic<bool> DeviceEndPending{false};
    bool ComDataHaveVioBracket = false;
    bool ComDataRunning = false;
    // Whether the receive triggers (watch, automatic login) were active when
    // the current turn of passes began (-1 outside a turn): asked once a
    // turn, and again after a script's wait was found.
    int TurnTriggers = -1;
    // The bytes the automatic start sees characters from 0x100 up as (in
    // the session's code page, 1252 for UTF-8): for the basic plane a
    // table per block of 256 characters, each entry asked of the code page
    // when its character is first met (0xFFFF until then); beyond it a
    // direct-mapped cache of the characters met last.
    struct FORCEDBYTES {
        static constexpr size_t Slots = 256;
        static constexpr uint16_t Unknown = 0xFFFF;
        int CodePage = -1;
        uint16_t* Block[256] = {}; // (null until a character of the block is met)
        std::vector<std::unique_ptr<uint16_t[]>> Blocks; // what Block points to
        // The same for the decoding in blocks (textblocks::RULES::Wide):
        // every block there, those not met yet as ones nothing is known of.
        std::array<uint16_t const*, 256> Seen = textblocks::kNothingKnown;
        uint32_t Key[Slots] = {};
        uint8_t Byte[Slots] = {};
        // The bytes some character from 0x100 to 0xFFFF is seen as (a bit
        // a byte), once WideKnown.
        bool WideKnown = false;
        uint64_t WideBytes[4] = {};
    };
    std::unique_ptr<FORCEDBYTES> Forced;
    // The byte the triggers see a character from 0x100 up as, in the code
    // page: remembered per character.
    uint8_t ForcedByte(uint32_t u, int codePage)
    {
        if (u < 0x10000 && Forced && Forced->CodePage == codePage) [[likely]] {
            if (uint16_t const* block = Forced->Block[u >> 8]) [[likely]] {
                uint16_t const b = block[u & 0xFF];
                if (b != FORCEDBYTES::Unknown) [[likely]]
                    return static_cast<uint8_t>(b);
            }
        }
        return ForcedByteSlow(u, codePage);
    }
    uint8_t ForcedByteSlow(uint32_t u, int codePage);
    // Whether no character from 0x100 to 0xFFFF is seen as any of the
    // count bytes at bytes in the code page (asked of the whole plane once
    // per code page).
    bool NoWideSeenAs(uint8_t const* bytes, int count, int codePage);
    bool TriggersNow() { return TurnTriggers >= 0 ? TurnTriggers != 0 : ReceiveTriggersActive(); }
    // 3: the line-end translator of received data.
    TRANSCRLF TransCrLf{-1};
    // 4: key sending.
    bool SendingKeys = false;
    // Pasted text is being typed: it joins the key queue whatever waits
    // there (the flood bound is for answers, not for the user's paste).
    bool Pasting = false;
    bool EscapeWhileSending = false;
    bool SendTimerPending = false;
    // 5: the current font.
    WSTRING CurrentFont;
    int CurrentBold = 157;
    // 6: session mode flags.
    std::atomic<bool> TransferActive{false};
    // The running transfer leaves the received data to the session's
    // passes (set before TransferActive, cleared after it).
    std::atomic<bool> TransferShowsInput{false};
    bool KeyboardLocked = false;
    bool Dialling = false;
    bool Connecting = false;
    std::atomic<bool> Background{true};
    bool InCanQuit = false;
    bool KeepAliveSent = false;
    // 7: the event semaphore.
    EVENTSEM SessionEvent;
    // 9: the key queue, and which of its bytes come from a stored secret.
    std::string KeyQueue;
    std::string KeySecret;
    // A bracketed paste's end marker waiting in the key queue
    // (PasteEndLength bytes from PasteEndAt) outlives Escape.
    size_t PasteEndAt = 0;
    size_t PasteEndLength = 0;
    // Drops what waits in the key queue but a paste's end marker, which is
    // sent.
    void DropKeyQueue();
    // The host's data is being handed to the emulation: raw keys fed now
    // are its answers.
    bool TakingHostData = false;
    uint64_t DroppedAnswers = 0;
    // 10: the font-list cache.
    std::vector<TERMFONT> FontTable;
    int FontCount = -1;
    int FontKey = -1;
    int FontBold = -1;
    // What the screen asks of the session window.
    class SCREENHOST final : public VIOHOST {
    public:
        explicit SCREENHOST(SESSION& session) : S(session) {}
        void Invalidate(RECT const* rect) override;
        void RedrawNow() override;
        SIZE ClientSize() override;
        bool HasFocus() override;
        void StartTimer(int id, int ms) override;
        void StopTimer(int id) override;
        void MinimizeWindow(bool minimize) override;
        void MoveWindow(int x, int y) override;
        void SyncCursorPos() override;
        void UpdateScrollbarNow() override;
        COREFONT* LoadFont(wchar_t const* fontString, signed char* bold, int codePage) override;

    private:
        SESSION& S;
    };
    SCREENHOST ScreenLink{*this};
    std::atomic<bool> HasFocusNow{false};
    // What the key map and the translation tables ask of the session.
    class KEYLINK final : public KEYMAPHOST, public TRANSLATEHOST {
    public:
        explicit KEYLINK(SESSION& session) : S(session) {}
        SESSIONPROFILEDATA const* Profile() override;
        PROGRAMSETTINGSDATA const* Settings() override;
        bool TestArg(char const* name) override;
        std::string KeymapsFolderSetting() override;
        std::string WorkFolder() override;
        bool KeyState(int vk) override;
        int ScriptProcessKey(KEYBOARDEVENT const& event) override;
        int OnEscape() override;
        int OnEscapeDial() override;
        int CommProcessKey(KEYBOARDEVENT const& event) override;
        int EmulationProcessKey(KEYBOARDEVENT const& event) override;
        int TabsProcessKey(KEYBOARDEVENT const& event) override;
        bool ScrollbackKeysOff() override;
        int DoStringWide(wchar_t const* text) override;
        void FeedKey(wchar_t key, bool raw) override;
        int ProcessEvent(int event, int arg) override;
        int PostEvent(int event, int arg) override;
        int ProcessMainEvent(int event, int arg) override;
        int PostMainEvent(int event, int arg) override;
        int DialByHotkey(int number, int flag) override;
        bool IsTextMarked() override;
        void Wait(int ms) override;
        void FlushInputBuffer(int keep) override;
        bool IsPaused() override;
        void SetPaused(bool on) override;
        void Notify(char const* text, int time) override;
        void EmulationPuts(char const* text) override;
        MENU* MenuBar() override;
        bool IsCurrentSession() override;
        bool TerminalTakesShortcut(int key, bool isVirtual, uint32_t modifiers) override;
        std::vector<MENUSHORTCUT>* MenuShortcutRecord() override;
        DATADIALOGPUSHFUNCTION AssistFunction(void** context) override;
        void FileError(char const* path) override;
        bool DoTrans() override;
        bool EmulationFlag(unsigned long mask) override;
        std::string TranslationFolderSetting() override;
        std::string OptionsFolder() override;
        // The editors' questions go to the main window.
        int CodePage() override;
        bool YesNoRequest(char const* caption, char const* text) override;
        STRING AskFilename(char const* title, char const* start, WINDOW const* owner) override;
        STRING AskSaveAsFilename(char const* title, char const* proposal, WINDOW const* owner) override;
        void ErrorMsg(char const* text) override;
        bool PrintText(std::wstring const& text) override;

    private:
        SESSION& S;
    };
    KEYLINK KeyLink{*this};
    // What the clipboard sender asks of the session.
    class CLIPLINK final : public CLIPSENDHOST {
    public:
        explicit CLIPLINK(SESSION& session) : S(session) {}
        PROGRAMSETTINGSDATA const* Settings() override;
        int CrLfMode() override;
        bool KeyState(int vk) override;
        void TypeText(wchar_t const* text, int length) override;
        int TerminalEvent(int event) override;
        void Notify(char const* text) override;
        void ProcessEvent(int event) override;
        bool TransferActive() override;
        bool ChatFieldFocused() override;
        void ChatFieldInsert(wchar_t const* text, int length) override;
        void EditFile(char const* path) override;
        void AddTempFile(char const* path) override;
        int ReceiveCrLfMode() override;
        void* OpenPrintJob() override;
        void WritePrintJob(void* job, wchar_t const* text, int length) override;
        void ClosePrintJob(void* job) override;
        bool PageSource(CLIPLINEGETTER* getter, void** context, int* columns, int* rows) override;
        bool ReadClipboardPieces(bool primary, std::function<bool(wchar_t const*, size_t)> const& take,
                                 size_t piece) override;

    private:
        SESSION& S;
    };
    CLIPLINK ClipLink{*this};
    // What the capture buffer asks of the session.
    class CAPTURELINK final : public STREAMDATAHOST {
    public:
        explicit CAPTURELINK(SESSION& session) : S(session) {}
        int CaptureCodePage() override;
        bool CaptureTimeMarks() override;
        void CaptureLocalTime(int* hour, int* minute, int* second, int* tenths) override;
        std::string CaptureFolder() override;
        std::string AskSaveName(char const* title, char const* start) override;
        std::string AskLoadName(char const* title, char const* start) override;
        void FileError(char const* path) override;
        void EditFile(char const* path) override;
        void AddTempFile(char const* path) override;
        void* OpenPrintJob() override;
        void WritePrintJob(void* job, char const* bytes, int len) override;
        void ClosePrintJob(void* job) override;
        void CaptureSignalDeferred() override { S.ArmTenth(); }

    private:
        SESSION& S;
    };
    CAPTURELINK CaptureLink{*this};
    // What a print job asks of the session.
    class PRINTLINK final : public PRINTJOBOWNER {
    public:
        explicit PRINTLINK(SESSION& session) : S(session) {}
        int PrintMakeCtrl(char* text, int size) override;
        void PrintNotify(char const* text) override;

    private:
        SESSION& S;
    };
    PRINTLINK PrintLink{*this};
    // What the capture viewer asks of the session.
    class VIEWERLINK final : public BROWSESTREAMHOST {
    public:
        explicit VIEWERLINK(SESSION& session) : S(session) {}
        void ViewerClose() override;
        COREFONT* ViewerFont() override;
        bool ViewerMarkColour(COLORREF* colour) override;
        bool ViewerAutoCopy() override;
        int ViewerTransparency() override;
        std::wstring ViewerHostName() override;
        bool ViewerMainRect(RECT* rect) override;
        void ViewerCopy(std::wstring const& text, bool add) override;
        void ViewerNotify(char const* text) override;
        void ViewerError(char const* text) override;
        void ViewerAlert() override;
        bool ViewerKeyState(int vk) override;
        long long ViewerNowMs() override;

    private:
        SESSION& S;
    };
    VIEWERLINK ViewerLink{*this};
    // What the split-screen chat asks of the session (sessionchat.cpp).
    class CHATLINK final : public SPLITCHATHOST {
    public:
        explicit CHATLINK(SESSION& session) : S(session) {}
        void ChatConputs(char const* text, int length) override;
        void ChatWinSize(int* cols, int* rows) override;
        void ChatCursorPos(int* col, int* row) override;
        int ChatWinHeight() override;
        int ChatActiveEmulation() override;
        int ChatCodePage() override;
        void ChatSwitchEmulation(int id) override;
        void ChatLog(char const* text, int length) override;

    private:
        SESSION& S;
    };
    CHATLINK ChatLink{*this};
    // What the watch and its snippets window ask of the session
    // (sessionwatch.cpp).
    class WATCHLINK final : public WATCHHOST {
    public:
        explicit WATCHLINK(SESSION& session) : S(session) {}
        bool WatchBusy() override;
        wchar_t const* WatchTrigger(int index) override;
        wchar_t const* WatchAbbreviation(int index) override;
        wchar_t const* WatchExpansion(int index) override;
        int WatchSnippetsMode() override;
        bool WatchDeleteWithDel() override;
        int WatchExpand(wchar_t* text, int size) override;
        bool WatchIsSequence(int* state, char c) override;
        void WatchReply(int index) override;
        void WatchFeedKey(wchar_t key) override;
        void WatchDoString(wchar_t const* text) override;
        bool WatchMainRect(RECT* rect) override;
        void WatchFocusTerminal() override;
        void WatchCloseSnippets() override;

    private:
        SESSION& S;
    };
    WATCHLINK WatchLink{*this};
    BROWSESTREAMFRAME* CaptureFrame = nullptr;
    // What the scroll-back viewer asks of the session.
    class SCROLLVIEWLINK final : public SCROLLBACKWINHOST {
    public:
        explicit SCROLLVIEWLINK(SESSION& session) : S(session) {}
        void ViewerCloseNow() override;
        void ViewerCloseFrame() override;
        COREFONT* ViewerFont() override;
        int ViewerTransparency() override;
        std::wstring ViewerHostName() override;
        bool ViewerMainRect(RECT* rect) override;
        void ViewerShowTerminal(bool show) override;
        void ViewerPassKey(KEYBOARDEVENT const& key) override;
        SCROLLBAR* ViewerScrollbar() override;
        bool ViewerAutoCopy() override;
        int ViewerMouseModeLeft() override;
        std::string ViewerDelimiters() override;
        void ViewerCopy(int mode, int x1, int y1, int x2, int y2, int columns, int rows, CLIPLINEGETTER getter,
                        void* context, bool mayAdd) override;
        void ViewerOffer(int mode, int x1, int y1, int x2, int y2, int columns, int rows, CLIPLINEGETTER getter,
                         void* context, bool picked) override;
        void ViewerTypeText(std::wstring const& text) override;
        void ViewerOpenUrl(std::string const& url) override;
        void ViewerAlert() override;
        bool ViewerKeyState(int vk) override;
        long long ViewerNowMs() override;

    private:
        SESSION& S;
    };
    SCROLLVIEWLINK ScrollViewLink{*this};
    // The open viewer (in place or the frame's) and the frame.
    SCROLLBACKWIN* ScrollViewer = nullptr;
    BROWSESCROLL* ScrollFrame = nullptr;
    // A key that the raw key event left untaken and that comes again as
    // text (the same record) is not handled twice.
    bool RawKeyUntaken = false;
    KEYBOARDEVENT RawKey{};

public:
    // 11, 12: the owner, the settings, the profile and the members, in
    // this order.
    SESSIONHOST& Host;
    PROGRAMSETTINGS& Settings;
    SESSIONPROFILE Prof;
    COMM CommLayer;
    EMULATION EmuLayer;
    VIO Screen;
    FILETRANSFER TransferLayer;
    SCROLLBACKBUFFER Scrollback;
    KEYMAPPER Keymap{KeyLink};
    TRANSLATE Translation{KeyLink};
    CLIPSEND ClipSender{&ClipLink};
    // The capture buffer, the session log and the data trace.
    STREAMDATA Capture{CaptureLink};
    // The received text being handed to the emulation on this thread with
    // the bytes it came in (null: none, or another thread's).
    RECEIVEDUTF8* ReceivedNow();
    LOGGING Logging{*this};
    TRACE Tracer{*this};
    // The host entries to dial, and the automatic login of the entry that
    // connected (the dialling arms it).
    PHONEQUEUE DialQueue;
    PHONEAUTOLOGIN AutoLogin;
    // The split-screen chat (event 8479 switches it).
    SPLITCHAT SplitChat{ChatLink};
    // Automatic replies, abbreviations and snippets.
    WATCH Watcher{WatchLink};

protected:
    // Connecting and dialling.
    CURRENTHOST CurrentHost{};
    signed char CarrierState = 0;
    bool CarrierBusy = false;
    // The connection ended while a transfer ran or the modem was being
    // hung up: the after-disconnect actions wait for its end.
    bool AfterDisconnectWaits = false;
    // The modem's hang-up is still on the line (device command
    // "HANGINGUP"); since when the session waits for it.
    bool ModemHangingUp();
    long long HangupSeenAt = 0;
    void AfterDisconnect();
    // The connection's start went to the calls log (its end goes there too).
    bool CallLogged = false;
    // The emulation showed the connection's end itself (a block-mode
    // terminal, on its status row): no end line goes over its screen.
    bool EndShownByEmulation = false;
    std::unique_ptr<AUTOCONNECTSTATE> pConnectState;
    DIALVIEW* DialView = nullptr;
    bool SimpleDial = false;
    bool InDialTick = false;
    long long LastDialActivity = 0;
    bool KeepInThisSession = false;
    // Disconnect's after-actions that wait (the next call after 1 s).
    long long NextCallAt = 0;
    void DialDoneHandling(AUTOCONNECTSTATE& cs);
    // A dial that ended without a connection: the reason (the device's,
    // else the failure line; the line when the dial made it, ownLine) is
    // kept for the status line, and unless the user broke the dial off
    // the tab closes when the settings say so.
    void ConnectFailed(std::string const& failureLine, bool userAborted, bool ownLine);
    // Why the device's last connection failed or ended, as it says
    // (device command "ENDREASON"); empty when it does not tell.
    std::string DeviceEndReason();
    void DialReadLine(AUTOCONNECTSTATE& cs, bool (*more)(AUTOCONNECTSTATE&));
    bool DialDiscarding(AUTOCONNECTSTATE& cs);
    void DialShow(char const* text);
    int ProcessClockAlarm(char const* text);

private:
    // 13: the state word of the emulation's sequence check, the session
    // number, the hold flag, focus and scroll-bar times, the bell limiter.
    int SequenceState = 0;
    // The road stopped checking sequences (nothing needed their bounds):
    // SequenceState is taken from the emulation's parser before the next
    // check.
    bool SequenceUntracked = false;
    int Number = 0;
    std::atomic<bool> Hold{false};
    long long FocusTime = 0;
    long long ScrollbarTime = 0;
    int ScrollbarPending = 0;
    // The scroll-back asked for the menus' update; done after the received
    // text's pass or at the next tenth (event 8826).
    std::atomic<bool> ToolbarPending{false};
    BELLLIMITER BellLimit;
    // 14: temporary files the session deletes at its end.
    STRINGARRAY TemporaryFiles{64};

    // The received-character buffer and the UTF-8 decoder.
    static constexpr int COMBUFSIZE = 4096;
    wchar_t ComBuf[COMBUFSIZE] = {};
    int ComBufCount = 0;
    // Where the buffer's characters are exactly the decoding of the UTF-8
    // bytes they came in (nothing translated, nothing replaced), those
    // bytes, for the capture buffer (NoteReceived; ReceivedNow).
    RECEIVEDUTF8 Received;
    char ReceivedBytes[4 * COMBUFSIZE + 4] = {};
    int ReceivedFill = 0;
    // Where the last span goes on with the next bytes noted (-1: nowhere).
    int ReceivedJoin = -1;
    // The characters ComBuf[from, to) came as the byte `first` and the n
    // bytes at p: noted as a span of Received where the first character is
    // that byte's (or that and the bytes after it) as they came, and the
    // others, as the runs take them, are (rules of UTF-8, no table). (Runs
    // of 7-bit text are not noted: the capture copies those as cheaply.)
    void NoteReceived(int from, int to, uint8_t first, uint8_t const* p, int n);
    // Whether the characters ComBuf[from, to), which a run under these
    // rules took from the byte `first` and n bytes after it with `odd` the
    // count of OddChars before, are their bytes decoded as UTF-8 and
    // nothing else, and some of them of more than a byte.
    bool AsReceived(TEXTRULES const& r, int from, int to, int n, uint32_t odd) const
    {
        return r.Utf8 && r.High && !r.Translate && !r.Plain && OddChars == odd && 1 + n > to - from;
    }
    void ForgetReceived()
    {
        Received.SpanCount = 0;
        ReceivedFill = 0;
        ReceivedJoin = -1;
    }
    // The buffer's characters from count on are to be written anew.
    void CutReceived(int count);
    UNICODE_UTF8STATE Utf8State{};
    // Characters the decoder gave beyond the first: read next, undecoded.
    std::deque<wchar_t> Decoded;
    // Status lights asked for on the device's reader thread, shown by the
    // main thread (bit n: light n on).
    std::atomic<unsigned> PendingLeds{0};
    // The tenth tick (event 8826) runs only while it has work: a transfer,
    // lights, a scroll bar, the menus or the capture viewer waiting. Whoever
    // leaves such work arms it (any thread); the tick stops when none is
    // left. Armed: the timer runs or its start is on the way.
    std::atomic<bool> TenthArmed{false};
    void ArmTenth();
    bool TenthHasWork();

public:
    // The second tick (event 8825) runs only when something is due: logs
    // to flush, a carrier the device does not report by itself, a
    // keep-alive, the next call, the capture file's name following the
    // clock. ArmSecond(ms): the tick comes within ms (any thread; an earlier
    // one already on the way stays). ScheduleSecond: after a change of what
    // is due (main thread), the tick is armed for the next of it.
    void ArmSecond(int ms);
    void ScheduleSecond();
    // The carrier as the session last acted on it (ProcessCarrier): 1
    // connected, 0 not.
    int CarrierSeen() const { return CarrierState; }
    // The delay until the next thing the second tick does, -1 for none.
    int SecondTickDelay();
    // Whether the second tick is on the way.
    bool SecondTickArmed() const { return SecondDue.Armed(); }
    // Whether only the tick sees the device's carrier change: the device
    // does not report the end of its connection by the end of its stream
    // (device command "CARRIERNOTICE": "OK" when it does; a network device
    // says "POLL" while its connection is being made, a modem line while
    // only a look shows its carrier).
    bool CarrierPolled();

protected:
    // When the armed second tick is due (NowMs).
    ONESHOTDUE SecondDue;
    ROADSTATS Stats;
    int PassSliceUs = 2000;
    bool TextBlocks = textblocks::TextBlocksAvailable();
    bool TriggerRuns = true;
    bool QuickWatch = true;
    uint64_t QuickWatched = 0;

    // Session events: routes of the parts not built, payloads in flight.
    struct ROUTE {
        int First, Last;
        EVENTHANDLER Handler;
    };
    std::vector<ROUTE> Routes;
    std::mutex PayloadLock;
    std::unordered_set<PAYLOAD*> Payloads;

    // TrackChanges's copy of what it applied last.
    struct TRACKED {
        bool Filled = false;
        int Width = -1, Height = -1;
        int CodePage = -1;
        int Dynamic = -1;
        int BoldFont = -1;
        int AntiAliasing = -2;
        std::string LogName = "*";
        std::string CapturePath = ":";
        int CaptStatus = -1;
    } Tracked;

    // Accepting calls again after a pause (events 8415, 8815).
    bool AcceptAgain = false;
    bool StandbyAccepted = false;
    bool InStandby = false;
    // A standby's device waits to be closed (TIMER_ACCEPTCALLS).
    bool StandbyClosing = false;

    // Mouse and selection.
    int MarkMode = 0;
    POINT Anchor{-1, -1};
    POINT MarkEnd{-1, -1};
    bool MarkForward = true;
    POINT Hover{-1, -1};
    bool HoverLink = false;
    std::string HoverUrl;
    POINT LastClick{-1, -1};
    long long LastClickTime = -1;
    // Clicks in a row on one cell so far (1 single, 2 double): a third
    // within the double-click time picks the line.
    int ClickCount = 0;
    bool MouseCaptured = false;

    // The notification.
    std::string NotifyShown;
    int NotifyTime = 0;
    long long NotifyUntil = 0;

    int Options_ = 0;
    char WorkPathText[260] = {};
    char HomePathText[260] = {};
};
