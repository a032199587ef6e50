// libFuzzer entry for what the Rlogin device takes from outside: the host's
// answer to the start-up string (taken whole and cut at random places: the
// same state, the same bytes used, a printable text of at most 200
// characters), control bytes and written keys (^S and ^Q never sent while
// the terminal does flow control, every other byte sent in order), and the
// texts of targets, parameter strings and CALLINFO (a target accepted
// names a host without blanks or control characters that no option could
// take for a switch, and a start-up string made from it holds exactly
// four NULs).
#include "outside/vostrin/rloginproto.h"
#include "outside/vostrin/rlogintext.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vostrin;

namespace {

struct OUTCOME {
    ANSWER::STATE State;
    size_t Used;
    std::string Text;
    bool Complete;
};

OUTCOME Answer(uint8_t const* in, size_t n, uint32_t seed)
{
    ANSWER a;
    size_t used = 0;
    size_t at = 0;
    while (at < n && a.State() != ANSWER::ACCEPTED && !a.Complete()) {
        size_t piece = n - at;
        if (seed) {
            seed = seed * 1103515245u + 12345u;
            piece = std::min<size_t>(piece, 1 + (seed >> 16) % 5);
        }
        size_t const took = a.Take(reinterpret_cast<char const*>(in) + at, piece);
        Check(took <= piece);
        used += took;
        at += piece;
        if (took < piece)
            break;
    }
    return {a.State(), used, a.Text(), a.Complete()};
}

bool Printable(std::string const& s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    OUTCOME const whole = Answer(data, size, 0);
    OUTCOME const cut = Answer(data, size, size ? data[0] * 2654435761u + 1 : 1);
    Check(whole.State == cut.State && whole.Used == cut.Used && whole.Text == cut.Text &&
          whole.Complete == cut.Complete);
    Check(whole.Text.size() <= 200 && Printable(whole.Text));
    if (whole.State == ANSWER::ACCEPTED)
        Check(whole.Used == 1 && data[0] == 0);

    // Control bytes and keys: the first half switches, the second is typed.
    FLOW flow;
    size_t const half = size / 2;
    for (size_t i = 0; i < half; ++i) {
        CONTROL const c = ApplyControl(data[i], flow);
        if (c.Resumed)
            Check(!flow.Stopped);
        bool resumed = false;
        char const key = static_cast<char>(data[size - 1 - i]);
        bool const local = flow.Local;
        std::string const out = FilterKeys(&key, 1, flow, &resumed);
        if (local && (key == rlogin::kStop || key == rlogin::kStart))
            Check(out.empty() && flow.Stopped == (key == rlogin::kStop));
        else
            Check(out == std::string(1, key));
    }

    // Texts.
    std::string const text(reinterpret_cast<char const*>(data), size);
    TARGET t;
    std::string why;
    if (ParseTarget(text.c_str(), &t, &why)) {
        Check(!t.Host.empty() && t.Host[0] != '-');
        for (char c : t.Host + t.User)
            Check(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
        Check(t.Port >= 0 && t.Port <= 65535);
        std::string startup;
        if (StartupString({"me", t.User.empty() ? "you" : t.User, "xterm"}, &startup, &why)) {
            size_t nuls = 0;
            for (char c : startup)
                nuls += c == '\0';
            Check(nuls == 4);
        }
        Check(Destination(t, 513).size() <= t.Host.size() + 8);
    } else {
        Check(!why.empty());
    }
    PARMS const p = ParseParms(text);
    Check(p.Port >= 0 && p.Port <= 65535 && p.TerminalType.size() <= 40);
    std::string user;
    if (ParseCallinfo(text.c_str(), &user))
        Check(user.find('|') == std::string::npos);
    std::string startup;
    if (StartupString({"me", text, text}, &startup, &why))
        Check(startup.size() <= 1 + 3 + 64 + 1 + 63 + 1 + 1);
    return 0;
}
