/*
 * Free string helpers for dialling, with no state of their own except IemsiCrc's table, which is
 * built once on first use. ParseConnectString splits a connect string and escapes its login fields
 * with LoginField, the same escaping QuickConnectLogin applies and LoginFieldDecode reverses.
 * JoinHostPort and QuickConnectHost build a network target from a host and a port, using
 * FindColonForPort. Redact masks the password in such strings before they are logged. IemsiPacket
 * assembles a login packet from IemsiField-escaped fields and IemsiCrc, and the remaining
 * functions format calls-log lines and failure reasons.
 */
#include "program/session/dialtext.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace dialtext {

std::string ExpandMacros(std::string const& text, char const (*macros)[64], size_t max, bool* overflow)
{
    std::string out;
    bool cut = false;
    // add cuts the first piece that would pass max down to what still fits and sets cut, which
    // ends the loop. Example: max 5, text "abc$0" and macro 0 "defg" give "abcde" with overflow
    // true.
    auto add = [&](std::string const& piece) {
        if (out.size() + piece.size() > max) {
            out.append(piece, 0, max - out.size());
            cut = true;
        } else {
            out += piece;
        }
    };
    for (size_t i = 0; i < text.size() && !cut; ++i) {
        char c = text[i];
        // A '$' at the very end of the text is kept as a plain character, because there is nothing
        // after it to expand.
        if (c != '$' || i + 1 == text.size()) {
            add(std::string(1, c));
            continue;
        }
        char n = text[++i];
        if (n >= '0' && n <= '4')
            add(macros ? std::string(macros[n - '0'], strnlen(macros[n - '0'], 64)) : std::string());
        else if (n >= '5' && n <= '9')
            continue;
        else
            add(std::string(1, n));
    }
    if (overflow)
        *overflow = cut;
    return out;
}

CONNECTSTRING ParseConnectString(char const* text, std::function<int(std::string const&)> const& lookup)
{
    CONNECTSTRING r;
    // Only the first 256 bytes of the text count, and a null text parses as empty.
    std::string t = text ? std::string(text, strnlen(text, 256)) : std::string();
    size_t colon = t.find(':');
    // "name:" counts as a device only when lookup knows the name. So "host:22" keeps its colon,
    // while "x:user@host" becomes "x!user@host" when lookup knows x.
    if (colon != std::string::npos && colon > 0 && lookup(t.substr(0, colon)) != -1)
        t[colon] = '!';
    // Everything before the first '!' is the device name even when lookup returns -1 for it.
    // HasDevice is then still set, with Device -1.
    size_t bang = t.find('!');
    std::string rest = t;
    if (bang != std::string::npos) {
        r.HasDevice = true;
        r.DeviceName = t.substr(0, bang);
        r.Device = lookup(r.DeviceName);
        rest = t.substr(bang + 1);
    }
    // The first '@' ends the login, so a target that holds '@' keeps it. A literal '@' inside the
    // login has to be written ^(40).
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        std::string login = rest.substr(0, at);
        rest.erase(0, at + 1);
        // "?" asks the user (the device's own prompts): no login given.
        if (login == "?")
            login.clear();
        if (login.empty()) {
            r.Target = rest;
            return r;
        }
        // user:password:keyfile -> user|password|keyfile; each field
        // escaped for the device after its codes are decoded.
        std::string fields[3];
        int n = 0;
        // The login splits at ':' into up to three fields, and the third (key file) takes the
        // rest, colons included. n ends as the number of fields found: "bob:pw" gives n=2.
        for (size_t from = 0; n < 3; ++n) {
            size_t sep = n < 2 ? login.find(':', from) : std::string::npos;
            fields[n] = login.substr(from, sep == std::string::npos ? std::string::npos : sep - from);
            if (sep == std::string::npos) {
                ++n;
                break;
            }
            from = sep + 1;
        }
        // The caret codes stand for characters that would otherwise split the connect string.
        // strnicmp matches them without regard to case.
        static char const* const codes[][2] = {{"^(40)", "@"}, {"^(3A)", ":"}, {"^(21)", "!"}, {"^(20)", " "},
                                                {"^(7C)", "|"}};
        for (int i = 0; i < n; ++i) {
            std::string decoded;
            for (size_t k = 0; k < fields[i].size();) {
                bool coded = false;
                for (auto const& c : codes) {
                    if (strnicmp(fields[i].c_str() + k, c[0], 5) == 0) {
                        decoded += c[1];
                        k += 5;
                        coded = true;
                        break;
                    }
                }
                if (!coded)
                    decoded += fields[i][k++];
            }
            // Login gets the escaped field, while User, Password and KeyFile get the decoded one.
            // A lone user still gets a trailing '|': "bob@h" gives Login "bob|".
            r.Login += (i ? "|" : "") + LoginField(decoded);
            (i == 0 ? r.User : i == 1 ? r.Password : r.KeyFile) = decoded;
        }
        if (n == 1)
            r.Login += "|";
    }
    r.Target = rest;
    return r;
}

