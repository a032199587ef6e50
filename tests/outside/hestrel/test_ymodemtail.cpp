// The end of a Ymodem upload between sb and the line: what sb gets after
// its closing block, and what goes back to the terminal.
#include "outside/hestrel/ymodemtail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The closing block (a block 0 naming no file) as sb sends it: a NUL
// first, then whatever its buffer held, and the CRC.
std::string const kClosing =
    std::string("\x01\x00\xff", 3) + std::string(126, '\0') + std::string("\xda\xe9\x96\xeb", 4);

struct RUN {
    std::string ToSender; // what sb got from the line after its block
    std::string Back;     // what went back to the terminal
};

// sb says its batch ended and sends the closing block; the line's bytes
// then come in the pieces given.
RUN Through(YMODEMTAIL& tail, std::vector<std::string> const& pieces)
{
    std::string sent;
    tail.BatchEnded();
    tail.FromSender().Take(kClosing.data(), kClosing.size(), sent);
    EXPECT_EQ(sent, kClosing);
    RUN run;
    for (std::string const& p : pieces)
        tail.ToSender().Take(p.data(), p.size(), run.ToSender);
    tail.ToSender().Rest(run.Back);
    return run;
}

} // namespace

// What the receiver or the shell after it sends once the closing block
// went, in one piece and byte by byte.
TEST(YmodemTail, TheSenderGetsItsAckAndTheTerminalTheRest)
{
    struct CASE {
        char const* What;
        std::string Line;
        std::string ToSender;
        std::string Back;
        bool Given;
    } const cases[] = {
        {"the receiver's ACK", "\x06", "\x06", "", false},
        {"ACK and the shell", "\x06\r\nlocal$ ", "\x06", "\r\nlocal$ ", false},
        {"the shell alone", "local$ ", "\x06", "local$ ", true},
        {"a line end alone", "\r\n", "\x06", "\r\n", true},
        {"asked again, then ACK", "C\x06$ ", "C\x06", "$ ", false},
        {"NAK, then the shell", "\x15$ ", std::string("\x15\x06"), "$ ", true},
        {"the receiver's cancel", "\x18\x18", "\x18\x18", "", false},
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
            YMODEMTAIL tail;
            RUN const run = Through(tail, pieces);
            EXPECT_EQ(run.ToSender, c.ToSender);
            EXPECT_EQ(run.Back, c.Back);
            EXPECT_EQ(tail.GaveAck(), c.Given);
        }
    }
}

// Only the nameless block 0 after the batch's end closes it: before, all
// of the line's bytes go to sb (a data block 0 that starts with a NUL, an
// answer before the batch ended), in any pieces; a quiet line after the
// closing block gives sb its ACK once the time is up, and not before.
TEST(YmodemTail, OnlyTheClosingBlockAfterTheBatchsEndCloses)
{
    std::string const line = "\x06local$ C\x15";
    for (int overMs : {0, 600000}) {
        SCOPED_TRACE(overMs);
        YMODEMTAIL tail(overMs);
        std::string sent, got, back;
        // A data block 0 starting with a NUL (the 257th, the file's last)
        // and the file's end, split across writes (the block's end one's
        // end).
        std::string const early = kClosing + "\x04";
        for (size_t at = 0; at < early.size(); at += 19)
            tail.FromSender().Take(early.data() + at, std::min<size_t>(19, early.size() - at), sent);
        EXPECT_EQ(sent, early);
        tail.ToSender().Take(line.data(), line.size(), got);
        tail.ToSender().Quiet(got, false);
        EXPECT_EQ(got, line);
        EXPECT_FALSE(tail.Closing());

        // The batch ends: the data block before it does not count.
        tail.BatchEnded();
        EXPECT_FALSE(tail.Closing());
        got.clear();
        tail.FromSender().Take(kClosing.data(), 100, sent);
        EXPECT_FALSE(tail.Closing());
        tail.FromSender().Take(kClosing.data() + 100, kClosing.size() - 100, sent);
        ASSERT_TRUE(tail.Closing());
        tail.ToSender().Quiet(got, true);
        EXPECT_EQ(got, "") << "the pump's end is no quiet line";
        tail.ToSender().Quiet(got, false);
        EXPECT_EQ(got, overMs == 0 ? "\x06" : "");
        EXPECT_EQ(tail.GaveAck(), overMs == 0);
        tail.ToSender().Take(line.data(), line.size(), got);
        tail.ToSender().Rest(back);
        EXPECT_EQ(got, "\x06");
        EXPECT_EQ(back, "local$ C\x15") << "a late ACK is the protocol's, what follows the terminal's";
    }
}
