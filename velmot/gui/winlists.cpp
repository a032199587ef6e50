/*
 * Implements list controls over one interface. BASELIST holds text-level helpers (selected text,
 * case-insensitive search, bulk insert and delete) that work only through the item calls the
 * subclasses provide. POPUPBOX keeps its items in the control's platform menu, which numbers items
 * from 1, and holds the selection in a 1-based control value. COMBOBOX keeps its items in a
 * platform combo box with 0-based indices and works out the selection from the edit text. Narrow
 * results are STRINGs tagged with UNICODE_CPDEFAULT, and null platform text becomes an empty
 * string.
 */
#include "velmot/gui/winlists.h"

#include "velmot/core/logit.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winicons.h"

#include "platform/controls/popups.h"
#include "platform/menus/menus.h"
#include "platform/nibs/nib.h"

#include <cstdio>
#include <cstring>

namespace {

// An empty STRING tagged with UNICODE_CPDEFAULT, so empty results carry the same code page as
// filled ones.
STRING ListsEmptyText()
{
    STRING s("");
    s.CodePage = UNICODE_CPDEFAULT;
    return s;
}

// Null platform text returns the tagged empty string and never reaches the STRING constructor.
STRING NarrowOf(plat::Text const& text)
{
    if (text.IsNull())
        return ListsEmptyText();
    STRING s(text);
    s.CodePage = UNICODE_CPDEFAULT;
    return s;
}

// Wide counterpart of NarrowOf: null text becomes L"".
WSTRING WideOf(plat::Text const& text)
{
    return text.IsNull() ? WSTRING(L"") : WSTRING(text);
}

} // namespace

// ---------------------------------------------------------------------------
// BASELIST

BASELIST::~BASELIST() = default;

// Returns an empty string when GetSelectedItem reports -1, whether nothing is selected or the list
// does not support that n.
STRING BASELIST::GetSelectedItemText(int n)
{
    int const index = GetSelectedItem(n);
    return index == -1 ? ListsEmptyText() : GetItemText(index);
}

WSTRING BASELIST::GetSelectedItemTextWide(int n)
{
    int const index = GetSelectedItem(n);
    return index == -1 ? WSTRING(L"") : GetItemTextWide(index);
}

// Returns the first index whose text equals text ignoring case, or -1. A null text is compared as
// "", so it finds the first empty item.
int BASELIST::FindString(char const* text)
{
    int const count = GetItemCount();
    for (int i = 0; i < count; ++i)
        if (STRING::STRICMP(GetItemText(i).Buf(), text ? text : "") == 0)
            return i;
    return -1;
}

// Only the first selection is compared, so an index that is selected but not first reads false.
bool BASELIST::IsItemSelected(int index)
{
    return GetSelectedItem(0) == index;
}

void BASELIST::DeleteAllItems()
{
    // Deleting from the last index down keeps the indices still to be visited valid; going upward
    // from 0 would skip every other item.
    for (int i = GetItemCount() - 1; i >= 0; --i)
        DeleteItem(i);
}

int BASELIST::InsertItems(STRINGARRAY const& items, int index)
{
    int const count = items.NumItems();
    for (int i = 0; i < count; ++i)
        InsertItem(items[i]->Buf(), index == -1 ? -1 : index + i);
    return count;
}

int BASELIST::InsertItems(char const* text, char const* separators, int index)
{
    STRING const all(text ? text : "");
    int const tokens = all.NumTokens(separators);
    int inserted = 0;
    for (int i = 0; i < tokens; ++i) {
        STRING const token = all.Token(i, separators, STRING::TOKEN_EMPTYNOTUNSET);
        // An empty token (two separators in a row) is no item; the ones
        // behind it still are.
        if (token.StrLen == 0)
            continue;
        // Positions follow the number inserted, not the token number, so skipped empties leave no
        // gap: "a,,b" at index 2 puts a at 2 and b at 3.
        InsertItem(token.Buf(), index == -1 ? -1 : index + inserted);
        ++inserted;
    }
    return inserted;
}

// ---------------------------------------------------------------------------
// POPUPBOX

POPUPBOX::POPUPBOX(plat::ViewRef view) : BASELIST(view)
{
    // Clear flag 0 empties only layout placeholder items; see InitPopupBox.
    InitPopupBox(0);
}

POPUPBOX::POPUPBOX(CONTROLPARENT parent, CONTROLID const& id) : BASELIST(parent, id)
{
    InitPopupBox(0);
}

POPUPBOX::~POPUPBOX() = default;