std::string LoginField(std::string const& text)
{
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '|')
            out += "%7C";
        else
            out += c;
    }
    return out;
}

std::string LoginFieldDecode(std::string const& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only "%25" and "%7C" decode, in any case. Any other '%' stays as it is, so decoding
        // LoginField's output gives back its input.
        if (text[i] == '%' && text.size() - i >= 3) {
            if (strnicmp(text.c_str() + i, "%25", 3) == 0) {
                out += '%';
                i += 2;
                continue;
            }
            if (strnicmp(text.c_str() + i, "%7C", 3) == 0) {
                out += '|';
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string JoinHostPort(std::string const& hostText, std::string const& portText)
{
    auto trim = [](std::string const& s) {
        size_t const from = s.find_first_not_of(" \t");
        if (from == std::string::npos)
            return std::string();
        return s.substr(from, s.find_last_not_of(" \t") - from + 1);
    };
    std::string const text = trim(hostText);
    std::string host = text;
    std::string port = trim(portText);
    if (!text.empty() && text[0] == '[') {
        size_t const close = text.find(']');
        if (close == std::string::npos)
            return port.empty() ? text : text + ":" + port;
        std::string const rest = text.substr(close + 1);
        // Text after ']' that is not a port, as in "[::1]x", is returned untouched.
        if (!rest.empty() && rest[0] != ':')
            return text;
        host = text.substr(1, close - 1);
        if (port.empty() && !rest.empty())
            port = trim(rest.substr(1));
    } else if (size_t const colon = FindColonForPort(text); colon != std::string::npos) {
        host = text.substr(0, colon);
        if (port.empty())
            port = trim(text.substr(colon + 1));
    }
    if (port.empty())
        return host;
    // A host that still holds a ':' is taken as IPv6 and bracketed: "::1" with port "22" gives
    // "[::1]:22". Without a port, "::1" stays bare.
    bool const v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + port;
}

bool QuickConnectHost(std::string& host, std::string const& port, int device, size_t max)
{
    // Other devices keep the host exactly as given; only its length is checked.
    if (device != 3 && device != 8 && device != 9 && device != 10)
        return host.size() <= max;
    std::string const out = JoinHostPort(host, port);
    if (out.size() > max)
        return false;
    host = out;
    return true;
}

std::string QuickConnectLogin(std::string const& user, std::string const& password, bool globalKey,
                              std::string const& keyFile)
{
    auto trim = [](std::string const& s) {
        size_t const from = s.find_first_not_of(" \t");
        if (from == std::string::npos)
            return std::string();
        return s.substr(from, s.find_last_not_of(" \t") - from + 1);
    };
    // The key file is escaped but not trimmed, and a leading '*' marks the global key. Example:
    // ("bob", "pw", true, "") gives "bob|pw|*".
    return LoginField(trim(user)) + "|" + LoginField(trim(password)) + "|" + (globalKey ? "*" : "") +
           LoginField(keyFile);
}

std::string Redact(std::string const& text)
{
    std::string t = text;
    size_t start = std::string::npos;
    size_t bang = t.find('!');
    // The first head in the text counts (a password may hold another).
    size_t first = std::string::npos;
    for (char const* head : {"/SSH:", "-SSH:", "SSH:"}) {
        char const* found = strcasestr(t.c_str(), head);
        size_t const at = found ? static_cast<size_t>(found - t.c_str()) : std::string::npos;
        // npos is the largest size_t, so a head that is absent never wins the comparison. A head
        // after the '!' belongs to the target or the password and is ignored.
        if (at < first && (bang == std::string::npos || at < bang)) {
            first = at;
            start = at + strlen(head);
        }
    }
    if (start == std::string::npos && bang != std::string::npos)
        start = bang + 1;
    if (start == std::string::npos) {
        // "user:password@host" without a device.
        start = 0;
    }
    // The password runs from the first ':' after start up to the next ':' (a key file follows) or
    // the '@'. So "x!bob:pw@h" gives "x!bob:****@h" and "bob:pw:key@h" gives "bob:****:key@h".
    // Without an '@', or without a ':' before it, the text comes back unchanged.
    size_t at = t.find('@', start);
    if (at == std::string::npos)
        return t;
    size_t colon = t.find(':', start);
    if (colon == std::string::npos || colon > at)
        return t;
    size_t end = std::min(at, t.find(':', colon + 1));
    return t.substr(0, colon + 1) + "****" + t.substr(end);
}

size_t FindColonForPort(std::string const& host)
{
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':')
            return close + 1;
        return std::string::npos;
    }
    // Two or more colons mean a bare IPv6 address, which cannot carry a port. "host:22" gives 4,
    // while "::1" gives npos.
    size_t first = host.find(':');
    if (first == std::string::npos || host.find(':', first + 1) != std::string::npos)
        return std::string::npos;
    return first;
}

uint32_t IemsiCrc(std::string const& data)
{
    static uint32_t table[256];
    // The table is filled by the initializer of a function-local static. C++ runs that initializer
    // once, even when several threads call at the same time.
    static bool made = [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)made;
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data)
        crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::string IemsiField(std::string const& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E || c == '{' || c == '}' || c == ']' || c == '\\') {
            char hex[4];
            // Three characters plus the terminator fill hex exactly.
            snprintf(hex, sizeof hex, "\\%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string IemsiPacket(std::string const& user, std::string const& password, char const* terminal, int rows,
                        int cols, int requestBits)
{
    static char const* const requests[] = {"NEWS", "MAIL", "FILE", "HOT", "CLR", "HUSH", "MORE", "FSED"};
    std::string list;
    // Bit i of requestBits adds requests[i]. Example: bits 0 and 2 give "NEWS,FILE".
    for (int i = 0; i < 8; ++i) {
        if (requestBits & (1 << i))
            list += (list.empty() ? "" : ",") + std::string(requests[i]);
    }
    char term[64];
    // snprintf cuts the terminal field at 63 bytes.
    snprintf(term, sizeof term, "%s,%d,%d,0", terminal, rows, cols);
    std::string data = "{" + IemsiField(user) + "}{N/A}{Somewhere}{N/A}{N/A}{" + IemsiField(password) + "}{0}{" +
                       term + "}{ZMO}{TAB,ASCII8}{" + list + "}{QOR,6.44}{}";
    char head[16];
    // The length is the data's size as four hex digits, of which only the low 16 bits are kept.
    // The CRC covers this head and the data, but not the leading "**".
    snprintf(head, sizeof head, "EMSI_ICI%04X", static_cast<unsigned>(data.size() & 0xFFFF));
    std::string body = head + data;
    char crc[16];
    snprintf(crc, sizeof crc, "%08X", IemsiCrc(body));
    return "**" + body + crc + "\r";
}

std::string CallsLogLine(CALLTIME const& t, char const* mark, std::string const& text)
{
    char buf[512];
    // Lines longer than 511 bytes are cut, which drops the final newline. %02d only pads, so a
    // four-digit year prints whole.
    snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d  %s: %s\n", t.Day, t.Month, t.Year, t.Hour, t.Minute,
             t.Second, mark, text.c_str());
    return buf;
}

std::string CallsLogEnd(CALLTIME const& t, int hours, int minutes, int seconds)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d  C-: %02d:%02d:%02d\n\n", t.Day, t.Month, t.Year, t.Hour,
             t.Minute, t.Second, hours, minutes, seconds);
    return buf;
}

