/*
 * Small helpers of the shell's windows: a line-end translator, a self-painted bar button, tooltip
 * setters, a stopwatch, a recorder of typed and received characters, sliding history buffers and a
 * registry-backed list of recent files. TRANSCRLF keeps one character of state across calls, so a
 * two-character line end becomes a single line end, and every Translate overload goes through
 * DoTranslate. QORBUTTON paints itself from its Hot, Pressed, picture and alignment state. Its
 * mouse handler drives that state and fires the hit on release. RECENTFILES loads its list from
 * the registry when it is constructed and writes it back when it is destroyed, so changes made in
 * between reach the registry only then.
 */
#include "program/shell/miscclasses.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/registry.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windows.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfont.h"
#include "velmot/gui/winmenu.h"

#include "platform/draw/viewsupport.h"
#include "platform/events/views.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr wchar_t CR = 13;
constexpr wchar_t LF = 10;

} // namespace

int TRANSCRLF::DoTranslate(wchar_t ch, wchar_t* out, int mode)
{
    if (mode == -1)
        mode = Mode;
    // KEEP, BINARY and every character other than CR and LF pass through unchanged and still
    // become Previous, so a line end followed by another character and then a line end is never
    // taken as a pair.
    if (mode == KEEP || mode == BINARY || (ch != CR && ch != LF)) {
        Previous = ch;
        out[0] = ch;
        return 1;
    }
    // Previous holds the character a line end was last turned into, so the
    // second half of a CR LF or LF CR pair is recognised and dropped.
    switch (mode) {
    // Trace: a CR sets Previous to LF and writes CR LF, and a following LF sees Previous LF and
    // writes nothing. CR CR writes CR LF twice, because the second CR finds Previous LF rather
    // than CR.
    case TOCRLF:
        if (ch == LF) {
            if (Previous == LF) {
                Previous = 0;
                return 0;
            }
            Previous = CR;
        } else {
            if (Previous == CR) {
                Previous = 0;
                return 0;
            }
            Previous = LF;
        }
        out[0] = CR;
        out[1] = LF;
        return 2;
    case TOCR:
        // TOCR and TOLF share Single, with the two line ends swapped.
        return Single(ch, CR, LF, out);
    case TOLF:
        return Single(ch, LF, CR, out);
    default:
        AssertMsg(0, "FALSE", __FILE__, __LINE__);
        Previous = ch;
        out[0] = ch;
        return 1;
    }
}

int TRANSCRLF::Single(wchar_t ch, wchar_t target, wchar_t other, wchar_t* out)
{
    // Every line end becomes `target`; the second half of a pair is dropped.
    wchar_t const pairedWith = ch == target ? other : target;
    // For target CR: an LF right after a CR is dropped, and a CR right after an LF is dropped. So
    // CR LF and LF CR each give one CR, while CR CR gives two. Previous becomes 0 after a drop, so
    // a third line end starts a new pair.
    if (Previous == pairedWith) {
        Previous = 0;
        return 0;
    }
    Previous = ch;
    out[0] = target;
    return 1;
}

int TRANSCRLF::Translate(wchar_t ch, wchar_t* out, int mode)
{
    wchar_t tmp[2];
    int n = DoTranslate(ch, tmp, mode);
    for (int i = 0; i < n; ++i)
        out[i] = tmp[i];
    return n;
}

int TRANSCRLF::Translate(char ch, char* out, int mode)
{
    wchar_t tmp[2];
    // The byte is widened through unsigned char, so bytes from 0x80 up stay positive and can never
    // equal CR or LF.
    int n = DoTranslate(static_cast<wchar_t>(static_cast<unsigned char>(ch)), tmp, mode);
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<char>(tmp[i]);
    return n;
}

