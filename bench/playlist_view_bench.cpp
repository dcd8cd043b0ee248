// Opening a long playlist: get_playlist_tracks_view and get_playlist_tracks
// through the command table, in process, on a playlist of 20,000 tracks of a
// bench/gen_catalogue.py catalogue (--size large --browse: 110,000 tracks
// with their tags), against the same rows read by SQLite alone in the same
// run: the playlist's items joined to their tracks in playlist order, one
// statement each, stepped to the end with every column read (what the
// commands ran before their reads were ordered by rowid; the tests check
// that the answers are those rows' records). That reference writes nothing
// out, while the command's figure includes its whole JSON text (10 and
// 41 MB), so beside it, as a figure without a target, the sqlite3 program
// prints the same rows with -json into /dev/null. A third figure steps the
// command's own statements bare, for the share that is not SQLite's. The
// page's first screen (the first 200 places, offset and limit given) is
// timed the same way against the one statement cut to those rows.
//
//   playlist_view_bench [--db FILE] [--tracks N] [--runs N] [--only first]
//
// Without --db the catalogue is made in a temporary folder (about a minute;
// TAVRELO_BENCH_CATALOGUES keeps it for the next run, see migrated_pool.hpp).
// --only first times the first screen alone (many runs for a profile).
// --db brings the given catalogue up to this tree's migrations, adding the
// playlist ("Vingt mille", the first N tracks by id, as bench/home_pages.mjs
// makes it) when it is missing. The two sides are timed in turn on connections of their own
// with the same settings, so a busy machine weighs on both alike. Targets:
// each command's median <= 200 ms, and <= 1.0 x its reference.

#include <sqlite3.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "bare_statement.hpp"
#include "bench_clock.hpp"
#include "commands/handler.hpp"
#include "helper/database/integer_rows.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "latch.hpp"
#include "migrated_pool.hpp"
#include "state.hpp"
#include "repository/schema/migrations.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace json = boost::json;

