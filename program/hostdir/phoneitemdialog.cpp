// The host-entry editor: its working state, the write-back rules and the
// book of seven pages.
#include "program/hostdir/phoneitemdialog.h"
#include "program/hostdir/phonequick.h"

#include "program/hostdir/phonebookdialog.h"
#include "program/hostdir/phonetext.h"
#include "program/session/dialtext.h"
#include "program/session/session.h"
#include "program/settings/optsbase.h"
#include "program/shell/helper.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/workdir.h"
#include "velmot/gui/wincontrols.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winlists.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Joins a four-character kind and a number into a CONTROLID; every control of the entry editor and
// the multi-entry dialog is addressed this way.
CONTROLID ItemId(char const (&kind)[5], int n)
{
    return CONTROLID{OptsFourCC(kind), n};
}

std::string Trimmed(char const* text)
{
    // Only spaces and tabs are stripped, from both ends; null and all-blank text give "". Example:
    // " \t555 1234 " gives "555 1234".
    std::string s = text ? text : "";
    size_t const from = s.find_first_not_of(" \t");
    if (from == std::string::npos)
        return "";
    return s.substr(from, s.find_last_not_of(" \t") - from + 1);
}

// The module text of a list: the module's name, or the default text when
// the entry names none or the layer knows no name for it.
STRING ModuleName(PHONEMODULES const& modules, int layer, int id, std::string const& standard)
{
    std::string name;
    // An id of -1 means the entry names no module, so the layer is not asked.
    if (id != -1 && modules.NameOf)
        name = modules.NameOf(layer, id);
    return STRING(name.empty() ? standard.c_str() : name.c_str());
}

// The id of a chosen module text: -1 for the default text or a name the
// layer does not know.
int ModuleId(PHONEMODULES const& modules, int layer, STRING const& name, std::string const& standard)
{
    // The comparison with the default text ignores case; any other text gets whatever IdOf answers
    // for it.
    if (name.IsEmpty() || stricmp(name.Buf(), standard.c_str()) == 0 || !modules.IdOf)
        return -1;
    return modules.IdOf(layer, name.Buf());
}

// The devices whose number is no network address: the modem, ISDN, the
// serial line and the one with id 7. Their number is stored as typed.
bool DialsNumber(int device)
{
    // Open splits a port off and Confirm joins one back only for devices outside this set, so both
    // rely on this one test.
    return device == 1 || device == 2 || device == 7 || device == 12;
}

// The files of a folder matching the mask, names only, in name order.
void FillFiles(STRINGARRAY& list, char const* mask, char const* folder, int limit)
{
    // FindFiles gets room for one name more than the limit; each name it hands back is copied and
    // then released with free.
    std::vector<char*> table(static_cast<size_t>(limit) + 1, nullptr);
    int const n = HELPER::FindFiles(mask, folder, 0, table.data(), limit + 1);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        names.emplace_back(table[static_cast<size_t>(i)]);
        free(table[static_cast<size_t>(i)]);
    }
    // The names are sorted ignoring case: "b.qor", "A.qor" become "A.qor", "b.qor".
    std::sort(names.begin(), names.end(),
              [](std::string const& a, std::string const& b) { return stricmp(a.c_str(), b.c_str()) < 0; });
    for (std::string const& name : names)
        list.AppendItem(STRING(name.c_str()));
}

// A text list bound to a value keeps a value the list lacks (a file that
// was moved away) as an item of its own: choosing nothing would empty it.
void KeepValue(STRINGARRAY& list, char const* value)
{
    if (!value || !*value)
        return;
    // The match ignores case, so "Main.QKY" adds no second item beside "main.qky"; a missing value
    // goes after the sorted names.
    for (int i = 0; i < list.NumItems(); ++i)
        if (stricmp(list[i]->Buf(), value) == 0)
            return;
    list.AppendItem(STRING(value));
}

} // namespace

// ---------------------------------------------------------------------------
// The modules of a session

PHONEMODULES PHONEMODULES::OfSession(SESSION& session)
{
    // DEVICE selects the communication layer, EMULATION the emulation layer and any other layer
    // number the transfer layer.
    auto layer = [&session](int l) -> SUBSYS& {
        if (l == DEVICE)
            return session.CommLayer;
        if (l == EMULATION)
            return session.EmuLayer;
        return session.TransferLayer;
    };
    PHONEMODULES m;
    // Up to 64 names are asked of the layer and at most 63 kept; device names are sorted ignoring
    // case, the others stay in the layer's order.
    m.Names = [layer](int l) {
        char* names[65] = {};
        char buf[65 * 64];
        int ids[65] = {};
        int const n = layer(l).QueryList(names, buf, ids, 64, -1, 0);
        std::vector<std::string> out;
        for (int i = 0; i < n && i < 63; ++i)
            out.emplace_back(names[i]);
        if (l == DEVICE)
            std::sort(out.begin(), out.end(),
                      [](std::string const& a, std::string const& b) { return stricmp(a.c_str(), b.c_str()) < 0; });
        return out;
    };
    // These functions reach the session by reference through layer, so the PHONEMODULES made here
    // must not be used once the session is gone.
    m.NameOf = [layer](int l, int id) { return std::string(layer(l).QueryNameFromID(id).Buf()); };
    m.IdOf = [layer](int l, char const* name) { return layer(l).QueryIDFromName(name); };
    // Matching works in place on a buffer of 128 characters, so parm must have at least that room.
    m.Match = [layer](int l, int id, char* parm) { layer(l).MatchParms(id, parm, 128, 1, 0); };
    // The options dialog is bound to the device field (EDIT 35) for DEVICE and to the emulation
    // field (EDIT 36) otherwise; any layer but DEVICE goes to the emulation layer. The answer is
    // true when the layer reports a change.
    m.Options = [&session](CONTROLPARENT parent, int l, int id, char* parm) {
        CONTROLID const field = ItemId("EDIT", l == DEVICE ? 35 : 36);
        int const changed = l == DEVICE ? session.CommLayer.OptionsDialog(parent, id, parm, 128, field)
                                        : session.EmuLayer.OptionsDialog(parent, id, parm, 128, field);
        return changed != 0;
    };
    return m;
}

// ---------------------------------------------------------------------------
// The working state

int PHONEENTRYFORM::CharsetOfChoice(int choice)
{
    // Choice 0 is the default text at the head of the list, so choice n stands for the helper's
    // index n-1: choice 3 gives CharsetFromIndex(2), and an index the helper rejects gives 0.
    if (choice <= 0)
        return 0;
    int const page = HELPER::CharsetFromIndex(choice - 1);
    return page < 0 ? 0 : page;
}

