/*
 * Runs dialogs built from data items. DATADIALOGBASE owns up to Max items and a table of disable
 * rules, either its own or one shared through pointers. ValuesToDialog fills every item in order,
 * and DialogToValues reads them back unless NoSave has cleared Save. Control events reach an
 * optional callback first, then re-evaluate the rules that enable, disable, show or hide controls.
 * DATADIALOGBOX and DATADIALOGMULTI fill values before running and store them on dismissal unless
 * cancelled; the multi-page dialog's pages share one rule table and may be built only when first
 * needed.
 */
#include "velmot/gui/datadialogs.h"

#include "velmot/core/logit.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/listbox.h"
#include "velmot/gui/helpfile.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr CONTROLID kHelpButton{plat::FourCC("HELP"), 0};
constexpr int kEventClicked = CONTROLEVENT_CLICKED;   // 257
constexpr int kEventEdited = CONTROLEVENT_EDITED;     // 513
constexpr int kEventSelected = CONTROLEVENT_SELECTED; // 769
constexpr uint32_t kOkayCode = 0x4F4B4159;            // 'OKAY'

#define DDREPORT(text, info) AssertMsg(0, text, __FILE__, __LINE__, (info), false)

bool SameParent(CONTROLPARENT a, CONTROLPARENT b)
{
    // Two parents are the same when they wrap the same view.
    return a.view == b.view;
}

bool HasNoDepend(DATADIALOGBASE::DISABLEITEMRULE const& rule)
{
    // A depend id with zero signature and zero number marks a rule that watches no control.
    return rule.Depend.signature == 0 && rule.Depend.id == 0;
}

bool IsTextField(FOURCHARCODE kind)
{
    return kind == CONTROLKIND_EDITTEXT || kind == CONTROLKIND_EDITUNICODE;
}

bool IsList(FOURCHARCODE kind)
{
    return kind == CONTROLKIND_POPUP || kind == CONTROLKIND_POPUPGROUP || kind == CONTROLKIND_COMBOBOX ||
           kind == CONTROLKIND_DATABROWSER;
}

// The index and text of a list's chosen item (-1 and "" when none).
void ChosenItem(CONTROL const& control, int* index, STRING* text)
{
    // A temporary wrapper of the matching kind; any other kind is read as a list box.
    std::unique_ptr<BASELIST> list;
    FOURCHARCODE const kind = control.GetKind();
    if (kind == CONTROLKIND_POPUP || kind == CONTROLKIND_POPUPGROUP)
        list = std::make_unique<POPUPBOX>(control.GetControlRef());
    else if (kind == CONTROLKIND_COMBOBOX)
        list = std::make_unique<COMBOBOX>(control.GetControlRef());
    else
        list = std::make_unique<LISTBOX>(control.GetControlRef());
    *index = list->GetSelectedItem(0);
    *text = *index == -1 ? STRING("") : list->GetItemText(*index);
}

// A click on a radio button turns its neighbours off only after the
// callbacks; the rules must see the group as it will be.
void SettleRadioGroup(int event, CONTROL const& control)
{
    if (event != kEventClicked || !control.IsControlOfKind(CONTROLKIND_RADIO))
        return;
    CONTROL clicked(control.GetControlRef());
    WINDOW::HandleAutoRadioButton(clicked);
}

} // namespace

// ---------------------------------------------------------------------------
// DATADIALOGBASE

DATADIALOGBASE::DATADIALOGBASE()
    : Items(new DATADIALOGITEM*[MAXITEMS]()), pDisableItems(&DisableItems), pDisableItemCount(&DisableItemCount)
{
}

// A null table makes the base use its own rules and ignore count. Otherwise the rules and count
// are shared with everyone given the same table, such as a multi-page dialog and its pages.
DATADIALOGBASE::DATADIALOGBASE(RULETABLE* rules, int& count)
    : Items(new DATADIALOGITEM*[MAXITEMS]()), pDisableItems(rules ? rules : &DisableItems),
      pDisableItemCount(rules ? &count : &DisableItemCount)
{
}

DATADIALOGBASE::~DATADIALOGBASE()
{
    DeleteItems();
}

void DATADIALOGBASE::DeleteItems()
{
    // Deletes from last to first, nulls every slot and resets the count, so a second call does
    // nothing.
    for (int i = Howmany - 1; i >= 0; --i) {
        delete Items[i];
        Items[i] = nullptr;
    }
    Howmany = 0;
}

