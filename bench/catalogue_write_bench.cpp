// The catalogue writes of the folder import: synthetic read files through
// import_files in batches of 8, each batch in one "BEGIN IMMEDIATE"
// transaction on a fresh WAL file, against the same statements and binds
// run through the bare SQLite API on another fresh file in the same run
// (values computed beforehand, statements prepared once). Then the pass
// over the same, unchanged files (file upsert and track lookup), likewise.
// Then the memory that importing a larger set adds besides the answers.
//
//   catalogue_write_bench [FILES] [MEMORY_FILES]     (default 50000 200000)
//
// Targets: both passes at most 1.5 times the bare API; memory growth at
// most 64 MB.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/artist_credit.hpp"
#include "helper/string/name_key.hpp"
#include "helper/string/unicode.hpp"
#include "helper/uuid/uuid_v4.hpp"
#include "repository/catalogue_repository.hpp"
#include "service/library/album_folder.hpp"
#include "service/library/library_service.hpp"
#include "repository/schema/migrations.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace lib = tavrelo::service::library;
namespace str = tavrelo::helper::string;
namespace entity = tavrelo::entity;
using Clock = std::chrono::steady_clock;

// Both sides loop with this same step, so they pay for the same number of transactions. The inner
// loops clamp with std::min, so 20 files make batches of 8, 8 and 4.
constexpr std::size_t kBatch = 8;

