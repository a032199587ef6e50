// The host-directory window: making and ending it, its registry values,
// type-ahead, notices of other instances, tooltips and the routes of
// buttons and list events into the commands.
#include "program/hostdir/phonebookdialog.h"

#include "program/hostdir/phonetext.h"
#include "program/session/session.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winkeys.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds a control id from a four-letter kind and a number. The array parameter has five chars,
// counting the terminator, so only four-letter literals such as "PUSH" compile.
CONTROLID Id(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

constexpr char kFontDefault[] = "12.Helvetica";

} // namespace

// Image table of the list, loaded by ListView->Format with all 22 entries. The PHONEIMG_*
// constants and ImageId index into it.
uint32_t const kPhoneImageIds[22] = {1040, 1041, 1040, 1046, 1040, 1044, 1049, 1048, 1047, 1050, 1051,
                                     1052, 1053, 1054, 1055, 1056, 1057, 1058, 1059, 1060, 1061, 1062};

// ---------------------------------------------------------------------------
// The handler

PHONEBOOKWINDOWHANDLER::PHONEBOOKWINDOWHANDLER(PHONEBOOK& book, plat::WindowRef owner, PHONEBOOKEDITORS editors)
    : Book(book), Owner(owner), Editors(std::move(editors))
{
}

// Runs the window modally and always returns true. It saves the session's dial queue, runs the
// window's loop, and destroys the window. It restores the queue when the outcome is 'BACK', then
// hands the outcome and the read-only flag to PHONEBOOK::OnDialogEnd.
bool PHONEBOOKWINDOWHANDLER::Run(SESSION* session, bool readOnly)
{
    LOGIT("PHONEBOOKDIALOGHANDLER::Run\n");
    Running = true;
    // A dial run in progress keeps its queue; 'BACK' puts back what the
    // window changed of it.
    PHONEQUEUE saved;
    if (session)
        saved = session->DialQueue;
    auto window = std::make_unique<PHONEBOOKDIALOG>(session, "DLG_WIN_PHONE_MAIN", Book, Book.Table(), readOnly,
                                                    Owner, Editors);
    Dialog = window.get();
    window->ShowWindow();
    int const rc = window->Process(true);
    // Running is cleared before the window is destroyed, so HandleIpcEvent ignores notices while
    // the window tears down, even though Dialog is still set.
    Running = false;
    window->Show(false);
    // Destroying the window runs its destructor, which writes column widths, selection, size and
    // sort to the registry. This happens before OnDialogEnd runs.
    window.reset();
    Dialog = nullptr;
    // An outcome of 0 is treated as 'BACK', so the dial queue is put back as for the cancel
    // button.
    uint32_t const code = rc == 0 ? PHONE_END_BACK : static_cast<uint32_t>(rc);
    if (code == PHONE_END_BACK && session)
        session->DialQueue = saved;
    LOGIT("PHONEBOOKDIALOGHANDLER::Run calling OnDialogEnd with rc= %d\n", rc);
    Book.OnDialogEnd(session, code, readOnly ? 1 : 0);
    LOGIT("PHONEBOOKDIALOGHANDLER::Run done\n");
    return true;
}

void PHONEBOOKWINDOWHANDLER::Kill()
{
    // The window runs its own loop on this thread: ending that loop is all
    // that can be done here; the run unwinds and ends the window.
    if (!Dialog) {
        LOGIT("PHONEBOOKDIALOGHANDLER::Kill without a window\n");
        return;
    }
    // Ending with 'BACK' makes Run restore the dial queue and report 'BACK' to OnDialogEnd.
    Dialog->Dismiss(PHONE_END_BACK);
}

int PHONEBOOKWINDOWHANDLER::HandleIpcEvent(int event, unsigned long param)
{
    if (!Dialog || !Running)
        return 0;
    // The notice's parameter is narrowed to the int record handle the window works with.
    return Dialog->HandleIpcEvent(event, static_cast<int>(param));
}

