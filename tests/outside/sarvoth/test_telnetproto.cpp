// The Telnet protocol alone: what each received command is answered with,
// the data that comes through, the bytes a write becomes, the limits a
// hostile peer meets. Every exchange of the table is also fed in pieces cut
// at every place, and must come out the same.
#include "outside/sarvoth/telnetproto.h"
#include "outside/sarvoth/telnettext.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace sarvoth;
using namespace sarvoth::telnet;

namespace {

// Bytes from numbers and texts: B({IAC, DO, OPT_NAWS}) + "text".
std::string B(std::initializer_list<int> bytes)
{
    // Each number becomes one char, so 255 (the value the "IAC IAC is one 255" case expects for
    // IAC) comes out as the byte 0xFF, and text can be appended with +.
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

// The replies to the peer's first command: BINARY asked for both ways.
std::string const kOffer = B({IAC, DO, OPT_BINARY, IAC, WILL, OPT_BINARY});
// Cases built on Block5250, whose terminal wants records, expect this longer offer: EOR is offered
// both ways after BINARY.
std::string const kOfferRecords = kOffer + B({IAC, DO, OPT_EOR, IAC, WILL, OPT_EOR});

// Data holds what Receive passes through, plus an "<EOR>" marker wherever a record ended; Replies
// holds the bytes the protocol wants sent back; Records counts the ends of record.
struct FED {
    std::string Data;
    std::string Replies;
    int Records = 0;
};

// Feeds input in pieces of `piece` bytes (0: whole); a record's end is
// marked "<EOR>" in the data.
FED Feed(TELNETPROTOCOL& p, std::string const& input, size_t piece = 0)
{
    FED out;
    size_t at = 0;
    while (at < input.size()) {
        // A piece of 0 takes all that is left; otherwise the last slice is shorter, e.g. 7 bytes
        // in pieces of 3 go in as 3, 3 and 1.
        size_t const n = piece ? std::min(piece, input.size() - at) : input.size() - at;
        size_t used = 0;
        // Receive may use less than it is given (r.Used), e.g. stopping at an end of record so it
        // can report it, so the rest of the slice is offered again until all of it is used.
        while (used < n) {
            auto r = p.Receive(reinterpret_cast<uint8_t const*>(input.data() + at + used), n - used, out.Data,
                               out.Replies);
            used += r.Used;
            // The marker goes in right when Receive reports the end, so it lands between the data
            // before and after it, as in "ab<EOR>c<EOR>".
            if (r.EndOfRecord) {
                out.Data += "<EOR>";
                ++out.Records;
            }
        }
        at += n;
    }
    return out;
}

// Two names so that successive TTYPE SEND requests get each in turn; 100 by 30 appears in the NAWS
// replies as the bytes 0,100,0,30.
TERMINAL Xterm()
{
    TERMINAL t;
    t.Names = {"xterm-256color", "xterm"};
    t.Columns = 100;
    t.Rows = 30;
    return t;
}

// Records makes the protocol accept EOR; the DEVNAME value ends in a 0x01 byte, which the expected
// NEW-ENVIRON reply shows preceded by a 2.
TERMINAL Block5250()
{
    TERMINAL t;
    t.Names = {"IBM-3179-2"};
    t.Records = true;
    t.Environment = {{"USER", "bob"}, {"DEVNAME", std::string("QPAD\x01", 5)}, {"IBMFONT", "12"}};
    return t;
}

} // namespace

TEST(TelnetProtocol, ExchangesByTheByte)
{
    // SB TTYPE with 1 is the request for a name; the answer ttypeIs builds carries 0 before the
    // name.
    std::string const ttypeSend = B({IAC, SB, OPT_TTYPE, 1, IAC, SE});
    auto ttypeIs = [](std::string const& name) {
        return B({IAC, SB, OPT_TTYPE, 0}) + name + B({IAC, SE});
    };
    struct CASE {
        char const* What;
        TERMINAL Term;
        std::string In;
        std::string Data;
        std::string Replies;
    } const cases[] = {
        {"data alone needs no answer", Xterm(), "login: ", "login: ", ""},
        {"IAC IAC is one 255", Xterm(), B({'a', IAC, IAC, 'b'}), B({'a', 255, 'b'}), ""},
        {"outside BINARY a CR NUL is a CR", Xterm(), B({'a', '\r', 0, 'b', '\r', '\n'}), "a\rb\r\n", ""},
        {"the first command brings the offer of BINARY", Xterm(), B({IAC, NOP}), "", kOffer},
        {"unknown options are refused", Xterm(), B({IAC, DO, 99, IAC, WILL, 98}), "",
         kOffer + B({IAC, WONT, 99, IAC, DONT, 98})},
        {"a refusal is not answered again", Xterm(), B({IAC, DO, 99, IAC, DONT, 99, IAC, WONT, 98}), "",
         kOffer + B({IAC, WONT, 99})},
        {"echo and go-ahead from the server, not from us", Xterm(),
         B({IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SGA, IAC, WILL, OPT_ECHO, IAC, DO, OPT_ECHO, IAC, DO, OPT_SGA}), "",
         kOffer + B({IAC, DO, OPT_ECHO, IAC, DO, OPT_SGA, IAC, WONT, OPT_ECHO, IAC, WONT, OPT_SGA})},
        {"the offered BINARY accepted: no second answer; CR NUL stays", Xterm(),
         B({IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY, 'a', '\r', 0}), B({'a', '\r', 0}), kOffer},
        {"a disabled option is confirmed", Xterm(), B({IAC, WILL, OPT_ECHO, IAC, WONT, OPT_ECHO}), "",
         kOffer + B({IAC, DO, OPT_ECHO, IAC, DONT, OPT_ECHO})},
        {"terminal types in turn, the last one repeated", Xterm(),
         B({IAC, DO, OPT_TTYPE}) + ttypeSend + ttypeSend + ttypeSend, "",
         kOffer + B({IAC, WILL, OPT_TTYPE}) + ttypeIs("xterm-256color") + ttypeIs("xterm") + ttypeIs("xterm")},
        {"no type before the option is on", Xterm(), ttypeSend, "", kOffer},
        {"the window size once NAWS is asked for", Xterm(), B({IAC, DO, OPT_NAWS}), "",
         kOffer + B({IAC, WILL, OPT_NAWS, IAC, SB, OPT_NAWS, 0, 100, 0, 30, IAC, SE})},
        {"EOR refused while the terminal wants no records", Xterm(),
         B({IAC, DO, OPT_EOR, IAC, WILL, OPT_EOR, 'a', IAC, EOR, 'b'}), "ab",
         kOffer + B({IAC, WONT, OPT_EOR, IAC, DONT, OPT_EOR})},
        {"records: each IAC EOR after data ends one", Block5250(),
         B({IAC, DO, OPT_EOR, IAC, WILL, OPT_EOR, 'a', 'b', IAC, EOR, IAC, EOR, 'c', IAC, EOR}), "ab<EOR>c<EOR>",
         kOfferRecords},
        {"NOP, DM, GA, AYT, BRK and a stray SE are read and ignored", Xterm(),
         B({'x', IAC, NOP, IAC, DM, IAC, GA, IAC, AYT, IAC, BRK, IAC, SE, 'y'}), "xy", kOffer},
        {"the environment, all of it", Block5250(),
         B({IAC, DO, OPT_NEWENVIRON, IAC, SB, OPT_NEWENVIRON, 1, IAC, SE}), "",
         kOfferRecords + B({IAC, WILL, OPT_NEWENVIRON, IAC, SB, OPT_NEWENVIRON, 0}) +
             B({0}) + "USER" + B({1}) + "bob" + B({3}) + "DEVNAME" + B({1}) + "QPAD" + B({2, 1}) + B({3}) +
             "IBMFONT" + B({1}) + "12" + B({IAC, SE})},
        {"the environment, as asked: a known and an unknown variable", Block5250(),
         B({IAC, DO, OPT_NEWENVIRON, IAC, SB, OPT_NEWENVIRON, 1, 3}) + "IBMFONT" + B({3}) + "IBMRSEED" +
             B({IAC, SE}),
         "",
         kOfferRecords + B({IAC, WILL, OPT_NEWENVIRON, IAC, SB, OPT_NEWENVIRON, 0, 3}) + "IBMFONT" + B({1}) +
             "12" + B({3}) + "IBMRSEED" + B({IAC, SE})},
        {"no environment: NEW-ENVIRON refused", Xterm(), B({IAC, DO, OPT_NEWENVIRON}), "",
         kOffer + B({IAC, WONT, OPT_NEWENVIRON})},
    };
    // Each case runs once per piece size on a new TELNETPROTOCOL, since the negotiated state would
    // otherwise carry over from the previous run.
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        // Pieces of 1, 2, 3 and 5 cut the 3-byte commands and the longer subnegotiations at every
        // offset; all must give the same Data and Replies as the whole input (0).
        for (size_t piece : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5)}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            TELNETPROTOCOL p(c.Term);
            FED const f = Feed(p, c.In, piece);
            EXPECT_EQ(f.Data, c.Data);
            EXPECT_EQ(f.Replies, c.Replies);
        }
    }
}

