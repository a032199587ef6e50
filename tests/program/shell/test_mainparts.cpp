// The main window's parts offscreen: the menus of the layouts in both
// languages and what their commands do, command states that follow the
// session, the toolbar, the status line and its lights, the title from its
// template, and the window's helpers.
#include "tests/program/shell/appfixture.h"
#include "tests/support/testutil.h"

#include "program/shell/miscclasses.h"
#include "program/shell/status.h"
#include "program/shell/toolbar.h"
#include "program/session/sessionrunner.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/testinput.h"
#include "platform/events/windows.h"
#include "platform/menus/menus.h"
#include "platform/nibs/nib.h"
#include "platform/services/folders.h"
#include "platform/services/resources.h"
#include "velmot/core/osys.h"
#include "velmot/core/registry.h"
#include "velmot/gui/helpfile.h"
#include "velmot/gui/windialog.h"
#include "velmot/gui/winkeys.h"
#include "velmot/gui/winmenu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace apptest {
namespace {

constexpr CONTROLID Push(int n)
{
    return CONTROLID{plat::FourCC("PUSH"), n};
}

// Every command number the window's menus, toolbar, status line and tab
// menu deal in.
constexpr int kPartCommands[] = {
    8030, 8045, 8115, 8116, 8125, 8140, 8141, 8155, 8160, 8200, 8210, 8220, 8221, 8223, 8230, 8235, 8240,
    8250, 8255, 8270, 8280, 8281, 8285, 8287, 8288, 8290, 8291, 8292, 8293, 8294, 8295, 8352, 8355, 8360,
    8365, 8367, 8370, 8375, 8380, 8381, 8382, 8383, 8390, 8392, 8393, 8394, 8395, 8410, 8420, 8421, 8422,
    8423, 8424, 8425, 8426, 8440, 8450, 8455, 8470, 8471, 8475, 8478, 8479, 8482, 8484, 8486, 8487, 8488,
    8490, 8499, 8516, 8517, 8518, 8519, 8899, 9001, 9004, 9007, 9009, 9010, 9012, 9013, 9014, 9015, 9016,
    9017, 9019, 9020, 9021, 9022, 9023, 9024, 9025, 9050, 9051, 9052, 9053, 9054, 9055,
};

// The commands of the menus that work in this program; every other one
// must be disabled with a reason.
const std::set<int> kWorking = {
    8155, 8160, 8215, 8220, 9011, 8291, 8292, 8293, 8294, 8295, 8382, 8383, 8410, 8420, 8421, 8422, 8423, 8424, 8425, 8426,
    8440, 8450, 8482, 8484, 8486, 8490, 8499, 8899, 9001, 9009, 9010, 9013, 9016, 9017, 9055,
    // The session log, the capture buffer and its viewer, printer logging.
    8030, 8031, 8045, 8060, 8078, 8390, 8391, 8392, 8393, 8394, 8395, 8396, 8455, 8456, 8457,
    // File transfers and sending a text file.
    8516, 8517, 8518, 8519,
    // Copying and pasting.
    8352, 8355, 8360, 8365, 8367, 8370, 8375,
    // The translation table, toolbar and key map editors, the split-screen
    // chat.
    8221, 8222, 8223, 8479,
    // Quick connect, the host-directory window and dialling (the next
    // queued entry, the connect dialog), the connect clock, the automatic
    // login's watch.
    8200, 8380, 8381, 8115, 8116, 8475,
    // The snippets window.
    8478,
    // The session profile editor on its pages.
    8230, 8235, 8240, 8250, 8255, 8270, 8280, 8281, 8285, 8287, 8288,
    // The scroll-back viewer in place and in its frame, and its find.
    8487, 8488, 8210,
    // The Script menu: run, stop, edit and scramble a REXX script.
    8125, 8140, 8141, 8150,
    // Learning a login.
    8470, 8471,
    // The Help menu's topics: each has its page in the help book.
    9004, 9007, 9012, 9014, 9015, 9019, 9020, 9021, 9022, 9023, 9024, 9025, 9050, 9051, 9052, 9053, 9054,
};

struct MENUITEM {
    int Command;
    std::string Text;
};

void Collect(plat::NibModel const& model, plat::NibMenu const& menu, std::vector<MENUITEM>& out)
{
    for (plat::NibMenuItem const& item : menu.items) {
        if (item.separator)
            continue;
        if (item.command)
            out.push_back(MENUITEM{static_cast<int>(item.command), item.text});
        if (item.submenu)
            Collect(model, *item.submenu, out);
        else if (!item.submenuName.empty())
            Collect(model, model.menus.at(item.submenuName), out);
    }
}

// The items of the window's menu bar, the Help menu's topics, the profile
// pages' menu and the tab menu.
std::vector<MENUITEM> LayoutItems()
{
    plat::NibModel const model = plat::LoadNibFolder(plat::ResourcesFolder() + "/nibs");
    std::vector<MENUITEM> items;
    for (std::string const& name : model.menubars.at("IDW_MAINWIN").names)
        Collect(model, model.menus.at(name), items);
    for (char const* name : {"IDM_HELPTOPICS", "IDM_POPUP_OPT", "IDM_TABSMENU"})
        Collect(model, model.menus.at(name), items);
    return items;
}

std::map<std::string, std::string> Strings(std::string const& lang)
{
    std::map<std::string, std::string> all;
    for (char const* table : {"Localizable", "App", "Layouts"}) {
        std::ifstream in(plat::ResourcesFolder() + "/" + lang + ".lproj/" + table + ".strings");
        std::stringstream text;
        text << in.rdbuf();
        for (auto const& [key, value] : plat::ParseStringTable(text.str()).entries)
            all.emplace(key, value);
    }
    return all;
}

bool Enabled(APP& app, int cmd)
{
    return app.MenuBar() && app.MenuBar()->IsMenuItemEnabled(static_cast<uint32_t>(cmd));
}

bool Reached(TESTAPP& app, int cmd)
{
    for (auto const& e : app.Events)
        if (e.Event == cmd)
            return true;
    return false;
}

class MainPartsTest : public AppTest {};

// ---------------------------------------------------------------------------
// Menus and commands

TEST_F(MainPartsTest, EveryCommandIsInTheLayoutsWithTextsInBothLanguages)
{
    std::vector<MENUITEM> const items = LayoutItems();
    std::set<int> ids;
    for (MENUITEM const& i : items)
        ids.insert(i.Command);
    for (int cmd : kPartCommands)
        EXPECT_TRUE(ids.count(cmd)) << cmd << " is in no menu";
    auto const en = Strings("en");
    auto const de = Strings("de");
    for (MENUITEM const& i : items) {
        if (i.Command == 2000)
            continue; // the colour menu's placeholder, replaced by the colours
        std::string const id = plat::NibTextValue(i.Text);
        ASSERT_FALSE(id.empty()) << i.Command << " has a text of its own instead of a string: " << i.Text;
        EXPECT_TRUE(en.count(id)) << id << " (English)";
        EXPECT_TRUE(de.count(id)) << id << " (German)";
    }
    for (char const* id : {"IDS_CMDQUIT", "IDS_CMDCLOSETAB", "IDS_CMDCLIPCOPYSCREEN", "IDS_ONOFFSTARTEND",
                           "IDS_STATUSFLAGS", "IDS_LED_TOOLTIPS", "IDS_START_PROGRAM_FAILED", "IDS_END"}) {
        EXPECT_TRUE(en.count(id)) << id;
        EXPECT_TRUE(de.count(id)) << id;
    }
    EXPECT_EQ(plat::LoadNibFolder(plat::ResourcesFolder() + "/nibs").menubars.count("IDM_MAINMENU2"), 1u);
}

TEST_F(MainPartsTest, EachCommandWorksOrIsDisabledWithItsReason)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    app->UpdateToolbarAndMenu(true);
    std::set<int> seen;
    for (MENUITEM const& item : LayoutItems()) {
        int const cmd = item.Command;
        if (cmd > 32766 || cmd == 2000 || cmd == 8894 || !seen.insert(cmd).second)
            continue;
        char const* reason = app->CommandUnavailable(cmd);
        if (kWorking.count(cmd)) {
            EXPECT_EQ(reason, nullptr) << cmd << ": " << reason;
            continue;
        }
        ASSERT_NE(reason, nullptr) << cmd << " neither works nor says why";
        EXPECT_GT(strlen(reason), 10u) << cmd;
        plat::MenuRef holder = nullptr;
        int const index = app->MenuBar()->GetMenuAndIndexFromID(static_cast<uint32_t>(cmd), &holder);
        if (index >= 0) {
            EXPECT_FALSE(Enabled(*app, cmd)) << cmd << " (" << reason << ") shows enabled";
            EXPECT_EQ(std::string(STRING(plat::GetMenuItemHelpText(holder, index + 1)).Buf()),
                      std::string("Not available: ") + reason)
                << cmd << ": the item says why";
            app->Events.clear();
            app->OnCommand(static_cast<uint32_t>(cmd));
            EXPECT_FALSE(Reached(*app, cmd)) << cmd << " ran although disabled";
        }
    }
    // The items the set-up takes out.
    plat::MenuRef holder = nullptr;
    EXPECT_LT(app->MenuBar()->GetMenuAndIndexFromID(8215, &holder), 0);
    EXPECT_LT(app->MenuBar()->GetMenuAndIndexFromID(8222, &holder), 0);
    EXPECT_LT(app->MenuBar()->GetMenuAndIndexFromID(9011, &holder), 0);
    Close(app);
}

