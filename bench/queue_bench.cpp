// The play queue and history on a 50,000-track catalogue (bench/
// gen_catalogue.py), each figure beside its reference measured in the same
// run on the same file; the replacements and the loads alternate with
// their references run by run, each run timed on its thread's processor
// clock (run_pairs), and the ratio is that of the two mean times:
//   replace_queue_tracks (JSON decoding included) against a raw sqlite3 loop
//   (one transaction, one prepared insert), target <= 2x;
//   one add and one remove on a 50,000-entry queue against the raw
//   statements, target <= 1.2x;
//   get_queue against the raw select plus a plain Boost.JSON encode, target
//   <= 1.3x; with 30 % placeholders filled, against one join on a temporary
//   table of the paths, target <= 2x, in exactly ceil(k/400) look-ups;
//   get_recent_files over 100,000 history rows, target <= 5 ms;
//   the peak resident growth of one get_queue of 50,000 entries, target
//   <= 3x the answer's size.
// Usage: queue_bench [benchmark flags]

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "proc_status.hpp"
#include "source_tree.hpp"
#include "entity/queue.hpp"
#include "entity/record/json_parse.hpp"
#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/queue/queue_track_repository.hpp"
#include "repository/recent/recent_file_repository.hpp"
#include "service/queue/queue_loading.hpp"
#include "repository/schema/migrations.hpp"
#include "source_tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace rec = tavrelo::entity::record;
using tavrelo::entity::QueueTrack;

struct Fixture {
    fs::path dir;
    fs::path file;
    std::shared_ptr<db::Pool> pool;
    std::vector<std::string> paths;  // of the catalogue
    std::string payload_10k, payload_50k;
    std::size_t placeholders_50k = 0;
};

Fixture* g = nullptr;

std::string make_payload(std::size_t count, std::size_t* placeholders) {
    std::vector<QueueTrack> tracks;
    tracks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        QueueTrack t;
        t.queue_id = "6f1c2a9e-4b7d-4c1a-9e3f-" + std::to_string(100000000000 + i);
        t.profil_id = 1;
        t.position = static_cast<std::int32_t>(i);
        t.path = g->paths[i % g->paths.size()];
        if (i % 10 < 3) {
            t.title = "Inconnu";  // a placeholder: the library fills it
            if (placeholders) ++*placeholders;
        } else {
            t.title = "Titre " + std::to_string(i);
            t.artist = "Artiste " + std::to_string(i % 300);
            t.duration = 180.25 + static_cast<double>(i % 240);
            t.cover = "/covers/" + std::to_string(i % 900) + ".jpg";
        }
        tracks.push_back(std::move(t));
    }
    return rec::to_json_text(tracks);
}

