// The 5250 keyboard's entry: the host's key events, symbolic keys and key
// strings as engine key codes in the owner's key table, and the terminal's
// key reading with the Esc prefix.
#include "plugins/peltra/keys.h"

#include "plugins/peltra/peltra.h"
#include "plugins/peltra/screen.h"
#include "plugins/peltra/session.h"
#include "plugins/sdk/commapi.h"
#include "plugins/sdk/vioapi.h"
#include "velmot/core/logit.h"
#include "velmot/core/unicode.h"
#include "velmot/gui/winkeys.h"

#include <cctype>
#include <cstring>
#include <cwchar>

// Rows are searched in order, so for a code with two names the earlier row wins in
// tn5250_key_name. The last row, BackDel, queues Backspace then Delete, and it is never returned
// as a name because its Second is set. The function-key codes are offsets from K_F1 and K_F13,
// giving the ranges 265 to 276 and 277 to 288 that keys.h lists.
TN5250_SYMBOLICKEY const tn5250_symbolic_keys[] = {
    {"Enter", K_ENTER, 0},          {"Tab", K_TAB, 0},
    {"EscapeMenu", K_ESCAPEMENU, 0}, {"Newline", K_NEWLINE, 0},
    {"SysReq", K_SYSREQ, 0},        {"Down", K_DOWN, 0},
    {"Up", K_UP, 0},                {"Left", K_LEFT, 0},
    {"Right", K_RIGHT, 0},          {"Home", K_HOME, 0},
    {"Backspace", K_BACKSPACE, 0},  {"F1", K_F1, 0},
    {"F2", K_F1 + 1, 0},            {"F3", K_F1 + 2, 0},
    {"F4", K_F1 + 3, 0},            {"F5", K_F1 + 4, 0},
    {"F6", K_F1 + 5, 0},            {"F7", K_F1 + 6, 0},
    {"F8", K_F1 + 7, 0},            {"F9", K_F1 + 8, 0},
    {"F10", K_F1 + 9, 0},           {"F11", K_F1 + 10, 0},
    {"F12", K_F1 + 11, 0},          {"F13", K_F13, 0},
    {"F14", K_F13 + 1, 0},          {"F15", K_F13 + 2, 0},
    {"F16", K_F13 + 3, 0},          {"F17", K_F13 + 4, 0},
    {"F18", K_F13 + 5, 0},          {"F19", K_F13 + 6, 0},
    {"F20", K_F13 + 7, 0},          {"F21", K_F13 + 8, 0},
    {"F22", K_F13 + 9, 0},          {"F23", K_F13 + 10, 0},
    {"F24", K_F13 + 11, 0},         {"End", K_END, 0},
    {"Help", K_HELP, 0},            {"Attn", K_ATTN, 0},
    {"Delete", K_DELETE, 0},        {"Insert", K_INSERT, 0},
    {"Erase", K_ERASE, 0},          {"Clear", K_CLEAR, 0},
    {"FieldExit", K_FIELDEXIT, 0},  {"FieldPlus", K_FIELDPLUS, 0},
    {"RollUp", K_ROLLUP, 0},        {"RollDown", K_ROLLDOWN, 0},
    {"Duplicate", K_DUPLICATE, 0},  {"FieldMinus", K_FIELDMINUS, 0},
    {"Reset", K_RESET, 0},          {"Print", K_PRINT, 0},
    {"BackTab", K_BACKTAB, 0},      {"Refresh", K_REFRESH, 0},
    {"BackDel", K_BACKSPACE, K_DELETE},
};
// Derived from the array itself, so adding a row needs no other change.
int const tn5250_symbolic_key_count = static_cast<int>(sizeof tn5250_symbolic_keys / sizeof tn5250_symbolic_keys[0]);

TN5250_SYMBOLICKEY const* tn5250_find_symbolic_key(char const* name, int length)
{
    if (!name)
        return nullptr;
    // A negative length means name ends at its NUL.
    size_t const n = length < 0 ? strlen(name) : static_cast<size_t>(length);
    for (TN5250_SYMBOLICKEY const& k : tn5250_symbolic_keys) {
        // The lengths are compared first so a name matches only a whole row name: "F1" with length
        // 2 never matches "F10", though strnicmp over two characters alone would accept that
        // prefix.
        if (strlen(k.Name) == n && strnicmp(k.Name, name, n) == 0)
            return &k;
    }
    return nullptr;
}

