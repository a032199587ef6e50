// The Script menu of a main window: Run Script... asks for a file, the
// REXX script drives the tab's local shell (a command sent, a prompt
// answered by a response, the answer waited for), the menu follows the
// script's state, and Stop Script ends a script that never calls back.
// Items are chosen the way the menu bar sends them (the status update of
// an opening menu, then the item's command to the window's focus chain).
// With QOR_REVIEW_DIR set, the open menu and the window are saved there.
#include "tests/program/shell/appfixture.h"
#include "tests/support/testutil.h"

#include "program/scripting/rexxscript.h"
#include "program/scripting/scriptsession.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/menus/menus.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

namespace apptest {
namespace {

using ::testing::HasSubstr;

class ScriptMenuTest : public AppTest {
protected:
    // The menu and item of the command in the window's menu bar.
    static bool Find(plat::WindowRef window, uint32_t command, plat::MenuRef* menu, int* item)
    {
        return plat::FindMenuItemWithCommand(plat::GetWindowMenuBar(window), command, 1, menu, item) == plat::kNoErr;
    }
    // Opens the menu that holds the command (its items' status updated)
    // and reports whether the item is enabled then.
    static bool EnabledWhenOpened(plat::WindowRef window, uint32_t command)
    {
        plat::MenuRef menu = nullptr;
        int item = 0;
        if (!Find(window, command, &menu, &item))
            return false;
        plat::UpdateMenuStatus(window, menu);
        return plat::IsMenuItemEnabled(menu, item);
    }
    // Chooses the item as the menu bar does on a click.
    static bool Choose(plat::WindowRef window, uint32_t command)
    {
        plat::MenuRef menu = nullptr;
        int item = 0;
        if (!Find(window, command, &menu, &item))
            return false;
        plat::UpdateMenuStatus(window, menu);
        if (!plat::IsMenuItemEnabled(menu, item))
            return false;
        // A window manager gives the window its activation back once the
        // file picker closed; offscreen nobody does, so the test does it
        // (menu commands of an inactive window are ignored).
        if (!plat::IsWindowActive(window))
            plat::ActivateWindow(window);
        if (!Pump([&] { return plat::IsWindowActive(window); }, 10000))
            return false;
        return plat::SendMenuCommand(window, menu, item) == plat::kNoErr;
    }
    static void Review(std::unique_ptr<plat::Bitmap> const& picture, char const* name)
    {
        char const* folder = getenv("QOR_REVIEW_DIR");
        if (picture && folder)
            picture->SavePng(std::string(folder) + "/" + name + ".png");
    }
};

TEST_F(ScriptMenuTest, RunScriptDrivesTheShellAndStopScriptEndsALoop)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    plat::WindowRef const window = app->GetWindow();
    auto* s = dynamic_cast<SCRIPTSESSION*>(app->GetCurrentSession());
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->ScriptsAvailable()) << s->Rexx().NotInstalledText();
    ASSERT_TRUE(Run(*s, "echo ready$((6*7))", "ready42"));

    // The Script menu, as it opens before any script ran.
    EXPECT_THAT(plat::MenuBarTitles(window), ::testing::Contains("Script"));
    plat::MenuRef scriptMenu = nullptr;
    int runItem = 0;
    ASSERT_TRUE(Find(window, 8125, &scriptMenu, &runItem));
    std::string runText;
    plat::GetMenuItemText(scriptMenu, runItem).ToUtf8(runText);
    EXPECT_EQ(runText, "Run Script...");
    EXPECT_TRUE(EnabledWhenOpened(window, 8125));
    EXPECT_FALSE(EnabledWhenOpened(window, 8140)) << "Stop Script with no script running";
    Review(plat::DrawMenuPicture(scriptMenu, window), "scriptmenu-idle");

    testutil::TempDir dir;
    std::string const shell = dir.file("shell.qrx");
    testutil::WriteFile(shell, "/* the shell asks, a response answers (the typed line holds no trigger) */\n"
                               "call QorTimeout 60\n"
                               "call QorRespond 'Name: ', 'menu^M'\n"
                               "call QorSend 'read -p \"Na\"\"me: \" n; echo \"got:$n\"^M'\n"
                               "a = QorWait('got:menu')\n"
                               "say 'script says' a\n"
                               "return a\n");
    std::string const loop = dir.file("loop.qrx");
    testutil::WriteFile(loop, "/* never calls back */\ndo forever; nop; end\n");

