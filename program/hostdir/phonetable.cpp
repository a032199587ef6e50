// PHONEBOOKTABLE: slots, structure block, look-ups, handles and the
// in-memory snapshot.
#include "program/hostdir/phonetable.h"

#include "velmot/core/logit.h"
#include "velmot/core/unicode.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <unistd.h>

namespace {

// ObtainWithRetries makes six rounds. Each round polls about 201 times a millisecond apart and
// then sleeps 200 ms, so a held lock is given up after roughly 2.4 s plus scheduling delays.
constexpr int kLockTries = 6;
constexpr int kLockWaitMs = 200;

// FolderPath returns this empty path by reference for an index outside the side table; it is a
// namespace-scope object, so the reference outlives the call.
std::string const kNoPath;

// The case mapping of the names: the C.UTF-8 locale's, so that sorting and
// look-ups do not depend on the locale the process runs in.
locale_t FoldLocale()
{
    // Made once, on first use, and kept for the whole process. Without C.UTF-8 the plain C locale
    // is used, and if that fails too the null result makes FoldChar fall back to the process
    // locale's towlower.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

// Each try polls the lock for 200 ms (trying it every millisecond keeps
// the lock visible to the thread checkers, which do not follow a wait with
// a time-out), then sleeps 200 ms.
bool ObtainWithRetries(std::recursive_mutex& lock)
{
    for (int i = 0; i < kLockTries; ++i) {
        for (int ms = 0; ms <= kLockWaitMs; ++ms) {
            if (lock.try_lock())
                return true;
            usleep(1000);
        }
        usleep(kLockWaitMs * 1000);
    }
    // Reached only after every round failed; through LockTable the caller then sees a null table.
    LOGIT("PHONEBOOKTABLE: lock not available (ptable)\n");
    return false;
}

// Zeroes memory that may hold passwords before it is given back.
void Wipe(void* p, size_t n)
{
    // explicit_bzero rather than memset, so the zeroing cannot be optimised away even though the
    // memory is freed or goes out of scope right after.
    explicit_bzero(p, n);
}

} // namespace

// Value copies of the structure block, of every stored record and of the folder paths, taken by
// CancelCopy(0) and written back by CancelCopy(1); later changes to the slots do not reach them.
struct PHONEBOOKTABLE::SNAPSHOT {
    PHONESTRUCTURE Structure;
    std::vector<_PHONEBOOK_300> Records;
    std::vector<std::string> Paths;
    // Only the copied records are wiped, before the vector frees them, because they may hold
    // passwords.
    ~SNAPSHOT()
    {
        if (!Records.empty())
            Wipe(Records.data(), Records.size() * sizeof(_PHONEBOOK_300));
    }
};

PHONEBOOKTABLE::PHONEBOOKTABLE()
{
    LOGIT("PHONEBOOKTABLE::PHONEBOOKTABLE\n");
}

// CleanupTable wipes and frees the live entries first; destroying the snapshot then wipes its own
// copies.
PHONEBOOKTABLE::~PHONEBOOKTABLE()
{
    CleanupTable();
    Snapshot.reset();
}

bool PHONEBOOKTABLE::InitTable(char const* folder, char const* file, int capacity)
{
    LOGIT("PHONEBOOKTABLE::InitTable %s/%s, %d slots\n", folder ? folder : "", file ? file : "", capacity);
    // Calling InitTable a second time drops the previous slots and entries first, so they are
    // wiped and freed rather than kept.
    CleanupTable();
    // A capacity below 2 leaves no usable slot, because the last slot always stays empty.
    if (capacity < 2) {
        AssertMsg(0, "FALSE", __FILE__, __LINE__, "Could not alloc host directory memory");
        return false;
    }
    // One allocation holds capacity slot pointers followed by the structure block. For capacity 10
    // on a 64-bit build that is 80 bytes of pointers with the block at offset 80; calloc zeroes
    // both, so every slot starts empty.
    size_t const size = static_cast<size_t>(capacity) * sizeof(_PHONEBOOK_300*) + sizeof(PHONESTRUCTURE);
    void* block = calloc(1, size);
    if (!block) {
        AssertMsg(0, "FALSE", __FILE__, __LINE__, "Could not alloc host directory memory");
        return false;
    }
    // The lock is taken only to publish the new pointers; the allocation happened outside it.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    Slots = static_cast<_PHONEBOOK_300**>(block);
    Structure = reinterpret_cast<PHONESTRUCTURE*>(static_cast<char*>(block) +
                                                  static_cast<size_t>(capacity) * sizeof(_PHONEBOOK_300*));
    NumSlots = capacity;
    AllocSize = size;
    // The side table gets one empty path per possible folder, indexed like the folder records.
    FolderPaths.assign(PHONE_MAXFOLDERS, std::string());
    return true;
}

// ---------------------------------------------------------------------------
// Locking

_PHONEBOOK_300** PHONEBOOKTABLE::LockTable(int* capacity)
{
    // Checked before waiting so that a table without slots answers at once. It is checked again
    // once the lock is held, because CleanupTable may have freed the slots while this thread
    // waited.
    if (!Slots)
        return nullptr;
    if (!ObtainWithRetries(Lock))
        return nullptr;
    if (!Slots) {
        Lock.unlock();
        return nullptr;
    }
    // On success the lock stays held. Because the lock is recursive, each successful call needs
    // its own matching UnlockTable, UnlockItem or UnLockStructure.
    if (capacity)
        *capacity = NumSlots;
    return Slots;
}

// The argument is ignored: each of the three unlock calls releases one level of the same recursive
// lock.
bool PHONEBOOKTABLE::UnlockTable(_PHONEBOOK_300**)
{
    Lock.unlock();
    return true;
}

bool PHONEBOOKTABLE::UnlockItem(_PHONEBOOK_300*)
{
    Lock.unlock();
    return true;
}

PHONESTRUCTURE* PHONEBOOKTABLE::LockStructure()
{
    // The block is reached through the locked slots, so it is handed out only while the lock is
    // held.
    _PHONEBOOK_300** slots = LockTable(nullptr);
    return slots ? GetStructurePtr(slots) : nullptr;
}

bool PHONEBOOKTABLE::UnLockStructure(PHONESTRUCTURE*)
{
    Lock.unlock();
    return true;
}

PHONESTRUCTURE* PHONEBOOKTABLE::GetStructurePtr(_PHONEBOOK_300** slots) const
{
    // Only the table's own slots pointer yields the block; a stale or foreign pointer yields null.
    // No lock is taken here.
    return slots && slots == Slots ? Structure : nullptr;
}

// ---------------------------------------------------------------------------
// Entries

int PHONEBOOKTABLE::StoreAsNew(_PHONEBOOK_300* record)
{
    if (!record)
        return -1;
    int capacity = 0;
    _PHONEBOOK_300** slots = LockTable(&capacity);
    if (!slots)
        return -1;
    // The fresh handle is written into the caller's record before the copy, so both carry it.
    // GetUniqueId gets the already locked slots and capacity - 1, so it does not lock on its own.
    if (record->handle == 0)
        record->handle = GetUniqueId(slots, capacity - 1);
    int stored = -1;
    // The last slot is never filled: with capacity 10 only slots 0 to 8 are tried. A full table or
    // a failed malloc returns -1, though a fresh handle may already sit in the caller's record and
    // count in HandedOut.
    for (int i = 0; i < capacity - 1; ++i) {
        if (slots[i])
            continue;
        auto* copy = static_cast<_PHONEBOOK_300*>(malloc(sizeof(_PHONEBOOK_300)));
        if (!copy)
            break;
        // A bitwise copy owned by the table, freed by DeleteEntry or DeleteAllEntries; the caller
        // keeps its own record.
        memcpy(copy, record, sizeof *copy);
        slots[i] = copy;
        stored = record->handle;
        break;
    }
    UnlockTable(slots);
    return stored;
}

bool PHONEBOOKTABLE::ItemCopyFromHandle(int handle, _PHONEBOOK_300* out)
{
    if (!out)
        return false;
    // Zeroed first, so a failed look-up leaves no earlier contents in out.
    memset(out, 0, sizeof *out);
    int capacity = 0;
    _PHONEBOOK_300** slots = LockTable(&capacity);
    if (!slots)
        return false;
    int const i = FindIndexFromHandle(slots, capacity, handle);
    if (i >= 0)
        memcpy(out, slots[i], sizeof *out);
    UnlockTable(slots);
    return i >= 0;
}

_PHONEBOOK_300* PHONEBOOKTABLE::LockItem(int handle)
{
    int capacity = 0;
    _PHONEBOOK_300** slots = LockTable(&capacity);
    if (!slots)
        return nullptr;
    // On success the lock taken by LockTable stays held for the caller to release with UnlockItem;
    // the pointer is only valid while it is held.
    int const i = FindIndexFromHandle(slots, capacity, handle);
    if (i < 0) {
        UnlockTable(slots);
        return nullptr;
    }
    return slots[i];
}

bool PHONEBOOKTABLE::DeleteEntry(_PHONEBOOK_300* record)
{
    int capacity = 0;
    _PHONEBOOK_300** slots = LockTable(&capacity);
    if (!slots)
        return false;
    bool found = false;
    // Matches by address, not by handle, so only the exact pointer stored in a slot is freed. A
    // null record matches nothing and leaves found false.
    for (int i = 0; i < capacity && record; ++i) {
        if (slots[i] != record)
            continue;
        // Wiped before free because records may hold passwords; the slot is nulled so later walks
        // see it empty.
        Wipe(slots[i], sizeof(_PHONEBOOK_300));
        free(slots[i]);
        slots[i] = nullptr;
        found = true;
        break;
    }
    UnlockTable(slots);
    ASSERTMSG(found, "PHONEBOOKTABLE::DeleteEntry: record not in the table");
    return found;
}

// Takes no lock itself; callers pass slots they already hold. Here count covers every slot, the
// last one included.
void PHONEBOOKTABLE::DeleteAllEntries(_PHONEBOOK_300** slots, int count)
{
    if (!slots)
        return;
    for (int i = 0; i < count; ++i) {
        if (!slots[i])
            continue;
        Wipe(slots[i], sizeof(_PHONEBOOK_300));
        free(slots[i]);
        slots[i] = nullptr;
    }
}

int PHONEBOOKTABLE::FindIndexFromHandle(_PHONEBOOK_300** slots, int count, int handle)
{
    // -2 is no handle: answering the always empty last slot would hand the
    // caller a null entry.
    if (!slots || handle == -2)
        return -1;
    // A linear walk that skips empty slots; if two entries shared a handle, the lower slot would
    // win.
    for (int i = 0; i < count; ++i)
        if (slots[i] && slots[i]->handle == handle)
            return i;
    return -1;
}

wchar_t PHONEBOOKTABLE::FoldChar(wchar_t c)
{
    // The locale is fetched once; with no locale at all, the process locale's towlower is used.
    static locale_t const loc = FoldLocale();
    auto const w = static_cast<wint_t>(c);
    return static_cast<wchar_t>(loc ? towlower_l(w, loc) : towlower(w));
}

std::wstring PHONEBOOKTABLE::FoldName(wchar_t const* name, size_t max)
{
    std::wstring out;
    if (!name)
        return out;
    // Reads at most max characters and stops at a null. Every '~' is dropped and the rest folded,
    // so "Ho~sT" and "HOST" both become "host".
    for (size_t i = 0; i < max && name[i]; ++i)
        if (name[i] != L'~')
            out.push_back(FoldChar(name[i]));
    return out;
}

bool PHONEBOOKTABLE::NameMatches(wchar_t const* stored, wchar_t const* wanted)
{
    // The stored name is a fixed field read to at most 65 characters, so it needs no terminator;
    // the wanted name is read up to its terminator.
    return FoldName(stored, 65) == FoldName(wanted, SIZE_MAX);
}

template <class TEST>
int PHONEBOOKTABLE::FindHandleIf(TEST const& test)
{
    // Walks all capacity slots in order under the lock and returns the first match's handle. It
    // returns -1 when the table cannot be locked or nothing matches.
    int capacity = 0;
    _PHONEBOOK_300** slots = LockTable(&capacity);
    if (!slots)
        return -1;
    int found = -1;
    for (int i = 0; i < capacity && found < 0; ++i)
        if (slots[i] && test(*slots[i]))
            found = slots[i]->handle;
    UnlockTable(slots);
    return found;
}

int PHONEBOOKTABLE::FindHandleFromName(char const* name)
{
    if (!name)
        return -1;
    // The narrow name is widened through WSTRING and then looked up exactly like a wide name.
    WSTRING wide(name, 1252);
    return FindHandleFromNameWide(wide.Buf());
}

int PHONEBOOKTABLE::FindHandleFromNameWide(wchar_t const* name)
{
    if (!name)
        return -1;
    // "[#5555]" names the entry with that handle as well.
    int byHandle = -1;
    // For "[#5555]" wcstol reads 5555 and stops at ']'. With no digits the value is 0, and a value
    // outside 1..INT_MAX turns off the handle test. The text comparison still runs, so a name
    // spelled that way also matches.
    if (wcslen(name) >= 4 && name[0] == L'[' && name[1] == L'#') {
        long value = wcstol(name + 2, nullptr, 10);
        byHandle = value >= 1 && value <= INT_MAX ? static_cast<int>(value) : -1;
    }
    std::wstring const wanted = FoldName(name, SIZE_MAX);
    // Either test can pick an entry, and the earliest slot that passes either one wins; a name
    // match in an earlier slot beats the handle match.
    return FindHandleIf([&](_PHONEBOOK_300 const& e) {
        return (byHandle > 0 && e.handle == byHandle) || FoldName(e.name, 65) == wanted;
    });
}

int PHONEBOOKTABLE::FindHandleFromHotkey(int key)
{
    // Hotkey 0 means none: such entries never match, so asking for 0 yields -1.
    return FindHandleIf([key](_PHONEBOOK_300 const& e) { return e.ctrlfkey != 0 && e.ctrlfkey == key; });
}

int PHONEBOOKTABLE::FindHandleFromMenuID(int id)
{
    if (id == 0)
        return -1;
    // Held across both searches so the id list and the table cannot change between them; the
    // nested locks inside FindHandleIf are allowed because the lock is recursive.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    int found = FindHandleIf([id](_PHONEBOOK_300 const& e) { return e.menuid == id; });
    // The all-entries ids are consulted only when no entry carries the id itself. A listed handle
    // counts only while an entry with that handle still exists, which a second look-up checks.
    for (size_t k = 0; k < AllEntriesIds.size() && found < 0; ++k) {
        int const handle = AllEntriesIds[k].second;
        if (AllEntriesIds[k].first == id && FindHandleIf([handle](_PHONEBOOK_300 const& e) { return e.handle == handle; }) > 0)
            found = handle;
    }
    return found;
}

void PHONEBOOKTABLE::ClearAllEntriesIds()
{
    std::lock_guard<std::recursive_mutex> guard(Lock);
    AllEntriesIds.clear();
}

void PHONEBOOKTABLE::AddAllEntriesId(int id, int handle)
{
    std::lock_guard<std::recursive_mutex> guard(Lock);
    AllEntriesIds.emplace_back(id, handle);
}

int PHONEBOOKTABLE::GetUniqueId(_PHONEBOOK_300** slots, int count)
{
    // Called with null slots and count 0, the method locks the table itself and covers the first
    // capacity - 1 slots. Otherwise the caller already holds the lock and supplies the range.
    bool const own = !slots && count == 0;
    int capacity = 0;
    if (own) {
        slots = LockTable(&capacity);
        if (!slots)
            return -1;
        count = capacity - 1;
    }
    // The highest handle in use or handed out plus one: no clock, so
    // handles stay positive and unique however the clock is set, and the
    // handle of an entry deleted or never stored (a shortcut may name it)
    // does not come back for another.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    // Starts from one below PHONE_FIRSTHANDLE or from HandedOut, whichever is larger, so the very
    // first handle given is PHONE_FIRSTHANDLE.
    int highest = std::max(PHONE_FIRSTHANDLE - 1, HandedOut);
    std::vector<int> used;
    for (int i = 0; i < count; ++i) {
        if (slots[i]) {
            highest = std::max(highest, slots[i]->handle);
            used.push_back(slots[i]->handle);
        }
    }
    PHONESTRUCTURE const* s = Structure;
    // Folder records share the handle space with entries. numfolders is clamped to
    // 0..PHONE_MAXFOLDERS, so an out-of-range count cannot read past the folder array.
    for (int i = 0; s && i < std::clamp(s->numfolders, 0, PHONE_MAXFOLDERS); ++i) {
        highest = std::max(highest, s->folders[i].handle);
        used.push_back(s->folders[i].handle);
    }
    // Example: entries 5560 and 5570, a folder 5565 and HandedOut 5571 give highest 5571 and the
    // handle 5572.
    int handle = highest < INT_MAX ? highest + 1 : PHONE_FIRSTHANDLE;
    if (highest == INT_MAX) {
        // Every number above is taken: the lowest free one from the first.
        std::sort(used.begin(), used.end());
        handle = PHONE_FIRSTHANDLE;
        for (int h : used) {
            if (h == handle)
                ++handle;
            else if (h > handle)
                break;
        }
    }
    // HandedOut only rises. Once it reaches INT_MAX, highest stays INT_MAX, so every later call
    // takes the lowest-free path.
    HandedOut = std::max(HandedOut, handle);
    if (own)
        UnlockTable(slots);
    return handle;
}

// ---------------------------------------------------------------------------
// Structure and clean-up

void PHONEBOOKTABLE::CleanupStructure(PHONESTRUCTURE* block)
{
    if (!block)
        return;
    std::lock_guard<std::recursive_mutex> guard(Lock);
    memset(block, 0, sizeof *block);
    // Only the table's own block also resets the folder-path side table; any other block is just
    // zeroed.
    if (block == Structure)
        FolderPaths.assign(PHONE_MAXFOLDERS, std::string());
}

void PHONEBOOKTABLE::CleanupTable()
{
    if (!Slots)
        return;
    std::lock_guard<std::recursive_mutex> guard(Lock);
    // Entries are wiped and freed before the single allocation holding slots and structure is
    // released; the structure lives inside it and is not freed on its own.
    DeleteAllEntries(Slots, NumSlots);
    CleanupStructure(Structure);
    free(Slots);
    Slots = nullptr;
    Structure = nullptr;
    NumSlots = 0;
    AllocSize = 0;
    // The menu id list goes too, because its handles named the entries just freed.
    AllEntriesIds.clear();
}

std::string const& PHONEBOOKTABLE::FolderPath(int index) const
{
    // No lock is taken here; the caller is expected to hold it.
    if (index < 0 || static_cast<size_t>(index) >= FolderPaths.size())
        return kNoPath;
    return FolderPaths[static_cast<size_t>(index)];
}

void PHONEBOOKTABLE::SetFolderPath(int index, std::string path)
{
    if (index >= 0 && static_cast<size_t>(index) < FolderPaths.size())
        FolderPaths[static_cast<size_t>(index)] = std::move(path);
}

void PHONEBOOKTABLE::SwapFolderPaths(int a, int b)
{
    // Out-of-range indices leave the side table unchanged without any report.
    if (a >= 0 && b >= 0 && static_cast<size_t>(a) < FolderPaths.size() && static_cast<size_t>(b) < FolderPaths.size())
        std::swap(FolderPaths[static_cast<size_t>(a)], FolderPaths[static_cast<size_t>(b)]);
}

// ---------------------------------------------------------------------------
// Snapshot

bool PHONEBOOKTABLE::CancelCopy(int mode)
{
    LOGIT("PHONEBOOKTABLE::CancelCopy %d\n", mode);
    int capacity = 0;
    _PHONEBOOK_300** slots = LockTable(&capacity);
    if (!slots)
        return false;
    bool ok = false;
    switch (mode) {
    case 0:
        // Only one snapshot may exist: a second take asserts and fails, and the first stays
        // untouched.
        if (Snapshot) {
            AssertMsg(0, "this->CopyFile.IsEmpty()", __FILE__, __LINE__);
            break;
        }
        Snapshot = std::make_unique<SNAPSHOT>();
        memcpy(&Snapshot->Structure, Structure, sizeof(PHONESTRUCTURE));
        Snapshot->Paths = FolderPaths;
        // Records are copied in slot order and empty slots are skipped, so a restore packs them at
        // the front.
        for (int i = 0; i < capacity; ++i)
            if (slots[i])
                Snapshot->Records.push_back(*slots[i]);
        ok = true;
        break;
    case 1:
        if (!Snapshot) {
            AssertMsg(0, "FALSE", __FILE__, __LINE__, "fdata");
            break;
        }
        // A restore replaces everything. The current entries are wiped and freed, then the saved
        // structure and paths are written back, then each record is stored again; a non-zero saved
        // handle is kept by StoreAsNew.
        DeleteAllEntries(slots, capacity);
        memcpy(Structure, &Snapshot->Structure, sizeof(PHONESTRUCTURE));
        FolderPaths = Snapshot->Paths;
        for (size_t i = 0; i < Snapshot->Records.size() && static_cast<int>(i) < capacity; ++i) {
            // A stack copy goes to StoreAsNew, which copies it again into the table under the same
            // recursive lock; the temporary is wiped afterwards.
            _PHONEBOOK_300 record = Snapshot->Records[i];
            StoreAsNew(&record);
            Wipe(&record, sizeof record);
        }
        // The snapshot stays after a restore; only mode 2 drops it.
        ok = true;
        break;
    case 2:
        // Destroying the snapshot wipes its records. Dropping when none exists also succeeds.
        Snapshot.reset();
        ok = true;
        break;
    default:
        break;
    }
    UnlockTable(slots);
    return ok;
}
