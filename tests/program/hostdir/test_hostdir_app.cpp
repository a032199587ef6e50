// The host-directory window and quick connect from a main window, as the
// user reaches them: the Connect menu's items and the toolbar's buttons.
#include "tests/program/shell/appfixture.h"

#include "platform/controls/toolbar.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/events/timers.h"
#include "platform/events/windows.h"
#include "platform/events/testinput.h"
#include "platform/events/views.h"
#include "platform/menus/menus.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/wincontrols.h"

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
