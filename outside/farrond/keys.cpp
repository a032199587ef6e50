// The 3270 keyboard on a PC keyboard: characters go into the buffer, the
// editing keys act on it (keyboard.h), the attention keys send the host a
// record and lock the keyboard until its keyboard restore.
//
//   Return        Enter (AID 7D)        Shift+Return   Newline
//   F1-F12        PF1-PF12              Shift+F1-F12   PF13-PF24
//   Page Up       PA1                   Page Down      PA2
//   Pause         Clear                 Escape         Reset
//   Shift+Escape  Clear
//   Tab           Tab                   Shift+Tab      Backtab
//   Home          Home                  arrows         cursor
//   Backspace     Backspace             Delete         Delete
//   End           Erase EOF             Shift+End      Erase Input
//   Insert        insert mode on/off
//
// What the program needs stays its own: the Command shortcuts, Shift with
// Page Up and Up (the scroll-back), Control with Tab (the tabs) and with
// F1-F12 (dialling), Control+C and Control+V (copy, paste). Any other key
// is taken, so that nothing reaches a 3270 host as stray bytes.
#include "outside/farrond/codepage.h"
#include "outside/farrond/farrond.h"
#include "outside/farrond/inbound.h"
#include "plugins/sdk/vioapi.h"
#include "velmot/core/strings.h"
#include "velmot/core/unicode.h"
#include "velmot/gui/winkeys.h"

#include <cwctype>

namespace {

// KEYBOARDEVENT::Flags: a character is there, the key went up.
constexpr uint32_t kUnicodeValid = 0x01;
constexpr uint32_t kCharValid = 0x02;
constexpr uint32_t kReleased = 0x100;

// Windows-style virtual-key codes.
enum : uint16_t {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_PAUSE = 0x13,
    VK_PAUSEKEY = 0x7E, // the Pause key arrives as F15
    VK_ESCAPE = 0x1B,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_F1 = 0x70,
    VK_F12 = 0x7B,
};

} // namespace

int FARROND::LocalCodepage() const
{
    int const cp = Public && Public->Vio ? Public->Vio->GetCodepage() : 1252;
    // A UTF-8 session's 8-bit page is 1252.
    return cp <= 0 || UNICODE::GetInstance()->FindCodepage(cp) < 0 ? 1252 : cp;
}

void FARROND::Result(KEYRESULT r)
{
    switch (r) {
    case KEYRESULT::Ok:
        return;
    case KEYRESULT::Protected:
        Locked = LOCK::Protected;
        break;
    case KEYRESULT::Numeric:
        Locked = LOCK::Numeric;
        break;
    case KEYRESULT::Full:
        Locked = LOCK::Full;
        break;
    }
    if (Public)
        Public->Bell();
}

bool FARROND::TypeChar(wchar_t c)
{
    if (Locked != LOCK::None || !Page)
        return false;
    int const e = Page->FromUnicode(static_cast<uint32_t>(c));
    // A character the host page does not have (or a control) is refused.
    if (e < 0x40) {
        if (Public)
            Public->Bell();
        return false;
    }
    bool const numeric = (c >= L'0' && c <= L'9') || c == L'.' || c == L'-';
    KEYRESULT const r = keyboard_type(Buf, static_cast<uint8_t>(e), numeric, Insert);
    Result(r);
    return r == KEYRESULT::Ok;
}

bool FARROND::Attention(uint8_t aid)
{
    if (Locked != LOCK::None) {
        if (Public)
            Public->Bell();
        return false;
    }
    if (aid == AID_CLEAR)
        Buf.Clear();
    CurrentAid = aid;
    Send(inbound_readmodified(Buf, aid, false));
    Locked = LOCK::System;
    Insert = false;
    return true;
}