int PHONEENTRYFORM::ChoiceOfCharset(int charset)
{
    // Charset 0 or less is the default text (choice 0); otherwise the helper's index plus one, the
    // inverse of CharsetOfChoice.
    if (charset < 1)
        return 0;
    int const index = HELPER::CharsetToIndex(charset);
    return index < 0 ? 0 : index + 1;
}

void PHONEENTRYFORM::Open(_PHONEBOOK_300 const& entry, PHONEMODULES const& modules)
{
    // Entry is the working copy the pages edit; the caller's record is untouched until Confirm.
    Entry = entry;
    Section = entry.section;
    OPTSBASE::CopyText(Host, sizeof Host, entry.number);
    Port[0] = 0;
    // A port is split off only when it is short and the device dials a
    // network address: "[v6]:port" at the colon after the bracket,
    // "host:port" at its one colon (a bare IPv6 address has none). A
    // modem's or a line's number stays whole: its port field is hidden
    // and would not be written back.
    if (!DialsNumber(entry.deviceid)) {
        size_t const colon = dialtext::FindColonForPort(Host);
        if (colon != std::string::npos && strlen(Host + colon) < sizeof Port) {
            OPTSBASE::CopyText(Port, sizeof Port, Host + colon + 1);
            Host[colon] = 0;
        }
    }
    // The handle is shown as "#" and its number; PushFncSaveDesktopIcon reads it back by skipping
    // the "#".
    snprintf(Handle, sizeof Handle, "#%d", static_cast<int>(entry.handle));
    Device = ModuleName(modules, PHONEMODULES::DEVICE, entry.deviceid, Default);
    Emulation = ModuleName(modules, PHONEMODULES::EMULATION, entry.emu, Default);
    Protocol = ModuleName(modules, PHONEMODULES::TRANSFER, entry.protocol, Default);
    Charset = ChoiceOfCharset(entry.charset);
    // The dial choices run opposite to the stored flag: dosimpledial 0 shows choice 1, and Confirm
    // turns it back.
    DialMode = entry.dosimpledial == 0 ? 1 : 0;
    // The tick shows whether a key number is set; the number itself stays in Entry for the spin
    // field.
    HotKey = entry.ctrlfkey != 0 ? 1 : 0;
}

void PHONEENTRYFORM::Confirm(_PHONEBOOK_300& entry, PHONEMODULES const& modules, char const* scriptFolder,
                             bool noStoredPasswords) const
{
    // The caller's record is overwritten with the whole working copy; the steps below only adjust
    // it.
    entry = Entry;
    // A directory without sections shows an empty list, which chooses
    // none: the entry keeps its section.
    if (entry.section < 0)
        entry.section = Section < 0 ? 0 : Section;
    // An entry moved to another section leaves its folder, since a folder lies in one section.
    if (entry.section != Section)
        entry.folder = 0;
    // An unticked hot key clears the number, whatever the spin field holds.
    if (!HotKey)
        entry.ctrlfkey = 0;
    entry.dosimpledial = DialMode == 0 ? 1 : 0;

    // The device id comes from the chosen text (-1 for the default); a real device gets its
    // options matched into deviceopts.
    entry.deviceid = ModuleId(modules, PHONEMODULES::DEVICE, Device, Default);
    if (entry.deviceid >= 0 && modules.Match)
        modules.Match(PHONEMODULES::DEVICE, entry.deviceid, entry.deviceopts);

    // A network device's host and port as the devices read them; a port
    // typed into the host field counts ("127.0.0.1:2323").
    std::string const number = DialsNumber(entry.deviceid) ? Trimmed(Host) : dialtext::JoinHostPort(Host, Port);
    OPTSBASE::CopyText(entry.number, sizeof entry.number, number.c_str());

    entry.emu = ModuleId(modules, PHONEMODULES::EMULATION, Emulation, Default);
    if (entry.emu >= 0 && modules.Match)
        modules.Match(PHONEMODULES::EMULATION, entry.emu, entry.emulationopts);
    entry.protocol = ModuleId(modules, PHONEMODULES::TRANSFER, Protocol, Default);
    entry.charset = CharsetOfChoice(Charset);

    // A script lying in the script folder is stored by its file name alone: with the folder
    // "/w/scripts/" and the script "/w/scripts/login.txt", "login.txt" is kept. A script
    // elsewhere, or given without a folder, stays as typed; folders are compared ignoring case.
    if (scriptFolder && *scriptFolder) {
        std::string const script = entry.script;
        size_t const slash = script.rfind('/');
        std::string folder = slash == std::string::npos ? "" : script.substr(0, slash);
        std::string wanted = scriptFolder;
        // Trailing slashes are dropped so "/w/scripts/" matches the folder part "/w/scripts", but
        // a lone "/" stays.
        while (wanted.size() > 1 && wanted.back() == '/')
            wanted.pop_back();
        if (!folder.empty() && stricmp(folder.c_str(), wanted.c_str()) == 0)
            OPTSBASE::CopyText(entry.script, sizeof entry.script, script.substr(slash + 1).c_str());
    }
    if (entry.name[0] == 0)
        wcscpy(entry.name, L"(empty)");
    if (noStoredPasswords)
        explicit_bzero(entry.password, sizeof entry.password);
}

std::string PHONEENTRYFORM::CheckWaitSend() const
{
    std::string item;
    // The wait-and-send list is checked as the login page left it in Entry; an empty result means
    // it passes.
    PHONEBOOK::WAITSENDCHECK const fault = PHONEBOOK::CheckWaitSend(Entry.waitsend, sizeof Entry.waitsend, &item);
    if (fault == PHONEBOOK::WAITSEND_OK)
        return {};
    STRING const format =
        phonetext::Text(fault == PHONEBOOK::WAITSEND_SENDFIRST ? "IDS_PHONE_WAITSEND_FIRST" : "IDS_PHONE_WAITSEND_KEY");
    // The line as typed; a long one is cut (the message names it, the field
    // shows it whole).
    if (item.size() > 60) {
        // A line of more than 60 bytes is cut to 57 plus "...": the cut steps back over UTF-8
        // continuation bytes (10xxxxxx) so no character is split. If byte 57 continues a character
        // begun at 56, the cut falls at 56.
        size_t cut = 57;
        while (cut > 0 && (static_cast<unsigned char>(item[cut]) & 0xC0) == 0x80)
            --cut;
        item = item.substr(0, cut) + "...";
    }
    // The buffer holds the format, the item and a terminator, which covers the text once the
    // format's placeholder is replaced.
    std::vector<char> text(strlen(format.Buf()) + item.size() + 1);
    snprintf(text.data(), text.size(), format.Buf(), item.c_str());
    return text.data();
}

// ---------------------------------------------------------------------------
// The dialog

