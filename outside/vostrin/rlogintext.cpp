#include "outside/vostrin/rlogintext.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

namespace vostrin {

namespace {

constexpr size_t kMaxText = 255;

std::string Trim(std::string const& s)
{
    size_t const first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A port number or a TCP service name; 0 when it is neither.
int PortNumber(std::string const& text)
{
    if (text.empty() || text.size() > 32)
        return 0;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long const n = strtol(text.c_str(), nullptr, 10);
        return n >= 1 && n <= 65535 ? static_cast<int>(n) : 0;
    }
    servent result;
    servent* found = nullptr;
    char buf[1024];
    if (getservbyname_r(text.c_str(), "tcp", &result, buf, sizeof buf, &found) != 0 || !found)
        return 0;
    return ntohs(static_cast<uint16_t>(found->s_port));
}

bool Printable(std::string const& text, char const* alsoRefused)
{
    for (char c : text) {
        unsigned char const u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || strchr(alsoRefused, c))
            return false;
    }
    return true;
}

} // namespace

PARMS ParseParms(std::string const& options)
{
    PARMS p;
    size_t const bar = options.find('|');
    std::string const port = Trim(options.substr(0, std::min(bar, options.size())));
    long const n = port.size() <= 5 ? strtol(port.c_str(), nullptr, 10) : 0;
    p.Port = n >= 1 && n <= 65535 ? static_cast<int>(n) : 0;
    if (bar != std::string::npos)
        p.TerminalType = Trim(options.substr(bar + 1, 40));
    return p;
}

std::string FormatParms(PARMS const& parms)
{
    return (parms.Port > 0 ? std::to_string(parms.Port) : std::string()) + "|" + parms.TerminalType;
}

bool ParseCallinfo(char const* text, std::string* user)
{
    if (!text || strncmp(text, "CALLINFO", 8) != 0 || (text[8] != '|' && text[8] != '\0'))
        return false;
    std::string name = text[8] ? std::string(text + 9, strnlen(text + 9, kMaxText)) : std::string();
    name = Trim(name.substr(0, name.find('|')));
    if (user)
        *user = name;
    return true;
}

bool ParseTarget(char const* text, TARGET* out, std::string* reason)
{
    auto fail = [&](char const* why) {
        if (reason)
            *reason = why;
        return false;
    };
    TARGET target;
    std::string t = text ? std::string(text, strnlen(text, 1024)) : std::string();
    t = Trim(t.substr(0, t.find('\t')));
    if (t.size() > kMaxText)
        return fail("the target is too long");
    if (size_t const at = t.rfind('@'); at != std::string::npos) {
        target.User = t.substr(0, at);
        t.erase(0, at + 1);
        if (target.User.empty())
            return fail("no user name before \"@\"");
        if (!Printable(target.User, ""))
            return fail("the user name holds blanks or control characters");
    }
    std::string host = t, port;
    if (!t.empty() && t[0] == '[') {
        size_t const close = t.find(']');
        if (close == std::string::npos)
            return fail("no \"]\" after the address");
        host = t.substr(1, close - 1);
        std::string const rest = Trim(t.substr(close + 1));
        if (!rest.empty() && rest[0] != ':')
            return fail("text after the address");
        port = rest.empty() ? std::string() : Trim(rest.substr(1));
    } else if (size_t const blank = t.find(' '); blank != std::string::npos) {
        host = t.substr(0, blank);
        port = Trim(t.substr(blank + 1));
    } else if (std::count(t.begin(), t.end(), ':') == 1) {
        // One colon: a port; two or more: a bare IPv6 address.
        size_t const colon = t.find(':');
        host = t.substr(0, colon);
        port = t.substr(colon + 1);
    }
    if (host.empty())
        return fail("no host given");
    if (host[0] == '-' || !Printable(host, "/[]@"))
        return fail("the host name holds characters no host has");
    if (!port.empty()) {
        target.Port = PortNumber(port);
        if (!target.Port)
            return fail("no such port");
    }
    target.Host = host;
    if (out)
        *out = std::move(target);
    return true;
}

std::string Destination(TARGET const& target, int port)
{
    bool const v6 = target.Host.find(':') != std::string::npos;
    return (v6 ? "[" + target.Host + "]" : target.Host) + ":" + std::to_string(port);
}

} // namespace vostrin