int DATADIALOGBASE::AddItem(DATADIALOGITEM* item)
{
    if (!item)
        return Howmany;
    // When the table is full the item is deleted after the report, so the caller never deletes
    // what it passed in.
    if (Howmany >= Max) {
        DDREPORT("this->Howmany < this->Max", item->IdCtrl.AsString().Buf());
        delete item;
        return Howmany;
    }
    Items[Howmany++] = item;
    return Howmany;
}

void DATADIALOGBASE::AutoDisable(CONTROLPARENT controlledParent, CONTROLID controlled, CONTROLPARENT dependingParent,
                                 CONTROLID depending, DISABLETYPE type, char const* text)
{
    int& count = *pDisableItemCount;
    // When the table is full the rule is dropped after the report.
    if (count >= MAXRULES) {
        DDREPORT("this->DisableItemCount<ARRAYMAX(this->DisableItems)", controlled.AsString().Buf());
        return;
    }
    DISABLEITEMRULE& rule = (*pDisableItems)[count++];
    rule = DISABLEITEMRULE{};
    // A parent with no view means this dialog's own control parent.
    rule.ControlledParent = controlledParent.view ? controlledParent : GetControlParent();
    rule.Controlled = controlled;
    rule.DependParent = dependingParent.view ? dependingParent : GetControlParent();
    rule.Depend = depending;
    rule.Type = type;
    // A null text is stored as empty. Index rules later compare against this text parsed as a
    // number.
    rule.Text = STRING(text ? text : "", UNICODE_CPDEFAULT);
}

void DATADIALOGBASE::SetControlEventCallback(CONTROLEVENTCALLBACK callback, void* context)
{
    pCallback = callback;
    // The context is cleared along with a null callback.
    pCallbackContext = callback ? context : nullptr;
}

void DATADIALOGBASE::ValuesToDialog()
{
    CONTROLPARENT const parent = GetControlParent();
    for (int i = 0; i < Howmany; ++i)
        Items[i]->DataToDialog(parent);
}

void DATADIALOGBASE::DialogToValues()
{
    // After a cancel nothing is read back, so the values keep what they had before the dialog.
    if (!Save)
        return;
    CONTROLPARENT const parent = GetControlParent();
    for (int i = 0; i < Howmany; ++i)
        Items[i]->DialogToData(parent);
}

void DATADIALOGBASE::NoSave()
{
    Save = 0;
}

signed char DATADIALOGBASE::HandlePushbutton(CONTROLID id)
{
    // The help button is not expected here; it is reported and the search still runs.
    if (id == kHelpButton)
        DDREPORT("idc!=IDHELP", id.AsString().Buf());
    for (int i = 0; i < Howmany; ++i) {
        if (!(Items[i]->IdCtrl == id))
            continue;
        // Only push items react, and another item with the same id is skipped. The first push item
        // found handles the press, and 1 tells the caller it was handled.
        auto* push = dynamic_cast<PUSHDATADIALOGITEM*>(Items[i]);
        if (!push)
            continue;
        push->PushEvent();
        return 1;
    }
    return 0;
}