// The editors and windows the administrator switched off (administrator
// file or /RESTRICT) show disabled with the reason, and their commands do
// not run; switched on again they come back.
TEST_F(MainPartsTest, WhatTheAdministratorSwitchedOffShowsDisabledWithItsReason)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    ADMINOPTS& admin = app->Admin();
    struct {
        signed char ADMINOPTS::*Flag;
        std::vector<int> Commands;
    } const cases[] = {
        {&ADMINOPTS::DisableProgramSettings, {8220}},
        {&ADMINOPTS::DisableSessionProfile, {8230, 8235, 8285, 8288}},
        {&ADMINOPTS::DisableHostDirectory, {8380}},
    };
    for (auto const& c : cases) {
        admin.*c.Flag = 1;
        app->UpdateToolbarAndMenu(true);
        for (int cmd : c.Commands) {
            EXPECT_FALSE(Enabled(*app, cmd)) << cmd;
            plat::MenuRef holder = nullptr;
            int const index = app->MenuBar()->GetMenuAndIndexFromID(static_cast<uint32_t>(cmd), &holder);
            ASSERT_GE(index, 0) << cmd;
            EXPECT_EQ(std::string(STRING(plat::GetMenuItemHelpText(holder, index + 1)).Buf()),
                      "Not available: the administrator has switched it off")
                << cmd;
            app->Events.clear();
            EXPECT_FALSE(app->OnCommand(static_cast<uint32_t>(cmd))) << cmd;
            EXPECT_FALSE(Reached(*app, cmd)) << cmd;
        }
        admin.*c.Flag = 0;
        app->UpdateToolbarAndMenu(true);
        for (int cmd : c.Commands)
            EXPECT_TRUE(Enabled(*app, cmd)) << cmd << " comes back";
    }
    Close(app);
}

TEST_F(MainPartsTest, ARouteOfTheSessionMakesItsCommandsAvailable)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    EXPECT_EQ(app->CommandUnavailable(8470), nullptr) << "the tab's session learns logins by its own route";
    int calls = 0;
    s->SetEventRoute(8470, 8471, [&](SESSION&, int, int, char const*) { return ++calls; });
    EXPECT_EQ(app->CommandUnavailable(8470), nullptr);
    app->UpdateToolbarAndMenu(true);
    EXPECT_TRUE(Enabled(*app, 8470));
    plat::MenuRef holder = nullptr;
    int const index = app->MenuBar()->GetMenuAndIndexFromID(8470, &holder);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(plat::GetMenuItemHelpText(holder, index + 1).IsNull()) << "no reason left";
    EXPECT_TRUE(app->OnCommand(8470));
    Pump([&] { return calls > 0; }, 10000);
    EXPECT_EQ(calls, 1);
    Close(app);
}

// The scroll-back viewer's entries: open while lines are stored and no
// viewer is shown (in place or framed), enabled again when it closes.
TEST_F(MainPartsTest, ScrollbackEntriesFollowTheViewer)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    std::wstring lines;
    for (int i = 0; i < 80; ++i)
        lines += L"stored line " + std::to_wstring(i) + L"\r\n";
    s->Screen.conputws(lines.c_str(), long(lines.size()));
    ASSERT_GT(s->Scrollback.QueryFilled(), 0);
    auto entries = [&] {
        app->UpdateToolbarAndMenu(false);
        return std::to_string(Enabled(*app, 8488)) + std::to_string(Enabled(*app, 8210)) +
               std::to_string(Enabled(*app, 8487));
    };
    EXPECT_EQ(entries(), "111");
    struct {
        int open, close;
    } const viewers[] = {{8210, 8212}, {8488, 8489}};
    for (auto const& v : viewers) {
        s->ProcessEvent(v.open, 10, nullptr);
        ASSERT_NE(s->ScrollbackViewer(), nullptr) << v.open;
        EXPECT_EQ(entries(), "001") << v.open;
        s->ProcessEvent(v.close, 0, nullptr);
        EXPECT_EQ(s->ScrollbackViewer(), nullptr) << v.close;
        EXPECT_EQ(entries(), "111") << v.close;
    }
    Close(app);
}

TEST_F(MainPartsTest, TransferCommandsFollowTheEmulationAndProtocol)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    app->UpdateToolbarAndMenu(true);
    EXPECT_TRUE(Enabled(*app, 8518));
    EXPECT_TRUE(Enabled(*app, 8517));
    // Block-mode emulations send no text files; transfers only with
    // protocol 6.
    s->Prof.data.ActiveEmulation = 11;
    s->Prof.data.ActiveTransfer = 6;
    app->UpdateToolbarAndMenu(false);
    EXPECT_TRUE(Enabled(*app, 8518));
    EXPECT_FALSE(Enabled(*app, 8517));
    s->Prof.data.ActiveTransfer = 2;
    app->UpdateToolbarAndMenu(false);
    EXPECT_FALSE(Enabled(*app, 8518));
    EXPECT_FALSE(Enabled(*app, 8519));
    Close(app);
}

TEST_F(MainPartsTest, StatesFollowTheSessionAndTheAdministrator)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_TRUE(Pump([&] { return s->CommLayer.Device() && s->CommLayer.QueryOnline() == 1; }, 5000));
    app->UpdateToolbarAndMenu(true);
    EXPECT_TRUE(Enabled(*app, 8382)) << "connected: disconnect";
    EXPECT_FALSE(Enabled(*app, 8422)) << "one tab: no next tab";
    // The next queued entry: only with one in the queue, and not while
    // online.
    EXPECT_FALSE(Enabled(*app, 8200)) << "nothing queued";
    s->DialQueue.AddEntry(524, 0);
    app->UpdateToolbarAndMenu(false);
    EXPECT_FALSE(Enabled(*app, 8200)) << "online";
    s->CommLayer.Disconnect();
    ASSERT_TRUE(Pump([&] { return s->CommLayer.QueryOnline() == 0; }, 5000));
    app->UpdateToolbarAndMenu(false);
    EXPECT_TRUE(Enabled(*app, 8200)) << "offline with an entry queued";
    s->DialQueue.Clear();
    app->UpdateToolbarAndMenu(false);
    EXPECT_FALSE(Enabled(*app, 8200));
    s->CommLayer.Connect("localhost");
    ASSERT_TRUE(Pump([&] { return s->CommLayer.QueryOnline() == 1; }, 5000));
    app->UpdateToolbarAndMenu(false);
    // With one tab the File menu does not name "Close Window" twice.
    EXPECT_EQ(std::string(app->MenuBar()->GetMenuItemText(8424, false).Buf()), "Close Tab");
    EXPECT_EQ(std::string(app->MenuBar()->GetMenuItemText(8899, false).Buf()), "Close Window");

    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    app->UpdateToolbarAndMenu(false);
    EXPECT_TRUE(Enabled(*app, 8422));
    EXPECT_EQ(std::string(app->MenuBar()->GetMenuItemText(8424, false).Buf()), "Close Tab");

    // The capture switch: its check mark and the status line's box.
    SESSION* now = app->GetCurrentSession();
    now->Prof.data.CaptStatus = 2;
    app->UpdateStatusbar(false);
    EXPECT_TRUE(app->IsMenuChecked(8030));
    EXPECT_EQ(app->Statusline()->CaptureSwitchValue(), 1);
    now->Prof.data.CaptStatus = 1;
    app->UpdateStatusbar(false);
    EXPECT_FALSE(app->IsMenuChecked(8030));
    EXPECT_EQ(app->Statusline()->CaptureSwitchValue(), 2) << "mixed";

    // What the administrator disabled stays so, in the menu and the toolbar.
    app->Admin().DisabledCommands[0] = 8382;
    app->Admin().DisabledCommands[1] = 0;
    app->UpdateToolbarAndMenu(true);
    EXPECT_FALSE(Enabled(*app, 8382));
    app->Events.clear();
    EXPECT_FALSE(app->OnCommand(8382)) << "a disabled item's command is ignored";
    EXPECT_FALSE(Reached(*app, 8382));
    app->Settings().data.SafAskHangup = 0;
    app->DoCommand(8382, 0, reinterpret_cast<MSGWORD>(SESSION::NOQUESTION));
    EXPECT_TRUE(Reached(*app, 8382)) << "DoCommand runs it";
    app->Admin().DisabledCommands[0] = 0;

    // Offline: nothing to disconnect.
    ASSERT_TRUE(Pump([&] { return now->CommLayer.QueryOnline() != 1; }, 5000));
    app->UpdateToolbarAndMenu(false);
    EXPECT_FALSE(Enabled(*app, 8382));
    Close(app);
}

