// The main window's commands and menus: the entry of every command number
// (OnCommand, DoCommand), the menu set-up with its shortcuts, the dynamic
// menu parts, the states of the commands in the menus and the toolbar at
// once, refreshed from the current session, and the context menu.
//
// Commands whose part of the program is not built are disabled wherever
// they show, with the reason kept in kUnavailable; a command the session
// routes becomes available as soon as the session has a handler for it.
#include "program/shell/app.h"

#include "program/scripting/rexxscript.h"

#include "program/shell/chatbar.h"
#include "program/shell/status.h"
#include "program/shell/userbar.h"
#include "program/shell/toolbar.h"

#include "platform/events/appevents.h"
#include "platform/nibs/nib.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/appfunction.h"
#include "velmot/gui/clipboard.h"
#include "velmot/gui/helpfile.h"
#include "velmot/gui/winkeys.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Commands whose new state is the opposite of their check mark.
constexpr int kToggles[] = {8030, 8290, 8291, 8292, 8293, 8294, 8295, 8450, 8455, 8478, 8479};

struct HELPTOPIC {
    int Command;
    char const* Topic;
    int Result;
};

constexpr HELPTOPIC kHelpTopics[] = {
    {9004, "HLP_REXX", 1},          {9007, "HLP_ORDER", 1},         {9010, "HLP_QUICKSTART", 1},
    {9011, "HLP_STARTER", 1},       {9012, "HLP_MENU", 1},          {9013, "HLP_SCREEN", 1},
    {9014, "HLP_FONTCOLOR", 1},     {9015, "HLP_START_PARM", 1},    {9016, "HLP_APXCODES", 1},
    {9017, "HLP_APXSHORTCUTS", 1},  {9019, "HLP_REXXREF", 0},       {9020, "HLP_APXRXCMDS", 1},
    {9021, "HLP_APXHOWTO", 1},      {9022, "HLP_APXPROBS", 1},      {9023, "HLP_UPDATES", 1},
    {9024, "HLP_CONTACT", 1},       {9025, "HLP_UNINSTALL", 1},
    // Help topics, not layouts.
    {9050, "IDM_CLIPTEXT", 1}, // nibcheck: absent
    {9051, "IDM_VIEW", 1},     // nibcheck: absent
    {9052, "IDM_LOGFILE", 1},  // nibcheck: absent
    {9053, "IDM_TRANSFER", 1}, // nibcheck: absent
    {9054, "HLP_AUTOMATION", 1},    {9055, "HLP_OPTSOVERVIEW", 1},
};

HELPTOPIC const* FindHelpTopic(int cmd)
{
    for (HELPTOPIC const& h : kHelpTopics)
        if (h.Command == cmd)
            return &h;
    return nullptr;
}

// The program's help book (the application object sets it up).
HELPFILE* HelpBook()
{
    HELPFILE* help = HELPFILE::GetInstance();
    return help && help->IsValid() ? help : nullptr;
}

// Whether the help book has a page for the topic (through its aliases).
bool HelpHasTopic(char const* topic)
{
    HELPFILE* help = HelpBook();
    if (!help)
        return false;
    for (int i = 0; i < help->NumMappings; ++i) {
        if (stricmp(help->Mappings[i].From.Buf(), topic) == 0) {
            topic = help->Mappings[i].To.Buf();
            break;
        }
    }
    for (int i = 0; i < help->Topics.NumItems(); ++i)
        if (stricmp(help->Topics[i]->Buf(), topic) == 0)
            return true;
    return false;
}

// What a command that is not built yet waits for.
enum class NEED {
    NOTHING,  // it stays unavailable until its part is built here
    ROUTE,    // the session's handler of the event (SESSION::SetEventRoute)
    HELPPAGE, // a page of the help book
};

struct UNAVAILABLE {
    int First;
    int Last;
    NEED Need;
    char const* Reason;
};

// The commands of the menus, the toolbar and the status line that cannot
// run in this program yet, and why.
constexpr UNAVAILABLE kUnavailable[] = {
    {8290, 8290, NEED::NOTHING, "a window of this desktop always shows its menu bar"},
    {8470, 8471, NEED::ROUTE, "this tab's session cannot learn logins"},
    {9001, 9055, NEED::HELPPAGE, "the help book has no page for this topic"},
};

// The commands whose window or editor the administrator can switch off (the
// administrator file, or /RESTRICT on the command line): they would open
// nothing, so they show disabled and say why.
struct ADMINSWITCH {
    int Command;
    signed char ADMINOPTS::*Flag;
};

