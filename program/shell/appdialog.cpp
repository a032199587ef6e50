// Requests and message boxes of the program: each may be called from any
// thread and shows its dialog on the main thread (the caller waits for the
// answer); in unattended mode nothing is shown and a fixed answer comes back
// at once.
#include "program/shell/app.h"

#include "program/shell/appdialog.h"
#include "program/shell/helper.h"
#include "program/screen/termfonts.h"

#include "velmot/core/hash.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/registry.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/appfunction.h"
#include "velmot/gui/listbox.h"
#include "velmot/gui/windialog.h"
#include "velmot/gui/wintarvo.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr char const* kDialogCaption = "QOR";
constexpr int kBoxInfo = 1;
constexpr int kBoxWarning = 2;
constexpr int kBoxError = 3;
constexpr int kPickFolder = 0;
constexpr int kPickOpen = 1;
constexpr int kPickSave = 2;
constexpr int kPickFiles = 3;

// Control ids in the dialog resources pair a four-character class code with an index. Which
// control each id names is fixed per dialog: in AskWide kDialogEdit1 is the plain field and kEdit2
// the hidden one, while AskUserPass uses kEdit2 for the read-only user name.
constexpr CONTROLID kText1{plat::FourCC("TEXT"), 1};
constexpr CONTROLID kDialogCheck0{plat::FourCC("CHEC"), 0};
constexpr CONTROLID kEdit0{plat::FourCC("EDIT"), 0};
constexpr CONTROLID kDialogEdit1{plat::FourCC("EDIT"), 1};
constexpr CONTROLID kEdit2{plat::FourCC("EDIT"), 2};
constexpr CONTROLID kDialogStat0{plat::FourCC("STAT"), 0};
constexpr CONTROLID kPush3{plat::FourCC("PUSH"), 3};
constexpr CONTROLID kBack0{plat::FourCC("BACK"), 0};
// Dialog result that counts as confirmed in AskPassphrase, ShowMultiRequest and EditTextFile;
// MULTIREQUESTDIALOG dismisses with it when a row is chosen.
constexpr uint32_t kOkay = plat::FourCC("OKAY");
// Text limit of the user, password and passphrase fields. Results are copied with min(size, 81),
// so at most 80 characters plus the terminator reach the caller's buffer.
constexpr int kFieldLength = 80;

// A null pointer converts as an empty string, so callers need not check.
std::string Narrow(wchar_t const* text)
{
    return STRING(text ? text : L"", UNICODE_CPSYSTEM).Buf();
}

// Copies at most size - 1 bytes and terminates.
void CopyBounded(char* to, int size, char const* from)
{
    // A null target or a non-positive size writes nothing; a null source writes "". snprintf cuts
    // long text, e.g. size 4 with "abcdef" leaves "abc".
    if (to && size > 0)
        snprintf(to, static_cast<size_t>(size), "%s", from ? from : "");
}

// The store check box's text with the prompt and the place filled in.
STRING StoreText(STRING text, char const* prompt)
{
    // Trailing colons and spaces are cut, so "Password: " goes in as "Password".
    std::string p = prompt ? prompt : "";
    while (!p.empty() && (p.back() == ':' || p.back() == ' '))
        p.pop_back();
    text.Replace("$(prompt)", p.c_str());
    text.Replace(" $(where)", (" " + PASSWORDCACHE::StoreWhere()).c_str());
    return text;
}

} // namespace

// ---------------------------------------------------------------------------
// The list request

MULTIREQUESTDIALOG::MULTIREQUESTDIALOG(WINDOW const* owner, char const* resource, char const* prompt,
                                       char const* const* items, int count)
    : DIALOG(resource, owner ? owner->GetWindow() : nullptr),
      List(GetClientParent(), CONTROLID{plat::FourCC("STAT"), 1}, 0, CONTROLID{plat::FourCC("RECT"), 1})
{
    SetText(prompt ? prompt : "");
    // A null items array adds no rows; null entries become empty rows, so row numbers still match
    // the caller's indexes, which ShowMultiRequest returns.
    for (int i = 0; i < count && items; ++i)
        List.AddItem(items[i] ? items[i] : "");
    // The first row starts selected, so confirming without touching the list reports row 0.
    if (count > 0)
        List.SelectItem(0, 1);
    List.SetFocus();
}

bool MULTIREQUESTDIALOG::OnControlEvent(int code, CONTROL const& control, void* data)
{
    // Event 770 closes the dialog with kOkay; every other event takes DIALOG's usual path.
    if (code == 770) {
        Dismiss(kOkay);
        return true;
    }
    return DIALOG::OnControlEvent(code, control, data);
}

// ---------------------------------------------------------------------------
// Boxes on the main thread

