// The action assistant: builds the action text of a button or key from a
// kind (radio buttons RADI 1-8), an argument (EDIT 6, with a browse button
// PUSH 12 per kind), and for buttons a label (EDIT 5) and an icon (DROP 16).
#include "program/shell/assist.h"

#include "program/hostdir/phonebook.h"
#include "program/shell/app.h"
#include "program/shell/helper.h"

#include "velmot/core/tarvo.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/workdir.h"
#include "velmot/gui/helpfile.h"
#include "velmot/gui/wincontrols.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winlists.h"
#include "velmot/gui/winmenu.h"

#include "platform/events/views.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// Each control id pairs a four-character signature with a number; the radio buttons use kRadio
// with ids 1 to NUMKINDS, one per kind.
constexpr uint32_t kEdit = plat::FourCC("EDIT");
constexpr uint32_t kRadio = plat::FourCC("RADI");
constexpr CONTROLID kNameField{kEdit, 4};
constexpr CONTROLID kLabelField{kEdit, 5};
constexpr CONTROLID kArgument{kEdit, 6};
constexpr CONTROLID kHint{kEdit, 7};
constexpr CONTROLID kCaption{kEdit, 8};
constexpr CONTROLID kBrowse{plat::FourCC("PUSH"), 12};
constexpr CONTROLID kIcons{plat::FourCC("DROP"), 16};
// The event code that OnControlEvent treats as a click on a radio button.
constexpr int kControlEventClicked = 257;
// The first command of the host-directory menu the browse button shows.
constexpr int kFirstEntryId = 11000;

// Prefixes indexed by kind: kind 0 (text to type) has none, and kinds 1-7 have a caret command.
// The final null entry is never returned, since Prefix answers only 0 to NUMKINDS - 1 and KindOf
// walks only 1 to NUMKINDS - 1.
wchar_t const* const kPrefixes[ASSISTBUTTONDIALOG::NUMKINDS + 1] = {
    L"", L"^RUN=", L"^CONNECT=", L"^CALL=", L"^SHELL=", L"^EXEC=", L"^KEY=", L"^MENU=", nullptr};

// Reads the STRING's bytes as UTF-8 and returns them as a wide string; used for resource texts,
// menu texts and the push-function parameter.
std::wstring AssistWide(STRING const& text)
{
    return WSTRING(text.Buf(), UNICODE_CPUTF8).Buf();
}

// Item `index` of a "|"-separated text; empty past its end.
std::wstring Item(std::wstring const& text, int index)
{
    // Skips `index` bars from the start. Item(L"a|b|c", 1) finds the bar at 1 and then the one at
    // 3, giving L"b"; the last item, with no bar after it, runs to the end.
    size_t from = 0;
    for (int i = 0; i < index; ++i) {
        size_t const bar = text.find(L'|', from);
        if (bar == std::wstring::npos)
            return std::wstring();
        from = bar + 1;
    }
    size_t const bar = text.find(L'|', from);
    return text.substr(from, bar == std::wstring::npos ? std::wstring::npos : bar - from);
}

// A menu item's text as an argument: up to a tab, without "&", without
// trailing dots.
std::wstring MenuText(std::wstring text, bool trimDots)
{
    // The tab and everything after it go first, then every "&": L"&Save As...\tCtrl+S" becomes
    // L"Save As..." and, with trimDots, L"Save As".
    if (size_t const tab = text.find(L'\t'); tab != std::wstring::npos)
        text.erase(tab);
    text.erase(std::remove(text.begin(), text.end(), L'&'), text.end());
    while (trimDots && !text.empty() && text.back() == L'.')
        text.pop_back();
    return text;
}

} // namespace