int TRANSCRLF::Translate(char ch, int mode)
{
    wchar_t tmp[2];
    int n = DoTranslate(static_cast<wchar_t>(static_cast<unsigned char>(ch)), tmp, mode);
    switch (n) {
    case 0:
        return 0;
    case 1:
        return static_cast<int>(tmp[0]);
    case 2:
        // Two characters are packed high byte first, so a line end turned into CR LF returns
        // 0x0D0A. A return of 0 means the character was dropped.
        return static_cast<int>(tmp[0]) << 8 | static_cast<int>(tmp[1]);
    default:
        AssertMsg(0, "howmany==0", __FILE__, __LINE__);
        return 0;
    }
}

// ---------------------------------------------------------------------------
// QORBUTTON

namespace {

// The default button font ("8.Helv") of the window parts.
constexpr char const* kButtonFont = "8.Helv";

bool WindowActive(CONTROL const& control)
{
    // Controls react and paint as active only while the window that holds them is in the
    // foreground.
    return WINDOW(CONTROLPARENT{control.GetControlRef()}).IsForegroundWindow();
}

} // namespace

QORBUTTON::QORBUTTON(CONTROLPARENT parent, CONTROLID id, int x, int y, int cx, int cy)
    : CHILDWINDOW(parent, id, x, y, cx, cy, 0, "QorUsrButton"), Id(id)
{
    // A device context without a handle is enough to load the font, and the destructor frees it
    // through another such context.
    WINDC dc(nullptr, RECT{}, false);
    Font = dc.LoadFont(kButtonFont, 1252);
}

QORBUTTON::~QORBUTTON()
{
    if (Font) {
        WINDC dc(nullptr, RECT{}, false);
        dc.DestroyFont(Font);
    }
}

bool QORBUTTON::ReactsToMouse() const
{
    // Disabled and display-only buttons, and every button of a background window, ignore the
    // mouse.
    return !Disabled && Type != TYPE_DISPLAYONLY && WindowActive(*this);
}

void QORBUTTON::SetHot(int state)
{
    // An unchanged state skips the repaint. Hot is 1 while hovered, -1 while pressed and 0 when
    // idle.
    if (Hot == state)
        return;
    Hot = state;
    Invalidate(nullptr);
}

int QORBUTTON::OnPaint()
{
    PAINTSTRUCT ps;
    if (!StartPaint(&ps))
        return 0;
    RECT const r = CONTROL::GetClientRect();
    // Painted and Paints record the last paint area and the number of paints.
    Painted = ps.rcPaint;
    ++Paints;
    WINDC dc(ps.hdc, r, false);
    if (BackTop || BackBottom)
        dc.FillRectGradient(&r, BackTop, BackBottom, true);
    if (Font)
        dc.SelectFont(Font);
    int const height = r.bottom - r.top;
    if (Hot != 0) {
        // Alpha lives in the top byte as a transparency (0 opaque).
        uint32_t const opacity = Hot == 1 ? 191 : 140;
        // Hover is 191 opaque, so the top byte is 255 - 191 = 64. Pressed is 140 opaque, top byte
        // 115, and the pressed outline uses 255 - 137 = 118.
        COLORREF const fill = 0x202020 | ((255 - opacity) << 24);
        // The corner radius is 45% of the height, so a 22-pixel button gets 22 * 45 / 100 = 9.
        int const radius = height * 45 / 100;
        dc.DrawRoundRect(r, radius, WINDC_NOCOLOR, fill);
        if (Hot == -1)
            dc.DrawRoundRect(r, radius, 0x202020 | ((255u - 137u) << 24), WINDC_NOCOLOR);
    }
    int textStart = r.left;
    bool const centred = (Align & ALIGN_CENTER) != 0;
    if (PictureId) {
        // The picture is reloaded at 16 x 16 only when its id has changed since the last paint.
        if (PictureId != LoadedPicture) {
            Picture.LoadSized(static_cast<uint32_t>(PictureId), 16, 16);
            LoadedPicture = PictureId;
            VASSERT(Picture.GetId() == static_cast<uint32_t>(LoadedPicture), "this->Icon.GetId()==this->LoadedIconId",
                    nullptr);
        }
        plat::Image image = plat::IconImage(Picture.GetIconRef());
        dc.DrawIcon(&image, r.left + 3 + (centred ? 0 : 1), height / 2 - 8, 16, 16);
        textStart += centred ? 12 : 14;
    }
    // Left-aligned text starts 8 pixels after textStart. Centred text is centred between textStart
    // and a point two pixels short of the right edge.
    int const x = centred ? (textStart + r.right - 2) / 2 : textStart + 8;
    // A new picture repaints its square alone (the traffic shown in the
    // device's picture changes it several times a second): the text,
    // which starts right of it, is then not drawn at all.
    if (!centred && ps.rcPaint.right > ps.rcPaint.left && ps.rcPaint.right <= x - 2) {
        if (Font)
            dc.DeselectFont(Font);
        EndPaint(&ps);
        return 1;
    }
    int fontW = 0, fontH = 0, descent = 0;
    dc.GetFontSize(&fontW, &fontH, &descent);
    // For example, a font height of 13 in a 22-pixel button gives y = 4.
    int const y = (height - fontH) / 2;
    dc.TextAlign = centred ? WINDC_TA_CENTER : WINDC_TA_LEFT;
    COLORREF colour = OSYS::GetSysColor(18);
    // In a background window the text colour is a half-and-half blend of system colours 18 and 15.
    if (!WindowActive(*this))
        colour = OSYS::CalcColorBlend(OSYS::GetSysColor(18), OSYS::GetSysColor(15), 50);
    if (Hot != 0) {
        // When hot, a half-transparent dark copy one pixel lower gives the white text a shadow.
        dc.TextColor = 0x80000000;
        dc.StringOutW(x, y + 1, Text.Buf());
        colour = 0xFFFFFF;
        dc.TextColor = colour;
        dc.StringOutW(x, y, Text.Buf());
    }
    dc.TextColor = colour;
    dc.StringOutW(x, y, Text.Buf());
    if (Font)
        dc.DeselectFont(Font);
    EndPaint(&ps);
    return 1;
}

