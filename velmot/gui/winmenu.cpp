/*
 * Wraps a platform menu handle for the toolkit. A MENU owns its handle when it loaded it from the
 * layouts or created it empty, and then releases it on destruction. Otherwise it only borrows the
 * handle, from a window, from a handle or as a copy. Item calls go through Locate, which turns a
 * command id (possibly found in a submenu) or a 0-based top-level position into the holding menu
 * and a 1-based item number. Shortcut modifiers are translated between MENUMOD_* bits and platform
 * flags both ways, Popup passes the chosen command back through a window property, and the
 * TARVOAPP helpers add and remove the application's items in the Help menu.
 */
#include "velmot/gui/winmenu.h"

#include "velmot/core/logit.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/wstring.h"

#include "platform/events/application.h"

#include <strings.h>

#include <string>

namespace {

// Command is implied unless kMenuNoCommandModifier is set, so its absence sets that flag, and
// MENUMOD_TAKEN maps only alongside it. Example: SHIFT|TAKEN becomes Shift, NoCommand and
// MatchedWithoutCommand, while COMMAND|TAKEN drops TAKEN.
uint32_t ToPlatformModifiers(uint32_t modifiers)
{
    uint32_t m = 0;
    if (modifiers & MENUMOD_SHIFT)
        m |= plat::kMenuShiftModifier;
    if (modifiers & MENUMOD_OPTION)
        m |= plat::kMenuOptionModifier;
    if (modifiers & MENUMOD_CONTROL)
        m |= plat::kMenuControlModifier;
    if (!(modifiers & MENUMOD_COMMAND))
        m |= plat::kMenuNoCommandModifier;
    if ((modifiers & MENUMOD_TAKEN) && !(modifiers & MENUMOD_COMMAND))
        m |= plat::kMenuMatchedWithoutCommand;
    return m;
}

// Inverse of ToPlatformModifiers: a missing NoCommand flag reads as MENUMOD_COMMAND, so platform
// flags 0 give COMMAND.
uint32_t FromPlatformModifiers(uint32_t m)
{
    uint32_t modifiers = 0;
    if (m & plat::kMenuShiftModifier)
        modifiers |= MENUMOD_SHIFT;
    if (m & plat::kMenuOptionModifier)
        modifiers |= MENUMOD_OPTION;
    if (m & plat::kMenuControlModifier)
        modifiers |= MENUMOD_CONTROL;
    if (!(m & plat::kMenuNoCommandModifier))
        modifiers |= MENUMOD_COMMAND;
    if (m & plat::kMenuMatchedWithoutCommand)
        modifiers |= MENUMOD_TAKEN;
    return modifiers;
}

} // namespace

std::vector<uint32_t> MENU::ShortcutChords(uint32_t modifiers)
{
    std::vector<uint32_t> out;
    // Each chord the platform lists is mapped back to MENUMOD bits; MENUMOD_TAKEN never appears in
    // the result.
    for (uint32_t chord : plat::MenuShortcutChords(ToPlatformModifiers(modifiers))) {
        uint32_t m = 0;
        if (chord & plat::kModShift)
            m |= MENUMOD_SHIFT;
        if (chord & plat::kModOption)
            m |= MENUMOD_OPTION;
        if (chord & plat::kModControl)
            m |= MENUMOD_CONTROL;
        if (chord & plat::kModCommand)
            m |= MENUMOD_COMMAND;
        out.push_back(m);
    }
    return out;
}

MENU::MENU(char const* name, NIBBUNDLE bundle)
{
    LoadMenu(name, bundle);
}

// Borrows the window's menu; fOwned stays false, so this object never releases it.
MENU::MENU(DARWINDOW const& window) : fMenu(window.GetAssociatedMenu()), fWindow(window.GetWindow()) {}

MENU::MENU(plat::MenuRef menu) : fMenu(menu) {}

// Copies share the handle without ownership, so destroying a copy never releases the menu.
MENU::MENU(MENU const& other) : fMenu(other.fMenu), fWindow(other.fWindow) {}

MENU::~MENU()
{
    // Only owned menus are released here; borrowed ones stay with their owner.
    if (fOwned)
        DestroyMenu();
}

