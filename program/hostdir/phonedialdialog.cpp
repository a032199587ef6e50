// Keeping a connection as an entry, a user button or a shortcut file.
#include "program/hostdir/phonedialdialog.h"

#include "program/hostdir/phonebookdialog.h"
#include "program/hostdir/phoneitemdialog.h"
#include "program/hostdir/phonetext.h"
#include "program/session/session.h"
#include "program/settings/optsbase.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/registry.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/wincallbacks.h"
#include "velmot/gui/wincontrols.h"
#include "velmot/gui/winentry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CONTROLID DialId(char const (&kind)[5], int n)
{
    return CONTROLID{OptsFourCC(kind), n};
}

constexpr int kDeviceWithLogin = 9;

// A field of a record as one line: control characters (a line feed would
// start a switch of its own in a shortcut file) are left out.
std::string DialField(char const* text, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size && text[i]; ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F)
            out += static_cast<char>(c);
    }
    return out;
}

template <size_t N>
std::string DialField(char const (&text)[N])
{
    return DialField(text, N);
}

std::wstring Wide(std::string const& utf8)
{
    WSTRING w;
    w.FromUtf8(utf8.c_str(), static_cast<int32_t>(utf8.size()));
    return w.Buf();
}

std::string Utf8(wchar_t const* text)
{
    return WSTRING(text).AsUtf8().Buf();
}

// "name" or "name (n)".
std::wstring Numbered(wchar_t const* name, int n)
{
    std::wstring out = name;
    if (n > 1)
        out += L" (" + std::to_wstring(n) + L")";
    return out;
}

// "username@" for the device that logs in by itself, else empty.
std::string LoginPrefix(_PHONEBOOK_300 const& entry, int device)
{
    std::string const user = DialField(entry.username);
    return device == kDeviceWithLogin && !user.empty() ? user + "@" : std::string();
}

// Module options follow the name after "@" unless they are empty or say
// "as stored" ("-").
std::string WithOptions(std::string const& name, std::string const& options)
{
    return options.empty() || options[0] == '-' ? name : name + "@" + options;
}

bool DialAccepted(int rc)
{
    return rc != 0 && rc != static_cast<int>(OptsFourCC("BACK"));
}

} // namespace

// ---------------------------------------------------------------------------
// The values and the forms

void PHONESAVEASFORM::ReadPreset(char const* text)
{
    // An empty or missing preset gives "1|0|1|0", so a first run starts with the entry box set and
    // the button box set. Fields split on '|'; because the loop runs while start is at most the
    // text's size, a trailing bar still yields an empty last field. For example, "1|1|" gives "1",
    // "1" and "" for Button. Text after a fifth bar is ignored.
    std::string const preset = text && *text ? text : "1|0|1|0";
    std::string fields[5];
    size_t start = 0;
    for (int i = 0; i < 5 && start <= preset.size(); ++i) {
        size_t const bar = preset.find('|', start);
        fields[i] = preset.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        start = bar == std::string::npos ? preset.size() + 1 : bar + 1;
    }
    // An empty field counts as 1 only for the entry flag and as 0 for the others, so "1|1|" sets
    // AsEntry and Shortcut and clears Button and QuickAccess. A non-empty field is true when atoi
    // gives anything but 0.
    auto flag = [&](int i) { return fields[i].empty() ? (i == 0 ? 1 : 0) : atoi(fields[i].c_str()) != 0; };
    AsEntry = flag(0);
    Shortcut = flag(1);
    Button = flag(2);
    QuickAccess = flag(3);
    IconPreset = fields[4].empty() ? "0" : fields[4];
}

// Writes the form ReadPreset reads back. For example, entry and button set, shortcut and quick
// access clear and icon "0" give "1|0|1|0|0".
std::string PHONESAVEASFORM::PresetText() const
{
    return std::to_string(AsEntry ? 1 : 0) + "|" + std::to_string(Shortcut ? 1 : 0) + "|" +
           std::to_string(Button ? 1 : 0) + "|" + std::to_string(QuickAccess ? 1 : 0) + "|" + IconPreset;
}

