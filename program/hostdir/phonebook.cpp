// PHONEBOOK: the key table, start-up, the sort, menus, single keys for
// scripts, call statistics, change tracking and the window's opening and
// end.
#include "program/hostdir/phonebook.h"

#include "program/hostdir/phonetext.h"
#include "program/session/session.h"
#include "program/settings/optsrows.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/workdir.h"
#include "velmot/core/wstring.h"
#include "velmot/gui/winmenu.h"

#include "platform/services/fileio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <numeric>
#include <sys/file.h>
#include <unistd.h>

// Names the record type that the key table below describes; it is undefined again at the end of
// the file.
#define OPTS_BLOCK _PHONEBOOK_300

// These are the keys a script can read or set on one entry. SetOpt and GetOpt each wrap a copy of
// the entry in OPTSBASE with this table. The handle row admits 0 to 2147483647, ctrlfkey 0 to 12
// and newwindow 0 to 2. The alias row is marked never written, and the retired rows keep old key
// names in the list.
OPTLIST const sPhoneEntryOptlist[] = {
    ROW_INT(section, 0, 0, NOCTRL),
    ROW_INT(folder, 0, 0, NOCTRL),
    ROW_INT(handle, 0, 2147483647, NOCTRL),
    ROW_WIDE(name, NOCTRL),
    ROW_TEXT(number, NOCTRL),
    ROW_INT(deviceid, 0, 0, NOCTRL),
    ROW_INT(emu, 0, 0, NOCTRL),
    ROW_TEXT(deviceopts, NOCTRL),
    ROW_TEXT(emulationopts, NOCTRL),
    ROW_FLAG(first, NOCTRL),
    ROW_FLAG(dosimpledial, NOCTRL),
    ROW_INT(dialtype, 0, 0, NOCTRL),
    ROW_FLAG(qaccess, NOCTRL),
    ROW_INT(icon, 0, 0, NOCTRL),
    ROW_TEXT(username, NOCTRL),
    ROW_SECRET(password, NOCTRL),
    ROW_TEXT(authfile, NOCTRL),
    ROW_FLAG(authglobal, NOCTRL),
    ROW_TEXT(script, NOCTRL),
    ROW_TEXT(scriptparm, NOCTRL),
    ROW_TEXT(waitsend, NOCTRL),
    ROW_FLAG(learn, NOCTRL),
    ROW_TEXT(optfile, NOCTRL),
    ROW_TEXT(logname, NOCTRL),
    ROW_TEXT(dlpath, NOCTRL),
    ROW_TEXT(ulpath, NOCTRL),
    ROW_TEXT(keyboard, NOCTRL),
    ROW_TEXT(translate, NOCTRL),
    ROW_INT(charset, 0, 0, NOCTRL),
    ROW_INT(protocol, 0, 0, NOCTRL),
    ROW_FLAG(donewwinpos, NOCTRL),
    ROW_TEXT(newwinpos, NOCTRL),
    ROW_INT(ctrlfkey, 0, 12, NOCTRL),
    ROW_INT(newwindow, 0, 2, NOCTRL),
    ROW_FLAG(donewwinkeys, NOCTRL),
    ROW_WIDE(memo, NOCTRL),
    ROW_INT(calldue, 0, 0, NOCTRL),
    // A flag row whose whole 32-bit value is written: the codec writes
    // any value other than 0 and 1 as its number, so no bit is lost.
    ROW_FLAG(iemsibits, NOCTRL),
    ROW_FLAG(iemsiwanted, NOCTRL),
    {"book\0section", 0, OPTTYPE_ALIAS, 0, 0, 0, NEVERWRITTEN},
    ROW_RETIRED("calls"),
    ROW_RETIRED("lastcall"),
    ROW_RETIRED("multimaster"),
    ROW_RETIRED("totaltime"),
    ROW_RETIRED("zone"),
    ROW_RETIRED("monthmoney"),
    ROW_RETIRED("totalmoney"),
    ROW_RETIRED("uniqueid"),
    ROW_END("OF_LIST"),
};

// Held by Sort for its whole reordering, so at most one host directory of the process sorts at a
// time.
MUTEXSEM PHONEBOOK::QsortLock{0, nullptr};
// Set by Sort while it holds QsortLock and reset to null before the lock is released.
PHONEBOOK* PHONEBOOK::QsortThis = nullptr;

namespace {

// The menu that holds the quick-access items: the one with the connect
// command; they follow the last of the connection commands.
constexpr int kConnectCommand = 8381;
// The anchors are tried in this order, and the quick-access block goes right after the first one
// found in the menu. When none is there, the block is appended at the end.
constexpr int kQuickAfter[] = {8382, 8200, 8383, 8381};
// Disabled at start-up by InitPhonebook.
constexpr int kDialNextCommand = 8200;

} // namespace