ASSISTBUTTONDIALOG::ASSISTBUTTONDIALOG(APP& app, WINDOW const& owner, wchar_t* action, int actionsize,
                                       wchar_t const* name, wchar_t* label, int labelsize, char* icon)
    : DATADIALOGBOX("DLG_WIN_ASSIST", owner, nullptr), App(app), Action(action), ActionSize(actionsize),
      Name(name ? name : L""), HasName(name != nullptr), Label(label), LabelSize(labelsize), Icon(icon)
{
    // Name was copied, so the caller's text need not outlive the dialog. HasName separates a null
    // name, which hides the name and label fields, from an empty one. The starting kind comes from
    // the action's own prefix; a null action gives 0.
    Type = KindOf(Action);
}

ASSISTBUTTONDIALOG::~ASSISTBUTTONDIALOG() = default;

int ASSISTBUTTONDIALOG::KindOf(wchar_t const* action)
{
    if (!action)
        return 0;
    for (int kind = 1; kind < NUMKINDS; ++kind) {
        wchar_t const* prefix = kPrefixes[kind];
        size_t const n = wcslen(prefix);
        size_t i = 0;
        // Upper-cases each action character before comparing, so L"^run=x" matches kind 1. The
        // action's terminator stops the loop, so an action shorter than a prefix fails that prefix
        // without reading past its end.
        while (i < n && action[i] && static_cast<wchar_t>(towupper(static_cast<wint_t>(action[i]))) == prefix[i])
            ++i;
        if (i == n)
            return kind;
    }
    return 0;
}

wchar_t const* ASSISTBUTTONDIALOG::Prefix(int kind)
{
    // Out-of-range kinds, including the -1 that GetActionType can return, get an empty prefix.
    return kind >= 0 && kind < NUMKINDS ? kPrefixes[kind] : L"";
}

bool ASSISTBUTTONDIALOG::EatsQuotes(int kind)
{
    return kind == 1 || kind == 2 || kind == 3 || kind == 6 || kind == 7;
}

void ASSISTBUTTONDIALOG::EatSingleQuotes(WSTRING& text)
{
    int32_t const n = text.Length();
    // Needs at least three characters, so a lone L"''" is kept as it is; L"'a b'" becomes L"a b".
    if (n >= 3 && text.Buf()[0] == L'\'' && text.Buf()[n - 1] == L'\'')
        text = text.Substr(1, n - 2);
}

std::wstring ASSISTBUTTONDIALOG::Compose(int kind, std::wstring argument, int size)
{
    // Quotes come off before the prefix is added, and only for the kinds EatsQuotes names (1, 2,
    // 3, 6, 7).
    if (EatsQuotes(kind)) {
        WSTRING quoted(argument.c_str());
        EatSingleQuotes(quoted);
        argument = quoted.Buf();
    }
    std::wstring out = Prefix(kind);
    out += argument;
    // Room is size - 1 characters, leaving space for the terminator; a size of 1 or less gives an
    // empty text. The cut falls at the end: kind 1, L"'login.qsc'" and size 8 give L"^RUN=lo".
    size_t const room = size > 1 ? static_cast<size_t>(size - 1) : 0;
    if (out.size() > room)
        out.resize(room);
    return out;
}

int ASSISTBUTTONDIALOG::GetActionType()
{
    CONTROLPARENT const p = GetControlParent();
    // Scans ids 1-16, although the dialog has NUMKINDS radio buttons; IsValid skips ids that have
    // no control.
    for (int id = 1; id <= 16; ++id) {
        CONTROL const radio(p, CONTROLID{kRadio, id});
        if (radio.IsValid() && radio.GetControlValue())
            return id - 1;
    }
    return -1;
}

