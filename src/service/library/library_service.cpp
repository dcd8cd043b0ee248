#include "service/library/library_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "core/audio_metadata/audio_probe.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "core/audio_metadata/metadata_error.hpp"
#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/database/transaction.hpp"
#include "helper/database/transaction_state.hpp"
#include "helper/ffmpeg/ffmpeg_error.hpp"
#include "helper/library/cover_store.hpp"
#include "helper/log/log.hpp"
#include "helper/string/artist_credit.hpp"
#include "helper/string/name_key.hpp"
#include "helper/string/unicode.hpp"
#include "platform/files/posix_file.hpp"
#include "repository/catalogue_repository.hpp"
#include "repository/library/album_merge_repository.hpp"
#include "repository/library/artist_split_repository.hpp"
#include "repository/library/kept_list_upkeep.hpp"
#include "repository/library/library_album_repository.hpp"
#include "repository/library/library_artist_repository.hpp"
#include "repository/library/trigger_work_aside.hpp"
#include "service/library/album_folder.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/tag_values.hpp"

namespace tavrelo::service::library {

namespace db = helper::database;
namespace catalogue_repo = repository;
namespace str = helper::string;

namespace {

constexpr std::string_view kVariousArtists = "Various Artists";

[[noreturn]] void fail(std::string_view prefix, const std::exception& e) {
    throw IndexError(std::string(prefix) + e.what());
}

// The album year: an optional sign and ASCII digits, nothing else, within
// 32 bits. A full date or a padded year gives none.
std::optional<std::int32_t> album_year(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view digits = *text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t clamp_int32(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(v);
}

std::optional<std::int32_t> widen(const std::optional<std::uint16_t>& v) {
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

// The tags document: every key of the tag record, pictures left out. A
// writing failure leaves the track without a document.
std::optional<std::string> tags_document(const entity::FileTagDetails& tags) {
    try {
        // The folder import has already taken the pictures out: no copy.
        if (tags.attached_images.empty()) return entity::record::to_json_text(tags);
        entity::FileTagDetails copy = tags;
        copy.attached_images.clear();
        return entity::record::to_json_text(copy);
    } catch (const std::exception&) {
        // no tag text: the track is stored without its tag copy and read from the file when asked
        return std::nullopt;
    }
}

struct IndexedFileFacts {
    std::string path;
    std::string filename;
    std::string extension;
    std::int64_t size = 0;
    std::optional<std::string> modified_at;
};

// Steps shared by both roads: the file row, then the skip test.
struct FileStep {
    entity::LibraryFile file;
    bool added = false;
    bool inserted = false;  // the file row was made now: no track or cache row can point at it
    std::optional<entity::TrackDetails> unchanged;
    // A new file whose row is written once its cache row is, already
    // marked indexed (`file` holds nothing then).
    std::optional<catalogue_repo::NewLibraryFile> deferred;
};

// `defer_new_row`: a new file's row is left to write_catalogue, which
// writes it marked indexed in one statement (a batch of the folder import,
// whose files were read before; a single file's own write keeps its pending
// row while the file is read).
FileStep record_file(Connection& conn, const IndexedFileFacts& facts, const std::optional<std::string>& library_dir_id,
                     std::int64_t library_id, bool defer_new_row = false,
                     repository::library::TriggerWorkAside* aside = nullptr, bool plain_inserts = true) {
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    catalogue_repo::NewLibraryFile row;
    row.library_id = library_id;
    row.library_dir_id = library_dir_id;
    row.path = facts.path;
    row.filename = facts.filename;
    row.extension = facts.extension;
    row.size = facts.size;
    row.modified_at = facts.modified_at;
    row.status = "pending";
    row.is_available = true;
    row.created_at = now;
    row.updated_at = now;
    FileStep step;
    try {
        if (defer_new_row && plain_inserts) {
            auto found = catalogue_repo::find_library_file(conn, library_id, facts.path);
            if (!found) {
                step.deferred = std::move(row);
                step.added = step.inserted = true;
                return step;
            }
            step.file = std::move(*found);
        } else {
            auto recorded = catalogue_repo::find_or_insert_library_file(conn, row, aside);
            step.file = std::move(recorded.file);
            step.inserted = recorded.inserted && plain_inserts;
        }
    } catch (const db::DatabaseError& e) {
        fail("Enregistrement du fichier impossible : ", e);
    }
    step.added = step.file.status != "indexed";
    if (!step.added && step.file.modified_at == facts.modified_at) {
        try {
            step.unchanged = catalogue_repo::get_track_details_by_file(conn, step.file.id);
        } catch (const db::DatabaseError&) {
            // A failed lookup only costs a full import.
        }
    }
    return step;
}

struct ArtistRows {
    entity::Artist artist;
    entity::LibraryArtist library_artist;
};

// Puts back the pending state of a file row written marked indexed when
// the file's write fails before its end (unless dismissed).
class PendingFileRowGuard {
public:
    PendingFileRowGuard(Connection& conn, const entity::LibraryFile* file,
                        repository::library::TriggerWorkAside* aside)
        : conn_(conn), file_(file), aside_(aside) {}
    ~PendingFileRowGuard() {
        // After a failure of the whole database the batch is abandoned
        // whole, and the caller reads that failure from the connection.
        if (!file_ || !db::in_transaction(conn_) || db::last_failure_is_database_wide(conn_)) return;
        try {
            catalogue_repo::restore_pending_library_file(conn_, *file_, aside_);
        } catch (const std::exception&) {
            // A failure that broke the transaction has rolled the row back too.
        }
    }
    PendingFileRowGuard(const PendingFileRowGuard&) = delete;
    PendingFileRowGuard& operator=(const PendingFileRowGuard&) = delete;
    void dismiss() { file_ = nullptr; }

private:
    Connection& conn_;
    const entity::LibraryFile* file_;
    repository::library::TriggerWorkAside* aside_;
};

}  // namespace

struct CatalogueWriteCache::Rows {
    // By name key: the artist and its row in the library.
    std::unordered_map<std::string, ArtistRows> artists;
    // By (title key, folder, artist, has album artist): the album after the
    // compilation rule.
    std::map<std::tuple<std::string, std::string, std::string, bool>, entity::LibraryAlbumRow> albums;
};

CatalogueWriteCache::CatalogueWriteCache() : rows(std::make_unique<Rows>()) {}
CatalogueWriteCache::~CatalogueWriteCache() = default;
void CatalogueWriteCache::clear() {
    rows->artists.clear();
    rows->albums.clear();
}

namespace {

// The artist of `name` (key `key`) and its library row, from the cache or
// written.
ArtistRows artist_rows(Connection& conn, const std::string& name, const std::string& key, std::int64_t library_id,
                       CatalogueWriteCache* cache, std::string_view what,
                       repository::library::TriggerWorkAside* aside) {
    if (cache) {
        const auto it = cache->rows->artists.find(key);
        if (it != cache->rows->artists.end()) return it->second;
    }
    ArtistRows rows;
    try {
        rows.artist = catalogue_repo::upsert_artist(conn, name, key, str::make_sort_name(name), aside);
    } catch (const db::DatabaseError& e) {
        fail(std::string("Enregistrement de l'artiste impossible") + std::string(what) + " : ", e);
    }
    try {
        rows.library_artist = catalogue_repo::upsert_library_artist(conn, library_id, rows.artist.id, aside);
    } catch (const db::DatabaseError& e) {
        fail("Enregistrement de l'artiste dans la bibliothèque impossible : ", e);
    }
    if (cache) cache->rows->artists.emplace(key, rows);
    return rows;
}

// Everything after the skip test. `known_file`: the file was indexed
// before, so its track may exist and is then rewritten to its new tags.
// `new_file`: its row was inserted now, so its track is new too and its
// rows are inserted without being read back (a first import is all such
// files). `deferred_row`: the new file's row, not written yet (`given_file`
// holds nothing then): it is written once its cache row is, marked indexed.
// `aside`: the connection's triggers are off, and it records their work.
ImportedTrack write_catalogue(Connection& conn, const entity::LibraryFile& given_file,
                              const entity::TrackFormatInfo& probe, const std::optional<std::string>& thumbnail_path,
                              const std::optional<std::string>& modified_at, std::int64_t library_id,
                              bool known_file, bool new_file, CatalogueWriteCache* written_rows,
                              const catalogue_repo::NewLibraryFile* deferred_row = nullptr,
                              repository::library::TriggerWorkAside* aside = nullptr,
                              const std::optional<std::string>* made_tags_document = nullptr) {
    const auto& tags = probe.tags;
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    std::optional<catalogue_repo::TrackPlace> previous;
    if (known_file) {
        try {
            previous = catalogue_repo::get_track_place_by_file_id(conn, given_file.id);
        } catch (const db::DatabaseError& e) {
            fail("Lecture du titre impossible : ", e);
        }
    }

    entity::LibraryCacheCreate cache_values;
    cache_values.path = probe.path;
    cache_values.title = tags.title;
    cache_values.artist = tags.artist;
    cache_values.album = tags.album;
    cache_values.album_artist = tags.album_artist;
    cache_values.year = tags.year;
    cache_values.genre = tags.genre;
    cache_values.track_number = widen(tags.track_number);
    cache_values.disc_number = widen(tags.disc_number);
    cache_values.duration = static_cast<double>(probe.duration);
    cache_values.bitrate = clamp_int32(probe.bitrate);
    cache_values.bits_per_sample = clamp_int32(probe.bits_per_sample);
    cache_values.sample_rate = clamp_int32(probe.sample_rate);
    cache_values.channels = clamp_int32(probe.channels);
    cache_values.audio_format = std::string(entity::record::enum_text(probe.audio_format));
    cache_values.file_size = static_cast<std::int64_t>(
        std::min<std::uint64_t>(probe.file_size, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    cache_values.thumbnail_path = thumbnail_path;
    entity::LibraryCacheEntry cache;
    try {
        // A new file's path usually has no cache row either (one left by a
        // file of another library may).
        std::optional<entity::LibraryCacheEntry> made;
        if (new_file) made = catalogue_repo::insert_new_library_cache(conn, cache_values, now, aside);
        if (made) {
            cache = std::move(*made);
        } else if (aside) {
            aside->with_triggers(conn, [&] { cache = catalogue_repo::upsert_library_cache(conn, cache_values); });
        } else {
            cache = catalogue_repo::upsert_library_cache(conn, cache_values);
        }
    } catch (const db::DatabaseError& e) {
        if (deferred_row) {
            try {
                // The file is left pending, as its row was written before.
                catalogue_repo::find_or_insert_library_file(conn, *deferred_row, aside);
            } catch (const db::DatabaseError&) {
                // The error below is the one reported.
            }
        }
        fail("Enregistrement des informations du fichier impossible : ", e);
    }
    entity::LibraryFile inserted_file;
    if (deferred_row) {
        try {
            inserted_file = catalogue_repo::insert_indexed_library_file(conn, *deferred_row, cache.id, now, aside);
        } catch (const db::DatabaseError& e) {
            fail("Enregistrement du fichier impossible : ", e);
        }
    }
    const entity::LibraryFile& file = deferred_row ? inserted_file : given_file;
    // A file that fails from here on keeps the pending row that says it is
    // not in the catalogue yet, as when the row was marked at the end.
    PendingFileRowGuard pending(conn, deferred_row ? &inserted_file : nullptr, aside);

    // Track artists. The rules are held only while resolving, so that a
    // reload applies from the next file on.
    std::vector<std::string> names;
    {
        const auto artists_values = read_artists_tag_values(tags.custom_tags);
        const auto rules = split_rules_snapshot();
        names = str::resolve_track_artists(tags.artist ? std::string_view(*tags.artist) : kPlaceholderArtist,
                                           artists_values, *rules);
        if (names.empty()) names = str::resolve_track_artists(kPlaceholderArtist, {}, *rules);
    }
    std::vector<std::string> artist_ids;
    std::optional<ArtistRows> primary;
    std::string primary_key;
    for (const auto& name : names) {
        std::string key = str::normalize_name(name);
        auto rows = artist_rows(conn, name, key, library_id, written_rows, "", aside);
        artist_ids.push_back(rows.artist.id);
        if (!primary) {
            primary = std::move(rows);
            primary_key = std::move(key);
        }
    }

    // Album artist: the parts of the tag that are not the main artist.
    std::optional<std::string> album_artist_id;
    if (tags.album_artist) {
        for (const auto& part : str::split_artist_credit(*tags.album_artist)) {
            std::string key = str::normalize_name(part);
            if (key == primary_key) continue;
            const auto rows = artist_rows(conn, part, key, library_id, written_rows, " (album)", aside);
            if (!album_artist_id) album_artist_id = rows.artist.id;
        }
    }

    catalogue_repo::NewLibraryAlbum album_values;
    album_values.library_id = library_id;
    album_values.artist_id = album_artist_id.value_or(primary->artist.id);
    album_values.title = tags.album.value_or(std::string(kPlaceholderAlbum));
    album_values.title_normalized = str::normalize_name(album_values.title);
    album_values.album_dir = album_folder(file.path);
    album_values.year = album_year(tags.year);
    album_values.genre = tags.genre;
    album_values.cover_url = thumbnail_path;
    album_values.album_type = "album";
    entity::LibraryAlbumRow album;
    auto album_key = std::make_tuple(album_values.title_normalized, album_values.album_dir, album_values.artist_id,
                                     album_artist_id.has_value());
    const entity::LibraryAlbumRow* cached_album = nullptr;
    if (written_rows) {
        const auto it = written_rows->rows->albums.find(album_key);
        if (it != written_rows->rows->albums.end()) cached_album = &it->second;
    }
    if (cached_album) {
        album = *cached_album;
    } else {
        try {
            album = catalogue_repo::upsert_library_album(conn, album_values, aside);
        } catch (const db::DatabaseError& e) {
            fail("Enregistrement de l'album impossible : ", e);
        }
        album = apply_compilation_rule(conn, std::move(album), album_values.artist_id, library_id,
                                       album_artist_id.has_value(), aside);
        if (written_rows) written_rows->rows->albums.emplace(std::move(album_key), album);
    }

    catalogue_repo::NewLibraryTrack track_values;
    track_values.library_id = library_id;
    track_values.file_id = file.id;
    track_values.cache_id = cache.id;
    track_values.artist_id = primary->artist.id;
    track_values.library_album_id = album.id;
    track_values.title = tags.title.value_or(file.filename);
    track_values.title_normalized = str::to_lower_full(track_values.title);
    track_values.track_number = widen(tags.track_number);
    track_values.disc_number = tags.disc_number ? static_cast<std::int32_t>(*tags.disc_number) : 1;
    track_values.tags = made_tags_document ? *made_tags_document : tags_document(tags);
    track_values.duration = static_cast<double>(probe.duration);
    track_values.bitrate = clamp_int32(probe.bitrate);
    track_values.sample_rate = clamp_int32(probe.sample_rate);
    if (tags.rating && std::isfinite(*tags.rating)) track_values.rating = tags.rating;
    entity::LibraryTrack track;
    bool track_is_new = false;  // inserted now: no credit can point at it yet
    try {
        std::optional<entity::LibraryTrack> made;
        if (new_file) {
            try {
                made = catalogue_repo::insert_new_library_track(conn, track_values, now, aside);
            } catch (const db::DatabaseError& e) {
                // A single file's own write (index_file) is not one
                // transaction: another import may have written the track
                // of the new row meanwhile, which the upsert then updates.
                if (!catalogue_repo::is_unique_violation(e)) throw;
            }
        }
        if (made) {
            track = std::move(*made);
            track_is_new = true;
        } else if (aside) {
            aside->with_triggers(conn, [&] { track = catalogue_repo::upsert_library_track(conn, track_values); });
        } else {
            track = catalogue_repo::upsert_library_track(conn, track_values);
        }
    } catch (const db::DatabaseError& e) {
        fail("Enregistrement du titre impossible : ", e);
    }

    ImportedTrack written;
    if (previous) {
        // The credits follow the new tags: the old ones go before the new
        // ones are linked.
        try {
            repository::library::unlink_track_artists(conn, track.id);
        } catch (const db::DatabaseError& e) {
            fail("Retrait des artistes du titre impossible : ", e);
        }
        // Its albums are derived again once the run is done, also when it
        // stayed in the same one: a changed artist or album artist can
        // change the album's owner and type.
        if (previous->library_album_id != track.library_album_id || previous->artist_id != track.artist_id ||
            previous->album_artist != tags.album_artist) {
            written.regrouped = true;
            if (previous->library_album_id) written.regrouped_albums.push_back(*previous->library_album_id);
            if (track.library_album_id && track.library_album_id != previous->library_album_id)
                written.regrouped_albums.push_back(*track.library_album_id);
        }
    }
    // A new track's credits are plain inserts, each artist once (two names
    // may fold to one artist): the upsert met no row but took a statement
    // journal, a copy of each page it wrote.
    const auto link = [&](const std::string& artist_id, std::size_t credited_before) {
        if (!track_is_new) {
            catalogue_repo::add_track_artist_link(conn, library_id, track.id, artist_id, aside);
        } else if (std::find(artist_ids.begin(), artist_ids.begin() + static_cast<std::ptrdiff_t>(credited_before),
                             artist_id) == artist_ids.begin() + static_cast<std::ptrdiff_t>(credited_before)) {
            catalogue_repo::insert_track_artist_link(conn, library_id, track.id, artist_id, aside);
        }
    };
    for (std::size_t i = 0; i < artist_ids.size(); ++i) {
        const auto& artist_id = artist_ids[i];
        try {
            link(artist_id, i);
        } catch (const db::DatabaseError& e) {
            LOG_WARN(kLogTarget, "⚠️ Liaison artiste ↔ piste refusée ({} / {}) : {}", artist_id, track.id, e.what());
        }
    }
    if (album_artist_id) {
        if (std::find(artist_ids.begin(), artist_ids.end(), *album_artist_id) == artist_ids.end()) {
            try {
                link(*album_artist_id, artist_ids.size());
            } catch (const db::DatabaseError& e) {
                // The track keeps its own credits; only the album artist's link is missing.
                LOG_WARN(kLogTarget, "⚠️ Liaison artiste d'album ↔ piste refusée ({} / {}) : {}", *album_artist_id,
                         track.id, e.what());
            }
        }
        try {
            catalogue_repo::add_album_artist_link(conn, library_id, album.id, *album_artist_id, aside);
        } catch (const db::DatabaseError& e) {
            LOG_WARN(kLogTarget, "⚠️ Liaison artiste ↔ album refusée ({} / {}) : {}", *album_artist_id, album.id, e.what());
        }
    }

    pending.dismiss();
    try {
        if (!deferred_row) catalogue_repo::mark_file_indexed(conn, file.id, modified_at, cache.id);
    } catch (const db::DatabaseError&) {
        // The row keeps its earlier status and is read again next time.
    }
    written.track = build_track_details(track, file, cache, primary->artist, primary->library_artist, album);
    return written;
}

}  // namespace

std::optional<std::string> track_tags_document(const entity::FileTagDetails& tags) { return tags_document(tags); }

// The last path component as text to show; "" when there is none. A name
// that is not UTF-8 shows its ill-formed bytes as U+FFFD (the path keeps
// them, so the file is still found and played).
std::string indexed_file_name(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_filename()) return {};
    return str::utf8_lossy(p.filename().string());
}

// The lower-cased text after the last "." of the last component; "" for no
// dot, a leading dot only, "..", or a non-UTF-8 part.
std::string indexed_extension(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_filename()) return {};
    const std::string name = p.filename().string();
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    const std::string ext = name.substr(dot + 1);
    if (!str::is_valid_utf8(ext)) return {};
    return str::to_lower_full(ext);
}

std::string probe_failure_text(const std::exception& error) {
    if (const auto* ff = dynamic_cast<const helper::ffmpeg::FfmpegError*>(&error))
        return "pas un fichier audio que FFmpeg sait lire (" + ff->operation() + " : " + ff->what() + ")";
    if (dynamic_cast<const core::audio_metadata::AudioMetadataError*>(&error))
        return std::string("en-tête illisible (") + error.what() + ")";
    return error.what();
}

entity::LibraryAlbumRow apply_compilation_rule(Connection& conn, entity::LibraryAlbumRow album,
                                               std::string_view artist_id, std::int64_t library_id,
                                               bool has_album_artist, repository::library::TriggerWorkAside* aside) {
    if (has_album_artist || album.artist_id == artist_id || album.album_type == "compilation") return album;
    entity::Artist shared;
    try {
        shared = catalogue_repo::upsert_artist(conn, kVariousArtists, str::normalize_name(kVariousArtists),
                                     str::make_sort_name(kVariousArtists), aside);
    } catch (const db::DatabaseError& e) {
        throw IndexError(std::string("Artiste « Various Artists » : ") + e.what());
    }
    try {
        catalogue_repo::upsert_library_artist(conn, library_id, shared.id, aside);
    } catch (const db::DatabaseError& e) {
        // The compilation is still credited; only the library's artist list misses the shared artist.
        LOG_WARN(kLogTarget, "« Various Artists » hors de la liste des artistes : {}", e.what());
    }
    auto retype = [&]() -> std::optional<db::DatabaseError> {
        try {
            catalogue_repo::set_album_artist_and_type(conn, album.id, shared.id, "compilation", aside);
            return std::nullopt;
        } catch (const db::DatabaseError& e) {
            return e;
        }
    };
    auto outcome = retype();
    if (outcome && catalogue_repo::is_unique_violation(*outcome)) {
        // Two compilations of one title cannot both be credited to the
        // shared artist while the old unique index holds: it goes.
        LOG_INFO(kLogTarget, "Index de compatibilité 0.2.4 retiré : deux compilations « {} »", album.title);
        bool dropped = true;
        try {
            catalogue_repo::drop_album_compat_index(conn);
        } catch (const db::DatabaseError&) {
            dropped = false;  // the retype's own error below is the one reported
        }
        if (dropped) outcome = retype();
    }
    if (outcome) {
        LOG_WARN(kLogTarget, "⚠️ Passage en compilation refusé pour « {} » : {}", album.title, outcome->what());
        return album;
    }
    album.artist_id = shared.id;
    album.album_type = "compilation";
    return album;
}

entity::TrackDetails build_track_details(const entity::LibraryTrack& track, const entity::LibraryFile& file,
                                         const entity::LibraryCacheEntry& cache, const entity::Artist& artist,
                                         const std::optional<entity::LibraryArtist>& library_artist,
                                         const std::optional<entity::LibraryAlbumRow>& album) {
    entity::TrackDetails d;
    d.id = track.id;
    d.title = track.title;
    d.title_normalized = track.title_normalized;
    d.play_count = track.play_count;
    d.last_played_at = track.last_played_at;
    d.rating = track.rating;
    d.favorite = track.favorite;
    d.tags = track.tags;
    d.created_at = track.created_at;
    d.updated_at = track.updated_at;
    d.track_number = track.track_number ? track.track_number : cache.track_number;
    d.disc_number = track.disc_number;
    d.duration = track.duration ? track.duration : cache.duration;
    d.bitrate = track.bitrate ? track.bitrate : cache.bitrate;
    d.sample_rate = track.sample_rate ? track.sample_rate : cache.sample_rate;
    d.path = file.path;
    d.filename = file.filename;
    d.extension = file.extension;
    d.size = file.size;
    d.status = file.status;
    d.is_available = file.is_available;
    d.error_message = file.error_message;
    d.artist_id = artist.id;
    d.artist = artist.name;
    if (library_artist) d.library_artist_id = library_artist->id;
    if (album) {
        d.album_id = album->id;
        d.album = album->title;
    }
    d.album_artist = cache.album_artist;
    d.year = cache.year;
    d.genre = cache.genre;
    d.bits_per_sample = cache.bits_per_sample;
    d.channels = cache.channels;
    d.audio_format = cache.audio_format;
    d.mime_type = cache.mime_type;
    d.file_size = cache.file_size;
    d.extra_tags = cache.extra_tags;
    d.thumbnail_path = cache.thumbnail_path;
    d.last_scanned_at = cache.last_scanned_at;
    return d;
}

ImportedTrack import_files(Connection& conn, ScannedTrack scanned, const std::optional<std::string>& library_dir_id,
                           std::int64_t library_id, CatalogueWriteCache* cache, ImportWriteOptions options) {
    IndexedFileFacts facts{std::move(scanned.path), std::move(scanned.filename), std::move(scanned.extension), scanned.size,
                    std::move(scanned.modified_at)};
    auto* aside = cache ? cache->trigger_work : nullptr;
    auto step = record_file(conn, facts, library_dir_id, library_id, true, aside, options.plain_inserts_for_new_files);
    if (step.unchanged) return {std::move(*step.unchanged), false};
    const auto write = [&](repository::library::TriggerWorkAside* recording) {
        return write_catalogue(conn, step.file, scanned.probe, scanned.thumbnail_path, facts.modified_at, library_id,
                               !step.added, step.inserted, cache, step.deferred ? &*step.deferred : nullptr,
                               recording, scanned.tags_document_made ? &scanned.tags_document : nullptr);
    };
    ImportedTrack written;
    if (aside && !step.deferred) {
        // A file met in the catalogue (its track rewritten, its credits
        // unlinked, its row marked): its statements fire their triggers.
        try {
            aside->with_triggers(conn, [&] { written = write(nullptr); });
        } catch (const db::DatabaseError& e) {
            fail("Écriture du catalogue impossible : ", e);
        }
    } else {
        written = write(aside);
    }
    written.added = step.added;
    return written;
}

namespace {

// The owner, type and album-artist links a fresh import of the album's
// files gives it: its tracks met in path order through the compilation
// rule, so that a corrected artist turns a compilation made by the first
// corrected track back into that artist's album. An album merged on
// purpose keeps what the merge gave it until one of its tracks changes.
// `may_join`: the album may be merged into another one of the same owner
// and title (once: the album it joins is derived again without it).
void rederive_album(Connection& conn, std::int64_t library_id, const std::string& album_id, bool may_join = true) {
    const auto row = repository::library::find_album_owner(conn, album_id);
    if (!row) return;
    const auto credits = repository::library::list_album_track_credits(conn, album_id);
    if (credits.empty()) return;  // left without tracks: removed below
    std::optional<std::string> owner;
    bool compilation = false;
    std::vector<std::string> album_artists;
    for (const auto& credit : credits) {
        std::optional<std::string> album_artist;
        if (credit.album_artist_tag) {
            for (const auto& part : str::split_artist_credit(*credit.album_artist_tag)) {
                const std::string key = str::normalize_name(part);
                if (key == credit.artist_key) continue;
                album_artist = repository::library::find_artist_id_by_key(conn, key);
                break;
            }
        }
        if (album_artist &&
            std::find(album_artists.begin(), album_artists.end(), *album_artist) == album_artists.end())
            album_artists.push_back(*album_artist);
        if (!owner) {
            owner = album_artist ? album_artist : credit.artist_id;
            continue;
        }
        if (album_artist || compilation || credit.artist_id == owner) continue;
        compilation = true;
    }
    if (!owner) return;  // no track names an artist: the album keeps its owner
    if (compilation) {
        const auto shared = catalogue_repo::upsert_artist(conn, kVariousArtists, str::normalize_name(kVariousArtists),
                                                          str::make_sort_name(kVariousArtists));
        catalogue_repo::upsert_library_artist(conn, library_id, shared.id);
        owner = shared.id;
    }
    const std::string type = compilation ? "compilation" : "album";
    if (row->artist_id != owner || row->album_type != type) {
        std::optional<db::DatabaseError> refused;
        try {
            catalogue_repo::set_album_artist_and_type(conn, album_id, *owner, type);
        } catch (const db::DatabaseError& e) {
            if (!catalogue_repo::is_unique_violation(e)) throw;
            refused = e;
        }
        if (refused) {
            // While the old index on (library, artist, title key) holds, an
            // import files these tracks in the album of that owner and
            // title it already has: they join it there.
            const auto other = repository::library::find_other_album_of(conn, library_id, *owner,
                                                                         row->title_normalized, album_id);
            if (!other || !may_join) throw *refused;
            repository::library::merge_album_into(conn, *other, album_id);
            rederive_album(conn, library_id, *other, false);
            repository::library::recount_album_totals(conn, *other);
            return;
        }
    }
    for (const auto& linked : repository::library::list_album_artist_links(conn, album_id))
        if (std::find(album_artists.begin(), album_artists.end(), linked) == album_artists.end())
            repository::library::unlink_album_artist(conn, album_id, linked);
    for (const auto& artist : album_artists) catalogue_repo::add_album_artist_link(conn, library_id, album_id, artist);
}

}  // namespace

void tidy_regrouped_albums(Connection& conn, std::int64_t library_id, const std::vector<std::string>& album_ids) {
    for (const auto& album_id : album_ids) {
        rederive_album(conn, library_id, album_id);
        repository::library::recount_album_totals(conn, album_id);
    }
    tidy_library_leftovers(conn, library_id);
}

void tidy_library_leftovers(Connection& conn, std::int64_t library_id) {
    repository::library::delete_empty_albums(conn, library_id);
    repository::library::delete_trackless_artists(conn, library_id);
    repository::library::recount_artist_totals(conn, library_id);
}

IndexContext app_covers_dir(const std::filesystem::path& data_dir, std::shared_ptr<helper::database::Pool> pool) {
    return {data_dir.empty() ? std::filesystem::path("covers") : data_dir / "covers", std::move(pool)};
}

void tidy_after_retagging(db::Pool& pool, std::int64_t library_id, const std::set<std::string>& albums) {
    try {
        auto conn = pool.acquire();
        db::Transaction tidying(*conn, db::Transaction::Mode::immediate);
        repository::library::KeptListUpkeep upkeep(*conn);
        tidy_regrouped_albums(*conn, library_id, std::vector<std::string>(albums.begin(), albums.end()));
        upkeep.keep();
        tidying.commit();
    } catch (const std::exception& e) {
        LOG_WARN(kLogTarget, "⚠️ Albums et artistes non recomptés : {}", e.what());
    }
}

void heal_library_albums(db::Pool& pool, std::int64_t library_id) {
    std::vector<std::string> candidates;
    try {
        auto conn = pool.acquire();
        candidates = repository::library::list_single_artist_compilations(*conn, library_id);
    } catch (const std::exception& e) {
        LOG_WARN(kLogTarget, "⚠️ Compilations non relues : {}", e.what());
        return;
    }
    tidy_after_retagging(pool, library_id, std::set<std::string>(candidates.begin(), candidates.end()));
}

namespace {

// A file read for its catalogue rows: its facts on disk, its probe, and
// its first picture (or its folder's cover) stored as a cover.
struct FileRead {
    IndexedFileFacts facts;
    entity::TrackFormatInfo probe;
    std::optional<std::string> cover;
};

IndexedFileFacts file_facts(const std::string& path) {
    const auto status = platform::files::file_status(path.c_str());
    if (!status) throw IndexError(std::string("Lecture des informations du fichier impossible : ") + std::strerror(errno));
    const struct stat& st = *status;
    IndexedFileFacts facts{path, indexed_file_name(path), indexed_extension(path), static_cast<std::int64_t>(st.st_size),
                           std::nullopt};
    if (st.st_mtime >= 0) facts.modified_at = std::to_string(static_cast<long long>(st.st_mtime));
    return facts;
}

void read_for_index(FileRead& read, const IndexContext& context, core::audio_metadata::FolderCoverMemo* covers) {
    const std::string& path = read.facts.path;
    try {
        read.probe = core::audio_metadata::probe_audio_file(
            path, {.light = true, .folder_cover = true, .folder_covers = covers});
    } catch (const std::exception& e) {
        throw IndexError(probe_failure_text(e));
    }
    const auto& images = read.probe.tags.attached_images;
    if (!images.empty() && !images.front().data.empty()) {
        try {
            read.cover = helper::library::store_album_cover(context.covers_dir, images.front().data);
        } catch (const std::exception&) {
            // The file is indexed without a cover.
        }
    }
}

// The catalogue rows of a read file, inside the caller's transaction; the
// albums its track left and joined go to `regrouped`, else are tidied now.
entity::TrackDetails write_read_file(Connection& conn, const FileStep& step, const FileRead& read,
                                     std::int64_t library_id, std::set<std::string>* regrouped) {
    auto written = write_catalogue(conn, step.file, read.probe, read.cover, read.facts.modified_at, library_id,
                                   !step.added, step.inserted, nullptr);
    if (written.regrouped && regrouped) {
        regrouped->insert(written.regrouped_albums.begin(), written.regrouped_albums.end());
    } else if (written.regrouped) {
        try {
            tidy_regrouped_albums(conn, library_id, written.regrouped_albums);
        } catch (const std::exception& e) {
            LOG_WARN(kLogTarget, "⚠️ Albums et artistes non recomptés après {} : {}", read.facts.path, e.what());
        }
    }
    return std::move(written.track);
}

}  // namespace

struct RewrittenRead : FileRead {};

entity::TrackDetails index_file(Connection& conn, const std::string& path,
                                const std::optional<std::string>& library_dir_id, const IndexContext& context,
                                std::int64_t library_id, bool rewritten, IndexRunShare run) {
    // The file is read before the write lock is taken; a file just written
    // is read in any case, so its catalogue rows change in one transaction.
    FileRead read{file_facts(path), {}, {}};
    bool is_read = false;
    if (rewritten) {
        read_for_index(read, context, run.folder_covers);
        is_read = true;
    }
    std::unique_lock<std::mutex> turn;
    std::optional<db::Transaction> writing;
    // The kept lists follow the file's rows (the artists' list is spliced
    // rather than made again).
    std::optional<repository::library::KeptListUpkeep> upkeep;
    const auto begin = [&] {
        if (run.write_turn) turn = std::unique_lock(*run.write_turn);
        try {
            writing.emplace(conn, db::Transaction::Mode::immediate);
        } catch (const db::DatabaseError& e) {
            fail("Début de l'écriture du catalogue impossible : ", e);
        }
        upkeep.emplace(conn);
    };
    if (rewritten) begin();
    auto step = record_file(conn, read.facts, library_dir_id, library_id);
    if (step.unchanged && !rewritten) return std::move(*step.unchanged);
    if (!is_read) {
        read_for_index(read, context, run.folder_covers);
        begin();
    }
    auto track = write_read_file(conn, step, read, library_id, run.regrouped);
    if (upkeep) upkeep->keep();
    try {
        writing->commit();
    } catch (const db::DatabaseError& e) {
        fail("Enregistrement du catalogue impossible : ", e);
    }
    return track;
}

RewrittenFile read_rewritten_file(const std::string& path, std::int64_t library_id, const IndexContext& context,
                                  core::audio_metadata::FolderCoverMemo* folder_covers) {
    auto read = std::make_shared<RewrittenRead>();
    read->facts = file_facts(path);
    read_for_index(*read, context, folder_covers);
    RewrittenFile file;
    file.path = path;
    file.library_id = library_id;
    file.read = std::move(read);
    return file;
}

namespace {

using GroupFailure = std::function<void(const std::string& text)>;

// A group's immediate transaction begun in `writing`, or none (its files
// failed by `fail_all`). A transaction cannot be moved, so it is made in
// the caller's slot.
bool begin_group(Connection& conn, std::optional<db::Transaction>& writing, const GroupFailure& fail_all) {
    try {
        writing.emplace(conn, db::Transaction::Mode::immediate);
        return true;
    } catch (const db::DatabaseError& e) {
        fail_all(std::string("Début de l'écriture du catalogue impossible : ") + e.what());
        return false;
    }
}

// The group's kept lists followed, then its commit; a failed commit fails
// its files.
void commit_group(repository::library::KeptListUpkeep& upkeep, db::Transaction& writing, const GroupFailure& fail_all) {
    upkeep.keep();
    try {
        writing.commit();
    } catch (const db::DatabaseError& e) {
        fail_all(std::string("Enregistrement du catalogue impossible : ") + e.what());
    }
}

}  // namespace

void write_rewritten_files(Connection& conn, std::vector<RewrittenFile>& files, std::mutex* write_turn) {
    // What undoes every file of the group: their rows were all in the
    // transaction that failed.
    const auto fail_all = [&files](const std::string& text) {
        for (auto& file : files) {
            if (file.failure.empty()) file.failure = text;
            file.regrouped.clear();
        }
    };
    std::unique_lock<std::mutex> turn;
    if (write_turn) turn = std::unique_lock(*write_turn);
    std::optional<db::Transaction> writing;
    if (!begin_group(conn, writing, fail_all)) return;
    // The kept lists follow the group's rows (spliced rather than made
    // again).
    repository::library::KeptListUpkeep upkeep(conn);
    for (auto& file : files) {
        if (!file.read) {
            file.failure = "Relecture du fichier impossible";
            continue;
        }
        try {
            // One file's failure undoes its own rows only.
            db::Savepoint one(conn, "rewritten_file");
            const auto step = record_file(conn, file.read->facts, std::nullopt, file.library_id);
            write_read_file(conn, step, *file.read, file.library_id, &file.regrouped);
            one.release();
        } catch (const std::exception& e) {
            file.failure = e.what();
            file.regrouped.clear();
            // A failure SQLite answered by rolling the whole transaction
            // back took the group's earlier files with it.
            if (!db::in_transaction(conn)) {
                fail_all(e.what());
                return;
            }
        }
    }
    commit_group(upkeep, *writing, fail_all);
}

entity::TrackDetails index_path(const std::string& path, const std::optional<std::string>& library_dir_id,
                                const IndexContext& context, std::int64_t library_id, bool rewritten,
                                IndexRunShare run) {
    std::optional<db::PooledConnection> conn;
    try {
        conn.emplace(context.pool->acquire());
    } catch (const db::DatabaseError& e) {
        fail("Connexion à la base de données impossible : ", e);
    }
    return index_file(**conn, path, library_dir_id, context, library_id, rewritten, run);
}

namespace {

// A group's bounds: its files' probes (their pictures included) are held
// until the group is written.
constexpr std::size_t kMostFilesInAGroup = 64;
constexpr std::size_t kMostPictureBytesInAGroup = 32u << 20;

// A file of a group, read (or not readable) and waiting for its rows.
struct PendingFile {
    std::size_t at = 0;  // its answer's place
    FileRead read;
    std::string unreadable;  // why its probe failed: its row is recorded, left pending
};

// The track of a file indexed and unchanged since, read without a write
// (record_file's answer for it).
std::optional<entity::TrackDetails> unchanged_track(Connection& conn, const IndexedFileFacts& facts,
                                                    std::int64_t library_id) {
    try {
        const auto file = catalogue_repo::find_library_file(conn, library_id, facts.path);
        if (!file || file->status != "indexed" || file->modified_at != facts.modified_at) return std::nullopt;
        return catalogue_repo::get_track_details_by_file(conn, file->id);
    } catch (const db::DatabaseError&) {
        return std::nullopt;  // read again in the group's transaction
    }
}

// The rows of a group's files in one transaction (index_paths): the file
// rows are recorded there too, so that the lists kept before the group
// are those its upkeep starts from.
void write_group(Connection& conn, std::vector<PendingFile>& group, const std::optional<std::string>& library_dir_id,
                 std::int64_t library_id, std::vector<IndexedPath>& out) {
    const auto fail_all = [&](const std::string& text) {
        for (const auto& file : group) {
            out[file.at].track.reset();
            out[file.at].failure = text;
        }
    };
    std::optional<db::Transaction> writing;
    if (!begin_group(conn, writing, fail_all)) return;
    repository::library::KeptListUpkeep upkeep(conn);
    std::set<std::string> regrouped;
    for (auto& file : group) {
        try {
            // One file's failure undoes its own rows only.
            db::Savepoint one(conn, "indexed_file");
            auto step = record_file(conn, file.read.facts, library_dir_id, library_id);
            if (step.unchanged) {
                out[file.at].track = std::move(*step.unchanged);
            } else if (!file.unreadable.empty()) {
                out[file.at].failure = file.unreadable;
            } else {
                std::set<std::string> its_albums;
                out[file.at].track = write_read_file(conn, step, file.read, library_id, &its_albums);
                regrouped.insert(its_albums.begin(), its_albums.end());
            }
            one.release();
        } catch (const std::exception& e) {
            out[file.at].track.reset();
            out[file.at].failure = e.what();
            // A failure SQLite answered by rolling the whole transaction
            // back took the group's earlier files with it.
            if (!db::in_transaction(conn)) {
                fail_all(e.what());
                return;
            }
        }
    }
    if (!regrouped.empty()) {
        try {
            db::Savepoint tidying(conn, "indexed_files_tidy");
            tidy_regrouped_albums(conn, library_id, std::vector<std::string>(regrouped.begin(), regrouped.end()));
            tidying.release();
        } catch (const std::exception& e) {
            LOG_WARN(kLogTarget, "⚠️ Albums et artistes non recomptés après l'ajout des fichiers : {}", e.what());
            if (!db::in_transaction(conn)) {
                fail_all(e.what());
                return;
            }
        }
    }
    commit_group(upkeep, *writing, fail_all);
}

}  // namespace

std::vector<IndexedPath> index_paths(const std::vector<std::string>& paths,
                                     const std::optional<std::string>& library_dir_id, const IndexContext& context,
                                     std::int64_t library_id) {
    std::vector<IndexedPath> out(paths.size());
    std::optional<db::PooledConnection> conn;
    try {
        conn.emplace(context.pool->acquire());
    } catch (const db::DatabaseError& e) {
        for (auto& answer : out) answer.failure = std::string("Connexion à la base de données impossible : ") + e.what();
        return out;
    }
    core::audio_metadata::FolderCoverMemo covers;
    std::vector<PendingFile> group;
    std::size_t picture_bytes = 0;
    const auto write_pending = [&] {
        if (!group.empty()) write_group(**conn, group, library_dir_id, library_id, out);
        group.clear();
        picture_bytes = 0;
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        try {
            PendingFile file{i, {file_facts(paths[i]), {}, {}}, {}};
            if (auto unchanged = unchanged_track(**conn, file.read.facts, library_id)) {
                out[i].track = std::move(*unchanged);
                continue;
            }
            try {
                read_for_index(file.read, context, &covers);
            } catch (const IndexError& e) {
                file.unreadable = e.what();
            }
            for (const auto& image : file.read.probe.tags.attached_images) picture_bytes += image.data.size();
            group.push_back(std::move(file));
        } catch (const std::exception& e) {
            out[i].failure = e.what();
        }
        if (group.size() >= kMostFilesInAGroup || picture_bytes >= kMostPictureBytesInAGroup) write_pending();
    }
    write_pending();
    return out;
}

std::optional<entity::LibraryFile> get_library_file(helper::database::Pool& pool, std::string_view path) {
    auto conn = pool.acquire();
    return catalogue_repo::get_library_file(*conn, path);
}

}  // namespace tavrelo::service::library
