/*
 * Keeps cached logins (type, reference, user name, password, last access) in the platform keychain
 * as one item per reference, and serializes access across threads and program instances. LockTable
 * pairs an in-process mutex with an flock on a file in the runtime folder, and every
 * read-modify-write (SaveLogin, GetLogin, the dialog, ResetStore) runs between LockTable and
 * UnlockTable. Entries travel as a HASHLIST of HASH: ReadPasswords fills it from the keychain,
 * PurgeEntries drops expired entries and empty secrets, and WritePasswords deletes items whose
 * reference is gone and writes entries marked Dirty. A list dialog works on a copy of the entries,
 * and only the references deleted there leave the store.
 */
#include "program/settings/passwordcache.h"

#include "program/settings/programsettings.h"
#include "program/settings/settingshost.h"

#include "platform/services/folders.h"
#include "platform/services/keychain.h"
#include "velmot/core/checksums.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/listview.h"
#include "velmot/gui/windialog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Each keychain service name is this prefix followed by the reference, so WritePasswords and
// PasswordsDialog must build the name the same way to delete an item.
constexpr char kServicePrefix[] = "QOR: ";

bool SameRef(char const* a, char const* b)
{
    // A null pointer counts as an empty reference, and case is ignored, so "Host" and "host" name
    // the same entry.
    return stricmp(a ? a : "", b ? b : "") == 0;
}

int TypeOf(HASH const& entry)
{
    // A missing Type reads as 0, as does non-numeric text under atoi.
    return entry.CheckKey("Type") ? atoi(entry["Type"].Buf()) : 0;
}

bool SecretType(int type)
{
    // Types numbered from PWCACHE_SSH_PASSWORD through PWCACHE_SSH_KBDINTERACTIVE carry a secret;
    // PurgeEntries drops such entries once their password is empty.
    return type >= PWCACHE_SSH_PASSWORD && type <= PWCACHE_SSH_KBDINTERACTIVE;
}

// ---------------------------------------------------------------------------
// The list dialog

constexpr CONTROLID kList{plat::FourCC("DROP"), 1};
constexpr CONTROLID kFrame{plat::FourCC("RECT"), 1};
constexpr CONTROLID kDeleteSelected{plat::FourCC("PUSH"), 1};
constexpr CONTROLID kDeleteAll{plat::FourCC("PUSH"), 2};
constexpr CONTROLID kStoreText{plat::FourCC("STAT"), 3};
// Fill numbers records from here up, one per entry, and stores the number in the entry's Handle so
// CompareRecords and Remove can find the entry with FindHandle.
constexpr int kFirstHandle = 4096;

// Fallback texts in TypeIndex order, used when the resource string has no text for a type.
char const* const kTypeTexts[] = {"Quick Connect Username", "SSH Default User", "SSH Password", "SSH Passphrase",
                                  "SSH Kbd. Interactive"};

// The position of a type in the "|"-separated resource text and in kTypeTexts; -1 marks a type
// with no text.
int TypeIndex(int type)
{
    switch (type) {
    case PWCACHE_QUICKCONNECT_USER:
        return 0;
    case PWCACHE_SSH_DEFAULT_USER:
        return 1;
    case PWCACHE_SSH_PASSWORD:
        return 2;
    case PWCACHE_SSH_PASSPHRASE:
        return 3;
    case PWCACHE_SSH_KBDINTERACTIVE:
        return 4;
    default:
        return -1;
    }
}

// The icon slot of a type among the five icons 1010 to 1014.
int TypeIcon(int type)
{
    // Quick connect users, SSH passwords and unknown types all share icon slot 0.
    switch (type) {
    case PWCACHE_SSH_DEFAULT_USER:
        return 2;
    case PWCACHE_SSH_PASSPHRASE:
        return 3;
    case PWCACHE_SSH_KBDINTERACTIVE:
        return 4;
    default:
        return 0;
    }
}

