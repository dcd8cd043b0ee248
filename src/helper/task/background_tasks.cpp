/*
 * Keeps one flag pair per kind of job and looks it up by task id; a claim sets `running`, a cancel
 * request counts only while that is set, and the claim's end clears it.
 */
#include "helper/task/background_tasks.hpp"

namespace tavrelo::helper::task {

namespace {
BackgroundTaskFlags g_import;
BackgroundTaskFlags g_album_covers;
BackgroundTaskFlags g_artist_images;
}  // namespace

BackgroundTaskFlags& import_task_flags() noexcept { return g_import; }
BackgroundTaskFlags& album_covers_task_flags() noexcept { return g_album_covers; }
BackgroundTaskFlags& artist_images_task_flags() noexcept { return g_artist_images; }

BackgroundTaskFlags* background_task_flags(std::string_view task_id) noexcept {
    if (task_id == "import" || task_id == "rescan") return &g_import;
    if (task_id == "album-covers") return &g_album_covers;
    if (task_id == "artist-images") return &g_artist_images;
    return nullptr;
}

bool request_cancel(std::string_view task_id) noexcept {
    BackgroundTaskFlags* flags = background_task_flags(task_id);
    if (flags == nullptr || !flags->running.load()) return false;
    flags->cancel_requested.exchange(true);
    return true;
}

TaskClaim TaskClaim::try_claim(BackgroundTaskFlags& flags) noexcept {
    // Tests and sets in one step, so of two claims at once only one sees false; the loser holds
    // null and clears nothing when dropped.
    if (flags.running.exchange(true)) return TaskClaim(nullptr);
    // Comes after the win, so a failed claim cannot wipe the running job's cancel request.
    flags.cancel_requested.exchange(false);
    return TaskClaim(&flags);
}

TaskClaim::~TaskClaim() {
    if (flags_ != nullptr) flags_->running.exchange(false);
}

}  // namespace tavrelo::helper::task