TEST(TelnetProtocol, WritesBecomeTheirBytes)
{
    // Outside BINARY (nothing negotiated), inside it, and as records.
    TELNETPROTOCOL plain(Xterm());
    TELNETPROTOCOL binary(Xterm());
    // binary only gets DO BINARY, records gets DO EOR and DO BINARY; the replies are of no
    // interest here, only that Ours reports our side enabled.
    FED f = Feed(binary, B({IAC, DO, OPT_BINARY}));
    ASSERT_TRUE(binary.Ours(OPT_BINARY));
    TELNETPROTOCOL records(Block5250());
    f = Feed(records, B({IAC, DO, OPT_EOR, IAC, DO, OPT_BINARY}));
    ASSERT_TRUE(records.Ours(OPT_EOR));
    struct CASE {
        TELNETPROTOCOL& P;
        std::string In;
        std::string Wire;
    } const cases[] = {
        {plain, "ls\r", B({'l', 's', '\r', 0})},
        {plain, "a\r\nb", "a\r\nb"},
        {plain, B({'a', 255, 'b', 255}), B({'a', 255, 255, 'b', 255, 255})},
        {plain, B({'\r', '\r', 'x'}), B({'\r', 0, '\r', 0, 'x'})},
        {binary, "ls\r", "ls\r"},
        {binary, B({255, 0x80}), B({255, 255, 0x80})},
        {records, B({'x', 255}), B({'x', 255, 255, IAC, EOR})},
        {records, "", B({IAC, EOR})},
    };
    // Outside BINARY a lone CR becomes CR NUL while CR LF stays; 255 is doubled in every mode;
    // with records each Encode appends IAC EOR, even for empty input.
    for (CASE const& c : cases) {
        std::string wire;
        // Encode writes the wire bytes into wire, which starts empty for each case.
        c.P.Encode(c.In.data(), c.In.size(), wire);
        EXPECT_EQ(wire, c.Wire) << c.In;
    }
}

