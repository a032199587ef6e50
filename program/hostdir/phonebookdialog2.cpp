// The commands of the host-directory window and when they are enabled,
// the popup menus, the columns, the statistics line of an entry, the
// layout on resizing, printing and the move menu.
#include "program/hostdir/phonebookdialog.h"

#include "program/hostdir/phonemisc.h"
#include "program/hostdir/phonetext.h"
#include "program/session/session.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/datadialogitems.h"
#include "velmot/gui/datadialogs.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

namespace {

// Carries the host-directory window's commands: button ids map to command numbers, EnableFunctions
// enables buttons and popup items from the selection, and ProcessCommand dispatches each command,
// reading the list's own selection when a menu calls it without handles. The Cmd methods work on
// the entry table through its locks (LockTable, LockItem, LockStructure), run their editor and
// name dialogs with no lock held, then update the list view rows and send a Notify message.
// EntryAsColumns and MemoOf build a row's tab-separated text and its call statistics line, while
// InitColumns and FitColumns share the column widths. DoSizing has to run once with init true to
// record the margins it keeps on every later resize. MakeMoveMenu fills the popup's submenu with
// section and folder targets whose ids CmdMove turns back into a section index or a folder
// position.
CONTROLID BookId(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

// The texts split at "|", empty items skipped.
std::vector<std::string> Split(std::string const& text, size_t max)
{
    std::vector<std::string> out;
    size_t at = 0;
    // At most max items are kept, and empty items don't count toward max: with max 3 the text
    // "a||b|c|d" gives a, b and c.
    while (out.size() < max) {
        size_t const bar = text.find('|', at);
        // Without a further bar the item runs to the end of the text, and the loop then stops.
        std::string item = text.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (!item.empty())
            out.push_back(item);
        if (bar == std::string::npos)
            break;
        at = bar + 1;
    }
    return out;
}

// Takes at most max wide characters, fewer if a terminating zero comes first, and returns them as
// UTF-8 through WSTRING.
std::string Narrow(wchar_t const* text, size_t max)
{
    WSTRING w;
    w.Append(text, static_cast<int32_t>(wcsnlen(text, max)));
    return w.AsUtf8().Buf();
}

// The char field may lack a terminating zero, so strnlen caps its length at max; the text goes
// through WSTRING with the value 1252 and comes back as UTF-8.
std::string Field(char const* text, size_t max)
{
    return WSTRING(std::string(text, strnlen(text, max)).c_str(), 1252).AsUtf8().Buf();
}

// Localized date and time of a call ("date time"), blanks single.
std::string CallTime(uint32_t when)
{
    time_t const t = static_cast<time_t>(when);
    struct tm local {};
    // when is taken as seconds since the epoch and broken down in the local time zone.
    localtime_r(&t, &local);
    char buffer[64];
    strftime(buffer, sizeof buffer, "%x %H:%M:%S", &local);
    std::string s = buffer;
    // Each pass deletes one blank of the first double blank, so a run of any length ends as a
    // single blank, which Token needs: word 0 is then the date and word 1 the time.
    for (size_t p; (p = s.find("  ")) != std::string::npos;)
        s.erase(p, 1);
    return s;
}

// Returns word n, counting from 0, of a blank-separated string, or an empty string when fewer than
// n blanks exist; Token("a b c", 1) is "b", and for the last word find returns npos, so substr
// takes the rest.
std::string Token(std::string const& s, int n)
{
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = s.find(' ', at);
        if (at == std::string::npos)
            return {};
        ++at;
    }
    return s.substr(at, s.find(' ', at) - at);
}

// The format comes from resource text and receives three char pointers; snprintf cuts any result
// longer than 511 characters.
std::string Printf(std::string const& format, char const* a, char const* b = "", char const* c = "")
{
    char buffer[512];
    snprintf(buffer, sizeof buffer, format.c_str(), a, b, c);
    return buffer;
}

// Milliseconds of the steady clock, only meaningful as a difference, as in MorePopup's interval
// check.
uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

// ---------------------------------------------------------------------------
// Buttons, enabling and popups

uint32_t PHONEBOOKDIALOG::ControlIdToCommand(CONTROLID id)
{
    // OK and Back map to 0, which EnableFunction takes as having no menu item.
    if (id.signature == plat::FourCC("OKAY") || id.signature == plat::FourCC("BACK"))
        return 0;
    if (id.signature == plat::FourCC("PUSH")) {
        // Buttons 0 to 6 and 8 become PhoneCmd(10 + id), so button 2 gives PhoneCmd(12); 28, 29,
        // 30 and 32 keep their number; 33 and 34 move up one, so 34 gives PhoneCmd(35).
        switch (id.id) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 8:
            return PhoneCmd(10 + id.id);
        case 28: case 29: case 30: case 32:
            return PhoneCmd(id.id);
        case 33: case 34:
            return PhoneCmd(id.id + 1);
        default:
            break;
        }
    }
    // Any other id asserts and returns 0, so it never touches a menu item.
    ASSERTMSG(false, "FALSE");
    return 0;
}

// Gives one button and its menu item the same state; either dialog or menu may be null, and ids
// without a command leave the menu alone.
void PHONEBOOKDIALOG::EnableFunction(DIALOG* dialog, MENU* menu, CONTROLID id, bool enable)
{
    if (dialog)
        dialog->EnableControl(id, enable);
    if (menu && id.signature != plat::FourCC("OKAY"))
        if (uint32_t const cmd = ControlIdToCommand(id))
            menu->EnableMenuItem(cmd, enable ? 1 : 0);
}

void PHONEBOOKDIALOG::EnableFunctions(DIALOG* dialog, MENU* menu, int count, int const* handles)
{
    bool const writable = !IsReadOnly;
    bool folder = false, parent = false;
    // With null handles no folder or parent flag is set, whatever count says.
    for (int i = 0; handles && i < count; ++i) {
        if (handles[i] == PHONE_PARENTROW)
            parent = true;
        if (Book.IsFolderHandle(handles[i]))
            folder = true;
    }
    bool const editor = static_cast<bool>(Editors.EditEntry);
    bool const transferring = Session && Session->IsTransferActive();
    EnableFunction(dialog, menu, BookId("PUSH", 0), !IsDialling() && count >= 1);
    // Edit: a single folder needs no editor callback, a single entry needs EditEntry and several
    // need EditEntries; never with the parent row selected or while a transfer runs.
    EnableFunction(dialog, menu, BookId("PUSH", 2),
                   writable && count >= 1 && !parent && !transferring &&
                       (count == 1 && folder ? true : count == 1 ? editor : static_cast<bool>(Editors.EditEntries)));
    EnableFunction(dialog, menu, BookId("PUSH", 33), writable && count >= 1 && !folder);
    // Button 34 is enabled once Copied holds handles, which PHONECMD_COPY fills.
    EnableFunction(dialog, menu, BookId("PUSH", 34), writable && !Copied.empty());
    EnableFunction(dialog, menu, BookId("PUSH", 4), writable && count == 1 && !folder && editor);
    EnableFunction(dialog, menu, BookId("PUSH", 1), writable && count >= 1);
    EnableFunction(dialog, menu, BookId("PUSH", 28), writable && count >= 1 && !folder);
    EnableFunction(dialog, menu, BookId("PUSH", 30),
                   writable && count == 1 && !folder && static_cast<bool>(Editors.SaveAs));
    EnableFunction(dialog, menu, BookId("PUSH", 6), count >= 1 && !folder);
    EnableFunction(dialog, menu, BookId("PUSH", 3), writable && editor);
    EnableFunction(dialog, menu, BookId("PUSH", 8), writable && Import && Import->IsLoaded());
    EnableFunction(dialog, menu, BookId("PUSH", 5), static_cast<bool>(Editors.EditOptions));
    // OK is disabled in a read-only book.
    EnableFunction(dialog, menu, BookId("OKAY", 0), writable);
    // These commands have no button, so their menu items are set here; selecting due entries and
    // searching stay enabled even in a read-only book.
    if (menu) {
        menu->EnableMenuItem(PHONECMD_NEWFOLDER, writable ? 1 : 0);
        menu->EnableMenuItem(PHONECMD_SELECTDUE, 1);
        menu->EnableMenuItem(PHONECMD_SEARCH, 1);
    }
}

