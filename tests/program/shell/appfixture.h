// The fixture of the main-window tests: one application object per binary
// (offscreen), main windows made through its new-window event, sessions on
// the local shell (/bin/sh) with whatever emulation the stage holds, and a
// main loop the test turns until a condition holds.
#pragma once

#include "program/shell/app.h"
#include "program/shell/qor.h"
#include "platform/events/application.h"
#include "platform/events/modal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The window's members the tests reach directly.
class APPTESTACCESS {
public:
    static void SetConnectText(APP& app, char const* text)
    {
        snprintf(app.ConnectText, sizeof app.ConnectText, "%s", text);
    }
    // The second tick: when it comes next (-1: nothing due), and arming it
    // for that as the window does after a change.
    static int SecondTickDelay(APP& app) { return app.SecondTickDelay(); }
    static void ScheduleSecondTick(APP& app) { app.ScheduleSecondTick(); }
    // The window's start-up chain marked as still running (or done).
    static void SetStarting(APP& app, bool on) { app.Building[0] = on; }
    // The window's toolbar part.
    static WINDOWPART* ToolbarPart(APP& app) { return app.pToolbar.get(); }
};

namespace apptest {

// A main window that records what it tells other instances and keeps the
// event loop of the tests running when its start-up fails.
class TESTAPP : public APP {
public:
    using APP::APP;
    void EndEventLoop() override { ++Ended; }
    void SendIpcMessage(uint32_t msg, uint32_t mp1, uint32_t mp2) override
    {
        Notices.push_back(mp1);
        APP::SendIpcMessage(msg, mp1, mp2);
    }
    int ProcessEvent(int event, int parm, char const* text) override
    {
        Events.push_back({event, parm, text});
        return APP::ProcessEvent(event, parm, text);
    }
    struct EVENT {
        int Event;
        int Parm;
        char const* Text;
    };
    std::vector<EVENT> Events;
    std::vector<uint32_t> Notices;
    int Ended = 0;
    // Seconds the idle lock's clock is ahead of the real one.
    long long IdleAhead = 0;
    long long IdleClock() override { return APP::IdleClock() + IdleAhead; }
};

// Answers every alert with the button while it lives and records what it
// showed.
struct ALERTS {
    explicit ALERTS(int choice)
    {
        Id = plat::AddModalResponder(
            plat::kModalAlert,
            [this, choice](plat::ModalRequest const& r, plat::ModalAnswer& a) {
                Texts.push_back(r.text);
                a.choice = choice;
                return true;
            },
            -1);
    }
    ~ALERTS() { plat::RemoveModalResponder(Id); }
    ALERTS(ALERTS const&) = delete;
    ALERTS& operator=(ALERTS const&) = delete;
    std::vector<std::string> Texts;
    uint64_t Id = 0;
};

// How long a modal window that no responder ends may run before the test
// mode ends it. The fixture gives a minute: only a run that hangs is ended,
// never one that lasts because the machine is busy (a directory walked
// through New, the editor and Connect in the sanitizer build). A test that
// leaves a modal window to end by itself says so with a shorter limit of its
// own while it lives.
constexpr int kModalLimitMs = 60000;
class MODALLIMIT {
public:
    explicit MODALLIMIT(int ms) { plat::SetTestMode(true, ms); }
    ~MODALLIMIT() { plat::SetTestMode(true, Before); }
    MODALLIMIT(MODALLIMIT const&) = delete;
    MODALLIMIT& operator=(MODALLIMIT const&) = delete;

private:
    int const Before = plat::TestModalTimeoutMs();
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:

    static QOR& Qor();
    // The program's assertions so far (emptied); TearDown fails the test
    // for any left.
    static std::vector<std::string> TakeAssertions();
    // A new main window with the arguments (a command line after the
    // program's name); null when none was made. The quick connect it
    // offers at its start is cancelled.
    TESTAPP* Open(char const* args = "/Q");
    // Closes the window through the application and lets it go.
    void Close(APP* app);
    // Whether the window is still open (not closed by the program meanwhile).
    static bool IsOpen(APP const* app);
    // The window's session at the tab index, looked up anew (null when the
    // window or the tab is gone): a pointer kept across turns of the main
    // loop may point at a session the program deleted.
    static SESSION* SessionAt(APP* app, int idx);
    // Runs the main loop until cond holds (false when ms passed first).
    static bool Pump(std::function<bool()> const& cond, int ms = 10000);
    static void Spin(int ms);
    // Types text into the session (its keys, as from the keyboard).
    static void Type(SESSION& session, std::wstring const& text);
    // Whether a row of the session's screen holds the text.
    static bool Shows(SESSION& session, std::string const& text);
    // The session's screen, its rows' text one a line (what a failure
    // prints).
    static std::string ScreenText(SESSION& session);
    // Runs the shell command and waits until its output (a marker line)
    // has come back.
    static bool Run(SESSION& session, std::string const& command, std::string const& expect);
    // Cancels the request when it is the quick-connect dialog.
    static bool CancelQuickConnect(plat::ModalRequest const& request);
    // Closes the request when it is the tip of the day.
    static bool CloseStartupTip(plat::ModalRequest const& request);
    // Presses the Cancel button ('BACK' 0) of a dialog.
    static void PressCancel(plat::WindowRef window);
    // How many quick-connect dialogs were cancelled so far.
    static int QuickConnectsCancelled;
    // From now on only Open() cancels the quick connect of a start: the
    // test answers the others itself.
    void LetQuickConnectsThrough();

private:
    uint64_t QuickConnectCanceller = 0;
};

} // namespace apptest
