// QOR: the program's application object. It owns the table of open main
// windows (at most 64) and turns the application events (open, reopen,
// open documents and URLs, quit, and the program's own new-window,
// close-window and window-count events) into main windows.
//
// When the last main window closes the program ends: a Linux desktop has no
// application menu bar to keep it running for. SIGTERM and SIGHUP end it
// at once, as terminals do: every window closes without asking (its
// sessions hang up, it keeps what closing keeps), whatever dialog is up.
// From the moment it begins to end, no later start is handed over to it.
// Ending takes a bounded time whatever a script does: a window whose
// session is held by a script that caught the halt and ran on does not
// keep the program; once everything else has gone and the settings are
// written, the process ends without tearing that window down (AppMain).
//
// Other programs script it over the session bus (APPLESCRIPTABILITY,
// program/scripting): the subroutine-call event 'psbr' comes through
// OnApplicationEvent.
//
// Main thread.
#pragma once

#include "program/scripting/applescriptability.h"
#include "velmot/core/osyssync.h"
#include "velmot/core/stringarray.h"
#include "velmot/gui/winapp.h"
#include "velmot/gui/windows.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class APP;

// The program's own application events (class 'AEVT').
constexpr APPLICATION::EVENTID QOREVENT_NEWWINDOW = plat::FourCC("AENW");   // word: heap text (freed)
constexpr APPLICATION::EVENTID QOREVENT_CLOSEWINDOW = plat::FourCC("AECW"); // word: the APP
constexpr APPLICATION::EVENTID QOREVENT_QUERYWINDOWS = plat::FourCC("AQNW"); // word: int32_t*

class QOR : public APPLICATION, public SCRIPTABLEAPP {
public:
    static constexpr int MAXWINDOWS = 64;
    static constexpr int MAXINSTANCE = 1023;

    struct HELPMAPPING {
        char const* Key;
        char const* Topic;
    };
    static HELPMAPPING const HelpMap[];

    QOR(int* argc, char** argv);
    ~QOR() override;

    bool OnApplicationEvent(EVENTID id, STRINGARRAY* documents, void* parameter, void* reply) override;
    bool OnCommand(uint32_t id) override;

    // The argument vector of a new window: the process's arguments, then
    // one or two per document; its count. *argv is the vector (freed by
    // the next call and the destructor).
    int MakeTempArgcArgv(char*** argv, STRINGARRAY* documents, int extra);
    void CompactTable();

    int WindowCount() const { return Count; }
    // A window whose start is not over but whose first tab works (its start
    // shows the tips of the day): counted from now, so that the scripting
    // service finds it while that dialog is up. Its constructor asks; the
    // window keeps its place when the construction ends.
    void WindowReady(APP* app);
    APP* Window(int i) const { return i >= 0 && i < MAXWINDOWS ? Windows[static_cast<size_t>(i)] : nullptr; }
    int ExitCode() const { return Exit; }
    // Windows closed but not yet deleted.
    int ClosingCount() const { return static_cast<int>(Closing.size()); }
    // Closes down the closed windows whose handlers have returned (their
    // sessions stop and hang up) and deletes those whose sessions nothing
    // holds; true when none is left. A window whose session a script's
    // thread still holds (a script that ran on past its stop) is tried
    // again every few hundred milliseconds. Main thread, outside every
    // handler of those windows.
    bool ReapClosed();
    // Closed windows that wait only for the threads holding their sessions.
    int HeldCount();
    // The program ends beside script threads that run on: the windows it
    // leaves to them (never destroyed) send their ends to the hook library
    // now, as their destruction would.
    void EndLeftWindows();
    // ReapClosed, and true when no closed window is left to wait for: none
    // is left, or only windows held by script threads have been left for
    // a quarter of a second (a thread that is just ending gets that long).
    bool DoneClosing();

    static QOR* GetInstance() { return static_cast<QOR*>(APPLICATION::GetInstance()); }

    // How a new window is made; tests make windows of their own kind.
    using WINDOWFACTORY = std::function<APP*(int argc, char** argv, signed char flag)>;
    void SetWindowFactory(WINDOWFACTORY factory) { Factory = std::move(factory); }
    // Whether the event loop ends when the last window closed (the
    // program's way; tests keep it running).
    void SetQuitWithLastWindow(bool on) { QuitWithLast = on; }
    // The program ends on a signal: dialogs that are up end as cancelled,
    // then every window closes without questions and the event loop ends.
    void Terminate(char const* why);
    bool Terminating() const { return TerminateStarted; }

    // Writes the preferences this process changed (the program defers its
    // writes to the end of its run); a failure is shown once, with the file
    // and the reason. True when everything was written.
    bool SavePreferences();

    // ---- What the scripting of other programs asks ----
    int ScriptWindowCount() override { return Count; }
    int ScriptSessionCount(int window) override;
    SCRIPTSESSION* ScriptSession(int window, int session) override;
    std::vector<SCRIPTSESSION*> ScriptAllSessions() override;
    APPLESCRIPTABILITY* Scriptability() const { return Scripting.get(); }

private:
    APP* NewWindow(int argc, char** argv, signed char flag);
    bool OpenWindow(int argc, char** argv, signed char flag, char const* timer);
    void CloseWindow(APP* app);
    int LowestFreeInstance() const;
    void ScheduleQuit();
    void CloseAllWindows();
    // CloseAllWindows from the main loop, once no dialog's loop runs (or
    // one ran for a few seconds).
    void CloseAllWindowsSoon();
    void FreeTempArgv();
    // Runs ReapClosed again later while closed windows are left.
    void RetryReap();

    // The hidden owner window of application-level objects.
    std::unique_ptr<WINDOW> Hidden;
    std::array<APP*, MAXWINDOWS> Windows{};
    int Count = 0;
    STRINGARRAY TempArgs{64};
    char** TempArgv = nullptr;
    MUTEXSEM TableLock;
    int Exit = 0;
    std::vector<APP*> Closing;
    // Windows counted by WindowReady while OpenWindow still builds them.
    std::vector<APP*> Readied;
    // The instance numbers of the windows OpenWindow builds, innermost
    // last (0 until the window asked for its number).
    std::vector<int> Reserved;
    bool QuitWithLast = true;
    bool QuitScheduled = false;
    // Since when (steady clock, ms) only held windows are left (DoneClosing);
    // 0 while others are.
    long long HeldSince = 0;
    bool Reaping = false;
    bool RetryArmed = false;
    bool PrefsFailureShown = false;
    bool TerminateStarted = false;
    WINDOWFACTORY Factory;
    std::unique_ptr<APPLESCRIPTABILITY> Scripting;
};

// The program's main function after the library's entry (VelmotEntryPoint).
int AppMain(int argc, char** argv, char** envp);
