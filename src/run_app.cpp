#include <atomic>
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
#include "core/media_controls/media_controls.hpp"
#include "core/network_player/renderer_media_server.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "helper/credentials/credential_protection.hpp"
#include "helper/database/local_read.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "lib.hpp"
#include "service/external_server/offline_service.hpp"
#include "service/library/kept_list_refresher.hpp"
#include "platform/system_info.hpp"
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

// The media controls and their cover server stop, then the player ends: its
// end stops the track, gives the output devices back and closes its network
// sessions, in the order its members say (`Player::~Player`). Then the other
// services stop, and the runtime lets its running work finish and stops its
// threads. Work that does not end within the grace period would hold the
// process forever: then, and only then, the process leaves at once, as a
// fatal path does, saying which step it waited for and which threads still
// ran.
void shut_down(helper::task::Runtime& runtime, int code, const state::AppState& state,
               std::unique_ptr<core::audio_player::AppPlayer> player) {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    // The step under way, which the line written when the grace ends names.
    std::atomic<const char*> step{"les contrôles multimédia"};
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (done_cv.wait_for(lock, kShutdownGrace, [&] { return done; })) return;
        LOG_ERROR(kTarget, "arrêt : des tâches tournent encore après {} s, sortie immédiate", kShutdownGrace.count());
        const helper::task::Runtime* shell_runtime = helper::task::current_runtime();
        LOG_ERROR(kTarget, "arrêt : en attente de {} ; travaux bloquants en cours : {} ; fils encore en vie : {}",
                  step.load(), runtime.blocking_jobs() + (shell_runtime && shell_runtime != &runtime
                                                              ? shell_runtime->blocking_jobs()
                                                              : 0U),
                  platform::describe_threads(platform::other_thread_names()));
        std::fflush(nullptr);
        std::_Exit(code);
    });
    // A keyring prompt left open would hold a blocking thread until the user
    // answers it.
    helper::credentials::give_up_secret_service();
    // A listening server is work the runtime would wait for forever.
    core::media_controls::disable_media_controls();
    step.store("la fin du lecteur");
    player.reset();
    step.store("les listes gardées");
    service::library::refresh_composers_on_their_inputs(nullptr);
    if (state.kept_lists) state.kept_lists->stop();
    step.store("la boucle des podcasts");
    service::podcast::stop_podcast_loop();
    step.store("les copies hors ligne");
    service::external_server::stop_offline_worker();
    // The amplifier's connection closes as a quit closes it, instead of
    // holding the runtime until the forced exit.
    step.store("la session de l'amplificateur");
    core::amp_remote::end_amp_session_at_exit();
    // The media server withdraws its announcements and lets its answers end.
    step.store("le serveur DLNA");
    runtime.block_on(commands::network::stop_dlna_slot(state));
    // So does the server renderers fetch their tracks from; a renderer still
    // fetching one is cut off after a second.
    step.store("le serveur des lecteurs réseau");
    runtime.block_on(core::network_player::stop_renderer_media_server(std::chrono::seconds(1)));
    // The window shell runs the commands and the work they start on a
    // runtime of its own. Its threads must end before main returns: one
    // still reading the database while the exit handlers tear the globals
    // down crashed the program when it was told to quit just after starting.
    if (helper::task::Runtime* shell_runtime = helper::task::current_runtime();
        shell_runtime != nullptr && shell_runtime != &runtime) {
        step.store("les tâches du shell");
        shell_runtime->shutdown();
    }
    step.store("les tâches de l'application");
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
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") automation = true;
    // First, while the process has no other thread.
    const bool composite = shell::choose_web_rendering(automation);
    shell::bound_page_heap_growth();
    helper::task::Runtime runtime;
    helper::task::set_current_runtime(&runtime);
    SpineOptions options;
    for (int i = 1; i < argc; ++i) options.launch_args.emplace_back(argv[i]);
    Spine spine = runtime.block_on(start_spine(std::move(options)));
    state::AppState app_state = std::move(spine.state);
    // The program alone refreshes the page's lists in the background; the
    // invoke driver and the tests start no such task.
    if (app_state.db) {
        app_state.kept_lists = std::make_shared<service::library::KeptListRefresher>(app_state.db);
        service::library::refresh_composers_on_their_inputs(app_state.kept_lists);
        app_state.kept_lists->start();
    }
    const state::AppState for_shutdown = app_state;  // shares the handles

    // The window shell takes over the main thread until the window closes.
    shell::ShellOptions shell_options;
    for (int i = 0; i < argc; ++i) shell_options.argv.emplace_back(argv[i]);
    shell_options.automation = automation;
    shell_options.composite = composite;
    std::error_code ec;
    shell_options.cwd = std::filesystem::current_path(ec).string();
    // Two small reads before the window exists, so that its first frame has
    // the colours of the theme and accent the page will draw.
    if (app_state.db) {
        shell_options.theme = repository::setting_value_or_none(*app_state.db, "theme").value_or("");
        shell_options.accent = repository::setting_value_or_none(*app_state.db, "accent_color").value_or("");
    }
    // The page's one-row look-ups and small searches are answered on the
    // window's thread, which takes their calls, from a read-only connection
    // of its own (docs/architecture.md); the rest goes to the blocking pool.
    helper::database::allow_local_reads(helper::database::kWindowReadBudget);
    int code = shell::run_shell(std::move(app_state), std::move(shell_options));
    helper::database::forbid_local_reads();

    shut_down(runtime, code, for_shutdown, std::move(spine.player));
    std::fflush(nullptr);
    return code;
}

}  // namespace tavrelo
