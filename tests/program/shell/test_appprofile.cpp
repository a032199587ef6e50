// The session profile editor from the session's events, on a running
// session: OK reaches the session without reopening the tab (font cell
// size, colours, emulation, device), cancel leaves it alone.
#include "appfixture.h"

#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/events/views.h"
#include "platform/nibs/nib.h"
#include "velmot/gui/listbox.h"
#include "velmot/gui/winlists.h"
#include "velmot/gui/windows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace apptest;

namespace {

CONTROLID Cid(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

// The page that holds a control of the shown dialog.
CONTROLPARENT PageOf(plat::WindowRef window, CONTROLID id)
{
    plat::ViewRef view = plat::FindViewById(plat::WindowRootView(window), {id.signature, id.id});
    return CONTROLPARENT{view ? plat::GetSuperview(view) : nullptr};
}

void Press(plat::WindowRef window, char const (&button)[5])
{
    CONTROL(WINDOW(window).GetClientParent(), Cid(button, 0)).SimulateHit(plat::kControlPartButton);
}

class AppProfileTest : public AppTest {
protected:
    void TearDown() override
    {
        plat::ClearModalResponders();
        AppTest::TearDown();
    }
    // Opens the editor through the session event and acts on it; the
    // event's answer.
    int Edit(SESSION& session, int event, std::function<void(plat::WindowRef)> act)
    {
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            plat::ProcessPendingEvents(50);
            act(r.window);
            return true;
        });
        ALERTS hints(0);
        int const answer = session.ProcessEvent(event, 0, nullptr);
        plat::ClearModalResponders();
        return answer;
    }
    // Chooses the entry of a list control that reads `text`; false when it
    // has none.
    static bool Choose(plat::WindowRef window, CONTROLID id, char const* text)
    {
        CONTROLPARENT const page = PageOf(window, id);
        bool const popup = id.signature == plat::FourCC("DROP");
        std::unique_ptr<BASELIST> list;
        if (popup)
            list = std::make_unique<POPUPBOX>(page, id);
        else
            list = std::make_unique<LISTBOX>(page, id);
        int const at = list->FindString(text);
        if (at < 0)
            return false;
        list->SelectItem(at, 1);
        plat::ProcessPendingEvents(20);
        return true;
    }
};

} // namespace

TEST_F(AppProfileTest, TheFontPagesCellSizeReachesTheScreen)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    SIZE const before = s.Screen.CellSize();
    int width = 0, height = 0;
    uint32_t const code = static_cast<uint32_t>(Edit(s, 8281, [&](plat::WindowRef w) {
        POPUPBOX sizes(PageOf(w, Cid("DROP", 19)), Cid("DROP", 19));
        for (int i = 0; i < sizes.GetItemCount() && !width; ++i) {
            int cw = 0, ch = 0;
            if (sscanf(sizes.GetItemText(i).Buf(), "%d x %d", &cw, &ch) == 2 && ch != before.cy) {
                sizes.SelectItem(i, 1);
                plat::ProcessPendingEvents(20);
                width = cw;
                height = ch;
            }
        }
        Press(w, "OKAY");
    }));
    ASSERT_GT(height, 0) << "the font offers one other size";
    EXPECT_EQ(code, plat::FourCC("OKAY"));
    EXPECT_TRUE(Pump([&] { return s.Screen.CellSize().cy == height; }, 5000))
        << s.Screen.CellSize().cx << " x " << s.Screen.CellSize().cy << ", not " << width << " x " << height;
    EXPECT_EQ(s.Screen.CellSize().cx, width);
    Close(app);
}

TEST_F(AppProfileTest, ColoursReachTheCellsWrittenAfterwards)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    ASSERT_TRUE(Run(s, "echo rea''dy", "ready"));
    int const back = s.Prof.data.ColorBack == 4 ? 1 : 4;
    Edit(s, 8270, [&](plat::WindowRef w) {
        POPUPBOX popup(PageOf(w, Cid("DROP", 2)), Cid("DROP", 2));
        popup.SelectItem(back, 1);
        Press(w, "OKAY");
    });
    EXPECT_EQ(s.Prof.data.ColorBack, back);
    ASSERT_TRUE(Run(s, "echo ma''rk", "mark"));
    int cols = 0, rows = 0;
    s.Screen.GetWinSize(&cols, &rows);
    int found = 0;
    for (int y = 0; y < rows && !found; ++y) {
        for (int x = 0; x + 3 < cols; ++x) {
            VIOCELL const* c = s.Screen.AccessVioCell(x, y, 0);
            if (c && c->c == 'm' && c[1].c == 'a' && c[2].c == 'r' && c[3].c == 'k') {
                found = 1;
                EXPECT_EQ(static_cast<int>(c->back), back);
                break;
            }
        }
    }
    EXPECT_TRUE(found);
    Close(app);
}

TEST_F(AppProfileTest, EmulationTtyToVtAndDeviceLoopbackToTheShell)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    // From the loopback device with the TTY emulation ...
    s.Prof.data.ActiveDevice = 5;
    s.Prof.data.ActiveEmulation = 0;
    s.RemakeAll();
    ASSERT_TRUE(Pump([&] { return s.CommLayer.QueryIDFromCurrent() == 5; }, 5000));
    // ... the pages choose the local shell and a VT emulation; cancel first
    // changes nothing.
    EXPECT_EQ(Edit(s, 8235, [&](plat::WindowRef w) {
                  EXPECT_TRUE(Choose(w, Cid("LIST", 1), "Local Shell"));
                  Press(w, "BACK");
              }),
              0);
    EXPECT_EQ(s.Prof.data.ActiveDevice, 5);
    bool chosen = false;
    Edit(s, 8230, [&](plat::WindowRef w) {
        chosen = Choose(w, Cid("LIST", 1), "Local Shell") && Choose(w, Cid("LIST", 2), "VT220");
        Press(w, "OKAY");
    });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(s.Prof.data.ActiveDevice, 11);
    EXPECT_EQ(s.CommLayer.QueryIDFromCurrent(), 11) << "the device is opened again";
    // The shell answers, and a cursor sequence moves the cursor.
    ASSERT_TRUE(Run(s, "echo sh''ell", "shell"));
    Type(s, L"clear; printf '\\033[5;10HX'; sleep 3\r");
    EXPECT_TRUE(Pump(
        [&] {
            VIOCELL const* c = s.Screen.AccessVioCell(9, 4, 0);
            return c && c->c == 'X';
        },
        8000));
    Close(app);
}
