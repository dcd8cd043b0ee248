#pragma once
// The export file (settings, profiles, playlists and liked tracks of an
// installation) and the records of an import.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/record/record.hpp"

namespace boost::json {
class value;
}

namespace tavrelo::entity {

// One track, identified by path and described well enough to be found
// again by its tags.
struct ExportTrackRef {
    std::string path;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<double> duration;
};
BOOST_DESCRIBE_STRUCT(ExportTrackRef, (), (path, title, artist, album, duration))
TAVRELO_RECORD(ExportTrackRef, .forms = kRow | kJsonIn | kJsonOut)

// One playlist of a profile. `rules` is the stored rule tree's JSON text of
// a smart playlist and absent for any other, so it marks a smart playlist.
// Files of older writers may leave out `is_mix` and `pinned`: a playlist
// was pinned unless unpinned, so an absent `pinned` reads as true.
struct ExportPlaylist {
    std::string name;
    std::optional<std::string> description;
    std::string color;
    std::string icon;
    std::int64_t position = 0;
    std::vector<ExportTrackRef> tracks;
    std::optional<std::string> rules;
    bool is_mix = false;
    bool pinned = true;
};
BOOST_DESCRIBE_STRUCT(ExportPlaylist, (), (name, description, color, icon, position, tracks, rules, is_mix, pinned))
TAVRELO_RECORD(ExportPlaylist, .forms = kRow | kJsonIn | kJsonOut, .not_columns = "tracks",
               .defaulted = "is_mix pinned")

// One profile with its playlists and liked tracks; `role` is the stored text.
struct ExportProfil {
    std::string name;
    std::string color;
    std::optional<std::string> avatar;
    std::optional<std::string> bio;
    std::string role;
    std::vector<ExportPlaylist> playlists;
    std::vector<ExportTrackRef> liked;
};
BOOST_DESCRIBE_STRUCT(ExportProfil, (), (name, color, avatar, bio, role, playlists, liked))
TAVRELO_RECORD(ExportProfil, .forms = kRow | kJsonIn | kJsonOut, .not_columns = "playlists liked")

inline constexpr std::string_view kExportFormat = "tavrelo-export";
inline constexpr std::uint32_t kExportVersion = 1;

// The outer record of the export file, written with to_json_pretty_text.
struct ExportBundle {
    std::string format{kExportFormat};
    std::uint32_t version = kExportVersion;
    std::string app_version;
    std::string exported_at;
    std::map<std::string, std::string> settings;
    std::vector<ExportProfil> profils;
};
BOOST_DESCRIBE_STRUCT(ExportBundle, (), (format, version, app_version, exported_at, settings, profils))
TAVRELO_RECORD(ExportBundle, .forms = kJsonIn | kJsonOut)

// What an import (or its preview) brings in. Once the object is given all
// four keys are required; no object at all means read_import_options'
// defaults.
struct ImportOptions {
    bool settings = true;
    bool playlists = true;
    bool liked = true;
    bool replace_existing = false;
};
BOOST_DESCRIBE_STRUCT(ImportOptions, (), (settings, playlists, liked, replace_existing))
TAVRELO_RECORD(ImportOptions, .forms = kJsonIn)

// The `options` argument: missing (nullptr) or null gives settings,
// playlists and liked tracks, without replacing existing playlists.
// Throws RecordError for an object or array that does not read.
ImportOptions read_import_options(const boost::json::value* options);

// What an import did, or what its preview would do.
struct ImportSummary {
    std::string app_version;
    std::string exported_at;
    std::uint64_t settings = 0;
    std::uint64_t settings_skipped = 0;
    std::uint64_t profils_created = 0;
    std::uint64_t playlists_created = 0;
    std::uint64_t playlists_replaced = 0;
    std::uint64_t playlists_skipped = 0;
    std::uint64_t tracks_matched_by_path = 0;
    std::uint64_t tracks_matched_by_tags = 0;
    std::uint64_t tracks_missing = 0;
    std::uint64_t liked = 0;
    std::vector<std::string> missing_samples;
};
BOOST_DESCRIBE_STRUCT(ImportSummary, (),
                      (app_version, exported_at, settings, settings_skipped, profils_created, playlists_created,
                       playlists_replaced, playlists_skipped, tracks_matched_by_path, tracks_matched_by_tags,
                       tracks_missing, liked, missing_samples))
TAVRELO_RECORD(ImportSummary)

}  // namespace tavrelo::entity
