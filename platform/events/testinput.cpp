// Test input through Qt's window-system interface: the events enter where
// the xcb platform's own enter, and are dispatched before a call returns.
#include "platform/events/testinput.h"

#include "platform/events/bridge_qt.h"
#include "platform/events/keys.h"
#include "platform/events/queue.h"
#include "platform/events/timers.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QPointer>
#include <QStringDecoder>
#include <QStyleHints>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <optional>

namespace plat::testinput {
namespace {

// X modifier state bits, as the xcb platform hands them on.
constexpr uint32_t kXShift = 0x1;
constexpr uint32_t kXLock = 0x2;
constexpr uint32_t kXControl = 0x4;
constexpr uint32_t kXMod1 = 0x8;  // Alt
constexpr uint32_t kXMod2 = 0x10; // Num Lock
constexpr uint32_t kXMod4 = 0x40; // Super

// Mouse state shared by every call below: the buttons currently down, which each mouse event
// reports, a clock that gives each event its time stamp, and the stamp of the last press, which
// NewGesture uses to keep a new press from counting as a second click.
struct Input {
    Qt::MouseButtons held;
    ulong clock = 0;
    ulong lastPress = 0;
};

// Built once per process on first use; all the functions here read and write this one record.
Input& State()
{
    static Input input;
    return input;
}

// Time stamps: steps of a gesture are close together; a new gesture starts
// beyond the double-click interval after the last press.
ulong Tick(ulong step = 10)
{
    Input& in = State();
    // The clock never runs backward and never lags NowMs. With clock 1000, NowMs 1003 and step 10,
    // the result is 1010; with NowMs 2000 it jumps to 2000. Each event therefore gets a stamp
    // later than the one before it.
    in.clock = std::max<ulong>(in.clock + step, static_cast<ulong>(NowMs()));
    return in.clock;
}

ulong NewGesture()
{
    Input& in = State();
    const auto interval = static_cast<ulong>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // Moves the clock past the double-click interval that follows the last press. With lastPress
    // 1000 and interval 400, the clock becomes at least 1401, and Tick then adds 10 more or jumps
    // to NowMs.
    in.clock = std::max<ulong>(in.clock, in.lastPress + interval + 1);
    return Tick();
}

Qt::KeyboardModifiers QtModifiers(uint32_t mods)
{
    // Caps Lock and Num Lock have no Qt modifier flag here; they reach Qt only in the native state
    // that XModifiers builds.
    Qt::KeyboardModifiers q;
    if (mods & kModShift)
        q |= Qt::ShiftModifier;
    if (mods & kModControl)
        q |= Qt::ControlModifier;
    if (mods & kModOption)
        q |= Qt::AltModifier;
    if (mods & kModCommand)
        q |= Qt::MetaModifier;
    return q;
}

uint32_t XModifiers(uint32_t mods)
{
    // The native modifier state sent with key events; unlike QtModifiers it includes the lock
    // bits.
    uint32_t x = 0;
    if (mods & kModShift)
        x |= kXShift;
    if (mods & kModCapsLock)
        x |= kXLock;
    if (mods & kModControl)
        x |= kXControl;
    if (mods & kModOption)
        x |= kXMod1;
    if (mods & kModNumLock)
        x |= kXMod2;
    if (mods & kModCommand)
        x |= kXMod4;
    return x;
}

Qt::MouseButton QtButton(Button b)
{
    // Any button other than Right or Middle is sent as the left button.
    switch (b) {
    case Button::Right:
        return Qt::RightButton;
    case Button::Middle:
        return Qt::MiddleButton;
    default:
        return Qt::LeftButton;
    }
}

// The shown top-level widget of a window, or null.
QWidget* ShownTop(WindowRef window)
{
    QWidget* top = bridge::WidgetOfWindow(window);
    // The window handle is required because every event below is posted against the QWindow, not
    // the widget.
    return top && top->isVisible() && top->windowHandle() ? top : nullptr;
}

// Shared guard of the window calls. A wrong thread, a dead window and a window not shown return
// three different statuses, and *top is written only after the thread and validity checks pass.
Status Check(WindowRef window, QWidget** top)
{
    if (!CheckMainThread("testinput"))
        return kErrWrongThread;
    if (!IsWindowValid(window))
        return kErrTargetGone;
    *top = ShownTop(window);
    return *top ? kNoErr : kErrBadArgument;
}

// Where a point of a view lies in its window, and on the screen.
struct Place {
    QWindow* window = nullptr;
    QPointF local;
    QPointF global;
};

// Turns a view-relative point into the position inside the top-level QWindow and on the screen;
// the window-system calls take both positions.
Status Locate(ViewRef view, PointI at, Place* place)
{
    if (!CheckMainThread("testinput"))
        return kErrWrongThread;
    QWidget* w = bridge::WidgetOfView(view);
    if (!w || !IsViewValid(view))
        return kErrTargetGone;
    QWidget* top = ShownTop(GetViewWindow(view));
    if (!top)
        return kErrBadArgument;
    const QPoint local = w->mapTo(top, QPoint(at.x, at.y));
    place->window = top->windowHandle();
    place->local = QPointF(local);
    place->global = QPointF(top->mapToGlobal(local));
    return kNoErr;
}

Status SendMouse(ViewRef view, PointI at, QEvent::Type type, Qt::MouseButton button, uint32_t mods, ulong time)
{
    Place p;
    if (Status s = Locate(view, at, &p))
        return s;
    Input& in = State();
    // The held set changes before the event is sent, so a press reports its own button among the
    // held buttons and a release no longer does.
    if (type == QEvent::MouseButtonPress) {
        in.held |= button;
        in.lastPress = time;
    } else if (type == QEvent::MouseButtonRelease) {
        in.held &= ~Qt::MouseButtons(button);
    }
    // Synchronous delivery means the event has been handled by the time this returns.
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::SynchronousDelivery>(
        p.window, time, p.local, p.global, in.held, button, type, QtModifiers(mods));
    return kNoErr;
}

// One key of the US keyboard.
struct KeyDef {
    uint32_t vk;
    uint16_t scan; // (prefix << 8) | code
    int qtKey;     // for keys that type no printable character
    char normal;   // the character it types, 0 for none
    char shifted;
    bool keypad;
};

// Marks an extended key by putting the 0xE0 prefix in the high byte, matching the layout given for
// the scan field.
constexpr uint16_t E0(uint8_t code)
{
    return static_cast<uint16_t>(0xE000 | code);
}

// Keys that are neither letters, kPrintable entries, function keys nor keypad digits; FindKey
// searches this table last. The keypad operators type a character and set keypad; the other
// entries carry a Qt key.
constexpr KeyDef kSpecialKeys[] = {
    {kVkEscape, 0x01, Qt::Key_Escape, 0, 0, false},
    {kVkBack, 0x0E, Qt::Key_Backspace, 0, 0, false},
    {kVkTab, 0x0F, Qt::Key_Tab, 0, 0, false},
    {kVkReturn, 0x1C, Qt::Key_Return, 0, 0, false},
    {kVkControl, 0x1D, Qt::Key_Control, 0, 0, false},
    {kVkRControl, E0(0x1D), Qt::Key_Control, 0, 0, false},
    {kVkShift, 0x2A, Qt::Key_Shift, 0, 0, false},
    {kVkRShift, 0x36, Qt::Key_Shift, 0, 0, false},
    {kVkMenu, 0x38, Qt::Key_Alt, 0, 0, false},
    {kVkRMenu, E0(0x38), Qt::Key_Alt, 0, 0, false},
    {kVkLWin, E0(0x5B), Qt::Key_Super_L, 0, 0, false},
    {kVkRWin, E0(0x5C), Qt::Key_Super_R, 0, 0, false},
    {kVkApps, E0(0x5D), Qt::Key_Menu, 0, 0, false},
    {kVkCapital, 0x3A, Qt::Key_CapsLock, 0, 0, false},
    {kVkNumLock, 0x45, Qt::Key_NumLock, 0, 0, false},
    {kVkScroll, 0x46, Qt::Key_ScrollLock, 0, 0, false},
    {kVkPause, 0xE145, Qt::Key_Pause, 0, 0, false},
    {kVkSnapshot, E0(0x37), Qt::Key_Print, 0, 0, false},
    {kVkInsert, E0(0x52), Qt::Key_Insert, 0, 0, false},
    {kVkDelete, E0(0x53), Qt::Key_Delete, 0, 0, false},
    {kVkHome, E0(0x47), Qt::Key_Home, 0, 0, false},
    {kVkEnd, E0(0x4F), Qt::Key_End, 0, 0, false},
    {kVkPrior, E0(0x49), Qt::Key_PageUp, 0, 0, false},
    {kVkNext, E0(0x51), Qt::Key_PageDown, 0, 0, false},
    {kVkLeft, E0(0x4B), Qt::Key_Left, 0, 0, false},
    {kVkUp, E0(0x48), Qt::Key_Up, 0, 0, false},
    {kVkRight, E0(0x4D), Qt::Key_Right, 0, 0, false},
    {kVkDown, E0(0x50), Qt::Key_Down, 0, 0, false},
    {kVkMultiply, 0x37, 0, '*', '*', true},
    {kVkAdd, 0x4E, 0, '+', '+', true},
    {kVkSubtract, 0x4A, 0, '-', '-', true},
    {kVkDecimal, 0x53, 0, '.', '.', true},
    {kVkDivide, E0(0x35), 0, '/', '/', true},
};

// The printable keys: their set-1 codes and what they type, unshifted and
// shifted.
constexpr struct {
    uint16_t scan;
    uint32_t vk;
    char normal, shifted;
} kPrintable[] = {
    {0x02, '1', '1', '!'}, {0x03, '2', '2', '@'}, {0x04, '3', '3', '#'}, {0x05, '4', '4', '$'},
    {0x06, '5', '5', '%'}, {0x07, '6', '6', '^'}, {0x08, '7', '7', '&'}, {0x09, '8', '8', '*'},
    {0x0A, '9', '9', '('}, {0x0B, '0', '0', ')'}, {0x0C, kVkOemMinus, '-', '_'}, {0x0D, kVkOemPlus, '=', '+'},
    {0x1A, kVkOem4, '[', '{'}, {0x1B, kVkOem6, ']', '}'}, {0x27, kVkOem1, ';', ':'}, {0x28, kVkOem7, '\'', '"'},
    {0x29, kVkOem3, '`', '~'}, {0x2B, kVkOem5, '\\', '|'}, {0x33, kVkOemComma, ',', '<'},
    {0x34, kVkOemPeriod, '.', '>'}, {0x35, kVkOem2, '/', '?'}, {0x39, kVkSpace, ' ', ' '},
};

// Letters by keyboard row. A letter's code is its row's start plus its index in that row: 'e' is
// index 2 of the first row, so its code is 0x10 + 2.
constexpr char kLetterRows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
constexpr uint16_t kLetterRowStart[] = {0x10, 0x1E, 0x2C};

// Searches letters, then kPrintable, function keys, keypad digits and kSpecialKeys, in that order;
// the first match wins.
std::optional<KeyDef> FindKey(uint32_t vk)
{
    if (vk >= 'A' && vk <= 'Z') {
        // A letter key's vk is the uppercase letter. It types the lowercase letter unshifted and
        // the uppercase letter shifted.
        const char lower = static_cast<char>(vk - 'A' + 'a');
        for (int row = 0; row < 3; ++row)
            for (int i = 0; kLetterRows[row][i]; ++i)
                if (kLetterRows[row][i] == lower)
                    return KeyDef{vk, static_cast<uint16_t>(kLetterRowStart[row] + i), 0, lower,
                                  static_cast<char>(vk), false};
    }
    for (const auto& p : kPrintable)
        if (p.vk == vk)
            return KeyDef{vk, p.scan, 0, p.normal, p.shifted, false};
    if (vk >= kVkF1 && vk < kVkF1 + 12) {
        const uint32_t n = vk - kVkF1;
        // F1 to F10 use one run of codes and F11 and F12 another. For example, n 0 gives 0x3B, n 9
        // gives 0x44 and n 10 gives 0x57.
        const auto scan = static_cast<uint16_t>(n < 10 ? 0x3B + n : 0x57 + (n - 10));
        return KeyDef{vk, scan, static_cast<int>(Qt::Key_F1 + n), 0, 0, false};
    }
    if (vk >= kVkNumpad0 && vk <= kVkNumpad0 + 9) {
        // Indexed by digit. These codes also appear in kSpecialKeys for the navigation keys, where
        // the E0 prefix sets those keys apart.
        constexpr uint16_t kPad[] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
        const char digit = static_cast<char>('0' + (vk - kVkNumpad0));
        // A keypad digit types the same digit with or without Shift, and keypad makes SendKey add
        // the keypad modifier.
        return KeyDef{vk, kPad[vk - kVkNumpad0], 0, digit, digit, true};
    }
    for (const KeyDef& k : kSpecialKeys)
        if (k.vk == vk)
            return k;
    // Callers turn an unknown code into kErrBadArgument.
    return std::nullopt;
}

// The key and shift state that type an ASCII character on this keyboard.
std::optional<KeyDef> KeyForChar(char32_t c, bool* shift)
{
    if (c >= 'a' && c <= 'z') {
        *shift = false;
        return FindKey(static_cast<uint32_t>(c - 'a' + 'A'));
    }
    if (c >= 'A' && c <= 'Z') {
        *shift = true;
        return FindKey(static_cast<uint32_t>(c));
    }
    // A match on the unshifted character needs no Shift, and a match only on the shifted one needs
    // it: '!' gives key '1' with Shift. Space has the same character both ways, so it never takes
    // Shift.
    for (const auto& p : kPrintable) {
        if (static_cast<char32_t>(p.normal) == c || static_cast<char32_t>(p.shifted) == c) {
            *shift = static_cast<char32_t>(p.normal) != c;
            return FindKey(p.vk);
        }
    }
    *shift = false;
    // Newline and carriage return both map to Return. Any other character, including all non-ASCII
    // ones, has no key here, and TypeText sends it as bare text.
    switch (c) {
    case U'\n':
    case U'\r':
        return FindKey(kVkReturn);
    case U'\t':
        return FindKey(kVkTab);
    default:
        return std::nullopt;
    }
}

// The modifier bit a modifier key holds down, 0 for other keys.
uint32_t OwnModifier(uint32_t vk)
{
    // The left and right keys of each pair hold the same modifier bit.
    switch (vk) {
    case kVkShift:
    case kVkRShift:
        return kModShift;
    case kVkControl:
    case kVkRControl:
        return kModControl;
    case kVkMenu:
    case kVkRMenu:
        return kModOption;
    case kVkLWin:
    case kVkRWin:
        return kModCommand;
    default:
        return 0;
    }
}

// Qt's letter keys use the uppercase codes, so 'a' becomes Qt::Key_A. Other ASCII characters are
// used as their own key codes. Above ASCII, the uppercase form is used if it stays at or below
// 0xFF, and anything else gives 0.
int QtKeyForChar(char32_t c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<int>(c - 'a' + Qt::Key_A);
    if (c < 0x80)
        return static_cast<int>(c);
    const char32_t upper = QChar::toUpper(c);
    return upper <= 0xFF ? static_cast<int>(upper) : 0;
}

// Key events go to `top` as long as it lives (a key may close its window).
void SendKey(const QPointer<QWidget>& top, QEvent::Type type, int qtKey, uint32_t mods, uint32_t native, uint32_t keysym,
             const QString& text, bool repeat, bool keypad)
{
    // The guarded pointer is null once an earlier key has deleted the widget, so the remaining
    // events of that press are dropped instead of reaching a dead window.
    if (!top || !top->windowHandle())
        return;
    Qt::KeyboardModifiers q = QtModifiers(mods);
    if (keypad)
        q |= Qt::KeypadModifier;
    // Queues the event with a repeat count of 1, and the flush dispatches it before this returns.
    QWindowSystemInterface::handleExtendedKeyEvent(top->windowHandle(), Tick(), type, qtKey, q, native, keysym,
                                                   XModifiers(mods), text, repeat, 1);
    QWindowSystemInterface::flushWindowSystemEvents();
}

void SendKeyDef(const QPointer<QWidget>& top, const KeyDef& k, QEvent::Type type, uint32_t mods, bool repeat)
{
    // A modifier key's own bit is in the state while it goes down and is removed when it comes up.
    // Pressing Shift with mods 0 sends Shift in the state, and releasing it sends 0.
    const uint32_t own = OwnModifier(k.vk);
    if (type == QEvent::KeyRelease)
        mods &= ~own;
    else
        mods |= own;
    const uint32_t evdev = ScanToEvdev(k.scan);
    // The native code is the evdev code plus 8, the X keycode offset; it is 0 when ScanToEvdev
    // finds no code.
    const uint32_t native = evdev ? evdev + 8 : 0;
    int qtKey = k.qtKey;
    QString text;
    uint32_t keysym = 0;
    // For a key that types a character, the Qt key, the keysym and the text all come from the
    // character chosen by Shift and Caps Lock. With Control, a letter's text becomes its control
    // character, so Ctrl with 'c' sends U+0003.
    if (k.normal) {
        bool upper = (mods & kModShift) != 0;
        // Caps Lock inverts Shift for letters only. With both Caps Lock and Shift a letter comes
        // out lowercase, while '1' with Caps Lock still types '1'.
        if (k.normal >= 'a' && k.normal <= 'z' && (mods & kModCapsLock))
            upper = !upper;
        const char c = upper ? k.shifted : k.normal;
        qtKey = QtKeyForChar(static_cast<unsigned char>(c));
        keysym = static_cast<unsigned char>(c);
        // X types control characters for Ctrl and a letter.
        if ((mods & kModControl) && c >= 'a' && c <= 'z')
            text = QChar(static_cast<char16_t>(c - 'a' + 1));
        else if ((mods & kModControl) && c >= 'A' && c <= 'Z')
            text = QChar(static_cast<char16_t>(c - 'A' + 1));
        else
            text = QChar(static_cast<char16_t>(static_cast<unsigned char>(c)));
    } else if (k.vk == kVkTab && (mods & kModShift)) {
        // Shift+Tab is reported as Backtab with empty text.
        qtKey = Qt::Key_Backtab;
    } else if (k.vk == kVkReturn || k.vk == kVkTab || k.vk == kVkBack || k.vk == kVkEscape) {
        // These four keys send their vk code, taken as a character, as the event's text.
        text = QChar(static_cast<char16_t>(k.vk));
    }
    SendKey(top, type, qtKey, mods, native, keysym, text, repeat, k.keypad);
}

// Sends one event of a single key. The modifiers go into the state only; no modifier key is
// pressed.
Status OneKey(WindowRef window, uint32_t vk, uint32_t mods, QEvent::Type type, bool repeat)
{
    QWidget* top = nullptr;
    if (Status s = Check(window, &top))
        return s;
    std::optional<KeyDef> k = FindKey(vk);
    if (!k)
        return kErrBadArgument;
    SendKeyDef(top, *k, type, mods, repeat);
    return kNoErr;
}

// The modifier keys PressKey holds, in the order they go down.
constexpr struct {
    // PressWithModifiers presses these keys in this order and releases them in reverse.
    uint32_t bit;
    uint32_t vk;
} kModifierKeys[] = {
    {kModControl, kVkControl}, {kModOption, kVkMenu}, {kModShift, kVkShift}, {kModCommand, kVkLWin}};

// Presses `k` with the modifier keys of `mods` held around it.
void PressWithModifiers(const QPointer<QWidget>& top, const KeyDef& k, uint32_t mods)
{
    // The lock bits stay in the state for the whole sequence, but no lock key is pressed.
    const uint32_t locks = mods & (kModCapsLock | kModNumLock);
    uint32_t held = locks;
    for (const auto& m : kModifierKeys) {
        if (!(mods & m.bit))
            continue;
        // Each modifier goes down with the state of the modifiers already down. With Control and
        // Shift, Control goes down with state 0 (SendKeyDef adds its own bit), and Shift goes down
        // with Control held.
        SendKeyDef(top, *FindKey(m.vk), QEvent::KeyPress, held, false);
        held |= m.bit;
    }
    SendKeyDef(top, k, QEvent::KeyPress, held, false);
    SendKeyDef(top, k, QEvent::KeyRelease, held, false);
    // Releases run in reverse order, each with the state from before its own bit is cleared.
    for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it) {
        if (!(mods & it->bit))
            continue;
        SendKeyDef(top, *FindKey(it->vk), QEvent::KeyRelease, held, false);
        held &= ~it->bit;
    }
}

// The shown window and the text of a text call.
Status CheckText(WindowRef window, std::string_view utf8, QWidget** top, QString* text)
{
    if (Status s = Check(window, top))
        return s;
    // Decodes the whole input before checking for errors, so any malformed UTF-8 in it makes the
    // call fail with kErrBadArgument and nothing is sent.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    return decoder.hasError() ? kErrBadArgument : kNoErr;
}

} // namespace

