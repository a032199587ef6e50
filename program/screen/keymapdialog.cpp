// The key map editor, its key dialog and the map shown as text.
#include "program/screen/keymapdialog.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/datadialogs.h"
#include "velmot/gui/winfontlist.h"
#include "velmot/gui/winentry.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <string>

namespace {

// Modifier check boxes. Boxes 5 and 6 are the lock boxes, which are three-state: CheckedFlags
// reads value 1 as "must be on", 2 as "either" and anything else as "must be off".
constexpr CONTROLID kShift{plat::FourCC("CHEC"), 1};
constexpr CONTROLID kControl{plat::FourCC("CHEC"), 2};
constexpr CONTROLID kAlt{plat::FourCC("CHEC"), 3};
constexpr CONTROLID kCommand{plat::FourCC("CHEC"), 4};
constexpr CONTROLID kNumLock{plat::FourCC("CHEC"), 5};
constexpr CONTROLID kScrollLock{plat::FourCC("CHEC"), 6};
// OnPushbutton handles these four buttons first. Any other 'PUSH' button of the editor is taken as
// a key, named by the low byte of its id.
constexpr CONTROLID kPrint{plat::FourCC("PUSH"), 1};
constexpr CONTROLID kKeymapSaveAs{plat::FourCC("PUSH"), 2};
constexpr CONTROLID kKeymapLoad{plat::FourCC("PUSH"), 3};
constexpr CONTROLID kShow{plat::FourCC("PUSH"), 4};

// Controls of the key dialog. The show dialog reuses 'EDIT' 1 for its listing field.
constexpr CONTROLID kRemapText{plat::FourCC("EDIT"), 1};
constexpr CONTROLID kKeyText{plat::FourCC("EDIT"), 2};
constexpr CONTROLID kAssist{plat::FourCC("PUSH"), 5};

// The most characters PrintThem puts into the show dialog's field; it stops before the first line
// that would cross it.
constexpr size_t kShowMax = 32767;
// Each listing line is formatted into a buffer of this many characters plus the terminator.
constexpr size_t kLineMax = 255;

// Keys shown by a symbol, and their names.
struct IMAGEKEY {
    int Scan;
    wchar_t const* Name;
    wchar_t Symbol;
};
// FillLabels puts the symbol on the key's button, while KeyAsText uses the word, so the listing
// reads in plain words.
constexpr IMAGEKEY kImageKeys[] = {
    {0x61, L"Up", L'\u2191'},       {0x63, L"Left", L'\u2190'},   {0x64, L"Right", L'\u2192'},
    {0x66, L"Down", L'\u2193'},     {0x0E, L"Backspace", L'\u232B'}, {0x0F, L"Tab", L'\u21E5'},
    {0x1C, L"Return", L'\u21A9'},   {0x62, L"PgUp", L'\u21DE'},   {0x67, L"PgDn", L'\u21DF'},
    {0x5A, L"Enter", L'\u2324'},    {0x60, L"Home", L'\u2196'},   {0x65, L"End", L'\u2198'},
    {0x69, L"Del", L'\u2326'},      {0x45, L"Clear", L'\u2327'},
};

// Keys that type no character, with their labels.
struct NAMEDKEY {
    int Scan;
    wchar_t const* Label;
};
// Checked after kImageKeys and before the keyboard layout, so these labels win over whatever
// character the layout gives. Left and right keys of one kind share a label.
constexpr NAMEDKEY kNamedKeys[] = {
    {0x01, L"Esc"},   {0x3B, L"F1"},    {0x3C, L"F2"},    {0x3D, L"F3"},    {0x3E, L"F4"},   {0x3F, L"F5"},
    {0x40, L"F6"},    {0x41, L"F7"},    {0x42, L"F8"},    {0x43, L"F9"},    {0x44, L"F10"},  {0x57, L"F11"},
    {0x58, L"F12"},   {0x7C, L"F13"},   {0x46, L"F14"},   {0x59, L"F15"},   {0xA0, L"F16"},  {0xA1, L"F17"},
    {0xA2, L"F18"},   {0xA3, L"F19"},   {0x68, L"Ins"},   {0x3A, L"Caps"},  {0x2A, L"Shift"}, {0x36, L"Shift"},
    {0x1D, L"Ctrl"},  {0x5B, L"Ctrl"},  {0x38, L"Alt"},   {0x5E, L"AltGr"}, {0xA6, L"\u2318"}, {0xA7, L"\u2318"},
    {0x39, L"Space"}, {0x5C, L"/"},     {0x37, L"*"},     {0x4A, L"-"},     {0x4E, L"+"},    {0xA5, L"="},
    {0x47, L"7"},     {0x48, L"8"},     {0x49, L"9"},     {0x4B, L"4"},     {0x4C, L"5"},    {0x4D, L"6"},
    {0x4F, L"1"},     {0x50, L"2"},     {0x51, L"3"},     {0x52, L"0"},     {0x53, L"."},
};

// What the character keys type on a US layout, for a layout that gives
// none.
constexpr struct {
    int Scan;
    wchar_t Char;
} kUsKeys[] = {
    {0x29, L'`'}, {0x02, L'1'}, {0x03, L'2'}, {0x04, L'3'}, {0x05, L'4'}, {0x06, L'5'}, {0x07, L'6'},
    {0x08, L'7'}, {0x09, L'8'}, {0x0A, L'9'}, {0x0B, L'0'}, {0x0C, L'-'}, {0x0D, L'='}, {0x10, L'q'},
    {0x11, L'w'}, {0x12, L'e'}, {0x13, L'r'}, {0x14, L't'}, {0x15, L'y'}, {0x16, L'u'}, {0x17, L'i'},
    {0x18, L'o'}, {0x19, L'p'}, {0x1A, L'['}, {0x1B, L']'}, {0x2B, L'\\'}, {0x1E, L'a'}, {0x1F, L's'},
    {0x20, L'd'}, {0x21, L'f'}, {0x22, L'g'}, {0x23, L'h'}, {0x24, L'j'}, {0x25, L'k'}, {0x26, L'l'},
    {0x27, L';'}, {0x28, L'\''}, {0x56, L'<'}, {0x2C, L'z'}, {0x2D, L'x'}, {0x2E, L'c'}, {0x2F, L'v'},
    {0x30, L'b'}, {0x31, L'n'}, {0x32, L'm'}, {0x33, L','}, {0x34, L'.'}, {0x35, L'/'},
};

// Scan codes that KeyAsText marks with the numeric-keypad word, so that keypad 7 (0x47, labelled
// "7") reads apart from the main 7 key.
constexpr int kKeypadScans[] = {0x45, 0x5C, 0x37, 0x4A, 0x47, 0x48, 0x49, 0x4E, 0x4B,
                                0x4C, 0x4D, 0xA5, 0x4F, 0x50, 0x51, 0x5A, 0x52, 0x53};

// Linear search of the small table; null when the scan code has no entry.
IMAGEKEY const* FindImageKey(int scan)
{
    for (IMAGEKEY const& k : kImageKeys)
        if (k.Scan == scan)
            return &k;
    return nullptr;
}

wchar_t const* FindNamedKey(int scan)
{
    for (NAMEDKEY const& k : kNamedKeys)
        if (k.Scan == scan)
            return k.Label;
    return nullptr;
}

// Turns a STRING, read as UTF-8, into a std::wstring by way of WSTRING.
std::wstring Wide(STRING const& text)
{
    return WSTRING(text.Buf(), UNICODE_CPUTF8).Buf();
}

// The dialog of one key: the key's name and the text it is to send.
class KEYDIALOG : public DATADIALOGBOX {
public:
    // The entry field edits entry.Remap in place, limited to MAXREMAP + 1 characters with the
    // terminator. The caller's entry must therefore outlive the dialog.
    KEYDIALOG(WINDOW const& owner, KEYMAPPER::KEYDEF& entry, std::wstring const& name, KEYMAPHOST& host)
        : DATADIALOGBOX("DLG_WIN_KEYBOARD2", owner, nullptr)
    {
        // A dialog whose resource did not load gets no items; the caller checks IsValid before
        // Process.
        if (!DIALOG::IsValid())
            return;
        AddItem(new ENTRYDATADIALOGITEM(kRemapText, entry.Remap, KEYMAPPER::MAXREMAP + 1));
        SetControlTextWide(kKeyText, name.c_str());
        // The action assistant works on the text field; without a main
        // window to run it the button stays off.
        void* context = nullptr;
        if (DATADIALOGPUSHFUNCTION assist = host.AssistFunction(&context))
            AddItem(new PUSHDATADIALOGITEM(kAssist, Unused, assist, context, kRemapText));
        else
            EnableControl(kAssist, false);
    }

private:
    // The string handed to the assist push item; nothing in this dialog reads it.
    STRING Unused;
};

// The map shown as text.
class SHOWKEYSDIALOG : public DIALOG {
public:
    SHOWKEYSDIALOG(WINDOW const& owner, std::wstring const& text) : DIALOG("DLG_WIN_SHOWKEYS", owner.GetWindow())
    {
        if (!IsValid())
            return;
        // A fixed-pitch font keeps the padded key names of ListText in one column. Without the
        // field, the default font stays.
        CONTROL const field(GetClientParent(), kRemapText);
        if (field.IsValid())
            Font = std::make_unique<CONTROLFONT>(field.GetControlRef(), "8D.Courier", UNICODE_CPDEFAULT);
        SetControlTextWide(kRemapText, text.c_str());
        int const end = static_cast<int>(text.size());
        // Puts the caret at the end of the text, so nothing is selected.
        ENTRYFIELD(GetClientParent(), kRemapText).SetSelection(end, end);
    }
    // Every button closes the show dialog with 1.
    bool OnPushbutton(CONTROLID id) override
    {
        Dismiss(1);
        return true;
    }

private:
    std::unique_ptr<CONTROLFONT> Font;
};

} // namespace

