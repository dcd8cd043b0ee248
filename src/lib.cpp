#include "lib.hpp"

#include "core/audio_player/player.hpp"
#include "core/audio_player/startup_settings.hpp"
#include "core/launch_args/launch_args.hpp"
#include "helper/fatal/fatal.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/system_info.hpp"
#include "repository/settings_repository.hpp"
#include "service/library/move_service.hpp"
#include "service/server/server_client.hpp"

namespace tavrelo {

namespace asio = boost::asio;

asio::awaitable<Spine> start_spine(SpineOptions options) {
    // The library, the history and the servers' addresses are the user's
    // alone: the folder is private before the log or the database is made.
    helper::files::make_data_dir_private();
    log::init_logging();
    core::launch_args::parse_launch_args(options.launch_args);
    std::string url = state::database_path(helper::files::kAppIdentifier, "tavrelo.db");
    LOG_INFO("tavrelo_lib", "SQLite DB = {}", url);
    // The awaitable is named, not a temporary inside the co_await: GCC 12
    // destroys such temporaries (and the arguments they hold) twice.
    auto preparing = state::init_app_state(url, state::InitOptions{options.migrate_to});
    auto result = co_await std::move(preparing);
    if (auto* failure = std::get_if<state::DatabaseSetupError>(&result))
        helper::fatal::fatal_exit("Tavrelo — impossible de démarrer", state::report_database_failure(*failure));
    state::AppState app_state = std::get<state::AppState>(std::move(result));
    // The database, its WAL and SHM files, made by SQLite with the usual
    // mask, are tightened now that they exist.
    helper::files::make_data_dir_private();

    // The one player, then the engine's settings, before any command can
    // reach them.
    auto player = std::make_unique<core::audio_player::AppPlayer>(core::audio_player::init_audio_player());
    core::lyrics::set_server_lyrics_clients(service::server::media_server_lyrics_clients());
    auto pool = app_state.db;
    // A secret setting still in clear is sealed once; a failure leaves it as
    // it was, still readable. Sealing may need the key's first use, which on
    // a desktop may open the keyring's prompt (a new keyring's password, an
    // unlock) and wait for the user: the start goes on beside it.
    auto sealed = std::make_shared<std::promise<void>>();
    std::shared_future<void> sealing = sealed->get_future().share();
    auto seal = [pool, sealed] {
        try {
            repository::seal_clear_settings(*pool);
        } catch (const std::exception& e) {
            LOG_WARN("tavrelo_lib", "Réglages secrets non scellés : {}", e.what());
        }
        sealed->set_value();
    };
    if (helper::task::Runtime* rt = helper::task::current_runtime()) rt->post_blocking(std::move(seal));
    else seal();
    auto restoring = helper::task::on_blocking_pool([pool, &made = player->player()] {
        core::audio_player::restore_audio_settings(made, repository::stored_setting_lookup(*pool),
                                                   platform::logical_processors());
        // Moves a killed rename or restructure left half done are settled
        // before any command can list or undo them.
        try {
            service::library::recover_interrupted_moves(*pool);
        } catch (const std::exception& e) {
            LOG_WARN("tavrelo_lib", "Déplacements interrompus non réglés : {}", e.what());
        }
    });
    co_await std::move(restoring);
    co_return Spine{std::move(app_state), std::move(player), std::move(sealing)};
}

}  // namespace tavrelo