bool MENU::LoadMenu(char const* name, NIBBUNDLE bundle)
{
    TARVOAPP::CheckCallerThread("MENU::LoadMenu");
    LOGIT("MENU::LoadMenu\n");
    // An owned previous menu is released first, while a borrowed one is merely dropped. On failure
    // fMenu stays null even if a menu was held before.
    if (fOwned)
        DestroyMenu();
    fMenu = nullptr;
    fOwned = false;
    if (plat::NibRef nib = DARWINDOW::OpenNibOf(bundle)) {
        plat::MenuRef menu = nullptr;
        // A menu bar of the layouts loads as a menu of its menus.
        if (plat::CreateMenuFromNib(nib, name ? name : "", &menu) == plat::kNoErr ||
            plat::CreateMenuBarFromNib(nib, name ? name : "", &menu) == plat::kNoErr) {
            fMenu = menu;
            fOwned = true;
        }
        DARWINDOW::ReleaseNib(nib, bundle);
    }
    LOGIT("MENU::LoadMenu done, this->fMenu= %p\n", static_cast<void*>(fMenu));
    return fMenu != nullptr;
}

bool MENU::CreateEmpty()
{
    TARVOAPP::CheckCallerThread("MENU::CreateEmpty");
    LOGIT("MENU::CreateEmpty\n");
    if (fOwned)
        DestroyMenu();
    fMenu = plat::CreateMenu();
    // Owned, so that it goes with this object.
    fOwned = fMenu != nullptr;
    LOGIT("MENU::CreateEmpty done, fMenu= %p\n", static_cast<void*>(fMenu));
    return fMenu != nullptr;
}

// Releases whatever handle is held, owned or not, then clears both fields; returns whether there
// was a handle.
bool MENU::DestroyMenu()
{
    TARVOAPP::CheckCallerThread("MENU::DestroyMenu");
    bool const had = fMenu != nullptr;
    if (fMenu)
        plat::ReleaseMenu(fMenu);
    fMenu = nullptr;
    fOwned = false;
    return had;
}

bool MENU::Locate(uint32_t idorpos, bool ispos, plat::MenuRef* menu, int* item) const
{
    // Position branch: the 0-based pos is checked against the top-level count and becomes a
    // 1-based item of fMenu, so pos 0 is item 1. The id branch leaves menu and item to the
    // platform search, which can land in a submenu.
    if (ispos) {
        const int pos = static_cast<int>(idorpos);
        if (pos < 0 || pos >= plat::CountMenuItems(fMenu))
            return false;
        *menu = fMenu;
        *item = pos + 1;
        return true;
    }
    return plat::FindMenuItemWithCommand(fMenu, idorpos, 1, menu, item) == plat::kNoErr;
}

int MENU::GetNumMenuItems() const
{
    TARVOAPP::CheckCallerThread("MENU::GetNumMenuItems");
    return plat::CountMenuItems(fMenu);
}

int MENU::GetMenuIdFromPos(int pos) const
{
    TARVOAPP::CheckCallerThread("MENU::GetMenuIdFromPos");
    // Out-of-range positions and items with command 0 both return -1.
    if (pos < 0 || pos >= plat::CountMenuItems(fMenu))
        return -1;
    uint32_t const id = plat::GetMenuItemCommand(fMenu, pos + 1);
    return id ? static_cast<int>(id) : -1;
}

int MENU::GetMenuAndIndexFromID(uint32_t id, plat::MenuRef* menu) const
{
    TARVOAPP::CheckCallerThread("MENU::GetMenuAndIndexFromID");
    plat::MenuRef m = nullptr;
    int item = 0;
    // The result is a 0-based index within the holding menu, which may be a submenu, so callers
    // need *menu to read it; *menu is null when nothing is found.
    bool found = plat::FindMenuItemWithCommand(fMenu, id, 1, &m, &item) == plat::kNoErr;
    if (menu)
        *menu = found ? m : nullptr;
    return found ? item - 1 : -1;
}

int MENU::GetMenuPosFromID(int id) const
{
    plat::MenuRef m = nullptr;
    int const pos = GetMenuAndIndexFromID(static_cast<uint32_t>(id), &m);
    // Asserts the item sits in the top-level menu; for an item in a submenu the position returned
    // refers to that submenu.
    VASSERT(m == nullptr || m == fMenu, "fmenu==NULL || fmenu==this->fMenu", nullptr);
    return pos;
}