// The Command shortcuts are typed as Ctrl+Shift (Super as a second
// binding), the tabs switch with Ctrl+PgUp/PgDn, and the menus show the
// keys as they are typed; a key map entry on a shortcut's keys takes them.
TEST_F(MainPartsTest, ShortcutsAreCtrlShiftAndGiveWayToTheKeyMap)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    MENU* bar = app->MenuBar();
    ASSERT_NE(bar, nullptr);
    struct ROW {
        int Command;
        int Key;
        bool Virtual;
        uint32_t Modifiers;
        char const* Shown;
    } const rows[] = {
        {8424, 'W', false, MENUMOD_COMMAND, "Ctrl+Shift+W"},
        {8421, 'T', false, MENUMOD_COMMAND, "Ctrl+Shift+T"},
        {8420, 'N', false, MENUMOD_COMMAND, "Ctrl+Shift+N"},
        {8899, 'W', false, MENUMOD_COMMAND | MENUMOD_OPTION, "Ctrl+Alt+Shift+W"},
        {8422, 34, true, MENUMOD_CONTROL | MENUMOD_TAKEN, "Ctrl+PgDown"},
        {8423, 33, true, MENUMOD_CONTROL | MENUMOD_TAKEN, "Ctrl+PgUp"},
        {8499, 35, true, MENUMOD_CONTROL, "Ctrl+End"},
        {8440, 27, true, MENUMOD_SHIFT | MENUMOD_TAKEN, "Shift+Esc"},
        {8293, 'C', false, MENUMOD_COMMAND | MENUMOD_OPTION, "Ctrl+Alt+Shift+C"},
        {8367, 'F', false, MENUMOD_COMMAND | MENUMOD_OPTION, "Ctrl+Alt+Shift+F"},
        {8352, 'C', false, MENUMOD_COMMAND, "Ctrl+Shift+C"},
        {8355, 'V', false, MENUMOD_COMMAND, "Ctrl+Shift+V"},
    };
    for (ROW const& r : rows) {
        SCOPED_TRACE(r.Command);
        int key = 0;
        bool isVirtual = false;
        uint32_t modifiers = 0;
        ASSERT_TRUE(bar->GetMenuItemShortcut(r.Command, &key, &isVirtual, &modifiers));
        EXPECT_EQ(key, r.Key);
        EXPECT_EQ(isVirtual, r.Virtual);
        EXPECT_EQ(modifiers, r.Modifiers);
        plat::MenuRef holder = nullptr;
        int const index = bar->GetMenuAndIndexFromID(static_cast<uint32_t>(r.Command), &holder);
        ASSERT_GE(index, 0);
        EXPECT_EQ(plat::MenuItemShortcutText(holder, index + 1), r.Shown);
    }
    // Every shortcut the menus show is typed without Super.
    for (MENUITEM const& item : LayoutItems()) {
        plat::MenuRef holder = nullptr;
        int const index = bar->GetMenuAndIndexFromID(static_cast<uint32_t>(item.Command), &holder);
        if (index >= 0) {
            EXPECT_EQ(plat::MenuItemShortcutText(holder, index + 1).find("Super"), std::string::npos)
                << item.Command << " " << item.Text;
        }
    }
    int key = 0;
    bool isVirtual = false;
    uint32_t modifiers = 0;
    for (int transfer : {8518, 8519})
        EXPECT_FALSE(bar->GetMenuItemShortcut(transfer, &key, &isVirtual, &modifiers) && key != 0)
            << transfer << ": Ctrl+PgUp and Ctrl+PgDn switch the tabs";

    // A key map entry on Ctrl+Shift+F or Super+F takes the key from "Find in
    // Scroll-back"; one on Ctrl+F does not (Ctrl+F types its control code).
    SESSION* s = app->GetCurrentSession();
    KEYMAPPER::KEYDEF& entry = s->Keymap.Table[0];
    struct TAKE {
        uint32_t Flags;
        bool Takes;
    } const takes[] = {
        {KEYMAPPER::FLAG_CMD, true},
        {KEYMAPPER::FLAG_CTRL | KEYMAPPER::FLAG_SHIFT, true},
        {KEYMAPPER::FLAG_CTRL, false},
    };
    for (TAKE const& t : takes) {
        SCOPED_TRACE(t.Flags);
        entry.Keycode = 0x46u << 8 | 0x21u;
        entry.Flags = t.Flags | KEYMAPPER::FLAG_IGNORENUM | KEYMAPPER::FLAG_IGNORESCROLL;
        wcscpy(entry.Remap, L"find");
        s->Keymap.UpdateMainMenuShortcuts();
        key = 0;
        bool const shortcut = bar->GetMenuItemShortcut(8487, &key, &isVirtual, &modifiers) && key != 0;
        EXPECT_EQ(shortcut, !t.Takes);
        EXPECT_TRUE(bar->GetMenuItemShortcut(8424, &key, &isVirtual, &modifiers) && key == 'W');
    }
    entry = KEYMAPPER::KEYDEF{};
    s->Keymap.UpdateMainMenuShortcuts();

    // The standard key map types Copy and Send Clipboard on the Edit menu's
    // own keys: the menu goes on showing them.
    std::string const standard =
        testutil::ReadFile(testutil::SourceDir() + "/../resources/newuserprofile_english/Options/Standard.qky");
    ASSERT_EQ(s->Keymap.ReadText(standard.data(), standard.size()), 3);
    s->Keymap.UpdateMainMenuShortcuts();
    for (auto const& [command, shown] : {std::pair{8352, "Ctrl+Shift+C"}, std::pair{8355, "Ctrl+Shift+V"}}) {
        plat::MenuRef holder = nullptr;
        int const index = bar->GetMenuAndIndexFromID(static_cast<uint32_t>(command), &holder);
        ASSERT_GE(index, 0);
        EXPECT_EQ(plat::MenuItemShortcutText(holder, index + 1), shown) << command;
    }
    s->Keymap.Clear();
    s->Keymap.UpdateMainMenuShortcuts();
    Close(app);
}

// The shortcuts from the keyboard as a user types them: Ctrl+Shift and
// Super open tabs, Ctrl+PgUp/PgDn switch them, Ctrl alone stays the
// terminal's (the key map's entries coming first is seen under X11).
TEST_F(MainPartsTest, TheShortcutsWorkFromTheKeyboard)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    plat::WindowRef const window = app->GetWindow();
    using plat::testinput::PressKey;
    ASSERT_EQ(PressKey(window, 'T', plat::kModControl | plat::kModShift), plat::kNoErr);
    EXPECT_EQ(app->GetNumSessions(), 2) << "Ctrl+Shift+T";
    ASSERT_EQ(PressKey(window, 'T', plat::kModCommand), plat::kNoErr);
    EXPECT_EQ(app->GetNumSessions(), 3) << "Super+T";
    std::vector<SESSION*> tabs;
    for (int i = 0; i < 3; ++i)
        tabs.push_back(app->GetSessionPtr(i));
    EXPECT_EQ(app->GetCurrentSession(), tabs[2]);
    PressKey(window, plat::kVkPrior, plat::kModControl);
    EXPECT_EQ(app->GetCurrentSession(), tabs[1]) << "Ctrl+PgUp";
    PressKey(window, plat::kVkNext, plat::kModControl);
    EXPECT_EQ(app->GetCurrentSession(), tabs[2]) << "Ctrl+PgDn";
    PressKey(window, 'T', plat::kModControl);
    EXPECT_EQ(app->GetNumSessions(), 3) << "Ctrl+T belongs to the terminal";

    // Super+1 to Super+9 go to the first nine tabs ("DoTabsKeyShortcuts");
    // a digit without its tab does nothing.
    ASSERT_TRUE(app->Settings().data.DoTabsKeyShortcuts);
    struct {
        char Digit;
        int Tab;
    } const digits[] = {{'1', 0}, {'3', 2}, {'2', 1}, {'9', 1}};
    for (auto const& d : digits) {
        SCOPED_TRACE(d.Digit);
        ASSERT_EQ(PressKey(window, static_cast<uint32_t>(d.Digit), plat::kModCommand), plat::kNoErr);
        EXPECT_TRUE(Pump([&] { return app->GetCurrentSession() == tabs[static_cast<size_t>(d.Tab)]; }, 3000));
    }
    EXPECT_EQ(app->GetNumSessions(), 3);

    Close(app);
}

// Shift+Esc opens the overview of the tabs, but in a tab whose terminal has
// the key for one of its own (the 3270's Clear, the 5250's System Request)
// the shortcut gives way while that tab is in front: the overview is then
// reached from its menu.
TEST_F(MainPartsTest, ShiftEscapeGivesWayToABlockModeTerminal)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    MENU* bar = app->MenuBar();
    ASSERT_NE(bar, nullptr);
    auto shiftEscape = [&] {
        int key = 0;
        bool isVirtual = false;
        uint32_t modifiers = 0;
        return bar->GetMenuItemShortcut(8440, &key, &isVirtual, &modifiers) && key == 27 && isVirtual &&
               modifiers == (MENUMOD_SHIFT | MENUMOD_TAKEN);
    };
    SESSION* block = app->GetCurrentSession();
    app->UpdateToolbarAndMenu(false);
    EXPECT_TRUE(shiftEscape()) << "a local shell's tab";
    block->Prof.data.ActiveEmulation = EMULATION::ID_IBM3270;
    ASSERT_EQ(block->EmuLayer.SetEmulation(EMULATION::ID_IBM3270, 1), 1);
    ASSERT_EQ(block->EmuLayer.CurrentId(), EMULATION::ID_IBM3270);
    app->UpdateToolbarAndMenu(false);
    EXPECT_FALSE(shiftEscape()) << "the 3270 tab in front";
    plat::MenuRef holder = nullptr;
    EXPECT_GE(bar->GetMenuAndIndexFromID(8440, &holder), 0) << "the menu still offers the overview";

    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    app->UpdateToolbarAndMenu(false);
    EXPECT_TRUE(shiftEscape()) << "another tab in front";
    app->SwitchSession(0);
    app->UpdateToolbarAndMenu(false);
    EXPECT_FALSE(shiftEscape()) << "the 3270 tab in front again";

    // The key itself: it reaches the 3270 terminal (Clear), and the
    // overview does not open.
    using plat::testinput::PressKey;
    ASSERT_EQ(PressKey(app->GetWindow(), plat::kVkEscape, plat::kModShift), plat::kNoErr);
    Spin(200);
    EXPECT_FALSE(app->HasThumbnails());
    app->SwitchSession(1);
    app->UpdateToolbarAndMenu(false);
    ASSERT_EQ(PressKey(app->GetWindow(), plat::kVkEscape, plat::kModShift), plat::kNoErr);
    EXPECT_TRUE(Pump([&] { return app->HasThumbnails(); }, 3000)) << "Shift+Esc in the other tab";
    app->ShowThumbnails(0, 0);
    Close(app);
}

