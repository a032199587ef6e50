// Making windows, controls, menus and menu bars from a nib.
#include "platform/nibs/nib.h"

#include "platform/controls/popups.h"
#include "platform/controls/tabs.h"

#include "platform/events/queue.h"
#include "platform/services/folders.h"
#include "platform/services/resources.h"

#include <cstdio>
#include <map>
#include <optional>
#include <thread>

namespace plat {
namespace {

struct NibRec {
    NibIndex index;
};

struct NibRegistry {
    std::map<uintptr_t, NibRec> nibs;
    uintptr_t next = 0;
    NibRef main = nullptr;
    std::vector<std::string> mainFolders;
};

NibRegistry& Nibs()
{
    // The registry is allocated once and never freed, so it stays usable for any call made while
    // other statics are being destroyed.
    static auto* registry = new NibRegistry;
    return *registry;
}

NibRec* NibFind(NibRef nib)
{
    auto& nibs = Nibs().nibs;
    // A NibRef is only the registry id cast to a pointer, so a closed or unknown ref finds nothing
    // here instead of pointing at freed memory.
    auto it = nibs.find(reinterpret_cast<uintptr_t>(nib));
    return it == nibs.end() ? nullptr : &it->second;
}

// The errors of the entries parsed by the last lookups.
void Report(NibIndex& index)
{
    // TakeErrors empties the index's list, so each parse error is printed once, by whichever
    // lookup parsed the entry.
    for (const std::string& e : index.TakeErrors())
        std::fprintf(stderr, "plat: layout %s\n", e.c_str());
}

// The text of a layout entry in the current language.
Text Resolve(const std::string& text)
{
    // When the entry holds a string id, the id is looked up in the Layouts table, and the id
    // itself is shown if the table lacks it.
    const std::string id = NibTextValue(text);
    if (!id.empty())
        return Text::FromUtf8(StringFromResource(id, "Layouts").value_or(id));
    // A leading '@' is dropped, so "@Save" shows "Save". A lone "@" is kept as it is, because the
    // size must be above 1.
    if (text.size() > 1 && text[0] == '@')
        return Text::FromUtf8(std::string_view(text).substr(1));
    return Text::FromUtf8(text);
}

ViewRef CreateOne(const NibControl& c, ViewRef parent)
{
    // User panes and placards are built without a ControlSpec, so of the nib's flags only hidden
    // and disabled reach them.
    if (c.kind == kViewKindUserPane || c.kind == kControlKindPlacard) {
        ViewRef pane = CreateUserPane(parent, c.frame, c.id, c.kind);
        // Panes take the flags that mean something for any view.
        if (pane && (c.flags & kControlFlagHidden))
            SetViewVisible(pane, false);
        if (pane && (c.flags & kControlFlagDisabled))
            SetViewEnabled(pane, false);
        return pane;
    }
    ControlSpec spec;
    spec.kind = c.kind;
    spec.id = c.id;
    spec.frame = c.frame;
    spec.title = Resolve(c.title);
    spec.value = c.value;
    spec.minimum = c.minimum;
    spec.maximum = c.maximum;
    spec.viewSize = c.viewSize;
    spec.increment = c.increment;
    spec.flags = c.flags;
    if (c.icon)
        spec.icon = GetIconRef(kNibCreator, c.icon);
    ViewRef view = CreateControl(parent, spec);
    // The icon is released right after creation, matching the GetIconRef above.
    if (spec.icon)
        ReleaseIconRef(spec.icon);
    return view;
}

// The items of pop-ups, combo boxes and tab controls.
void FillItems(const NibControl& c, ViewRef view)
{
    const int count = static_cast<int>(c.items.size());
    if (c.kind == kControlKindPopupButton || c.kind == kControlKindPopupGroupBox) {
        MenuRef menu = GetControlMenu(view);
        // A pop-up with no item list in the nib gets "Item 1" to "Item 3" and a property that
        // marks those items as placeholders.
        if (!c.hasItems) {
            for (int i = 1; i <= 3; ++i)
                InsertMenuItem(menu, i - 1, Text::FromUtf8("Item " + std::to_string(i)), 0, 0);
            const uintptr_t one = 1;
            SetViewProperty(view, kNibCreator, kNibPlaceholderItems, &one, sizeof one);
        }
        for (int i = 0; i < count; ++i)
            InsertMenuItem(menu, i, Resolve(c.items[static_cast<size_t>(i)]), 0, 0);
        // The maximum is raised to the menu's item count, and a zero value becomes 1. With the
        // three placeholders, for example, the maximum is at least 3 and item 1 is chosen.
        const int n = CountMenuItems(menu);
        if (GetViewMaximum(view) < n)
            SetViewMaximum(view, n);
        if (GetViewValue(view) == 0 && n > 0)
            SetViewValue(view, 1);
    } else if (c.kind == kControlKindComboBox) {
        for (const std::string& item : c.items)
            ComboBoxAppendItem(view, Resolve(item));
    } else if (c.kind == kControlKindTabs && c.hasItems) {
        // Tab labels and values are 1-based: tab i+1 gets item i.
        SetViewMaximum(view, count);
        for (int i = 0; i < count; ++i)
            SetTabLabel(view, i + 1, Resolve(c.items[static_cast<size_t>(i)]));
        if (GetViewValue(view) == 0 && count > 0)
            SetViewValue(view, 1);
    }
}

// Declared ahead because BuildNamed and BuildMenu call each other.
MenuRef BuildMenu(NibIndex& index, const NibMenu& m, int depth);

MenuRef BuildNamed(NibIndex& index, const std::string& name, int depth)
{
    const NibMenu* menu = index.Menu(name);
    // Reported right after the lookup, so errors from parsing this menu on demand are printed now.
    Report(index);
    return menu ? BuildMenu(index, *menu, depth) : nullptr;
}

MenuRef BuildMenu(NibIndex& index, const NibMenu& m, int depth)
{
    // A menu that names itself (directly or not) would never end.
    if (depth > 16)
        return nullptr;
    MenuRef menu = CreateMenu(Resolve(m.title));
    if (!menu)
        return nullptr;
    // n is the number of items inserted so far. An item is inserted after position n, then
    // addressed as item n+1 by the setters. For example, the first item goes in at 0 and is set up
    // as item 1.
    int n = 0;
    for (const NibMenuItem& item : m.items) {
        if (item.separator) {
            InsertMenuItem(menu, n++, Text(), kMenuItemAttrSeparator, 0);
            continue;
        }
        InsertMenuItem(menu, n, Resolve(item.text), item.virtualKey ? kMenuItemAttrUseVirtualKey : 0, item.command);
        ++n;
        if (item.key) {
            SetMenuItemKey(menu, n, item.key);
            SetMenuItemModifiers(menu, n, item.modifiers);
        }
        EnableMenuItem(menu, n, item.enabled);
        if (item.checked)
            SetMenuItemMark(menu, n, kMenuCheckMark);
        // An inline submenu wins over a named one. The local reference is dropped once the submenu
        // is attached.
        MenuRef sub = item.submenu ? BuildMenu(index, *item.submenu, depth + 1)
                                   : item.submenuName.empty() ? nullptr
                                                              : BuildNamed(index, item.submenuName, depth + 1);
        if (sub) {
            SetMenuItemSubmenu(menu, n, sub);
            ReleaseMenu(sub);
        }
    }
    return menu;
}

// Errors are reported even for an empty index, which is not stored and gives nullptr. Ids are
// incremented before use, so the first stored nib gets id 1 and a stored nib's ref is not null.
NibRef Register(NibIndex index)
{
    Report(index);
    if (index.Empty())
        return nullptr;
    NibRegistry& r = Nibs();
    const uintptr_t id = ++r.next;
    r.nibs[id].index = std::move(index);
    return reinterpret_cast<NibRef>(id);
}

NibRef OpenFolders(const std::vector<std::string>& folders)
{
    if (!CheckMainThread("OpenNib"))
        return nullptr;
    // The entries are parsed as they are asked for: the first window needs
    // few of them.
    return Register(NibIndex::FromFolders(folders));
}

// The main nib's index read ahead (BeginMainNibRead), and then the string
// tables its texts and the start's are looked up in. The worker writes
// only `index` (and the resources' own table cache), which is read after it
// was joined; the folders are set before it starts.
struct AheadRead {
    std::thread worker;
    // The thread that started the read. Only that thread may take its result.
    std::thread::id owner;
    // Only the resources nibs folder; TakeAhead compares this list with the one OpenMainNib asks
    // for.
    std::vector<std::string> folders;
    std::vector<std::string> tables; // the string tables' folders
    NibIndex index;
    // Destroying a std::thread that is still joinable calls std::terminate, so a read never taken
    // is waited for here.
    ~AheadRead()
    {
        if (worker.joinable())
            worker.join();
    }
};

AheadRead& Ahead()
{
    static AheadRead ahead;
    return ahead;
}

// The index read ahead for these folders, when there is one for the
// calling thread (the read is waited for); else nothing.
std::optional<NibIndex> TakeAhead(const std::vector<std::string>& folders)
{
    AheadRead& a = Ahead();
    // For any other thread, or when no read was started, nothing is taken and the worker is left
    // running.
    if (!a.worker.joinable() || std::this_thread::get_id() != a.owner)
        return std::nullopt;
    a.worker.join();
    a.owner = std::thread::id();
    // The index is moved out and replaced by a fresh one, so the static holds no stale entries.
    NibIndex index = std::move(a.index);
    a.index = NibIndex();
    // The read is dropped when the lists differ. After AddMainNibFolder, for example, OpenMainNib
    // asks for more folders than the one that was read ahead.
    if (a.folders != folders)
        return std::nullopt;
    return index;
}

} // namespace

NibRef OpenNib(const std::string& folder)
{
    return OpenFolders({folder});
}

NibRef OpenMainNib()
{
    NibRegistry& r = Nibs();
    // The cached ref is trusted only while it is still registered.
    if (r.main && NibFind(r.main))
        return r.main;
    // The resources nibs come first, then the added folders in the order they were added.
    std::vector<std::string> folders{ResourcesFolder() + "/nibs"};
    folders.insert(folders.end(), r.mainFolders.begin(), r.mainFolders.end());
    // Off the main thread the read-ahead is still consumed, but OpenFolders then refuses the call
    // too.
    if (std::optional<NibIndex> ahead = TakeAhead(folders); ahead && CheckMainThread("OpenNib"))
        r.main = Register(std::move(*ahead));
    else
        r.main = OpenFolders(folders);
    return r.main;
}

void BeginMainNibRead(std::vector<std::string> ahead)
{
    AheadRead& a = Ahead();
    // Nothing starts while an earlier read has not been taken (its thread stays joinable until
    // then) or once the main nib is open.
    if (a.worker.joinable() || Nibs().main)
        return;
    a.owner = std::this_thread::get_id();
    a.folders = {ResourcesFolder() + "/nibs"};
    a.tables = StringTableFolders();
    // The worker writes only a.index. The owner reads it after joining in TakeAhead.
    a.worker = std::thread([&a, ahead = std::move(ahead)] {
        a.index = NibIndex::FromFolders(a.folders);
        ReadStringTablesAhead(a.tables);
        // These names, and the menus they lead to, are parsed on the worker so the main thread
        // finds them ready.
        for (const std::string& name : ahead)
            a.index.ParseAhead(name);
    });
}

void AddMainNibFolder(const std::string& folder)
{
    // Only the next OpenMainNib that reads folders sees this; an already open main nib is returned
    // unchanged.
    if (CheckMainThread("AddMainNibFolder"))
        Nibs().mainFolders.push_back(folder);
}

void CloseNib(NibRef nib)
{
    if (!CheckMainThread("CloseNib"))
        return;
    NibRegistry& r = Nibs();
    // Erasing destroys the index, so pointers from GetNibModel and the Find functions for this nib
    // dangle afterwards.
    r.nibs.erase(reinterpret_cast<uintptr_t>(nib));
    if (nib == r.main)
        r.main = nullptr;
}

void CloseMainNib()
{
    if (NibRef main = Nibs().main)
        CloseNib(main);
}

const NibModel* GetNibModel(NibRef nib)
{
    NibRec* rec = IsMainThread() ? NibFind(nib) : nullptr;
    if (!rec)
        return nullptr;
    // All parses every entry and checks menu references. The pointer lives in the registry record
    // until CloseNib.
    const NibModel& model = rec->index.All();
    Report(rec->index);
    return &model;
}

const NibWindow* FindNibWindow(NibRef nib, std::string_view name)
{
    NibRec* rec = IsMainThread() ? NibFind(nib) : nullptr;
    if (!rec)
        return nullptr;
    const NibWindow* window = rec->index.Window(name);
    Report(rec->index);
    return window;
}

const NibMenuBar* FindNibMenuBar(NibRef nib, std::string_view name)
{
    NibRec* rec = IsMainThread() ? NibFind(nib) : nullptr;
    if (!rec)
        return nullptr;
    const NibMenuBar* bar = rec->index.MenuBar(name);
    Report(rec->index);
    return bar;
}

bool CreateNibControls(const std::vector<NibControl>& controls, ViewRef parent)
{
    // This becomes false if any control or descendant fails. A failed control's children are
    // skipped, but its siblings are still made.
    bool all = true;
    for (const NibControl& c : controls) {
        ViewRef view = CreateOne(c, parent);
        if (!view) {
            all = false;
            continue;
        }
        FillItems(c, view);
        for (const auto& [tag, value] : c.props) {
            // Each property is stored as one pointer-sized word.
            const auto word = static_cast<uintptr_t>(value);
            SetViewProperty(view, kNibCreator, tag, &word, sizeof word);
        }
        if (!c.children.empty() && !CreateNibControls(c.children, view))
            all = false;
    }
    return all;
}

Status CreateWindowFromNib(NibRef nib, std::string_view name, WindowRef* out)
{
    // Cleared first, so every failure path leaves *out null.
    if (out)
        *out = nullptr;
    if (!CheckMainThread("CreateWindowFromNib"))
        return kErrWrongThread;
    NibRec* rec = NibFind(nib);
    if (!rec)
        return kErrTargetGone;
    const NibWindow* found = rec->index.Window(name);
    Report(rec->index);
    if (!found)
        return kErrParamNotFound;
    const NibWindow& w = *found;
    WindowSpec spec;
    spec.windowClass = w.windowClass;
    // Windows not marked resizable get kWindowAttrNoResize, and no other attribute is set.
    spec.attributes = w.resizable ? 0 : kWindowAttrNoResize;
    spec.bounds = w.bounds;
    std::string title;
    Resolve(w.title).ToUtf8(title, '?');
    spec.title = title;
    WindowRef window = CreateWindow(spec);
    if (!window)
        return kErrBadArgument;
    // Controls that fail to build do not fail the window; it is returned with whatever was made.
    CreateNibControls(w.controls, WindowContentView(window));
    if (out)
        *out = window;
    return kNoErr;
}

Status CreateMenuFromNib(NibRef nib, std::string_view name, MenuRef* out)
{
    if (out)
        *out = nullptr;
    if (!CheckMainThread("CreateMenuFromNib"))
        return kErrWrongThread;
    NibRec* rec = NibFind(nib);
    if (!rec)
        return kErrTargetGone;
    const NibMenu* found = rec->index.Menu(name);
    Report(rec->index);
    if (!found)
        return kErrParamNotFound;
    MenuRef menu = BuildMenu(rec->index, *found, 0);
    if (!menu)
        return kErrBadArgument;
    if (out)
        *out = menu;
    else
        ReleaseMenu(menu);
    return kNoErr;
}

Status CreateMenuBarFromNib(NibRef nib, std::string_view name, MenuRef* out)
{
    if (out)
        *out = nullptr;
    if (!CheckMainThread("CreateMenuBarFromNib"))
        return kErrWrongThread;
    NibRec* rec = NibFind(nib);
    if (!rec)
        return kErrTargetGone;
    const NibMenuBar* found = rec->index.MenuBar(name);
    Report(rec->index);
    if (!found)
        return kErrParamNotFound;
    const NibMenuBar& bar = *found;
    // Each top-level menu becomes an item of this root menu, titled with the menu's own title. The
    // menus start at depth 1, so their nesting counts toward the limit of 16.
    MenuRef root = CreateMenu();
    if (!root)
        return kErrBadArgument;
    int n = 0;
    for (size_t i = 0; i < bar.menus.size(); ++i) {
        MenuRef sub = bar.menus[i] ? BuildMenu(rec->index, *bar.menus[i], 1) : BuildNamed(rec->index, bar.names[i], 1);
        // Menus that are missing or fail are skipped, so n counts only the menus inserted.
        if (!sub)
            continue;
        InsertMenuItem(root, n, GetMenuTitle(sub), 0, 0);
        // The item inserted after position n is item n+1. For example, the first menu is inserted
        // at 0 and attached to item 1.
        SetMenuItemSubmenu(root, ++n, sub);
        ReleaseMenu(sub);
    }
    if (out)
        *out = root;
    else
        ReleaseMenu(root);
    return kNoErr;
}

} // namespace plat