constexpr ADMINSWITCH kAdminSwitches[] = {
    {8220, &ADMINOPTS::DisableProgramSettings}, {8380, &ADMINOPTS::DisableHostDirectory},
    {8230, &ADMINOPTS::DisableSessionProfile},  {8235, &ADMINOPTS::DisableSessionProfile},
    {8240, &ADMINOPTS::DisableSessionProfile},  {8250, &ADMINOPTS::DisableSessionProfile},
    {8255, &ADMINOPTS::DisableSessionProfile},  {8270, &ADMINOPTS::DisableSessionProfile},
    {8280, &ADMINOPTS::DisableSessionProfile},  {8281, &ADMINOPTS::DisableSessionProfile},
    {8285, &ADMINOPTS::DisableSessionProfile},  {8286, &ADMINOPTS::DisableSessionProfile},
    {8287, &ADMINOPTS::DisableSessionProfile},  {8288, &ADMINOPTS::DisableSessionProfile},
};

constexpr char const* kAdminReason = "the administrator has switched it off";

// The check marks the refresh sets, each from its own source (in the order
// of COMMANDCACHE::Checks).
constexpr int kCheckCommands[] = {8030, 8478, 8450, 8455, 8479, 8290, 8291, 8292, 8295, 8293, 8294};

// Every command id of the menus and the toolbar that the refresh touches.
constexpr int kCaptureCommands[] = {8390, 8392, 8393, 8394};
constexpr int kClipboardCommands[] = {8355, 8360, 8365, 8367, 8370, 8375};
constexpr int kDeviceCommands[] = {8500, 8501, 8502, 8503};

std::string CutAtTab(std::string text)
{
    size_t const tab = text.find('\t');
    if (tab != std::string::npos)
        text.resize(tab);
    return text;
}

} // namespace

char const* APP::HelpTopicOfCommand(int cmd)
{
    HELPTOPIC const* h = FindHelpTopic(cmd);
    return h ? h->Topic : nullptr;
}

// ---------------------------------------------------------------------------
// What cannot run

char const* APP::CommandUnavailable(int cmd)
{
    for (ADMINSWITCH const& a : kAdminSwitches)
        if (a.Command == cmd && AdminRecord.*a.Flag)
            return kAdminReason;
    for (UNAVAILABLE const& u : kUnavailable) {
        if (cmd < u.First || cmd > u.Last)
            continue;
        switch (u.Need) {
        case NEED::NOTHING:
            return u.Reason;
        case NEED::ROUTE: {
            CURRENTSESSIONPTR session(*this);
            int const event = cmd == 8031 ? 8030 : cmd;
            return session && session->HasEventRoute(event) ? nullptr : u.Reason;
        }
        case NEED::HELPPAGE: {
            if (cmd == 9001)
                return HelpHasTopic("CONTENT") ? nullptr : u.Reason;
            HELPTOPIC const* h = FindHelpTopic(cmd);
            return h && HelpHasTopic(h->Topic) ? nullptr : (h ? u.Reason : nullptr);
        }
        }
    }
    return nullptr;
}

void APP::ApplyUnavailable()
{
    // Enabled unless switched off: EnableMenuEntry asks CommandUnavailable.
    for (ADMINSWITCH const& a : kAdminSwitches)
        EnableMenuEntry(a.Command, 1, true);
    for (UNAVAILABLE const& u : kUnavailable) {
        if (u.First == PHONE_MENUID_QUICK)
            continue;
        for (int cmd = u.First; cmd <= u.Last; ++cmd) {
            if (u.Need == NEED::HELPPAGE && cmd != 9001 && !FindHelpTopic(cmd))
                continue;
            if (CommandUnavailable(cmd))
                EnableMenuEntry(cmd, 0, true);
        }
    }
}

// ---------------------------------------------------------------------------
// Entries

bool APP::OnCommand(uint32_t id)
{
    if (id == plat::FourCC("quit")) {
        plat::RequestQuit();
        return true;
    }
    // The application's Help menu: the help's contents, the keyboard
    // shortcuts and the tip of the day.
    if (id == plat::FourCC("ID9A") || id == plat::FourCC("HKEY") || id == plat::FourCC("HTIP")) {
        DoCommand(id == plat::FourCC("ID9A") ? 9001 : id == plat::FourCC("HKEY") ? 9017 : 8493, 0, 0);
        return true;
    }
    plat::MenuRef holder = nullptr;
    if (MainMenu.GetMenuRef() && MainMenu.GetMenuAndIndexFromID(id, &holder) >= 0 &&
        MainMenu.GetMenuItemText(id, false).NotEmpty() && !MainMenu.IsMenuItemEnabled(id))
        return false;
    // The toolkit's own commands (the Help menu's) are not numbers of ours.
    if (id == 0 || id > 32766)
        return false;
    DoCommand(id, 0, 0);
    return true;
}