TEST(TelnetProtocol, WindowSizeIsToldWhenItChanges)
{
    TELNETPROTOCOL p(Xterm());
    std::string replies;
    // Before the peer has sent DO NAWS a new terminal produces no size.
    p.SetTerminal(Xterm(), replies);
    EXPECT_EQ(replies, "") << "not before the peer asks";
    FED const f = Feed(p, B({IAC, DO, OPT_NAWS}));
    EXPECT_EQ(f.Replies, kOffer + B({IAC, WILL, OPT_NAWS, IAC, SB, OPT_NAWS, 0, 100, 0, 30, IAC, SE}));
    TERMINAL t = Xterm();
    p.SetTerminal(t, replies);
    // The same 100 by 30 again adds nothing: a size goes out only when it differs.
    EXPECT_EQ(replies, "") << "the same size again";
    // A 255 in a size is doubled inside the subnegotiation.
    t.Columns = 255;
    // 255 columns are the bytes 0,255 and 511 rows are 1,255 (1*256+255); each 255 is then
    // doubled, giving 0,255,255,1,255,255.
    t.Rows = 511;
    p.SetTerminal(t, replies);
    EXPECT_EQ(replies, B({IAC, SB, OPT_NAWS, 0, 255, 255, 1, 255, 255, IAC, SE}));
    // The peer turns it off: no more sizes.
    Feed(p, B({IAC, DONT, OPT_NAWS}));
    // Cleared so the check below sees only what the next call adds, not the size from the call
    // above.
    replies.clear();
    t.Rows = 40;
    p.SetTerminal(t, replies);
    EXPECT_EQ(replies, "");
}