// ---------------------------------------------------------------------------
// KEYMAPPER::Dialog

int KEYMAPPER::Dialog(plat::WindowRef owner)
{
    // The whole table is copied before the editor runs, because KEYMAPDIALOG edits Mapper.Table in
    // place. With nothrow, a failed allocation ends the call with 0 instead of throwing.
    std::unique_ptr<KEYDEF[]> undo(new (std::nothrow) KEYDEF[NUMKEYDEFS]);
    if (!undo) {
        AssertMsg(0, "undobuf", __FILE__, __LINE__, "KEYMAPPER::Dialog");
        return 0;
    }
    memcpy(undo.get(), Table, sizeof Table);
    // The file name is kept too, because Load and Save As inside the editor change File.
    FILENAME const file = File;
    int rc = 0;
    {
        // The dialog lives in its own scope, so it is gone before the table is saved or put back.
        KEYMAPDIALOG dialog(owner, *this);
        if (!dialog.IsValid())
            return 0;
        rc = dialog.Process();
    }
    // OK saves to the current file; Save falls back to Standard.qky when File is empty. Cancel
    // restores both table and file. The shortcuts are recomputed in both cases, since a Load
    // inside the editor already applied the loaded map to them.
    if (rc != 0) {
        Save(File.Buf());
        UpdateMainMenuShortcuts();
    } else {
        memcpy(Table, undo.get(), sizeof Table);
        File = file;
        UpdateMainMenuShortcuts();
    }
    return rc;
}

