// The ISDN device's texts: its parameter string and the status lines it
// puts into the received data.
#pragma once

#include <string>

namespace quimrel2 {

// "[6]<controller>[F];<own numbers a|b>;<call type>;<answer delay s>
// [;<router address>]", without its "[6]": "1;;DATA;5" is the standard.
// The router address ("host" or "host:port") names the network ISDN
// router of "F"; without it the router is searched for by broadcast.
struct ISDNPARM {
    int Controller = 1;
    bool Tcp = false;         // "F": CAPI over TCP to a network ISDN router
    std::string OwnNumbers;   // "a|b"; empty: every number
    std::string CallType = "DATA";
    int AnswerDelay = 5;      // seconds
    std::string Router;       // the router's address; empty: searched for
};

constexpr int kDeviceId = 6;
// The call types the device offers.
char const* const kCallTypes[] = {"DATA", "DATA_V120", "DATA_T90"};
constexpr int kCallTypeCount = 3;

// A field that does not read keeps its standard value.
ISDNPARM ParseParm(std::string const& text);
std::string FormatParm(ISDNPARM const& p);
// The channel's parameter string: "<controller>[F] <answer delay>".
std::string ChannelParm(ISDNPARM const& p);
// The first own number (the calling number of a call made).
std::string FirstOwnNumber(ISDNPARM const& p);

// A channel's text (UTF-8) made fit for a status line in the terminal:
// German letters written out (ä -> ae), anything else that is not
// printable ASCII becomes '?', at most max characters.
std::string StatusText(std::string const& utf8, size_t max = 200);
// The text of a failure: the error text with "BUSY: " in front for the
// busy class (the dialler's busy word), "error 0x..." for a code without
// text.
std::string FailureText(int code, std::string const& text, int errorClass);

} // namespace quimrel2
