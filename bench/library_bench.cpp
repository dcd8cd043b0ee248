// Library management against its references, on one generated catalogue:
// 3 libraries, 50,000 tracks (the first library), 8,000 artists, 5,000
// albums, 30 % of the tracks crediting a second artist, 20,000 playlist
// items. Each figure is the best of several runs, printed beside its
// reference from the same run and their ratio:
//   get_libraries ≤ 1.2 × its statement through the bare sqlite3 API, and
//   ≥ 10 × faster than the per-artist EXISTS count;
//   letter offsets, a random mix and tracks by years ≤ 1.3 × their bare
//   statements (every row stepped, every column read);
//   relocating the 50,000 files ≤ 1.3 × the seven bare UPDATEs in one
//   transaction;
//   list_directory on 300 sub-folders and 2,000 files ≤ 1.5 × the folder
//   read (with each file's size, which Linux's readdir does not give) plus
//   its bare statements;
//   repair_artist_links over the 50,000 tracks ≤ 5 s (its bare track
//   query is printed beside it);
//   normalize_name ≥ 10 × faster than ICU's whole-text "Any-Latin;
//   Latin-ASCII" on the same 100,000 names.

#include <sqlite3.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "entity/browse_payload.hpp"
#include "entity/library.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/name_key.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_repository.hpp"
#include "repository/library/track_details_repository.hpp"
#include "repository/library/track_path_repository.hpp"
#include "repository/library/library_track_repository.hpp"
#include "service/library/artist_link_repair.hpp"
#include "service/library/folder_preview.hpp"
#include "service/library/relocate.hpp"
#include "state.hpp"
#include "state/migrations.hpp"
#include "best_of.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace repo = tavrelo::repository::library;

namespace {

using Clock = std::chrono::steady_clock;

using tavrelo::bench::best_of;

// Count of missed targets, raised by both report functions and by the repair block in main. It is
// printed at the end and does not change the exit code; the 2 that main can return stands for a
// failed set-up step.
int failures = 0;

// A figure against its reference: `at_most` bounds figure / reference.
void report(const char* what, double figure, double reference, double at_most) {
    // Below 1 the figure beats its reference: 12 ms against 10 ms gives 1.2 and passes a bound of
    // 1.3, while 14 ms gives 1.4 and counts as a miss.
    const double ratio = figure / reference;
    const bool ok = ratio <= at_most;
    if (!ok) ++failures;
    std::printf("%-34s %10.3f ms  reference %10.3f ms  ratio %6.3f  target <= %.2f  %s\n", what, figure, reference,
                ratio, at_most, ok ? "ok" : "MISSED");
}

// A reference that must be at least `factor` times slower than the figure.
void report_speedup(const char* what, double figure, double reference, double factor) {
    // The division is the other way round from report, so larger is better: a figure of 5 ms
    // against a reference of 80 ms gives 16 and meets a factor of 10.
    const double speedup = reference / figure;
    const bool ok = speedup >= factor;
    if (!ok) ++failures;
    std::printf("%-34s %10.3f ms  reference %10.3f ms  speed-up %7.1f  target >= %.0f  %s\n", what, figure,
                reference, speedup, factor, ok ? "ok" : "MISSED");
}

// sqlite3_exec runs every statement in the string, which the library removal below relies on to
// send a whole transaction at once. Any failure becomes an exception, so callers need no check of
// their own.
void exec(sqlite3* raw, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The text is copied before sqlite3_free releases SQLite's buffer. The statement is cut to
        // 120 characters because some of the generating statements are very long.
        std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message + " in " + sql.substr(0, 120));
    }
}

