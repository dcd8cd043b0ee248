#pragma once
// Hands a library list's job to the background refresher, which makes the
// list again once the catalogue's shape changes: the same job, so the kept
// answer is the one the command would make.

#include <cstddef>
#include <string>

#include "app/app_state.hpp"
#include "commands/command.hpp"
#include "service/library/kept_list_refresher.hpp"

namespace tavrelo::commands {

// `job` is copied and must capture nothing shorter-lived than the pool.
template <class F>
void remember_kept_list(const CommandContext& ctx, const std::string& key, const F& job) {
    if (ctx.state && ctx.state->kept_lists) ctx.state->kept_lists->remember(key, [job] { (void)job(); });
}

// As remember_kept_list, for one of a family of which only the `bound`
// asked for last are made again.
template <class F>
void remember_latest_kept_list(const CommandContext& ctx, const std::string& family, std::size_t bound,
                               const std::string& key, const F& job) {
    if (ctx.state && ctx.state->kept_lists)
        ctx.state->kept_lists->remember_latest(family, bound, key, [job] { (void)job(); });
}

}  // namespace tavrelo::commands
