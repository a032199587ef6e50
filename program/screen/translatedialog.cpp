// The translation table editor and its row dialog.
#include "program/screen/translatedialog.h"

#include "program/screen/codepagetext.h"

#include "velmot/core/osys.h"
#include "velmot/core/registry.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winfontlist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// The editor dialog's controls. An id pairs a kind code with a number, so the same number can
// appear under different kinds.
constexpr CONTROLID kHexCheck{plat::FourCC("CHEC"), 1};
constexpr CONTROLID kInwardList{plat::FourCC("LIST"), 1};
constexpr CONTROLID kOutwardList{plat::FourCC("LIST"), 2};
constexpr CONTROLID kResetInward{plat::FourCC("PUSH"), 1};
constexpr CONTROLID kSaveAs{plat::FourCC("PUSH"), 2};
constexpr CONTROLID kLoad{plat::FourCC("PUSH"), 3};
constexpr CONTROLID kResetOutward{plat::FourCC("PUSH"), 4};

// The row dialog's controls. kIdentity has the same value as kResetInward, but it belongs to a
// different dialog.
constexpr CONTROLID kDecimal{plat::FourCC("EDIT"), 1};
constexpr CONTROLID kHexField{plat::FourCC("EDIT"), 2};
constexpr CONTROLID kCharField{plat::FourCC("EDIT"), 3};
constexpr CONTROLID kOldText{plat::FourCC("TEXT"), 1};
constexpr CONTROLID kNewText{plat::FourCC("TEXT"), 2};
constexpr CONTROLID kIdentity{plat::FourCC("PUSH"), 1};

// Font specs passed to CONTROLFONT as they stand: one for the lists and one for the row dialog's
// texts.
constexpr char kListFont[] = "9D.Courier New";
constexpr char kItemFont[] = "9.Courier New";
// Registry value that keeps the hex checkbox's state from one run of the editor to the next.
constexpr char kHexValue[] = "TranslateShowHex";

// Opens the per-user key read-write. A new object is made for each read and each write.
REGISTRY Store()
{
    return REGISTRY(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY").Buf(),
                    REGISTRY::READWRITE);
}

// Turns a UTF-8 file name into the wide text used in the title.
std::wstring Widen(char const* utf8)
{
    return WSTRING(utf8, UNICODE_CPUTF8).Buf();
}