int PHONEBOOKWINDOWHANDLER::ImageId(int icon)
{
    // Icons 0 and -10 both give the plain entry image; any other icon is shifted by 9. For
    // example, icon 1 gives index 10 (id 1051) and icon -9 gives index 0. Icon 13 gives index 22,
    // which is out of range and yields 0.
    int const index = icon == 0 ? PHONEIMG_ENTRY : icon == -10 ? PHONEIMG_ENTRY : icon + 9;
    return index >= 0 && index < 22 ? static_cast<int>(kPhoneImageIds[index]) : 0;
}

// ---------------------------------------------------------------------------
// The window

PHONEBOOKDIALOG::PHONEBOOKDIALOG(SESSION* session, char const* dialog, PHONEBOOK& book, PHONEBOOKTABLE& table,
                                 bool readOnly, plat::WindowRef owner, PHONEBOOKEDITORS editors)
    : DIALOG(dialog, owner), Session(session), Book(book), Table(table), Editors(std::move(editors)),
      IsReadOnly(readOnly)
{
    // The list is placed by the layout's 'RECT' 1, which is hidden once the list exists.
    ListView = std::make_unique<LISTVIEW>(GetClientParent(), Id("LIST", 1), 0, Id("RECT", 1));
    Tabcontrol = std::make_unique<TABCONTROL>(GetClientParent(), Id("IDC_", 3));
    Import = std::make_unique<PHONEIMPORT>(Book, Session);
    Import->Load();
    // Section changes made by the importer take the same path as changed view options.
    Import->OnSectionsChanged = [this] { ProcessCommand(PHONECMD_OPTIONSCHANGED, nullptr, nullptr); };

    // IDS_DAYS is split at '|' into at most 16 names, and empty items are skipped. For example,
    // "Mo||Tu|" gives "Mo" and "Tu": the empty item between the bars and the empty tail are
    // dropped.
    STRING days = phonetext::Text("IDS_DAYS");
    std::string d = days.Buf();
    for (size_t at = 0; Days.size() < 16;) {
        size_t bar = d.find('|', at);
        std::string item = d.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (!item.empty())
            Days.push_back(item);
        if (bar == std::string::npos)
            break;
        at = bar + 1;
    }
    ReadOptions();
    DWORD value = 0;
    // Without a stored value, the sort field and order keep their defaults of 0.
    if (Store().Read("HostDirectorySortField", &value))
        SortField = static_cast<int>(value);
    if (Store().Read("HostDirectorySortOrder", &value))
        SortOrder = static_cast<int>(value);
    int size = sizeof Widths;
    // Stored widths count as the user's own only when the stored block is exactly the size of
    // Widths. Anything else is zeroed.
    WidthsOwn = Store().Read("ColumnWidths", Widths, &size) && size == static_cast<int>(sizeof Widths);
    if (!WidthsOwn)
        memset(Widths, 0, sizeof Widths);
    // Widths below 4 become 96. A fresh store therefore gives 96 everywhere, with WidthsOwn false,
    // so FitColumns shares out the width itself.
    for (int& w : Widths)
        if (w < 4)
            w = 96;
    // The version value is written on every opening.
    Store().Write("Version", "6.44");

    // InitDialog.
    DoSizing(true);
    // The layout's More button (29) is replaced by button 32. The new button keeps 29's position
    // but takes the size of 'BACK', and its trimmed text gains "...". For example, " More "
    // becomes "More...". Nothing is replaced when either control is missing.
    CONTROL more29(GetClientParent(), Id("PUSH", 29));
    CONTROL cancel(GetClientParent(), Id("BACK", 0));
    if (more29.IsValid() && cancel.IsValid()) {
        RECT const r = more29.GetRect();
        RECT const c = cancel.GetRect();
        STRING text = GetControlText(Id("PUSH", 29));
        std::string t = text.Buf();
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
            t.pop_back();
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
            t.erase(0, 1);
        t += "...";
        MoreButton = std::make_unique<PUSHBUTTON>(GetClientParent(), Id("PUSH", 32), 0, r.left, r.top,
                                                  c.right - c.left, c.bottom - c.top);
        MoreButton->SetControlText(t.c_str());
        ShowControl(Id("PUSH", 29), false);
    }
    ShowControl(Id("RECT", 1), false);
    CONTROL connect(GetClientParent(), Id("PUSH", 0));
    CONTROL dup(GetClientParent(), Id("PUSH", 4));
    // The connect button keeps its position and width but takes the height of the duplicate
    // button.
    if (connect.IsValid() && dup.IsValid()) {
        RECT const a = connect.GetRect();
        RECT const b = dup.GetRect();
        connect.Move(a.left, a.top, a.right - a.left, b.bottom - b.top);
    }
    ListView->Format(16, 16, kPhoneImageIds, 22, 1);
    ListView->SetSortCallback(&PHONEBOOKDIALOG::ListviewSortCallback, this);
    ListView->SetAllowMultiSelect(1);
    ListView->SetFullrowselect(1);
    InitColumns();
    // While a transfer runs, button 2 is disabled. Connect is disabled while dialling or
    // transferring.
    bool const transferring = Session && Session->IsTransferActive();
    if (transferring)
        EnableControl(Id("PUSH", 2), false);
    if (IsReadOnly) {
        STRING title = GetText();
        STRING ro = OSYS::GetStringFromResource("IDS_READONLY", const_cast<char*>("Settings"));
        std::string t = std::string(title.Buf()) + " (" + ro.Buf() + ")";
        SetText(t.c_str());
    }
    EnableControl(Id("PUSH", 0), !IsDialling() && !transferring);

    ReadSections();
    // An empty section list gets one "Standard" section, so there is always a tab and the clamps
    // on CurSection have a valid range.
    if (Sections.count == 0) {
        Sections.count = 1;
        strcpy(Sections.items[0].name, "Standard");
    }
    ASSERTMSG(Sections.count < PHONE_MAXSECTIONS + 1, "this->EditSections.NumSections<ARRAYMAX(this->BookPages)");
    for (int i = 0; i < Sections.count; ++i) {
        // Section names are converted to wide text as code page 1252.
        WSTRING label(Sections.items[i].name, 1252);
        Tabcontrol->InsertPageWide(label.Buf(), ListView->GetControlRef());
    }

    // The remembered selection decides the section and folder.
    STRING last;
    // The remembered selection is a comma-separated list of handles, read only when ReselectLast
    // is on. For example, "12,0,7" gives 12 and 7: atoi yields 0 for the middle item, which is
    // skipped.
    if (Opt.ReselectLast && Store().Read("LastSelectedEntry", &last) && last.Length() > 0) {
        char const* p = last.Buf();
        while (*p) {
            int const handle = atoi(p);
            if (handle)
                Reselect.push_back(handle);
            p = strchr(p, ',');
            if (!p)
                break;
            ++p;
        }
    }
    // The first remembered handle decides the opening section, clamped to the existing ones, and
    // the folder. If it is no longer in the table, section 0 and folder 0 stay.
    if (!Reselect.empty()) {
        _PHONEBOOK_300 entry{};
        if (Table.ItemCopyFromHandle(Reselect.front(), &entry)) {
            CurSection = std::clamp(entry.section, 0, Sections.count - 1);
            PendingFolder = entry.folder;
        }
    } else {
        Reselect.clear();
    }
    // The tab is turned only when it differs, and the list is filled once below for the chosen
    // section and folder.
    if (CurSection != Tabcontrol->GetCurrentPage())
        Tabcontrol->TurnToPage(CurSection);
    // PendingFolder is consumed here. It is also consumed on a tab change, so it applies to one
    // fill only.
    CurFolder = PendingFolder;
    PendingFolder = 0;
    FillItemsIntoListview();
    // Every page shows the same list.
    ListView->Show(true);
    // The auto-show state at opening is kept, so the destructor saves the host setting only if the
    // check box changed.
    AutoShowAtOpen = Book.Host().PhonebookSettings().AutoShow == 1;
    SetControlChecked(Id("CHEC", 15), AutoShowAtOpen);
    // A read-only window cannot end with 'OKAY'. OnPushbutton and OnClose enforce the same rule.
    EnableControl(Id("OKAY", 0), !IsReadOnly);
}

