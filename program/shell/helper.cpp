/*
 * Gathers the shell's small helpers: caret-notation expansion, the date and time record, splitting
 * and searching of texts, font loading with fallbacks, push handlers for data-bound dialogs, and
 * colour overlays. Every MakeCtrl overload ends in the wide one over a CTRLSOURCE: the session
 * overloads wrap the session in a SESSIONSOURCE, and the 8-bit one widens its bytes, expands them,
 * then keeps the low byte of each result. CurDateTime writes the shared gDateTime record, while
 * CTRLSOURCE::Clock fills a fresh record on each call and leaves gDateTime alone. OverlayWord
 * packs a colour and a percentage into one word that ApplyOverlay unpacks, and 0xFFFFFFFF means no
 * overlay on both sides.
 */
#include "program/shell/helper.h"

#include "program/session/dialtext.h"

#include "program/shell/app.h"

#include "program/screen/termfonts.h"
#include "program/session/session.h"
#include "program/settings/workfolder.h"

#include "velmot/core/filefind.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winchild.h"
#include "velmot/gui/windows.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfont.h"
#include "velmot/gui/winlists.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The shared record that CurDateTime refills on each call; the caret expansion does not read it.
DATETIMERECORD gDateTime{};

namespace {

constexpr char const* kVersion = "6.44";

// The caret notation's source over a session of the program.
class SESSIONSOURCE final : public HELPER::CTRLSOURCE {
public:
    // Feeds the caret expansion from a live session; the source's remaining values, such as the
    // user name, password and clock, come from CTRLSOURCE itself, since this final class is
    // instantiated below.
    explicit SESSIONSOURCE(SESSION& s) : S(s) {}
    std::string HostName() override
    {
        // The wide host name becomes 8-bit text through code page 1252, and PutBytes later widens
        // it again byte by byte.
        std::wstring host = S.QueryCurrentHostWide();
        return STRING(host.c_str(), 1252).Buf();
    }
    int InstanceNumber() override { return S.InstanceNumber(); }
    int SessionSerial() override { return S.SessionNumber(); }

private:
    SESSION& S;
};

// Output of the expansion: stops taking characters at size - 1.
class OUTPUT {
public:
    // A size of 0 or less gives a limit of 0, so nothing is taken; otherwise the last slot is kept
    // for the terminator that the caller writes.
    OUTPUT(wchar_t* area, int size) : Area(area), Limit(size > 0 ? size - 1 : 0) {}
    void Put(wchar_t c)
    {
        // Characters past the limit are dropped silently, so an expansion that outgrows the buffer
        // is cut short without any report.
        if (Count < Limit)
            Area[Count++] = c;
    }
    // 8-bit texts are widened byte by byte.
    void PutBytes(std::string const& text)
    {
        for (unsigned char c : text)
            Put(static_cast<wchar_t>(c));
    }
    void PutNumber(int value)
    {
        char buf[16];
        // At least two digits, with a leading zero where needed: 7 gives "07", 12 gives "12", 123
        // gives "123".
        snprintf(buf, sizeof buf, "%02d", value);
        PutBytes(buf);
    }
    int Count = 0;

private:
    wchar_t* Area;
    int Limit;
};

// Returns -1 for anything that is not a hexadecimal digit; both letter cases are accepted.
int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// The host name for "^+": the nine characters that cannot stand in a
// file name become "_".
std::string FileSafeHost(std::string host)
{
    for (char& c : host) {
        // strchr also finds the set's terminator when c is zero, hence the extra test on c.
        if (strchr("\\/:*?\"<>|", c) && c)
            c = '_';
    }
    return host;
}

} // namespace

// ---------------------------------------------------------------------------
// Caret notation

