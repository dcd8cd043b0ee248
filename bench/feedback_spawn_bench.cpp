// The caller's side of a media-server report: what `spawn_remote_feedback`
// costs the command that likes, rates or plays a track (the detached task
// itself is not timed). Target: at most 50 µs per call. The reference
// figure is the cost of one indexed SQLite read on the same database,
// which the caller's side must not do.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "bench_support.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "service/server/remote_feedback.hpp"
#include "repository/schema/migrations.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;

std::shared_ptr<db::Pool> g_pool;

void BM_SpawnRemoteFeedback(benchmark::State& state) {
    std::int64_t n = 0;
    for (auto _ : state)
        tavrelo::service::server::spawn_remote_feedback(g_pool, "remote://42/album/track-" + std::to_string(n++ % 64),
                                                        tavrelo::core::media_server::StarAction{true});
}
BENCHMARK(BM_SpawnRemoteFeedback);

void BM_ReferenceServerRead(benchmark::State& state) {
    for (auto _ : state) {
        auto row = g_pool->fetch_optional("SELECT enabled FROM media_servers WHERE id = ?", db::params(42));
        benchmark::DoNotOptimize(row);
    }
}
BENCHMARK(BM_ReferenceServerRead);

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::temp_directory_path() / ("feedback_spawn_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    db::PoolOptions options;
    options.path = (dir / "tavrelo.db").string();
    g_pool = db::Pool::open(options);
    if (auto failure = tavrelo::repository::schema::run_migrations(*g_pool, tavrelo::repository::schema::embedded_migrations())) {
        std::fprintf(stderr, "migrations: %s\n", tavrelo::repository::schema::describe(*failure).c_str());
        return 2;
    }
    // No server 42: every spawned report ends at its server lookup.
    tavrelo::helper::task::Runtime runtime(2, 2);
    tavrelo::helper::task::set_current_runtime(&runtime);

    benchmark::Initialize(&argc, argv);
    tavrelo::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    runtime.shutdown();
    tavrelo::helper::task::set_current_runtime(nullptr);
    g_pool->close();
    const double ours = reporter.ns["BM_SpawnRemoteFeedback"];
    const double reference = reporter.ns["BM_ReferenceServerRead"];
    std::printf("spawn_remote_feedback, caller's side: %.2f µs (target <= 50 µs); one SQLite read %.2f µs, "
                "ratio %.2f\n",
                ours / 1000, reference / 1000, reference > 0 ? ours / reference : 0.0);
    g_pool.reset();
    fs::remove_all(dir);
    return ours <= 50'000 ? 0 : 1;
}