// A statement prepared once and stepped to its end with every column read,
// as the repository's rows are.
class BareStatement {
public:
    // Preparing here keeps compilation out of the timed runs, since each benchmark builds its
    // statements before its clock starts. If preparation fails SQLite leaves the handle null, so
    // the throw leaves nothing to finalize.
    BareStatement(sqlite3* raw, const std::string& sql) {
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(raw));
    }
    // Statements live in the block of their benchmark, so they are finalized before main closes
    // the connection; sqlite3_close refuses a connection that still has open statements.
    ~BareStatement() { sqlite3_finalize(st_); }
    // Binds the values in order, then walks the whole result. The returned sum of rows and bytes
    // has no meaning of its own: it gives the values read a use, and the callers ignore it.
    std::size_t run(const std::vector<db::Value>& values) {
        // A statement that has been stepped must be reset before SQLite accepts new bindings.
        // Reset keeps the old bindings, so a parameter not bound this time holds its value from
        // the previous run, or NULL if it never had one.
        sqlite3_reset(st_);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // SQLite numbers parameters from 1, so values[0] goes to the first placeholder.
            const int at = static_cast<int>(i + 1);
            if (auto* n = std::get_if<std::int64_t>(&values[i])) sqlite3_bind_int64(st_, at, *n);
            if (auto* t = std::get_if<std::string>(&values[i]))
                sqlite3_bind_text(st_, at, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
        }
        std::size_t rows = 0, bytes = 0;
        while (sqlite3_step(st_) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < sqlite3_column_count(st_); ++c) {
                // The type has to be asked before the sqlite3_column_text call below, which may
                // convert the value in place and leave the type undefined. An integer adds its
                // lowest bit (5 adds 1, 8 adds 0) and a text adds its length in bytes.
                switch (sqlite3_column_type(st_, c)) {
                    case SQLITE_INTEGER: bytes += static_cast<std::size_t>(sqlite3_column_int64(st_, c) & 1); break;
                    case SQLITE_FLOAT: bytes += sqlite3_column_double(st_, c) > 0 ? 1 : 0; break;
                    case SQLITE_TEXT: bytes += static_cast<std::size_t>(sqlite3_column_bytes(st_, c)); break;
                    default: break;
                }
                (void)sqlite3_column_text(st_, c);
            }
        }
        return rows + bytes;
    }

private:
    sqlite3_stmt* st_ = nullptr;
};

