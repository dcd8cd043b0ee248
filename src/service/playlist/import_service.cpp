/*
 * Turns the text of an export file into a checked bundle, then merges that bundle into the local
 * database or only counts what the merge would do. A run first indexes the local catalogue by path
 * and by tags, then handles settings, and then each profile with its playlists and likes. Preview
 * and import share the same code and differ at the points that test the dry-run flag, so their
 * counters come from the same decisions. The key functions must serve both the index and the
 * look-ups, because a match needs both sides folded alike.
 */
#include "service/playlist/import_service.hpp"

#include <boost/json/value.hpp>

#include <exception>
#include <unordered_map>
#include <vector>

#include "core/remote/remote_path.hpp"
#include "entity/record/record.hpp"
#include "entity/record/json_parse.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/unicode.hpp"
#include "repository/library/library_cache_repository.hpp"
#include "repository/playlist/bundle_repository.hpp"
#include "repository/playlist/playlist_repository.hpp"
#include "repository/profil_repository.hpp"
#include "repository/queue/queue_state_repository.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::service::playlist {

namespace db = helper::database;
namespace rec = entity::record;
namespace bundle_repo = repository::playlist;

namespace {

// Caps the sample list only: with 20 missing tracks the counter reaches 20 while the list keeps
// the first 8 paths.
constexpr std::size_t kMissingSamples = 8;
// Keeps neighbouring fields apart, so that title "ab" with artist "c" and title "a" with artist
// "bc" give different keys.
constexpr char kTagKeySeparator = '\x1f';

// The two look-up maps of one run: catalogue paths and tag keys to track ids.
struct TrackIndex {
    std::unordered_map<std::string, std::string> by_path;
    std::unordered_map<std::string, std::string> by_tags;
};

TrackIndex build_track_index(db::Pool& pool) {
    // The keys first, so that both maps are sized once; the catalogue's
    // rows are never held whole.
    struct Keys {
        std::string id;
        std::string path;
        std::optional<std::string> tags;
    };
    std::vector<Keys> keys;
    bundle_repo::for_each_track_key(pool, [&keys](const bundle_repo::TrackKeyRow& row) {
        keys.push_back({row.id, path_key(row.path), track_tag_key(row.title, row.artist, row.album)});
    });
    TrackIndex index;
    index.by_path.reserve(keys.size());
    index.by_tags.reserve(keys.size());
    for (Keys& k : keys) {
        // The last row of a path wins, the first of a tag key.
        if (k.tags) index.by_tags.try_emplace(std::move(*k.tags), k.id);
        // Moves the id out of k, so it has to come after the tag insert, which still copies it.
        index.by_path.insert_or_assign(std::move(k.path), std::move(k.id));
    }
    return index;
}

// The match is exact, so "Admin" becomes "user". The result views either a literal or the
// argument, whose text must outlive it.
std::string_view stored_role(std::string_view role) {
    return role == "admin" || role == "guest" ? role : std::string_view("user");
}

// One object serves one run: the summary is moved out at the end, and the pool and options are
// held by reference, so both must outlive it.
class ImportRun {
public:
    ImportRun(db::Pool& pool, const entity::ImportOptions& options, bool dry_run)
        : pool_(pool), options_(options), dry_run_(dry_run) {}

    // The index is built before any playlist is handled, since resolve() reads nothing else. An id
    // without a value means a profile that a preview would create; playlist() and liked() both
    // accept that.
    entity::ImportSummary run(const entity::ExportBundle& bundle) {
        index_ = build_track_index(pool_);
        summary_.app_version = bundle.app_version;
        summary_.exported_at = bundle.exported_at;
        if (options_.settings) settings(bundle);
        for (const entity::ExportProfil& profil : bundle.profils) {
            const std::optional<std::int64_t> id = profile(profil);
            if (options_.playlists)
                for (const entity::ExportPlaylist& p : profil.playlists) playlist(id, p);
            if (options_.liked) liked(id, profil.liked);
        }
        return std::move(summary_);
    }

private:
    void settings(const entity::ExportBundle& bundle) {
        for (const auto& [key, value] : bundle.settings) {
            // The DLNA server's identity belongs to this installation.
            if (key == "dlna_uuid") {
                ++summary_.settings_skipped;
                continue;
            }
            if (!dry_run_) repository::upsert_setting(pool_, key, value);
            ++summary_.settings;
        }
    }

    // A profile found by name is used as it stands: its role and other fields are not updated from
    // the file. Without a match, a real run returns the new id and a preview returns none.
    std::optional<std::int64_t> profile(const entity::ExportProfil& profil) {
        // Names are unique per installation, trimmed and in any case: a
        // profile of the file that differs only so joins the one here.
        if (auto id = repository::find_profil_id_named(pool_, profil.name)) return id;
        ++summary_.profils_created;
        if (dry_run_) return std::nullopt;
        auto conn = pool_.acquire();
        // The profile and its queue state go in as one transaction, so that a failure between the
        // two does not leave a profile without its queue state.
        return conn->transaction([&](db::Connection& tx) {
            const std::int64_t id = bundle_repo::insert_imported_profil(tx, profil, stored_role(profil.role));
            repository::queue::create_queue_state(tx, id);
            return id;
        });
    }

    // Each call raises exactly one of three counters: matched by path, matched by tags, or
    // missing. The path is tried first as the more precise key; tags catch a file that was moved
    // or renamed. A track referenced by two playlists is looked up and counted twice.
    std::optional<std::string> resolve(const entity::ExportTrackRef& ref) {
        if (auto it = index_.by_path.find(path_key(ref.path)); it != index_.by_path.end()) {
            ++summary_.tracks_matched_by_path;
            return it->second;
        }
        if (auto key = track_tag_key(ref.title, ref.artist, ref.album)) {
            if (auto it = index_.by_tags.find(*key); it != index_.by_tags.end()) {
                ++summary_.tracks_matched_by_tags;
                return it->second;
            }
        }
        ++summary_.tracks_missing;
        if (summary_.missing_samples.size() < kMissingSamples) summary_.missing_samples.push_back(ref.path);
        return std::nullopt;
    }

