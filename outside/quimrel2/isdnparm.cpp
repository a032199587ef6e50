/*
 * Parses the ISDN device's semicolon-separated parameter string into an ISDNPARM one field at a
 * time, and any field that does not read keeps its standard value. It also builds strings back
 * from that struct: the full parameter, the channel's shorter one and the first own number.
 * StatusText turns channel texts into printable status text, and FailureText builds its failure
 * lines on top of it.
 */
#include "outside/quimrel2/isdnparm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <vector>

namespace quimrel2 {

namespace {

// Splits on every ';' with no quoting or escaping. Because out starts with one element, an empty
// text gives one empty field and "a;;b" gives three, so f[0] always exists in ParseParm.
std::vector<std::string> Fields(std::string const& text)
{
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == ';')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

std::string Trim(std::string s)
{
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    size_t at = 0;
    while (at < s.size() && isspace(static_cast<unsigned char>(s[at])))
        ++at;
    return s.substr(at);
}

} // namespace

ISDNPARM ParseParm(std::string const& text)
{
    ISDNPARM p;
    // Only the first 512 characters are looked at, so fields past that point in a longer string
    // are lost.
    std::vector<std::string> const f = Fields(text.substr(0, 512));
    std::string const controller = Trim(f[0]);
    if (!controller.empty()) {
        size_t digits = 0;
        while (digits < controller.size() && isdigit(static_cast<unsigned char>(controller[digits])))
            ++digits;
        std::string const rest = controller.substr(digits);
        // Reads at most three leading digits: "12F" gives n 12 with rest "F", while "1234" gives 0
        // and so keeps the standard controller.
        int const n = digits && digits <= 3 ? atoi(controller.substr(0, digits).c_str()) : 0;
        // Controller and Tcp are set together only for 1..127 followed by nothing or a single F/f;
        // "5X" leaves both at 1 and false.
        if (n >= 1 && n <= 127 && (rest.empty() || rest == "F" || rest == "f")) {
            p.Controller = n;
            p.Tcp = !rest.empty();
        }
    }
    if (f.size() > 1) {
        // Numbers: digits, "*" and "#", separated by "|".
        std::string numbers;
        // Other characters are dropped instead of rejecting the field, so " 123 / 45" becomes
        // "12345".
        for (char c : f[1]) {
            if (isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || c == '|')
                numbers += c;
        }
        p.OwnNumbers = numbers.substr(0, 255);
    }
    if (f.size() > 2) {
        std::string const type = Trim(f[2]);
        // The match ignores case, but the stored name is the list's own spelling: "data_v120" is
        // kept as "DATA_V120". An unknown type keeps "DATA".
        for (char const* known : kCallTypes) {
            if (stricmp(type.c_str(), known) == 0)
                p.CallType = known;
        }
    }
    if (f.size() > 3) {
        std::string const delay = Trim(f[3]);
        char* end = nullptr;
        long const v = strtol(delay.c_str(), &end, 10);
        // end at the terminator means the whole trimmed field was a number; "5s", "-1" and "4000"
        // each keep the delay at 5.
        if (!delay.empty() && end && !*end && v >= 0 && v <= 3600)
            p.AnswerDelay = static_cast<int>(v);
    }
    if (f.size() > 4) {
        // A host name or address with an optional port.
        std::string const router = Trim(f[4]);
        // A single character outside letters, digits, '.', '-', ':' and brackets rejects the whole
        // address, leaving Router empty.
        bool ok = !router.empty() && router.size() <= 255;
        for (char c : router)
            ok = ok && (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' ||
                        c == ']');
        if (ok)
            p.Router = router;
    }
    return p;
}

std::string FormatParm(ISDNPARM const& p)
{
    // The router field is written only when set, so the standard values format as "1;;DATA;5" and
    // ParseParm reads that back unchanged.
    return std::to_string(p.Controller) + (p.Tcp ? "F" : "") + ";" + p.OwnNumbers + ";" + p.CallType + ";" +
           std::to_string(p.AnswerDelay) + (p.Router.empty() ? "" : ";" + p.Router);
}

std::string ChannelParm(ISDNPARM const& p)
{
    // Controller 2 over TCP with delay 10 gives "2F 10".
    return std::to_string(p.Controller) + (p.Tcp ? "F" : "") + " " + std::to_string(p.AnswerDelay);
}

std::string FirstOwnNumber(ISDNPARM const& p)
{
    // Without a '|', find gives npos and the whole string is taken; an empty list stays empty.
    return p.OwnNumbers.substr(0, p.OwnNumbers.find('|'));
}

std::string StatusText(std::string const& utf8, size_t max)
{
    static struct {
        char const* From;
        char const* To;
    } const letters[] = {
        {"\xC3\xA4", "ae"}, {"\xC3\xB6", "oe"}, {"\xC3\xBC", "ue"}, {"\xC3\x84", "Ae"},
        {"\xC3\x96", "Oe"}, {"\xC3\x9C", "Ue"}, {"\xC3\x9F", "ss"},
    };
    std::string out;
    // The loop stops once out reaches max, but a two-letter replacement can run one past; the
    // resize below cuts that back.
    for (size_t i = 0; i < utf8.size() && out.size() < max;) {
        bool replaced = false;
        for (auto const& l : letters) {
            if (utf8.compare(i, 2, l.From) == 0) {
                out += l.To;
                i += 2;
                replaced = true;
                break;
            }
        }
        if (replaced)
            continue;
        unsigned char const c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A control byte, or a multi-byte sequence not in the table, yields one '?'. The
        // continuation bytes (10xxxxxx) after its lead byte are skipped so the sequence counts
        // once.
        out += '?';
        // A UTF-8 sequence is one character.
        ++i;
        while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80)
            ++i;
    }
    if (out.size() > max)
        out.resize(max);
    // Trailing spaces are removed after the truncation, so a cut never leaves a line ending in
    // blanks.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string FailureText(int code, std::string const& text, int errorClass)
{
    std::string t = StatusText(text);
    if (t.empty()) {
        char hex[32];
        // Only the low 16 bits are shown: code 0x3301 with no text gives "error 0x3301".
        snprintf(hex, sizeof hex, "error 0x%04x", static_cast<unsigned>(code) & 0xFFFF);
        t = hex;
    }
    return errorClass == 400 ? "BUSY: " + t : t;
}

} // namespace quimrel2
