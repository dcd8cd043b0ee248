#pragma once
// The process-wide flag pairs of the background jobs, one pair per kind of
// job: a job claims its pair before it starts, so that two jobs of one kind
// never run at once, and reads the pair's cancel request between its units
// of work.

#include <string_view>

#include "helper/task/sleep.hpp"

namespace tavrelo::helper::task {

// The pair of the folder imports, library and folder rescans, root
// relocations and media-server synchronisations ("import" and "rescan").
BackgroundTaskFlags& import_task_flags() noexcept;
BackgroundTaskFlags& album_covers_task_flags() noexcept;
BackgroundTaskFlags& artist_images_task_flags() noexcept;

// The pair a task id names, compared byte for byte: "import" and "rescan"
// name the same pair; "album-covers" and "artist-images" their own. Null
// for any other text.
BackgroundTaskFlags* background_task_flags(std::string_view task_id) noexcept;

// Asks the running job of the pair to stop: sets its cancel request when it
// runs, and answers whether it did. A request while nothing runs is dropped.
bool request_cancel(std::string_view task_id) noexcept;

// Holds a pair's running flag for one job. Claiming fails when a job of the
// kind already runs; a claim clears the cancel request, and the running
// flag is cleared again when the claim is dropped, on every way out.
class TaskClaim {
public:
    // Null when the pair was already running.
    static TaskClaim try_claim(BackgroundTaskFlags& flags) noexcept;
    TaskClaim(TaskClaim&& other) noexcept : flags_(other.flags_) { other.flags_ = nullptr; }
    TaskClaim& operator=(TaskClaim&&) = delete;
    TaskClaim(const TaskClaim&) = delete;
    ~TaskClaim();
    explicit operator bool() const noexcept { return flags_ != nullptr; }

private:
    explicit TaskClaim(BackgroundTaskFlags* flags) noexcept : flags_(flags) {}
    BackgroundTaskFlags* flags_;
};

}  // namespace tavrelo::helper::task