void PHONEBOOKDIALOG::ShowWindow()
{
    STRING size;
    if (Store().Read("WindowSize", &size) && size.Length() > 0) {
        SIZE const now = GetClientSize();
        int w = now.cx, h = now.cy;
        // WindowSize is "w,h", and spaces around the comma are accepted. With only one number, the
        // height stays at the current client height. For example, "640" sets the width to 640.
        // Both values are then raised to the recorded minimums.
        if (sscanf(size.Buf(), "%d , %d", &w, &h) != 2)
            sscanf(size.Buf(), "%d", &w);
        Size(std::max(w, Margins.MinWidth), std::max(h, Margins.MinHeight));
        DoSizing(false);
    }
    CenterOver(fOwner);
    Show(true);
    bool first = true;
    // Remembered handles that are not in the current list are skipped. The first one found
    // replaces the selection and is scrolled into view; later ones are added to the selection.
    for (int handle : Reselect) {
        if (ListView->GetRecordIndexFromHandle(handle, 0) < 0)
            continue;
        if (first)
            ListView->DeselectAllRecords();
        ListView->SelectRecord(handle, first ? 4 : 1);
        if (first)
            ListView->MakeRecordVisible(handle, 1);
        first = false;
    }
    int count = 0;
    GetSelectedRecordHandles(nullptr, &count, PHONE_MAXSELECTION);
    std::vector<int> handles(PHONE_MAXSELECTION + 1);
    GetSelectedRecordHandles(handles.data(), &count, PHONE_MAXSELECTION);
    // The buttons are enabled to match the selection that results.
    EnableFunctions(this, nullptr, count, handles.data());
    ListView->SetFocus();
}