int HELPER::MakeCtrl(CTRLSOURCE& source, wchar_t* text, int size)
{
    // Nothing is written for a null text or a size below 1; otherwise the return is the count of
    // characters produced, not counting the terminator.
    if (!text || size <= 0)
        return 0;
    // The text is read up to its terminator but never beyond the caller's
    // size, whose last character is kept for the terminator.
    int const length = static_cast<int>(wcsnlen(text, static_cast<size_t>(size)));
    // The expansion goes to a scratch buffer first, because codes can lengthen the text and
    // writing in place would overwrite input that is still unread.
    std::vector<wchar_t> work(static_cast<size_t>(size));
    OUTPUT out(work.data(), size);
    // The clock is read once, at the first code that needs it: a text gets
    // one time throughout.
    std::optional<DATETIMERECORD> clock;
    auto Now = [&]() -> DATETIMERECORD const& {
        if (!clock)
            clock = source.Clock();
        return *clock;
    };
    for (int i = 0; i < length; ++i) {
        wchar_t c = text[i];
        // A caret that is the last character has no code after it and is copied as it is, like
        // every other character.
        if (c != L'^' || i + 1 >= length) {
            out.Put(c);
            continue;
        }
        wchar_t k = text[++i];
        // Codes are matched in upper case, so "^m" and "^M" pick the same case; the default case
        // still uses the character as typed, and both give 13, since 'm' & 31 and 'M' & 31 are
        // both 13.
        wchar_t K = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(k)));
        // Outside '!' to '^' the code becomes a control character from its low five bits: "^~"
        // gives 126 & 31 = 30, and "^ " gives 0.
        if (K < 33 || K > 94) {
            out.Put(k & 31);
            continue;
        }
        switch (K) {
        case L'!':
            out.Put(HELPER_BREAKMARKER);
            break;
        case L'%':
            // The user name and the password are each cut to 127 bytes; each expansion asks its
            // own source, so the values belong to the session being expanded for.
            out.PutBytes(source.HostUsername().substr(0, 127));
            break;
        case L'&':
            out.PutBytes(source.HostPassword().substr(0, 127));
            break;
        case L'(': {
            // "^(1b)" needs exactly two hexadecimal digits and a closing parenthesis: hi 1 and lo
            // 11 give 27, and i skips the three characters. In any other case only the "(" is
            // used, as 40 & 31 = 8, and the characters after it are copied as plain text.
            int hi = i + 1 < length ? HexDigit(text[i + 1]) : -1;
            int lo = i + 2 < length ? HexDigit(text[i + 2]) : -1;
            if (hi >= 0 && lo >= 0 && i + 3 < length && text[i + 3] == L')') {
                out.Put(static_cast<wchar_t>(hi * 16 + lo));
                i += 3;
            } else {
                out.Put(L'(' & 31);
            }
            break;
        }
        case L'+':
            // The host name is cut to 127 bytes before the characters that are unfit for file
            // names become "_", so the result is at most 127 characters long.
            out.PutBytes(FileSafeHost(source.HostName().substr(0, 127)));
            break;
        case L'1':
            out.PutNumber(Now().Day);
            break;
        case L'2':
            out.PutNumber(Now().Month);
            break;
        case L'3':
            // Only two digits of the year are kept, by taking it modulo 100.
            out.PutNumber(Now().Year % 100);
            break;
        case L'4':
            out.PutNumber(Now().Hour);
            break;
        case L'5':
            out.PutNumber(Now().Minute);
            break;
        case L'6':
            out.PutNumber(Now().Second);
            break;
        case L'7':
            out.PutBytes(OSYS::ComputerName().Buf());
            break;
        case L'8':
            // Instance 3 with session serial 1 gives "03"; with serial 2 it gives "0302". The
            // serial is asked for twice.
            out.PutNumber(source.InstanceNumber());
            if (source.SessionSerial() >= 2)
                out.PutNumber(source.SessionSerial());
            break;
        case L'9':
            out.PutBytes(std::string(kVersion) + " " + OSYS::GetOSTypeAsString().Buf());
            break;
        case L'^':
            out.Put(L'^');
            break;
        case L'@':
            // "^@" writes a real zero inside the text; the returned count still covers it and
            // everything after it, so callers must go by the count and not by the first zero.
            out.Put(0);
            break;
        default:
            out.Put(k & 31);
            break;
        }
    }
    // At most size - 1 characters are copied back, plus the terminator, which always fits inside
    // the caller's size.
    std::copy(work.begin(), work.begin() + out.Count, text);
    text[out.Count] = 0;
    return out.Count;
}

int HELPER::MakeCtrl(CTRLSOURCE& source, char* text, int size)
{
    if (!text || size <= 0)
        return 0;
    int const length = static_cast<int>(strnlen(text, static_cast<size_t>(size)));
    // When no terminator lies within size, length equals size, and the one extra slot holds the
    // zero that the wide overload's scan stops at.
    std::vector<wchar_t> wide(static_cast<size_t>(std::max(size, length + 1)));
    for (int i = 0; i < length; ++i)
        wide[static_cast<size_t>(i)] = static_cast<unsigned char>(text[i]);
    wide[static_cast<size_t>(length)] = 0;
    int n = MakeCtrl(source, wide.data(), size);
    for (int i = 0; i < n; ++i)
        text[i] = static_cast<char>(wide[static_cast<size_t>(i)] & 0xFF);
    text[n] = 0;
    return n;
}