// ---------------------------------------------------------------------------
// KEYMAPDIALOG

KEYMAPDIALOG::KEYMAPDIALOG(plat::WindowRef owner, KEYMAPPER& mapper) : DIALOG("DLG_WIN_KEYBOARD", owner), Mapper(mapper)
{
    if (!IsValid())
        return;
    // Keeps the resource title so that SetTitleFromFile can add the file name to it again and
    // again without names piling up.
    OwnTitle = GetTextWide().Buf();
    FillLabels();
    SetTitleFromFile();
    // Num Lock and Scroll Lock stay "either" (hidden in the layout).
    CONTROL(GetClientParent(), kNumLock).SetControlValue(2);
    CONTROL(GetClientParent(), kScrollLock).SetControlValue(2);
}

KEYMAPDIALOG::~KEYMAPDIALOG() = default;

// Shows the file relative to the key-map folder. For example, folder "/a/maps" and file
// "/a/maps/Vt.qky" give "/Vt.qky", then "Vt.qky" once leading slashes go, so the title reads
// "Title (Vt.qky)". A file elsewhere keeps its path less any leading '/', and no file leaves the
// plain title.
void KEYMAPDIALOG::SetTitleFromFile()
{
    std::string path = Mapper.FileName().Buf();
    std::string const folder = std::string(Mapper.GetKeymapsFolder().Buf());
    if (!folder.empty() && path.compare(0, folder.size(), folder) == 0)
        path.erase(0, folder.size());
    while (!path.empty() && path[0] == '/')
        path.erase(0, 1);
    std::wstring title = OwnTitle;
    if (!path.empty())
        title += L" (" + Wide(STRING(path.c_str())) + L")";
    SetTextWide(title.c_str());
}

