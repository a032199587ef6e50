/*
 * Supplies the application's standard alerts, the file and folder questions, a gradient fill and
 * the tip-of-the-day dialog. Every box goes through Alert into DARWINDOW::GenericAlert, with
 * button labels picked by locale. The "don't show again" variants read and write the caller's HASH
 * under one key, unlocking the table for new keys only around each access. The tip of the day
 * turns a text into a STRINGARRAY with ParseTips and compares the stored style and last day with
 * today. It then lays out the dialog's controls and shows tips until the dialog ends with anything
 * but its OK code, writing the style and the next tip index back to the registry.
 */
#include "velmot/gui/wintarvo.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/registry.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/wstring.h"
#include "velmot/gui/filenamedialog.h"
#include "velmot/gui/windialog.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winfontlist.h"
#include "velmot/gui/winicons.h"
#include "velmot/gui/winlists.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "platform/services/text.h"

namespace {

constexpr char const* kTipDialog = "ID_TARVO_DLGTIPOFDAY";
// The tip dialog's controls are identified by this four-character code paired with the numbers
// that follow.
constexpr FOURCHARCODE kIdc = plat::FourCC("IDC_");
constexpr CONTROLID kTipIcon{kIdc, 13};
constexpr CONTROLID kTipHeading{kIdc, 14};
constexpr CONTROLID kTipText{kIdc, 15};
constexpr CONTROLID kTipStyle{kIdc, 16};
constexpr CONTROLID kTipRowLeft{kIdc, 18};
constexpr CONTROLID kTipRowRight{kIdc, 19};
constexpr uint32_t kTipIconId = 1;
// The platform tip sections are written for.
constexpr char const* kTipPlatform = "linux";

// One set of button labels per locale; a null member leaves that button out of Alert.
struct BUTTONTEXTS {
    char const* yes;
    char const* no;
    char const* cancel;
    char const* dontShow;
};

// The sets are static, so the returned reference outlives the call; the locale is asked anew on
// every call.
BUTTONTEXTS const& ButtonTexts()
{
    static BUTTONTEXTS const german{"Ja", "Nein", "Abbruch", "Nicht mehr anzeigen"};
    static BUTTONTEXTS const english{"Yes", "No", "Cancel", "Don't show again"};
    return TARVOAPP::IsLocaleGerman() ? german : english;
}

// Only the three labels are set in ALERTPARAMS; callers pass nullptr for the cancel and other
// buttons they leave out.
int Alert(plat::WindowRef owner, char const* title, char const* text, int type, char const* defaultText,
          char const* cancelText, char const* otherText)
{
    ALERTPARAMS params;
    params.defaultText = defaultText;
    params.cancelText = cancelText;
    params.otherText = otherText;
    return DARWINDOW::GenericAlert(owner, title, text, type, &params);
}

// Checks the calling thread and logs a null title or text as empty, then shows one OK button;
// `name` only labels the check and the log line.
int OkBox(char const* name, int type, plat::WindowRef owner, char const* title, char const* text)
{
    TARVOAPP::CheckCallerThread(name);
    LOGIT("%s title=%s text=%s\n", name, title ? title : "", text ? text : "");
    return Alert(owner, title, text, type, ALERTTEXT_OK(), nullptr, nullptr);
}

STRING AppName()
{
    return OSYS::GetStringFromResource("IDS_TARVOAPPNAME");
}

// Strips any of `chars` from both ends; a string made only of them gives an empty result. Example:
// "  ab \r" with " \r" gives b=2 and last=3, so substr(2, 2) is "ab".
std::string TrimmedTitle(std::string const& s, char const* chars)
{
    size_t const b = s.find_first_not_of(chars);
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

bool TitleStartsWith(std::string const& s, char const* prefix)
{
    // Compares only the prefix's length, ignoring case; strnicmp stops at the end of a shorter
    // `s`, so that case fails.
    return strnicmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

// A text in the file's encoding: UTF-8 when its bytes are, else 1252.
STRING TipString(std::string const& text, bool utf8)
{
    return STRING(text.c_str(), utf8 ? UNICODE_CPUTF8 : UNICODE_CPDEFAULT);
}

bool IsUtf8(std::string const& text)
{
    // An empty text counts as UTF-8; otherwise the text is UTF-8 exactly when the platform
    // conversion yields a non-null result.
    return text.empty() || !plat::Text::FromUtf8(text).IsNull();
}

// A missing or empty value gives `fallback`; any other text is read by strtoll in base 10, so
// non-numeric text gives 0.
long long RegistryNumber(REGISTRY& reg, char const* name, long long fallback)
{
    STRING value;
    if (!reg.Read(name, &value) || value.IsEmpty())
        return fallback;
    return strtoll(value.Buf(), nullptr, 10);
}

// Compares day numbers. Style 2 shows on any later day; style 3 with last=100 is false on day 101
// and true from day 102; style 4 needs seven days to pass.
bool TimeForTips(int style, long long last, long long today)
{
    switch (style) {
    case 1: return true;
    case 2: return last < today;
    case 3: return today > last + 1;
    case 4: return today > last + 6;
    default: return false;
    }
}

// Moves `control` to the frame (x, y, cx, cy) in its superview.
void Place(CONTROL const& control, RECT const& r)
{
    // Move takes a width and height, so they are derived from the rectangle's edges.
    control.Move(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

} // namespace

// ---------------------------------------------------------------------------
// Boxes

int WINTARVO::ErrorMsgBox(plat::WindowRef owner, char const* title, char const* text)
{
    return OkBox("WINTARVO::ErrorMsgBox", ALERTTYPE_STOP, owner, title, text);
}

int WINTARVO::WarningMsgBox(plat::WindowRef owner, char const* title, char const* text)
{
    return OkBox("WINTARVO::WarningMsgBox", ALERTTYPE_CAUTION, owner, title, text);
}

int WINTARVO::InfoMsgBox(plat::WindowRef owner, char const* title, char const* text)
{
    return OkBox("WINTARVO::InfoMsgBox", ALERTTYPE_NOTE, owner, title, text);
}

bool WINTARVO::YesNoMsgBox(plat::WindowRef owner, char const* title, char const* text)
{
    TARVOAPP::CheckCallerThread("WINTARVO::YesNoMsgBox");
    LOGIT("WINTARVO::YesNoMsgBox title=%s text=%s\n", title ? title : "", text ? text : "");
    BUTTONTEXTS const& b = ButtonTexts();
    // Only the default (yes) button gives true; "no" or any other way of closing gives false.
    return Alert(owner, title, text, ALERTTYPE_QUESTION, b.yes, b.no, nullptr) == ALERTBUTTON_DEFAULT;
}

int WINTARVO::YesNoCancelMsgBox(plat::WindowRef owner, char const* title, char const* text)
{
    TARVOAPP::CheckCallerThread("WINTARVO::YesNoCancelMsgBox");
    LOGIT("WINTARVO::YesNoCancelMsgBox title=%s text=%s\n", title ? title : "", text ? text : "");
    BUTTONTEXTS const& b = ButtonTexts();
    // Any result other than the default or cancel button, the "no" button included, maps to -1.
    switch (Alert(owner, title, text, ALERTTYPE_QUESTION, b.yes, b.no, b.cancel)) {
    case ALERTBUTTON_DEFAULT: return 1;
    case ALERTBUTTON_CANCEL: return 0;
    default: return -1;
    }
}

void WINTARVO::ErrorMsgBox(plat::WindowRef owner, char const* title, char const* text, HASH& state,
                           char const* key)
{
    // The STRING keeps the name's buffer alive for the whole call.
    STRING const name = title ? STRING(title) : AppName();
    DontShowAgainMessage(ALERTTYPE_STOP, false, owner, name.Buf(), text, state, key);
}

void WINTARVO::WarningMsgBox(plat::WindowRef owner, char const* title, char const* text, HASH& state,
                             char const* key)
{
    STRING const name = title ? STRING(title) : AppName();
    DontShowAgainMessage(ALERTTYPE_CAUTION, false, owner, name.Buf(), text, state, key);
}

void WINTARVO::InfoMsgBox(plat::WindowRef owner, char const* title, char const* text, HASH& state,
                          char const* key)
{
    STRING const name = title ? STRING(title) : AppName();
    DontShowAgainMessage(ALERTTYPE_NOTE, false, owner, name.Buf(), text, state, key);
}

int WINTARVO::YesNoMsgBox(plat::WindowRef owner, char const* title, char const* text, HASH& state,
                          char const* key)
{
    STRING const name = title ? STRING(title) : AppName();
    return DontShowAgainMessage(ALERTTYPE_QUESTION, true, owner, name.Buf(), text, state, key);
}

int WINTARVO::DontShowAgainMessage(int type, bool yesno, plat::WindowRef owner, char const* title,
                                   char const* text, HASH& state, char const* key)
{
    TARVOAPP::CheckCallerThread("WINTARVO::DontShowAgainMessage");
    LOGIT("WINTARVO::DontShowAgainMessage title=%s text=%s\n", title ? title : "", text ? text : "");
    // Without a key nothing is shown and the answer is 0.
    if (!VCHECK(key != nullptr, "pstatekey", nullptr))
        return 0;
    // (AllowNewKeys answers whether the table was locked before.)
    bool const locked = state.AllowNewKeys(true);
    // Indexing an absent key needs new keys allowed, so the table is opened for the read and its
    // earlier setting restored at once.
    STRING const stored = state[key];
    state.AllowNewKeys(!locked);
    // Any stored non-zero number suppresses the box; "0" or an empty value asks again.
    if (stored.NotEmpty() && static_cast<int>(stored) != 0)
        return 1;

    BUTTONTEXTS const& b = ButtonTexts();
    int const button = yesno ? Alert(owner, title, text, type, b.yes, b.no, b.dontShow)
                             : Alert(owner, title, text, type, ALERTTEXT_OK(), nullptr, b.dontShow);
    // Default button: 1 and "0"; "don't show again": 1 and "1"; anything else: 0 and "0". The
    // answer is stored in every case, so the key exists after any asking.
    int result = 0;
    char const* value = "0";
    if (button == ALERTBUTTON_DEFAULT) {
        result = 1;
    } else if (button == ALERTBUTTON_OTHER) {
        result = 1;
        value = "1";
    }
    state.AllowNewKeys(true);
    state[key] = value;
    state.AllowNewKeys(!locked);
    return result;
}

// ---------------------------------------------------------------------------
// File and folder questions

char const* WINTARVO::AskFilename(plat::WindowRef owner, char const* title, char const* initial, char const* filter)
{
    return ::AskFilename(owner, title, initial, filter);
}

char const* WINTARVO::AskSaveAsFilename(plat::WindowRef owner, char const* title, char const* initial,
                                       char const* filter)
{
    return ::AskSaveAsFilename(owner, title, initial, filter);
}

int WINTARVO::AskFilenames(plat::WindowRef owner, char const* title, char const* initial, STRINGARRAY* result,
                           char const* filter)
{
    return ::AskFilenames(owner, title, initial, result, filter);
}

STRING WINTARVO::AskFolder(plat::WindowRef owner, char const* title, char const* initial)
{
    return BrowseFolder(owner, title, initial);
}

// ---------------------------------------------------------------------------
// Texts and drawing

STRING WINTARVO::WrapMsgBoxString(STRING text, int, signed char)
{
    // Only the text is used; the width and flag are ignored.
    return DARWINDOW::WrapAlertText(text.Buf());
}

int WINTARVO::FillRectGradient(WINDC& dc, RECT const* rect, COLORREF from, COLORREF to, bool vertical)
{
    // A null rectangle draws nothing and returns 0.
    if (!rect)
        return 0;
    // Equal colours need no blending: one fill, returning FillRect's result.
    if (from == to)
        return dc.FillRect(rect, from);
    RECT const r = *rect;
    if (vertical) {
        int const height = r.bottom - r.top;
        // About 50 bands whatever the height: a height of 200 gives bands of 4 pixels, and the
        // band at top+100 gets the 50% blend. Below 100 pixels the band is 1, so each row is drawn
        // as a line.
        int const band = std::max(1, height / 50);
        for (int y = r.top; y < r.bottom; y += band) {
            COLORREF const c = OSYS::CalcColorBlend(from, to, double(y - r.top) / height * 100.0);
            if (band > 1) {
                RECT const strip{r.left, y, r.right, y + band};
                dc.FillRect(&strip, c);
            } else {
                dc.Line(r.left, y, r.right, y, c);
            }
        }
    } else {
        int const width = r.right - r.left;
        // The horizontal case always draws one line per column, blended by its offset from the
        // left edge.
        for (int x = r.left; x < r.right; ++x)
            dc.Line(x, r.top, x, r.bottom, OSYS::CalcColorBlend(from, to, double(x - r.left) / width * 100.0));
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Tip of the day

STRINGARRAY WINTARVO::ParseTips(std::string const& text)
{
    STRINGARRAY tips;
    // The encoding is decided once, for the whole text, and applies to every tip.
    bool const utf8 = IsUtf8(text);
    bool sections = false;
    // Section mode starts when "[TIP]" appears anywhere, ignoring case, even in the middle of a
    // line.
    for (size_t at = 0; !sections && at < text.size(); ++at)
        sections = strnicmp(text.c_str() + at, "[TIP]", 5) == 0;

    if (!sections) {
        // Line mode splits on line feeds, drops a trailing carriage return and skips empty lines;
        // a line of blanks still counts as a tip.
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                tips.AppendItem(TipString(line, utf8));
            start = end + 1;
        }
        return tips;
    }

    // The appended "[TIP]" closes the last section, so text after the final marker, or before the
    // first, still becomes a tip.
    std::string const all = text + "\n[TIP]";
    std::string tip, heading, platform;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        // Each line is trimmed of blanks, tabs and line breaks, so an indented "[TIP]" or "title="
        // line is still recognised.
        std::string const line = TrimmedTitle(all.substr(start, end - start), "\r\n \t");
        start = end + 1;
        if (stricmp(line.c_str(), "[TIP]") == 0) {
            // (A section of blank lines alone is no tip: shown, it would
            // end the day's tips.)
            if (!TrimmedTitle(tip, " \t\r\n").empty()) {
                // Example: the lines "title=Keys", "Press F1", "" and "Help" give "Keys|Press F1
                // \r\n\r\nHelp " here; the trailing blank remains until TipOfTheDay trims it.
                std::string entry = heading.empty() ? tip : heading + "|" + tip;
                while (!entry.empty() && (entry.back() == '\r' || entry.back() == '\n'))
                    entry.pop_back();
                // A tip without a platform line is kept; a named platform must match kTipPlatform,
                // ignoring case.
                if (platform.empty() || stricmp(platform.c_str(), kTipPlatform) == 0)
                    tips.AppendItem(TipString(entry, utf8));
            }
            tip.clear();
            heading.clear();
            platform.clear();
        } else if (TitleStartsWith(line, "title=")) {
            // Of several title lines in one section, the last one wins.
            heading = line.substr(6);
        } else if (TitleStartsWith(line, "platform=")) {
            platform = TrimmedTitle(line.substr(9), " \t");
        } else if (!line.empty()) {
            // Text lines are joined with a blank after each.
            tip += line + " ";
        } else {
            // An empty line becomes a paragraph break.
            tip += "\r\n\r\n";
        }
    }
    return tips;
}

namespace {

// The tip stands beside its window where the screen has room (right, then
// left, then below), so that it covers nothing of the window's work; with
// no room it goes to the screen's bottom right corner.
void PlaceBeside(DIALOG const& dialog, WINDOW const& owner)
{
    // The rectangle of a window made from a null reference is used here as the screen's bounds.
    RECT const screen = WINDOW(static_cast<plat::WindowRef>(nullptr)).GetRect();
    RECT const main = owner.GetRect();
    RECT const r = dialog.GetRect();
    int const w = r.right - r.left;
    int const h = r.bottom - r.top;
    int const gap = 8;
    // The dialog's top follows the owner's top but is clamped so its bottom stays on screen. With
    // a screen of 0..800, h=300 and main.top=600, top becomes 500. The max keeps the clamp's
    // bounds ordered when the dialog is taller than the screen.
    int const top = std::clamp(main.top, screen.top, std::max(screen.top, screen.bottom - h));
    if (main.right + gap + w <= screen.right) {
        dialog.Move(main.right + gap, top, w, h);
    } else if (main.left - gap - w >= screen.left) {
        dialog.Move(main.left - gap - w, top, w, h);
    } else if (main.bottom + gap + h <= screen.bottom) {
        int const left = std::clamp(main.left, screen.left, std::max(screen.left, screen.right - w));
        dialog.Move(left, main.bottom + gap, w, h);
    } else {
        // The max keeps the dialog's top-left corner on screen even when it is larger than the
        // screen.
        dialog.Move(std::max(screen.left, screen.right - w), std::max(screen.top, screen.bottom - h), w, h);
    }
}

// The tip's dialog: typing meant for the window behind goes there.
class TIPDIALOG final : public DIALOG {
public:
    TIPDIALOG(char const* name, plat::WindowRef owner, WINTARVO::TYPED typed)
        : DIALOG(name, owner), Typed(std::move(typed))
    {
    }
    bool OnKeyboardEvent(KEYBOARDEVENT const& key) override
    {
        // A key held with Control or Command is never treated as typing.
        bool const control = (key.Modifiers & (KEYMOD_CONTROL | KEYMOD_COMMAND)) != 0;
        // Printable characters only: codes below 32 and 127 stay with the dialog.
        bool const text = key.UniChar >= 32 && key.UniChar != 127 && !control;
        // Return and Backspace pass behind only after text already went there, so a Return pressed
        // on its own still reaches the dialog.
        bool const lineKey = (key.Keycode == 13 || key.Keycode == 8) && !control && Went;
        // The key is consumed only when the callback accepts it; otherwise the dialog handles it
        // as usual.
        if (Typed && (text || lineKey) && Typed(key)) {
            Went = true;
            return true;
        }
        return DIALOG::OnKeyboardEvent(key);
    }

private:
    WINTARVO::TYPED Typed;
    bool Went = false; // text went behind: a line is being typed
};

} // namespace

void WINTARVO::TipOfTheDay(WINDOW const& owner, STRING file, STRING key, bool force, TYPED typed)
{
    TARVOAPP::CheckCallerThread("WINTARVO::TipOfTheDay");
    // A missing resource or unreadable file silently shows nothing.
    FILENAME const path(OSYS::GetResourceFilePath(file.Buf()));
    if (path.IsEmpty() || !path.IsFile())
        return;
    BINARY bytes;
    if (!bytes.Load(path.Buf()))
        return;
    // An empty file gives an empty text instead of taking the address of a zero-length buffer.
    TipOfTheDay(owner, ParseTips(std::string(bytes.Length() ? &bytes[0] : "", static_cast<size_t>(bytes.Length()))),
                key, force, std::move(typed));
}

void WINTARVO::TipOfTheDay(WINDOW const& owner, STRINGARRAY tips, STRING key, bool force, TYPED typed)
{
    TARVOAPP::CheckCallerThread("WINTARVO::TipOfTheDay");
    // The day number is GetLTime divided by the number of seconds in a day.
    long long const today = static_cast<long long>(OSYS::GetLTime() / 86400);
    REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", key.Buf(), REGISTRY::READWRITE);
    STRING styleText;
    // Without a stored style, tips are shown once a day (style 2).
    if (!reg.Read("TipOfDayStyle", &styleText) || styleText.IsEmpty())
        styleText = "2";
    int style = static_cast<int>(styleText);
    long long const last = RegistryNumber(reg, "TipOfDayLast", 0);
    long long count = RegistryNumber(reg, "TipOfDayCount", 0);
    // `force` bypasses the style check; otherwise the early return leaves the registry untouched.
    if (!TimeForTips(style, last, today) && !force)
        return;
    // The day is recorded before the dialog loads, so a dialog that fails to load still counts as
    // shown.
    reg.Write("TipOfDayLast", STRING(today).Buf());

    TIPDIALOG dialog(kTipDialog, owner.GetWindow(), std::move(typed));
    if (!dialog.IsValid())
        return;
    PlaceBeside(dialog, owner);
    // The first word of the owner's title prefixes the dialog's title: "Editor - a.txt" makes
    // "Editor " plus the dialog's own title. An empty word, or one starting with '<', adds
    // nothing.
    STRING const ownerWord = owner.GetText().Token(0, " ");
    if (ownerWord.NotEmpty() && ownerWord[0] != '<') {
        STRING title = ownerWord;
        title.Append(" ");
        title.Append(dialog.GetText().Buf());
        dialog.SetText(title.Buf());
    }

    CONTROLPARENT const parent = dialog.GetClientParent();
    STATICICON icon(parent, kTipIcon);
    ICON const bulb(kTipIconId);
    icon.SetIcon(bulb.GetIconRef());
    STATICTEXT heading(parent, kTipHeading);
    STATICTEXT text(parent, kTipText);
    CONTROLFONT const headingFont(heading.GetControlRef(), "12B.Helv", UNICODE_CPDEFAULT);
    CONTROLFONT const textFont(text.GetControlRef(), "9.Helv", UNICODE_CPDEFAULT);
    POPUPBOX styles(parent, kTipStyle);
    // The style names come from one resource string separated by "|"; an item's index is the style
    // number stored and tested.
    styles.InsertItems(OSYS::GetStringFromResource("IDS_TARVO_TIPOFTHEDAY").Buf(), "|", -1);

    // The bottom row's right control takes the row; the heading and text
    // take the width the icon had on the left, the icon goes to the right.
    CONTROL const rowLeft(parent, kTipRowLeft);
    CONTROL const rowRight(parent, kTipRowRight);
    // The right control of the bottom row is stretched to the left control's left edge, and the
    // left control is hidden.
    RECT right = rowRight.GetRect();
    right.left = rowLeft.GetRect().left;
    Place(rowRight, right);
    rowLeft.Show(false);
    RECT const iconRect = icon.GetRect();
    for (CONTROL const* c : {static_cast<CONTROL const*>(&heading), static_cast<CONTROL const*>(&text)}) {
        RECT r = c->GetRect();
        r.left = iconRect.left + 4;
        Place(*c, r);
    }
    RECT const textRect = text.GetRect();
    // The icon moves to the right end of the text area, keeping its size and vertical position.
    Place(icon, RECT{textRect.right - (iconRect.right - iconRect.left), iconRect.top, textRect.right,
                     iconRect.bottom});
    icon.MoveInZorder(1, nullptr);
    heading.MoveInZorder(1, nullptr);
    text.MoveInZorder(1, nullptr);

    int const n = tips.NumItems();
    int emptyRun = 0;
    bool shown = false;
    while (n > 0) {
        // A stored index outside 0..n-1 starts again at the first tip. With n=5 and count=5, index
        // is 0 and count becomes 1, so count always holds the next tip.
        int const index = count < n && count >= 0 ? static_cast<int>(count) : 0;
        count = index + 1;
        STRING tip = *tips[index];
        // The code page is restored after trimming so the wide conversion reads the tip's bytes in
        // its own encoding.
        UNICODE_CODEPAGE const cp = tip.CodePage;
        tip.Trim('B', " \t");
        // Removing carriage returns turns each "\r\n\r\n" paragraph break into two line feeds.
        tip.RemoveChars("\r");
        tip.CodePage = cp;
        if (tip.IsEmpty()) {
            // With force every tip gets its turn; a list without any tip to
            // show ends after one pass.
            if (force && ++emptyRun < n)
                continue;
            break;
        }
        emptyRun = 0;
        int32_t bar = -1;
        // The text splits at the first bar; a tip without one leaves the heading showing what it
        // held before.
        if (tip.Find("|", &bar)) {
            STRING head = tip.Left(bar);
            STRING body = tip.Substr(bar + 1);
            head.CodePage = body.CodePage = cp;
            heading.SetControlTextWide(WSTRING(head).Buf());
            text.SetControlTextWide(WSTRING(body).Buf());
        } else {
            text.SetControlTextWide(WSTRING(tip).Buf());
        }
        // The popup preselects the current style only when that style is one of its items.
        if (style >= 0 && style < styles.GetItemCount())
            styles.SelectItem(style, 1);
        // The dialog is shown once and stays open; Process runs for each tip in turn.
        if (!shown) {
            dialog.Show(true);
            shown = true;
        }
        int const rc = dialog.Process(true);
        int const chosen = styles.GetSelectedItem(0);
        // With no style selected, style 1 (every time) is kept.
        style = chosen >= 0 ? chosen : 1;
        // Only the "OKAY" result goes on to the next tip; any other way of closing ends the loop.
        if (rc != static_cast<int>(plat::FourCC("OKAY")))
            break;
    }
    // The style and next index are written however the loop ended; with no tips the count is
    // written back unchanged.
    reg.Write("TipOfDayStyle", STRING(style).Buf());
    reg.Write("TipOfDayCount", STRING(count).Buf());
}

// ---------------------------------------------------------------------------
// The application's report of a failed file operation

int TARVOAPP::VerifyResult(signed char, char const* filename)
{
    // errno is saved first, before the calls that follow can change it.
    int const err = errno;
    // Carriage returns break the alert text into lines.
    STRING text = IsLocaleGerman() ? "Waehrend einer Dateioperation trat ein Fehler auf.\rDateiname: $FILENAME\rFehler: $ERROR"
                                   : "An error occurred during a file operation\rFilename: $FILENAME\rError: $ERROR";
    text.Replace("$FILENAME", filename ? filename : "");
    // An errno of 0 shows "-" in place of an error text.
    text.Replace("$ERROR", err ? strerror(err) : "-");
    WINTARVO::ErrorMsgBox(nullptr, AppName().Buf(), text.Buf());
    // Returns 1 in every case, after the box is closed.
    return 1;
}