TEST_F(MainPartsTest, HelpTopicsAndToggles)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    // The desktop's opener is a fake one that notes what it opens.
    testutil::TempDir dir;
    std::string const log = dir.file("opened");
    testutil::WriteFile(dir.file("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + log + "\"\n");
    chmod(dir.file("xdg-open").c_str(), 0755);
    std::string const oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
    // Every topic of the Help menu has its page; one the book does not
    // declare (taken out of the topic list here) cannot be chosen.
    for (int cmd = 9001; cmd <= 9055; ++cmd) {
        if (APP::HelpTopicOfCommand(cmd)) {
            EXPECT_EQ(app->CommandUnavailable(cmd), nullptr) << cmd << " " << APP::HelpTopicOfCommand(cmd);
        }
    }
    EXPECT_EQ(app->CommandUnavailable(9001), nullptr) << "the contents";
    {
        STRINGARRAY& topics = HELPFILE::GetInstance()->Topics;
        STRINGARRAY const kept = topics;
        for (int i = topics.NumItems() - 1; i >= 0; --i)
            if (strcasecmp(topics[i]->Buf(), "HLP_REXX") == 0)
                topics.DeleteItem(i);
        EXPECT_NE(app->CommandUnavailable(9004), nullptr);
        EXPECT_EQ(app->CommandUnavailable(9013), nullptr);
        topics = kept;
    }
    EXPECT_EQ(app->CommandUnavailable(9004), nullptr);
    app->Events.clear();
    EXPECT_EQ(app->DoCommand(9019, 0, 0), 0) << "the REXX reference answers 0";
    EXPECT_TRUE(app->Events.empty()) << "help topics do not reach the event layer";
    EXPECT_TRUE(Pump([&] { return testutil::ReadFile(log).find("#HLP_REXXREF") != std::string::npos; }, 5000))
        << testutil::ReadFile(log);

    // The Help menu offers only topics with a page, the shortcuts once (the
    // menu's own item shows them), and the About item names the program.
    plat::MenuRef help = app->MenuBar()->GetHelpMenu();
    ASSERT_NE(help, nullptr);
    std::map<uint32_t, int> offered;
    int enabledWithoutPage = 0;
    for (int i = 1; i <= plat::CountMenuItems(help); ++i) {
        uint32_t const cmd = plat::GetMenuItemCommand(help, i);
        ++offered[cmd];
        if (cmd >= 9001 && cmd <= 9055 && cmd != 9009 && app->CommandUnavailable(static_cast<int>(cmd)))
            ++enabledWithoutPage;
    }
    EXPECT_EQ(enabledWithoutPage, 0) << "no help item that opens nothing";
    // Each topic is offered once, but Getting Started (the window's own
    // first-start page) and the shortcuts (the Help menu's own item).
    for (int cmd = 9001; cmd <= 9055; ++cmd) {
        if (APP::HelpTopicOfCommand(cmd) && cmd != 9011 && cmd != 9017) {
            EXPECT_EQ(offered[static_cast<uint32_t>(cmd)], 1) << cmd << " " << APP::HelpTopicOfCommand(cmd);
        }
    }
    EXPECT_EQ(offered[9010], 1) << "Quick Start";
    EXPECT_EQ(offered[9017], 0) << "the shortcuts are the Help menu's own item";
    EXPECT_EQ(offered[plat::FourCC("HKEY")], 1);
    EXPECT_EQ(offered[9009], 1) << "About";
    EXPECT_EQ(app->CommandUnavailable(9009), nullptr);

    // The About box: name, version and architecture, the build's date, the
    // copyright of this year; its button opens the page on the software
    // used (through the desktop's opener, a fake one here).
    std::map<int, std::string> texts;
    bool hiddenButtons = false;
    uint64_t const about = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            auto* d = dynamic_cast<DIALOG*>(DARWINDOW::GetThisFromWindowRef(r.window));
            if (!d)
                return false;
            for (int i = 1; i <= 3; ++i)
                texts[i] = d->GetControlText(CONTROLID{plat::FourCC("STAT"), i}).Buf();
            CONTROL push0(d->GetClientParent(), CONTROLID{plat::FourCC("PUSH"), 0});
            CONTROL push2(d->GetClientParent(), CONTROLID{plat::FourCC("PUSH"), 2});
            CONTROL push1(d->GetClientParent(), CONTROLID{plat::FourCC("PUSH"), 1});
            hiddenButtons = !push0.IsVisible() && !push2.IsVisible() && push1.IsVisible();
            d->Dismiss(plat::FourCC("PUSI"));
            return true;
        },
        1);
    EXPECT_TRUE(app->OnCommand(9009));
    plat::RemoveModalResponder(about);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(texts[1], std::string(gTermName) + " (x86-64)");
    EXPECT_NE(texts[1].find("6.44"), std::string::npos);
    EXPECT_EQ(texts[2], gCompiled);
    time_t const now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    EXPECT_NE(texts[3].find(std::to_string(local.tm_year + 1900)), std::string::npos) << texts[3];
    EXPECT_TRUE(hiddenButtons) << "PUSH 0 and PUSH 2 hidden, PUSH 1 shown";
    EXPECT_TRUE(Pump([&] { return testutil::ReadFile(log).find("HLP_SOFTWARECOPYRIGHT") != std::string::npos; },
                     5000))
        << testutil::ReadFile(log);

    // A toggle turns its check mark over and hands the new state on.
    bool const before = app->IsMenuChecked(8295);
    app->Events.clear();
    app->DoCommand(8295, 0, 0);
    bool const after = app->IsMenuChecked(8295);
    std::vector<TESTAPP::EVENT> const events = app->Events;
    // The scroll bar's toggle is kept in the standard profile: turned back
    // before anything is checked, the windows of later tests start as they
    // would have whatever fails here.
    app->DoCommand(8295, 0, 0);
    EXPECT_EQ(app->IsMenuChecked(8295), before);
    EXPECT_NE(after, before);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Event, 8295);
    EXPECT_EQ(events.back().Parm, before ? 0 : 1);
    Close(app);
}

// ---------------------------------------------------------------------------
// Toolbar