namespace {

using Clock = std::chrono::steady_clock;

using tavrelo::bench::load_average;
using tavrelo::bench::ms_since;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Calls `name` with `args`, waits for the answer and answers its size; the
// answer is dropped inside the resolver, as the shell does once it has sent
// it.
std::size_t call(tavrelo::AppHandle& app, const std::string& name, const json::object& args) {
    const auto* spec = tavrelo::commands::find_command(name);
    if (!spec) throw std::runtime_error("no command " + name);
    tavrelo::bench::Latch latch;
    bool ok = false;
    std::string error;
    std::size_t size = 0;
    tavrelo::commands::handle_call(*spec, app,
                                   tavrelo::commands::CommandCall{name, args, false, [&](tavrelo::commands::Answer a) {
                                       ok = a.ok;
                                       if (!a.ok) error = a.error;
                                       else size = a.raw ? a.raw->size() : a.value_text().size();
                                       latch.set();
                                   }});
    latch.wait();
    if (!ok) throw std::runtime_error(name + ": " + error);
    return size;
}

// The rows of each command as one statement in playlist order.
constexpr const char* kViewReference =
    "SELECT lt.id AS id, lf.path AS path, lf.filename AS filename, lf.extension AS extension, lf.size AS size,\n"
    "  lf.status AS status, lf.is_available AS is_available, lf.error_message AS error_message,\n"
    "  lt.title AS title, lt.title_normalized AS title_normalized, a.id AS artist_id,\n"
    "  lat.id AS library_artist_id, la.id AS album_id, a.name AS artist, la.title AS album,\n"
    "  lc.album_artist AS album_artist, lc.year AS year, lc.genre AS genre,\n"
    "  COALESCE(lt.track_number, lc.track_number) AS track_number,\n"
    "  COALESCE(lt.disc_number, lc.disc_number, 1) AS disc_number,\n"
    "  COALESCE(lt.duration, lc.duration) AS duration, COALESCE(lt.bitrate, lc.bitrate) AS bitrate,\n"
    "  lc.bits_per_sample AS bits_per_sample, COALESCE(lt.sample_rate, lc.sample_rate) AS sample_rate,\n"
    "  lc.channels AS channels, lc.audio_format AS audio_format, lc.mime_type AS mime_type,\n"
    "  lc.file_size AS file_size, lc.extra_tags AS extra_tags, lt.tags AS tags,\n"
    "  lc.thumbnail_path AS thumbnail_path, lc.last_scanned_at AS last_scanned_at,\n"
    "  lt.play_count AS play_count, lt.last_played_at AS last_played_at, lt.rating AS rating,\n"
    "  lt.favorite AS favorite, lt.created_at AS created_at, lt.updated_at AS updated_at\n"
    "FROM library_tracks lt\n"
    "INNER JOIN library_files lf ON lf.id = lt.file_id\n"
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
    "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
    "LEFT JOIN artists a ON a.id = lt.artist_id\n"
    "LEFT JOIN library_artists lat ON lat.artist_id = a.id AND lat.library_id = lt.library_id\n"
    "INNER JOIN playlist_items pi ON pi.library_track_id = lt.id\n"
    "WHERE pi.playlist_id = ?\n"
    "ORDER BY pi.sort_index ASC, pi.id ASC";

constexpr const char* kItemsReference =
    "SELECT pi.id AS playlist_item_id, pi.playlist_id, pi.sort_index, lt.id AS library_track_id, lt.title,\n"
    "  lt.duration, COALESCE(lt.play_count, 0) AS play_count, lt.track_number, lt.disc_number,\n"
    "  la.id AS album_id, la.title AS album_title, ar.id AS artist_id, ar.name AS artist_name, lf.path,\n"
    "  lc.thumbnail_path\n"
    "FROM playlist_items pi\n"
    "INNER JOIN library_tracks lt ON lt.id = pi.library_track_id\n"
    "LEFT JOIN library_files lf ON lf.id = lt.file_id\n"
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
    "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
    "LEFT JOIN artists ar ON ar.id = lt.artist_id\n"
    "WHERE pi.playlist_id = ?\n"
    "ORDER BY pi.sort_index ASC, pi.id ASC";

// The id of the playlist named "Vingt mille", made of the first `tracks`
// tracks by id of the first library when missing.
std::int64_t long_playlist(db::Pool& pool, std::int64_t tracks) {
    if (auto row = pool.fetch_optional("SELECT id FROM playlists WHERE name = 'Vingt mille'")) return row->get_int("id");
    auto conn = pool.acquire();
    return conn->transaction([&](db::Connection& c) {
        const std::int64_t library = c.fetch_one("SELECT id FROM library ORDER BY id LIMIT 1").get_int("id");
        c.execute("INSERT INTO playlists (profil_id, library_id, name, track_count, position) "
                  "VALUES (1, ?, 'Vingt mille', ?, 99)",
                  db::params(library, tracks));
        const std::int64_t id = c.fetch_one("SELECT last_insert_rowid() AS id").get_int("id");
        c.execute("INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) "
                  "SELECT ?, id, ROW_NUMBER() OVER (ORDER BY id) - 1 FROM library_tracks WHERE library_id = ? "
                  "ORDER BY id LIMIT ?",
                  db::params(id, library, tracks));
        return id;
    });
}

// The statements the commands run, for the share of the time that is not
// SQLite's: the items' track rowids, ids and places in playlist order, then
// the tracks in rowid order from that list held in memory (integer_rows,
// first parameter), the item's columns taken from the list.
constexpr const char* kRowOrder =
    "SELECT lt.rowid AS track_row, pi.id AS item_id, pi.sort_index AS sort_index FROM playlist_items pi\n"
    "INNER JOIN library_tracks lt ON lt.id = pi.library_track_id\n"
    "WHERE pi.playlist_id = ? ORDER BY pi.sort_index ASC, pi.id ASC";

// `reference` with its tracks walked from the list.
std::string by_rowid(const std::string& reference) {
    const std::size_t from = reference.find("FROM ");
    std::string head = reference.substr(0, from);
    std::string sql;
    if (reference.find("FROM playlist_items pi\n") == from) {
        const std::string items = "SELECT pi.id AS playlist_item_id, pi.playlist_id, pi.sort_index,";
        head = "SELECT r.c1 AS playlist_item_id, ?2 AS playlist_id, r.c2 AS sort_index," + head.substr(items.size());
        const std::size_t joins = reference.find("LEFT JOIN library_files");
        sql = head + "FROM integer_rows(?1) r\nCROSS JOIN library_tracks lt\n" +
              reference.substr(joins, reference.find("WHERE ") - joins);
    } else {
        const std::size_t joins = reference.find("INNER JOIN library_files");
        sql = head + "FROM integer_rows(?1) r\nCROSS JOIN library_tracks lt\n" +
              reference.substr(joins, reference.find("INNER JOIN playlist_items") - joins);
    }
    return sql + "WHERE lt.rowid = r.c0";
}

int missed = 0;

constexpr int kFirstRows = 200;

// Steps kRowOrder, then `walk` (by_rowid) over the list sorted by rowid,
// every column read; the list is made as the commands make it.
void own_statements(sqlite3_stmt* order, tavrelo::bench::BareStatement& walk, std::int64_t playlist,
                    bool binds_playlist) {
    sqlite3_reset(order);
    sqlite3_bind_int64(order, 1, playlist);
    std::vector<std::array<std::int64_t, 4>> rows;
    while (sqlite3_step(order) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(order, 0), sqlite3_column_int64(order, 1), sqlite3_column_int64(order, 2),
                        static_cast<std::int64_t>(rows.size())});
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    std::vector<std::int64_t> flat;
    flat.reserve(rows.size() * 4);
    for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    const db::IntegerRows list(std::move(flat), 4);
    std::vector<db::Value> values{db::Value(list.token())};
    if (binds_playlist) values.emplace_back(playlist);
    walk.run(values);
}