void APP::ShowBox(int type, char const* title, char const* text, WINDOW const* owner)
{
    // A null owner gives a box with no parent window; a null title gets kDialogCaption.
    plat::WindowRef const ref = owner ? owner->GetWindow() : nullptr;
    char const* caption = title ? title : kDialogCaption;
    // ChildDialogs stays raised for the whole time the box is up and is lowered when it returns;
    // every dialog in this file keeps that pairing around its modal call.
    ++ChildDialogs;
    if (type == kBoxError)
        WINTARVO::ErrorMsgBox(ref, caption, text ? text : "");
    else if (type == kBoxWarning)
        WINTARVO::WarningMsgBox(ref, caption, text ? text : "");
    else
        WINTARVO::InfoMsgBox(ref, caption, text ? text : "");
    --ChildDialogs;
}

bool APP::YesNoOnMain(char const* title, char const* text, WINDOW const* owner)
{
    ++ChildDialogs;
    bool const yes = WINTARVO::YesNoMsgBox(owner ? owner->GetWindow() : nullptr, title ? title : kDialogCaption,
                                           text ? text : "");
    --ChildDialogs;
    return yes;
}

int APP::MessageOnMain(int kind, char const* text, WINDOW const* owner)
{
    // With no owner, the main window is restored and owns the box.
    WINDOW& main = owner ? const_cast<WINDOW&>(*owner) : RestoreMainWin();
    // Info and warning boxes remove the intro window first; an error box leaves it in place.
    if (kind != kBoxError)
        DestroyIntroWin();
    // A warning whose text starts with '?' becomes a yes/no question without the '?'. For example
    // "?Overwrite?" asks "Overwrite?" and returns 1 for yes or 0 for no.
    if (kind == kBoxWarning && text && text[0] == '?')
        return YesNoOnMain(nullptr, text + 1, &main) ? 1 : 0;
    // A plain box always returns 1, whichever kind it is.
    ShowBox(kind, kDialogCaption, text, &main);
    return 1;
}

// ---------------------------------------------------------------------------
// Message boxes

bool APP::YesNoRequest(char const* title, char const* text)
{
    // Off the main thread, the call and its arguments are handed to APPFUNCTION. CallFrom runs it
    // on the main thread, waits, and returns the result as an integer, where nonzero means yes.
    // The cast picks this overload.
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, static_cast<bool (APP::*)(char const*, char const*)>(&APP::YesNoRequest), title,
                         text);
        return call.CallFrom(*this) != 0;
    }
    // In unattended mode the answer is yes and nothing is shown.
    if (gUnattended)
        return true;
    return YesNoOnMain(title, text, &RestoreMainWin());
}

bool APP::YesNoRequest(char const* title, char const* text, WINDOW const& owner)
{
    if (!TARVOAPP::IsMainThread()) {
        // std::cref makes the owner bind as a reference inside the packaged call.
        APPFUNCTION call(this,
                         static_cast<bool (APP::*)(char const*, char const*, WINDOW const&)>(&APP::YesNoRequest),
                         title, text, std::cref(owner));
        return call.CallFrom(*this) != 0;
    }
    if (gUnattended)
        return true;
    return YesNoOnMain(title, text, &owner);
}

bool APP::AreYouSureRequest(char const* text)
{
    // The main window is restored and used as owner before the thread check in YesNoRequest.
    return AreYouSureRequest(text, RestoreMainWin());
}

bool APP::AreYouSureRequest(char const* text, WINDOW const& owner)
{
    // The text and the IDS_ARE_YOU_SURE question are joined by two carriage returns. snprintf cuts
    // the result at 1023 characters.
    char composed[1024];
    snprintf(composed, sizeof composed, "%s\r\r%s", text ? text : "",
             OSYS::GetStringFromResource("IDS_ARE_YOU_SURE").Buf());
    // Because this goes through YesNoRequest, the thread hand-off applies, and unattended mode
    // answers yes.
    return YesNoRequest(nullptr, composed, owner);
}

void APP::InfoMsg(char const* text)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, static_cast<void (APP::*)(char const*)>(&APP::InfoMsg), text);
        call.CallFrom(*this);
        return;
    }
    // In unattended mode nothing is shown and nothing is returned to wait for.
    if (!gUnattended)
        MessageOnMain(kBoxInfo, text, nullptr);
}

void APP::InfoMsg(char const* text, WINDOW const& owner)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, static_cast<void (APP::*)(char const*, WINDOW const&)>(&APP::InfoMsg), text,
                         std::cref(owner));
        call.CallFrom(*this);
        return;
    }
    if (!gUnattended)
        MessageOnMain(kBoxInfo, text, &owner);
}

