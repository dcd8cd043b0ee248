// The compiled-in asset table against its references: a lookup (which must
// not allocate) over every key and some misses, and serving every asset
// against libbrotlidec's one-shot decoder on the same streams, the same code
// `brotli -d` runs. The last line prints "ServeEveryAsset" against
// "BrotliOneShotReference" and their ratio.

#include <benchmark/benchmark.h>

#include <brotli/decode.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "shell/asset_server.hpp"
#include "shell/asset_table.hpp"

namespace {

std::atomic<long> g_allocations{0};

using tavrelo::shell::AssetEntry;
using tavrelo::shell::embedded_asset_table;

const std::vector<std::string>& probe_keys() {
    // Built once, on the first call. AssetLookup makes that call before its first reading of the
    // counter, so the strings made here are not counted.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const AssetEntry& e : embedded_asset_table().assets.entries) {
            out.emplace_back(e.key);
            // Hits and misses alternate, so one pass over the list asks for twice as many keys as
            // the table has entries.
            out.emplace_back(std::string(e.key) + "x");  // a miss
        }
        return out;
    }();
    return keys;
}

void AssetLookup(benchmark::State& state) {
    const auto& table = embedded_asset_table();
    const auto& keys = probe_keys();
    long before = g_allocations.load();
    std::size_t found = 0;
    for (auto _ : state)
        for (const std::string& k : keys) found += table.assets.find(k) != nullptr;
    // Using the sum of hits keeps the compiler from dropping the lookups, whose results nothing
    // else needs.
    benchmark::DoNotOptimize(found);
    // Counts single lookups: a table of 10 assets gives 20 items per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(keys.size()));
    // kAvgIterations makes the library divide the difference by the number of iterations, which
    // turns it into a figure for one pass.
    state.counters["allocations_per_pass"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(AssetLookup);

// Sums the compressed sizes. Both decoding benchmarks report their throughput over this same
// number, so the two rates can be compared directly.
std::size_t stored_bytes() {
    std::size_t total = 0;
    for (const AssetEntry& e : embedded_asset_table().assets.entries) total += e.brotli.size();
    return total;
}

void ServeEveryAsset(benchmark::State& state) {
    const auto& table = embedded_asset_table();
    for (auto _ : state)
        for (const AssetEntry& e : table.assets.entries) {
            auto r = tavrelo::shell::serve_asset(table, e.key, nullptr);
            benchmark::DoNotOptimize(r);
        }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(stored_bytes()));
}
BENCHMARK(ServeEveryAsset);

void BrotliOneShotReference(benchmark::State& state) {
    const auto& table = embedded_asset_table();
    // The decoded sizes are collected in table order before timing starts. The loop below walks
    // the table in the same order, so position i belongs to the same asset.
    std::vector<std::size_t> sizes;
    for (const AssetEntry& e : table.assets.entries) sizes.push_back(tavrelo::shell::lookup_asset(table, e.key)->size());
    for (auto _ : state) {
        // Starts at 0 in each iteration, as every pass begins again at the first entry.
        std::size_t i = 0;
        for (const AssetEntry& e : table.assets.entries) {
            std::vector<unsigned char> out(sizes[i++]);
            // An in-out argument: capacity before the call, decoded length after it, so it is set
            // again for each stream.
            std::size_t n = out.size();
            BrotliDecoderDecompress(e.brotli.size(), e.brotli.data(), &n, out.data());
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(stored_bytes()));
}
BENCHMARK(BrotliOneShotReference);

}  // namespace

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A request for 0 bytes becomes 1, since malloc(0) may return null and would then end in
    // bad_alloc.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // An argument the library does not know ends the run here, before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrelo::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Looks a name up without adding it. A benchmark left out by a filter gives 0, and the
    // comparison line is then not printed.
    const auto figure = [&](const char* name) {
        auto it = reporter.ns.find(name);
        return it == reporter.ns.end() ? 0.0 : it->second;
    };
    const double ours = figure("ServeEveryAsset");
    const double reference = figure("BrotliOneShotReference");
    if (ours > 0 && reference > 0)
        std::printf("serve every asset: %.3f ms, reference (brotli one-shot decode) %.3f ms, ratio %.2f\n", ours / 1e6,
                    reference / 1e6, ours / reference);
    return 0;
}