int APP::DoCommand(unsigned long cmd, unsigned long p1, MSGWORD p2)
{
    LOGIT("APP::DoCommand %ld %ld %p\n", static_cast<long>(cmd), static_cast<long>(p1), reinterpret_cast<void*>(p2));
    int rc = 0;
    int const c = static_cast<int>(cmd);
    if (std::find(std::begin(kToggles), std::end(kToggles), c) != std::end(kToggles)) {
        bool const now = !IsMenuChecked(c);
        MenuCheck(c, now);
        rc = ProcessEvent(c, now ? 1 : 0, nullptr);
        // The marks show what came of it: a capture file that cannot be
        // made, a filtered event or a refusing device leave the state as it
        // was, and the mark goes back to it.
        RefreshCheckMarks();
    } else if (c == 8031) {
        STATUSLINE* status = Statusline();
        rc = 1;
        ProcessEvent(8030, status ? status->CaptureSwitchValue() : 0, nullptr);
    } else if (c == 9001) {
        if (HELPFILE* help = HelpBook())
            help->Contents(true);
        rc = 1;
    } else if (c == 9009 || cmd == plat::FourCC("abou")) {
        AboutBox();
        rc = 1;
    } else if (HELPTOPIC const* h = FindHelpTopic(c)) {
        if (HELPFILE* help = HelpBook())
            help->Display(h->Topic);
        rc = h->Result;
    } else {
        rc = ProcessEvent(c, static_cast<short>(p1), reinterpret_cast<char const*>(p2));
    }
    LOGIT("APP::DoCommand %ld done, rc= %d\n", static_cast<long>(cmd), rc);
    return rc;
}

// ---------------------------------------------------------------------------
// Set-up

void APP::InitMenu(MENU& menu)
{
    if (!menu.GetMenuRef())
        return;
    menu.DeleteMenuItem(8215, false);
    STRING quit = OSYS::GetStringFromResource("IDS_CMDQUIT");
    menu.SetMenuItemText(8899, quit.Token(1, "|").Buf());
    struct SHORTCUT {
        int Command;
        int Key;
        bool Virtual;
        uint32_t Modifiers;
    };
    // Command is typed as Ctrl+Shift (or Super) on this desktop; a shortcut
    // that held Shift of its own takes Alt instead (Close Window is
    // Ctrl+Alt+Shift+W, as Ctrl+Shift+W closes the tab), so every menu shows
    // a Ctrl+Shift binding. The tabs
    // switch with Ctrl+PgUp and Ctrl+PgDn, as in the other terminals here:
    // those two keys are taken from the terminal, and the transfers that
    // carry them elsewhere get none. Shift+Esc (the overview of the tabs)
    // is taken from the terminal too, but for the terminals that have it
    // for a key of their own (KEYMAPPER::UpdateMainMenuShortcuts).
    static constexpr SHORTCUT kShortcuts[] = {
        {8899, 'W', false, MENUMOD_COMMAND | MENUMOD_OPTION},
        {8424, 'W', false, MENUMOD_COMMAND},
        {8220, ',', false, MENUMOD_COMMAND},
        {8293, 'C', false, MENUMOD_COMMAND | MENUMOD_OPTION},
        {8499, 35, true, MENUMOD_CONTROL},
        {8365, 'Q', false, MENUMOD_COMMAND | MENUMOD_OPTION},
        {8367, 'F', false, MENUMOD_COMMAND | MENUMOD_OPTION},
        {8487, 'F', false, MENUMOD_COMMAND},
        {8422, 34, true, MENUMOD_CONTROL | MENUMOD_TAKEN},
        {8423, 33, true, MENUMOD_CONTROL | MENUMOD_TAKEN},
        {8440, 27, true, MENUMOD_SHIFT | MENUMOD_TAKEN},
    };
    for (int command : {8422, 8423, 8518, 8519})
        menu.ClearMenuItemShortcut(command);
    for (SHORTCUT const& s : kShortcuts)
        menu.SetMenuItemShortcut(s.Command, s.Key, s.Virtual, s.Modifiers);
    plat::MenuRef holder = nullptr;
    int const item = menu.GetMenuAndIndexFromID(8222, &holder);
    if (item >= 0 && holder) {
        MENU inner(holder);
        inner.DeleteMenuItem(8222, false);
        // The separator that stood above it.
        if (item >= 1 && inner.IsMenuItemSeparator(item - 1))
            inner.DeleteMenuItemSeparator(item - 1, true);
    }
}

