// The fuzz target's body (tests/fuzz/fuzz_farrond.cpp) over inputs made
// here, for the test runs (the sanitizer build takes it too): the seeds
// (panels of the host simulator, the query, reads, file-transfer fields,
// orders across the buffer's end and cut ones), each mutated many times
// (bytes changed, cut, spliced with another seed, record ends moved), and
// random bytes.
#include "tests/support/testutil.h"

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

std::vector<std::string> Seeds()
{
    std::string const folder = testutil::SourceDir() + "/fuzz/corpus/fuzz_farrond";
    std::vector<std::string> seeds;
    for (std::string const& name : testutil::Listing(folder))
        seeds.push_back(testutil::ReadFile(folder + "/" + name));
    return seeds;
}

} // namespace

TEST(FarrondFuzzBody, SeedsAndMutations)
{
    std::vector<std::string> const seeds = Seeds();
    ASSERT_GE(seeds.size(), 10u);
    auto const start = std::chrono::steady_clock::now();
    std::mt19937 rng(3270);
    int runs = 0;
    for (std::string const& seed : seeds) {
        Fuzz(seed);
        ++runs;
        for (int m = 0; m < 60; ++m) {
            std::string s = seed;
            switch (rng() % 4) {
            case 0: // bytes changed
                for (int k = 0; k < 1 + static_cast<int>(rng() % 4) && !s.empty(); ++k)
                    s[rng() % s.size()] = static_cast<char>(rng());
                break;
            case 1: // cut
                s.resize(s.empty() ? 0 : rng() % s.size());
                break;
            case 2: { // spliced with another seed
                std::string const& other = seeds[rng() % seeds.size()];
                s = s.substr(0, s.empty() ? 0 : rng() % s.size()) +
                    other.substr(other.empty() ? 0 : rng() % other.size());
                break;
            }
            default: // a record's end somewhere else
                if (s.size() > 2)
                    s.insert(1 + rng() % (s.size() - 1), "\xff\xef");
                break;
            }
            Fuzz(s);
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