int MENU::GetMenuPosFromName(char const* text) const
{
    TARVOAPP::CheckCallerThread("MENU::GetMenuPosFromName");
    // Only top-level items are searched, comparing whole texts ignoring case; a null text gives
    // -1.
    if (!text)
        return -1;
    int const count = plat::CountMenuItems(fMenu);
    for (int i = 0; i < count; ++i)
        if (stricmp(STRING(plat::GetMenuItemText(fMenu, i + 1)).Buf(), text) == 0)
            return i;
    return -1;
}

int MENU::GetMenuIdFromName(char const* text) const
{
    TARVOAPP::CheckCallerThread("MENU::GetMenuIdFromName");
    if (!text)
        return -1;
    int const count = plat::CountMenuItems(fMenu);
    // "Save As..." is found both by "save as" and by "Save As...". Each item is tested before its
    // submenu is searched, and a matching item without a command returns -1 at once, ending the
    // search.
    for (int i = 0; i < count; ++i) {
        std::string const full = STRING(plat::GetMenuItemText(fMenu, i + 1)).Buf();
        std::string shortened = full;
        while (!shortened.empty() && shortened.back() == '.')
            shortened.pop_back();
        if (stricmp(shortened.c_str(), text) == 0 || stricmp(full.c_str(), text) == 0)
            return GetMenuIdFromPos(i);
        if (plat::MenuRef sub = plat::GetMenuItemSubmenu(fMenu, i + 1)) {
            // The temporary MENU wraps the submenu without owning it, so its destruction leaves
            // the submenu alive.
            int const id = MENU(sub).GetMenuIdFromName(text);
            if (id != -1)
                return id;
        }
    }
    return -1;
}

STRING MENU::GetMenuItemText(uint32_t idorpos, bool ispos) const
{
    TARVOAPP::CheckCallerThread("MENU::GetMenuItemText");
    plat::MenuRef m = nullptr;
    int item = 0;
    STRING s("");
    // An item that is not found gives an empty string, tagged with the same code page.
    if (Locate(idorpos, ispos, &m, &item))
        s = STRING(plat::GetMenuItemText(m, item));
    s.CodePage = UNICODE_CPDEFAULT;
    return s;
}

plat::MenuRef MENU::GetSubmenuFromPos(int pos) const
{
    // Negative positions give null without asking the platform.
    return pos < 0 ? nullptr : plat::GetMenuItemSubmenu(fMenu, pos + 1);
}

bool MENU::IsMenuItemChecked(uint32_t id) const
{
    plat::MenuRef m = nullptr;
    int item = 0;
    return Locate(id, false, &m, &item) && plat::GetMenuItemMark(m, item) != 0;
}

bool MENU::IsMenuItemEnabled(uint32_t id) const
{
    plat::MenuRef m = nullptr;
    int item = 0;
    return Locate(id, false, &m, &item) && plat::IsMenuItemEnabled(m, item);
}

bool MENU::HasAttribute(uint32_t idorpos, uint32_t mask, bool ispos) const
{
    plat::MenuRef m = nullptr;
    int item = 0;
    // True when the item exists and has any of the mask bits set.
    return Locate(idorpos, ispos, &m, &item) && (plat::GetMenuItemAttributes(m, item) & mask) != 0;
}

bool MENU::IsMenuItemSeparator(int pos) const
{
    return HasAttribute(static_cast<uint32_t>(pos), MENUATTR_SEPARATOR, true);
}

bool MENU::GetMenuItemShortcut(int id, int* key, bool* isvirtual, uint32_t* modifiers)
{
    TARVOAPP::CheckCallerThread("MENU::GetMenuItemShortcut");
    plat::MenuRef m = nullptr;
    int item = 0;
    uint32_t k = 0;
    if (Locate(static_cast<uint32_t>(id), false, &m, &item))
        k = plat::GetMenuItemKey(m, item);
    // When the item is missing or has key 0, every non-null output is zeroed and false returned;
    // each output pointer may be null.
    if (!k) {
        if (key)
            *key = 0;
        if (isvirtual)
            *isvirtual = false;
        if (modifiers)
            *modifiers = 0;
        return false;
    }
    if (key)
        *key = static_cast<int>(k);
    if (isvirtual)
        *isvirtual = (plat::GetMenuItemAttributes(m, item) & MENUATTR_USEVIRTUALKEY) != 0;
    if (modifiers)
        *modifiers = FromPlatformModifiers(plat::GetMenuItemModifiers(m, item));
    return true;
}

