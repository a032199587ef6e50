// KERMITFRAME: mends the one packet form Debian's C-Kermit gets wrong, on
// its way through the transfer pump, in both directions.
//
// A Kermit packet's length field is one character (tochar(n) = n + 32,
// at most '~': 94 characters after it); a longer packet takes the
// extended form (length field ' ', two length characters and a check of
// the header). C-Kermit (10.0 Beta.08, as Debian ships it) still writes a
// packet of 95 or 96 characters in the short form, with DEL or 0x80 as its
// length, which no Kermit takes: the receiver waits, retries, and the
// transfer fails. Such a packet comes whenever one falls at that size: a
// file of about 90 bytes, a file of one repeated byte (its runs packed
// tight), the last packet of any file now and then, a long file name.
//
// Such a packet, once whole and its check right (of type 3, 2 or 1, in
// that order), is written again in the extended form with the same
// sequence, type, data and kind of check; every other byte passes as it
// came, at once. Both ends agreed on long packets before a packet that
// long was made. A packet cut short by a new start of packet (SOH) goes as
// it came, and so does one whose check is wrong (the receiver asks for it
// again). Only SOH (0x01) starts a packet, the programs' default.
//
// Each frame also keeps what follows the protocol from the other side
// (Tail): once the exchange's last packet went through it, with one end of
// line after it, the rest is not the protocol's. On the line's side it is
// the terminal's (a shell's prompt after the far Kermit ended) and is given
// back (Rest), never fed to a program that is done; on the program's side
// it is the program's message to its own terminal ("RCVD: ..."), which the
// far end's shell would take for typed input. The last packet is a break
// ('B') or error ('E'), or any packet after the other frame passed one
// (the answer to it).
#pragma once

#include "outside/xfrchild/xfrchild.h"

#include <atomic>
#include <string>
#include <string_view>

class KERMITFRAME final : public XFRFILTER {
public:
    void Take(char const* data, size_t n, std::string& out) override;
    // The pump ends: a packet begun goes as it came.
    void Quiet(std::string& out, bool last) override;
    // What came after the exchange's last packet (see Tail).
    void Rest(std::string& back) override;
    // What follows the exchange's last packet is kept back; other is the
    // frame of the other direction.
    void Tail(KERMITFRAME const& other) { Other = &other; }
    // How many packets were mended so far.
    int Mended() const { return Count; }
    // Whether a break or error packet went through this frame.
    bool EndSeen() const { return EndPassed.load(); }

    // The block check of a type (1, 2, 3) over text, as its characters.
    static std::string Check(int type, std::string_view text);

private:
    // Held is a whole packet of the faulty form: to out, mended when its
    // check is right.
    void Mend(std::string& out);
    // The mend of Take, without following the packets.
    void Pass(char const* data, size_t n, std::string& out);
    // Follows the packets in out from its byte from on; once the last one
    // and its end of line went, the rest moves to After.
    void Follow(std::string& out, size_t from);
    std::string Held; // a packet of the faulty form so far, from its SOH
    int Count = 0;
    // The packet being followed: its first bytes after the SOH, how many
    // came, how many it has (0: not known yet).
    std::string Head;
    bool InPacket = false;
    size_t Got = 0, Need = 0;
    std::atomic<bool> EndPassed{false};
    KERMITFRAME const* Other = nullptr;
    bool Over = false, EolTaken = false;
    std::string After;
};
