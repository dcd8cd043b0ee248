// The cost of reading a large chapters document: `chapters_from_json` on a
// 5 MB document (goal: at most 1.5 times `boost::json::parse` of the same
// bytes, which only builds the tree and reads nothing from it).

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/podcast/chapters.hpp"

namespace {

// The fixed seed makes rng give the same sequence, so runs of the benchmark parse the same text
// and their times can be compared.
std::string five_megabyte_document() {
    std::mt19937 rng(2024);
    std::string doc = R"({"version":"1.2.0","author":"Radio","title":"Long show","chapters":[)";
    double start = 0;
    // The size is tested before a chapter is added, so the document ends a little past 5,000,000
    // bytes and its last object is whole.
    for (int i = 0; doc.size() < 5'000'000; ++i) {
        if (i)
            doc += ',';
        // Each step is 0.25 to 10.24 seconds, so start times strictly increase; endTime is start +
        // 1, so a short step makes two chapters overlap.
        start += 0.25 + (rng() % 1000) / 100.0;
        doc += R"({"startTime":)" + std::to_string(start) + R"(,"title":"Chapitre \u00e9 )" + std::to_string(i) +
               R"( – la suite","img":"https://cdn.example.org/img/)" + std::to_string(rng()) +
               R"(.jpg","url":"https://example.org/c/)" + std::to_string(i) + R"(","endTime":)" +
               std::to_string(start + 1) + R"(,"location":{"name":"Lyon","geo":"geo:45.75,4.85"})";
        if (rng() % 10 == 0)
            doc += R"(,"toc":false)";
        doc += '}';
    }
    doc += "]}";
    return doc;
}

// Built on the first call and then shared, so both benchmarks read the same bytes.
const std::string& document() {
    static const std::string doc = five_megabyte_document();
    return doc;
}

void repeated(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void BM_ChaptersFromJson(benchmark::State& state) {
    for (auto _ : state) {
        auto chapters = tavrelo::core::podcast::chapters_from_json(document());
        benchmark::DoNotOptimize(chapters.data());
    }
    // Runs after the timed loop, so this extra parse is not in the figures.
    state.counters["chapters"] = static_cast<double>(tavrelo::core::podcast::chapters_from_json(document()).size());
}
BENCHMARK(BM_ChaptersFromJson)->Apply(repeated);

void BM_BoostJsonParse(benchmark::State& state) {
    for (auto _ : state) {
        auto value = boost::json::parse(document());
        benchmark::DoNotOptimize(&value);
    }
}
BENCHMARK(BM_BoostJsonParse)->Apply(repeated);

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
    // This first call also builds the document, keeping that cost out of the timings.
    std::cout << "document: " << document().size() << " bytes\n";
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto f = reporter.ms.find("BM_ChaptersFromJson");
    const auto r = reporter.ms.find("BM_BoostJsonParse");
    // A benchmark filter on the command line can leave either entry out; then no ratio is printed.
    if (f != reporter.ms.end() && r != reporter.ms.end() && r->second > 0)
        std::cout << "\nchapters_from_json of 5 MB: " << f->second << " ms, reference boost::json::parse "
                  << r->second << " ms, ratio " << f->second / r->second << " (goal <= 1.5)\n";
    return 0;
}