void PHONEBOOKDIALOG::MorePopup(CONTROLID button)
{
    uint64_t const now = NowMs();
    // LastMore is stamped when a popup has finished, so a press less than 251 ms later is dropped
    // and restarts the interval; 0 means no popup has run yet.
    if (LastMore && now - LastMore < 251) {
        LastMore = now;
        return;
    }
    // One slot more than the PHONE_MAXSELECTION handles the list is asked for.
    std::vector<int> handles(PHONE_MAXSELECTION + 1);
    int count = 0;
    GetSelectedRecordHandles(handles.data(), &count, PHONE_MAXSELECTION);
    MENU menu("IDM_POPUP_PHBK_MORE");
    EnableFunctions(nullptr, &menu, count, handles.data());
    // The move submenu is built after enabling and uses the same selection count.
    MakeMoveMenu(menu, count);
    CONTROL b(GetClientParent(), button);
    RECT const r = b.GetRect();
    // The popup opens at the button's lower-left corner, 6 pixels lower for button 32, mapped from
    // client-view to screen coordinates.
    POINT at{r.left, r.bottom + (button.id == 32 ? 6 : 0)};
    MapWindowPoints(GetClientView(), nullptr, &at, 1);
    // When PopupMenu is set it picks the command instead of the native popup.
    int const cmd = PopupMenu ? PopupMenu(menu, &at) : menu.Popup(GetWindow(), &at, 1);
    // The command runs on the selection read before the menu opened.
    if (cmd > 0)
        ProcessCommand(static_cast<uint32_t>(cmd), handles.data(), &count);
    // Stamped after the command ends, so the interval counts from the end of everything the
    // command did.
    LastMore = NowMs();
}

// Like MorePopup without the interval check, opened at the popup's default position (null point).
void PHONEBOOKDIALOG::ItemPopup()
{
    std::vector<int> handles(PHONE_MAXSELECTION + 1);
    int count = 0;
    GetSelectedRecordHandles(handles.data(), &count, PHONE_MAXSELECTION);
    MENU menu("IDM_POPUP_PHBK_ITEM");
    EnableFunctions(nullptr, &menu, count, handles.data());
    MakeMoveMenu(menu, count);
    int const cmd = PopupMenu ? PopupMenu(menu, nullptr) : menu.Popup(GetWindow(), nullptr, 1);
    if (cmd > 0)
        ProcessCommand(static_cast<uint32_t>(cmd), handles.data(), &count);
}

void PHONEBOOKDIALOG::CollectSelection(std::vector<int>& handles)
{
    // Filled with -1 first, then cut to the reported count, so handles holds exactly the selected
    // handles with no end marker.
    handles.assign(PHONE_MAXSELECTION + 1, -1);
    int count = 0;
    GetSelectedRecordHandles(handles.data(), &count, PHONE_MAXSELECTION);
    handles.resize(static_cast<size_t>(count));
}

// ---------------------------------------------------------------------------
// The dispatcher