// The quick start opens once per user, at the first start, through the
// desktop's opener (a fake one here); the program setting "NoInitialHelp"
// keeps it shut and leaves the once for later. Without an opener it is
// left out without a word.
TEST_F(MainPartsTest, TheQuickStartOpensOnceAtTheFirstStart)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    REGISTRY once(REGISTRY::CURRENT_USER, "Software\\Tarvo\\",
                  (std::string(OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY").Buf()) + "\\ShowOnce").c_str(),
                  REGISTRY::READWRITE);
    testutil::TempDir dir;
    std::string const log = dir.file("opened");
    testutil::WriteFile(dir.file("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + log + "\"\n");
    chmod(dir.file("xdg-open").c_str(), 0755);
    std::string const oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
    auto opened = [&] { return testutil::ReadFile(log); };

    once.DeleteValue("InitialHelpWindow");
    app->Settings().data.NoInitialHelp = 1;
    EXPECT_FALSE(app->ShowInitialHelp());
    DWORD value = 0;
    EXPECT_FALSE(once.Read("InitialHelpWindow", &value)) << "the setting leaves the once for later";

    app->Settings().data.NoInitialHelp = 0;
    EXPECT_TRUE(app->ShowInitialHelp());
    EXPECT_TRUE(Pump([&] { return opened().find("#HLP_QUICKSTART") != std::string::npos; }, 5000)) << opened();
    EXPECT_TRUE(once.Read("InitialHelpWindow", &value));
    EXPECT_EQ(value, 1u);
    EXPECT_FALSE(app->ShowInitialHelp()) << "once";
    TESTAPP* second = Open();
    ASSERT_NE(second, nullptr);
    Close(second);
    Spin(300);
    std::string const all = opened();
    EXPECT_EQ(all.find("#HLP_QUICKSTART"), all.rfind("#HLP_QUICKSTART")) << "a later window opens nothing: " << all;

    // No opener on the path: nothing is said, nothing opens.
    once.DeleteValue("InitialHelpWindow");
    setenv("PATH", dir.file("nothing-here").c_str(), 1);
    {
        ALERTS said(1);
        EXPECT_FALSE(app->ShowInitialHelp());
        EXPECT_TRUE(said.Texts.empty()) << said.Texts.front();
    }
    setenv("PATH", oldPath.c_str(), 1);
    once.Write("InitialHelpWindow", static_cast<DWORD>(1));
    Close(app);
}

TEST_F(MainPartsTest, ToolbarButtonsClustersLabelsAndStates)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    TOOLBAR toolbar(*app);
    ASSERT_EQ(toolbar.NumEntries(), 42);
    EXPECT_EQ(toolbar.GetButtonCount(), 42) << "8450 and 8455 add no button";
    // Clusters: a change of group or subgroup puts a separator before.
    for (int i : {5, 12, 17, 21, 24, 27, 29, 40})
        EXPECT_TRUE(toolbar.GetButton(i).Style & TBSTYLE_SEP) << i;
    for (int i : {0, 1, 25, 28, 41})
        EXPECT_FALSE(toolbar.GetButton(i).Style & TBSTYLE_SEP) << i;
    EXPECT_TRUE(toolbar.GetButton(3).Style & TBSTYLE_NODEFAULT);
    EXPECT_FALSE(toolbar.GetButton(0).Style & TBSTYLE_NODEFAULT);
    EXPECT_STREQ(toolbar.Entry(0).Label, "Host Directory");
    EXPECT_STREQ(toolbar.Entry(10).Label, "Printer Log");
    EXPECT_EQ(std::string(toolbar.GetButton(10).Label.Buf()), "Printer Log Start");
    EXPECT_EQ(std::string(toolbar.GetButton(11).Label.Buf()), "Printer Log End");
    EXPECT_EQ(toolbar.GetButton(0).Icon, 1200u);
    EXPECT_NE(toolbar.GetButton(0).IconObj->GetIconRef(), nullptr) << "the icon file loads";

    // Showing what shows already changes nothing; the toolbar takes no
    // client height either way.
    int delta = 99;
    EXPECT_EQ(toolbar.ShowToolbar(true, &delta), 1);
    EXPECT_EQ(delta, 0);
    delta = 99;
    EXPECT_EQ(toolbar.ShowToolbar(true, &delta), 0);
    EXPECT_EQ(delta, 99);
    EXPECT_EQ(toolbar.QueryHeight(nullptr, 800), 0);
    Close(app);
}

TEST_F(MainPartsTest, TheWindowsToolbarFollowsTheCommandStates)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    plat::ToolbarRef bar = plat::GetWindowToolbar(app->GetWindow());
    ASSERT_NE(bar, nullptr);
    std::vector<plat::ToolbarItemRef> items = plat::CopyToolbarItems(bar);
    int buttons = 0;
    for (plat::ToolbarItemRef i : items)
        if (plat::GetToolbarItemCommand(i))
            ++buttons;
    EXPECT_EQ(buttons, 20) << "the default set";
    SESSION* s = app->GetCurrentSession();
    ASSERT_TRUE(Pump([&] { return s->CommLayer.Device() && s->CommLayer.QueryOnline() == 1; }, 5000));
    app->UpdateToolbarAndMenu(true);
    auto enabled = [&](uint32_t cmd) {
        for (plat::ToolbarItemRef i : plat::CopyToolbarItems(bar))
            if (plat::GetToolbarItemCommand(i) == cmd)
                return plat::IsToolbarItemEnabled(i);
        return false;
    };
    EXPECT_TRUE(enabled(8382));
    EXPECT_TRUE(enabled(8380)) << "the host directory";
    EXPECT_FALSE(enabled(8490)) << "nothing in the scroll-back yet";
    // A button whose command cannot run says why under the pointer; the
    // others show their labels.
    for (plat::ToolbarItemRef i : plat::CopyToolbarItems(bar)) {
        uint32_t const cmd = plat::GetToolbarItemCommand(i);
        if (!cmd)
            continue;
        std::string const help = STRING(plat::GetToolbarItemHelpText(i)).Buf();
        std::string const label = STRING(plat::GetToolbarItemLabel(i)).Buf();
        EXPECT_EQ(help.rfind(label, 0), 0u) << cmd << ": " << help;
        if (char const* reason = app->CommandUnavailable(static_cast<int>(cmd))) {
            EXPECT_FALSE(plat::IsToolbarItemEnabled(i)) << cmd;
            EXPECT_EQ(help, label + "\nNot available: " + reason) << cmd;
        } else {
            EXPECT_EQ(help, label) << cmd;
        }
    }
    app->EnableMenuEntry(8382, 0, true);
    EXPECT_FALSE(enabled(8382));

    // The toolbar editor (event 8222): the customisation sheet over the
    // window, answered here as a user answers it. Disconnect out and in
    // again: its new button is as disabled as its command.
    std::vector<std::string> const shown = plat::GetToolbarIdentifiers(bar);
    std::vector<std::string> without = shown;
    std::erase(without, "8382");
    plat::ModalRequest offered;
    std::vector<std::string> const* const sets[] = {&without, &shown};
    for (std::vector<std::string> const* set : sets) {
        offered = plat::ModalRequest{};
        plat::AddModalResponder(plat::kModalToolbarSheet, [&offered, set](plat::ModalRequest const& r,
                                                                          plat::ModalAnswer& a) {
            offered = r;
            a.choice = 1;
            a.items = *set;
            return true;
        });
        app->OnCommand(8222);
        ASSERT_TRUE(Pump([&] { return offered.window != nullptr; }, 5000)) << "the sheet shows";
        EXPECT_EQ(offered.window, app->GetWindow());
        EXPECT_EQ(plat::GetToolbarIdentifiers(bar), *set);
    }
    EXPECT_EQ(offered.choices, without);
    EXPECT_FALSE(enabled(8382));

    // The user's choice of buttons is kept for the next window.
    std::vector<std::string> const saved = plat::GetToolbarIdentifiers(bar);
    ASSERT_EQ(plat::SetToolbarIdentifiers(bar, {"8382", plat::kToolbarSeparatorIdentifier, "8220"}), plat::kNoErr);
    Close(app);
    TESTAPP* next = Open();
    ASSERT_NE(next, nullptr);
    plat::ToolbarRef nextBar = plat::GetWindowToolbar(next->GetWindow());
    EXPECT_EQ(plat::GetToolbarIdentifiers(nextBar),
              (std::vector<std::string>{"8382", plat::kToolbarSeparatorIdentifier, "8220"}));
    plat::SetToolbarIdentifiers(nextBar, saved);
    Close(next);
}

// ---------------------------------------------------------------------------
// Status line

TEST_F(MainPartsTest, StatusLineFieldsFollowTheSession)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    STATUSLINE* status = app->Statusline();
    ASSERT_NE(status, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_TRUE(Pump([&] { return s->CommLayer.Device() && s->CommLayer.QueryOnline() == 1; }, 5000));
    s->Prof.data.ShowCursorPos = 0;
    s->Prof.data.ShowLeds = 1;
    // Room for every field: the protocol and the log's name take theirs.
    RECT const r = status->GetRect();
    status->Move(r.left, r.top, 900, r.bottom - r.top);
    app->UpdateStatusbar(true);
    EXPECT_FALSE(status->FieldText(Push(0)).empty()) << "the device";
    EXPECT_FALSE(status->FieldText(Push(1)).empty()) << "the emulation";
    int cols = 0, rows = 0;
    s->Screen.GetWinSize(&cols, &rows);
    EXPECT_EQ(status->FieldText(Push(4)), std::to_string(cols) + "x" + std::to_string(rows));
    EXPECT_TRUE(status->FieldVisible(Push(4)));
    // The size is shown: a paint of the terminal starts no tick to look
    // for the cursor (one started before the profile was read ends).
    EXPECT_TRUE(Pump([&] { return !status->CursorTicking(); }, 3000));
    app->TerminalPainted();
    EXPECT_FALSE(status->CursorTicking());
    EXPECT_EQ(status->DevicePicture(), 1105) << "lights on, online";
    EXPECT_TRUE(status->FieldVisible(CONTROLID{plat::FourCC("IDC_"), 3}));
    s->Prof.data.ShowLeds = 0;
    s->Prof.data.ShowTraffic = 1;
    app->UpdateStatusbar(false);
    // The shell's last output may still light the receive light for a moment.
    EXPECT_TRUE(Pump([&] { return status->DevicePicture() == 1071; }, 3000))
        << "no lights: the device shows the traffic, " << status->DevicePicture();
    status->SetLed(2, 1, 0);
    EXPECT_EQ(status->DevicePicture(), 1072) << "receiving";
    EXPECT_FALSE(status->FieldVisible(CONTROLID{plat::FourCC("IDC_"), 3}));

    // The online time: empty at zero, then hours, minutes and seconds.
    auto* appSession = dynamic_cast<APPSESSION*>(s);
    ASSERT_NE(appSession, nullptr);
    EXPECT_TRUE(Pump([&] { return appSession->ConnectClock.IsRunning(); }, 3000))
        << "the clock runs once the carrier tick saw the connection";
    static long long clock = 0;
    auto const saved = TIMER::Now;
    TIMER::Now = [] { return clock; };
    clock = 1000;
    appSession->ConnectClock.Reset();
    appSession->ConnectClock.Run(1);
    app->UpdateStatusbar(false);
    EXPECT_EQ(status->FieldText(Push(3)), "");
    clock += 83 * 1000;
    app->UpdateStatusbar(false);
    EXPECT_EQ(status->FieldText(Push(3)), "00:01:23");
    TIMER::Now = saved;
    // On the real clock the field follows by itself, second by second.
    appSession->ConnectClock.Reset();
    appSession->ConnectClock.Run(1);
    app->UpdateStatusbar(false);
    EXPECT_TRUE(Pump([&] { return status->FieldText(Push(3)) == "00:00:02"; }, 8000)) << status->FieldText(Push(3));

    // The cursor position instead of the size.
    s->Prof.data.ShowCursorPos = 1;
    s->Screen.SetCursorPos(4, 2);
    status->NewCursorPos(1);
    EXPECT_EQ(status->FieldText(Push(4)), app->Settings().data.StatusCursorOneBased ? "05/03" : "04/02");
    // Not polled: looked at after the terminal was painted.
    s->Screen.SetCursorPos(7, 1);
    app->TerminalPainted();
    std::string const moved = app->Settings().data.StatusCursorOneBased ? "08/02" : "07/01";
    EXPECT_TRUE(Pump([&] { return status->FieldText(Push(4)) == moved; }, 3000)) << status->FieldText(Push(4));
    // While it moves the tick goes on (the paints of a typed key's echo
    // start no timer): a move without a paint is followed too. The first
    // tick that finds the cursor where it was ends it.
    s->Screen.SetCursorPos(9, 1);
    std::string const again = app->Settings().data.StatusCursorOneBased ? "10/02" : "09/01";
    EXPECT_TRUE(Pump([&] { return status->FieldText(Push(4)) == again; }, 3000)) << status->FieldText(Push(4));
    EXPECT_TRUE(Pump([&] { return !status->CursorTicking(); }, 3000)) << "the tick ends once the cursor stands";
    EXPECT_EQ(status->FieldText(Push(4)), again);

    // Flags.
    s->Prof.data.DumpMode = 1;
    s->Prof.data.CtrlChars = 1;
    app->UpdateStatusbar(false);
    EXPECT_EQ(status->FieldText(Push(5)), "DUMP CTRL");
    s->Prof.data.DumpMode = 0;
    s->Prof.data.CtrlChars = 0;
    app->UpdateStatusbar(true);
    EXPECT_EQ(status->FieldText(Push(5)), "");
    EXPECT_FALSE(status->FieldVisible(Push(5))) << "an empty field makes no room";
    Close(app);
}