int APP::WarningMsg(char const* text)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, static_cast<int (APP::*)(char const*)>(&APP::WarningMsg), text);
        return static_cast<int>(call.CallFrom(*this));
    }
    // In unattended mode the result is 1, the same as a shown plain warning or a '?' question
    // answered yes.
    if (gUnattended)
        return 1;
    return MessageOnMain(kBoxWarning, text, nullptr);
}

int APP::WarningMsg(char const* text, WINDOW const& owner)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, static_cast<int (APP::*)(char const*, WINDOW const&)>(&APP::WarningMsg), text,
                         std::cref(owner));
        return static_cast<int>(call.CallFrom(*this));
    }
    if (gUnattended)
        return 1;
    return MessageOnMain(kBoxWarning, text, &owner);
}

void APP::ErrorMsg(char const* text)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, static_cast<void (APP::*)(char const*)>(&APP::ErrorMsg), text);
        call.CallFrom(*this);
        return;
    }
    if (!gUnattended)
        MessageOnMain(kBoxError, text, nullptr);
}

void APP::ErrorMsg(char const* text, WINDOW const& owner)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, static_cast<void (APP::*)(char const*, WINDOW const&)>(&APP::ErrorMsg), text,
                         std::cref(owner));
        call.CallFrom(*this);
        return;
    }
    if (!gUnattended)
        MessageOnMain(kBoxError, text, &owner);
}

void APP::MsgOnce(WINDOW const& owner, int kind, char const* title, char const* text, char const* key)
{
    // Unlike the boxes above, nothing is handed to the main thread; the caller check runs first.
    TARVOAPP::CheckCallerThread("APP::MsgOnce");
    // Only kind 1 goes further; any other kind fails VCHECK and shows nothing.
    if (!VCHECK(kind == 1, "FALSE", nullptr))
        return;
    // When the owner is the main window, the main window is restored first. This happens even if
    // no box follows.
    if (owner.GetWindow() == GetWindow())
        RestoreMainWin();
    // Without a key there is nowhere to keep the flag, so no box is shown.
    if (gUnattended || !key)
        return;
    // Flags are kept under the current user at Software\Tarvo\<IDS_TARVOAPPREGKEY>\DontShowAgain,
    // with one DWORD per key.
    STRING app = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    app.Append("\\DontShowAgain");
    REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", app.Buf(), REGISTRY::READWRITE);
    // value starts at 0, which is what the box sees if Read leaves it untouched.
    DWORD value = 0;
    reg.Read(key, &value);
    // The flag travels to the box through a HASH entry named by key. AllowNewKeys lets that entry
    // be created, and the box reads it and may change it.
    HASH state;
    state.AllowNewKeys(true);
    state[key] = STRING(static_cast<int>(value));
    ++ChildDialogs;
    WINTARVO::InfoMsgBox(owner.GetWindow(), title ? title : kDialogCaption, text ? text : "", state, key);
    --ChildDialogs;
    // Whatever the box left in state[key] is written back, so a choice made once carries over to
    // later calls with the same key.
    value = static_cast<DWORD>(static_cast<int>(state[key]));
    reg.Write(key, value);
}

void APP::InfoMsgOnce(WINDOW const& owner, char const* title, char const* text, char const* key)
{
    MsgOnce(owner, 1, title, text, key);
}

// ---------------------------------------------------------------------------
// What the settings editor asks

void APP::FixedFontDescriptions(WSTRINGARRAY& out, int max)
{
    // A non-positive max adds nothing and leaves out unchanged.
    if (max <= 0)
        return;
    std::vector<TERMFONT> fonts(static_cast<size_t>(max));
    int const n = TERMFONTS::QueryFixedFonts(fonts.data(), max, nullptr, 1252, 0);
    // n may be smaller than max. The loop also stops at max in case the query reports more fonts
    // than the vector holds.
    for (int i = 0; i < n && i < max; ++i) {
        // Each description is composed into a zeroed buffer of 128 wide characters.
        wchar_t text[128] = {};
        TERMFONTS::ComposeFontstr(text, 128, fonts[static_cast<size_t>(i)]);
        out.AppendItem(WSTRING(text));
    }
}

void APP::SelectFile(CONTROLID id, CONTROLPARENT parent, STRING* parm)
{
    HELPER::PushFnctSelectFile(this, id, parent, parm);
}

void APP::SelectFolder(CONTROLID id, CONTROLPARENT parent, STRING* parm)
{
    HELPER::PushFnctSelectFolder(this, id, parent, parm);
}

// ---------------------------------------------------------------------------
// Pickers