// ---------------------------------------------------------------------------
// File stamps

PHONEFILESTAMP PHONEFILESTAMP::Of(struct stat const& st)
{
    // Device and inode tell a replaced file from one rewritten in place. The modification time is
    // taken with nanoseconds, so two saves within one second still differ.
    PHONEFILESTAMP s;
    s.Valid = true;
    s.Device = st.st_dev;
    s.Inode = st.st_ino;
    s.Size = st.st_size;
    s.Seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    s.Nanoseconds = st.st_mtim.tv_nsec;
    return s;
}

// A null path or a failed stat gives the default stamp with Valid false. Two such stamps compare
// equal, since every field keeps its default.
PHONEFILESTAMP PHONEFILESTAMP::OfPath(char const* path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return PHONEFILESTAMP();
    return Of(st);
}

// ---------------------------------------------------------------------------
// Life

STRING PHONEBOOKHOST::AskFilename(char const*, char const*, WINDOW const*)
{
    // The default picker offers nothing, which callers read as "nothing chosen".
    return STRING();
}

STANDALONEPHONEBOOKHOST::STANDALONEPHONEBOOKHOST()
{
    PROGRAMSETTINGS::AdminDefaults(AdminRecord);
    // Six default section names, each copied with the size of its settings field as the bound.
    char const* const names[] = {"Hosts", "Work", "Private", "Bulletin boards", "Internet", "Other"};
    for (int i = 0; i < 6; ++i)
        OPTSBASE::CopyText(Settings.BookSections[i], sizeof Settings.BookSections[i], names[i]);
}

SESSIONHOLD STANDALONEPHONEBOOKHOST::PhonebookSession()
{
    return SESSIONHOLD();
}

// Starts with the neutral handler, so every Handler-> call below has an object even before a real
// window handler is set.
PHONEBOOK::PHONEBOOK(PHONEBOOKHOST& host) : Owner(host), Handler(std::make_unique<PHONEBOOKDIALOGHANDLER>())
{
    LOGIT("PHONEBOOK::PHONEBOOK\n");
}

PHONEBOOK::~PHONEBOOK()
{
    // Cleanup ends the folder watch first: its callback captures this and would otherwise run
    // TrackChanges on a destroyed object.
    Cleanup();
    LOGIT("PHONEBOOK::~PHONEBOOK done\n");
}

void PHONEBOOK::Cleanup()
{
    EndFileWatch();
    if (Handler && Handler->IsRunning())
        Handler->Kill();
    // exchange takes the held file out and clears HeldFile in one step, so the file is closed at
    // most once even if Cleanup runs twice.
    if (FILE* held = HeldFile.exchange(nullptr))
        fclose(held);
    PTable.CancelCopy(2);
    PTable.CleanupTable();
}

void PHONEBOOK::SetDialogHandler(std::unique_ptr<PHONEBOOKDIALOGHANDLER> handler)
{
    // A null handler puts the neutral one back, so Handler never becomes null.
    Handler = handler ? std::move(handler) : std::make_unique<PHONEBOOKDIALOGHANDLER>();
}

uint32_t PHONEBOOK::Now()
{
    // Seconds since the epoch cut to 32 bits; the statistics keep lastcall as unsigned 32 bits.
    return static_cast<uint32_t>(time(nullptr));
}

void PHONEBOOK::PostMenuRebuild()
{
    // The flag makes the next MakeMenu without force rebuild the quick-access items; the message
    // asks the main window to call it.
    MenuRefresh = true;
    Owner.PostMessage(1059, 0, 0);
}

void PHONEBOOK::PrepareEntry(_PHONEBOOK_300* entry)
{
    if (!entry)
        return;
    // The record is zeroed first, so every field not set below starts at 0 or as an empty string.
    memset(entry, 0, sizeof *entry);
    entry->newwindow = 3;
    entry->dosimpledial = 1;
    entry->protocol = -1;
    entry->charset = -1;
    entry->iemsibits = 63;
}