bool QORBUTTON::OnMouseEvent(int message, int x, int y, int)
{
    if (Disabled)
        return false;
    RECT const r = CONTROL::GetClientRect();
    // The right and bottom edges count as inside.
    bool const inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    if (!ReactsToMouse())
        return false;
    switch (message) {
    case WM_MOUSEMOVE:
        // Hovering captures the mouse, so leaving the button still arrives here and clears the hot
        // look. A hover while Pressed is set shows the pressed look.
        if (inside) {
            SetMouseCapture(true);
            SetHot(Pressed ? -1 : 1);
        } else {
            SetMouseCapture(false);
            // Setting Hot directly and invalidating repaints even when Hot is already 0, which
            // SetHot(0) would skip.
            Hot = 0;
            Invalidate(nullptr);
        }
        return true;
    case WM_LBUTTONDOWN:
        if (inside) {
            Pressed = true;
            SetHot(-1);
        } else {
            SetMouseCapture(false);
            Invalidate(nullptr);
        }
        return true;
    case WM_LBUTTONUP:
        if (inside) {
            Hot = 0;
            SetMouseCapture(false);
            // The hit fires only when the press began inside and the release is inside too.
            if (Pressed) {
                Pressed = false;
                SimulateHit(1);
            }
        } else {
            SetMouseCapture(false);
        }
        Invalidate(nullptr);
        return true;
    default:
        return false;
    }
}

STRING QORBUTTON::GetText() const
{
    return STRING(Text.Buf(), UNICODE_CPSYSTEM);
}

void QORBUTTON::SetText(char const* text)
{
    SetTextWide(WSTRING(text ? text : "", UNICODE_CPSYSTEM).Buf());
}

void QORBUTTON::SetTextWide(wchar_t const* text)
{
    Text = WSTRING(text ? text : L"");
    // The button paints its text: assistive technology reads it by name.
    plat::SetViewAccessibleName(GetControlRef(), Text.AsUtf8().Buf());
    Invalidate(nullptr);
}

