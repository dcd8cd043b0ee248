#pragma once
// The statements of the `offline_tracks` table: the media-server tracks the
// user keeps offline, pending until their copy is recorded. Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/device.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository {

// The recorded copy's file of `path`, if its copy is done.
std::optional<std::string> find_offline_copy_file(helper::database::Pool& pool, const std::string& path);

// 1 when the row was added, 0 when the path was already kept.
std::int64_t insert_offline_track(helper::database::Pool& pool, const std::string& path, std::int64_t server_id);
// Deletes the row; answers whether one was deleted and its copy's file.
struct DeletedOfflineTrack {
    bool deleted = false;
    std::optional<std::string> file;
};
DeletedOfflineTrack delete_offline_track(helper::database::Pool& pool, const std::string& path);
// Every row, oldest added first.
std::vector<entity::OfflineTrackStatus> list_offline_tracks(helper::database::Pool& pool);
// The paths still without a copy and not refused for good, oldest added
// first.
std::vector<std::string> pending_offline_paths(helper::database::Pool& pool);
// The files of the server's offline copies, as stored.
std::vector<std::string> offline_copy_files(helper::database::Pool& pool, std::int64_t server_id);
// Records the copy; any failure recorded before goes.
void set_offline_copy(helper::database::Pool& pool, const std::string& path, const std::string& file,
                      std::int64_t size);
// Records why the pending copy of `path` failed; `refused` keeps it out of
// the queue until clear_offline_failure.
void set_offline_failure(helper::database::Pool& pool, const std::string& path, const std::string& failure,
                         bool refused);
// Forgets the failure of a pending copy; 1 when there was one.
std::int64_t clear_offline_failure(helper::database::Pool& pool, const std::string& path);

}  // namespace tavrelo::repository