void PHONEBOOK::InitPhonebook(char const* file, int capacity)
{
    LOGIT("PHONEBOOK::InitPhonebook %s, %d\n", file ? file : "<null>", capacity);
    ASSERTMSG(file && *file, "file && *file");
    // The return covers builds where ASSERTMSG does not stop, so a null or empty name never
    // reaches FILENAME.
    if (!file || !*file)
        return;
    STRING const work = WORKDIR::GetCurrent();
    char const* opts = Owner.PhonebookSettings().OptsPath;
    // The full name is made from the current work directory, the settings' options path and the
    // given file name.
    File = FILENAME(work.Buf(), opts, file);
    FILENAME old(work.Buf(), opts, "QORHOSTS.INI");
    FILENAME defaults(work.Buf(), opts, "DEFHOSTS.INI");
    // An old QORHOSTS.INI is taken over only while the current file is missing. It is renamed to
    // ".old" only after a successful copy, so a failed copy leaves it in place for the next start.
    // chmod 0600 restricts the new file to its owner.
    if (!File.Exists() && old.Exists()) {
        // The directory of an older release becomes this one; the old file
        // stays beside it as ".old".
        if (old.CopyTo(File.Buf(), false)) {
            chmod(File.Buf(), 0600);
            STRING moved(old.Buf());
            moved.Append(".old");
            rename(old.Buf(), moved.Buf());
        }
    }
    // The defaults file seeds a missing directory. Once the file exists, a defaults file still
    // present is deleted. When both are missing, nothing is copied and Load starts from no file.
    if (!File.Exists() && defaults.Exists()) {
        if (defaults.CopyTo(File.Buf(), false))
            chmod(File.Buf(), 0600);
    } else if (File.Exists() && defaults.Exists()) {
        defaults.DeleteFile();
    }
    // The table is made with its capacity before Load fills it.
    PTable.InitTable(work.Buf(), File.Buf(), capacity);
    Owner.EnableMenuEntry(kDialNextCommand, 0, false);
    Load(File.Buf(), 0, nullptr);
    PostMenuRebuild();
    // The watch starts after the first load, so the load itself does not count as a change.
    WatchFile();
    LOGIT("PHONEBOOK::InitPhonebook done\n");
}

// ---------------------------------------------------------------------------
// Sort

void PHONEBOOK::Sort()
{
    int capacity = 0;
    _PHONEBOOK_300** slots = PTable.LockTable(&capacity);
    if (!slots)
        return;
    // The last slot is left out, as it is in the menus. Example: capacity 101 sorts slots 0 to 99.
    int const count = capacity - 1;
    bool disabled = false;
    {
        // The lock scope covers the reordering and the quick-access check; the table lock is taken
        // before it and released after it.
        MUTEXLOCK sortLock(QsortLock);
        QsortThis = this;
        // The order is total (empty slots, then entries without a name, then
        // the named ones: "first" entries ahead, by name without "~" and
        // letter case, then by the exact name and the handle), so the sort is
        // well defined and the file comes out the same for the same table.
        std::vector<phonetext::SORTKEY> keys(static_cast<size_t>(count));
        // Each key is computed once per slot, in the slots' original order. The comparator then
        // only reads the keys vector.
        for (int i = 0; i < count; ++i)
            keys[static_cast<size_t>(i)] = phonetext::SortKeyOf(slots[i]);
        std::vector<int> order(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        // Indices are sorted, not pointers, so order[i] keeps naming the original slot whose key
        // belongs to the i-th sorted entry.
        std::sort(order.begin(), order.end(), [&keys](int a, int b) {
            return phonetext::SortLess(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)]);
        });
        std::vector<_PHONEBOOK_300*> sorted(static_cast<size_t>(count));
        // The result is gathered in a separate vector and copied back. Permuting slots in place
        // would overwrite pointers still to be read.
        for (int i = 0; i < count; ++i)
            sorted[static_cast<size_t>(i)] = slots[order[static_cast<size_t>(i)]];
        std::copy(sorted.begin(), sorted.end(), slots);
        // Two quick-access entries of the same name would call each other's
        // menu item: both lose the quick access.
        for (int i = 0; i + 1 < count; ++i) {
            _PHONEBOOK_300* a = slots[i];
            // An empty slot i ends the inner loop at once.
            for (int k = i + 1; a && k < count; ++k) {
                _PHONEBOOK_300* b = slots[k];
                if (!b || !phonetext::SortEqual(keys[static_cast<size_t>(order[static_cast<size_t>(i)])],
                                                keys[static_cast<size_t>(order[static_cast<size_t>(k)])]))
                    break;
                // Names are compared over their first 65 wide characters. Two byte-for-byte
                // identical records do not count as a clash.
                if (a->qaccess && b->qaccess && wcsncmp(a->name, b->name, 65) == 0 && memcmp(a, b, sizeof *a) != 0) {
                    a->qaccess = 0;
                    b->qaccess = 0;
                    disabled = true;
                }
            }
        }
        QsortThis = nullptr;
    }
    // The table is released before the message, so no box is shown while it is locked.
    PTable.UnlockTable(slots);
    if (disabled)
        Owner.InfoMsg(phonetext::Text("IDS_PHONE_QACCESS_DISABLED").Buf());
}

// ---------------------------------------------------------------------------
// Menus

