// The Rlogin protocol of one connection (RFC 1282), without any I/O.
//
// The client opens the session with its start-up string: a NUL, the
// local user's name, the remote user's name and "terminal/speed", each
// ended by a NUL. The host answers with one NUL byte; anything else is a
// refusal, its text running to the end of the line. From then on both
// ways carry the terminal's bytes as they are, but for two things:
//   - the host's control bytes, each sent as TCP urgent data (one byte at
//     the urgent mark, outside the data): 0x02 discard the data sent
//     before the mark, 0x10 raw (^S and ^Q are the host's keys), 0x20
//     cooked (^S stops and ^Q starts the output at the terminal), 0x80
//     send the window size, now and whenever it changes;
//   - the client's window size message: 0xFF 0xFF 's' 's', then rows,
//     columns, width and height in pixels, 16 bits each in network order.
// No byte of the data stream is escaped: bytes the user sends that look
// like a window size message (0xFF 0xFF 's' 's' and eight more) are taken
// for one by the host; the protocol has no way round it.
//
// Plain functions and values; the owner serialises the calls on a FLOW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vostrin {

namespace rlogin {
inline constexpr int kPort = 513;
// The host's control bytes (bits; one urgent byte may carry several).
inline constexpr uint8_t CTL_FLUSH = 0x02;
inline constexpr uint8_t CTL_NOSTOP = 0x10;
inline constexpr uint8_t CTL_DOSTOP = 0x20;
inline constexpr uint8_t CTL_WINDOW = 0x80;
// The keys that stop and start the output while the terminal does flow
// control (cooked).
inline constexpr char kStop = 0x13;  // ^S
inline constexpr char kStart = 0x11; // ^Q
// The longest user name and terminal field sent (hosts keep about 16 to
// 64 bytes of each).
inline constexpr size_t kMaxUser = 64;
inline constexpr size_t kMaxTerminal = 63;
} // namespace rlogin

// What the start-up string names.
struct STARTUP {
    std::string LocalUser;
    std::string RemoteUser;
    std::string TerminalType; // "xterm", ...
    int Speed = 38400;
};
// The start-up string; false, with a reason, when a field cannot be sent:
// an empty user name, a name or terminal type too long or holding
// blanks or control characters (which would split or steer the host's
// reading), a terminal type holding '/'.
bool StartupString(STARTUP const& s, std::string* out, std::string* reason);

// The window size message for the terminal's size (each value cut to the
// range 0 to 65535).
std::string WindowSizeMessage(int columns, int rows, int xPixels = 0, int yPixels = 0);

// The host's answer to the start-up string, taken byte by byte as it
// arrives.
class ANSWER {
public:
    enum STATE { WAITING, ACCEPTED, REFUSED };
    // Takes bytes of the answer; how many it used (the first byte of an
    // accepted session is its only one: what follows is the session's).
    size_t Take(char const* data, size_t len);
    STATE State() const { return St; }
    // A refusal's text, printable (a leading 0x01, the rcmd error mark,
    // taken away), at most 200 characters; complete once the line ended.
    std::string Text() const;
    // The refusal's line has ended (LF or 200 bytes).
    bool Complete() const { return Ended; }

private:
    STATE St = WAITING;
    std::string Refusal;
    size_t RefusalBytes = 0;
    bool Ended = false;
};

// Where the terminal's flow control is (the host switches it with
// CTL_NOSTOP and CTL_DOSTOP): raw until the host asks for cooked.
struct FLOW {
    bool Local = false;   // cooked: ^S and ^Q act here
    bool Stopped = false; // the output is held (^S)
};

// What a control byte asks of the client.
struct CONTROL {
    bool Flush = false;      // discard what came before the mark
    bool WindowSize = false; // send the window size (and from now on)
    bool Resumed = false;    // the output was held and goes on now
};
CONTROL ApplyControl(uint8_t byte, FLOW& flow);

// The bytes of a write as they go to the host: while the flow control is
// the terminal's (cooked), ^S holds and ^Q releases the output and
// neither is sent. *resumed tells that held output goes on.
std::string FilterKeys(char const* data, size_t len, FLOW& flow, bool* resumed);

} // namespace vostrin