    // An existing playlist of the same name is kept unless replacing was asked for. That test
    // comes before the tracks are resolved, so a skipped playlist adds nothing to the matched and
    // missing counters. Tracks that are not found are left out, and the others keep the file's
    // order.
    void playlist(std::optional<std::int64_t> profil_id, const entity::ExportPlaylist& p) {
        std::optional<std::int64_t> found;
        if (profil_id) found = bundle_repo::find_playlist_named(pool_, *profil_id, p.name);
        if (found && !options_.replace_existing) {
            ++summary_.playlists_skipped;
            return;
        }
        std::vector<std::string> tracks;
        tracks.reserve(p.tracks.size());
        for (const entity::ExportTrackRef& ref : p.tracks)
            if (auto id = resolve(ref)) tracks.push_back(std::move(*id));
        ++(found ? summary_.playlists_replaced : summary_.playlists_created);
        // The preview ends here, with its counters complete. Below this line profil_id has a
        // value, because profile() returns none only in a preview.
        if (dry_run_) return;

        std::int64_t id = 0;
        if (found) {
            id = *found;
        } else {
            repository::playlist::NewPlaylist row;
            row.profil_id = *profil_id;
            row.name = p.name;
            row.description = p.description;
            row.color = p.color;
            row.icon = p.icon;
            row.position = p.position;
            id = repository::playlist::insert_playlist(pool_, row).id;
        }
        // The old items go only with the new ones in: a failure leaves the
        // playlist as it was.
        auto conn = pool_.acquire();
        bundle_repo::replace_imported_playlist(*conn, id, p, tracks);
    }

    // Likes do not go through resolve(): the path is stored as the file has it, with a catalogue
    // id when that path is known here, so a like of an absent track is still imported. The counter
    // takes every reference handed over, and matched and missing stay untouched.
    void liked(std::optional<std::int64_t> profil_id, const std::vector<entity::ExportTrackRef>& refs) {
        if (dry_run_) {
            summary_.liked += refs.size();
            return;
        }
        for (const entity::ExportTrackRef& ref : refs) {
            ++summary_.liked;
            const std::optional<std::int64_t> cache_id = repository::library::get_cache_id_by_path(pool_, ref.path);
            bundle_repo::insert_imported_like(pool_, *profil_id, ref.path, cache_id,
                                              core::remote::source_id_of_path(ref.path));
        }
    }

    db::Pool& pool_;
    const entity::ImportOptions& options_;
    const bool dry_run_;
    TrackIndex index_;
    entity::ImportSummary summary_;
};

}  // namespace

entity::ExportBundle parse_export_bundle(std::string_view text) {
    entity::ExportBundle bundle;
    {
        // The tree lives only in this block, so its memory is released before the format and
        // version are checked.
        boost::json::value tree;
        try {
            tree = rec::parse_json_args(text);
        } catch (const rec::RecordError& e) {
            throw ExportFileError(std::string("Fichier illisible : ") + e.what() + rec::json_syntax_position(text));
        }
        // Valid JSON can still have the wrong shape. Such a fault is located by its path in the
        // tree, where a syntax fault above is located from the text alone.
        try {
            bundle = rec::from_json<entity::ExportBundle>(tree);
        } catch (const rec::RecordError& e) {
            throw ExportFileError(std::string("Fichier illisible : ") + e.what() +
                                  rec::json_value_position(text, rec::last_fault_path()));
        }
    }
    // The format comes first, because a version number means something only within this format.
    // With the highest version at 1, a file marked 2 is refused and one marked 1 is read.
    if (bundle.format != entity::kExportFormat)
        throw ExportFileError("Ce fichier n'est pas un export Tavrelo (nature « " + bundle.format + " »).");
    if (bundle.version > kHighestExportVersion)
        throw ExportFileError("Fichier écrit par une version plus récente (format " + std::to_string(bundle.version) +
                              " contre " + std::to_string(kHighestExportVersion) +
                              "). Mets l'application à jour avant de l'importer.");
    return bundle;
}

// Replacing byte by byte is sound in UTF-8, where a backslash byte never occurs inside a longer
// character. "D:\Music\A.mp3" and "d:/music/a.mp3" both give "d:/music/a.mp3".
std::string path_key(std::string_view path) {
    std::string slashed(path);
    for (char& c : slashed)
        if (c == '\\') c = '/';
    return helper::string::to_lower_full(slashed);
}

// Both separators are written even when a field is absent, so the fields keep their places: "
// Intro " with no artist and album "X" gives "intro", two separators, "x". An absent artist and a
// blank one give the same key.
std::optional<std::string> track_tag_key(const std::optional<std::string>& title,
                                         const std::optional<std::string>& artist,
                                         const std::optional<std::string>& album) {
    if (!title) return std::nullopt;
    std::string key = helper::string::to_lower_full(helper::string::trim_white_space(*title));
    if (key.empty()) return std::nullopt;
    auto part = [&key](const std::optional<std::string>& text) {
        key += kTagKeySeparator;
        if (text) key += helper::string::to_lower_full(helper::string::trim_white_space(*text));
    };
    part(artist);
    part(album);
    return key;
}

entity::ImportSummary import_bundle(db::Pool& pool, const entity::ExportBundle& bundle,
                                    const entity::ImportOptions& options, bool dry_run) {
    return ImportRun(pool, options, dry_run).run(bundle);
}

}  // namespace tavrelo::service::playlist