void APP::PickOnMain(int kind, char const* title, char const* start, WINDOW const* owner, STRINGARRAY* chosen)
{
    // Off the main thread, PickOnMain runs itself there and waits; chosen is filled by that run.
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, &APP::PickOnMain, kind, title, start, owner, chosen);
        call.CallFrom(*this);
        return;
    }
    // chosen must not be null. It is emptied first, so it holds only this pick; unattended mode
    // and a cancel both leave it empty.
    chosen->DeleteAllItems();
    if (gUnattended)
        return;
    // With no owner, or the main window as owner, the main window is restored and owns the picker.
    if (!owner || owner->GetWindow() == GetWindow())
        owner = &RestoreMainWin();
    plat::WindowRef const ref = owner->GetWindow();
    ++ChildDialogs;
    if (kind == kPickFolder) {
        STRING const folder = WINTARVO::AskFolder(ref, title ? title : kDialogCaption, start ? start : "");
        // An empty folder, as from a cancel, adds nothing.
        if (folder.NotEmpty())
            chosen->AppendItem(folder);
    } else {
        // A line break in the title starts the filter list.
        STRING caption;
        STRING filter;
        // The title is split into caption and filter text. An empty filter is passed as null.
        HELPER::ConvertFilenameTitle(title ? title : kDialogCaption, caption, filter);
        char const* const f = filter.NotEmpty() ? filter.Buf() : nullptr;
        if (kind == kPickFiles) {
            // Several names can come back; AskFilenames appends them straight into chosen.
            WINTARVO::AskFilenames(ref, caption.Buf(), start, chosen, f);
        } else {
            char const* name = kind == kPickOpen ? WINTARVO::AskFilename(ref, caption.Buf(), start, f)
                                                 : WINTARVO::AskSaveAsFilename(ref, caption.Buf(), start, f);
            // A null or empty name means nothing was picked, so nothing is appended.
            if (name && *name)
                chosen->AppendItem(STRING(name));
        }
    }
    --ChildDialogs;
}

STRING APP::AskDirectory(char const* title, char const* start)
{
    STRINGARRAY chosen;
    PickOnMain(kPickFolder, title, start, nullptr, &chosen);
    // Returns the first entry, or an empty STRING when nothing was picked or in unattended mode.
    // AskFilename and AskSaveAsFilename do the same.
    return chosen.NumItems() > 0 ? STRING(*chosen[0]) : STRING();
}

STRING APP::AskFilename(char const* title, char const* start, WINDOW const* owner)
{
    STRINGARRAY chosen;
    PickOnMain(kPickOpen, title, start, owner, &chosen);
    return chosen.NumItems() > 0 ? STRING(*chosen[0]) : STRING();
}

STRING APP::AskSaveAsFilename(char const* title, char const* name, WINDOW const* owner)
{
    STRINGARRAY chosen;
    PickOnMain(kPickSave, title, name, owner, &chosen);
    return chosen.NumItems() > 0 ? STRING(*chosen[0]) : STRING();
}

std::vector<std::string> APP::AskFilenames(char const* title, char const* start)
{
    std::vector<std::string> out;
    STRINGARRAY chosen;
    PickOnMain(kPickFiles, title, start, nullptr, &chosen);
    for (int i = 0; i < chosen.NumItems(); ++i)
        out.emplace_back(chosen[i]->Buf());
    return out;
}

char** APP::AskFilenames(char const* title, char const* start, WINDOW const& owner)
{
    // A null start returns null without showing a picker.
    if (!start)
        return nullptr;
    STRINGARRAY chosen;
    PickOnMain(kPickFiles, title, start, &owner, &chosen);
    if (chosen.NumItems() < 1)
        return nullptr;
    // The names stay valid until the next call.
    PickedNames.clear();
    // Clearing the table to null and keeping at most size - 1 names leaves a null after the last
    // name to end the list. For example, a 5-slot table and 7 picked names gives 4 names and a
    // null in slot 4.
    PickedTable.fill(nullptr);
    int const n = std::min(chosen.NumItems(), static_cast<int>(PickedTable.size()) - 1);
    PickedNames.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        PickedNames.emplace_back(chosen[i]->Buf());
    // Pointers are taken only after every name is in PickedNames, so no later growth of the vector
    // can move the strings they point to.
    for (int i = 0; i < n; ++i)
        PickedTable[static_cast<size_t>(i)] = PickedNames[static_cast<size_t>(i)].data();
    return PickedTable.data();
}

int APP::AskFilenames(char const* title, char const* start, std::vector<std::string>* out)
{
    // A null out returns 0 without showing anything. A null start is passed as "", and the count
    // of names picked is returned.
    if (!out)
        return 0;
    out->clear();
    STRINGARRAY chosen;
    PickOnMain(kPickFiles, title, start ? start : "", nullptr, &chosen);
    for (int i = 0; i < chosen.NumItems(); ++i)
        out->emplace_back(chosen[i]->Buf());
    return static_cast<int>(out->size());
}

// ---------------------------------------------------------------------------
// Text input