void QORBUTTON::SetDisabled(signed char disabled)
{
    // The repaint happens only when the state really changes.
    if (Disabled == (disabled != 0))
        return;
    Disabled = disabled != 0;
    Invalidate(nullptr);
}

void QORBUTTON::SetTextAlign(int align)
{
    if (Align == static_cast<uint16_t>(align))
        return;
    Align = static_cast<uint16_t>(align);
    Invalidate(nullptr);
}

void QORBUTTON::SetBackground(COLORREF top, COLORREF bottom)
{
    BackTop = top;
    BackBottom = bottom;
    // New colours can change whether the button fully covers its area, so the opacity is worked
    // out again.
    SetCoversBar(CoversBar);
}

void QORBUTTON::SetCoversBar(bool covers)
{
    CoversBar = covers;
    // The top byte is a transparency: only two solid colours cover all.
    bool const opaque =
        covers && (BackTop || BackBottom) && (BackTop >> 24) == 0 && (BackBottom >> 24) == 0;
    // The platform is told only when the opacity changes.
    if (opaque == Opaque)
        return;
    Opaque = opaque;
    plat::SetViewOpaque(GetControlRef(), opaque);
}

RECT QORBUTTON::PictureRect() const
{
    RECT const r = CONTROL::GetClientRect();
    // These numbers match where OnPaint draws the picture, so invalidating this square repaints
    // exactly the picture.
    int const left = r.left + 3 + ((Align & ALIGN_CENTER) != 0 ? 0 : 1);
    int const top = (r.bottom - r.top) / 2 - 8;
    return RECT{left, top, left + 16, top + 16};
}

void QORBUTTON::SetImage(int id)
{
    if (PictureId == id)
        return;
    // One picture for another: the text stays where it is.
    bool const square = PictureId != 0 && id != 0;
    PictureId = id;
    // Adding or removing a picture moves the text, so the whole button is repainted.
    if (square) {
        RECT const picture = PictureRect();
        Invalidate(&picture);
    } else {
        Invalidate(nullptr);
    }
}

// ---------------------------------------------------------------------------
// TOOLTIPS

void TOOLTIPS::SetTooltipWide(CONTROL const& control, wchar_t const* text)
{
    std::wstring const w = text ? text : L"";
    // The platform takes tooltips as UTF-8, and a null text sets an empty tooltip.
    STRING utf8(w.c_str(), UNICODE_CPUTF8);
    plat::SetViewToolTip(control.GetControlRef(), utf8.Buf());
}

void TOOLTIPS::SetTooltip(CONTROL const& control, char const* text)
{
    SetTooltipWide(control, WSTRING(text ? text : "", UNICODE_CPSYSTEM).Buf());
}

// ---------------------------------------------------------------------------
// TIMER

long long (*TIMER::Now)() = [] { return OSYS::RelTime(); };

void TIMER::Reset()
{
    // Running is left as it is: a running timer counts on from zero, and a stopped one shows zero.
    Start = Stop = Now();
}

void TIMER::Run(int on)
{
    long long const now = Now();
    if (!on) {
        if (Running) {
            Stop = now;
            Running = false;
        }
    } else if (!Running) {
        // The time the timer stood is left out.
        Start += now - Stop;
        // Stop is 0 while the timer runs, and QueryTime then reads Now instead.
        Stop = 0;
        Running = true;
    }
}

int TIMER::Set(char const* text)
{
    int h = 0, m = 0, s = 0;
    char extra = 0;
    // The trailing %c makes sscanf return 4 when anything follows the seconds, so only an exact
    // "h:m:s" is accepted. Hours are unbounded; minutes and seconds must be 0 to 59.
    if (!text || sscanf(text, "%d:%d:%d%c", &h, &m, &s, &extra) != 3)
        return 0;
    if (h < 0 || m < 0 || m > 59 || s < 0 || s > 59)
        return 0;
    long long const now = Now();
    Stop = now;
    // Time is kept in thousandths of the seconds Query reports, so "1:00:05" puts Start 3 605 000
    // before now.
    Start = now - ((static_cast<long long>(h) * 60 + m) * 60 + s) * 1000;
    Running = false;
    // With Stop equal to now, Run(1) adds nothing to Start and only starts the timer.
    Run(1);
    return 1;
}

