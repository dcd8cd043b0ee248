#pragma once
// The SQL of the catalogue rows: the upserts of the library import, which
// always answer the stored row, and the reads of artists, tracks and files
// by the few keys other areas look them up with. Every call blocks; run it
// on the blocking pool. Calls take a connection so that callers can chain
// them inside one transaction.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entity/catalogue_row.hpp"
#include "entity/library.hpp"

namespace tavrelo::helper::database {
class Connection;
class DatabaseError;
class PreparedView;
}

namespace tavrelo::repository {

namespace library {
class TriggerWorkAside;
}

using helper::database::Connection;

// The writes below that take a `library::TriggerWorkAside* aside` tell it
// of each row they insert or change, for a writer whose connection runs
// with its triggers off (library/trigger_work_aside.hpp); without one the
// triggers do that work.

// The artist whose normalised name is `name_normalized`. A new artist gets
// a new UUID and the three names; an existing one is answered as stored —
// its first id, name and sort name, whatever was passed.
entity::Artist upsert_artist(Connection& db, std::string_view name, std::string_view name_normalized,
                             std::string_view sort_name, library::TriggerWorkAside* aside = nullptr);

// The artists without a portrait, by name, for the portrait task.
std::vector<entity::Artist> list_artists_without_image(Connection& db);

// The artist's row in a library, created with a new UUID when missing; an
// existing row is answered unchanged (its counters are the triggers').
entity::LibraryArtist upsert_library_artist(Connection& db, std::int64_t library_id, std::string_view artist_id,
                                            library::TriggerWorkAside* aside = nullptr);

// The values the import gives a new track; the id is made here, and
// play_count 0, favorite false and both time stamps are the database's.
struct NewLibraryTrack {
    std::int64_t library_id = 0;
    std::string file_id;
    std::optional<std::int64_t> cache_id;
    std::optional<std::string> artist_id;
    std::optional<std::string> library_album_id;
    std::string title;
    std::string title_normalized;
    std::optional<std::int32_t> track_number;
    std::int32_t disc_number = 1;
    std::optional<std::string> tags;
    std::optional<double> duration;
    std::optional<std::int32_t> bitrate;
    std::optional<std::int32_t> sample_rate;
    std::optional<double> rating;
};

// The track of (library, file). An existing track keeps its id, rating,
// play count, favourite flag and times played; everything read from the
// file (title, artist, album, numbers, tags, cache row, audio facts) is
// replaced by the new values, so that a file retagged elsewhere is shown
// as it now is.
entity::LibraryTrack upsert_library_track(Connection& db, const NewLibraryTrack& track);

// Where a file's track stands before it is written again.
struct TrackPlace {
    std::string id;
    std::optional<std::string> library_album_id;
    std::optional<std::string> artist_id;
    std::optional<std::string> album_artist;  // the album-artist tag of its cache row
};

// The track, album, main artist and album-artist tag of the first track
// whose file is `file_id`.
std::optional<TrackPlace> get_track_place_by_file_id(Connection& db, std::string_view file_id);

// The first track whose file is `file_id`.
std::optional<entity::LibraryTrack> get_library_track_by_file_id(Connection& db, std::string_view file_id);

// Credits `artist_id` on a track; for a pair already linked only the
// library id changes (the link keeps its id).
entity::LibraryTrackArtist link_track_artist(Connection& db, std::int64_t library_id,
                                             std::string_view library_track_id, std::string_view artist_id);

// The first file row stored under `path`, whatever its library.
std::optional<entity::LibraryFile> get_library_file(Connection& db, std::string_view path);

// Every column of a new file row but its id, which is made here. Its three
// time stamps are written as RFC 3339 text with a "+00:00" offset and a
// fraction only when not zero ("2026-03-01T10:20:30.250+00:00"); the
// indexed mark later rewrites `updated_at` in SQLite's own form.
struct NewLibraryFile {
    std::int64_t library_id = 0;
    std::optional<std::string> library_dir_id;
    std::optional<std::int64_t> cache_id;
    std::string path;
    std::string filename;
    std::optional<std::string> extension;
    std::int64_t size = 0;
    std::optional<std::string> file_hash;
    std::optional<std::string> modified_at;  // as the indexer forms it
    std::string status = "pending";
    bool is_available = true;
    std::optional<std::string> error_message;
    entity::Timestamp created_at{};
    entity::Timestamp updated_at{};
    std::optional<entity::Timestamp> last_verified_at;
};

// The file row of (library, path); an existing one is answered unchanged.
entity::LibraryFile upsert_library_file(Connection& db, const NewLibraryFile& file);

// The file row of (library, path) as stored, or a new one inserted from
// `file` (`inserted`), answered from the values written. Inside the
// caller's write transaction nothing can come between the look-up and the
// insert.
struct RecordedFile {
    entity::LibraryFile file;
    bool inserted = false;
};
RecordedFile find_or_insert_library_file(Connection& db, const NewLibraryFile& file,
                                         library::TriggerWorkAside* aside = nullptr);

// The file row of (library, path) as stored, if any.
std::optional<entity::LibraryFile> find_library_file(Connection& db, std::int64_t library_id, std::string_view path);

// A new file row written at once as the indexed mark leaves it (status
// "indexed", `cache_id` its cache row, `updated_at` `now` in SQLite's own
// form, to the second), for a file whose cache row is written already: one
// statement where the pending insert and the mark took two. Answers the row
// as the pending insert would have written it (status "pending", no cache
// row), which is what the import answers for a new file; the caller puts
// that state back with restore_pending_library_file should the file fail
// after this insert.
entity::LibraryFile insert_indexed_library_file(Connection& db, const NewLibraryFile& file, std::int64_t cache_id,
                                                entity::Timestamp now, library::TriggerWorkAside* aside = nullptr);

// Gives a row written by insert_indexed_library_file the values the pending
// insert wrote (`file` being its answer).
void restore_pending_library_file(Connection& db, const entity::LibraryFile& file,
                                  library::TriggerWorkAside* aside = nullptr);

// A date-time in SQLite's text form, as the catalogue stores them.
std::string sqlite_time_text(entity::Timestamp t);

// True for SQLite's unique-constraint failures (extended codes 2067 and
// 1555), the one kind of error the album upsert and the compilation rule
// recover from.
bool is_unique_violation(const helper::database::DatabaseError& error) noexcept;

// The track of a file with its file, cache row, album and main artist;
// none when the file has no track. Track values win over the cache's.
std::optional<entity::TrackDetails> get_track_details_by_file(Connection& db, std::string_view file_id);

// get_track_details_by_file for several files in one statement (up to 500
// ids a statement), in no particular order; a file without a track gives
// nothing. Each track names its file by `path`.
std::vector<entity::TrackDetails> get_track_details_by_files(Connection& db, const std::vector<std::string>& file_ids);

// The tracks of library `library_id` whose row id lies in [first, last],
// each as get_track_details_by_file answers it, in row id order. For
// reading most of a library's tracks: the walk follows the table's own
// order, and the rows it joins were written in the same order, so each page
// is read once, where a look-up by file id jumps all over the catalogue.
std::vector<entity::TrackDetails> get_track_details_in_rows(Connection& db, std::int64_t library_id,
                                                            std::int64_t first, std::int64_t last);

// The same tracks as get_track_details_by_files and get_track_details_in_rows
// with only `path` and `size` read: for a run that answers its counts.
std::vector<entity::TrackDetails> get_track_sizes_by_files(Connection& db, const std::vector<std::string>& file_ids);
std::vector<entity::TrackDetails> get_track_sizes_in_rows(Connection& db, std::int64_t library_id, std::int64_t first,
                                                          std::int64_t last);

// The smallest and largest row id of the library's tracks; none without
// tracks.
std::optional<std::pair<std::int64_t, std::int64_t>> track_row_bounds(Connection& db, std::int64_t library_id);

// get_track_details_by_files for the many small reads of an import (the
// unchanged files of each batch): one statement of up to 8 ids, kept
// prepared between reads and read by position, with the same answer.
class TrackDetailsByFilesReader {
public:
    TrackDetailsByFilesReader();
    ~TrackDetailsByFilesReader();
    TrackDetailsByFilesReader(const TrackDetailsByFilesReader&) = delete;
    TrackDetailsByFilesReader& operator=(const TrackDetailsByFilesReader&) = delete;

