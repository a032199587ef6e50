// The fuzz target's body (tests/fuzz/fuzz_peltra.cpp) over inputs made
// here, for the test runs (the sanitizer build takes it too): the seeds
// (the fake host's scenarios), each mutated many times, and random bytes.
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

TEST(PeltraFuzzBody, SeedsAndMutations)
{
    std::vector<std::string> const seeds = testutil::CorpusSeeds("fuzz_peltra");
    ASSERT_GE(seeds.size(), 10u);
    auto const start = std::chrono::steady_clock::now();
    std::mt19937 rng(5250);
    int runs = 0;
    for (std::string const& seed : seeds) {
        Fuzz(seed);
        ++runs;
        for (int m = 0; m < 60; ++m) {
            Fuzz(testutil::Mutate(seed, seeds, rng, "\xff\xef"));
            ++runs;
        }
    }
    // Random bytes, record ends and escapes among them.
    for (int i = 0; i < 400; ++i) {
        std::string s(1 + rng() % 600, '\0');
        for (char& c : s) {
            uint32_t const r = rng();
            c = r % 7 == 0 ? '\x04' : r % 11 == 0 ? '\xff' : static_cast<char>(r >> 8);
        }
        Fuzz(s);
        ++runs;
    }
    EXPECT_GT(runs, 1000);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count(), 300);
}
