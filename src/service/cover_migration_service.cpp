/*
 * Moves loose cover files into the "full" folder of their family and rewrites the stored paths to
 * match, one file at a time. The candidates are listed first, then each goes through a rename, a
 * transaction over the path columns and a commit. A database error while a file is handled moves
 * that file back, ends the run and is returned as text, while files committed earlier stay moved.
 * A file that cannot be renamed is logged and passed over, and does not by itself make the run
 * fail.
 */
#include "service/cover_migration_service.hpp"

#include <system_error>
#include <vector>

#include "app/app_handle.hpp"
#include "entity/record/record.hpp"
#include "entity/status_payload.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/database/transaction.hpp"
#include "helper/library/cover_store.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "repository/library/cover_repository.hpp"

namespace tavrelo::service {

namespace fs = std::filesystem;
namespace db = helper::database;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::helper::library::thumbnail_helper";

using PictureColumn = repository::library::PicturePathColumn;

std::string text_of(const fs::path& p) { return helper::string::utf8_lossy(p.string()); }

}  // namespace

std::optional<std::string> migrate_cover_paths(const AppHandle& app, const fs::path& root, db::Pool& pool,
                                               std::string_view kind) {
    // Any kind other than "covers" is handled as "artists".
    const bool covers = kind == "covers";
    const std::string prefix = fmt::format("[Migration {}]", kind);
    std::vector<fs::path> sources;
    fs::path dest;
    if (covers) {
        // The scan does not descend into subfolders, so files already under albums/full are not
        // met again. For example root/full/a.jpg becomes root/albums/full/a.jpg.
        sources = {root, root / "full"};
        dest = root / "albums";
    } else {
        sources = {root / "artists"};
        dest = root / "artists";
    }
    LOG_INFO(kTarget, "{} Début — destination: {}", prefix, dest.string());

    // Listed in full before the first rename, so the moves do not disturb the directory walk.
    std::vector<fs::path> files;
    for (const auto& folder : sources) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code entry_ec;
            // symlink_status looks at the entry itself, so links are left out whatever they point
            // to.
            if (it->symlink_status(entry_ec).type() == fs::file_type::regular && !entry_ec) files.push_back(it->path());
        }
    }
    LOG_INFO(kTarget, "{} {} fichiers trouvés à migrer", prefix, files.size());
    if (files.empty()) {
        LOG_INFO(kTarget, "{} Rien à migrer", prefix);
        return std::nullopt;
    }
    try {
        // A rename does not create folders, so the destination has to be prepared before the first
        // move.
        helper::library::ensure_cover_dir(dest);
    } catch (const std::system_error& e) {
        return e.code().message();
    }
    LOG_INFO(kTarget, "{} Pass 1 : déplacement + DB pour {} fichiers", prefix, files.size());

    // Each file moves with its own transaction: when the rows cannot be
    // rewritten, the file goes back, so that files and stored paths stay in
    // step whatever happens.
    std::span<const PictureColumn> rewrites = covers ? std::span<const PictureColumn>(repository::library::kCoverPathColumns)
                                                     : std::span<const PictureColumn>(repository::library::kArtistPicturePathColumns);
    auto conn = pool.acquire();
    std::uint32_t moved = 0;
    const auto total = files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path& old_path = files[i];
        const std::string name = text_of(old_path.filename());
        const fs::path new_path = dest / "full" / old_path.filename();
        if (old_path.lexically_normal() == new_path.lexically_normal()) continue;
        std::error_code ec;
        fs::rename(old_path, new_path, ec);
        if (ec) {
            LOG_WARN(kTarget, "{} Impossible de déplacer {}: {}", prefix, name, ec.message());
            continue;
        }
        // Undoes the rename as far as it can; a failure here is ignored, since the database error
        // is what gets reported.
        auto move_back = [&] {
            std::error_code ignored;
            fs::rename(new_path, old_path, ignored);
        };
        std::optional<db::Transaction> tx;
        try {
            tx.emplace(*conn);
        } catch (const std::exception& e) {
            move_back();
            return std::string("Erreur transaction: ") + e.what();
        }
        for (const auto& rewrite : rewrites) {
            try {
                repository::library::rewrite_picture_path(*conn, rewrite, text_of(new_path), text_of(old_path));
            } catch (const std::exception& e) {
                tx->rollback();
                move_back();
                return fmt::format("Erreur de la base de données ({}) pour {} : {}", rewrite.table, name, e.what());
            }
        }
        try {
            tx->commit();
        } catch (const std::exception& e) {
            tx->rollback();
            move_back();
            return fmt::format("Enregistrement ({}) impossible : {}", kind, e.what());
        }
        ++moved;
        // total is not 0 here, as an empty list returned earlier. The percentage is cut to a whole
        // number: 1 of 3 gives 33, 3 of 3 gives 100. Files passed over still count in total, so
        // the last event can stay below 100.
        app.emit("migration-progress",
                 entity::record::to_json(entity::MigrationProgressEvent{moved, total, moved * 100ull / total, name}));
        LOG_DEBUG(kTarget, "{} [{}/{}] Déplacé: {}", prefix, i + 1, total, name);
    }
    LOG_INFO(kTarget, "{} Pass 1 terminée — {} fichiers déplacés", prefix, moved);
    LOG_INFO(kTarget, "{} Terminé — {} fichiers migrés sur {}", prefix, moved, total);
    return std::nullopt;
}

}  // namespace tavrelo::service