int PHONEBOOK::MakeMenu(MENU const& menu, signed char force, signed char allEntries, int)
{
    // Without force, nothing happens unless PostMenuRebuild marked the menus; a return of 0 then
    // means "not rebuilt".
    if (!force && !MenuRefresh)
        return 0;
    // The all-entries form empties the given menu completely and rebuilds it. It leaves
    // MenuRefresh as it was.
    if (allEntries) {
        MENU target(menu.GetMenuRef());
        while (target.GetNumMenuItems() > 0)
            target.DeleteMenuItem(0, true);
        MakeMenuWithAllEntries(target, PHONE_MENUID_ALLENTRIES);
        return 1;
    }
    plat::MenuRef holder = nullptr;
    // The quick items live in the submenu that holds the connect command; without that command the
    // menu is left alone and 0 is returned.
    if (!menu.GetMenuRef() || menu.GetMenuAndIndexFromID(kConnectCommand, &holder) < 0 || !holder)
        return 0;
    MENU work(holder);
    // The block of the last build goes: its separator and its items.
    for (int pos = work.GetNumMenuItems() - 1; pos >= 0; --pos) {
        int const id = work.GetMenuIdFromPos(pos);
        if (id >= PHONE_MENUID_QUICK && id < PHONE_MENUID_ALLENTRIES)
            work.DeleteMenuItem(static_cast<uint32_t>(pos), true);
    }
    int at = -1;
    for (int anchor : kQuickAfter) {
        at = work.GetMenuPosFromID(anchor);
        if (at >= 0)
            break;
    }
    // Example: when the anchor found sits at position 4, the separator goes to 5 and the items
    // follow from 6.
    at = at < 0 ? work.GetNumMenuItems() : at + 1;

    // The icon table is emptied even when no table exists, so no icons of an old build remain.
    QuickIcons.clear();
    if (!PTable.GetTablePtr())
        return 0;
    int capacity = 0;
    _PHONEBOOK_300** slots = LockTableOrSay(&capacity);
    if (!slots)
        return 0;
    // Every menu id is reset, so an entry that lost its quick access no longer answers to an old
    // id.
    for (int i = 0; i < capacity; ++i)
        if (slots[i])
            slots[i]->menuid = 0;
    WSTRING const call = phonetext::WideText("IDS_PHONE_CALL");
    int n = 0;
    // At most 999 quick items, ids 10001 to 10999, which keeps them below the all-entries range.
    for (int i = 0; i < capacity - 1 && n < PHONE_MENUID_ALLENTRIES - PHONE_MENUID_QUICK - 1; ++i) {
        _PHONEBOOK_300* e = slots[i];
        if (!e || !e->qaccess)
            continue;
        // The separator, with id PHONE_MENUID_QUICK, is inserted only before the first item, so a
        // directory without quick entries adds nothing.
        if (n == 0)
            work.InsertItem(nullptr, PHONE_MENUID_QUICK, at++);
        std::wstring text = call.Buf();
        // The text is the resource prefix plus at most 65 name characters, without "~" and "&".
        // Example: "~Home & Co" becomes the prefix followed by "Home  Co".
        for (size_t k = 0; k < 65 && e->name[k]; ++k)
            if (e->name[k] != L'~' && e->name[k] != L'&')
                text.push_back(e->name[k]);
        ++n;
        e->menuid = PHONE_MENUID_QUICK + n;
        work.InsertItemWide(text.c_str(), e->menuid, at++);
        // Icons beyond PHONE_MAXQUICKICONS are dropped, and so are entries with icon 0; such items
        // get no image.
        if (e->icon && QuickIcons.size() < PHONE_MAXQUICKICONS)
            QuickIcons.push_back({e->menuid, e->icon});
    }
    PTable.UnlockTable(slots);
    // A forced build leaves the pending flag set, so the next ordinary call still rebuilds.
    if (!force)
        MenuRefresh = false;
    return 1;
}

int PHONEBOOK::MakeMenuWithAllEntries(MENU& menu, int firstId)
{
    int capacity = 0;
    _PHONEBOOK_300** slots = PTable.LockTable(&capacity);
    if (!slots)
        return 0;
    // The id-to-handle mapping is cleared and rebuilt as ids are handed out below.
    PTable.ClearAllEntriesIds();
    PHONESTRUCTURE const* s = PTable.GetStructurePtr(slots);
    int nextId = firstId;
    // Counts from the file are clamped, so a damaged structure cannot index past the fixed arrays.
    int const sections = std::clamp(s->numsections, 0, PHONE_MAXSECTIONS);
    for (int section = 0; section < sections; ++section) {
        MENU sub;
        sub.CreateEmpty();
        // Section names are read to at most 32 bytes, so a name filling its field without a
        // terminator stays in bounds.
        std::string name(s->sections[section], strnlen(s->sections[section], 32));
        WSTRING wide(name.c_str(), 1252);
        menu.InsertSubMenuWide(wide.Buf(), sub, menu.GetNumMenuItems());
        // nextId is shared by reference, so ids keep counting across sections and folders without
        // repeating.
        MakeMenuWithAllEntriesPerSection(sub, section, nextId, 0, slots, capacity - 1);
    }
    PTable.UnlockTable(slots);
    return 1;
}

