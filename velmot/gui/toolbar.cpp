/*
 * Drives a platform window toolbar whose items are built on request from a fixed table of button
 * records, each keyed by its command number. The record's identifier is the command written in
 * decimal, so the platform's identifier lists and item creation come back to the table through
 * HandleEvent. Enable, check and note changes are stored in the record and, when FindButton finds
 * a live item for the command, applied to that item too; an item created later takes the stored
 * state. Buttons must be in the table before the platform asks for identifiers or items, or they
 * never appear.
 */
#include "velmot/gui/toolbar.h"

#include "velmot/core/logit.h"
#include "velmot/core/registry.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winmenu.h"

#include "platform/services/prefs.h"

#include <cstdio>
#include <cstring>

namespace {

// Init registers these; HandleEvent answers the default, allowed and create-with-identifier
// requests, and the others return not handled.
constexpr plat::EventType kToolbarEvents[] = {
    {plat::kEventClassToolbar, plat::kEventToolbarGetDefaultIdentifiers},
    {plat::kEventClassToolbar, plat::kEventToolbarGetAllowedIdentifiers},
    {plat::kEventClassToolbar, plat::kEventToolbarGetSelectableIdentifiers},
    {plat::kEventClassToolbar, plat::kEventToolbarCreateItemWithIdentifier},
    {plat::kEventClassToolbar, plat::kEventToolbarCreateItemFromDrag},
};

// Identifiers are compared and listed as UTF-8 strings.
std::string ToolbarUtf8(plat::Text const& text)
{
    std::string out;
    text.ToUtf8(out, '?');
    return out;
}

} // namespace

NEWTOOLBAR::NEWTOOLBAR(plat::WindowRef window, CONTROLID, int, int, int) : fWindow(window)
{
    TARVOAPP::CheckCallerThread("NEWTOOLBAR::NEWTOOLBAR");
    Init();
}

NEWTOOLBAR::~NEWTOOLBAR()
{
    // Hidden only while this toolbar is still the window's own.
    if (fToolbar && plat::GetWindowToolbar(fWindow) == fToolbar)
        plat::ShowHideWindowToolbar(fWindow, false, false);
    RemoveEventHandler();
}

bool NEWTOOLBAR::Init()
{
    TARVOAPP::CheckCallerThread("NEWTOOLBAR::Init");
    // Created configurable and saving its configuration by itself.
    fToolbar = plat::CreateToolbar("Toolbar", plat::kToolbarAutoSavesConfig | plat::kToolbarIsConfigurable);
    if (!fToolbar) {
        VerifyFailed("err == 0 ", __FILE__, __LINE__, plat::kErrBadArgument);
        return false;
    }
    // The configuration lives in the application's settings domain.
    STRING domain;
    plat::PrefScope scope{};
    STRING prefix;
    REGISTRY registry(gApplicationName.Buf(), "Software\\Tarvo\\", REGISTRY::CURRENT_USER);
    // Autosave is set only when the registry gives a prefs mapping; the key is "Toolbar".
    if (registry.GetPrefsMapping(&domain, &scope, &prefix))
        plat::SetToolbarAutosave(fToolbar, domain.Buf(), "Toolbar");
    plat::Status err = RegisterForEvents(std::size(kToolbarEvents), kToolbarEvents);
    VASSERT(err == plat::kNoErr, "!err", nullptr);
    // The result tells whether the toolbar was attached; a failed event registration is only
    // asserted.
    err = plat::SetWindowToolbar(fWindow, fToolbar);
    return VERIFYSTATUS("err == 0 ", err);
}

plat::TargetRef NEWTOOLBAR::GetEventTarget() const
{
    return plat::ToolbarTarget(fToolbar);
}

void NEWTOOLBAR::Show(signed char on)
{
    TARVOAPP::CheckCallerThread("NEWTOOLBAR::Show");
    // The window frame is kept and put back after showing or hiding, so the window does not change
    // size.
    plat::RectI const frame = plat::GetWindowBounds(fWindow);
    if (VERIFYSTATUS("err == 0 ", plat::ShowHideWindowToolbar(fWindow, on != 0, false)))
        plat::SetWindowBounds(fWindow, frame);
}

