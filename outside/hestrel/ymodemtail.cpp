// The end of a Ymodem upload (see ymodemtail.h).
#include "outside/hestrel/ymodemtail.h"

#include "velmot/core/logit.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr char kSoh = 0x01;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;
// The closing block: SOH, number 0 and its complement, 128 bytes whose
// first is a NUL (no name; sb leaves the others as they were) and a CRC.
constexpr size_t kClosingLen = 3 + 128 + 2;
constexpr char kClosingStart[4] = {kSoh, '\0', '\xff', '\0'};

} // namespace

long long YMODEMTAIL::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void YMODEMTAIL::BatchEnded()
{
    long long expected = 0;
    BatchAt.compare_exchange_strong(expected, NowMs());
}

void YMODEMTAIL::FROMSENDER::Take(char const* data, size_t n, std::string& out)
{
    out.append(data, n);
    Last.append(data, n);
    if (Last.size() > kClosingLen)
        Last.erase(0, Last.size() - kClosingLen);
    // The closing block is the last the sender sends before it waits for
    // the answer; a block 0 with an empty name that anything follows was a
    // data block (the 257th, ...).
    bool const closing = Last.size() == kClosingLen && Last.compare(0, 4, kClosingStart, 4) == 0;
    Tail.BlockAt.store(closing ? NowMs() : 0);
}

void YMODEMTAIL::TOSENDER::Ack(std::string& out, bool given)
{
    out += kAck;
    Done = true;
    if (given) {
        Tail.Given.store(true);
        LOGIT("YMODEMTAIL: no ACK came for the closing block (but %d bytes), the sender gets it here\n",
              static_cast<int>(After.size()));
    }
}

void YMODEMTAIL::TOSENDER::Take(char const* data, size_t n, std::string& out)
{
    for (size_t i = 0; i < n; ++i) {
        char const c = data[i];
        if (Done) {
            // A late ACK of a slow receiver is still the protocol's.
            if (SkipAck && c == kAck) {
                SkipAck = false;
                continue;
            }
            SkipAck = false;
            After += c;
            continue;
        }
        if (!Tail.Closing() || c == kNak || c == 'C' || c == kCan) {
            out += c;
            continue;
        }
        if (c == kAck) {
            Ack(out, false);
            continue;
        }
        // Not the protocol's: the receiver is gone, this is the terminal's.
        After += c;
        Ack(out, true);
    }
}

void YMODEMTAIL::TOSENDER::Quiet(std::string& out, bool last)
{
    if (last || Done || !Tail.Closing())
        return;
    long long const since = std::max(Tail.BatchAt.load(), Tail.BlockAt.load());
    if (NowMs() - since >= Tail.OverMs) {
        Ack(out, true);
        SkipAck = true;
    }
}

void YMODEMTAIL::TOSENDER::Rest(std::string& back)
{
    if (!After.empty())
        LOGIT("YMODEMTAIL: %d bytes after the protocol's end go back to the terminal\n",
              static_cast<int>(After.size()));
    back += After;
    After.clear();
}
