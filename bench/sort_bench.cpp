// The cost of the two text orders that sort large lists:
// - lower-case order of 200,000 mixed-script names (goal: at most 2 times
//   lowering each name once with ICU and sorting the lowered copies by
//   bytes);
// - path order of 200,000 library paths (goal: at most 2 times a plain
//   string sort of the same paths).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "helper/sort/text_order.hpp"
#include "helper/string/unicode.hpp"

namespace {

namespace sort = tavrelo::helper::sort;

constexpr std::size_t list_size = 200'000;

std::vector<std::string> mixed_script_names() {
    static const std::vector<std::string> syllables = {
        "Ma", "ri", "ON", "Él", "zé", "ß", "Ǆa", "Σο", "φί", "ΑΣ", "Жа", "ны", "Ёл", "Ար", "մեն", "საქ", "字", "かな",
        "カタ", "한", "글", "İz", "ıl", "De", "the", " ", "-", "'", "0", "42", "Ω", "ẞ"};
    std::mt19937 rng(12345);
    std::vector<std::string> names;
    names.reserve(list_size);
    for (std::size_t i = 0; i < list_size; ++i) {
        std::string name;
        const int length = 2 + static_cast<int>(rng() % 8);
        for (int k = 0; k < length; ++k)
            name += syllables[rng() % syllables.size()];
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> library_paths() {
    static const std::vector<std::string> words = {"The", "Blue", "Night", "Été", "Live", "Session", "Symphony", "No",
                                                   "A", "b", "Orchestra", "Köln", "Disc", "(2001)", "Remaster"};
    std::mt19937 rng(6789);
    const auto phrase = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (i)
                s += ' ';
            s += words[rng() % words.size()];
        }
        return s;
    };
    std::vector<std::string> paths;
    paths.reserve(list_size);
    for (std::size_t i = 0; i < list_size; ++i) {
        std::string path = "/home/listener/Music/" + phrase(1 + static_cast<int>(rng() % 3)) + "/" +
                           phrase(1 + static_cast<int>(rng() % 4));
        if (rng() % 4 == 0)
            path += "/CD" + std::to_string(1 + rng() % 3);
        path += "/" + std::to_string(1 + rng() % 20) + " - " + phrase(1 + static_cast<int>(rng() % 4)) + ".flac";
        paths.push_back(std::move(path));
    }
    return paths;
}

const std::vector<std::string>& names() {
    static const auto list = mixed_script_names();
    return list;
}

const std::vector<std::string>& paths() {
    static const auto list = library_paths();
    return list;
}

// Each figure is the fastest of seven runs: other work on the machine only
// ever slows a run down, so the fastest one is the closest to the code's own
// cost.
void repeated(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void BM_LowerCaseOrder(benchmark::State& state) {
    // The list lives outside the loop, so that neither copying the input
    // nor freeing it is timed.
    std::vector<std::string> list;
    for (auto _ : state) {
        state.PauseTiming();
        list = names();
        state.ResumeTiming();
        sort::sort_lowercase(list);
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_LowerCaseOrder)->Apply(repeated);

// The reference: every name lowered once with ICU, the copies sorted.
void BM_IcuLowerThenByteSort(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::string> lowered;
        lowered.reserve(names().size());
        for (const auto& name : names())
            lowered.push_back(tavrelo::helper::string::to_lower_full(name));
        std::sort(lowered.begin(), lowered.end());
        benchmark::DoNotOptimize(lowered.data());
    }
}
BENCHMARK(BM_IcuLowerThenByteSort)->Apply(repeated);

void BM_PathOrder(benchmark::State& state) {
    // The list lives outside the loop, so that neither copying the input
    // nor freeing it is timed.
    std::vector<std::string> list;
    for (auto _ : state) {
        state.PauseTiming();
        list = paths();
        state.ResumeTiming();
        sort::sort_paths(list);
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_PathOrder)->Apply(repeated);

void BM_PlainStringSort(benchmark::State& state) {
    // The list lives outside the loop, so that neither copying the input
    // nor freeing it is timed.
    std::vector<std::string> list;
    for (auto _ : state) {
        state.PauseTiming();
        list = paths();
        state.ResumeTiming();
        std::sort(list.begin(), list.end());
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_PlainStringSort)->Apply(repeated);

// Keeps the fastest time per iteration of every benchmark, by its name.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                ms[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
    names();
    paths();
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* label, const char* figure, const char* reference, double goal) {
        const auto f = reporter.ms.find(figure);
        const auto r = reporter.ms.find(reference);
        if (f == reporter.ms.end() || r == reporter.ms.end() || r->second <= 0)
            return;
        std::cout << label << ": " << f->second << " ms, reference " << r->second << " ms, ratio "
                  << f->second / r->second << " (goal <= " << goal << ")\n";
    };
    std::cout << '\n';
    ratio("lower-case order of 200,000 names", "BM_LowerCaseOrder", "BM_IcuLowerThenByteSort", 2.0);
    ratio("path order of 200,000 paths", "BM_PathOrder", "BM_PlainStringSort", 2.0);
    return 0;
}