Status MouseDown(ViewRef view, PointI at, Button button, uint32_t modifiers)
{
    // While another button is held, the press joins the current gesture; otherwise it starts a new
    // gesture, so it cannot pair with an earlier click as a double click.
    const ulong time = State().held ? Tick() : NewGesture();
    return SendMouse(view, at, QEvent::MouseButtonPress, QtButton(button), modifiers, time);
}

Status MouseUp(ViewRef view, PointI at, Button button, uint32_t modifiers)
{
    return SendMouse(view, at, QEvent::MouseButtonRelease, QtButton(button), modifiers, Tick());
}

Status MouseMove(ViewRef view, PointI at, uint32_t modifiers)
{
    return SendMouse(view, at, QEvent::MouseMove, Qt::NoButton, modifiers, Tick());
}

Status Click(ViewRef view, PointI at, Button button, uint32_t modifiers)
{
    if (Status s = MouseDown(view, at, button, modifiers))
        return s;
    return MouseUp(view, at, button, modifiers);
}

Status DoubleClick(ViewRef view, PointI at, Button button, uint32_t modifiers)
{
    if (Status s = Click(view, at, button, modifiers))
        return s;
    const Qt::MouseButton b = QtButton(button);
    // The second press takes a plain Tick, one step after the first click, so the two presses fall
    // inside the double-click interval.
    if (Status s = SendMouse(view, at, QEvent::MouseButtonPress, b, modifiers, Tick()))
        return s;
    return SendMouse(view, at, QEvent::MouseButtonRelease, b, modifiers, Tick());
}