// Modal list over the caller's HASHLIST; deleting records also deletes their entries from it,
// which the caller then compares with its own copy.
class PASSWORDSDIALOG : public DIALOG {
public:
    PASSWORDSDIALOG(WINDOW const& owner, HASHLIST& entries, char const* storeNotice)
        : DIALOG("DLG_WIN_PASSWORDCACHE", owner.GetWindow()), Entries(entries),
          List(GetClientParent(), kList, 0, kFrame)
    {
        // Opens on column 2, the user name, and a negative LastSortOrder makes Fill pass true as
        // the first argument of SortRecords.
        Sort["LastSortColumn"] = "2";
        Sort["LastSortOrder"] = "-1";
        STRING types = OSYS::GetStringFromResource("IDS_PASSWORDTYPES");
        // An empty resource leaves TypeTexts empty, and TypeText then uses kTypeTexts for every
        // type.
        TypeTexts = types.Length() ? types.Buf() : "";
        uint32_t const icons[] = {1010, 1011, 1012, 1013, 1014};
        // Five 16x16 icons; TypeIcon picks slots 0 to 4 among them.
        List.Format(16, 16, icons, 5, 1);
        List.SetFullrowselect(1);
        List.SetAllowMultiSelect(1);
        // The columns sort by what they mean, also under the user's clicks
        // on their heads, not by the texts shown.
        List.SetSortCallback(&PASSWORDSDIALOG::CompareRecords, this);
        STRING header = OSYS::GetStringFromResource("IDS_PASSWORDLISTHDR");
        // The header is split at "|" into exactly four column titles.
        std::string h = header.Length() ? header.Buf() : "Type|Reference|User|Last access";
        for (int column = 0; column < 4; ++column) {
            size_t bar = h.find('|');
            List.InsertColumn(column, h.substr(0, bar).c_str(), 128, LVCOLUMN_LEFT);
            // With fewer fields, later titles are empty: "Type|Reference" gives "Type",
            // "Reference", "", "".
            h = bar == std::string::npos ? std::string() : h.substr(bar + 1);
        }
        SetControlText(kStoreText, storeNotice ? storeNotice : "");
        Fill();
    }

    bool OnPushbutton(CONTROLID id) override
    {
        if (id == kDeleteSelected) {
            // Deletes the record at selection index 0 on each pass; n caps the passes at the count
            // selected when the button was pressed, and a negative handle ends the loop early.
            for (int n = List.CountSelectedRecords(); n > 0; --n) {
                int handle = List.GetSelectedRecord(0);
                if (handle < 0)
                    break;
                List.DeleteRecord(handle);
                // Keeps the caller's list in step with the records shown.
                Remove(handle);
            }
            Update();
            return true;
        }
        if (id == kDeleteAll) {
            List.DeleteAllRecords();
            // Empties the caller's list as well, so on OK every shown reference is deleted from
            // the store.
            while (Entries.NumItems() > 0)
                Entries.DeleteItem(0);
            Update();
            return true;
        }
        return DIALOG::OnPushbutton(id);
    }

    bool OnControlEvent(int code, CONTROL const& control, void* data) override
    {
        // Keeps the enabled state of the delete buttons matching the selection.
        if (code == CONTROLNOTIFY_SELECTION)
            Update();
        return DIALOG::OnControlEvent(code, control, data);
    }

private:
    // Takes field TypeIndex(type) of the resource text: for PWCACHE_SSH_PASSWORD (index 2) and
    // "A|B|C|D|E" it skips two fields and returns "C"; an empty or missing field gives
    // kTypeTexts[2].
    std::string TypeText(int type) const
    {
        int index = TypeIndex(type);
        if (index < 0)
            return "<unknown>";
        std::string all = TypeTexts;
        for (int i = 0; i < index && !all.empty(); ++i) {
            size_t bar = all.find('|');
            all = bar == std::string::npos ? std::string() : all.substr(bar + 1);
        }
        std::string text = all.substr(0, all.find('|'));
        return text.empty() ? kTypeTexts[index] : text;
    }