PHONEBOOKDIALOG::~PHONEBOOKDIALOG()
{
    // The stored widths start from those read at opening. Only list positions 0 to 3 with a
    // current width above 4 overwrite them.
    int stored[16];
    memcpy(stored, Widths, sizeof stored);
    for (int pos = 0; pos < 4 && pos < ListView->GetColumnCount(); ++pos) {
        int const w = ListView->GetColumnWidth(pos);
        if (w > 4)
            stored[pos] = w;
    }
    std::string last;
    // Without ReselectLast an empty string is written, which clears the remembered selection. The
    // ".." row is never saved.
    if (Opt.ReselectLast) {
        std::vector<int> handles(PHONE_MAXSELECTION + 1);
        int count = 0;
        GetSelectedRecordHandles(handles.data(), &count, PHONE_MAXSELECTION);
        for (int i = 0; i < count; ++i) {
            if (handles[i] == PHONE_PARENTROW)
                continue;
            if (!last.empty())
                last += ",";
            last += std::to_string(handles[i]);
        }
    }
    Store().Write("LastSelectedEntry", last.c_str());
    SIZE const size = GetClientSize();
    char text[32];
    // The "w,h" form written here is the one ShowWindow parses.
    snprintf(text, sizeof text, "%d,%d", static_cast<int>(size.cx), static_cast<int>(size.cy));
    Store().Write("WindowSize", text);
    int column = 0, descending = 0;
    ListView->GetSortStyle(&column, &descending);
    Store().Write("ColumnWidths", stored, static_cast<int>(sizeof stored));
    Store().Write("HostDirectorySortField", static_cast<DWORD>(column));
    Store().Write("HostDirectorySortOrder", static_cast<DWORD>(descending));
    Store().Flush();
    // The host's auto-show setting is written only when the check box differs from its state at
    // opening.
    bool const now = IsControlChecked(Id("CHEC", 15));
    if (now != AutoShowAtOpen) {
        Book.Host().PhonebookSettings().AutoShow = now ? 1 : 0;
        Book.Host().SavePhonebookSettings();
    }
}