    std::vector<entity::TrackDetails> read(Connection& db, const std::vector<std::string>& file_ids);

private:
    std::unique_ptr<helper::database::PreparedView> statement_;
};

// The cache row of `entry.path`: created, or every column but `id` and
// `path` replaced by the new values (nulls included) and the scan time
// moved to now.
entity::LibraryCacheEntry upsert_library_cache(Connection& db, const entity::LibraryCacheCreate& entry);

// The cache row of a path that has none yet, inserted and answered from the
// values written, its scan time `now` to the second (as CURRENT_TIMESTAMP
// writes it); none, and nothing written, when the path has a row
// (upsert_library_cache then).
std::optional<entity::LibraryCacheEntry> insert_new_library_cache(Connection& db, const entity::LibraryCacheCreate& entry,
                                                                  entity::Timestamp now,
                                                                  library::TriggerWorkAside* aside = nullptr);

// The track of a file that has none (a file row just inserted): a new id,
// play count 0, not a favourite, both time stamps `now` to the second,
// answered from the values written. A track already there for the file
// fails as a unique violation.
entity::LibraryTrack insert_new_library_track(Connection& db, const NewLibraryTrack& track, entity::Timestamp now,
                                              library::TriggerWorkAside* aside = nullptr);

// link_track_artist and link_album_artist for callers that need no answer:
// the same rows, without reading them back.
void add_track_artist_link(Connection& db, std::int64_t library_id, std::string_view library_track_id,
                           std::string_view artist_id, library::TriggerWorkAside* aside = nullptr);
void add_album_artist_link(Connection& db, std::int64_t library_id, std::string_view library_album_id,
                           std::string_view artist_id, library::TriggerWorkAside* aside = nullptr);

// A credit of a track that has none for `artist_id` (a track inserted in
// the caller's transaction): a plain insert, which fails as a unique
// violation otherwise.
void insert_track_artist_link(Connection& db, std::int64_t library_id, std::string_view library_track_id,
                              std::string_view artist_id, library::TriggerWorkAside* aside = nullptr);

// The values the import gives a new album; `album_type` absent is "album".
struct NewLibraryAlbum {
    std::int64_t library_id = 0;
    std::string artist_id;
    std::string title;
    std::string title_normalized;
    std::string album_dir;
    std::optional<std::int32_t> year;
    std::optional<std::string> genre;
    std::optional<std::string> cover_url;
    std::optional<std::string> album_type;
};

// The album of (library, title key, folder), created when missing; an
// existing album is answered unchanged. While `idx_la_compat_0_2_4` holds,
// the same title by the same artist in another folder is refused by it: the
// album already stored under (library, artist, title key) is answered then.
entity::LibraryAlbumRow upsert_library_album(Connection& db, const NewLibraryAlbum& album,
                                             library::TriggerWorkAside* aside = nullptr);

// Credits `artist_id` on an album (role left to its default); for a pair
// already linked only the library id changes.
entity::LibraryAlbumArtist link_album_artist(Connection& db, std::int64_t library_id,
                                             std::string_view library_album_id, std::string_view artist_id);

// Status "indexed", the given modification stamp, the file cache row that
// holds the file's tags and `updated_at` now. Answers the number of rows
// changed (0 for an unknown id).
std::int64_t mark_file_indexed(Connection& db, std::string_view file_id, const std::optional<std::string>& modified_at,
                               std::int64_t cache_id);

// Moves an album to another artist and type without touching `updated_at`;
// no trigger recounts the artists' totals. With `aside`, an album that has
// them already is left alone (and answers 0).
std::int64_t set_album_artist_and_type(Connection& db, std::string_view album_id, std::string_view artist_id,
                                       std::string_view album_type, library::TriggerWorkAside* aside = nullptr);

// Drops `idx_la_compat_0_2_4` when it exists.
void drop_album_compat_index(Connection& db);

// A date-time as RFC 3339 text with a numeric zero offset, the fraction
// in 3, 6 or 9 digits only when not zero.
std::string rfc3339_offset_text(entity::Timestamp t);

}  // namespace tavrelo::repository