int PHONEBOOK::MakeMenuWithAllEntriesPerSection(MENU& menu, int section, int& nextId, int parentFolder,
                                                _PHONEBOOK_300** slots, int count)
{
    PHONESTRUCTURE const* s = PTable.GetStructurePtr(slots);
    if (!s)
        return 0;
    // Folders first; the depth bounds the recursion (a folder is entered
    // only from its parent, and the folder reorganisation breaks cycles).
    int const folders = std::clamp(s->numfolders, 0, PHONE_MAXFOLDERS);
    for (int i = 0; i < folders; ++i) {
        PHONEFOLDER const& f = s->folders[i];
        // Folder handle 0 and a folder that names itself as its own parent are skipped; either
        // would recurse into the same level again.
        if (f.section != section || f.parent != parentFolder || f.handle == parentFolder || f.handle == 0)
            continue;
        MENU sub;
        sub.CreateEmpty();
        std::string name(f.name, strnlen(f.name, 32));
        WSTRING wide(name.c_str(), 1252);
        menu.InsertSubMenuWide(wide.Buf(), sub, menu.GetNumMenuItems());
        MakeMenuWithAllEntriesPerSection(sub, section, nextId, f.handle, slots, count);
    }
    for (int i = 0; i < count; ++i) {
        _PHONEBOOK_300* e = slots[i];
        // With parentFolder 0, this picks the entries at the section's top level.
        if (!e || e->section != section || e->folder != parentFolder)
            continue;
        std::wstring text;
        // Only "&" is removed here; "~" marks stay in the all-entries menu.
        for (size_t k = 0; k < 65 && e->name[k]; ++k)
            if (e->name[k] != L'&')
                text.push_back(e->name[k]);
        int id = e->handle;
        // With nextId 0, the entry's handle is used as its id. Otherwise ids run up from firstId:
        // from 11000, at most 4097 ids, 11000 to 15096. Later folders then stop at their first
        // entry, since nextId stays above the limit.
        if (nextId != 0) {
            // No id past the range that dials (a table larger than an
            // administrator allows could reach it).
            if (nextId > PHONE_MENUID_LAST)
                break;
            id = nextId++;
            PTable.AddAllEntriesId(id, e->handle);
        }
        menu.InsertItemWide(text.c_str(), id, menu.GetNumMenuItems());
    }
    return 1;
}

int PHONEBOOK::QueryMenuItemIcon(int menuId)
{
    // A linear search over at most 128 quick icons; any id that is not a quick item gets 0.
    for (QUICKICON const& q : QuickIcons)
        if (q.MenuId == menuId)
            return Handler->ImageId(q.Icon + 9);
    return 0;
}

bool PHONEBOOK::QueryPositionByName(char const* name, char* out)
{
    if (!name || !out)
        return false;
    int const handle = PTable.FindHandleFromName(name);
    // Handles above 0 only; a name with no entry ends the look-up here.
    _PHONEBOOK_300* e = handle > 0 ? PTable.LockItem(handle) : nullptr;
    if (!e)
        return false;
    // A position counts only when its use is switched on and the text is not empty. out must hold
    // as many bytes as the newwinpos field.
    bool const found = e->donewwinpos && e->newwinpos[0];
    if (found)
        OPTSBASE::CopyText(out, sizeof e->newwinpos, e->newwinpos);
    PTable.UnlockItem(e);
    return found;
}

// ---------------------------------------------------------------------------
// Single keys

int PHONEBOOK::NamedSlot(_PHONEBOOK_300** slots, int capacity, char const* name)
{
    // A null name searches for the empty name. The narrow name is converted with code page 1252
    // before NameMatches compares it.
    WSTRING const wanted(name ? name : "", 1252);
    for (int i = 0; i < capacity; ++i)
        if (slots[i] && PHONEBOOKTABLE::NameMatches(slots[i]->name, wanted.Buf()))
            return i;
    return -1;
}

_PHONEBOOK_300** PHONEBOOK::LockTableOrSay(int* capacity)
{
    _PHONEBOOK_300** slots = PTable.LockTable(capacity);
    if (!slots)
        Owner.ErrorMsg(phonetext::Text("IDS_PHONE_NOPTABLE").Buf());
    return slots;
}