    void Fill()
    {
        int handle = kFirstHandle;
        for (int i = 0; i < Entries.NumItems(); ++i) {
            HASH& e = *Entries[i];
            // Gives the entry an explicit type; TypeOf would read 0 for it anyway.
            if (!e.CheckKey("Type"))
                e["Type"] = "0";
            e.Handle = static_cast<uint32_t>(handle);
            int const type = TypeOf(e);
            // Tab-separated fields fill the four columns in order.
            std::string text = TypeText(type) + "\t" + e["Ref"].Buf() + "\t" + e["Username"].Buf() + "\t" +
                               (e.CheckKey("LastAccessStr") ? e["LastAccessStr"].Buf() : "");
            List.InsertRecord(handle, TypeIcon(type), text.c_str());
            ++handle;
        }
        if (List.GetNumRecords() > 0) {
            List.AutoWidth(-1, 1);
            // The first sort uses the values in Sort; CompareRecords then reads the column back
            // from the list itself.
            List.SortRecords(atoi(Sort["LastSortOrder"].Buf()) < 0, atoi(Sort["LastSortColumn"].Buf()),
                             &PASSWORDSDIALOG::CompareRecords, this);
        }
        Update();
    }

    // Ascending order: the type by its number, the reference and the user
    // name ignoring case, the last access by its time with the newest
    // first. Equal rows compare equal and keep the order they were listed
    // in, in either direction (the list sorts stably).
    static int CompareRecords(int handle1, int handle2, void* context)
    {
        auto* self = static_cast<PASSWORDSDIALOG*>(context);
        int column = 0;
        // The column comes from the list's current sort style, so a click on another header
        // changes what is compared.
        self->List.GetSortStyle(&column, nullptr);
        int const i1 = self->Entries.FindHandle(static_cast<uint32_t>(handle1));
        int const i2 = self->Entries.FindHandle(static_cast<uint32_t>(handle2));
        // A record whose entry cannot be found compares equal to any other.
        if (i1 < 0 || i2 < 0)
            return 0;
        HASH const& a = *self->Entries[i1];
        HASH const& b = *self->Entries[i2];
        auto text = [](HASH const& e, char const* key) { return e.CheckKey(key) ? e[key].Buf() : ""; };
        auto when = [&text](HASH const& e) { return strtoull(text(e, "LastAccess"), nullptr, 10); };
        int r = 0;
        switch (column) {
        case 0:
            // (a > b) - (a < b) yields -1, 0 or 1 without the overflow a subtraction could cause.
            r = (TypeOf(a) > TypeOf(b)) - (TypeOf(a) < TypeOf(b));
            break;
        case 1:
            r = stricmp(text(a, "Ref"), text(b, "Ref"));
            break;
        case 2:
            r = stricmp(text(a, "Username"), text(b, "Username"));
            break;
        case 3:
            // Reversed on purpose: last access 200 against 100 gives -1. A missing or non-numeric
            // LastAccess reads as 0 and sorts last.
            r = (when(a) < when(b)) - (when(a) > when(b));
            break;
        default:
            break;
        }
        return r;
    }

    void Remove(int handle)
    {
        int idx = Entries.FindHandle(static_cast<uint32_t>(handle));
        if (idx == -1) {
            // Logs and skips rather than deleting some other entry.
            LOGIT("PASSWORDSDIALOG: record %d has no entry\n", handle);
            return;
        }
        Entries.DeleteItem(idx);
    }

    void Update()
    {
        EnableControl(kDeleteSelected, List.CountSelectedRecords() > 0);
        EnableControl(kDeleteAll, List.GetNumRecords() > 0);
    }

    // The caller's list; edits made here are what PasswordsDialog compares with the store.
    HASHLIST& Entries;
    LISTVIEW List;
    // Holds only the column and order for the first sort.
    HASH Sort;
    // The "|"-separated type names read from the resource, or empty.
    std::string TypeTexts;
};

} // namespace

// ---------------------------------------------------------------------------

PASSWORDCACHE::PASSWORDCACHE(SETTINGSHOST& owner, PROGRAMSETTINGSDATA const* settings, char const* homePath)
    : Owner(owner), Settings(settings)
{
    // Instances with the same home path derive the same Name and so share one lock file.
    CRC crc;
    std::string const source = std::string(homePath ? homePath : "") + "PasswordCache";
    crc.UpdateCrc(source.c_str(), static_cast<uint32_t>(source.size()));
    char name[16];
    // Folds the 32-bit CRC to 16 bits: 0x12345678 gives 0x1234 ^ 0x5678 = 0x444c, so Name is
    // "QC444c".
    snprintf(name, sizeof name, "QC%04x", static_cast<unsigned>((crc.Value >> 16) ^ (crc.Value & 0xFFFF)));
    Name = name;
}

