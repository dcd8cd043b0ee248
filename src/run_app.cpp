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

// The exit's watch. Work that does not end within the grace period would
// hold the process forever: once the exit has begun (`begin`), the watch
// gives its steps that long, and then, and only then, the process leaves
// at once, as a fatal path does, saying which step it waited for and which
// threads still ran. It is the first of the exit's owners, so that it ends
// last, once every step has ended.
class ExitWatch {
public:
    explicit ExitWatch(helper::task::Runtime& runtime) noexcept : runtime_(runtime) {}
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    ~ExitWatch() {
        if (!watchdog_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        watchdog_.join();
    }

    // The window has closed with `code`: the steps' time begins.
    void begin(int code) {
        watchdog_ = std::thread([this, code] {
            std::unique_lock lock(mutex_);
            if (done_cv_.wait_for(lock, kShutdownGrace, [&] { return done_; })) return;
            LOG_ERROR(kTarget, "arrêt : des tâches tournent encore après {} s, sortie immédiate", kShutdownGrace.count());
            const helper::task::Runtime* shell_runtime = helper::task::current_runtime();
            LOG_ERROR(kTarget, "arrêt : en attente de {} ; travaux bloquants en cours : {} ; fils encore en vie : {}",
                      step_.load(), runtime_.blocking_jobs() + (shell_runtime && shell_runtime != &runtime_
                                                                    ? shell_runtime->blocking_jobs()
                                                                    : 0U),
                      platform::describe_threads(platform::other_thread_names()));
            std::fflush(nullptr);
            std::_Exit(code);
        });
    }
    // The step under way, which the line written when the grace ends names.
    void at(const char* step) noexcept { step_.store(step); }

private:
    helper::task::Runtime& runtime_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::atomic<const char*> step_{"les contrôles multimédia"};
    std::thread watchdog_;
};

// One owner of the exit: its end runs `stop` under its name on the watch.
// The program makes one for each thing it runs and must stop, in the order
// they depend on each other, so that the exit is their ends in the reverse
// of their making; a stop that fails is logged and the exit goes on.
template <class Stop>
class ExitStep {
public:
    ExitStep(ExitWatch& watch, const char* name, Stop stop) : watch_(watch), name_(name), stop_(std::move(stop)) {}
    ExitStep(const ExitStep&) = delete;
    ExitStep& operator=(const ExitStep&) = delete;
    ~ExitStep() {
        watch_.at(name_);
        try {
            stop_();
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "arrêt : {} : {}", name_, e.what());
        }
    }

private:
    ExitWatch& watch_;
    const char* name_;
    Stop stop_;
};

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
    core::audio_player::Player& app_player = spine.player->player();

    int code = 0;
    {
        // The exit's owners, in the order of their making; they end in the
        // reverse order once the window has closed (docs/architecture.md,
        // Quitting). The runtime lets its running work finish and stops its
        // threads last.
        ExitWatch watch(runtime);
        // The player itself goes only after the runtimes: a task still
        // running there at the exit finds it, ended (`player_end` below),
        // instead of none.
        ExitStep player_release(watch, "la fin du lecteur",
                                [player = std::move(spine.player)]() mutable { player.reset(); });
        ExitStep runtime_end(watch, "les tâches de l'application", [&runtime] { runtime.shutdown(); });
        // The window shell runs the commands and the work they start on a
        // runtime of its own. Its threads must end before main returns: one
        // still reading the database while the exit handlers tear the
        // globals down crashed the program when it was told to quit just
        // after starting.
        ExitStep shell_tasks_end(watch, "les tâches du shell", [&runtime] {
            if (helper::task::Runtime* shell_runtime = helper::task::current_runtime();
                shell_runtime != nullptr && shell_runtime != &runtime)
                shell_runtime->shutdown();
        });
        // The server renderers fetch their tracks from withdraws; a renderer
        // still fetching one is cut off after a second.
        ExitStep renderer_server_end(watch, "le serveur des lecteurs réseau", [&runtime] {
            runtime.block_on(core::network_player::stop_renderer_media_server(std::chrono::seconds(1)));
        });
        // The media server withdraws its announcements and lets its answers end.
        ExitStep dlna_end(watch, "le serveur DLNA",
                          [&runtime, &for_shutdown] { runtime.block_on(commands::network::stop_dlna_slot(for_shutdown)); });
        // The amplifier's connection closes as a quit closes it, instead of
        // holding the runtime until the forced exit.
        ExitStep amp_end(watch, "la session de l'amplificateur", [] { core::amp_remote::end_amp_session_at_exit(); });
        ExitStep offline_end(watch, "les copies hors ligne", [] { service::external_server::stop_offline_worker(); });
        ExitStep podcasts_end(watch, "la boucle des podcasts", [] { service::podcast::stop_podcast_loop(); });
        ExitStep kept_lists_end(watch, "les listes gardées", [kept = app_state.kept_lists] {
            service::library::refresh_composers_on_their_inputs(nullptr);
            if (kept) kept->stop();
        });
        // The player's end stops the track, gives the output devices back and
        // closes its network sessions (`Player::end`), before the services
        // the track may still speak to stop.
        ExitStep player_end(watch, "la fin du lecteur", [&app_player] { app_player.end(); });
        // A listening server is work the runtime would wait for forever.
        ExitStep media_controls_end(watch, "les contrôles multimédia",
                                    [] { core::media_controls::disable_media_controls(); });
        // A keyring prompt left open would hold a blocking thread until the
        // user answers it; this first step is quick, and the line of a forced
        // exit names the media controls after it.
        ExitStep secrets_end(watch, "les contrôles multimédia", [] { helper::credentials::give_up_secret_service(); });

        // The window shell takes over the main thread until the window closes.
        shell::ShellOptions shell_options;
        for (int i = 0; i < argc; ++i) shell_options.argv.emplace_back(argv[i]);
        shell_options.automation = automation;
        shell_options.composite = composite;
        std::error_code ec;
        shell_options.cwd = std::filesystem::current_path(ec).string();
        // Two small reads before the window exists, so that its first frame
        // has the colours of the theme and accent the page will draw.
        if (app_state.db) {
            shell_options.theme = repository::setting_value_or_none(*app_state.db, "theme").value_or("");
            shell_options.accent = repository::setting_value_or_none(*app_state.db, "accent_color").value_or("");
        }
        // The page's one-row look-ups and small searches are answered on the
        // window's thread, which takes their calls, from a read-only
        // connection of its own (docs/architecture.md); the rest goes to the
        // blocking pool.
        const std::shared_ptr<helper::database::Pool> window_reads = app_state.db;
        if (window_reads) helper::database::allow_local_reads(*window_reads, helper::database::kWindowReadBudget);
        code = shell::run_shell(std::move(app_state), std::move(shell_options));
        if (window_reads) helper::database::forbid_local_reads(*window_reads);
        watch.begin(code);
    }
    std::fflush(nullptr);
    return code;
}

}  // namespace tavrelo