// Adds a record and returns its index, or -1 for TBSTYLE_NOBUTTON or a full table. The identifier
// is the command in decimal, e.g. 1042 gives "1042". The label comes from the menu, else the text,
// else the default menu, else it is empty.
int NEWTOOLBAR::AddButtonToTable(uint32_t command, int style, MENU* menu, char const* text, uint32_t icon)
{
    TARVOAPP::CheckCallerThread("NEWTOOLBAR::AddButtonToTable");
    if (style & TBSTYLE_NOBUTTON)
        return -1;
    if (!VCHECK(fCount < MAXBUTTONS, "newindex<ARRAYMAX(this->Buttons)", nullptr))
        return -1;
    int const index = fCount++;
    TOOLBARBUTTON& b = fButtons[index];
    b.Command = command;
    // TBSTYLE_BUTTON is added to every style.
    b.Style = static_cast<uint32_t>(style) | TBSTYLE_BUTTON;
    b.Icon = icon;
    b.IconObj = std::make_unique<ICON>(icon);
    char id[16];
    std::snprintf(id, sizeof id, "%u", command);
    b.Identifier = plat::Text::FromLatin1(id);
    VASSERT(menu == nullptr || text == nullptr, "pmenu==NULL || text==NULL", nullptr);
    if (menu)
        AddButtonText(command, menu);
    else if (text)
        AddButtonText(command, STRING(text));
    else if (fDefaultMenu)
        AddButtonText(command, fDefaultMenu);
    else {
        AssertMsg(0, "pmenu!=NULL || text!=NULL", __FILE__, __LINE__, nullptr, false);
        AddButtonText(command, STRING(""));
    }
    return index;
}

// Every "..." is removed, then trailing blanks: "Save As... " becomes "Save As". False when no
// button has this command.
bool NEWTOOLBAR::AddButtonText(uint32_t command, STRING const& text)
{
    int const index = FindButton(command, nullptr);
    if (index == -1)
        return false;
    std::string label(text.Buf());
    for (size_t at; (at = label.find("...")) != std::string::npos;)
        label.erase(at, 3);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t'))
        label.pop_back();
    fButtons[index].Label = STRING(label.c_str());
    return true;
}

bool NEWTOOLBAR::AddButtonText(uint32_t command, MENU* menu)
{
    // A null menu falls back to the default menu.
    if (!menu) {
        if (!VCHECK(fDefaultMenu != nullptr, "pfrommenu", nullptr))
            return false;
        menu = fDefaultMenu;
    }
    return AddButtonText(command, menu->GetMenuItemText(command, false));
}

int NEWTOOLBAR::FindButton(uint32_t command, plat::ToolbarItemRef* item)
{
    int index = -1;
    // The first record with the command wins.
    for (int i = 0; i < fCount && index == -1; ++i)
        if (fButtons[i].Command == command)
            index = i;
    if (item) {
        *item = nullptr;
        // Only a command that has a button has an item (the program's
        // refresh of its command states, on its timer, asks for every menu
        // command, most of them without a button).
        if (index == -1)
            return index;
        // When the same command is on the toolbar more than once, the last item found is returned.
        for (plat::ToolbarItemRef i : plat::CopyToolbarItems(fToolbar))
            if (plat::GetToolbarItemCommand(i) == command)
                *item = i;
    }
    return index;
}

void NEWTOOLBAR::CheckButton(uint32_t command, int on)
{
    TARVOAPP::CheckCallerThread("NEWTOOLBAR::CheckButton");
    plat::ToolbarItemRef item = nullptr;
    int const index = FindButton(command, &item);
    if (index == -1)
        return;
    // Stored even when the button is not on the toolbar, so an item made later starts checked.
    fButtons[index].Checked = on != 0;
    if (!item)
        return;
    VASSERT(fButtons[index].Style & TBSTYLE_CHECK, "button.Style & TBSTYLE_CHECK", nullptr);
    // Sets or clears the selected attribute to match on.
    plat::ChangeToolbarItemAttributes(item, on ? plat::kToolbarItemSelected : 0, on ? 0 : plat::kToolbarItemSelected);
}