void APP::AddHelpTopics()
{
    plat::MenuRef help = MainMenu.GetMenuRef() ? MainMenu.GetHelpMenu() : nullptr;
    if (!help)
        return;
    // The Help menu is the application's: the first window fills it.
    MENU helpMenu(help);
    plat::MenuRef holder = nullptr;
    if (helpMenu.GetMenuAndIndexFromID(9001, &holder) >= 0)
        return;
    MENU topics("IDM_HELPTOPICS");
    if (!topics.GetMenuRef())
        return;
    // Only topics the book has a page for are offered (a Help item that
    // opens nothing would only disappoint), and the keyboard shortcuts once:
    // the Help menu's own item shows them.
    for (int pos = topics.GetNumMenuItems() - 1; pos >= 0; --pos) {
        int const cmd = topics.GetMenuIdFromPos(pos);
        if (topics.IsMenuItemSeparator(pos) || cmd <= 0)
            continue;
        if (cmd == 9017 || (FindHelpTopic(cmd) && CommandUnavailable(cmd)) ||
            (cmd == 9001 && CommandUnavailable(cmd)))
            topics.DeleteMenuItem(static_cast<uint32_t>(pos), true);
    }
    // No separator at either end or twice in a row.
    for (int pos = topics.GetNumMenuItems() - 1; pos >= 0; --pos) {
        bool const last = pos == topics.GetNumMenuItems() - 1;
        if (topics.IsMenuItemSeparator(pos) && (pos == 0 || last || topics.IsMenuItemSeparator(pos - 1)))
            topics.DeleteMenuItemSeparator(pos, true);
    }
    int const at = plat::CountMenuItems(help);
    plat::InsertMenuItem(help, at, plat::Text(), plat::kMenuItemAttrSeparator, 0);
    plat::CopyMenuItems(topics.GetMenuRef(), 1, plat::CountMenuItems(topics.GetMenuRef()), help, at + 1);
}

int APP::MakeMenu(MENU const& menu, bool force)
{
    LOGIT("APP::MakeMenu\n");
    if (!menu.GetMenuRef())
        return 0;
    if (menu.GetMenuRef() != MainMenu.GetMenuRef())
        force = true;
    CURRENTSESSIONPTR session(*this);
    if (session && session->CommLayer.Device())
        session->CommLayer.MakeMenu(menu, force ? 1 : 0);
    // The host directory's quick-access entries, each enabled when the
    // session can dial it.
    if (Phonebook->MakeMenu(menu, force ? 1 : 0, 0, 0)) {
        for (int id = PHONE_MENUID_QUICK + 1; id < PHONE_MENUID_ALLENTRIES; ++id) {
            plat::MenuRef holder = nullptr;
            if (menu.GetMenuAndIndexFromID(static_cast<uint32_t>(id), &holder) < 0)
                break;
            EnableMenuEntry(id, 1, true);
        }
    }
    if (session)
        session->TransferLayer.MakeMenu(menu, force ? 1 : 0);
    // The recent scripts of the Script menu.
    if (auto* scripts = dynamic_cast<SCRIPTSESSION*>(session.Get()))
        scripts->Rexx().MakeMenu(menu, force);
    // The items just made (a device's, the quick entries) are enabled as
    // they come: the administrator's list is applied to them at once.
    DisableAdminCommands();
    LOGIT("APP::MakeMenu done\n");
    return 1;
}

int APP::MakeMenu(bool force)
{
    if (!Active && !force)
        return 0;
    return MakeMenu(MainMenu, force);
}

void APP::MenuText(int cmd, int size, char* buffer)
{
    if (!buffer || size < 1)
        return;
    buffer[0] = 0;
    plat::MenuRef holder = nullptr;
    if (!MainMenu.GetMenuRef() || MainMenu.GetMenuAndIndexFromID(static_cast<uint32_t>(cmd), &holder) < 0)
        return;
    snprintf(buffer, static_cast<size_t>(size), "%s", MainMenu.GetMenuItemText(static_cast<uint32_t>(cmd), false).Buf());
}

void APP::AddCondMenuItemToPopup(MENU& popup, unsigned long cmd, char const* text, bool cutAtTab)
{
    std::string label;
    if (text) {
        label = text;
    } else {
        char buffer[256];
        MenuText(static_cast<int>(cmd), sizeof buffer, buffer);
        label = buffer;
    }
    if (cutAtTab)
        label = CutAtTab(label);
    if (label.empty())
        return;
    popup.InsertItem(label.c_str(), static_cast<int>(cmd), popup.GetNumMenuItems());
    DisableAsInMenuBar(popup, static_cast<int>(cmd));
}

void APP::DisableAsInMenuBar(MENU& popup, int cmd)
{
    plat::MenuRef holder = nullptr;
    uint32_t const id = static_cast<uint32_t>(cmd);
    if (MainMenu.GetMenuRef() && MainMenu.GetMenuAndIndexFromID(id, &holder) >= 0 &&
        MainMenu.GetMenuItemText(id, false).NotEmpty() && !MainMenu.IsMenuItemEnabled(id))
        popup.EnableMenuItem(id, 0);
}