// The layout's character for the scan code, kept only when it fits 16 bits and is printable (at
// least 0x20, not 0x7F). Otherwise it is the US table's character, else 0.
wchar_t KEYMAPDIALOG::TranslateScan(int scan)
{
    uint32_t const ch = KEYBOARD::GetInstance()->TranslateScancode(scan, 0);
    if (ch >= 0x20 && ch != 0x7F && ch <= 0xFFFF)
        return static_cast<wchar_t>(ch);
    for (auto const& k : kUsKeys)
        if (k.Scan == scan)
            return k.Char;
    return 0;
}

// Every scan code whose button exists in the layout gets a label, tried in this order: image
// symbol, named label, the layout's character upper-cased, else the code in hex. A scan such as
// 0x9C that matches none of these shows "9C".
void KEYMAPDIALOG::FillLabels()
{
    CONTROLPARENT const parent = GetClientParent();
    for (int scan = 0; scan < 256; ++scan) {
        CONTROL button(parent, KeyControlIdFromScan(scan));
        if (!button.IsValid())
            continue;
        std::wstring label;
        if (IMAGEKEY const* image = FindImageKey(scan)) {
            label = image->Symbol;
        } else if (wchar_t const* named = FindNamedKey(scan)) {
            label = named;
        } else if (wchar_t const c = TranslateScan(scan)) {
            label = static_cast<wchar_t>(towupper(static_cast<wint_t>(c)));
        } else {
            wchar_t hex[8];
            swprintf(hex, 8, L"%02X", scan);
            label = hex;
        }
        button.SetControlTextWide(label.c_str());
    }
}

// The editor's boxes as KEYDEF flags. With the constructor's lock defaults and only Shift checked,
// the result is 8 | 4 | 64 = 0x4C.
uint32_t KEYMAPDIALOG::CheckedFlags()
{
    uint32_t flags = 0;
    if (IsControlChecked(kShift))
        flags |= KEYMAPPER::FLAG_SHIFT;
    if (IsControlChecked(kControl))
        flags |= KEYMAPPER::FLAG_CTRL;
    if (IsControlChecked(kAlt))
        flags |= KEYMAPPER::FLAG_ALT;
    if (IsControlChecked(kCommand))
        flags |= KEYMAPPER::FLAG_CMD;
    CONTROLPARENT const parent = GetClientParent();
    int const num = CONTROL(parent, kNumLock).GetControlValue();
    int const scroll = CONTROL(parent, kScrollLock).GetControlValue();
    flags |= num == 1 ? KEYMAPPER::FLAG_NUM : num == 2 ? KEYMAPPER::FLAG_IGNORENUM : 0;
    flags |= scroll == 1 ? KEYMAPPER::FLAG_SCROLL : scroll == 2 ? KEYMAPPER::FLAG_IGNORESCROLL : 0;
    return flags;
}

// Names a key from the low byte of its keycode. It uses the image key's word, else the button's
// label, else hex, and keypad scans get the resource's keypad word added (0x4F gives "1" plus that
// word).
std::wstring KEYMAPDIALOG::KeyAsText(uint32_t keycode)
{
    int const scan = static_cast<int>(keycode & 0xFF);
    std::wstring name;
    if (IMAGEKEY const* image = FindImageKey(scan)) {
        name = image->Name;
    } else {
        CONTROL const button(GetClientParent(), KeyControlIdFromScan(scan));
        if (button.IsValid())
            name = WSTRING(button.GetTextWide()).Buf();
        if (name.empty()) {
            wchar_t hex[8];
            swprintf(hex, 8, L"%02X", scan);
            name = hex;
        }
    }
    for (int k : kKeypadScans) {
        if (k == scan) {
            name += L" " + std::wstring(OSYS::GetWideStringFromResource("IDS_NUMERICKEYPAD").Buf());
            break;
        }
    }
    return name;
}

