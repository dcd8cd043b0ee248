/*
 * Runs the commands that read, create, rename, remove and set the default of a profile's libraries
 * by handing repository calls to jobs over the shared database pool. Each command first copies
 * what it needs from its arguments into locals; the jobs may point at those locals because the
 * coroutine frame lives until the awaited job ends. Reads and single writes go through one helper
 * call that carries the French text for a failure. Creation and removal chain several jobs: the
 * main write may fail the command, while the steps around it swallow their exceptions.
 */
#include "commands/library/library_manage_command.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>

#include "commands/blocking_read.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_repository.hpp"
#include "repository/server/server_repository.hpp"

namespace tavrelo::commands::library {

namespace repo = repository::library;
namespace db = helper::database;
using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::library::library_command";

}  // namespace

boost::asio::awaitable<Json> get_libraries(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, profil_id] { return entity::record::to_json_text(repo::list_libraries(pool, profil_id)); };
    auto reading = answer_raw(ctx, "Lecture des bibliothèques impossible : ", std::move(job));
    co_return co_await std::move(reading);
}

boost::asio::awaitable<Json> get_library(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] { return entity::record::to_json(repo::fetch_libraries(pool, library_id)); };
    auto reading = run_or_fail("Lecture de la bibliothèque impossible : ", std::move(job));
    co_return co_await std::move(reading);
}

boost::asio::awaitable<Json> create_library(CommandContext& ctx, CreateLibraryArgs args) {
    // Lives in the coroutine frame because the insert job holds it by reference while this
    // coroutine is suspended.
    auto payload = args.payload;
    auto& pool = *ctx.state->db;
    auto insert = run_or_fail("Création de la bibliothèque impossible : ", [&pool, &payload] { return repo::insert_library(pool, payload); });
    entity::Library inserted = co_await std::move(insert);
    // The row exists by now, so neither step of this job may turn the creation into an error. The
    // default is settled first and the row read afterwards, so that the answer shows what that
    // step changed.
    auto settle = on_blocking_pool([&pool, &inserted]() -> std::optional<entity::Library> {
        try {
            repo::ensure_default_library(pool, inserted.profil_id);
        } catch (const std::exception&) {
            // The list still works without a default; the next removal or
            // creation tries again.
        }
        try {
            return repo::fetch_libraries(pool, inserted.id);
        } catch (const std::exception&) {
            // Makes the command answer with the row as the insert returned it, from before the
            // default was settled.
            return std::nullopt;
        }
    });
    auto settled = co_await std::move(settle);
    co_return entity::record::to_json(settled ? *settled : inserted);
}

boost::asio::awaitable<Json> rename_library(CommandContext& ctx, LibraryIdNameArgs args) {
    const std::int64_t library_id = args.library_id;
    const std::string given = args.name;
    // "  Jazz " is stored as "Jazz", and a name of blanks alone becomes empty and is refused
    // before any job is made.
    const std::string name(helper::string::trim_white_space(given));
    if (name.empty()) throw CommandError("Nom vide");
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id, &name] { repo::rename_library(pool, library_id, name); };
    auto writing = run_or_fail("Renommage de la bibliothèque impossible : ", std::move(job));
    co_await std::move(writing);
    co_return nullptr;
}

boost::asio::awaitable<Json> set_default_library(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] { repo::set_default_library(pool, library_id); };
    auto writing = run_or_fail("Bibliothèque par défaut non enregistrée : ", std::move(job));
    co_await std::move(writing);
    co_return nullptr;
}

// Three jobs run in strict order: look, delete, tidy. The profile and the paths are looked up by
// library id, so they must be read while the library still exists.
boost::asio::awaitable<Json> remove_library(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    // What the tidying needs after the deletion; an empty profil_id skips the default step, and
    // empty paths skip the purge.
    struct Before {
        std::optional<std::int64_t> profil_id;
        std::vector<std::string> paths;
    };
    auto look = on_blocking_pool([&pool, library_id] {
        Before before;
        try {
            before.profil_id = repo::fetch_libraries(pool, library_id).profil_id;
        } catch (const std::exception&) {
            // An unknown library is still "removed": nothing to do below.
        }
        // Has its own try, so the paths are still read when the library's row could not be.
        try {
            before.paths = repo::list_server_library_paths(pool, library_id);
        } catch (const std::exception&) {
        }
        return before;
    });
    Before before = co_await std::move(look);

    auto removal = run_or_fail("Suppression de la bibliothèque impossible : ", [&pool, library_id] { repo::delete_library(pool, library_id); });
    // When the deletion throws, the command ends here and the server paths of a library that still
    // exists are not purged.
    co_await std::move(removal);

    auto tidy = on_blocking_pool([&pool, &before] {
        if (!before.paths.empty()) {
            // The library is gone already: a purge that fails leaves stale
            // queue or like rows, which the caller's answer lets it drop.
            try {
                // The connection's scope closes with this try, before the default step below is
                // handed the pool.
                auto conn = pool.acquire();
                repository::server::purge_server_paths(*conn, before.paths);
            } catch (const std::exception& e) {
                LOG_WARN(kTarget, "📁 Chemins du serveur non purgés : {}", e.what());
            }
        }
        // Runs whether or not the purge succeeded.
        if (before.profil_id) {
            try {
                repo::ensure_default_library(pool, *before.profil_id);
            } catch (const std::exception&) {
            }
        }
    });
    co_await std::move(tidy);

    // The paths are answered even after a failed purge; with none the answer is an empty array.
    boost::json::array answer;
    for (auto& path : before.paths) answer.emplace_back(path);
    co_return answer;
}

boost::asio::awaitable<Json> remove_library_dir(CommandContext& ctx, DirIdArgs args) {
    const std::string dir_id = args.dir_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &dir_id] { repo::delete_library_dir(pool, dir_id); };
    auto writing = run_or_fail("Retrait du dossier impossible : ", std::move(job));
    co_await std::move(writing);
    co_return nullptr;
}

}  // namespace tavrelo::commands::library
