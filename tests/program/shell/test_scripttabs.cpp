// Host commands that reach the main window, from a REXX script in its first
// tab: session tabs (a new tab with its local shell, names, switching,
// typing into the other tab, the counts that fail), the answer mode of a
// script's own tab behind the one in front, and the scripts' own
// message box "DLG_WIN_MSGBOX" (its size from "@(w,h)", its buttons).
// Editing a script (event 8141): the settings' editor started for it, the
// script then first in the recent-scripts menu.
#include "tests/program/shell/appfixture.h"
#include "tests/support/testutil.h"

#include "program/scripting/rexxscript.h"
#include "program/scripting/scriptsession.h"
#include "program/shell/tabs.h"

#include "platform/events/modal.h"
#include "platform/draw/bitmap.h"
#include "platform/menus/menus.h"

#include <gmock/gmock.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace apptest {
namespace {

class ScriptTabsTest : public AppTest {
protected:
    bool RunScript(SCRIPTSESSION& s, std::string const& path)
    {
        s.Rexx().StartRexx(path.c_str(), nullptr, nullptr);
        return Pump([&] { return !s.Rexx().IsRunning(); }, 30000);
    }
};

TEST_F(ScriptTabsTest, TabsFromAScript)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    auto* s = dynamic_cast<SCRIPTSESSION*>(app->GetCurrentSession());
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->ScriptsAvailable());
    ASSERT_TRUE(Run(*s, "echo ready$((6*7))", "ready42"));
    testutil::TempDir dir;
    std::string const marker = dir.file("second");
    std::string const path = dir.file("tabs.qrx");
    testutil::WriteFile(path, "/* */\n"
                              "n = QorSessionTabs('NEWSESSION', 'Second', 1)\n"
                              "c = QorSessionTabs('GETCOUNT')\n"
                              "call QorSessionTabs 'SETNAME', n, 'Renamed'\n"
                              "me = QorSessionTabs('GETNAME', -1)\n"
                              "other = QorSessionTabs('GETNAME', n)\n"
                              "byname = QorSessionTabs('GETINDEXBYNAME', 'Renamed')\n"
                              "'QorSessionTabs SETNAME 1'\n"
                              "wrong = rc\n"
                              "'QorSessionTabs GETNAME' c\n"
                              "outside = rc QorResult()\n"
                              "call QorSessionTabs 'SWITCHTO', 0\n"
                              "call QorDelay 1\n"
                              "call QorSessionTabs 'SEND', n, 'echo done > " + marker + "^M'\n"
                              "return n c me '|' other byname wrong outside\n");
    std::vector<std::string> modals;
    uint64_t const watch = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            modals.push_back(r.title);
            return false;
        },
        -1);
    uint64_t const alerts = plat::AddModalResponder(
        plat::kModalAlert,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            modals.push_back(r.title + ": " + r.text);
            return false;
        },
        -1);
    ASSERT_TRUE(RunScript(*s, path));
    plat::RemoveModalResponder(watch);
    plat::RemoveModalResponder(alerts);
    EXPECT_THAT(modals, ::testing::IsEmpty());
    std::string const first = app->GetSessionTabName(s).AsUtf8().Buf();
    EXPECT_EQ(s->Rexx().LastScriptResult(), "1 2 " + first + " | Renamed 1 6 0 ##ERROR##");
    EXPECT_EQ(app->GetNumSessions(), 2);
    EXPECT_EQ(app->FindSessionIdx(app->GetCurrentSession()), 0) << "switched back to the first";
    EXPECT_TRUE(Pump([&] { return testutil::ReadFile(marker) == "done\n"; }, 10000))
        << "typed into the second tab's shell";
    Close(app);
}

