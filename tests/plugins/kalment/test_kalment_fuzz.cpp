// The bodies of the IND$FILE fuzz targets (tests/fuzz/fuzz_kalment*.cpp)
// over inputs made here, for the test runs (the sanitizer build takes them
// too): the seeds of corpus/fuzz_kalment (whole transfers each way, bad
// lengths), each mutated many times (bytes changed, cut, spliced, a step
// repeated); final texts with "$", NUL, control characters and printf
// conversions; registry values with too many, too long and odd lines.
#include "tests/support/fuzzinput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" int KalmentFuzzFields(uint8_t const* data, size_t size);
extern "C" int KalmentFuzzMessage(uint8_t const* data, size_t size);
extern "C" int KalmentFuzzValue(uint8_t const* data, size_t size);
extern "C" long KalmentFuzzReplies;

namespace {

template <class F>
void Feed(F body, std::string const& input)
{
    body(reinterpret_cast<uint8_t const*>(input.data()), input.size());
}

} // namespace

TEST(KalmentFuzzBody, FieldsSeedsAndMutations)
{
    std::vector<std::string> const seeds = testutil::CorpusSeeds("fuzz_kalment");
    ASSERT_GE(seeds.size(), 5u);
    auto const start = std::chrono::steady_clock::now();
    std::mt19937 rng(6);
    int runs = 0;
    for (std::string const& seed : seeds) {
        Feed(KalmentFuzzFields, seed);
        for (int m = 0; m < 40; ++m, ++runs)
            Feed(KalmentFuzzFields, testutil::Mutate(seed, seeds, rng));
    }
    EXPECT_GE(runs, 200);
    // The seeds reach the exchange: each of their requests had its reply.
    EXPECT_GT(KalmentFuzzReplies, 1000);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count(), 300);
}

TEST(KalmentFuzzBody, FinalTexts)
{
    std::vector<std::string> const texts = {"TRANS03 File transfer complete$", "TRANS03", "$", "", "TRANS13 %s%n%x$",
                                            std::string("TRANS0\0" "3$", 9), "TRANS03\x1b[31m$", "\x01\x02\x7f",
                                            std::string(5000, 'A'), "TRANS34 Host file not found $ rest $"};
    std::mt19937 rng(7);
    for (std::string const& t : texts) {
        Feed(KalmentFuzzMessage, t);
        for (int m = 0; m < 10; ++m)
            Feed(KalmentFuzzMessage, testutil::Mutate(t, texts, rng));
    }
}

TEST(KalmentFuzzBody, RegistryValues)
{
    std::vector<std::string> const values = {"a\nb\n1\n1\n1\n0\n2\n1\nRECFM(V)",
                                             "a\nb",
                                             "\n\n\n\n\n\n\n\n\n\n\n",
                                             std::string(600, 'x') + "\n" + std::string(600, '\n'),
                                             "a\r\nb\r\n-1\r\n99999999999999999999\r\n0x1\r\n \r\n2 \r\n7\r\n(()",
                                             std::string("a\0b\n", 4)};
    std::mt19937 rng(8);
    for (std::string const& v : values) {
        Feed(KalmentFuzzValue, v);
        for (int m = 0; m < 200; ++m)
            Feed(KalmentFuzzValue, testutil::Mutate(v, values, rng));
    }
}
