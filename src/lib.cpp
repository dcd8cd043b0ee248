#include "lib.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/launch_args/launch_args.hpp"
#include "helper/fatal/fatal.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/shell/shell.hpp"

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
        helper::fatal::fatal_exit("Tavrelo — impossible de démarrer", helper::fatal::report_database_failure(*failure));
    co_return std::get<state::AppState>(std::move(result));
}

int run_app(int argc, char** argv) {
    helper::task::Runtime runtime;
    helper::task::set_current_runtime(&runtime);
    SpineOptions options;
    for (int i = 1; i < argc; ++i) options.launch_args.emplace_back(argv[i]);
    state::AppState app_state = runtime.block_on(start_spine(std::move(options)));

    // The window shell takes over the main thread for the rest of the
    // process; the start-up runtime stays, idle, as the process never tears
    // it down.
    platform::shell::ShellOptions shell_options;
    for (int i = 0; i < argc; ++i) {
        shell_options.argv.emplace_back(argv[i]);
        if (i > 0 && std::string_view(argv[i]) == "--automation") shell_options.automation = true;
    }
    std::error_code ec;
    shell_options.cwd = std::filesystem::current_path(ec).string();
    int code = platform::shell::run_shell(std::move(app_state), std::move(shell_options));

    // No exit handlers and no static destructors: the shell's task threads
    // may still be running and must not see the process's globals torn down.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace tavrelo
