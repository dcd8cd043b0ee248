#pragma once
// The SQL of one synchronisation pass of a media-server library: what the
// pass reads of its library, the remote file rows it compares with the
// server's listing, and the favourites and stars it mirrors. Runs on the
// caller's pool or connection (the favourites inside the caller's
// transaction); blocking; errors are DatabaseError.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::server {

// What a pass needs of its library: name, server and remote folder, without
// the live totals the library's record computes.
struct SyncLibrary {
    std::string name;
    std::optional<std::int64_t> server_id;
    std::optional<std::string> folder;
};

// Throws DatabaseError, also when no library has that id.
SyncLibrary read_sync_library(helper::database::Pool& pool, std::int64_t library_id);

// How many file rows the library holds.
std::int64_t count_library_files(helper::database::Pool& pool, std::int64_t library_id);

struct RemoteFileRow {
    std::string id;
    std::string path;
};

// The library's file rows whose path starts with `scheme` (bound, never
// spliced into the text).
std::vector<RemoteFileRow> list_library_files_under(helper::database::Connection& db, std::int64_t library_id,
                                                    std::string_view scheme);

// The paths profile `profil_id` likes in the half-open range [low, high).
std::unordered_set<std::string> list_liked_paths_between(helper::database::Connection& db, std::int64_t profil_id,
                                                         std::string_view low, std::string_view high);

// Each rated track whose file path lies in [low, high): its path, its
// rating rounded to whole stars, and how many tracks that path holds in
// all. Led by the partial index of rated tracks, so a server without
// ratings costs one index probe.
void for_each_rated_track_between(
    helper::database::Connection& db, std::string_view low, std::string_view high,
    const std::function<void(const std::string& path, std::int64_t stars, std::int64_t tracks)>& row);

// Likes `path` for the profile on behalf of server `source_id`; answers
// the rows written (0 when it was already liked).
std::int64_t like_server_path(helper::database::Connection& db, std::string_view path, std::int64_t profil_id,
                              std::int64_t source_id);

// Answers the rows removed.
std::int64_t unlike_server_path(helper::database::Connection& db, std::string_view path, std::int64_t profil_id);

// Sets the rating of every track of `path` whose whole stars differ from
// `stars` (none when `stars` is 0); answers the tracks changed.
std::int64_t set_path_stars(helper::database::Connection& db, std::string_view path, std::int64_t stars);

}  // namespace tavrelo::repository::server