int HELPER::MakeCtrl(SESSION& session, wchar_t* text, int size)
{
    SESSIONSOURCE source(session);
    return MakeCtrl(source, text, size);
}

int HELPER::MakeCtrl(SESSION& session, char* text, int size)
{
    SESSIONSOURCE source(session);
    return MakeCtrl(source, text, size);
}

// ---------------------------------------------------------------------------
// Date and time

namespace {

// The date and time of now, without the texts.
void FillDateTime(DATETIMERECORD& d, time_t now)
{
    tm t{};
    localtime_r(&now, &t);
    // The seconds count is narrowed to 32 bits.
    d.Time = static_cast<int32_t>(now);
    d.Hour = t.tm_hour;
    d.Minute = t.tm_min;
    d.Second = t.tm_sec;
    d.Weekday = t.tm_wday;
    d.Day = t.tm_mday;
    // tm_mon counts from 0 and tm_year from 1900, hence the two adjustments.
    d.Month = t.tm_mon + 1;
    d.Year = t.tm_year + 1900;
}

} // namespace

// Builds a fresh record on each call, without the texts; gDateTime is not touched.
DATETIMERECORD HELPER::CTRLSOURCE::Clock()
{
    DATETIMERECORD d{};
    FillDateTime(d, time(nullptr));
    return d;
}

int HELPER::CurDateTime(signed char withTexts)
{
    time_t now = time(nullptr);
    DATETIMERECORD& d = gDateTime;
    FillDateTime(d, now);
    // The localized text is split at its first double space into date and time; without a double
    // space all of it becomes the date and the time text stays empty. snprintf cuts each text to
    // its field's size.
    if (withTexts) {
        STRING both = OSYS::DateTimeFromLtimeLocalized(static_cast<unsigned long long>(now));
        int32_t gap = both.Pos("  ");
        STRING date = gap >= 0 ? both.Left(gap) : both;
        STRING clock = gap >= 0 ? both.Substr(gap + 2) : STRING();
        snprintf(d.DateText, sizeof d.DateText, "%s", date.Buf());
        snprintf(d.TimeText, sizeof d.TimeText, "%s", clock.Buf());
        // Taking the year modulo 10000 keeps it to four digits in the ISO form.
        snprintf(d.IsoDate, sizeof d.IsoDate, "%04d-%02d-%02d", d.Year % 10000, d.Month, d.Day);
    }
    return d.Year;
}

// Splits text in place at '|' into table, which needs size slots including the ending null. Empty
// fields are skipped, and the last slot before the null takes the unsplit rest: with size 4,
// "a||b|c|d" gives "a", "b" and "c|d", with a count of 3. A null text or a size of 1 gives an
// empty table.
int HELPER::SplitList(char** table, char* text, int size)
{
    if (!table || size <= 0)
        return 0;
    int count = 0;
    char* p = text;
    while (p && *p && count < size - 1) {
        if (count == size - 2) {
            table[count++] = p; // the rest, separators and all
            break;
        }
        char* bar = strchr(p, '|');
        if (bar)
            *bar = 0;
        if (*p)
            table[count++] = p;
        p = bar ? bar + 1 : nullptr;
    }
    table[count] = nullptr;
    return count;
}

// Returns the index of the first list entry found anywhere inside text, the list ending at a null
// entry; an empty entry matches every text.
int HELPER::FindInList(char const* text, char const* const* list)
{
    if (!text || !list)
        return -1;
    for (int i = 0; list[i]; ++i) {
        if (strstr(text, list[i]))
            return i;
    }
    return -1;
}

std::string HELPER::Replace(std::string const& text, char const* find, char const* replacement)
{
    if (!find || !*find)
        return text;
    std::string out = text;
    std::string const what = find;
    std::string const with = replacement ? replacement : "";
    // The search resumes after the inserted text, so a replacement that contains find is not
    // scanned again: replacing "a" with "aa" in "ab" gives "aab" and stops.
    for (size_t pos = out.find(what); pos != std::string::npos; pos = out.find(what, pos + with.size()))
        out.replace(pos, what.size(), with);
    return out;
}