// The sqlite3 program printing the same rows as JSON (its -json mode) into
// /dev/null, with the connections' page cache, as a process of its own
// (its start included, a few milliseconds): the reference that also writes
// the rows out, as the command does.
double cli_json(const fs::path& file, const std::string& sql, std::int64_t playlist) {
    std::string text = sql;
    const std::size_t mark = text.find('?');
    if (mark == std::string::npos) throw std::logic_error("no parameter in the reference");
    text.replace(mark, 1, std::to_string(playlist));
    const fs::path script = fs::temp_directory_path() / ("playlist_view_bench." + std::to_string(::getpid()) + ".sql");
    std::ofstream(script) << text << ";\n";
    const std::string command = "sqlite3 -json -cmd 'PRAGMA cache_size = -64000' '" + file.string() + "' < '" +
                                script.string() + "' > /dev/null";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double ms = ms_since(start);
    std::error_code ec;
    fs::remove(script, ec);
    if (status != 0) throw std::runtime_error("sqlite3 failed: " + command);
    return ms;
}

void report(const char* label, double figure, double reference, double own, std::size_t answer, int runs) {
    const double ratio = figure / reference;
    const bool fast = figure <= 200.0, near = ratio <= 1.0;
    if (!fast) ++missed;
    if (!near) ++missed;
    std::printf("%-25s median %7.1f ms (target <= 200 ms %s) | sqlite3, one statement in playlist order %7.1f ms, "
                "ratio %5.2f (target <= 1.0 %s) | sqlite3, the command's own statements %7.1f ms, ratio %5.2f | "
                "answer %.1f MB, %d runs\n",
                label, figure, fast ? "ok" : "MISSED", reference, ratio, near ? "ok" : "MISSED", own, figure / own,
                answer / (1024.0 * 1024.0), runs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> given;
    std::int64_t tracks = 20000;
    int runs = 9;
    bool first_only = false;  // the first screen alone, for a profile of many calls
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--db") given = argv[i + 1];
        else if (key == "--tracks") tracks = std::stoll(argv[i + 1]);
        else if (key == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
        else if (key == "--only" && std::string_view(argv[i + 1]) == "first") first_only = true;
        else {
            std::fprintf(stderr, "usage: playlist_view_bench [--db FILE] [--tracks N] [--runs N] [--only first]\n");
            return 2;
        }
    }
    std::printf("load average at start: %s\n", load_average().c_str());

    fs::path file;
    if (given) {
        file = *given;
        // A catalogue made by an earlier tree gets the migrations added since.
        tavrelo::bench::open_migrated_pool(file)->close();
    } else {
        const auto made = Clock::now();
        file = tavrelo::bench::generated_catalogue("playlist_view_bench", "--size large --browse");
        std::printf("catalogue ready in %.0f s\n", ms_since(made) / 1000);
    }

    db::PoolOptions options;
    options.path = file.string();
    auto pool = db::Pool::open(options);
    tavrelo::repository::schema::create_startup_indexes(*pool);  // as a launch does
    const std::int64_t playlist = long_playlist(*pool, tracks);
    const std::int64_t items =
        pool->fetch_one("SELECT COUNT(*) AS n FROM playlist_items WHERE playlist_id = ?", db::params(playlist))
            .get_int("n");
    const std::int64_t library_tracks = pool->fetch_one("SELECT COUNT(*) AS n FROM library_tracks").get_int("n");
    std::printf("playlist %lld: %lld of %lld tracks (catalogue %s)\n", static_cast<long long>(playlist),
                static_cast<long long>(items), static_cast<long long>(library_tracks), file.c_str());
    auto reference_conn = db::Connection::open(file.string(), false, 100);

    tavrelo::helper::task::Runtime runtime;
    tavrelo::helper::task::set_current_runtime(&runtime);
    tavrelo::AppHandle app(nullptr, &runtime);
    {
        tavrelo::state::AppState state;
        state.db = pool;
        app.manage(std::move(state));
    }

    json::object args;
    args["playlistId"] = playlist;
    struct Figure {
        const char* command;
        const char* reference;
    };
    sqlite3_stmt* order = nullptr;
    if (sqlite3_prepare_v2(reference_conn->raw(), kRowOrder, -1, &order, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(reference_conn->raw()));
    for (const Figure& f : {Figure{"get_playlist_tracks_view", kViewReference},
                            Figure{"get_playlist_tracks", kItemsReference}}) {
        if (first_only) break;
        tavrelo::bench::BareStatement statement(reference_conn->raw(), f.reference);
        tavrelo::bench::BareStatement walk(reference_conn->raw(), by_rowid(f.reference));
        const bool binds_playlist = std::string_view(f.reference).find("FROM playlist_items") != std::string_view::npos;
        const std::vector<db::Value> values{db::Value(playlist)};
        const auto own = [&] { own_statements(order, walk, playlist, binds_playlist); };
        // One untimed run of each side first: the statements prepared, the
        // file in the system's cache.
        std::size_t answer = call(app, f.command, args);
        statement.run(values);
        own();
        std::vector<double> ours, bare, mine, cli;
        for (int i = 0; i < runs; ++i) {
            auto start = Clock::now();
            answer = call(app, f.command, args);
            ours.push_back(ms_since(start));
            start = Clock::now();
            statement.run(values);
            bare.push_back(ms_since(start));
            start = Clock::now();
            own();
            mine.push_back(ms_since(start));
            cli.push_back(cli_json(file, f.reference, playlist));
        }
        report(f.command, median(ours), median(bare), median(mine), answer, runs);
        std::printf("%-25s sqlite3 -json of the one statement into /dev/null %7.1f ms, ratio %5.2f (not a target)\n",
                    "", median(cli), median(ours) / median(cli));
    }
    sqlite3_finalize(order);
    {
        // The page's first screen: the first 200 places (PLAYLIST_FIRST_ROWS
        // in web/src/lib/playlists/playlists.ts), against the same rows of
        // the one statement.
        json::object first = args;
        first["offset"] = 0;
        first["limit"] = kFirstRows;
        tavrelo::bench::BareStatement statement(reference_conn->raw(),
                                                std::string(kViewReference) + "\nLIMIT " + std::to_string(kFirstRows));
        const std::vector<db::Value> values{db::Value(playlist)};
        std::size_t answer = call(app, "get_playlist_tracks_view", first);
        statement.run(values);
        std::vector<double> ours, bare;
        for (int i = 0; i < runs; ++i) {
            auto start = Clock::now();
            answer = call(app, "get_playlist_tracks_view", first);
            ours.push_back(ms_since(start));
            start = Clock::now();
            statement.run(values);
            bare.push_back(ms_since(start));
        }
        report("first screen (200 rows)", median(ours), median(bare), median(bare), answer, runs);
    }

    std::printf("load average at end: %s\n", load_average().c_str());
    std::printf("%d target(s) missed\n", missed);
    tavrelo::helper::task::set_current_runtime(nullptr);
    runtime.shutdown();
    reference_conn.reset();
    pool->close();
    if (!given) {
        std::error_code ec;
        fs::remove_all(file.parent_path(), ec);
    }
    return 0;
}
