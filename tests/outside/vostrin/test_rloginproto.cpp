// The Rlogin protocol and texts alone: the start-up string and what it
// refuses, the window size message, the host's answer cut anywhere, the
// control bytes and the keys of the terminal's flow control, the
// parameter string, CALLINFO and connect targets.
#include "outside/vostrin/rloginproto.h"
#include "outside/vostrin/rlogintext.h"

#include <gtest/gtest.h>

using namespace vostrin;

namespace {

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

} // namespace

// The start-up string expected here is a leading NUL, then the first two fields and the terminal
// type with its speed after a slash, each ended by a NUL. For example, "\0" + "alice" + "\0" +
// "bob" + "\0" + "xterm-256color/38400" + "\0" is 1+5+1+3+1+20+1 = 32 bytes, which is why the
// literal carries an explicit length.
TEST(RloginProto, StartupString)
{
    std::string out, why;
    ASSERT_TRUE(StartupString({"alice", "bob", "xterm-256color", 38400}, &out, &why)) << why;
    EXPECT_EQ(out, std::string("\0alice\0bob\0xterm-256color/38400\0", 32));
    ASSERT_TRUE(StartupString({"alice", "bob", "", 9600}, &out, &why));
    EXPECT_EQ(out, std::string("\0alice\0bob\0dumb/9600\0", 21)) << "no terminal type: dumb";

    struct CASE {
        STARTUP S;
        char const* Why;
    } const refused[] = {
        {{"", "bob", "vt100"}, "no user name"},
        {{"alice", "", "vt100"}, "no user name"},
        {{"alice", "bo b", "vt100"}, "blanks or control"},
        {{"alice", "bob\x1b[2J", "vt100"}, "blanks or control"},
        {{"al\tice", "bob", "vt100"}, "blanks or control"},
        {{"alice", std::string(65, 'b'), "vt100"}, "too long"},
        {{"alice", "bob", std::string(60, 'x')}, "too long"},
        {{"alice", "bob", "vt100/19200"}, "\"/\""},
        {{"alice", "bob", "vt 100"}, "blanks"},
    };
    for (CASE const& c : refused) {
        SCOPED_TRACE(c.S.RemoteUser + " " + c.S.TerminalType);
        // Presetting out shows that a refused string leaves the output as it was rather than half
        // written.
        out = "untouched";
        EXPECT_FALSE(StartupString(c.S, &out, &why));
        // Each refusal must name its reason; only a substring of why is checked, so the wording
        // around it may change.
        EXPECT_NE(why.find(c.Why), std::string::npos) << why;
        EXPECT_EQ(out, "untouched");
    }
    // This sets the boundary with the refused 65-byte case: 64 bytes is the longest accepted.
    EXPECT_TRUE(StartupString({"alice", std::string(64, 'b'), "vt100"}, &out, &why)) << "64 bytes fit";
}

// The arguments are columns then rows, with optional x and y pixels. The message is FF FF 's' 's'
// followed by four 16-bit big-endian values: rows, columns, x pixels, y pixels. For example, 1000
// rows becomes 0x03E8 and 300 columns becomes 0x012C.
TEST(RloginProto, WindowSizeMessage)
{
    EXPECT_EQ(WindowSizeMessage(80, 24), Bytes({0xFF, 0xFF, 's', 's', 0, 24, 0, 80, 0, 0, 0, 0}));
    EXPECT_EQ(WindowSizeMessage(300, 1000, 640, 480),
              Bytes({0xFF, 0xFF, 's', 's', 0x03, 0xE8, 0x01, 0x2C, 0x02, 0x80, 0x01, 0xE0}))
        << "rows first, then columns, x and y pixels, in network order";
    // The values are clamped, not wrapped. A row count of 70000 becomes 0xFFFF, whereas wrapping
    // would give 0x1170. A column count of -5 becomes 0.
    EXPECT_EQ(WindowSizeMessage(-5, 70000), Bytes({0xFF, 0xFF, 's', 's', 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}))
        << "values beyond 16 bits are cut to the range";
}