std::unique_ptr<REGISTRY> PHONEBOOKDIALOG::OpenStore()
{
    STRING app = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    app.Append("\\HostDirectory");
    // The store is the resource-named program key plus "\HostDirectory" under the current user,
    // opened for reading and writing.
    return std::make_unique<REGISTRY>(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", app.Buf(), REGISTRY::READWRITE);
}

REGISTRY& PHONEBOOKDIALOG::Store()
{
    // The registry opens on first use and stays open for the life of the window.
    if (!Registry)
        Registry = OpenStore();
    return *Registry;
}

void PHONEBOOKDIALOG::ReadOptions()
{
    STRING font;
    // The main font falls back to kFontDefault when no value is stored or the stored value is
    // empty.
    MainFont = Store().Read("OptMainFont", &font) && font.Length() > 0 ? font.Buf() : kFontDefault;
    struct {
        char const* Name;
        int* Value;
    } const opts[] = {{"OptShowTarget", &Opt.ShowTarget},
                      {"OptShowComment", &Opt.ShowComment},
                      {"OptShowLastCall", &Opt.ShowLastCall},
                      {"OptShowTooltips", &Opt.ShowTooltips},
                      {"OptReselectLast", &Opt.ReselectLast}};
    // Each view option defaults to 1 (on) when it is not stored.
    for (auto const& o : opts) {
        DWORD v = 1;
        *o.Value = Store().Read(o.Name, &v) ? static_cast<int>(v) : 1;
    }
}

void PHONEBOOKDIALOG::ReadSections()
{
    Book.GetSections(&Sections);
}

bool PHONEBOOKDIALOG::IsDialling() const
{
    return Session && Session->IsDialling();
}

void PHONEBOOKDIALOG::Notify(int event, int handle)
{
    // The event is combined with PHONE_IPC_CATEGORY and the handle goes as the parameter.
    // HandleIpcEvent in other instances receives it.
    Book.Host().SendIpcMessage(0, PHONE_IPC_CATEGORY | static_cast<uint32_t>(event), static_cast<uint32_t>(handle));
}

void PHONEBOOKDIALOG::Error(char const* id)
{
    Book.Host().ErrorMsg(phonetext::Text(id).Buf());
}

int PHONEBOOKDIALOG::Ask(char const* id)
{
    // Returns 1 when the user confirms, 0 otherwise.
    return Book.Host().AreYouSureRequest(phonetext::Text(id).Buf()) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Callbacks

bool PHONEBOOKDIALOG::OnClose()
{
    // The close box saves in a normal window ('OKAY') and undoes in a read-only one ('BACK').
    Dismiss(IsReadOnly ? PHONE_END_BACK : PHONE_END_OKAY);
    return true;
}

bool PHONEBOOKDIALOG::OnSized()
{
    DoSizing(false);
    return true;
}

bool PHONEBOOKDIALOG::OnCommand(uint32_t id)
{
    return ProcessCommand(id, nullptr, nullptr) != 0;
}

bool PHONEBOOKDIALOG::OnUserMessage(int msg, MSGWORD, MSGWORD)
{
    // The sections popup answers only this user message, and only in a writable window. The
    // PopupMenu hook, when set, replaces the real popup, and a chosen command of 0 does nothing.
    if (msg != 1029 || IsReadOnly)
        return false;
    MENU menu("IDM_POPUP_PHBK_SECTS");
    int const cmd = PopupMenu ? PopupMenu(menu, nullptr) : menu.Popup(GetWindow(), nullptr, 1);
    if (cmd)
        ProcessCommand(static_cast<uint32_t>(cmd), nullptr, nullptr);
    return true;
}

bool PHONEBOOKDIALOG::OnPushbutton(CONTROLID id)
{
    // 'OKAY' and 'BACK' end the window only with id 0, and 'OKAY' is swallowed when the window is
    // read-only.
    if ((id.signature == plat::FourCC("OKAY") || id.signature == plat::FourCC("BACK")) && id.id == 0) {
        if (id.signature == plat::FourCC("OKAY") && IsReadOnly)
            return true;
        Dismiss(id.signature == plat::FourCC("OKAY") ? PHONE_END_OKAY : PHONE_END_BACK);
        return true;
    }
    if (id.signature == plat::FourCC("HELP"))
        return DIALOG::OnPushbutton(id);
    // The auto-show check box needs no action now; the destructor reads it.
    if (id == Id("CHEC", 15))
        return true;
    if (id == Id("PUSH", 32) || id == Id("PUSH", 29)) {
        MorePopup(id);
        ListView->SetFocus();
        return true;
    }
    // Other buttons map to a command run on the current selection. Buttons with no command are
    // consumed without effect.
    uint32_t const cmd = ControlIdToCommand(id);
    if (!cmd)
        return true;
    std::vector<int> handles(PHONE_MAXSELECTION + 1);
    int count = 0;
    GetSelectedRecordHandles(handles.data(), &count, PHONE_MAXSELECTION);
    ProcessCommand(cmd, handles.data(), &count);
    ListView->SetFocus();
    return true;
}

bool PHONEBOOKDIALOG::OnControlEvent(int code, CONTROL const& control, void* data)
{
    CONTROLID const id = control.GetId();
    if (id == Id("LIST", 1)) {
        if (code == CONTROLNOTIFY_SELECTION) {
            std::vector<int> handles(PHONE_MAXSELECTION + 1);
            int count = 0;
            GetSelectedRecordHandles(handles.data(), &count, PHONE_MAXSELECTION);
            EnableFunctions(this, nullptr, count, handles.data());
            return true;
        }
        // A double click on a single folder row opens that folder. Otherwise it acts as the
        // connect button, but only while connect is enabled.
        if (code == CONTROLNOTIFY_DOUBLECLICK || code == 0xF03) {
            std::vector<int> handles(PHONE_MAXSELECTION + 1);
            int count = 0;
            GetSelectedRecordHandles(handles.data(), &count, PHONE_MAXSELECTION);
            if (count == 1 && Book.IsFolderHandle(handles[0]))
                SwitchToFolder(handles[0]);
            else if (CONTROL(GetClientParent(), Id("PUSH", 0)).IsEnabled())
                OnPushbutton(Id("PUSH", 0));
            return true;
        }
        if (code == CONTROLNOTIFY_CONTEXTCLICK) {
            if (!IsReadOnly)
                ItemPopup();
            return true;
        }
        // A tooltip is built only for a request with bit 1 set and for an entry found in the
        // table; otherwise false is returned. The text lives in the member Tooltip because
        // request->Text keeps pointing at it after this call returns.
        if (code == CONTROLNOTIFY_HELPREQUEST && data) {
            auto* request = static_cast<LISTVIEWHELPREQUEST*>(data);
            int const handle = static_cast<int>(request->Item);
            _PHONEBOOK_300 entry{};
            Tooltip.clear();
            if (!(request->Flags & 1) || Book.IsFolderHandle(handle) || !Table.ItemCopyFromHandle(handle, &entry))
                return false;
            if (Opt.ShowTooltips) {
                // The first line is the name, stripped to 65 and with '&' removed, followed by the
                // number in brackets.
                std::string line = std::string(phonetext::StripMarks(entry.name, 65).AsUtf8().Buf()) + " (" + entry.number + ")";
                line.erase(std::remove(line.begin(), line.end(), '&'), line.end());
                Tooltip = line + "\n";
                std::string modules;
                if (Session) {
                    STRING emu = Session->EmuLayer.QueryNameFromID(entry.emu);
                    STRING dev = Session->CommLayer.QueryNameFromID(entry.deviceid);
                    if (emu.Length())
                        modules += std::string(emu.Buf()) + " via ";
                    if (dev.Length())
                        modules += std::string(dev.Buf()) + ", ";
                }
                // Trailing ", " is trimmed from the module line. For example, emulation "VT" and
                // device "TCP" give "VT via TCP".
                while (modules.size() >= 2 && modules.compare(modules.size() - 2, 2, ", ") == 0)
                    modules.erase(modules.size() - 2);
                Tooltip += modules + "\n" + MakeMemo(&entry, nullptr) + "\n";
            }
            // The memo is added even when tooltips are switched off. With neither, the request
            // gets an empty text.
            std::string memo = WSTRING(entry.memo).AsUtf8().Buf();
            if (!memo.empty())
                Tooltip += memo + "\n";
            while (!Tooltip.empty() && Tooltip.back() == '\n')
                Tooltip.pop_back();
            request->Text = Tooltip.c_str();
            return true;
        }
    }
    if (id == Id("IDC_", 3) && code == CONTROLEVENT_TABCHANGED) {
        Tabcontrol->PageChanged(Tabcontrol->GetCurrentPage());
        // The new section is clamped to the known sections, and the importer follows it. The list
        // is hidden while it is refilled with the pending folder, usually 0.
        CurSection = std::clamp(Tabcontrol->GetCurrentPage(), 0, std::max(0, Sections.count - 1));
        if (Import)
            Import->SetCurrentSection(CurSection);
        CurFolder = PendingFolder;
        PendingFolder = 0;
        ListView->Show(false);
        FillItemsIntoListview();
        ListView->Show(true);
        ListView->SetFocus();
        return true;
    }
    if (id == CONTROLID{plat::FourCC("VLMT"), 3} && code == CONTROLEVENT_SELECTED) {
        // This control's value counts pages from 1.
        Tabcontrol->TurnToPage(control.GetControlValue() - 1);
        return true;
    }
    if ((id == Id("PUSH", 29) || id == Id("PUSH", 32)) && code == CONTROLEVENT_CLICKED) {
        MorePopup(id);
        return true;
    }
    return DIALOG::OnControlEvent(code, control, data);
}

bool PHONEBOOKDIALOG::OnKeyboardEvent(KEYBOARDEVENT const& key)
{
    // This key combination selects every entry, leaving folders and ".." out.
    if ((key.Flags & 0x1fe80) == 49792) {
        if (HandleCtrlA())
            return true;
    }
    uint32_t const ch = key.UniChar ? key.UniChar : key.Char;
    bool const modifiers = (key.Modifiers & (KEYMOD_COMMAND | KEYMOD_OPTION | KEYMOD_CONTROL)) != 0;
    // Type-ahead takes only a to z without Command, Option or Control. Any other key goes to the
    // base handler.
    if (modifiers || ch < 'a' || ch > 'z')
        return DIALOG::OnKeyboardEvent(key);
    // A click on a column head sorted the list itself: take the order anew.
    int column = 0, descending = 0;
    ListView->GetSortStyle(&column, &descending);
    // The row order is taken anew when the sort column or order changed, or the row count differs
    // from the last sort.
    if (column != ShownColumn || descending != ShownOrder || Shown.size() != static_cast<size_t>(ListView->GetNumRecords()))
        SortRecords();
    size_t const rows = Shown.size();
    size_t start = 0;
    if (ListView->CountSelectedRecords() > 0) {
        int const selected = ListView->GetSelectedRecord(ListView->CountSelectedRecords() - 1);
        for (size_t row = 0; row < rows; ++row)
            if (Shown[row].Handle == selected) {
                // The search starts after the last selected row and wraps to the top from the last
                // row.
                start = row + 1 < rows ? row + 1 : 0;
                break;
            }
    }
    wchar_t const wanted = static_cast<wchar_t>(ch);
    for (size_t n = 0; n < rows; ++n) {
        SHOWNROW const& r = Shown[(start + n) % rows];
        // Only entries (group '2' or '3') whose folded first letter matches are found. For
        // example, with Alpha, Beta and Bravo and Beta selected, 'b' moves to Bravo, and a second
        // 'b' wraps back to Beta.
        if (r.Group < L'2' || r.First != wanted || ListView->GetRecordIndexFromHandle(r.Handle, 0) < 0)
            continue;
        ListView->DeselectAllRecords();
        ListView->SelectRecord(r.Handle, 4);
        ListView->MakeRecordVisible(r.Handle, 1);
        break;
    }
    return DIALOG::OnKeyboardEvent(key);
}

int PHONEBOOKDIALOG::HandleCtrlA()
{
    int const rows = ListView->GetNumRecords();
    for (int i = 0; i < rows; ++i) {
        int const handle = ListView->GetRecordHandleFromIndex(i);
        int const image = ListView->GetRecordImage(handle);
        // Folder and ".." rows are left out; every other row is added to the selection. The method
        // always returns 1.
        if (image != PHONEIMG_FOLDER && image != PHONEIMG_PARENT)
            ListView->SelectRecord(handle, 2);
    }
    return 1;
}

void PHONEBOOKDIALOG::SwitchToFolder(int handle)
{
    // The ".." row moves up to the current folder's parent. Any other handle becomes the folder.
    CurFolder = handle == PHONE_PARENTROW ? Book.GetParentFolder(CurFolder) : handle;
    ListView->Show(false);
    FillItemsIntoListview();
    ListView->Show(true);
    ListView->SetFocus();
}

int PHONEBOOKDIALOG::HandleIpcEvent(int event, int handle)
{
    LOGIT("PHONEBOOKDIALOG::HandleIpcEvent %d %d\n", event, handle);
    // A row counts as shown only for a nonzero handle that is present in the list.
    bool const shown = handle && ListView->GetRecordIndexFromHandle(handle, 0) >= 0;
    _PHONEBOOK_300 entry{};
    switch (event) {
    case PHONE_IPC_RELOADED:
    case PHONE_IPC_CHANGED:
        // Handle 0 refills the whole list. A shown entry has its row refreshed. An entry that is
        // in the table but not shown is added, and the rows are re-sorted only when the add
        // succeeded.
        if (handle == 0)
            FillItemsIntoListview();
        else if (Table.ItemCopyFromHandle(handle, &entry)) {
            if (shown)
                RefreshRecord(&entry);
            else
                AddItemToListview(&entry) && SortRecords();
        }
        break;
    case PHONE_IPC_DELETED:
        if (shown)
            ListView->DeleteRecord(handle);
        break;
    // The editing image marks a shown entry while another instance edits it. EDITEND restores the
    // entry's computed image.
    case PHONE_IPC_EDITSTART:
        if (shown && Table.ItemCopyFromHandle(handle, &entry)) {
            ASSERTMSG(entry.handle == handle, "entry.handle==handle");
            ListView->UpdateRecordImage(handle, PHONEIMG_EDITING);
        }
        break;
    case PHONE_IPC_EDITEND:
        if (shown && Table.ItemCopyFromHandle(handle, &entry))
            ListView->UpdateRecordImage(handle, GetRecordImageIdx(&entry));
        break;
    case PHONE_IPC_VIEWOPTIONS:
        ProcessCommand(PHONECMD_OPTIONSCHANGED, nullptr, nullptr);
        break;
    default:
        break;
    }
    LOGIT("PHONEBOOKDIALOG::HandleIpcEvent %d %d done\n", event, handle);
    // Every notice returns 0.
    return 0;
}
