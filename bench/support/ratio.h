// A console reporter that also prints the ratio of named pairs of
// benchmarks at the end of the run ("ours / reference"), so each benchmark
// binary shows how our code compares with the reference it is measured
// against. With repetitions the medians are compared; where both report a
// "cpu ms" counter, its ratio follows. A benchmark that times ours and its
// reference itself (support/paired.h) names its counters with AddCounter:
// they are printed in the same list.
//
// Usage in a benchmark's main():
//   benchsupport::RatioReporter reporter;
//   reporter.AddPair("BM_StringAppend", "BM_StdStringAppend");
//   return benchsupport::RunWithRatios(argc, argv, reporter);
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Benchmarks are matched by name prefix (before any "/" argument part
    // the full name is used; a pair may name "BM_X/1024").
    void AddPair(std::string ours, std::string reference)
    {
        pairs_.emplace_back(std::move(ours), std::move(reference));
    }

    // A benchmark's own ratio counters (by the benchmark's full name),
    // printed with the goal it is held to (a text, e.g. "at most 3").
    void AddCounter(std::string benchmark, std::vector<std::string> counters, std::string goal = {})
    {
        counters_.push_back({std::move(benchmark), std::move(counters), goal});
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                for (auto const& [name, value] : run.counters)
                    counterValues_[run.run_name.str()][name] = value.value;
            }
            // With repetitions the median stands for the benchmark.
            bool const median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && run.iterations > 0 && !medians_.count(run.run_name.str()))) {
                std::string const name = run.run_name.str();
                if (median)
                    medians_[name] = true;
                times_[name] = run.GetAdjustedRealTime();
                auto cpu = run.counters.find("cpu ms");
                if (cpu != run.counters.end())
                    cpu_[name] = cpu->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (pairs_.empty() && counters_.empty())
            return;
        auto& out = GetOutputStream();
        out << "\nRatios (ours / reference; below 1 means faster):\n";
        for (const auto& [ours, ref] : pairs_) {
            auto a = times_.find(ours);
            auto b = times_.find(ref);
            if (a == times_.end() || b == times_.end() || b->second <= 0) {
                out << "  " << ours << " / " << ref << ": not measured\n";
                continue;
            }
            char line[256];
            snprintf(line, sizeof line, "  %-40s / %-40s %8.2fx", ours.c_str(), ref.c_str(), a->second / b->second);
            out << line;
            // The same by the processes' CPU time, where both report it.
            auto c = cpu_.find(ours);
            auto d = cpu_.find(ref);
            if (c != cpu_.end() && d != cpu_.end() && d->second > 0) {
                snprintf(line, sizeof line, "  (cpu %.2fx)", c->second / d->second);
                out << line;
            }
            out << "\n";
        }
        for (auto const& c : counters_) {
            auto found = counterValues_.find(c.Benchmark);
            out << "  " << c.Benchmark << ":";
            if (found == counterValues_.end()) {
                out << " not measured\n";
                continue;
            }
            for (auto const& name : c.Counters) {
                auto v = found->second.find(name);
                char line[128];
                snprintf(line, sizeof line, " %s %.2f", name.c_str(), v == found->second.end() ? 0.0 : v->second);
                out << line;
            }
            if (!c.Goal.empty())
                out << " (goal: " << c.Goal << ")";
            out << "\n";
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, double> times_;
    std::map<std::string, double> cpu_;
    std::map<std::string, bool> medians_;
    struct COUNTERS {
        std::string Benchmark;
        std::vector<std::string> Counters;
        std::string Goal;
    };
    std::vector<COUNTERS> counters_;
    std::map<std::string, std::map<std::string, double>> counterValues_;
};

inline int RunWithRatios(int argc, char** argv, RatioReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport
