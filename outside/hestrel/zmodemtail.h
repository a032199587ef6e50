// ZMODEMTAIL: the end of a Zmodem receive, between rz and the line.
//
// At the end of a batch the sender sends ZFIN, the receiver answers with
// its own ZFIN and waits for the sender's "OO" (over and out); rz waits ten
// seconds for an "O", reads one more byte after it and ends; any other byte
// makes it send its ZFIN again (three times in all). lrzsz's sz on a
// terminal (the local shell) writes its "OO" and empties its terminal's
// queues as it exits: often the "OO" is gone before the terminal is read,
// and the shell's output after sz, or the time-out, makes rz send ZFINs
// that land in the shell, which runs them as a command.
//
// So once the receiver's ZFIN went out, the line's bytes are looked at
// before rz gets any:
// - an "O": rz gets "OO" (the sender's second "O" is taken here too, and
//   so is a slow sender's "OO" after rz got it from here);
// - the sender's ZFIN again (its answer was lost): it goes to rz, which
//   answers it;
// - anything else, or nothing for OVERMS: the sender is gone, rz gets
//   "OO" here and ends at once.
// What comes after the protocol's end (the shell's output) is the
// terminal's: it is held and given back to the connection's input when
// the pump ends (Rest), never fed to a program that is done.
#pragma once

#include "outside/xfrchild/xfrchild.h"

#include <atomic>
#include <string>

class ZMODEMTAIL {
public:
    static constexpr int OVERMS = 1000;
    explicit ZMODEMTAIL(int overMs = OVERMS) : OverMs(overMs), Out(*this), In(*this) {}
    ZMODEMTAIL(ZMODEMTAIL const&) = delete;
    ZMODEMTAIL& operator=(ZMODEMTAIL const&) = delete;

    // For the pump: the receiver's bytes to the line, the line's to it.
    XFRFILTER& FromReceiver() { return Out; }
    XFRFILTER& ToReceiver() { return In; }
    // Whether the receiver sent its ZFIN, whether it got the "OO" from
    // here (the sender's did not come).
    bool Finished() const { return FinAt.load() != 0; }
    bool GaveOver() const { return Given.load(); }

private:
    // Watches the receiver's bytes for its ZFIN (a hex header).
    class FROMRECEIVER final : public XFRFILTER {
    public:
        explicit FROMRECEIVER(ZMODEMTAIL& tail) : Tail(tail) {}
        void Take(char const* data, size_t n, std::string& out) override;

    private:
        ZMODEMTAIL& Tail;
        std::string Seen; // the last bytes, for a header split between reads
    };
    // Looks at the line's bytes after the receiver's ZFIN (see above).
    class TORECEIVER final : public XFRFILTER {
    public:
        explicit TORECEIVER(ZMODEMTAIL& tail) : Tail(tail) {}
        void Take(char const* data, size_t n, std::string& out) override;
        void Quiet(std::string& out, bool last) override;
        void Rest(std::string& back) override;

    private:
        // The receiver gets its "OO"; what is held goes to the terminal.
        void Over(std::string& out, bool given);
        ZMODEMTAIL& Tail;
        std::string Held;       // bytes after the ZFIN, not yet decided
        bool InHeader = false;  // passing the sender's ZFIN again to its end
        bool Done = false;      // the receiver got its "OO"
        int SkipOs = 0;         // how many of the sender's "O"s may still come
        std::string After;      // the terminal's bytes
    };

    static long long NowMs();
    int const OverMs;
    std::atomic<long long> FinAt{0}; // when the receiver's last ZFIN went (0: none)
    std::atomic<bool> Given{false};
    FROMRECEIVER Out;
    TORECEIVER In;
};