wchar_t* APP::AskWide(wchar_t const* title, wchar_t const* prompt, wchar_t* buffer, int size, int hidden,
                      signed char* store)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, &APP::AskWide, title, prompt, buffer, size, hidden, store);
        // Off the main thread, the buffer pointer, or null, comes back through CallFrom's integer
        // result.
        return reinterpret_cast<wchar_t*>(call.CallFrom(*this));
    }
    // Without a usable buffer the call returns null and writes nothing.
    if (!buffer || size <= 0)
        return nullptr;
    // Unattended mode empties the buffer and returns null, the same as a cancel.
    if (gUnattended) {
        buffer[0] = 0;
        return nullptr;
    }
    WINDOW& main = RestoreMainWin();
    std::wstring text = prompt ? prompt : L"";
    bool corner = false;
    // A prompt that starts with one of two marker characters has that character removed. The
    // dialog then goes to the desktop's bottom right instead of centred over the main window.
    if (!text.empty() && (text[0] == 0x00F8 || text[0] == 0x00B0)) {
        text.erase(0, 1);
        corner = true;
    }
    // A non-null store picks the dialog with the store check box.
    DIALOG dialog(store ? "DLG_WIN_AUTHKBDINT" : "DLG_WIN_ASKNORM", main.GetWindow());
    if (!dialog.IsValid())
        return nullptr;
    if (corner) {
        WINDOW desktop(static_cast<plat::WindowRef>(nullptr));
        RECT const d = desktop.GetRect();
        SIZE const s = dialog.GetSize();
        // The dialog's right edge meets the desktop's right edge, and its bottom sits 32 above the
        // desktop's bottom.
        dialog.Move(d.right - s.cx, d.bottom - 32 - s.cy, s.cx, s.cy);
    } else {
        dialog.CenterOver(main.GetWindow());
    }
    dialog.SetControlTextWide(kText1, text.c_str());
    // A nonzero hidden uses kEdit2 for input; only the field in use is shown.
    CONTROLID const visibleId = hidden ? kEdit2 : kDialogEdit1;
    dialog.ShowControl(kEdit2, hidden != 0);
    dialog.ShowControl(kDialogEdit1, hidden == 0);
    if (title && *title)
        dialog.SetTextWide(title);
    CONTROL field(dialog.GetClientParent(), visibleId);
    // The limit leaves room for the terminator: size 64 allows 63 characters.
    field.SetControlProperty(CPROP_TEXTLENGTH, static_cast<MSGWORD>(size - 1));
    // The buffer's current text is the starting answer, so it must be terminated on entry.
    field.SetControlTextWide(buffer);
    CONTROL check(dialog.GetClientParent(), kDialogCheck0);
    if (store) {
        // If stored passwords are disabled, *store is cleared and the check box is greyed; the box
        // still shows.
        if (AdminRecord.DisableStoredPasswords) {
            *store = 0;
            check.Enable(false);
        }
        // The label is built from the prompt without its marker character.
        std::string const p = Narrow(text.c_str());
        STRING label = StoreText(check.GetText(), p.c_str());
        check.SetControlText(label.Buf());
        check.SetControlValue(*store ? 1 : 0);
    }
    field.SetFocus();
    ++ChildDialogs;
    int const rc = dialog.Process();
    --ChildDialogs;
    // A result of 0 counts as a cancel; the buffer is emptied and null returned.
    if (rc == 0) {
        buffer[0] = 0;
        return nullptr;
    }
    WSTRING answer = field.GetTextWide();
    // wcsncpy does not terminate when it truncates, so the last slot is set to zero explicitly.
    wcsncpy(buffer, answer.Buf(), static_cast<size_t>(size - 1));
    buffer[size - 1] = 0;
    // *store takes the check box state unless stored passwords are disabled, in which case it
    // stays 0.
    if (store)
        *store = AdminRecord.DisableStoredPasswords ? 0 : static_cast<signed char>(check.GetControlValue() == 1);
    return buffer;
}

char* APP::Ask(char const* title, char const* prompt, char* buffer, int size, int hidden, signed char* store)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, &APP::Ask, title, prompt, buffer, size, hidden, store);
        return reinterpret_cast<char*>(call.CallFrom(*this));
    }
    // Unlike AskWide, unattended mode and a cancel leave the caller's buffer unchanged here.
    if (gUnattended || !buffer || size <= 0)
        return nullptr;
    // The wide buffer has as many slots as the byte buffer and starts zeroed, so copying at most
    // size - 1 keeps it terminated.
    std::vector<wchar_t> wide(static_cast<size_t>(size), 0);
    WSTRING start(buffer, UNICODE_CPSYSTEM);
    wcsncpy(wide.data(), start.Buf(), static_cast<size_t>(size - 1));
    WSTRING wideTitle(title ? title : "", UNICODE_CPSYSTEM);
    WSTRING widePrompt(prompt ? prompt : "", UNICODE_CPSYSTEM);
    // A null title stays null for AskWide, which then keeps the resource's title.
    if (!AskWide(title ? wideTitle.Buf() : nullptr, widePrompt.Buf(), wide.data(), size, hidden, store))
        return nullptr;
    // The buffer is cleared before the narrowed answer is copied in, cut to size - 1 bytes.
    memset(buffer, 0, static_cast<size_t>(size));
    CopyBounded(buffer, size, Narrow(wide.data()).c_str());
    return buffer;
}

