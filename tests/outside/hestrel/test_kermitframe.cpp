// The mend of C-Kermit's short packets of 95 and 96 characters. The faulty
// packets are C-Kermit's own (10.0 Beta.08, data of plain text, block
// checks 1, 2 and 3, caught on the line); each mended form is what a
// receiving C-Kermit then took.
#include "outside/jorvane/kermitframe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(size_t n)
{
    std::string s;
    while (s.size() < n)
        s += "abcdefghij";
    s.resize(n);
    return s;
}

struct PACKET {
    char const* What;
    std::string Faulty;
    std::string Mended;
};

std::vector<PACKET> Packets()
{
    return {
        {"check 1, 92 bytes", "\x01\x7f#D" + Text(92) + "9\r", "\x01 #D }D" + Text(92) + "=\r"},
        {"check 2, 91 bytes", "\x01\x7f#D" + Text(91) + "3V\r", "\x01 #D }D" + Text(91) + "5X\r"},
        {"check 3, 90 bytes", "\x01\x7f#D" + Text(90) + "#D]\r", "\x01 #D }D" + Text(90) + "$O1\r"},
        {"check 3, 91 bytes", "\x01\x80#D" + Text(91) + "#&1\r", "\x01 #D ~E" + Text(91) + ".?2\r"},
    };
}

std::string Through(KERMITFRAME& frame, std::string const& bytes, size_t piece)
{
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += piece)
        frame.Take(bytes.data() + at, std::min(piece, bytes.size() - at), out);
    return out;
}

} // namespace

// Checks of each type as C-Kermit computes them (packets off the line).
TEST(KermitFrame, ChecksOfEachType)
{
    EXPECT_EQ(KERMITFRAME::Check(1, "9 S~/ @-#Y3~^>J)0___N\"U1A"), "H");
    EXPECT_EQ(KERMITFRAME::Check(3, "%\"Y"), ".5!");
    EXPECT_EQ(KERMITFRAME::Check(3, ".!Y/good.txt"), "#M6");
}

// The faulty packet becomes the long form, whole or in pieces of any size,
// between other packets and text that pass unchanged; the receiver's
// packets and text before and after stay as they were.
TEST(KermitFrame, FaultyShortPacketsBecomeLongOnes)
{
    std::string const before = "KERMIT READY TO SEND...\r\n\x01%\"Y.5!\r";
    std::string const after = "\x01%$Z(,*\r\x01" "9 S~/ @-#Y3~^>J)0___N\"U1AH\r";
    for (PACKET const& p : Packets()) {
        SCOPED_TRACE(p.What);
        for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(4096)}) {
            SCOPED_TRACE(piece);
            KERMITFRAME frame;
            std::string out = Through(frame, before + p.Faulty + after, piece);
            frame.Quiet(out, true);
            EXPECT_EQ(out, before + p.Mended + after);
            EXPECT_EQ(frame.Mended(), 1);
        }
    }
}

// What is not a faulty packet, or not one whose check is right, goes as it
// came: good short and long packets, a faulty one with a wrong check (its
// receiver asks again), one cut short by the next packet's start (which is
// still mended), one the line ends in, every byte value outside packets.
TEST(KermitFrame, EverythingElsePassesAsItCame)
{
    std::string const faulty = Packets()[2].Faulty;
    std::string wrong = faulty;
    wrong[40] = 'X';
    std::string every;
    for (int r = 0; r < 2; ++r)
        for (int b = 0; b < 256; ++b)
            if (b != 1)
                every += static_cast<char>(b);
    struct CASE {
        char const* What;
        std::string In;
        std::string Out;
        int Mended;
    } const cases[] = {
        {"good packets", Packets()[2].Mended + "\x01%\"Y.5!\r", Packets()[2].Mended + "\x01%\"Y.5!\r", 0},
        {"a wrong check", wrong, wrong, 0},
        {"cut short", faulty.substr(0, 50) + faulty, faulty.substr(0, 50) + Packets()[2].Mended, 1},
        {"the line ends", faulty.substr(0, 60), faulty.substr(0, 60), 0},
        {"every byte", every, every, 0},
        {"SOH at the end", "text\x01", "text\x01", 0},
        {"SOH SOH DEL", std::string("\x01\x01\x7f"), std::string("\x01\x01\x7f"), 0},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        for (size_t piece : {size_t(1), size_t(3), size_t(4096)}) {
            KERMITFRAME frame;
            std::string out = Through(frame, c.In, piece);
            frame.Quiet(out, false);
            frame.Quiet(out, true);
            EXPECT_EQ(out, c.Out);
            EXPECT_EQ(frame.Mended(), c.Mended);
        }
    }
}

// Bytes outside a packet go at once; only a faulty packet's start waits
// for the rest of it.
TEST(KermitFrame, OnlyAFaultyPacketIsHeldBack)
{
    KERMITFRAME frame;
    std::string out;
    frame.Take("abc\x01", 4, out);
    EXPECT_EQ(out, "abc");
    frame.Take("%", 1, out);
    EXPECT_EQ(out, "abc\x01%");
    out.clear();
    std::string const faulty = Packets()[0].Faulty;
    frame.Take(faulty.data(), 50, out);
    frame.Quiet(out, false);
    EXPECT_EQ(out, "");
    frame.Take(faulty.data() + 50, faulty.size() - 50, out);
    EXPECT_EQ(out, Packets()[0].Mended);
}

