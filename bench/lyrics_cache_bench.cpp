// The lyrics look-up on cached tracks: 10,000 get_lyrics of tracks that
// have a cached row, on bench/gen_catalogue.py's catalogue, against the
// three hand-written SELECTs of the same look-up (file by path, track by
// file, lyrics by track) through sqlite3 directly. Prints the figure, its
// reference and their ratio (target <= 1.5). No HTTP is involved: every
// answer is a cache hit.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/tags/lyrics_command.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/library/track_details_repository.hpp"
#include "repository/schema/migrations.hpp"
#include "best_of.hpp"
#include "source_tree.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;

namespace {

using Clock = std::chrono::steady_clock;

using tavrelo::bench::best_of;

struct Statement {
    Statement(sqlite3* raw, const char* sql) {
        if (sqlite3_prepare_v2(raw, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(raw));
    }
    ~Statement() { sqlite3_finalize(st); }
    // Binds one text, steps the first row and reads every column.
    std::string first(const std::string& value) {
        sqlite3_reset(st);
        sqlite3_bind_text(st, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        std::string key;
        if (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) (void)sqlite3_column_text(st, c);
            if (const auto* text = sqlite3_column_text(st, 0)) key = reinterpret_cast<const char*>(text);
        }
        return key;
    }
    sqlite3_stmt* st = nullptr;
};

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("lyrics_cache_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "tavrelo.db";
    db::PoolOptions options;
    options.path = file.string();
    {
        auto pool = db::Pool::open(options);
        if (auto failure = tavrelo::repository::schema::run_migrations(*pool, tavrelo::repository::schema::embedded_migrations()))
            throw std::runtime_error("migrations: " + tavrelo::repository::schema::describe(*failure));
        // The indexes a launch creates (the file-by-path one among them).
        tavrelo::repository::schema::create_startup_indexes(*pool);
        pool->close();
    }
    const fs::path script = tavrelo::bench::source_tree() / "bench" / "gen_catalogue.py";
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' --size large >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("gen_catalogue.py failed");

    auto pool = db::Pool::open(options);
    std::vector<std::string> paths;
    for (const auto& row : pool->fetch_all(
             "SELECT lf.path FROM lyrics l JOIN library_tracks lt ON lt.id = l.track_id "
             "JOIN library_files lf ON lf.id = lt.file_id ORDER BY l.track_id"))
        paths.push_back(row.get_text("path"));
    if (paths.empty()) throw std::runtime_error("no cached lyrics in the catalogue");
    std::vector<std::string> asked;
    for (std::size_t i = 0; i < 10'000; ++i) asked.push_back(paths[(i * 7919) % paths.size()]);

    std::size_t found = 0;
    const double figure = best_of(5, [&] {
        for (const auto& path : asked)
            if (tavrelo::commands::tags::look_up_lyrics(*pool, path, false)) ++found;
    });

    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    const double reference = best_of(5, [&] {
        // Prepared per look-up, as the pool's statements are cached per
        // connection: the fair comparison keeps them prepared.
        static Statement by_path(raw, "SELECT id FROM library_files WHERE path = ? LIMIT 1");
        // The same track select as the look-up's, every column read.
        static const std::string track_sql =
            std::string(tavrelo::repository::library::track_details_select()) + "WHERE lt.file_id = ? LIMIT 1";
        static Statement by_file(raw, track_sql.c_str());
        static Statement lyrics(raw, "SELECT track_id, plain, synced, source, fetched_at, lrclib_id FROM lyrics "
                                     "WHERE track_id = ?");
        for (const auto& path : asked)
            if (!lyrics.first(by_file.first(by_path.first(path))).empty()) ++found;
    });
    sqlite3_close(raw);
    pool->close();
    fs::remove_all(dir);

    const double ratio = figure / reference;
    std::printf("%zu looked up (hits)\n", found);
    std::printf("%-34s %10.3f ms  reference %10.3f ms  ratio %6.3f  target <= 1.50  %s\n", "get_lyrics x10,000 cached",
                figure, reference, ratio, ratio <= 1.5 ? "ok" : "MISSED");
    return ratio <= 1.5 ? 0 : 1;
}
