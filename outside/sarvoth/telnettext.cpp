#include "outside/sarvoth/telnettext.h"

#include "outside/devicegate/devicetext.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace sarvoth {

PARMS ParseParms(std::string const& options)
{
    return ParsePortParms(options);
}

std::string FormatParms(PARMS const& parms)
{
    return FormatPortParms(parms);
}

bool IsAddress(std::string const& host)
{
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool ParseTarget(char const* text, TARGET* out, std::string* reason)
{
    return ParseConnectTarget(text, false, out, reason);
}

std::string Destination(TARGET const& target, int port)
{
    return DialDestination(target.Host, port);
}

std::vector<std::pair<std::string, std::string>> ParseEnvironment(std::string const& text)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    while (at < text.size() && out.size() < 64) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t const eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

} // namespace sarvoth