plat::MenuRef MENU::GetHelpMenu() const
{
    return plat::GetHelpMenu();
}

bool MENU::EnableMenuItem(uint32_t id, int enable)
{
    TARVOAPP::CheckCallerThread("MENU::EnableMenuItem");
    plat::MenuRef m = nullptr;
    int item = 0;
    // False both when the command is not found and when the platform reports an error.
    return Locate(id, false, &m, &item) && plat::EnableMenuItem(m, item, enable != 0) == plat::kNoErr;
}

bool MENU::CheckMenuItem(uint32_t id, int check)
{
    TARVOAPP::CheckCallerThread("MENU::CheckMenuItem");
    plat::MenuRef m = nullptr;
    int item = 0;
    return Locate(id, false, &m, &item) &&
           plat::SetMenuItemMark(m, item, check ? plat::kMenuCheckMark : 0) == plat::kNoErr;
}

bool MENU::SetMenuItemText(int id, char const* text)
{
    TARVOAPP::CheckCallerThread("MENU::SetMenuItemText");
    plat::MenuRef m = nullptr;
    int item = 0;
    return Locate(static_cast<uint32_t>(id), false, &m, &item) &&
           plat::SetMenuItemText(m, item, CFSTRING::TextOf(text)) == plat::kNoErr;
}

bool MENU::SetMenuItemHelp(uint32_t id, char const* text)
{
    TARVOAPP::CheckCallerThread("MENU::SetMenuItemHelp");
    plat::MenuRef m = nullptr;
    int item = 0;
    return Locate(id, false, &m, &item) &&
           plat::SetMenuItemHelpText(m, item, text && *text ? CFSTRING::TextOf(text) : plat::Text()) == plat::kNoErr;
}

bool MENU::SetMenuItemState(uint32_t id, int enable, char const* help)
{
    TARVOAPP::CheckCallerThread("MENU::SetMenuItemState");
    plat::MenuRef m = nullptr;
    int item = 0;
    if (!Locate(id, false, &m, &item))
        return false;
    // Help is set even when enabling failed; the result is true only if both succeeded.
    bool const enabled = plat::EnableMenuItem(m, item, enable != 0) == plat::kNoErr;
    return plat::SetMenuItemHelpText(m, item, help && *help ? CFSTRING::TextOf(help) : plat::Text()) ==
               plat::kNoErr &&
           enabled;
}

bool MENU::SetMenuItemTextWide(int id, wchar_t const* text)
{
    TARVOAPP::CheckCallerThread("MENU::SetMenuItemTextWide");
    plat::MenuRef m = nullptr;
    int item = 0;
    return Locate(static_cast<uint32_t>(id), false, &m, &item) &&
           plat::SetMenuItemText(m, item, CFSTRING::TextOf(text)) == plat::kNoErr;
}

bool MENU::SetMenuItemIcon(int id, plat::IconRef icon)
{
    TARVOAPP::CheckCallerThread("MENU::SetMenuItemIcon");
    plat::MenuRef m = nullptr;
    int item = 0;
    return Locate(static_cast<uint32_t>(id), false, &m, &item) &&
           VERIFYSTATUS("err == 0 ", plat::SetMenuItemIcon(m, item, icon));
}