// The part of a path after its last slash.
char const* FilePart(char const* path)
{
    // Only '/' counts as a separator; a path without one is returned whole.
    char const* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The control in a placard's place as a list box with the same id.
std::unique_ptr<LISTBOX> ListInPlacard(CONTROLPARENT parent, CONTROLID id)
{
    // The placard supplies the rectangle. A list box with the same id is created on that rectangle
    // and the placard is destroyed, so later lookups by that id find the list. Returns null if the
    // placard is missing or the list could not be created.
    CONTROL placard(parent, id);
    if (!placard.IsValid())
        return nullptr;
    RECT const r = placard.GetRect();
    auto list = std::make_unique<LISTBOX>(parent, id, 0, r.left, r.top, r.right - r.left, r.bottom - r.top);
    // Where the placard stood among its siblings: the dialog's first
    // control, which has the keyboard when it shows.
    if (list->IsValid())
        list->MoveInZorder(1, placard.GetControlRef());
    placard.Destroy();
    return list->IsValid() ? std::move(list) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// TRANSLATE::Dialog

int TRANSLATE::Dialog(plat::WindowRef owner)
{
    // The editor changes Table's maps, and through Load its file name, directly. So all three are
    // copied first and put back on cancel (rc 0). On OK the maps are saved to the current file,
    // which is the default file when none is recorded.
    uint8_t inward[256], outward[256];
    memcpy(inward, Inward, sizeof inward);
    memcpy(outward, Outward, sizeof outward);
    std::string const file = File;
    int rc = 0;
    {
        TRANSLATEDIALOG dialog(owner, *this);
        if (!dialog.IsValid())
            return 0;
        rc = dialog.Process();
    }
    if (rc != 0) {
        Save(File.c_str());
    } else {
        memcpy(Inward, inward, sizeof inward);
        memcpy(Outward, outward, sizeof outward);
        File = file;
    }
    return rc;
}

// ---------------------------------------------------------------------------
// TRANSLATEDIALOG

TRANSLATEDIALOG::TRANSLATEDIALOG(plat::WindowRef owner, TRANSLATE& table)
    : DIALOG("DLG_WIN_TRANSLATE", owner), Table(table)
{
    if (!IsValid())
        return;
    // The dialog's own title is kept so that SetTitleFromFile adds the file name to it, not to an
    // earlier suffix.
    OwnTitle = GetTextWide().Buf();
    CONTROLPARENT const parent = GetClientParent();
    Inward = ListInPlacard(parent, kInwardList);
    Outward = ListInPlacard(parent, kOutwardList);
    // The fonts are held as members, so they last as long as the lists.
    if (Inward)
        InwardFont = std::make_unique<CONTROLFONT>(Inward->GetControlRef(), kListFont, UNICODE_CPDEFAULT);
    if (Outward)
        OutwardFont = std::make_unique<CONTROLFONT>(Outward->GetControlRef(), kListFont, UNICODE_CPDEFAULT);
    DWORD hex = 0;
    // The checkbox gets the last stored state; RefillBoth then draws the lists in that format.
    Store().Read(kHexValue, &hex);
    SetControlChecked(kHexCheck, hex != 0);
    RefillBoth();
    SetTitleFromFile();
}

TRANSLATEDIALOG::~TRANSLATEDIALOG() = default;

int TRANSLATEDIALOG::Process(bool noshow)
{
    // The hex choice is stored whether the dialog ends with OK or cancel.
    int const rc = DIALOG::Process(noshow);
    Store().Write(kHexValue, static_cast<DWORD>(Hex() ? 1 : 0));
    return rc;
}

bool TRANSLATEDIALOG::Hex()
{
    return IsControlChecked(kHexCheck);
}

void TRANSLATEDIALOG::SetTitleFromFile()
{
    char const* file = FilePart(Table.FileName());
    std::wstring title = OwnTitle;
    if (*file)
        title += L" (" + Widen(file) + L")";
    SetTextWide(title.c_str());
}

void TRANSLATEDIALOG::RefillBoth()
{
    bool const hex = Hex();
    if (Inward)
        FillListbox(*Inward, Table.Inward, hex);
    if (Outward)
        FillListbox(*Outward, Table.Outward, hex);
}

// Gives a character to display for a byte. Controls 0-31 and 127 show as a blank, ASCII shows as
// itself, and bytes above 127 are decoded in the session's page, or in 1252 for a UTF-8 session.
wchar_t TRANSLATEDIALOG::ByteChar(int b, int codePage)
{
    if (b < 32 || b == 127)
        return L' ';
    if (b < 128)
        return static_cast<wchar_t>(b);
    // A single byte above 127 is no character in UTF-8: such sessions see
    // it as the Windows page does.
    std::wstring out;
    char const byte = static_cast<char>(b);
    cptext::Decode(out, &byte, 1, cptext::IsUtf8(codePage) ? 1252 : codePage);
    // Bytes the page leaves undefined come back as C1 controls.
    if (out.empty() || (out[0] >= 0x80 && out[0] < 0xA0) || out[0] == 0xFFFD || out[0] == 0)
        return L' ';
    return out[0];
}

// Example: hex off, o=65 and n=97 give "065 'A' -> 097 'a'". An identity row shows only the left
// part, and with hex on it reads "41 'A'".
std::wstring TRANSLATEDIALOG::RowText(int o, int n, bool hex, int codePage)
{
    wchar_t buffer[64];
    wchar_t const* form = hex ? L"%02X '%lc'" : L"%03d '%lc'";
    swprintf(buffer, 64, form, o, ByteChar(o, codePage));
    std::wstring text = buffer;
    if (n != o) {
        swprintf(buffer, 64, form, n, ByteChar(n, codePage));
        text += L" -> ";
        text += buffer;
    }
    return text;
}

// The row index equals the byte. While the list is shorter, the row is appended, which lines up
// because FillListbox goes 0 to 255 in order; later calls rewrite row o in place.
void TRANSLATEDIALOG::InsertItem(LISTBOX& list, int o, int n, bool hex)
{
    std::wstring const text = RowText(o, n, hex, Table.GetHost().CodePage());
    if (list.GetItemCount() < o + 1)
        list.AddItemWide(text.c_str());
    else
        list.SetItemTextWide(o, text.c_str());
}

void TRANSLATEDIALOG::FillListbox(LISTBOX& list, uint8_t const* map, bool hex)
{
    for (int o = 0; o < 256; ++o)
        InsertItem(list, o, map[o], hex);
}

// Rewrites only the rows that differ from identity. The change is in memory only until Dialog
// saves on OK.
void TRANSLATEDIALOG::ResetTable(LISTBOX& list, uint8_t* map, bool hex)
{
    for (int o = 0; o < 256; ++o) {
        if (map[o] != o) {
            map[o] = static_cast<uint8_t>(o);
            InsertItem(list, o, o, hex);
        }
    }
}

// The item dialog writes the new value into n by reference. After the change, it offers to set the
// other map's inverse entry so a byte comes back as itself. Example: inward 41→61 with
// outward[0x61] still 0x61 asks whether to set outward 61→41. The question is skipped when the
// inverse already holds.
void TRANSLATEDIALOG::EditItem(uint8_t* map, uint8_t* otherMap, LISTBOX& list, LISTBOX& otherList, int row)
{
    if (row < 0 || row > 255)
        return;
    int n = map[row];
    {
        TRANSLATEITEMDIALOG item(*this, n, row, Table);
        if (!item.IsValid() || item.Process() == 0)
            return;
    }
    if (n < 0 || n > 255)
        return;
    map[row] = static_cast<uint8_t>(n);
    bool const hex = Hex();
    InsertItem(list, row, n, hex);
    if (otherMap[n] == row)
        return;
    int const codePage = Table.GetHost().CodePage();
    wchar_t pair[64];
    // The pair is always decimal, whatever the hex checkbox says.
    swprintf(pair, 64, L"%03d '%lc' %ls %03d '%lc'", n, ByteChar(n, codePage), L" -> ", row, ByteChar(row, codePage));
    std::wstring wide = OSYS::GetWideStringFromResource("IDS_TRANS_INVERSE_MAP").Buf();
    // The pair replaces the first "%s" in the resource text; without one, it is appended after a
    // blank.
    size_t const at = wide.find(L"%s");
    if (at != std::wstring::npos)
        wide.replace(at, 2, pair);
    else
        wide += std::wstring(L" ") + pair;
    // Narrow texts of the toolkit are in the Windows page.
    std::string question;
    cptext::Encode(question, wide.data(), wide.size(), 1252);
    if (Table.GetHost().YesNoRequest("QOR", question.c_str())) {
        otherMap[n] = static_cast<uint8_t>(row);
        InsertItem(otherList, n, row, hex);
    }
}

// The hex checkbox redraws both lists. A list event edits the selected row and needs both lists to
// exist; EditItem ignores a selection outside 0-255.
bool TRANSLATEDIALOG::OnControlEvent(int code, CONTROL const& control, void* data)
{
    CONTROLID const id = control.GetId();
    if (code == 257 && id == kHexCheck) {
        RefillBoth();
        return true;
    }
    if (code == 770 && Inward && Outward && (id == kInwardList || id == kOutwardList)) {
        bool const in = id == kInwardList;
        LISTBOX& list = in ? *Inward : *Outward;
        LISTBOX& other = in ? *Outward : *Inward;
        EditItem(in ? Table.Inward : Table.Outward, in ? Table.Outward : Table.Inward, list, other,
                 list.GetSelectedItem(0));
        return true;
    }
    return DIALOG::OnControlEvent(code, control, data);
}

bool TRANSLATEDIALOG::OnPushbutton(CONTROLID id)
{
    if (id == kResetInward || id == kResetOutward) {
        bool const in = id == kResetInward;
        if (LISTBOX* list = in ? Inward.get() : Outward.get())
            ResetTable(*list, in ? Table.Inward : Table.Outward, Hex());
        return true;
    }
    // Load replaces the maps at once. A failed Load leaves them as they were and is reported by
    // the host. The lists and title are then redrawn, and cancel still undoes everything through
    // Dialog.
    if (id == kLoad) {
        STRING const title = OSYS::GetStringFromResource("IDS_SELECTXLATELOAD");
        std::string const start = Table.GetTranslationTablesFolder().Buf();
        STRING const name = Table.GetHost().AskFilename(title.Buf(), start.c_str(), this);
        if (name.Length() > 0) {
            Table.Load(name.Buf());
            RefillBoth();
            SetTitleFromFile();
        }
        return true;
    }
    // Save As writes now and switches the recorded file. On OK, Dialog saves again, to this new
    // file.
    if (id == kSaveAs) {
        STRING const title = OSYS::GetStringFromResource("IDS_SELECTXLATESAVE");
        STRING const name = Table.GetHost().AskSaveAsFilename(title.Buf(), Table.FileName(), this);
        if (name.Length() > 0) {
            Table.Save(name.Buf());
            SetTitleFromFile();
        }
        return true;
    }
    return DIALOG::OnPushbutton(id);
}

// ---------------------------------------------------------------------------
// TRANSLATEITEMDIALOG

TRANSLATEITEMDIALOG::TRANSLATEITEMDIALOG(WINDOW const& owner, int& now, int old, TRANSLATE& table)
    : DATADIALOGBOX("DLG_WIN_TRANSLATE2", owner, nullptr), New(now), Old(old), Table(table)
{
    // New is a reference to the caller's value. The spin item binds the decimal field to it within
    // 0-255.
    if (!DIALOG::IsValid())
        return;
    AddItem(new SPINDATADIALOGITEM(kDecimal, &New, 0, 255));
    CONTROLPARENT const parent = GetClientParent();
    CONTROLID const texts[2] = {kOldText, kNewText};
    // Gives the old and new texts the fixed-width font when those controls exist.
    for (int i = 0; i < 2; ++i) {
        CONTROL const text(parent, texts[i]);
        if (text.IsValid())
            Fonts[i] = std::make_unique<CONTROLFONT>(text.GetControlRef(), kItemFont, UNICODE_CPDEFAULT);
    }
}

TRANSLATEITEMDIALOG::~TRANSLATEITEMDIALOG() = default;

// The old byte's text is set once here. Busy keeps OnControlEvent from acting on the field writes
// that ValuesToDialog and Show make.
int TRANSLATEITEMDIALOG::Process(signed char noshow)
{
    int const codePage = Table.GetHost().CodePage();
    wchar_t old[48];
    swprintf(old, 48, L"%03d  '%lc'  %02Xh", Old, TRANSLATEDIALOG::ByteChar(Old, codePage), Old);
    SetControlTextWide(kOldText, old);
    // The fields are filled from the new byte once the items are in.
    Busy = true;
    ValuesToDialog();
    Busy = false;
    // Skips the decimal field that ValuesToDialog just set and fills the hex and character fields
    // from New.
    Show(kDecimal);
    return DATADIALOGBOX::Process(noshow);
}

// Rewrites every field except the one being typed in, so the user's text there is not overwritten.
// Example: New 97 gives "61h", 'a' and "->   097  'a'  61h". The new text is hidden while New
// equals Old.
void TRANSLATEITEMDIALOG::Show(CONTROLID from)
{
    Busy = true;
    int const codePage = Table.GetHost().CodePage();
    wchar_t const c = TRANSLATEDIALOG::ByteChar(New, codePage);
    if (!(from == kHexField)) {
        char hex[8];
        snprintf(hex, sizeof hex, "%02Xh", New);
        SetControlText(kHexField, hex);
    }
    if (!(from == kCharField)) {
        wchar_t one[2] = {c, 0};
        SetControlTextWide(kCharField, one);
        ENTRYFIELD(GetClientParent(), kCharField).SetSelection(0, 1);
    }
    if (!(from == kDecimal))
        SetControlText(kDecimal, std::to_string(New).c_str());
    wchar_t now[48];
    swprintf(now, 48, L"->   %03d  '%lc'  %02Xh", New, c, New);
    SetControlTextWide(kNewText, now);
    ShowControl(kNewText, New != Old);
    Busy = false;
}

// Parses the field that changed. Text that does not give a byte in 0-255 leaves New as it was.
// "%x" stops at the 'h', so "61h" reads as 0x61.
bool TRANSLATEITEMDIALOG::OnControlEvent(int code, CONTROL const& control, void* data)
{
    CONTROLID const id = control.GetId();
    if (code == 513 && !Busy && (id == kDecimal || id == kHexField || id == kCharField)) {
        int value = -1;
        if (id == kDecimal) {
            STRING const text = GetControlText(kDecimal);
            char* end = nullptr;
            long const v = strtol(text.Buf(), &end, 10);
            if (end != text.Buf() && v >= 0 && v <= 255)
                value = static_cast<int>(v);
        } else if (id == kHexField) {
            unsigned v = 0;
            if (sscanf(GetControlText(kHexField).Buf(), "%x", &v) == 1 && v <= 255)
                value = static_cast<int>(v);
        } else {
            WSTRING const text = GetControlTextWide(kCharField);
            if (text.Length() > 0) {
                wchar_t const c = text.Buf()[0];
                int const codePage = Table.GetHost().CodePage();
                if (c < 128) {
                    value = static_cast<int>(c);
                } else {
                    // The byte of the character in the session's page (a
                    // UTF-8 session edits the Windows page's bytes).
                    std::string byte;
                    // A character is accepted only if it encodes to one byte that ByteChar shows
                    // as that same character; characters displayed as a blank are rejected.
                    cptext::Encode(byte, &c, 1, cptext::IsUtf8(codePage) ? 1252 : codePage);
                    if (byte.size() == 1 && TRANSLATEDIALOG::ByteChar(static_cast<unsigned char>(byte[0]), codePage) == c)
                        value = static_cast<unsigned char>(byte[0]);
                }
            }
        }
        if (value >= 0) {
            New = value;
            Show(id == kDecimal ? kDecimal : id);
        }
    }
    return DATADIALOGBOX::OnControlEvent(code, control, data);
}

bool TRANSLATEITEMDIALOG::OnPushbutton(CONTROLID id)
{
    // Puts New back to Old. The empty id means no field is skipped, so all of them are rewritten.
    if (id == kIdentity) {
        New = Old;
        Show(CONTROLID{});
        return true;
    }
    return DATADIALOGBOX::OnPushbutton(id);
}