signed char DATADIALOGBASE::HandleControlEvent(int event, CONTROL const& control, void*)
{
    CONTROLPARENT const parent = GetControlParent();
    CONTROLID const source = control.GetId();
    // The callback sees every event before any rule runs, including kinds the rules ignore.
    if (pCallback)
        pCallback(pCallbackContext, parent, event, control);
    if (event != kEventClicked && event != kEventEdited && event != kEventSelected)
        return 0;
    DISABLEITEMRULE* const rules = *pDisableItems;
    int const count = *pDisableItemCount;
    // Done marks rules already decided as part of a group, so each controlled control is decided
    // once per event.
    for (int i = 0; i < count; ++i)
        rules[i].Done = false;
    ++Pass;
    bool const sourceIsRadio = control.IsControlOfKind(CONTROLKIND_RADIO);
    for (int i = 0; i < count; ++i) {
        DISABLEITEMRULE& rule = rules[i];
        if (rule.Done)
            continue;
        bool const noDepend = HasNoDepend(rule);
        // Rules that watch nothing apply only while Pass is 1; later events leave those controls
        // as they were set.
        if (noDepend && Pass > 1)
            continue;
        bool relevant = noDepend || (SameParent(rule.DependParent, parent) && rule.Depend == source);
        // A radio click also changes the other buttons of its group, so every rule that watches a
        // radio button is checked again.
        if (!relevant && sourceIsRadio)
            relevant = CONTROL(rule.DependParent, rule.Depend).IsControlOfKind(CONTROLKIND_RADIO);
        if (!relevant)
            continue;
        // The hide bit splits a control's rules in two: the rules that hide and the rules that
        // disable are decided apart.
        DISABLETYPE const hideBit = rule.Type & DISABLE_HIDE;
        int members = 0;
        int hits = 0;
        // "All of the group" belongs to the group: whichever of its
        // controls changed, the same rule decides.
        bool allOf = false;
        // Gathers the group: every rule on the same controlled control with the same hide bit,
        // whatever it depends on.
        for (int j = 0; j < count; ++j) {
            DISABLEITEMRULE& other = rules[j];
            if (!SameParent(other.ControlledParent, rule.ControlledParent) || !(other.Controlled == rule.Controlled) ||
                (other.Type & DISABLE_HIDE) != hideBit)
                continue;
            ++members;
            other.Done = true;
            allOf = allOf || (other.Type & DISABLE_ALLOFGROUP) != 0;
            if (ShouldDisable(other) == 1)
                ++hits;
        }
        // If all rules hit, the control is disabled; if none hit, it is enabled. If only some hit,
        // it is disabled unless a group rule has DISABLE_ALLOFGROUP. Example: two rules, one
        // hitting, disable without ALLOFGROUP and enable with it.
        bool disable = false;
        if (hits == members)
            disable = hits > 0;
        else if (hits > 0)
            disable = !allOf;
        CONTROL controlled(rule.ControlledParent, rule.Controlled);
        DoDisable(parent, rule, controlled, disable ? 1 : 0, hideBit ? 1 : 0);
    }
    return 0;
}

signed char DATADIALOGBASE::ShouldDisable(DISABLEITEMRULE& rule)
{
    DISABLETYPE const k = rule.Type & DISABLE_KINDMASK;
    if (k == DISABLE_ALWAYS)
        return 1;
    if (k == DISABLE_NEVER)
        return 0;
    CONTROL const cdepend(rule.DependParent, rule.Depend);
    if (!cdepend.IsValid()) {
        // Nothing to look at: the rule does not disable.
        DDREPORT("cdepend.IsValid()", rule.Depend.AsString().Buf());
        return 0;
    }
    FOURCHARCODE const kind = cdepend.GetKind();
    auto invalid = [&rule]() -> signed char {
        DDREPORT("FALSE", rule.Depend.AsString().Buf());
        return 0;
    };
    if (kind == CONTROLKIND_CHECKBOX || kind == CONTROLKIND_RADIO) {
        // Only the low byte of the control value counts as its state.
        bool const on = (cdepend.GetControlValue() & 0xFF) != 0;
        if (k == DISABLE_IFSET)
            return on ? 1 : 0;
        if (k == DISABLE_IFNOTSET)
            return on ? 0 : 1;
        return invalid();
    }
    if (IsList(kind)) {
        if (k != DISABLE_IFTEXT && k != DISABLE_IFNOTTEXT && k != DISABLE_IFINDEX && k != DISABLE_IFNOTINDEX)
            return invalid();
        int index = -1;
        STRING text;
        ChosenItem(cdepend, &index, &text);
        // Text rules ignore case, and no selection compares as an empty text.
        bool const sameText = STRING::STRICMP(text.Buf(), rule.Text.Buf()) == 0;
        // Index rules parse rule.Text with atoi: "2" matches the third item, and no selection (-1)
        // matches only "-1".
        bool const sameIndex = index == std::atoi(rule.Text.Buf());
        switch (k) {
        case DISABLE_IFTEXT: return sameText ? 1 : 0;
        case DISABLE_IFNOTTEXT: return sameText ? 0 : 1;
        case DISABLE_IFINDEX: return sameIndex ? 1 : 0;
        default: return sameIndex ? 0 : 1;
        }
    }
    if (IsTextField(kind)) {
        // The text is read through a temporary field wrapper. The exists and folder rules treat it
        // as a file name.
        STRING const text = ENTRYFIELD(cdepend.GetControlRef()).GetText();
        switch (k) {
        case DISABLE_IFSET: return text.NotEmpty() ? 1 : 0;
        case DISABLE_IFNOTSET: return text.IsEmpty() ? 1 : 0;
        case DISABLE_IFTEXT: return STRING::STRICMP(text.Buf(), rule.Text.Buf()) == 0 ? 1 : 0;
        case DISABLE_IFNOTTEXT: return STRING::STRICMP(text.Buf(), rule.Text.Buf()) != 0 ? 1 : 0;
        case DISABLE_IFEXISTS: return FILENAME(text).Exists() ? 1 : 0;
        case DISABLE_IFNOTEXISTS: return FILENAME(text).Exists() ? 0 : 1;
        case DISABLE_IFFOLDER: return FILENAME(text).IsDirectory() ? 1 : 0;
        case DISABLE_IFNOTFOLDER: return FILENAME(text).IsDirectory() ? 0 : 1;
        default: return invalid();
        }
    }
    // Any other kind of control never disables.
    return 0;
}