int APP::AskUserPass(char const* title, char* user, int userSize, char* password, int passSize, int* store)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, &APP::AskUserPass, title, user, userSize, password, passSize, store);
        return static_cast<int>(call.CallFrom(*this));
    }
    // Unattended mode or a null buffer returns 0 and writes nothing.
    if (gUnattended || !user || !password)
        return 0;
    WINDOW& main = RestoreMainWin();
    DIALOG dialog("DLG_WIN_AUTHUSERPASS", main.GetWindow());
    if (!dialog.IsValid())
        return 0;
    if (title && *title)
        dialog.SetText(title);
    std::string userText = user;
    // A user name that starts with "[READONLY]" (10 characters) is shown without the prefix in a
    // disabled field and is never written back. For example "[READONLY]guest" shows "guest".
    bool const readOnly = userText.compare(0, 10, "[READONLY]") == 0;
    if (readOnly)
        userText.erase(0, 10);
    CONTROL editUser(dialog.GetClientParent(), kEdit0);
    CONTROL editPass(dialog.GetClientParent(), kDialogEdit1);
    CONTROL shownUser(dialog.GetClientParent(), kEdit2);
    for (CONTROL* c : {&editUser, &editPass, &shownUser})
        c->SetControlProperty(CPROP_TEXTLENGTH, kFieldLength);
    editUser.Show(!readOnly);
    shownUser.Show(readOnly);
    shownUser.Enable(false);
    (readOnly ? shownUser : editUser).SetControlText(userText.c_str());
    editPass.SetControlText(password);
    CONTROL check(dialog.GetClientParent(), kDialogCheck0);
    // The check box appears only when the caller passes store and stored passwords are allowed;
    // otherwise *store is set to 0.
    bool const offerStore = store && !AdminRecord.DisableStoredPasswords;
    check.Show(offerStore);
    if (offerStore) {
        check.SetControlText(StoreText(check.GetText(), "").Buf());
        check.SetControlValue(*store ? 1 : 0);
    } else if (store) {
        *store = 0;
    }
    (userText.empty() ? editUser : editPass).SetFocus();
    dialog.CenterOver(main.GetWindow());
    ++ChildDialogs;
    int const rc = dialog.Process();
    --ChildDialogs;
    // Only a result of 0 counts as a cancel here; any other result copies the fields back.
    if (rc == 0)
        return 0;
    // Each copy is bounded by both the caller's size and the field limit.
    if (!readOnly)
        CopyBounded(user, std::min(userSize, kFieldLength + 1), editUser.GetText().Buf());
    CopyBounded(password, std::min(passSize, kFieldLength + 1), editPass.GetText().Buf());
    if (store)
        *store = offerStore && check.GetControlValue() == 1 ? 1 : 0;
    return 1;
}

int APP::AskPassphrase(char const* title, char const* first, char const* second, char* passphrase, int size,
                       int* store)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, &APP::AskPassphrase, title, first, second, passphrase, size, store);
        return static_cast<int>(call.CallFrom(*this));
    }
    if (gUnattended || !passphrase)
        return 0;
    WINDOW& main = RestoreMainWin();
    DIALOG dialog("DLG_WIN_AUTHKEYFILE", main.GetWindow());
    if (!dialog.IsValid())
        return 0;
    if (title && *title)
        dialog.SetText(title);
    // first and second fill the kEdit0 and kEdit2 fields; only the passphrase in kDialogEdit1 is
    // read back.
    dialog.SetControlText(kEdit0, first ? first : "");
    dialog.SetControlText(kEdit2, second ? second : "");
    CONTROL field(dialog.GetClientParent(), kDialogEdit1);
    field.SetControlProperty(CPROP_TEXTLENGTH, kFieldLength);
    field.SetControlText(passphrase);
    CONTROL check(dialog.GetClientParent(), kDialogCheck0);
    bool const offerStore = store && !AdminRecord.DisableStoredPasswords;
    check.Show(offerStore);
    if (offerStore) {
        check.SetControlText(StoreText(check.GetText(), "").Buf());
        check.SetControlValue(*store ? 1 : 0);
    } else if (store) {
        *store = 0;
    }
    field.SetFocus();
    dialog.CenterOver(main.GetWindow());
    ++ChildDialogs;
    int const rc = dialog.Process();
    --ChildDialogs;
    // Only kOkay is accepted; any other result, 0 included, returns 0 and leaves the passphrase
    // buffer unchanged.
    if (static_cast<uint32_t>(rc) != kOkay)
        return 0;
    CopyBounded(passphrase, std::min(size, kFieldLength + 1), field.GetText().Buf());
    if (store)
        *store = offerStore && check.GetControlValue() == 1 ? 1 : 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Requests with buttons and lists