int PHONEITEMDIALOG::EditEntry(_PHONEBOOK_300* entry, WINDOW const& owner, PHONEBOOK& book, SESSION* session,
                               PHONEMODULES const& modules, SAVESHORTCUT shortcut)
{
    LOGIT("PHONEBOOKDIALOG::EditEntry\n");
    if (!entry)
        return 0;
    PHONEBOOKHOST& host = book.Host();
    // With editing protected, the program password must be given first; otherwise 0 is returned.
    if (host.PhonebookSettings().ProtectEditPhoneBk && !host.VerifyProgramPassword())
        return 0;

    PHONEENTRYFORM form;
    form.Default = phonetext::Text("IDS_DEFAULTASPROFILE").Buf();
    // The editor works on an upgraded copy, so a cancel leaves the caller's record as it was.
    _PHONEBOOK_300 copy = *entry;
    book.UpgradeEntry(&copy);
    form.Open(copy, modules);
    // Use statistics are read by handle into the form and written back only on OK.
    book.ReadStats(copy.handle, &form.Stats);

    int rc = 0;
    {
        LOGIT("PHONEBOOKDIALOG::EditEntry before dialog\n");
        PHONEITEMDIALOG dialog(owner, book, session, modules, form, std::move(shortcut));
        LOGIT("PHONEBOOKDIALOG::EditEntry before process\n");
        // A wait-and-send list the automatic login cannot use is refused
        // with what it expects, and the login page shown again with the
        // user's values.
        for (int page = 0;; page = 1) {
            // The first run opens at page 0; after a refused list the loop opens page 1, the login
            // page, with the values the user left.
            rc = dialog.Process(page);
            if (rc == 0 || rc == static_cast<int>(OptsFourCC("BACK")))
                break;
            std::string const error = form.CheckWaitSend();
            if (error.empty()) {
                // The list texts (profile, keymap, table) go into Entry only once the dialog is
                // accepted.
                dialog.StoreLists();
                break;
            }
            host.ErrorMsg(error.c_str());
        }
    }
    LOGIT("PHONEBOOKDIALOG::EditEntry process rc= %d\n", rc);
    if (rc == 0 || rc == static_cast<int>(OptsFourCC("BACK"))) {
        // A cancel still wipes the password typed into the working copy.
        explicit_bzero(form.Entry.password, sizeof form.Entry.password);
        return 0;
    }
    // The script folder, relative to the working folder, lets Confirm store scripts in it by name.
    FILENAME const scripts(WORKDIR::GetCurrent().Buf(), host.PhonebookSettings().ScriptPath);
    form.Confirm(*entry, modules, scripts.Buf(), host.Admin().DisableStoredPasswords != 0);
    // The statistics, reset or not, are written under the record's handle after Confirm.
    book.WriteStats(entry->handle, &form.Stats);
    explicit_bzero(form.Entry.password, sizeof form.Entry.password);
    return 1;
}

PHONEITEMDIALOG::PHONEITEMDIALOG(WINDOW const& owner, PHONEBOOK& book, SESSION* session,
                                 PHONEMODULES const& modules, PHONEENTRYFORM& form, SAVESHORTCUT shortcut)
    : DATADIALOGBOOK("DLG_WIN_PHONE_EDITENTRY", owner, ItemId("IDC_", 1), nullptr), Book(book), Session(session),
      Modules(modules), Form(form), Shortcut(std::move(shortcut)), Push{&modules, form.Default}
{
    std::string const standard = Form.Default;
    char sections[64 * 33] = {};
    Book.GetSectionString(sections, sizeof sections);
    SectionText = sections;
    // Each module list starts with the default text and takes the layer's names until it holds 64
    // items.
    for (auto [list, layer] : {std::pair{&Devices, int(PHONEMODULES::DEVICE)},
                               std::pair{&Emulations, int(PHONEMODULES::EMULATION)},
                               std::pair{&Protocols, int(PHONEMODULES::TRANSFER)}}) {
        list->AppendItem(STRING(standard.c_str()));
        if (Modules.Names)
            for (std::string const& name : Modules.Names(layer))
                if (list->NumItems() < 64)
                    list->AppendItem(STRING(name.c_str()));
    }
    // A module the layer does not offer now still shows as chosen.
    KeepValue(Devices, Form.Device.Buf());
    KeepValue(Emulations, Form.Emulation.Buf());
    KeepValue(Protocols, Form.Protocol.Buf());

    PROGRAMSETTINGSDATA const& settings = Book.Host().PhonebookSettings();
    FILENAME const options(WORKDIR::GetCurrent().Buf(), settings.OptsPath);
    // The profile list starts with the text for the session's own profile, then the profile files
    // of the options folder, 510 asked for.
    Profiles.AppendItem(OSYS::GetStringFromResource("IDS_DEFAULTASCURRENT"));
    FillFiles(Profiles, "*.qor", options.Buf(), 510);
    // Without a session, keymaps and tables are looked for in the options folder.
    FILENAME const keymaps = Session ? Session->Keymap.GetKeymapsFolder() : options;
    FILENAME const tables = Session ? Session->Translation.GetTranslationTablesFolder() : options;
    FillFiles(Keymaps, "*.qky", keymaps.Buf(), 127);
    FillFiles(Tables, "*.qtr", tables.Buf(), 127);
    // No profile is the current one.
    Profile = Form.Entry.optfile[0] ? STRING(Form.Entry.optfile) : *Profiles[0];
    Keymap = Form.Entry.keyboard;
    Table = Form.Entry.translate;
    // After the values are set, each is added to its list when missing, so a moved file still
    // shows as chosen.
    KeepValue(Profiles, Profile.Buf());
    KeepValue(Keymaps, Keymap.Buf());
    KeepValue(Tables, Table.Buf());

    // The icon list holds the image ids from index 9 on, up to index 21 or the first zero, each as
    // "##ICON=<id>##" joined by "|"; the entry's icon is an index into this list, so icon 0 is
    // kPhoneImageIds[9].
    for (int i = 9; i < 22 && kPhoneImageIds[i]; ++i) {
        if (!Icons.empty())
            Icons += "|";
        Icons += "##ICON=" + std::to_string(kPhoneImageIds[i]) + "##";
    }
    // The default text leads the charset list, which is why choice 0 means no charset.
    Charsets = standard + "|" + phonetext::Text("IDS_CHARSETS").Buf();
    Info = STRING(Memo(Form.Stats).c_str());

    // The pages are added in the order of the titles in "IDS_PAGES_PHONEEDIT", indexes 0 to 6;
    // EditEntry opens page 1 and PushFncSaveDesktopIcon reads page 0 by these indexes.
    AddMainPage();
    LOGIT("PHONEBOOKDIALOG::EditEntry before dialog page login\n");
    AddLoginPage();
    LOGIT("PHONEBOOKDIALOG::EditEntry before dialog page options\n");
    AddOptionsPage();
    LOGIT("PHONEBOOKDIALOG::EditEntry before dialog page shortcut\n");
    AddShortcutPage();
    LOGIT("PHONEBOOKDIALOG::EditEntry before dialog page window\n");
    AddWindowPage();
    LOGIT("PHONEBOOKDIALOG::EditEntry before dialog page bbs\n");
    AddBbsPage();
    LOGIT("PHONEBOOKDIALOG::EditEntry before dialog page info\n");
    AddInfoPage();
}