int PHONEBOOK::SetOpt(char const* name, char const* line)
{
    int capacity = 0;
    _PHONEBOOK_300** slots = LockTableOrSay(&capacity);
    if (!slots)
        return 1;
    int rc = 1;
    // The option is applied to a copy, so a refused line or handle leaves the live entry
    // untouched.
    if (int const i = NamedSlot(slots, capacity, name); i >= 0) {
        _PHONEBOOK_300* e = slots[i];
        _PHONEBOOK_300 scratch = *e;
        OPTSBASE opts(&scratch, sPhoneEntryOptlist, -1);
        rc = opts.SetOpt(line, 0);
        // A handle stays unique and positive: the dial queue and every
        // look-up by handle rely on it.
        if (scratch.handle != e->handle) {
            bool taken = scratch.handle <= 0 || scratch.handle == PHONE_SECTIONHANDLE ||
                         PTable.FindIndexFromHandle(slots, capacity, scratch.handle) >= 0;
            PHONESTRUCTURE const* s = PTable.GetStructurePtr(slots);
            taken = taken || FindFolderIndex(s, scratch.handle) >= 0;
            if (taken) {
                LOGIT("PHONEBOOK::SetOpt refuses the handle %d\n", scratch.handle);
                rc = 1;
            }
        }
        // The copy replaces the entry when the line was accepted or the handle stayed the same; a
        // refused handle has forced rc to 1 and the entry keeps its old values.
        if (rc == 0 || scratch.handle == e->handle)
            *e = scratch;
        // The copy includes the secret password field, so it is wiped before the stack space is
        // left.
        explicit_bzero(&scratch, sizeof scratch);
    }
    PTable.UnlockTable(slots);
    return rc;
}

int PHONEBOOK::GetOpt(char const* name, char const* key, char* out, int max)
{
    if (!out || max < 1)
        return 1;
    // out is prefilled, so a failed call still leaves a readable answer. Example: for name "Home"
    // with no such entry, out reads "Home=<NOT FOUND>"; once the entry is found it names the key
    // instead. snprintf truncates to max bytes.
    snprintf(out, static_cast<size_t>(max), "%s=<NOT FOUND>", name ? name : "");
    int capacity = 0;
    _PHONEBOOK_300** slots = LockTableOrSay(&capacity);
    if (!slots)
        return 1;
    int rc = 1;
    if (int const i = NamedSlot(slots, capacity, name); i >= 0) {
        snprintf(out, static_cast<size_t>(max), "%s=<NOT FOUND>", key ? key : "");
        _PHONEBOOK_300 scratch = *slots[i];
        OPTSBASE opts(&scratch, sPhoneEntryOptlist, -1);
        rc = opts.GetOpt(key, out, max);
        explicit_bzero(&scratch, sizeof scratch);
    }
    PTable.UnlockTable(slots);
    return rc;
}

// ---------------------------------------------------------------------------
// Statistics

REGISTRY& PHONEBOOK::Stats()
{
    // The store is opened on first use, below the current user's key, under the application's
    // resource key plus "\HostDirectory\Stats".
    if (!StatsStore) {
        STRING app = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
        app.Append("\\HostDirectory\\Stats");
        StatsStore = std::make_unique<REGISTRY>(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", app.Buf(),
                                                REGISTRY::READWRITE);
    }
    return *StatsStore;
}

namespace {

// A stored statistics value: little-endian, the last call (read as
// unsigned, so times after 2038 stay in order) and the number of calls.
void StatsFromBytes(unsigned char const (&bytes)[12], PHONESTATS* stats)
{
    // Bytes 0 to 3 hold lastcall and bytes 4 to 7 the calls, low byte first. Example: bytes 4 to 7
    // of 03 01 00 00 give 259 calls. Bytes 8 to 11 are not read.
    stats->lastcall = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                      static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    stats->calls = static_cast<int32_t>(static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
                                        static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24);
    stats->reserved = 0;
}

} // namespace

bool PHONEBOOK::ReadStats(int handle, PHONESTATS* stats)
{
    if (!stats)
        return false;
    // Zeroing first makes a missing value read as no calls; RecordCall ignores the result and
    // relies on this.
    memset(stats, 0, sizeof *stats);
    char name[16];
    // Values are named by the entry handle in decimal; 16 bytes hold any int with its sign.
    snprintf(name, sizeof name, "%d", handle);
    unsigned char bytes[12] = {};
    // size is in and out. A stored value shorter than 12 bytes leaves the rest of the zeroed
    // buffer at 0.
    int size = sizeof bytes;
    if (!Stats().Read(name, bytes, &size) || size < 0)
        return false;
    StatsFromBytes(bytes, stats);
    return true;
}

std::unordered_map<int, PHONESTATS> PHONEBOOK::ReadAllStats()
{
    std::unordered_map<int, PHONESTATS> out;
    for (auto const& [name, value] : Stats().ReadAll()) {
        auto const* data = std::get_if<plat::Bytes>(&value);
        char* end = nullptr;
        long const handle = strtol(name.c_str(), &end, 10);
        // Only byte values whose name is a whole positive decimal int are taken. "12x" fails on
        // end, "0" on the range, and the INT32_MAX bound matters where long is 64 bits.
        if (!data || name.empty() || *end || handle <= 0 || handle > INT32_MAX)
            continue;
        unsigned char bytes[12] = {};
        // At most 12 bytes are copied; a shorter value leaves the rest at 0.
        memcpy(bytes, data->data(), std::min(data->size(), sizeof bytes));
        PHONESTATS stats{};
        StatsFromBytes(bytes, &stats);
        out.emplace(static_cast<int>(handle), stats);
    }
    return out;
}