void ASSISTBUTTONDIALOG::ValuesToDialog()
{
    DATADIALOGBOX::ValuesToDialog();
    CONTROLPARENT const p = GetControlParent();
    SetControlTextWide(kNameField, Name.c_str());
    ENTRYFIELD label(p, kLabelField);
    // With no label size (0, as passed by HELPER::PushFnctAssist), the limit is 63 characters,
    // matching that function's 64-character buffer; the field is then disabled below, so the label
    // is only shown.
    label.SetTextLength(LabelSize >= 1 ? LabelSize - 1 : 63);
    SetControlTextWide(kLabelField, Label ? Label : L"");
    // The name and label fields and the two static texts beside them are shown only when a name
    // was passed.
    for (CONTROLID id : {kNameField, kLabelField, CONTROLID{plat::FourCC("STAT"), 4},
                         CONTROLID{plat::FourCC("STAT"), 5}})
        ShowControl(id, HasName);
    EnableControl(kLabelField, LabelSize > 0);

    std::wstring const action = Action ? Action : L"";
    // Type came from KindOf, so the action begins with Prefix(Type) in some letter case, and the
    // field gets what follows it: L"^run=login.qsc" shows L"login.qsc". std::min keeps substr in
    // range.
    SetControlTextWide(kArgument, action.substr(std::min(action.size(), wcslen(Prefix(Type)))).c_str());
    // Checks radio button kind + 1 for the current kind and clears the rest; KindChanged then sets
    // the browse button, caption and hint to match.
    for (int kind = 0; kind < NUMKINDS; ++kind)
        CONTROL(p, CONTROLID{kRadio, kind + 1}).SetControlValue(kind == Type ? 1 : 0);
    KindChanged(Type);
    CONTROL(p, kArgument).SetFocus();

    POPUPBOX icons(p, kIcons);
    // Items are built only when the caller passes an icon buffer. Item i names icon FIRSTICON + 2
    // * i, so the 12 items name 1100 to 1122.
    if (Icon) {
        icons.InitPopupBox(1);
        for (int i = 0; i < NUMICONS; ++i) {
            char item[32];
            snprintf(item, sizeof item, "##ICON=%d##", FIRSTICON + 2 * i);
            icons.AddItem(item);
        }
        // The buffer holds the item index as text; an empty text or an index outside 0 to NUMICONS
        // - 1 selects nothing here.
        int const chosen = atoi(Icon);
        if (Icon[0] && chosen >= 0 && chosen < NUMICONS)
            icons.SelectItem(chosen, 1);
    }
    ShowControl(kIcons, Icon != nullptr);
    ShowControl(CONTROLID{plat::FourCC("STAT"), 16}, Icon != nullptr);
}

void ASSISTBUTTONDIALOG::KindChanged(int kind)
{
    Type = kind;
    // Kinds 2 and 4 have no browse action, and Browse does nothing for them.
    ShowControl(kBrowse, kind != 2 && kind != 4);
    // The caption resource is a "|"-separated list with one item per kind; a kind past its end
    // gets an empty caption.
    std::wstring const captions = AssistWide(OSYS::GetStringFromResource("IDS_ASSISTENTRYHEADERS"));
    SetControlTextWide(kCaption, Item(captions, kind).c_str());
    std::wstring hints;
    // The four hint resources are joined with "|" into one list indexed by kind, and bars inside
    // each resource count as separators as well.
    for (char const* id : {"IDS_ASSISTHINT", "IDS_ASSISTHINT2", "IDS_ASSISTHINT3_MAC", "IDS_ASSISTHINT4"}) {
        if (!hints.empty())
            hints += L'|';
        hints += AssistWide(OSYS::GetStringFromResource(id));
    }
    std::wstring hint = Item(hints, kind);
    // An empty hint stays empty rather than becoming L"()".
    if (!hint.empty())
        hint = L"(" + hint + L")";
    SetControlTextWide(kHint, hint.c_str());
}

bool ASSISTBUTTONDIALOG::OnControlEvent(int event, CONTROL const& control, void* data)
{
    // A click turns the other radio buttons off only after this handler:
    // the kind is the clicked button's.
    CONTROLID const id = control.GetId();
    // Only a radio button that is now on changes the kind; the event always goes on to the base
    // class as well.
    if (event == kControlEventClicked && id.signature == kRadio && id.id >= 1 && id.id <= NUMKINDS &&
        control.GetControlValue())
        KindChanged(id.id - 1);
    return DATADIALOGBOX::OnControlEvent(event, control, data);
}