PHONEITEMDIALOG::~PHONEITEMDIALOG() = default;

void PHONEITEMDIALOG::StoreLists()
{
    // EditEntry calls this only after the wait-and-send check passes, so a cancel leaves the
    // entry's list fields as they were.
    _PHONEBOOK_300& e = Form.Entry;
    // The current profile is kept as the list's text, which the dialling
    // reads as the session's own profile: no profile would become the
    // standard one at the next load (older files left it empty for that).
    OPTSBASE::CopyText(e.optfile, sizeof e.optfile, Profile.Buf());
    OPTSBASE::CopyText(e.keyboard, sizeof e.keyboard, Keymap.Buf());
    OPTSBASE::CopyText(e.translate, sizeof e.translate, Table.Buf());
}

std::string PHONEITEMDIALOG::Memo(PHONESTATS const& stats)
{
    return PHONEBOOKDIALOG::MemoOf(Book, stats);
}

namespace {

// The title of page index from "IDS_PAGES_PHONEEDIT".
STRING PageTitle(int index)
{
    return phonetext::Text("IDS_PAGES_PHONEEDIT").Token(index, "|", STRING::TOKEN_EMPTYNOTUNSET);
}

// A file picker push: the value is the start folder, a line feed and the
// title; the context the dialog.
void PushFnctPickFile(void* context, CONTROLID linked, CONTROLPARENT parent, STRING* value)
{
    auto* dialog = static_cast<PHONEITEMDIALOG*>(context);
    // The value is start folder, line feed, title: "/w/ssh\nChoose key" starts the picker in
    // "/w/ssh" with that title; without a line feed the whole text is the start and the title is
    // empty.
    std::string const setup = value ? value->Buf() : "";
    size_t const lf = setup.find('\n');
    std::string const start = setup.substr(0, lf);
    std::string const title = lf == std::string::npos ? "" : setup.substr(lf + 1);
    STRING const chosen = dialog->PickFile(title.c_str(), start.c_str());
    if (chosen.NotEmpty())
        ENTRYFIELD(parent, linked).SetText(chosen.Buf());
}

// The options push of the device (linked to 'DROP' 20) or emulation list;
// the context the dialog's MODULEPUSH.
void PushFnctModuleOptions(void* context, CONTROLID linked, CONTROLPARENT parent, STRING*)
{
    auto const* push = static_cast<PHONEMODULES::MODULEPUSH const*>(context);
    // Any linked list but the device list is taken as the emulation list.
    bool const device = linked == ItemId("DROP", 20);
    int const layer = device ? PHONEMODULES::DEVICE : PHONEMODULES::EMULATION;
    CONTROLID const field = ItemId("EDIT", device ? 35 : 36);
    // The selection is read from the control itself, so a choice not yet written back counts.
    STRING const name = POPUPBOX(parent, linked).GetSelectedItemText(0);
    int const id = ModuleId(*push->Modules, layer, name, push->Standard);
    // The default text, an unknown module or modules without Options open nothing.
    if (id < 0 || !push->Modules->Options)
        return;
    // The field's text is copied into the 128-character buffer the options dialogs work on, and
    // the field is updated only when they report a change.
    char parm[128] = {};
    OPTSBASE::CopyText(parm, sizeof parm, ENTRYFIELD(parent, field).GetText().Buf());
    if (push->Modules->Options(parent, layer, id, parm))
        ENTRYFIELD(parent, field).SetText(parm);
}

} // namespace

DATADIALOGPAGE* PHONEITEMDIALOG::NewPage(char const* nib, int index)
{
    DATADIALOGPAGE* page = AddPage(nib, PageTitle(index).Buf());
    // Pages are kept in PageList in the order added, so Process prepares them all.
    PageList.push_back(page);
    return page;
}

void PHONEITEMDIALOG::Rule(DATADIALOGPAGE* page, CONTROLID controlled, CONTROLID depending, DISABLETYPE type,
                           char const* text)
{
    // A rule with a depending control also records it in Sources, so Process can replay a click on
    // it and apply the rule to the loaded values; always-disabled rules (empty depending id) are
    // not recorded.
    page->AutoDisable(CONTROLPARENT{}, controlled, CONTROLPARENT{}, depending, type, text);
    if (depending.signature)
        Sources.emplace_back(page, depending);
}