long long TIMER::QueryTime()
{
    return (Running ? Now() : Stop) - Start;
}

int TIMER::Query(int* h, int* m, int* s)
{
    // 3 605 000 gives 3605 seconds, reported as 1 h 0 m 5 s. Hours do not wrap at 24.
    uint32_t const seconds = static_cast<uint32_t>(QueryTime() / 1000);
    if (s)
        *s = static_cast<int>(seconds % 60);
    if (m)
        *m = static_cast<int>(seconds / 60 % 60);
    if (h)
        *h = static_cast<int>(seconds / 3600);
    return Running ? 1 : 0;
}

// ---------------------------------------------------------------------------
// AUTOLEARN

void AUTOLEARN::SetActive(int on)
{
    Active = on != 0;
    if (Active) {
        // Switching on starts an empty record in code page 1252 and a fresh received run.
        // Switching off keeps the record.
        Record = STRING("", 1252);
        ReadPosition = 0;
        ReceivedRun = 0;
    }
}

void AUTOLEARN::AddData(char received, wchar_t key)
{
    // Keys 0 and 1 are never recorded.
    if (!Active || key == 0 || key == 1)
        return;
    // Received characters ('I') count a run capped at kReceivedRun, and any other kind ends the
    // run. So a flood of received text keeps only its first kReceivedRun characters after each
    // other entry.
    if (received != 'I')
        ReceivedRun = 0;
    else if (ReceivedRun >= kReceivedRun)
        return;
    else
        ++ReceivedRun;
    // Each entry is three bytes: the kind, the low byte of the key, and 1. A key above 0xFF keeps
    // only its low byte.
    char const bytes[3] = {received, static_cast<char>(key & 0xFF), 1};
    Record.Append(bytes, 3);
}

void AUTOLEARN::AddReceived(wchar_t const* chars, int count)
{
    // Once the run is long enough the rest of the piece (received too) is
    // not kept.
    for (int i = 0; i < count && Active && ReceivedRun < kReceivedRun; ++i)
        AddData('I', chars[i]);
}

// ---------------------------------------------------------------------------
// REMEMBERBUFFER

namespace {

// The sliding history: when the fill reached size + chunk - 1 the oldest
// chunk values go and the rest moves to the front.
template <class CH>
int Remember(std::vector<CH>& buffer, int size, int chunk, int& fill, CH value)
{
    // Worked numbers for size 10 and chunk 4: the fill may reach 13. The next value first moves
    // the newest 9 values to the front, then lands at index 9, so the fill becomes 10.
    if (fill >= size + chunk - 1) {
        int const keep = fill - chunk;
        std::memmove(buffer.data(), buffer.data() + chunk, static_cast<size_t>(keep) * sizeof(CH));
        fill = keep;
    }
    buffer[static_cast<size_t>(fill++)] = value;
    // The slot after the last value always stays 0, so the buffer reads as a terminated string.
    // The constructor's size + chunk + 1 slots leave room for it.
    buffer[static_cast<size_t>(fill)] = 0;
    return fill;
}

// The same for n values at once. Each slide drops the oldest chunk, so the
// history ends as the newest values of the stream, as many as remain after
// the slides n single steps make: only those are copied.
// (unseen: values before them that they push out.)
template <class CH, class FROM>
int RememberRun(std::vector<CH>& buffer, int size, int chunk, int& fill, FROM const* values, int n, int unseen = 0)
{
    int const full = size + chunk - 1;
    // With n at least the full length, after is at most n, so only new values are copied and the
    // unseen ones cannot change the result.
    if (n <= 0 || (unseen > 0 && n < full))
        return fill;
    long long const total = static_cast<long long>(fill) + unseen + n;
    if (total <= full) {
        std::copy(values, values + n, buffer.data() + fill);
        fill = static_cast<int>(total);
    } else {
        // Trace for size 10, chunk 4, fill 5 and n 20: total 25 exceeds full 13 by 12, so slides =
        // (12 + 3) / 4 = 3 and after = 25 - 12 = 13. That keeps the last 13 of the 20 values, the
        // same fill that 20 single AddValue calls reach.
        long long const slides = (total - full + chunk - 1) / chunk;
        int const after = static_cast<int>(total - slides * chunk);
        if (n >= after) {
            std::copy(values + n - after, values + n, buffer.data());
        } else {
            // Otherwise the newest old values still needed are moved to the front first, and the
            // run follows them.
            int const old = after - n;
            std::memmove(buffer.data(), buffer.data() + fill - old, static_cast<size_t>(old) * sizeof(CH));
            std::copy(values, values + n, buffer.data() + old);
        }
        fill = after;
    }
    buffer[static_cast<size_t>(fill)] = 0;
    return fill;
}

} // namespace

