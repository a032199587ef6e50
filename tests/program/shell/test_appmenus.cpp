// The main window's menus offscreen: the tab bar's menu acting on the tab
// it was opened on and offering only what can run, the command texts of a
// tab behind acting on that tab, the check marks showing the state of the
// tab in front whatever a toggle came to, a tab closed after its question,
// and the commands' states on the window's tick.
#include "tests/program/shell/appfixture.h"
#include "tests/support/testutil.h"

#include "program/hostdir/phonebook.h"
#include "program/shell/tabs.h"
#include "program/shell/toolbar.h"

#include "platform/events/modal.h"
#include "platform/events/windows.h"
#include "platform/menus/menus.h"
#include "velmot/gui/winmenu.h"

#include <chrono>
#include <cwchar>
#include <future>
#include <map>
#include <string>
#include <vector>

using namespace apptest;

namespace appmenustest {

std::vector<SESSION*> Sessions(APP& app)
{
    std::vector<SESSION*> all;
    for (int i = 0; i < app.GetNumSessions(); ++i)
        all.push_back(app.GetSessionPtr(i));
    return all;
}

// A window with `count` tabs on the shell, its tab bar laid out.
TESTAPP* OpenTabs(AppTest& test, int count)
{
    TESTAPP* app = test.Open();
    if (!app)
        return nullptr;
    while (app->GetNumSessions() < count)
        app->ProcessEvent(8421, 0, nullptr);
    TABS* tabs = app->Tabsbar();
    if (!tabs)
        return nullptr;
    AppTest::Pump([&] {
        tabs->Invalidate(nullptr);
        tabs->FlushRedraw();
        return tabs->Info(count - 1).Tab.right > 0;
    });
    return app->GetNumSessions() == count && tabs->Info(count - 1).Tab.right > 0 ? app : nullptr;
}

// A right click on the tab bar at the point (the tab bar's notification).
void RightClick(APP& app, POINT p)
{
    app.HandleTabsbarEvent(TABS::NOTIFY_RIGHTCLICK, static_cast<MSGWORD>((p.x & 0xFFFF) | ((p.y & 0xFFFF) << 16)));
}

POINT OnTab(APP& app, int idx)
{
    RECT const r = app.Tabsbar()->Info(idx).Tab;
    return POINT{r.left + 12, (r.top + r.bottom) / 2};
}

// What a pop-up menu offered: each item's text and whether it could be
// chosen; `choose` (a command, 0 for none) is chosen.
struct OFFERED {
    std::map<std::string, bool> Items;
    int Shown = 0;
};

uint64_t Answer(OFFERED& offered, uint32_t choose)
{
    return plat::AddModalResponder(plat::kModalPopupMenu, [&offered, choose](plat::ModalRequest const& r,
                                                                            plat::ModalAnswer& a) {
        ++offered.Shown;
        for (size_t i = 0; i < r.choices.size(); ++i)
            if (!r.choices[i].empty())
                offered.Items[r.choices[i]] = i < r.enabled.size() && r.enabled[i];
        a.value = choose;
        return true;
    });
}

std::string MenuBarText(APP& app, int cmd)
{
    std::string text = app.MenuBar()->GetMenuItemText(static_cast<uint32_t>(cmd), false).Buf();
    return text.substr(0, text.find('\t'));
}

} // namespace appmenustest

using namespace appmenustest;

// Close Tab in the menu of a tab in the background closes that tab, not the
// one in front; the last tab's closes the window.
TEST_F(AppTest, TheTabMenuClosesTheTabItWasOpenedOn)
{
    TESTAPP* app = OpenTabs(*this, 3);
    ASSERT_NE(app, nullptr);
    std::vector<SESSION*> const s = appmenustest::Sessions(*app);
    ASSERT_EQ(app->GetCurrentSession(), s[2]);
    OFFERED offered;
    Answer(offered, 8424);
    RightClick(*app, OnTab(*app, 0));
    ASSERT_EQ(offered.Shown, 1);
    EXPECT_TRUE(offered.Items[MenuBarText(*app, 8424)]) << "Close Tab can be chosen";
    ASSERT_TRUE(Pump([&] { return app->GetNumSessions() == 2; }, 5000));
    EXPECT_EQ(appmenustest::Sessions(*app), (std::vector<SESSION*>{s[1], s[2]})) << "the first tab went";
    EXPECT_EQ(app->GetCurrentSession(), s[2]) << "the tab in front stays";

    // The tab's colour goes to the tab the menu was for.
    Answer(offered, 2003);
    RightClick(*app, OnTab(*app, 0));
    EXPECT_EQ(app->Tabsbar()->GetButtonColorCode(0), 3);
    EXPECT_NE(app->Tabsbar()->GetButtonColorCode(1), 3);
    Close(app);
}

