// The texts the Rlogin device reads: its parameter string, the dialler's
// CALLINFO command and the connect target. Plain functions over plain
// values, bounded and free of side effects.
#pragma once

#include <string>

namespace vostrin {

// The parameter string after its "[8]" tag: "<port>|<terminal type>",
// both optional ("", "1513", "|vt100"). The terminal type, when given, is
// named in the start-up string instead of the emulation's name.
struct PARMS {
    int Port = 0; // 0: 513
    std::string TerminalType;
};
PARMS ParseParms(std::string const& options);
std::string FormatParms(PARMS const& parms);

// "CALLINFO|user" (further fields, which other devices take, are
// ignored): the remote user's name, empty when none is given. False when
// the text is not a CALLINFO command.
bool ParseCallinfo(char const* text, std::string* user);

// The connect target: "host", "host:port", "host port", "[v6]:port",
// "[v6]" or a bare IPv6 address ("::1"), optionally after "user@" (the
// remote user); the port a number or a service name. Anything after a TAB
// (the dialler's entry name) is ignored. False, with a reason, for an
// empty host or user, blanks or control characters in them, a host that
// starts with "-", a port out of range and texts over 255 characters.
struct TARGET {
    std::string User; // empty: none given
    std::string Host; // without brackets
    int Port = 0;     // 0: none given
};
bool ParseTarget(char const* text, TARGET* out, std::string* reason);
// What the TCP channel dials: "host:port", "[v6]:port".
std::string Destination(TARGET const& target, int port);

} // namespace vostrin