char const* tn5250_key_name(int code)
{
    for (TN5250_SYMBOLICKEY const& k : tn5250_symbolic_keys) {
        // Rows with a Second code are skipped, so K_BACKSPACE's name is "Backspace", not
        // "BackDel"; a code without a row, such as a plain character, gives null.
        if (k.Code == code && k.Second == 0)
            return k.Name;
    }
    return nullptr;
}

uint8_t tn5250_aid_of_key(int key)
{
    // Both function-key ranges run in step in codes and aid bytes, so the aid is an offset. F5 is
    // 265 + 4, giving 0x31 + 4 = 0x35; F14 is 278, giving 0xB1 + 1 = 0xB2.
    if (key >= K_F1 && key < K_F1 + 12)
        return static_cast<uint8_t>(TN5250_AID_F1 + (key - K_F1));
    if (key >= K_F13 && key <= K_F24)
        return static_cast<uint8_t>(TN5250_AID_F13 + (key - K_F13));
    switch (key) {
    case K_ENTER:
        return TN5250_AID_ENTER;
    case K_ROLLUP:
        return TN5250_AID_ROLLUP;
    case K_ROLLDOWN:
        return TN5250_AID_ROLLDOWN;
    case K_HELP:
        return TN5250_AID_HELP;
    default:
        return 0;
    }
}

