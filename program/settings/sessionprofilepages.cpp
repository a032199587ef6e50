// The pages of the session profile editor (see sessionprofilepages.h).
#include "program/settings/sessionprofilepages.h"

#include "plugins/sdk/subsysapi.h"
#include "plugins/sdk/subsysoptsdialog.h"
#include "program/settings/optsbase.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "plugins/sdk/vioapi.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winlists.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>

namespace {

// The string table the page texts are looked up in (the shift text, the full-list message and the
// new-pair placeholder), passed as the owner argument of the OSYS string lookups.
void* const kPageStrings = const_cast<char*>("Settings");

// Control events of the pages.
constexpr int kClicked = 257;
// These two page event codes are accepted beside the CONTROLNOTIFY codes, so a page reacts
// whichever code a control sends.
constexpr int kSelectionChanged = 769;
constexpr int kDoubleClicked = 770;
// Upper bounds passed to FixedFonts as `max`: one for the font name list, one for the cell sizes
// of a single name.
constexpr int kPageMaxFonts = 1024;
constexpr int kMaxSizes = 512;

// A control id from a four-letter kind and a number; the char[5] parameter accepts only a
// four-letter literal plus its terminator, so PageId("LIST", 4) is the fourth list of the layout.
CONTROLID PageId(char const (&kind)[5], int number)
{
    return CONTROLID{plat::FourCC(kind), number};
}

// True when the control's id equals the kind and number given, e.g. Is(control, "DROP", 19) for
// the size drop-down.
bool Is(CONTROL const& control, char const (&kind)[5], int number)
{
    return control.GetId() == PageId(kind, number);
}

bool IsSelection(int event)
{
    // Three event codes count as a selection change, so list boxes and drop-downs all take one
    // path.
    return event == kSelectionChanged || event == CONTROLNOTIFY_SELECTION || event == CONTROLNOTIFY_LBSELECTION;
}

// The list box that takes the place of a placard of the layout.
std::unique_ptr<LISTBOX> ListInPlace(CONTROLPARENT parent, CONTROLID id)
{
    // Reads the placard's rectangle before destroying it, then creates a list box with the same id
    // in that rectangle; null when the placard is absent or the list could not be made, so callers
    // test the pointer.
    CONTROL const placard(parent, id);
    if (!placard.IsValid())
        return nullptr;
    RECT const r = placard.GetRect();
    // The placard is destroyed before the list is created, so the id is never held by two
    // controls.
    CONTROL(placard.GetControlRef()).Destroy();
    auto list = std::make_unique<LISTBOX>(parent, id, 0, r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (!list->IsValid())
        return nullptr;
    return list;
}

uint64_t NowMs()
{
    // Uses the steady clock, so a change of the wall clock cannot stall or hurry the blink phase.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

constexpr COLORREF kPageFrame = 0xe0e0e0;
constexpr int kPreviewTimer = 1;

// The rectangle of a preview inside group box 1 of a page: from `left`
// right of its left edge (at the height of `top`, or below its title) to
// 16 inside its right and bottom edges.
RECT PreviewRect(CONTROLPARENT page, CONTROLID top)
{
    // Example: box {10,100,300,400} and no anchor give {26,124,284,384}; an anchor whose top is
    // 150 gives {26,150,284,384}.
    RECT const box = CONTROL(page, PageId("GRPB", 1)).GetRect();
    CONTROL const anchor(page, top);
    RECT r{box.left + 16, anchor.IsValid() ? anchor.GetRect().top : box.top + 24, box.right - 16, box.bottom - 16};
    // An anchor above the box title (top below box.top + 20) or at or below the bottom falls back
    // to 24 under the box top, so the preview never overlaps the title or has no height.
    if (r.top < box.top + 20 || r.top >= r.bottom)
        r.top = box.top + 24;
    return r;
}

} // namespace

DATADIALOGPAGE* SESSIONPROFILEPAGES::Make(SESSIONPROFILEDIALOG& dialog, int row, CONTROLPARENT parent,
                                          DATADIALOGBASE::RULETABLE* rules, int& count)
{
    // Text-pair pages are picked by their layout name; every other special page is picked by
    // command and extra.
    char const* nib = SESSIONPROFILEDIALOG::Pages[row].Resource;
    SESSIONPROFILEPAIRS::TABLE table;
    if (SESSIONPROFILEPAIRS::TableOf(nib, &table))
        return new SESSIONPROFILESTRINGPAIRDIALOG(dialog, nib, table, parent, rules, count);
    // The key is Command * 10 + Extra, so a row with command 100 and extra 2 gives 1002; rows with
    // no case get a plain DATADIALOGPAGE.
    switch (SESSIONPROFILEDIALOG::Pages[row].Command * 10 + SESSIONPROFILEDIALOG::Pages[row].Extra) {
    case 82350:
        return new SESSIONPROFILEDSUBSYSDIALOG(dialog, nib, 0, parent, rules, count);
    case 82550:
        return new SESSIONPROFILEDSUBSYSDIALOG(dialog, nib, 1, parent, rules, count);
    case 82500:
        return new SESSIONPROFILEDSUBSYSDIALOG(dialog, nib, 2, parent, rules, count);
    case 82700:
        return new SESSIONPROFILECOLORDIALOG(dialog, nib, parent, rules, count);
    case 82810:
        return new SESSIONPROFILEFONTSDIALOG(dialog, nib, parent, rules, count);
    default:
        return new DATADIALOGPAGE(nib, parent, rules, count);
    }
}

// ---------------------------------------------------------------------------
// Text pairs

SESSIONPROFILESTRINGPAIRDIALOG::SESSIONPROFILESTRINGPAIRDIALOG(SESSIONPROFILEDIALOG& dialog, char const* nib,
                                                               SESSIONPROFILEPAIRS::TABLE table,
                                                               CONTROLPARENT parent, RULETABLE* rules, int& count)
    : DATADIALOGPAGE(nib, parent, rules, count), Owner(dialog), Pairs(dialog.Scratch(), table),
      Keyboard(table == SESSIONPROFILEPAIRS::KEYBOARD),
      ShiftText(OSYS::GetWideStringFromResource("IDS_SHIFT", kPageStrings))
{
    // Both lists must exist before Fill runs; the function-key list exists only on the keyboard
    // table.
    Keys = ListInPlace(GetControlParent(), PageId("LIST", 4));
    if (Keyboard)
        FKeys = ListInPlace(GetControlParent(), PageId("LIST", 5));
    Fill();
}

SESSIONPROFILESTRINGPAIRDIALOG::~SESSIONPROFILESTRINGPAIRDIALOG() = default;

// The pair list holds exactly Pairs.Used() keys, and since used rows stand at the front, list item
// i is table row i.
void SESSIONPROFILESTRINGPAIRDIALOG::Fill()
{
    if (Keys) {
        Keys->DeleteAllItems();
        for (int i = 0; i < Pairs.Used(); ++i)
            Keys->AddItemWide(Pairs.Key(i));
        if (Keys->GetItemCount() > 0)
            Keys->SelectItem(0, 1);
    }
    if (FKeys) {
        FKeys->DeleteAllItems();
        for (int i = 0; i < SESSIONPROFILEPAIRS::NUMFKEYS; ++i)
            FKeys->AddItemWide(Pairs.FKeyEntry(i, ShiftText.Buf()).c_str());
        // The function-key list always has all NUMFKEYS entries, so its first entry is always
        // selected.
        FKeys->SelectItem(0, 1);
    }
    // Renew sets the buttons and the label line for the selection just made.
    Renew();
}

void SESSIONPROFILESTRINGPAIRDIALOG::Renew()
{
    CONTROLPARENT const parent = GetControlParent();
    if (Keys) {
        int const sel = Keys->GetSelectedItem(0);
        // PUSH 3 to 7 are enabled in the order of the BUTTONS fields: insert, edit, delete, up,
        // down.
        SESSIONPROFILEPAIRS::BUTTONS const b = SESSIONPROFILEPAIRS::Buttons(Keys->GetItemCount(), Pairs.Rows(), sel);
        bool const states[] = {b.Insert, b.Edit, b.Delete, b.Up, b.Down};
        for (int k = 0; k < 5; ++k)
            CONTROL(parent, PageId("PUSH", 3 + k)).Enable(states[k]);
        // With no selection the label is cleared rather than left from an earlier row.
        std::wstring const label = sel >= 0 ? SESSIONPROFILEPAIRS::Label(Pairs.Key(sel), Pairs.Value(sel)) : L"";
        CONTROL(parent, PageId("TEXT", 5)).SetControlTextWide(label.c_str());
    }
    if (FKeys) {
        int const sel = FKeys->GetSelectedItem(0);
        SESSIONPROFILEPAIRS::BUTTONS const b =
            SESSIONPROFILEPAIRS::Buttons(FKeys->GetItemCount(), SESSIONPROFILEPAIRS::NUMFKEYS, sel);
        // The keys are fixed: nothing is inserted or moved among them.
        CONTROL(parent, PageId("PUSH", 8)).Enable(false);
        // Only edit and delete apply to the function keys; insert (PUSH 8) stays disabled at all
        // times.
        CONTROL(parent, PageId("PUSH", 9)).Enable(b.Edit);
        CONTROL(parent, PageId("PUSH", 10)).Enable(b.Delete);
        std::wstring label;
        if (sel >= 0)
            label = SESSIONPROFILEPAIRS::Label(SESSIONPROFILEPAIRS::FKeyName(sel, ShiftText.Buf()).c_str(),
                                               Pairs.FKeyValue(sel));
        CONTROL(parent, PageId("TEXT", 6)).SetControlTextWide(label.c_str());
    }
}

// Clamps the selection to the last item, so deleting item 2 of three (two left) selects item 1; on
// an empty list n - 1 is -1 and nothing is selected.
void SESSIONPROFILESTRINGPAIRDIALOG::Keep(LISTBOX& list, int selection)
{
    int const n = list.GetItemCount();
    if (selection >= n)
        selection = n - 1;
    if (selection >= 0)
        list.SelectItem(selection, 1);
}

bool SESSIONPROFILESTRINGPAIRDIALOG::EditRow(int row)
{
    // The row is edited through copies, so a cancelled edit leaves the table unchanged; the icon
    // is offered only where the table has one (the user bar).
    WSTRING key(Pairs.Key(row));
    WSTRING value(Pairs.Value(row));
    STRING icon(Pairs.Icon(row) ? Pairs.Icon(row) : "");
    if (!Owner.Host.EditPair(GetControlParent(), key, false, value, Pairs.Icon(row) ? &icon : nullptr))
        return false;
    // wcsncpy writes no terminator when the text reaches the limit, so the last slot is zeroed: a
    // key keeps at most KEYCHARS - 1 (31) characters and a value at most 195.
    wcsncpy(Pairs.Key(row), key.Buf(), SESSIONPROFILEPAIRS::KEYCHARS - 1);
    Pairs.Key(row)[SESSIONPROFILEPAIRS::KEYCHARS - 1] = 0;
    wcsncpy(Pairs.Value(row), value.Buf(), SESSIONPROFILEPAIRS::VALUECHARS - 1);
    Pairs.Value(row)[SESSIONPROFILEPAIRS::VALUECHARS - 1] = 0;
    if (Pairs.Icon(row))
        OPTSBASE::CopyText(Pairs.Icon(row), SESSIONPROFILEPAIRS::ICONCHARS, icon.Buf());
    if (Keys)
        Keys->SetItemTextWide(row, Pairs.Key(row));
    return true;
}

bool SESSIONPROFILESTRINGPAIRDIALOG::EditFKey(int index)
{
    // The key is passed as fixed: only the value can change, and the entry text is rebuilt so its
    // " *" mark follows whether a value is left.
    WSTRING key(SESSIONPROFILEPAIRS::FKeyName(index, ShiftText.Buf()).c_str());
    WSTRING value(Pairs.FKeyValue(index));
    if (!Owner.Host.EditPair(GetControlParent(), key, true, value, nullptr))
        return false;
    wcsncpy(Pairs.FKeyValue(index), value.Buf(), SESSIONPROFILEPAIRS::VALUECHARS - 1);
    Pairs.FKeyValue(index)[SESSIONPROFILEPAIRS::VALUECHARS - 1] = 0;
    if (FKeys)
        FKeys->SetItemTextWide(index, Pairs.FKeyEntry(index, ShiftText.Buf()).c_str());
    return true;
}

bool SESSIONPROFILESTRINGPAIRDIALOG::OnPushbutton(CONTROLID id)
{
    // PUSH 3 to 10 are handled here: 8 to 10 act on the function-key list, 3 to 7 on the pair
    // list; any other id goes to the base page.
    if (id.signature != plat::FourCC("PUSH") || id.id < 3 || id.id > 10)
        return DATADIALOGPAGE::OnPushbutton(id);
    if (id.id >= 8) {
        // PUSH 8 has no action and only reaches Keep and Renew.
        if (!FKeys)
            return true;
        int const sel = FKeys->GetSelectedItem(0);
        if (sel >= 0 && id.id == 9)
            EditFKey(sel);
        if (sel >= 0 && id.id == 10) {
            Pairs.ClearFKey(sel);
            FKeys->SetItemTextWide(sel, Pairs.FKeyEntry(sel, ShiftText.Buf()).c_str());
        }
        Keep(*FKeys, sel);
        Renew();
        return true;
    }
    if (!Keys)
        return true;
    int sel = Keys->GetSelectedItem(0);
    switch (id.id) {
    case 3: { // insert
        // Inserts above the selection, or at the top when nothing is selected.
        int const at = sel < 0 ? 0 : sel;
        // Insert fails, changing nothing, when the last row is in use; the user is told and the
        // list is left as it is.
        if (!Pairs.Insert(at)) {
            Owner.Host.ErrorMsg(OSYS::GetStringFromResource("IDS_LISTFULL", kPageStrings).Buf());
            break;
        }
        // A placeholder item is placed and selected before the assistant opens, so the list
        // matches the table while editing.
        Keys->InsertItemWide(OSYS::GetWideStringFromResource("IDS_NEWPAIR", kPageStrings).Buf(), at);
        Keys->SelectItem(at, 1);
        // A row that was cancelled or left with an empty key is removed from table and list alike,
        // keeping used rows packed at the front.
        if (!EditRow(at) || Pairs.Key(at)[0] == 0) {
            // A new row that was not filled in goes again.
            Pairs.Delete(at);
            Keys->DeleteItem(at);
        }
        // Keep clamps this position, so after a removed insert the row that moved back into place
        // is selected.
        sel = at;
        break;
    }
    case 4:
        if (sel >= 0)
            EditRow(sel);
        break;
    case 5:
        if (sel >= 0) {
            // The selection index stays, so Keep selects the row that moved up into place, or the
            // one before when the last row was deleted.
            Pairs.Delete(sel);
            Keys->DeleteItem(sel);
        }
        break;
    case 6:
    case 7: {
        // Up swaps with the row above, down with the row below; at row 0 `other` is -1 and Swap
        // refuses it, past the end the count check stops it.
        int const other = id.id == 6 ? sel - 1 : sel + 1;
        if (sel >= 0 && other < Keys->GetItemCount() && Pairs.Swap(sel, other)) {
            Keys->SetItemTextWide(sel, Pairs.Key(sel));
            Keys->SetItemTextWide(other, Pairs.Key(other));
            // The selection follows the moved row.
            sel = other;
        }
        break;
    }
    default:
        break;
    }
    Keep(*Keys, sel);
    Renew();
    return true;
}

bool SESSIONPROFILESTRINGPAIRDIALOG::OnControlEvent(int event, CONTROL const& control, void* data)
{
    // A double-click on either list acts as its edit button (PUSH 4 or PUSH 9) and is not passed
    // on to the base page.
    bool const onKeys = Is(control, "LIST", 4);
    bool const onFKeys = Is(control, "LIST", 5);
    if ((onKeys || onFKeys) && (event == kDoubleClicked || event == CONTROLNOTIFY_DOUBLECLICK ||
                                event == CONTROLNOTIFY_LBDOUBLECLICK)) {
        OnPushbutton(PageId("PUSH", onKeys ? 4 : 9));
        return true;
    }
    if ((onKeys || onFKeys) && IsSelection(event))
        Renew();
    return DATADIALOGPAGE::OnControlEvent(event, control, data);
}

// ---------------------------------------------------------------------------
// Plug-in layers

SESSIONPROFILEDSUBSYSDIALOG::SESSIONPROFILEDSUBSYSDIALOG(SESSIONPROFILEDIALOG& dialog, char const* nib, int type,
                                                         CONTROLPARENT parent, RULETABLE* rules, int& count)
    : DATADIALOGPAGE(nib, parent, rules, count), Owner(dialog), Type(type)
{
}

SESSIONPROFILEDSUBSYSDIALOG::~SESSIONPROFILEDSUBSYSDIALOG()
{
    // Closing the pane on destruction lets it leave its values in the scratch block's option
    // string.
    CloseOptions();
}

// Emulation modules have 32 option slots, device and transfer modules 24; an id outside these
// gives null, which ends the caller's work.
char* SESSIONPROFILEDSUBSYSDIALOG::Options(int id)
{
    SESSIONPROFILEDATA& d = Owner.Scratch();
    int const count = Type == 1 ? 32 : 24;
    if (id < 0 || id >= count)
        return nullptr;
    return Type == 0 ? d.DeviceOpts[id] : Type == 1 ? d.EmulationOpts[id] : d.TransferOpts[id];
}

void SESSIONPROFILEDSUBSYSDIALOG::ValuesToDialog()
{
    DATADIALOGPAGE::ValuesToDialog();
    // The module list is set by the base page first, so the pane that opens belongs to the module
    // the values chose.
    ModuleChanged();
}

void SESSIONPROFILEDSUBSYSDIALOG::CloseOptions()
{
    if (!Pane)
        return;
    // The pane leaves its values in the option string it was given.
    delete Pane;
    // Resetting the pointer makes a second close do nothing.
    Pane = nullptr;
}

void SESSIONPROFILEDSUBSYSDIALOG::ModuleChanged()
{
    // The old pane is closed before another opens, so its values land in its own module's string.
    CloseOptions();
    CONTROLPARENT const parent = GetControlParent();
    BASELIST* list = nullptr;
    LISTBOX modules(parent, PageId("LIST", Type + 1));
    if (modules.IsValid())
        list = &modules;
    STRING const name = list && list->GetSelectedItem(0) >= 0 ? list->GetSelectedItemText(0) : STRING("");
    // Group box 2 is titled with the chosen module's name, or cleared when there is none.
    CONTROL(parent, PageId("GRPB", 2)).SetControlText(name.Buf());
    SUBSYSAPI* layer = Owner.Host.Layer(Type);
    if (!layer || name.IsEmpty())
        return;
    int const id = layer->QueryIDFromName(name.Buf());
    char* options = Options(id);
    if (!options)
        return;
    // ShownId records which slot the pane and the transfer button work on; it is updated only once
    // a slot was found.
    ShownId = id;
    // A string left empty or by another module is replaced with the module's standard parameters;
    // the 129-byte buffer is zeroed and its last byte forced to 0, so at most 128 characters are
    // copied.
    if (!SESSIONPROFILEDIALOG::OptionStringIsFor(options, id)) {
        char standard[129] = {};
        layer->QueryStdParm(id, standard);
        standard[128] = 0;
        OPTSBASE::CopyText(options, 128, standard);
    }
    // The module's pane takes the place of "RECT" 2; the list keeps the
    // focus.
    CONTROL const place(parent, PageId("RECT", 2));
    // The pane keeps its own size and takes only the top-left corner of "RECT" 2.
    Pane = layer->LoadOptionsSubDialog(parent, id, 128, options, 0);
    if (Pane && Pane->IsValid()) {
        SIZE const size = Pane->GetSize();
        if (place.IsValid()) {
            RECT const r = place.GetRect();
            Pane->Move(r.left, r.top, size.cx, size.cy);
        }
        Pane->Show(true);
    }
    if (list)
        CONTROL(parent, PageId("LIST", Type + 1)).SetFocus();
    // On the transfer page the option text is also shown in EDIT 37.
    if (Type == 2)
        CONTROL(parent, PageId("EDIT", 37)).SetControlText(options);
}

void SESSIONPROFILEDSUBSYSDIALOG::DialogToValues()
{
    // The pane is closed first so its values are in the option string before the base page reads
    // the page's values.
    CloseOptions();
    DATADIALOGPAGE::DialogToValues();
}

bool SESSIONPROFILEDSUBSYSDIALOG::OnPushbutton(CONTROLID id)
{
    // The transfer options button edits a copy of the shown slot's string; the result is shown in
    // EDIT 37 and copied back, at most 128 characters.
    if (Type == 2 && id == PageId("PUSH", 14)) {
        char* options = Options(ShownId);
        if (!options)
            return true;
        STRING text(options);
        Owner.Host.TransferOptions(GetControlParent(), text);
        CONTROL(GetControlParent(), PageId("EDIT", 37)).SetControlText(text.Buf());
        OPTSBASE::CopyText(options, 128, text.Buf());
        return true;
    }
    return DATADIALOGPAGE::OnPushbutton(id);
}

bool SESSIONPROFILEDSUBSYSDIALOG::OnControlEvent(int event, CONTROL const& control, void* data)
{
    if (Is(control, "LIST", Type + 1) && IsSelection(event))
        ModuleChanged();
    return DATADIALOGPAGE::OnControlEvent(event, control, data);
}

// ---------------------------------------------------------------------------
// Colours

COLORPREVIEW::COLORPREVIEW(SESSIONPROFILEDIALOG& dialog, CONTROLPARENT page, RECT const& r)
    : CHILDWINDOW(page, PageId("PREV", 1), r.left, r.top, r.right - r.left, r.bottom - r.top, 0, "QorColorPreview"),
      Owner(dialog), Page(page), Phase(NowMs())
{
    SetThisToControl();
}

COLORPREVIEW::~COLORPREVIEW()
{
    // The timer is stopped before the window goes, so no tick arrives at a destroyed preview.
    StopTimer(kPreviewTimer);
}

// -1 when the drop-down is missing or nothing is selected.
int COLORPREVIEW::Chosen(int number) const
{
    POPUPBOX popup(Page, PageId("DROP", number));
    return popup.IsValid() ? popup.GetSelectedItem(0) : -1;
}

void COLORPREVIEW::Retarget(bool atOnce)
{
    // Fresh fades start unknown, so SetTarget shows the new colours at once instead of fading from
    // the old ones.
    if (atOnce) {
        for (COLORFADE& f : Fades)
            f = COLORFADE();
    }
    // A missing or unselected list counts as entry 0.
    int const back = std::max(Chosen(2), 0);
    int const fore = std::max(Chosen(3), 0);
    SESSIONPROFILEDIALOGHOST& host = Owner.Host;
    COLORREF foreRGB = 0, backRGB = 0, bold = 0, ignored = 0;
    host.AttribToColors(0, fore, back, &foreRGB, &backRGB);
    // Entry n of the other lists is palette colour n - 1 on the background;
    // "(Standard)" takes the foreground (for the mark the background, for
    // bold the foreground in bold).
    auto colour = [&](int entry, COLORREF standard) {
        if (entry <= 0)
            return standard;
        COLORREF rgb = 0;
        host.AttribToColors(0, entry - 1, back, &rgb, &ignored);
        return rgb;
    };
    // The bold colour is the foreground looked up with VIOATTR_BRIGHT.
    host.AttribToColors(VIOATTR_BRIGHT, fore, back, &bold, &ignored);
    int const blink = Chosen(12);
    int const italic = Chosen(13);
    int const mark = Chosen(20);
    BlinkStandard = blink <= 0;
    ItalicStandard = italic <= 0;
    MarkChosen = mark > 0;
    // The targets are given in Fades order, so Fades[i] fades toward targets[i].
    COLORREF const targets[COUNT] = {backRGB,  foreRGB,                 colour(blink, foreRGB), colour(italic, foreRGB),
                                     colour(mark, backRGB), colour(Chosen(14), bold)};
    for (int i = 0; i < COUNT; ++i)
        Fades[i].SetTarget(targets[i]);
    Rate();
    Invalidate(nullptr);
}

// Restarts the timer only when the interval changes: FADE_MS (25) while any colour is fading,
// IDLE_MS (125) otherwise, so the blink keeps ticking when idle.
void COLORPREVIEW::Rate()
{
    bool fading = false;
    for (COLORFADE const& f : Fades)
        fading = fading || f.Fading();
    int const ms = fading ? COLORFADE::FADE_MS : COLORFADE::IDLE_MS;
    if (ms != TimerMs) {
        TimerMs = ms;
        StartTimer(kPreviewTimer, ms);
    }
}

bool COLORPREVIEW::OnTimer(int id)
{
    if (id != kPreviewTimer)
        return false;
    bool repaint = false;
    for (COLORFADE& f : Fades) {
        // Fading is checked before Step, so the tick that finishes a fade still repaints its last
        // colour.
        repaint = repaint || f.Fading();
        f.Step();
    }
    // Tick comes first in the expression so it runs on every tick and is not skipped once repaint
    // is already true.
    repaint = Phase.Tick(NowMs()) || repaint;
    Rate();
    if (repaint)
        Invalidate(nullptr);
    return true;
}

int COLORPREVIEW::OnPaint()
{
    PAINTSTRUCT ps;
    if (!StartPaint(&ps))
        return 0;
    // The whole client area is framed and filled with the shown background; text is then clipped
    // to the inside so it never covers the frame.
    RECT const r = CONTROL::GetClientRect();
    WINDC dc(ps, *this);
    COLORREF const back = Shown(BACK);
    COLORREF const fore = Shown(FORE);
    dc.DrawRect(r, kPageFrame, back);
    // The font is loaded on each paint and destroyed at the end; when loading fails the text is
    // drawn in the context's current font.
    COREFONT* font = dc.LoadFont("14F.Andale Mono");
    if (font)
        dc.SelectFont(font);
    RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    dc.SetClipRect(&inner);
    struct PART {
        wchar_t const* Text;
        COLORREF Fore, Back;
        bool Underline;
    };
    // The blink colour alternates with the background while the blink list
    // stands at "(Standard)".
    COLORREF const blink = BlinkStandard && !Phase.On() ? back : Shown(BLINK);
    // With a mark colour chosen the marked word is the foreground on it; otherwise it is drawn
    // reversed, background on foreground.
    COLORREF const markFore = MarkChosen ? fore : back;
    COLORREF const markBack = MarkChosen ? Shown(MARK) : fore;
    // The italic sample is underlined only while its list stands at "(Standard)".
    std::vector<std::vector<PART>> const lines = {
        {{L"Welcome to ", fore, back, false}, {L"QOR", blink, back, false}, {L"!", fore, back, false}},
        {{L"Lorem ipsum dolor ", fore, back, false}},
        {{L"sit ", fore, back, false}, {L"amet", back, fore, false}, {L", con sec ", fore, back, false}},
        {{L"adipiscing ", fore, back, false}, {L"elit sed", Shown(BOLD), back, false}},
        {{L"diam nonummy clita ", fore, back, false}},
        {{L"euismod", markFore, markBack, false}, {L" tincidunt ut ", fore, back, false}},
        {{L"aliquo es ", fore, back, false}, {L"laoret", Shown(ITALIC), back, ItalicStandard}, {L" ... ", fore, back, false}},
    };
    // The line height is at least 8 pixels, even when the measured text is smaller.
    int const lineHeight = std::max(dc.GetTextSizeW(L"Xg").cy, 8);
    int y = r.top + 8;
    dc.BkMode = WINDC_OPAQUE;
    for (std::vector<PART> const& line : lines) {
        int x = r.left + 8;
        for (PART const& part : line) {
            dc.TextColor = part.Fore;
            dc.BkColor = part.Back;
            POINT end{x, y};
            // StringOutW reports where the text ended, so the next part of the line starts right
            // after it.
            dc.StringOutW(x, y, part.Text, -1, &end);
            if (part.Underline)
                dc.Line(x, y + lineHeight - 2, end.x, y + lineHeight - 2, part.Fore);
            x = end.x;
        }
        y += lineHeight;
    }
    dc.SetClipRect(nullptr);
    if (font) {
        dc.DeselectFont(font);
        dc.DestroyFont(font);
    }
    EndPaint(&ps);
    return 1;
}

SESSIONPROFILECOLORDIALOG::SESSIONPROFILECOLORDIALOG(SESSIONPROFILEDIALOG& dialog, char const* nib,
                                                     CONTROLPARENT parent, RULETABLE* rules, int& count)
    : DATADIALOGPAGE(nib, parent, rules, count), Owner(dialog)
{
    // The preview is placed in group box 1 at the height of the background drop-down (DROP 2).
    Sample = std::make_unique<COLORPREVIEW>(dialog, GetControlParent(), PreviewRect(GetControlParent(), PageId("DROP", 2)));
}

SESSIONPROFILECOLORDIALOG::~SESSIONPROFILECOLORDIALOG() = default;

void SESSIONPROFILECOLORDIALOG::ValuesToDialog()
{
    DATADIALOGPAGE::ValuesToDialog();
    // Values loaded into the page are shown without a fade.
    if (Sample)
        Sample->Retarget(true);
}

bool SESSIONPROFILECOLORDIALOG::OnPushbutton(CONTROLID id)
{
    if (!(id == PageId("PUSH", 11)))
        return DATADIALOGPAGE::OnPushbutton(id);
    Owner.Host.EditSystemColors(GetControlParent());
    // The system colour editor may rename colours, so the list texts are refreshed before the
    // preview fades to the new colours.
    RenewNames();
    if (Sample)
        Sample->Retarget();
    return true;
}

bool SESSIONPROFILECOLORDIALOG::OnControlEvent(int event, CONTROL const& control, void* data)
{
    // A selection in any drop-down of the page retargets the preview.
    if (Sample && IsSelection(event) && control.GetId().signature == plat::FourCC("DROP"))
        Sample->Retarget();
    return DATADIALOGPAGE::OnControlEvent(event, control, data);
}

void SESSIONPROFILECOLORDIALOG::RenewNames()
{
    STRINGARRAY names;
    Owner.Host.SystemColorNames(names);
    CONTROLPARENT const parent = GetControlParent();
    for (int number : {2, 3, 12, 13, 14, 15, 20}) {
        POPUPBOX popup(parent, PageId("DROP", number));
        if (!popup.IsValid())
            continue;
        // The background and foreground lists (2, 3) hold the system colours from entry 0; the
        // others start with "(Standard)", so their colours begin at entry 1.
        int const first = number == 2 || number == 3 ? 0 : 1;
        int const chosen = popup.GetSelectedItem(0);
        // Stops at the shorter of the name list and the drop-down, and replaces a text only when
        // it differs ignoring case.
        for (int i = 0; i < names.NumItems() && i + first < popup.GetItemCount(); ++i) {
            if (stricmp(popup.GetItemText(i + first).Buf(), names[i]->Buf()) != 0)
                popup.SetItemText(i + first, names[i]->Buf());
        }
        // The earlier selection is chosen again after the texts change.
        if (chosen >= 0)
            popup.SelectItem(chosen, 1);
    }
}

// ---------------------------------------------------------------------------
// Fonts

FONTPREVIEW::FONTPREVIEW(SESSIONPROFILEDIALOG& dialog, CONTROLPARENT page, RECT const& r)
    : CHILDWINDOW(page, PageId("PREV", 2), r.left, r.top, r.right - r.left, r.bottom - r.top, 0, "QorFontPreview"),
      Owner(dialog), Page(page)
{
    SetThisToControl();
}

FONTPREVIEW::~FONTPREVIEW() = default;

int FONTPREVIEW::OnPaint()
{
    PAINTSTRUCT ps;
    if (!StartPaint(&ps))
        return 0;
    RECT const r = CONTROL::GetClientRect();
    WINDC dc(ps, *this);
    dc.DrawRect(r, kPageFrame, 0xFFFFFF);
    // The sample is drawn in bold when check box 41 is on, the same choice that filters the font
    // lists.
    bool const bold = CHECKBOX(Page, PageId("CHEC", 41)).GetControlValue() == 1;
    COREFONT* font = nullptr;
    // With no font name chosen, or a font that cannot load, the preview shows only the frame.
    if (Owner.FontNameChosen.NotEmpty())
        font = dc.LoadFixedFontW(Owner.FontNameChosen.Buf(), SIZE{Owner.FontWidth, Owner.FontHeight}, bold, 0, 0);
    if (font) {
        RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        dc.SetClipRect(&inner);
        dc.SelectFont(font);
        dc.BkMode = WINDC_TRANSPARENT;
        dc.TextColor = 0;
        // The chosen cell height spaces the lines; with none, the measured height of "X" is used.
        int const height = Owner.FontHeight > 0 ? Owner.FontHeight : dc.GetTextSizeW(L"X").cy;
        int y = r.top + 8;
        for (wchar_t const* line : {L"Abcdefghij", L"0123456789", L"!?@$%&/()="}) {
            dc.StringOutW(r.left + 8, y, line);
            y += height;
        }
        dc.DeselectFont(font);
        dc.DestroyFont(font);
        dc.SetClipRect(nullptr);
    }
    EndPaint(&ps);
    return 1;
}

SESSIONPROFILEFONTSDIALOG::SESSIONPROFILEFONTSDIALOG(SESSIONPROFILEDIALOG& dialog, char const* nib,
                                                     CONTROLPARENT parent, RULETABLE* rules, int& count)
    : DATADIALOGPAGE(nib, parent, rules, count), Owner(dialog)
{
    // The font preview is placed by the page's "PREV" 0 control, or under the group box title when
    // it is missing.
    Sample = std::make_unique<FONTPREVIEW>(dialog, GetControlParent(), PreviewRect(GetControlParent(), PageId("PREV", 0)));
}

SESSIONPROFILEFONTSDIALOG::~SESSIONPROFILEFONTSDIALOG() = default;

int SESSIONPROFILEFONTSDIALOG::CharsetFromDialog()
{
    // 1252 when the character-set drop-down is missing or has no selection.
    POPUPBOX charsets(GetControlParent(), PageId("DROP", 10));
    if (!charsets.IsValid() || charsets.GetSelectedItem(0) < 0)
        return 1252;
    return SESSIONPROFILEDIALOG::CharsetOfEntry(charsets.GetSelectedItemText(0).Buf());
}

void SESSIONPROFILEFONTSDIALOG::ValuesToDialog()
{
    DATADIALOGPAGE::ValuesToDialog();
    // Refilling the font lists after the base values makes them match the character set and bold
    // setting just loaded.
    FillFonts();
}

void SESSIONPROFILEFONTSDIALOG::FillFonts()
{
    POPUPBOX names(GetControlParent(), PageId("DROP", 1));
    if (!names.IsValid())
        return;
    // The fonts listed depend on both the code page of the chosen character set and the bold box.
    bool const bold = CHECKBOX(GetControlParent(), PageId("CHEC", 41)).GetControlValue() == 1;
    std::vector<SESSIONPROFILEDIALOGHOST::FONT> fonts;
    Owner.Host.FixedFonts(fonts, nullptr, CharsetFromDialog(), bold, kPageMaxFonts);
    names.DeleteAllItems();
    WSTRING last(L"");
    int chosen = -1;
    for (SESSIONPROFILEDIALOGHOST::FONT const& f : fonts) {
        // The host lists one entry per cell size, so a name equal to the previous one is skipped;
        // only repeats that follow each other are removed.
        if (f.Name.Length() && wcscmp(f.Name.Buf(), last.Buf()) == 0)
            continue;
        last = f.Name;
        int const at = names.AddItemWide(f.Name.Buf());
        // The first entry the host calls the same font as the current choice is selected,
        // otherwise the first entry.
        if (chosen < 0 && Owner.Host.SameFont(f.Name.Buf(), Owner.FontNameChosen.Buf()))
            chosen = at;
    }
    if (names.GetItemCount() > 0)
        names.SelectItem(chosen >= 0 ? chosen : 0, 1);
    FillFontSize();
}

void SESSIONPROFILEFONTSDIALOG::FillFontSize()
{
    CONTROLPARENT const parent = GetControlParent();
    POPUPBOX names(parent, PageId("DROP", 1));
    POPUPBOX sizes(parent, PageId("DROP", 19));
    if (!names.IsValid() || !sizes.IsValid())
        return;
    sizes.DeleteAllItems();
    // The size list is cleared even when no name is selected, so no sizes of an earlier font stay.
    if (names.GetSelectedItem(0) < 0)
        return;
    WSTRING const name = names.GetSelectedItemTextWide(0);
    // Selecting a name makes it the chosen font at once, which the preview reads.
    Owner.FontNameChosen = name;
    bool const bold = CHECKBOX(parent, PageId("CHEC", 41)).GetControlValue() == 1;
    std::vector<SESSIONPROFILEDIALOGHOST::FONT> fonts;
    Owner.Host.FixedFonts(fonts, name.Buf(), CharsetFromDialog(), bold, kMaxSizes);
    int chosen = -1;
    for (SESSIONPROFILEDIALOGHOST::FONT const& f : fonts) {
        STRING entry;
        entry.Format("%d x %d", f.CellWidth, f.CellHeight);
        int const at = sizes.AddItem(entry.Buf());
        // The size matching the current FontWidth and FontHeight is kept; otherwise the first size
        // is selected.
        if (chosen < 0 && f.CellWidth == Owner.FontWidth && f.CellHeight == Owner.FontHeight)
            chosen = at;
    }
    if (sizes.GetItemCount() > 0)
        sizes.SelectItem(chosen >= 0 ? chosen : 0, 1);
    // ReadSize takes the numbers back from the selected entry, so the chosen size always matches
    // the list.
    ReadSize();
}

void SESSIONPROFILEFONTSDIALOG::ReadSize()
{
    POPUPBOX sizes(GetControlParent(), PageId("DROP", 19));
    if (!sizes.IsValid() || sizes.GetSelectedItem(0) < 0)
        return;
    int width = 0;
    int height = 0;
    // Entries are written as "%d x %d", so "8 x 16" gives width 8 and height 16; text that does
    // not parse leaves the size unchanged.
    if (sscanf(sizes.GetSelectedItemText(0).Buf(), "%d x %d", &width, &height) == 2) {
        Owner.FontWidth = width;
        Owner.FontHeight = height;
    }
}

void SESSIONPROFILEFONTSDIALOG::DialogToValues()
{
    DATADIALOGPAGE::DialogToValues();
    // The chosen font is read back only when the base page's save flag is set.
    if (!GetSaveFlag())
        return;
    POPUPBOX names(GetControlParent(), PageId("DROP", 1));
    if (names.IsValid() && names.GetSelectedItem(0) >= 0)
        Owner.FontNameChosen = names.GetSelectedItemTextWide(0);
    ReadSize();
}

bool SESSIONPROFILEFONTSDIALOG::OnControlEvent(int event, CONTROL const& control, void* data)
{
    // Check boxes send kClicked; a new name refills the sizes, a new size is read, and a new
    // character set or bold state refills the names, since both decide which fonts are listed.
    if (IsSelection(event) || event == kClicked) {
        if (Is(control, "DROP", 1))
            FillFontSize();
        else if (Is(control, "DROP", 19))
            ReadSize();
        else if (Is(control, "DROP", 10) || Is(control, "CHEC", 41))
            FillFonts();
        // The preview is redrawn after any of these events, whatever control sent them.
        if (Sample)
            Sample->Invalidate(nullptr);
    }
    return DATADIALOGPAGE::OnControlEvent(event, control, data);
}