void APP::PopupMenu()
{
    if (!ContextMenu.GetMenuRef() || Closing)
        return;
    // The menus' own parts (the host directory's quick entries, the recent
    // scripts) and the states of the tab in front, as the menu bar has them.
    MakeMenu(ContextMenu, true);
    UpdateToolbarAndMenu(false);
    int const choice = ContextMenu.Popup(GetWindow(), nullptr, 1);
    if (choice > 0)
        OnCommand(static_cast<uint32_t>(choice));
}

// ---------------------------------------------------------------------------
// States

int APP::MenuIdFromName(char const* name)
{
    if (!MainMenu.GetMenuRef() || !name)
        return 0;
    int id = MainMenu.GetMenuIdFromName(name);
    return id < 0 ? 0 : id;
}

bool APP::IsMenuEntryEnabled(int id)
{
    plat::MenuRef holder = nullptr;
    if (!MainMenu.GetMenuRef() || MainMenu.GetMenuAndIndexFromID(static_cast<uint32_t>(id), &holder) < 0)
        return !ProgSettings.DisableMenuItems(id) && !CommandUnavailable(id);
    return MainMenu.IsMenuItemEnabled(static_cast<uint32_t>(id));
}

void APP::EnableMenuEntry(int id, int enable, bool alsoInactive)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, static_cast<void (APP::*)(int, int, bool)>(&APP::EnableMenuEntry), id, enable,
                         alsoInactive);
        call.CallFrom(*this);
        return;
    }
    // A command that cannot run in this program says why, as the help
    // tag of its menu items and toolbar button.
    char const* const reason = CommandUnavailable(id);
    if (enable && (ProgSettings.DisableMenuItems(id) || reason))
        enable = 0;
    std::string note;
    if (!enable && reason) {
        // The string table's format, looked up once (the start asks for it
        // for every command this program lacks).
        static std::string const format = [] {
            STRING const text = OSYS::GetStringFromResource("IDS_CMDUNAVAILABLE");
            return std::string(text.StrLen ? text.Buf() : "Not available: %s");
        }();
        note = format;
        size_t const at = note.find("%s");
        note = at == std::string::npos ? note + " " + reason : note.replace(at, 2, reason);
    }
    // Each of the state and the note given with the item looked for once.
    if (TOOLBAR* toolbar = dynamic_cast<TOOLBAR*>(pToolbar.get()))
        toolbar->SetButtonState(static_cast<uint32_t>(id), static_cast<signed char>(enable != 0), note.c_str());
    if (MainMenu.GetMenuRef() && (Active || alsoInactive))
        MainMenu.SetMenuItemState(static_cast<uint32_t>(id), enable, note.c_str());
    if (ContextMenu.GetMenuRef())
        ContextMenu.SetMenuItemState(static_cast<uint32_t>(id), enable, note.c_str());
}

void APP::MenuCheck(int id, bool on)
{
    // A mark set from elsewhere (a session of a tab in the background, a
    // toggle before its event) is looked at again with the next tick: the
    // marks show the tab in front.
    if (TARVOAPP::IsMainThread()) {
        auto const* at = std::find(std::begin(kCheckCommands), std::end(kCheckCommands), id);
        if (at != std::end(kCheckCommands)) {
            Cache.Checks[at - std::begin(kCheckCommands)] = -1;
            ArmQueueTick(500);
        }
    }
    SetCheckMark(id, on);
}

void APP::SetCheckMark(int id, bool on)
{
    if (MainMenu.GetMenuRef())
        MainMenu.CheckMenuItem(static_cast<uint32_t>(id), on ? 1 : 0);
    if (ContextMenu.GetMenuRef())
        ContextMenu.CheckMenuItem(static_cast<uint32_t>(id), on ? 1 : 0);
}

bool APP::IsMenuChecked(int id)
{
    return MainMenu.GetMenuRef() && MainMenu.IsMenuItemChecked(static_cast<uint32_t>(id));
}

void APP::SetCommandText(int cmd, char const* text)
{
    for (MENU* menu : {&MainMenu, &ContextMenu}) {
        plat::MenuRef holder = nullptr;
        if (menu->GetMenuRef() && menu->GetMenuAndIndexFromID(static_cast<uint32_t>(cmd), &holder) >= 0 &&
            strcmp(menu->GetMenuItemText(static_cast<uint32_t>(cmd), false).Buf(), text) != 0)
            menu->SetMenuItemText(cmd, text);
    }
}

