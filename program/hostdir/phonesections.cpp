// Folders and sections of the host directory: look-ups, the folders'
// depth, section and path derived from their parents, and the section
// editor's list applied to the directory.
#include "program/hostdir/phonebook.h"

#include "velmot/core/logit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The longest folder path kept (a 511-byte buffer with its terminator).
constexpr size_t kMaxPath = 510;

// Bounds a stored count to 0..hi, so a damaged count never drives a loop past the fixed arrays: -3
// gives 0, and a count above hi gives hi.
int Clamp(int n, int hi)
{
    return std::clamp(n, 0, hi);
}

} // namespace

// Finds a handle by linear search over the first numfolders slots and returns the first match, or
// -1 for a null block or an unknown handle. It takes the block rather than locking, so callers
// that already hold the table can use it.
int PHONEBOOK::FindFolderIndex(PHONESTRUCTURE const* block, int handle)
{
    if (!block)
        return -1;
    int const n = Clamp(block->numfolders, PHONE_MAXFOLDERS);
    for (int i = 0; i < n; ++i)
        if (block->folders[i].handle == handle)
            return i;
    return -1;
}

bool PHONEBOOK::HasSectionAnyFolders(int section)
{
    PHONESTRUCTURE* s = PTable.LockStructure();
    if (!s)
        return false;
    bool found = false;
    // Stops at the first folder of the section; a failed lock reads as no folders.
    for (int i = 0; i < Clamp(s->numfolders, PHONE_MAXFOLDERS) && !found; ++i)
        found = s->folders[i].section == section;
    PTable.UnLockStructure(s);
    return found;
}

// Returns 0 both for a top-level folder and for an unknown handle or a failed lock, so callers
// cannot tell these apart.
int PHONEBOOK::GetParentFolder(int handle)
{
    PHONESTRUCTURE* s = PTable.LockStructure();
    if (!s)
        return 0;
    int const i = FindFolderIndex(s, handle);
    int const parent = i >= 0 ? s->folders[i].parent : 0;
    PTable.UnLockStructure(s);
    return parent;
}

bool PHONEBOOK::IsFolderHandle(int handle)
{
    // The section node counts as a folder without locking the structure.
    if (handle == PHONE_SECTIONHANDLE)
        return true;
    PHONESTRUCTURE* s = PTable.LockStructure();
    if (!s)
        return false;
    bool const found = FindFolderIndex(s, handle) >= 0;
    PTable.UnLockStructure(s);
    return found;
}

// True at the first handle that is a folder or the section node. sectionNode becomes 1 only when
// the section node comes before any folder handle. A null array gives false.
bool PHONEBOOK::IsFolderHandle(int count, int const* handles, signed char* sectionNode)
{
    if (sectionNode)
        *sectionNode = 0;
    for (int i = 0; handles && i < count; ++i) {
        if (handles[i] == PHONE_SECTIONHANDLE) {
            if (sectionNode)
                *sectionNode = 1;
            return true;
        }
        if (IsFolderHandle(handles[i]))
            return true;
    }
    return false;
}