bool NEWTOOLBAR::IsButtonChecked(uint32_t command)
{
    plat::ToolbarItemRef item = nullptr;
    // Reads the live item: a button not on the toolbar reports false whatever its record holds.
    if (FindButton(command, &item) == -1 || !item)
        return false;
    return (plat::GetToolbarItemAttributes(item) & plat::kToolbarItemSelected) != 0;
}

void NEWTOOLBAR::EnableButton(uint32_t command, signed char on)
{
    TARVOAPP::CheckCallerThread("NEWTOOLBAR::EnableButton");
    plat::ToolbarItemRef item = nullptr;
    int const index = FindButton(command, &item);
    if (index == -1)
        return;
    fButtons[index].Enabled = on != 0;
    if (item)
        plat::EnableToolbarItem(item, on != 0);
}

void NEWTOOLBAR::SetButtonNote(uint32_t command, char const* note)
{
    TARVOAPP::CheckCallerThread("NEWTOOLBAR::SetButtonNote");
    plat::ToolbarItemRef item = nullptr;
    int const index = FindButton(command, &item);
    if (index == -1)
        return;
    fButtons[index].Note = note ? note : "";
    // Help text is the label plus the note (see HelpText).
    if (item)
        plat::SetToolbarItemHelpText(item, HelpText(fButtons[index]));
}

void NEWTOOLBAR::SetButtonState(uint32_t command, signed char on, char const* note)
{
    TARVOAPP::CheckCallerThread("NEWTOOLBAR::SetButtonState");
    plat::ToolbarItemRef item = nullptr;
    int const index = FindButton(command, &item);
    if (index == -1)
        return;
    TOOLBARBUTTON& button = fButtons[index];
    // Enable and note together, with one lookup.
    button.Enabled = on != 0;
    button.Note = note ? note : "";
    if (!item)
        return;
    plat::EnableToolbarItem(item, on != 0);
    plat::SetToolbarItemHelpText(item, HelpText(button));
}

// The label, and the note on a line of its own.
plat::Text NEWTOOLBAR::HelpText(TOOLBARBUTTON const& button)
{
    // Example: label "Save" and note "Disk full" give "Save" and "Disk full" on two lines; a note
    // alone is used as it is; with neither the text is empty and no help is set.
    std::string help = button.Label.StrLen ? button.Label.Buf() : "";
    if (!button.Note.empty())
        help += help.empty() ? button.Note : "\n" + button.Note;
    return help.empty() ? plat::Text() : CFSTRING::TextOf(help.c_str());
}

bool NEWTOOLBAR::IsButtonEnabled(uint32_t command)
{
    plat::ToolbarItemRef item = nullptr;
    // True only for a button that is on the toolbar and enabled there.
    return FindButton(command, &item) != -1 && item && plat::IsToolbarItemEnabled(item);
}

bool NEWTOOLBAR::SetButtonMenu(uint32_t command, NTB_DROPSTYLES style)
{
    int const index = FindButton(command, nullptr);
    if (index == -1)
        return false;
    // Only the stored style changes; items already on the toolbar are not touched.
    uint32_t& s = fButtons[index].Style;
    switch (style) {
    case NTB_NODROP:
        s &= ~(TBSTYLE_DROPDOWN | TBSTYLE_DROPDOWN2);
        break;
    case NTB_DROPMENU:
        s |= TBSTYLE_DROPDOWN;
        break;
    case NTB_DROPMENU2:
        s |= TBSTYLE_DROPDOWN2;
        AssertMsg(0, "FALSE", __FILE__, __LINE__, nullptr, false);
        break;
    default:
        break;
    }
    return true;
}

bool NEWTOOLBAR::Customize()
{
    TARVOAPP::CheckCallerThread("NEWTOOLBAR::Customize");
    return fToolbar && VERIFYSTATUS("err == 0 ", plat::ShowToolbarCustomization(fToolbar));
}

