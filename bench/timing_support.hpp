// SPDX-License-Identifier: MIT
// What the timing benchmarks share: failing a benchmark so the run ends in
// error, keeping each benchmark's best time for the closing table of ratios,
// and the main loop around them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

inline bool anyFailed = false;

// Marks the benchmark as failed; the program then exits 1 and prints no ratios.
inline void fail(benchmark::State& state, const char* why) {
    anyFailed = true;
    state.SkipWithError(why);
}

// Passes every result on to the usual display and keeps, for the ratios, each
// benchmark's best time per iteration over its repetitions: on a shared
// machine the least disturbed run is the truest figure. When only statistics
// are reported, the median stands in.
class BestTimes : public benchmark::BenchmarkReporter {
public:
    explicit BestTimes(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Iteration) {
                const auto [entry, added] = best_.try_emplace(run.run_name.str(), seconds);
                if (!added) entry->second = std::min(entry->second, seconds);
            } else if (run.aggregate_name == "median") {
                median_[run.run_name.str()] = seconds;
            }
        }
        display_->ReportRuns(runs);
    }

    void Finalize() override { display_->Finalize(); }

    std::optional<double> seconds(const std::string& name) const {
        for (const auto* times : {&best_, &median_}) {
            const auto entry = times->find(name);
            if (entry != times->end()) return entry->second;
        }
        return std::nullopt;
    }

private:
    benchmark::BenchmarkReporter* display_;  // owned by the benchmark library
    std::map<std::string, double> best_;
    std::map<std::string, double> median_;
};

// Runs every registered benchmark after `warmUp`, then `report` with the best
// times; returns main's exit status (1 for unknown arguments or any failure).
inline int runAndReport(int argc, char** argv, const std::function<void()>& warmUp,
                        const std::function<void(const BestTimes&)>& report) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (warmUp) warmUp();
    BestTimes times(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();
    if (anyFailed) {
        std::fprintf(stderr, "some benchmarks failed\n");
        return 1;
    }
    report(times);
    return 0;
}

}  // namespace bench
