// The fuzz target's body (tests/fuzz/fuzz_farrond.cpp) over inputs made
// here, for the test runs (the sanitizer build takes it too): the seeds
// (panels of the host simulator, the query, reads, file-transfer fields,
// orders across the buffer's end and cut ones), each mutated many times,
// and random bytes.
#include "tests/support/fuzzinput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size);

namespace {

void Fuzz(std::string const& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<uint8_t const*>(input.data()), input.size());
}

} // namespace

TEST(FarrondFuzzBody, SeedsAndMutations)
{
    std::vector<std::string> const seeds = testutil::CorpusSeeds("fuzz_farrond");
    ASSERT_GE(seeds.size(), 10u);
    auto const start = std::chrono::steady_clock::now();
    std::mt19937 rng(3270);
    int runs = 0;
    for (std::string const& seed : seeds) {
        Fuzz(seed);
        ++runs;
        for (int m = 0; m < 60; ++m) {
            Fuzz(testutil::Mutate(seed, seeds, rng, "\xff\xef"));
            ++runs;
        }
    }
    // Random bytes, commands, orders and record ends among them.
    static char const kBytes[] = "\xf5\xf1\xf3\x11\x1d\x29\x28\x2c\x3c\x12\x13\x05\x08\xd0\x01\xff";
    for (int i = 0; i < 400; ++i) {
        std::string s(1 + rng() % 600, '\0');
        for (char& c : s) {
            uint32_t const r = rng();
            c = r % 3 == 0 ? kBytes[(r >> 8) % (sizeof kBytes - 1)] : r % 29 == 0 ? '\xef' : static_cast<char>(r >> 8);
        }
        Fuzz(s);
        ++runs;
    }
    EXPECT_GT(runs, 1000);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count(), 300);
}