void DATADIALOGBASE::DoDisable(CONTROLPARENT, DISABLEITEMRULE& rule, CONTROL& controlled, signed char disable,
                               signed char hide)
{
    if (!controlled.IsValid())
        return;
    if (hide) {
        controlled.Show(!disable);
        if (IsTextField(controlled.GetKind())) {
            // The arrows lie beside their field, in the field's parent.
            CONTROL const arrows(rule.ControlledParent, SPINDATADIALOGITEM::GetIdSpin(rule.Controlled));
            if (arrows.IsValid())
                arrows.Show(!disable);
        }
    } else {
        controlled.Enable(!disable);
    }
    // A buddy view stored on the control follows the same show or enable state while it is still
    // valid.
    auto const buddy = reinterpret_cast<plat::ViewRef>(controlled.GetControlProperty(CPROP_BUDDY));
    if (buddy && plat::IsViewValid(buddy)) {
        CONTROL const b(buddy);
        if (hide)
            b.Show(!disable);
        else
            b.Enable(!disable);
    }
}

// ---------------------------------------------------------------------------
// DATADIALOG

DATADIALOG::DATADIALOG(char const* nib, WINDOW const& owner, void*, NIBBUNDLE bundle)
    : DIALOG(nib, owner.GetWindow(), bundle)
{
}

DATADIALOG::DATADIALOG(char const* nib, WINDOW const& owner, RULETABLE* rules, int& count)
    : DATADIALOGBASE(rules, count), DIALOG(nib, owner.GetWindow())
{
}

DATADIALOG::~DATADIALOG()
{
    DeleteItems();
}

CONTROLPARENT DATADIALOG::GetControlParent()
{
    // A dialog's items live in its client view.
    return CONTROLPARENT{GetClientView()};
}

bool DATADIALOG::OnControlEvent(int event, CONTROL const& control, void* data)
{
    // The group is settled before the rules run. HandleControlEvent returns 0, so the dialog's own
    // handler runs afterwards too.
    SettleRadioGroup(event, control);
    if (static_cast<DATADIALOGBASE*>(this)->HandleControlEvent(event, control, data))
        return true;
    return DIALOG::OnControlEvent(event, control, data);
}

bool DATADIALOG::OnPushbutton(CONTROLID id)
{
    if (HandlePushbutton(id))
        return true;
    return DIALOG::OnPushbutton(id);
}

// ---------------------------------------------------------------------------
// DATADIALOGBOX

DATADIALOGBOX::DATADIALOGBOX(char const* nib, WINDOW const& owner, void* data, NIBBUNDLE bundle)
    : DATADIALOG(nib, owner, data, bundle)
{
}

DATADIALOGBOX::~DATADIALOGBOX() = default;

int DATADIALOGBOX::Process(signed char noshow)
{
    // Save is set on the dialog and on each page, and every item is filled before DIALOG::Process
    // runs the dialog.
    Save = 1;
    for (int i = 0; i < PageCount; ++i)
        if (Pages[i].Page)
            Pages[i].Page->SetSaveFlag(1);
    ValuesToDialog();
    for (int i = 0; i < PageCount; ++i)
        if (Pages[i].Page)
            Pages[i].Page->ValuesToDialog();
    return DIALOG::Process(noshow != 0);
}

