#pragma once
// What the benchmarks share: a console reporter that also keeps each
// benchmark's time per iteration, so a run can print figure, reference and
// their ratio.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tavrelo::bench {

// Keeps the time per iteration of every benchmark, by name.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the mean stands for the benchmark.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean") {
                ns[run.run_name.str()] = run.GetAdjustedRealTime() * unit_to_ns(run.time_unit);
                for (const auto& [name, counter] : run.counters) counters[run.run_name.str()][name] = counter.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ns;
    // The user counters of each benchmark, by benchmark and counter name.
    std::map<std::string, std::map<std::string, double>> counters;

private:
    static double unit_to_ns(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1;
        }
    }
};

}  // namespace tavrelo::bench