// The catalogue, generated by SQL on a migrated file.
void fill(sqlite3* raw, const std::string& root) {
    // This must come before BEGIN, because SQLite ignores a change of foreign_keys inside a
    // transaction.
    exec(raw, "PRAGMA foreign_keys = ON");
    exec(raw, "BEGIN");
    exec(raw, "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Main'), (2, 1, 'Second'), (3, 1, 'Third')");
    // Ids are a letter and a number padded to 31 digits, 32 characters in all. Later statements
    // can therefore compute the id of a related row from a number, or get the number back with
    // CAST(substr(id, 2) AS INTEGER), without a lookup.
    exec(raw,
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 7999) "
         "INSERT INTO artists (id, name, name_normalized, sort_name) SELECT printf('a%031d', i), 'Artist ' || i, "
         "'artist ' || i, 'Artist ' || i FROM n");
    // Library 1 takes all 8,000 artists. Libraries 2 and 3 take those whose number leaves 2 or 3
    // when divided by 8, which is 1,000 each. The library's number inside the id keeps the rows of
    // a shared artist apart.
    exec(raw,
         "INSERT INTO library_artists (id, library_id, artist_id) SELECT 'l' || l.id || substr(a.id, 2), l.id, a.id "
         "FROM artists a, library l WHERE l.id = 1 OR CAST(substr(a.id, 2) AS INTEGER) % 8 = l.id");
    // Albums 0 to 4799 belong to library 1; the last 200 alternate, even numbers to library 2 and
    // odd ones to library 3. The artist is (i * 7) % 8000, so album 1200 goes to artist 400.
    // 'Rock' and 'rock' are two spellings of one genre.
    exec(raw,
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
         "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir, year, genre, "
         "cover_url) SELECT printf('b%031d', i), CASE WHEN i < 4800 THEN 1 ELSE 2 + i % 2 END, printf('a%031d', "
         "(i * 7) % 8000), 'Album ' || i, 'album ' || i, '" + root + "/music/' || i, 1960 + i % 60, "
         "CASE i % 4 WHEN 0 THEN 'Rock' WHEN 1 THEN 'Jazz' WHEN 2 THEN 'rock' ELSE 'Folk' END, "
         "'/covers/' || i || '.jpg' FROM n");
    exec(raw, "INSERT INTO library_dirs (id, library_id, path, name) VALUES ('d1', 1, '" + root +
                  "/music', 'music'), ('d2', 2, '/other', 'other'), ('d3', 3, '/third', 'third')");
    const char* words[] = {"night", "river", "blue", "stone", "light", "echo", "wild", "silver", "dream",
                           "north", "fire", "glass", "storm", "golden", "shadow", "rain"};
    // One row per track, from which the cache, file and track rows are built. Library 1 puts ten
    // tracks in a row on an album (track 47 is on album 4) and wraps after 48,000, so albums 0 to
    // 199 hold twenty. For the last 2,000 tracks, library and album follow the same parity as the
    // album rows: track 50001 gets library 3 and album 4801, which is in library 3.
    exec(raw,
         "CREATE TEMP TABLE gen AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 51999) "
         "SELECT i, CASE WHEN i < 50000 THEN 1 ELSE 2 + i % 2 END AS lib, "
         "CASE WHEN i < 50000 THEN (i / 10) % 4800 ELSE 4800 + i % 200 END AS album FROM n");
    exec(raw, "ALTER TABLE gen ADD COLUMN path TEXT");
    // The path is stored once so that the cache and file rows get the same text. Library 1 alone
    // lies under the root, so relocating the music folder leaves the other two untouched.
    exec(raw, "UPDATE gen SET path = CASE WHEN lib = 1 THEN '" + root +
                  "/music/' || album || '/' || i || '.flac' ELSE '/other/' || i || '.flac' END");
    // Cache ids are i + 1, and the track rows below compute their cache_id the same way; the two
    // expressions must change together.
    exec(raw,
         "INSERT INTO library_cache (id, path, title, genre, year, bits_per_sample, sample_rate, audio_format, "
         "thumbnail_path, duration) SELECT i + 1, path, 'T' || i, CASE i % 3 WHEN 0 THEN 'Rock' ELSE 'Jazz' END, "
         "CAST(1960 + album % 60 AS TEXT), CASE WHEN i % 5 = 0 THEN 24 ELSE 16 END, 44100, 'FLAC', "
         "'/thumbs/' || i || '.jpg', 200.0 FROM gen");
    exec(raw,
         "INSERT INTO library_files (id, library_id, library_dir_id, path, filename, extension, size, status) "
         "SELECT printf('f%031d', i), lib, CASE WHEN lib = 1 THEN 'd1' ELSE 'd' || lib END, path, i || '.flac', "
         "'flac', 1000000, 'indexed' FROM gen");
    // Builds a CASE that picks a word by i % 16, so track 17 is titled 'river 17'. The sixteen
    // words start with ten different letters, which are the groups the letter-offset benchmark
    // counts.
    std::string word = "CASE i % 16";
    for (int w = 0; w < 16; ++w) word += " WHEN " + std::to_string(w) + " THEN '" + words[w] + "'";
    word += " END";
    // Comes after the artists, albums, files and cache rows it refers to, as foreign keys are
    // being enforced. Title and normalized title are the same text, already in lower case.
    exec(raw,
         "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
         "title_normalized, duration) SELECT printf('t%031d', i), lib, printf('f%031d', i), i + 1, "
         "printf('a%031d', (i * 13) % 8000), printf('b%031d', album), (" + word + ") || ' ' || i, (" + word +
             ") || ' ' || i, 200.0 FROM gen");
    exec(raw,
         "INSERT INTO library_track_artists (library_id, library_track_id, artist_id) SELECT library_id, id, "
         "artist_id FROM library_tracks");
    // Tracks whose number ends in 0, 1 or 2 get a second artist, which makes the 30 %. Track 1 has
    // main artist 13 and second artist 38. The two never coincide: their numbers differ by 18n +
    // 7, which is odd and so no multiple of 8000. The repair benchmark repeats this formula when
    // it writes the tags.
    exec(raw,
         "INSERT OR IGNORE INTO library_track_artists (library_id, library_track_id, artist_id) SELECT library_id, "
         "id, printf('a%031d', (CAST(substr(id, 2) AS INTEGER) * 31 + 7) % 8000) FROM library_tracks "
         "WHERE CAST(substr(id, 2) AS INTEGER) % 10 < 3");
    exec(raw,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
         "INSERT INTO playlists (id, profil_id, library_id, name) SELECT i, 1, 1, 'P' || i FROM n");
    // Two rowids in five of library 1 give the 20,000 items. Because the same rowid picks the
    // playlist, rowid % 20 takes eight values here, so eight playlists hold 2,500 items each and
    // the others stay empty.
    exec(raw,
         "INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) SELECT 1 + (rowid % 20), id, "
         "rowid FROM library_tracks WHERE library_id = 1 AND rowid % 5 < 2");
    exec(raw, "COMMIT");
    // Gathers the planner's statistics once the rows are committed and before main opens the pool
    // for the benchmarks, so both connections choose their plans from the same figures.
    exec(raw, "ANALYZE");
}

