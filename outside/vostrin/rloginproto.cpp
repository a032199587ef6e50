/*
 * Builds and reads the bytes of one Rlogin session without doing any I/O. The caller sends the
 * start-up string, then feeds what arrives to ANSWER::Take until the host has accepted or its
 * refusal line is complete; the bytes Take leaves unused belong to the session. One FLOW is shared
 * by ApplyControl, which the host's urgent bytes switch between raw and cooked, and FilterKeys,
 * which in cooked mode takes ^S and ^Q out of writes and records whether output is held. Resumed
 * from either call tells the owner that held output may go on.
 */
#include "outside/vostrin/rloginproto.h"

#include "outside/devicegate/devicetext.h"

#include <algorithm>

namespace vostrin {

namespace {

// A field the host reads up to its NUL: no NUL, blank or control
// character may stand in it.
bool PlainField(std::string const& text)
{
    // Only bytes above 0x20 other than DEL pass; an empty field passes too, so emptiness is
    // checked on its own.
    return std::all_of(text.begin(), text.end(), [](char c) {
        unsigned char const u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7F;
    });
}

void Put16(std::string& out, int value)
{
    // Clamped, then sent high byte first: 80 gives 0x00 0x50, 70000 gives 0xFF 0xFF, and -5 gives
    // 0x00 0x00.
    unsigned const v = static_cast<unsigned>(std::clamp(value, 0, 65535));
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

constexpr size_t kMaxRefusal = 200;

} // namespace

bool StartupString(STARTUP const& s, std::string* out, std::string* reason)
{
    auto fail = [&](char const* why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (s.LocalUser.empty() || s.RemoteUser.empty())
        return fail("no user name");
    if (s.LocalUser.size() > rlogin::kMaxUser || s.RemoteUser.size() > rlogin::kMaxUser)
        return fail("the user name is too long");
    if (!PlainField(s.LocalUser) || !PlainField(s.RemoteUser))
        return fail("the user name holds blanks or control characters");
    std::string const terminal = s.TerminalType.empty() ? std::string("dumb") : s.TerminalType;
    // With no type and the default speed this is "dumb/38400"; the length check below counts the
    // speed's digits as well.
    std::string const field = terminal + "/" + std::to_string(std::clamp(s.Speed, 0, 4000000));
    if (field.size() > rlogin::kMaxTerminal)
        return fail("the terminal type is too long");
    if (!PlainField(terminal) || terminal.find('/') != std::string::npos)
        return fail("the terminal type holds blanks, control characters or \"/\"");
    // For local user "a" and remote user "b" the result is "\0a\0b\0dumb/38400\0".
    std::string text;
    text += '\0';
    text += s.LocalUser;
    text += '\0';
    text += s.RemoteUser;
    text += '\0';
    text += field;
    text += '\0';
    if (out)
        *out = std::move(text);
    return true;
}

std::string WindowSizeMessage(int columns, int rows, int xPixels, int yPixels)
{
    std::string out = "\xFF\xFFss";
    Put16(out, rows);
    Put16(out, columns);
    Put16(out, xPixels);
    Put16(out, yPixels);
    return out;
}

size_t ANSWER::Take(char const* data, size_t len)
{
    size_t used = 0;
    // Stops at acceptance, so a caller passing the accepting NUL plus session bytes gets back 1.
    while (used < len && St != ACCEPTED && !Ended) {
        char const c = data[used++];
        if (St == WAITING) {
            // Only the first byte decides; a leading 0x01 is dropped, and any other first byte is
            // kept as refusal text.
            St = c == '\0' ? ACCEPTED : REFUSED;
            if (c == '\0' || c == '\x01')
                continue;
        }
        // The line ends at LF or after the longest text kept.
        if (c == '\n' || ++RefusalBytes >= kMaxRefusal)
            Ended = true;
        if (c != '\n' && c != '\r')
            Refusal += c;
    }
    return used;
}

std::string ANSWER::Text() const
{
    std::string const text = PrintableText(Refusal, kMaxRefusal);
    // The placeholder appears only for a refusal; while waiting or once accepted, an empty text
    // stays empty.
    return text.empty() && St == REFUSED ? std::string("(no reason given)") : text;
}

CONTROL ApplyControl(uint8_t byte, FLOW& flow)
{
    CONTROL c;
    c.Flush = (byte & rlogin::CTL_FLUSH) != 0;
    c.WindowSize = (byte & rlogin::CTL_WINDOW) != 0;
    // Both bits at once: the later state (cooked) is taken, as a terminal
    // switching twice would end.
    if (byte & rlogin::CTL_NOSTOP) {
        // Example: 0x30 while Stopped gives Resumed, Stopped false and then Local true.
        flow.Local = false;
        if (flow.Stopped) {
            flow.Stopped = false;
            c.Resumed = true;
        }
    }
    if (byte & rlogin::CTL_DOSTOP)
        flow.Local = true;
    return c;
}

std::string FilterKeys(char const* data, size_t len, FLOW& flow, bool* resumed)
{
    if (resumed)
        *resumed = false;
    // Null data gives nothing, whatever len says.
    if (!data)
        return std::string();
    // Raw: the bytes pass unchanged and Stopped is left as it is.
    if (!flow.Local)
        return std::string(data, len);
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        char const c = data[i];
        if (c == rlogin::kStop) {
            flow.Stopped = true;
        } else if (c == rlogin::kStart) {
            // A ^Q reports resumption only if output was held: "a\x13b\x11" in cooked mode sends
            // "ab" and sets resumed.
            if (flow.Stopped && resumed)
                *resumed = true;
            flow.Stopped = false;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace vostrin
