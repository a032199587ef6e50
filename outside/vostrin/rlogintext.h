// The texts the Rlogin device reads: its parameter string, the dialler's
// CALLINFO command and the connect target. Plain functions over plain
// values, bounded and free of side effects.
#pragma once

#include "outside/devicegate/devicetext.h"

#include <string>

namespace vostrin {

// The parameter string after its "[8]" tag: "<port>|<terminal type>",
// both optional ("", "1513", "|vt100"). The terminal type, when given, is
// named in the start-up string instead of the emulation's name; port 0
// is 513.
using PARMS = PORTPARMS;
PARMS ParseParms(std::string const& options);
std::string FormatParms(PARMS const& parms);

// "CALLINFO|user" (further fields, which other devices take, are
// ignored): the remote user's name, empty when none is given. False when
// the text is not a CALLINFO command.
bool ParseCallinfo(char const* text, std::string* user);

// The connect target, as ParseConnectTarget reads it, optionally after
// "user@" (the remote user): "host", "alice@host:login", "[::1]:2513".
using TARGET = CONNECTTARGET;
bool ParseTarget(char const* text, TARGET* out, std::string* reason);
// What the TCP channel dials: "host:port", "[v6]:port".
std::string Destination(TARGET const& target, int port);

} // namespace vostrin