// File i of a seeded tree: 12 tracks per album folder, 40 albums per artist,
// every 7th album a mixed-artist compilation, every 5th file with a cover.
lib::ScannedTrack synthetic(std::size_t i) {
    // Integer division groups the files: i = 500 gives album 41, artist 1 and track 9 (500 % 12 +
    // 1). The result depends on i alone, so a later pass makes the same path, size and modified
    // time again and finds its files unchanged.
    const std::size_t album = i / 12, artist = album / 40;
    // A mixed album keeps one folder and one album title while the artist tag changes from track
    // to track. File 36 is in album 3, so its path stays under "Artist 00000" but its artist is
    // "Guest 00036".
    const bool mixed = album % 7 == 3;
    lib::ScannedTrack s;
    s.path = fmt::format("/music/Artist {:05}/Album {:06}/{:02} Track.flac", artist, album, i % 12 + 1);
    s.filename = fmt::format("{:02} Track.flac", i % 12 + 1);
    s.extension = "flac";
    s.size = 30'000'000 + static_cast<std::int64_t>(i);
    s.modified_at = std::to_string(1'600'000'000 + i);
    // The name is the album number as 32 hex digits, so covered tracks of one album share a path:
    // files 0, 5 and 10 all name the cover of album 0. Other files keep the default value.
    if (i % 5 == 0) s.thumbnail_path = fmt::format("/covers/albums/full/{:032x}.jpg", album);
    auto& p = s.probe;
    p.path = s.path;
    p.audio_format = entity::AudioFormat::FLAC;
    p.file_size = static_cast<std::uint64_t>(s.size);
    p.duration = 200.5F;
    p.bits_per_sample = 24;
    p.bitrate = 1100;
    p.sample_rate = 96000;
    p.channels = 2;
    auto& t = p.tags;
    t.title = fmt::format("Track {} of album {}", i % 12 + 1, album);
    t.artist = mixed ? fmt::format("Guest {:05}", i % 997) : fmt::format("Artist {:05}", artist);
    t.album = fmt::format("Album {:06}", album);
    t.year = std::to_string(1960 + album % 60);
    // The genre differs only in letter case between odd and even albums.
    t.genre = album % 2 ? "Jazz" : "jazz";
    t.track_number = static_cast<std::uint16_t>(i % 12 + 1);
    t.disc_number = 1;
    t.composer = "Composer " + std::to_string(album % 50);
    t.custom_tags = {{"MOOD", "calm"}, {"CATALOG", std::to_string(album)}};
    return s;
}

// Creates a migrated and indexed database holding one library row with id 1, the library_id that
// the bare statements bind. The pool is closed before the path is returned, so the caller starts
// with its own connection.
fs::path fresh_database(const fs::path& dir, const char* name) {
    fs::path file = dir / name;
    db::PoolOptions options;
    options.path = file.string();
    auto pool = db::Pool::open(options);
    if (auto failure = tavrelo::repository::schema::run_migrations(*pool, tavrelo::repository::schema::embedded_migrations()))
        throw std::runtime_error("migrations: " + tavrelo::repository::schema::describe(*failure));
    tavrelo::repository::schema::create_startup_indexes(*pool);
    pool->execute("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Bench')");
    pool->close();
    return file;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- ours ---------------------------------------------------------------------

// The records are made before the clock starts, as the bare run's values
// are; the answers are kept, as the folder import keeps them.
double import_pass(db::Connection& conn, std::size_t files) {
    // Building and reserving happen before the clock starts, so neither tag formatting nor growth
    // of the two vectors is timed. Each record is moved into its import and is not usable
    // afterwards.
    std::vector<lib::ScannedTrack> records;
    records.reserve(files);
    for (std::size_t i = 0; i < files; ++i) records.push_back(synthetic(i));
    std::vector<entity::TrackDetails> answers;
    answers.reserve(files);
    const auto start = Clock::now();
    for (std::size_t first = 0; first < files; first += kBatch) {
        // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. The COMMIT
        // of each batch falls inside the timed span.
        conn.execute_script("BEGIN IMMEDIATE");
        for (std::size_t i = first; i < std::min(files, first + kBatch); ++i)
            answers.push_back(lib::import_files(conn, std::move(records[i]), std::nullopt, 1).track);
        conn.execute_script("COMMIT");
    }
    // The elapsed time is computed before the local vectors are destroyed, so freeing the kept
    // answers is not counted.
    return seconds_since(start);
}

// The memory pass: records made one at a time and answers dropped, so that
// what the process grows by is the import's own use.
void import_streaming(db::Connection& conn, std::size_t files) {
    // Uses the same batches as the timed pass, but each record is a temporary that ends with its
    // own import, so the harness's memory does not grow with the number of files.
    for (std::size_t first = 0; first < files; first += kBatch) {
        conn.execute_script("BEGIN IMMEDIATE");
        for (std::size_t i = first; i < std::min(files, first + kBatch); ++i)
            (void)lib::import_files(conn, synthetic(i), std::nullopt, 1);
        conn.execute_script("COMMIT");
    }
}

// ---- the bare API ---------------------------------------------------------------

struct Bare {
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> statements;
    ~Bare() {
        // Statements go before the connection: sqlite3_close refuses to close a connection that
        // still has unfinalized statements.
        for (auto* s : statements) sqlite3_finalize(s);
        sqlite3_close(db);
    }
    // The returned statement belongs to this object and is finalized by the destructor, so callers
    // must not finalize it. The persistent flag tells SQLite that the statement will be kept and
    // reused many times.
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        statements.push_back(st);
        return st;
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
};

// SQLITE_TRANSIENT makes SQLite copy the text during the bind. Callers pass temporaries such as a
// new UUID, which are gone before the statement is stepped. Parameter numbers start at 1.
void put(sqlite3_stmt* st, int i, const std::string& v) { sqlite3_bind_text(st, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }
void put(sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
    // An empty optional becomes SQL NULL, not an empty string.
    v ? put(st, i, *v) : void(sqlite3_bind_null(st, i));
}
// Callers spell out std::int64_t because a plain int converts equally well to this overload and to
// the double one, and the call would be ambiguous.
void put(sqlite3_stmt* st, int i, std::int64_t v) { sqlite3_bind_int64(st, i, v); }
void put(sqlite3_stmt* st, int i, double v) { sqlite3_bind_double(st, i, v); }
void bind_null(sqlite3_stmt* st, int i) { sqlite3_bind_null(st, i); }

// Runs a statement to its end, reading each column of its row as a reader
// of the row would.
void run(sqlite3_stmt* st) {
    // Also finishes a statement that a caller has already stepped once. It then continues after
    // the row the caller read, so that row's columns are not visited again here.
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            (void)sqlite3_column_name(st, c);
            // The type is asked first and only text is fetched, so numbers and NULLs are not
            // converted to strings.
            if (sqlite3_column_type(st, c) == SQLITE_TEXT) (void)sqlite3_column_text(st, c);
        }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(st)));
    // The reset makes the statement ready for the next file but keeps its bindings, so they are
    // cleared separately and no value can carry over.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
}