bool PHONEBOOK::ReorgFolders(PHONESTRUCTURE* block)
{
    // Without a block, the table's own structure is reorganised; the table stays locked until the
    // end.
    bool const own = block == nullptr;
    int capacity = 0;
    _PHONEBOOK_300** slots = PTable.LockTable(&capacity);
    if (!slots)
        return false;
    if (own)
        block = PTable.GetStructurePtr(slots);
    int const n = Clamp(block->numfolders, PHONE_MAXFOLDERS);
    // Writes the clamped count back, so later readers of numfolders see a valid count.
    block->numfolders = n;

    std::vector<std::string> paths(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        PHONEFOLDER& f = block->folders[i];
        // Terminates a name that filled its buffer, so the strnlen-based copies below stop inside
        // it.
        f.name[sizeof f.name - 1] = 0;
        f.pathword = 0;
        // Depth -1 marks a folder not yet placed; top-level folders start placed with an empty
        // path.
        f.depth = f.parent == 0 ? 0 : -1;
    }
    // Each pass resolves the folders whose parent is known; a pass that
    // resolves none leaves only folders whose parent is missing or lies in
    // a cycle of parents: they are put directly into their section.
    for (int pass = 0; pass <= n; ++pass) {
        bool open = false;
        bool progress = false;
        for (int i = 0; i < n; ++i) {
            PHONEFOLDER& f = block->folders[i];
            if (f.depth != -1)
                continue;
            int const p = FindFolderIndex(block, f.parent);
            // Refers to itself, an unknown parent, or a parent not yet placed.
            if (p < 0 || p == i || block->folders[p].depth < 0) {
                open = true;
                continue;
            }
            PHONEFOLDER const& parent = block->folders[p];
            f.depth = parent.depth + 1;
            // A nested folder takes its parent's section; its own stored section is overwritten.
            f.section = parent.section;
            // The path is the parent's path, the parent's name, then '>': a child of "Work" gets
            // "Work>", and its own child gets "Work>Lab>".
            std::string path = paths[static_cast<size_t>(p)];
            path.append(parent.name, strnlen(parent.name, sizeof parent.name));
            path += '>';
            if (path.size() > kMaxPath)
                path.resize(kMaxPath);
            paths[static_cast<size_t>(i)] = std::move(path);
            progress = true;
        }
        if (!open)
            break;
        if (!progress) {
            for (int i = 0; i < n; ++i) {
                PHONEFOLDER& f = block->folders[i];
                if (f.depth != -1)
                    continue;
                LOGIT("PHONEBOOK::ReorgFolders folder %d has no reachable parent %d\n", f.handle, f.parent);
                // Keeps its own section; once it is placed at depth 0, its children can be
                // resolved in the next pass.
                f.parent = 0;
                f.depth = 0;
                paths[static_cast<size_t>(i)].clear();
            }
        }
    }

    // Sorted by section, path and name, so that a parent comes before its
    // children (stable, as the exchange sort it replaces).
    std::vector<std::string> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        char number[16];
        // Zero-padded so that text order matches number order, e.g. section 5 gives "005.". A
        // parent's key such as "005.Work" is a prefix of its child's key "005.Work>Lab", so it
        // sorts first.
        snprintf(number, sizeof number, "%03d.", block->folders[i].section);
        PHONEFOLDER const& f = block->folders[i];
        keys[static_cast<size_t>(i)] = number + paths[static_cast<size_t>(i)] + std::string(f.name, strnlen(f.name, 32));
    }
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&keys](int a, int b) {
        return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)];
    });
    // A copy, because the permutation is written back into the same array.
    std::vector<PHONEFOLDER> folders(block->folders, block->folders + n);
    for (int i = 0; i < n; ++i) {
        block->folders[i] = folders[static_cast<size_t>(order[static_cast<size_t>(i)])];
        // Each path moves with its folder to the folder's new index.
        PTable.SetFolderPath(i, paths[static_cast<size_t>(order[static_cast<size_t>(i)])]);
    }
    // Slots past the folder count get empty paths.
    for (int i = n; i < PHONE_MAXFOLDERS; ++i)
        PTable.SetFolderPath(i, std::string());

    // Entries follow their folder's section; an entry whose folder is gone
    // is put directly into its section, where the window shows it.
    for (int i = 0; i < capacity; ++i) {
        _PHONEBOOK_300* e = slots[i];
        if (!e || e->folder == 0)
            continue;
        int const f = FindFolderIndex(block, e->folder);
        if (f >= 0)
            e->section = block->folders[f].section;
        else
            e->folder = 0;
    }
    PTable.UnlockTable(slots);
    return true;
}

// Joins the section names with '|' into out, cut to max bytes by CopyText. out stays empty when
// the structure cannot be locked.
void PHONEBOOK::GetSectionString(char* out, int max)
{
    if (!out || max < 1)
        return;
    out[0] = 0;
    PHONESTRUCTURE* s = PTable.LockStructure();
    if (!s)
        return;
    std::string text;
    for (int i = 0; i < Clamp(s->numsections, PHONE_MAXSECTIONS); ++i) {
        if (i > 0)
            text += '|';
        // The lists split the text at "|": a name's own bar is shown as a
        // broken bar (code page 1252), so every later section keeps its
        // place and an entry its section.
        for (char c : std::string_view(s->sections[i], strnlen(s->sections[i], 32)))
            text += c == '|' ? '\xA6' : c;
    }
    PTable.UnLockStructure(s);
    OPTSBASE::CopyText(out, static_cast<size_t>(max), text.c_str());
}