char const* APP::ShowRequest(char const* text, char const* label1, char const* label2, char const* label3,
                             char const* label4)
{
    // This overload has no owner, so the main window or no window owns the request.
    return ShowRequest(text, label1, label2, label3, label4, nullptr);
}

char const* APP::ShowRequest(char const* text, char const* label1, char const* label2, char const* label3,
                             char const* label4, WINDOW const* owner)
{
    if (!TARVOAPP::IsMainThread()) {
        using SHOWREQUEST =
            char const* (APP::*)(char const*, char const*, char const*, char const*, char const*, WINDOW const*);
        APPFUNCTION call(this, static_cast<SHOWREQUEST>(&APP::ShowRequest), text, label1, label2, label3, label4,
                         owner);
        return reinterpret_cast<char const*>(call.CallFrom(*this));
    }
    // Unattended mode answers with the first label, as if its button had been pressed.
    if (gUnattended)
        return label1;
    // A window of the caller's own (a transfer's) keeps its fields in
    // sight: the question stands beside it and gives the keyboard back to
    // it. Else the main window owns it, unless that is minimised.
    bool const beside = owner && owner != this && owner->IsValid() && owner->IsVisible();
    // Parent choice: the caller's window when beside; no parent when the main window is minimised;
    // otherwise the main window.
    plat::WindowRef const parent = beside ? owner->GetWindow() : IsMinimized() ? nullptr : GetWindow();
    LOGIT("SHOW-REQUEST: owner= %p\n", static_cast<void*>(parent));
    // A fourth label selects the DLG_WIN_REQIT2 resource.
    DIALOG dialog(label4 ? "DLG_WIN_REQIT2" : "DLG_WIN_REQIT", parent);
    if (!dialog.IsValid())
        return nullptr;
    if (beside)
        dialog.PlaceBeside(parent);
    dialog.SetControlText(kDialogStat0, text ? text : "");
    char const* labels[4] = {label1, label2, label3, label4};
    // Button n is FourCC("PUSH") plus index n. A null label hides its button.
    for (int n = 0; n < 4; ++n) {
        CONTROLID const id{plat::FourCC("PUSH"), n};
        dialog.ShowControl(id, labels[n] != nullptr);
        if (labels[n])
            dialog.SetControlText(id, labels[n]);
    }
    ++ChildDialogs;
    int const rc = dialog.Process();
    --ChildDialogs;
    // The pressed button's result, FourCC("PUSH") + n, maps back to the caller's own label
    // pointer. Any other result, such as a close, returns null.
    for (int n = 0; n < 4; ++n) {
        if (static_cast<uint32_t>(rc) == plat::FourCC("PUSH") + static_cast<uint32_t>(n))
            return labels[n];
    }
    return nullptr;
}

int APP::ShowMultiRequest(char const* prompt, int count, char const* const* items)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, &APP::ShowMultiRequest, prompt, count, items);
        return static_cast<int>(call.CallFrom(*this));
    }
    // Unattended mode picks row 0.
    if (gUnattended)
        return 0;
    WINDOW const* owner = IsMinimized() ? nullptr : this;
    LOGIT("SHOW-MULTI-REQUEST: owner= %p\n", static_cast<void const*>(owner));
    MULTIREQUESTDIALOG dialog(owner, "DLG_WIN_MULTIREQ", prompt, items, count);
    ++ChildDialogs;
    int const rc = dialog.Process();
    --ChildDialogs;
    // Any result but kOkay returns -1; otherwise the selected row index is returned.
    if (static_cast<uint32_t>(rc) != kOkay)
        return -1;
    return dialog.List.GetSelectedItem(0);
}

// ---------------------------------------------------------------------------
// The program password