TEST(TelnetProtocol, HostilePeerMeetsLimits)
{
    // A subnegotiation longer than the limit is dropped whole; the data
    // after it comes through.
    {
        TELNETPROTOCOL p(Xterm());
        Feed(p, B({IAC, DO, OPT_TTYPE}));
        // 1<<20 is 1048576 x's, far over any subnegotiation limit; IAC IAC is an escaped 255
        // inside it and IAC SE ends it, so the data "after" follows a properly closed but
        // oversized request.
        std::string big = B({IAC, SB, OPT_TTYPE, 1}) + std::string(1 << 20, 'x') + B({IAC, IAC, IAC, SE});
        FED const f = Feed(p, big + "after", 4096);
        EXPECT_EQ(f.Replies, "") << "no answer to the cut request";
        EXPECT_EQ(f.Data, "after");
    }
    // A subnegotiation never ended: the next command ends it, unanswered,
    // and data after that is data again.
    {
        TELNETPROTOCOL p(Xterm());
        Feed(p, B({IAC, DO, OPT_TTYPE}));
        // Fed one byte at a time; IAC NOP ends the unclosed TTYPE request, which gets no answer,
        // and "data" must come through as data.
        FED const f = Feed(p, B({IAC, SB, OPT_TTYPE, 1, 'j', 'u', 'n', 'k', IAC, NOP}) + "data", 1);
        EXPECT_EQ(f.Replies, "");
        EXPECT_EQ(f.Data, "data");
    }
    // Storms: each request is answered once at most, however often it comes.
    {
        TELNETPROTOCOL p(Xterm());
        std::string storm;
        for (int i = 0; i < 10000; ++i)
            storm += B({IAC, i % 2 ? DONT : DO, i % 7 + 60, IAC, WILL, OPT_ECHO});
        FED const f = Feed(p, storm + "ok", 777);
        EXPECT_EQ(f.Data, "ok");
        // 5000 DO, each refused once; the first WILL ECHO accepted; the
        // DONTs find the option off and are not answered.
        EXPECT_EQ(f.Replies.size(), kOffer.size() + 3 * 5000 + 3);
    }
    {
        TELNETPROTOCOL p(Xterm());
        std::string sends = B({IAC, DO, OPT_TTYPE});
        for (int i = 0; i < 10000; ++i)
            sends += B({IAC, SB, OPT_TTYPE, 1, IAC, SE});
        FED const f = Feed(p, sends, 8192);
        std::string const last = B({IAC, SB, OPT_TTYPE, 0}) + "xterm" + B({IAC, SE});
        // 3 for WILL TTYPE, 4+14+2 for the first answer with the 14-character "xterm-256color",
        // then 9999 answers naming "xterm", each 4+5+2 = 11 bytes.
        EXPECT_EQ(f.Replies.size(), kOffer.size() + 3 + (4 + 14 + 2) + 9999 * last.size());
        EXPECT_EQ(f.Replies.substr(f.Replies.size() - last.size()), last);
    }
}

TEST(TelnetProtocol, TerminalNamesAndEnvironmentAreKeptInBounds)
{
    TERMINAL t;
    // The first name loses its blank and 0xFF byte ("badname"), the empty one is skipped, and the
    // 100 a's are cut to 40; the 200 variables have 1000-character values.
    t.Names = {"bad name\xff", "", std::string(100, 'a')};
    t.Environment.assign(200, {"NAME", std::string(1000, 'v')});
    TELNETPROTOCOL p(t);
    FED const f = Feed(p, B({IAC, DO, OPT_TTYPE, IAC, SB, OPT_TTYPE, 1, IAC, SE, IAC, SB, OPT_TTYPE, 1, IAC, SE,
                             IAC, DO, OPT_NEWENVIRON, IAC, SB, OPT_NEWENVIRON, 1, IAC, SE}));
    std::string const first = B({IAC, SB, OPT_TTYPE, 0}) + "badname" + B({IAC, SE});
    std::string const second = B({IAC, SB, OPT_TTYPE, 0}) + std::string(40, 'a') + B({IAC, SE});
    EXPECT_NE(f.Replies.find(first + second), std::string::npos) << "printable, without blanks, 40 at most";
    // The bound is 64*(4+1+256+2)+200 = 17032 bytes: 64 variables with values of at most 256
    // characters, plus room for the rest.
    EXPECT_LT(f.Replies.size(), 64u * (4 + 1 + 256 + 2) + 200) << "64 variables of 256 characters at most";
}