void PHONESAVEASFORM::Open(_PHONEBOOK_300 const& entry, signed char shortcutMode)
{
    // A record from typed connection data is named after its number; an
    // entry keeps its own name.
    std::wstring name(entry.name, wcsnlen(entry.name, 64));
    if (name.empty())
        name = Wide(DialField(entry.number));
    Name = name.substr(0, 64).c_str();
    // The icon table holds one icon, so the record's number is limited to
    // 0, which takes the remembered one.
    int const last = 0;
    // Worked case: icon 3 maps to 5, the min with 0 brings it to 0, so IconOfEntry is -1 and the
    // box starts with the remembered IconPreset.
    int number = entry.icon > 0 ? 2 * entry.icon - 1 : 0;
    number = std::min(number, last);
    IconOfEntry = number > 0 ? number : -1;
    IconNumber = number > 0 ? std::to_string(number).c_str() : IconPreset.c_str();
    // In shortcut mode the connection is already an entry, so the hidden entry box is forced on.
    // DialSaveAsDialog restores the stored flag before writing the preset.
    if (shortcutMode)
        AsEntry = 1;
}

// Characters a file name cannot hold, and control characters, become '_'. For example, "a/b:c"
// becomes "a_b_c".
std::string PHONESAVEASFORM::FileNameOf(wchar_t const* name)
{
    std::wstring out;
    for (wchar_t const* p = name; *p; ++p) {
        bool const bad = *p < 0x20 || *p == 0x7F || wcschr(L"/\\:*?\"<>|", *p) != nullptr;
        out += bad ? L'_' : *p;
    }
    return WSTRING(out.c_str()).AsUtf8().Buf();
}

std::string PHONESAVEASFORM::ShortcutText(_PHONEBOOK_300 const& entry, std::string const& callRef,
                                          PHONESAVEASPLACES const& places)
{
    std::string text;
    // A connection kept as an entry is started through a reference to it, either "[#handle]" or
    // the entry's name, in place of its device, emulation and number lines.
    if (!callRef.empty()) {
        text = "/CALL:" + callRef + "\n";
    } else {
        // A device id of -1 stands for the session's current device. The same rule picks the
        // device for the login prefix below.
        int const device = entry.deviceid == -1 ? places.CurrentDevice : entry.deviceid;
        auto name = [&](int layer, int id) { return places.NameOf ? places.NameOf(layer, id) : std::string(); };
        // Without a NameOf callback the module names are empty, and the line reads just "/DEV:"
        // followed by any options.
        text += "/DEV:" + WithOptions(name(0, device), DialField(entry.deviceopts)) + "\n";
        text += "/EMU:" + WithOptions(name(1, entry.emu), DialField(entry.emulationopts)) + "\n";
        std::string const profile = DialField(entry.optfile);
        // Neither the standard profile nor the session's own is a file the
        // start could load.
        if (!profile.empty() && stricmp(profile.c_str(), places.DefaultProfile.c_str()) != 0 &&
            stricmp(profile.c_str(), places.CurrentProfile.c_str()) != 0) {
            // Only the file part of the profile is written. For example, "a/b/c.ini" gives
            // "/O:c.ini".
            size_t const slash = profile.find_last_of('/');
            text += "/O:" + (slash == std::string::npos ? profile : profile.substr(slash + 1)) + "\n";
        }
        text += "/CONNECT=" + LoginPrefix(entry, device) + DialField(entry.number) + "\n";
    }
    // Leading and trailing spaces and line feeds are cut, so the text ends without a line feed.
    // Text made of nothing else returns empty, and Apply then creates no file.
    size_t const first = text.find_first_not_of(" \n");
    if (first == std::string::npos)
        return std::string();
    size_t const last = text.find_last_not_of(" \n");
    return text.substr(first, last - first + 1);
}

