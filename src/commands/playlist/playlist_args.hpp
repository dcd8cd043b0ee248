/*
 * Holds the plain records that the arguments of the playlist commands are read into, described
 * member by member with Boost.Describe. A member absent from its `BOOST_DESCRIBE_STRUCT` line is
 * invisible to that description, so a new field has to be added in both places, and the macro has
 * to stay in the struct's own namespace. `std::optional` marks what a request may leave out, and
 * `RulesArg` brings its own reader.
 */
#pragma once
// The argument records of these commands (see commands/typed_args.hpp).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "entity/export.hpp"
#include "entity/smart_rules.hpp"

#include "entity/playlist_payload.hpp"
#include "commands/common_args.hpp"

namespace tavrelo::commands::playlist {

using commands::ProfilIdSourceIdArgs;
using commands::PathArgs;

struct PathProfilIdArgs {
    std::string path;
    std::int64_t profil_id = 0;
};
BOOST_DESCRIBE_STRUCT(PathProfilIdArgs, (), (path, profil_id))

struct CreatePlaylistArgs {
    // Its `server_id` decides: when set, the playlist is first made on that server and `source_id`
    // is not looked at.
    entity::CreatePlaylistPayload payload;
};
BOOST_DESCRIBE_STRUCT(CreatePlaylistArgs, (), (payload))

struct UpdatePlaylistArgs {
    entity::UpdatePlaylistPayload payload;
};
BOOST_DESCRIBE_STRUCT(UpdatePlaylistArgs, (), (payload))

struct PlaylistIdPinnedArgs {
    std::int64_t playlist_id = 0;
    bool pinned = false;
};
BOOST_DESCRIBE_STRUCT(PlaylistIdPinnedArgs, (), (playlist_id, pinned))

struct PlaylistIdArgs {
    std::int64_t playlist_id = 0;
};
BOOST_DESCRIBE_STRUCT(PlaylistIdArgs, (), (playlist_id))

struct AddTrackToPlaylistArgs {
    std::int64_t playlist_id = 0;
    // Enough on its own: when both are given, `path` is not looked at. With neither, the command
    // is refused.
    std::optional<std::string> library_track_id;
    std::optional<std::string> path;
};
BOOST_DESCRIBE_STRUCT(AddTrackToPlaylistArgs, (), (playlist_id, library_track_id, path))

struct PlaylistItemIdArgs {
    // Names the entry in the list, not the track; its playlist is found from it.
    std::int64_t playlist_item_id = 0;
};
BOOST_DESCRIBE_STRUCT(PlaylistItemIdArgs, (), (playlist_item_id))

struct PlaylistIdDestArgs {
    std::int64_t playlist_id = 0;
    // The file to write; an existing one is replaced.
    std::string dest;
};
BOOST_DESCRIBE_STRUCT(PlaylistIdDestArgs, (), (playlist_id, dest))

struct PlaylistImportM3uArgs {
    std::int64_t profil_id = 0;
    std::vector<std::string> paths;
};
BOOST_DESCRIBE_STRUCT(PlaylistImportM3uArgs, (), (profil_id, paths))

struct GetTracksViewByPathsArgs {
    std::vector<std::string> paths;
};
BOOST_DESCRIBE_STRUCT(GetTracksViewByPathsArgs, (), (paths))

// A profile's playlists in their new order.
struct ProfilIdIdsArgs {
    std::int64_t profil_id = 0;
    // The index is the position: 7, 3, 9 puts playlist 7 at 0, playlist 3 at 1 and playlist 9 at
    // 2.
    std::vector<std::int64_t> ids;
};
BOOST_DESCRIBE_STRUCT(ProfilIdIdsArgs, (), (profil_id, ids))

struct ImportArgs {
    std::string path;
    std::optional<entity::ImportOptions> options;
};
BOOST_DESCRIBE_STRUCT(ImportArgs, (), (path, options))

struct PlaylistTracksViewArgs {
    std::int64_t playlist_id = 0;
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;
};
BOOST_DESCRIBE_STRUCT(PlaylistTracksViewArgs, (), (playlist_id, offset, limit))

// A smart playlist's rules, refused with the rule reader's own text.
struct RulesArg {
    entity::SmartRules rules;
    static constexpr std::string_view kPageType = "unknown";
    static RulesArg read_argument(const CommandArgs& in, std::string_view key);
};

struct CreateSmartPlaylistArgs {
    std::int64_t profil_id = 0;
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> icon;
    RulesArg rules;
    std::optional<bool> is_mix;
    std::optional<std::int64_t> source_id;
};
BOOST_DESCRIBE_STRUCT(CreateSmartPlaylistArgs, (), (profil_id, name, color, icon, rules, is_mix, source_id))

struct UpdateSmartPlaylistArgs {
    std::int64_t playlist_id = 0;
    std::optional<std::string> name;
    std::optional<std::string> color;
    std::optional<std::string> icon;
    // Not optional, unlike the name, colour and icon, so an update that only renames carries the
    // rules too.
    RulesArg rules;
};
BOOST_DESCRIBE_STRUCT(UpdateSmartPlaylistArgs, (), (playlist_id, name, color, icon, rules))

struct RulesSourceIdArgs {
    RulesArg rules;
    std::optional<std::int64_t> source_id;
};
BOOST_DESCRIBE_STRUCT(RulesSourceIdArgs, (), (rules, source_id))

}  // namespace tavrelo::commands::playlist