// A first byte of NUL accepts and takes just that byte, so "Password: " stays for the terminal.
// Any other first byte refuses and the line is gathered as the reason. A 0x01 is dropped, but
// other bytes are kept, as the banner case shows. Taken counts include the line end, so 1+27+2 =
// 30 and "more" is left. Control bytes become '?'. A bare line end gives "(no reason given)". The
// text is capped at 200 characters and counts as complete there.
TEST(RloginProto, TheHostsAnswerCutAnywhere)
{
    struct CASE {
        std::string Bytes;
        ANSWER::STATE State;
        size_t Used; // of the whole, taken byte by byte or at once
        char const* Text;
        bool Complete;
    } const cases[] = {
        {std::string("\0Password: ", 11), ANSWER::ACCEPTED, 1, "", false},
        {"\x01rlogind: Permission denied.\r\nmore", ANSWER::REFUSED, 30, "rlogind: Permission denied.", true},
        {"SSH-2.0-OpenSSH_9.2\r\n", ANSWER::REFUSED, 21, "SSH-2.0-OpenSSH_9.2", true},
        {"\x01no end", ANSWER::REFUSED, 7, "no end", false},
        {"\x01\x1b[2Jbad\x9b", ANSWER::REFUSED, 9, "?[2Jbad?", false},
        {"\x01\n", ANSWER::REFUSED, 2, "(no reason given)", true},
        {std::string(500, 'x'), ANSWER::REFUSED, 200, nullptr, true},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Bytes.substr(0, 30));
        // Every case is fed in pieces of 1, 3 and the whole length. The state, the bytes taken and
        // the text must not depend on where the input is cut.
        for (size_t piece : {size_t{1}, size_t{3}, c.Bytes.size()}) {
            ANSWER a;
            size_t used = 0;
            // Feeding stops once the answer is decided. Bytes after it belong to the session, not
            // to the answer.
            for (size_t at = 0; at < c.Bytes.size() && a.State() != ANSWER::ACCEPTED && !a.Complete();) {
                size_t const n = std::min(piece, c.Bytes.size() - at);
                size_t const took = a.Take(c.Bytes.data() + at, n);
                used += took;
                at += n;
                // Take returning less than it was offered means the rest is not part of the
                // answer, so the leftover must not be fed again.
                if (took < n)
                    break;
            }
            EXPECT_EQ(a.State(), c.State) << "pieces of " << piece;
            EXPECT_EQ(used, c.Used) << "pieces of " << piece;
            EXPECT_EQ(a.Complete(), c.Complete);
            if (c.Text)
                EXPECT_EQ(a.Text(), c.Text);
            else
                EXPECT_EQ(a.Text(), std::string(200, 'x')) << "at most 200 characters";
        }
    }
    ANSWER waiting;
    // An empty piece takes nothing and does not decide the state.
    EXPECT_EQ(waiting.Take("", 0), 0u);
    EXPECT_EQ(waiting.State(), ANSWER::WAITING);
}

TEST(RloginProto, ControlBytesAndTheTerminalsFlowControl)
{
    FLOW flow;
    bool resumed = true;
    // Raw at first: ^S and ^Q are the host's.
    EXPECT_EQ(FilterKeys("a\x13" "b\x11", 4, flow, &resumed), "a\x13" "b\x11");
    EXPECT_FALSE(resumed);
    EXPECT_FALSE(flow.Stopped);

    // CTL_DOSTOP switches to local flow control without asking for a flush, a size or a resume.
    CONTROL c = ApplyControl(rlogin::CTL_DOSTOP, flow);
    EXPECT_TRUE(flow.Local);
    EXPECT_FALSE(c.Flush || c.WindowSize || c.Resumed);
    // Cooked: ^S holds, ^Q lets go, neither is sent.
    EXPECT_EQ(FilterKeys("ls\x13", 3, flow, &resumed), "ls");
    EXPECT_TRUE(flow.Stopped);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(FilterKeys("\x11\r", 2, flow, &resumed), "\r");
    EXPECT_FALSE(flow.Stopped);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(FilterKeys("\x11", 1, flow, &resumed), "");
    // A ^Q is swallowed in local mode even when nothing is held, and it only reports a resume if
    // it cleared a hold.
    EXPECT_FALSE(resumed) << "^Q without a hold lets nothing go";

    // Held output goes on when the host takes the flow control back.
    FilterKeys("\x13", 1, flow, nullptr);
    ASSERT_TRUE(flow.Stopped);
    // CTL_NOSTOP returns flow control to the host. It clears both Local and any hold, and reports
    // Resumed because output was held.
    c = ApplyControl(rlogin::CTL_NOSTOP, flow);
    EXPECT_TRUE(c.Resumed);
    EXPECT_FALSE(flow.Local || flow.Stopped);

    // Several requests in one byte.
    c = ApplyControl(rlogin::CTL_WINDOW | rlogin::CTL_FLUSH, flow);
    EXPECT_TRUE(c.WindowSize && c.Flush);
    // When both switches are set in one byte, DOSTOP wins and local mode results.
    c = ApplyControl(rlogin::CTL_NOSTOP | rlogin::CTL_DOSTOP, flow);
    EXPECT_TRUE(flow.Local) << "both switches: cooked";
    c = ApplyControl(0x01, flow);
    EXPECT_FALSE(c.Flush || c.WindowSize || c.Resumed) << "other bits ask for nothing";
    // Null keys with a nonzero length yield an empty string.
    EXPECT_EQ(FilterKeys(nullptr, 5, flow, &resumed), "");
}

