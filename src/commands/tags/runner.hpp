#pragma once
// The batch runner of the tag jobs: the file list through a small window of
// concurrent per-file tasks, one progress event per file in list order, and
// no new file started once the job's cancel flag is set.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "entity/batch_event.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::commands::tags {

// The work for one file: nothing on success, else the French message.
using BatchStep = std::function<boost::asio::awaitable<std::optional<std::string>>(std::string)>;

inline constexpr std::string_view kTaskInterrupted = "tâche interrompue : ";

// Runs `step` over `paths`, up to `concurrency` files at a time (0 counts
// as 1): the next file starts as soon as the oldest one running has ended
// and been reported. Once `cancel` is set no file starts; those running end
// and are reported. Emits "batch-progress" through `app` (when not null)
// after every file, in list order. Answers the record for "batch-done".
boost::asio::awaitable<entity::BatchDoneEvent> run_batch(const AppHandle* app, std::string job_id,
                                                         std::vector<std::string> paths, std::size_t concurrency,
                                                         std::shared_ptr<std::atomic<bool>> cancel, BatchStep step);

}  // namespace tavrelo::commands::tags