bool DATADIALOGBOX::OnDialogDismissed(int)
{
    // Reads the dialog's own items, then each page; each one stores nothing if NoSave was called
    // on it.
    DialogToValues();
    for (int i = 0; i < PageCount; ++i)
        if (Pages[i].Page)
            Pages[i].Page->DialogToValues();
    return true;
}

bool DATADIALOGBOX::OnPushbutton(CONTROLID id)
{
    if (id == DIALOG_CANCELBUTTON) {
        // Cancel clears Save for the dialog and its pages before the press goes on, so the
        // dismissal that follows stores nothing.
        NoSave();
        for (int i = 0; i < PageCount; ++i)
            if (Pages[i].Page)
                Pages[i].Page->NoSave();
    }
    return DATADIALOG::OnPushbutton(id);
}

bool DATADIALOGBOX::OnClose()
{
    // Ending with the cancel code means nothing was stored.
    NoSave();
    for (int i = 0; i < PageCount; ++i)
        if (Pages[i].Page)
            Pages[i].Page->NoSave();
    Dismiss(0);
    return true;
}

DATADIALOGPAGE* DATADIALOGBOX::AddPage(char const*)
{
    // Pages are refused here: the report is made, nothing is added and null is returned.
    DDREPORT("FALSE", "Pages for a DATADIALOGBOX not yet supported!");
    return nullptr;
}

DATADIALOGPAGE* DATADIALOGBOX::FindPage(int id)
{
    // Searches the entries by Id and returns the stored page, or null when no entry has that id.
    for (int i = 0; i < PageCount; ++i)
        if (Pages[i].Id == id)
            return Pages[i].Page;
    return nullptr;
}

// ---------------------------------------------------------------------------
// DATADIALOGMULTI

DATADIALOGMULTI::DATADIALOGMULTI(char const* nib, WINDOW const& owner, void* data)
    : DATADIALOG(nib, owner, data), Pages(new PAGEENTRY[MAXPAGES])
{
}

DATADIALOGMULTI::~DATADIALOGMULTI()
{
    // Only made pages are deleted; an entry still waiting on its factory holds none.
    for (int i = 0; i < PageCount; ++i) {
        delete Pages[i].Page;
        Pages[i].Page = nullptr;
    }
    PageCount = 0;
}

void DATADIALOGMULTI::CancelAll()
{
    for (int i = 0; i < PageCount; ++i)
        if (Pages[i].Page)
            Pages[i].Page->NoSave();
    NoSave();
}

bool DATADIALOGMULTI::OnPushbutton(CONTROLID id)
{
    if (id == DIALOG_CANCELBUTTON) {
        // The dialog's own items are cancelled with the pages.
        CancelAll();
    } else if (id == kHelpButton) {
        // Help is tried for the current page first; if OnHelp handles it, the press goes no
        // further.
        if (OnHelp())
            return true;
    }
    return DATADIALOG::OnPushbutton(id);
}

bool DATADIALOGMULTI::OnClose()
{
    // SaveClosing decides what closing the window does: dismiss with the okay code so values are
    // stored, or cancel everything and dismiss with 0.
    if (SaveClosing) {
        Dismiss(kOkayCode);
    } else {
        CancelAll();
        Dismiss(0);
    }
    return true;
}

bool DATADIALOGMULTI::OnDialogDismissed(int)
{
    // A page never made has left its values alone.
    for (int i = 0; i < PageCount; ++i)
        if (Pages[i].Page)
            Pages[i].Page->DialogToValues();
    DialogToValues();
    return true;
}

bool DATADIALOGMULTI::OnHelp()
{
    int const current = GetCurrentPageIdx();
    CONTROLPARENT view = GetControlParent();
    // The current page's view is used when that page has been made; otherwise the dialog's own
    // view. The window's help is the fallback.
    if (current >= 0 && current < PageCount && Pages[current].Page)
        view = Pages[current].Page->GetControlParent();
    if (HELPFILE::GetInstance()->Display(view))
        return true;
    return WINDOW::OnHelp();
}

