/*
 * Watches the characters arriving from the line and the keys the user types, on behalf of a
 * WATCHHOST that supplies the settings and carries out the actions. Arriving characters are
 * appended to the Received history, whose tail CheckAutoReply compares with each entry's trigger
 * and, on a match, asks the host to send that entry's reply. Typed keys build up Typed, in which
 * CheckKeyInput finds an abbreviation that has just ended and has the host type its expansion in
 * its place. Arriving bytes also fill a token window that CheckSnippets sorts into kinds with
 * SnippetRule, saving matches to a SNIPPETSWIN that ShowSnippets creates or destroys. Trigger
 * texts are cached and change only on a call made with rebuild set.
 */
#include "program/screen/watch.h"

#include "program/screen/snippetswin.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

constexpr int kCR = 13;
constexpr int kLF = 10;

// ASCII letters, plus the Latin-1 letters from 0xC0 to 0xFF without the two symbols 0xD7 and 0xF7,
// and the three letter signs below that range.
bool IsLetter(unsigned c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    if (c >= 0xC0 && c <= 0xFF)
        return c != 0xD7 && c != 0xF7;
    return c == 0xAA || c == 0xB5 || c == 0xBA;
}

bool IsDigit(unsigned c)
{
    return c >= '0' && c <= '9';
}

// A letter or digit below 256: such a character before a candidate is no
// word boundary, and one typed cannot end an abbreviation.
bool IsWordChar(wchar_t c)
{
    auto const u = static_cast<unsigned>(c);
    return u < 256 && (IsLetter(u) || IsDigit(u));
}

bool StartsWithLetter(std::string_view s)
{
    return !s.empty() && IsLetter(static_cast<unsigned char>(s[0]));
}

// Reads a run of digits at `pos` ("%d" without a sign: the scanner's tokens
// hold none). The value saturates; false when there is no digit.
bool ReadNumber(std::string_view s, size_t& pos, long long* value)
{
    size_t const start = pos;
    long long v = 0;
    while (pos < s.size() && IsDigit(static_cast<unsigned char>(s[pos]))) {
        if (v < 1000000000000LL)
            v = v * 10 + (s[pos] - '0');
        ++pos;
    }
    *value = v;
    return pos > start;
}

bool ReadChar(std::string_view s, size_t& pos, char c)
{
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

// Only `s` is lowercased, so `prefix` must already be lowercase.
bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i])
            return false;
    }
    return true;
}

// An underscore is counted as a letter.
struct COUNTS {
    int Letters = 0, Digits = 0, Commas = 0, Dashes = 0, Dots = 0, Slashes = 0, Colons = 0, Ats = 0;
};

// Counts a token's characters; false when it holds one the scanner does
// not take into a token.
bool Count(std::string_view token, COUNTS& n)
{
    for (char ch : token) {
        auto const c = static_cast<unsigned char>(ch);
        if (IsLetter(c) || c == '_')
            ++n.Letters;
        else if (IsDigit(c))
            ++n.Digits;
        else if (c == ',')
            ++n.Commas;
        else if (c == '-')
            ++n.Dashes;
        else if (c == '.')
            ++n.Dots;
        else if (c == '/')
            ++n.Slashes;
        else if (c == ':')
            ++n.Colons;
        else if (c == '@')
            ++n.Ats;
        else
            return false;
    }
    return true;
}

// Takes the same characters that Count accepts.
bool IsTokenChar(unsigned char c)
{
    return IsLetter(c) || c == '_' || IsDigit(c) || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' ||
           c == '@';
}

// "%d,%d": the first number 10000..999999, the second above 9.
bool Rule1(std::string_view t)
{
    size_t pos = 0;
    long long a = 0, b = 0;
    return ReadNumber(t, pos, &a) && ReadChar(t, pos, ',') && ReadNumber(t, pos, &b) && a >= 10000 &&
           a <= 999999 && b > 9;
}

// "%d:%d/%d".
bool Rule2(std::string_view t)
{
    size_t pos = 0;
    long long v = 0;
    return ReadNumber(t, pos, &v) && ReadChar(t, pos, ':') && ReadNumber(t, pos, &v) && ReadChar(t, pos, '/') &&
           ReadNumber(t, pos, &v);
}

