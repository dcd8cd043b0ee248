// The compiled-in interface against the plain way of holding it: finding and
// decoding every asset through the perfect-hash table (lookup_asset) against
// a std::unordered_map lookup of the same streams followed by libbrotlidec's
// one-shot BrotliDecoderDecompress into a buffer of the known size. Also
// counts what a missing key allocates (nothing is allowed) and prints the
// stored sizes of the table, the fonts and the scripts the first route loads.

#include <benchmark/benchmark.h>

#include <brotli/decode.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <regex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.hpp"
#include "shell/asset_table.hpp"

namespace {

// The replaced operator new below counts into this for the whole process, library code included,
// so a figure is always the difference between two readings taken around the code of interest.
std::atomic<long> g_allocations{0};

using tavrelo::shell::AssetEntry;
using tavrelo::shell::embedded_asset_table;
using tavrelo::shell::lookup_asset;

// Copies every key into a string of its own, because the map and the timed loops look up by
// std::string. The copying allocates, so callers do it before they start measuring.
std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const AssetEntry& e : embedded_asset_table().assets.entries) out.emplace_back(e.key);
    return out;
}

void BM_TableLookupAndDecode(benchmark::State& state) {
    const auto& table = embedded_asset_table();
    const std::vector<std::string> all = keys();
    // One iteration finds and decodes every asset once. The keys were copied before the loop, so
    // that set-up is not timed.
    for (auto _ : state)
        for (const std::string& k : all) {
            auto bytes = lookup_asset(table, k);
            benchmark::DoNotOptimize(bytes);
        }
}
BENCHMARK(BM_TableLookupAndDecode)->UseRealTime();

void BM_UnorderedMapAndOneShotDecode(benchmark::State& state) {
    const auto& table = embedded_asset_table();
    std::unordered_map<std::string, std::pair<std::span<const unsigned char>, std::size_t>> map;
    // Filling the map decodes each asset once to learn its size, before the timed loop starts. The
    // dereference relies on the table finding each of its own keys.
    for (const AssetEntry& e : table.assets.entries)
        map.emplace(std::string(e.key), std::make_pair(e.brotli, lookup_asset(table, e.key)->size()));
    const std::vector<std::string> all = keys();
    for (auto _ : state)
        for (const std::string& k : all) {
            auto it = map.find(k);
            // The buffer is allocated and zero-filled anew for each asset, so that cost belongs to
            // the reference's time. The decoder takes the capacity in n and writes the decoded
            // length back to it.
            std::vector<unsigned char> out(it->second.second);
            std::size_t n = out.size();
            BrotliDecoderDecompress(it->second.first.size(), it->second.first.data(), &n, out.data());
            benchmark::DoNotOptimize(out);
        }
}
BENCHMARK(BM_UnorderedMapAndOneShotDecode)->UseRealTime();

long allocations_of_misses() {
    const auto& table = embedded_asset_table();
    std::vector<std::string> misses;
    for (const std::string& k : keys()) {
        // Each key gives two misses: "/index.html" becomes "/index.htmlx" and "/Xindex.html". The
        // second form needs a key of at least one character, since substr(1) throws on an empty
        // string.
        misses.push_back(k + "x");
        misses.push_back("/X" + k.substr(1));
    }
    misses.push_back("/library/3/albums");
    // Read only after the list is filled, because the strings and the growth of the vector
    // allocate too.
    const long before = g_allocations.load();
    std::size_t found = 0;
    for (const std::string& k : misses) found += table.assets.find(k) != nullptr;
    benchmark::DoNotOptimize(found);
    return g_allocations.load() - before;
}

struct Sizes {
    std::size_t table = 0, fonts = 0, first_route = 0, first_route_files = 0;
};

// The first route loads what the host page names (its preloads and the
// modules its start-up script imports) and the root layout's sheets.
Sizes sizes() {
    const auto& table = embedded_asset_table();
    Sizes s;
    for (const AssetEntry& e : table.assets.entries) {
        s.table += e.brotli.size();
        if (e.key.ends_with(".woff2")) s.fonts += e.brotli.size();
    }
    auto page = lookup_asset(table, "/index.html");
    // Without the page the first-route figures stay 0, while the table and font sums are still
    // returned.
    if (!page) return s;
    const std::string html(page->begin(), page->end());
    // A set, so that a script the page names twice is counted once.
    std::set<std::string> named;
    const std::regex ref(R"re((/_app/immutable/[A-Za-z0-9_./-]+\.js))re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it)
        named.insert((*it)[1].str());
    for (const std::string& key : named)
        if (const AssetEntry* e = table.assets.find(key)) {
            s.first_route += e->brotli.size();
            ++s.first_route_files;
        }
    return s;
}

}  // namespace

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be mistaken here for a lack of memory, so an empty
    // request asks for one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tavrelo::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // UseRealTime makes the library append "/real_time" to the benchmark's name, so the key has to
    // carry that suffix.
    const double ours = reporter.ns["BM_TableLookupAndDecode/real_time"];
    const double reference = reporter.ns["BM_UnorderedMapAndOneShotDecode/real_time"];
    const std::size_t n = embedded_asset_table().assets.entries.size();
    std::printf("find and decode all %zu assets: %.3f ms, reference (unordered_map + one-shot decode) %.3f ms, "
                "ratio %.2f (target: <= 1.2)\n",
                n, ours / 1e6, reference / 1e6, reference > 0 ? ours / reference : 0.0);
    // Two misses per key and the one album path: 10 assets would give 21 missing keys.
    std::printf("allocations of %zu missing keys: %ld (target: 0)\n", 2 * n + 1, allocations_of_misses());
    const Sizes s = sizes();
    std::printf("stored table: %.1f KB (target: <= 1600 KB)\n", s.table / 1000.0);
    std::printf("fonts stored: %.1f KB (target: <= 400 KB)\n", s.fonts / 1000.0);
    std::printf("scripts of the first route: %zu files, %.1f KB brotli (target: <= 350 KB)\n", s.first_route_files,
                s.first_route / 1000.0);
    return 0;
}