bool ASSISTBUTTONDIALOG::OnPushbutton(CONTROLID id)
{
    if (id == kBrowse) {
        Browse();
        return true;
    }
    return DATADIALOGBOX::OnPushbutton(id);
}

int ASSISTBUTTONDIALOG::PopupBelowBrowse(MENU& menu)
{
    // Takes the button's bottom-left corner, (0, height) in the button's own coordinates, and
    // converts it with plat::ConvertViewPoint with no target view. It is then shifted by the
    // client area's origin, which RectFrameToClient derives from the dialog's frame.
    CONTROL const button(GetControlParent(), kBrowse);
    RECT const r = button.GetRect();
    plat::PointI const corner = plat::ConvertViewPoint(plat::PointI{0, r.bottom - r.top}, button.GetControlRef(), nullptr);
    RECT const frame = GetRect();
    RECT client{};
    RectFrameToClient(&frame, &client);
    POINT at{client.left + corner.x, client.top + corner.y};
    return menu.Popup(GetWindow(), &at, 1);
}

void ASSISTBUTTONDIALOG::Browse()
{
    CONTROLPARENT const p = GetControlParent();
    // Kinds 0 and 6 open a help topic, 1 and 5 a file chooser aimed at the argument field, and 3
    // and 7 a menu whose chosen text becomes the argument; 2, 4 and any other kind do nothing.
    switch (Type) {
    case 0:
    case 6:
        if (HELPFILE* help = HELPFILE::GetInstance(); help && help->IsValid())
            help->Display(Type == 0 ? "HLP_APXCODES" : "HLP_APXEMUKEYS");
        break;
    case 1: {
        // The chooser's parameter is the script folder, resolved against the working directory,
        // then a newline and the prompt.
        FILENAME const folder(WORKDIR::GetCurrent().Buf(), App.Settings().data.ScriptPath);
        std::string const text =
            std::string(folder.Buf()) + "\n" + OSYS::GetStringFromResource("IDS_SELECTSCRIPT").Buf();
        STRING parm(text.c_str());
        HELPER::PushFnctSelectFile(&App, kArgument, p, &parm);
        break;
    }
    case 3: {
        MENU menu;
        menu.CreateEmpty();
        // Host-directory entries get commands from kFirstEntryId upward; with no host directory,
        // the menu pops up empty.
        if (PHONEBOOK* book = App.HostDirectory())
            book->MakeMenuWithAllEntries(menu, kFirstEntryId);
        if (int const chosen = PopupBelowBrowse(menu); chosen > 0) {
            // Host-directory texts keep trailing dots (trimDots false); only "&" and anything from
            // a tab onward are dropped.
            std::wstring const text = MenuText(AssistWide(menu.GetMenuItemText(static_cast<uint32_t>(chosen), false)), false);
            SetControlTextWide(kArgument, text.c_str());
        }
        break;
    }
    case 5: {
        STRING parm(".\nSelect Program");
        HELPER::PushFnctSelectFile(&App, kArgument, p, &parm);
        break;
    }
    case 7: {
        MENU menu("IDW_MAINWIN");
        if (!menu.GetMenuRef())
            break;
        // Item 0 of the main-window menu is deleted before the menu pops up.
        menu.DeleteMenuItem(0, true);
        if (int const chosen = PopupBelowBrowse(menu); chosen > 0) {
            // Main-menu texts lose trailing dots here, so L"Open..." becomes L"Open".
            std::wstring const text = MenuText(AssistWide(menu.GetMenuItemText(static_cast<uint32_t>(chosen), false)), true);
            SetControlTextWide(kArgument, text.c_str());
        }
        break;
    }
    default:
        break;
    }
}

