// Window toolbars over QToolBar.
#include "platform/controls/toolbar.h"

#include "platform/controls/control_qt.h"
#include "platform/controls/toolbar_p.h"
#include "platform/draw/icons_qt.h"
#include "platform/events/bridge_qt.h"
#include "platform/events/queue.h"
#include "platform/menus/menus_qt.h"
#include "platform/services/prefs.h"
#include "platform/services/resources.h"

#include <QAction>
#include <QLayout>
#include <QSizePolicy>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace plat {
namespace {

// Declared ahead for ItemRec's owner pointer.
struct ToolbarRec;

// One item, owned through its target. owner stays null until a toolbar adopts it; action is a
// QPointer, so it reads null once the QAction is deleted.
struct ItemRec {
    TargetRef target = nullptr;
    std::string identifier;
    Text label;
    Text help;
    // 0 means SendCommand sends nothing.
    uint32_t command = 0;
    IconRef icon = nullptr; // retained
    // kToolbarItemSelected shows as a checked action.
    uint32_t attributes = 0;
    bool enabled = true;
    ToolbarRec* owner = nullptr;
    QPointer<QAction> action;
    ViewRef view = nullptr; // the item's button while it shows
};

// One per toolbar target. While attached to a window it is the value for that window in
// WindowToolbars, and bar is its QToolBar.
struct ToolbarRec {
    TargetRef target = nullptr;
    std::string identifier;
    uint32_t attributes = 0;
    // domain and key name the pref that autosave reads and writes; CreateToolbar sets key to the
    // identifier.
    std::string domain = "toolbars";
    std::string key;
    WindowRef window = nullptr;
    QPointer<QToolBar> bar;
    QMetaObject::Connection barGone; // the bar's destroyed(), while it is ours
    std::vector<ItemRec*> items;
    // Set by Adopt. Build does nothing once it is true.
    bool built = false;
    ToolbarDisplayMode mode = ToolbarDisplayMode::IconAndLabel;
};

Qt::ToolButtonStyle StyleOf(ToolbarDisplayMode mode)
{
    switch (mode) {
    case ToolbarDisplayMode::IconOnly:
        return Qt::ToolButtonIconOnly;
    case ToolbarDisplayMode::LabelOnly:
        return Qt::ToolButtonTextOnly;
    // IconAndLabel and any other value show text under the icon.
    default:
        return Qt::ToolButtonTextUnderIcon;
    }
}

std::map<WindowRef, ToolbarRec*>& WindowToolbars()
{
    // Heap-allocated and never deleted, so no destructor of it runs at exit.
    static auto* map = new std::map<WindowRef, ToolbarRec*>;
    return *map;
}

template <class Rec>
Rec* RecOf(TargetRef target, TargetKind wanted)
{
    TargetKind kind{};
    // Null off the main thread, for a stale target, or for a target of another kind. The cast
    // relies on owners of each kind being set only by CreateToolbar or CreateToolbarItem.
    if (!IsMainThread() || !GetTargetKind(target, &kind) || kind != wanted)
        return nullptr;
    return static_cast<Rec*>(GetTargetOwner(target));
}

ToolbarRec* ToolbarFind(ToolbarRef toolbar)
{
    return RecOf<ToolbarRec>(reinterpret_cast<TargetRef>(toolbar), TargetKind::Toolbar);
}

ItemRec* ToolbarFind(ToolbarItemRef item)
{
    return RecOf<ItemRec>(reinterpret_cast<TargetRef>(item), TargetKind::ToolbarItem);
}

void DestroyItem(ItemRec* item)
{
    // Deleting the action removes it from the bar and drops its triggered connection.
    if (item->action)
        delete item->action;
    if (item->icon)
        ReleaseIconRef(item->icon);
    DestroyTarget(item->target);
    delete item;
}

bool IsStandard(const std::string& identifier)
{
    // rfind at position 0 is a prefix test: true when the identifier begins with
    // kToolbarIdentifierPrefix.
    return identifier.rfind(kToolbarIdentifierPrefix, 0) == 0;
}

// The customize item's label and command; the other standard items have
// none.
void DressStandardItem(ItemRec* item)
{
    if (item->identifier != kToolbarCustomizeIdentifier)
        return;
    // Only fields still null or 0 are filled, so values set by a handler stay.
    if (item->label.IsNull())
        item->label = Text::FromUtf8(toolbars::SheetText("PLATFORM_TOOLBAR_CUSTOMIZEITEM", "Customize").toStdString());
    if (item->help.IsNull())
        item->help = Text::FromUtf8(
            toolbars::SheetText("PLATFORM_TOOLBAR_CUSTOMIZE", "Customize Toolbar\u2026").toStdString());
    if (!item->command)
        item->command = kCommandCustomizeToolbar;
}

std::vector<std::string> AskIdentifiers(ToolbarRec* rec, uint32_t kind)
{
    // Handlers append to ids through the pointer parameter. The status is ignored, so an
    // unanswered event gives an empty list.
    std::vector<std::string> ids;
    EventPtr e = Event::Create(kEventClassToolbar, kind);
    std::vector<std::string>* list = &ids;
    e->Set(kParamMutableArray, kTypeIdentifierList, list);
    SendEvent(*e, rec->target);
    return ids;
}

// The item of an identifier: the handlers' one, else a standard item.
ItemRec* MakeItem(ToolbarRec* rec, const std::string& identifier)
{
    EventPtr e = Event::Create(kEventClassToolbar, kEventToolbarCreateItemWithIdentifier);
    e->SetParam(kParamToolbarItemIdentifier, kTypeUTF8, identifier.data(), identifier.size());
    ToolbarItemRef made = nullptr;
    // The item parameter is read only when a handler answered with kNoErr.
    if (SendEvent(*e, rec->target) == kNoErr)
        e->Get(kParamToolbarItem, kTypeToolbarItem, &made);
    ItemRec* item = ToolbarFind(made);
    // An item that already belongs to a toolbar is refused, so no item sits in two toolbars.
    if (item && item->owner)
        item = nullptr; // another toolbar's
    if (!item && IsStandard(identifier))
        item = ToolbarFind(CreateToolbarItem(identifier));
    // Standard items are dressed whether a handler or CreateToolbarItem made them.
    if (item && IsStandard(identifier))
        DressStandardItem(item);
    return item;
}

void SendCommand(ItemRec* item)
{
    ToolbarRec* rec = item->owner;
    // Requires an attached owner and a non-zero command. The source is the button's view, which
    // may be null.
    if (!rec || !rec->window || !item->command)
        return;
    CommandRecord cmd;
    cmd.attributes = kCommandFromControl;
    cmd.commandId = item->command;
    cmd.source = reinterpret_cast<uintptr_t>(item->view);
    EventPtr e = Event::Create(kEventClassCommand, kEventCommandProcess);
    e->Set(kParamDirectObject, kTypeCommand, cmd);
    if (TargetRef target = WindowTarget(rec->window))
        SendEvent(*e, target);
}

void ShowItem(ItemRec* item)
{
    QAction* a = item->action;
    // Items not yet rendered, or whose action is gone, show nothing.
    if (!a)
        return;
    // A null label shows as empty text; an item with no icon of its own gets StandardIcon of its
    // identifier.
    a->setText(controls::QStr(item->label.IsNull() ? Text::FromUnits(u"") : item->label));
    a->setToolTip(item->help.IsNull() ? QString() : controls::QStr(item->help));
    a->setIcon(item->icon ? QIconOf(item->icon) : toolbars::StandardIcon(item->identifier));
    a->setEnabled(item->enabled);
    a->setCheckable(item->attributes & kToolbarItemSelected);
    a->setChecked(item->attributes & kToolbarItemSelected);
}

// Puts the items into the bar.
void Render(ToolbarRec* rec)
{
    if (!rec->bar)
        return;
    QToolBar* bar = rec->bar;
    // The bar is emptied and rebuilt from rec->items in order, so every call reflects the current
    // list.
    bar->clear();
    for (ItemRec* item : rec->items) {
        if (item->identifier == kToolbarSeparatorIdentifier) {
            item->action = bar->addSeparator();
            continue;
        }
        if (item->identifier == kToolbarSpaceIdentifier || item->identifier == kToolbarFlexibleSpaceIdentifier) {
            auto* space = new QWidget(bar);
            // A space is a fixed 16 pixels wide; a flexible space expands to take the spare width.
            if (item->identifier == kToolbarSpaceIdentifier)
                space->setFixedWidth(16);
            else
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            item->action = bar->addWidget(space);
            continue;
        }
        QAction* a = bar->addAction(QString());
        item->action = a;
        ShowItem(item);
        // The button is a view of the window, the source of its commands.
        item->view = nullptr;
        // The view is reset first, so an item whose button or root view is missing has none.
        QWidget* button = bar->widgetForAction(a);
        ViewRef root = WindowRootView(rec->window);
        if (button && root)
            item->view = bridge::RegisterView(button, ViewTarget(root), ViewId{kViewKindToolbarItem, 0},
                                              kViewKindToolbarItem);
        // The connection's context is the action, so it ends when DestroyItem deletes the action
        // and the captured item pointer is not used afterwards.
        QObject::connect(a, &QAction::triggered, a, [item] {
            // The program decides what is pressed, not the click.
            ShowItem(item);
            // The customize item opens customization instead of sending a command.
            if (item->identifier == kToolbarCustomizeIdentifier && item->owner)
                ShowToolbarCustomization(reinterpret_cast<ToolbarRef>(item->owner->target));
            else
                SendCommand(item);
        });
    }
}

// All current items are destroyed first. Identifiers that neither a handler nor the standard set
// can make are skipped, and a repeated identifier gets an item of its own each time. Render does
// nothing while there is no bar.
void Adopt(ToolbarRec* rec, const std::vector<std::string>& identifiers)
{
    for (ItemRec* item : rec->items)
        DestroyItem(item);
    rec->items.clear();
    for (const std::string& id : identifiers) {
        if (ItemRec* item = MakeItem(rec, id)) {
            item->owner = rec;
            rec->items.push_back(item);
        }
    }
    rec->built = true;
    Render(rec);
}

std::vector<std::string> SavedIdentifiers(ToolbarRec* rec, bool* found)
{
    *found = false;
    std::vector<std::string> ids;
    // Only toolbars with kToolbarAutoSavesConfig read a saved configuration.
    if (!(rec->attributes & kToolbarAutoSavesConfig))
        return ids;
    std::optional<PrefValue> v = GetPref(rec->domain, rec->key, PrefScope::CurrentUser);
    const Text* text = v ? std::get_if<Text>(&*v) : nullptr;
    std::string utf8;
    // found turns true only for a pref that is Text convertible to UTF-8. A saved empty list
    // therefore gives an empty toolbar rather than the defaults.
    if (!text || !text->ToUtf8(utf8))
        return ids;
    *found = true;
    size_t start = 0;
    while (start < utf8.size()) {
        size_t end = utf8.find('\n', start);
        if (end == std::string::npos)
            end = utf8.size();
        // Lines are split on newlines and empty ones skipped: "a\n\nb\n" gives a, b.
        if (end > start)
            ids.push_back(utf8.substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

void Build(ToolbarRec* rec)
{
    if (rec->built)
        return;
    bool saved = false;
    std::vector<std::string> ids = SavedIdentifiers(rec, &saved);
    // A saved configuration wins over the handlers' defaults.
    if (!saved)
        ids = AskIdentifiers(rec, kEventToolbarGetDefaultIdentifiers);
    Adopt(rec, ids);
}

// The toolbar's context menu: "Customize Toolbar...".
void OfferContextMenu(TargetRef target, QPoint at)
{
    ToolbarRec* rec = RecOf<ToolbarRec>(target, TargetKind::Toolbar);
    // Offered only for configurable toolbars attached to a window.
    if (!rec || !rec->bar || !rec->window || !(rec->attributes & kToolbarIsConfigurable))
        return;
    MenuRef menu = CreateMenu();
    if (!menu)
        return;
    const QString text = toolbars::SheetText("PLATFORM_TOOLBAR_CUSTOMIZE", "Customize Toolbar\u2026");
    // The menu has a single item, so the check below looks for item 1.
    InsertMenuItem(menu, 0, Text::FromUtf8(text.toStdString()), 0, kCommandCustomizeToolbar);
    const QPoint global = rec->bar->mapToGlobal(at);
    MenuRef chosen = nullptr;
    int item = 0;
    menus::TrackPopUpMenu(menu, rec->window, PointI{global.x(), global.y()}, &chosen, &item);
    ReleaseMenu(menu);
    // The menu's loop may have seen the toolbar go.
    if (chosen && item == 1 && RecOf<ToolbarRec>(target, TargetKind::Toolbar))
        ShowToolbarCustomization(reinterpret_cast<ToolbarRef>(target));
}

void Detach(ToolbarRec* rec)
{
    if (rec->window)
        WindowToolbars().erase(rec->window);
    rec->window = nullptr;
    // The destroyed handler is disconnected before the bar is deleted, so dropping this bar does
    // not Destroy the record. The items are kept.
    QObject::disconnect(rec->barGone);
    if (rec->bar) {
        QToolBar* bar = rec->bar;
        rec->bar = nullptr;
        bar->deleteLater();
    }
}

void Destroy(ToolbarRec* rec)
{
    Detach(rec);
    for (ItemRec* item : rec->items)
        DestroyItem(item);
    DestroyTarget(rec->target);
    delete rec;
}

} // namespace

ToolbarRef CreateToolbar(std::string_view identifier, uint32_t attributes)
{
    if (!CheckMainThread("CreateToolbar"))
        return nullptr;
    TargetRef target = CreateTarget(TargetKind::Toolbar);
    if (!target)
        return nullptr;
    auto* rec = new ToolbarRec;
    rec->target = target;
    rec->identifier = std::string(identifier);
    // The autosave key defaults to the identifier, under domain "toolbars". Items are made later,
    // when the toolbar is shown or its items are asked for.
    rec->key = rec->identifier;
    rec->attributes = attributes;
    SetTargetOwner(target, rec);
    return reinterpret_cast<ToolbarRef>(target);
}

Status DisposeToolbar(ToolbarRef toolbar)
{
    ToolbarRec* rec = ToolbarFind(toolbar);
    if (!rec)
        return kErrTargetGone;
    // An attached toolbar belongs to its window and goes with it, so disposing it here does
    // nothing.
    if (rec->window)
        return kNoErr; // the window's now
    Destroy(rec);
    return kNoErr;
}

bool IsValidToolbar(ToolbarRef toolbar)
{
    return ToolbarFind(toolbar) != nullptr;
}

TargetRef ToolbarTarget(ToolbarRef toolbar)
{
    ToolbarRec* rec = ToolbarFind(toolbar);
    return rec ? rec->target : nullptr;
}

std::string GetToolbarIdentifier(ToolbarRef toolbar)
{
    ToolbarRec* rec = ToolbarFind(toolbar);
    return rec ? rec->identifier : std::string();
}

Status SetToolbarAutosave(ToolbarRef toolbar, std::string_view domain, std::string_view key)
{
    ToolbarRec* rec = ToolbarFind(toolbar);
    if (!rec)
        return kErrTargetGone;
    if (domain.empty() || key.empty())
        return kErrBadArgument;
    rec->domain = std::string(domain);
    rec->key = std::string(key);
    return kNoErr;
}

Status SetToolbarDisplayMode(ToolbarRef toolbar, ToolbarDisplayMode mode)
{
    ToolbarRec* rec = ToolbarFind(toolbar);
    if (!rec)
        return kErrTargetGone;
    rec->mode = mode;
    // The mode is kept while there is no bar and applied when one is made.
    if (rec->bar)
        rec->bar->setToolButtonStyle(StyleOf(mode));
    return kNoErr;
}

ToolbarDisplayMode GetToolbarDisplayMode(ToolbarRef toolbar)
{
    ToolbarRec* rec = ToolbarFind(toolbar);
    return rec ? rec->mode : ToolbarDisplayMode::IconAndLabel;
}

Status SetWindowToolbar(WindowRef window, ToolbarRef toolbar)
{
    if (!CheckMainThread("SetWindowToolbar"))
        return kErrWrongThread;
    QWidget* top = bridge::WidgetOfWindow(window);
    if (!top)
        return kErrTargetGone;
    ToolbarRec* rec = toolbar ? ToolbarFind(toolbar) : nullptr;
    if (toolbar && !rec)
        return kErrTargetGone;
    auto& map = WindowToolbars();
    auto it = map.find(window);
    if (it != map.end()) {
        // Setting the same toolbar again changes nothing. Another toolbar already on the window is
        // destroyed, and its Detach erases the map entry.
        if (it->second == rec)
            return kNoErr;
        Destroy(it->second);
    }
    // A null toolbar only removes the current one.
    if (!rec)
        return kNoErr;
    // The toolbar first leaves any window it was on, then gets a new bar that stays hidden until
    // ShowHideWindowToolbar shows it.
    Detach(rec);
    rec->window = window;
    rec->bar = new QToolBar(top);
    // The buttons' help shows whether or not the window is the active one (a
    // window under the pointer often is not, on X11); Qt asks the window.
    top->setAttribute(Qt::WA_AlwaysShowToolTips);
    rec->bar->setMovable(false);
    rec->bar->setToolButtonStyle(StyleOf(rec->mode));
    rec->bar->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(rec->bar, &QWidget::customContextMenuRequested, rec->bar,
                     [target = rec->target](const QPoint& at) { OfferContextMenu(target, at); });
    rec->bar->hide();
    // The toolbar goes with its window. A bar it leaves is disconnected
    // first, so this is always the current bar. (A widget's guards still
    // point to it while it tells that it is destroyed, but it is no toolbar
    // any more then: only clear them.)
    rec->barGone = QObject::connect(rec->bar, &QObject::destroyed, [target = rec->target] {
        // The record is looked up by target, so a toolbar already destroyed is skipped.
        if (!IsMainThread())
            return;
        auto* r = RecOf<ToolbarRec>(target, TargetKind::Toolbar);
        if (r) {
            r->bar = nullptr;
            r->window = nullptr;
            // r->window was just cleared, so the map entry is found by value. Destroy then finds
            // no window or bar to detach.
            for (auto i = WindowToolbars().begin(); i != WindowToolbars().end(); ++i)
                if (i->second == r) {
                    WindowToolbars().erase(i);
                    break;
                }
            Destroy(r);
        }
    });
    // The bar goes to the top only when the window's layout is a QVBoxLayout.
    if (auto* layout = qobject_cast<QVBoxLayout*>(top->layout()))
        layout->insertWidget(0, rec->bar);
    map[window] = rec;
    // An already built toolbar is rendered into its new bar at once.
    if (rec->built)
        Render(rec);
    return kNoErr;
}

ToolbarRef GetWindowToolbar(WindowRef window)
{
    if (!IsMainThread())
        return nullptr;
    auto it = WindowToolbars().find(window);
    return it == WindowToolbars().end() ? nullptr : reinterpret_cast<ToolbarRef>(it->second->target);
}

Status ShowHideWindowToolbar(WindowRef window, bool show, bool)
{
    if (!CheckMainThread("ShowHideWindowToolbar"))
        return kErrWrongThread;
    auto it = WindowToolbars().find(window);
    // kErrParamNotFound when the window has no toolbar; the third argument is not used.
    if (it == WindowToolbars().end() || !it->second->bar)
        return kErrParamNotFound;
    // Showing makes the items first.
    if (show)
        Build(it->second);
    it->second->bar->setVisible(show);
    return kNoErr;
}

bool IsWindowToolbarVisible(WindowRef window)
{
    if (!IsMainThread())
        return false;
    auto it = WindowToolbars().find(window);
    return it != WindowToolbars().end() && it->second->bar && !it->second->bar->isHidden();
}

std::vector<ToolbarItemRef> CopyToolbarItems(ToolbarRef toolbar)
{
    ToolbarRec* rec = ToolbarFind(toolbar);
    if (!rec)
        return {};
    // Asking for the items makes them, even before the toolbar is shown.
    Build(rec);
    std::vector<ToolbarItemRef> out;
    for (ItemRec* item : rec->items)
        out.push_back(reinterpret_cast<ToolbarItemRef>(item->target));
    return out;
}

std::vector<std::string> GetToolbarIdentifiers(ToolbarRef toolbar)
{
    std::vector<std::string> out;
    for (ToolbarItemRef item : CopyToolbarItems(toolbar))
        out.push_back(GetToolbarItemIdentifier(item));
    return out;
}

std::vector<std::string> GetToolbarAllowedIdentifiers(ToolbarRef toolbar)
{
    ToolbarRec* rec = ToolbarFind(toolbar);
    return rec ? AskIdentifiers(rec, kEventToolbarGetAllowedIdentifiers) : std::vector<std::string>();
}

Status SetToolbarIdentifiers(ToolbarRef toolbar, const std::vector<std::string>& identifiers)
{
    ToolbarRec* rec = ToolbarFind(toolbar);
    if (!rec)
        return kErrTargetGone;
    // Identifiers the handlers do not allow are dropped, keeping order and repeats. Allowed {a, b}
    // with given {b, x, a, b} gives {b, a, b}.
    const std::vector<std::string> allowed = AskIdentifiers(rec, kEventToolbarGetAllowedIdentifiers);
    std::vector<std::string> ids;
    for (const std::string& id : identifiers)
        if (std::find(allowed.begin(), allowed.end(), id) != allowed.end())
            ids.push_back(id);
    Adopt(rec, ids);
    if (!(rec->attributes & kToolbarAutoSavesConfig))
        return kNoErr;
    // The other windows' toolbars of the same configuration follow (each
    // keeps what its own handlers allow).
    std::vector<TargetRef> others;
    for (const auto& [window, other] : WindowToolbars())
        if (other != rec && other->built && (other->attributes & kToolbarAutoSavesConfig) &&
            other->domain == rec->domain && other->key == rec->key)
            others.push_back(other->target);
    for (TargetRef target : others)
        if (ToolbarRec* other = RecOf<ToolbarRec>(target, TargetKind::Toolbar)) {
            const std::vector<std::string> theirs = AskIdentifiers(other, kEventToolbarGetAllowedIdentifiers);
            std::vector<std::string> kept;
            for (const std::string& id : ids)
                if (std::find(theirs.begin(), theirs.end(), id) != theirs.end())
                    kept.push_back(id);
            Adopt(other, kept);
        }
    std::string text;
    // Each identifier is followed by a newline, the form SavedIdentifiers splits.
    for (const std::string& id : ids)
        text += id + "\n";
    // A failed store or sync gives kErrBadArgument, although the items have already changed.
    if (!SetPref(rec->domain, rec->key, Text::FromUtf8(text), PrefScope::CurrentUser) ||
        !SynchronizePrefs(rec->domain, PrefScope::CurrentUser))
        return kErrBadArgument;
    return kNoErr;
}

// The attributes argument is not used.
ToolbarItemRef CreateToolbarItem(std::string_view identifier, uint32_t)
{
    if (!CheckMainThread("CreateToolbarItem"))
        return nullptr;
    TargetRef target = CreateTarget(TargetKind::ToolbarItem);
    if (!target)
        return nullptr;
    auto* item = new ItemRec;
    item->target = target;
    item->identifier = std::string(identifier);
    SetTargetOwner(target, item);
    // If no toolbar has adopted the item by the time the posted task runs, the item is destroyed.
    // An item made for a handler's answer but never adopted does not stay alive.
    PostTask([target] {
        ItemRec* left = RecOf<ItemRec>(target, TargetKind::ToolbarItem);
        if (left && !left->owner)
            DestroyItem(left);
    });
    return reinterpret_cast<ToolbarItemRef>(target);
}

bool IsValidToolbarItem(ToolbarItemRef item)
{
    return ToolbarFind(item) != nullptr;
}

std::string GetToolbarItemIdentifier(ToolbarItemRef item)
{
    ItemRec* rec = ToolbarFind(item);
    return rec ? rec->identifier : std::string();
}

// Declares rec in the caller and returns kErrTargetGone when the item is stale.
#define ITEM_OR_RETURN(item)                                                                                          \
    ItemRec* rec = ToolbarFind(item);                                                                                        \
    if (!rec)                                                                                                         \
    return kErrTargetGone

Status SetToolbarItemLabel(ToolbarItemRef item, const Text& label)
{
    ITEM_OR_RETURN(item);
    rec->label = label;
    ShowItem(rec);
    return kNoErr;
}

Text GetToolbarItemLabel(ToolbarItemRef item)
{
    ItemRec* rec = ToolbarFind(item);
    return rec ? rec->label : Text();
}

Status SetToolbarItemHelpText(ToolbarItemRef item, const Text& help)
{
    ITEM_OR_RETURN(item);
    rec->help = help;
    ShowItem(rec);
    return kNoErr;
}

Text GetToolbarItemHelpText(ToolbarItemRef item)
{
    ItemRec* rec = ToolbarFind(item);
    return rec ? rec->help : Text();
}

Status SetToolbarItemCommand(ToolbarItemRef item, uint32_t command)
{
    ITEM_OR_RETURN(item);
    rec->command = command;
    return kNoErr;
}

uint32_t GetToolbarItemCommand(ToolbarItemRef item)
{
    ItemRec* rec = ToolbarFind(item);
    return rec ? rec->command : 0;
}

Status SetToolbarItemIcon(ToolbarItemRef item, IconRef icon)
{
    ITEM_OR_RETURN(item);
    // The new icon is acquired before the old one is released, so setting the same icon again
    // keeps it alive.
    if (icon && AcquireIconRef(icon) != kNoErr)
        return kErrBadArgument;
    if (rec->icon)
        ReleaseIconRef(rec->icon);
    rec->icon = icon;
    ShowItem(rec);
    return kNoErr;
}

Status ChangeToolbarItemAttributes(ToolbarItemRef item, uint32_t set, uint32_t clear)
{
    ITEM_OR_RETURN(item);
    // Bits in both set and clear end up cleared: with set 3 and clear 1, only bit 2 is added.
    rec->attributes = (rec->attributes | set) & ~clear;
    ShowItem(rec);
    return kNoErr;
}

uint32_t GetToolbarItemAttributes(ToolbarItemRef item)
{
    ItemRec* rec = ToolbarFind(item);
    return rec ? rec->attributes : 0;
}

Status EnableToolbarItem(ToolbarItemRef item, bool enable)
{
    ITEM_OR_RETURN(item);
    rec->enabled = enable;
    ShowItem(rec);
    return kNoErr;
}

bool IsToolbarItemEnabled(ToolbarItemRef item)
{
    ItemRec* rec = ToolbarFind(item);
    return rec && rec->enabled;
}

RectI GetToolbarItemFrame(ToolbarItemRef item)
{
    ItemRec* rec = ToolbarFind(item);
    // An empty rect unless the item shows on a visible bar of its toolbar.
    if (!rec || !rec->owner || !rec->owner->bar || !rec->action || rec->owner->bar->isHidden())
        return RectI{};
    QWidget* w = rec->owner->bar->widgetForAction(rec->action);
    if (!w || !w->isVisible())
        return RectI{};
    const QRect r(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    // Window coordinates, with right and bottom exclusive: QRect's right() is left + width - 1, so
    // a button at 10 that is 32 wide gives right 42.
    return RectI{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

namespace toolbars {

bool IsStandardIdentifier(const std::string& identifier)
{
    return IsStandard(identifier);
}

std::vector<std::string> DefaultIdentifiers(ToolbarRef toolbar)
{
    ToolbarRec* rec = ToolbarFind(toolbar);
    return rec ? AskIdentifiers(rec, kEventToolbarGetDefaultIdentifiers) : std::vector<std::string>();
}

WindowRef WindowOfToolbar(ToolbarRef toolbar)
{
    ToolbarRec* rec = ToolbarFind(toolbar);
    return rec ? rec->window : nullptr;
}

std::vector<Entry> Describe(ToolbarRef toolbar, const std::vector<std::string>& identifiers)
{
    std::vector<Entry> out;
    const TargetRef target = ToolbarTarget(toolbar);
    for (const std::string& id : identifiers) {
        // The record is looked up again on every pass, because MakeItem runs handlers that may
        // destroy the toolbar.
        ToolbarRec* rec = RecOf<ToolbarRec>(target, TargetKind::Toolbar);
        if (!rec)
            break; // a handler made away with it
        Entry e;
        e.identifier = id;
        if (id == kToolbarSeparatorIdentifier || id == kToolbarSpaceIdentifier ||
            id == kToolbarFlexibleSpaceIdentifier) {
            // Separators and spaces may be used more than once and get the sheet's labels.
            e.repeatable = true;
            e.icon = StandardIcon(id);
            e.label = id == kToolbarSeparatorIdentifier ? SheetText("PLATFORM_TOOLBAR_SEPARATOR", "Separator")
                      : id == kToolbarSpaceIdentifier   ? SheetText("PLATFORM_TOOLBAR_SPACE", "Space")
                                                        : SheetText("PLATFORM_TOOLBAR_FLEXSPACE", "Flexible Space");
            out.push_back(std::move(e));
            continue;
        }
        // Made as the toolbar would make it, read and let go.
        ItemRec* item = MakeItem(rec, id);
        if (!item)
            continue;
        std::string text;
        if (!item->label.IsNull() && item->label.ToUtf8(text) && !text.empty())
            e.label = QString::fromStdString(text);
        else
            e.label = QString::fromStdString(id);
        text.clear();
        if (!item->help.IsNull() && item->help.ToUtf8(text))
            e.help = QString::fromStdString(text);
        e.icon = item->icon ? QIconOf(item->icon) : StandardIcon(id);
        // Items made just for this description are destroyed; an item already in a toolbar stays.
        if (!item->owner)
            DestroyItem(item);
        out.push_back(std::move(e));
    }
    return out;
}

QString SheetText(const char* id, const char* fallback)
{
    const std::optional<std::string> text = StringFromResource(id, "Layouts");
    // The fallback is used when the resource is missing, empty, or just its own id.
    if (!text || text->empty() || *text == id)
        return QString::fromUtf8(fallback);
    return QString::fromStdString(*text);
}

} // namespace toolbars

} // namespace plat