Status Drag(ViewRef view, PointI from, PointI to, Button button, uint32_t modifiers, int steps)
{
    if (Status s = MouseDown(view, from, button, modifiers))
        return s;
    // A step count below 1 is treated as 1, which moves straight to `to`.
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i) {
        // Integer interpolation that always ends exactly on `to`. For example, going from x 0 to
        // 10 in 3 steps gives 3, 6 and 10.
        const PointI p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
        if (Status s = MouseMove(view, p, modifiers))
            return s;
    }
    return MouseUp(view, to, button, modifiers);
}

Status Wheel(ViewRef view, PointI at, int notches, bool horizontal, uint32_t modifiers)
{
    // One notch is 120 eighths of a degree, the angle delta Qt uses for one wheel notch.
    return WheelFine(view, at, notches * 120, horizontal, modifiers);
}

Status WheelFine(ViewRef view, PointI at, int eighths, bool horizontal, uint32_t modifiers)
{
    Place p;
    if (Status s = Locate(view, at, &p))
        return s;
    const QPoint angle = horizontal ? QPoint(eighths, 0) : QPoint(0, eighths);
    // The pixel delta is left empty, so receivers see only the angle delta.
    QWindowSystemInterface::handleWheelEvent(p.window, Tick(), p.local, p.global, QPoint(), angle,
                                             QtModifiers(modifiers));
    QWindowSystemInterface::flushWindowSystemEvents();
    return kNoErr;
}

