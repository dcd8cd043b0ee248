/*
 * Answers questions about artist names that may need splitting, and changes the rules for them.
 * The flag and the doubt test are answered directly; the other commands build a job that owns its
 * arguments and a copy of the pool handle, and wait for it through `run_or_fail`.
 * `artist_check_start` is the exception: it posts its job and does not wait.
 * `ARTIST_CHECK_RUNNING` is the state shared between that start and `artist_check_running`.
 */
#include "commands/library/artist_split_command.hpp"

#include <exception>
#include <string>
#include <vector>

#include "commands/blocking_read.hpp"
#include "app/app_handle.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "core/metadata/musicbrainz.hpp"
#include "service/library/artist_check.hpp"
#include "service/library/artist_split.hpp"

namespace tavrelo::commands::library {

namespace split = service::library;

Json artist_check_running(CommandContext&) { return split::ARTIST_CHECK_RUNNING.load(); }

Json artist_is_doubtful(CommandContext& ctx, NameArgs args) { return split::artist_name_is_doubtful(args.name); }

boost::asio::awaitable<Json> artist_rule_set(CommandContext& ctx, ArtistRuleSetArgs args) {
    std::string name = std::move(args.name);
    std::string decision = std::move(args.decision);
    std::vector<std::string> parts = std::move(args.parts);
    auto pool = ctx.state->db;
    // The strings and the list are moved into the job, so it needs nothing from this frame while
    // it runs; `name`, `decision` and `parts` are empty shells afterwards.
    auto job = [pool, name = std::move(name), decision = std::move(decision),
                parts = std::move(parts)] { split::set_artist_rule(*pool, name, decision, parts); };
    auto running = run_or_fail("", std::move(job));
    co_await std::move(running);
    co_return nullptr;
}

boost::asio::awaitable<Json> artist_check_name(CommandContext& ctx, NameArgs args) {
    std::string name = args.name;
    auto pool = ctx.state->db;
    // The client is made from the database inside the job, so that step stays off the task's
    // thread as well.
    auto job = [pool, name = std::move(name)] {
        auto client = split::musicbrainz_client(*pool);
        return split::check_artist_name(*pool, client, name);
    };
    auto running = run_or_fail("", std::move(job));
    const std::int64_t run_id = co_await std::move(running);
    co_return run_id;
}

boost::asio::awaitable<Json> artist_check_start(CommandContext& ctx) {
    // The handle is looked for before the flag is taken: a refusal here leaves the flag as it was.
    const AppHandle* app = ctx.app != nullptr ? ctx.app : app_handle();
    if (app == nullptr) throw CommandError("application indisponible");
    // The exchange is the only guard: of two starts exactly one runs.
    if (split::ARTIST_CHECK_RUNNING.exchange(true)) throw CommandError("busy");
    auto pool = ctx.state->db;
    // Nobody awaits this job, so an exception has no caller to reach and ends in the log instead.
    app->runtime().post_blocking([app, pool] {
        try {
            split::run_artist_check(*app, *pool);
        } catch (const std::exception& e) {
            // The run clears the flag itself; this is a failure before it began.
            LOG_ERROR("tavrelo_lib::commands::library::artist_split_command", "Vérification des artistes : {}",
                      e.what());
            // Without this the flag would stay true and later starts would answer "busy".
            split::ARTIST_CHECK_RUNNING.store(false);
        }
    });
    co_return nullptr;
}

boost::asio::awaitable<Json> artist_check_report(CommandContext& ctx, RunIdArgs args) {
    const std::optional<std::int64_t> run_id = args.run_id;
    auto pool = ctx.state->db;
    auto running = run_or_fail("", [pool, run_id] { return split::artist_check_report(*pool, run_id); });
    boost::json::object report = co_await std::move(running);
    co_return report;
}

}  // namespace tavrelo::commands::library