void PHONEITEMDIALOG::AddMainPage()
{
    DATADIALOGPAGE* p = NewPage("DLG_WIN_PHONE_EDIT_MAIN", 0);
    _PHONEBOOK_300& e = Form.Entry;
    // The name field takes at most 65 wide characters; the other fields are limited by the size of
    // their buffers.
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 1), e.name, 65));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 4), Form.Host, sizeof Form.Host));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 29), Form.Handle, sizeof Form.Handle));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 28), Form.Port, sizeof Form.Port));
    p->AddItem(new CHECKDATADIALOGITEM(ItemId("CHEC", 2), &e.first, -1));
    // The section list stores the chosen index in the entry; with no sections it chooses none and
    // Confirm keeps the section.
    p->AddItem(new LISTDATADIALOGITEM(ItemId("DROP", 5), &e.section, SectionText.c_str()));
    p->AddItem(new LISTDATADIALOGITEM(ItemId("DROP", 7), &e.dialtype, "Std,|#2|#3|#4"));
    p->AddItem(new LISTDATADIALOGITEM(ItemId("DROP", 13), &e.icon, Icons.c_str()));
    p->AddItem(new LISTSTRINGDATADIALOGITEM(ItemId("DROP", 11), Profile, Profiles));
    // The profile's editor needs a session to edit it with.
    p->AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 4), Pushed, PHONEQUICKCONNECTDIALOG::PushFnctSessionProfile, Session,
                                      ItemId("DROP", 11)));
    if (!Session)
        Rule(p, ItemId("PUSH", 4), CONTROLID{}, DISABLE_ALWAYS, nullptr);
    p->AddItem(new LISTSTRINGDATADIALOGITEM(ItemId("DROP", 20), Form.Device, Devices));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 35), e.deviceopts, sizeof e.deviceopts));
    // Both options pushes get Push as context and their module list as linked control, from which
    // PushFnctModuleOptions tells device from emulation.
    p->AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 40), Pushed, PushFnctModuleOptions, &Push, ItemId("DROP", 20)));
    p->AddItem(new LISTSTRINGDATADIALOGITEM(ItemId("DROP", 21), Form.Emulation, Emulations));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 36), e.emulationopts, sizeof e.emulationopts));
    p->AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 41), Pushed, PushFnctModuleOptions, &Push, ItemId("DROP", 21)));
    p->AddItem(new LISTDATADIALOGITEM(ItemId("DROP", 15), &Form.DialMode, phonetext::Text("IDS_PHONE_DIALCHOICES").Buf()));

    // OptionsOf starts with the modules the entry names, so ModuleChosen knows whose options each
    // field shows at the start.
    OptionsOf[PHONEMODULES::DEVICE] = Form.Device.Buf();
    OptionsOf[PHONEMODULES::EMULATION] = Form.Emulation.Buf();
    p->SetControlEventCallback(ModuleChosen, this);

    char const* const standard = Form.Default.c_str();
    // EDIT 25 and DROP 7 are shown only while the device list shows "Serial/Modem".
    Rule(p, ItemId("EDIT", 25), ItemId("DROP", 20), DISABLE_IFNOTTEXT | DISABLE_HIDE, "Serial/Modem");
    Rule(p, ItemId("DROP", 7), ItemId("DROP", 20), DISABLE_IFNOTTEXT | DISABLE_HIDE, "Serial/Modem");
    // Each port field gets the same rule once for each of four texts: the three network devices
    // and the default text.
    for (CONTROLID const port : {ItemId("EDIT", 27), ItemId("EDIT", 28)})
        for (char const* name : {"Telnet", "Telnet/SSL", "Secure Shell", standard})
            Rule(p, port, ItemId("DROP", 20), DISABLE_IFNOTTEXT | DISABLE_HIDE | DISABLE_ALLOFGROUP, name);
    // An options push is off while its list shows the default text, which has no options.
    Rule(p, ItemId("PUSH", 40), ItemId("DROP", 20), DISABLE_IFTEXT, standard);
    Rule(p, ItemId("PUSH", 41), ItemId("DROP", 21), DISABLE_IFTEXT, standard);
}

void PHONEITEMDIALOG::ModuleChosen(void* context, CONTROLPARENT parent, int event, CONTROL const& control)
{
    // The options field shows the chosen module's options, never those of
    // the module chosen before: what the user had for a module comes back
    // when it is chosen again; another module starts with the options the
    // entry would get for it when stored (matched to it: the profile's or
    // the module's standard options); the profile's own module has none
    // of the entry's.
    if (event != CONTROLEVENT_SELECTED)
        return;
    CONTROLID const id = control.GetId();
    // Only a selection on the device or emulation list is acted on.
    bool const device = id == ItemId("DROP", 20);
    if (!device && !(id == ItemId("DROP", 21)))
        return;
    auto* dialog = static_cast<PHONEITEMDIALOG*>(context);
    int const layer = device ? PHONEMODULES::DEVICE : PHONEMODULES::EMULATION;
    std::string const chosen = POPUPBOX(parent, id).GetSelectedItemText(0).Buf();
    // shown is the module whose options the field now holds; choosing it again keeps the field.
    std::string& shown = dialog->OptionsOf[layer];
    if (chosen == shown)
        return;
    ENTRYFIELD field(parent, ItemId("EDIT", device ? 35 : 36));
    std::string const before = field.GetText().Buf();
    auto& typed = dialog->Typed[layer];
    // The field's text is kept under the module left: going from "Telnet" to "Secure Shell" and
    // back restores what was typed for "Telnet".
    typed[shown] = before;
    std::string text;
    if (auto const it = typed.find(chosen); it != typed.end()) {
        text = it->second;
    } else {
        // A module chosen for the first time gets the field's text matched to it; the default text
        // or an unknown name gives -1 and an empty field.
        int const module = ModuleId(dialog->Modules, layer, STRING(chosen.c_str()), dialog->Form.Default);
        if (module >= 0 && dialog->Modules.Match) {
            char parm[128] = {};
            OPTSBASE::CopyText(parm, sizeof parm, before.c_str());
            dialog->Modules.Match(layer, module, parm);
            text = parm;
        }
    }
    field.SetText(text.c_str());
    shown = chosen;
}

void PHONEITEMDIALOG::AddLoginPage()
{
    DATADIALOGPAGE* p = NewPage("DLG_WIN_PHONE_EDIT_LOGIN", 1);
    _PHONEBOOK_300& e = Form.Entry;
    PROGRAMSETTINGSDATA const& settings = Book.Host().PhonebookSettings();
    std::string const work = WORKDIR::GetCurrent().Buf();
    // The pick values are folder, line feed, title, as PushFnctPickFile reads them; the key and
    // script folders are joined to the working folder.
    AuthPick = STRING((std::string(FILENAME(work.c_str(), settings.SshPath).Buf()) + "\n" +
                       phonetext::Text("IDS_SELECTAUTHFILE").Buf()).c_str());
    ScriptPick = STRING((std::string(FILENAME(work.c_str(), settings.ScriptPath).Buf()) + "\n" +
                         phonetext::Text("IDS_SELECTSCRIPT").Buf()).c_str());
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 2), e.username, sizeof e.username));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 9), e.password, sizeof e.password));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 34), e.authfile, sizeof e.authfile));
    p->AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 1), AuthPick, PushFnctPickFile, this, ItemId("EDIT", 34)));
    p->AddItem(new CHECKDATADIALOGITEM(ItemId("CHEC", 30), &e.authglobal, -1));
    p->AddItem(new CHECKDATADIALOGITEM(ItemId("CHEC", 1), &e.learn, -1));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 11), e.script, sizeof e.script));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 12), e.scriptparm, sizeof e.scriptparm));
    p->AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 13), ScriptPick, PushFnctPickFile, this, ItemId("EDIT", 11)));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 5), e.waitsend, sizeof e.waitsend));

    // With stored passwords disabled the password field is always off; otherwise it is off while
    // there is no user name.
    if (Book.Host().Admin().DisableStoredPasswords)
        Rule(p, ItemId("EDIT", 9), CONTROLID{}, DISABLE_ALWAYS, nullptr);
    else
        Rule(p, ItemId("EDIT", 9), ItemId("EDIT", 2), DISABLE_IFNOTSET, nullptr);
    // The key file, its push and the global tick are off while there is no user name.
    for (CONTROLID const id : {ItemId("EDIT", 34), ItemId("PUSH", 1), ItemId("CHEC", 30)})
        Rule(p, id, ItemId("EDIT", 2), DISABLE_IFNOTSET, nullptr);
}

