// libFuzzer entry for the 5250 emulation: host records (the input in the
// form of a Telnet stream: FF FF a 0xFF byte, FF EF a record's end) handed
// over whole and cut at places the input chooses must give the same
// packets and the same screen; every packet is a well-formed record; the
// screen stays 80 x 25 or 132 x 28. Keys come between the records: FF FE k
// one key (k below 0x40 a named key, else that character), FF FD n the
// next n bytes as a key string (ESC "{" names of any length among them),
// FF FC x y a click; the cursor stays on the screen. Inputs whose first
// byte is a multiple of 4 are option strings instead: read and written
// back, the string the module keeps reads the same again.
#include "tests/fuzz/fuzzcheck.h"
#include "tests/plugins/peltra/peltradoubles.h"

#include "plugins/peltra/session.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace peltratest;

namespace {

// A communication layer that checks each packet and keeps a digest.
class CHECKCOMM final : public RECCOMM {
public:
    uint64_t Digest = 1469598103934665603ull;
    size_t Count = 0;
    void WriteData(char const* data, long len) override
    {
        Check(len >= 10);
        auto const* b = reinterpret_cast<uint8_t const*>(data);
        Check((static_cast<long>(b[0]) << 8 | b[1]) == len);
        Check(b[2] == 0x12 && b[3] == 0xA0 && b[6] == 0x04 && b[8] == 0x00);
        for (long i = 0; i < len; ++i)
            Digest = (Digest ^ b[i]) * 1099511628211ull;
        ++Count;
    }
};

class RIG {
public:
    GRIDVIO Vio;
    CHECKCOMM Comm;
    RECEMU Emu{Vio};
    RECPUBLIC Pub;
    std::unique_ptr<PELTRA> Emul;
    RIG()
    {
        Pub.Vio = &Vio;
        Pub.Comm = &Comm;
        Pub.Emulation = &Emu;
        SUBSYSINITDATA init;
        init.Public = &Pub;
        Emul.reset(static_cast<PELTRA*>(PELTRA_Initialize(init, 0)));
        // Programs the host asks for are asked for and "started" (the
        // doubles only record them).
        Emul->Open("[17]0|37|*|0|0|1|0|1|");
    }
    ~RIG() { Emul->Close(); }
};

// The named keys a key byte below 0x40 stands for.
char const* const kNamed[] = {"Enter",  "Tab",       "EscapeMenu", "Newline",   "SysReq",    "Down",    "Up",
                              "Left",   "Right",     "Home",       "Backspace", "F1",        "F13",     "F24",
                              "End",    "Help",      "Attn",       "Delete",    "Insert",    "Erase",   "Clear",
                              "FieldExit", "FieldPlus", "RollUp",  "RollDown",  "Duplicate", "FieldMinus", "Reset",
                              "Print",  "BackTab",   "Refresh",    "BackDel"};

void Key(RIG& rig, uint8_t k)
{
    if (k < 0x40) {
        rig.Emul->FeedSymbolicKey(kNamed[k % (sizeof kNamed / sizeof kNamed[0])]);
    } else {
        wchar_t const c = k;
        rig.Emul->FeedKeyString(&c, 1);
    }
    tn5250_display const* d = rig.Emul->Session()->display.get();
    Check(d->cx >= 0 && d->cx < d->w && d->cy >= 0 && d->cy < d->h);
}

// The hand-overs of a Telnet-form stream: data and record ends, cut after
// every `every` characters (0: only at record ends).
void Run(RIG& rig, uint8_t const* in, size_t n, size_t every)
{
    std::wstring text;
    auto give = [&] {
        if (!text.empty())
            rig.Emul->conputs(text.data(), static_cast<long>(text.size()));
        text.clear();
    };
    for (size_t i = 0; i < n; ++i) {
        if (in[i] == 0xFF && i + 1 < n) {
            ++i;
            if (in[i] == 0xEF) {
                text += COMM_MARKER_EOR;
                give();
                continue;
            }
            // Keys: what came before them is handed over first.
            if (in[i] == 0xFE && i + 1 < n) {
                give();
                Key(rig, in[++i]);
                continue;
            }
            if (in[i] == 0xFD && i + 1 < n) {
                give();
                ++i;
                size_t const count = std::min<size_t>(in[i], n - i - 1);
                std::wstring keys;
                for (size_t k = 0; k < count; ++k)
                    keys += static_cast<wchar_t>(in[i + 1 + k]);
                i += count;
                rig.Emul->FeedKeyString(keys.data(), static_cast<int>(keys.size()));
                continue;
            }
            if (in[i] == 0xFC && i + 2 < n) {
                give();
                int const x = in[i + 1], y = in[i + 2];
                i += 2;
                rig.Emul->HandleMouseEvent(x, y, 0, 0);
                rig.Emul->HandleMouseEvent(x, y, 0, 1);
                continue;
            }
            if (in[i] != 0xFF)
                continue;
        }
        text += static_cast<wchar_t>(in[i]);
        if (every && text.size() >= every)
            give();
    }
    give();
}

void Options(uint8_t const* data, size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    RIG rig;
    for (std::string const& parm : {text, "[17]" + text}) {
        rig.Emul->SetParm(parm.c_str());
        char kept[512];
        rig.Emul->QueryParm(kept, sizeof kept);
        Check(std::string(kept).rfind("[17]", 0) == 0);
        rig.Emul->SetParm(kept);
        char again[512];
        rig.Emul->QueryParm(again, sizeof again);
        Check(std::string(kept) == again);
        char env[256];
        int const n = rig.Emul->QueryEnvironment(env, sizeof env, nullptr);
        Check(n >= 0 && n < static_cast<int>(sizeof env));
        PELTRAOPTIONS const o = peltra_parseoptions(parm.c_str());
        Check(o.Fields >= 0 && o.Fields <= 8);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t const mode = data[0];
    ++data;
    --size;
    if (mode % 4 == 0) {
        Options(data, size);
        return 0;
    }
    RIG whole, cut;
    Run(whole, data, size, 0);
    Run(cut, data, size, 1 + mode / 4 % 37);
    Check(whole.Comm.Count == cut.Comm.Count);
    Check(whole.Comm.Digest == cut.Comm.Digest);
    Check(whole.Vio.Width == cut.Vio.Width && whole.Vio.Height == cut.Vio.Height);
    for (size_t i = 0; i < whole.Vio.Cells.size(); ++i)
        Check(memcmp(&whole.Vio.Cells[i], &cut.Vio.Cells[i], sizeof(VIOCELL)) == 0);
    Check((whole.Vio.Width == 80 && whole.Vio.Height == 25) || (whole.Vio.Width == 132 && whole.Vio.Height == 28));
    return 0;
}