int APP::VerifyPassword(signed char allowBack)
{
    if (!TARVOAPP::IsMainThread()) {
        APPFUNCTION call(this, &APP::VerifyPassword, allowBack);
        return static_cast<int>(call.CallFrom(*this));
    }
    // An empty stored password lets everyone in without a dialog.
    char const* stored = ProgSettings.data.Password;
    if (!stored[0])
        return 1;
    // While a password dialog is already open, a second call returns 0 instead of opening another.
    if (PasswordDialog)
        return 0;
    DIALOG dialog("DLG_WIN_ASKQORPASSWORD", GetWindow());
    if (!dialog.IsValid())
        return 0;
    dialog.SetText(OSYS::GetStringFromResource("IDS_TITLEASKPASSWORD").Buf());
    CONTROL field(dialog.GetClientParent(), kEdit0);
    // Input is limited to 64 characters, and the typed text is cut to 64 again before it is
    // compared.
    field.SetControlProperty(CPROP_TEXTLENGTH, 64);
    // A zero allowBack greys the Back button.
    if (!allowBack)
        dialog.EnableControl(kBack0, false);
    field.SetFocus();
    // PasswordDialog points at this stack dialog only while Process runs, and is cleared before
    // the dialog goes out of scope.
    PasswordDialog = &dialog;
    ++ChildDialogs;
    int const rc = dialog.Process();
    --ChildDialogs;
    PasswordDialog = nullptr;
    // A result of 0 is a cancel and needs no error box.
    if (rc == 0)
        return 0;
    // The button another instance presses when the password was accepted
    // there (notification 12).
    bool ok = static_cast<uint32_t>(rc) == plat::FourCC("PUSH") + 3;
    if (!ok) {
        std::string typed = field.GetText().Buf();
        typed = typed.substr(0, 64);
        // The comparison is exact and byte for byte against the stored text.
        ok = typed == stored;
    }
    if (!ok) {
        // A wrong password shows an error box and returns 0.
        ErrorMsg(OSYS::GetStringFromResource("IDS_PASSWORDERROR").Buf());
        return 0;
    }
    // On success, 1 goes to KeyboardEvent and the IPC_PASSWORDOK message is sent.
    KeyboardEvent(1);
    SendIpcMessage(0, IPC_CATEGORY | IPC_PASSWORDOK, 1);
    return 1;
}

// ---------------------------------------------------------------------------
// The text editor

int APP::EditTextFile(WINDOW const& owner, char const* file)
{
    // There is no hand-off to the main thread here; only the caller check runs.
    TARVOAPP::CheckCallerThread("APP::EditTextFile");
    if (!file)
        return 0;
    DIALOG dialog("DLG_WIN_EDITOR", owner.GetWindow());
    if (!dialog.IsValid())
        return 0;
    CONTROL field(dialog.GetClientParent(), kDialogEdit1);
    BINARY content;
    content.Load(file, "rb");
    // The string is built from the loaded length, but the UTF-8 conversion reads it through
    // c_str(), so the text shown stops at the first zero byte.
    std::string text(content.Length() > 0 ? &content[0] : "", static_cast<size_t>(std::max(content.Length(), 0)));
    field.SetControlTextWide(WSTRING(text.c_str(), UNICODE_CPUTF8).Buf());
    field.SetFocus();
    ++ChildDialogs;
    int const rc = dialog.Process();
    --ChildDialogs;
    if (static_cast<uint32_t>(rc) == kOkay) {
        // The edited text is converted back to UTF-8 and saved in "w" mode, replacing the file.
        STRING edited(field.GetTextWide().Buf(), UNICODE_CPUTF8);
        BINARY out(edited.Buf(), edited.Length());
        if (!out.Save(file, "w")) {
            // The edit is not lost without a word.
            FileError(file);
            return 0;
        }
    }
    // Returns the dialog's result: kOkay after a good save, otherwise whatever Process gave.
    return rc;
}

// ---------------------------------------------------------------------------
// The data folder is missing

int APP::WorkdirNotFound(char const* folder, char const* version, bool allowRelocate)
{
    // Unattended mode returns 0, the same as pressing the first button.
    if (gUnattended)
        return 0;
    // The dialog has no owner window, and a resource that fails to load gives -1.
    DIALOG dialog("DLG_WIN_WORKDIRNOTFOUND", nullptr);
    if (!dialog.IsValid())
        return -1;
    STRING text = OSYS::GetStringFromResource("IDS_WORKDIRNOTFOUND");
    // $DIR and $VERSION in the message are replaced; a null value replaces them with nothing.
    text.Replace("$DIR", folder ? folder : "");
    text.Replace("$VERSION", version ? version : "");
    dialog.SetControlText(kDialogStat0, text.Buf());
    // The second button is enabled only when relocation is allowed.
    dialog.EnableControl(CONTROLID{plat::FourCC("PUSH"), 1}, allowRelocate);
    ++ChildDialogs;
    int const rc = dialog.Process();
    --ChildDialogs;
    // Button PUSH 0 returns 0, button PUSH 1 returns 1, and any other result returns -1.
    if (static_cast<uint32_t>(rc) == plat::FourCC("PUSH"))
        return 0;
    if (static_cast<uint32_t>(rc) == plat::FourCC("PUSH") + 1)
        return 1;
    return -1;
}