void PHONEITEMDIALOG::AddOptionsPage()
{
    DATADIALOGPAGE* p = NewPage("DLG_WIN_PHONE_EDIT_OPTS", 2);
    _PHONEBOOK_300& e = Form.Entry;
    PROGRAMSETTINGSDATA const& settings = Book.Host().PhonebookSettings();
    // The log picker starts in CapturePath as it stands, not joined to the working folder like the
    // login page's folders.
    LogPick = STRING((std::string(settings.CapturePath) + "\n" + phonetext::Text("IDS_SELECTLOGFILE").Buf()).c_str());
    p->AddItem(new LISTSTRINGDATADIALOGITEM(ItemId("DROP", 22), Form.Protocol, Protocols));
    p->AddItem(new LISTSTRINGDATADIALOGITEM(ItemId("DROP", 9), Keymap, Keymaps));
    p->AddItem(new LISTSTRINGDATADIALOGITEM(ItemId("DROP", 10), Table, Tables));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 0), e.logname, sizeof e.logname));
    p->AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 12), LogPick, PushFnctPickFile, this, ItemId("EDIT", 0)));
    // Choice 0 of the charset list is the default text; Confirm turns the choice into a code page.
    p->AddItem(new LISTDATADIALOGITEM(ItemId("DROP", 14), &Form.Charset, Charsets.c_str()));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 13), e.dlpath, sizeof e.dlpath));
    p->AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 10), FolderPick, DATADIALOG::PushFnctBrowseForFolder, this,
                                      ItemId("EDIT", 13)));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 14), e.ulpath, sizeof e.ulpath));
    p->AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 11), FolderPick, DATADIALOG::PushFnctBrowseForFolder, this,
                                      ItemId("EDIT", 14)));
}

void PHONEITEMDIALOG::AddShortcutPage()
{
    DATADIALOGPAGE* p = NewPage("DLG_WIN_PHONE_EDIT_SHORTCUT", 3);
    _PHONEBOOK_300& e = Form.Entry;
    p->AddItem(new CHECKDATADIALOGITEM(ItemId("CHEC", 0), &e.qaccess, -1));
    // The hot-key tick writes to Form.HotKey, which Confirm uses to keep or clear ctrlfkey; the
    // key number is limited to 0 to 12.
    p->AddItem(new CHECKDATADIALOGITEM(ItemId("CHEC", 16), &Form.HotKey));
    p->AddItem(new SPINDATADIALOGITEM(ItemId("EDIT", 17), &e.ctrlfkey, 0, 12));
    p->AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 19), Pushed, PushFncSaveDesktopIcon, this, CONTROLID{}));
    Rule(p, ItemId("EDIT", 17), ItemId("CHEC", 16), DISABLE_IFNOTSET, nullptr);
    // Without a shortcut function the desktop push is always off.
    if (!Shortcut)
        Rule(p, ItemId("PUSH", 19), CONTROLID{}, DISABLE_ALWAYS, nullptr);
}

void PHONEITEMDIALOG::AddWindowPage()
{
    DATADIALOGPAGE* p = NewPage("DLG_WIN_PHONE_EDIT_NEWWIN", 4);
    _PHONEBOOK_300& e = Form.Entry;
    // The five radios RADI 10 to 14 set newwindow to 0 to 4.
    for (int i = 0; i < 5; ++i)
        p->AddItem(new RADIODATADIALOGITEM(ItemId("RADI", 10 + i), &e.newwindow, i));
    p->AddItem(new CHECKDATADIALOGITEM(ItemId("CHEC", 18), &e.donewwinkeys, -1));
    p->AddItem(new CHECKDATADIALOGITEM(ItemId("CHEC", 17), &e.donewwinpos, -1));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 26), e.newwinpos, sizeof e.newwinpos));
    p->AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 18), Pushed, PushFnctSetWinPos, this, ItemId("EDIT", 26)));
    // The position tick, field and push are active only while RADI 12 (newwindow 2) is set.
    for (CONTROLID const id : {ItemId("CHEC", 17), ItemId("EDIT", 26), ItemId("PUSH", 18)})
        Rule(p, id, ItemId("RADI", 12), DISABLE_IFNOTSET, nullptr);
}

void PHONEITEMDIALOG::AssociateIemsiBits(DATADIALOGPAGE* page, int* bits)
{
    // Eight ticks, CHEC 40 to 47, are bound to the one int with values 0 to 7.
    for (int i = 0; i < 8; ++i)
        page->AddItem(new CHECKDATADIALOGITEM(ItemId("CHEC", 40 + i), bits, i));
}

void PHONEITEMDIALOG::AddBbsPage()
{
    DATADIALOGPAGE* p = NewPage("DLG_WIN_PHONE_EDIT_BBS", 5);
    _PHONEBOOK_300& e = Form.Entry;
    p->AddItem(new SPINDATADIALOGITEM(ItemId("EDIT", 16), &e.calldue, 0, 365));
    p->AddItem(new CHECKDATADIALOGITEM(ItemId("CHEC", 4), &e.iemsiwanted, -1));
    AssociateIemsiBits(p, &e.iemsibits);
}

void PHONEITEMDIALOG::AddInfoPage()
{
    DATADIALOGPAGE* p = NewPage("DLG_WIN_PHONE_EDIT_INFO", 6);
    _PHONEBOOK_300& e = Form.Entry;
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 6), e.memo, 128));
    p->AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 7), Info, 239));
    p->AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 16), Pushed, PushFnctResetStats, this, ItemId("EDIT", 7)));
}

int PHONEITEMDIALOG::Process(int page)
{
    // The save flags are set again on each run, since EditEntry may run the dialog more than once.
    Save = 1;
    for (DATADIALOGPAGE* p : PageList)
        p->SetSaveFlag(1);
    // The values are loaded into the book and each page before the rules run, so the rules act on
    // the loaded values.
    ValuesToDialog();
    for (DATADIALOGPAGE* p : PageList)
        p->ValuesToDialog();
    // Each control a rule depends on gets a click, so each recorded rule is applied once to the
    // starting values; the qualified call runs the base's handling, not an override.
    for (auto const& [p, id] : Sources)
        p->DATADIALOGBASE::HandleControlEvent(CONTROLEVENT_CLICKED, CONTROL(p->GetControlParent(), id), nullptr);
    // The dialog opens at the page asked for: 0 first, 1 after a refused wait-and-send list.
    TurnToPage(page);
    return DIALOG::Process(false);
}

STRING PHONEITEMDIALOG::PickFile(char const* title, char const* start)
{
    return Book.Host().AskFilename(title, start, this);
}

void PHONEITEMDIALOG::PushFnctResetStats(void* context, CONTROLID linked, CONTROLPARENT parent, STRING*)
{
    auto* dialog = static_cast<PHONEITEMDIALOG*>(context);
    // The statistics are reset only in the form; EditEntry writes them on OK, so a cancel keeps
    // the old ones.
    dialog->Form.Stats = PHONESTATS{};
    ENTRYFIELD(parent, linked).SetText(dialog->Memo(dialog->Form.Stats).c_str());
}