namespace {

// Appends ch at *position and keeps the buffer terminated. When the buffer is full, the oldest
// characters go first: with size 8, position 7 and drop 3, the first three are dropped, the four
// left move to the front, ch lands at index 4, and the position becomes 5. Drop is held between 1
// and the current fill.
template <class CH>
int FillUpT(CH* buffer, int size, CH ch, int* position, int drop)
{
    // With a buffer smaller than 2 or no position, nothing is written and the current position is
    // returned, or 0 when there is none.
    if (!buffer || !position || size < 2)
        return position ? *position : 0;
    int pos = std::clamp(*position, 0, size - 1);
    if (pos >= size - 1) {
        int n = std::clamp(drop, 1, pos);
        std::memmove(buffer, buffer + n, static_cast<size_t>(pos - n) * sizeof(CH));
        pos -= n;
    }
    buffer[pos++] = ch;
    buffer[pos] = 0;
    *position = pos;
    return pos;
}

} // namespace

int HELPER::FillUp(char* buffer, int size, char ch, int* position, int drop)
{
    return FillUpT(buffer, size, ch, position, drop);
}

int HELPER::FillUpWide(wchar_t* buffer, int size, wchar_t ch, int* position, int drop)
{
    return FillUpT(buffer, size, ch, position, drop);
}

STRING HELPER::StripTilde(char const* text)
{
    std::string out;
    // Every '~' and '&' is removed; a null text gives an empty string.
    for (char const* p = text ? text : ""; *p; ++p) {
        if (*p != '~' && *p != '&')
            out += *p;
    }
    return STRING(out.c_str());
}

WSTRING HELPER::StripTildeWide(wchar_t const* text)
{
    std::wstring out;
    for (wchar_t const* p = text ? text : L""; *p; ++p) {
        if (*p != L'~' && *p != L'&')
            out += *p;
    }
    return WSTRING(out.c_str());
}

// The first line of text becomes the title and the rest the filter, after a CR LF, a lone CR or a
// lone LF. In the filter '|' becomes a newline and ';' becomes '|': "Open\r\nText|*.txt;*.log"
// gives the title "Open" and the filter "Text\n*.txt|*.log". Without a line break the whole text
// is the title and the filter is empty.
void HELPER::ConvertFilenameTitle(char const* text, STRING& title, STRING& filter)
{
    std::string t = text ? text : "";
    size_t br = t.find_first_of("\r\n");
    if (br == std::string::npos) {
        title = t.c_str();
        filter = "";
        return;
    }
    std::string f = t.substr(br + 1);
    if (!f.empty() && t[br] == '\r' && f[0] == '\n')
        f.erase(0, 1);
    std::replace(f.begin(), f.end(), '|', '\n');
    std::replace(f.begin(), f.end(), ';', '|');
    title = t.substr(0, br).c_str();
    filter = f.c_str();
}

STRING HELPER::RelOptsPath(APP& app, char const* file)
{
    // The options folder is OptsPath taken against the working folder, and the file is then made
    // relative to that folder.
    FILENAME options(WORKDIR::GetCurrent().Buf(), app.Settings().data.OptsPath);
    FILENAME name(file ? file : "");
    STRING rel = name.RelPath(options.Buf()).Buf();
    LOGIT("HELPER::RelOptsPath %s -> %s\n", file ? file : "<NULL>", rel.Buf());
    return rel;
}

int HELPER::IsUrlString(STRING const& text)
{
    char const* s = text.Buf();
    char const* colon = strchr(s, ':');
    if (!colon)
        return 0;
    for (char const* p = s; p < colon; ++p) {
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')))
            return 0;
    }
    if (strncmp(colon + 1, "//", 2) != 0)
        return 0;
    // strncmp has just matched two characters, so colon + 3 is still inside the text.
    return strchr(colon + 3, '.') ? 1 : 0;
}

char* HELPER::FindColonForPort(char* text)
{
    if (!text)
        return nullptr;
    // In a bracketed address such as "[::1]:22" the port's colon is the one right after the
    // closing bracket; a bracketed address without it yields null.
    if (text[0] == '[') {
        char* close = strchr(text, ']');
        return close && close[1] == ':' ? close + 1 : nullptr;
    }
    return strchr(text, ':');
}

