/*
 * Asks a running batch to stop by raising the shared flag registered under its job id; it doesn't
 * wait for the batch to end.
 */
#include "commands/tags/batch_command.hpp"

#include <mutex>

#include "helper/log/log.hpp"

namespace tavrelo::commands::tags {

namespace {
constexpr std::string_view kTarget = "tavrelo_lib::commands::tags::batch_command";
}

Json cancel_batch(CommandContext& ctx, JobIdArgs args) {
    const std::string job_id = args.job_id;
    if (!ctx.state->batch_cancel_flags) return false;
    auto& map = *ctx.state->batch_cancel_flags;
    // Copying the shared pointer under the lock keeps the flag alive even if its entry leaves the
    // map before the store below.
    std::shared_ptr<std::atomic<bool>> flag;
    {
        std::lock_guard lock(map.mutex);
        if (const auto it = map.flags.find(job_id); it != map.flags.end()) flag = it->second;
    }
    if (!flag) return false;
    flag->store(true, std::memory_order_release);
    LOG_INFO(kTarget, "🛑 Annulation demandée pour le lot {}", job_id);
    return true;
}

}  // namespace tavrelo::commands::tags