// A size or chunk below 1 is taken as 1, and the buffer starts zeroed.
REMEMBERBUFFER::REMEMBERBUFFER(int size, int chunk)
    : Buffer(static_cast<size_t>(std::max(size, 1) + std::max(chunk, 1) + 1), 0), Size(std::max(size, 1)),
      Chunk(std::max(chunk, 1))
{
}

int REMEMBERBUFFER::AddValue(int value)
{
    return Remember(Buffer, Size, Chunk, Fill, static_cast<char>(value));
}

int REMEMBERBUFFER::AddValues(char const* text, int n, int unseen)
{
    return RememberRun(Buffer, Size, Chunk, Fill, text, n, unseen);
}

REMEMBERBUFFERWIDE::REMEMBERBUFFERWIDE(int size, int chunk)
    : Buffer(static_cast<size_t>(std::max(size, 1) + std::max(chunk, 1) + 1), 0), Size(std::max(size, 1)),
      Chunk(std::max(chunk, 1))
{
}

int REMEMBERBUFFERWIDE::AddValueWide(wchar_t value)
{
    return Remember(Buffer, Size, Chunk, Fill, value);
}

int REMEMBERBUFFERWIDE::AddBytesWide(unsigned char const* text, int n)
{
    // Each byte becomes one wide character of the same value.
    return RememberRun(Buffer, Size, Chunk, Fill, text, n);
}

void REMEMBERBUFFERWIDE::Clear()
{
    std::fill(Buffer.begin(), Buffer.end(), L'\0');
    Fill = 0;
}

// ---------------------------------------------------------------------------
// RECENTFILES

