// The host-directory window and quick connect from a main window, as the
// user reaches them: the Connect menu's items and the toolbar's buttons;
// an entry made and dialled in the window logging in.
#include "tests/program/shell/appfixture.h"
#include "tests/support/loginpeer.h"

#include "program/hostdir/phonequick.h"
#include "program/session/dialling.h"
#include "program/session/session.h"

#include "platform/controls/toolbar.h"
#include "platform/events/application.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/events/timers.h"
#include "platform/events/windows.h"
#include "platform/events/testinput.h"
#include "platform/events/views.h"
#include "platform/menus/menus.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/wincontrols.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winlists.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace apptest;

namespace {

CONTROLID Id(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

class HostdirApp : public AppTest {};

} // namespace

// 8380 opens the host-directory window, 8381 the quick-connect dialog,
// from the menu and from the toolbar; each is cancelled.
TEST_F(HostdirApp, MenuAndToolbarOpenTheWindowAndQuickConnect)
{
    LetQuickConnectsThrough();
    std::vector<std::string> seen;
    int readOnly = 0;
    // Each window is answered once its run serves events (a timer of the
    // loop, which also fires inside a modal run).
    std::vector<plat::WindowRef> answered;
    plat::LoopTimerRef const timer = plat::InstallLoopTimer(50, 50, [&](plat::LoopTimerRef) {
        std::vector<plat::WindowRef> const runs = plat::ModalRunWindows();
        // A run that ended is forgotten (its window's handle may come again).
        std::erase_if(answered, [&](plat::WindowRef w) { return std::find(runs.begin(), runs.end(), w) == runs.end(); });
        if (runs.empty() || std::find(answered.begin(), answered.end(), runs.back()) != answered.end())
            return;
        answered.push_back(runs.back());
        WINDOW w(runs.back());
        CONTROLPARENT const p = w.GetClientParent();
        if (CONTROL(p, Id("IDC_", 3)).IsValid()) {
            seen.push_back("host directory");
            readOnly += std::string(w.GetText().Buf()).find('(') != std::string::npos;
        } else if (CONTROL(p, Id("EDIT", 30)).IsValid()) {
            seen.push_back("quick connect");
        } else {
            seen.push_back(std::string("another dialog: ") + w.GetText().Buf());
        }
        PUSHBUTTON(p, Id("BACK", 0)).SimulateHit(plat::kControlPartButton);
    });
    struct STOP {
        plat::LoopTimerRef Timer;
        void Now()
        {
            if (Timer)
                plat::RemoveLoopTimer(Timer);
            Timer = nullptr;
        }
        ~STOP() { Now(); }
    } stop{timer};
    // A first start shows the tip of the day; it is closed.
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(Pump([&] { return !seen.empty() && plat::ModalRunWindows().empty(); }, 20000));
    seen.clear();
    // The user comes back to the main window.
    app->Activate();
    Spin(100);
    app->UpdateToolbarAndMenu(true);

    plat::MenuRef const bar = plat::GetWindowMenuBar(app->GetWindow());
    ASSERT_NE(bar, nullptr);
    for (uint32_t cmd : {8380u, 8381u}) {
        SCOPED_TRACE(cmd);
        plat::MenuRef menu = nullptr;
        int item = 0;
        ASSERT_EQ(plat::FindMenuItemWithCommand(bar, cmd, 1, &menu, &item), plat::kNoErr);
        size_t const before = seen.size();
        ASSERT_TRUE(Pump([] { return plat::ModalRunWindows().empty(); }, 20000));
        // Chosen from the opened menu while the main loop runs.
        plat::PostTask([&app, menu, item] {
            plat::UpdateMenuStatus(app->GetWindow(), menu);
            EXPECT_EQ(plat::SendMenuCommand(app->GetWindow(), menu, item), plat::kNoErr);
        });
        EXPECT_TRUE(Pump([&] { return seen.size() > before; }, 20000));
    }

    plat::ToolbarRef const toolbar = plat::GetWindowToolbar(app->GetWindow());
    ASSERT_NE(toolbar, nullptr);
    for (uint32_t cmd : {8380u, 8381u}) {
        SCOPED_TRACE(cmd);
        plat::RectI frame{};
        for (plat::ToolbarItemRef i : plat::CopyToolbarItems(toolbar))
            if (plat::GetToolbarItemCommand(i) == cmd) {
                EXPECT_TRUE(plat::IsToolbarItemEnabled(i));
                frame = plat::GetToolbarItemFrame(i);
            }
        ASSERT_GT(frame.Width(), 0);
        size_t const before = seen.size();
        ASSERT_TRUE(Pump([] { return plat::ModalRunWindows().empty(); }, 20000));
        plat::testinput::Click(plat::WindowRootView(app->GetWindow()),
                               {(frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2});
        EXPECT_TRUE(Pump([&] { return seen.size() > before; }, 20000));
    }
    EXPECT_THAT(seen, ::testing::ElementsAre("host directory", "quick connect", "host directory", "quick connect"));
    // Each window run ended and gave the file back: none was read-only.
    EXPECT_EQ(readOnly, 0);
    EXPECT_FALSE(app->HostDirectory()->DialogHandler().IsRunning());
    stop.Now();
    Close(app);
}

// An entry made in the host-directory window and dialled from it logs in
// against a scripted Telnet login on the loopback device: "New", the host
// and port typed into "Host or number" as one text, the Telnet device, a
// user name, a password and the list that drives the login (wait for the
// prompt, send the name and Return, wait for the password prompt, send the
// password and Return), OK, then "Connect". The login server sees the name
// and the password, the welcome line is on the screen. The password holds
// the characters the list gives a meaning ("|" between items, "^" for
// control characters, "%" and "&" of the placeholders): they go out as
// typed.
TEST_F(HostdirApp, AnEntryMadeAndDialledInTheWindowLogsIn)
{
    std::string const user = "joe";
    std::string const password = "p|a^Ms%&w";
    loginpeer::LOGINPEER peer;
    ASSERT_TRUE(peer.Start(user, password, false, 600));
    // The directory's modal run lasts the whole walk through New, the
    // editor and Connect, which in the sanitizer build on a busy machine
    // takes many seconds: the fixture's limit ends only a run that hangs.
    static_assert(kModalLimitMs >= 60000);
    TESTAPP* app = Open("/Q");
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_NE(s, nullptr);
    app->Activate();
    Spin(100);

    // The window's steps, each once its window is the top modal run (a
    // timer of the loop, which also fires inside modal runs); the actions
    // run as posted tasks, so a dialog they open runs its own loop.
    enum { NEW, EDIT, CONNECT, DONE } step = NEW;
    std::vector<std::string> problems;
    auto click = [](CONTROLPARENT p, CONTROLID id) {
        CONTROL const button(p, id);
        RECT const b = button.GetRect();
        return plat::testinput::Click(plat::GetSuperview(button.GetControlRef()),
                                      plat::PointI{(b.left + b.right) / 2, (b.top + b.bottom) / 2});
    };
    std::string const host = "127.0.0.1:" + std::to_string(peer.Port());
    plat::LoopTimerRef const timer = plat::InstallLoopTimer(50, 50, [&](plat::LoopTimerRef) {
        std::vector<plat::WindowRef> const runs = plat::ModalRunWindows();
        if (runs.empty())
            return;
        plat::WindowRef const top = runs.back();
        CONTROLPARENT const p = WINDOW(top).GetClientParent();
        bool const directory = CONTROL(p, Id("IDC_", 3)).IsValid();
        bool const editor = CONTROL(p, Id("EDIT", 4)).IsValid() && CONTROL(p, Id("DROP", 20)).IsValid();
        if (directory && step == NEW) {
            step = EDIT;
            plat::PostTask([=, &problems] {
                if (click(p, Id("PUSH", 3)) != plat::kNoErr)
                    problems.push_back("New not clicked");
            });
        } else if (editor && step == EDIT) {
            step = CONNECT;
            plat::PostTask([=, &problems] {
                ENTRYFIELD(p, Id("EDIT", 1)).SetText("Test host");
                POPUPBOX devices(p, Id("DROP", 20));
                int const telnet = devices.FindString("Telnet");
                if (telnet < 0)
                    problems.push_back("no Telnet device");
                devices.SelectItem(telnet, 1);
                CONTROL(p, Id("EDIT", 4)).SetFocus();
                if (plat::testinput::TypeText(top, host) != plat::kNoErr)
                    problems.push_back("host not typed");
                ENTRYFIELD(p, Id("EDIT", 2)).SetText(user.c_str());
                ENTRYFIELD(p, Id("EDIT", 9)).SetText(password.c_str());
                ENTRYFIELD(p, Id("EDIT", 5)).SetText("Wait=login:\r\nSend=^%^M\r\nWait=Password:\r\nSend=^&^M");
                if (click(p, Id("OKAY", 0)) != plat::kNoErr)
                    problems.push_back("OK not clicked");
            });
        } else if (directory && step == CONNECT) {
            step = DONE;
            plat::PostTask([=, &problems] {
                if (click(p, Id("PUSH", 0)) != plat::kNoErr)
                    problems.push_back("Connect not clicked");
            });
        }
    });
    struct STOP {
        plat::LoopTimerRef Timer;
        ~STOP() { plat::RemoveLoopTimer(Timer); }
    } stop{timer};

    // From the menu, as the user opens the window.
    plat::MenuRef const bar = plat::GetWindowMenuBar(app->GetWindow());
    ASSERT_NE(bar, nullptr);
    plat::MenuRef menu = nullptr;
    int item = 0;
    ASSERT_EQ(plat::FindMenuItemWithCommand(bar, 8380, 1, &menu, &item), plat::kNoErr);
    plat::PostTask([&app, menu, item] {
        plat::UpdateMenuStatus(app->GetWindow(), menu);
        plat::SendMenuCommand(app->GetWindow(), menu, item);
    });
    EXPECT_TRUE(Pump([&] { return step == DONE && plat::ModalRunWindows().empty(); }, 120000)) << "step " << step;
    for (std::string const& p : problems)
        ADD_FAILURE() << p;

    _PHONEBOOK_300 stored{};
    int capacity = 0;
    _PHONEBOOK_300** slots = app->Hostdir().Table().LockTable(&capacity);
    for (int i = 0; i < capacity; ++i)
        if (slots[i] && WSTRING(slots[i]->name).AsUtf8() == STRING("Test host"))
            stored = *slots[i];
    app->Hostdir().Table().UnlockTable(slots);
    EXPECT_STREQ(stored.number, host.c_str());

    // A new entry opens its connection in a tab of its own, which is then
    // the current one.
    SESSION* tab = app->GetCurrentSession();
    ASSERT_NE(tab, nullptr);
    EXPECT_NE(tab, s) << "the first tab keeps its shell";
    bool const loggedIn = Pump(
        [&] {
            std::vector<loginpeer::ATTEMPT> const a = peer.Attempts();
            return !a.empty() && Shows(*tab, loginpeer::LOGINPEER::Welcome(user));
        },
        120000);
    std::vector<loginpeer::ATTEMPT> const attempts = peer.Attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].User, user);
    EXPECT_EQ(attempts[0].Password, password);
    EXPECT_TRUE(attempts[0].Ok);
    EXPECT_TRUE(loggedIn) << "the welcome line is on the screen";
    EXPECT_TRUE(Shows(*tab, "login: " + user)) << "the name is echoed by the host";
    EXPECT_FALSE(Shows(*tab, password)) << "the password is not";
    Close(app);
}

