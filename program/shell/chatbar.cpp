/*
 * Runs the chat line: a strip holding an entry field and, when two or more sessions are open, a
 * check box for sending to all sessions, laid out by OnSized and painted by OnPaint.
 * OnKeyboardEvent and OnRawKeyboardEvent both pass keys to FilterKey, which hands the keys it
 * takes to HandleKey. Enter sends the line through SendLine, and Up and Down walk the history
 * through History. CHATHISTORY packs sent lines as zero-terminated texts in one buffer; Write
 * marks the end of the stored lines and Browse the start of the line last shown. SendLine either
 * posts the raw text to all sessions or adds the current session's line end and expands it with
 * HELPER::MakeCtrl.
 */
#include "program/shell/chatbar.h"

#include "program/session/session.h"
#include "program/settings/sessionprofile.h"
#include "program/shell/helper.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfontlist.h"
#include "velmot/gui/winkeys.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

constexpr uint32_t kChatBarIdc = plat::FourCC("IDC_");
constexpr CONTROLID kEdit1{plat::FourCC("EDIT"), 1};
constexpr CONTROLID kCheck1{plat::FourCC("CHEC"), 1};
constexpr char const* kFieldFont = "10.Helv";
constexpr char const* kBoxFont = "8.Helv";

// Width and height of a text in a font named as "size.Family" (e.g. "10.Helv").
SIZE TextSize(char const* font, wchar_t const* text)
{
    WINDC dc(nullptr, RECT{}, false);
    COREFONT* f = dc.LoadFont(font, 1252);
    if (f)
        dc.SelectFont(f);
    SIZE size = dc.GetTextSizeW(text);
    if (f) {
        dc.DeselectFont(f);
        dc.DestroyFont(f);
    }
    return size;
}

} // namespace

// ---------------------------------------------------------------------------
// History

bool CHATHISTORY::Store(wchar_t const* text, int length)
{
    // `length` counts the terminator: length - 1 characters are copied and a zero is added. A line
    // longer than the whole usable buffer is refused, not cut.
    if (!text || length < 1 || length > USABLE)
        return false;
    // Drops lines from the front until `length` slots are free. For example, with L"ab" and L"cd"
    // stored, 2 slots free and a new line of length 3, L"ab" (3 slots) goes and L"cd" moves to
    // offset 0.
    while (USABLE - Write < length) {
        // The oldest line goes whole; the rest moves to the front.
        int const size = static_cast<int>(wcsnlen(Buffer.data(), static_cast<size_t>(Write))) + 1;
        std::move(Buffer.begin() + size, Buffer.begin() + Write, Buffer.begin());
        Write -= size;
    }
    std::copy(text, text + length - 1, Buffer.begin() + Write);
    Buffer[static_cast<size_t>(Write + length - 1)] = 0;
    Write += length;
    // Storing ends any browsing, so the next Older starts again from the newest line.
    Browse = Write;
    return true;
}

bool CHATHISTORY::Older(std::wstring* line)
{
    // With L"ab" at 0, L"cd" at 3 and Browse at 6, the scan from 5 stops after the zero at 2. That
    // gives L"cd" and Browse 3; the next call gives L"ab" and Browse 0, and the call after that
    // returns false.
    if (Browse <= 0)
        return false;
    // Browse - 1 is the zero that ends the line before.
    int start = Browse - 1;
    while (start > 0 && Buffer[static_cast<size_t>(start - 1)] != 0)
        --start;
    Browse = start;
    *line = Buffer.data() + start;
    return true;
}

bool CHATHISTORY::Newer(std::wstring* line)
{
    if (Browse >= Write)
        return false;
    // next is the start of the line after the one at Browse: from 0 it is 3, giving L"cd". From 3
    // it is 6, which equals Write, so Browse returns to the end and false is returned.
    int const next = Browse + static_cast<int>(wcsnlen(Buffer.data() + Browse, static_cast<size_t>(Write - Browse))) + 1;
    if (next >= Write) {
        Browse = Write;
        return false;
    }
    Browse = next;
    *line = Buffer.data() + next;
    return true;
}

// ---------------------------------------------------------------------------
// Construction