// A command text of a tab behind the one in front (an automatic reply, a
// user button or a key map entry there) acts on its own tab: its hang-up
// and its Close Tab leave the tab in front connected and in front, while a
// command of the window (a new tab) still acts on the window.
TEST_F(AppTest, CommandTextsOfATabBehindActOnThatTab)
{
    TESTAPP* app = OpenTabs(*this, 3);
    ASSERT_NE(app, nullptr);
    std::vector<SESSION*> const s = appmenustest::Sessions(*app);
    ASSERT_EQ(app->GetCurrentSession(), s[2]);
    auto online = [](SESSION* x) { return x->CommLayer.Device() && x->CommLayer.QueryOnline() == 1; };
    ASSERT_TRUE(Pump([&] { return online(s[0]) && online(s[1]) && online(s[2]); }, 10000));
    app->Settings().data.SafAskHangup = 0;

    EXPECT_EQ(s[1]->DoStringWide(L"^EVENT=8382"), 1);
    EXPECT_TRUE(Pump([&] { return !online(s[1]); }, 5000)) << "the tab behind hung up";
    EXPECT_TRUE(online(s[2])) << "the tab in front is still connected";
    EXPECT_TRUE(online(s[0]));

    std::string const name = MenuBarText(*app, 8424);
    ASSERT_FALSE(name.empty());
    std::wstring const closeTab = L"^MENU=" + std::wstring(name.begin(), name.end());
    // Twice (a button pressed again before its tab went): the tab closes
    // once, and the second text closes no other.
    EXPECT_EQ(s[0]->DoStringWide(closeTab.c_str()), 1);
    EXPECT_EQ(s[0]->DoStringWide(closeTab.c_str()), 1);
    ASSERT_TRUE(Pump([&] { return app->GetNumSessions() == 2; }, 5000));
    Spin(300);
    ASSERT_EQ(appmenustest::Sessions(*app), (std::vector<SESSION*>{s[1], s[2]})) << "the tab behind closed";
    EXPECT_EQ(app->GetCurrentSession(), s[2]) << "the tab in front stays";
    EXPECT_TRUE(online(s[2]));

    EXPECT_EQ(s[1]->DoStringWide(L"^EVENT=8421"), 1);
    EXPECT_EQ(app->GetNumSessions(), 3) << "a new tab for the window";
    Close(app);
}

// The tab menu offers its commands as the menu bar does: what cannot run
// shows disabled (no offline tab to re-dial or close, no connection to
// make again while connected).
TEST_F(AppTest, TheTabMenuOffersOnlyWhatCanRun)
{
    TESTAPP* app = OpenTabs(*this, 2);
    ASSERT_NE(app, nullptr);
    SESSION* front = app->GetCurrentSession();
    ASSERT_TRUE(Pump([&] { return front->CommLayer.Device() && front->CommLayer.QueryOnline() == 1; }, 5000));
    STRING const extra = OSYS::GetStringFromResource("IDS_TABSEXTRAMENUENTRIES");
    std::string const redial = extra.Token(0, "|").Buf();
    std::string const closeOffline = extra.Token(1, "|").Buf();

    // Outside the tabs: a new tab; nothing offline to re-dial or close.
    RECT const last = app->Tabsbar()->Info(1).Tab;
    POINT const outside{last.right + 40, (last.top + last.bottom) / 2};
    ASSERT_EQ(app->Tabsbar()->FindButton(outside.x, outside.y, false), -1);
    OFFERED offered;
    Answer(offered, 0);
    RightClick(*app, outside);
    ASSERT_EQ(offered.Shown, 1);
    EXPECT_EQ(offered.Items.size(), 3u);
    EXPECT_TRUE(offered.Items[MenuBarText(*app, 8421)]) << "New Tab";
    EXPECT_FALSE(offered.Items[redial]) << redial;
    EXPECT_FALSE(offered.Items[closeOffline]) << closeOffline;

    // On the tab in front: hang up while connected, no connecting again.
    offered = OFFERED{};
    Answer(offered, 0);
    RightClick(*app, OnTab(*app, 1));
    ASSERT_EQ(offered.Shown, 1);
    EXPECT_TRUE(offered.Items[MenuBarText(*app, 8382)]) << "Disconnect";
    EXPECT_FALSE(offered.Items[MenuBarText(*app, 8383)]) << "Connect Again";

    // Offline, the other way round; and now there is a tab to re-dial.
    app->Settings().data.SafAskHangup = 0;
    front->CommLayer.Disconnect();
    ASSERT_TRUE(Pump([&] { return front->CommLayer.QueryOnline() == 0; }, 5000));
    offered = OFFERED{};
    Answer(offered, 0);
    RightClick(*app, OnTab(*app, 1));
    EXPECT_FALSE(offered.Items[MenuBarText(*app, 8382)]) << "Disconnect";
    EXPECT_TRUE(offered.Items[MenuBarText(*app, 8383)]) << "Connect Again";
    offered = OFFERED{};
    Answer(offered, 8425);
    RightClick(*app, outside);
    EXPECT_TRUE(offered.Items[redial]) << redial;
    EXPECT_TRUE(offered.Items[closeOffline]) << closeOffline;
    EXPECT_TRUE(Pump([&] { return app->GetNumSessions() == 1; }, 5000)) << "the offline tab closed";
    Close(app);
}