// The quick connect's option fields belong to the device and emulation
// chosen: a device chosen after the dialog opened shows its own options
// (not the local shell's "-[11]..." it opened with), and options typed for
// another device ("[11]...") are refused with a message that names both,
// the dialog staying open; options of the chosen device go out as typed.
TEST_F(HostdirApp, TheQuickConnectsOptionsFollowTheDevice)
{
    LetQuickConnectsThrough();
    TESTAPP* app = Open("/Q");
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_NE(s, nullptr);
    std::string const ssh = s->CommLayer.QueryNameFromID(9).Buf();
    std::string const shell = s->CommLayer.QueryNameFromID(11).Buf();
    std::string const tty = s->EmuLayer.QueryNameFromID(0).Buf();
    ASSERT_FALSE(ssh.empty());
    ASSERT_FALSE(shell.empty());
    ASSERT_FALSE(tty.empty());
    std::vector<std::string> alerts;
    uint64_t const alert = plat::AddModalResponder(
        plat::kModalAlert,
        [&](plat::ModalRequest const& r, plat::ModalAnswer& a) {
            alerts.push_back(r.title + "|" + r.text);
            a.choice = 1;
            return true;
        },
        -1);
    auto choose = [](CONTROLPARENT p, CONTROLID list, std::string const& text) {
        POPUPBOX box(p, list);
        int const at = box.FindString(text.c_str());
        box.SelectItem(at, 1);
        return at >= 0;
    };
    auto text = [](CONTROLPARENT p, CONTROLID id) { return std::string(ENTRYFIELD(p, id).GetText().Buf()); };
    // One step per tick of a loop timer while the dialog runs.
    int step = 0;
    std::vector<std::string> seen; // the device options field at each step
    std::string emulationOptions;
    size_t alertsBefore = 0;
    plat::LoopTimerRef const timer = plat::InstallLoopTimer(100, 100, [&](plat::LoopTimerRef) {
        std::vector<plat::WindowRef> const runs = plat::ModalRunWindows();
        if (runs.empty())
            return;
        CONTROLPARENT const p = WINDOW(runs.back()).GetClientParent();
        if (!CONTROL(p, Id("EDIT", 35)).IsValid())
            return;
        switch (step++) {
        case 0:
            // Options typed for the local shell and for the emulation
            // shown, then another emulation.
            CONTROL(p, Id("EDIT", 30)).SetControlText("127.0.0.1");
            EXPECT_TRUE(choose(p, Id("DROP", 20), shell));
            ENTRYFIELD(p, Id("EDIT", 35)).SetText("[11]/bin/sh");
            ENTRYFIELD(p, Id("EDIT", 36)).SetText("[18]typed");
            EXPECT_TRUE(choose(p, Id("DROP", 21), tty));
            break;
        case 1:
            seen.push_back(text(p, Id("EDIT", 35)));
            EXPECT_TRUE(choose(p, Id("DROP", 20), ssh));
            break;
        case 2:
            seen.push_back(text(p, Id("EDIT", 35)));
            emulationOptions = text(p, Id("EDIT", 36));
            ENTRYFIELD(p, Id("EDIT", 35)).SetText("[11]/bin/true");
            alertsBefore = alerts.size();
            PUSHBUTTON(p, Id("OKAY", 0)).SimulateHit(plat::kControlPartButton);
            break;
        case 3:
            EXPECT_EQ(alerts.size(), alertsBefore + 1) << "refused with a message";
            ENTRYFIELD(p, Id("EDIT", 35)).SetText("[9]2222|");
            PUSHBUTTON(p, Id("OKAY", 0)).SimulateHit(plat::kControlPartButton);
            break;
        default:
            break;
        }
    });
    struct STOP {
        plat::LoopTimerRef Timer;
        ~STOP() { plat::RemoveLoopTimer(Timer); }
    } stop{timer};
    QUICKCONNECTDATA data{};
    data.DeviceId = -1;
    data.EmulationId = -1;
    int const rc = s->QuickConnect(&data);
    plat::RemoveModalResponder(alert);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(step, 4) << "the dialog stayed open after the refusal";
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "[11]/bin/sh") << "typed for the device chosen: kept";
    EXPECT_NE(PHONEQUICKCONNECTDIALOG::OptionsTag(seen[1].c_str()), 11) << "the SSH device's own: " << seen[1];
    EXPECT_EQ(seen[1].compare(0, 1, "-"), 0) << "its stored options: " << seen[1];
    EXPECT_NE(PHONEQUICKCONNECTDIALOG::OptionsTag(emulationOptions.c_str()), 18) << emulationOptions;
    if (!alerts.empty()) {
        EXPECT_NE(alerts.back().find("[11]/bin/true"), std::string::npos) << alerts.back();
        EXPECT_NE(alerts.back().find(ssh), std::string::npos) << alerts.back();
        EXPECT_NE(alerts.back().find(shell), std::string::npos) << alerts.back();
    }
    EXPECT_EQ(data.DeviceId, 9);
    EXPECT_STREQ(data.DeviceOpts, "[9]2222|") << "sent as typed";
    EXPECT_EQ(data.EmulationId, 0);
    Close(app);
}