// Copies the text, because SQLite's pointer stops being valid once the statement is stepped or
// reset. NULL comes back as an empty string.
std::string text_column(sqlite3_stmt* st, int c) {
    auto* p = sqlite3_column_text(st, c);
    return p ? reinterpret_cast<const char*>(p) : "";
}

// The values one file binds, computed before the clock starts.
struct Prepared {
    lib::ScannedTrack s;
    std::string artist_key, artist_sort, album_key, album_dir, title_lower, tags_json;
    std::optional<std::int64_t> year;
};

// Derives the keys, sort name, folder and JSON that the bare statements bind. The tag optionals
// are dereferenced unchecked, which holds because synthetic() sets title, artist, album and year
// for every file.
Prepared prepare_values(std::size_t i) {
    Prepared p;
    p.s = synthetic(i);
    const auto& t = p.s.probe.tags;
    p.artist_key = str::normalize_name(*t.artist);
    p.artist_sort = str::make_sort_name(*t.artist);
    p.album_key = str::normalize_name(*t.album);
    p.album_dir = lib::album_folder(p.s.path);
    p.title_lower = str::to_lower_full(*t.title);
    p.year = std::stoll(*t.year);
    // The images are cleared on a copy, so the JSON carries none while the record itself is left
    // as it was.
    auto copy = t;
    copy.attached_images.clear();
    p.tags_json = entity::record::to_json_text(copy);
    return p;
}

// On a conflict the update sets the id to itself. That changes no value but makes RETURNING give
// the existing row, where DO NOTHING would give none. The new UUID, size and modified time are
// then discarded. The order of the returned columns matters: upsert_file reads the id from column
// 0 and the status from column 10.
const std::string kFile =
    "INSERT INTO library_files (id, library_id, library_dir_id, cache_id, path, filename, extension, size, "
    "file_hash, modified_at, status, is_available, error_message, created_at, updated_at, last_verified_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(library_id, path) DO UPDATE SET "
    "id = library_files.id RETURNING id, library_id, library_dir_id, cache_id, path, filename, extension, size, "
    "file_hash, CAST(modified_at AS TEXT) AS modified_at, status, is_available, error_message, created_at, "
    "updated_at, last_verified_at";
// Unlike the file upsert, a conflict on the path overwrites the stored tags and audio properties
// with the new values. The row's own id survives, and returning_id reads it as an integer from
// column 0.
const std::string kCache =
    "INSERT INTO library_cache (path, title, artist, album, album_artist, year, genre, track_number, disc_number, "
    "duration, bitrate, bits_per_sample, sample_rate, channels, audio_format, mime_type, file_size, extra_tags, "
    "thumbnail_path, last_scanned_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "CURRENT_TIMESTAMP) ON CONFLICT(path) DO UPDATE SET title = excluded.title, artist = excluded.artist, album = "
    "excluded.album, album_artist = excluded.album_artist, year = excluded.year, genre = excluded.genre, "
    "track_number = excluded.track_number, disc_number = excluded.disc_number, duration = excluded.duration, "
    "bitrate = excluded.bitrate, bits_per_sample = excluded.bits_per_sample, sample_rate = excluded.sample_rate, "
    "channels = excluded.channels, audio_format = excluded.audio_format, mime_type = excluded.mime_type, file_size = "
    "excluded.file_size, extra_tags = excluded.extra_tags, thumbnail_path = excluded.thumbnail_path, "
    "last_scanned_at = CURRENT_TIMESTAMP RETURNING *";
// Artists are unique by normalized name, so the tracks of one artist all get the id of the first
// insert. The name and sort name stored first are kept.
const std::string kArtist =
    "INSERT INTO artists (id, name, name_normalized, sort_name, created_at, updated_at) VALUES (?, ?, ?, ?, "
    "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) ON CONFLICT(name_normalized) DO UPDATE SET id = artists.id RETURNING id, "
    "name, name_normalized, sort_name, bio, image_url, musicbrainz_id, created_at, updated_at";