// "%[^.].%s": a name of at least 4 characters and an ending of 1..3, both
// starting with a letter.
bool Rule3(std::string_view t)
{
    size_t const dot = t.find('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string_view const name = t.substr(0, dot), rest = t.substr(dot + 1);
    return name.size() >= 4 && !rest.empty() && rest.size() <= 3 && StartsWithLetter(name) && StartsWithLetter(rest);
}

// "%[^@]@%[^.].%s": a user of 3..16 characters, a domain of at least 3 and
// an ending of at least 2, domain and ending starting with a letter.
bool Rule6(std::string_view t)
{
    size_t const at = t.find('@');
    if (at == std::string_view::npos || at == 0)
        return false;
    std::string_view const user = t.substr(0, at), after = t.substr(at + 1);
    size_t const dot = after.find('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string_view const domain = after.substr(0, dot), rest = after.substr(dot + 1);
    return user.size() >= 3 && user.size() <= 16 && domain.size() >= 3 && rest.size() >= 2 &&
           StartsWithLetter(domain) && StartsWithLetter(rest);
}

} // namespace

// Default expansion: leaves the text unchanged and returns its length, at most `size`.
int WATCHHOST::WatchExpand(wchar_t* text, int size)
{
    return text ? static_cast<int>(wcsnlen(text, static_cast<size_t>(size))) : 0;
}

WATCH::WATCH(WATCHHOST& host) : Host(host) {}

WATCH::~WATCH() = default;

// An entry counts when the first character of its trigger or its abbreviation is not zero.
bool WATCH::Active()
{
    if (Host.WatchSnippetsMode() != 0)
        return true;
    for (int i = 0; i < ENTRIES; ++i)
        if (Host.WatchTrigger(i)[0] || Host.WatchAbbreviation(i)[0])
            return true;
    return false;
}

// A CR straight after another CR is dropped, so a CR LF pair that reaches here as two CRs counts
// once. Returns 1 when a trigger fired. Snippets are still checked while the host is busy.
int WATCH::CheckSerInput(int c, bool rebuild)
{
    if (c == kCR && LastReceived == kCR)
        return 0;
    LastReceived = c;
    Received.AddValueWide(static_cast<wchar_t>(c));
    int hit = 0;
    if (!Host.WatchBusy())
        hit = CheckAutoReply(Received.Text(), Received.Position(), rebuild);
    CheckSnippets(static_cast<unsigned char>(c & 0xFF));
    return hit;
}

// Marks each trigger's last character below 256 in a 256-bit set of four 64-bit words, e.g. '>'
// (62) sets bit 62 of stops[0] and 'a' (97) sets bit 33 of stops[1]. Bits are only ORed in, never
// cleared. Nothing is marked while the host is busy.
void WATCH::RunStops(uint64_t stops[4])
{
    if (Host.WatchBusy())
        return;
    for (wchar_t const end : TriggerEnds) {
        if (end >= 0 && end < 256)
            stops[end >> 6] |= uint64_t{1} << (end & 63);
    }
}

void WATCH::TakeRun(unsigned char const* text, int n)
{
    // What CheckSerInput keeps of the run: each line end as a CR, none
    // right after another CR, the rest as it is; gathered and kept a
    // buffer's worth at a time.
    unsigned char kept[2048];
    int k = 0;
    // LastReceived takes the last kept byte, so that the next call, or CheckSerInput, can tell
    // whether a CR came just before.
    auto flush = [&] {
        if (k == 0)
            return;
        LastReceived = kept[k - 1];
        Received.AddBytesWide(kept, k);
        if (Host.WatchSnippetsMode() != 0) {
            for (int j = 0; j < k; ++j)
                CheckSnippets(kept[j]);
        }
        k = 0;
    };
    int crAt = -1; // the next CR from i on (n: none), looked for again once passed
    // Example: "a\r\nb" keeps "a\rb": the CR is kept, and the LF that follows it is dropped
    // because the byte kept last is a CR.
    for (int i = 0; i < n;) {
        if (crAt < i) {
            void const* const cr = memchr(text + i, kCR, static_cast<size_t>(n - i));
            crAt = cr ? static_cast<int>(static_cast<unsigned char const*>(cr) - text) : n;
        }
        int end = crAt;
        // The LF search covers only the part before the next CR, so each pass stops at whichever
        // line end comes first.
        if (void const* const lf = memchr(text + i, kLF, static_cast<size_t>(end - i)))
            end = static_cast<int>(static_cast<unsigned char const*>(lf) - text);
        while (i < end) {
            int const take = std::min(end - i, static_cast<int>(sizeof kept) - k);
            memcpy(kept + k, text + i, static_cast<size_t>(take));
            k += take;
            i += take;
            if (k == static_cast<int>(sizeof kept))
                flush();
        }
        // `end` is a line end character here; it is written as a CR unless one was kept just
        // before.
        if (end < n) {
            if ((k > 0 ? kept[k - 1] : LastReceived) != kCR) {
                kept[k++] = kCR;
                if (k == static_cast<int>(sizeof kept))
                    flush();
            }
            i = end + 1;
        }
    }
    flush();
}

// A rebuild reads at most 32 characters of each trigger, lets the host expand them in place, and
// clamps the length to 0..TRIGGERMAX. It also records each distinct last character in TriggerEnds.
// Without a rebuild, the call returns at once unless the newest character ends some trigger. The
// first matching entry, in index order, wins. Received is cleared so that the same tail cannot
// fire again.
int WATCH::CheckAutoReply(wchar_t const* history, int count, bool rebuild)
{
    if (count <= 0)
        return 0;
    if (rebuild) {
        TriggerEnds.clear();
        for (int i = 0; i < ENTRIES; ++i) {
            TriggerLength[i] = 0;
            wchar_t const* const entry = Host.WatchTrigger(i);
            size_t const length = wcsnlen(entry, 32);
            if (length == 0)
                continue;
            wchar_t* const text = TriggerText[i];
            wmemset(text, L'\0', TRIGGERMAX + 1);
            wmemcpy(text, entry, length);
            int n = Host.WatchExpand(text, TRIGGERMAX + 1);
            n = n < 0 ? 0 : n > TRIGGERMAX ? TRIGGERMAX : n;
            TriggerLength[i] = n;
            if (n > 0 && TriggerEnds.find(text[n - 1]) == std::wstring::npos)
                TriggerEnds.push_back(text[n - 1]);
        }
    } else if (TriggerEnds.find(history[count - 1]) == std::wstring::npos) {
        return 0;
    }
    for (int i = 0; i < ENTRIES; ++i) {
        int const n = TriggerLength[i];
        if (n == 0 || n > count || wmemcmp(history + count - n, TriggerText[i], static_cast<size_t>(n)) != 0)
            continue;
        Host.WatchReply(i);
        Received.Clear();
        return 1;
    }
    return 0;
}

// Expanding blocks re-entry while the expansion is being sent. Returns true only when the
// character just typed belongs to the abbreviation and has been replaced. Returns false when it is
// a separate terminator that still has to go out.
bool WATCH::CheckKeyInput(wchar_t c)
{
    if (Expanding || Host.WatchBusy())
        return false;
    Typed.AddValueWide(c);
    if (IsWordChar(c))
        return false;
    Expanding = true;
    wchar_t const* const typed = Typed.Text();
    int const count = Typed.Position();
    for (int i = 0; i < ENTRIES; ++i) {
        wchar_t const* const abbreviation = Host.WatchAbbreviation(i);
        int const length = static_cast<int>(wcsnlen(abbreviation, 32));
        if (length < 1 || length > count)
            continue;
        // An abbreviation ending in a letter or digit is ended by the
        // character just typed; any other includes it.
        bool const terminatorApart = count > length && IsWordChar(abbreviation[length - 1]);
        int const start = terminatorApart ? count - 1 - length : count - length;
        // A letter or digit before the abbreviation means it sits inside a word, e.g. "abtw " does
        // not expand "btw".
        if (start > 0 && IsWordChar(typed[start - 1]))
            continue;
        if (wmemcmp(typed + start, abbreviation, static_cast<size_t>(length)) != 0)
            continue;
        // Example: abbreviation "btw", expansion "by the way", typed "x btw ": typedPart is 3 and
        // `same` is 1, so two erase keys remove "tw" and "y the way" is sent.
        int const typedPart = terminatorApart ? length : length - 1;
        wchar_t const* const expansion = Host.WatchExpansion(i);
        int same = 0;
        while (same < typedPart && expansion[same] && expansion[same] == abbreviation[same])
            ++same;
        // The erase key is DEL (127) or backspace (8), as the host chooses.
        wchar_t const erase = Host.WatchDeleteWithDel() ? 127 : 8;
        for (int k = same; k < typedPart; ++k)
            Host.WatchFeedKey(erase);
        Host.WatchDoString(expansion + same);
        Expanding = false;
        return !terminatorApart;
    }
    Expanding = false;
    return false;
}

void WATCH::CheckSnippets(unsigned char byte)
{
    if (Host.WatchSnippetsMode() == 0)
        return;
    // Bytes the host takes as part of a sequence, tracked in SequenceState, never enter the token
    // window.
    if (Host.WatchIsSequence(&SequenceState, static_cast<char>(byte)))
        return;
    // When Token is full, the oldest byte is dropped so that the window keeps the most recent
    // TOKENMAX bytes.
    if (TokenCount == TOKENMAX) {
        std::memmove(Token, Token + 1, TOKENMAX - 1);
        --TokenCount;
    }
    Token[TokenCount++] = static_cast<char>(byte);
    Token[TokenCount] = '\0';
    // A token ends at a space, tab, CR or ']'. The token is the run of token characters just
    // before that byte, and it may be empty.
    if (byte != ' ' && byte != '\t' && byte != kCR && byte != ']')
        return;
    int start = TokenCount - 1;
    while (start > 0 && IsTokenChar(static_cast<unsigned char>(Token[start - 1])))
        --start;
    std::string_view const token(Token + start, static_cast<size_t>(TokenCount - 1 - start));
    int const rule = SnippetRule(token);
    if (rule == 0)
        return;
    if (rule == 3)
        HostName.assign(token.substr(0, HOSTNAMEMAX));
    SaveSnip(token.data(), static_cast<int>(token.size()));
}

int WATCH::SnippetRule(std::string_view t)
{
    COUNTS n;
    if (!Count(t, n))
        return 0;
    int const letters = n.Letters, digits = n.Digits;
    if (letters == 0 && digits >= 8 && n.Commas == 1 && n.Dots == 0 && n.Colons == 0 && n.Ats == 0 &&
        n.Slashes == 0 && n.Dashes == 0)
        return Rule1(t) ? 1 : 0;
    if (letters == 0 && digits > 4 && n.Commas == 0 && n.Dashes == 0 && n.Ats == 0 && n.Colons >= 1 &&
        n.Slashes >= 1)
        return Rule2(t) ? 2 : 0;
    if (letters > 3 && letters + digits > 6 && n.Commas == 0 && n.Dots == 1 && n.Colons == 0 && n.Slashes == 0 &&
        n.Ats == 0 && n.Dashes == 0)
        return Rule3(t) ? 3 : 0;
    if (letters == 0 && digits >= 4 && n.Commas == 0 && n.Dots == 3 && n.Colons == 0 && n.Ats == 0 &&
        n.Slashes == 0)
        return 4;
    if (letters > 3 && letters + digits >= 7 && n.Commas == 0 && n.Dots >= 2 && n.Colons == 0 && n.Slashes == 0 &&
        n.Ats == 0)
        return t.find("..") == std::string_view::npos ? 5 : 0;
    if (letters > 0 && n.Commas == 0 && n.Slashes == 0 && n.Colons == 0 && n.Ats == 1 && n.Dots >= 1)
        return Rule6(t) ? 6 : 0;
    return StartsWithNoCase(t, "http://") || StartsWithNoCase(t, "www.") ? 7 : 0;
}

// Mode 0 destroys the window. Any other mode creates it if needed. Only mode 1 passes true to Show
// and returns focus to the terminal.
void WATCH::ShowSnippets(int mode)
{
    Mode = mode;
    if (mode != 0 && !Window)
        Window = std::make_unique<SNIPPETSWIN>(Host);
    else if (mode == 0)
        Window.reset();
    if (!Window)
        return;
    Window->Show(mode == 1);
    if (mode == 1)
        Host.WatchFocusTerminal();
}

// Snippets are dropped while no window exists.
void WATCH::SaveSnip(char const* text, int length)
{
    if (Window && text && length > 0)
        Window->SaveSnippet(text, length);
}