void APP::UpdateToolbarAndMenu(bool full)
{
    // Other threads leave it to the next tick of the window's timer.
    if (Closing || !TARVOAPP::IsMainThread())
        return;
    CURRENTSESSIONPTR session(*this);
    auto changed = [full](int& cached, int now) {
        bool const differs = full || cached != now;
        cached = now;
        return differs;
    };
    int const count = GetNumSessions();

    // 1, 2: the tabs and the number of sessions. Each state below is given
    // to the menus and the toolbar only when what it comes from changed (or
    // with `full`): the window's ticks, which a typed key or an event arms,
    // find nothing changed most of the time.
    if (changed(Cache.Sessions, count)) {
        for (int id : {8422, 8423, 8440})
            EnableMenuEntry(id, count > 1 ? 1 : 0, true);
        EnableMenuEntry(8424, count > 0 ? 1 : 0, true);
        STRING texts = OSYS::GetStringFromResource("IDS_CMDCLOSETAB");
        SetCommandText(8424, CutAtTab(texts.Token(count < 2 ? 1 : 0, "|").Buf()).c_str());
    }
    // Tabs whose connection ended: the commands for them have something to
    // do only while there is one (as AllSessions_PostEvent chooses them).
    int offline = 0;
    {
        MUTEXLOCK lock(SessionLock);
        for (int i = 0; i < NumSessions; ++i) {
            SESSION* s = SessionTable[static_cast<size_t>(i)].Get();
            offline += s && (s->CommLayer.Device() ? s->CommLayer.QueryOnline() : 0) == 0 ? 1 : 0;
        }
    }
    if (changed(Cache.Offline, offline > 0 ? 1 : 0)) {
        EnableMenuEntry(8425, offline > 0, true);
        EnableMenuEntry(8426, offline > 0, true);
    }
    if (!session)
        return;
    SESSIONPROFILEDATA const& p = session->Prof.data;

    // 3: a selection (always computed; the text only when it changed).
    int const marked = session->IsTextMarked() ? 1 : 0;
    if (changed(Cache.Selection, marked)) {
        STRING texts = OSYS::GetStringFromResource("IDS_CMDCLIPCOPYSCREEN");
        std::string text = texts.Token(marked ? 0 : 1, "|").Buf();
        char current[256];
        MenuText(8352, sizeof current, current);
        if (char const* tab = strchr(current, '\t'))
            text += tab;
        SetCommandText(8352, text.c_str());
    }

    // 4: scripts: one runs, or none can for want of the interpreter.
    bool const rexxAvailable = session->ScriptsAvailable();
    bool const scriptRuns = session->IsScriptRunning();
    if (changed(Cache.Script, (scriptRuns ? 1 : 0) | (rexxAvailable ? 2 : 0))) {
        EnableMenuEntry(8125, rexxAvailable && !scriptRuns, true);
        EnableMenuEntry(8140, scriptRuns, true);
    }

    // 5: learning.
    int const learning = session->LearningActive() ? 1 : 0;
    if (changed(Cache.Learning, learning)) {
        EnableMenuEntry(8470, !learning, true);
        EnableMenuEntry(8471, learning, true);
    }

    // 6: the automatic login has data waiting.
    int const autoLogin = session->AutoLogin.Active() ? 1 : 0;
    if (changed(Cache.AutoLogin, autoLogin))
        EnableMenuEntry(8475, autoLogin, true);

    // 7: the session's clock.
    int timer = 0;
    if (auto* s = dynamic_cast<APPSESSION*>(session.Get()))
        timer = s->ConnectClock.IsRunning() ? 1 : 0;
    if (changed(Cache.Timer, timer)) {
        EnableMenuEntry(8116, !timer, true);
        EnableMenuEntry(8115, timer, true);
    }

    // 8: the clipboard (always computed).
    CLIPBOARD* clipboard = CLIPBOARD::GetInstance();
    int const clip = clipboard && clipboard->IsTextAvailable() ? 1 : 0;
    if (changed(Cache.Clipboard, clip))
        for (int id : kClipboardCommands)
            EnableMenuEntry(id, clip, true);

    // 9: the connection: its state, and whether it is known.
    bool const device = session->CommLayer.Device() != nullptr;
    int const online = device ? session->CommLayer.QueryOnline() : 0;
    bool const dialling = session->IsDialling();
    bool const queued = session->DialQueue.GetFirst() != -1;
    int const connection = (device ? 0x100 : 0) | (online & 0xFF) | (dialling ? 0x200 : 0) | (queued ? 0x400 : 0);
    if (changed(Cache.Connection, connection)) {
        bool const up = online == 1 || online == -1;
        EnableMenuEntry(8382, up, true);
        EnableMenuEntry(8383, session->CanReconnect(), true);
        // The next queued entry: offline or while a dial runs.
        EnableMenuEntry(8200, (online == 0 || dialling) && queued, true);
        for (int id : kDeviceCommands)
            EnableMenuEntry(id, up, true);
    }

    // 10: the scroll-back (filled, plus 2 while a viewer is shown).
    int const stored = session->Scrollback.QueryFilled() > 0 ? 1 : 0;
    int const scrollback = stored + (session->ScrollbackViewer() ? 2 : 0);
    int const oldScrollback = Cache.Scrollback;
    if (changed(Cache.Scrollback, scrollback)) {
        bool const inactive = oldScrollback != scrollback;
        int const openable = scrollback == 1 ? 1 : 0;
        EnableMenuEntry(8490, stored, true);
        EnableMenuEntry(8486, stored, true);
        EnableMenuEntry(8488, openable, inactive);
        EnableMenuEntry(8210, openable, inactive);
        EnableMenuEntry(8487, stored, inactive);
    }

    // 11: the capture buffer: has data, plus 2 while its viewer is open.
    int const filled = session->Capture.QueryCaptureFilled() ? 1 : 0;
    int const capture = filled | (session->CaptureViewer() ? 2 : 0);
    int const oldCapture = Cache.Capture;
    if (changed(Cache.Capture, capture)) {
        for (int id : kCaptureCommands)
            EnableMenuEntry(id, filled, true);
        EnableMenuEntry(8395, filled && !session->CaptureViewer(), oldCapture != capture);
    }

    // 12: emulation and transfer protocol.
    int const emu = p.ActiveEmulation;
    int const packed = emu << 8 | (p.ActiveTransfer & 0xFF);
    if (changed(Cache.EmuTransfer, packed)) {
        bool const blockMode = EMULATION::IsBlockMode(emu);
        EnableMenuEntry(8518, !blockMode || p.ActiveTransfer == 6, true);
        EnableMenuEntry(8519, !blockMode || p.ActiveTransfer == 6, true);
        EnableMenuEntry(8517, !blockMode, true);
        EnableMenuEntry(8516, !blockMode, true);
    }

    // 12b: the menu shortcuts give way to the current tab's key map and to
    // the keys of its terminal (Shift+Esc is the 5250's System Request and
    // the 3270's Clear): done again when another tab or emulation comes to
    // the front.
    int const emulation = session->EmuLayer.CurrentId();
    if (Cache.ShortcutSession != session.Get() || Cache.ShortcutEmulation != emulation) {
        Cache.ShortcutSession = session.Get();
        Cache.ShortcutEmulation = emulation;
        session->Keymap.UpdateMainMenuShortcuts();
    }

    // 13: accepting calls and the check marks, each from its own source.
    if (changed(Cache.Accept, device && session->CommLayer.CanAccept() ? 1 : 0))
        EnableMenuEntry(8450, Cache.Accept, true);
    // The capture's check mark shows the profile's switch, or a capture
    // file that is open (the host may have opened it). Accepting calls and
    // printer logging are the session's own states: with another tab in
    // front they show that tab's.
    int const values[] = {
        p.CaptStatus == 2 || session->Logging.IsFileOpen(),
        p.ShowSnippets == 1,
        device && session->CommLayer.IsAcceptActive(),
        session->Logging.PrinterLogging(),
        session->SplitChatActive(),
        p.ShowMenu != 0,
        p.ShowToolbar != 0,
        p.ShowUserbar != 0,
        p.ShowScrollbar != 0,
        p.ShowChat != 0,
        p.ShowStatusline != 0,
    };
    static_assert(std::size(values) == std::size(kCheckCommands));
    static_assert(std::size(values) <= sizeof(COMMANDCACHE::Checks) / sizeof(int));
    for (size_t i = 0; i < std::size(values); ++i) {
        if (full || Cache.Checks[i] != values[i]) {
            SetCheckMark(kCheckCommands[i], values[i] != 0);
            Cache.Checks[i] = values[i];
            // The toolbar's Printer Log On and Off of the tab in front.
            if (kCheckCommands[i] == 8455) {
                EnableMenuEntry(8456, values[i] ? 0 : 1, true);
                EnableMenuEntry(8457, values[i] ? 1 : 0, true);
            }
        }
    }

    // 14: what the administrator disabled (EnableMenuEntry keeps those
    // off wherever they are asked for; MakeMenu's new items are turned off
    // as it makes them), and what this program lacks.
    if (changed(Cache.Admin, AdminSignature()))
        DisableAdminCommands();
    if (full)
        ApplyUnavailable();
}