int DATADIALOGMULTI::Process(int page)
{
    // Every run may store again, whatever ended the one before.
    Save = 1;
    for (int i = 0; i < PageCount; ++i)
        if (Pages[i].Page)
            Pages[i].Page->SetSaveFlag(1);
    ValuesToDialog();
    for (int i = 0; i < PageCount; ++i)
        if (Pages[i].Page)
            Pages[i].Page->ValuesToDialog();
    // From here on, a page made later is filled as soon as it is created.
    ValuesShown = true;
    // A page index outside the entries leaves the page choice as it is.
    if (page >= 0 && page < PageCount)
        TurnToPage(page);
    return DIALOG::Process(false);
}

DATADIALOGPAGE* DATADIALOGMULTI::AddPage(char const* nib, char const* label)
{
    // The page is built inside the dialog and shares SharedRules and SharedRuleCount, so every
    // page's events run over one rule table.
    auto* page = new DATADIALOGPAGE(nib, GetControlParent(), &SharedRules, SharedRuleCount);
    return AddPage(page, label);
}

DATADIALOGPAGE* DATADIALOGMULTI::AddPage(DATADIALOGPAGE* page, char const* label)
{
    if (!page)
        return nullptr;
    // A full table deletes the page, so the dialog takes ownership whether or not the page is
    // added.
    if (PageCount >= PageMax) {
        DDREPORT("this->Howmany < this->Max", label);
        delete page;
        return nullptr;
    }
    PAGEENTRY& entry = Pages[PageCount];
    entry.Page = page;
    entry.Label = STRING(label ? label : "", UNICODE_CPDEFAULT);
    // The page's id is its position, which FindPage and GetPage look up.
    entry.Id = PageCount;
    page->EnableSubdialogTheme();
    ++PageCount;
    return page;
}

bool DATADIALOGMULTI::AddPageEntryLater(char const* label, std::function<DATADIALOGPAGE*()> make)
{
    if (!make)
        return false;
    if (PageCount >= PageMax) {
        DDREPORT("this->Howmany < this->Max", label);
        return false;
    }
    PAGEENTRY& entry = Pages[PageCount];
    entry.Page = nullptr;
    entry.Make = std::move(make);
    entry.Label = STRING(label ? label : "", UNICODE_CPDEFAULT);
    entry.Id = PageCount;
    ++PageCount;
    return true;
}

DATADIALOGPAGE* DATADIALOGMULTI::MakePage(int index)
{
    if (index < 0 || index >= PageCount)
        return nullptr;
    PAGEENTRY& entry = Pages[index];
    if (!entry.Page && entry.Make) {
        // The factory is moved out before it runs, so it runs at most once. If it returns null,
        // the entry stays empty and later calls return null.
        auto const make = std::move(entry.Make);
        entry.Make = nullptr;
        DATADIALOGPAGE* const page = make();
        if (!page)
            return nullptr;
        page->EnableSubdialogTheme();
        // Shown when it is turned to.
        page->Show(false);
        entry.Page = page;
        // A page made after Process has filled the others is filled at once with saving on, so it
        // matches them. A page made earlier waits for Process.
        if (ValuesShown) {
            page->SetSaveFlag(1);
            page->ValuesToDialog();
        }
    }
    return entry.Page;
}

DATADIALOGPAGE* DATADIALOGMULTI::GetPage(int index)
{
    return MakePage(index);
}

void DATADIALOGMULTI::SaveWhenClosing(int flag)
{
    // Any nonzero flag counts as 1.
    SaveClosing = flag ? 1 : 0;
}

// ---------------------------------------------------------------------------
// DATADIALOGPAGE

DATADIALOGPAGE::DATADIALOGPAGE(CONTROLID pane, CONTROLPARENT parent, RULETABLE* rules, int& count)
    : DATADIALOGBASE(rules, count), CHILDWINDOW(parent, pane)
{
    // Only this constructor installs an event handler, and only when the child window is valid.
    if (CHILDWINDOW::IsValid())
        InstallEventHandler();
}

DATADIALOGPAGE::DATADIALOGPAGE(char const* nib, CONTROLPARENT parent, RULETABLE* rules, int& count)
    : DATADIALOGBASE(rules, count), CHILDWINDOW(parent, nib, CONTROLID{})
{
}

// No rule table is passed, so the page keeps rules of its own.
DATADIALOGPAGE::DATADIALOGPAGE(char const* nib, CONTROLPARENT parent, void*) : CHILDWINDOW(parent, nib, CONTROLID{})
{
}

