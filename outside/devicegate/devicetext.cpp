#include "outside/devicegate/devicetext.h"

#include "velmot/channels/tcphelpers.h"

#include <cerrno>
#include <cstring>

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
