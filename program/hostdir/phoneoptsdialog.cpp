// The view-options and sections dialog.
#include "program/hostdir/phoneoptsdialog.h"

#include "program/hostdir/phonebookdialog.h"
#include "program/hostdir/phonetext.h"
#include "program/settings/optsbase.h"

#include "velmot/core/logit.h"
#include "velmot/core/registry.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/wincallbacks.h"

#include <cstdio>
#include <cstring>

namespace {

// Builds a control id from a four-character kind and a number, the way the dialog's layout names
// its controls.
CONTROLID OptsId(char const (&kind)[5], int n)
{
    return CONTROLID{OptsFourCC(kind), n};
}

// One view option: the registry value it is stored under, the dialog member that shows it, and the
// number of its "CHEC" check box.
struct VIEWVALUE {
    char const* Name;
    int PHONEBOOKOPTSDIALOG::* Value;
    int Check;
};

// The table drives all three uses of the options: reading them in EditOptions, binding the check
// boxes in the constructor, and writing them back when the dialog is accepted.
VIEWVALUE const kViewValues[] = {{"OptReselectLast", &PHONEBOOKOPTSDIALOG::ReselectLast, 5},
                                 {"OptShowTarget", &PHONEBOOKOPTSDIALOG::ShowTarget, 6},
                                 {"OptShowComment", &PHONEBOOKOPTSDIALOG::ShowComment, 7},
                                 {"OptShowLastCall", &PHONEBOOKOPTSDIALOG::ShowLastCall, 8},
                                 {"OptShowTooltips", &PHONEBOOKOPTSDIALOG::ShowTooltips, 9}};

// A dialog result counts as accepted unless it is 0 or the "BACK" id.
bool Accepted(int rc)
{
    return rc != 0 && rc != static_cast<int>(OptsFourCC("BACK"));
}

} // namespace

bool PHONEBOOKOPTSDIALOG::EditOptions(WINDOW const& owner, PHONEBOOK& book)
{
    // The sections are read under the lock and edited on this copy.
    PHONEEDITSECTIONS sections{};
    int capacity = 0;
    // The table lock is held only while the sections are copied. A failed lock is reported, and
    // the call ends before any dialog is shown.
    _PHONEBOOK_300** slots = book.Table().LockTable(&capacity);
    if (!slots) {
        book.Host().ErrorMsg(phonetext::Text("IDS_PHONE_NOPTABLE").Buf());
        return false;
    }
    book.GetSections(&sections);
    book.Table().UnlockTable(slots);

    std::unique_ptr<REGISTRY> store = PHONEBOOKDIALOG::OpenStore();
    PHONEBOOKOPTSDIALOG dialog(owner, book, sections);
    for (VIEWVALUE const& v : kViewValues) {
        // An option missing from the store reads as 1.
        DWORD value = 1;
        dialog.*v.Value = store->Read(v.Name, &value) ? static_cast<int>(value) : 1;
    }
    STRING font;
    if (store->Read("OptMainFont", &font))
        dialog.Font = font;
    // When the dialog is cancelled, nothing is written and the edited copy of the sections is
    // dropped.
    if (!Accepted(dialog.Process(0)))
        return false;
    for (VIEWVALUE const& v : kViewValues)
        store->Write(v.Name, static_cast<DWORD>(dialog.*v.Value));
    store->Write("OptMainFont", dialog.Font.Buf());
    // Applying the sections locks the table again. If that fails, the failure is reported, but the
    // options are already stored and the call still returns true.
    if (!book.ReorgSections(&sections))
        book.Host().ErrorMsg(phonetext::Text("IDS_PHONE_SECTIONS_NOTAPPLIED").Buf());
    return true;
}

PHONEBOOKOPTSDIALOG::PHONEBOOKOPTSDIALOG(WINDOW const& owner, PHONEBOOK& book, PHONEEDITSECTIONS& sections)
    : DATADIALOGBOX("DLG_WIN_PHONE_OPTS", owner, nullptr), Book(book), List(sections)
{
    // Each check box is bound to its member through the member pointer, so the data items read and
    // write the VIEWVALUE members directly.
    for (VIEWVALUE const& v : kViewValues)
        AddItem(new CHECKDATADIALOGITEM(OptsId("CHEC", v.Check), &(this->*v.Value), -1));
    AddItem(new PUSHDATADIALOGITEM(OptsId("PUSH", 26), Font, DATADIALOG::PushFnctSetFontnamesize, nullptr,
                                   OptsId("PUSH", 26)));
    // The list box in the place of the layout's placard.
    CONTROLPARENT const p = GetControlParent();
    // The layout holds a plain control where the list belongs. It is destroyed, and a list box
    // with the same id and rectangle takes its place, so "DROP" 6 events come from the list box.
    CONTROL placard(p, OptsId("DROP", 6));
    RECT const r = placard.GetRect();
    placard.Destroy();
    Box = std::make_unique<LISTBOX>(p, OptsId("DROP", 6), 0, r.left, r.top, r.right - r.left, r.bottom - r.top);
    for (int i = 0; i < List.count; ++i)
        Box->AddItem(List.items[i].name);
}

PHONEBOOKOPTSDIALOG::~PHONEBOOKOPTSDIALOG() = default;

int PHONEBOOKOPTSDIALOG::Process(signed char noshow)
{
    Save = 1;
    ValuesToDialog();
    // When there are sections but none is selected, the first one is selected so the section
    // buttons have a target.
    if (List.count > 0 && Selected() < 0)
        Select(0);
    DisableItems();
    return DIALOG::Process(noshow != 0);
}

int PHONEBOOKOPTSDIALOG::Selected()
{
    // Returns -1 when the box is not built yet or nothing is selected.
    return Box ? Box->GetSelectedItem(0) : -1;
}

