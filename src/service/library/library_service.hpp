#pragma once
// The catalogue writes of one audio file: its file row, cache row, artists,
// album (with the compilation rule), track and links, then the indexed
// mark. The folder import writes files it has already read (import_files,
// inside its batch's transaction); adding, re-reading and undoing files
// index one path each (index_file, without a transaction). Every function
// here blocks on SQLite: run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "entity/catalogue_row.hpp"
#include "entity/library.hpp"
#include "entity/track_format.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}  // namespace tavrelo::helper::database

namespace tavrelo::core::audio_metadata {
class FolderCoverMemo;
}

namespace tavrelo::repository::library {
class TriggerWorkAside;
}

namespace tavrelo::service::library {

using helper::database::Connection;

inline constexpr std::string_view kLogTarget = "tavrelo_lib::service::library::library_service";
// The names the catalogue gives a track without an artist or album tag (or
// one that names nobody: blank, separators only): placeholders, never a
// real name to look up.
inline constexpr std::string_view kPlaceholderArtist = "Unknown Artist";
inline constexpr std::string_view kPlaceholderAlbum = "Unknown";

// The failure of one file; the text is what the callers log or show.
class IndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One audio file read and ready to be written.
struct ScannedTrack {
    entity::TrackFormatInfo probe;
    std::string path;       // key of the file row with the library
    std::string filename;   // last path component
    std::string extension;  // lower-cased, "" when none
    // Whole seconds since 1970 in decimal; absent before 1970 or when the
    // source gives none. A media server may put its own fingerprint here.
    std::optional<std::string> modified_at;
    std::optional<std::string> thumbnail_path;  // the cover already stored for the file
    std::int64_t size = 0;
    // The track's tags document (track_tags_document of probe.tags), when
    // the reader made it already: the folder import's readers do, so that
    // its writer does not.
    bool tags_document_made = false;
    std::optional<std::string> tags_document;
};

// The tags document a track keeps: every key of the tag record, pictures
// left out; none when it cannot be written.
std::optional<std::string> track_tags_document(const entity::FileTagDetails& tags);

struct ImportedTrack {
    entity::TrackDetails track;
    // The file row was not "indexed" yet: new to the library, or its
    // earlier import stopped half-way.
    bool added = false;
    // An existing track was written again from the file's new tags;
    // `regrouped_albums` holds the album it left and the one it joined
    // (one when it stayed). The caller passes them to
    // tidy_regrouped_albums once its writes are done.
    bool regrouped = false;
    std::vector<std::string> regrouped_albums;
};

// After known tracks were written again: the owner, type and album-artist
// links of the albums they left and joined derived again from their tracks
// as a fresh import would give them, their counts taken again, then
// tidy_library_leftovers. Throws DatabaseError or IndexError.
void tidy_regrouped_albums(Connection& db, std::int64_t library_id, const std::vector<std::string>& album_ids);

// Once tracks left a library or changed album: its albums without a track
// and its artists that nothing of it credits any more removed (their pins
// with them), its artists' counts taken again. Throws DatabaseError or
// std::runtime_error.
void tidy_library_leftovers(Connection& db, std::int64_t library_id);

// At the end of a rescan: the compilations of one main artist (left by
// an earlier build after a corrected artist, or by a file removed since)
// derived again, and the library's leftovers removed. A failure is logged.
void heal_library_albums(helper::database::Pool& pool, std::int64_t library_id);

// tidy_regrouped_albums in one transaction of its own on a connection of
// `pool`, once a run of writes is done. A failure is logged and only
// leaves the counts stale.
void tidy_after_retagging(helper::database::Pool& pool, std::int64_t library_id, const std::set<std::string>& albums);

// The artists and albums one write transaction has already found or
// written, so that the files of a batch sharing them look each up once.
// Valid only inside that transaction (which holds the write lock, so no
// other writer changes them meanwhile): clear it when it ends.
class CatalogueWriteCache {
public:
    CatalogueWriteCache();
    ~CatalogueWriteCache();
    CatalogueWriteCache(const CatalogueWriteCache&) = delete;
    CatalogueWriteCache& operator=(const CatalogueWriteCache&) = delete;
    void clear();