void PHONEITEMDIALOG::PushFnctSetWinPos(void* context, CONTROLID linked, CONTROLPARENT parent, STRING*)
{
    auto* dialog = static_cast<PHONEITEMDIALOG*>(context);
    // The main window's frame is written as "left,top,width,height": left 100, top 50, right 900
    // and bottom 650 give "100,50,800,600". If no frame is had, the field stays.
    RECT frame{};
    if (!dialog->Book.Host().MainWindowFrame(frame))
        return;
    char text[64];
    snprintf(text, sizeof text, "%d,%d,%d,%d", static_cast<int>(frame.left), static_cast<int>(frame.top),
             static_cast<int>(frame.right - frame.left), static_cast<int>(frame.bottom - frame.top));
    ENTRYFIELD(parent, linked).SetText(text);
}

void PHONEITEMDIALOG::PushFncSaveDesktopIcon(void* context, CONTROLID, CONTROLPARENT, STRING*)
{
    // The layout this expects: page 1 with the name and the handle.
    auto expect = [](bool ok, char const* expression) {
        // expect passes a true condition; a false one goes to AssertMsg, whose answer becomes the
        // result.
        return ok || AssertMsg(0, expression, __FILE__, __LINE__, nullptr, false);
    };
    auto* dialog = static_cast<PHONEITEMDIALOG*>(context);
    DATADIALOGPAGE* main = dialog->GetPage(0);
    // The push reads page 0, which must be valid; without a shortcut function nothing is done.
    if (!expect(main && main->IsValid(), "mpg1.IsValid()") || !dialog->Shortcut)
        return;
    CONTROLPARENT const p = main->GetControlParent();
    CONTROL const name(p, ItemId("EDIT", 1));
    if (!expect(name.IsValid(), "entryname.IsValid()"))
        return;
    // Name and handle are read from the controls, so an unsaved name change counts; an empty name
    // does nothing.
    WSTRING const text = name.GetTextWide();
    if (text.IsEmpty())
        return;
    STRING const handle = CONTROL(p, ItemId("EDIT", 29)).GetText();
    if (!expect(handle.NotEmpty() && handle.Buf()[0] == '#', "handletext.NotEmpty() && handletext[0]=='#'"))
        return;
    _PHONEBOOK_300 record{};
    // At most 64 characters are copied into the zeroed record.
    wcsncpy(record.name, text.Buf(), 64);
    // The handle is the number after "#": "#12" gives 12.
    record.handle = atoi(handle.Buf() + 1);
    int const icon = POPUPBOX(p, ItemId("DROP", 13)).GetSelectedItem(0);
    // The selected icon index is used, 0 when none is selected.
    record.icon = icon < 0 ? 0 : icon;
    // The shortcut function gets the dialog as owner and the record built from the page.
    dialog->Shortcut(*dialog, record);
}

// ---------------------------------------------------------------------------
// Several entries at once

std::string PHONEMULTIFORM::Check(PHONEMODULES const& modules)
{
    // A ticked group with no value gives "Bad value!" before any module is looked up.
    if ((Apply[SECTION] && Values.section < 0) || (Apply[DEVICE] && Device.IsEmpty()) ||
        (Apply[EMULATION] && Emulation.IsEmpty()) || (Apply[PROTOCOL] && Protocol.IsEmpty()))
        return "Bad value!";
    if (Apply[DEVICE]) {
        // A ticked device must be one the layer knows; its options are then matched to it.
        DeviceId = modules.IdOf ? modules.IdOf(PHONEMODULES::DEVICE, Device.Buf()) : -1;
        if (DeviceId < 0)
            return phonetext::Text("IDS_PHONE_NO_DEVICE").Buf();
        if (modules.Match)
            modules.Match(PHONEMODULES::DEVICE, DeviceId, Values.deviceopts);
    }
    // The emulation and protocol ids are looked up whenever a text is set, ticked or not; empty
    // text gives -1.
    EmulationId = Emulation.NotEmpty() && modules.IdOf ? modules.IdOf(PHONEMODULES::EMULATION, Emulation.Buf()) : -1;
    ProtocolId = Protocol.NotEmpty() && modules.IdOf ? modules.IdOf(PHONEMODULES::TRANSFER, Protocol.Buf()) : -1;
    return {};
}

bool PHONEMULTIFORM::ApplyTo(PHONEBOOK& book, int const* handles, int count, bool noStoredPasswords) const
{
    PHONEBOOKTABLE& table = book.Table();
    int capacity = 0;
    // All chosen entries are changed under one lock; if the table cannot be locked nothing changes
    // and false is returned.
    _PHONEBOOK_300** slots = table.LockTable(&capacity);
    if (!slots)
        return false;
    for (int i = 0; i < count; ++i) {
        int const handle = handles[i];
        if (handle == PHONE_PARENTROW || book.IsFolderHandle(handle))
            continue;
        // A handle missing from the table is logged and skipped.
        int const index = table.FindIndexFromHandle(slots, capacity, handle);
        if (index < 0) {
            LOGIT("PHONEBOOKDIALOG::EditMultiple WARNING: FindIndexFromHandle returned -1\n");
            continue;
        }
        _PHONEBOOK_300& e = *slots[index];
        // The current profile is kept as the list's text (no profile would
        // become the standard one at the next load).
        if (Apply[PROFILE])
            OPTSBASE::CopyText(e.optfile, sizeof e.optfile, Profile.Buf());
        if (Apply[DEVICE]) {
            e.deviceid = DeviceId;
            // The whole options buffer is copied with the device, so both belong to the same
            // module.
            memcpy(e.deviceopts, Values.deviceopts, sizeof e.deviceopts);
        }
        // An entry given another section leaves its folder, as in the
        // single editor: a folder lies in one section, so the entry would
        // be shown nowhere and take the folder's section again on the
        // next load.
        if (Apply[SECTION] && e.section != Values.section) {
            e.section = Values.section;
            e.folder = 0;
        }
        if (Apply[EMULATION]) {
            e.emu = EmulationId;
            memcpy(e.emulationopts, Values.emulationopts, sizeof e.emulationopts);
        }
        if (Apply[PROTOCOL])
            e.protocol = ProtocolId;
        if (Apply[DLPATH])
            memcpy(e.dlpath, Values.dlpath, sizeof e.dlpath);
        if (Apply[ULPATH])
            memcpy(e.ulpath, Values.ulpath, sizeof e.ulpath);
        if (Apply[USER])
            memcpy(e.username, Values.username, sizeof e.username);
        // Stored passwords disabled: none is written, ticked or not.
        if (Apply[PASSWORD] && !noStoredPasswords)
            memcpy(e.password, Values.password, sizeof e.password);
    }
    table.UnlockTable(slots);
    return true;
}

