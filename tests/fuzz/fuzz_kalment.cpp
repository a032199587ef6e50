// libFuzzer entry for the IND$FILE transfer: the host's structured fields
// as the 3270 emulation hands them over, against the transfer over
// recording doubles. The input's first byte chooses the transfer (bit 0 a
// download, bit 1 text, bit 2 CR/LF, bit 3 remap, bit 4 a UTF-8 session,
// bits 5-6 the buffer size: none, 256, 4096, 32768); then come steps of a
// kind byte (even: a field, odd: the host's Read Modified), two length
// bytes and that many bytes. Each field lies in a heap block of exactly
// the length handed over, so a read past it is seen. Invariants: one reply
// per request (none for Set Cursor and Insert, none for a field the
// transfer does not take), every reply one of the forms the terminal
// sends with its lengths right, the state 0 to 4.
#include "tests/fuzz/fuzzcheck.h"
#include "tests/plugins/kalment/kalmentrig.h"

#include <cstdint>
#include <cstdlib>

using namespace kalmenttest;

namespace {

unsigned Be(Bytes const& r, size_t at)
{
    return static_cast<unsigned>(static_cast<uint8_t>(r[at])) << 8 | static_cast<uint8_t>(r[at + 1]);
}

// One of the replies the terminal sends, its lengths consistent.
bool IsReply(Bytes const& r)
{
    if (r.size() < 6 || static_cast<uint8_t>(r[0]) != 0x88 || Be(r, 1) != r.size() - 1 ||
        static_cast<uint8_t>(r[3]) != 0xD0)
        return false;
    if (r == kOpenAck || r == kCloseAck || r == kEof)
        return true;
    if (r.size() == 12 && r.compare(0, 8, B({0x88, 0x00, 0x0B, 0xD0, 0x47, 0x05, 0x63, 0x06})) == 0)
        return true;
    if (r.size() == 10 && r.compare(5, 5, B({0x08, 0x69, 0x04, 0x01, 0x00})) == 0)
        return true;
    // A Get reply: its data within the largest buffer less 27 bytes.
    return r.size() > 17 && r.size() <= 32768 - 10 && r.compare(3, 5, B({0xD0, 0x46, 0x05, 0x63, 0x06})) == 0 &&
           r.compare(12, 3, B({0xC0, 0x80, 0x61})) == 0 && Be(r, 15) == r.size() - 17 + 5;
}

std::string const& UploadFile()
{
    static std::string const text = [] {
        std::string t;
        for (int i = 0; i < 300; ++i)
            t += "Zeile " + std::to_string(i) + " \xc3\xa4\xe2\x82\xac\t\r\n" + std::string(i % 7, '\n');
        return t;
    }();
    return text;
}

} // namespace

// The replies checked so far (the test of the body counts them).
extern "C" {
long KalmentFuzzReplies = 0;
}

extern "C" int KalmentFuzzFields(uint8_t const* data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t const setup = data[0];
    RIG rig((setup & 16) ? 1000 : 1252);
    static int const sizes[] = {0, 256, 4096, 32768};
    rig.Emu.DftSize = sizes[(setup >> 5) & 3];
    INDFILESETTINGS s;
    s.Receive = setup & 1;
    s.Ascii = (setup >> 1) & 1;
    s.CrLf = (setup >> 2) & 1;
    s.Remap = (setup >> 3) & 1;
    s.LocalName = "file";
    s.HostName = "DATA";
    if (!s.Receive) {
        FILE* f = fopen(rig.Path("file").c_str(), "wb");
        if (!f)
            return 0;
        fwrite(UploadFile().data(), 1, UploadFile().size(), f);
        fclose(f);
    }
    Check(rig.Start(s) == 0);
    rig.Emu.Take();
    size_t at = 1;
    while (at + 3 <= size) {
        uint8_t const kind = data[at];
        size_t const n = std::min<size_t>(static_cast<size_t>(data[at + 1]) << 8 | data[at + 2], size - at - 3);
        Bytes const field(reinterpret_cast<char const*>(data + at + 3), n);
        at += 3 + n;
        int taken = 0;
        int expected = 0;
        if (kind & 1) {
            char answer[32] = {};
            taken = rig.K->HandleCustomEvent("dft_read_modified()", answer, sizeof answer, nullptr);
            expected = taken;
        } else {
            taken = rig.Send(field);
            unsigned const request = n >= 5 ? Be(field, 3) : 0;
            expected = taken && request != 0x4511 && request != 0x4711 ? 1 : 0;
        }
        std::vector<Bytes> const sent = rig.Emu.Take();
        Check(static_cast<int>(sent.size()) == expected);
        for (Bytes const& r : sent)
            Check(IsReply(r));
        KalmentFuzzReplies += static_cast<long>(sent.size());
        int const state = rig.K->State();
        Check(state >= FT_NONE && state <= FT_ABORT_SENT);
    }
    return 0;
}

#ifndef KALMENT_FUZZ_BODY_ONLY
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    return KalmentFuzzFields(data, size);
}
#endif
