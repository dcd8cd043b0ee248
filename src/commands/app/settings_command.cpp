/*
 * Reads and writes settings through jobs that are awaited before the answer is built, with a
 * French prefix for each kind of failure. The reset works differently: it closes the shared pool
 * first and then removes the database files, so its steps must keep their order.
 */
#include "commands/app/settings_command.hpp"

#include <boost/json.hpp>

#include <filesystem>
#include <map>
#include <system_error>

#include "commands/blocking_read.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/task/runtime.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::commands::app {

namespace fs = std::filesystem;
using helper::task::on_blocking_pool;

boost::asio::awaitable<Json> get_all_settings(CommandContext& ctx) {
    auto& pool = *ctx.state->db;
    auto job = [&pool] { return repository::list_settings(pool); };
    std::vector<std::pair<std::string, std::string>> pairs;
    auto listing = run_or_fail("Lecture des réglages impossible : ", std::move(job));
    pairs = co_await std::move(listing);
    boost::json::object out;
    out.reserve(pairs.size());
    // Assigning by key means that a repeated key would keep its last value instead of appearing
    // twice.
    for (auto& [key, value] : pairs) out[key] = boost::json::string(value);
    co_return out;
}

boost::asio::awaitable<Json> get_setting(CommandContext& ctx, KeyArgs args) {
    std::string key = args.key;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &key] { return repository::get_setting_value(pool, key); };
    std::optional<std::string> value;
    auto reading = run_or_fail("Lecture du réglage impossible : ", std::move(job));
    value = co_await std::move(reading);
    // A missing key answers null, whereas a stored empty text answers "", so the page can tell
    // them apart.
    if (!value) co_return nullptr;
    co_return boost::json::string(*value);
}

boost::asio::awaitable<Json> set_setting(CommandContext& ctx, KeyValueArgs args) {
    std::string key = args.key;
    std::string value = args.value;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &key, &value] { repository::upsert_setting(pool, key, value); };
    auto writing = run_or_fail("Réglage non enregistré : ", std::move(job));
    co_await std::move(writing);
    co_return nullptr;
}

boost::asio::awaitable<Json> reset_application(CommandContext& ctx) {
    // This shared copy, and the one in the job, keep the pool object alive until the close has
    // returned.
    std::shared_ptr<helper::database::Pool> pool = ctx.state->db;
    // The close waits for every borrowed connection: never on a task thread.
    auto closing = on_blocking_pool([pool] { pool->close(); });
    co_await std::move(closing);

    const fs::path folder = helper::files::app_data_dir();
    if (folder.empty()) throw CommandError("Dossier des données du programme introuvable");
    const fs::path database = folder / "tavrelo.db";
    std::error_code ec;
    // symlink_status looks at the entry itself without following it, so a link whose target is
    // missing still counts as present and is removed as a link.
    if (fs::symlink_status(database, ec).type() != fs::file_type::not_found && !ec) {
        // remove also returns false when the file has vanished since the check; that leaves `ec`
        // clear and is not a failure.
        if (!fs::remove(database, ec) && ec)
            throw CommandError("Suppression de la base impossible : " + ec.message());
    }
    // These side files may well be absent, so the outcome is not examined and the command still
    // answers null.
    fs::remove(folder / "tavrelo.db-wal", ec);
    fs::remove(folder / "tavrelo.db-shm", ec);
    co_return nullptr;
}

}  // namespace tavrelo::commands::app