void PHONEBOOK::DeleteStats(int handle)
{
    char name[16];
    snprintf(name, sizeof name, "%d", handle);
    Stats().DeleteValue(name);
}

bool PHONEBOOK::WriteStats(int handle, PHONESTATS* stats)
{
    if (!stats)
        return false;
    char name[16];
    snprintf(name, sizeof name, "%d", handle);
    // Eight bytes are written, lastcall then calls, low byte first, matching what StatsFromBytes
    // reads.
    unsigned char bytes[8];
    uint32_t const calls = static_cast<uint32_t>(stats->calls);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(stats->lastcall >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(calls >> (8 * i));
    }
    return Stats().Write(name, bytes, sizeof bytes);
}

void PHONEBOOK::RecordCall(wchar_t const* name, int counted, SESSION& session)
{
    int capacity = 0;
    _PHONEBOOK_300** slots = PTable.LockTable(&capacity);
    if (!slots)
        return;
    // Every entry of that name is updated, with letter case ignored, not just the first. A null
    // name matches none.
    for (int i = 0; i < capacity; ++i) {
        _PHONEBOOK_300* e = slots[i];
        if (!e || !name || wcsicmp(e->name, name) != 0)
            continue;
        PHONESTATS stats;
        ReadStats(e->handle, &stats);
        // Only a counted call stamps the time, adds one call and takes the entry out of the
        // session's dial queue. Otherwise the stored values are written back unchanged, or as
        // zeros when none existed.
        if (counted) {
            stats.lastcall = Now();
            ++stats.calls;
            session.DialQueue.DeleteEntry(e->handle, 0);
        }
        WriteStats(e->handle, &stats);
    }
    PTable.UnlockTable(slots);
}

// ---------------------------------------------------------------------------
// Other instances

void PHONEBOOK::TrackChanges()
{
    // No file name means nothing to watch.
    if (File.IsEmpty())
        return;
    // The window's own file is looked at once the window lets it go.
    LookAgain = HeldFile.load() != nullptr;
    if (LookAgain)
        return;
    PHONEFILESTAMP const now = PHONEFILESTAMP::OfPath(File.Buf());
    // LastSeen is updated before the ownership test, so the same stamp is not examined again.
    if (now == LastSeen)
        return;
    LastSeen = now;
    // (The table records the file's path as loads and saves record it.)
    FILENAME const full = FILENAME(File.Buf()).FullPathAndFile();
    PHONESTRUCTURE* s = PTable.LockStructure();
    if (!s)
        return;
    bool const ours = OwnStamp(now, strcmp(s->path, full.Buf()) == 0);
    PTable.UnLockStructure(s);
    // Saves of this instance and a file that vanished (invalid stamp) cause no reload.
    if (ours || !now.Valid)
        return;
    LOGIT("PHONEBOOK::TrackChanges %s changed elsewhere\n", File.Buf());
    IpcEvent(PHONE_IPC_RELOADED, 0);
}

void PHONEBOOK::PollChanges()
{
    // With a working watch and nothing postponed, the watch's callback already covers changes.
    if (plat::FileWatchActive(Changes) && !LookAgain)
        return;
    TrackChanges();
}

void PHONEBOOK::WatchFile()
{
    // Any earlier watch is ended, so at most one callback runs for this object.
    EndFileWatch();
    if (File.NotEmpty())
        Changes = plat::WatchFile(File.Buf(), [this] { TrackChanges(); });
    // With an empty name, Changes stays null after EndFileWatch, and only the poll looks for
    // changes.
    if (!Changes)
        LOGIT("PHONEBOOK::WatchFile %s not watched\n", File.Buf());
}

void PHONEBOOK::EndFileWatch()
{
    plat::RemoveFileWatch(Changes);
    // Reset so FileWatchActive sees no watch and WatchFile starts from none.
    Changes = nullptr;
}

int PHONEBOOK::IpcEvent(unsigned long event, unsigned long param)
{
    LOGIT("PHONEBOOK::IpcEvent %lu %lu\n", event, param);
    if (event == PHONE_IPC_RELOADED) {
        ASSERTMSG(param == 0, "param==0");
        // The window's own file is not taken from under it; it tells the
        // window instead.
        if (!HeldFile && File.NotEmpty()) {
            // LastSeen is taken after the reload, so the next change check does not reload the
            // same file again.
            Load(File.Buf(), 0, nullptr);
            LastSeen = PHONEFILESTAMP::OfPath(File.Buf());
        }
        // The menus are rebuilt even when the load was skipped.
        PostMenuRebuild();
    }
    // Events 5 to 10 go to a running window, which gives the result; otherwise 0.
    if (event >= PHONE_IPC_RELOADED && event <= PHONE_IPC_VIEWOPTIONS && Handler->IsRunning())
        return Handler->HandleIpcEvent(static_cast<int>(event), param);
    return 0;
}