int FARROND::ProcessKey(KEYBOARDEVENT const& event)
{
    if (event.Flags & kReleased)
        return 0;
    bool const shift = (event.Modifiers & KEYMOD_SHIFT) != 0;
    bool const ctrl = (event.Modifiers & KEYMOD_CONTROL) != 0;
    bool const alt = (event.Modifiers & KEYMOD_OPTION) != 0;
    if (event.Modifiers & KEYMOD_COMMAND)
        return 0;
    uint16_t const vk = (event.Flags & KEYFLAG_KEYCODE) ? event.Keycode : 0;
    // The program's own keys.
    if ((shift && (vk == VK_PRIOR || vk == VK_UP)) || (ctrl && vk == VK_TAB) ||
        (ctrl && !alt && vk >= VK_F1 && vk <= VK_F12))
        return 0;
    uint32_t const ch = (event.Flags & (kUnicodeValid | kCharValid)) ? event.UniChar : 0;
    if (ctrl && !alt && (ch == 3 || ch == 22 || towlower(static_cast<wint_t>(ch)) == L'c' ||
                         towlower(static_cast<wint_t>(ch)) == L'v'))
        return 0;

    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (!Running)
        return 0;
    // Reset ends an operator error (not the host's lock) and insert mode.
    if (vk == VK_ESCAPE && !shift) {
        if (Locked != LOCK::System && Locked != LOCK::Ended)
            Locked = LOCK::None;
        Insert = false;
        Draw();
        return 1;
    }
    // Locked: the key is refused, not kept for later.
    bool const attention = (vk == VK_RETURN && !shift) || (vk >= VK_F1 && vk <= VK_F12) || vk == VK_PRIOR ||
                           vk == VK_NEXT || vk == VK_PAUSE || vk == VK_PAUSEKEY || vk == VK_ESCAPE;
    if (Locked != LOCK::None) {
        if (Public && (attention || (ch >= 0x20 && !ctrl)))
            Public->Bell();
        return 1;
    }
    KEYRESULT r = KEYRESULT::Ok;
    switch (vk) {
    case VK_RETURN:
        if (shift)
            keyboard_newline(Buf);
        else
            Attention(AID_ENTER);
        break;
    case VK_TAB:
        if (shift)
            keyboard_backtab(Buf);
        else
            keyboard_tab(Buf);
        break;
    case VK_LEFT:
        keyboard_left(Buf);
        break;
    case VK_RIGHT:
        keyboard_right(Buf);
        break;
    case VK_UP:
        keyboard_up(Buf);
        break;
    case VK_DOWN:
        keyboard_down(Buf);
        break;
    case VK_HOME:
        keyboard_home(Buf);
        break;
    case VK_BACK:
        r = keyboard_backspace(Buf);
        break;
    case VK_DELETE:
        r = keyboard_delete(Buf);
        break;
    case VK_END:
        if (shift)
            keyboard_eraseinput(Buf);
        else
            r = keyboard_eraseeof(Buf);
        break;
    case VK_INSERT:
        Insert = !Insert;
        break;
    case VK_PRIOR:
        Attention(AID_PA1);
        break;
    case VK_NEXT:
        Attention(AID_PA2);
        break;
    case VK_PAUSE:
    case VK_PAUSEKEY:
    case VK_ESCAPE: // with Shift
        Attention(AID_CLEAR);
        break;
    default:
        if (vk >= VK_F1 && vk <= VK_F12) {
            Attention(inbound_pfaid(vk - VK_F1 + 1 + (shift ? 12 : 0)));
        } else if (ch >= 0x20 && ch != 0x7F && !(ctrl && !alt)) {
            TypeChar(static_cast<wchar_t>(ch));
        }
        break;
    }
    Result(r);
    Draw();
    return 1;
}

int FARROND::FeedKeyString(wchar_t const* text, int len)
{
    if (!text || len <= 0)
        return 1;
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (!Running)
        return 1;
    // Text from scripts and the clipboard: characters typed, CR as Enter,
    // TAB as Tab, LF as Newline; the rest is refused once the keyboard is.
    for (int i = 0; i < len; ++i) {
        wchar_t const c = text[i];
        if (Locked != LOCK::None)
            break;
        if (c == L'\r')
            Attention(AID_ENTER);
        else if (c == L'\t')
            keyboard_tab(Buf);
        else if (c == L'\n')
            keyboard_newline(Buf);
        else if (c >= 0x20)
            TypeChar(c);
    }
    Draw();
    return 1;
}