void PHONEBOOKOPTSDIALOG::Select(int index)
{
    // Out-of-range indexes are ignored, so callers may pass s - 1 or an index past the end.
    if (index >= 0 && index < List.count)
        Box->SelectItem(index, 1);
}

void PHONEBOOKOPTSDIALOG::DisableItems()
{
    int const n = List.count;
    int const s = Selected();
    bool const chosen = s >= 0 && s < n;
    // Add is enabled while the count is below PHONE_MAXSECTIONS. Delete is enabled only for an
    // unused section, and never for the only one. Rename needs a selection, up is off for the
    // first item, and down is off for the last.
    EnableControl(OptsId("PUSH", 21), n < PHONE_MAXSECTIONS);
    EnableControl(OptsId("PUSH", 23), chosen && List.items[s].usecount == 0 && n > 1);
    EnableControl(OptsId("PUSH", 22), chosen);
    EnableControl(OptsId("PUSH", 24), chosen && s >= 1);
    EnableControl(OptsId("PUSH", 25), chosen && s < n - 1);
}

bool PHONEBOOKOPTSDIALOG::OnControlEvent(int event, CONTROL const& control, void* data)
{
    // A new list selection only changes which section buttons apply; every other event goes to the
    // base dialog.
    if (event == CONTROLEVENT_SELECTED && control.GetId() == OptsId("DROP", 6)) {
        DisableItems();
        return true;
    }
    return DATADIALOGBOX::OnControlEvent(event, control, data);
}

bool PHONEBOOKOPTSDIALOG::OnPushbutton(CONTROLID id)
{
    // The selection is read before the action so that its position can be restored afterwards.
    int const s = Selected();
    if (id == OptsId("PUSH", 21)) {
        Add();
    } else if (id == OptsId("PUSH", 22)) {
        if (s >= 0)
            Rename(s);
    } else if (id == OptsId("PUSH", 23)) {
        // The button's rule again: a used section or the last one stays.
        if (s >= 0 && s < List.count && List.items[s].usecount == 0 && List.count > 1)
            Delete(s);
    } else if (id == OptsId("PUSH", 24)) {
        if (s >= 1) {
            Swap(s, s - 1);
            Select(s - 1);
        }
    } else if (id == OptsId("PUSH", 25)) {
        if (s >= 0 && s < List.count - 1) {
            Swap(s, s + 1);
            Select(s + 1);
        }
    } else {
        return DATADIALOGBOX::OnPushbutton(id);
    }
    // When an action leaves nothing selected, the same position is selected again, or the last
    // item if that position is now past the end. For example, deleting item 4 of 5 selects item 3.
    if (Selected() < 0 && List.count > 0)
        Select(s >= 0 && s < List.count ? s : List.count - 1);
    DisableItems();
    return true;
}

void PHONEBOOKOPTSDIALOG::Add()
{
    if (List.count >= PHONE_MAXSECTIONS) {
        Book.Host().InfoMsg("List Full");
        return;
    }
    int const s = Selected();
    // The new section is inserted before the selection, or appended when nothing is selected. For
    // example, with 3 sections and item 1 selected, items 1 and 2 move to 2 and 3, and the new
    // section takes 1.
    int const at = s >= 0 && s < List.count ? s : List.count;
    memmove(&List.items[at + 1], &List.items[at], sizeof List.items[0] * static_cast<size_t>(List.count - at));
    ++List.count;
    List.items[at] = PHONEEDITSECTION{};
    // A formerindex of -1 marks a section as new in this run, so Delete does not record it as
    // removed.
    List.items[at].formerindex = -1;
    Box->InsertItem("<new>", at);
    Select(at);
    // Cancelling the name dialog of a new section removes it again.
    if (!Rename(at))
        Delete(at);
}

bool PHONEBOOKOPTSDIALOG::Rename(int index)
{
    if (index < 0 || index >= List.count)
        return false;
    PHONEEDITSECTION& item = List.items[index];
    char name[32];
    // The name dialog edits a local copy; the item changes only when that dialog is accepted.
    OPTSBASE::CopyText(name, sizeof name, item.name);
    DATADIALOGBOX dialog("DLG_WIN_PHONE_RENAMESECTION", *this, nullptr);
    dialog.AddItem(new ENTRYDATADIALOGITEM(OptsId("EDIT", 0), name, sizeof name));
    if (!Accepted(dialog.Process(0)))
        return false;
    // An emptied name becomes "Section <index>", for example "Section 2" for the third item.
    if (!name[0])
        snprintf(name, sizeof name, "Section %d", index);
    memcpy(item.name, name, sizeof item.name);
    Box->SetItemText(index, item.name);
    Select(index);
    return true;
}

void PHONEBOOKOPTSDIALOG::Delete(int index)
{
    if (index < 0 || index >= List.count)
        return;
    // A section added in this run was never in the directory.
    if (List.items[index].formerindex >= 0 && List.deletedcount < PHONE_MAXSECTIONS)
        List.deleted[List.deletedcount++] = List.items[index];
    // Later items shift up one place, and the vacated last slot is cleared so no copy lingers past
    // the count.
    memmove(&List.items[index], &List.items[index + 1],
            sizeof List.items[0] * static_cast<size_t>(List.count - index - 1));
    --List.count;
    List.items[List.count] = PHONEEDITSECTION{};
    Box->DeleteItem(index);
}

void PHONEBOOKOPTSDIALOG::Swap(int a, int b)
{
    // Only the two list rows are retitled; each section keeps its formerindex through the move.
    std::swap(List.items[a], List.items[b]);
    Box->SetItemText(a, List.items[a].name);
    Box->SetItemText(b, List.items[b].name);
}