// Must stay above kListLibraries, which is built from it: strings at namespace scope in one source
// file are constructed in the order they are defined.
const std::string kLibraryColumns =
    "SELECT id, profil_id, name, description, cover, position, total_tracks, total_albums, " +
    std::string(tavrelo::entity::kLibraryLiveTotalArtists) +
    ", is_default, created_at, updated_at, server_id,\n"
    "  (SELECT s.name FROM media_servers s WHERE s.id = library.server_id) AS server_name\n"
    "FROM library ";
const std::string kListLibraries =
    kLibraryColumns +
    "WHERE profil_id = ? AND (server_id IS NULL OR server_id IN (SELECT id FROM media_servers WHERE enabled = 1))\n"
    "ORDER BY position ASC";
// The count as a test per library artist: what the set form replaces.
const std::string kListLibrariesExists =
    "SELECT id, profil_id, name, description, cover, position, total_tracks, total_albums, "
    "(SELECT COUNT(*) FROM library_artists la WHERE la.library_id = library.id AND ("
    "EXISTS (SELECT 1 FROM library_tracks t WHERE t.library_id = library.id AND t.artist_id = la.artist_id) OR "
    "EXISTS (SELECT 1 FROM library_track_artists x WHERE x.library_id = library.id AND x.artist_id = la.artist_id) "
    "OR EXISTS (SELECT 1 FROM library_albums b WHERE b.library_id = library.id AND b.artist_id = la.artist_id))) "
    "AS total_artists, is_default, created_at, updated_at, server_id, NULL AS server_name FROM library "
    "WHERE profil_id = ? ORDER BY position ASC";

}  // namespace

