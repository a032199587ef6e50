// YMODEMTAIL: the end of a Ymodem upload, between sb and the line.
//
// A batch ends with a block 0 that names no file; the receiver acknowledges
// it and is done. lrzsz's rb in a terminal (the local shell) writes its
// ACK and empties its terminal's queues as it exits: often the ACK is gone
// before the terminal is read, and sb waits ten seconds for it, then reads
// the shell's output as a wrong answer and sends the block again into the
// shell, for a minute, and fails, though every file arrived whole.
//
// So once sb sent the closing block after the batch's end, the line's
// bytes are looked at before sb gets any:
// - an ACK goes to sb: the receiver is done;
// - NAK, "C" or CAN go to sb (the receiver asks for the block again, or
//   cancels);
// - anything else (the shell's output after the receiver), or nothing for
//   OVERMS: the receiver is gone, sb gets its ACK here and ends (the
//   receiver's own, should it come late, is dropped).
// What comes after the protocol's end is the terminal's: it is held and
// given back to the connection's input when the pump ends (Rest).
#pragma once

#include "outside/xfrchild/xfrchild.h"

#include <atomic>
#include <string>

class YMODEMTAIL {
public:
    // Long enough for a receiver on a busy machine to answer the closing
    // block (with its ACK, or a NAK or "C" asking for it again); shorter
    // than the ten seconds sb itself waits before it sends it again.
    static constexpr int OVERMS = 8000;
    explicit YMODEMTAIL(int overMs = OVERMS) : OverMs(overMs), Out(*this), In(*this) {}
    YMODEMTAIL(YMODEMTAIL const&) = delete;
    YMODEMTAIL& operator=(YMODEMTAIL const&) = delete;

    // For the pump: the sender's bytes to the line, the line's to it.
    XFRFILTER& FromSender() { return Out; }
    XFRFILTER& ToSender() { return In; }
    // The sender said that the batch ended (its last file went); only then
    // is a block 0 without a name the closing one (a data block numbered
    // 0 may start with a NUL too).
    void BatchEnded();
    // Whether the closing block was the last the sender sent, after the
    // batch's end; whether the
    // sender got its ACK from here.
    bool Closing() const { return BatchAt.load() != 0 && BlockAt.load() != 0; }
    bool GaveAck() const { return Given.load(); }

private:
    // Watches the sender's bytes for the closing block.
    class FROMSENDER final : public XFRFILTER {
    public:
        explicit FROMSENDER(YMODEMTAIL& tail) : Tail(tail) {}
        void Take(char const* data, size_t n, std::string& out) override;

    private:
        YMODEMTAIL& Tail;
        std::string Last; // the last bytes sent, a block's length at most
    };
    // Looks at the line's bytes after the closing block (see above).
    class TOSENDER final : public XFRFILTER {
    public:
        explicit TOSENDER(YMODEMTAIL& tail) : Tail(tail) {}
        void Take(char const* data, size_t n, std::string& out) override;
        void Quiet(std::string& out, bool last) override;
        void Rest(std::string& back) override;

    private:
        void Ack(std::string& out, bool given);
        YMODEMTAIL& Tail;
        bool Done = false;     // the sender got its ACK
        bool SkipAck = false;  // a late ACK may still come
        std::string After;     // the terminal's bytes
    };

    static long long NowMs();
    int const OverMs;
    std::atomic<long long> BatchAt{0}; // when the batch's end was said (0: not yet)
    std::atomic<long long> BlockAt{0}; // when the closing block went, nothing after it (0: none)
    std::atomic<bool> Given{false};
    FROMSENDER Out;
    TOSENDER In;
};
