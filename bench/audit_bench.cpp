// The library audit of a 100,000-track catalogue (bench/gen_catalogue.py
// --size large): the query and the analysis, against the sqlite3 shell
// running the same SELECT into /dev/null (goal: at most 2 times).
//
//   audit_bench CATALOGUE.db

#include <cstdio>
#include <cstdlib>
#include <string>

#include "best_of.hpp"
#include "core/tag_audit/audit.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/library/library_audit_repository.hpp"

namespace db = tavrelo::helper::database;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CATALOGUE.db\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    // With create off, the benchmark is meant to read a catalogue that already exists.
    auto pool = db::Pool::open(db::PoolOptions{.path = path, .create = false});
    // The lowest library id found in the table is the one audited, and both sides filter on it. An
    // aggregate without GROUP BY yields one row even when the table is empty, and its id is then
    // NULL.
    const auto library = pool->fetch_one("SELECT min(library_id) AS id FROM library_files").get_int("id");
    std::size_t rows = 0, groups = 0;
    // Times the query and the analysis together. The counts are captured by reference and
    // overwritten on each pass, so the printed figures come from the last one.
    const double ours = tavrelo::bench::best_of(5, [&] {
        const auto audit_rows = tavrelo::repository::library::list_audit_rows(*pool, library);
        const auto report = tavrelo::core::tag_audit::audit_rows(audit_rows);
        rows = report.scanned;
        groups = report.groups.size();
    });
    const double query = tavrelo::bench::best_of(5, [&] {
        (void)tavrelo::repository::library::list_audit_rows(*pool, library);
    });
    const std::string select =
        "SELECT lf.path, lower(COALESCE(lf.extension, '')), lc.title, lc.artist, lc.album, lc.album_artist, lc.year, "
        "lc.track_number, lc.disc_number, lc.duration, lc.thumbnail_path FROM library_files lf JOIN library_cache lc "
        "ON lc.id = lf.cache_id WHERE lf.library_id = " + std::to_string(library) + " AND lf.is_available = 1";
    // The statement sits inside double quotes for the shell, so its SQL literals must keep to
    // single quotes.
    const std::string shell = "sqlite3 '" + path + "' \"" + select + "\" > /dev/null";
    const double reference = tavrelo::bench::best_of(5, [&] { (void)std::system(shell.c_str()); });
    // The ratio is only printed: 300 ms against 200 ms shows 1.50, and the exit status is 0 either
    // way.
    std::printf("audit_library on %zu rows (%zu groups): %.1f ms (its query alone %.1f ms)   sqlite3 SELECT: %.1f ms   "
                "ratio %.2f (goal <= 2)\n",
                rows, groups, ours, query, reference, ours / reference);
}