// A 3270 keeps the screen's last row for its operator line: the size the
// status line shows is the host's screen, without it.
TEST_F(MainPartsTest, TheSizeFieldLeavesOutTheRowsTheEmulationKeeps)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    STATUSLINE* status = app->Statusline();
    ASSERT_NE(status, nullptr);
    SESSION* s = app->GetCurrentSession();
    s->Prof.data.ShowCursorPos = 0;
    RECT const r = status->GetRect();
    status->Move(r.left, r.top, 900, r.bottom - r.top);
    auto shown = [&] {
        int cols = 0, rows = 0;
        s->Screen.GetWinSize(&cols, &rows);
        return std::make_pair(cols, rows);
    };
    app->UpdateStatusbar(true);
    auto [cols, rows] = shown();
    EXPECT_EQ(status->FieldText(Push(4)), std::to_string(cols) + "x" + std::to_string(rows)) << "a VT keeps no row";

    s->Prof.data.ActiveEmulation = EMULATION::ID_IBM3270;
    ASSERT_EQ(s->EmuLayer.SetEmulation(EMULATION::ID_IBM3270, 1), 1);
    ASSERT_NE(s->EmuLayer.CheckFlag(EMUFLAG_LASTROW), 0);
    app->UpdateStatusbar(true);
    std::tie(cols, rows) = shown();
    EXPECT_EQ(status->FieldText(Push(4)), std::to_string(cols) + "x" + std::to_string(rows - 1))
        << "the operator line is no row of the host's screen";
    Close(app);
}

// The traffic shown in the device's picture changes it several times a
// second: each change repaints the picture's square alone, and leaves the
// same pixels a whole paint of the field gives.
TEST_F(MainPartsTest, TrafficRepaintsOnlyTheDevicePicture)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    STATUSLINE* status = app->Statusline();
    ASSERT_NE(status, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_TRUE(Pump([&] { return s->CommLayer.Device() && s->CommLayer.QueryOnline() == 1; }, 5000));
    s->Prof.data.ShowLeds = 0;
    s->Prof.data.ShowTraffic = 1;
    app->UpdateStatusbar(true);
    QORBUTTON* device = status->DeviceButton();
    ASSERT_NE(device, nullptr);
    ASSERT_FALSE(device->GetText().IsEmpty()) << "the field has its text";
    // The shell's last output may still light the receive light for a moment.
    ASSERT_TRUE(Pump([&] { return status->DevicePicture() == 1071; }, 3000)) << status->DevicePicture();
    Spin(200);
    RECT const whole = device->GetClientRect();

    // Lights held (mode 1), as learning holds them: a flash (mode 0) goes
    // off by itself a few milliseconds later, which would change the
    // picture again under the test.
    struct Step {
        int led;
        signed char on;
        int picture;
        bool changes;
    };
    Step const steps[] = {
        {2, 1, 1072, true},  // receiving
        {2, 1, 1072, false}, // still receiving: nothing new
        {3, 1, 1074, true},  // both ways
        {2, 0, 1073, true},  // sending only
        {3, 0, 1071, true},  // quiet
        {3, 0, 1071, false},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE("led " + std::to_string(step.led) + " on " + std::to_string(step.on));
        int const before = device->PaintCount();
        status->SetLed(step.led, step.on, 1);
        EXPECT_EQ(status->DevicePicture(), step.picture);
        if (!step.changes)
            continue;
        ASSERT_TRUE(Pump([&] { return device->PaintCount() > before; }, 3000)) << "the new picture is painted";
        RECT const painted = device->LastPainted();
        EXPECT_EQ(painted.right - painted.left, 16);
        EXPECT_EQ(painted.bottom - painted.top, 16);
        EXPECT_LT(painted.right - painted.left, whole.right - whole.left) << "not the whole field";
        // On screen: what a paint of the whole field gives.
        auto shown = plat::GrabViewFromScreen(device->GetControlRef());
        auto fresh = plat::GrabView(device->GetControlRef());
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(fresh, nullptr);
        ASSERT_EQ(shown->Width(), fresh->Width());
        ASSERT_EQ(shown->Height(), fresh->Height());
        int differ = 0;
        for (int y = 0; y < fresh->Height(); ++y)
            for (int x = 0; x < fresh->Width(); ++x)
                differ += shown->Pixel(x, y) != fresh->Pixel(x, y);
        EXPECT_EQ(differ, 0) << "pixels that differ from a whole paint";
    }
    Close(app);
}

// The fields' texts are grey while the window is inactive: when another
// window (a dialog) takes the activation, every field shows its inactive
// picture, none keeps the active one; when it gives the activation back,
// every field shows its active picture again.
TEST_F(MainPartsTest, StatusFieldsFollowTheWindowsActivation)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    STATUSLINE* status = app->Statusline();
    ASSERT_NE(status, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_TRUE(Pump([&] { return s->CommLayer.Device() && s->CommLayer.QueryOnline() == 1; }, 5000));
    // Steady fields: no lights, no traffic and no cursor moving.
    s->Prof.data.ShowLeds = 0;
    s->Prof.data.ShowTraffic = 0;
    s->Prof.data.ShowCursorPos = 0;
    app->UpdateStatusbar(true);
    // The emulation's field: it comes second and always has room (the
    // window's size, further right, gives way to the online clock in a
    // narrow window once a second has passed).
    int const emulationField = status->FieldIndex(Push(1));
    ASSERT_TRUE(status->FieldVisible(Push(1))) << "the emulation is shown";
    plat::WindowRef const window = app->GetWindow();

    // The field rectangles of what the screen shows that a whole paint of
    // the line would show otherwise (none once the line is up to date). The
    // online clock is left out: its second may turn between the two.
    int const clockField = status->FieldIndex(Push(3));
    auto stale = [&](std::string* which) {
        auto shown = plat::GrabViewFromScreen(status->GetControlRef());
        auto fresh = plat::GrabView(status->GetControlRef());
        if (!shown || !fresh || shown->Width() != fresh->Width() || shown->Height() != fresh->Height()) {
            *which = "no picture of the line";
            return true;
        }
        which->clear();
        for (int i = 0; i < STATUSLINE::NUMFIELDS; ++i) {
            if (i == clockField || !status->FieldVisible(status->Field(i).Id))
                continue;
            RECT const f = status->FieldRect(i);
            int differ = 0;
            for (int y = std::max(0, int(f.top)); y < std::min(fresh->Height(), int(f.bottom)); ++y)
                for (int x = std::max(0, int(f.left)); x < std::min(fresh->Width(), int(f.right)); ++x)
                    differ += shown->Pixel(x, y) != fresh->Pixel(x, y);
            if (differ)
                *which += " field " + std::to_string(i) + " (" + std::to_string(differ) + " pixels)";
        }
        return !which->empty();
    };
    // The emulation field's picture as the screen shows it.
    auto emulationPicture = [&] {
        std::vector<uint32_t> pixels;
        auto shown = plat::GrabViewFromScreen(status->GetControlRef());
        if (!shown)
            return pixels;
        RECT const f = status->FieldRect(emulationField);
        for (int y = std::max(0, int(f.top)); y < std::min(shown->Height(), int(f.bottom)); ++y)
            for (int x = std::max(0, int(f.left)); x < std::min(shown->Width(), int(f.right)); ++x)
                pixels.push_back(shown->Pixel(x, y));
        return pixels;
    };
    auto differing = [](std::vector<uint32_t> const& a, std::vector<uint32_t> const& b) {
        size_t n = std::max(a.size(), b.size()) - std::min(a.size(), b.size());
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            n += a[i] != b[i];
        return n;
    };
    std::string which;

    if (!plat::IsWindowActive(window))
        plat::ActivateWindow(window);
    ASSERT_TRUE(Pump([&] { return plat::IsWindowActive(window); }, 10000)) << "the window becomes active";
    EXPECT_TRUE(Pump([&] { return !stale(&which); }, 5000)) << "active:" << which;
    std::vector<uint32_t> const active = emulationPicture();
    ASSERT_FALSE(active.empty());

    // A window of its own takes the activation, as a dialog does, and gives
    // it back: once the start is done, and while it runs (the tip of the
    // day and the quick connect are dialogs of the start).
    for (bool const starting : {false, true}) {
        SCOPED_TRACE(starting ? "during the start" : "after the start");
        APPTESTACCESS::SetStarting(*app, starting);
        plat::WindowSpec spec;
        spec.bounds = plat::RectI{80, 80, 380, 280};
        spec.title = "other";
        plat::WindowRef const other = plat::CreateWindow(spec);
        ASSERT_NE(other, nullptr);
        struct GONE {
            APP& App;
            plat::WindowRef Window;
            ~GONE()
            {
                APPTESTACCESS::SetStarting(App, false);
                if (plat::IsWindowValid(Window))
                    plat::DisposeWindow(Window);
            }
        } const gone{*app, other};
        plat::ShowWindow(other, true);
        plat::ActivateWindow(other);
        ASSERT_TRUE(Pump([&] { return !plat::IsWindowActive(window); }, 10000)) << "the other window took it";
        EXPECT_TRUE(Pump([&] { return !stale(&which); }, 5000)) << "inactive:" << which;
        EXPECT_GT(differing(emulationPicture(), active), 0u) << "the emulation is drawn in the inactive grey";

        plat::DisposeWindow(other);
        plat::ActivateWindow(window);
        ASSERT_TRUE(Pump([&] { return plat::IsWindowActive(window); }, 10000)) << "active again";
        EXPECT_TRUE(Pump([&] { return !stale(&which); }, 5000)) << "active again:" << which;
        EXPECT_EQ(differing(emulationPicture(), active), 0u) << "pixels of the emulation not drawn as before the dialog";
    }
    Close(app);
}

