// The end of a Zmodem receive (see zmodemtail.h).
#include "outside/hestrel/zmodemtail.h"

#include "velmot/core/logit.h"

#include <chrono>
#include <cstring>

namespace {

// ZFIN as a hex header: ZPAD ZPAD ZDLE 'B' and the type "08".
constexpr char kZfin[] = "**\x18" "B08";
constexpr size_t kZfinLen = sizeof kZfin - 1;

} // namespace

long long ZMODEMTAIL::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ZMODEMTAIL::FROMRECEIVER::Take(char const* data, size_t n, std::string& out)
{
    out.append(data, n);
    Seen.append(data, n);
    if (Seen.find(kZfin) != std::string::npos) {
        // A new ZFIN: the wait for the sender's answer starts again.
        Tail.FinAt.store(NowMs());
        Seen.clear();
    }
    if (Seen.size() >= kZfinLen)
        Seen.erase(0, Seen.size() - (kZfinLen - 1));
}

void ZMODEMTAIL::TORECEIVER::Over(std::string& out, bool given)
{
    out += "OO";
    Done = true;
    // A late "OO" of a slow sender is still the protocol's.
    SkipOs = Held.empty() ? 2 : 0;
    After += Held;
    Held.clear();
    if (given) {
        Tail.Given.store(true);
        LOGIT("ZMODEMTAIL: no \"OO\" came after the receiver's ZFIN (but %d bytes: %s), the receiver gets it here\n",
              static_cast<int>(After.size()), After.substr(0, 40).c_str());
    }
}

void ZMODEMTAIL::TORECEIVER::Take(char const* data, size_t n, std::string& out)
{
    for (size_t i = 0; i < n; ++i) {
        char const c = data[i];
        if (Done) {
            if (SkipOs > 0 && c == 'O') {
                --SkipOs;
                continue;
            }
            SkipOs = 0;
            After += c;
            continue;
        }
        if (Tail.FinAt.load() == 0 || InHeader) {
            out += c;
            // The sender's header ends with CR and LF (with or without its
            // top bit).
            if (InHeader && (c == '\n' || c == '\x8a'))
                InHeader = false;
            continue;
        }
        if (Held.empty() && c == 'O') {
            // The sender's "over and out".
            out += "OO";
            Done = true;
            SkipOs = 1;
            continue;
        }
        Held += c;
        if (Held.size() <= kZfinLen && Held.compare(0, Held.size(), kZfin, Held.size()) == 0) {
            if (Held.size() == kZfinLen) {
                // The sender's ZFIN again: the receiver answers it.
                out += Held;
                Held.clear();
                InHeader = true;
            }
            continue;
        }
        // Not the protocol's: the sender is gone, this is the terminal's.
        Over(out, true);
    }
}

void ZMODEMTAIL::TORECEIVER::Quiet(std::string& out, bool last)
{
    long long const fin = Tail.FinAt.load();
    if (last || Done || InHeader || fin == 0 || NowMs() - fin < Tail.OverMs)
        return;
    Over(out, true);
}

void ZMODEMTAIL::TORECEIVER::Rest(std::string& back)
{
    back += Held;
    back += After;
    Held.clear();
    After.clear();
}