CHATBAR::CHATBAR(APP& owner, int width)
    : CHILDWINDOW(owner.GetClientParent(), CONTROLID{kChatBarIdc, 17}, 0, 0, std::max(width, 1), 10, 0, "QorChatLine"),
      Owner(owner)
{
    LOGIT("CHATBAR::CHATBAR\n");
    // The height is the field font's line height plus 14, split as 6 above the field and 8 below,
    // the same margins that the field's creation and OnSized use.
    Height = TextSize(kFieldFont, L"X").cy + 14;
    Size(std::max(width, 1), Height);
    Field = std::make_unique<ENTRYFIELD>(AsParent(), kEdit1, 0, 10, 6, std::max(width - 20, 1), Height - 14);
    Field->SetTextLength(MAXTEXT);
    Field->SetWantReturn(true);
    Field->SetTextWide(L"");
    FieldFont = std::make_unique<CONTROLFONT>(Field->GetControlRef(), kFieldFont, 1252);
    Field->Show(true);
    Box = std::make_unique<CHECKBOX>(AsParent(), kCheck1, 0, 0, 6, BoxWidth, Height - 14);
    WSTRING const label = OSYS::GetWideStringFromResource("IDS_SENDTOALLTABS");
    Box->SetControlTextWide(label.Buf());
    BoxFont = std::make_unique<CONTROLFONT>(Box->GetControlRef(), kBoxFont, 1252);
    Box->Show(true);
    // BoxWidth is the label's width plus 32, measured once the label is set; OnSized gives the box
    // this width from then on.
    BoxWidth = TextSize(kBoxFont, label.Buf()).cx + 32;
    LOGIT("CHATBAR::CHATBAR done\n");
}

CHATBAR::~CHATBAR()
{
    // The fonts are released before the box and field they were made for.
    FieldFont.reset();
    BoxFont.reset();
    Box.reset();
    Field.reset();
}

// ---------------------------------------------------------------------------
// Showing and layout

int CHATBAR::ShowChat(signed char show, int* delta)
{
    LOGIT("CHATBAR::ShowChat show= %d, oldstate= %d\n", show, Shown);
    // *delta receives the height the owner must make room for: +Height on showing, -Height on
    // hiding. When the state does not change, *delta is left as it was and 0 is returned.
    int const want = show ? 1 : 0;
    int rc = 0;
    int scratch = 0;
    if (!delta)
        delta = &scratch;
    if (want != Shown) {
        *delta = want ? Height : -Height;
        // Hidden the bar keeps a height of 1 (views of no size are not
        // kept by the toolkit), and is not shown.
        Size(10, want ? Height : 1);
        CHILDWINDOW::Show(want != 0);
        Field->Enable(want != 0);
        Shown = want;
        rc = 1;
    }
    // Even without a change, the layout is redone when the box's visibility no longer matches the
    // session count, for example after a second session opens.
    if (Box->IsVisible() != (Owner.GetNumSessions() >= 2))
        OnSized();
    LOGIT("CHATBAR::ShowChat done, rc= %d, *pdelta= %d\n", rc, *delta);
    return rc;
}

void CHATBAR::Move(int x, int y, int cx, int cy)
{
    // A height of 0 is raised to 1, as in ShowChat, before the controls are laid out again.
    CHILDWINDOW::Move(x, y, cx, std::max(cy, 1));
    OnSized();
}

void CHATBAR::BringToTop()
{
    MoveInZorder(1, nullptr);
}

bool CHATBAR::OnSized()
{
    CHILDWINDOW::OnSized();
    if (!Field || !Box)
        return true; // still being built
    SIZE const size = CONTROL::GetSize();
    bool const several = Owner.GetNumSessions() >= 2;
    // The box takes BoxWidth on the right only with two or more sessions. At width 400 and
    // BoxWidth 100, the field spans x 10 to 290 and the box starts at 300; with one session, the
    // field spans 10 to 390 and the box is hidden.
    int const c = several ? BoxWidth : 0;
    Field->Move(10, 6, std::max(size.cx - 20 - c, 1), std::max(size.cy - 14, 1));
    Box->Move(size.cx - c, 6, std::max(c, 1), std::max(size.cy - 14, 1));
    Box->Show(several);
    CHILDWINDOW::Invalidate(nullptr);
    return true;
}

COLORREF CHATBAR::GetBackgroundColor() const
{
    // System colour 15 is blended with Overlay by HELPER::ApplyOverlay; Overlay changes only
    // through SetColorOverlay.
    return HELPER::ApplyOverlay(OSYS::GetSysColor(15), Overlay);
}

void CHATBAR::SetColorOverlay(COLORREF colour, int percent)
{
    uint32_t const value = HELPER::OverlayWord(colour, percent);
    // An unchanged overlay word skips repainting the bar and both controls.
    if (value == Overlay)
        return;
    Overlay = value;
    CHILDWINDOW::Invalidate(nullptr);
    Field->Invalidate(nullptr);
    Box->Invalidate(nullptr);
}