namespace {

// Flag bit of a key-release event; ProcessKey takes no release.
constexpr uint32_t kReleased = 0x100;

// Virtual-key codes (the Windows numbers the key events carry).
enum : int {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_PAUSE = 19,
    VK_ESCAPE = 27,
    VK_PRIOR = 33,
    VK_NEXT = 34,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_INSERT = 45,
    VK_DELETE = 46,
    VK_F1 = 112,
    VK_F12 = 123,
};

// The toolkit's scan codes of the keypad's Enter, "+" and "-", which are
// the 5250's Field Exit, Field+ and Field- keys.
constexpr int kScanKeypadEnter = 0x5A, kScanKeypadPlus = 0x4E, kScanKeypadMinus = 0x4A;

// The codes one key event gives (at most two: Backspace and its Delete).
struct CODES {
    // Add does not check Count; each path of VirtualKey adds at most two codes.
    int Code[2] = {};
    int Count = 0;
    void Add(int c) { Code[Count++] = c; }
};

// The key of a virtual-key code; 0 for none.
int VirtualKey(int vk, bool shift, bool ctrl, bool alt, bool cmd, bool destructive, CODES& out)
{
    // Only without Shift, Ctrl or Alt: with a modifier these keys find no case below, so the
    // function returns 0 and the event is not taken.
    if (!shift && !ctrl && !alt) {
        switch (vk) {
        case VK_BACK:
            out.Add(K_BACKSPACE);
            // With the destructive-backspace setting the key also deletes the character the cursor
            // moves onto.
            if (destructive)
                out.Add(K_DELETE);
            return 1;
        case VK_PRIOR:
            out.Add(K_ROLLDOWN);
            return 1;
        case VK_NEXT:
            out.Add(K_ROLLUP);
            return 1;
        case VK_LEFT:
            out.Add(K_LEFT);
            return 1;
        case VK_RIGHT:
            out.Add(K_RIGHT);
            return 1;
        case VK_DOWN:
            out.Add(K_DOWN);
            return 1;
        case VK_INSERT:
            out.Add(K_INSERT);
            return 1;
        case VK_DELETE:
            out.Add(K_DELETE);
            return 1;
        default:
            break;
        }
    }
    switch (vk) {
    case VK_END:
        out.Add(alt ? K_ERASE : K_END);
        return 1;
    case VK_RETURN:
        // Plain Return is New Line and any modifier makes it Enter; ProcessKey may swap the two
        // afterwards.
        out.Add(shift || ctrl || alt || cmd ? K_ENTER : K_NEWLINE);
        return 1;
    case VK_TAB:
        out.Add(shift ? K_BACKTAB : K_TAB);
        return 1;
    case VK_ESCAPE:
        // Esc is Reset, which clears the input-inhibited indicator; Shift+Esc is System Request.
        out.Add(shift ? K_SYSREQ : K_RESET);
        return 1;
    case VK_PAUSE:
        out.Add(alt ? K_NOACTION : K_CLEAR);
        return 1;
    case VK_F1:
        // F1 is handled here, not in the range test below, because Alt+F1 is Help.
        out.Add(alt ? K_HELP : shift ? K_F13 : K_F1);
        return 1;
    case VK_HOME:
        // Shift+Home and Shift+Up both toggle insert mode.
        out.Add(shift ? K_INSERT : K_HOME);
        return 1;
    case VK_UP:
        out.Add(shift ? K_INSERT : K_UP);
        return 1;
    default:
        break;
    }
    // The range starts after F1: VK 115 (F4) with Shift gives K_F13 + 3, which is F16.
    if (vk > VK_F1 && vk <= VK_F12) {
        out.Add((shift ? K_F13 : K_F1) + (vk - VK_F1));
        return 1;
    }
    // 0 tells ProcessKey that the event gives no key.
    return 0;
}

// The command of the key after the Esc prefix; -1 for none.
int EscCommand(int key)
{
    // After Esc, line feed is New Line, and Del (127 or the Delete key) is Insert.
    if (key == 10)
        return K_NEWLINE;
    if (key == 127 || key == K_DELETE)
        return K_INSERT;
    // Any other code outside printable ASCII, the other named keys included, has no command.
    if (key < 32 || key > 126)
        return -1;
    // Letters fold to upper case, so Esc a and Esc A are the same command.
    int const c = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
    // The digit row maps to function keys: Esc 1 to Esc 9 are F1 to F9, and Esc 0, - and = are F10
    // to F12 below.
    if (c >= '1' && c <= '9')
        return K_F1 + (c - '1');
    // The position in the string is the offset from F13: '(' is at 8, so Esc ( gives F21.
    static char const shifted[] = "!@#$%^&*()_+"; // F13 to F24
    if (char const* at = strchr(shifted, c))
        return K_F13 + static_cast<int>(at - shifted);
    switch (c) {
    case '0':
        return K_F1 + 9;
    case '-':
        return K_F1 + 10;
    case '=':
        return K_F1 + 11;
    case 'A':
        return K_ATTN;
    case 'C':
        return K_CLEAR;
    case 'D':
        return K_DUPLICATE;
    case 'H':
        return K_HELP;
    case 'I':
        return K_INSERT;
    case 'L':
        return K_REFRESH;
    case 'M':
        return K_FIELDMINUS;
    case 'P':
        return K_PRINT;
    case 'R':
        return K_RESET;
    case 'S':
        return K_SYSREQ;
    case 'X':
        return K_FIELDEXIT;
    default:
        return -1;
    }
}

} // namespace

int PELTRA::CharCode(wchar_t c) const
{
    // A negative value (wchar_t may be signed) gives 0; ASCII passes through as its own code.
    if (c < 0x80)
        return c < 0 ? 0 : static_cast<int>(c);
    // A character beyond ASCII is its byte in the screen's host page (the
    // codes above 255 are the named keys).
    return static_cast<uint8_t>(UNICODE::GetInstance()->ToForcedCodepageChar(c, Codepage));
}