std::string CleanReason(std::string const& text)
{
    std::string out;
    // Only the first 1024 bytes are looked at. Tabs become blanks, other control bytes and DEL are
    // dropped, and bytes from 0x80 up are kept.
    for (unsigned char c : text.substr(0, 1024)) {
        if (c == '\t')
            out += ' ';
        else if (c >= 0x20 && c != 0x7F)
            out += static_cast<char>(c);
    }
    auto trim = [&out] {
        size_t const first = out.find_first_not_of(' ');
        out = first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of(' ') - first + 1);
    };
    trim();
    // A bracketed tag is removed only when its "] " ends within the first 16 characters. Example:
    // "[SSH] FAIL: timeout" loses the tag, then the prefix, and the second trim leaves "timeout".
    if (!out.empty() && out[0] == '[') {
        size_t const close = out.find("] ");
        if (close != std::string::npos && close < 16)
            out.erase(0, close + 2);
    }
    for (char const* head : {"FAILED:", "FAIL:"}) {
        // Prefixes are matched case-sensitively, and at most one of them is removed.
        if (out.compare(0, strlen(head), head) == 0) {
            out.erase(0, strlen(head));
            break;
        }
    }
    trim();
    if (out.size() > 200)
        out.resize(200);
    return out;
}

} // namespace dialtext
