// The menu model: menus, their items and the registry of live handles.
#include "platform/menus/menus_p.h"

#include "platform/events/queue.h"

#include <algorithm>
#include <map>

namespace plat {
namespace menus {
namespace {

// Registry holds every live menu, keyed by the number its handle carries, and two change counters
// that the other menu code can poll through Generation and KeyGeneration.
struct Registry {
    std::map<uintptr_t, MenuRec> menus;
    // CreateMenu increments `next` before using it, so the first handle is 1 and no live menu ever
    // has a null handle; ids are not handed out twice.
    uintptr_t next = 0;
    uint64_t generation = 0;
    // NoteChanged bumps both counters, while SetMenuItemKey and SetMenuItemModifiers bump only
    // this one, so keyGeneration is never behind generation.
    uint64_t keyGeneration = 0; // also the items' keys and modifiers
};

Registry& Menus()
{
    // Allocated once and never deleted, so the registry stays usable even during static
    // destruction at exit.
    static auto* registry = new Registry;
    return *registry;
}

// Drops the item's own references to its submenu and icon, then nulls them so a second call on the
// same item releases nothing twice.
void ReleaseItem(MenuItem& item)
{
    if (item.submenu)
        ReleaseMenu(item.submenu);
    if (item.icon)
        ReleaseIconRef(item.icon);
    item.submenu = nullptr;
    item.icon = nullptr;
}

// Depth-first search in item order, entering each submenu before the items behind it. `n` is
// shared by reference across the recursion and counts down matches, so with n = 2, a match in item
// 1's submenu leaves n = 1 and a match at item 3 of the root then returns that root menu and 3.
// The returned item number is 1-based.
bool FindIn(MenuRef menu, uint32_t command, int& n, MenuRef* outMenu, int* outItem, int depth)
{
    MenuRec* rec = GetMenuRec(menu);
    // Levels below depth 32 are not searched, which bounds the recursion.
    if (!rec || depth > 32)
        return false;
    for (size_t i = 0; i < rec->items.size(); ++i) {
        const MenuItem& item = rec->items[i];
        // Short-circuiting means `n` is decremented only on a matching command.
        if (item.command == command && --n == 0) {
            *outMenu = menu;
            *outItem = static_cast<int>(i) + 1;
            return true;
        }
        if (item.submenu && FindIn(item.submenu, command, n, outMenu, outItem, depth + 1))
            return true;
    }
    return false;
}

// True when `target` is `tree` itself or hangs anywhere below it, within the same depth limit as
// FindIn.
bool Contains(MenuRef tree, MenuRef target, int depth)
{
    if (tree == target)
        return true;
    MenuRec* rec = GetMenuRec(tree);
    if (!rec || depth > 32)
        return false;
    for (const MenuItem& item : rec->items)
        if (item.submenu && Contains(item.submenu, target, depth + 1))
            return true;
    return false;
}

} // namespace

MenuRec* GetMenuRec(MenuRef menu)
{
    // Off the main thread every handle looks stale, and nearly every function here reaches records
    // only through this lookup.
    if (!IsMainThread())
        return nullptr;
    auto& m = Menus().menus;
    // A handle is only the registry id cast to a pointer; it is never dereferenced.
    auto it = m.find(reinterpret_cast<uintptr_t>(menu));
    return it == m.end() ? nullptr : &it->second;
}

MenuItem* GetItem(MenuRef menu, int item)
{
    MenuRec* rec = GetMenuRec(menu);
    if (!rec || item < 1 || item > static_cast<int>(rec->items.size()))
        return nullptr;
    // Items are numbered from 1, so item 1 is index 0.
    return &rec->items[static_cast<size_t>(item) - 1];
}

// Any change a shown menu bar displays must come through here, so that both counters move and the
// bars are refreshed.
void NoteChanged()
{
    ++Menus().generation;
    ++Menus().keyGeneration;
    ScheduleMenuBarRefresh();
}

uint64_t Generation()
{
    return Menus().generation;
}

uint64_t KeyGeneration()
{
    return Menus().keyGeneration;
}

} // namespace menus

using namespace menus;

MenuRef CreateMenu(const Text& title, uint32_t menuId)
{
    if (!CheckMainThread("CreateMenu"))
        return nullptr;
    Registry& r = Menus();
    const uintptr_t id = ++r.next;
    MenuRec& rec = r.menus[id];
    rec.title = title;
    rec.menuId = menuId;
    rec.refs = 1;
    return reinterpret_cast<MenuRef>(id);
}

Status RetainMenu(MenuRef menu)
{
    MenuRec* rec = GetMenuRec(menu);
    if (!rec)
        return kErrTargetGone;
    ++rec->refs;
    return kNoErr;
}

Status ReleaseMenu(MenuRef menu)
{
    MenuRec* rec = GetMenuRec(menu);
    if (!rec)
        return kErrTargetGone;
    // While other holders remain, the record stays untouched.
    if (--rec->refs > 0)
        return kNoErr;
    // Take the items out first: releasing a submenu may reach this map.
    std::vector<MenuItem> items = std::move(rec->items);
    Menus().menus.erase(reinterpret_cast<uintptr_t>(menu));
    // The record is already erased, so a ReleaseMenu that reaches this handle again through a
    // submenu finds it stale instead of disposing of it twice.
    for (MenuItem& item : items)
        ReleaseItem(item);
    NoteChanged();
    return kNoErr;
}

bool IsValidMenu(MenuRef menu)
{
    return GetMenuRec(menu) != nullptr;
}

int MenuRetainCount(MenuRef menu)
{
    MenuRec* rec = GetMenuRec(menu);
    return rec ? rec->refs : 0;
}

Status SetMenuTitle(MenuRef menu, const Text& title)
{
    MenuRec* rec = GetMenuRec(menu);
    if (!rec)
        return kErrTargetGone;
    rec->title = title;
    NoteChanged();
    return kNoErr;
}

Text GetMenuTitle(MenuRef menu)
{
    MenuRec* rec = GetMenuRec(menu);
    return rec ? rec->title : Text();
}

uint32_t GetMenuId(MenuRef menu)
{
    MenuRec* rec = GetMenuRec(menu);
    return rec ? rec->menuId : 0;
}

int CountMenuItems(MenuRef menu)
{
    MenuRec* rec = GetMenuRec(menu);
    return rec ? static_cast<int>(rec->items.size()) : 0;
}

Status InsertMenuItem(MenuRef menu, int after, const Text& text, uint32_t attributes, uint32_t command)
{
    MenuRec* rec = GetMenuRec(menu);
    if (!rec)
        return kErrTargetGone;
    // `after` may range from 0 to the item count: 0 inserts at the front and the count appends.
    if (after < 0 || after > static_cast<int>(rec->items.size()))
        return kErrBadArgument;
    MenuItem item;
    // A null text is stored as an empty text, so an item's text is never null.
    item.text = text.IsNull() ? Text::FromUnits(u"") : text;
    item.attributes = attributes;
    item.command = command;
    item.modifiers = 0;
    rec->items.insert(rec->items.begin() + after, std::move(item));
    NoteChanged();
    return kNoErr;
}

Status DeleteMenuItem(MenuRef menu, int item)
{
    MenuRec* rec = GetMenuRec(menu);
    // A live menu with a bad item number gives kErrBadArgument; a stale menu gives kErrTargetGone.
    if (!rec || !GetItem(menu, item))
        return rec ? kErrBadArgument : kErrTargetGone;
    // The item is moved out first, so its references are dropped only after it is gone from the
    // list.
    MenuItem gone = std::move(rec->items[static_cast<size_t>(item) - 1]);
    rec->items.erase(rec->items.begin() + (item - 1));
    ReleaseItem(gone);
    NoteChanged();
    return kNoErr;
}

Status CopyMenuItems(MenuRef from, int first, int count, MenuRef to, int after)
{
    MenuRec* src = GetMenuRec(from);
    MenuRec* dst = GetMenuRec(to);
    if (!src || !dst)
        return kErrTargetGone;
    // Example: first = 2 and count = 3 need at least 4 items in `from`; count = 0 copies nothing
    // but still calls NoteChanged.
    if (count < 0 || first < 1 || first - 1 + count > static_cast<int>(src->items.size()) || after < 0 ||
        after > static_cast<int>(dst->items.size()))
        return kErrBadArgument;
    // The copies share their submenus and icons with the originals, so each shared one gets a
    // reference of its own below.
    std::vector<MenuItem> copies(src->items.begin() + (first - 1), src->items.begin() + (first - 1 + count));
    for (MenuItem& item : copies) {
        if (item.submenu)
            RetainMenu(item.submenu);
        if (item.icon)
            AcquireIconRef(item.icon);
    }
    // Re-fetched because RetainMenu and AcquireIconRef ran in between.
    dst = GetMenuRec(to); // the map did not change, but stay exact
    dst->items.insert(dst->items.begin() + after, copies.begin(), copies.end());
    NoteChanged();
    return kNoErr;
}

// Command, enabled state, help text, mark and glyph changes do not call NoteChanged and schedule
// no menu bar refresh.
Status SetMenuItemCommand(MenuRef menu, int item, uint32_t command)
{
    MenuItem* it = GetItem(menu, item);
    if (!it)
        return kErrBadArgument;
    it->command = command;
    return kNoErr;
}

uint32_t GetMenuItemCommand(MenuRef menu, int item)
{
    MenuItem* it = GetItem(menu, item);
    return it ? it->command : 0;
}

Status FindMenuItemWithCommand(MenuRef menu, uint32_t command, int n, MenuRef* outMenu, int* outItem)
{
    // Both outputs are cleared first, so any failure leaves null and 0 in them.
    MenuRef m = nullptr;
    int i = 0;
    if (outMenu)
        *outMenu = nullptr;
    if (outItem)
        *outItem = 0;
    if (!GetMenuRec(menu))
        return kErrTargetGone;
    // n < 1 is refused up front because FindIn's countdown could never reach zero.
    if (n < 1 || !FindIn(menu, command, n, &m, &i, 0))
        return kErrParamNotFound;
    if (outMenu)
        *outMenu = m;
    if (outItem)
        *outItem = i;
    return kNoErr;
}

Status SetMenuItemText(MenuRef menu, int item, const Text& text)
{
    MenuItem* it = GetItem(menu, item);
    if (!it)
        return kErrBadArgument;
    it->text = text.IsNull() ? Text::FromUnits(u"") : text;
    NoteChanged();
    return kNoErr;
}

Text GetMenuItemText(MenuRef menu, int item)
{
    MenuItem* it = GetItem(menu, item);
    return it ? it->text : Text();
}

Status EnableMenuItem(MenuRef menu, int item, bool enable)
{
    MenuItem* it = GetItem(menu, item);
    if (!it)
        return kErrBadArgument;
    it->enabled = enable;
    return kNoErr;
}

Status SetMenuItemHelpText(MenuRef menu, int item, const Text& help)
{
    MenuItem* it = GetItem(menu, item);
    if (!it)
        return kErrBadArgument;
    it->help = help;
    return kNoErr;
}

Text GetMenuItemHelpText(MenuRef menu, int item)
{
    MenuItem* it = GetItem(menu, item);
    return it ? it->help : Text();
}

bool IsMenuItemEnabled(MenuRef menu, int item)
{
    MenuItem* it = GetItem(menu, item);
    return it && it->enabled;
}

Status SetMenuItemMark(MenuRef menu, int item, char32_t mark)
{
    MenuItem* it = GetItem(menu, item);
    if (!it)
        return kErrBadArgument;
    it->mark = mark;
    return kNoErr;
}

char32_t GetMenuItemMark(MenuRef menu, int item)
{
    MenuItem* it = GetItem(menu, item);
    return it ? it->mark : 0;
}

Status ChangeMenuItemAttributes(MenuRef menu, int item, uint32_t set, uint32_t clear)
{
    MenuItem* it = GetItem(menu, item);
    if (!it)
        return kErrBadArgument;
    // Clearing comes before setting, so a bit named in both `set` and `clear` ends up set.
    it->attributes = (it->attributes & ~clear) | set;
    NoteChanged();
    return kNoErr;
}

uint32_t GetMenuItemAttributes(MenuRef menu, int item)
{
    MenuItem* it = GetItem(menu, item);
    return it ? it->attributes : 0;
}

Status SetMenuItemKey(MenuRef menu, int item, uint32_t key)
{
    MenuItem* it = GetItem(menu, item);
    if (!it)
        return kErrBadArgument;
    it->key = key;
    // Key and modifier changes bump only keyGeneration and schedule no menu bar refresh.
    ++Menus().keyGeneration;
    return kNoErr;
}

uint32_t GetMenuItemKey(MenuRef menu, int item)
{
    MenuItem* it = GetItem(menu, item);
    return it ? it->key : 0;
}

Status SetMenuItemModifiers(MenuRef menu, int item, uint32_t modifiers)
{
    MenuItem* it = GetItem(menu, item);
    if (!it)
        return kErrBadArgument;
    it->modifiers = modifiers;
    ++Menus().keyGeneration;
    return kNoErr;
}

uint32_t GetMenuItemModifiers(MenuRef menu, int item)
{
    MenuItem* it = GetItem(menu, item);
    return it ? it->modifiers : 0;
}

Status SetMenuItemKeyGlyph(MenuRef menu, int item, int32_t glyph)
{
    MenuItem* it = GetItem(menu, item);
    if (!it)
        return kErrBadArgument;
    it->glyph = glyph;
    return kNoErr;
}

int32_t GetMenuItemKeyGlyph(MenuRef menu, int item)
{
    MenuItem* it = GetItem(menu, item);
    return it ? it->glyph : 0;
}

Status SetMenuItemIcon(MenuRef menu, int item, IconRef icon)
{
    MenuItem* it = GetItem(menu, item);
    if (!it)
        return kErrBadArgument;
    // The new icon is acquired before the old one is released, so setting the item's current icon
    // again never lets its count reach zero. If the acquire fails, the item is left as it was.
    if (icon && AcquireIconRef(icon) != kNoErr)
        return kErrTargetGone;
    // Re-fetched because AcquireIconRef ran in between.
    it = GetItem(menu, item);
    if (it->icon)
        ReleaseIconRef(it->icon);
    it->icon = icon;
    return kNoErr;
}

IconRef GetMenuItemIcon(MenuRef menu, int item)
{
    MenuItem* it = GetItem(menu, item);
    return it ? it->icon : nullptr;
}

Status SetMenuItemSubmenu(MenuRef menu, int item, MenuRef submenu)
{
    if (!GetItem(menu, item))
        return kErrBadArgument;
    if (submenu) {
        // A menu may not hang below itself.
        if (Contains(submenu, menu, 0))
            return kErrBadArgument;
        // Retaining before releasing the old submenu keeps a re-set of the same submenu from
        // disposing of it.
        if (RetainMenu(submenu) != kNoErr)
            return kErrTargetGone;
    }
    MenuItem* it = GetItem(menu, item);
    MenuRef old = it->submenu;
    it->submenu = submenu;
    // The old submenu is released only after the item points at the new one, so whatever that
    // release reaches sees the new state.
    if (old)
        ReleaseMenu(old);
    NoteChanged();
    return kNoErr;
}

MenuRef GetMenuItemSubmenu(MenuRef menu, int item)
{
    MenuItem* it = GetItem(menu, item);
    return it ? it->submenu : nullptr;
}

} // namespace plat