int PELTRA::ProcessKey(KEYBOARDEVENT const& event)
{
    uint32_t const flags = event.Flags;
    bool const release = (flags & kReleased) != 0;
    bool const vkValid = (flags & KEYFLAG_KEYCODE) != 0;
    bool const charValid = (flags & KEYFLAG_CHAR) != 0;
    // Without a usable Unicode character the code is the single-byte character carried in the
    // flags, in the bits from 9 up under the mask.
    int ch = static_cast<int>((flags & KEYFLAG_CP1252MASK) >> 9);
    // A non-ASCII character of the 16-bit range replaces it with its byte in the host page through
    // CharCode.
    if (charValid && event.UniChar >= 0x80 && event.UniChar <= 0xFFFF)
        ch = CharCode(static_cast<wchar_t>(event.UniChar));
    LOGIF(TN5250_LOGKEYS, "PELTRA::ProcessKey keyup= %d, ansi= %c, vkey= %d, rep= %d\n", release ? 1 : 0,
          ch >= 32 && ch < 127 ? ch : '.', vkValid ? event.Keycode : 0, event.Count);
    bool const shift = (flags & KEYFLAG_SHIFT) != 0;
    bool const ctrl = (flags & KEYFLAG_CONTROL) != 0;
    bool const alt = (flags & KEYFLAG_OPTION) != 0;
    bool const cmd = (flags & KEYFLAG_COMMAND) != 0;
    int const vk = vkValid ? event.Keycode : 0;
    // The host's: releases, Alt with other keys than End, Pause and F1 (its
    // menus), Alt with a character of ASCII.
    if (release || (alt && vkValid && vk != VK_END && vk != VK_PAUSE && vk != VK_F1) ||
        (alt && charValid && !vkValid && ch < 128))
        return 0;

    CODES codes;
    // The keypad's Enter, + and - are matched by scan code first, so they give the Field keys
    // whatever virtual-key code comes with them.
    switch (event.Scancode) {
    case kScanKeypadEnter:
        codes.Add(K_FIELDEXIT);
        break;
    case kScanKeypadPlus:
        codes.Add(K_FIELDPLUS);
        break;
    case kScanKeypadMinus:
        codes.Add(K_FIELDMINUS);
        break;
    default:
        if (vkValid) {
            // A virtual key without a mapping is not taken; an event with only a character queues
            // that character's code.
            if (!VirtualKey(vk, shift, ctrl, alt, cmd, Set->DestructiveBackspace != 0, codes))
                return 0;
        } else if (charValid) {
            codes.Add(ch);
        } else {
            return 0;
        }
        break;
    }
    // Return sends Enter: Enter and New Line change places.
    if (Set->ReturnSendsEnter && !cmd) {
        for (int i = 0; i < codes.Count; ++i) {
            if (codes.Code[i] == K_ENTER)
                codes.Code[i] = K_NEWLINE;
            else if (codes.Code[i] == K_NEWLINE)
                codes.Code[i] = K_ENTER;
        }
    }

    // Keys count only while the line is up.
    COMMAPI* comm = Public ? Public->Comm : nullptr;
    // While offline the keys are dropped, yet the event still counts as taken (1 is returned) and
    // the mark area is cleared.
    if (comm && comm->QueryOnline() == 1) {
        // All codes of this event are queued under KeyLock before the engine runs, so Backspace
        // and its Delete arrive together.
        MUTEXLOCK lock(KeyLock);
        NewInput();
        for (int i = 0; i < codes.Count; ++i) {
            PutKey(codes.Code[i]);
            // Each code also goes to the learn recorder.
            FeedLearnKeycode(codes.Code[i]);
        }
        LOGIT("PELTRA::ProcessKey before HandleTn5250Event, %d keys buffered\n", KeysWaiting());
        // The engine reads the queued keys through tn5250_terminal_getkey and curses_GetCh.
        HandleTn5250Event();
        LOGIT("PELTRA::ProcessKey after HandleTn5250Event, %d keys buffered\n", KeysWaiting());
        // Keys the engine did not take (it stopped) go.
        if (!Pumping && KeysWaiting() > 0)
            FlushKeys();
    }
    if (VIOAPI* vio = Public ? Public->Vio : nullptr)
        vio->ClearMarkArea(1);
    LOGIT("PELTRA::ProcessKey done, processed= %d, keys buffered= %d\n", 1, KeysWaiting());
    return 1;
}

int PELTRA::FeedSymbolicKey(char const* name)
{
    return FeedSymbolicKey(name, true);
}

// Every row whose name matches, without regard to case, is queued with its second code. With run
// false the keys are only queued and the engine is not started. Returns 1 when any row matched, 0
// for no match or a null name.
int PELTRA::FeedSymbolicKey(char const* name, bool run)
{
    LOGIT("PELTRA::FeedSymbolicKey %s\n", name ? name : "(null)");
    int found = 0;
    if (name) {
        MUTEXLOCK lock(KeyLock);
        NewInput();
        for (TN5250_SYMBOLICKEY const& k : tn5250_symbolic_keys) {
            if (stricmp(k.Name, name) != 0)
                continue;
            AddKeyToKeystrokeTable(k.Code);
            if (k.Second)
                AddKeyToKeystrokeTable(k.Second);
            found = 1;
        }
    }
    if (found && run)
        HandleTn5250Event();
    return found;
}