// The device's texts: the parameter string, the connect target (the TCP
// devices' shared reader, here without a user part) and the emulation's
// environment.
TEST(TelnetText, ParametersTargetsAndEnvironment)
{
    struct PARMCASE {
        char const* Text;
        int Port;
        char const* TerminalType;
    } const parms[] = {
        {"", 0, ""},           {"2323", 2323, ""},       {" 2323 |vt100", 2323, "vt100"},
        {"|IBM-3179-2", 0, "IBM-3179-2"}, {"99999999999999999999|x", 0, "x"}, {"0", 0, ""},
    };
    // Empty text gives port 0 and no type; blanks around the port are dropped; a port too large to
    // read, or 0, gives 0; the text after | is the terminal type.
    for (PARMCASE const& c : parms) {
        SCOPED_TRACE(c.Text);
        PARMS const p = ParseParms(c.Text);
        EXPECT_EQ(p.Port, c.Port);
        EXPECT_EQ(p.TerminalType, c.TerminalType);
        // Formatting a parsed value and parsing it again must give back the same port and type.
        EXPECT_EQ(ParseParms(FormatParms(p)).Port, p.Port);
        EXPECT_EQ(ParseParms(FormatParms(p)).TerminalType, p.TerminalType);
    }

    struct TARGETCASE {
        char const* Text;
        char const* Host;
        int Port;
        char const* Destination; // with 23 when none is given; null: refused
    } const targets[] = {
        {"host", "host", 0, "host:23"},
        {"  host:2323  ", "host", 2323, "host:2323"},
        {"host 2323", "host", 2323, "host:2323"},
        {"host telnet", "host", 23, "host:23"},
        {"[::1]:2323", "::1", 2323, "[::1]:2323"},
        {"[::1]", "::1", 0, "[::1]:23"},
        {"fe80::1", "fe80::1", 0, "[fe80::1]:23"},
        {"host\tMy entry", "host", 0, "host:23"},
        {"alice@host", nullptr, 0, nullptr}, // a user is the Rlogin device's
        {"", nullptr, 0, nullptr},
        {"-host", nullptr, 0, nullptr},
        {"ho/st", nullptr, 0, nullptr},
        {"ho\x1bst", nullptr, 0, nullptr},
        {"host:0", nullptr, 0, nullptr},
        {"host:65536", nullptr, 0, nullptr},
        {"host:nosuchservice", nullptr, 0, nullptr},
        {"[::1", nullptr, 0, nullptr},
        {"[::1]2323", nullptr, 0, nullptr},
    };
    for (TARGETCASE const& c : targets) {
        SCOPED_TRACE(c.Text);
        TARGET t;
        std::string why;
        bool const ok = ParseTarget(c.Text, &t, &why);
        // A case is meant to succeed exactly when it has a Destination; on failure the why text is
        // shown and must not be empty.
        ASSERT_EQ(ok, c.Destination != nullptr) << why;
        if (!ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_TRUE(t.User.empty());
        EXPECT_EQ(t.Host, c.Host);
        EXPECT_EQ(t.Port, c.Port);
        // 23 is passed when the target gave no port, e.g. "host" gives "host:23"; an IPv6 host
        // gets brackets, as "fe80::1" gives "[fe80::1]:23".
        EXPECT_EQ(Destination(t, t.Port ? t.Port : 23), c.Destination);
    }
    TARGET t;
    std::string why;
    // A 300-character host and a null text are both refused.
    EXPECT_FALSE(ParseTarget(std::string(300, 'h').c_str(), &t, &why));
    EXPECT_FALSE(ParseTarget(nullptr, &t, &why));

    // Lines split at \n with a trailing \r dropped; a line with no = or an empty name is skipped;
    // only the first = splits, so LANG gets "C=x".
    auto const env = ParseEnvironment("TERM=vt100\r\nnoequals\n=empty\nLANG=C=x\n");
    ASSERT_EQ(env.size(), 2u);
    EXPECT_EQ(env[0], std::make_pair(std::string("TERM"), std::string("vt100")));
    EXPECT_EQ(env[1], std::make_pair(std::string("LANG"), std::string("C=x")));
}