namespace {

// Whether the open file is still the one the path names (an instance that
// ended may have removed it, another made a new one since).
bool SameFile(int fd, std::string const& path)
{
    // Compares device and inode; fails when either stat fails, as it does once the path has been
    // unlinked.
    struct stat held {}, named {};
    return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

} // namespace

PASSWORDCACHE::~PASSWORDCACHE()
{
    // No lock file was ever opened, so there is nothing to remove or close.
    if (LockFd < 0)
        return;
    // The lock file goes with its last user, so that none stays in the
    // runtime folder after the program ended: removed only while no one
    // holds the lock and only while the path still names it. An instance
    // that opened it meanwhile finds it gone once it has the lock, and
    // takes a new one (LockTable).
    if (!Locked && flock(LockFd, LOCK_EX | LOCK_NB) == 0 && SameFile(LockFd, LockPath))
        unlink(LockPath.c_str());
    // Closing also drops any flock this instance still held on the file.
    close(LockFd);
}

unsigned long long PASSWORDCACHE::Now() const
{
    // A set Clock replaces OSYS::GetLTime for every timestamp and expiry check here.
    return Clock ? Clock() : OSYS::GetLTime();
}

bool PASSWORDCACHE::StoresDisabled() const
{
    // When the admin setting is set, reading, writing and both login calls fail.
    return Owner.Admin().DisableStoredPasswords != 0;
}

std::string PASSWORDCACHE::StoreWhere()
{
    // The text depends only on whether the active keychain store is the Secret Service.
    bool const keyring = plat::KeychainActiveStore() == plat::KeychainStore::SecretService;
    return OSYS::GetStringFromResource(keyring ? "IDS_PASSWORDSTORE_KEYRING" : "IDS_PASSWORDSTORE_FILE").Buf();
}

std::string PASSWORDCACHE::StoreNotice()
{
    if (plat::KeychainActiveStore() == plat::KeychainStore::SecretService)
        return OSYS::GetStringFromResource("IDS_PWCACHE_STORE_KEYRING").Buf();
    std::string text = OSYS::GetStringFromResource("IDS_PWCACHE_STORE_FILE").Buf();
    std::string path = plat::KeychainStoreName();
    // The home folder as "~", as the user knows the path.
    char const* home = getenv("HOME");
    size_t const length = home ? strlen(home) : 0;
    // length > 1 skips an empty HOME or "/", and the slash check keeps HOME=/home/ab from matching
    // /home/abc; with HOME=/home/u, "/home/u/.local/x" becomes "~/.local/x".
    if (length > 1 && path.compare(0, length, home) == 0 && path.size() > length && path[length] == '/')
        path = "~" + path.substr(length);
    size_t const at = text.find("%s");
    // Only the first "%s" is replaced; text without one is returned unchanged.
    if (at != std::string::npos)
        text.replace(at, 2, path);
    return text;
}

bool PASSWORDCACHE::LockTable()
{
    LOGIT("PASSWORDCACHE::LockTable\n");
    // The mutex comes first because flock excludes other open files, not other threads sharing the
    // same LockFd.
    if (!Mutex.Obtain(LOCKWAIT)) {
        LOGIT("PASSWORDCACHE::LockTable returns ok= 0 (busy in this process)\n");
        return false;
    }
    // Refusing here keeps an inner call's UnlockTable from releasing the outer caller's lock.
    if (Locked) {
        // The calling thread holds the table already.
        Mutex.Release();
        LOGIT("PASSWORDCACHE::LockTable returns ok= 0 (held)\n");
        return false;
    }
    bool ok = false;
    // Retries every 10 ms until LOCKWAIT milliseconds have passed.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LOCKWAIT);;) {
        if (LockFd < 0) {
            // Opened once and kept open across calls, reopened only after a stale file; O_NOFOLLOW
            // refuses a symlink at the path and 0600 limits it to the owner.
            LockPath = plat::FolderPath(plat::Folder::Runtime, true) + Name;
            LockFd = open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            // Failing to open the file ends the attempt with failure.
            if (LockFd < 0)
                break;
        }
        if (flock(LockFd, LOCK_EX | LOCK_NB) == 0) {
            if (SameFile(LockFd, LockPath)) {
                ok = true;
                break;
            }
            // Removed by an instance that ended: a lock on it excludes no
            // one. The file the path names now is the lock.
            close(LockFd);
            LockFd = -1;
            continue;
        }
        // Other errors end the attempt at once; a busy or interrupted flock retries until the
        // deadline.
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On success the mutex stays held until UnlockTable; on failure it is released before
    // returning.
    if (ok)
        Locked = true;
    else
        Mutex.Release();
    LOGIT("PASSWORDCACHE::LockTable returns ok= %d\n", ok ? 1 : 0);
    return ok;
}

void PASSWORDCACHE::UnlockTable()
{
    LOGIT("PASSWORDCACHE::UnlockTable\n");
    if (!Locked)
        return;
    // The file stays open and LockPath kept, so the destructor can remove the file later.
    flock(LockFd, LOCK_UN);
    Locked = false;
    Mutex.Release();
    LOGIT("PASSWORDCACHE::UnlockTable done\n");
}

bool PASSWORDCACHE::ReadPasswords(HASHLIST& out, bool* complete)
{
    // Reset first so that any failure leaves *complete false.
    if (complete)
        *complete = false;
    if (StoresDisabled())
        return false;
    std::vector<plat::KeychainItem> items;
    bool whole = false;
    // whole tells whether the keychain listed all items; callers write back only when it is true.
    if (!plat::KeychainFindAll(CREATOR, items, &whole))
        return false;
    for (plat::KeychainItem& item : items) {
        // Each item's data is parsed as the serialized HASH that WritePasswords stores, and the
        // plain-text copy is then zeroed.
        HASH entry{STRING(item.Data.c_str())};
        std::fill(item.Data.begin(), item.Data.end(), '\0');
        // Items without a Ref are dropped from the result.
        if (!entry.CheckKey("Ref"))
            continue;
        out.AppendItem(entry);
    }
    if (complete)
        *complete = whole;
    return true;
}

bool PASSWORDCACHE::WritePasswords(HASHLIST& entries)
{
    if (StoresDisabled())
        return false;
    // Reads the store to learn which references it holds; if the read fails, nothing is written or
    // deleted.
    HASHLIST stored;
    bool complete = false;
    if (!ReadPasswords(stored, &complete))
        return false;
    bool ok = true;
    // Deletes each stored item whose reference no entry has, so an empty list deletes every item
    // read; a failure is recorded in ok but the loop goes on.
    for (int i = 0; i < stored.NumItems(); ++i) {
        char const* ref = (*stored[i])["Ref"].Buf();
        bool keep = false;
        for (int k = 0; k < entries.NumItems() && !keep; ++k)
            keep = SameRef((*entries[k])["Ref"].Buf(), ref);
        if (!keep)
            ok = plat::KeychainDelete(CREATOR, std::string(kServicePrefix) + ref) && ok;
    }
    for (int i = 0; i < entries.NumItems(); ++i) {
        HASH& e = *entries[i];
        // Only entries Touch marked Dirty are written, and the mark is removed before serializing
        // so it is never stored.
        if (!e.CheckKey("Dirty") || atoi(e["Dirty"].Buf()) == 0)
            continue;
        e.DeleteItem("Dirty");
        plat::KeychainItem item;
        item.Service = std::string(kServicePrefix) + e["Ref"].Buf();
        item.Account = e["Ref"].Buf();
        // The whole entry, password included, becomes the item data, which is zeroed after the
        // write.
        item.Data = e.AsString().Buf();
        ok = plat::KeychainWrite(CREATOR, item) && ok;
        std::fill(item.Data.begin(), item.Data.end(), '\0');
    }
    return ok;
}

bool PASSWORDCACHE::PurgeEntries(int days, HASHLIST& entries)
{
    // -1 takes the PwdAutoExpire setting; with no settings, 0 disables expiry.
    if (days == -1)
        days = Settings ? Settings->PwdAutoExpire : 0;
    // 30 days gives a limit of 2,592,000 seconds.
    unsigned long long const limit = static_cast<unsigned long long>(days > 0 ? days : 0) * 86400ULL;
    unsigned long long const now = Now();
    bool removed = false;
    // Walks backward so that deleting index i does not skip the entry after it.
    for (int i = entries.NumItems() - 1; i >= 0; --i) {
        HASH const& e = *entries[i];
        bool const empty = !e.CheckKey("Password") || e["Password"].Length() == 0;
        unsigned long long const last = e.CheckKey("LastAccess") ? strtoull(e["LastAccess"].Buf(), nullptr, 10) : 0;
        // now > last keeps the unsigned subtraction from wrapping on a future timestamp; a missing
        // LastAccess reads as 0, so such an entry expires once any limit is set.
        bool expired = days > 0 && now > last && now - last > limit;
        // Comes down to: secret types with an empty password, or any expired entry; an empty
        // user-name entry stays until it expires.
        if ((empty && SecretType(TypeOf(e))) || (!empty && expired) || (empty && expired)) {
            entries.DeleteItem(i);
            removed = true;
        }
    }
    return removed;
}

void PASSWORDCACHE::Touch(HASH& entry)
{
    unsigned long long const now = Now();
    // LastAccess in seconds for sorting and expiry, LastAccessStr as localized text for the
    // dialog, and Dirty so WritePasswords stores the entry.
    entry["LastAccess"] = STRING(now);
    entry["LastAccessStr"] = OSYS::DateTimeFromLtimeLocalized(now);
    entry["Dirty"] = "1";
}

int PASSWORDCACHE::FindRefIdx(char const* ref, HASHLIST& entries)
{
    // Returns the first entry whose reference matches ignoring case; otherwise appends one with
    // empty user and password, a null ref becoming "".
    for (int i = 0; i < entries.NumItems(); ++i) {
        if (SameRef((*entries[i])["Ref"].Buf(), ref))
            return i;
    }
    HASH entry;
    entry["Ref"] = ref ? ref : "";
    entry["Username"] = "";
    entry["Password"] = "";
    entry["LastAccess"] = STRING(Now());
    entries.AppendItem(entry);
    return entries.NumItems() - 1;
}

int PASSWORDCACHE::SaveLogin(int type, char const* ref, char const* user, char const* password)
{
    LOGIT("PASSWORDCACHE::SaveLogin %d %s %s\n", type, ref ? ref : "", user ? user : "");
    // A null ref, disabled stores or a lock not obtained return 0 without touching the store.
    if (!ref || StoresDisabled() || !LockTable()) {
        LOGIT("PASSWORDCACHE::SaveLogin %s %s done, ok= 0\n", ref ? ref : "", user ? user : "");
        return 0;
    }
    HASHLIST entries;
    bool ok = ReadPasswords(entries);
    if (ok) {
        // The found or new entry is overwritten and touched, so the next write stores it.
        HASH& e = *entries[FindRefIdx(ref, entries)];
        e["Username"] = user ? user : "";
        e["Password"] = password ? password : "";
        e["Type"] = STRING(type);
        Touch(e);
        // Purging before the write drops expired entries from the store in the same pass; a secret
        // saved with an empty password is purged at once.
        PurgeEntries(-1, entries);
        ok = WritePasswords(entries);
    }
    // The lock is released on both the success and the failure path.
    UnlockTable();
    LOGIT("PASSWORDCACHE::SaveLogin %s %s done, ok= %d\n", ref, user ? user : "", ok ? 1 : 0);
    return ok ? 1 : 0;
}

int PASSWORDCACHE::GetLogin(int type, char const* ref, STRING* user, STRING* password)
{
    LOGIT("PASSWORDCACHE::GetLogin %d %s\n", type, ref ? ref : "");
    if (!ref || StoresDisabled() || !LockTable()) {
        LOGIT("PASSWORDCACHE::GetLogin %d %s %s done, ok= 0\n", type, ref ? ref : "", "");
        return 0;
    }
    HASHLIST entries;
    bool complete = false;
    bool found = false;
    // The type only appears in the log; entries match by reference alone.
    if (ReadPasswords(entries, &complete)) {
        bool const purged = PurgeEntries(-1, entries);
        for (int i = 0; i < entries.NumItems() && !found; ++i) {
            HASH const& e = *entries[i];
            if (!SameRef(e["Ref"].Buf(), ref))
                continue;
            found = true;
            if (user)
                *user = e["Username"];
            // A stored "<NULL>" leaves *password unchanged.
            if (password && strcmp(e["Password"].Buf(), "<NULL>") != 0)
                *password = e["Password"];
        }
        // A store not read whole is not written back.
        if (purged && complete)
            WritePasswords(entries);
    }
    UnlockTable();
    LOGIT("PASSWORDCACHE::GetLogin %d %s %s done, ok= %d\n", type, ref, user ? user->Buf() : "", found ? 1 : 0);
    return found ? 1 : 0;
}

int PASSWORDCACHE::PasswordsDialog(WINDOW const& owner)
{
    LOGIT("PASSWORDCACHE::PasswordsDialog\n");
    // A copy to show: the locks are not held while the user looks at it.
    HASHLIST shown;
    bool complete = false;
    if (!LockTable())
        return 0;
    bool const read = ReadPasswords(shown, &complete);
    // As in GetLogin, the purged list is written back only when the store was read whole.
    if (read && PurgeEntries(-1, shown) && complete)
        WritePasswords(shown);
    UnlockTable();
    if (!read)
        return 0;
    // The dialog edits kept, while shown stays as read for the comparison afterwards.
    HASHLIST kept = shown;
    bool okay;
    // A set DialogHook replaces the dialog, and its return counts as the OK result.
    if (DialogHook) {
        okay = DialogHook(kept);
    } else {
        PASSWORDSDIALOG dialog(owner, kept, StoreNotice().c_str());
        // Any result other than the "OKAY" code counts as cancel.
        okay = static_cast<uint32_t>(dialog.Process()) == plat::FourCC("OKAY");
    }
    if (!okay)
        return 0;
    // Only the logins the user deleted leave the store; whatever another
    // window or instance stored meanwhile stays.
    if (!LockTable())
        return 0;
    // A reference in shown with no case-insensitive match in kept was deleted in the dialog.
    for (int i = 0; i < shown.NumItems(); ++i) {
        char const* ref = (*shown[i])["Ref"].Buf();
        bool still = false;
        for (int k = 0; k < kept.NumItems() && !still; ++k)
            still = SameRef((*kept[k])["Ref"].Buf(), ref);
        if (!still)
            plat::KeychainDelete(CREATOR, std::string(kServicePrefix) + ref);
    }
    UnlockTable();
    // Returns 0 on every path.
    return 0;
}

bool PASSWORDCACHE::LogonToStore()
{
    LOGIT("PASSWORDCACHE::LogonToStore\n");
    bool ok = false;
    // Reading the store once tests whether it can be reached; the entries read are discarded.
    if (LockTable()) {
        HASHLIST entries;
        ok = ReadPasswords(entries);
        UnlockTable();
    }
    if (!ok)
        Owner.ErrorMsg("Could not log on ... please go to Options, Program Settings, Password-Store");
    LOGIT("PASSWORDCACHE::LogonToStore ok= %d\n", ok ? 1 : 0);
    return ok;
}

int PASSWORDCACHE::ResetStore(char const*)
{
    if (!LockTable())
        return 0;
    // An empty list makes WritePasswords delete every item it reads back; the argument is ignored
    // and the result is 0 regardless.
    HASHLIST none;
    WritePasswords(none);
    UnlockTable();
    return 0;
}

STRING PASSWORDCACHE::SourceString()
{
    STRING user = OSYS::GetCurrentUserName();
    STRING computer = OSYS::ComputerName();
    STRING source = user;
    source.Append("\x01");
    source.Append(computer.Buf());
    STRING key = computer;
    key.Append("\x02");
    key.Append(user.Buf());
    // The result depends only on the current user and computer names, joined in opposite orders
    // with "\x01" and "\x02" to form the source and the key.
    return source.AsShuffle(key.Buf());
}
