#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "helper/task/runtime.hpp"
#include "lib.hpp"
#include "platform/shell/shell.hpp"

// Apart from the start-up sequence so that programs without a window (the
// command driver) link none of the shell.
namespace tavrelo {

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
