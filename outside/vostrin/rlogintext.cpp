/*
 * Rlogin's text parsing, mostly handed on to the shared device parsers; only the CALLINFO command
 * is read here.
 */
#include "outside/vostrin/rlogintext.h"

#include "outside/devicegate/devicetext.h"

#include <cstring>

namespace vostrin {

namespace {

constexpr size_t kMaxText = 255;

} // namespace

PARMS ParseParms(std::string const& options)
{
    return ParsePortParms(options);
}

std::string FormatParms(PARMS const& parms)
{
    return FormatPortParms(parms);
}

bool ParseCallinfo(char const* text, std::string* user)
{
    // "CALLINFO" alone or followed by '|' is accepted; "CALLINFOX" is not.
    if (!text || strncmp(text, "CALLINFO", 8) != 0 || (text[8] != '|' && text[8] != '\0'))
        return false;
    // At most 255 bytes after the bar are read; the name runs to the next bar and is trimmed:
    // "CALLINFO| b |x" gives "b".
    std::string name = text[8] ? std::string(text + 9, strnlen(text + 9, kMaxText)) : std::string();
    name = TrimBlanks(name.substr(0, name.find('|')));
    if (user)
        *user = name;
    return true;
}

bool ParseTarget(char const* text, TARGET* out, std::string* reason)
{
    return ParseConnectTarget(text, true, out, reason);
}

std::string Destination(TARGET const& target, int port)
{
    return DialDestination(target.Host, port);
}

} // namespace vostrin
