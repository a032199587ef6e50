// The SEAlink sender's ACK reader on any stream of ACK, NAK, 'C' and CAN
// bytes (and anything else): the sender of a small file ends, succeeded
// or not, within a bounded virtual time and a bounded number of blocks.
#include "tests/plugins/sorbel/fakeport.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string const& File()
{
    static std::string const file = [] {
        char tmpl[] = "/tmp/fuzz_sealinkacks.XXXXXX";
        int const fd = mkstemp(tmpl);
        if (fd < 0)
            abort();
        std::string data(1000, '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 13);
        if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            abort();
        close(fd);
        return std::string(tmpl);
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // Bytes of the input are dealt out one per block or EOT sent, so that
    // answers interleave with the sending as on a line; the rest comes at
    // once.
    sealinktest::FAKEPORT port;
    size_t at = 0;
    size_t const half = size / 2;
    port.Feed(std::string(reinterpret_cast<char const*>(data), half));
    at = half;
    long long blocks = 0;
    port.Responder = [&](int) {
        ++blocks;
        if (at < size) {
            size_t const n = std::min<size_t>(3, size - at);
            port.Feed(std::string(reinterpret_cast<char const*>(data) + at, n));
            at += n;
        }
    };
    sorbel::SEALINK engine(port);
    engine.SendFile(File());
    // Without any answer the sender stops after 60 s; every byte can keep
    // it going for a bounded while only.
    if (port.Clock > 61000 + static_cast<long long>(size) * 30000)
        abort();
    if (blocks > 100000 + static_cast<long long>(size) * 16)
        abort();
    return 0;
}