int PHONEMULTIDIALOG::EditMultiple(int count, int const* handles, WINDOW const& owner, PHONEBOOK& book,
                                   PHONEMODULES const& modules)
{
    PHONEBOOKHOST& host = book.Host();
    if (host.PhonebookSettings().ProtectEditPhoneBk && !host.VerifyProgramPassword())
        return 0;
    PHONEMULTIFORM form;
    {
        PHONEMULTIDIALOG dialog(owner, book, modules, form);
        for (;;) {
            // The dialog stays open until the check passes or it is cancelled; a failed check
            // shows its message and runs it again.
            int const rc = dialog.Process(0);
            if (rc == 0 || rc == static_cast<int>(OptsFourCC("BACK")))
                return 0;
            std::string const error = form.Check(modules);
            if (error.empty())
                break;
            host.ErrorMsg(error.c_str());
        }
    }
    bool const noPasswords = host.Admin().DisableStoredPasswords != 0;
    // Only a failed table lock gives a message; skipped handles are only logged.
    if (!form.ApplyTo(book, handles, count, noPasswords))
        host.ErrorMsg(phonetext::Text("IDS_PHONE_NOPTABLE").Buf());
    explicit_bzero(form.Values.password, sizeof form.Values.password);
    // 1 is returned only when the section group was ticked.
    return form.Apply[PHONEMULTIFORM::SECTION] ? 1 : 0;
}

PHONEMULTIDIALOG::PHONEMULTIDIALOG(WINDOW const& owner, PHONEBOOK& book, PHONEMODULES const& modules,
                                   PHONEMULTIFORM& form)
    : PHONERULESBOX("DLG_WIN_PHONE_EDITMULT", owner), Form(form), Push{&modules, std::string()}
{
    char sections[64 * 33] = {};
    book.GetSectionString(sections, sizeof sections);
    SectionText = sections;
    // Unlike the single editor, the lists have no default text, so a ticked group needs a real
    // module; each list holds at most 63 names.
    for (auto [list, layer] : {std::pair{&Devices, int(PHONEMODULES::DEVICE)},
                               std::pair{&Emulations, int(PHONEMODULES::EMULATION)},
                               std::pair{&Protocols, int(PHONEMODULES::TRANSFER)}})
        if (modules.Names)
            for (std::string const& name : modules.Names(layer))
                if (list->NumItems() < 63)
                    list->AppendItem(STRING(name.c_str()));
    FILENAME const options(WORKDIR::GetCurrent().Buf(), book.Host().PhonebookSettings().OptsPath);
    Profiles.AppendItem(OSYS::GetStringFromResource("IDS_DEFAULTASCURRENT"));
    FillFiles(Profiles, "*.qor", options.Buf(), 510);

    using G = PHONEMULTIFORM;
    _PHONEBOOK_300& v = Form.Values;
    struct BOX {
        int check;
        G::GROUP group;
    };
    // Each tick enables its group in Form.Apply: 29 profile, 20 device, 23 emulation, 24 protocol,
    // 22 section, 28 user, 27 password, 25 and 26 the download and upload folders.
    for (BOX const b : {BOX{29, G::PROFILE}, BOX{20, G::DEVICE}, BOX{23, G::EMULATION}, BOX{24, G::PROTOCOL},
                        BOX{22, G::SECTION}, BOX{28, G::USER}, BOX{27, G::PASSWORD}, BOX{25, G::DLPATH},
                        BOX{26, G::ULPATH}})
        AddItem(new CHECKDATADIALOGITEM(ItemId("CHEC", b.check), &Form.Apply[b.group]));
    AddItem(new LISTSTRINGDATADIALOGITEM(ItemId("DROP", 11), Form.Profile, Profiles));
    AddItem(new LISTSTRINGDATADIALOGITEM(ItemId("DROP", 20), Form.Device, Devices));
    AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 35), v.deviceopts, sizeof v.deviceopts));
    AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 40), Pushed, PushFnctModuleOptions, &Push, ItemId("DROP", 20)));
    AddItem(new LISTSTRINGDATADIALOGITEM(ItemId("DROP", 21), Form.Emulation, Emulations));
    AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 36), v.emulationopts, sizeof v.emulationopts));
    AddItem(new PUSHDATADIALOGITEM(ItemId("PUSH", 41), Pushed, PushFnctModuleOptions, &Push, ItemId("DROP", 21)));
    AddItem(new LISTSTRINGDATADIALOGITEM(ItemId("DROP", 22), Form.Protocol, Protocols));
    AddItem(new LISTDATADIALOGITEM(ItemId("DROP", 5), &v.section, SectionText.c_str()));
    AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 2), v.username, sizeof v.username));
    AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 9), v.password, sizeof v.password));
    AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 13), v.dlpath, sizeof v.dlpath));
    AddItem(new ENTRYDATADIALOGITEM(ItemId("EDIT", 14), v.ulpath, sizeof v.ulpath));

    CONTROLPARENT const none{};
    // A controlled control is off while its tick is clear; the tick is recorded in Sources.
    auto rule = [&](CONTROLID controlled, CONTROLID depending) {
        AutoDisable(none, controlled, none, depending, DISABLE_IFNOTSET, nullptr);
        Sources.push_back(depending);
    };
    rule(ItemId("DROP", 5), ItemId("CHEC", 22));
    rule(ItemId("DROP", 20), ItemId("CHEC", 20));
    rule(ItemId("PUSH", 40), ItemId("CHEC", 20));
    rule(ItemId("DROP", 21), ItemId("CHEC", 23));
    rule(ItemId("PUSH", 41), ItemId("CHEC", 23));
    rule(ItemId("DROP", 22), ItemId("CHEC", 24));
    rule(ItemId("EDIT", 13), ItemId("CHEC", 25));
    rule(ItemId("EDIT", 14), ItemId("CHEC", 26));
    rule(ItemId("EDIT", 9), ItemId("CHEC", 27));
    rule(ItemId("EDIT", 2), ItemId("CHEC", 28));
    // With stored passwords disabled, the password tick and field are always off; ApplyTo writes
    // no password either way.
    if (book.Host().Admin().DisableStoredPasswords) {
        AutoDisable(none, ItemId("CHEC", 27), none, CONTROLID{}, DISABLE_ALWAYS, nullptr);
        AutoDisable(none, ItemId("EDIT", 9), none, CONTROLID{}, DISABLE_ALWAYS, nullptr);
    }
}

PHONEMULTIDIALOG::~PHONEMULTIDIALOG() = default;
