// Texts the device modules put into the received data (status lines built
// from what a peer, a name server or a certificate said), and the connect
// targets the TCP devices read.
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

// Blanks and tabs cut at both ends.
std::string TrimBlanks(std::string const& text);

// A TCP port: a number from 1 to 65535 or a service name; 0 when it is
// neither.
int TcpPortNumber(std::string const& text);

// A TCP device's connect target: "host", "host:port", "host port",
// "[v6]:port", "[v6]" or a bare IPv6 address ("::1"), after "user@" where
// the device takes a user (withUser); the port a number or a service name.
// Anything after a TAB (the dialler's entry name) is ignored, and blanks
// at both ends. False, with a reason, for an empty host or user, blanks or
// control characters in them, a host that starts with "-" or holds "/",
// "[", "]" or "@", a port out of range and texts over 255 characters.
struct CONNECTTARGET {
    std::string User; // empty: none given
    std::string Host; // without brackets
    int Port = 0;     // 0: none given
};
bool ParseConnectTarget(char const* text, bool withUser, CONNECTTARGET* out, std::string* reason);

// What the TCP channel dials: "host:port", "[v6]:port".
std::string DialDestination(std::string const& host, int port);

// A TCP device's parameter string after its tag: "<port>|<terminal
// type>", both optional ("", "2323", "2323|vt100", "|vt100"); a port out
// of range is none, the terminal type at most 40 characters.
struct PORTPARMS {
    int Port = 0; // 0: the device's own
    std::string TerminalType;
};
PORTPARMS ParsePortParms(std::string const& options);
std::string FormatPortParms(PORTPARMS const& parms);