int APP::AdminSignature() const
{
    // FNV-1a over the list and the logging switch: another administrator
    // file, or /RESTRICT, changes it.
    uint32_t hash = 2166136261u;
    auto mix = [&hash](int value) { hash = (hash ^ static_cast<uint32_t>(value)) * 16777619u; };
    for (int i = 0; i < ADMIN_MAXDISABLEDCOMMANDS && AdminRecord.DisabledCommands[i] >= 1; ++i)
        mix(AdminRecord.DisabledCommands[i]);
    mix(AdminRecord.DisableLogging ? -2 : -3);
    return static_cast<int>(hash & 0x7FFFFFFF);
}

void APP::DisableAdminCommands()
{
    for (int i = 0; i < ADMIN_MAXDISABLEDCOMMANDS && AdminRecord.DisabledCommands[i] >= 1; ++i)
        EnableMenuEntry(AdminRecord.DisabledCommands[i], 0, true);
    EnableMenuEntry(8045, AdminRecord.DisableLogging ? 0 : 1, true);
    EnableMenuEntry(8030, AdminRecord.DisableLogging ? 0 : 1, true);
}

void APP::RefreshCheckMarks()
{
    if (Closing)
        return;
    std::fill(std::begin(Cache.Checks), std::end(Cache.Checks), -1);
    UpdateToolbarAndMenu(false);
}