// Ties an artist to a library once per pair. Later tracks of the same artist hit the conflict and
// get the existing row back.
const std::string kLibraryArtist =
    "INSERT INTO library_artists (id, library_id, artist_id, created_at, updated_at) VALUES (?, ?, ?, "
    "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) ON CONFLICT(library_id, artist_id) DO UPDATE SET id = library_artists.id "
    "RETURNING *";
// An album is identified by library, normalized title and folder, so a compilation stays one row
// despite its many artists. The first file decides artist, year, genre and cover: album 1 starts
// with file 12, which has no cover, and the cover that file 15 brings is not stored.
const std::string kAlbum =
    "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir, year, genre, "
    "cover_url, album_type, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, "
    "CURRENT_TIMESTAMP) ON CONFLICT(library_id, title_normalized, album_dir) DO UPDATE SET id = library_albums.id "
    "RETURNING *";
// There is one track per library and file. The play count and favorite flag start at 0 and are not
// reset when the row already exists.
const std::string kTrack =
    "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
    "title_normalized, track_number, disc_number, tags, duration, bitrate, sample_rate, rating, play_count, "
    "favorite, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, "
    "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) ON CONFLICT(library_id, file_id) DO UPDATE SET id = library_tracks.id "
    "RETURNING *";
const std::string kLink =
    "INSERT INTO library_track_artists (library_id, library_track_id, artist_id) VALUES (?, ?, ?) ON "
    "CONFLICT(library_track_id, artist_id) DO UPDATE SET library_id = excluded.library_id RETURNING *";
// Completes what the file upsert began by turning "pending" into "indexed". It has no RETURNING
// clause, so run() reaches the end on its first step.
const std::string kMark =
    "UPDATE library_files SET status = 'indexed', modified_at = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?";
// The same text as the catalogue's track lookup of a file.
const std::string kDetails =
    "SELECT lt.id, lt.title, lt.title_normalized, lt.play_count, lt.last_played_at, "
    "CASE WHEN typeof(lt.rating) IN ('integer', 'real') THEN CAST(lt.rating AS REAL) ELSE lt.rating END AS rating, "
    "lt.favorite, lt.tags, lt.created_at, lt.updated_at, "
    "COALESCE(lt.track_number, lc.track_number) AS track_number, "
    "COALESCE(lt.disc_number, lc.disc_number, 1) AS disc_number, "
    "CAST(COALESCE(lt.duration, lc.duration) AS REAL) AS duration, "
    "COALESCE(lt.bitrate, lc.bitrate) AS bitrate, "
    "COALESCE(lt.sample_rate, lc.sample_rate) AS sample_rate, "
    "lf.path, lf.filename, lf.extension, lf.size, lf.status, lf.is_available, lf.error_message, "
    "a.id AS artist_id, lat.id AS library_artist_id, a.name AS artist, la.id AS album_id, la.title AS album, "
    "lc.album_artist, lc.year, lc.genre, lc.bits_per_sample, lc.channels, lc.audio_format, lc.mime_type, "
    "lc.file_size, lc.extra_tags, lc.thumbnail_path, lc.last_scanned_at "
    "FROM library_tracks lt "
    "INNER JOIN library_files lf ON lf.id = lt.file_id "
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id "
    "LEFT JOIN library_albums la ON la.id = lt.library_album_id "
    "LEFT JOIN artists a ON a.id = lt.artist_id "
    "LEFT JOIN library_artists lat ON lat.artist_id = a.id AND lat.library_id = lt.library_id "
    "WHERE lt.file_id = ? LIMIT 1";

struct BareTimes {
    double first = 0, unchanged = 0;
};

