// libFuzzer entry for the 3270 emulation: host records (the input in the
// form of a Telnet stream: FF FF a 0xFF byte, FF EF a record's end). Each
// record goes through the write and the structured-field splitting on its
// own, in a heap block of its exact size (the sanitizer catches a read past
// it); the whole stream then goes to the module over recording doubles, in
// one hand-over and cut at places the input chooses, and both must leave
// the same buffer and send the same records. Invariants: the cursor and
// every structured field inside their bounds, no record sent empty, the
// screen's cursor inside the 80 x 25 screen. The transfer double answers
// every file-transfer field at once with two events of its own, as the
// transfer does while the module is still in its call.
#include "outside/farrond/datastream.h"
#include "tests/fuzz/fuzzcheck.h"
#include "tests/outside/farrond/farronddoubles.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace farrondtest;

namespace {

// The records of the input, and the places it asks to be cut.
struct STREAM {
    std::vector<Bytes> Records;
    std::wstring Text; // as the session hands it over
    std::vector<size_t> Cuts;
};

STREAM Parse(uint8_t const* data, size_t size)
{
    STREAM s;
    Bytes current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size) {
            ++i;
            if (data[i] == 0xEF) {
                s.Records.push_back(current);
                current.clear();
                s.Text += COMM_MARKER_EOR;
                s.Cuts.push_back(s.Text.size() - (data[i - 1] & 7));
                continue;
            }
            if (data[i] != 0xFF)
                s.Cuts.push_back(s.Text.size() / 2);
        }
        current += static_cast<char>(data[i]);
        s.Text += static_cast<wchar_t>(data[i]);
    }
    return s;
}

struct RESULT {
    std::vector<Bytes> Sent;
    DISPLAYBUFFER Buffer;
};

RESULT Run(STREAM const& s, bool cut)
{
    RIG rig;
    // The transfer sees fields only while one runs.
    rig.F().HandleCustomEvent("ft_setstate(2)", nullptr, 0, nullptr);
    rig.Xfr.OnEvent = [&](std::string const& text) {
        if (text.rfind("ft_dft_data", 0) != 0)
            return;
        static char const ack[] = "\x88\x00\x05\xD0\x00\x09";
        char answer[32] = {};
        rig.F().HandleCustomEvent("set_aid(136)", answer, sizeof answer, nullptr);
        rig.F().HandleCustomEvent("tln_WriteData(userdata, 6)", nullptr, 0, const_cast<char*>(ack));
    };
    size_t at = 0;
    auto give = [&](size_t to) {
        to = std::min(std::max(to, at), s.Text.size());
        if (to > at)
            rig.F().conputs(s.Text.data() + at, static_cast<long>(to - at));
        at = to;
        DISPLAYBUFFER const& b = rig.F().Buffer();
        Check(b.Cursor >= 0 && b.Cursor < BUFFER_SIZE);
        Check(rig.CursorX() >= 0 && rig.CursorX() < 80 && rig.CursorY() >= 0 && rig.CursorY() < 25);
    };
    if (cut) {
        for (size_t c : s.Cuts)
            give(c);
    }
    give(s.Text.size());
    RESULT r;
    r.Sent = rig.Sent();
    for (Bytes const& b : r.Sent)
        Check(!b.empty());
    r.Buffer = rig.F().Buffer();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    STREAM const s = Parse(data, size);
    for (Bytes const& r : s.Records) {
        if (r.size() < 2)
            continue;
        // The record without its command, in a block of its exact size.
        size_t const n = r.size() - 1;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
        memcpy(exact.get(), r.data() + 1, n);
        DISPLAYBUFFER b;
        b.Cursor = static_cast<uint8_t>(r[0]) * 7 % BUFFER_SIZE;
        datastream_write(b, exact.get(), n);
        Check(b.Cursor >= 0 && b.Cursor < BUFFER_SIZE);
        for (STRUCTUREDFIELD const& f : datastream_fields(exact.get(), n))
            Check(f.Length >= 3 && f.Offset + f.Length <= n);
    }
    RESULT const whole = Run(s, false);
    RESULT const pieces = Run(s, true);
    Check(whole.Sent == pieces.Sent);
    Check(whole.Buffer.Ch == pieces.Buffer.Ch && whole.Buffer.IsField == pieces.Buffer.IsField &&
          whole.Buffer.Cursor == pieces.Buffer.Cursor);
    return 0;
}
