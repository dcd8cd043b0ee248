#include "lib.hpp"

#include <boost/asio/signal_set.hpp>

#include <csignal>

#include "core/launch_args/launch_args.hpp"
#include "helper/fatal/fatal.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo {

namespace asio = boost::asio;

asio::awaitable<state::AppState> start_spine(SpineOptions options) {
    log::init_logging();
    core::launch_args::parse_launch_args(options.launch_args);
    std::string url = state::database_path(helper::files::kAppIdentifier, "tavrelo.db");
    LOG_INFO("tavrelo_lib", "SQLite DB = {}", url);
    // The awaitable is named, not a temporary inside the co_await: GCC 12
    // destroys such temporaries (and the arguments they hold) twice.
    auto preparing = state::init_app_state(url, state::InitOptions{options.migrate_to});
    auto result = co_await std::move(preparing);
    if (auto* failure = std::get_if<state::DatabaseSetupError>(&result))
        helper::fatal::fatal_exit(helper::fatal::kStartupFailureTitle, helper::fatal::report_database_failure(*failure));
    co_return std::get<state::AppState>(std::move(result));
}

int run_app(int argc, char** argv) {
    helper::task::Runtime runtime;
    helper::task::set_current_runtime(&runtime);
    SpineOptions options;
    for (int i = 1; i < argc; ++i) options.launch_args.emplace_back(argv[i]);
    state::AppState app_state = runtime.block_on(start_spine(std::move(options)));

    // Until the window shell exists the process keeps its state and waits
    // for an interruption.
    runtime.block_on([]() -> asio::awaitable<void> {
        asio::signal_set signals(co_await asio::this_coro::executor, SIGINT, SIGTERM);
        co_await signals.async_wait(asio::use_awaitable);
    }());
    (void)app_state;
    runtime.shutdown();
    return 0;
}

}  // namespace tavrelo