void APP::UpdateStatusbar(bool full)
{
    if ((Building[0] && Building[1]) || Closing)
        return;
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, static_cast<void (APP::*)(bool)>(&APP::UpdateStatusbar), full);
        call.CallFrom(*this);
        return;
    }
    CURRENTSESSIONPTR session(*this);
    if (STATUSLINE* status = Statusline(); status && session)
        status->NewStatusline(*session, full);
    UpdateToolbarAndMenu(full);
    // The online clock it shows may have started, stopped or come into
    // view: its next second.
    ScheduleSecondTick();
}

// ---------------------------------------------------------------------------
// The window's bars

STATUSLINE* APP::Statusline() const
{
    return dynamic_cast<STATUSLINE*>(pStatusbar.get());
}

USERBAR* APP::Userbar() const
{
    return dynamic_cast<USERBAR*>(pUserbar.get());
}

CHATBAR* APP::Chatbar()
{
    return pChatbar ? dynamic_cast<CHATBAR*>(pChatbar->Build()) : nullptr;
}

CHATBAR* APP::BuiltChatbar() const
{
    return pChatbar ? dynamic_cast<CHATBAR*>(pChatbar->Built()) : nullptr;
}

// A chat line not built yet was never shown: its field has no focus.
bool APP::ChatFieldFocused()
{
    CHATBAR* chat = BuiltChatbar();
    return chat && chat->IsVisible() && chat->FieldFocused();
}

void APP::ChatFieldInsert(wchar_t const* text, int length)
{
    if (CHATBAR* chat = Chatbar())
        chat->InsertText(text, length);
}

void APP::ChatFieldFocus()
{
    if (CHATBAR* chat = BuiltChatbar(); chat && chat->IsVisible())
        chat->Entry().SetFocus();
}

bool APP::HasStatusLine()
{
    return Statusline() != nullptr;
}

void APP::TerminalPainted()
{
    if (STATUSLINE* status = Statusline())
        status->WatchCursor();
}

void APP::SetLed(int led, bool on, int mode)
{
    if (STATUSLINE* status = Statusline())
        status->SetLed(led, static_cast<signed char>(on), mode);
}

int APP::SetLedMode(int mode)
{
    if (STATUSLINE* status = Statusline())
        status->SetLedMode(mode);
    return 1;
}

std::unique_ptr<WINDOWPART> APP::MakeWindowPart(PARTKIND kind)
{
    switch (kind) {
    case PARTKIND::TOOLBAR:
        return std::make_unique<TOOLBAR>(*this);
    case PARTKIND::USERBAR:
        return std::make_unique<USERBAR>(*this, std::max(GetClientSize().cx, 1));
    case PARTKIND::CHATBAR:
        return std::make_unique<CHATBAR>(*this, std::max(GetClientSize().cx, 1));
    case PARTKIND::STATUSLINE:
        return std::make_unique<STATUSLINE>(*this, std::max(GetClientSize().cx, 1));
    default:
        return nullptr;
    }
}

// The context menu: the menus of the menu bar, as one pop-up.
namespace appmenu {
void LoadContextMenu(MENU& context)
{
    if (!context.CreateEmpty())
        return;
    plat::NibRef nib = plat::OpenMainNib();
    plat::NibMenuBar const* bar = nib ? plat::FindNibMenuBar(nib, "IDW_MAINWIN") : nullptr;
    if (!bar)
        return;
    int after = 0;
    for (std::string const& name : bar->names) {
        if (name.empty())
            continue;
        MENU sub(name.c_str());
        if (!sub.GetMenuRef())
            continue;
        if (plat::InsertMenuItem(context.GetMenuRef(), after, plat::GetMenuTitle(sub.GetMenuRef()), 0, 0) !=
            plat::kNoErr)
            continue;
        ++after;
        plat::SetMenuItemSubmenu(context.GetMenuRef(), after, sub.GetMenuRef());
    }
}
} // namespace appmenu
