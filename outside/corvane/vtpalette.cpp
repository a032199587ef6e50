#include "outside/corvane/vtpalette.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace vt {

namespace {

constexpr int kCube[6] = {0, 95, 135, 175, 215, 255};

// The cube level nearest to each value of a colour channel (the lower one
// where two are equally near), looked up: direct colours come with every
// SGR that names one.
constexpr std::array<uint8_t, 256> CubeLevels()
{
    std::array<uint8_t, 256> levels{};
    for (int v = 0; v < 256; ++v) {
        int best = 0;
        for (int i = 1; i < 6; ++i) {
            int const d = kCube[i] > v ? kCube[i] - v : v - kCube[i];
            int const bestD = kCube[best] > v ? kCube[best] - v : v - kCube[best];
            if (d < bestD)
                best = i;
        }
        levels[size_t(v)] = uint8_t(best);
    }
    return levels;
}
constexpr std::array<uint8_t, 256> kCubeLevel = CubeLevels();

// The squared distance of each value of a channel to its nearest level.
constexpr std::array<uint16_t, 256> CubeDistances()
{
    std::array<uint16_t, 256> distances{};
    for (int v = 0; v < 256; ++v) {
        int const d = v - kCube[kCubeLevel[size_t(v)]];
        distances[size_t(v)] = uint16_t(d * d);
    }
    return distances;
}
constexpr std::array<uint16_t, 256> kCubeDistance = CubeDistances();

// The grey ramp's step (0 to 23) for the sum of the three channels: the
// mean's, less 3, in steps of 10.
constexpr std::array<uint8_t, 766> GreySteps()
{
    std::array<uint8_t, 766> steps{};
    for (int sum = 0; sum < 766; ++sum)
        steps[size_t(sum)] = uint8_t(std::clamp((sum / 3 - 3) / 10, 0, 23));
    return steps;
}
constexpr std::array<uint8_t, 766> kGreyStep = GreySteps();

} // namespace

void PaletteRgb(int index, int* r, int* g, int* b)
{
    index = std::clamp(index, 16, 255);
    if (index < 232) {
        int const n = index - 16;
        *r = kCube[n / 36];
        *g = kCube[(n / 6) % 6];
        *b = kCube[n % 6];
    } else {
        *r = *g = *b = 8 + 10 * (index - 232);
    }
}

int NearestPaletteIndex(int r, int g, int b)
{
    // Direct colours come with every SGR that names one: the cube's
    // distance and the grey step are looked up.
    auto dist = [&](int r2, int g2, int b2) {
        return (r - r2) * (r - r2) + (g - g2) * (g - g2) + (b - b2) * (b - b2);
    };
    if ((unsigned(r) | unsigned(g) | unsigned(b)) > 255u) [[unlikely]] {
        // Beyond the channels' range: the levels of the nearest values.
        auto level = [](int v) { return kCubeLevel[size_t(std::clamp(v, 0, 255))]; };
        int const lr = level(r), lg = level(g), lb = level(b);
        int const grey = std::clamp(((r + g + b) / 3 - 3) / 10, 0, 23);
        int const value = 8 + 10 * grey;
        return dist(value, value, value) < dist(kCube[lr], kCube[lg], kCube[lb]) ? 232 + grey
                                                                                 : 16 + 36 * lr + 6 * lg + lb;
    }
    int const cube = 16 + 36 * kCubeLevel[size_t(r)] + 6 * kCubeLevel[size_t(g)] + kCubeLevel[size_t(b)];
    int const cubeDist = kCubeDistance[size_t(r)] + kCubeDistance[size_t(g)] + kCubeDistance[size_t(b)];
    int const grey = kGreyStep[size_t(r + g + b)];
    int const value = 8 + 10 * grey;
    return dist(value, value, value) < cubeDist ? 232 + grey : cube;
}

} // namespace vt