// The check marks show the state of the tab in front: after a toggle that
// came to nothing, after a switch to a tab whose state differs, and after a
// mark set from elsewhere.
TEST_F(AppTest, CheckMarksFollowTheStateOfTheTabInFront)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    testutil::TempDir dir;
    SESSION* first = app->GetCurrentSession();
    app->UpdateToolbarAndMenu(true);

    // A capture file that cannot be made: the capture stays off, and so
    // does its mark.
    {
        ALERTS alerts(1);
        ASSERT_FALSE(app->IsMenuChecked(8030));
        first->Logging.SetLogname("/dev/null/capture.log", 0);
        EXPECT_TRUE(app->OnCommand(8030));
        EXPECT_NE(first->Prof.data.CaptStatus, 2);
        EXPECT_FALSE(app->IsMenuChecked(8030)) << "no capture, no mark";
    }

    // A toggle whose event the session's filter drops changes nothing, and
    // its mark stays.
    {
        auto* filtered = dynamic_cast<APPSESSION*>(first);
        ASSERT_NE(filtered, nullptr);
        bool const shown = app->IsMenuChecked(8291);
        filtered->EventFilter = true;
        app->OnCommand(8291);
        filtered->EventFilter = false;
        EXPECT_EQ(app->IsMenuChecked(8291), shown) << "the toolbar's mark";
        EXPECT_EQ(first->Prof.data.ShowToolbar != 0, shown);
    }

    // Printer logging (to a PDF file) is each tab's own.
    snprintf(app->Settings().data.Printer, sizeof app->Settings().data.Printer, "PDF|file:%s",
             dir.file("logged.pdf").c_str());
    EXPECT_TRUE(app->OnCommand(8455));
    ASSERT_TRUE(first->Logging.PrinterLogging());
    EXPECT_TRUE(app->IsMenuChecked(8455));
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    SESSION* second = app->GetCurrentSession();
    ASSERT_NE(second, first);
    EXPECT_FALSE(app->IsMenuChecked(8455)) << "the new tab logs to no printer";
    EXPECT_TRUE(app->OnCommand(8455));
    EXPECT_TRUE(second->Logging.PrinterLogging()) << "the command switches the tab in front on";
    EXPECT_TRUE(first->Logging.PrinterLogging());
    app->OnCommand(8455);
    EXPECT_FALSE(second->Logging.PrinterLogging());
    app->SwitchSession(0);
    EXPECT_TRUE(app->IsMenuChecked(8455)) << "back on the first tab";
    // The toolbar's Printer Log On and Off (kept for when the user shows
    // them) follow too.
    auto* toolbar = dynamic_cast<TOOLBAR*>(APPTESTACCESS::ToolbarPart(*app));
    ASSERT_NE(toolbar, nullptr);
    auto buttonEnabled = [&](uint32_t cmd) {
        for (int i = 0; i < toolbar->GetButtonCount(); ++i)
            if (toolbar->GetButton(i).Command == cmd)
                return toolbar->GetButton(i).Enabled;
        ADD_FAILURE() << cmd << " has no button";
        return false;
    };
    EXPECT_FALSE(buttonEnabled(8456)) << "Printer Log On";
    EXPECT_TRUE(buttonEnabled(8457)) << "Printer Log Off";
    app->OnCommand(8455);
    EXPECT_FALSE(first->Logging.PrinterLogging());
    EXPECT_FALSE(app->IsMenuChecked(8455));

    // A mark set from elsewhere goes back to the front tab's state with
    // the next tick.
    app->MenuCheck(8479, true);
    EXPECT_TRUE(Pump([&] { return !app->IsMenuChecked(8479); }, 5000)) << "no split-screen chat here";
    Close(app);
}