// A script in a tab behind the one in front switches the answer mode of
// its own tab (a device that takes calls), not that of the tab in front.
TEST_F(ScriptTabsTest, AutoAcceptOfAScriptBehindIsItsOwnTabs)
{
    TESTAPP* app = Open("/Q /DEV:Loopback");
    ASSERT_NE(app, nullptr);
    auto* behind = dynamic_cast<SCRIPTSESSION*>(app->GetCurrentSession());
    ASSERT_NE(behind, nullptr);
    ASSERT_TRUE(behind->ScriptsAvailable());
    char answer[256] = "";
    behind->CommLayer.HandleDeviceCommand("ANSWER 1", answer, sizeof answer, nullptr); // takes calls when asked
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    SESSION* const front = app->GetCurrentSession();
    ASSERT_NE(front, behind);
    testutil::TempDir dir;
    std::string const path = dir.file("accept.qrx");
    testutil::WriteFile(path, "/* */\ncall QorSetAutoAccept 1\n");
    ASSERT_TRUE(RunScript(*behind, path));
    EXPECT_EQ(behind->CommLayer.IsAcceptActive(), 1) << "the script's tab takes calls";
    EXPECT_EQ(front->CommLayer.IsAcceptActive(), 0);
    Close(app);
}

TEST_F(ScriptTabsTest, TheScriptsOwnMessageBox)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    auto* s = dynamic_cast<SCRIPTSESSION*>(app->GetCurrentSession());
    ASSERT_NE(s, nullptr);
    struct SEEN {
        std::string Title, Text, First;
        bool SecondShown = false;
        long Width = 0, Height = 0;
    };
    std::vector<SEEN> seen;
    int press = 0; // the button each box is answered with
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            WINDOW const w(r.window);
            CONTROLPARENT const p = w.GetClientParent();
            SEEN x;
            x.Title = w.GetText().Buf();
            x.Text = CONTROL(p, CONTROLID{plat::FourCC("STAT"), 0}).GetText().Buf();
            x.First = CONTROL(p, CONTROLID{plat::FourCC("PUSH"), 0}).GetText().Buf();
            x.SecondShown = CONTROL(p, CONTROLID{plat::FourCC("PUSH"), 1}).IsVisible();
            SIZE const size = w.GetClientSize();
            x.Width = size.cx;
            x.Height = size.cy;
            seen.push_back(x);
            PUSHBUTTON(p, CONTROLID{plat::FourCC("PUSH"), press}).SimulateHit(plat::kControlPartButton);
            return true;
        },
        -1);
    testutil::TempDir dir;
    std::string const path = dir.file("box.qrx");
    testutil::WriteFile(path, "/* */\n"
                              "a = QorMsgBox('@(500,220)Sized text', 11)\n"
                              "b = QorMsgBox('Go on?', 12)\n"
                              "return a b\n");
    press = 0;
    ASSERT_TRUE(RunScript(*s, path));
    EXPECT_EQ(s->Rexx().LastScriptResult(), "##OK## ##YES##");
    press = 1;
    ASSERT_TRUE(RunScript(*s, path));
    EXPECT_EQ(s->Rexx().LastScriptResult(), "##OK## ##NO##");
    plat::RemoveModalResponder(responder);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].Title, "QOR ");
    EXPECT_EQ(seen[0].Text, "Sized text");
    EXPECT_EQ(seen[0].First, "OK");
    EXPECT_FALSE(seen[0].SecondShown);
    EXPECT_EQ(seen[0].Width, 500);
    EXPECT_EQ(seen[0].Height, 220);
    EXPECT_EQ(seen[1].Text, "Go on?");
    EXPECT_TRUE(seen[1].SecondShown);
    Close(app);
}