// The benchmarks share one database through two connections, the pool for the measured code and
// raw for the bare statements, and their order matters. Relocation puts the paths back, and
// removal works on copies. The folder listing then adds 5,000 tracks to library 1 and the repair
// rewrites artist tags, so both come after the benchmarks that expect the plain 50,000.
int main() {
    const fs::path dir = fs::temp_directory_path() / ("tavrelo-library-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "music");
    fs::create_directories(dir / "moved");
    const std::string root = dir.string();
    const std::string file = (dir / "bench.db").string();
    {
        db::PoolOptions options;
        options.path = file;
        auto pool = db::Pool::open(options);
        // Migrations come first because the indexes need their tables. Both are written to the
        // file, so the bare statements later run against the same schema and indexes as the
        // repository.
        if (auto failure = tavrelo::state::run_migrations(*pool, tavrelo::state::embedded_migrations()))
            throw std::runtime_error("migrations: " + tavrelo::state::describe(*failure));
        tavrelo::state::create_startup_indexes(*pool);
        pool->close();
    }
    sqlite3* raw = nullptr;
    if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) return 2;
    // WAL mode is stored in the file, while synchronous and cache_size hold for this connection
    // alone. A negative cache_size is an amount in KiB instead of a number of pages.
    exec(raw, "PRAGMA journal_mode = WAL");
    exec(raw, "PRAGMA synchronous = NORMAL");
    exec(raw, "PRAGMA cache_size = -64000");
    const auto filled = Clock::now();
    fill(raw, root);
    std::printf("catalogue: %s tracks in %.1f s\n",
                std::to_string(50000 + 2000).c_str(),
                std::chrono::duration<double>(Clock::now() - filled).count());

    db::PoolOptions options;
    options.path = file;
    auto pool = db::Pool::open(options);
    tavrelo::helper::task::Runtime runtime{1, 2};
    // Registers a pointer to a local object, so it is cleared at the end of main before the
    // runtime is destroyed.
    tavrelo::helper::task::set_current_runtime(&runtime);
    tavrelo::state::AppState state;
    state.db = pool;

    // get_libraries
    {
        BareStatement bare(raw, kListLibraries), exists(raw, kListLibrariesExists);
        // The measured side also turns the list into JSON text, which the bare statement does not
        // do; the bound of 1.2 covers that work too.
        const double figure = best_of(7, [&] {
            auto list = repo::list_libraries(*pool, 1);
            if (list.size() != 3) throw std::runtime_error("libraries");
            (void)tavrelo::entity::record::to_json_text(list);
        });
        const double reference = best_of(7, [&] { bare.run(db::params(1)); });
        const double per_artist = best_of(3, [&] { exists.run(db::params(1)); });
        report("get_libraries", figure, reference, 1.2);
        report_speedup("get_libraries vs EXISTS per artist", figure, per_artist, 10);
    }

    // letter offsets, unfiltered, ascending
    {
        repo::TrackFilterExtras extras;
        const auto filters = repo::build_track_filter_sql(std::nullopt, false, extras);
        // Reuses the clauses the repository receives, so both sides filter alike. The reference
        // binds the library id and nothing else: a filter that brought its own placeholders would
        // need its values bound here as well, or they would stay NULL.
        BareStatement bare(raw,
                           "SELECT SUBSTR(lt.title_normalized, 1, 1) AS c, COUNT(*) AS n FROM library_tracks lt "
                           "INNER JOIN library_files lf ON lf.id = lt.file_id LEFT JOIN library_cache lc ON lc.id = "
                           "lt.cache_id LEFT JOIN library_albums la ON la.id = lt.library_album_id LEFT JOIN artists "
                           "a ON a.id = lt.artist_id\nWHERE lt.library_id = ?\n" +
                               filters.like_clause + "\n" + filters.clauses + "\nGROUP BY c ORDER BY c ASC");
        // Besides the query, this times the conversion of each first character to ASCII, cut to
        // one character, and the building of the offsets from the converted counts.
        const double figure = best_of(7, [&] {
            auto counts = repo::title_first_characters(*pool, 1, filters, extras, false);
            for (auto& c : counts) c.character = tavrelo::helper::string::transliterate_ascii(c.character).substr(0, 1);
            (void)tavrelo::entity::build_letter_offsets(counts);
        });
        const double reference = best_of(7, [&] { bare.run(db::params(1)); });
        report("get_track_letter_offsets", figure, reference, 1.3);
    }

    // a random mix of 50 (fetch 300)
    {
        // The random order gives every track of the library a sort key before the limit applies,
        // so the cost follows the size of the library and not the 300 rows returned.
        BareStatement bare(raw, std::string(repo::track_details_select()) +
                                    "WHERE lt.library_id = ? AND 1 = 1 ORDER BY RANDOM() LIMIT ?");
        const double figure = best_of(7, [&] { (void)repo::random_tracks(*pool, 1, "1 = 1", {}, 300); });
        const double reference = best_of(7, [&] { bare.run(db::params(1, 300)); });
        report("get_mix_tracks (hasard, 50)", figure, reference, 1.3);
    }

    // tracks by years, one decade
    {
        // The album's year wins, and the first four characters of the cached year stand in when it
        // is NULL. BETWEEN includes both ends. For 1970 to 1979 that is 800 albums of library 1,
        // 40 of them with twenty tracks, so 8,400 rows.
        BareStatement bare(raw, std::string(repo::track_details_select()) +
                                    "WHERE lt.library_id = ? AND COALESCE(la.year, CAST(substr(lc.year, 1, 4) AS "
                                    "INTEGER)) BETWEEN ? AND ? ORDER BY la.title, la.id, disc_number, track_number");
        const double figure = best_of(5, [&] {
            (void)repo::tracks_by_years_json(*pool, 1, 1970, 1979);
        });
        const double reference = best_of(5, [&] { bare.run(db::params(1, 1970, 1979)); });
        report("get_tracks_by_years (a decade)", figure, reference, 1.3);
    }

    // relocation of the 50,000 files and back, against the bare UPDATEs
    {
        const std::string music = root + "/music", moved = root + "/moved";
        std::uint64_t moved_files = 0;
        // Each run moves the root there and back, so the next one starts from the same paths. Both
        // figures therefore cover two relocations, not one.
        const double figure = best_of(3, [&] {
            moved_files = runtime.block_on(tavrelo::service::library::relocate_library_root(state, music, moved));
            runtime.block_on(tavrelo::service::library::relocate_library_root(state, moved, music));
        });
        if (moved_files != 50000) std::printf("relocated %llu files, expected 50000\n",
                                              static_cast<unsigned long long>(moved_files));
        const double reference = best_of(3, [&] {
            for (const auto& [from, to] : {std::pair{music, moved}, std::pair{moved, music}}) {
                // Takes the write lock at the start instead of at the first UPDATE.
                exec(raw, "BEGIN IMMEDIATE");
                // The columns come from the repository's own table, so one added there is included
                // in the reference as well.
                for (const auto& c : repo::kRelocatedColumns) {
                    const std::string t(c.table), col(c.column);
                    // Keeps what follows the old root and puts the new one before it:
                    // /x/music/7/70.flac becomes /x/moved/7/70.flac. The test includes the slash,
                    // so a neighbour such as /x/music2 is left alone. OR IGNORE skips a row whose
                    // new path would break a uniqueness rule.
                    exec(raw, "UPDATE " + std::string(c.or_ignore ? "OR IGNORE " : "") + t + " SET " + col +
                                  " = '" + to + "' || substr(" + col + ", length('" + from + "') + 1) WHERE " + col +
                                  " = '" + from + "' OR substr(" + col + ", 1, length('" + from + "') + 1) = '" +
                                  from + "' || '/'");
                }
                exec(raw, "COMMIT");
            }
        });
        report("relocate_library_root (50,000)", figure, reference, 1.3);
    }

    // removal of the 50,000-track library, each side on its own copy
    {
        const std::string ours = root + "/ours.db", theirs = root + "/theirs.db";
        // VACUUM INTO writes a compact copy, including what is still in the write-ahead log. Each
        // side deletes from its own copy, so they start from equal files, and each is timed once
        // because the library is gone afterwards.
        exec(raw, "VACUUM INTO '" + ours + "'");
        exec(raw, "VACUUM INTO '" + theirs + "'");
        db::PoolOptions copy_options;
        copy_options.path = ours;
        auto copy = db::Pool::open(copy_options);
        copy->execute("SELECT COUNT(*) FROM library");  // the connection is open before the clock starts
        const auto start = Clock::now();
        const auto paths = repo::list_server_library_paths(*copy, 1);
        // Read before the deletion, since the library row that holds it no longer exists when
        // ensure_default_library needs it.
        const auto profil = repo::fetch_libraries(*copy, 1).profil_id;
        repo::delete_library(*copy, 1);
        repo::ensure_default_library(*copy, profil);
        const double figure = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!paths.empty()) throw std::runtime_error("a local library has no server paths");
        copy->close();
        sqlite3* other = nullptr;
        if (sqlite3_open(theirs.c_str(), &other) != SQLITE_OK) return 2;
        // SQLite sets this per connection. Without it, deleting the library would skip the actions
        // the schema ties to its foreign keys, and the reference would do less work than the
        // measured side.
        exec(other, "PRAGMA foreign_keys = ON");
        exec(other, "PRAGMA journal_mode = WAL");
        exec(other, "PRAGMA synchronous = NORMAL");
        exec(other, "PRAGMA cache_size = -64000");
        const auto bare_start = Clock::now();
        // Detaches the playlists before the library they point to is deleted, all within one
        // transaction and so with a single commit.
        exec(other, "BEGIN; UPDATE playlists SET library_id = NULL WHERE library_id = 1; DELETE FROM library WHERE id = 1; COMMIT");
        const double reference = std::chrono::duration<double, std::milli>(Clock::now() - bare_start).count();
        sqlite3_close(other);
        report("remove_library (50,000 tracks)", figure, reference, 1.2);
    }

    // a folder of 300 sub-folders (10 catalogued tracks each) and 2,000
    // catalogued files, against the folder read and the bare statements
    {
        const fs::path browse = dir / "browse";
        for (int k = 0; k < 300; ++k) fs::create_directories(browse / ("s" + std::to_string(k)));
        for (int i = 0; i < 2000; ++i) std::fclose(std::fopen((browse / ("f" + std::to_string(i) + ".flac")).c_str(), "w"));
        exec(raw, "BEGIN");
        exec(raw, "INSERT INTO library_dirs (id, library_id, path, name, created_at) VALUES ('d1b', 1, '" +
                      browse.string() + "', 'browse', '2030-01-01 00:00:00')");
        // Rows 0 to 1999 are the files made above; the other 3,000 go ten to a sub-folder, so row
        // 2345 lies in s34. Those exist in the catalogue but not on disk.
        exec(raw,
             "CREATE TEMP TABLE gb AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
             "SELECT i, CASE WHEN i < 2000 THEN '" + browse.string() + "/f' || i || '.flac' ELSE '" +
                 browse.string() + "/s' || ((i - 2000) / 10) || '/' || i || '.flac' END AS path FROM n");
        // Cache ids start at 100000, above the 52,000 already used; the file and track ids below
        // avoid clashes by starting with g and u.
        exec(raw,
             "INSERT INTO library_cache (id, path, title, bits_per_sample, sample_rate, audio_format, thumbnail_path, "
             "duration) SELECT 100000 + i, path, 'B' || i, 24, 96000, 'FLAC', '/thumbs/b' || i || '.jpg', 180.0 FROM gb");
        exec(raw,
             "INSERT INTO library_files (id, library_id, library_dir_id, path, filename, extension, size, status) "
             "SELECT printf('g%031d', i), 1, 'd1b', path, 'x.flac', 'flac', 0, 'indexed' FROM gb");
        exec(raw,
             "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
             "title_normalized, duration) SELECT printf('u%031d', i), 1, printf('g%031d', i), 100000 + i, "
             "printf('a%031d', i % 8000), printf('b%031d', i % 4800), 'B' || i, 'b' || i, 180.0 FROM gb");
        exec(raw, "COMMIT");
        std::size_t listed = 0;
        const double figure = best_of(5, [&] {
            listed = tavrelo::service::library::list_folder(*pool, 1, browse.string()).size();
        });
        if (listed != 2300) std::printf("listed %zu entries, expected 2300\n", listed);
        BareStatement dirs(raw, "SELECT path FROM library_dirs WHERE library_id = ? ORDER BY created_at DESC");
        std::string lookup =
            "SELECT f.path AS path, t.id AS track_id, COALESCE(t.title, c.title) AS title, a.name AS artist, "
            "COALESCE(t.duration, c.duration) AS duration, COALESCE(c.thumbnail_path, la.cover_url) AS thumbnail_path "
            "FROM library_files f LEFT JOIN library_tracks t ON t.file_id = f.id "
            "LEFT JOIN library_cache c ON c.id = COALESCE(t.cache_id, f.cache_id) "
            "LEFT JOIN library_albums la ON la.id = t.library_album_id LEFT JOIN artists a ON a.id = t.artist_id "
            "WHERE (? IS NULL OR f.library_id = ?) AND f.path IN (";
        // One statement with a fixed number of placeholders serves every chunk, so it is prepared
        // once.
        for (std::size_t i = 0; i < repo::kPathLookupChunk; ++i) lookup += i ? ",?" : "?";
        lookup += ")";
        BareStatement by_paths(raw, lookup);
        BareStatement prefix(raw,
                             "SELECT f.path AS path, t.library_album_id AS album_id, COALESCE(la.cover_url, "
                             "c.thumbnail_path) AS cover, c.audio_format AS audio_format, c.bits_per_sample AS "
                             "bits_per_sample, c.sample_rate AS sample_rate FROM library_files f JOIN library_tracks t "
                             "ON t.file_id = f.id LEFT JOIN library_cache c ON c.id = COALESCE(t.cache_id, f.cache_id) "
                             "LEFT JOIN library_albums la ON la.id = t.library_album_id WHERE f.library_id = ? AND "
                             "SUBSTR(f.path, 1, ?) = ? ORDER BY f.path");
        // The closing slash restricts the match to paths inside the folder.
        const std::string prefix_text = browse.string() + "/";
        const double reference = best_of(5, [&] {
            dirs.run(db::params(1));
            std::vector<std::string> files;
            std::size_t folders = 0;
            for (const auto& entry : fs::directory_iterator(browse)) {
                const auto type = entry.symlink_status().type();
                if (type == fs::file_type::directory)
                    ++folders;
                else if (type == fs::file_type::regular && entry.file_size() == 0)  // readdir gives no size here
                    files.push_back(entry.path().string());
            }
            std::sort(files.begin(), files.end());
            for (std::size_t at = 0; at < files.size(); at += repo::kPathLookupChunk) {
                // The lookup names the library in two separate placeholders, so its id is bound
                // twice before the paths.
                std::vector<db::Value> values{std::int64_t{1}, std::int64_t{1}};
                // Slots past the last file are bound too, because a reset keeps old values and the
                // previous chunk's paths would be looked up again. With a chunk of 900, for
                // example, 2,000 files would take three runs, the last with 200 paths and 700
                // fillers.
                for (std::size_t i = at; i < at + repo::kPathLookupChunk; ++i)
                    values.emplace_back(i < files.size() ? files[i] : std::string());
                by_paths.run(values);
            }
            if (folders) prefix.run(db::params(1, static_cast<std::int64_t>(prefix_text.size()), prefix_text));
        });
        report("list_directory (300 + 2,000)", figure, reference, 1.5);
    }

    // the artist-link repair over the 50,000 tracks from their stored tags
    {
        exec(raw, "BEGIN");
        // Writes the tags that match the links made in fill: track 1 gets 'Artist 13; Artist 38'
        // and track 5 'Artist 65'. There is no outer WHERE, so cache rows of other libraries and
        // of the folder benchmark, whose track ids start with u, get NULL.
        exec(raw,
             "UPDATE library_cache SET artist = (SELECT a.name || CASE WHEN CAST(substr(t.id, 2) AS INTEGER) % 10 < 3 "
             "THEN '; Artist ' || ((CAST(substr(t.id, 2) AS INTEGER) * 31 + 7) % 8000) ELSE '' END FROM "
             "library_tracks t JOIN artists a ON a.id = t.artist_id WHERE t.cache_id = library_cache.id AND "
             "t.library_id = 1 AND t.id LIKE 't%')");
        exec(raw, "COMMIT");
        BareStatement tracks(raw,
                             "SELECT lt.id AS id, lt.library_id AS library_id, lt.artist_id AS artist_id, lc.artist "
                             "AS artist FROM library_tracks lt LEFT JOIN library_cache lc ON lc.id = lt.cache_id "
                             "WHERE (?1 IS NULL OR lt.library_id = ?1)");
        // The query covers 55,000 tracks, the 50,000 first ones and the 5,000 added for the folder
        // listing. ?1 appears twice but is one parameter, so one value is enough.
        const double reference = best_of(3, [&] { tracks.run(db::params(1)); });
        tavrelo::service::library::ArtistLinkRepairReport first;
        const auto start = Clock::now();
        // Timed once, because the repair writes to the catalogue and a second run would start from
        // what the first left behind.
        first = tavrelo::service::library::repair_artist_links(*pool, 1);
        const double figure = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The target is a fixed time, so report does not fit and the miss is counted here; the
        // ratio to the track query is printed for information.
        const bool ok = figure <= 5000.0;
        if (!ok) ++failures;
        std::printf("%-34s %10.3f ms  track query %10.3f ms  ratio %6.1f  target <= 5000 ms  %s\n",
                    "repair_artist_links (55,000)", figure, reference, figure / reference, ok ? "ok" : "MISSED");
        std::printf("  seen %llu, multi %llu, links %llu, artists %llu, main fixed %llu\n",
                    static_cast<unsigned long long>(first.tracks_seen),
                    static_cast<unsigned long long>(first.tracks_multi),
                    static_cast<unsigned long long>(first.links_created),
                    static_cast<unsigned long long>(first.artists_created),
                    static_cast<unsigned long long>(first.main_artist_fixed));
    }

    // name keys against ICU's whole-text transliteration
    {
        std::vector<std::string> names;
        std::mt19937 rng(7);
        const char* parts[] = {"The ", "Les Négresses ", "Мумий ", "Sigur Rós ", "中国 ", "Straße ", "Björk ",
                               "L'Arc~en~Ciel ", "Ａｂｃ ", "Guns N' Roses "};
        // Each name joins two of the ten parts, in several scripts, and ends in its own number, so
        // no two are equal and a result cannot be reused from an earlier name.
        for (int i = 0; i < 100000; ++i)
            names.push_back(std::string(parts[rng() % 10]) + parts[rng() % 10] + std::to_string(i));
        const double figure = best_of(3, [&] {
            std::size_t total = 0;
            for (const auto& n : names) total += tavrelo::helper::string::normalize_name(n).size();
            if (total == 0) throw std::runtime_error("keys");
        });
        // ICU functions do nothing when handed a status that already holds an error, so it has to
        // start at zero.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> latin(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) return 2;
        // A single run is enough for the slow side. It includes the conversion from UTF-8 to ICU's
        // own string type, which is then changed in place.
        const double reference = best_of(1, [&] {
            std::size_t total = 0;
            for (const auto& n : names) {
                icu::UnicodeString text = icu::UnicodeString::fromUTF8(n);
                latin->transliterate(text);
                total += static_cast<std::size_t>(text.length());
            }
            if (total == 0) throw std::runtime_error("icu");
        });
        report_speedup("normalize_name (100,000 names)", figure, reference, 10);
    }

    // Teardown goes in order: the runtime is unregistered while it still exists, then both
    // connections are closed before their files are deleted.
    tavrelo::helper::task::set_current_runtime(nullptr);
    pool->close();
    sqlite3_close(raw);
    std::error_code ec;
    // With an error code passed in, a folder that cannot be removed does not throw, and the
    // summary below is still printed.
    fs::remove_all(dir, ec);
    std::printf("%d target(s) missed\n", failures);
    return 0;
}