    // Run Script... asks for the script's file.
    std::string offer = shell;
    std::vector<std::string> titles;
    uint64_t const picker = plat::AddModalResponder(
        plat::kModalFileOpen,
        [&](plat::ModalRequest const& r, plat::ModalAnswer& a) {
            titles.push_back(r.title);
            a.text = offer;
            a.choice = 1;
            return true;
        },
        -1);
    // No alert is expected while the script runs: one that comes is told
    // by a failure (and cancelled, as a test without a responder does).
    std::string alerts;
    uint64_t const alert = plat::AddModalResponder(
        plat::kModalAlert,
        [&](plat::ModalRequest const& r, plat::ModalAnswer& a) {
            alerts += "\"" + r.title + "\": " + r.text + "\n";
            a.choice = 0;
            return true;
        },
        -1);
    ASSERT_TRUE(Choose(window, 8125));
    // The script's last line says how its wait ended (a loaded machine
    // takes seconds for each turn of it).
    bool const ended = Pump([&] { return !s->Rexx().IsRunning() && Shows(*s, "script says "); }, 90000);
    plat::RemoveModalResponder(alert);
    ASSERT_TRUE(ended && Shows(*s, "script says 0"))
        << "running " << s->Rexx().IsRunning() << ", alerts:\n"
                       << alerts << "the screen:\n"
                       << ScreenText(*s);
    EXPECT_EQ(alerts, "");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_THAT(titles[0], HasSubstr(".qrx"));
    EXPECT_EQ(s->Rexx().LastScriptResult(), "0");
    EXPECT_TRUE(Shows(*s, "got:menu")) << "the prompt was answered by the response";
    Review(plat::GrabView(plat::WindowRootView(window)), "scriptmenu-after-run");

    // A loop that never calls back: Stop Script ends it.
    ASSERT_TRUE(Pump([&] { return EnabledWhenOpened(window, 8125); }, 30000)) << "Run Script again once it ended";
    EXPECT_FALSE(EnabledWhenOpened(window, 8140));
    offer = loop;
    ASSERT_TRUE(Choose(window, 8125));
    ASSERT_TRUE(Pump([&] { return s->Rexx().IsRunning() && s->IsScriptRunning(); }, 30000));
    EXPECT_FALSE(EnabledWhenOpened(window, 8125)) << "one script a tab";
    EXPECT_TRUE(EnabledWhenOpened(window, 8140));
    Review(plat::DrawMenuPicture(scriptMenu, window), "scriptmenu-running");
    ASSERT_TRUE(Choose(window, 8140));
    EXPECT_TRUE(Pump([&] { return !s->Rexx().IsRunning(); }, 30000));
    EXPECT_TRUE(Pump([&] { return EnabledWhenOpened(window, 8125) && !EnabledWhenOpened(window, 8140); }, 30000));
    plat::RemoveModalResponder(picker);

    // The shell is still the tab's: it answers after the scripts.
    EXPECT_TRUE(Run(*s, "echo after$((6*7))", "after42"));
    EXPECT_FALSE(Shows(*s, "not found")) << "the response answered once";
    Review(plat::GrabView(plat::WindowRootView(window)), "scriptmenu-end");
    Close(app);
}

// A new window first runs the program folder's prestart.qrx as an event
// script, with the work folder as its argument.
TEST_F(ScriptMenuTest, PrestartRunsWithTheWorkFolder)
{
    testutil::TempDir dir;
    std::string const seen = dir.file("seen");
    testutil::WriteFile(dir.file("prestart.qrx"),
                        "/* */\nparse arg folder\ncall lineout '" + seen + "', 'work:' || folder\n"
                        "call lineout '" + seen + "'\n");
    STRING const home = gHomePath;
    gHomePath = dir.path().c_str();
    TESTAPP* app = Open();
    gHomePath = home;
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(testutil::ReadFile(seen), std::string("work:") + gWorkPath + "\n");
    Close(app);
}

} // namespace
} // namespace apptest