plat::Status NEWTOOLBAR::HandleEvent(plat::HandlerCall*, TCarbonEvent& event)
{
    if (event.GetClass() != plat::kEventClassToolbar)
        return plat::kErrEventNotHandled;
    switch (event.GetKind()) {
    case plat::kEventToolbarGetDefaultIdentifiers: {
        std::vector<std::string>* list = nullptr;
        if (event.GetParameter(plat::kParamMutableArray, plat::kTypeIdentifierList, &list) != plat::kNoErr || !list)
            return plat::kErrEventNotHandled;
        for (int i = 0; i < fCount; ++i) {
            // Buttons with TBSTYLE_NODEFAULT stay out of the default set but remain allowed.
            if (fButtons[i].Style & TBSTYLE_NODEFAULT)
                continue;
            // A separator goes before a TBSTYLE_SEP button, except for the first.
            if ((fButtons[i].Style & TBSTYLE_SEP) && i > 0)
                list->push_back(plat::kToolbarSeparatorIdentifier);
            list->push_back(ToolbarUtf8(fButtons[i].Identifier));
        }
        // Reported as not handled even after the list has been filled.
        return plat::kErrEventNotHandled;
    }
    case plat::kEventToolbarGetAllowedIdentifiers: {
        std::vector<std::string>* list = nullptr;
        if (event.GetParameter(plat::kParamMutableArray, plat::kTypeIdentifierList, &list) != plat::kNoErr || !list)
            return plat::kErrEventNotHandled;
        // The standard separator, space, flexible space and customize items are offered besides
        // every button.
        list->push_back(plat::kToolbarSeparatorIdentifier);
        list->push_back(plat::kToolbarSpaceIdentifier);
        list->push_back(plat::kToolbarFlexibleSpaceIdentifier);
        for (int i = 0; i < fCount; ++i)
            list->push_back(ToolbarUtf8(fButtons[i].Identifier));
        list->push_back(plat::kToolbarCustomizeIdentifier);
        return plat::kNoErr;
    }
    case plat::kEventToolbarCreateItemWithIdentifier: {
        char id[96] = {};
        size_t size = 0;
        // At most 95 bytes are read, so the buffer keeps a terminating zero.
        plat::Status err = event.GetEventRef().GetParamBytes(plat::kParamToolbarItemIdentifier, plat::kTypeUTF8, id,
                                                             sizeof id - 1, &size);
        if (err != plat::kNoErr || size >= sizeof id)
            return plat::kErrEventNotHandled;
        // Identifiers with the platform's prefix belong to its standard items and are left to it.
        if (std::strncmp(id, plat::kToolbarIdentifierPrefix, std::strlen(plat::kToolbarIdentifierPrefix)) == 0)
            return plat::kErrEventNotHandled;
        int index = -1;
        // Identifiers are matched without regard to case.
        for (int i = 0; i < fCount && index == -1; ++i)
            if (STRING::STRICMP(ToolbarUtf8(fButtons[i].Identifier).c_str(), id) == 0)
                index = i;
        if (index == -1)
            return plat::kErrEventNotHandled;
        TOOLBARBUTTON const& b = fButtons[index];
        plat::ToolbarItemRef item = plat::CreateToolbarItem(id);
        if (!item)
            return plat::kErrEventNotHandled;
        if (b.Label.StrLen) {
            plat::Text const label = CFSTRING::TextOf(b.Label.Buf());
            VERIFYSTATUS("err == 0 ", plat::SetToolbarItemLabel(item, label));
        }
        // Help is set only when there is some text.
        if (plat::Text const help = HelpText(b))
            VERIFYSTATUS("err == 0 ", plat::SetToolbarItemHelpText(item, help));
        plat::SetToolbarItemCommand(item, b.Command);
        if (b.IconObj && b.IconObj->GetIconRef())
            plat::SetToolbarItemIcon(item, b.IconObj->GetIconRef());
        // The new item takes the enable and check state stored in the record.
        if (!b.Enabled)
            plat::EnableToolbarItem(item, false);
        if (b.Checked)
            plat::ChangeToolbarItemAttributes(item, plat::kToolbarItemSelected, 0);
        event.SetParameter(plat::kParamToolbarItem, plat::kTypeToolbarItem, item);
        return plat::kNoErr;
    }
    default:
        return plat::kErrEventNotHandled;
    }
}