bool MENU::SetMenuItemShortcut(int id, int key, bool isvirtual, uint32_t modifiers)
{
    TARVOAPP::CheckCallerThread("MENU::SetMenuItemShortcut");
    plat::MenuRef m = nullptr;
    int item = 0;
    if (!Locate(static_cast<uint32_t>(id), false, &m, &item))
        return false;
    // Glyph and key are cleared before the new key is set, so a glyph from an earlier shortcut
    // does not remain beside it.
    plat::SetMenuItemKeyGlyph(m, item, 0);
    plat::SetMenuItemKey(m, item, 0);
    // The toolkit's key codes are the platform's menu key codes.
    plat::SetMenuItemKey(m, item, static_cast<uint32_t>(key));
    plat::SetMenuItemModifiers(m, item, ToPlatformModifiers(modifiers));
    // Sets the virtual-key attribute for virtual keys and clears it otherwise, which is what
    // GetMenuItemShortcut reads back as isvirtual. The result reports only this attribute change.
    plat::Status err = isvirtual ? plat::ChangeMenuItemAttributes(m, item, MENUATTR_USEVIRTUALKEY, 0)
                                 : plat::ChangeMenuItemAttributes(m, item, 0, MENUATTR_USEVIRTUALKEY);
    return VERIFYSTATUS("err == 0 ", err);
}

bool MENU::ClearMenuItemShortcut(int id)
{
    TARVOAPP::CheckCallerThread("MENU::ClearMenuItemShortcut");
    plat::MenuRef m = nullptr;
    int item = 0;
    if (!Locate(static_cast<uint32_t>(id), false, &m, &item))
        return false;
    plat::SetMenuItemKeyGlyph(m, item, 0);
    plat::SetMenuItemKey(m, item, 0);
    // With NoCommand as the only modifier, no Command shortcut remains and FromPlatformModifiers
    // reads back 0.
    plat::SetMenuItemModifiers(m, item, plat::kMenuNoCommandModifier);
    return VERIFYSTATUS("err == 0 ", plat::ChangeMenuItemAttributes(m, item, 0, MENUATTR_USEVIRTUALKEY));
}

bool MENU::DeleteMenuItem(uint32_t idorpos, bool ispos)
{
    TARVOAPP::CheckCallerThread("MENU::DeleteMenuItem");
    plat::MenuRef m = nullptr;
    int item = 0;
    return Locate(idorpos, ispos, &m, &item) && plat::DeleteMenuItem(m, item) == plat::kNoErr;
}

bool MENU::DeleteMenuItemSeparator(int pos, bool nowarn)
{
    TARVOAPP::CheckCallerThread("MENU::DeleteMenuItemSeparator");
    LOGIT("MENU::DeleteMenuItemSeparator by pos=%d\n", pos);
    // Deletes by top-level position only when that item is a separator; otherwise returns false
    // and asserts unless nowarn.
    bool const separator = IsMenuItemSeparator(pos);
    if (!separator) {
        VASSERT(nowarn, "nowarn || item_is_separator", nullptr);
        return false;
    }
    bool const ok = plat::DeleteMenuItem(fMenu, pos + 1) == plat::kNoErr;
    LOGIT("MENU::DeleteMenuItemSeparator pos=%d done\n", pos);
    return ok;
}

bool MENU::InsertText(plat::Text const& text, int id, int pos) const
{
    int const count = plat::CountMenuItems(fMenu);
    // pos is clamped to [0, count]: with 4 items, pos 9 appends and pos -3 inserts first. The new
    // item becomes 0-based pos, which InsertSubText relies on. Null text makes a separator.
    pos = pos < 0 ? 0 : pos > count ? count : pos;
    uint32_t const attributes = text.IsNull() ? MENUATTR_SEPARATOR : 0;
    return VERIFYSTATUS("err == 0 ",
                        plat::InsertMenuItem(fMenu, pos, text, attributes, static_cast<uint32_t>(id)));
}

bool MENU::InsertItem(char const* text, int id, int pos) const
{
    TARVOAPP::CheckCallerThread("MENU::InsertItem");
    // A null text inserts a separator that still carries id.
    return InsertText(text ? CFSTRING::TextOf(text) : plat::Text(), id, pos);
}

bool MENU::InsertItemWide(wchar_t const* text, int id, int pos) const
{
    TARVOAPP::CheckCallerThread("MENU::InsertItemWide");
    return InsertText(text ? CFSTRING::TextOf(text) : plat::Text(), id, pos);
}

