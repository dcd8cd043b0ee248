// The cost of the logging facade: a debug record that the maximum level
// filters (goal: at most 5 ns), and an information line that reaches the
// console and the log file (goal: at most 1.3 times a bare spdlog logger
// writing the same line to a file, flushed after every line as ours is).
//
// The console sink writes to standard output, which is sent to /dev/null
// while the benchmarks run; the report goes to the original standard output.

#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "helper/log/log.hpp"

namespace {

namespace fs = std::filesystem;

fs::path g_scratch;
std::shared_ptr<spdlog::logger> g_bare;

void BM_FilteredDebugRecord(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        LOG_DEBUG("tavrelo_lib::bench", "piste {} décodée", i);
        benchmark::DoNotOptimize(++i);
    }
}
BENCHMARK(BM_FilteredDebugRecord);

void BM_InfoLineTavrelo(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) LOG_INFO("tavrelo_lib::bench", "lecture de la piste {} terminée", ++i);
}
BENCHMARK(BM_InfoLineTavrelo)->UseRealTime();

void BM_InfoLineBareSpdlogFile(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) g_bare->info("lecture de la piste {} terminée", ++i);
}
BENCHMARK(BM_InfoLineBareSpdlogFile)->UseRealTime();


}  // namespace

int main(int argc, char** argv) {
    char scratch_template[] = "/tmp/tavrelo-log-bench-XXXXXX";
    if (!mkdtemp(scratch_template)) return 1;
    g_scratch = scratch_template;
    setenv("XDG_DATA_HOME", scratch_template, 1);

    int report_fd = dup(1);
    std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));
    std::fflush(stdout);
    int null_fd = ::open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);

    tavrelo::log::init_logging();
    auto bare_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((g_scratch / "bare.log").string());
    g_bare = std::make_shared<spdlog::logger>("bare", bare_sink);
    g_bare->set_pattern("%Y-%m-%d %H:%M:%S [%l] %v");
    g_bare->set_level(spdlog::level::info);
    g_bare->flush_on(spdlog::level::info);

    benchmark::Initialize(&argc, argv);
    tavrelo::bench::RecordingReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto figure = [&](const char* name) {
        auto it = reporter.ns.find(name);
        return it == reporter.ns.end() ? 0.0 : it->second;
    };
    double debug = figure("BM_FilteredDebugRecord");
    double ours = figure("BM_InfoLineTavrelo/real_time");
    double bare = figure("BM_InfoLineBareSpdlogFile/real_time");
    report << "\nfiltered debug record: " << debug << " ns (goal <= 5 ns)\n";
    if (ours > 0 && bare > 0)
        report << "info line: tavrelo " << ours << " ns, bare spdlog file sink " << bare << " ns, ratio "
               << ours / bare << " (goal <= 1.3)\n";
    report.flush();

    std::error_code ec;
    fs::remove_all(g_scratch, ec);
    return 0;
}