TEST_F(MainPartsTest, StatusLightsTrafficPlugInModeAndShowing)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    STATUSLINE* status = app->Statusline();
    ASSERT_NE(status, nullptr);
    status->SetLed(0, 1, 0);
    EXPECT_EQ(status->LightIcon(0), 1131);
    status->SetLed(1, 1, 1);
    EXPECT_EQ(status->LightIcon(1), 1133) << "mode 1";

    // A traffic light goes off by itself.
    status->SetLed(2, 1, 0);
    EXPECT_EQ(status->LightIcon(2), 1131);
    EXPECT_TRUE(Pump([&] { return status->LightIcon(2) == 1130; }, 10000));
    // A light set with a mode (learning's) shows again after a flash, until
    // its mode sets it off.
    status->SetLed(2, 1, 1);
    status->SetLed(2, 1, 0);
    EXPECT_EQ(status->LightIcon(2), 1131);
    EXPECT_TRUE(Pump([&] { return status->LightIcon(2) == 1133; }, 10000));
    status->SetLed(2, 0, 1);
    status->SetLed(2, 1, 0);
    EXPECT_TRUE(Pump([&] { return status->LightIcon(2) == 1132; }, 10000));

    // In plug-in mode only a light with a mode changes.
    status->SetLedMode(1);
    uint32_t const before = status->LedState() & 0xF;
    status->SetLed(0, before ? 0 : 1, 0);
    EXPECT_EQ(status->LedState() & 0xF, before) << "unchanged";
    status->SetLed(0, 1, 1);
    EXPECT_EQ(status->LedState() & 0xF, 3u);
    EXPECT_EQ(status->LightIcon(0), 1133) << "in plug-in mode the mode picture is shown";
    status->SetLedMode(0);

    // From another thread the lights come through a message.
    std::thread([&] { status->SetLed(3, 1, 3); }).join();
    EXPECT_TRUE(Pump([&] { return status->LightIcon(3) == 1137; }, 10000));

    int delta = 77;
    EXPECT_EQ(status->ShowStatusline(1, &delta), 0) << "shown already";
    EXPECT_EQ(delta, 77);
    EXPECT_EQ(status->ShowStatusline(0, &delta), 1);
    EXPECT_EQ(delta, -status->LineHeight());
    EXPECT_EQ(status->ShowStatusline(1, &delta), 1);
    EXPECT_EQ(delta, status->LineHeight());
    Close(app);
}

// While the device's picture shows the traffic the lights are hidden and
// their icons are left as they were (no work at every key typed and
// echoed); shown again, each shows what its light is now.
TEST_F(MainPartsTest, HiddenLightsShowTheirStateWhenShownAgain)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    STATUSLINE* status = app->Statusline();
    ASSERT_NE(status, nullptr);
    SESSION* s = app->GetCurrentSession();
    RECT const r = status->GetRect();
    status->Move(r.left, r.top, 900, r.bottom - r.top);
    auto const light = [](int n) { return CONTROLID{plat::FourCC("IDC_"), n}; };
    s->Prof.data.ShowLeds = 1;
    app->UpdateStatusbar(true);
    ASSERT_TRUE(status->FieldVisible(light(0)));
    // Held lights (mode 1): a flash would go off by itself under the test.
    // Light 0 is the line's own (a script runs), set at each update.
    status->SetLed(0, 1, 1);
    status->SetLed(2, 1, 1);
    status->SetLed(3, 0, 1);
    ASSERT_EQ(status->ShownLightIcon(0), 1133);
    ASSERT_EQ(status->ShownLightIcon(2), 1133);

    s->Prof.data.ShowLeds = 0;
    app->UpdateStatusbar(true);
    EXPECT_FALSE(status->FieldVisible(light(0)));
    status->SetLed(2, 0, 1);
    // From the reader's thread, as the traffic comes.
    std::thread([&] { status->SetLed(3, 1, 3); }).join();
    ASSERT_TRUE(Pump([&] { return (status->LedState() >> 12 & 0xF) == 7u; }, 5000));
    // (Data the program sends may flash the send light a moment.)
    EXPECT_TRUE(Pump([&] { return status->LightIcon(2) == 1132; }, 5000)) << "the state's icon";
    EXPECT_EQ(status->ShownLightIcon(2), 1133) << "a hidden light's icon is left alone";
    EXPECT_EQ(status->ShownLightIcon(0), 1133) << "a hidden light's icon is left alone";

    s->Prof.data.ShowLeds = 1;
    app->UpdateStatusbar(true);
    for (int n : {0, 1, 2, 3}) {
        EXPECT_TRUE(status->FieldVisible(light(n))) << "light " << n;
        EXPECT_EQ(status->ShownLightIcon(n), status->LightIcon(n)) << "light " << n << " as soon as it shows";
    }
    EXPECT_EQ(status->ShownLightIcon(0), 1130) << "no script runs";
    // (The shell's output may flash a traffic light a moment; each ends on
    // its state.)
    EXPECT_TRUE(Pump([&] { return status->ShownLightIcon(2) == 1132; }, 5000)) << "off since it was hidden";
    EXPECT_TRUE(Pump([&] { return status->ShownLightIcon(3) == 1137; }, 5000)) << "set from another thread";
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(status->ShownLightIcon(n), status->LightIcon(n)) << "light " << n;
    // And they follow again while shown.
    status->SetLed(2, 1, 1);
    EXPECT_EQ(status->ShownLightIcon(2), 1133);

    // Hidden for want of room, and shown again as the line widens.
    status->Move(r.left, r.top, 120, r.bottom - r.top);
    EXPECT_FALSE(status->FieldVisible(light(2))) << "no room";
    status->SetLed(2, 0, 1);
    status->Move(r.left, r.top, 900, r.bottom - r.top);
    EXPECT_TRUE(status->FieldVisible(light(2)));
    EXPECT_EQ(status->ShownLightIcon(2), status->LightIcon(2)) << "as soon as it shows";
    EXPECT_TRUE(Pump([&] { return status->ShownLightIcon(2) == 1132; }, 5000)) << "off since it was hidden";
    Close(app);
}

TEST_F(MainPartsTest, StatusFieldsHideWhenNarrowAndClicksRunTheirCommand)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    STATUSLINE* status = app->Statusline();
    SESSION* s = app->GetCurrentSession();
    s->Prof.data.ShowCursorPos = 0;
    app->UpdateStatusbar(true);
    RECT const r = status->GetRect();
    status->Move(r.left, r.top, 120, r.bottom - r.top);
    EXPECT_FALSE(status->FieldVisible(Push(4))) << "no room";
    EXPECT_FALSE(status->FieldVisible(CONTROLID{plat::FourCC("IDC_"), 0})) << "the lights go with light 3";
    EXPECT_EQ(status->FieldVisible(CONTROLID{plat::FourCC("IDC_"), 0}),
              status->FieldVisible(CONTROLID{plat::FourCC("IDC_"), 3}));
    status->Move(r.left, r.top, 900, r.bottom - r.top);
    EXPECT_TRUE(status->FieldVisible(Push(4)));
    RECT const size = status->FieldRect(status->FieldIndex(Push(4)));
    EXPECT_LE(size.right, 900 - 8) << "the fields after the file name stand at the right edge";
    EXPECT_GE(size.right, 900 - 40);

    // A click posts the field's command (here to a stand-in for the
    // profile editor).
    app->Events.clear();
    int opened = 0;
    s->SetEventRoute(8281, 8281, [&](SESSION&, int, int, char const*) { return ++opened; });
    status->OnPushbutton(Push(4));
    EXPECT_TRUE(Pump([&] { return Reached(*app, 8281) && opened == 1; }, 10000));
    Close(app);
}

// ---------------------------------------------------------------------------
// Title and helpers

TEST_F(MainPartsTest, TitleFromItsTemplate)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    wcscpy(app->Settings().data.WindowTitle, L"%QORORHOST% #%INSTANCE% v%VERSION% [%HOST%]");
    app->SetWindowTitle(nullptr);
    std::string const expected =
        std::string(gTermName) + " #" + std::to_string(app->Instance()) + " v6.44 []";
    EXPECT_EQ(std::string(app->GetText().Buf()), expected);
    gUnattended = 1;
    app->SetWindowTitle(nullptr);
    EXPECT_EQ(std::string(app->GetText().Buf()), expected + " [unattended]");
    gUnattended = 0;
    app->Settings().data.WindowTitle[0] = 0;
    app->SetWindowTitle(nullptr);
    EXPECT_EQ(std::string(app->GetText().Buf()).rfind(gTermName, 0), 0u) << app->GetText().Buf();
    app->SetWindowTitle(L"fixed");
    EXPECT_EQ(std::string(app->GetText().Buf()), "fixed");
    Close(app);
}

TEST(MainHelpers, ExtensionLists)
{
    struct ROW {
        char const* File;
        char const* List;
        bool Match;
    } const rows[] = {
        {"a.LOG", "txt|log", true},   {"dir.d/a.txt", "t?t", true}, {"x.tx", "t*", true},
        {"x.t", "t*", false},         {"noext", "txt|log", false},  {"a.txt", "t x t", true},
        {"a.log", "txt||log", false}, {"a.lo", "log", false},       {"a.logs", "log", false},
        {"a.", "", false},
    };
    for (ROW const& r : rows)
        EXPECT_EQ(APP::ExtInList(r.File, r.List), r.Match) << r.File << " in " << r.List;
}