// IDS_KEY_FLAGS holds eight names split at '|', one for each flag bit from 1 to 128. A list with
// fewer parts leaves the remaining names empty, and the names of the two Ignore bits (4 and 64)
// are never shown.
std::wstring KEYMAPDIALOG::TextFlagsAsString(uint32_t flags)
{
    // Names of the bits 1, 2, 4 ... 128, split at "|".
    std::wstring const list = OSYS::GetWideStringFromResource("IDS_KEY_FLAGS").Buf();
    std::wstring names[8];
    size_t start = 0;
    for (int i = 0; i < 8 && start <= list.size(); ++i) {
        size_t const bar = list.find(L'|', start);
        names[i] = list.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
        start = bar == std::wstring::npos ? list.size() + 1 : bar + 1;
    }
    std::wstring out;
    // The modifiers held: Shift, Control, Alt, Command.
    for (int bit : {3, 4, 5, 7})
        if (flags & (1u << bit))
            out += L"+" + names[bit];
    // The locks: named when they must be on, with ":Off" when they must be
    // off, left out when ignored.
    if (!(flags & KEYMAPPER::FLAG_IGNORENUM))
        out += L"+" + names[0] + (flags & KEYMAPPER::FLAG_NUM ? L"" : L":Off");
    if (!(flags & KEYMAPPER::FLAG_IGNORESCROLL))
        out += L"+" + names[1] + (flags & KEYMAPPER::FLAG_SCROLL ? L"" : L":Off");
    // Flags 0x4C give only "+Shift". Flags 0x08 give "+Shift+Num:Off+Scroll:Off", using the
    // resource's names.
    return out;
}

// An existing entry with exactly this keycode (scan byte only, no virtual-key byte) and the same
// low eight flag bits is edited. Otherwise the first unused entry is cleared and claimed, and
// "Table full!" is reported when none is left.
void KEYMAPDIALOG::MapKey(int scan)
{
    // Busy blocks a second key dialog while one of this editor is open.
    if (Busy)
        return;
    uint32_t const flags = CheckedFlags();
    KEYMAPPER::KEYDEF* entry = nullptr;
    for (KEYMAPPER::KEYDEF& e : Mapper.Table)
        if (e.Keycode == static_cast<uint32_t>(scan) && (e.Flags & 0xFF) == flags) {
            entry = &e;
            break;
        }
    // True when the entry is newly claimed for this edit rather than found.
    bool const taken = entry == nullptr;
    if (taken) {
        for (KEYMAPPER::KEYDEF& e : Mapper.Table)
            if (e.Keycode == 0) {
                entry = &e;
                break;
            }
        if (!entry) {
            Mapper.GetHost().ErrorMsg("Table full!");
            return;
        }
        memset(entry, 0, sizeof *entry);
        entry->Keycode = static_cast<uint32_t>(scan);
        entry->Flags = flags;
    }
    Busy = true;
    std::wstring const name =
        std::wstring(OSYS::GetWideStringFromResource("IDS_KEY").Buf()) + L" " + KeyAsText(static_cast<uint32_t>(scan)) + TextFlagsAsString(flags);
    int rc = 0;
    {
        KEYDIALOG dialog(*this, *entry, name, Mapper.GetHost());
        rc = dialog.IsValid() ? dialog.Process() : 0;
    }
    Busy = false;
    // The terminator at MAXREMAP bounds the text, whatever the entry field left in the buffer.
    entry->Remap[KEYMAPPER::MAXREMAP] = 0;
    // An emptied entry is free again; so is one taken for this edit and
    // cancelled, which would otherwise swallow its key with no text.
    if ((rc != 0 && entry->Remap[0] == 0) || (rc == 0 && taken))
        memset(entry, 0, sizeof *entry);
}

// Sorts the live table first, so the listing runs by key, then by flags; unused and empty entries
// are left out. Each line right-aligns the key name in 16 characters, quotes the text and ends in
// CR LF for the edit field.
std::wstring KEYMAPDIALOG::ListText()
{
    Mapper.Sort();
    std::wstring text;
    for (KEYMAPPER::KEYDEF const& e : Mapper.Table) {
        if (e.Keycode == 0 || e.Remap[0] == 0)
            continue;
        std::wstring const name = KeyAsText(e.Keycode) + TextFlagsAsString(e.Flags);
        std::wstring remap(e.Remap, wcsnlen(e.Remap, KEYMAPPER::MAXREMAP));
        wchar_t line[kLineMax + 1];
        swprintf(line, kLineMax + 1, L"%16ls = \"%ls\"\r\n", name.c_str(), remap.c_str());
        text += line;
    }
    return text;
}