BareTimes bare_passes(const fs::path& file, std::size_t files) {
    Bare b;
    // SQLite normally sets the handle even when opening fails, so the destructor of Bare also
    // covers the error path.
    if (sqlite3_open(file.c_str(), &b.db) != SQLITE_OK) throw std::runtime_error("open");
    // Apart from the journal mode, which stays with the file, these settings belong to the
    // connection and must be made on each one. They come before any transaction because
    // foreign_keys cannot be switched inside one. The negative cache size counts KiB, so it means
    // 64000 KiB.
    b.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -64000; "
           "PRAGMA temp_store = MEMORY; PRAGMA foreign_keys = ON;");
    auto* file_st = b.prepare(kFile);
    auto* cache_st = b.prepare(kCache);
    auto* artist_st = b.prepare(kArtist);
    auto* lib_artist_st = b.prepare(kLibraryArtist);
    auto* album_st = b.prepare(kAlbum);
    auto* track_st = b.prepare(kTrack);
    auto* link_st = b.prepare(kLink);
    auto* mark_st = b.prepare(kMark);
    auto* details_st = b.prepare(kDetails);

    std::vector<Prepared> values;
    values.reserve(files);
    for (std::size_t i = 0; i < files; ++i) values.push_back(prepare_values(i));
    // One fixed text serves as the created and updated time of every file row, so formatting the
    // time costs nothing in the loops.
    const std::string now = "2026-12-16T00:00:00+00:00";

    // Used by both passes. A UUID is made for each call, even when the row exists and the UUID is
    // then dropped.
    auto upsert_file = [&](const Prepared& p) {
        const auto& s = p.s;
        put(file_st, 1, tavrelo::helper::uuid::new_uuid_v4());
        put(file_st, 2, std::int64_t{1});
        bind_null(file_st, 3);
        bind_null(file_st, 4);
        put(file_st, 5, s.path);
        put(file_st, 6, s.filename);
        put(file_st, 7, s.extension);
        put(file_st, 8, s.size);
        bind_null(file_st, 9);
        put(file_st, 10, s.modified_at);
        put(file_st, 11, std::string("pending"));
        put(file_st, 12, std::int64_t{1});
        bind_null(file_st, 13);
        put(file_st, 14, now);
        put(file_st, 15, now);
        bind_null(file_st, 16);
        if (sqlite3_step(file_st) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(b.db));
        // Both texts are copied out before run() steps on and resets the statement, which would
        // invalidate them.
        std::string id = text_column(file_st, 0);
        std::string status = text_column(file_st, 10);
        run(file_st);
        return std::pair{id, status};
    };
    // Serves tables with text ids and the cache table with its integer id. The caller picks the
    // half that fits: `first` for artists, albums and tracks, `second` for the cache. With an
    // integer id of 7 the result is an empty string and 7.
    auto returning_id = [&](sqlite3_stmt* st) {
        if (int rc = sqlite3_step(st); rc != SQLITE_ROW)
            throw std::runtime_error(fmt::format("step {}: {}", rc, sqlite3_errmsg(b.db)));
        std::string id = sqlite3_column_type(st, 0) == SQLITE_TEXT ? text_column(st, 0) : std::string();
        std::int64_t number = sqlite3_column_int64(st, 0);
        if (id.empty() && sqlite3_column_type(st, 0) != SQLITE_INTEGER) throw std::runtime_error(fmt::format("no id ({} columns, type {}) returned by {}", sqlite3_column_count(st), sqlite3_column_type(st, 0), sqlite3_expanded_sql(st)));
        run(st);
        return std::pair{id, number};
    };

    BareTimes times;
    auto start = Clock::now();
    for (std::size_t first = 0; first < files; first += kBatch) {
        b.exec("BEGIN IMMEDIATE");
        for (std::size_t i = first; i < std::min(files, first + kBatch); ++i) {
            const auto& p = values[i];
            const auto& t = p.s.probe.tags;
            // The order follows the ids: the track row needs those of the file, cache, artist and
            // album rows, the artist link needs the track's, and the file is marked indexed last.
            auto [file_id, status] = upsert_file(p);

            put(cache_st, 1, p.s.probe.path);
            put(cache_st, 2, t.title);
            put(cache_st, 3, t.artist);
            put(cache_st, 4, t.album);
            bind_null(cache_st, 5);
            // The cache row takes the year as the tag's text, while the album row below takes the
            // parsed integer.
            put(cache_st, 6, t.year);
            put(cache_st, 7, t.genre);
            put(cache_st, 8, std::int64_t{*t.track_number});
            put(cache_st, 9, std::int64_t{*t.disc_number});
            put(cache_st, 10, double{p.s.probe.duration});
            put(cache_st, 11, std::int64_t{p.s.probe.bitrate});
            put(cache_st, 12, std::int64_t{p.s.probe.bits_per_sample});
            put(cache_st, 13, std::int64_t{p.s.probe.sample_rate});
            put(cache_st, 14, std::int64_t(p.s.probe.channels));
            put(cache_st, 15, std::string("FLAC"));
            bind_null(cache_st, 16);
            put(cache_st, 17, p.s.size);
            bind_null(cache_st, 18);
            put(cache_st, 19, p.s.thumbnail_path);
            auto cache_id = returning_id(cache_st).second;

            put(artist_st, 1, tavrelo::helper::uuid::new_uuid_v4());
            put(artist_st, 2, *t.artist);
            put(artist_st, 3, p.artist_key);
            put(artist_st, 4, p.artist_sort);
            auto artist_id = returning_id(artist_st).first;
            put(lib_artist_st, 1, tavrelo::helper::uuid::new_uuid_v4());
            put(lib_artist_st, 2, std::int64_t{1});
            put(lib_artist_st, 3, artist_id);
            // The id is not needed, but the call still has to step the statement to its end and
            // reset it for the next file.
            returning_id(lib_artist_st);

            put(album_st, 1, tavrelo::helper::uuid::new_uuid_v4());
            put(album_st, 2, std::int64_t{1});
            put(album_st, 3, artist_id);
            put(album_st, 4, *t.album);
            put(album_st, 5, p.album_key);
            put(album_st, 6, p.album_dir);
            put(album_st, 7, *p.year);
            put(album_st, 8, t.genre);
            put(album_st, 9, p.s.thumbnail_path);
            put(album_st, 10, std::string("album"));
            auto album_id = returning_id(album_st).first;

            put(track_st, 1, tavrelo::helper::uuid::new_uuid_v4());
            put(track_st, 2, std::int64_t{1});
            put(track_st, 3, file_id);
            put(track_st, 4, cache_id);
            put(track_st, 5, artist_id);
            put(track_st, 6, album_id);
            put(track_st, 7, *t.title);
            put(track_st, 8, p.title_lower);
            put(track_st, 9, std::int64_t{*t.track_number});
            put(track_st, 10, std::int64_t{*t.disc_number});
            put(track_st, 11, p.tags_json);
            put(track_st, 12, double{p.s.probe.duration});
            put(track_st, 13, std::int64_t{p.s.probe.bitrate});
            put(track_st, 14, std::int64_t{p.s.probe.sample_rate});
            bind_null(track_st, 15);
            auto track_id = returning_id(track_st).first;

            put(link_st, 1, std::int64_t{1});
            put(link_st, 2, track_id);
            put(link_st, 3, artist_id);
            run(link_st);
            put(mark_st, 1, p.s.modified_at);
            put(mark_st, 2, file_id);
            run(mark_st);
        }
        b.exec("COMMIT");
    }
    // Taken after the last COMMIT, so the cost of committing is part of the figure, as it is in
    // import_pass.
    times.first = seconds_since(start);

    start = Clock::now();
    for (std::size_t first = 0; first < files; first += kBatch) {
        b.exec("BEGIN IMMEDIATE");
        for (std::size_t i = first; i < std::min(files, first + kBatch); ++i) {
            // The rows exist by now, so the upsert hits its conflict branch and returns the id
            // stored by the first pass. That id, not the newly made UUID, is what the lookup
            // needs.
            auto [file_id, status] = upsert_file(values[i]);
            put(details_st, 1, file_id);
            run(details_st);
        }
        b.exec("COMMIT");
    }
    times.unchanged = seconds_since(start);
    return times;
}