// Close Tab asks first; tabs that closed while it asked do not make it
// close another tab than its own.
TEST_F(AppTest, CloseTabClosesItsOwnTabAfterTheQuestion)
{
    TESTAPP* app = OpenTabs(*this, 3);
    ASSERT_NE(app, nullptr);
    std::vector<SESSION*> const s = appmenustest::Sessions(*app);
    app->SwitchSession(1);
    ASSERT_EQ(app->GetCurrentSession(), s[1]);
    app->Settings().data.SafAskQuit = 1;
    int asked = 0;
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalAlert,
        [&](plat::ModalRequest const&, plat::ModalAnswer& a) {
            // Meanwhile the first tab goes (its program ended, say).
            if (asked++ == 0)
                app->CloseSession(0);
            a.choice = 1;
            return true;
        },
        -1);
    app->ProcessEvent(8424, 0, nullptr);
    plat::RemoveModalResponder(responder);
    app->Settings().data.SafAskQuit = 0;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(appmenustest::Sessions(*app), (std::vector<SESSION*>{s[2]})) << "the tab asked about went, the last one stays";
    Close(app);
}

// A tab's close box asks before it closes a tab, and the other tabs go on
// meanwhile: their threads and scripts find their sessions (the session
// table is not held while the question is up).
TEST_F(AppTest, TheCloseQuestionHoldsNoOtherTab)
{
    TESTAPP* app = OpenTabs(*this, 2);
    ASSERT_NE(app, nullptr);
    std::vector<SESSION*> const s = appmenustest::Sessions(*app);
    app->Settings().data.SafAskQuit = 1;
    int asked = 0;
    bool answered = false;
    std::future<int> other;
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalAlert,
        [&](plat::ModalRequest const&, plat::ModalAnswer& a) {
            ++asked;
            other = std::async(std::launch::async, [&] { return app->GetNumSessions(); });
            answered = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            a.choice = 1;
            return true;
        },
        -1);
    app->HandleTabsbarEvent(1, 0);
    plat::RemoveModalResponder(responder);
    app->Settings().data.SafAskQuit = 0;
    if (other.valid())
        other.wait();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(answered) << "another thread waited for the question's answer";
    EXPECT_EQ(appmenustest::Sessions(*app), (std::vector<SESSION*>{s[1]})) << "the tab asked about went";
    Close(app);
}

// The terminal's context menu holds the menu bar's menus with their own
// parts: the host directory's quick entries call their host from it too.
TEST_F(AppTest, TheContextMenuHasTheQuickEntriesOfTheMenuBar)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    PHONEBOOK& book = app->Hostdir();
    _PHONEBOOK_300 e;
    PHONEBOOK::PrepareEntry(&e);
    wcscpy(e.name, L"Quick host");
    e.qaccess = 1;
    ASSERT_GT(book.Table().StoreAsNew(&e), 0);
    book.IpcEvent(PHONE_IPC_RELOADED, 0);
    app->MakeMenu(true);
    plat::MenuRef holder = nullptr;
    uint32_t const quick = PHONE_MENUID_QUICK + 1;
    ASSERT_GE(app->MenuBar()->GetMenuAndIndexFromID(quick, &holder), 0) << "the menu bar has the entry";
    OFFERED offered;
    Answer(offered, 0);
    app->PopupMenu();
    EXPECT_EQ(offered.Shown, 1);
    int const at = app->ContextMenuRef().GetMenuAndIndexFromID(quick, &holder);
    ASSERT_GE(at, 0) << "so has the context menu";
    EXPECT_TRUE(plat::IsMenuItemEnabled(holder, at + 1));
    Close(app);
}

// Event 8864 (the host directory changed) reads it again: its quick
// entries come to the File menu.
TEST_F(AppTest, AChangedHostDirectoryComesToTheMenu)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    PHONEBOOK& book = app->Hostdir();
    ASSERT_NE(book.Filename()[0], '\0');
    app->MakeMenu(true);
    uint32_t const quick = PHONE_MENUID_QUICK + 1;
    plat::MenuRef holder = nullptr;
    ASSERT_LT(app->MenuBar()->GetMenuAndIndexFromID(quick, &holder), 0);
    _PHONEBOOK_300 e;
    PHONEBOOK::PrepareEntry(&e);
    wcscpy(e.name, L"Changed host");
    e.qaccess = 1;
    ASSERT_GT(book.Table().StoreAsNew(&e), 0);
    book.Save();
    Spin(300);
    app->ProcessEvent(8864, 0, nullptr);
    EXPECT_TRUE(Pump([&] { return app->MenuBar()->GetMenuAndIndexFromID(quick, &holder) >= 0; }, 5000));
    Close(app);
}

