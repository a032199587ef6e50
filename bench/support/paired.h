// Ours and its reference timed turn about in one benchmark, so that the
// load of a busy machine falls on both alike: each iteration of the
// benchmark is one round (both sides once, the side that goes first
// changing from round to round), and the ratio is taken per round. At the
// end the counters hold the least time of each side ("ours ms", "ref ms",
// what the work costs when nothing gets in its way), "ratio" (least over
// least) and "ratio med" (the median of the rounds' ratios); the
// reporter's AddCounter prints them beside its pairs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace benchsupport {

// The calling thread's CPU time in seconds: what another process's turn
// on the same core does not count into.
inline double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class PAIRED {
public:
    // One round's times in seconds.
    void Add(double ours, double reference)
    {
        Ours.push_back(ours);
        Reference.push_back(reference);
    }
    // Times ours() and reference() once each on clock (ThreadSeconds for
    // work on this thread alone), in the order this round's turn gives,
    // and adds the round.
    template <class CLOCK, class OURS, class REFERENCE>
    void Round(CLOCK&& clock, OURS&& ours, REFERENCE&& reference)
    {
        double a = 0, b = 0;
        auto time = [&](auto&& work, double& out) {
            double const start = clock();
            work();
            out = clock() - start;
        };
        if (Ours.size() % 2 == 0) {
            time(ours, a);
            time(reference, b);
        } else {
            time(reference, b);
            time(ours, a);
        }
        Add(a, b);
    }
    size_t Rounds() const { return Ours.size(); }
    // The last round's time of ours (the benchmark's iteration time).
    double LastOurs() const { return Ours.empty() ? 0 : Ours.back(); }
    double LeastOurs() const { return Least(Ours); }
    double LeastReference() const { return Least(Reference); }
    double Ratio() const { return LeastReference() > 0 ? LeastOurs() / LeastReference() : 0; }
    double MedianRatio() const
    {
        std::vector<double> r;
        for (size_t i = 0; i < Ours.size(); ++i) {
            if (Reference[i] > 0)
                r.push_back(Ours[i] / Reference[i]);
        }
        if (r.empty())
            return 0;
        std::sort(r.begin(), r.end());
        return r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
    }
    // The counters named above (times in ms).
    void Report(benchmark::State& state) const
    {
        state.counters["ours ms"] = LeastOurs() * 1000;
        state.counters["ref ms"] = LeastReference() * 1000;
        state.counters["ratio"] = Ratio();
        state.counters["ratio med"] = MedianRatio();
    }

private:
    static double Least(std::vector<double> const& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
    std::vector<double> Ours, Reference;
};

} // namespace benchsupport