// Three scripts run, one deleted: the Script menu lists the other two from
// item 8550 (the newest first) below Stop Learning, and 8550 runs it.
TEST_F(ScriptTabsTest, RecentScriptsInTheScriptMenu)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    plat::WindowRef const window = app->GetWindow();
    auto* s = dynamic_cast<SCRIPTSESSION*>(app->GetCurrentSession());
    ASSERT_NE(s, nullptr);
    testutil::TempDir dir;
    std::string const seen = dir.file("seen");
    std::vector<std::string> paths;
    for (char const* name : {"first.qrx", "second.qrx", "third.qrx"}) {
        paths.push_back(dir.file(name));
        testutil::WriteFile(paths.back(), std::string("/* */\ncall lineout '") + seen + "', '" + name +
                                              "'\ncall lineout '" + seen + "'\nreturn 0\n");
        ASSERT_TRUE(RunScript(*s, paths.back()));
    }
    // The menu was built once (as an activation of the window does) before
    // the file went: the next build still drops it.
    app->MakeMenu(false);
    unlink(paths[1].c_str());
    // Forced, as when the window is made: whether the window is active
    // (and so whether the scripts' own rebuild ran) varies offscreen.
    app->MakeMenu(true);
    plat::MenuRef menu = nullptr;
    int learnStop = 0, first = 0, second = 0, third = 0;
    plat::MenuRef bar = plat::GetWindowMenuBar(window);
    ASSERT_EQ(plat::FindMenuItemWithCommand(bar, 8471, 1, &menu, &learnStop), plat::kNoErr);
    plat::MenuRef holder = nullptr;
    ASSERT_EQ(plat::FindMenuItemWithCommand(bar, 8550, 1, &holder, &first), plat::kNoErr);
    EXPECT_EQ(holder, menu) << "in the Script menu";
    EXPECT_EQ(first, learnStop + 2);
    ASSERT_EQ(plat::FindMenuItemWithCommand(bar, 8551, 1, &holder, &second), plat::kNoErr);
    EXPECT_NE(plat::FindMenuItemWithCommand(bar, 8552, 1, &holder, &third), plat::kNoErr) << "the deleted one left";
    std::string a, b;
    plat::GetMenuItemText(menu, first).ToUtf8(a);
    plat::GetMenuItemText(menu, second).ToUtf8(b);
    EXPECT_THAT(a, ::testing::HasSubstr("third.qrx"));
    EXPECT_THAT(b, ::testing::HasSubstr("first.qrx"));
    EXPECT_LE(a.size(), 35u) << "clipped to 32 characters";
    char const* folder = getenv("QOR_REVIEW_DIR");
    if (folder) {
        if (auto picture = plat::DrawMenuPicture(menu, window))
            picture->SavePng(std::string(folder) + "/scriptmenu-recent.png");
    }
    unlink(seen.c_str());
    s->ProcessEvent(8550, 0, nullptr);
    EXPECT_TRUE(Pump([&] { return !s->Rexx().IsRunning() && testutil::ReadFile(seen) == "third.qrx\n"; }, 20000));
    Close(app);
}

// Edit Script: the name resolved in the script folder (or chosen in the
// file dialog), the program settings' editor started with the path as one
// argument (blanks and quotes in it kept), and the script first in the
// recent-scripts menu, rebuilt by the window's message.
TEST_F(ScriptTabsTest, EditOpensTheScriptInTheSettingsEditor)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    auto* s = dynamic_cast<SCRIPTSESSION*>(app->GetCurrentSession());
    ASSERT_NE(s, nullptr);
    testutil::TempDir dir;
    std::string const seen = dir.file("argv");
    std::string const editor = dir.file("editor.sh");
    testutil::WriteFile(editor, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + seen + "'; done\n");
    chmod(editor.c_str(), 0700);
    PROGRAMSETTINGS& settings = app->Settings();
    std::string const kept = settings.data.EditorExe;
    snprintf(settings.data.EditorExe, sizeof settings.data.EditorExe, "%s", editor.c_str());
    std::string const folder = s->Rexx().ScriptFolder();
    mkdir(folder.c_str(), 0700);
    std::string const named = folder + "/it's mine.qrx";
    testutil::WriteFile(named, "/* */\nreturn 1\n");

    auto firstRecent = [&] {
        plat::MenuRef holder = nullptr;
        int item = 0;
        if (plat::FindMenuItemWithCommand(plat::GetWindowMenuBar(app->GetWindow()), 8550, 1, &holder, &item) !=
            plat::kNoErr)
            return std::string();
        std::string text;
        plat::GetMenuItemText(holder, item).ToUtf8(text);
        return text;
    };
    EXPECT_EQ(s->ProcessEvent(8141, 0, "it's mine.qrx"), 1);
    EXPECT_TRUE(Pump([&] { return testutil::ReadFile(seen) == "[" + named + "]\n"; }, 10000))
        << testutil::ReadFile(seen);
    EXPECT_TRUE(Pump([&] { return firstRecent().find("it's mine.qrx") != std::string::npos; }, 5000))
        << firstRecent();

    // Without a name the file dialog asks; cancelled, nothing starts.
    std::string const chosen = dir.file("chosen.qrx");
    testutil::WriteFile(chosen, "/* */\n");
    std::vector<std::string> answers{"", chosen};
    uint64_t const picker = plat::AddModalResponder(
        plat::kModalFileOpen,
        [&](plat::ModalRequest const&, plat::ModalAnswer& a) {
            a.text = answers.front();
            answers.erase(answers.begin());
            a.choice = a.text.empty() ? -1 : 1; // -1: Cancel
            return true;
        },
        -1);
    unlink(seen.c_str());
    EXPECT_EQ(s->ProcessEvent(8141, 0, nullptr), 0) << "cancelled";
    EXPECT_EQ(s->ProcessEvent(8141, 0, nullptr), 1);
    plat::RemoveModalResponder(picker);
    EXPECT_TRUE(Pump([&] { return testutil::ReadFile(seen) == "[" + chosen + "]\n"; }, 10000))
        << testutil::ReadFile(seen);
    // The window is active again once the dialog is gone (offscreen it is
    // told so); the rebuild waits for that.
    app->Activate();
    EXPECT_TRUE(Pump([&] { return firstRecent().find("chosen.qrx") != std::string::npos; }, 5000)) << firstRecent();
    snprintf(settings.data.EditorExe, sizeof settings.data.EditorExe, "%s", kept.c_str());
    Close(app);
}

