#pragma once
// The lyrics panel's commands. A look-up answers the cached row, else the
// first of: a same-named .lrc beside the file, the track's media server,
// LRCLIB; what it finds is cached with its source, and a look-up that finds
// nothing leaves a negative row so that LRCLIB is asked once per track.

#include <optional>
#include <string>

#include "commands/command.hpp"
#include "commands/tags/tag_args.hpp"
#include "entity/online.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::commands::tags {

// `path`: the cached or found lyrics, or null.
boost::asio::awaitable<Json> get_lyrics(CommandContext& ctx, PathArgs args);
// `path`: forgets the cached row and looks again.
boost::asio::awaitable<Json> refresh_lyrics(CommandContext& ctx, PathArgs args);

// The whole look-up, blocking; throws CommandError with the panel's texts.
std::optional<entity::Lyrics> look_up_lyrics(helper::database::Pool& pool, const std::string& path, bool refresh);

// The plain (index 0) or synchronised (index 1) text of the .lrc beside
// `track_path`; none when it is missing, a folder, unreadable, not UTF-8 or
// blank.
struct SidecarLyrics {
    std::optional<std::string> plain;
    std::optional<std::string> synced;
};
std::optional<SidecarLyrics> read_sidecar_lyrics(const std::string& track_path);
std::string sidecar_path(const std::string& track_path);

}  // namespace tavrelo::commands::tags
