#include "outside/devicegate/devicetext.h"

#include "velmot/channels/tcphelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

namespace {

// The longest target taken.
constexpr size_t kMaxTarget = 255;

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

std::string PrintableText(std::string_view text, size_t max)
{
    std::string out;
    for (char c : text) {
        if (out.size() >= max)
            break;
        unsigned char const u = static_cast<unsigned char>(c);
        out += u >= 0x20 && u < 0x7F ? c : '?';
    }
    size_t const first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string CallFailureText(int channelError, std::string const& detail, std::string const& channelText,
                            std::string const& host, int port)
{
    // A refusal comes as "no response" with the system's own text as the
    // detail.
    char buf[128];
    if (channelError != TCPERR_NORESPONSE || detail != strerror_r(ECONNREFUSED, buf, sizeof buf))
        return channelText;
    std::string const where = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return "connection refused by " + where + " port " + std::to_string(port);
}

std::string TrimBlanks(std::string const& text)
{
    size_t const first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int TcpPortNumber(std::string const& text)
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

bool ParseConnectTarget(char const* text, bool withUser, CONNECTTARGET* out, std::string* reason)
{
    auto fail = [&](char const* why) {
        if (reason)
            *reason = why;
        return false;
    };
    CONNECTTARGET target;
    std::string t = text ? std::string(text, strnlen(text, 1024)) : std::string();
    t = TrimBlanks(t.substr(0, t.find('\t')));
    if (t.size() > kMaxTarget)
        return fail("the target is too long");
    if (size_t const at = t.rfind('@'); withUser && at != std::string::npos) {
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
        std::string const rest = TrimBlanks(t.substr(close + 1));
        if (!rest.empty() && rest[0] != ':')
            return fail("text after the address");
        port = rest.empty() ? std::string() : TrimBlanks(rest.substr(1));
    } else if (size_t const blank = t.find(' '); blank != std::string::npos) {
        host = t.substr(0, blank);
        port = TrimBlanks(t.substr(blank + 1));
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
        target.Port = TcpPortNumber(port);
        if (!target.Port)
            return fail("no such port");
    }
    target.Host = host;
    if (out)
        *out = std::move(target);
    return true;
}

std::string DialDestination(std::string const& host, int port)
{
    bool const v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

PORTPARMS ParsePortParms(std::string const& options)
{
    PORTPARMS p;
    size_t const bar = options.find('|');
    std::string const port = TrimBlanks(options.substr(0, bar));
    long const n = port.size() <= 5 ? strtol(port.c_str(), nullptr, 10) : 0;
    p.Port = n >= 1 && n <= 65535 ? static_cast<int>(n) : 0;
    if (bar != std::string::npos)
        p.TerminalType = TrimBlanks(options.substr(bar + 1, 40));
    return p;
}

std::string FormatPortParms(PORTPARMS const& parms)
{
    return (parms.Port > 0 ? std::to_string(parms.Port) : std::string()) + "|" + parms.TerminalType;
}