// Scripts that catch every halt and run on, one in each of two tabs. The
// tab closed under its script closes all the same (its session waits,
// held by the script's thread); the window closed under the other goes too,
// and stays only as long as the threads hold its sessions: once they end,
// it is deleted. A loop of plain clauses is nothing the program can end; the
// test lets each go through a file. A script's start returns before its
// first clause ran: each says when its trap is set (a halt before that ends
// it, as it should), and the tabs are closed only then.
TEST_F(ScriptTabsTest, ClosingUnderScriptsThatCatchTheHalt)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    testutil::TempDir dir;
    int const threads = REXXSCRIPT::ThreadsRunning();
    std::vector<std::string> releases, armed;
    for (int i = 0; i < 2; ++i) {
        auto* s = dynamic_cast<SCRIPTSESSION*>(app->GetSessionPtr(i));
        ASSERT_NE(s, nullptr);
        releases.push_back(dir.file("release" + std::to_string(i)));
        armed.push_back(dir.file("armed" + std::to_string(i)));
        std::string const path = dir.file("catches" + std::to_string(i) + ".qrx");
        testutil::WriteFile(path, "/* */\ncall on halt name h\ncall lineout '" + armed.back() +
                                      "', 'armed'\ncall lineout '" + armed.back() + "'\ndo forever\n  if stream('" +
                                      releases.back() +
                                      "', 'c', 'query exists') <> '' then leave\nend\nreturn\nh: return\n");
        s->Rexx().StartRexx(path.c_str(), nullptr, nullptr);
        ASSERT_TRUE(s->Rexx().IsRunning());
    }
    for (std::string const& a : armed)
        ASSERT_TRUE(Pump([&] { return testutil::ReadFile(a) == "armed\n"; }, 15000)) << "the script set its trap";
    ASSERT_EQ(REXXSCRIPT::ThreadsRunning(), threads + 2);

    ASSERT_EQ(app->CloseSession(1), 1) << "the tab closes";
    EXPECT_EQ(app->GetNumSessions(), 1);
    Spin(700);
    EXPECT_EQ(app->DeadSessionCount(), 1) << "its session waits for the thread";
    EXPECT_EQ(REXXSCRIPT::ThreadsRunning(), threads + 2);

    DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_CLOSEWINDOW,
                              reinterpret_cast<MSGWORD>(app), 0);
    EXPECT_FALSE(IsOpen(app));
    ASSERT_TRUE(Pump([] { return Qor().HeldCount() == 1; }, 15000)) << "closed down, waiting for the threads";
    EXPECT_FALSE(Qor().ReapClosed());
    EXPECT_EQ(Qor().ClosingCount(), 1);
    EXPECT_EQ(REXXSCRIPT::ThreadsRunning(), threads + 2);

    for (std::string const& release : releases)
        testutil::WriteFile(release, "");
    EXPECT_TRUE(Pump([] { return Qor().ClosingCount() == 0; }, 15000)) << "deleted once the threads let go";
    EXPECT_TRUE(Pump([&] { return REXXSCRIPT::ThreadsRunning() == threads; }, 5000));
}

} // namespace
} // namespace apptest
