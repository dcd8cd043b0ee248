/*
 * Rewrites stored paths from one root to another in a fixed order: the new folder is probed, the
 * library job is claimed, then the columns are updated in a single transaction. The probe comes
 * first, so a missing folder is refused without occupying the job. Disk and database work run on
 * the blocking pool while the coroutine waits.
 */
#include "service/library/relocate.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

#include "helper/database/sqlite.hpp"
#include "helper/database/transaction.hpp"
#include "helper/log/log.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/track_path_repository.hpp"
#include "app/app_state.hpp"

namespace tavrelo::service::library {

namespace db = helper::database;
namespace repo = repository::library;
namespace task = helper::task;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::library::library_command";

std::int64_t rewrite_roots(db::Pool& pool, const std::string& old_root, const std::string& new_root) {
    auto conn = pool.acquire();
    // Optional so that it can be opened inside the try and outlive it. Declared after `conn`, it
    // is destroyed before the connection it works on.
    std::optional<db::Transaction> tx;
    try {
        tx.emplace(*conn, db::Transaction::Mode::immediate);
    } catch (const std::exception& e) {
        throw RelocateError(std::string("transaction : ") + e.what());
    }
    std::int64_t files = 0;
    for (const auto& column : repo::kRelocatedColumns) {
        try {
            const auto changed = repo::relocate_column(*conn, column, old_root, new_root);
            // Rows changed in the other tables are not counted, because the answer is a number of
            // files.
            if (column.table == "library_files") files = changed;
        } catch (const std::exception& e) {
            throw RelocateError(std::string(column.table) + "." + std::string(column.column) + " : " + e.what());
        }
    }
    try {
        tx->commit();
    } catch (const std::exception& e) {
        throw RelocateError(std::string("validation : ") + e.what());
    }
    return files;
}

}  // namespace

// "/mnt/a//" gives "/mnt/a", and "/" alone gives an empty string.
std::string trim_trailing_slashes(std::string root) {
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

boost::asio::awaitable<std::uint64_t> relocate_library_root(const state::AppState& state, std::string old_root,
                                                            std::string new_root) {
    auto probe = task::on_blocking_pool([&new_root] {
        std::error_code ec;
        return std::filesystem::is_directory(std::filesystem::path(new_root), ec) && !ec;
    });
    if (!co_await std::move(probe)) throw RelocateError("nouveau_dossier_introuvable");

    // Held in this frame until the coroutine ends, so a rescan, which claims the same flags,
    // cannot start during the rewrite.
    auto claim = task::TaskClaim::try_claim(task::import_task_flags());
    if (!claim) throw RelocateError("deja_en_cours");

    auto& pool = *state.db;
    // The lambda owns trimmed copies; the log line below shows both roots as received.
    auto write = task::on_blocking_pool([&pool, old = trim_trailing_slashes(old_root),
                                         fresh = trim_trailing_slashes(new_root)] {
        return rewrite_roots(pool, old, fresh);
    });
    const auto files = static_cast<std::uint64_t>(co_await std::move(write));
    LOG_INFO(kTarget, "📁 Bibliothèque déplacée : {} → {} ({} fichiers)", old_root, new_root, files);
    co_return files;
}

}  // namespace tavrelo::service::library