// Maps a three-state box to the setting: unchecked gives -1, checked gives 1, any other state
// gives 0. AntialiasToCheckbox reverses this, with 0 going back to state 2.
int HELPER::CheckboxToAntialias(int state)
{
    switch (state) {
    case 0:
        return -1;
    case 1:
        return 1;
    default:
        return 0;
    }
}

int HELPER::AntialiasToCheckbox(int setting)
{
    switch (setting) {
    case -1:
        return 0;
    case 1:
        return 1;
    default:
        return 2;
    }
}

void HELPER::Ansi2Oem(char* text, int length)
{
    if (!text)
        return;
    // A negative length means up to the terminator; each byte is replaced in place through the
    // table.
    size_t n = length < 0 ? strlen(text) : static_cast<size_t>(length);
    for (size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>(STRING::AnsiToDos[static_cast<unsigned char>(text[i])]);
}

void HELPER::Oem2Ansi(char* text, int length)
{
    if (!text)
        return;
    size_t n = length < 0 ? strlen(text) : static_cast<size_t>(length);
    for (size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>(STRING::DosToAnsi[static_cast<unsigned char>(text[i])]);
}

COLORREF HELPER::Halftone(COLORREF colour, signed char full)
{
    double h = 0, s = 0, b = 0;
    OSYS::ColorRGBtoHSB(colour, &h, &s, &b);
    COLORREF tint = 0x78A0A0;
    int percent = 10;
    // Very dark colours get the strongest blend, 18 percent; brightness from 0.2 to 0.9 switches
    // to the second tint at 10 percent, and the rest keep the first tint at 10 percent. Without
    // full the percentage halves, 18 to 9 or 10 to 5.
    if (b < 0.1)
        percent = 18;
    else if (b >= 0.2 && b <= 0.9)
        tint = 0x003740;
    if (!full)
        percent /= 2;
    return OSYS::CalcColorBlend(colour, tint, percent);
}

// ---------------------------------------------------------------------------
// Fonts and transparency

COREFONT* HELPER::LoadFontWithFallback(SESSION& session, WINDC& dc, wchar_t* fontString, int size,
                                       signed char* bold, int codePage, signed char skipViewFont)
{
    TARVOAPP::CheckCallerThread("HELPER::LoadFontWithFallback");
    // Tries four candidates in order: the caller's font string, the session screen's font unless
    // skipViewFont is set, the profile's MacDefaultFont, and the default from TERMFONTS. An empty
    // candidate is passed over.
    for (int attempt = 0; attempt < 4; ++attempt) {
        wchar_t spec[256] = {};
        switch (attempt) {
        case 0:
            wcsncpy(spec, fontString ? fontString : L"", 255);
            break;
        case 1:
            if (skipViewFont)
                continue;
            session.Screen.GetFont(spec, 256, nullptr);
            break;
        case 2:
            wcsncpy(spec, session.Settings.data.MacDefaultFont, 127);
            break;
        default:
            TERMFONTS::GetDefaultFont(spec, 256, 11);
            break;
        }
        if (!spec[0])
            continue;
        wchar_t name[128] = {};
        TERMFONTS::GetNameFromFontstr(spec, name, 128);
        int w = 8, h = 14;
        TERMFONTS::GetSizeFromFontstr(spec, &w, &h);
        // Missing or non-positive sizes in the spec fall back to 8 by 14.
        if (w <= 0)
            w = 8;
        if (h <= 0)
            h = 14;
        // Bold is asked for only with the caller's font or the screen's font; later candidates
        // load plain, and *bold is cleared at the end to report that.
        bool const wantBold = attempt < 2 && bold && *bold;
        COREFONT* font = dc.LoadFixedFontW(name, SIZE{w, h}, wantBold, session.Prof.data.AntiAliasing, codePage);
        if (!font)
            continue;
        dc.SelectFont(font);
        wchar_t real[128] = {};
        dc.GetFontnameW(real, 128);
        // The loaded font is kept only when the DC reports the requested name, ignoring case;
        // otherwise it is freed and the next candidate is tried.
        if (wcsicmp(real, name) != 0) {
            dc.DeselectFont(font);
            dc.DestroyFont(font);
            continue;
        }
        // When a fallback won, its spec is written back into the caller's buffer, cut to size - 1
        // characters and terminated.
        if (attempt > 0 && fontString && size > 0) {
            wcsncpy(fontString, spec, static_cast<size_t>(size) - 1);
            fontString[size - 1] = 0;
        }
        if (attempt >= 2 && bold)
            *bold = 0;
        // The font is handed back still selected into dc.
        return font;
    }
    // Null when no candidate loads under the name it asked for.
    return nullptr;
}

void HELPER::SetTransparency(WINDOW& window, CHILDWINDOW& child, int, int percent)
{
    // -1 leaves the window as it is; any percent of 1 or more turns transparency on and 0 turns it
    // off, and the amount itself is not passed on.
    if (percent == -1)
        return;
    window.SetClientAreaTransparency(percent >= 1, false);
    child.Invalidate(nullptr);
}

// ---------------------------------------------------------------------------
// Push functions of data-bound dialogs

void HELPER::PushFnctSelectFile(void* app, CONTROLID id, CONTROLPARENT parent, STRING* parm)
{
    if (!VCHECK(app != nullptr, "app!=NULL", nullptr))
        return;
    APP& a = *static_cast<APP*>(app);
    STRING text = parm ? *parm : STRING();
    // parm holds the start folder, then after a newline the dialog title; each falls back to a
    // fixed text when empty.
    int32_t br = text.Pos("\n");
    STRING start = br >= 0 ? text.Left(br) : text;
    STRING title = br >= 0 ? text.Substr(br + 1) : STRING();
    if (start.IsEmpty())
        start = "%QORFILES%";
    if (title.IsEmpty())
        title = "QOR ";
    CONTROL field(parent, id);
    char buf[261] = {};
    field.GetText(buf, sizeof buf);
    LOGIT("ThreeDotsFile filebuf= %s\n", buf);
    STRING begin;
    // A field text without '<' is resolved against the start folder; otherwise the start folder
    // itself is taken against the working folder.
    if (buf[0] && !strchr(buf, '<')) {
        begin = FILENAME(FILENAME(start.Buf()).Buf(), buf).Buf();
        LOGIT("ThreeDotsFile filebuf expanded= %s\n", begin.Buf());
    } else {
        begin = FILENAME(WORKDIR::GetCurrent().Buf(), FILENAME(start.Buf()).Buf()).Buf();
    }
    STRING chosen = a.AskFilename(title.Buf(), begin.Buf());
    if (chosen.NotEmpty()) {
        // The chosen file goes back into the field in shell-string form; a cancelled dialog leaves
        // the field unchanged.
        STRING shell = FILENAME(chosen.Buf()).AsShellStrings(true);
        field.SetControlText(shell.Buf());
        LOGIT("ThreeDotsFile filebuf as shellstring= %s\n", shell.Buf());
    }
}

void HELPER::PushFnctSelectFolder(void* app, CONTROLID id, CONTROLPARENT parent, STRING* parm)
{
    if (!VCHECK(app != nullptr, "app!=NULL", nullptr))
        return;
    APP& a = *static_cast<APP*>(app);
    // A missing or empty parm starts in the working folder; the field text is joined to the start,
    // and a result that is still relative is made absolute against the working folder.
    STRING start = parm && parm->NotEmpty() ? *parm : WORKDIR::GetCurrent();
    CONTROL field(parent, id);
    char buf[261] = {};
    field.GetText(buf, sizeof buf);
    LOGIT("ThreeDotsDir filebuf= %s\n", buf);
    FILENAME folder(start.Buf());
    if (buf[0])
        folder = FILENAME(start.Buf(), buf);
    LOGIT("ThreeDotsDir filebuf expanded= %s\n", folder.Buf());
    if (!folder.IsAbsPath())
        folder = FILENAME(WORKDIR::GetCurrent().Buf(), folder.Buf());
    STRING chosen = a.AskDirectory("QOR ", folder.Buf());
    if (chosen.NotEmpty()) {
        STRING shell = FILENAME(chosen.Buf()).AsShellStrings(true);
        field.SetControlText(shell.Buf());
        LOGIT("ThreeDotsFile filebuf as shellstring= %s\n", shell.Buf());
    }
}

void HELPER::PushFnctSetSystemColors(void* session, CONTROLID, CONTROLPARENT parent, STRING*)
{
    if (!VCHECK(session != nullptr, "session!=NULL", nullptr))
        return;
    SESSION& s = *static_cast<SESSION*>(session);
    if (APP* app = s.Application()) {
        WINDOW owner(parent);
        app->EditSysColors(owner);
    }
}

void HELPER::PushFnctSessionProfile(void* session, CONTROLID id, CONTROLPARENT parent, STRING* parm)
{
    // parm reports the outcome: empty when nothing was saved, the saved file name, or "<deleted>"
    // when the chosen file has vanished.
    if (parm)
        *parm = "";
    auto* s = dynamic_cast<APPSESSION*>(static_cast<SESSION*>(session));
    if (!VCHECK(s != nullptr, "session!=NULL", nullptr))
        return;
    POPUPBOX list(parent, id);
    if (!VCHECK(list.IsValid(), "list.IsValid()", nullptr))
        return;
    WINDOW const owner(parent);
    STRING const chosen = list.GetSelectedItemText(0);
    STRING const current = OSYS::GetStringFromResource("IDS_DEFAULTASCURRENT");
    FILENAME const own = s->Prof.GetCurrentFilename();
    FILENAME const file = s->Prof.FullName(chosen.Buf());
    LOGIT("HELPER::PushFnctSessionProfile %s\n", chosen.Buf());
    STRING saved;
    // The empty entry, the localized default-as-current entry and the session's own profile file
    // all open the current profile's dialog; if it was saved without a name, the current file name
    // is reported instead.
    if (chosen.IsEmpty() || STRING::STRICMP(chosen.Buf(), current.Buf()) == 0 ||
        strcmp(file.Buf(), own.Buf()) == 0) {
        if (s->ProfileDialog(owner, 0, 0, &saved) && parm)
            *parm = saved.NotEmpty() ? saved : STRING(s->Prof.GetCurrentFilename().Buf());
        return;
    }
    // Any stat failure other than a missing file still goes on to the file dialog.
    struct stat st {};
    if (stat(file.Buf(), &st) != 0 && errno == ENOENT) {
        // Removed since the list was filled: the caller lists the files
        // anew.
        if (APP* app = s->Application())
            app->FileError(file.Buf());
        if (parm)
            *parm = "<deleted>";
        return;
    }
    if (s->ProfileFileDialog(owner, file.Buf(), &saved) && parm)
        *parm = saved;
}

void HELPER::PushFnctDiscardDialog(void*, CONTROLID id, CONTROLPARENT parent, STRING*)
{
    WINDOW holder(parent);
    // The press is passed to the callbacks of the window behind parent when it has them; otherwise
    // nothing happens.
    if (auto* callbacks = dynamic_cast<WINDOWCALLBACKS*>(DARWINDOW::GetThisFromWindowRef(holder.GetWindow())))
        callbacks->OnPushbutton(id);
}

std::string HELPER::RedactLogin(char const* text)
{
    // A null text is redacted as an empty one.
    return dialtext::Redact(text ? text : "");
}

COREFONT* HELPER::LoadButtonFont(int* height)
{
    // A DC without a window, used only to measure the font.
    WINDC dc(nullptr, RECT{}, false);
    COREFONT* font = dc.LoadFont(GetDefaultButtonFont(), 1252);
    if (font) {
        dc.SelectFont(font);
        int w = 0, h = 0, descent = 0;
        dc.GetFontSize(&w, &h, &descent);
        // *height changes only for a positive measured height; a failed load returns null and
        // leaves it alone.
        if (h > 0 && height)
            *height = h;
        dc.DeselectFont(font);
    }
    return font;
}

uint32_t HELPER::OverlayWord(COLORREF colour, int percent)
{
    // A percent of 0 or less means no overlay and yields the 0xFFFFFFFF word that ApplyOverlay
    // passes over. Otherwise alpha = (100 - percent) * 255 / 100 goes in the top byte: 40 percent
    // gives 153.
    if (percent <= 0)
        return 0xFFFFFFFF;
    uint32_t const alpha = static_cast<uint32_t>(static_cast<int>((100 - percent) * 255 / 100.0)) & 0xFF;
    return alpha << 24 | (colour & 0xFFFFFF);
}

COLORREF HELPER::ApplyOverlay(COLORREF base, uint32_t overlay)
{
    if (overlay == 0xFFFFFFFF)
        return base;
    // The percentage is recovered from alpha: the word made from 40 percent gives (255 - 153) /
    // 255 * 100 = 40.
    double const percent = (255.0 - static_cast<double>(overlay >> 24)) / 255.0 * 100.0;
    return OSYS::CalcColorBlend(base, overlay & 0xFFFFFF, percent);
}