bool MENU::InsertSubText(plat::Text const& text, MENU& sub, int pos) const
{
    int const count = plat::CountMenuItems(fMenu);
    // Clamped here as well, so pos+1 names the item InsertText has just inserted. That item gets
    // command 0 and sub's handle as its submenu.
    pos = pos < 0 ? 0 : pos > count ? count : pos;
    if (!InsertText(text, 0, pos))
        return false;
    return VERIFYSTATUS("err == 0 ", plat::SetMenuItemSubmenu(fMenu, pos + 1, sub.fMenu));
}

bool MENU::InsertSubMenu(char const* text, MENU& sub, int pos) const
{
    TARVOAPP::CheckCallerThread("MENU::InsertSubMenu");
    return InsertSubText(CFSTRING::TextOf(text), sub, pos);
}

bool MENU::InsertSubMenuWide(wchar_t const* text, MENU& sub, int pos) const
{
    TARVOAPP::CheckCallerThread("MENU::InsertSubMenuWide");
    return InsertSubText(CFSTRING::TextOf(text), sub, pos);
}

int MENU::Popup(plat::WindowRef window, POINT const* at, uint32_t flags)
{
    TARVOAPP::CheckCallerThread("MENU::Popup");
    LOGIT("MENU::Popup\n");
    // Without at, the current mouse position is used.
    plat::PointI point = at ? plat::PointI{at->x, at->y} : plat::GetMousePosition();
    MSGWORD const tracking = MENU_POPUPTRACKING;
    // The marker is written before tracking. Any other value of the right size found in the
    // property afterwards is taken as the chosen command. Without a window nothing can come back,
    // and the result stays 0.
    if (window)
        plat::SetWindowProperty(window, VLMT_CREATOR, WPROP_POPUP, &tracking, sizeof tracking);
    plat::PopUpMenuSelect(fMenu, window, point, nullptr, nullptr);
    int result = 0;
    MSGWORD chosen = 0;
    size_t size = 0;
    if (window && plat::GetWindowProperty(window, VLMT_CREATOR, WPROP_POPUP, &chosen, sizeof chosen, &size) ==
                      plat::kNoErr &&
        size == sizeof chosen && chosen != MENU_POPUPTRACKING)
        result = static_cast<int>(chosen);
    // Nonzero flags return the command without posting it.
    if (result && flags == 0)
        DARWINDOW::PostMessage(window, WM_VCOMMAND, static_cast<MSGWORD>(static_cast<uint32_t>(result)), 0, 0);
    if (window) {
        plat::Status err = plat::RemoveWindowProperty(window, VLMT_CREATOR, WPROP_POPUP);
        // kErrTargetGone is accepted, for a window that is gone by the time the menu closes.
        VASSERT(err == plat::kNoErr || err == plat::kErrTargetGone, "!err", nullptr);
    }
    LOGIT("MENU::Popup returns %d\n", result);
    return result;
}

// ---------------------------------------------------------------------------
// The application's Help menu

void TARVOAPP::FillMenubarHelp(MENU& menubar)
{
    // Runs only while the Help menu holds exactly one item, so a second call adds nothing twice.
    // It inserts a separator as item 2 and copies every item of the ID_HELPMENU layout menu after
    // it; a menu that fails to load is reported through VERIFYSTATUS as not found.
    plat::MenuRef help = menubar.GetHelpMenu();
    VASSERT(help != nullptr, "ahelpmenu", nullptr);
    if (!help || plat::CountMenuItems(help) != 1)
        return;
    plat::InsertMenuItem(help, 1, plat::Text(), plat::kMenuItemAttrSeparator, 0);
    MENU items("ID_HELPMENU");
    plat::Status err = items.GetMenuRef()
                           ? plat::CopyMenuItems(items, 1, items.GetNumMenuItems(), help, 2)
                           : plat::kErrParamNotFound;
    VERIFYSTATUS("err == 0 ", err);
}

void TARVOAPP::ClearMenubarHelp(MENU& menubar)
{
    plat::MenuRef help = menubar.GetHelpMenu();
    VASSERT(help != nullptr, "ahelpmenu", nullptr);
    // Deletes item 2 until one item remains, undoing FillMenubarHelp and restoring the single-item
    // state it requires.
    while (help && plat::CountMenuItems(help) >= 2)
        plat::DeleteMenuItem(help, 2);
}