DATADIALOGPAGE::~DATADIALOGPAGE()
{
    DeleteItems();
}

CONTROLPARENT DATADIALOGPAGE::GetControlParent()
{
    return AsParent();
}

bool DATADIALOGPAGE::OnControlEvent(int event, CONTROL const& control, void* data)
{
    SettleRadioGroup(event, control);
    // HandleControlEvent returns 0, so a page reports control events as not handled.
    return static_cast<DATADIALOGBASE*>(this)->HandleControlEvent(event, control, data) != 0;
}

bool DATADIALOGPAGE::OnPushbutton(CONTROLID id)
{
    return HandlePushbutton(id) != 0;
}

bool DATADIALOGPAGE::EnableSubdialogTheme()
{
    // Sets no background colour of its own and always returns true.
    SetBackgroundColor(WINDC_NOCOLOR);
    return true;
}

// ---------------------------------------------------------------------------
// PUSHBUTTONSUBDIALOG

PUSHBUTTONSUBDIALOG::PUSHBUTTONSUBDIALOG(CONTROLID button, char const* nib, WINDOW const& owner)
    : PUSHDATADIALOGITEM(button, Private, &PUSHBUTTONSUBDIALOG::PushFnct, this, CONTROLID{}),
      Dialog(nib, owner, nullptr), fOwner(owner.GetWindow())
{
}

PUSHBUTTONSUBDIALOG::~PUSHBUTTONSUBDIALOG() = default;

STRING PUSHBUTTONSUBDIALOG::KeyOf(STRING const* bound)
{
    STRING key;
    // The key is the bound string's address as text, so items bound to the same string share one
    // copy.
    key.Format("%p", static_cast<void const*>(bound));
    return key;
}

int PUSHBUTTONSUBDIALOG::AddItem(DATADIALOGITEM* item)
{
    if (!item)
        return Dialog.GetItemCount();
    if (NumBound >= MAXBOUND) {
        DDREPORT("this->NumBound<32", item->IdCtrl.AsString().Buf());
        delete item;
        return Dialog.GetItemCount();
    }
    // Only an item with a narrow string and no variable is accepted. Other items, and any past
    // MAXBOUND, are deleted after a report.
    if (!item->pValue || item->pData) {
        // Only a string can be worked on as a copy.
        DDREPORT("item->pValue && !item->pData", item->IdCtrl.AsString().Buf());
        delete item;
        return Dialog.GetItemCount();
    }
    STRING* const bound = item->pValue;
    Bound[NumBound++] = bound;
    // The item is rebound to the copy, and the nested dialog edits only that copy.
    item->pValue = &Copies[KeyOf(bound).Buf()];
    return Dialog.AddItem(item);
}

void PUSHBUTTONSUBDIALOG::AutoDisable(CONTROLID controlled, CONTROLID depending, DATADIALOGBASE::DISABLETYPE type,
                                      char const* text)
{
    Dialog.AutoDisable(CONTROLPARENT{}, controlled, CONTROLPARENT{}, depending, type, text);
}

void PUSHBUTTONSUBDIALOG::DataToDialog(CONTROLPARENT parent)
{
    PUSHDATADIALOGITEM::DataToDialog(parent);
    // The copies are refreshed from the bound strings each time the outer dialog is filled.
    for (int i = 0; i < NumBound; ++i)
        Copies[KeyOf(Bound[i]).Buf()] = *Bound[i];
}

void PUSHBUTTONSUBDIALOG::DialogToData(CONTROLPARENT parent)
{
    PUSHDATADIALOGITEM::DialogToData(parent);
    // Copies go back to the bound strings only when the outer dialog stores, so cancelling it
    // discards whatever the nested dialog changed.
    for (int i = 0; i < NumBound; ++i)
        *Bound[i] = Copies[KeyOf(Bound[i]).Buf()];
}

void PUSHBUTTONSUBDIALOG::PushFnct(void* context, CONTROLID, CONTROLPARENT, STRING*)
{
    auto* self = static_cast<PUSHBUTTONSUBDIALOG*>(context);
    if (!self)
        return;
    // Centres the nested dialog over the owner and runs it. Its cancel leaves the copies
    // untouched, and its dismissal stores into them.
    self->Dialog.CenterOver(self->fOwner);
    self->Dialog.Process(0);
}

#undef DDREPORT