// Fills the editor's list: each name with its current index as formerindex, and a use count from
// the entries and folders in each section.
void PHONEBOOK::GetSections(PHONEEDITSECTIONS* list)
{
    if (!list)
        return;
    memset(list, 0, sizeof *list);
    int capacity = 0;
    _PHONEBOOK_300** slots = PTable.LockTable(&capacity);
    if (!slots)
        return;
    PHONESTRUCTURE* s = PTable.GetStructurePtr(slots);
    int const count = Clamp(s->numsections, PHONE_MAXSECTIONS);
    list->count = count;
    for (int i = 0; i < count; ++i) {
        OPTSBASE::CopyText(list->items[i].name, 32, s->sections[i]);
        list->items[i].formerindex = i;
    }
    auto use = [&](int32_t& section) {
        // An out-of-range section is rewritten to 0 in the directory itself. With no sections at
        // all, nothing is counted.
        if (section < 0 || section >= count)
            section = 0;
        if (count > 0)
            ++list->items[section].usecount;
    };
    for (int i = 0; i < capacity - 1; ++i)
        if (slots[i])
            use(slots[i]->section);
    for (int i = 0; i < Clamp(s->numfolders, PHONE_MAXFOLDERS); ++i)
        use(s->folders[i].section);
    PTable.UnlockTable(slots);
}

// Acts only on a directory without sections. The name comes from the settings' first book section,
// and "Section 1" is used when that is empty.
void PHONEBOOK::GiveFirstSection(PHONESTRUCTURE* block)
{
    if (!block || block->numsections != 0)
        return;
    block->numsections = 1;
    if (!block->sections[0][0])
        OPTSBASE::CopyText(block->sections[0], 32, Owner.PhonebookSettings().BookSections[0]);
    if (!block->sections[0][0])
        snprintf(block->sections[0], 32, "Section %d", 1);
}

// Applies the edited list. It refuses the change when a deleted section still holds an entry or a
// folder; otherwise every entry and folder is renumbered to its section's new position.
bool PHONEBOOK::ReorgSections(PHONEEDITSECTIONS* list)
{
    // A directory has at most 64 sections: a 65th has no name to go to.
    if (!list || list->count < 0 || list->count > PHONE_MAXSECTIONS || list->deletedcount < 0 ||
        list->deletedcount > PHONE_MAXSECTIONS) {
        LOGIT("PHONEBOOK::ReorgSections refuses a list of %d sections\n", list ? list->count : -1);
        return false;
    }
    int capacity = 0;
    _PHONEBOOK_300** slots = PTable.LockTable(&capacity);
    if (!slots)
        return false;
    PHONESTRUCTURE* s = PTable.GetStructurePtr(slots);
    int const folders = Clamp(s->numfolders, PHONE_MAXFOLDERS);
    for (int d = 0; d < list->deletedcount; ++d) {
        int const gone = list->deleted[d].formerindex;
        for (int i = 0; i < capacity - 1; ++i) {
            if (slots[i] && slots[i]->section == gone) {
                LOGIT("PHONEBOOK::ReorgSections: Tried to delete section with entries\n");
                PTable.UnlockTable(slots);
                return false;
            }
        }
        for (int i = 0; i < folders; ++i) {
            if (s->folders[i].section == gone) {
                LOGIT("PHONEBOOK::ReorgSections: Tried to delete section with folder entry\n");
                PTable.UnlockTable(slots);
                return false;
            }
        }
    }
    // Maps former index to new index. With items [former 2, former 0], section 2 becomes 0,
    // section 0 becomes 1, and a dropped section 1 maps to -1.
    std::vector<int> map(PHONE_MAXSECTIONS, -1);
    for (int i = 0; i < list->count; ++i) {
        int const former = list->items[i].formerindex;
        if (former >= 0 && former < PHONE_MAXSECTIONS)
            map[static_cast<size_t>(former)] = i;
    }
    auto move = [&](int32_t& section) {
        int const to = section >= 0 && section < PHONE_MAXSECTIONS ? map[static_cast<size_t>(section)] : -1;
        // A section with no new place falls back to section 0 and is logged.
        if (to < 0) {
            LOGIT("PHONEBOOK::ReorgSections: section %d has no new place, 0 taken\n", section);
            section = 0;
            return;
        }
        section = to;
    };
    for (int i = 0; i < capacity - 1; ++i)
        if (slots[i])
            move(slots[i]->section);
    for (int i = 0; i < folders; ++i)
        move(s->folders[i].section);
    // Clears every name, so slots past the new count hold no stale names.
    memset(s->sections, 0, sizeof s->sections);
    for (int i = 0; i < list->count; ++i)
        OPTSBASE::CopyText(s->sections[i], 32, list->items[i].name);
    s->numsections = list->count;
    PTable.UnlockTable(slots);
    return true;
}
