// Round trip of an asynchronous command that does nothing: from the call to
// its answer back on the calling thread, through the task runtime. The
// reference is the bare runtime: posting a no-op to the same workers and
// waiting for it, so the ratio shows what the dispatch itself adds.

#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "app/app_handle.hpp"
#include "bench_support.hpp"
#include "latch.hpp"
#include "commands/handler.hpp"
#include "helper/task/runtime.hpp"

namespace {

using namespace tavrelo;
using namespace tavrelo::commands;

boost::asio::awaitable<Json> no_op(CommandContext&) { co_return nullptr; }

using tavrelo::bench::Latch;

helper::task::Runtime& runtime() {
    static helper::task::Runtime rt;
    return rt;
}

void BM_NoOpAsyncCommandRoundTrip(benchmark::State& state) {
    AppHandle app(nullptr, &runtime());
    const CommandSpec spec("bench_noop", Area::app, CommandKind::async, false, "", no_op);
    Latch latch;
    for (auto _ : state) {
        handle_call(spec, app, CommandCall{"bench_noop", boost::json::object{}, false, [&](Answer) { latch.set(); }});
        latch.wait();
    }
}
BENCHMARK(BM_NoOpAsyncCommandRoundTrip)->UseRealTime();

void BM_BareRuntimePostRoundTrip(benchmark::State& state) {
    Latch latch;
    for (auto _ : state) {
        boost::asio::post(runtime().io(), [&] { latch.set(); });
        latch.wait();
    }
}
BENCHMARK(BM_BareRuntimePostRoundTrip)->UseRealTime();

// The target is a median: time single round trips and take the middle one,
// so that the scheduler's rare long delays on a busy machine do not count.
template <class RoundTrip>
double median_ns(RoundTrip round_trip, int count) {
    std::vector<double> ns;
    ns.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        round_trip();
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(ns.begin(), ns.begin() + count / 2, ns.end());
    return ns[count / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tavrelo::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.ns["BM_NoOpAsyncCommandRoundTrip/real_time"];
    const double reference = reporter.ns["BM_BareRuntimePostRoundTrip/real_time"];
    std::printf("no-op async command round trip, mean: %.1f us, reference (bare post to the runtime) %.1f us, "
                "ratio %.2f\n",
                ours / 1e3, reference / 1e3, reference > 0 ? ours / reference : 0.0);

    AppHandle app(nullptr, &runtime());
    const CommandSpec spec("bench_noop", Area::app, CommandKind::async, false, "", no_op);
    Latch latch;
    const auto command = [&] {
        handle_call(spec, app, CommandCall{"bench_noop", boost::json::object{}, false, [&](Answer) { latch.set(); }});
        latch.wait();
    };
    const auto bare = [&] {
        boost::asio::post(runtime().io(), [&] { latch.set(); });
        latch.wait();
    };
    constexpr int kTrips = 20'000;
    const double p50 = median_ns(command, kTrips);
    const double p50_ref = median_ns(bare, kTrips);
    std::printf("no-op async command round trip, p50: %.1f us, reference (bare post to the runtime) %.1f us, "
                "ratio %.2f (target: <= 20 us)\n",
                p50 / 1e3, p50_ref / 1e3, p50_ref > 0 ? p50 / p50_ref : 0.0);
    return 0;
}
