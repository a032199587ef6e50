// SCRIPTSESSION: a session that runs scripts. It owns the session's REXX
// script (REXXSCRIPT) and fills the session's script seams:
//
//   received data   ScriptReceived, ScriptWatchWait, ScriptWaitFound (the
//                   road's `scripts` step), ReceiveTriggersActive (the
//                   automatic login's and the watch's answer, or a script
//                   runs), ScriptHoldsData (data waits for the script's
//                   acknowledgement after a find or a command);
//   keys            ScriptProcessKey (the key map's first try);
//   state           IsScriptRunning, ScriptsAvailable, ScriptHoldsQuit (a
//                   script the user stopped holds no quit back);
//   event scripts   RunEventScript (RexxEvent), TransferHook (RexxTransfer);
//   timer 100       ScriptIdleTimerFired (idle waits);
//   events          8125 run, 8140 stop, 8141 edit, 8550-8557 a recent
//                   script (SetEventRoute over 8125-8150 and 8550-8567).
//
// What scripts ask of the main window has neutral answers here; the tab's
// session of the program (APPSESSION, program/shell) overrides them.
// Script index 0 is the engine of other programs' commands (SCRIPTDDE,
// the session bus), index 1 the REXX script.
#pragma once

#include "program/session/session.h"
#include "program/shell/miscclasses.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class REXXSCRIPT;
class SCRIPTDDE;
class RECENTFILES;

namespace scriptsession {
// A text of the scripts' string table ("Scripts.strings").
STRING Text(char const* id);
} // namespace scriptsession

class SCRIPTSESSION : public SESSION {
public:
    SCRIPTSESSION(SESSIONHOST& host, PROGRAMSETTINGS& settings, CONTROLPARENT parent, RECT const& bounds,
                  int options = 0);
    ~SCRIPTSESSION() override;

    REXXSCRIPT& Rexx() { return *RexxUser; }
    SCRIPTDDE& Dde() { return *DdeUser; }

    // ---- The session's seams ----
    int ScriptProcessKey(KEYBOARDEVENT const& event) override;
    void ScriptReceived(int script, int c, bool inSequence) override;
    int ScriptWatchWait(int script, wchar_t ch) override;
    int ScriptWaitFound(int script, int index) override;
    bool ReceiveTriggersActive() override;
    bool TriggerStops(uint64_t stops[4]) override;
    void TriggerRun(uint8_t const* text, int n) override;
    bool IsScriptRunning() override;
    bool ScriptsAvailable() override;
    bool ScriptHoldsQuit() override;
    void RunEventScript(char const* args) override;
    int TransferHook(char const* script, char const* line, char* extra) override;
    bool ScriptHoldsData(int* remaining) override;
    void ScriptIdleTimerFired() override;

    // ---- For the scripts (any thread unless said otherwise) ----
    // Starts timer 100 for ms (start) or stops it.
    virtual void ScriptIdleTimer(bool start, int ms);
    void SetKeyboardLockedAnyThread(bool on);
    // Runs fn on the main thread and waits for it (at once when called
    // there).
    int OnMainThread(int (*fn)(void*), void* context);

    // ---- What scripts ask of the main window (neutral here) ----
    // The recent-scripts list of the main window (null: none).
    virtual RECENTFILES* ScriptRecentList() { return nullptr; }
    // The main window is being closed.
    virtual bool MainWindowClosing() { return false; }
    // `terminate`: the program closes (main thread).
    virtual void ScriptCloseProgram() {}
    // `terminate n`: the program's exit code.
    virtual void ScriptSetExitCode(int code) {}

    // ---- What the host commands ask of the program (main thread) ----
    // Starts a program from its argument vector (no shell): mode's low byte
    // set waits for it, its second byte is the window kind. The answer:
    // bit 0 started, bits 16 to 30 the exit code.
    virtual int ScriptStartProgram(std::vector<std::string> const& argv, int mode);
    // Whether the Control key is held now.
    virtual bool ScriptControlKeyDown();
    // Unattended mode on or off, and the window title that shows it.
    virtual void ScriptSetUnattended(int on);
    // The desktop's size in pixels (0 when unknown).
    virtual void ScriptDesktopSize(int* width, int* height);
    // A list to choose from: the chosen item's number (1-based), 0 when
    // none was chosen.
    virtual int ScriptMultiRequest(char const* title, std::vector<std::string> const& items) { return 0; }
    // A folder chosen by the user, empty when cancelled.
    virtual std::string ScriptAskDirectory(char const* title, char const* start) { return std::string(); }
    // The program's own message box (kind 12: two buttons); true when its
    // first button ended it. Here: the main window's messages.
    virtual bool ScriptMessageBox(int kind, char const* title, char const* text);
    // The tabs of the main window: here this session's one tab.
    virtual int ScriptTabCount() { return 1; }
    virtual int ScriptTabIndex() { return 0; }
    // The session of a tab, null when none.
    virtual SCRIPTSESSION* ScriptTabSession(int index) { return index == 0 ? this : nullptr; }
    virtual std::wstring ScriptTabName(int index) { return std::wstring(); }
    virtual void ScriptTabRename(int index, wchar_t const* name) {}
    // The index of the tab of that title, -1 when none.
    virtual int ScriptTabFind(wchar_t const* name) { return -1; }
    virtual void ScriptTabSwitch(int index) {}
    virtual void ScriptTabColour(int index, int colour) {}
    virtual void ScriptTabBlink(int index, int state) {}
    // A new tab (null texts: none); its index, -1 when none was made.
    virtual int ScriptNewSession(char const* profile, int flag, wchar_t const* title, char const* connect,
                                 char const* script)
    {
        return -1;
    }

    // ---- Learning a login (events 8470, 8471) ----
    bool LearningActive() override { return Learning.IsActive(); }
    int WatchLearn(char direction, wchar_t ch) override;
    void WatchLearnReceived(wchar_t const* chars, int count) override { Learning.AddReceived(chars, count); }
    // The learned record as "|"-separated wait ("W:") and send ("S:")
    // items; empty here (the program's converter in the main window).
    virtual std::string ScriptConvertLearn(STRING const& record) { return std::string(); }
    AUTOLEARN const& LearnRecord() const { return Learning; }

    // The handler of events 8125-8150 and 8550-8567 (main thread).
    int ScriptEvent(int event, int arg, char const* text);

private:
    int LearnEvent(int event, int arg);

    std::unique_ptr<REXXSCRIPT> RexxUser;
    std::unique_ptr<SCRIPTDDE> DdeUser;
    AUTOLEARN Learning{*this};
    // The host entry learned for (0: none, a script is written).
    int LearnHandle = 0;
    // The road's sequence verdict of the character it hands over next.
    bool RoadInSequence = false;
    // What timer 100 should do next (-1 stop, else ms), for the main thread.
    std::atomic<int> IdleWant{-1};
};
