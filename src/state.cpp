/*
 * Turns a connection string into an opened and migrated database pool inside the AppState that
 * commands share, or into an error with a text for the user. The work blocks, so init_app_state
 * hands it to the blocking pool and awaits the result. Its steps run in a fixed order: parse,
 * open, back up, migrate, index, then repair queues and albums. A failure to parse, open or
 * migrate ends the set-up with a DatabaseSetupError, while the two repairs log their exceptions
 * and let the start go on.
 */
#include "state.hpp"

#include <filesystem>

#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "repository/queue/queue_state_repository.hpp"
#include "service/album_merge_service.hpp"

namespace tavrelo::state {

namespace schema = repository::schema;

namespace {
constexpr std::string_view kTarget = "tavrelo_lib::state";
}

std::string database_path(std::string_view app_identifier, std::string_view file_name) {
    std::filesystem::path dir = helper::files::data_base_dir() / std::string(app_identifier);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Logged and not returned: the caller gets a connection string either way.
    if (ec)
        LOG_ERROR("tavrelo_lib::helper::database::sqlite", "Impossible de créer le dossier AppData: {}", ec.message());
    std::filesystem::path file = dir / std::string(file_name);
    // A full path keeps the string independent of the working directory.
    if (!file.is_absolute()) file = std::filesystem::absolute(file, ec);
    return "sqlite:" + file.string() + "?mode=rwc";
}

// For example "sqlite:/d/a.db?mode=rwc" gives "/d/a.db", while "sqlite:?mode=rwc" and a string
// without the prefix both give an empty one.
std::string database_file_from_url(std::string_view url) {
    constexpr std::string_view prefix = "sqlite:";
    if (url.substr(0, prefix.size()) != prefix) return {};
    std::string_view rest = url.substr(prefix.size());
    // Without a '?', find gives npos and substr keeps the whole rest.
    rest = rest.substr(0, rest.find('?'));
    if (rest.empty() || rest == ":memory:") return {};
    return std::string(rest);
}

namespace {
// Connection options of the string: the file and whether it may be created.
struct ConnectOptions {
    std::string path;
    bool create = false;
};

// An empty path means nullopt, so ":memory:" is refused here just like a malformed string.
std::optional<ConnectOptions> parse_connection_string(std::string_view url) {
    std::string path = database_file_from_url(url);
    if (path.empty()) return std::nullopt;
    ConnectOptions o{path, false};
    auto q = url.find('?');
    if (q != std::string_view::npos) {
        std::string_view query = url.substr(q + 1);
        // Searched as text anywhere in the query, so its place among other options is free;
        // "mode=rw" alone leaves create false.
        o.create = query.find("mode=rwc") != std::string_view::npos;
    }
    return o;
}

std::variant<AppState, DatabaseSetupError> init_blocking(const std::string& url, const InitOptions& options) {
    auto parsed = parse_connection_string(url);
    if (!parsed) return DatabaseSetupError{"invalid connection string: " + url, std::nullopt};

    std::shared_ptr<helper::database::Pool> pool;
    try {
        helper::database::PoolOptions po;
        po.path = parsed->path;
        po.create = parsed->create;
        pool = helper::database::Pool::open(po);
    } catch (const std::exception& e) {
        return DatabaseSetupError{e.what(), std::nullopt};
    }
    LOG_DEBUG(kTarget, "PRAGMAs SQLite configurés (WAL + NORMAL + 64MB cache)");

    // Has to come before the migrations, so that the copy holds the data as it was before they
    // change it.
    schema::backup_before_migrating(*pool, database_file_from_url(url));
    if (auto failure = schema::run_migrations(*pool, schema::embedded_migrations(), options.migrate_to)) {
        pool->close();
        // Braced initialisers are evaluated left to right, so describe reads the failure before it
        // is moved from.
        return DatabaseSetupError{schema::describe(*failure), std::move(*failure)};
    }
    // After the migrations, which bring the tables to the schema being indexed.
    schema::create_startup_indexes(*pool);
    // Profiles made by older versions had no queue until something wrote one.
    try {
        if (std::int64_t made = repository::queue::create_missing_queue_states(*pool); made > 0)
            LOG_INFO(kTarget, "File d'attente créée pour {} profil(s)", made);
    } catch (const std::exception& e) {
        LOG_ERROR(kTarget, "⚠️ Files d'attente des profils : {}", e.what());
    }
    try {
        service::merge_duplicate_albums(*pool);
    } catch (const std::exception& e) {
        LOG_ERROR(kTarget, "⚠️ Rassemblement des albums : {}", e.what());
    }
    return AppState{pool, std::make_shared<DlnaServerSlot>(), std::make_shared<BatchCancelFlags>(), nullptr};
}
}  // namespace

// Both parameters are taken by value: the coroutine's frame then owns them, and a caller's
// temporary cannot dangle once it suspends.
boost::asio::awaitable<std::variant<AppState, DatabaseSetupError>> init_app_state(std::string connection_string,
                                                                                InitOptions options) {
    // A named job, not a temporary inside the co_await: GCC 12 destroys such
    // temporaries twice.
    auto job = [url = std::move(connection_string), options] { return init_blocking(url, options); };
    auto result = co_await helper::task::on_blocking_pool(std::move(job));
    co_return result;
}

// Two migration failures get a text of their own, with the version number in place of
// error.message. Any other one, like a parse or open failure that carries no migration, falls
// through to the general text, which ends with that message.
std::string report_database_failure(const DatabaseSetupError& error) {
    if (error.migration) {
        if (auto* missing = std::get_if<repository::schema::AppliedVersionMissing>(&*error.migration))
            return "La base de données a été mise à jour par une version plus récente de Tavrelo.\n\n"
                   "Cette version-ci ne connaît pas toutes ses modifications et refuse de l'ouvrir, "
                   "pour ne pas l'abîmer.\n\n"
                   "Installez la dernière version de Tavrelo.\n\n"
                   "Détail : migration " +
                   std::to_string(missing->version) + " absente de ce binaire.";
        if (auto* modified = std::get_if<repository::schema::AppliedMigrationModified>(&*error.migration))
            return "Une migration déjà appliquée a été modifiée depuis.\n\n"
                   "La base et cette version de Tavrelo ne décrivent plus le même schéma.\n\n"
                   "Détail : migration " +
                   std::to_string(modified->version) + ", empreinte différente.";
    }
    return "Impossible de préparer la base de données.\n\nDétail : " + error.message;
}

}  // namespace tavrelo::state