signed char PHONEBOOKDIALOG::ProcessCommand(uint32_t cmd, int* handles, int* count)
{
    // A menu command reads the list's current selection.
    std::vector<int> own;
    int ownCount = 0;
    // Without a caller's selection the list's own is used, with a -1 end marker appended for the
    // loops in CmdEdit and CmdMove that stop at -1.
    if (!handles || !count) {
        CollectSelection(own);
        ownCount = static_cast<int>(own.size());
        own.push_back(-1);
        handles = own.data();
        count = &ownCount;
    }
    // A negative count becomes 0 and one above PHONE_MAXSELECTION is capped.
    int const n = std::clamp(*count, 0, PHONE_MAXSELECTION);
    // The move ids are ranges, so they are tested before the switch; a read-only book drops them
    // but still returns 1 as handled.
    if (cmd >= PHONECMD_MOVESECTION && cmd <= PHONECMD_MOVESECTIONLAST) {
        if (!IsReadOnly)
            CmdMove(cmd, handles, n);
        return 1;
    }
    if (cmd >= PHONECMD_MOVEFOLDER && cmd <= PHONECMD_MOVEFOLDERLAST) {
        if (!IsReadOnly)
            CmdMove(cmd, handles, n);
        return 1;
    }
    // changes marks every command not listed here as one that alters the book.
    bool const changes = cmd != PHONECMD_CONNECT && cmd != PHONECMD_PRINT && cmd != PHONECMD_SELECTDUE &&
                         cmd != PHONECMD_SEARCH && cmd != PHONECMD_OPTIONSCHANGED && cmd != PHONECMD_OPTIONS &&
                         cmd != PHONECMD_COPY;
    // In a read-only book those are dropped with 1; the two More commands pass to the switch,
    // which has no case for them and returns 0.
    if (IsReadOnly && changes && cmd != PHONECMD_MORE && cmd != PHONECMD_MORE2)
        return 1;
    switch (cmd) {
    case PHONECMD_CONNECT:
        CmdConnect(handles, n);
        return 1;
    case PHONECMD_NEW:
        CmdNew();
        return 1;
    case PHONECMD_EDIT:
        CmdEdit(handles, n);
        return 1;
    case PHONECMD_DUPLICATE:
        CmdDuplicate(handles, n);
        return 1;
    case PHONECMD_DELETE:
        if (n >= 1)
            CmdDelete(handles, n);
        return 1;
    case PHONECMD_COPY:
        // Copy keeps only entry handles; a selection of folders alone empties Copied and so
        // disables paste.
        if (n >= 1) {
            Copied.clear();
            for (int i = 0; i < n; ++i)
                if (!Book.IsFolderHandle(handles[i]))
                    Copied.push_back(handles[i]);
            EnableFunction(this, nullptr, BookId("PUSH", 34), !IsReadOnly && !Copied.empty());
        }
        return 1;
    case PHONECMD_PASTE:
        if (!Copied.empty())
            CmdPaste();
        return 1;
    case PHONECMD_PRINT:
        if (n >= 1) {
            // PrintItems reads up to -1, so the first n handles get that marker appended.
            std::vector<int> list(handles, handles + n);
            list.push_back(-1);
            PrintItems(list.data());
        } else {
            Error("IDS_PHONE_EDIT_NUMSEL");
        }
        return 1;
    case PHONECMD_SELECTDUE:
        CmdSelectDue();
        return 1;
    case PHONECMD_SAVEAS:
        // Save-as needs one non-folder entry and an installed callback; a failed read does
        // nothing.
        if (n == 1 && Editors.SaveAs && !Book.IsFolderHandle(handles[0])) {
            _PHONEBOOK_300 entry{};
            if (Table.ItemCopyFromHandle(handles[0], &entry))
                Editors.SaveAs(*this, entry);
        }
        return 1;
    case PHONECMD_MOVE:
        // CmdMove acts only on ids inside the section or folder ranges.
        CmdMove(cmd, handles, n);
        return 1;
    case PHONECMD_OPTIONS:
    case PHONECMD_OPTIONSCHANGED:
        CmdOptions(cmd);
        return 1;
    case PHONECMD_SEARCH:
        CmdSearch();
        return 1;
    case PHONECMD_IMPORT:
        // The importer works on the current section, and the list is refilled only when ImportMain
        // reports success.
        if (Import && Import->IsLoaded()) {
            Import->SetCurrentSection(CurSection);
            if (Import->ImportMain(*this))
                FillItemsIntoListview();
        }
        return 1;
    case PHONECMD_NEWFOLDER:
        CmdNewFolder();
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// The commands

void PHONEBOOKDIALOG::CmdConnect(int const* handles, int count)
{
    if (count < 1 || IsDialling())
        return;
    // A single folder or parent row opens that folder instead of dialling.
    if (count == 1 && (handles[0] == PHONE_PARENTROW || Book.IsFolderHandle(handles[0]))) {
        SwitchToFolder(handles[0]);
        return;
    }
    // Folders alone give nothing to dial: the window stays open instead of
    // ending with an empty queue.
    std::vector<int> entries;
    for (int i = 0; i < count; ++i)
        if (handles[i] != PHONE_PARENTROW && !Book.IsFolderHandle(handles[i]))
            entries.push_back(handles[i]);
    if (entries.empty())
        return;
    // Without a session nothing is queued, yet the window still ends with PHONE_END_DIAL.
    if (Session) {
        for (int handle : entries)
            Session->DialQueue.AddEntry(handle, 0);
    }
    Dismiss(PHONE_END_DIAL);
}

void PHONEBOOKDIALOG::CmdNew()
{
    if (!Editors.EditEntry)
        return;
    _PHONEBOOK_300 entry{};
    PHONEBOOK::PrepareEntry(&entry);
    // A fresh handle from the table, placed in the current section and folder.
    entry.handle = Table.GetUniqueId(nullptr, 0);
    entry.section = CurSection;
    entry.folder = CurFolder;
    if (Session) {
        auto const& prof = Session->Prof.data;
        entry.deviceid = prof.ActiveDevice;
        // Option texts get a "-" prefix and at most 126 characters; the profile arrays are read
        // only for device indexes 0 to 23 and emulation indexes 0 to 31.
        if (prof.ActiveDevice >= 0 && prof.ActiveDevice < 24)
            snprintf(entry.deviceopts, sizeof entry.deviceopts, "-%.126s", prof.DeviceOpts[prof.ActiveDevice]);
        entry.emu = prof.ActiveEmulation;
        if (prof.ActiveEmulation >= 0 && prof.ActiveEmulation < 32)
            snprintf(entry.emulationopts, sizeof entry.emulationopts, "-%.126s",
                     prof.EmulationOpts[prof.ActiveEmulation]);
        entry.protocol = prof.ActiveTransfer;
    }
    // A cancelled editor stores nothing.
    if (!Editors.EditEntry(*this, entry, true))
        return;
    bool shown = false;
    int const handle = StoreNew(entry, &shown);
    // StoreNew has already shown its message when it returns 0.
    if (!handle)
        return;
    // Only a row the list accepted is sorted, selected and scrolled to; the change notice is sent
    // either way.
    if (shown) {
        SortRecords();
        ListView->DeselectAllRecords();
        ListView->SelectRecord(handle, 4);
        ListView->MakeRecordVisible(handle, 1);
    }
    Notify(PHONE_IPC_CHANGED, 0);
}

// Returns the new handle, or 0 after an error box when the table is full (-1) or the stored item
// can't be locked; *shown, when given, tells whether the list added a row.
int PHONEBOOKDIALOG::StoreNew(_PHONEBOOK_300& entry, bool* shown)
{
    int const handle = Table.StoreAsNew(&entry);
    if (handle == -1) {
        Error("IDS_PHONEBOOK_FULL");
        return 0;
    }
    // The row shows the stored copy: the table gave it its handle.
    _PHONEBOOK_300* stored = Table.LockItem(handle);
    if (!stored) {
        Error("IDS_PHONE_NOPTABLE");
        return 0;
    }
    // A copy is handed to the list so the item lock is released before the list view is touched.
    _PHONEBOOK_300 copy = *stored;
    Table.UnlockItem(stored);
    bool const added = AddItemToListview(&copy);
    if (shown)
        *shown = added;
    return handle;
}

void PHONEBOOKDIALOG::CmdEdit(int const* handles, int count)
{
    if (count >= 2) {
        if (!Editors.EditEntries)
            return;
        if (Editors.EditEntries(*this, handles, count)) {
            FillItemsIntoListview();
            Notify(PHONE_IPC_CHANGED, 0);
            return;
        }
        // Without a new section the editor tells nothing of what it
        // changed: the rows show their entries again (a device shows in
        // the target column).
        for (int i = 0; i < count && handles[i] != -1; ++i) {
            _PHONEBOOK_300 entry{};
            if (handles[i] != PHONE_PARENTROW && Table.ItemCopyFromHandle(handles[i], &entry))
                RefreshRecord(&entry);
        }
        return;
    }
    if (count != 1 || handles[0] == PHONE_PARENTROW)
        return;
    int const handle = handles[0];
    if (Book.IsFolderHandle(handle)) {
        // The name is edited on a copy: no lock is held while the dialog
        // runs (scripts work on the table meanwhile).
        PHONEFOLDER folder{};
        PHONESTRUCTURE* s = Table.LockStructure();
        if (!s)
            return;
        // The index is looked up again after the dialog because the structure was unlocked
        // meanwhile; a folder gone by then is not renamed.
        int i = PHONEBOOK::FindFolderIndex(s, handle);
        if (i >= 0)
            folder = s->folders[i];
        Table.UnLockStructure(s);
        if (i < 0 || !EditFolderName(&folder))
            return;
        s = Table.LockStructure();
        if (!s)
            return;
        i = PHONEBOOK::FindFolderIndex(s, handle);
        // Only the name is written back, so other fields changed meanwhile stay as they are.
        if (i >= 0)
            memcpy(s->folders[i].name, folder.name, sizeof folder.name);
        Table.UnLockStructure(s);
        if (i >= 0) {
            ListView->UpdateRecordWide(handle, 0, WSTRING(folder.name, 1252).Buf());
            SortRecords();
        }
        return;
    }
    if (!Editors.EditEntry)
        return;
    _PHONEBOOK_300 entry{};
    if (!Table.ItemCopyFromHandle(handle, &entry)) {
        Error("IDS_PHONE_NOPTABLE");
        return;
    }
    // PHONE_IPC_EDITSTART and PHONE_IPC_EDITEND bracket the edit; EDITEND is sent on every path
    // from here, failures included.
    Notify(PHONE_IPC_EDITSTART, handle);
    int const section = entry.section;
    // The row shows the editing image until it is refreshed or deleted.
    ListView->UpdateRecordImage(handle, PHONEIMG_EDITING);
    int const ok = Editors.EditEntry(*this, entry, false);
    if (!ok) {
        // On cancel the row is redrawn from the table's current copy.
        _PHONEBOOK_300 now{};
        if (Table.ItemCopyFromHandle(handle, &now))
            RefreshRecord(&now);
    } else {
        _PHONEBOOK_300* stored = Table.LockItem(handle);
        if (!stored) {
            Error("IDS_PHONE_NOPTABLE");
        } else {
            // The handle is set back before the whole item is overwritten, so the stored item
            // keeps its handle whatever the editor did.
            entry.handle = handle;
            *stored = entry;
            Table.UnlockItem(stored);
            // An entry moved to another section leaves this page's list instead of being
            // refreshed.
            if (entry.section != section) {
                ListView->DeleteRecord(handle);
            } else {
                RefreshRecord(&entry);
                SortRecords();
                ListView->SelectRecord(handle, 4);
                ListView->SetFocus();
            }
            Notify(PHONE_IPC_CHANGED, handle);
        }
    }
    Notify(PHONE_IPC_EDITEND, handle);
}

// Appends or counts up a " (n)" suffix: "Host" becomes "Host (2)" and "Host (2)" becomes "Host
// (3)". Only one digit is read, so "Host (9)" gives "Host (10)" but "Host (10)" gives "Host (10)
// (2)".
void PHONEBOOKDIALOG::DuplicateName(wchar_t* name)
{
    size_t len = wcsnlen(name, 64);
    int number = 2;
    if (len >= 6 && name[len - 4] == L' ' && name[len - 3] == L'(' && iswdigit(static_cast<wint_t>(name[len - 2])) &&
        name[len - 1] == L')') {
        number = name[len - 2] - L'0' + 1;
        len -= 4;
        name[len] = 0;
    }
    // Names of 60 or more characters stay as they are; otherwise the suffix is cut so the name has
    // at most 60 characters.
    if (len < 60) {
        wchar_t suffix[16];
        swprintf(suffix, 16, L" (%d)", number);
        size_t const room = 60 - len;
        wcsncat(name, suffix, std::min(room, wcslen(suffix)));
    }
}

void PHONEBOOKDIALOG::CmdDuplicate(int const* handles, int count)
{
    if (count != 1 || Book.IsFolderHandle(handles[0])) {
        Error("IDS_PHONE_EDIT_NUMSEL");
        return;
    }
    if (!Editors.EditEntry)
        return;
    _PHONEBOOK_300 entry{};
    if (!Table.ItemCopyFromHandle(handles[0], &entry)) {
        Error("IDS_PHONE_NOPTABLE");
        return;
    }
    int const source = entry.handle;
    int const section = entry.section;
    // The handle is cleared; StoreNew gets the real one from the table.
    entry.handle = 0;
    DuplicateName(entry.name);
    // Both edit buttons are off while the editor runs and on again afterwards, whatever the editor
    // returns.
    EnableControl(BookId("PUSH", 2), false);
    EnableControl(BookId("PUSH", 4), false);
    if (Editors.EditEntry(*this, entry, true)) {
        // A folder belongs to one section, so an entry moved to another section goes to its top
        // level.
        if (entry.section != section)
            entry.folder = 0;
        bool shown = false;
        if (int const handle = StoreNew(entry, &shown)) {
            if (shown) {
                SortRecords();
                // The source row is deselected (state 0) and the copy selected with state 4.
                ListView->SelectRecord(source, 0);
                ListView->SelectRecord(handle, 4);
                ListView->MakeRecordVisible(handle, 1);
            }
            Notify(PHONE_IPC_CHANGED, 0);
        }
    }
    EnableControl(BookId("PUSH", 2), true);
    EnableControl(BookId("PUSH", 4), true);
}

void PHONEBOOKDIALOG::CmdDelete(int const* handles, int count)
{
    // The question is asked only when the host's setting asks for it.
    if (Book.Host().PhonebookSettings().SafAskPhbkDel && !Ask("IDS_ARE_YOU_SURE_TO_DELETE"))
        return;
    int capacity = 0;
    _PHONEBOOK_300** slots = Table.LockTable(&capacity);
    if (!slots) {
        Error("IDS_PHONE_NOPTABLE");
        return;
    }
    PHONESTRUCTURE* s = Table.GetStructurePtr(slots);
    std::vector<std::string> refused;
    for (int k = count - 1; k >= 0; --k) {
        int const handle = handles[k];
        // The parent row and non-positive handles are skipped.
        if (handle == PHONE_PARENTROW || handle <= 0)
            continue;
        int const folder = PHONEBOOK::FindFolderIndex(s, handle);
        if (folder >= 0) {
            bool used = false;
            // A folder is refused while an entry of the current section sits in it or another
            // folder names it as parent; like the other scans, the last table slot is not read.
            for (int i = 0; i < capacity - 1 && !used; ++i)
                used = slots[i] && slots[i]->section == CurSection && slots[i]->folder == handle;
            for (int i = 0; i < s->numfolders && !used; ++i)
                used = s->folders[i].parent == handle;
            if (used) {
                refused.push_back(s->folders[folder].name);
                continue;
            }
            // The path is cleared, then later folders move down one place with their paths swapped
            // along, which carries the cleared path to the end; deleting index 1 of 4 moves 2 and
            // 3 to 1 and 2, zeroes slot 3 and leaves 3 folders.
            Table.SetFolderPath(folder, std::string());
            for (int i = folder; i + 1 < s->numfolders; ++i) {
                s->folders[i] = s->folders[i + 1];
                Table.SwapFolderPaths(i, i + 1);
            }
            memset(&s->folders[s->numfolders - 1], 0, sizeof(PHONEFOLDER));
            --s->numfolders;
            ListView->DeleteRecord(handle);
            continue;
        }
        int const slot = Table.FindIndexFromHandle(slots, capacity, handle);
        if (slot < 0)
            continue;
        ListView->DeleteRecord(handle);
        // Stats go before the entry, and PHONE_IPC_DELETED goes out once per deleted entry.
        Book.DeleteStats(handle);
        Table.DeleteEntry(slots[slot]);
        Notify(PHONE_IPC_DELETED, handle);
    }
    Table.UnlockTable(slots);
    // The boxes come after the lock is gone.
    for (auto const& name : refused) {
        std::string const text = Printf(phonetext::Text("IDS_PHONE_FOLDERNOTEMPTY").Buf(), name.c_str());
        Book.Host().ErrorMsg(text.c_str());
    }
}

void PHONEBOOKDIALOG::CmdPaste()
{
    ListView->DeselectAllRecords();
    int first = 0, last = 0;
    std::vector<std::string> errors;
    // Each copied handle still in the table becomes a new entry in the current section and folder;
    // handles no longer found are skipped without a message.
    for (int source : Copied) {
        _PHONEBOOK_300 entry{};
        if (!Table.ItemCopyFromHandle(source, &entry))
            continue;
        entry.handle = 0;
        entry.section = CurSection;
        entry.folder = CurFolder;
        int const handle = StoreNew(entry, nullptr);
        if (!handle)
            continue;
        if (!first)
            first = handle;
        last = handle;
    }
    SortRecords();
    // With nothing stored there is no selection and no change notice, though the list was still
    // sorted.
    if (first) {
        ListView->SelectRecord(first, 4);
        ListView->MakeRecordVisible(last, 1);
        Notify(PHONE_IPC_CHANGED, 0);
    }
}

void PHONEBOOKDIALOG::CmdSelectDue()
{
    int capacity = 0;
    _PHONEBOOK_300** slots = Table.LockTable(&capacity);
    if (!slots) {
        Error("IDS_PHONE_NOPTABLE");
        return;
    }
    // Handles are gathered under the lock and the list is touched only after UnlockTable.
    std::vector<int> rows;
    for (int i = 0; i < capacity - 1; ++i)
        if (slots[i] && slots[i]->section == CurSection && slots[i]->folder == CurFolder)
            rows.push_back(slots[i]->handle);
    Table.UnlockTable(slots);
    // Each of these rows in the list is deselected, then selected again if it shows PHONEIMG_DUE,
    // so among them just the due rows end up selected.
    for (int handle : rows) {
        if (ListView->GetRecordIndexFromHandle(handle, 0) < 0)
            continue;
        if (ListView->IsRecordSelected(handle))
            ListView->SelectRecord(handle, 0);
        if (ListView->GetRecordImage(handle) == PHONEIMG_DUE)
            ListView->SelectRecord(handle, 1);
    }
}

bool PHONEBOOKDIALOG::WouldMakeCycle(PHONESTRUCTURE const* s, int folder, int newParent) const
{
    // Walks up from the new parent; meeting the folder means a cycle.
    for (int step = 0, at = newParent; at != 0 && step <= PHONE_MAXFOLDERS; ++step) {
        if (at == folder)
            return true;
        int const i = PHONEBOOK::FindFolderIndex(s, at);
        if (i < 0)
            return false;
        at = s->folders[i].parent;
    }
    return false;
}

void PHONEBOOKDIALOG::CmdMove(uint32_t cmd, int const* handles, int count)
{
    bool const toSection = cmd >= PHONECMD_MOVESECTION && cmd <= PHONECMD_MOVESECTIONLAST;
    bool const toFolder = cmd >= PHONECMD_MOVEFOLDER && cmd <= PHONECMD_MOVEFOLDERLAST;
    if (!toSection && !toFolder)
        return;
    // For section ids target is the section index; for folder ids 0 means top level and k means
    // folders[k - 1], matching MakeMoveMenu's PHONECMD_MOVEFOLDER + 1 + i.
    int const target = static_cast<int>(cmd - (toSection ? PHONECMD_MOVESECTION : PHONECMD_MOVEFOLDER));
    for (int k = 0; k < count && handles[k] != -1; ++k) {
        int const handle = handles[k];
        if (handle == PHONE_PARENTROW)
            continue;
        if (Book.IsFolderHandle(handle)) {
            PHONESTRUCTURE* s = Table.LockStructure();
            if (!s)
                continue;
            int const i = PHONEBOOK::FindFolderIndex(s, handle);
            bool moved = false;
            // A folder sent to another section goes to that section's top level.
            if (i >= 0 && toSection) {
                s->folders[i].section = target;
                s->folders[i].parent = 0;
                moved = true;
            } else if (i >= 0 && target >= 0 && target <= s->numfolders) {
                int const parent = target == 0 ? 0 : s->folders[target - 1].handle;
                // Into itself or below itself would make a cycle of parents.
                if (parent != handle && !WouldMakeCycle(s, handle, parent)) {
                    s->folders[i].parent = parent;
                    if (parent)
                        s->folders[i].section = s->folders[target - 1].section;
                    moved = true;
                }
            }
            // A moved folder leaves this view, and the folders are reorganised under the same
            // lock.
            if (moved) {
                ListView->DeleteRecord(handle);
                Book.ReorgFolders(s);
            }
            Table.UnLockStructure(s);
            continue;
        }
        _PHONEBOOK_300* e = Table.LockItem(handle);
        // A failed item lock ends the whole move, with a change notice for what already moved.
        if (!e) {
            Error("IDS_PHONE_NOPTABLE");
            Notify(PHONE_IPC_CHANGED, 0);
            return;
        }
        bool moved = false;
        if (toSection) {
            e->section = target;
            e->folder = 0;
            moved = true;
        } else {
            // Folder positions are read through the table pointer while the item lock is held.
            PHONESTRUCTURE const* s = Table.GetStructurePtr(Table.GetTablePtr());
            if (target >= 0 && target <= s->numfolders) {
                e->folder = target == 0 ? 0 : s->folders[target - 1].handle;
                if (target)
                    e->section = s->folders[target - 1].section;
                moved = true;
            }
        }
        Table.UnlockItem(e);
        if (moved)
            ListView->DeleteRecord(handle);
    }
    Notify(PHONE_IPC_CHANGED, 0);
}

void PHONEBOOKDIALOG::CmdOptions(uint32_t cmd)
{
    // PHONECMD_OPTIONS runs the options editor first; PHONECMD_OPTIONSCHANGED skips it and only
    // reads the options again.
    EnableControl(BookId("PUSH", 5), false);
    bool accepted = true;
    if (cmd == PHONECMD_OPTIONS)
        accepted = Editors.EditOptions && Editors.EditOptions(*this);
    if (accepted) {
        ReadOptions();
        ReadSections();
        // Sections.count is made at least 1, the single section named "Standard".
        if (Sections.count == 0) {
            Sections.count = 1;
            strcpy(Sections.items[0].name, "Standard");
        }
        // Pages are added or removed until they match the sections; new pages share the one list
        // view control and get a blank label until renamed below.
        int const keep = Tabcontrol->GetCurrentPage();
        while (Tabcontrol->GetPageCount() < Sections.count)
            Tabcontrol->InsertPageWide(L" ", ListView->GetControlRef());
        while (Tabcontrol->GetPageCount() > Sections.count)
            Tabcontrol->DeletePage(Tabcontrol->GetPageCount() - 1);
        ASSERTMSG(Sections.count == Tabcontrol->GetPageCount(), "numsections==this->Tabcontrol.GetNumPages()");
        for (int i = 0; i < Sections.count; ++i)
            Tabcontrol->SetPageLabelWide(i, WSTRING(Sections.items[i].name, 1252).Buf());
        // The previous page stays when it still exists, else the last one: going from 5 sections
        // to 3 with page 4 current gives page 2.
        int const page = std::min(keep, Sections.count - 1);
        if (page != Tabcontrol->GetCurrentPage())
            Tabcontrol->TurnToPage(page);
        CurSection = page;
        if (cmd == PHONECMD_OPTIONS)
            Notify(PHONE_IPC_VIEWOPTIONS, 0);
    }
    EnableControl(BookId("PUSH", 5), static_cast<bool>(Editors.EditOptions));
    // The list is refilled even when the options editor was cancelled.
    FillItemsIntoListview();
    // Every page shows the same list.
    ListView->Show(true);
}

void PHONEBOOKDIALOG::CmdSearch()
{
    // The three field flags persist per user in the registry as "name|number|memo", default
    // "1|1|0"; sscanf leaves fields it can't parse at their defaults.
    REGISTRY app(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY").Buf(),
                 REGISTRY::READWRITE);
    STRING preset;
    if (!app.Read("HostdirSearchPreset", &preset) || preset.Length() == 0)
        preset = "1|1|0";
    int fields[3] = {1, 1, 0};
    sscanf(preset.Buf(), "%d|%d|%d", &fields[0], &fields[1], &fields[2]);
    // Up to 64 characters plus the terminating zero.
    wchar_t text[65] = {};
    DATADIALOGBOX dialog("DLG_WIN_PHONE_SEARCH", *this, nullptr);
    dialog.AddItem(new ENTRYDATADIALOGITEM(BookId("EDIT", 0), text, 65));
    for (int i = 0; i < 3; ++i)
        dialog.AddItem(new CHECKDATADIALOGITEM(BookId("CHEC", i), &fields[i], -1));
    if (dialog.Process() != static_cast<int>(PHONE_END_OKAY))
        return;
    ListView->DeselectAllRecords();
    int capacity = 0;
    _PHONEBOOK_300** slots = Table.LockTable(&capacity);
    if (!slots) {
        Error("IDS_PHONE_NOPTABLE");
        return;
    }
    std::vector<int> found;
    PHONESEARCH which;
    which.Name = fields[0] != 0;
    which.Number = fields[1] != 0;
    which.Memo = fields[2] != 0;
    PhonebookSearch(slots, capacity - 1, CurSection, CurFolder, text, which, found);
    Table.UnlockTable(slots);
    bool first = true;
    // Only matches present in the list are selected: the first with state 4 and scrolled to, the
    // rest with state 1.
    for (int handle : found) {
        if (ListView->GetRecordIndexFromHandle(handle, 0) < 0)
            continue;
        ListView->SelectRecord(handle, first ? 4 : 1);
        if (first)
            ListView->MakeRecordVisible(handle, 1);
        first = false;
    }
    // first still true means no row was selected, which gives the warning.
    if (!first)
        ListView->SetFocus();
    else
        Book.Host().WarningMsg(phonetext::Text("IDS_PHONE_NOENTRIESFOUND").Buf());
    // The flags are saved even when nothing was found.
    char out[16];
    snprintf(out, sizeof out, "%d|%d|%d", fields[0] ? 1 : 0, fields[1] ? 1 : 0, fields[2] ? 1 : 0);
    app.Write("HostdirSearchPreset", out);
}

// Returns 1 and writes the name back only after OK with a non-empty name; otherwise folder is
// unchanged.
int PHONEBOOKDIALOG::EditFolderName(PHONEFOLDER* folder)
{
    char name[65] = {};
    OPTSBASE::CopyText(name, sizeof name, folder->name);
    DATADIALOGBOX dialog("DLG_WIN_PHONE_NEWFOLDER", *this, nullptr);
    dialog.AddItem(new ENTRYDATADIALOGITEM(BookId("EDIT", 0), name, 65));
    if (dialog.Process() != static_cast<int>(PHONE_END_OKAY) || !name[0])
        return 0;
    OPTSBASE::CopyText(folder->name, sizeof folder->name, name);
    return 1;
}

void PHONEBOOKDIALOG::CmdNewFolder()
{
    PHONESTRUCTURE* s = Table.LockStructure();
    if (!s)
        return;
    // Room is checked before asking so a full structure gives no dialog.
    bool const room = s->numfolders < PHONE_MAXFOLDERS;
    Table.UnLockStructure(s);
    // The name is asked without a lock held.
    PHONEFOLDER folder{};
    if (!room || !EditFolderName(&folder))
        return;
    s = Table.LockStructure();
    if (!s)
        return;
    // Checked again because the structure was unlocked while the dialog ran.
    if (s->numfolders < PHONE_MAXFOLDERS) {
        folder.section = CurSection;
        folder.parent = CurFolder;
        // The handle comes from the same GetUniqueId call that numbers entries.
        folder.handle = Table.GetUniqueId(nullptr, 0);
        folder.depth = 0;
        s->folders[s->numfolders] = folder;
        // The new slot's path is reset before the count grows.
        Table.SetFolderPath(s->numfolders, std::string());
        ++s->numfolders;
        AddFolderToListview(&folder);
        SortRecords();
    }
    Table.UnLockStructure(s);
}

// ---------------------------------------------------------------------------
// Columns and row texts

void PHONEBOOKDIALOG::InitColumns()
{
    // Heads is read once, at most 10 items, padded to four so each column has a head.
    if (Heads.empty()) {
        Heads = Split(phonetext::Text("IDS_PHONE_FIELDHEADS").Buf(), 10);
        while (Heads.size() < 4)
            Heads.push_back("");
    }
    // Each option moves key by a different step (target 4, last call 9, comment 16), so every
    // combination gives its own sum: all shown is 30, none is 1; an unchanged key returns at once.
    int const key = (Opt.ShowTarget ? 0 : -4) + (Opt.ShowLastCall ? 9 : 0) + 5 + (Opt.ShowComment ? 16 : 0);
    if (key == LayoutKey)
        return;
    // Columns are inserted once; a hidden column is narrowed to width 3 rather than removed.
    if (!ColumnsMade) {
        for (int i = 0; i < 4; ++i)
            ListView->InsertColumn(i, Heads[static_cast<size_t>(i)].c_str(), 64, LVCOLUMN_LEFT);
        ColumnsMade = true;
    }
    bool const shown[4] = {true, Opt.ShowTarget != 0, Opt.ShowLastCall != 0, Opt.ShowComment != 0};
    for (int i = 0; i < 4; ++i)
        ListView->SetColumnWidth(i, shown[i] ? Widths[i] : 3);
    LayoutKey = key;
    FitColumns();
}

void PHONEBOOKDIALOG::FitColumns()
{
    if (!ListView || !ColumnsMade)
        return;
    bool const shown[4] = {true, Opt.ShowTarget != 0, Opt.ShowLastCall != 0, Opt.ShowComment != 0};
    // last is the rightmost shown column; it fills the remaining width instead of getting a share.
    int last = 0;
    for (int i = 0; i < 4; ++i)
        last = shown[i] ? i : last;
    int const rows = ListView->GetRowsWidth();
    // Shares are handed out only when WidthsOwn is false and the rows report a width.
    if (!WidthsOwn && rows > 0) {
        // Shares of name, target, last call and comment.
        static constexpr int kShare[4] = {3, 4, 2, 3};
        // Each hidden column keeps 3 of the width and the rest is split by share: width 600 with
        // the comment hidden gives hidden 3 and total 9, so name gets 597*3/9 = 199 and target
        // 265, while last call fills.
        int total = 0, hidden = 0;
        for (int i = 0; i < 4; ++i) {
            total += shown[i] ? kShare[i] : 0;
            hidden += shown[i] ? 0 : 3;
        }
        for (int i = 0; i < 4; ++i) {
            if (shown[i] && i != last)
                ListView->SetColumnWidth(i, (rows - hidden) * kShare[i] / total);
        }
    }
    for (int i = 0; i < 4; ++i)
        ListView->SetColumnFills(i, i == last);
}

std::wstring PHONEBOOKDIALOG::EntryAsColumns(_PHONEBOOK_300 const* entry)
{
    PHONESTATS stats{};
    Book.ReadStats(entry->handle, &stats);
    std::string kind;
    // The device name's leading alphanumeric word picks a kind; only three words give one, so a
    // target "host" of kind SSH shows "host (SSH)".
    if (entry->deviceid != -1 && Session) {
        Session->CommLayer.ForceLoad(entry->deviceid, 2);
        std::string name = Session->CommLayer.QueryNameFromID(entry->deviceid).Buf();
        size_t end = 0;
        while (end < name.size() && isalnum(static_cast<unsigned char>(name[end])))
            ++end;
        name.resize(end);
        if (stricmp(name.c_str(), "Named") == 0)
            kind = "Pipe";
        else if (stricmp(name.c_str(), "Secure") == 0)
            kind = "SSH";
        else if (stricmp(name.c_str(), "From") == 0)
            kind = "File";
    }
    std::string target = Field(entry->number, sizeof entry->number);
    if (!kind.empty())
        target += " (" + kind + ")";
    // Days holds day words: 0 to 6 by tm_wday, 7 for d of 0, 8 for d of 1, 9 for a negative d, 10
    // when never called; a missing item reads as empty.
    auto day = [&](size_t i) { return i < Days.size() ? Days[i] : std::string(); };
    std::string last;
    if (!stats.lastcall) {
        last = day(10);
    } else {
        // d divides seconds by 86400, so days change at UTC midnight; a call 2 to 6 days back
        // shows its weekday and an older one its date.
        long const d = static_cast<long>(Book.Now() / 86400) - static_cast<long>(stats.lastcall / 86400);
        if (d == 0)
            last = day(7);
        else if (d == 1)
            last = day(8);
        else if (d >= 2 && d <= 6) {
            time_t const t = stats.lastcall;
            struct tm local {};
            localtime_r(&t, &local);
            last = day(static_cast<size_t>(local.tm_wday));
        } else if (d > 6)
            last = Token(CallTime(stats.lastcall), 0);
        else
            last = day(9);
    }
    std::string comment;
    // A memo not starting with a blank is flattened, CR dropped and LF made a space; otherwise the
    // stats line up to its first comma is shown.
    if (entry->memo[0] && entry->memo[0] != L' ') {
        std::wstring m(entry->memo, wcsnlen(entry->memo, 128));
        std::wstring out;
        for (wchar_t c : m)
            if (c != L'\r')
                out.push_back(c == L'\n' ? L' ' : c);
        comment = Narrow(out.c_str(), out.size());
    } else {
        comment = MakeMemo(entry, &stats);
        comment = comment.substr(0, comment.find(','));
    }
    std::string const name = phonetext::StripMarks(entry->name, 65).AsUtf8().Buf();
    std::string const row = std::to_string(GetRecordImageIdx(entry)) + "\t" + name + "\t" + target + "\t" + last +
                            "\t" + comment;
    WSTRING w;
    w.FromUtf8(row.c_str());
    return std::wstring(w.Buf(), static_cast<size_t>(w.Length()));
}

// Uses given stats when passed, else reads them for entry; a null entry without stats asserts and
// gives an empty string.
std::string PHONEBOOKDIALOG::MakeMemo(_PHONEBOOK_300 const* entry, PHONESTATS const* given)
{
    PHONESTATS stats{};
    if (given) {
        stats = *given;
    } else {
        ASSERTMSG(entry, "pitem");
        if (!entry)
            return {};
        Book.ReadStats(entry->handle, &stats);
    }
    return MemoOf(Book, stats);
}

// Fills IDS_PHONE_MEMO2 with the call count, the date cut to 15 characters and the time cut to 5,
// so "14:05:33" shows "14:05"; without a call the date is IDS_PHONE_MEMO4's text and the time is
// empty.
std::string PHONEBOOKDIALOG::MemoOf(PHONEBOOK& book, PHONESTATS const& stats)
{
    std::string date, clock;
    long days = -1;
    if (stats.lastcall) {
        std::string const when = CallTime(stats.lastcall);
        date = Token(when, 0).substr(0, 15);
        clock = Token(when, 1).substr(0, 5);
        days = static_cast<long>(book.Now() / 86400) - static_cast<long>(stats.lastcall / 86400);
    } else {
        date = phonetext::Text("IDS_PHONE_MEMO4").Buf();
    }
    char buffer[256];
    snprintf(buffer, sizeof buffer, phonetext::Text("IDS_PHONE_MEMO2").Buf(), static_cast<int>(stats.calls),
             date.c_str(), clock.c_str());
    std::string out = buffer;
    // days stays -1 without a call, which leaves out the IDS_PHONE_MEMO3 day count.
    if (days != -1) {
        snprintf(buffer, sizeof buffer, phonetext::Text("IDS_PHONE_MEMO3").Buf(), static_cast<int>(days));
        out += std::string(" ") + buffer;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Sizing

void PHONEBOOKDIALOG::DoSizing(bool init)
{
    // With init true the margins are measured from the laid-out controls and the call returns;
    // later calls place the controls for the new client size with those margins.
    CONTROLPARENT const p = GetClientParent();
    SIZE const size = GetClientSize();
    // Buttons kept at Margins.Right from the right edge, each keeping its top and size; absent
    // ones are skipped.
    static int const kRight[] = {0, 2, 3, 4, 1, 29, 32, 33, 34, 6, 28, 30, 8};
    CONTROL tabs(p, BookId("IDC_", 3));
    CONTROL list(p, BookId("LIST", 1));
    if (init) {
        CONTROL first(p, BookId("PUSH", 0));
        RECT const r = first.GetRect();
        Margins.Right = static_cast<int>(size.cx - r.right);
        RECT const t = tabs.GetRect();
        Margins.TabRight = static_cast<int>(size.cx - t.right);
        Margins.TabBottom = static_cast<int>(size.cy - t.bottom);
        // Before the list exists, RECT 1's rectangle gives the list's insets.
        RECT const l = list.IsValid() ? list.GetRect() : CONTROL(p, BookId("RECT", 1)).GetRect();
        Margins.ListLeft = static_cast<int>(l.left - t.left);
        Margins.ListTop = static_cast<int>(l.top - t.top);
        Margins.ListRight = static_cast<int>(t.right - l.right);
        Margins.ListBottom = static_cast<int>(t.bottom - l.bottom);
        RECT const b = CONTROL(p, BookId("PUSH", 5)).GetRect();
        Margins.Bottom = static_cast<int>(size.cy - b.bottom);
        RECT const c = CONTROL(p, BookId("CHEC", 15)).GetRect();
        Margins.CheckBottom = static_cast<int>(size.cy - c.bottom);
        RECT const ok = CONTROL(p, BookId("OKAY", 0)).GetRect();
        RECT const more = CONTROL(p, BookId("PUSH", 29)).GetRect();
        // Minimum width is the right edge of button 5 plus twice OK's width plus 64; minimum
        // height is the tab bottom margin plus the bottom of button 29 plus 22.
        Margins.MinWidth = static_cast<int>(b.right + 2 * (ok.right - ok.left) + 64);
        Margins.MinHeight = Margins.TabBottom + static_cast<int>(more.bottom) + 22;
        return;
    }
    for (int n : kRight) {
        CONTROL c(p, BookId("PUSH", n));
        if (!c.IsValid())
            continue;
        RECT const r = c.GetRect();
        int const w = static_cast<int>(r.right - r.left);
        c.Move(static_cast<int>(size.cx) - Margins.Right - w, r.top, w, static_cast<int>(r.bottom - r.top));
    }
    // Help and button 5 keep their x while Back moves to the right margin; all three sit
    // Margins.Bottom above the bottom edge.
    for (CONTROLID id : {BookId("HELP", 0), BookId("PUSH", 5), BookId("BACK", 0)}) {
        CONTROL c(p, id);
        if (!c.IsValid())
            continue;
        RECT const r = c.GetRect();
        int const w = static_cast<int>(r.right - r.left), h = static_cast<int>(r.bottom - r.top);
        int const x = id == BookId("BACK", 0) ? static_cast<int>(size.cx) - Margins.Right - w : r.left;
        c.Move(x, static_cast<int>(size.cy) - Margins.Bottom - h, w, h);
    }
    RECT const t = tabs.GetRect();
    // The tabs stretch to their right and bottom margins and the list keeps its recorded insets
    // inside them.
    int const tw = static_cast<int>(size.cx) - Margins.TabRight - t.left;
    int const th = static_cast<int>(size.cy) - Margins.TabBottom - t.top;
    tabs.Move(t.left, t.top, tw, th);
    list.Move(t.left + Margins.ListLeft, t.top + Margins.ListTop, tw - Margins.ListLeft - Margins.ListRight,
              th - Margins.ListTop - Margins.ListBottom);
    CONTROL check(p, BookId("CHEC", 15));
    RECT const c = check.GetRect();
    check.Move(c.left, static_cast<int>(size.cy) - Margins.CheckBottom - static_cast<int>(c.bottom - c.top),
               static_cast<int>(c.right - c.left), static_cast<int>(c.bottom - c.top));
    CONTROL ok(p, BookId("OKAY", 0));
    CONTROL cancel(p, BookId("BACK", 0));
    RECT const o = ok.GetRect();
    int const w = static_cast<int>(o.right - o.left), h = static_cast<int>(o.bottom - o.top);
    int const rightEdge = static_cast<int>(size.cx) - Margins.Right;
    // OK stands 6 pixels left of Cancel (whatever Cancel's width).
    RECT const b = cancel.GetRect();
    // Without a Cancel control OK's own width stands in for it.
    int const cancelWidth = cancel.IsValid() ? static_cast<int>(b.right - b.left) : w;
    ok.Move(rightEdge - cancelWidth - 6 - w, static_cast<int>(size.cy) - Margins.Bottom - h, w, h);
    Invalidate();
}

bool PHONEBOOKDIALOG::OnSizing(RECT* rect, uint32_t edges)
{
    // A null rect or a maximized window is left as it is.
    if (!rect || IsMaximized())
        return false;
    bool changed = false;
    // Edges: 1 left, 2 top, 4 right, 8 bottom.
    if (rect->right - rect->left < Margins.MinWidth) {
        // The dragged edge gives way: a too-narrow rect dragged at the left grows leftwards, any
        // other drag grows the right edge; height works the same with the top edge.
        if (edges & 1)
            rect->left = rect->right - Margins.MinWidth;
        else
            rect->right = rect->left + Margins.MinWidth;
        changed = true;
    }
    if (rect->bottom - rect->top < Margins.MinHeight) {
        if (edges & 2)
            rect->top = rect->bottom - Margins.MinHeight;
        else
            rect->bottom = rect->top + Margins.MinHeight;
        changed = true;
    }
    // Returns whether rect was changed.
    return changed;
}

// ---------------------------------------------------------------------------
// Printing and the move menu

int PHONEBOOKDIALOG::PrintItems(int const* handles)
{
    // One block per entry, ending in blank lines; the password always prints as asterisks.
    static char const* const kFormat =
        "Name     : %s\nTarget   : %s\nUsername : %s\nPassword : %s\nMemo     : %s\nScript   : %s\n"
        "Emulation: %s\nOpt.File : %s\nLogfile  : %s\nAutologin: %s\nCalls    : %ld (last %s, call every %d days)"
        "\n\n\n";
    std::string job;
    // handles has to end with -1.
    for (int k = 0; handles[k] != -1; ++k) {
        _PHONEBOOK_300 e{};
        if (!Table.ItemCopyFromHandle(handles[k], &e))
            continue;
        PHONESTATS stats{};
        Book.ReadStats(e.handle, &stats);
        char const* emu = "other";
        // Emulation numbers not listed print as "other".
        switch (e.emu) {
        case 0: emu = "TTY"; break;
        case 1: case 8: emu = "ANSI"; break;
        case 2: emu = "VT102"; break;
        case 3: emu = "VT220"; break;
        case 5: emu = "VT100"; break;
        default: break;
        }
        std::string const last = stats.lastcall ? Token(CallTime(stats.lastcall), 0) : std::string();
        std::string const name = phonetext::StripMarks(e.name, 65).AsUtf8().Buf();
        // snprintf cuts each block at 4095 characters; each Field and Narrow gets its field's size
        // as its limit.
        std::vector<char> buffer(4096);
        snprintf(buffer.data(), buffer.size(), kFormat, name.c_str(), Field(e.number, 65).c_str(),
                 Field(e.username, 33).c_str(), "*****", Narrow(e.memo, 128).c_str(), Field(e.script, 129).c_str(),
                 emu, Field(e.optfile, 97).c_str(), Field(e.logname, 129).c_str(), Field(e.waitsend, 401).c_str(),
                 static_cast<long>(stats.calls), last.c_str(), static_cast<int>(e.calldue));
        job += buffer.data();
    }
    // When PrintSink is set it takes the job instead of the host's printer; a failure shows a file
    // error and returns 0.
    bool const ok = PrintSink ? PrintSink(job) : Book.Host().PrintText(L"QOR", job);
    if (!ok) {
        Book.Host().FileError("QOR");
        return 0;
    }
    return 1;
}

void PHONEBOOKDIALOG::MakeMoveMenu(MENU& menu, int count)
{
    int index = -1;
    plat::MenuRef ref = nullptr;
    // The first item holding a submenu is taken as the move menu.
    for (int pos = 0; pos < menu.GetNumMenuItems() && !ref; ++pos)
        if ((ref = menu.GetSubmenuFromPos(pos)))
            index = pos;
    ASSERTMSG(index >= 0, "idx<numof");
    if (index < 0)
        return;
    MENU sub(ref);
    sub.DeleteMenuItem(2000, false);
    PHONEEDITSECTIONS sections{};
    Book.GetSections(&sections);
    // parts[0] prefixes the section items, parts[1] the folder items, and parts[1] with parts[2]
    // forms the top-level item; missing parts are empty.
    std::vector<std::string> parts = Split(phonetext::Text("IDS_PHONE_MOVETO").Buf(), 3);
    while (parts.size() < 3)
        parts.push_back("");
    bool const writable = !IsReadOnly;
    // With fewer than two sections and no folders in the current one there is no target, so the
    // whole submenu is removed.
    if (sections.count < 2 && !Book.HasSectionAnyFolders(CurSection)) {
        menu.DeleteMenuItem(static_cast<uint32_t>(index), true);
        return;
    }
    int pos = 0;
    bool any = false;
    // Every section but the current one gets id PHONECMD_MOVESECTION + index, enabled with a
    // selection in a writable book.
    for (int i = 0; i < sections.count; ++i) {
        if (i == CurSection)
            continue;
        std::string const text = parts[0] + " '" + Field(sections.items[i].name, 32) + "'";
        WSTRING w;
        w.FromUtf8(text.c_str());
        sub.InsertItemWide(w.Buf(), static_cast<int>(PHONECMD_MOVESECTION) + i, pos++);
        sub.EnableMenuItem(PHONECMD_MOVESECTION + static_cast<uint32_t>(i), count > 0 && writable);
        any = true;
    }
    PHONESTRUCTURE* s = Table.LockStructure();
    if (!s)
        return;
    // Folders are reorganised first so FolderPath(i) and the ids match the indexes CmdMove will
    // read; each folder gets PHONECMD_MOVEFOLDER + 1 + i.
    Book.ReorgFolders(s);
    bool first = true;
    for (int i = 0; i < s->numfolders; ++i) {
        PHONEFOLDER const& f = s->folders[i];
        if (f.section != CurSection)
            continue;
        // Before the first folder of this section: an empty item when sections were listed, then
        // the top-level item, enabled only inside a folder.
        if (first) {
            if (any)
                sub.InsertItem(nullptr, 0, pos++);
            std::string const top = parts[1] + " " + parts[2];
            WSTRING w;
            w.FromUtf8(top.c_str());
            sub.InsertItemWide(w.Buf(), static_cast<int>(PHONECMD_MOVEFOLDER), pos++);
            sub.EnableMenuItem(PHONECMD_MOVEFOLDER, CurFolder != 0);
            first = false;
        }
        std::string const text = parts[1] + " '" + Table.FolderPath(i) + Field(f.name, 32) + "'";
        WSTRING w;
        w.FromUtf8(text.c_str());
        uint32_t const id = PHONECMD_MOVEFOLDER + 1 + static_cast<uint32_t>(i);
        sub.InsertItemWide(w.Buf(), static_cast<int>(id), pos++);
        // The current folder's own item is disabled.
        sub.EnableMenuItem(id, count > 0 && writable && f.handle != CurFolder);
    }
    Table.UnLockStructure(s);
}