namespace {

// A short packet with a check of type 1: SOH, LEN, SEQ, TYPE, DATA, CHECK,
// the end of line.
std::string Short(int seq, char type, std::string const& data)
{
    std::string body = {static_cast<char>(32 + 3 + data.size()), static_cast<char>(32 + seq), type};
    body += data;
    return "\x01" + body + KERMITFRAME::Check(1, body) + "\r";
}

} // namespace

// What the far end writes after the exchange's last packet (a shell's
// prompt once its Kermit ended) is the terminal's: the line's frame keeps
// it from the program, past one end of line, and gives it back. The last
// packet is the sender's break or error when the far end sends; when the
// program sends, the far end's answer after the program's own break or
// error. Packets of both forms, in pieces of any size, are followed by
// their lengths (data that looks like a type counts for nothing). What the
// program writes after its own last packet is kept from the line.
TEST(KermitFrame, WhatFollowsTheLastPacketIsTheTerminals)
{
    std::string const start = "KERMIT READY TO SEND...\r\n" + Short(0, 'S', "~* @-#Y3~^>J)0___N\"U1A");
    std::string const data = Short(2, 'D', "BBBEEE") + Packets()[0].Faulty + Short(4, 'Z', "");
    std::string const prompt = "\r\nlocal$ ";
    struct CASE {
        char const* What;
        std::string Program; // what the program sent meanwhile
        std::string Line;
        std::string Out; // what the program got
        std::string Back;
    } const cases[] = {
        {"far end sends, its break", "",
         start + Short(1, 'F', "k.bin") + data + Short(5, 'B', "") + prompt,
         start + Short(1, 'F', "k.bin") + Short(2, 'D', "BBBEEE") + Packets()[0].Mended + Short(4, 'Z', "") +
             Short(5, 'B', ""),
         prompt},
        {"far end sends, an error", "", start + Short(1, 'E', "disk full") + prompt,
         start + Short(1, 'E', "disk full"), prompt},
        {"the program sends, the answer to its break", Short(3, 'B', ""), Short(3, 'Y', "") + prompt,
         Short(3, 'Y', ""), prompt},
        {"an end of line of its own", Short(3, 'B', ""), Short(3, 'Y', "").substr(0, 5) + "\n" + prompt,
         Short(3, 'Y', "").substr(0, 5) + "\n", prompt},
        {"the program's error, the far end's answer", Short(3, 'E', "cancelled"),
         Short(3, 'Y', "") + "far$ ", Short(3, 'Y', ""), "far$ "},
        {"no end yet", "", start + data + "text", start + Short(2, 'D', "BBBEEE") + Packets()[0].Mended +
                                                       Short(4, 'Z', "") + "text",
         ""},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        for (size_t piece : {size_t(1), size_t(3), size_t(4096)}) {
            SCOPED_TRACE(piece);
            KERMITFRAME fromLine, fromProgram;
            fromLine.Tail(fromProgram);
            fromProgram.Tail(fromLine);
            std::string sent = Through(fromProgram, c.Program, 4096);
            EXPECT_EQ(sent, c.Program);
            std::string out = Through(fromLine, c.Line, piece);
            fromLine.Quiet(out, true);
            std::string back;
            fromLine.Rest(back);
            EXPECT_EQ(out, c.Out);
            EXPECT_EQ(back, c.Back);
        }
    }
    // What the program writes after its last packet (its message of the
    // files, to its own terminal) does not reach the far end: after its
    // answer to the far end's break, after its own break.
    for (size_t piece : {size_t(1), size_t(4096)}) {
        SCOPED_TRACE(piece);
        KERMITFRAME fromLine, fromProgram;
        fromLine.Tail(fromProgram);
        fromProgram.Tail(fromLine);
        std::string got = Through(fromLine, start + Short(5, 'B', ""), piece);
        std::string const message = "\r\n RCVD: [k.bin] To: [/tmp/in/k.bin] (OK)\r\n";
        std::string out = Through(fromProgram, Short(5, 'Y', "") + message, piece);
        EXPECT_EQ(out, Short(5, 'Y', ""));
        KERMITFRAME sender, line;
        sender.Tail(line);
        out = Through(sender, Short(0, 'S', "~* @-#Y3~^>J)0___N\"U1A") + Short(7, 'B', "") + message, piece);
        EXPECT_EQ(out, Short(0, 'S', "~* @-#Y3~^>J)0___N\"U1A") + Short(7, 'B', ""));
    }
    // Without the other side's frame nothing is kept back.
    KERMITFRAME alone;
    std::string const all = start + Short(5, 'B', "") + prompt;
    std::string out = Through(alone, all, 5);
    std::string back;
    alone.Rest(back);
    EXPECT_EQ(out, all);
    EXPECT_EQ(back, "");
}