int CHATBAR::OnPaint()
{
    PAINTSTRUCT ps;
    if (!StartPaint(&ps))
        return 0;
    RECT const r = CONTROL::GetClientRect();
    WINDC dc(ps.hdc, r, false);
    dc.FillRect(&r, GetBackgroundColor());
    int const w = r.right - r.left, h = r.bottom - r.top;
    // Draws a line just above the bottom edge and a frame 2 pixels outside the field's rectangle.
    dc.NiceRCL(RECT{-1, h - 2, w, h - 1}, -1, false, 0);
    RECT const field = Field->GetRect();
    dc.DrawRect(RECT{field.left - 2, field.top - 2, field.right + 2, field.bottom + 2}, OSYS::GetSysColor(16),
                0xFFFFFF);
    EndPaint(&ps);
    return 1;
}

// ---------------------------------------------------------------------------
// History and keys

int CHATBAR::History(int op, wchar_t* text, int length)
{
    // op 1 stores `text`, with `length` counting its terminator; op 3 fetches an older line and op
    // 2 a newer one, and any other op returns 0. A fetched line is cut to length - 1 characters
    // and always terminated.
    if (op == 1)
        return Lines.Store(text, length) ? 1 : 0;
    std::wstring line;
    bool const found = op == 3 ? Lines.Older(&line) : op == 2 ? Lines.Newer(&line) : false;
    if (!found || !text || length < 1)
        return 0;
    size_t const n = std::min(line.size(), static_cast<size_t>(length - 1));
    wmemcpy(text, line.c_str(), n);
    text[n] = 0;
    return 1;
}

wchar_t const* CHATBAR::LineEnd(int deviceId, int asciiCrlf)
{
    // Devices 3 and 10 always get CR LF, whatever the profile says. Otherwise AsciiCRLF 0 or 2
    // gives CR, 3 gives LF, and any other value gives CR LF.
    if (deviceId == 3 || deviceId == 10)
        return L"\r\n";
    switch (asciiCrlf) {
    case 0:
    case 2:
        return L"\r";
    case 3:
        return L"\n";
    default:
        return L"\r\n";
    }
}

std::wstring CHATBAR::Prepare(SESSION& session, std::wstring const& text)
{
    std::wstring line = text + LineEnd(session.CommLayer.QueryIDFromCurrent(), session.Prof.data.AsciiCRLF);
    // The expansion may grow the text (a date, a user name): room for it.
    std::vector<wchar_t> buffer(line.size() + 1024, 0);
    wmemcpy(buffer.data(), line.c_str(), line.size());
    int const n = HELPER::MakeCtrl(session, buffer.data(), static_cast<int>(buffer.size()));
    // A negative count from MakeCtrl yields an empty text; otherwise the first n characters of the
    // buffer are posted.
    return std::wstring(buffer.data(), static_cast<size_t>(std::max(n, 0)));
}

void CHATBAR::SendLine()
{
    WSTRING const entered = Field->GetTextWide();
    std::wstring text(entered.Buf() ? entered.Buf() : L"");
    // Capped at MAXTEXT + 1 characters, which with a terminator fits the MAXTEXT + 2 array that
    // HandleKey reads history into.
    if (text.size() > MAXTEXT + 1)
        text.resize(MAXTEXT + 1);
    // Empty lines are still sent but are not kept in the history.
    if (!text.empty())
        History(1, text.data(), static_cast<int>(text.size()) + 1);
    // With the box shown and ticked, the raw text goes to AllSessions_PostLine without Prepare;
    // otherwise only the current session gets it, with its line end and expansion.
    if (Box->IsVisible() && Box->GetControlValue() != 0)
        Owner.AllSessions_PostLine(text);
    else if (CURRENTSESSIONPTR session(Owner); session) {
        std::wstring const line = Prepare(*session, text);
        session->PostKeys(line.c_str(), static_cast<int>(line.size()), false);
    }
    Field->SetTextWide(L"");
}

int CHATBAR::HandleKey(int key, int)
{
    switch (key) {
    case KEY_TAB:
        // Tab alternates between field and box only when the box can be shown; with one session,
        // it hands the focus back to the session.
        if (Owner.GetNumSessions() >= 2) {
            if (Field->IsFocused())
                Box->SetFocus();
            else
                Field->SetFocus();
        } else if (CURRENTSESSIONPTR session(Owner); session) {
            session->SetFocus();
        }
        return 1;
    case KEY_ENTER:
        SendLine();
        return 1;
    case KEY_ESC:
        if (CURRENTSESSIONPTR session(Owner); session)
            session->SetFocus();
        return 1;
    case KEY_UP:
    case KEY_DOWN: {
        std::array<wchar_t, MAXTEXT + 2> line{};
        // Up fetches older lines and Down newer ones. Down past the newest line clears the field,
        // while Up at the oldest leaves the field as it is.
        if (History(key == KEY_UP ? 3 : 2, line.data(), static_cast<int>(line.size()))) {
            Field->SetTextWide(line.data());
            Field->SetSelection(static_cast<int>(wcslen(line.data())), -1);
        } else if (key == KEY_DOWN) {
            Field->SetTextWide(L"");
        }
        return 1;
    }
    default:
        return 0;
    }
}