TEST(RloginText, ParametersCallinfoAndTargets)
{
    struct PARMCASE {
        char const* Text;
        int Port;
        char const* Terminal;
    } const parms[] = {
        {"", 0, ""}, {"1513", 1513, ""}, {" 2513 |vt100 ", 2513, "vt100"}, {"|xterm", 0, "xterm"},
        {"99999|x", 0, "x"}, {"-1", 0, ""}, {"12345678901|", 0, ""},
    };
    for (PARMCASE const& c : parms) {
        PARMS const p = ParseParms(c.Text);
        EXPECT_EQ(p.Port, c.Port) << c.Text;
        EXPECT_EQ(p.TerminalType, c.Terminal) << c.Text;
    }
    // FormatParms writes port 0 as nothing but keeps the separator, so the result parses back the
    // same.
    EXPECT_EQ(FormatParms({513, ""}), "513|");
    EXPECT_EQ(FormatParms({0, "vt220"}), "|vt220");

    std::string user = "before";
    EXPECT_TRUE(ParseCallinfo("CALLINFO|alice", &user));
    EXPECT_EQ(user, "alice");
    // Only the first field after "CALLINFO|" is the user; later fields are ignored.
    EXPECT_TRUE(ParseCallinfo("CALLINFO|bob|secret|*key", &user));
    EXPECT_EQ(user, "bob") << "the fields of other devices are not the user's";
    EXPECT_TRUE(ParseCallinfo("CALLINFO", &user));
    EXPECT_EQ(user, "");
    // The keyword must stand alone or be followed by '|', so "CALLINFOX" does not match.
    EXPECT_FALSE(ParseCallinfo("CALLINFOX|a", &user));
    EXPECT_FALSE(ParseCallinfo("ENDREASON", &user));
    EXPECT_FALSE(ParseCallinfo(nullptr, &user));

    struct TARGETCASE {
        char const* Text;
        char const* User;
        char const* Host;
        int Port;
        char const* Destination; // with 513 when none is given; null: refused
    } const targets[] = {
        {"host", "", "host", 0, "host:513"},
        {"host:1513", "", "host", 1513, "host:1513"},
        {"host 1513", "", "host", 1513, "host:1513"},
        {"alice@host:login", "alice", "host", 513, "host:513"},
        {"[::1]:2513", "", "::1", 2513, "[::1]:2513"},
        {"::1", "", "::1", 0, "[::1]:513"},
        {"host\tMy entry", "", "host", 0, "host:513"},
        {"", nullptr, nullptr, 0, nullptr},
        {"@host", nullptr, nullptr, 0, nullptr},
        {"-oProxy=x", nullptr, nullptr, 0, nullptr},
        {"ho\x1bst", nullptr, nullptr, 0, nullptr},
        {"host:99999", nullptr, nullptr, 0, nullptr},
        {"host:nosuchservice", nullptr, nullptr, 0, nullptr},
        {"[::1", nullptr, nullptr, 0, nullptr},
        {"[::1]x", nullptr, nullptr, 0, nullptr},
    };
    for (TARGETCASE const& c : targets) {
        SCOPED_TRACE(c.Text);
        TARGET t;
        std::string why;
        bool const ok = ParseTarget(c.Text, &t, &why);
        ASSERT_EQ(ok, c.Destination != nullptr) << why;
        if (!ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(t.User, c.User);
        EXPECT_EQ(t.Host, c.Host);
        EXPECT_EQ(t.Port, c.Port);
        // Destination is given the port explicitly; the test supplies the Rlogin default when the
        // target named none.
        EXPECT_EQ(Destination(t, t.Port ? t.Port : rlogin::kPort), c.Destination);
    }
    TARGET t;
    std::string why;
    EXPECT_FALSE(ParseTarget(std::string(300, 'h').c_str(), &t, &why));
    EXPECT_FALSE(ParseTarget(nullptr, &t, &why));
}