int PELTRA::FeedKeyString(wchar_t const* text, int len)
{
    // Null text queues nothing and still returns 1.
    if (!text)
        return 1;
    if (len < 0)
        len = static_cast<int>(wcslen(text));
    LOGIT("PELTRA::FeedKeyString %d characters\n", len);
    {
        MUTEXLOCK lock(KeyLock);
        NewInput();
        wchar_t previous = 0;
        for (int i = 0; i < len; ++i) {
            wchar_t const c = text[i];
            // Control characters are edit keys: 0x01 is Home, tab is Tab, CR is Field Exit and
            // 0x1A is Enter; any other character goes through CharCode.
            switch (c) {
            case 0x01:
                AddKeyToKeystrokeTable(K_HOME);
                break;
            case 0x09:
                AddKeyToKeystrokeTable(K_TAB);
                break;
            case 0x0D:
                AddKeyToKeystrokeTable(K_FIELDEXIT);
                break;
            // Example: "A\r\nB" gives A, Field Exit, B.
            case 0x0A:
                // CR LF is one line end.
                if (previous != 0x0D)
                    AddKeyToKeystrokeTable(K_FIELDEXIT);
                break;
            case 0x1A:
                AddKeyToKeystrokeTable(K_ENTER);
                break;
            case 0x1B: {
                // ESC "{name}" is a symbolic key; otherwise ESC itself.
                TN5250_SYMBOLICKEY const* key = nullptr;
                int close = -1;
                if (i + 1 < len && text[i + 1] == L'{') {
                    // The brace is looked for at most 128 characters into the name, so the name
                    // with its NUL fits name[130].
                    for (int j = i + 2; j < len && j <= i + 2 + 128; ++j) {
                        if (text[j] == L'}') {
                            close = j;
                            break;
                        }
                    }
                }
                if (close > 0) {
                    char name[130];
                    int n = 0;
                    bool ascii = true;
                    for (int j = i + 2; j < close; ++j) {
                        // A name with a non-ASCII or NUL character is not looked up.
                        ascii = ascii && text[j] > 0 && text[j] < 0x80;
                        name[n++] = static_cast<char>(text[j]);
                    }
                    name[n] = 0;
                    key = ascii ? tn5250_find_symbolic_key(name, n) : nullptr;
                }
                if (key) {
                    AddKeyToKeystrokeTable(key->Code);
                    if (key->Second)
                        AddKeyToKeystrokeTable(key->Second);
                    // Jumps to the closing brace; the loop's ++i moves past it, and previous
                    // becomes '}'.
                    i = close;
                } else {
                    // Without a known name only the Esc prefix is queued; the brace and name that
                    // follow are then typed as characters.
                    AddKeyToKeystrokeTable(K_ESCAPEMENU);
                }
                break;
            }
            default:
                AddKeyToKeystrokeTable(CharCode(c));
                break;
            }
            previous = text[i];
        }
    }
    // The engine runs once for the whole string, after the lock is released.
    HandleTn5250Event();
    return 1;
}

void PELTRA::NewInput()
{
    // What the status row shows of the last Esc prefix goes when the user
    // gives the next input.
    if (Term && Term->esc == TN5250_ESC_SHOWN)
        Term->esc = TN5250_ESC_NONE;
}

int PELTRA::AddKeyToKeystrokeTable(int code)
{
    MUTEXLOCK lock(KeyLock);
    PutKey(code);
    return 0;
}

