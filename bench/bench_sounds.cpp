// G.711 coding of 60 s of 8 kHz samples through the sound classes
// (ULAWSOUND/ALAWSOUND FromBase then ToBase) next to a bare table lookup
// loop doing the same work on plain vectors. Goal: at most 1.5x.
#include "bench/support/ratio.h"
#include "velmot/channels/sounds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kSamples = 60 * 8000;

std::vector<int16_t> const& Input()
{
    static std::vector<int16_t> v = [] {
        std::vector<int16_t> s(kSamples);
        for (int i = 0; i < kSamples; i++)
            s[i] = static_cast<int16_t>(20000 * std::sin(i * 0.05) + 3000 * std::sin(i * 1.3));
        return s;
    }();
    return v;
}

template <typename SOUND>
void BM_SoundCoder(benchmark::State& state, char const* name)
{
    auto const& in = Input();
    BASESOUND base(reinterpret_cast<char const*>(in.data()), kSamples * 2, "SOUND BASE:8000");
    for (auto _ : state) {
        SOUND coded(name);
        coded.FromBase(base);
        BASESOUND back = coded.ToBase();
        benchmark::DoNotOptimize(back.data.Buffer);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}

void BM_Ulaw(benchmark::State& state) { BM_SoundCoder<ULAWSOUND>(state, "SOUND ULAW:8000"); }
void BM_Alaw(benchmark::State& state) { BM_SoundCoder<ALAWSOUND>(state, "SOUND ALAW:8000"); }

// The reference: a 64 Ki encode table and a 256-entry decode table, filled
// once, and two loops over plain vectors.
void BM_TableLookup(benchmark::State& state)
{
    static std::vector<uint8_t> enc = [] {
        std::vector<uint8_t> t(65536);
        for (int i = 0; i < 65536; i++)
            t[i] = BASESOUND::Wav16ToUlaw(static_cast<int16_t>(i));
        return t;
    }();
    static std::vector<int16_t> dec = [] {
        std::vector<int16_t> t(256);
        for (int i = 0; i < 256; i++)
            t[i] = BASESOUND::UlawToWav16(static_cast<unsigned char>(i));
        return t;
    }();
    auto const& in = Input();
    for (auto _ : state) {
        std::vector<uint8_t> coded(kSamples);
        for (int i = 0; i < kSamples; i++)
            coded[i] = enc[static_cast<uint16_t>(in[i])];
        std::vector<int16_t> back(kSamples);
        for (int i = 0; i < kSamples; i++)
            back[i] = dec[coded[i]];
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}

BENCHMARK(BM_Ulaw);
BENCHMARK(BM_Alaw);
BENCHMARK(BM_TableLookup);

} // namespace

int main(int argc, char** argv)
{
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_Ulaw", "BM_TableLookup");
    reporter.AddPair("BM_Alaw", "BM_TableLookup");
    return benchsupport::RunWithRatios(argc, argv, reporter);
}