// Reads the peak resident size, a high-water mark that does not fall when memory is freed. The
// offset 6 skips "VmHWM:", and strtol passes over the blanks and stops before the unit, so "VmHWM:
// 12345 kB" gives 12345. Without such a line the result is 0.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

void print_ratio(const char* what, double ours, double reference, double target) {
    // The verdict uses the unrounded ratio: 1.504 against a target of 1.5 is printed as 1.50 and
    // still counts as missed.
    const double ratio = ours / reference;
    std::printf("%-34s %9.3f s   bare SQLite API %9.3f s   ratio %5.2f   target <= %.2f  %s\n", what, ours,
                reference, ratio, target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 50'000;
    // SQLite's own share of the memory is reported below.
    tavrelo::helper::database::keep_sqlite_memory_statistics();
    const std::size_t memory_files = argc > 2 ? std::stoul(argv[2]) : 200'000;
    // The process id in the name keeps runs at the same time out of each other's databases.
    const fs::path dir = fs::temp_directory_path() / fmt::format("catalogue_write_bench.{}", ::getpid());
    fs::create_directories(dir);

    try {
        // Memory first, in a child process of a still small parent, so that
        // heap freed by the timed passes cannot hide the growth.
        const auto memory_file = fresh_database(dir, "memory.db");
        // Text still buffered at the fork would be copied into the child and could be printed
        // twice.
        std::fflush(stdout);
        // No connection is open here, since fresh_database closed its pool. SQLite connections
        // must not be carried across a fork, so the child opens its own.
        const pid_t child = ::fork();
        if (child == 0) {
            db::PoolOptions options;
            options.path = memory_file.string();
            auto memory_pool = db::Pool::open(options);
            // Taken after the pool is open, so the cost of opening it is not counted as growth.
            const long before = peak_rss_kib();
            {
                // The inner scope gives the connection back before the pool is closed below.
                auto conn = memory_pool->acquire();
                import_streaming(*conn, memory_files);
            }
            const long grown = peak_rss_kib() - before;
            sqlite3_int64 sqlite_now = 0, sqlite_peak = 0;
            // The final 0 leaves SQLite's high-water mark as it is. The mark is in bytes, hence
            // the division by 1048576 below, while `grown` is in KiB and is compared with 64 *
            // 1024 = 65536.
            sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqlite_now, &sqlite_peak, 0);
            std::printf("%-34s %9.1f MB  (target <= 64 MB)  %s\n",
                        fmt::format("memory growth, {} files", memory_files).c_str(), grown / 1024.0,
                        grown <= 64 * 1024 ? "met" : "MISSED");
            // The pool gives each connection a page cache of up to 64 MB
            // (cache_size -64000); its share of the growth, for the reader.
            std::printf("%-34s %9.1f MB  (SQLite's own peak, page cache included)\n", "  of which SQLite",
                        static_cast<double>(sqlite_peak) / 1048576.0);
            // _Exit neither flushes stdio nor runs destructors, so the output is flushed and the
            // pool closed by hand first. Leaving this way also keeps the child out of the parent's
            // timed passes and directory removal.
            std::fflush(stdout);
            memory_pool->close();
            std::_Exit(0);
        }
        // Waiting here keeps the child's work from overlapping the timed passes and from using a
        // directory that is being removed.
        int child_status = 0;
        ::waitpid(child, &child_status, 0);
        const auto bare_file = fresh_database(dir, "bare.db");
        const auto ours_file = fresh_database(dir, "ours.db");
        const auto bare = bare_passes(bare_file, files);

        db::PoolOptions options;
        options.path = ours_file.string();
        auto pool = db::Pool::open(options);
        double first = 0, unchanged = 0;
        {
            auto conn = pool->acquire();
            first = import_pass(*conn, files);
            // Must follow the first pass on the same database, because it measures files that are
            // already stored. The records are built anew and come out identical.
            unchanged = import_pass(*conn, files);
        }
        pool->close();

        std::printf("%zu files in batches of %zu\n", files, kBatch);
        print_ratio("import_files, new files", first, bare.first, 1.5);
        print_ratio("import_files, unchanged files", unchanged, bare.unchanged, 1.5);

    } catch (const std::exception& e) {
        std::fprintf(stderr, "catalogue_write_bench: %s\n", e.what());
        // Unwinding has already closed the bare connection when this runs, and the directory is
        // removed on failure just as on success.
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
