#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "commands/network/dlna_command.hpp"
#include "core/amp_remote/session.hpp"
#include "core/audio_player/output/backend.hpp"
#include "core/media_controls/media_controls.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/network_player/renderer_media_server.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "lib.hpp"
#include "service/external_server/offline_service.hpp"
#include "shell/shell.hpp"
#include "repository/settings_repository.hpp"
#include "service/podcast/podcast_start.hpp"

// Apart from the start-up sequence so that programs without a window (the
// command driver) link none of the shell.
namespace tavrelo {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib";

// How long the work still running when the window closes may take to end.
constexpr std::chrono::seconds kShutdownGrace{5};

// The media controls and their cover server stop, the player stops and the
// audio outputs give their devices back, then the runtime lets its running
// work finish and stops its threads. Work that does not end within the grace
// period would hold the process forever: then, and only then, the process
// leaves at once, as a fatal path does.
void shut_down(helper::task::Runtime& runtime, int code, const state::AppState& state) {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (done_cv.wait_for(lock, kShutdownGrace, [&] { return done; })) return;
        LOG_ERROR(kTarget, "arrêt : des tâches tournent encore après {} s, sortie immédiate", kShutdownGrace.count());
        std::fflush(nullptr);
        std::_Exit(code);
    });
    // A listening server is work the runtime would wait for forever.
    core::media_controls::disable_media_controls();
    core::audio_player::shut_down_audio();
    service::podcast::stop_podcast_loop();
    service::external_server::stop_offline_worker();
    // Network sessions end as a quit ends them: the receiver gets its
    // TEARDOWN, the amplifier's connection closes instead of holding the
    // runtime until the forced exit.
    core::network_player::airplay::close_airplay_session_at_exit();
    core::amp_remote::end_amp_session_at_exit();
    // The media server withdraws its announcements and lets its answers end.
    runtime.block_on(commands::network::stop_dlna_slot(state));
    // So does the server renderers fetch their tracks from; a renderer still
    // fetching one is cut off after a second.
    runtime.block_on(core::network_player::stop_renderer_media_server(std::chrono::seconds(1)));
    // The window shell runs the commands and the work they start on a
    // runtime of its own. Its threads must end before main returns: one
    // still reading the database while the exit handlers tear the globals
    // down crashed the program when it was told to quit just after starting.
    if (helper::task::Runtime* shell_runtime = helper::task::current_runtime();
        shell_runtime != nullptr && shell_runtime != &runtime)
        shell_runtime->shutdown();
    runtime.shutdown();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    done_cv.notify_all();
    watchdog.join();
}

}  // namespace

int run_app(int argc, char** argv) {
    helper::task::Runtime runtime;
    helper::task::set_current_runtime(&runtime);
    SpineOptions options;
    for (int i = 1; i < argc; ++i) options.launch_args.emplace_back(argv[i]);
    state::AppState app_state = runtime.block_on(start_spine(std::move(options)));
    const state::AppState for_shutdown = app_state;  // shares the handles

    // The window shell takes over the main thread until the window closes.
    shell::ShellOptions shell_options;
    for (int i = 0; i < argc; ++i) {
        shell_options.argv.emplace_back(argv[i]);
        if (i > 0 && std::string_view(argv[i]) == "--automation") shell_options.automation = true;
    }
    std::error_code ec;
    shell_options.cwd = std::filesystem::current_path(ec).string();
    // One small read before the window exists, so that its first frame has
    // the colour of the theme the page will draw.
    if (app_state.db)
        shell_options.theme = repository::setting_value_or_none(*app_state.db, "theme").value_or("");
    int code = shell::run_shell(std::move(app_state), std::move(shell_options));

    shut_down(runtime, code, for_shutdown);
    std::fflush(nullptr);
    return code;
}

}  // namespace tavrelo