void ASSISTBUTTONDIALOG::DialogToValues()
{
    DATADIALOGBOX::DialogToValues();
    // Nothing is written back unless the save flag is set, so the caller's buffers keep their
    // values.
    if (!GetSaveFlag())
        return;
    // The kind is read from the radio buttons again rather than taken from Type; with none
    // checked, the VCHECK fails and nothing is written.
    int const kind = GetActionType();
    if (!VCHECK(kind >= 0, "this->Type>=0", nullptr))
        return;
    Type = kind;
    if (Action && ActionSize > 0) {
        std::wstring const text = Compose(kind, GetControlTextWide(kArgument).Buf(), ActionSize);
        // Compose has already cut the text to ActionSize - 1 characters; wcsncpy pads the rest
        // with zeros, and the last slot is set to zero regardless.
        wcsncpy(Action, text.c_str(), static_cast<size_t>(ActionSize));
        Action[ActionSize - 1] = 0;
    }
    // The label buffer keeps its terminator: at most labelsize - 1
    // characters.
    if (Label && LabelSize > 0) {
        WSTRING const label = GetControlTextWide(kLabelField);
        wcsncpy(Label, label.Buf(), static_cast<size_t>(LabelSize));
        Label[LabelSize - 1] = 0;
    }
    if (Icon) {
        int const chosen = POPUPBOX(GetControlParent(), kIcons).GetSelectedItem(0);
        // Writes the index as decimal text; 0 to 11 needs at most two digits plus the terminator,
        // within the 4 characters the header asks for. An index outside the range keeps the old
        // text.
        if (chosen >= 0 && chosen < NUMICONS)
            snprintf(Icon, 4, "%d", chosen);
    }
}

int APP::AssistDialog(WINDOW const& owner, wchar_t* action, int actionsize, wchar_t* name, wchar_t* label,
                      int labelsize, char* icon)
{
    LOGIT("APP::AssistDialog\n");
    ASSISTBUTTONDIALOG dialog(*this, owner, action, actionsize, name, label, labelsize, icon);
    if (!dialog.IsValid())
        return 0;
    // ChildDialogs stays raised for the whole of Process. The function returns Process's code, or
    // 0 when the dialog could not be made.
    ++ChildDialogs;
    int const rc = dialog.Process();
    --ChildDialogs;
    LOGIT("APP::AssistDialog done, rc= %d\n", rc);
    return rc;
}

void HELPER::PushFnctAssist(void* app, CONTROLID id, CONTROLPARENT parent, STRING* parm)
{
    if (!VCHECK(app != nullptr, "app!=NULL", nullptr))
        return;
    APP& a = *static_cast<APP*>(app);
    CONTROL field(parent, id);
    wchar_t action[512] = {};
    // The field's current text, up to 512 characters with the terminator, is the action the dialog
    // starts from and writes into.
    field.GetControlTextWide(action, 512);
    // The parameter: a name, "|" and a label, both only shown.
    std::wstring name, label;
    bool hasLabel = false;
    // A parameter L"Host|Greeting" gives the name L"Host" and the label L"Greeting"; one without a
    // bar gives only a name, and the label field then shows empty.
    if (parm && parm->NotEmpty()) {
        std::wstring const text = AssistWide(*parm);
        size_t const bar = text.find(L'|');
        name = text.substr(0, bar);
        if (bar != std::wstring::npos) {
            label = text.substr(bar + 1);
            hasLabel = true;
        }
    }
    wchar_t labelBuf[64] = {};
    wcsncpy(labelBuf, label.c_str(), 63);
    WINDOW const owner(parent);
    bool const named = parm && parm->NotEmpty();
    // A label size of 0 disables the label field and makes DialogToValues skip it, so labelBuf is
    // never written back; a null icon hides the icon list. The field is updated only when the
    // dialog returns nonzero.
    int const rc = a.AssistDialog(owner, action, 512, named ? name.data() : nullptr, hasLabel ? labelBuf : nullptr,
                                  0, nullptr);
    if (rc)
        field.SetControlTextWide(action);
}

DATADIALOGPUSHFUNCTION APP::AssistFunction(void** context)
{
    // The context set here is the APP that PushFnctAssist casts back; a null context pointer is
    // left alone.
    if (context)
        *context = this;
    return &HELPER::PushFnctAssist;
}