std::string PHONESAVEASFORM::CreateShortcut(std::string const& folder, std::string const& base,
                                            std::string const& text)
{
    // Tries "base.qln", then "base (2).qln" up to "base (100).qln". It returns empty when all 100
    // names exist.
    for (int n = 1; n <= 100; ++n) {
        std::string path = folder + "/" + base + (n > 1 ? " (" + std::to_string(n) + ")" : "") + ".qln";
        // Never over an existing file, nor through a link.
        int const fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only an existing name moves on to the next number. Any other open error is logged
            // and ends the search.
            if (errno == EEXIST)
                continue;
            LOGIT("PHONESAVEASFORM::CreateShortcut %s: %s\n", path.c_str(), strerror(errno));
            return std::string();
        }
        // The trailing line feed dropped by ShortcutText is put back here.
        std::string const content = text + "\n";
        size_t done = 0;
        while (done < content.size()) {
            ssize_t const w = write(fd, content.data() + done, content.size() - done);
            // An interrupted write is retried. A zero or failed write ends the loop, and the short
            // count then fails the check below.
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        bool const ok = done == content.size() && fsync(fd) == 0;
        // A short write, a failed fsync or a failed close removes the partly written file, so no
        // caller is left with a broken shortcut.
        if (close(fd) != 0 || !ok) {
            unlink(path.c_str());
            return std::string();
        }
        return path;
    }
    return std::string();
}

int PHONESAVEASFORM::AddButton(wchar_t (*labels)[PHONE_USERLABEL], wchar_t (*commands)[PHONE_USERCOMMAND],
                               wchar_t const* name, std::wstring const& command)
{
    // The button goes into the first slot whose label is empty. Without one, nothing is changed
    // and -1 returns.
    int slot = -1;
    for (int i = 0; i < PHONE_USERBUTTONS && slot < 0; ++i)
        if (!labels[i][0])
            slot = i;
    if (slot < 0)
        return -1;
    for (int n = 1; n <= 100; ++n) {
        // Labels are cut to fit the slot before they are compared. A long name therefore tries
        // "name", "name (2)" and so on, each shortened to PHONE_USERLABEL - 1 characters.
        std::wstring label = Numbered(name, n).substr(0, PHONE_USERLABEL - 1);
        bool taken = false;
        for (int i = 0; i < PHONE_USERBUTTONS && !taken; ++i)
            taken = label == labels[i];
        if (taken)
            continue;
        // Label and command are written together, and only once a free label is found.
        OPTSBASE::CopyWide(labels[slot], PHONE_USERLABEL, label.c_str());
        OPTSBASE::CopyWide(commands[slot], PHONE_USERCOMMAND, command.c_str());
        return slot;
    }
    return -1;
}