// A non-zero print sends the listing to the host's print queue with the CRs removed; zero shows it
// in SHOWKEYSDIALOG.
void KEYMAPDIALOG::PrintThem(int print)
{
    std::wstring const text = ListText();
    if (print) {
        std::wstring lines;
        for (wchar_t c : text)
            if (c != L'\r')
                lines += c;
        Mapper.GetHost().PrintText(lines);
        return;
    }
    // Whole lines up to the field's limit.
    std::wstring shown;
    size_t start = 0;
    // Adds whole lines only. If the listing is longer than kShowMax, the line that would cross the
    // limit and all lines after it are left out.
    while (start < text.size()) {
        size_t const end = text.find(L'\n', start);
        size_t const next = end == std::wstring::npos ? text.size() : end + 1;
        if (shown.size() + (next - start) > kShowMax)
            break;
        shown.append(text, start, next - start);
        start = next;
    }
    SHOWKEYSDIALOG dialog(*this, shown);
    if (dialog.IsValid())
        dialog.Process();
}

// Character keys are skipped here because they arrive again as text. Every other raw key is
// handled like a key event.
bool KEYMAPDIALOG::OnRawKeyboardEvent(KEYBOARDEVENT const& event)
{
    // A key that types a character comes again as text.
    if (event.Flags & KEYFLAG_CHAR)
        return false;
    return OnKeyboardEvent(event);
}

bool KEYMAPDIALOG::OnKeyboardEvent(KEYBOARDEVENT const& event)
{
    // Releases, lone modifier presses, invalid events and keys with no scan code return false, so
    // the window system may use them.
    bool const release = (event.Flags & 0x100) != 0;
    // Shift, Control, Alt and the Super keys only choose modifiers.
    bool const modifier = event.Keycode == 16 || event.Keycode == 17 || event.Keycode == 18 ||
                          event.Keycode == 91 || event.Keycode == 92 || event.Keycode == 20;
    if (release || modifier || !event.Valid || event.Scancode == 0)
        return false;
    // The pressed chord sets the modifier boxes just long enough for MapKey, through CheckedFlags,
    // to record it. The boxes are cleared afterwards, and the lock boxes keep their values.
    SetControlChecked(kShift, (event.Modifiers & KEYMOD_SHIFT) != 0);
    SetControlChecked(kControl, (event.Modifiers & KEYMOD_CONTROL) != 0);
    SetControlChecked(kAlt, (event.Modifiers & KEYMOD_OPTION) != 0);
    SetControlChecked(kCommand, (event.Modifiers & KEYMOD_COMMAND) != 0);
    // Handled as if the key's button had been clicked.
    OnPushbutton(KeyControlIdFromScan(event.Scancode));
    for (CONTROLID id : {kShift, kControl, kAlt, kCommand})
        SetControlChecked(id, false);
    return true;
}

bool KEYMAPDIALOG::OnPushbutton(CONTROLID id)
{
    if (id == kPrint || id == kShow) {
        PrintThem(id == kPrint ? 1 : 0);
        return true;
    }
    if (id == kKeymapLoad) {
        STRING const title = OSYS::GetStringFromResource("IDS_SELECTKEYMAPLOAD");
        // The file question starts in the key-map folder, and an empty answer means cancelled.
        // Load replaces the table the editor works on.
        STRING const name = Mapper.GetHost().AskFilename(title.Buf(), Mapper.GetKeymapsFolder().Buf(), this);
        if (name.Length() > 0) {
            Mapper.Load(name.Buf());
            SetTitleFromFile();
        }
        return true;
    }
    if (id == kKeymapSaveAs) {
        STRING const title = OSYS::GetStringFromResource("IDS_SELECTKEYMAPSAVE");
        // Save As proposes the current file. A successful Save makes the chosen file current, so
        // OK later saves to it.
        STRING const name = Mapper.GetHost().AskSaveAsFilename(title.Buf(), Mapper.FileName().Buf(), this);
        if (name.Length() > 0) {
            Mapper.Save(name.Buf());
            SetTitleFromFile();
        }
        return true;
    }
    // Key buttons carry KEYSIGNATURE or 'PUSH', with the scan code in the id's low byte. The
    // 'PUSH' buttons matched above never reach this test.
    if (id.signature == KEYSIGNATURE || id.signature == plat::FourCC("PUSH")) {
        MapKey(id.id & 0xFF);
        return true;
    }
    return DIALOG::OnPushbutton(id);
}