    struct Rows;
    std::unique_ptr<Rows> rows;
    // Set by a writer whose connection runs with its triggers off
    // (repository/library/trigger_work_aside.hpp): the writes tell it of
    // their rows, and the writer writes it before each commit. clear()
    // leaves it.
    repository::library::TriggerWorkAside* trigger_work = nullptr;
};

// Writes `scanned` into library `library_id` on `db`, which carries the
// caller's open write transaction; opens, commits and rolls back nothing,
// so rows written before a failure stay for the caller's commit. An
// indexed file with the same modification stamp and a track is answered
// from the catalogue and nothing is written. `cache`, when given, belongs
// to that transaction. Throws IndexError.
struct ImportWriteOptions {
    // False writes a new file's rows through the upserts, as a file known
    // before is written, so that both catalogues can be compared.
    bool plain_inserts_for_new_files = true;
};
ImportedTrack import_files(Connection& db, ScannedTrack scanned, const std::optional<std::string>& library_dir_id,
                           std::int64_t library_id, CatalogueWriteCache* cache = nullptr,
                           ImportWriteOptions options = {});

// Turns an album whose first artist differs from this track's (and which
// has no distinct album artist) into a "compilation" of the shared
// "Various Artists" artist; answers the album to use. Refusals of the
// retyping are logged and leave the album as it is. Throws IndexError only
// when the shared artist cannot be found or created.
entity::LibraryAlbumRow apply_compilation_rule(Connection& db, entity::LibraryAlbumRow album,
                                               std::string_view artist_id, std::int64_t library_id,
                                               bool has_album_artist,
                                               repository::library::TriggerWorkAside* aside = nullptr);

// The last path component as text to show ("" when there is none), its
// ill-formed UTF-8 shown as U+FFFD.
std::string indexed_file_name(const std::string& path);

// The lower-cased text after the last "." of the last component; "" for no
// dot, a leading dot only, "..", or a non-UTF-8 part.
std::string indexed_extension(const std::string& path);

// The text of a failed probe: FFmpeg's bare texts ("Invalid argument") get
// what they mean and the call that failed.
std::string probe_failure_text(const std::exception& error);

// The track view put together from rows already in hand; a value that both
// the track and the cache carry is the track's when set.
entity::TrackDetails build_track_details(const entity::LibraryTrack& track, const entity::LibraryFile& file,
                                         const entity::LibraryCacheEntry& cache, const entity::Artist& artist,
                                         const std::optional<entity::LibraryArtist>& library_artist,
                                         const std::optional<entity::LibraryAlbumRow>& album);

// What indexing given files needs from the application: the covers root
// and the pool its connections come from.
struct IndexContext {
    std::filesystem::path covers_dir;
    std::shared_ptr<helper::database::Pool> pool;
};

// The context of the application whose data folder is `data_dir`: covers
// under <data_dir>/covers, or the relative "covers" when it is empty.
IndexContext app_covers_dir(const std::filesystem::path& data_dir, std::shared_ptr<helper::database::Pool> pool);

// Indexes the file at `path` on `db`, which the caller holds alone. An
// indexed, unchanged file is answered from the catalogue without being
// opened. Otherwise the file is probed, its first picture (or its folder's
// cover) stored as the cover, and the catalogue written as import_files
// does, in one transaction. `rewritten`: the caller has just written the
// file itself, so it is read again even when its modification time, kept
// in whole seconds, is the one indexed (a write within the same second as
// the last index). A run of writes may share `run`: the albums a track left
// and joined are added to its `regrouped` for the caller to tidy once
// (without, they are tidied at once), and its files take `write_turn` for
// their transactions, so that the next one starts as soon as one ends, and
// `folder_covers` for the covers of files without a picture of their own.
// Throws IndexError.
struct IndexRunShare {
    std::set<std::string>* regrouped = nullptr;
    std::mutex* write_turn = nullptr;
    core::audio_metadata::FolderCoverMemo* folder_covers = nullptr;
};
entity::TrackDetails index_file(Connection& db, const std::string& path,
                                const std::optional<std::string>& library_dir_id, const IndexContext& context,
                                std::int64_t library_id, bool rewritten = false, IndexRunShare run = {});

// A file its caller has just written, read again (read_rewritten_file, on
// any thread) and then given its catalogue rows together with others in
// one transaction (write_rewritten_files): a batch of tag writes commits
// once for a group of files instead of once per file.
struct RewrittenRead;
struct RewrittenFile {
    std::string path;
    std::int64_t library_id = 0;
    std::shared_ptr<const RewrittenRead> read;
    // Set by write_rewritten_files: the albums the track left and joined
    // (for the caller to tidy once), or why its rows were not written.
    std::set<std::string> regrouped;
    std::string failure;
};
// Probes the file and stores its cover, as index_file does. Throws
// IndexError.
RewrittenFile read_rewritten_file(const std::string& path, std::int64_t library_id, const IndexContext& context,
                                  core::audio_metadata::FolderCoverMemo* folder_covers = nullptr);
// Writes the rows of every file in one immediate transaction (taken under
// `write_turn` when given), each file in a savepoint of its own: a file
// that fails keeps its former rows and its `failure`, the others are
// written; a transaction that cannot begin or commit fails them all.
// Never throws for a file.
void write_rewritten_files(Connection& db, std::vector<RewrittenFile>& files, std::mutex* write_turn = nullptr);

// index_file on one connection taken from the context's pool for the call.
// Throws IndexError ("Failed to acquire connection: …" when none comes).
entity::TrackDetails index_path(const std::string& path, const std::optional<std::string>& library_dir_id,
                                const IndexContext& context, std::int64_t library_id, bool rewritten = false,
                                IndexRunShare run = {});

// Each of `paths` indexed as index_path does, on one connection of the
// context's pool: the files are probed outside the write lock (an indexed,
// unchanged one is answered from the catalogue), then the rows of a group
// of them (up to 64 files, or fewer past 32 MB of pictures), their file
// rows included, written in one immediate transaction, each file in a
// savepoint of its own, with the albums they regrouped tidied once and the
// kept lists' upkeep paid once for the group instead of once per file. An
// unreadable file keeps a pending file row, as index_path leaves it. One
// answer per path, in their order: its track, or why it was not indexed
// (a transaction that cannot begin or commit fails its group). Never
// throws for a file.
struct IndexedPath {
    std::optional<entity::TrackDetails> track;
    std::string failure;
};
std::vector<IndexedPath> index_paths(const std::vector<std::string>& paths,
                                     const std::optional<std::string>& library_dir_id, const IndexContext& context,
                                     std::int64_t library_id);

// The stored file row whose path is exactly `path`, whatever its library.
// Throws DatabaseError.
std::optional<entity::LibraryFile> get_library_file(helper::database::Pool& pool, std::string_view path);

}  // namespace tavrelo::service::library
