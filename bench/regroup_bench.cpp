// Regrouping a media-server library's split albums, and applying the
// server's favourites and ratings, against the sqlite3 program running the
// same statements (recorded from a run on a copy of the same file) as a
// script, in the same run. The library is written by a synchronisation
// pass from a Subsonic server on 127.0.0.1: 50,000 songs, 5,000 album ids
// that are 1,000 albums cut into five pieces of ten tracks each.
// - Regrouping: at most 2x.
// - Favourites over the 50,000 tracks (a tenth starred, a tenth rated):
//   at most 1.5x.
//
//   regroup_bench

#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "helper/database/sqlite.hpp"
#include "helper/http/http_client.hpp"
#include "migrated_pool.hpp"
#include "paged_subsonic_server.hpp"
#include "service/external_server/sync_service.hpp"
#include "service/server/album_regroup.hpp"
#include "repository/schema/migrations.hpp"
#include "statement_script.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace json = boost::json;
namespace ext = tavrelo::service::external_server;
using Clock = std::chrono::steady_clock;

constexpr int kSongs = 50'000;
constexpr int kPieces = 5, kPerPiece = 10;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

json::object song(int i) {
    const int album_id = i / kPerPiece, group = album_id / kPieces, piece = album_id % kPieces;
    return json::object{{"id", "s" + std::to_string(i)},
                        {"albumId", "al" + std::to_string(album_id)},
                        {"title", "Song " + std::to_string(i)},
                        // Each piece credits another artist: five album rows.
                        {"artist", "Artist " + std::to_string(group % 300) + "-" + std::to_string(piece)},
                        {"album", "Album " + std::to_string(group)},
                        {"year", 1980 + group % 40},
                        {"track", piece * kPerPiece + i % kPerPiece + 1},
                        {"discNumber", 1},
                        {"duration", 200},
                        {"suffix", "mp3"}};
}

// The same songs as the server now tells them: a tenth starred, a tenth
// rated.
json::object changed_song(int i) {
    json::object s = song(i);
    if (i % 10 == 0) s["starred"] = "2026-12-01T10:00:00Z";
    if (i % 10 == 5) s["userRating"] = 1 + i % 5;
    return s;
}

// Runs `fn` on a copy of `seed` (the pool of one connection), once with its
// statements recorded as the script for sqlite3, then timed on another
// copy; then times sqlite3 with the script on a third. Answers (ours,
// reference) in milliseconds.
std::pair<double, double> compare(const fs::path& dir, const fs::path& seed, const std::string& name,
                                  const std::function<void(db::Pool&)>& fn) {
    const fs::path traced = dir / (name + ".traced.db"), ours = dir / (name + ".ours.db"),
                   reference = dir / (name + ".reference.db"), script = dir / (name + ".sql");
    for (const auto& copy : {traced, ours, reference}) fs::copy_file(seed, copy);
    {
        auto pool = tavrelo::bench::single_connection_pool(traced);
        std::optional<tavrelo::bench::StatementScript> recorder;
        {
            auto conn = pool->acquire();
            recorder.emplace(*conn);
        }
        fn(*pool);
        std::ofstream(script) << recorder->script();
    }
    auto pool = tavrelo::bench::single_connection_pool(ours);
    (void)pool->fetch_one("SELECT COUNT(*) AS n FROM library");  // the connection opened
    auto start = Clock::now();
    fn(*pool);
    const double mine = ms_since(start);
    start = Clock::now();
    const int status =
        std::system(("sqlite3 -batch '" + reference.string() + "' < '" + script.string() + "' > /dev/null").c_str());
    const double theirs = ms_since(start);
    if (status != 0) throw std::runtime_error("sqlite3 failed on " + script.string());
    return {mine, theirs};
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("regroup_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    // The library as a pass leaves it before its regrouping: the regroup of
    // this pass is refused by a trigger (it only logs), then the trigger goes.
    const fs::path file = dir / "tavrelo.db", seed = dir / "seed.db";
    {
        tavrelo::bench::PagedSubsonicServer subsonic(kSongs, song);
        auto pool = tavrelo::bench::open_migrated_pool(file);
        tavrelo::repository::schema::create_startup_indexes(*pool);
        subsonic.register_in(*pool);
        pool->execute("CREATE TRIGGER bench_hold_albums BEFORE DELETE ON library_albums "
                      "BEGIN SELECT RAISE(ABORT, 'held'); END");
        ext::run_sync_pass(tavrelo::bench::PagedSubsonicServer::pass_input(pool, dir / "covers"));
        pool->execute("DROP TRIGGER bench_hold_albums");
        pool->execute("VACUUM INTO ?", db::params(seed.string()));
    }
    std::int64_t albums_before = 0, albums_after = 0, tracks = 0;
    {
        auto pool = db::Pool::open(db::PoolOptions{.path = seed.string()});
        albums_before = pool->fetch_one("SELECT COUNT(*) AS n FROM library_albums").get_int("n");
        tracks = pool->fetch_one("SELECT COUNT(*) AS n FROM library_tracks").get_int("n");
    }

    std::size_t merged = 0;
    const auto [regroup, regroup_reference] = compare(dir, seed, "regroup", [&](db::Pool& pool) {
        merged = tavrelo::service::server::regroup_remote_albums(pool, 5);
    });
    {
        auto pool = db::Pool::open(db::PoolOptions{.path = (dir / "regroup.reference.db").string()});
        albums_after = pool->fetch_one("SELECT COUNT(*) AS n FROM library_albums").get_int("n");
    }

    const tavrelo::bench::PagedSubsonicServer changed(kSongs, changed_song);
    const auto songs = changed.songs();
    tavrelo::service::external_server::FavouriteChanges applied;
    const auto [favourites, favourites_reference] = compare(dir, seed, "favourites", [&](db::Pool& pool) {
        applied = ext::apply_server_favourites(pool, 3, true, songs);
    });

    fs::remove_all(dir);
    if (tracks != kSongs || merged != static_cast<std::size_t>(kSongs / kPerPiece / kPieces) ||
        albums_after != albums_before - static_cast<std::int64_t>(merged) * (kPieces - 1) || applied.favourites == 0 ||
        applied.ratings == 0) {
        std::fprintf(stderr,
                     "run failed: %lld tracks, %zu groups merged, albums %lld then %lld by the script, "
                     "%lld favourites and %lld ratings\n",
                     static_cast<long long>(tracks), merged, static_cast<long long>(albums_before),
                     static_cast<long long>(albums_after), static_cast<long long>(applied.favourites),
                     static_cast<long long>(applied.ratings));
        return 1;
    }
    const double r1 = regroup / regroup_reference, r2 = favourites / favourites_reference;
    std::printf("regroup of %lld remote albums into %zu: %.0f ms, the same statements in sqlite3 %.0f ms, "
                "ratio %.2f (target <= 2.00)%s\n",
                static_cast<long long>(albums_before), merged, regroup, regroup_reference, r1,
                r1 <= 2.0 ? "" : "  MISSED");
    std::printf("favourites over %d tracks (%lld likes, %lld ratings): %.0f ms, the same statements in sqlite3 %.0f ms, "
                "ratio %.2f (target <= 1.50)%s\n",
                kSongs, static_cast<long long>(applied.favourites), static_cast<long long>(applied.ratings), favourites,
                favourites_reference, r2, r2 <= 1.5 ? "" : "  MISSED");
    return 0;
}
