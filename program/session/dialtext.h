// The texts of connecting and dialling, without a session: dial macros,
// connect strings, the IEMSI login packet, the calls-log lines, the port
// of a host name and what a log may show of a connect string.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace dialtext {

// The dial macros: "$$" gives '$', "$0" to "$4" macro 0 to 4, "$5" to "$9"
// nothing, '$' and any other character that character; a final '$' stays.
// The result is cut to max bytes; *overflow tells when it was.
std::string ExpandMacros(std::string const& text, char const (*macros)[64], size_t max, bool* overflow);

// A connect string: [device ('!' or ':')][login '@']target.
struct CONNECTSTRING {
    bool HasDevice = false;   // a device name was given
    std::string DeviceName;   // as given
    int Device = -1;          // its id; -1 when no device bears the name
    std::string Login;        // user|password|key file, with "%7C"/"%25" for '|'/'%' inside fields
    std::string User, Password, KeyFile; // the same fields as given (codes decoded)
    std::string Target;
};
// lookup: the id of a device name, -1 for none. The text is taken up to
// 256 bytes.
CONNECTSTRING ParseConnectString(char const* text, std::function<int(std::string const&)> const& lookup);

// A field of a login for the device (CALLINFO, the host entry's login):
// '%' written "%25" and '|' "%7C", so that the device gets the text back
// whole.
std::string LoginField(std::string const& text);

// A field of a login as LoginField wrote it, decoded.
std::string LoginFieldDecode(std::string const& text);

// The destination a network device dials, from a host text and a port
// text (both trimmed of blanks and tabs): "host", "host:port", a bare IPv6
// address, or "[v6]:port": brackets only around an IPv6 address that
// carries a port. A port written into the host text ("127.0.0.1:2323",
// "[::1]:22") is taken when the port text is empty; a given port text
// wins. A host text with an unclosed bracket is kept as it is (the device
// tells what is wrong).
std::string JoinHostPort(std::string const& host, std::string const& port);

// The host a quick connect dials on device: on the network devices (3, 8,
// 9, 10) host and port joined by JoinHostPort. False (and host unchanged)
// when the result would not fit in max bytes: a cut host would reach
// another host.
bool QuickConnectHost(std::string& host, std::string const& port, int device, size_t max);

// The login of a quick connect: "user|password|[*]keyfile", user and
// password trimmed of blanks and tabs, each field as LoginField writes it.
std::string QuickConnectLogin(std::string const& user, std::string const& password, bool globalKey,
                              std::string const& keyFile);

// What a log may show of a text that may hold a login: the password of
// "device!user:password@host" (or a "/SSH:" switch) replaced by "****".
std::string Redact(std::string const& text);

// The position of the ':' before a port in a host text ("host:22",
// "[::1]:22"); npos when there is none (an IPv6 address without brackets
// has none).
size_t FindColonForPort(std::string const& host);

// CRC-32 of the IEMSI packet: reflected standard polynomial, initial value
// 0xFFFFFFFF, no final complement.
uint32_t IemsiCrc(std::string const& data);
// A field of the IEMSI data: '{', '}', ']', '\' and characters outside
// printable ASCII as "\xx" (two upper-case hex digits).
std::string IemsiField(std::string const& text);
// "**EMSI_ICI<len><data><crc>\r" for a login.
std::string IemsiPacket(std::string const& user, std::string const& password, char const* terminal, int rows,
                        int cols, int requestBits);

// Calls-log lines ("dd.mm.yyyy hh:mm:ss  C+: name\n").
struct CALLTIME {
    int Day, Month, Year, Hour, Minute, Second;
};
std::string CallsLogLine(CALLTIME const& t, char const* mark, std::string const& text);
std::string CallsLogEnd(CALLTIME const& t, int hours, int minutes, int seconds);

// A reason a device or a dial's failure line gave, as the tab shows it:
// control characters out, blanks at both ends cut, a device's tag
// ("[SSH] ") and "FAIL: " or "FAILED: " before it taken off, at most 200
// bytes.
std::string CleanReason(std::string const& text);

} // namespace dialtext