namespace {

REGISTRY RecentKey(STRING const& suffix)
{
    // The key's path ends in "\Recent" followed by the suffix, and it is opened read-write under
    // the current user.
    STRING key = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    key.Append("\\Recent");
    key.Append(suffix.Buf());
    return REGISTRY(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", key.Buf(), REGISTRY::READWRITE);
}

} // namespace

// The value names default to the key suffix as their prefix, and at least one entry is kept. An
// empty suffix means the list is never loaded from or saved to the registry.
RECENTFILES::RECENTFILES(char const* keySuffix, char const* valuePrefix, int count)
    : STRINGARRAY(64), KeySuffix(keySuffix ? keySuffix : ""),
      ValuePrefix(valuePrefix ? valuePrefix : (keySuffix ? keySuffix : "")), Max(std::max(count, 1))
{
    if (KeySuffix.NotEmpty())
        Load();
}

RECENTFILES::~RECENTFILES()
{
    if (KeySuffix.NotEmpty())
        Save();
}

STRING RECENTFILES::Keyname(int i) const
{
    STRING name;
    // Value names are the prefix and a two-digit index: prefix "File" with ten entries gives
    // "File00" to "File09".
    name.Format("%s%02d", ValuePrefix.Buf(), i);
    return name;
}

void RECENTFILES::Add(char const* name)
{
    if (!name)
        return;
    // An existing entry is moved to the front rather than repeated, and the oldest entries beyond
    // Max are dropped.
    int found = FindItem(name);
    if (found >= 0)
        DeleteItem(found);
    InsertItem(0, STRING(name));
    while (NumItems() > Max)
        DeleteItem(NumItems() - 1);
}

int RECENTFILES::Load()
{
    LOGIT("RECENTFILES::Load\n");
    DeleteAllItems();
    REGISTRY key = RecentKey(KeySuffix);
    int read = 0;
    for (int i = 0; i < Max; ++i) {
        STRING value;
        // Missing or empty values are skipped, so gaps close up while the order of the indices is
        // kept.
        if (!key.Read(Keyname(i).Buf(), &value) || value.IsEmpty())
            continue;
        LOGIT("RECENTFILES::Load reads %s -> '%s'\n", Keyname(i).Buf(), value.Buf());
        AppendItem(value);
        ++read;
    }
    LOGIT("RECENTFILES::Load returns %d\n", read);
    return read;
}

int RECENTFILES::Save()
{
    REGISTRY key = RecentKey(KeySuffix);
    int const n = std::min(NumItems(), Max);
    for (int i = 0; i < n; ++i)
        key.Write(Keyname(i).Buf(), (*this)[i]->Buf());
    // Names beyond the current entries are deleted, so a shorter list leaves no older values
    // behind to be loaded next time.
    for (int i = n; i < Max; ++i)
        key.DeleteValue(Keyname(i).Buf());
    return n;
}

void RECENTFILES::SetMenuClip(char const* prefix, int maxLength, signed char cutEnd)
{
    ClipPrefix = prefix ? prefix : "";
    // At least 4 characters are shown.
    MaxShown = std::max(maxLength, 4);
    CutEnd = cutEnd != 0;
}

STRING RECENTFILES::MenuText(int i) const
{
    std::string text = i >= 0 && i < NumItems() ? (*this)[i]->Buf() : "";
    std::string const clip = ClipPrefix.Buf();
    // The clip prefix is matched without case and removed together with the slashes and
    // backslashes after it, so the prefix "/data" turns "/data/a.qor" into "a.qor".
    if (!clip.empty() && text.size() >= clip.size() && strnicmp(text.c_str(), clip.c_str(), clip.size()) == 0) {
        text.erase(0, clip.size());
        size_t const start = text.find_first_not_of("/\\");
        text.erase(0, start == std::string::npos ? text.size() : start);
    }
    // With MaxShown 10, "abcdefghijkl" becomes "abcdefghij..." when cutting the end, otherwise
    // "...cdefghijkl". The "..." is not counted toward MaxShown.
    if (static_cast<int>(text.size()) > MaxShown) {
        if (CutEnd)
            text = text.substr(0, static_cast<size_t>(MaxShown)) + "...";
        else
            text = "..." + text.substr(text.size() - static_cast<size_t>(MaxShown));
    }
    return STRING(text.c_str());
}

int RECENTFILES::MakeMenu(MENU& menu, int idBase, char const*, int position)
{
    // Position 0 means the menu belongs to the list alone and is emptied. Otherwise only the ids
    // idBase to idBase + Max - 1 are removed, and the menu's other items stay.
    if (position == 0) {
        while (menu.GetNumMenuItems() > 0)
            menu.DeleteMenuItem(0, true);
    } else {
        for (int id = idBase; id < idBase + Max; ++id)
            menu.DeleteMenuItem(static_cast<uint32_t>(id), false);
    }
    int const n = std::min(NumItems(), Max);
    for (int i = 0; i < n; ++i)
        menu.InsertItem(MenuText(i).Buf(), idBase + i, position + i);
    // A separator follows the entries when there are any. With no entries, a separator left at the
    // position is removed.
    if (position != 0 && Separator) {
        if (n > 0) {
            if (!menu.IsMenuItemSeparator(position + n))
                menu.InsertItem(nullptr, 0, position + n);
        } else if (menu.IsMenuItemSeparator(position)) {
            menu.DeleteMenuItemSeparator(position, true);
        }
    }
    return 1;
}