// With "close the tab when its connection ends" and not the window: tabs
// whose connections ended together each asked while the others were still
// there, and the last one left stays; with the window setting on, the
// window closes with it. A tab closed meanwhile closes nothing else.
TEST_F(AppTest, TabsWhoseConnectionsEndedTogetherLeaveTheLastOne)
{
    for (bool closeWindow : {false, true}) {
        SCOPED_TRACE(closeWindow);
        TESTAPP* app = OpenTabs(*this, 2);
        ASSERT_NE(app, nullptr);
        std::vector<SESSION*> const s = appmenustest::Sessions(*app);
        app->Settings().data.DisconCloseTab = 0;
        app->Settings().data.DisconCloseWin = 0;
        for (SESSION* x : s)
            ASSERT_TRUE(Pump([&] { return x->CommLayer.Device() && x->CommLayer.QueryOnline() == 1; }, 5000));
        for (SESSION* x : s)
            Type(*x, L"exit\r");
        ASSERT_TRUE(Pump([&] { return s[0]->CommLayer.QueryOnline() == 0 && s[1]->CommLayer.QueryOnline() == 0; },
                         10000));
        ASSERT_EQ(app->GetNumSessions(), 2);
        // Both ended before the window turned to either.
        app->Settings().data.DisconCloseTab = 1;
        app->Settings().data.DisconCloseWin = closeWindow ? 1 : 0;
        app->OnSessionDisconnect(s[0]);
        app->OnSessionDisconnect(s[1]);
        if (closeWindow) {
            EXPECT_TRUE(Pump([&] { return !IsOpen(app); }, 5000)) << "the window closed with its last connection";
            if (IsOpen(app))
                Close(app);
            continue;
        }
        Pump([&] { return !IsOpen(app) || app->GetNumSessions() == 1; }, 5000);
        Spin(300);
        ASSERT_TRUE(IsOpen(app)) << "the last tab stays";
        ASSERT_EQ(app->GetNumSessions(), 1);
        EXPECT_EQ(app->GetSessionPtr(0), s[1]);
        app->HandleTabsbarEvent(2, reinterpret_cast<MSGWORD>(s[0]));
        Spin(300);
        ASSERT_TRUE(IsOpen(app)) << "a tab gone already closes nothing else";
        EXPECT_EQ(app->GetNumSessions(), 1);
        app->Settings().data.DisconCloseTab = 0;
        Close(app);
    }
}

// The window's tick gives the menu bar and the toolbar only the states
// whose sources changed: the tab commands follow the number of tabs, a
// command the administrator turns off meanwhile goes off with the next
// tick, and stays off when the menus are made anew (their new items come
// enabled).
TEST_F(AppTest, CommandStatesFollowTheirSourcesOnTheTick)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    auto* toolbar = dynamic_cast<TOOLBAR*>(APPTESTACCESS::ToolbarPart(*app));
    ASSERT_NE(toolbar, nullptr);
    // The menu bar's state; the toolbar's button, where there is one, agrees.
    auto enabled = [&](int cmd) {
        bool const menu = app->IsMenuEntryEnabled(cmd);
        for (int i = 0; i < toolbar->GetButtonCount(); ++i)
            if (toolbar->GetButton(i).Command == static_cast<uint32_t>(cmd))
                EXPECT_EQ(toolbar->GetButton(i).Enabled, menu) << cmd << ": its toolbar button";
        return menu;
    };
    auto tick = [&] { app->ProcessEvent(8820, 0, nullptr); };
    constexpr int kTabCommands[] = {8422, 8423, 8440};

    tick();
    for (int cmd : kTabCommands)
        EXPECT_FALSE(enabled(cmd)) << cmd << " with one tab";
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    for (int round = 0; round < 2; ++round) { // the second: nothing changed
        tick();
        for (int cmd : kTabCommands)
            EXPECT_TRUE(enabled(cmd)) << cmd << " with two tabs, tick " << round;
    }

    ADMINOPTS& admin = app->Admin();
    std::vector<int32_t> const kept(std::begin(admin.DisabledCommands), std::end(admin.DisabledCommands));
    admin.DisabledCommands[0] = 8440;
    admin.DisabledCommands[1] = 0;
    tick();
    EXPECT_FALSE(enabled(8440)) << "turned off by the administrator";
    EXPECT_TRUE(enabled(8422));
    app->MenuBar()->EnableMenuItem(8440, 1);
    app->MakeMenu(true);
    EXPECT_FALSE(enabled(8440)) << "the menus made anew";

    std::copy(kept.begin(), kept.end(), std::begin(admin.DisabledCommands));
    Close(app);
}