bool CHATBAR::FieldFocused() const
{
    return Field && Field->IsFocused();
}

bool CHATBAR::HasFocus() const
{
    return (Field && Field->IsFocused()) || (Box && Box->IsFocused());
}

void CHATBAR::InsertText(wchar_t const* text, int length)
{
    if (!text || length <= 0)
        return;
    WSTRING const now = Field->GetTextWide();
    std::wstring value(now.Buf() ? now.Buf() : L"");
    int start = 0, end = 0;
    // With no selection reported, the text is added at the end. The positions are then clamped so
    // that start <= end <= length. Inserting L"XY" into L"hello" with 1 to 3 selected gives
    // L"hXYlo" and the caret at 3.
    if (!Field->GetSelection(&start, &end)) {
        start = end = static_cast<int>(value.size());
    }
    start = std::clamp(start, 0, static_cast<int>(value.size()));
    end = std::clamp(end, start, static_cast<int>(value.size()));
    value.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), text, static_cast<size_t>(length));
    // The result is cut to MAXTEXT characters, and the caret is kept within it.
    if (value.size() > MAXTEXT)
        value.resize(MAXTEXT);
    Field->SetTextWide(value.c_str());
    int const caret = std::min(start + length, static_cast<int>(value.size()));
    Field->SetSelection(caret, caret);
}

bool CHATBAR::FilterKey(KEYBOARDEVENT const& key)
{
    // Keys are filtered only while the field or the box has the focus; returning false lets the
    // key go on.
    if (!Field->IsFocused() && !Box->IsFocused())
        return false;
    uint32_t const mods = key.Flags & (KEYFLAG_SHIFT | KEYFLAG_CONTROL | KEYFLAG_OPTION | KEYFLAG_COMMAND);
    if (key.Flags & KEYFLAG_KEYCODE) {
        int const code = key.Keycode;
        bool const ours = code == KEY_TAB || code == KEY_ENTER || code == KEY_ESC || code == KEY_UP || code == KEY_DOWN;
        // Tab, Enter, Esc, Up and Down are taken only without modifiers; Shift+Enter also sends,
        // and any other key code passes on.
        if (ours && mods == 0)
            return HandleKey(code) != 0;
        if (code == KEY_ENTER && mods == KEYFLAG_SHIFT)
            return HandleKey(KEY_ENTER) != 0;
        return false;
    }
    // A character typed while the box has the focus would travel on to the
    // main window and from there to the terminal: Space ticks the box (and
    // the focus goes back to the field, as after a click), the rest types
    // nothing.
    bool const plainChar =
        (key.Flags & KEYFLAG_CHAR) && !(key.Flags & (KEYFLAG_CONTROL | KEYFLAG_OPTION | KEYFLAG_COMMAND));
    if (Box->IsFocused() && plainChar) {
        uint32_t const c = key.UniChar ? key.UniChar : key.Char;
        if (c == L' ') {
            Box->SetControlValue(Box->GetControlValue() != 0 ? 0 : 1);
            Field->SetFocus();
        }
        return true;
    }
    // Alt with the key that gives "ç" (231 in code page 1252) types nothing
    // here.
    if ((key.Flags & KEYFLAG_CHAR) && (key.Flags & KEYFLAG_OPTION) && !(key.Flags & (KEYFLAG_SHIFT | KEYFLAG_CONTROL)))
        return ((key.Flags & KEYFLAG_CP1252MASK) >> 9) == 231;
    return false;
}

bool CHATBAR::OnKeyboardEvent(KEYBOARDEVENT const& key)
{
    return FilterKey(key);
}

// Both keyboard paths filter the same way, so a key is handled whichever path delivers it.
bool CHATBAR::OnRawKeyboardEvent(KEYBOARDEVENT const& key)
{
    return FilterKey(key);
}

bool CHATBAR::OnControlEvent(int code, CONTROL const& control, void*)
{
    // A click on the check box returns the focus to the field, so typing after ticking it
    // continues in the line.
    if (code == 257 && control.GetId() == kCheck1) {
        Field->SetFocus();
        return true;
    }
    return false;
}