// Binds fMenu to the control's menu. When clear is nonzero, or when the layout's three placeholder
// items are still there, it empties the menu and sets minimum and value to -1 (no selection).
// Without a menu GetItemCount reports 0.
void POPUPBOX::InitPopupBox(signed char clear)
{
    TARVOAPP::CheckCallerThread("POPUPBOX::InitPopupBox");
    fMenu = plat::GetControlMenu(fControl);
    if (!fMenu)
        return;
    if (!clear) {
        // Only the placeholders a layout put there are emptied: a real
        // list of three whose first item reads "Item 1" stays.
        uintptr_t placeholder = 0;
        // Both the property read and a nonzero value are required; a failed read leaves the items
        // as they are.
        if (plat::GetViewProperty(fControl, plat::kNibCreator, plat::kNibPlaceholderItems, &placeholder,
                                  sizeof placeholder) != plat::kNoErr ||
            !placeholder)
            return;
        if (plat::CountMenuItems(fMenu) != 3 || STRING::STRICMP(GetItemText(0).Buf(), "Item 1") != 0)
            return;
    }
    // Removing the marker makes a later call with clear 0 return early instead of inspecting real
    // items.
    plat::RemoveViewProperty(fControl, plat::kNibCreator, plat::kNibPlaceholderItems);
    // Menu items are 1-based; deleting from the last keeps the lower numbers valid.
    for (int i = plat::CountMenuItems(fMenu); i >= 1; --i)
        plat::DeleteMenuItem(fMenu, i);
    SetControlMinimum(-1);
    VERIFYSTATUS("err == 0 ", plat::SetViewValue(fControl, -1));
}

// Index -1 appends. The maximum follows the count, so the 1-based value can reach the last item.
// The icon is attached only for a nonzero id that yields a valid ref, and a missing icon still
// keeps the item. Returns the 0-based index, or -1 when the menu insert fails.
int POPUPBOX::Insert(plat::Text const& text, int index, uint32_t iconId)
{
    TARVOAPP::CheckCallerThread("POPUPBOX::InsertItem");
    if (index == -1)
        index = GetItemCount();
    if (!VERIFYSTATUS("err == 0 ", plat::InsertMenuItem(fMenu, index, text, 0, 0)))
        return -1;
    SetControlMaximum(GetItemCount());
    if (iconId) {
        ICON icon(iconId);
        if (icon.GetIconRef() && plat::IsValidIconRef(icon.GetIconRef()))
            SetItemIcon(index, icon.GetIconRef());
    }
    return index;
}

int POPUPBOX::InsertItem(char const* text, int index)
{
    int iconId = 0;
    // "##ICON=12##" makes an item whose text is one space, carrying icon 12; a number of zero or
    // below gives the blank item without icon. Once no number follows the prefix, the whole string
    // is inserted as text.
    if (text && std::strncmp(text, "##ICON=", 7) == 0 && std::sscanf(text, "##ICON=%d##", &iconId) == 1)
        return Insert(plat::Text::FromUnits(u" "), index, iconId > 0 ? static_cast<uint32_t>(iconId) : 0);
    return Insert(CFSTRING::TextOf(text), index, 0);
}

int POPUPBOX::InsertItemWide(wchar_t const* text, int index)
{
    return Insert(CFSTRING::TextOf(text), index, 0);
}

int POPUPBOX::AddItem(char const* text)
{
    return InsertItem(text, -1);
}

int POPUPBOX::AddItemWide(wchar_t const* text)
{
    return InsertItemWide(text, -1);
}

// Returns the remaining count, also when the delete fails.
int POPUPBOX::DeleteItem(int index)
{
    TARVOAPP::CheckCallerThread("POPUPBOX::DeleteItem");
    VERIFYSTATUS("err == 0 ", plat::DeleteMenuItem(fMenu, index + 1));
    return GetItemCount();
}

STRING POPUPBOX::GetItemText(int index)
{
    return NarrowOf(plat::GetMenuItemText(fMenu, index + 1));
}

WSTRING POPUPBOX::GetItemTextWide(int index)
{
    return WideOf(plat::GetMenuItemText(fMenu, index + 1));
}

int POPUPBOX::SetItemText(int index, char const* text)
{
    return plat::SetMenuItemText(fMenu, index + 1, CFSTRING::TextOf(text)) == plat::kNoErr;
}

int POPUPBOX::SetItemTextWide(int index, wchar_t const* text)
{
    return plat::SetMenuItemText(fMenu, index + 1, CFSTRING::TextOf(text)) == plat::kNoErr;
}

bool POPUPBOX::SetItemIcon(int index, plat::IconRef icon)
{
    return plat::SetMenuItemIcon(fMenu, index + 1, icon) == plat::kNoErr;
}

int POPUPBOX::GetItemCount()
{
    return fMenu ? plat::CountMenuItems(fMenu) : 0;
}

