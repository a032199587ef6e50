// The end of a Zmodem receive between rz and the line: what rz gets after
// its ZFIN, and what goes back to the terminal.
#include "outside/hestrel/zmodemtail.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// rz's ZFIN as it writes it, and the sender's.
std::string const kZfin = std::string("**\x18" "B0800000000022d\r\x8a");

struct RUN {
    std::string ToReceiver; // what rz got from the line after its ZFIN
    std::string Back;       // what went back to the terminal
};

// rz sends its ZFIN; the line's bytes then come in the pieces given.
RUN Through(ZMODEMTAIL& tail, std::vector<std::string> const& pieces)
{
    std::string sent;
    tail.FromReceiver().Take(kZfin.data(), kZfin.size(), sent);
    EXPECT_EQ(sent, kZfin);
    RUN run;
    for (std::string const& p : pieces)
        tail.ToReceiver().Take(p.data(), p.size(), run.ToReceiver);
    tail.ToReceiver().Rest(run.Back);
    return run;
}

} // namespace

// What the sender or the shell after it sends once rz's ZFIN went out, in
// one piece and byte by byte.
TEST(ZmodemTail, TheReceiverGetsItsOverAndTheTerminalTheRest)
{
    struct CASE {
        char const* What;
        std::string Line;
        std::string ToReceiver;
        std::string Back;
        bool Given;
    } const cases[] = {
        {"the sender's OO", "OO", "OO", "", false},
        {"OO and the shell", "OO\r\nSZ-EXIT 0\r\n$ ", "OO", "\r\nSZ-EXIT 0\r\n$ ", false},
        {"one O and the shell", "O\r\n$ ", "OO", "\r\n$ ", false},
        {"the shell alone", "SZ-EXIT 0\r\n", "OO", "SZ-EXIT 0\r\n", true},
        {"a line end alone", "\r\n$ ", "OO", "\r\n$ ", true},
        {"the sender's ZFIN again, then OO", kZfin + "OO", kZfin + "OO", "", false},
        {"a header's start, then the shell", "**x", "OO", "**x", true},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        for (bool bytewise : {false, true}) {
            std::vector<std::string> pieces;
            if (bytewise)
                for (char ch : c.Line)
                    pieces.emplace_back(1, ch);
            else
                pieces.push_back(c.Line);
            ZMODEMTAIL tail;
            RUN const run = Through(tail, pieces);
            EXPECT_EQ(run.ToReceiver, c.ToReceiver);
            EXPECT_EQ(run.Back, c.Back);
            EXPECT_EQ(tail.GaveOver(), c.Given);
        }
    }
}

// Before rz's ZFIN everything passes and nothing is kept; after it, a
// quiet line gives rz its "OO" once the time is up (and not before), and a
// slow sender's "OO" after that is still the protocol's.
TEST(ZmodemTail, QuietLineAndSlowSender)
{
    for (int overMs : {0, 600000}) {
        SCOPED_TRACE(overMs);
        ZMODEMTAIL tail(overMs);
        std::string got, back;
        std::string const data = "**\x18" "B0100000023be50\r\x8a" "OO data";
        tail.ToReceiver().Take(data.data(), data.size(), got);
        tail.ToReceiver().Quiet(got, false);
        EXPECT_EQ(got, data);
        EXPECT_FALSE(tail.Finished());

        got.clear();
        tail.FromReceiver().Take(kZfin.data(), kZfin.size(), back);
        ASSERT_TRUE(tail.Finished());
        tail.ToReceiver().Quiet(got, false);
        tail.ToReceiver().Quiet(got, true);
        EXPECT_EQ(got, overMs == 0 ? "OO" : "");
        EXPECT_EQ(tail.GaveOver(), overMs == 0);
        tail.ToReceiver().Take("OO$ ", 4, got);
        EXPECT_EQ(got, "OO");
        back.clear();
        tail.ToReceiver().Rest(back);
        EXPECT_EQ(back, "$ ");
    }
}