PHONESAVEASFORM::RESULT PHONESAVEASFORM::Apply(PHONEBOOK& book, _PHONEBOOK_300& entry, signed char shortcutMode,
                                               PHONESAVEASPLACES const& places)
{
    RESULT result;
    std::string callRef;
    std::wstring entryName;
    bool asEntry = false;
    if (shortcutMode) {
        // In shortcut mode the entry is already stored. It is referred to by its handle when it
        // has one, or otherwise by its name in UTF-8.
        callRef = entry.handle ? "[#" + std::to_string(entry.handle) + "]" : Utf8(entry.name);
        entryName.assign(entry.name, wcsnlen(entry.name, 64));
        asEntry = true;
    } else if (AsEntry) {
        // Quick access is set on the entry before storing, so it is saved with it.
        entry.qaccess = QuickAccess ? 1 : 0;
        int const handle = book.StoreConnection(&entry, Name.Buf());
        // StoreConnection returns a positive handle on success, a negative value when the table
        // takes no more entries, and 0 on any other failure.
        if (handle > 0) {
            result.Handle = handle;
            callRef = "[#" + std::to_string(handle) + "]";
            entryName.assign(entry.name, wcsnlen(entry.name, 64));
            asEntry = true;
        } else if (handle < 0) {
            book.Host().InfoMsg(phonetext::Text("IDS_PHONEBOOK_FULL").Buf());
        } else {
            book.Host().InfoMsg(phonetext::Text("IDS_QDIAL_ERRSAVEHOSTDIR").Buf());
        }
    }

    if (Button && places.Labels && places.Commands) {
        int const device = entry.deviceid == -1 ? places.CurrentDevice : entry.deviceid;
        // A button for an entry calls it by name. Otherwise it names the device, then '!', then an
        // optional "user@", then the number.
        std::string const command =
            asEntry ? "^CALL=" + Utf8(entryName.c_str())
                    : "^CONNECT=" + (places.NameOf ? places.NameOf(0, device) : std::string()) + "!" +
                          LoginPrefix(entry, device) + DialField(entry.number);
        result.Slot = AddButton(places.Labels, places.Commands, Name.Buf(), Wide(command));
        if (result.Slot < 0) {
            book.Host().InfoMsg(phonetext::Text("IDS_QDIAL_ERRSAVEUSERBARFULL").Buf());
        } else {
            // The button is saved first, then the host is posted message 1033.
            if (places.SaveButtons)
                places.SaveButtons();
            book.Host().PostMessage(1033, 0, 0);
        }
    }

    if (Shortcut) {
        // The shortcut refers to the entry only when one exists or was just stored. Otherwise it
        // carries the full connection lines.
        std::string const text = ShortcutText(entry, asEntry ? callRef : std::string(), places);
        if (!text.empty()) {
            result.File = CreateShortcut(places.Desktop, FileNameOf(Name.Buf()), text);
            if (result.File.empty())
                book.Host().InfoMsg(phonetext::Text("IDS_QDIAL_ERRSAVELINK").Buf());
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// The dialog

PHONEBOOKDIALSAVEAS::PHONEBOOKDIALSAVEAS(char const* dialog, char const* iconLibrary, WINDOW const& owner,
                                         PHONEBOOK& book, PHONESAVEASFORM& form, signed char shortcutMode)
    : DATADIALOGBOX(dialog, owner, nullptr), Book(book), Form(form), Library(iconLibrary)
{
    // The dialog edits the form in place: each item is bound to a form field, with the name and
    // icon number limited to 64 characters and the icon file to 255.
    AddItem(new ENTRYDATADIALOGITEM(DialId("EDIT", 0), Form.Name, 64));
    AddItem(new CHECKDATADIALOGITEM(DialId("CHEC", 0), &Form.AsEntry, -1));
    AddItem(new CHECKDATADIALOGITEM(DialId("CHEC", 3), &Form.QuickAccess, -1));
    AddItem(new CHECKDATADIALOGITEM(DialId("CHEC", 2), &Form.Button, -1));
    AddItem(new CHECKDATADIALOGITEM(DialId("CHEC", 4), &Form.Shortcut, -1));
    AddItem(new ENTRYDATADIALOGITEM(DialId("EDIT", 5), Form.IconNumber, 64));
    AddItem(new ENTRYDATADIALOGITEM(DialId("EDIT", 4), Form.IconFile, 255));
    Chooser = phonetext::Text("IDS_SELECTICON");
    AddItem(new PUSHDATADIALOGITEM(DialId("PUSH", 4), Chooser, PushFnctIconFile, this, DialId("EDIT", 4)));
    CONTROLPARENT const p = GetControlParent();
    // The icon belongs to the shortcut: its fields, chooser and preview
    // follow the box.
    for (CONTROLID id : {DialId("PUSH", 4), DialId("STAT", 4), DialId("STAT", 5), DialId("EDIT", 4), DialId("EDIT", 5)})
        AutoDisable(p, id, p, DialId("CHEC", 4), DISABLE_IFNOTSET, nullptr);
    // The icon-file preview is hidden as well as disabled while the shortcut box is clear.
    AutoDisable(p, DialId("STAT", 4), p, DialId("CHEC", 4), DISABLE_IFNOTSET | DISABLE_HIDE, nullptr);
    AutoDisable(p, DialId("CHEC", 3), p, DialId("CHEC", 0), DISABLE_IFNOTSET, nullptr);
    // Nothing is kept under an empty name.
    AutoDisable(p, DialId("OKAY", 0), p, DialId("EDIT", 0), DISABLE_IFNOTSET, nullptr);
    CONTROL chooser(p, DialId("STAT", 5));
    chooser.SetControlValue(0);
    if (shortcutMode) {
        SetText(phonetext::Text("IDS_PHONE_SAVEASTITLE").Buf());
        CONTROL(p, DialId("CHEC", 0)).Show(false);
        CONTROL(p, DialId("CHEC", 3)).Show(false);
        // The rows from the quick-access box down move up by its distance
        // to the button box, and the window is lower by as much.
        RECT const quick = CONTROL(p, DialId("CHEC", 3)).GetRect();
        // Example: with the quick-access box at top 120 and the button box at top 100, the shift
        // is 20. The buttons move up 20 and the window loses 20 in height. The rect is read after
        // hiding, since hiding does not move the control.
        int const shift = std::abs(quick.top - CONTROL(p, DialId("CHEC", 2)).GetRect().top);
        for (CONTROLID id : {DialId("HELP", 0), DialId("BACK", 0), DialId("OKAY", 0)})
            CONTROL(p, id).MoveRel(0, -shift);
        SIZE const outer = GetSize();
        Size(outer.cx, outer.cy - shift);
    }
}

PHONEBOOKDIALSAVEAS::~PHONEBOOKDIALSAVEAS() = default;

void PHONEBOOKDIALSAVEAS::PushFnctIconFile(void* context, CONTROLID linked, CONTROLPARENT parent, STRING* value)
{
    auto* dialog = static_cast<PHONEBOOKDIALSAVEAS*>(context);
    ENTRYFIELD field(parent, linked);
    STRING const start = field.GetText();
    // The chooser starts at whatever the icon-file box holds. An empty answer, as from cancelling,
    // leaves the box unchanged.
    STRING const chosen = dialog->Book.Host().AskFilename(value ? value->Buf() : "", start.Buf(), dialog);
    if (chosen.NotEmpty())
        field.SetText(chosen.Buf());
}

void PHONEBOOKDIALSAVEAS::ShowIcon()
{
    // Icons come from the library only; without it the preview stays
    // empty.
    if (!Library.IsFile())
        return;
    LOGIT("PHONEBOOKDIALSAVEAS: icon %s of %s not shown\n", Form.IconNumber.Buf(), Library.Buf());
}

bool PHONEBOOKDIALSAVEAS::OnControlEvent(int event, CONTROL const& control, void* data)
{
    CONTROLID const id = control.GetId();
    CONTROLPARENT const p = GetControlParent();
    if (event == CONTROLEVENT_EDITED && id == DialId("EDIT", 4)) {
        STRING const name = control.GetText();
        // The preview shows only while the box names a file that exists.
        CONTROL(p, DialId("STAT", 4)).Show(name.NotEmpty() && FILENAME(name.Buf()).IsFile());
    } else if (event == CONTROLEVENT_EDITED && id == DialId("EDIT", 5)) {
        ShowIcon();
    } else if (event == CONTROLEVENT_ARROWS) {
        // The arrow control's value is kept within 0 to IconCount - 1 and written into the icon
        // number box.
        int const value = std::clamp(static_cast<int>(control.GetControlValue()), 0, IconCount - 1);
        ENTRYFIELD(p, DialId("EDIT", 5)).SetText(std::to_string(value).c_str());
    }
    // Every event still reaches the base dialog, so its bound items and auto-disabling stay
    // current.
    return DATADIALOGBOX::OnControlEvent(event, control, data);
}

// ---------------------------------------------------------------------------
// The host directory's part

int PHONEBOOK::StoreConnection(_PHONEBOOK_300* entry, wchar_t const* name)
{
    // While the window runs the entry goes into its table, which its end
    // saves; otherwise the file is read afresh, held and saved here.
    bool const live = Handler->IsRunning();
    // A failed load returns 0, which Apply reports as a failure to save.
    if (!live && LoadOpen())
        return 0;
    // Only the file opened here is closed. A running window's data is left untouched.
    auto release = [this, live] {
        if (!live)
            if (FILE* held = HeldFile.exchange(nullptr))
                fclose(held);
    };
    std::wstring chosen;
    // The first free name from "name" to "name (99)" is taken, each cut to 64 characters. If all
    // are used, 0 returns.
    for (int n = 1; n <= 99 && chosen.empty(); ++n) {
        std::wstring const candidate = Numbered(name, n).substr(0, 64);
        if (PTable.FindHandleFromNameWide(candidate.c_str()) < 0)
            chosen = candidate;
    }
    if (chosen.empty()) {
        release();
        return 0;
    }
    OPTSBASE::CopyWide(entry->name, 65, chosen.c_str());
    // The handle is cleared so StoreAsNew adds a new record instead of matching an existing one.
    entry->handle = 0;
    int const handle = PTable.StoreAsNew(entry);
    if (handle < 0) {
        release();
        return -1;
    }
    VASSERT(handle != 0, "handle!=0", nullptr);
    entry->handle = handle;
    if (!live) {
        // The stamp is taken after this write, whether it worked or not. A failed save returns 0,
        // and only a successful one sends the reload notice.
        bool const saved = Save(File.Buf(), 0, HeldFile.load(), 1, 1) == 0;
        release();
        LastSeen = PHONEFILESTAMP::OfPath(File.Buf());
        if (!saved)
            return 0;
        Owner.SendIpcMessage(0, PHONE_IPC_CATEGORY | PHONE_IPC_RELOADED, 0);
    }
    return handle;
}

int PHONEBOOK::DialSaveAsDialog(_PHONEBOOK_300* entry, signed char shortcutMode, WINDOW const& owner)
{
    SESSIONHOLD session = Owner.PhonebookSession();
    PHONESAVEASPLACES places;
    if (SESSION* s = session.Get()) {
        PHONEMODULES const modules = PHONEMODULES::OfSession(*s);
        places.NameOf = modules.NameOf;
        places.CurrentDevice = s->CommLayer.QueryIDFromCurrent();
        places.Labels = s->Prof.data.UserDesc;
        places.Commands = s->Prof.data.UserValue;
        // Captures the session pointer, so it must not run after that session is gone.
        places.SaveButtons = [s] {
            // The profile file gets the buttons; what else the session
            // changed and did not save stays out of it.
            FILENAME const file = s->Prof.GetCurrentFilename();
            SESSIONPROFILE stored(*s);
            // Without a profile file, or when it does not load, the buttons stay in the session
            // only.
            if (file.IsEmpty() || stored.Load(file.Buf()) != 1)
                return;
            // Only the two button arrays are copied onto the freshly loaded profile before it is
            // saved.
            memcpy(stored.data.UserDesc, s->Prof.data.UserDesc, sizeof stored.data.UserDesc);
            memcpy(stored.data.UserValue, s->Prof.data.UserValue, sizeof stored.data.UserValue);
            stored.Save(file.Buf());
        };
    }
    places.DefaultProfile = OSYS::GetStringFromResource("IDS_DEFAULT").Buf();
    places.CurrentProfile = OSYS::GetStringFromResource("IDS_DEFAULTASCURRENT").Buf();
    places.Desktop = FILENAME("%USERDESKTOP%").Buf();
    return DialSaveAsDialog(entry, shortcutMode, owner, places);
}

int PHONEBOOK::DialSaveAsDialog(_PHONEBOOK_300* entry, signed char shortcutMode, WINDOW const& owner,
                                PHONESAVEASPLACES const& places)
{
    LOGIT("PHONEBOOK::DialSaveAsDialog (shortcut mode %d)\n", shortcutMode);
    // The preset holds the last choices, so the dialog opens with the same boxes set as last time.
    std::unique_ptr<REGISTRY> store = PHONEBOOKDIALOG::OpenStore();
    STRING preset;
    store->Read("ConnectSavePreset", &preset);
    PHONESAVEASFORM form;
    form.ReadPreset(preset.Buf());
    // Copied before Open, because Open forces AsEntry on in shortcut mode.
    PHONESAVEASFORM const stored = form;
    form.Open(*entry, shortcutMode);
    STRING const startIcon = form.IconNumber;
    int rc = 0;
    {
        // The dialog sits in its own block, so it is destroyed before Apply shows any messages.
        PHONEBOOKDIALSAVEAS dialog("DLG_WIN_PHONE_SAVESHORTCUT", FILENAME("%QOR%shellicons.dll").Buf(), owner, *this,
                                   form, shortcutMode);
        rc = dialog.Process();
    }
    // Cancelling (0 or "BACK") stores nothing and leaves the preset unchanged.
    if (!DialAccepted(rc))
        return 0;
    form.Apply(*this, *entry, shortcutMode, places);
    // The icon number is remembered when the entry had no icon of its own, or when it was changed
    // in the dialog.
    if (form.IconOfEntry < 0 || strcmp(form.IconNumber.Buf(), startIcon.Buf()) != 0)
        form.IconPreset = form.IconNumber.Buf();
    // The shortcut mode neither offers the entry nor quick access: the
    // preset keeps what quick connect last chose for them.
    if (shortcutMode) {
        form.AsEntry = stored.AsEntry;
        form.QuickAccess = stored.QuickAccess;
    }
    store->Write("ConnectSavePreset", form.PresetText().c_str());
    Owner.PostMessage(1033, 0, 0);
    PostMenuRebuild();
    // Returns the dialog's result, not whether anything was saved; a failure in Apply has already
    // been reported by message.
    return rc;
}