// Only n 0 is supported. The value is 1-based, so value 3 gives index 2, and both -1 and 0 give
// -1.
int POPUPBOX::GetSelectedItem(int n)
{
    if (n != 0)
        return -1;
    int const value = GetControlValue();
    return value == -1 ? -1 : value - 1;
}

void POPUPBOX::SelectItem(int index, int on)
{
    // Only selecting is supported; index -1 sets value 0, which GetSelectedItem reads back as -1.
    VASSERT(on == 1, "onoff==TRUE", nullptr);
    SetControlValue(index + 1);
}

// ---------------------------------------------------------------------------
// COMBOBOX

COMBOBOX::~COMBOBOX() = default;

// Returns the index the platform reports for the appended item, or -1 on failure.
int COMBOBOX::Add(plat::Text const& text)
{
    TARVOAPP::CheckCallerThread("COMBOBOX::AddItem");
    int32_t index = -1;
    if (plat::ComboBoxAppendItem(fControl, text, &index) != plat::kNoErr)
        return -1;
    return index;
}

int COMBOBOX::Insert(plat::Text const& text, int index)
{
    TARVOAPP::CheckCallerThread("COMBOBOX::InsertItem");
    // Out-of-range indices, including -1 and the count itself, append instead, so the returned
    // index can differ from the one asked for.
    if (index >= 0 && index < GetItemCount())
        return plat::ComboBoxInsertItem(fControl, index, text) == plat::kNoErr ? index : -1;
    return Add(text);
}

int COMBOBOX::AddItem(char const* text)
{
    return Add(CFSTRING::TextOf(text));
}

int COMBOBOX::AddItemWide(wchar_t const* text)
{
    return Add(CFSTRING::TextOf(text));
}

int COMBOBOX::InsertItem(char const* text, int index)
{
    return Insert(CFSTRING::TextOf(text), index);
}

int COMBOBOX::InsertItemWide(wchar_t const* text, int index)
{
    return Insert(CFSTRING::TextOf(text), index);
}

int COMBOBOX::DeleteItem(int index)
{
    TARVOAPP::CheckCallerThread("COMBOBOX::DeleteItem");
    // Returns -1 when the platform rejects the index, otherwise the remaining count.
    if (plat::ComboBoxRemoveItem(fControl, index) != plat::kNoErr)
        return -1;
    return GetItemCount();
}

STRING COMBOBOX::GetItemText(int index)
{
    // Index -1 stands for the selected item; with nothing selected the result is empty.
    if (index == -1 && (index = GetSelectedItem(0)) == -1)
        return ListsEmptyText();
    return NarrowOf(plat::ComboBoxItemText(fControl, index));
}

WSTRING COMBOBOX::GetItemTextWide(int index)
{
    if (index == -1 && (index = GetSelectedItem(0)) == -1)
        return WSTRING(L"");
    return WideOf(plat::ComboBoxItemText(fControl, index));
}

// Text is changed by removing and reinserting at the same index. The selection is read first
// because afterwards the edit text no longer matches the item; a selected item is reselected,
// which puts its new text in the edit field. Always returns 1.
int COMBOBOX::Replace(plat::Text const& text, int index)
{
    int const selected = GetSelectedItem(0);
    plat::ComboBoxRemoveItem(fControl, index);
    Insert(text, index);
    if (selected == index)
        SelectItem(index, 1);
    return 1;
}

int COMBOBOX::SetItemText(int index, char const* text)
{
    return Replace(CFSTRING::TextOf(text), index);
}

int COMBOBOX::SetItemTextWide(int index, wchar_t const* text)
{
    return Replace(CFSTRING::TextOf(text), index);
}

// The selection is derived, not stored. The current item counts only while its text still matches
// the edit text; otherwise the first item with that text ignoring case is used, and -1 when there
// is none.
int COMBOBOX::GetSelectedItem(int n)
{
    VASSERT(n == 0, "idx==0", nullptr);
    STRING const text = GetText();
    // Of items with the same text (a history's two entries of one host),
    // the one the user chose from the list.
    int const current = plat::ComboBoxCurrentItem(fControl);
    if (current >= 0 && current < GetItemCount() && STRING::STRICMP(GetItemText(current).Buf(), text.Buf()) == 0)
        return current;
    return FindString(text.Buf());
}

int COMBOBOX::GetItemCount()
{
    return plat::ComboBoxItemCount(fControl);
}

void COMBOBOX::SelectItem(int index, int on)
{
    VASSERT(on != 0, "onoff", nullptr);
    // Index -1 takes the selected item's text. An empty result, from no such item or an empty
    // item, leaves the control unchanged.
    STRING const text = GetItemText(index);
    if (text.StrLen == 0)
        return;
    // Wide, so that characters code page 1252 lacks stay whole.
    SetControlTextWide(GetItemTextWide(index).Buf());
    SimulateHit(0);
}