void PELTRA::PutKey(int code)
{
    LOGIF(TN5250_LOGKEYS, "PELTRA::AddKeyToKeystrokeTable %d\n", code);
    // When the table is full the key is lost; the log line holds the count, not the key.
    if (KeyCount >= TN5250_KEYTABLE) {
        LOGIT("PELTRA::AddKeyToKeystrokeTable: the table holds %d keys; a key is dropped\n", KeysWaiting());
        return;
    }
    // The table is a ring: the free slot follows the KeyCount waiting keys from KeyHead, wrapping
    // at TN5250_KEYTABLE.
    KeyTable[static_cast<size_t>((KeyHead + KeyCount) % TN5250_KEYTABLE)] = code;
    ++KeyCount;
    LOGIF(TN5250_LOGKEYS, "PELTRA::AddKeyToKeystrokeTable %d done, keycount= %d\n", code, KeysWaiting());
}

void PELTRA::FeedLearnKeycode(int code)
{
    if (!Public)
        return;
    if (char const* name = tn5250_key_name(code)) {
        char text[160];
        // A named key is recorded as ESC{name}, e.g. ESC{F3}, the form FeedKeyString reads back; a
        // character is recorded converted from the host page.
        snprintf(text, sizeof text, "%c{%s}", 0x1B, name);
        for (char const* p = text; *p; ++p)
            Public->WatchLearn('O', static_cast<wchar_t>(static_cast<uint8_t>(*p)));
    } else if (code >= 0 && code < 256) {
        Public->WatchLearn('O', UNICODE::GetInstance()->FromCodepage(static_cast<char>(code), Codepage));
    }
}

int PELTRA::KeysWaiting()
{
    // Read without the lock, so the number may change right after; it serves logging and the
    // availability test.
    return KeyCount.load(std::memory_order_acquire);
}

int PELTRA::TakeKey()
{
    // The unlocked test spares the lock when the table is empty; the count is read again under the
    // lock since it may have fallen to 0 meanwhile.
    if (KeyCount.load(std::memory_order_acquire) == 0)
        return -1;
    MUTEXLOCK lock(KeyLock);
    if (KeyCount == 0)
        return -1;
    // Keys leave in the order PutKey stored them.
    int const key = KeyTable[static_cast<size_t>(KeyHead)];
    KeyHead = (KeyHead + 1) % TN5250_KEYTABLE;
    --KeyCount;
    return key;
}

void PELTRA::FlushKeys()
{
    MUTEXLOCK lock(KeyLock);
    // Drops every waiting key.
    KeyHead = KeyCount = 0;
}

bool curses_KeyAvail(PELTRA* owner)
{
    return owner->KeysWaiting() > 0;
}

int curses_GetCh(PELTRA* owner)
{
    LOGIF(8, "[5250CS] GetKey: begin (KeyStrokeCount= %d)\n", owner->KeysWaiting());
    int const key = owner->TakeKey();
    LOGIF(8, "[5250CS] GetKey: end (KeyStrokeCount= %d)\n", owner->KeysWaiting());
    return key;
}

void curses_FlushKeyQueue(PELTRA* owner)
{
    LOGIT("[5250CS] FlushKeyQueue: begin (KeyStrokeCount= %d)\n", owner->KeysWaiting());
    owner->FlushKeys();
    LOGIT("[5250CS] FlushKeyQueue: end (KeyStrokeCount= %d)\n", owner->KeysWaiting());
}

int tn5250_terminal_getkey(tn5250_terminal* t)
{
    for (;;) {
        int const key = curses_GetCh(t->owner);
        if (key < 0)
            return -1;
        // The Esc prefix is a state in t->esc: K_ESCAPEMENU sets WAITING, the next key is resolved
        // by EscCommand and leaves SHOWN, and NewInput clears SHOWN at the next input.
        if (t->esc != TN5250_ESC_WAITING) {
            if (key != K_ESCAPEMENU)
                return key;
            // The prefix waits for its key, which may come with a later
            // call: nothing waits here.
            t->esc = TN5250_ESC_WAITING;
            continue;
        }
        int const command = EscCommand(key);
        t->esc = TN5250_ESC_SHOWN;
        if (command < 0) {
            app_beep(t->owner);
            memcpy(t->esc_echo, "???", 4);
            continue;
        }
        // The status echo is the key in upper case, or a blank for a non-printable key such as
        // Delete.
        int const shown = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
        t->esc_echo[0] = shown >= 32 && shown < 127 ? static_cast<char>(shown) : ' ';
        t->esc_echo[1] = 0;
        return command;
    }
}