TEST(MainHelpers, LearnedLogins)
{
    auto convert = [](std::string const& records) {
        char* out = APP::ConvertLearn(STRING(records.c_str()));
        std::string text = out;
        free(out);
        return text;
    };
    auto rec = [](char type, char c) { return std::string{type, c, '\1'}; };
    std::string data;
    for (char c : std::string("login: "))
        data += rec('I', c);
    for (char c : std::string("usr"))
        data += rec('O', c);
    data += rec('C', ' ');
    EXPECT_EQ(convert(data), "W=login:|S=usr|");

    // Only the last ten printable characters are waited for; sent
    // control characters, carets and bars are written out.
    data.clear();
    for (char c : std::string("Welcome to the host\r\nPassword:"))
        data += rec('I', c);
    for (char c : std::string("p^|\r"))
        data += rec('O', c);
    EXPECT_EQ(convert(data), "W=Password:|S=p^(5E)^(7C)^M|");

    // A prompt's caret is waited for as the caret ("^^" reads back as
    // one); its bar would end the item, so the wait is what follows it.
    data.clear();
    for (char c : std::string("Pick [1|2]^:"))
        data += rec('I', c);
    data += rec('O', '1') + rec('C', ' ');
    EXPECT_EQ(convert(data), "W=2]^^:|S=1|");
    data.clear();
    for (char c : std::string("menu| "))
        data += rec('I', c);
    data += rec('O', '2') + rec('C', ' ');
    EXPECT_EQ(convert(data), "W=menu|S=2|");

    // The output stops at 2047 characters, between items.
    data.clear();
    for (int i = 0; i < 400; ++i) {
        data += rec('I', 'x') + rec('I', ':');
        data += rec('O', 'y') + rec('C', ' ');
    }
    std::string const out = convert(data);
    EXPECT_LE(out.size(), 2047u);
    EXPECT_EQ(out.back(), '|');
}

// Long runs of received text are cut while recording; the learned items
// stay those of the whole record.
TEST(MainHelpers, LongReceivedRunsAreCutWithoutChangingTheItems)
{
    auto convert = [](STRING const& record) {
        char* out = APP::ConvertLearn(record);
        std::string text = out ? out : "";
        free(out);
        return text;
    };
    std::string const listing(10000, 'x');
    struct STEP {
        char Kind;
        std::string Text;
    };
    std::vector<std::vector<STEP>> const cases = {
        {{'I', listing + "\r\nlogin: "}, {'O', "usr\r"}, {'I', "\r\n" + listing + "Password: "}, {'O', "pw\r"}},
        {{'I', "login: " + listing}, {'O', "a"}, {'I', std::string(300, ' ') + "x:"}, {'O', "b"}},
        {{'O', "ls\r"}, {'I', listing}, {'I', "$ "}, {'O', "exit\r"}, {'I', std::string(5, '\x1a') + listing}},
    };
    for (std::vector<STEP> const& steps : cases) {
        AUTOLEARN learn, pieces;
        learn.SetActive(1);
        pieces.SetActive(1);
        std::string whole;
        for (STEP const& step : steps) {
            for (char c : step.Text) {
                learn.AddData(step.Kind, static_cast<wchar_t>(static_cast<unsigned char>(c)));
                whole += std::string{step.Kind, c, '\1'};
            }
            // The road hands received text over in pieces.
            std::wstring const wide(step.Text.begin(), step.Text.end());
            for (size_t at = 0; at < wide.size(); at += 1000) {
                std::wstring const piece = wide.substr(at, 1000);
                if (step.Kind == 'I')
                    pieces.AddReceived(piece.data(), static_cast<int>(piece.size()));
                else
                    for (wchar_t c : piece)
                        pieces.AddData(step.Kind, c);
            }
        }
        EXPECT_EQ(std::string(pieces.Data().Buf(), static_cast<size_t>(pieces.Data().Length())),
                  std::string(learn.Data().Buf(), static_cast<size_t>(learn.Data().Length())));
        EXPECT_LT(learn.Data().Length(), 3 * (3 * AUTOLEARN::kReceivedRun + 20));
        EXPECT_EQ(convert(learn.Data()), convert(STRING(whole.c_str())));
        EXPECT_FALSE(convert(learn.Data()).empty());
    }
}

TEST_F(MainPartsTest, EditorCommandsAndPrograms)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    char* const visual = getenv("VISUAL");
    char* const editor = getenv("EDITOR");
    std::string const savedVisual = visual ? visual : "";
    std::string const savedEditor = editor ? editor : "";
    // The variables come back however the test ends: a later test must not
    // start an editor of this one's.
    struct RESTORE {
        std::string const& Visual;
        std::string const& Editor;
        ~RESTORE()
        {
            Visual.empty() ? unsetenv("VISUAL") : setenv("VISUAL", Visual.c_str(), 1);
            Editor.empty() ? unsetenv("EDITOR") : setenv("EDITOR", Editor.c_str(), 1);
        }
    } const restore{savedVisual, savedEditor};
    auto& setting = app->Settings().data.EditorExe;
    struct ROW {
        char const* Setting;
        char const* Visual;
        char const* Editor;
        std::vector<std::string> Argv;
    } const rows[] = {
        {"", "gvim -f", "vi", {"gvim", "-f", "f.txt"}},
        {"<default>", nullptr, "kate", {"kate", "f.txt"}},
        {"<DEFAULT>", nullptr, nullptr, {"xdg-open", "f.txt"}},
        {"\"/opt/my editor/ed\" -x  ", "gvim", nullptr, {"/opt/my editor/ed", "-x", "f.txt"}},
        {"/usr/bin/mousepad", "gvim", nullptr, {"/usr/bin/mousepad", "f.txt"}},
    };
    for (ROW const& r : rows) {
        snprintf(setting, sizeof setting, "%s", r.Setting);
        r.Visual ? setenv("VISUAL", r.Visual, 1) : unsetenv("VISUAL");
        r.Editor ? setenv("EDITOR", r.Editor, 1) : unsetenv("EDITOR");
        EXPECT_EQ(app->EditorCommand("f.txt"), r.Argv) << r.Setting;
    }
    setting[0] = 0;
    unsetenv("VISUAL");
    unsetenv("EDITOR");
    EXPECT_TRUE(app->EditorCommand(nullptr).empty()) << "the desktop opens no file without one";

    // The user's editor is a terminal program: it runs in a tab of its own.
    // The menu's "Edit File..." asks for the file first.
    std::string const script = testing::TempDir() + "/editor." + std::to_string(getpid());
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("#!/bin/sh\necho \"EDITING [$1]\"\nsleep 30\n", f);
    fclose(f);
    chmod(script.c_str(), 0755);
    setenv("VISUAL", script.c_str(), 1);
    bool inTab = false;
    EXPECT_EQ(app->EditorCommand("a b.txt", &inTab), (std::vector<std::string>{script, "a b.txt"}));
    EXPECT_TRUE(inTab);
    testutil::TempDir files;
    std::string const chosen = files.file("it's here.txt");
    testutil::WriteFile(chosen, "text");
    plat::AddModalResponder(
        plat::kModalFileOpen,
        [&](plat::ModalRequest const&, plat::ModalAnswer& a) {
            a.text = chosen;
            a.choice = 1;
            return true;
        },
        1);
    int const tabs = app->GetNumSessions();
    app->ProcessEvent(8155, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), tabs + 1);
    // The path may wrap on the screen: the rows are read as one text. A
    // blank that ends a row is not kept in the row's text, so blanks are
    // left out on both sides.
    SESSION* editing = app->GetCurrentSession();
    auto unblank = [](std::string text) {
        std::erase(text, ' ');
        return text;
    };
    auto screen = [&] {
        std::string all;
        for (int y = 0; y < 4; ++y)
            all += ScreenRowText(editing->Screen, y);
        return all;
    };
    EXPECT_TRUE(Pump([&] { return unblank(screen()).find(unblank("EDITING [" + chosen + "]")) != std::string::npos; },
                     5000))
        << screen();
    unlink(script.c_str());
    unsetenv("VISUAL");
    savedVisual.empty() ? unsetenv("VISUAL") : setenv("VISUAL", savedVisual.c_str(), 1);
    savedEditor.empty() ? unsetenv("EDITOR") : setenv("EDITOR", savedEditor.c_str(), 1);
    EXPECT_EQ(std::string(app->ShellExeName().Buf()), "/bin/sh");

    // Programs: the exit code when waited for; a program that cannot be
    // started reports 0.
    EXPECT_EQ(app->StartProgram("/bin/sh", "-c \"exit 3\"", nullptr, 1), (3 << 16) | 1);
    gUnattended = 1;
    EXPECT_EQ(app->StartProgram("/nonexistent/program", "", nullptr, 1), 0);
    gUnattended = 0;

    // One-time notices: once per name.
    // A name of this run alone: the registry keeps names across the
    // repeats of a test.
    static int runs = 0;
    std::string const name = "TestNotice" + std::to_string(getpid()) + "." + std::to_string(++runs);
    EXPECT_TRUE(app->CheckOnce(name.c_str()));
    EXPECT_FALSE(app->CheckOnce(name.c_str()));
    Close(app);
}

// ---------------------------------------------------------------------------
// A picture of the window for review: written when QOR_REVIEW_DIR names a
// folder.

TEST_F(MainPartsTest, PictureForReview)
{
    char const* folder = getenv("QOR_REVIEW_DIR");
    if (!folder || !*folder)
        GTEST_SKIP() << "QOR_REVIEW_DIR is not set";
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    app->ProcessEvent(8421, 0, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_TRUE(Pump([&] { return s->CommLayer.Device() && s->CommLayer.QueryOnline() == 1; }, 5000));
    Run(*s, "cd / && ls -C && echo done", "done");
    s->Prof.data.ShowLeds = 1;
    s->Prof.data.ShowCursorPos = 0;
    app->UpdateStatusbar(true);
    app->Statusline()->SetLed(2, 1, 0);
    Spin(300);
    auto picture = plat::GrabView(plat::WindowRootView(app->GetWindow()));
    ASSERT_NE(picture, nullptr);
    std::string const path = std::string(folder) + "/mainwindow-" + plat::ResourceLanguage() + ".png";
    EXPECT_TRUE(picture->SavePng(path)) << path;
    Close(app);
}

} // namespace
} // namespace apptest