void setup() {
    g = new Fixture;
    g->dir = fs::temp_directory_path() / ("queue_bench." + std::to_string(::getpid()));
    fs::create_directories(g->dir);
    g->file = g->dir / "tavrelo.db";
    db::PoolOptions options;
    options.path = g->file.string();
    {
        auto pool = db::Pool::open(options);
        if (auto failure = tavrelo::repository::schema::run_migrations(*pool, tavrelo::repository::schema::embedded_migrations()))
            throw std::runtime_error("migrations: " + tavrelo::repository::schema::describe(*failure));
        tavrelo::repository::schema::create_startup_indexes(*pool);
        pool->close();
    }
    const fs::path script = tavrelo::bench::source_tree() / "bench" / "gen_catalogue.py";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + g->file.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("gen_catalogue.py failed");
    g->pool = db::Pool::open(options);
    for (const auto& row : g->pool->fetch_all("SELECT path FROM library_files ORDER BY rowid"))
        g->paths.push_back(row.get_text("path"));
    g->payload_10k = make_payload(10'000, nullptr);
    g->payload_50k = make_payload(50'000, &g->placeholders_50k);
    // The history: 100,000 rows of this computer.
    g->pool->execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO recent_files (profil_id, path, last_played_at, source_id) "
        "SELECT 1, '/history/' || i || '.flac', datetime('2026-01-01', '+' || i || ' seconds'), 0 FROM n");
}

const std::string& payload_of(std::int64_t n) { return n == 10'000 ? g->payload_10k : g->payload_50k; }

double thread_cpu_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Ours and its reference alternate, one run of each per iteration, which
// of the two goes first changing every iteration, each timed alone on the
// thread's processor clock; `prepare` runs untimed before each. On a shared
// machine the speed drifts over seconds, and runs taken back to back see
// the same machine: figures taken in two blocks one after the other made
// the ratio swing by a third from run to run.
template <class Prepare, class Ours, class Reference>
void run_pairs(benchmark::State& state, Prepare&& prepare, Ours&& ours, Reference&& reference) {
    double ours_ns = 0;
    double reference_ns = 0;
    bool ours_first = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool run_ours = (turn == 0) == ours_first;
            prepare();
            const double start = thread_cpu_ns();
            if (run_ours) ours();
            else reference();
            (run_ours ? ours_ns : reference_ns) += thread_cpu_ns() - start;
        }
        ours_first = !ours_first;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours_ns / runs / 1e6;
    state.counters["reference_ms"] = reference_ns / runs / 1e6;
}

// The reference of a replacement: the same rows through sqlite3 directly,
// one transaction, one prepared insert, values prepared beforehand.
class RawInsertLoop {
public:
    explicit RawInsertLoop(const std::string& payload)
        : tracks_(rec::from_json_text<std::vector<QueueTrack>>(payload)) {
        sqlite3_open(g->file.c_str(), &raw_);
        sqlite3_exec(raw_, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(raw_,
                           "INSERT INTO queue_tracks (queue_id, profil_id, position, path, title, artist, duration, cover) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &insert_, nullptr);
    }
    ~RawInsertLoop() {
        sqlite3_finalize(insert_);
        sqlite3_close(raw_);
    }
    RawInsertLoop(const RawInsertLoop&) = delete;
    RawInsertLoop& operator=(const RawInsertLoop&) = delete;

    void run() {
        sqlite3_exec(raw_, "BEGIN IMMEDIATE; DELETE FROM queue_tracks WHERE profil_id = 1", nullptr, nullptr, nullptr);
        for (const auto& t : tracks_) {
            sqlite3_bind_text(insert_, 1, t.queue_id.data(), static_cast<int>(t.queue_id.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert_, 2, 1);
            sqlite3_bind_int(insert_, 3, t.position);
            sqlite3_bind_text(insert_, 4, t.path.data(), static_cast<int>(t.path.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 5, t.title.data(), static_cast<int>(t.title.size()), SQLITE_STATIC);
            if (t.artist) sqlite3_bind_text(insert_, 6, t.artist->data(), static_cast<int>(t.artist->size()), SQLITE_STATIC);
            else sqlite3_bind_null(insert_, 6);
            if (t.duration) sqlite3_bind_double(insert_, 7, *t.duration);
            else sqlite3_bind_null(insert_, 7);
            if (t.cover) sqlite3_bind_text(insert_, 8, t.cover->data(), static_cast<int>(t.cover->size()), SQLITE_STATIC);
            else sqlite3_bind_null(insert_, 8);
            sqlite3_step(insert_);
            sqlite3_reset(insert_);
        }
        sqlite3_exec(raw_, "COMMIT", nullptr, nullptr, nullptr);
    }

private:
    std::vector<QueueTrack> tracks_;
    sqlite3* raw_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

// replace_queue_tracks (JSON decoding included) beside the raw insert loop.
void BM_replace_queue_tracks(benchmark::State& state) {
    const std::string& text = payload_of(state.range(0));
    RawInsertLoop raw(text);
    run_pairs(
        state, [] {},
        [&] {
            auto tracks = rec::from_json<std::vector<QueueTrack>>(rec::parse_json_args(text));
            tavrelo::repository::queue::save_queue_tracks(*g->pool, 1, tracks);
        },
        [&] { raw.run(); });
}

void store_50k() {
    auto tracks = rec::from_json_text<std::vector<QueueTrack>>(g->payload_50k);
    tavrelo::repository::queue::save_queue_tracks(*g->pool, 1, tracks);
}

void BM_add_and_remove_one(benchmark::State& state) {
    store_50k();
    QueueTrack t;
    t.queue_id = "bench-extra";
    t.path = "/x.flac";
    t.title = "X";
    t.position = 50'000;
    for (auto _ : state) {
        tavrelo::repository::queue::insert_queue_track(*g->pool, 1, t);
        tavrelo::repository::queue::remove_queue_track(*g->pool, 1, t.queue_id);
    }
}

void BM_raw_add_and_remove_one(benchmark::State& state) {
    store_50k();
    sqlite3* raw = nullptr;
    sqlite3_open(g->file.c_str(), &raw);
    sqlite3_exec(raw, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(raw,
                       "INSERT INTO queue_tracks (queue_id, profil_id, position, path, title, artist, duration, cover) "
                       "VALUES ('bench-extra', 1, 50000, '/x.flac', 'X', NULL, NULL, NULL)",
                       -1, &insert, nullptr);
    sqlite3_prepare_v2(raw, "DELETE FROM queue_tracks WHERE queue_id = 'bench-extra' AND profil_id = 1", -1, &remove,
                       nullptr);
    for (auto _ : state) {
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_step(remove);
        sqlite3_reset(remove);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(remove);
    sqlite3_close(raw);
}

// A queue with nothing to fill: the load is the select and the encode.
void store_complete(std::int64_t n) {
    auto tracks = rec::from_json_text<std::vector<QueueTrack>>(payload_of(n));
    for (auto& t : tracks) {
        if (!t.artist) t.artist = "A";
        if (!t.duration) t.duration = 1.0;
        if (!t.cover) t.cover = "/covers/c.jpg";
        if (t.title == "Inconnu") t.title = "Titre";
    }
    tavrelo::repository::queue::save_queue_tracks(*g->pool, 1, tracks);
}

// The reference of a load: the raw select, with the join on the file
// cache the entries' gaps once took, plus a plain Boost.JSON encode.
class RawSelectAndEncode {
public:
    RawSelectAndEncode() {
        sqlite3_open(g->file.c_str(), &raw_);
        sqlite3_prepare_v2(raw_,
                           "SELECT q.queue_id, q.profil_id, q.position, q.path, "
                           "COALESCE(NULLIF(NULLIF(q.title, ''), 'Inconnu'), c.title, q.title), COALESCE(q.artist, c.artist), "
                           "COALESCE(q.duration, c.duration), COALESCE(q.cover, c.thumbnail_path) FROM queue_tracks q "
                           "LEFT JOIN library_cache c ON c.path = q.path WHERE q.profil_id = 1 ORDER BY q.position ASC",
                           -1, &select_, nullptr);
    }
    ~RawSelectAndEncode() {
        sqlite3_finalize(select_);
        sqlite3_close(raw_);
    }
    RawSelectAndEncode(const RawSelectAndEncode&) = delete;
    RawSelectAndEncode& operator=(const RawSelectAndEncode&) = delete;

    void run() {
        auto text = [](sqlite3_stmt* s, int i) -> boost::json::value {
            if (sqlite3_column_type(s, i) == SQLITE_NULL) return nullptr;
            return boost::json::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
        };
        boost::json::array tracks;
        while (sqlite3_step(select_) == SQLITE_ROW) {
            boost::json::object o;
            o["queueId"] = text(select_, 0);
            o["profilId"] = sqlite3_column_int64(select_, 1);
            o["position"] = sqlite3_column_int(select_, 2);
            o["path"] = text(select_, 3);
            o["title"] = text(select_, 4);
            o["artist"] = text(select_, 5);
            if (sqlite3_column_type(select_, 6) == SQLITE_NULL) o["duration"] = nullptr;
            else o["duration"] = sqlite3_column_double(select_, 6);
            o["cover"] = text(select_, 7);
            tracks.push_back(std::move(o));
        }
        sqlite3_reset(select_);
        boost::json::object answer{{"profilId", 1}, {"currentIndex", -1}, {"isShuffled", false},
                                   {"repeatMode", "off"}, {"tracks", std::move(tracks)}};
        benchmark::DoNotOptimize(boost::json::serialize(answer));
    }

private:
    sqlite3* raw_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

void load_and_answer() {
    auto loaded = tavrelo::service::queue::load_repaired_queue(*g->pool, 1);
    benchmark::DoNotOptimize(tavrelo::service::queue::queue_answer_text(loaded));
}

// get_queue with nothing to fill beside the raw select and encode.
void BM_get_queue(benchmark::State& state) {
    store_complete(state.range(0));
    RawSelectAndEncode raw;
    run_pairs(state, [] {}, load_and_answer, [&] { raw.run(); });
}

// Placeholders are put back before each load (outside the clock), so each
// load fills and writes back the same 30 %.
void reset_placeholders(db::Pool& pool) {
    pool.execute("UPDATE queue_tracks SET title = 'Inconnu', artist = NULL, duration = NULL, cover = NULL "
                     "WHERE profil_id = 1 AND CAST(substr(queue_id, 25) AS INTEGER) % 10 < 3");
}

std::size_t g_lookups = 0;

void load_with_fills() {
    tavrelo::service::queue::LoadFigures figures;
    auto loaded = tavrelo::service::queue::load_repaired_queue(*g->pool, 1, &figures);
    benchmark::DoNotOptimize(tavrelo::service::queue::queue_answer_text(loaded));
    g_lookups = figures.lookups;
}

// The reference for the fills: the paths into a temporary table, one join.
void join_on_temporary_paths(db::Connection& conn) {
    auto rows = conn.fetch_all("SELECT path FROM queue_tracks WHERE profil_id = 1 AND artist IS NULL");
    conn.execute_script("CREATE TEMP TABLE IF NOT EXISTS wanted(path TEXT); DELETE FROM wanted");
    conn.transaction([&](db::Connection& c) {
        for (const auto& r : rows) c.execute("INSERT INTO wanted (path) VALUES (?)", db::params(r.get_text("path")));
    });
    benchmark::DoNotOptimize(conn.fetch_all(
        "SELECT f.path, t.id, COALESCE(t.title, c.title), a.name, COALESCE(t.duration, c.duration), "
        "COALESCE(c.thumbnail_path, la.cover_url) FROM wanted w JOIN library_files f ON f.path = w.path "
        "LEFT JOIN library_tracks t ON t.file_id = f.id "
        "LEFT JOIN library_cache c ON c.id = COALESCE(t.cache_id, f.cache_id) "
        "LEFT JOIN library_albums la ON la.id = t.library_album_id LEFT JOIN artists a ON a.id = t.artist_id"));
}

// The whole job done plainly, as the fair reference for a load with fills:
// the placeholder rows into a temporary table, one join for their values,
// the filled rows written back in one transaction, then the whole queue
// selected and encoded.
void plain_load_with_one_join(db::Connection& conn) {
    conn.execute_script(
        "CREATE TEMP TABLE IF NOT EXISTS wanted_rows(queue_id TEXT, path TEXT); DELETE FROM wanted_rows;"
        "INSERT INTO wanted_rows SELECT queue_id, path FROM queue_tracks WHERE profil_id = 1 AND artist IS NULL");
    const auto fills = conn.fetch_all(
        "SELECT w.queue_id, COALESCE(t.title, c.title) AS title, a.name AS artist, "
        "COALESCE(t.duration, c.duration) AS duration, COALESCE(c.thumbnail_path, la.cover_url) AS cover "
        "FROM wanted_rows w JOIN library_files f ON f.path = w.path "
        "LEFT JOIN library_tracks t ON t.file_id = f.id "
        "LEFT JOIN library_cache c ON c.id = COALESCE(t.cache_id, f.cache_id) "
        "LEFT JOIN library_albums la ON la.id = t.library_album_id LEFT JOIN artists a ON a.id = t.artist_id");
    conn.transaction([&](db::Connection& c) {
        for (const auto& r : fills)
            c.execute("UPDATE queue_tracks SET title = ?, artist = ?, duration = ?, cover = ? "
                      "WHERE queue_id = ? AND profil_id = 1",
                      db::params(r.get_opt_text("title"), r.get_opt_text("artist"), r.get_opt_real("duration"),
                                 r.get_opt_text("cover"), r.get_text("queue_id")));
    });
    boost::json::array tracks;
    for (const auto& r : conn.fetch_all("SELECT queue_id, profil_id, position, path, title, artist, duration, cover "
                                        "FROM queue_tracks WHERE profil_id = 1 ORDER BY position ASC")) {
        boost::json::object o;
        o["queueId"] = r.get_text("queue_id");
        o["profilId"] = r.get_int("profil_id");
        o["position"] = r.get_int("position");
        o["path"] = r.get_text("path");
        const auto text = [&](const char* k) -> boost::json::value {
            auto v = r.get_opt_text(k);
            return v ? boost::json::value(*v) : boost::json::value(nullptr);
        };
        o["title"] = text("title");
        o["artist"] = text("artist");
        const auto d = r.get_opt_real("duration");
        o["duration"] = d ? boost::json::value(*d) : boost::json::value(nullptr);
        o["cover"] = text("cover");
        tracks.push_back(std::move(o));
    }
    boost::json::object answer{{"profilId", 1}, {"currentIndex", -1}, {"isShuffled", false},
                               {"repeatMode", "off"}, {"tracks", std::move(tracks)}};
    benchmark::DoNotOptimize(boost::json::serialize(answer));
}

// Placeholders are put back before each run, untimed, so each load fills
// and writes back the same 30 %.
void BM_get_queue_with_fills_beside_join(benchmark::State& state) {
    store_50k();
    auto conn = g->pool->acquire();
    run_pairs(state, [] { reset_placeholders(*g->pool); }, load_with_fills, [&] { join_on_temporary_paths(*conn); });
}

void BM_get_queue_with_fills_beside_plain_load(benchmark::State& state) {
    store_50k();
    auto conn = g->pool->acquire();
    run_pairs(state, [] { reset_placeholders(*g->pool); }, load_with_fills, [&] { plain_load_with_one_join(*conn); });
}

struct PeakFigure {
    long growth = -1;        // bytes
    long answer_bytes = -1;  // of the answer text
};

// The peak growth of the resident set while one get_queue runs (load,
// fills, write-back and the answer text, which stays alive with the loaded
// list as in the command), beside the answer's size. It runs in a child on
// a fresh pool: one load first, since the page cache that the reads fill
// belongs to the connection and stays for its life; the freed heap is then
// given back and the peak reset before the measured load.
PeakFigure peak_of_get_queue(bool with_fills) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        db::PoolOptions options;
        options.path = g->file.string();
        auto pool = db::Pool::open(options);
        if (with_fills) reset_placeholders(*pool);
        { benchmark::DoNotOptimize(tavrelo::service::queue::queue_answer_text(tavrelo::service::queue::load_repaired_queue(*pool, 1))); }
        if (with_fills) reset_placeholders(*pool);
        malloc_trim(0);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        PeakFigure f;
        const long before = tavrelo::bench::status_kib("VmRSS:");
        {
            const auto state = tavrelo::service::queue::load_repaired_queue(*pool, 1);
            const std::string answer = tavrelo::service::queue::queue_answer_text(state);
            f.answer_bytes = static_cast<long>(answer.size());
            f.growth = (tavrelo::bench::status_kib("VmHWM:") - before) * 1024;
        }
        if (write(fds[1], &f, sizeof f) != sizeof f) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    PeakFigure f;
    if (read(fds[0], &f, sizeof f) != sizeof f) f = {};
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return f;
}

void print_peak(const char* what, const PeakFigure& f) {
    const double ratio = f.answer_bytes > 0 ? static_cast<double>(f.growth) / static_cast<double>(f.answer_bytes) : 0.0;
    std::printf("peak RSS of get_queue %s: %.1f MiB, answer %.1f MiB, ratio %.2f (target <= 3.0)%s\n", what,
                static_cast<double>(f.growth) / 1048576.0, static_cast<double>(f.answer_bytes) / 1048576.0, ratio,
                f.growth >= 0 && ratio <= 3.0 ? "" : "  MISSED");
}

void BM_get_recent_files(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tavrelo::repository::recent::list_recent_files(*g->pool, 1, std::nullopt));
}

BENCHMARK(BM_replace_queue_tracks)->Arg(10'000)->Iterations(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_replace_queue_tracks)->Arg(50'000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_add_and_remove_one)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_raw_add_and_remove_one)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_get_queue)->Arg(10'000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_queue)->Arg(50'000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_queue_with_fills_beside_join)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_queue_with_fills_beside_plain_load)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_recent_files)->Unit(benchmark::kMillisecond);

void print_ratio(const char* what, double a, double b, double target) {
    const double q = b > 0 ? a / b : 0.0;
    std::printf("%s: %.3f ms, reference %.3f ms, ratio %.2f (target <= %.1f)%s\n", what, a / 1e6, b / 1e6, q, target,
                q <= target ? "" : "  MISSED");
}

void ratio(tavrelo::bench::RecordingReporter& r, const char* what, const std::string& ours, const std::string& ref,
           double target) {
    print_ratio(what, r.ns[ours], r.ns[ref], target);
}

// A figure of run_pairs: its two processor times.
void pair_ratio(tavrelo::bench::RecordingReporter& r, const char* what, const std::string& name, double target) {
    auto& c = r.counters[name];
    print_ratio(what, c["ours_ms"] * 1e6, c["reference_ms"] * 1e6, target);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setup();
    tavrelo::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* n : {"10000", "50000"}) {
        const std::string s(n);
        pair_ratio(reporter, ("replace_queue_tracks " + s).c_str(), "BM_replace_queue_tracks/" + s + "/iterations:" +
                                                                        (s == "10000" ? "16" : "6"),
                   2.0);
        pair_ratio(reporter, ("get_queue " + s).c_str(),
                   "BM_get_queue/" + s + "/iterations:" + (s == "10000" ? "20" : "8"), 1.3);
    }
    ratio(reporter, "add + remove on 50000", "BM_add_and_remove_one", "BM_raw_add_and_remove_one", 1.2);
    pair_ratio(reporter, "get_queue with fills, 50000, against the join alone",
               "BM_get_queue_with_fills_beside_join/iterations:8", 2.0);
    pair_ratio(reporter, "get_queue with fills, 50000, against the same load with one join",
               "BM_get_queue_with_fills_beside_plain_load/iterations:6", 2.0);
    const std::size_t expected = (g->placeholders_50k + 399) / 400;
    std::printf("look-ups for %zu placeholders: %zu (target: %zu)\n", g->placeholders_50k, g_lookups, expected);
    std::printf("get_recent_files over 100000 rows: %.3f ms (target <= 5 ms)\n",
                reporter.ns["BM_get_recent_files"] / 1e6);
    store_complete(50'000);
    print_peak("on 50000 entries", peak_of_get_queue(false));
    store_50k();
    print_peak("on 50000 entries with fills", peak_of_get_queue(true));
    g->pool->close();
    std::error_code ec;
    fs::remove_all(g->dir, ec);
    return 0;
}
