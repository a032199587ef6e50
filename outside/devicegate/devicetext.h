// Texts the device modules put into the received data: status lines built
// from what a peer, a name server or a certificate said.
#pragma once

#include <string>
#include <string_view>

// The text with everything but printable ASCII replaced by '?' and blanks
// cut at both ends, at most max characters: it can neither steer the
// terminal (escape sequences, C1 controls read as 8-bit characters) nor
// break the line it stands in.
std::string PrintableText(std::string_view text, size_t max = 200);

// Why a TCP call failed, for its FAIL line. A host that refused the
// connection (the channel's TCPERR_NORESPONSE, "No response.", with the
// system's "Connection refused" as its detail) has said so at once: the
// text says the refusal and names the host (an IPv6 address in brackets)
// and the port. Any other failure is the channel's own text ("No
// response. (Connection timed out)", "Host not found. (...)").
std::string CallFailureText(int channelError, std::string const& detail, std::string const& channelText,
                            std::string const& host, int port);
