#pragma once
// Offline copies of media-server tracks: the marks the user sets and the
// background worker that downloads them, one at a time, into
// `servers-offline`, where they play even when their server is off.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "entity/device.hpp"

namespace tavrelo {
class AppHandle;
}
namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::external_server {

// Marks the `remote://` paths among `paths` (others are skipped); answers
// the number of rows added. Throws the database error.
std::int64_t add_offline_tracks(helper::database::Pool& pool, const std::vector<std::string>& paths);
// Drops the marks and deletes their copies; a file outside `servers-offline`
// is never deleted. Throws the database error.
void remove_offline_tracks(helper::database::Pool& pool, const std::vector<std::string>& paths);
// Every mark, oldest first.
std::vector<entity::OfflineTrackStatus> list_offline_tracks(helper::database::Pool& pool);
// Forgets why the pending copies of `paths` failed, a refusal included, so
// that the worker tries them again; answers how many had failed. Throws the
// database error.
std::int64_t retry_offline_tracks(helper::database::Pool& pool, const std::vector<std::string>& paths);

// Whether a copy's failure text is the server refusing the file for good
// (401, 403, 404, 410): asking again without a change would only be refused
// again.
bool is_permanent_refusal(std::string_view failure);

// The longest wait for one copy's download (tests shorten it).
struct OfflineWorkerLimits {
    std::chrono::milliseconds download_limit = std::chrono::seconds(3600);
};
OfflineWorkerLimits& offline_worker_limits();

// True while a run exists or is being started.
extern std::atomic<bool> offline_worker_running;

// Starts a run of the worker unless one is under way; returns at once.
// `app` may be null (then the process's handle, if any, gets the events).
void ensure_offline_worker(AppHandle* app, std::shared_ptr<helper::database::Pool> pool);

// Deletes the files of the server's `servers-offline` folder that no row
// names any more (tracks the server dropped, rows removed by other means),
// sparing downloads in progress. Links are removed, never followed.
// Blocking. Answers how many went.
std::size_t remove_orphan_offline_copies(helper::database::Pool& pool, std::int64_t server_id);

// Ends the run under way at the process's exit: the copy in progress is
// cancelled and no other starts; the tracks stay pending, so the next run
// of the program copies them. No new run starts after it.
void stop_offline_worker() noexcept;

// One run: copies pending tracks in the order they were marked until none
// is left that this run has not tried, until a server is unreachable, or
// until stop_offline_worker.
boost::asio::awaitable<void> run_offline_worker(AppHandle* app, std::shared_ptr<helper::database::Pool> pool);

struct OfflineCopy {
    std::string file;
    std::uint64_t size = 0;
};
// The copy of one track: its file and length, or the failure text.
// Blocking (it waits for the whole download).
std::variant<OfflineCopy, std::string> make_offline_copy(helper::database::Pool& pool, const std::string& path);

}  // namespace tavrelo::service::external_server
