// Inputs for the fuzz targets' bodies when the test runs take them (the
// sanitizer build too): the seeds of a corpus folder and one mutation of a
// seed at a time.
#pragma once

#include "tests/support/testutil.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testutil {

// Every file of tests/fuzz/corpus/NAME, in name order.
inline std::vector<std::string> CorpusSeeds(std::string const& name)
{
    std::string const folder = SourceDir() + "/fuzz/corpus/" + name;
    std::vector<std::string> seeds;
    for (std::string const& file : Listing(folder))
        seeds.push_back(ReadFile(folder + "/" + file));
    return seeds;
}

// One mutation of s: a few bytes changed, cut short, spliced with another
// seed, a stretch repeated, or (when recordEnd is given) a record end put
// somewhere else.
inline std::string Mutate(std::string s, std::vector<std::string> const& others, std::mt19937& rng,
                          std::string const& recordEnd = std::string())
{
    switch (rng() % (recordEnd.empty() ? 4 : 5)) {
    case 0:
        for (int k = 0; k < 1 + static_cast<int>(rng() % 4) && !s.empty(); ++k)
            s[rng() % s.size()] = static_cast<char>(rng());
        break;
    case 1:
        s.resize(s.empty() ? 0 : rng() % s.size());
        break;
    case 2: {
        std::string const& other = others.empty() ? s : others[rng() % others.size()];
        s = s.substr(0, s.empty() ? 0 : rng() % s.size()) + other.substr(other.empty() ? 0 : rng() % other.size());
        break;
    }
    case 3:
        if (s.size() > 4) {
            size_t const at = 1 + rng() % (s.size() - 1);
            s.insert(at, s.substr(at, rng() % 64));
        }
        break;
    default:
        if (s.size() > 2)
            s.insert(1 + rng() % (s.size() - 1), recordEnd);
        break;
    }
    return s;
}

} // namespace testutil