// ---------------------------------------------------------------------------
// The window

bool PHONEBOOK::LoadOpen()
{
    // The return is true for read-only. A file already held counts as writable, and nothing is
    // opened twice.
    if (HeldFile)
        return false;
    FILE* f = nullptr;
    // Writable means the file can be written, or it is absent and its folder can be written.
    bool const writable = access(File.Buf(), W_OK) == 0 ||
                          (access(File.Buf(), F_OK) != 0 && access(plat::fileio::FolderOf(File.Buf()).c_str(), W_OK) == 0);
    // A new user has no file yet: it is made (empty, with its first
    // section) so that the window holds it like any other and does not
    // open read-only.
    if (writable && access(File.Buf(), F_OK) != 0 && errno == ENOENT) {
        if (PHONESTRUCTURE* s = PTable.LockStructure()) {
            GiveFirstSection(s);
            PTable.UnLockStructure(s);
        }
        Save(File.Buf(), 1, nullptr, 1, 1);
    }
    // Load with update set hands back its open stream; holding it keeps the file for the window
    // until OnDialogEnd.
    if (writable && Load(File.Buf(), 1, &f) && f) {
        HeldFile = f;
        return false;
    }
    // A stream opened by a failed load is closed, and the window opens read-only.
    if (f)
        fclose(f);
    return true;
}

void PHONEBOOK::Dialog()
{
    LOGIT("PHONEBOOK::Dialog\n");
    SESSIONHOLD session = Owner.PhonebookSession();
    // With a session that has no device or is not online, the dial queue's counters are cleared,
    // even when no window opens afterwards.
    if (session.Get() && !(session->CommLayer.Device() && session->CommLayer.QueryOnline() != 0))
        session->DialQueue.ClearCounters();
    // Only one window at a time; the administrator's switch prevents it entirely.
    if (Handler->IsRunning() || Owner.Admin().DisableHostDirectory)
        return;
    bool const readOnly = LoadOpen();
    PTable.CancelCopy(0);
    // When no window was opened, OnDialogEnd will never run, so the held file is released here.
    if (!Handler->Run(session.Get(), readOnly)) {
        // No window to end it: nothing changed.
        PTable.CancelCopy(2);
        if (FILE* held = HeldFile.exchange(nullptr))
            fclose(held);
    }
}

void PHONEBOOK::OnDialogEnd(SESSION* session, uint32_t code, signed char readOnly)
{
    LOGIT("PHONEBOOK::OnDialogEnd %08x, read-only %d\n", code, readOnly);
    ASSERTMSG(readOnly || HeldFile.load(), "readonly || this->fPhonebookFile");
    bool const canWrite = !readOnly && HeldFile.load();
    // OKAY without a writable file is handled as BACK. Example: a read-only window closed with
    // OKAY only discards its copy below.
    if (code == PHONE_END_OKAY && !canWrite)
        code = PHONE_END_BACK;
    bool saved = true;
    // DIAL saves like OKAY. saved stays true when no save was due, so it only stops a notice after
    // a failed save.
    if ((code == PHONE_END_OKAY || code == PHONE_END_DIAL) && canWrite)
        saved = Save(File.Buf(), 1, HeldFile.load(), 1, 1) == 0;
    // The file is let go only after the save has written through it.
    if (FILE* held = HeldFile.exchange(nullptr))
        fclose(held);
    // After OKAY or DIAL, other instances hear of the change only when this window could write and
    // saved. BACK in a writable window discards the copy, reorganises the folders and notifies
    // them too.
    if (code != PHONE_END_BACK) {
        PTable.CancelCopy(2);
        if (!readOnly && saved)
            Owner.SendIpcMessage(0, PHONE_IPC_CATEGORY | PHONE_IPC_RELOADED, 0);
    } else if (!readOnly) {
        PTable.CancelCopy(1);
        PTable.CancelCopy(2);
        ReorgFolders(nullptr);
        Owner.SendIpcMessage(0, PHONE_IPC_CATEGORY | PHONE_IPC_RELOADED, 0);
    } else {
        PTable.CancelCopy(2);
    }
    // The stamp after this window's own save is taken as seen, so it does not come back as a
    // foreign change.
    LastSeen = PHONEFILESTAMP::OfPath(File.Buf());
    // The session dials the queue the window filled (its dialling is the
    // automatic dial request, event 8865).
    if (code == PHONE_END_DIAL && session)
        session->SendEvent(8865, 0, nullptr);
    // The menus are rebuilt for whatever the window changed.
    PostMenuRebuild();
}

#undef OPTS_BLOCK