Status KeyDown(WindowRef window, uint32_t vk, uint32_t modifiers)
{
    return OneKey(window, vk, modifiers, QEvent::KeyPress, false);
}

Status KeyRepeat(WindowRef window, uint32_t vk, uint32_t modifiers)
{
    // A press flagged as an auto-repeat, with no release.
    return OneKey(window, vk, modifiers, QEvent::KeyPress, true);
}

Status KeyUp(WindowRef window, uint32_t vk, uint32_t modifiers)
{
    return OneKey(window, vk, modifiers, QEvent::KeyRelease, false);
}

Status PressKey(WindowRef window, uint32_t vk, uint32_t modifiers)
{
    QWidget* top = nullptr;
    if (Status s = Check(window, &top))
        return s;
    std::optional<KeyDef> k = FindKey(vk);
    if (!k)
        return kErrBadArgument;
    // Unlike KeyDown, this presses and releases the real modifier keys around the key.
    PressWithModifiers(top, *k, modifiers);
    return kNoErr;
}

Status TypeText(WindowRef window, std::string_view utf8)
{
    QWidget* shown = nullptr;
    QString text;
    if (Status s = CheckText(window, utf8, &shown, &text))
        return s;
    // Decoding to UCS-4 turns a character outside the Basic Multilingual Plane into one step
    // instead of two surrogates.
    for (char32_t c : text.toUcs4()) {
        // The window may go away while it takes the text.
        const QPointer<QWidget> top = ShownTop(window);
        if (!top)
            return kErrTargetGone;
        bool shift = false;
        if (std::optional<KeyDef> k = KeyForChar(c, &shift)) {
            // An ASCII character is typed with its own key, plus Shift if KeyForChar asks for it.
            PressWithModifiers(top, *k, shift ? kModShift : 0);
            continue;
        }
        // A character with no key is sent as a press and release carrying only its text, with no
        // native code or keysym.
        const QString one = QString::fromUcs4(&c, 1);
        const int qtKey = QtKeyForChar(c);
        SendKey(top, QEvent::KeyPress, qtKey, 0, 0, 0, one, false, false);
        SendKey(top, QEvent::KeyRelease, qtKey, 0, 0, 0, one, false, false);
    }
    return kNoErr;
}

Status CommitText(WindowRef window, std::string_view utf8)
{
    QWidget* top = nullptr;
    QString text;
    if (Status s = CheckText(window, utf8, &top, &text))
        return s;
    // The text goes to the window's focus object, or to the top widget if nothing has focus. It is
    // committed as input-method text, so no key events are sent.
    QObject* focus = top->windowHandle()->focusObject();
    if (!focus)
        focus = top;
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(focus, &event);
    return kNoErr;
}

Status ClickCloseBox(WindowRef window)
{
    QWidget* top = nullptr;
    if (Status s = Check(window, &top))
        return s;
    // Delivers a window-system close request for the window, handled before this returns.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(top->windowHandle());
    return kNoErr;
}

void SetApplicationActive(bool active)
{
    // Forced through: the offscreen platform reports no state of its own
    // and the toolkit derives one from the focus window otherwise.
    QWindowSystemInterface::handleApplicationStateChanged<QWindowSystemInterface::SynchronousDelivery>(
        active ? Qt::ApplicationActive : Qt::ApplicationInactive, true);
}

} // namespace plat::testinput
