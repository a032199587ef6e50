// The scripts' fuzz body over inputs made here: command lines of words,
// quotes and blanks, text for the scrambled form, and include graphs whose
// files name each other (cycles, self-includes, deep chains, fans).
#include "tests/program/scripting/scriptfuzz.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

TEST(ScriptFuzz, BodyHoldsOverMadeInputs)
{
    std::mt19937 rng(20260613);
    auto pick = [&](std::vector<std::string> const& from) { return from[rng() % from.size()]; };
    std::vector<std::string> const words = {"QorWaitMux", "qor", "send", "'a b'", "\"c 'd\"", " ", "\t",
                                            "'", "\"", "-12ab", std::string(200, 'w'), "x:y", "QOR"};
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        std::string input(1, static_cast<char>(i % 3));
        int const kind = i % 3;
        if (kind == 0) {
            for (int n = rng() % 50; n > 0; --n)
                input += pick(words) + (rng() % 2 ? " " : "");
        } else if (kind == 1) {
            for (int n = rng() % 300; n > 0; --n)
                input.push_back(static_cast<char>(rng() % 256));
        } else {
            // Up to eight files, each a few lines, some of them includes.
            int const files = 1 + static_cast<int>(rng() % 9);
            for (int f = 0; f < files; ++f) {
                if (f)
                    input.push_back('\0');
                for (int l = rng() % 6; l > 0; --l) {
                    if (rng() % 2)
                        input += "#QorInclude f" + std::to_string(rng() % 9) + "\n";
                    else
                        input += "say " + std::to_string(rng() % 100) + "\r\n";
                }
            }
        }
        ASSERT_TRUE(scriptfuzz::Body(reinterpret_cast<uint8_t const*>(input.data()), input.size()));
    }
    // A chain as deep as it may go, and a file that includes itself twice.
    std::string deep(1, '\2');
    deep += "#QorInclude f0\n";
    for (int f = 0; f < 8; ++f)
        deep += std::string(1, '\0') + "#QorInclude f" + std::to_string(f + 1) + "\n#QorInclude f" +
                std::to_string(f + 1) + "\n";
    EXPECT_TRUE(scriptfuzz::Body(reinterpret_cast<uint8_t const*>(deep.data()), deep.size()));
}
