#pragma once
// The batch runner of the tag jobs: the file list in small groups of
// concurrent per-file tasks, one progress event per file in list order, and
// a stop between groups when the job's cancel flag is set.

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

// Runs `step` over `paths`, `concurrency` files at a time (0 counts as 1);
// the tasks of a group all start before the first is awaited, and the next
// group starts when all have ended. Emits "batch-progress" through `app`
// (when not null) after every file. Answers the record for "batch-done".
boost::asio::awaitable<entity::BatchDoneEvent> run_batch(const AppHandle* app, std::string job_id,
                                                         std::vector<std::string> paths, std::size_t concurrency,
                                                         std::shared_ptr<std::atomic<bool>> cancel, BatchStep step);

}  // namespace tavrelo::commands::tags
