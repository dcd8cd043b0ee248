#include "repository/schema/migrations.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "helper/log/log.hpp"
#include "helper/string/hex.hpp"
#include "repository/library/import_index_repository.hpp"

namespace tavrelo::repository::schema {

namespace {

namespace fs = std::filesystem;
using helper::database::Blob;
using helper::database::Connection;
using helper::database::params;

constexpr std::string_view kTarget = "tavrelo_lib::state";

// Databases written by earlier builds already hold this table: its name and
// columns stay as they are.
constexpr std::string_view kCreateMigrationsTable =
    "CREATE TABLE IF NOT EXISTS _sqlx_migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ")";

// The catalogue queries of browsing, indexing and synchronisation rely on
// these. They run at every start, so an index that a table rebuild removed
// is back before the first command.
constexpr std::array<std::string_view, 26> kStartupIndexStatements{
    "CREATE INDEX IF NOT EXISTS idx_lt_library_id ON library_tracks(library_id)",
    "CREATE INDEX IF NOT EXISTS idx_lt_file_id ON library_tracks(file_id)",
    "CREATE INDEX IF NOT EXISTS idx_lt_cache_id ON library_tracks(cache_id)",
    "CREATE INDEX IF NOT EXISTS idx_lt_play_count ON library_tracks(library_id, play_count DESC)",
    "CREATE INDEX IF NOT EXISTS idx_la_library_id ON library_albums(library_id)",
    "CREATE INDEX IF NOT EXISTS idx_la_artist_id ON library_albums(artist_id)",
    "CREATE INDEX IF NOT EXISTS idx_la_genre ON library_albums(library_id, genre)",
    // Fails while two albums of one library share artist and title key in
    // different folders; start-up goes on without it.
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_la_compat_0_2_4\n"
    "     ON library_albums(library_id, artist_id, title_normalized)",
    "CREATE INDEX IF NOT EXISTS idx_lt_artist_id ON library_tracks(artist_id)",
    "CREATE INDEX IF NOT EXISTS idx_lt_library_artist ON library_tracks(library_id, artist_id)",
    "CREATE INDEX IF NOT EXISTS idx_lt_album_id ON library_tracks(library_album_id)",
    "CREATE INDEX IF NOT EXISTS idx_lart_library_id ON library_artists(library_id)",
    "CREATE INDEX IF NOT EXISTS idx_lart_artist_id ON library_artists(artist_id)",
    // The first migration already made an index of this name on
    // (library_id, library_track_id); that one stays and this is a no-op.
    "CREATE INDEX IF NOT EXISTS idx_lta_library_track ON library_track_artists(library_track_id)",
    "CREATE INDEX IF NOT EXISTS idx_lta_artist ON library_track_artists(artist_id)",
    "CREATE INDEX IF NOT EXISTS idx_lta_library ON library_track_artists(library_id)",
    "CREATE INDEX IF NOT EXISTS idx_lf_path ON library_files(path)",
    "CREATE INDEX IF NOT EXISTS idx_lc_genre ON library_cache(genre)",
    // A deleted track cascades into its playlist entries; without this each
    // delete scans the whole table.
    "CREATE INDEX IF NOT EXISTS idx_playlist_items_track ON playlist_items(library_track_id)",
    // A moved file's path is rewritten in each of these by its path alone.
    "CREATE INDEX IF NOT EXISTS idx_recent_files_path ON recent_files(path)",
    "CREATE INDEX IF NOT EXISTS idx_track_liked_path ON track_liked(path)",
    "CREATE INDEX IF NOT EXISTS idx_queue_tracks_path ON queue_tracks(path)",
    // The rated tracks alone, few beside the catalogue: a server's ratings
    // are compared with them at every synchronisation, and reading every
    // track of the server for that cost more than the rest of an unchanged
    // pass.
    "CREATE INDEX IF NOT EXISTS idx_lt_rated ON library_tracks(file_id, rating) WHERE rating IS NOT NULL",
    // The whole-library figures (statistics, genres, mixes, album grid) walk
    // a library's tracks in this order: each track's cache row is then read
    // in rowid order, and no track row (its tags make it wide) is read.
    "CREATE INDEX IF NOT EXISTS idx_lt_library_cache ON library_tracks(library_id, cache_id, library_album_id,\n"
    "     artist_id, file_id, id, duration, bitrate, sample_rate, play_count, last_played_at)",
    // The file sizes and extensions of the statistics, read whole without
    // the rest of each file row.
    "CREATE INDEX IF NOT EXISTS idx_lf_sizes ON library_files(id, size, extension)",
    // The albums still without a folder, which every start looks for to
    // regroup them: usually none, and then the start reads this empty index
    // rather than the whole album table.
    "CREATE INDEX IF NOT EXISTS idx_la_without_dir ON library_albums(id) WHERE album_dir IS NULL",
};

// The digest is made by the build, so it always reads.
Blob checksum_bytes(std::string_view hex) { return helper::string::from_hex(hex).value_or(Blob{}); }

// The highest recorded version, or nothing for a database without the table
// or with an empty one.
std::optional<std::int64_t> highest_recorded_version(helper::database::Pool& pool) {
    try {
        auto row = pool.fetch_one("SELECT MAX(version) AS version FROM _sqlx_migrations");
        return row.get_opt_int("version");
    } catch (const std::exception&) {
        return std::nullopt;  // no table yet: a fresh database, as documented above
    }
}

// At most one safety copy exists: every earlier one in the folder goes,
// whichever database it was made of.
void remove_earlier_copies(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.find(".avant-") != std::string::npos && name.ends_with(".bak")) doomed.push_back(it->path());
    }
    for (const auto& path : doomed) {
        std::error_code ignored;
        // Not remove_all: a folder of that name is never emptied.
        fs::remove(path, ignored);
    }
}

// Applies one migration inside its own transaction on `conn`.
std::optional<MigrationFailure> apply(Connection& conn, const EmbeddedMigration& migration) {
    const auto started = std::chrono::steady_clock::now();
    // A failure below returns with the guard still open: it rolls back.
    std::optional<helper::database::Transaction> tx;
    try {
        tx.emplace(conn);
    } catch (const std::exception& e) {
        return RunnerError{e.what()};
    }
    try {
        conn.execute_script(migration.sql);
    } catch (const std::exception& e) {
        return ExecutionFailed{migration.version, e.what()};
    }
    try {
        conn.execute(
            "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
            "VALUES (?, ?, TRUE, ?, -1)",
            params(migration.version, migration.description, checksum_bytes(migration.sha384_hex)));
    } catch (const std::exception& e) {
        return RunnerError{e.what()};
    }
    try {
        tx->commit();
    } catch (const std::exception& e) {
        return ExecutionFailed{migration.version, e.what()};
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    try {
        conn.execute("UPDATE _sqlx_migrations SET execution_time = ? WHERE version = ?",
                     params(static_cast<std::int64_t>(elapsed.count()), migration.version));
    } catch (const std::exception& e) {
        return RunnerError{e.what()};
    }
    return std::nullopt;
}

std::optional<MigrationFailure> migrate(Connection& conn, std::span<const EmbeddedMigration> migrations,
                                        std::optional<std::int64_t> stop_after) {
    std::map<std::int64_t, Blob> recorded;
    try {
        conn.execute_script(kCreateMigrationsTable);
        if (auto failed = conn.fetch_optional(
                "SELECT version FROM _sqlx_migrations WHERE success = FALSE ORDER BY version LIMIT 1"))
            return RecordedAsFailed{failed->get_int("version")};
        for (const auto& row : conn.fetch_all("SELECT version, checksum FROM _sqlx_migrations ORDER BY version"))
            recorded.emplace(row.get_int("version"), row.get_blob("checksum"));
    } catch (const std::exception& e) {
        return RunnerError{e.what()};
    }

    std::map<std::int64_t, const EmbeddedMigration*> known;
    for (const auto& m : migrations) known.emplace(m.version, &m);
    for (const auto& [version, checksum] : recorded)
        if (!known.contains(version)) return AppliedVersionMissing{version};

    for (const auto& [version, migration] : known) {
        if (auto it = recorded.find(version); it != recorded.end()) {
            if (it->second != checksum_bytes(migration->sha384_hex)) return AppliedMigrationModified{version};
            continue;
        }
        if (stop_after && version > *stop_after) continue;
        if (auto failure = apply(conn, *migration)) return failure;
    }
    return std::nullopt;
}

}  // namespace

std::string describe(const MigrationFailure& failure) {
    struct Visitor {
        std::string operator()(const AppliedVersionMissing& f) const {
            return fmt::format("migration {} was previously applied but is missing in the resolved migrations",
                               f.version);
        }
        std::string operator()(const AppliedMigrationModified& f) const {
            return fmt::format("migration {} was previously applied but has been modified", f.version);
        }
        std::string operator()(const RecordedAsFailed& f) const {
            return fmt::format("migration {} is partially applied; fix and remove row from `{}` table", f.version,
                               kMigrationsTable);
        }
        std::string operator()(const ExecutionFailed& f) const {
            return fmt::format("while executing migration {}: {}", f.version, f.error);
        }
        std::string operator()(const RunnerError& f) const {
            return fmt::format("while executing migrations: {}", f.error);
        }
    };
    return std::visit(Visitor{}, failure);
}

void backup_before_migrating(helper::database::Pool& pool, std::string_view database_file) {
    auto version = highest_recorded_version(pool);
    if (!version || *version >= LATEST_MIGRATION_VERSION) return;

    const std::string file(database_file);
    if (file.empty()) return;
    fs::path folder = fs::path(file).parent_path();
    remove_earlier_copies(folder.empty() ? fs::path(".") : folder);

    std::string copy = file + ".avant-" + std::to_string(*version) + ".bak";
    std::error_code ignored;
    // VACUUM INTO refuses to write over an existing file.
    fs::remove(copy, ignored);
    try {
        // VACUUM INTO runs about three times slower under the connections'
        // 64 MB page cache than under SQLite's default one, so the copy
        // borrows a connection at the default size and gives it back as it
        // was. The path is bound, never spliced into the statement text.
        auto conn = pool.acquire();
        conn->execute("PRAGMA cache_size = -2000");
        try {
            conn->execute("VACUUM INTO ?", params(copy));
        } catch (...) {
            conn->execute("PRAGMA cache_size = -64000");
            throw;
        }
        conn->execute("PRAGMA cache_size = -64000");
        LOG_INFO(kTarget, "💾 Base sauvegardée avant migration : {}", copy);
    } catch (const std::exception& e) {
        LOG_ERROR(kTarget,
                  "⚠️ Sauvegarde impossible avant migration ({}) — on continue, la migration reste transactionnelle",
                  e.what());
    }
}

std::optional<MigrationFailure> run_migrations(helper::database::Pool& pool,
                                               std::span<const EmbeddedMigration> migrations,
                                               std::optional<std::int64_t> stop_after) {
    std::optional<MigrationFailure> failure;
    try {
        // One connection for the whole run: each migration's BEGIN, script,
        // record and COMMIT must share it.
        auto conn = pool.acquire();
        failure = migrate(*conn, migrations, stop_after);
    } catch (const std::exception& e) {
        failure = RunnerError{e.what()};
    }
    if (!failure) LOG_INFO(kTarget, "✅ Migrations terminées avec succès !");
    return failure;
}

std::span<const std::string_view> startup_index_statements() { return kStartupIndexStatements; }

void create_startup_indexes(helper::database::Pool& pool) {
    try {
        auto conn = pool.acquire();
        // What a first import that never ended left set aside comes back
        // first: the statements below would make some under other columns.
        try {
            if (const auto built = repository::library::restore_set_aside_indexes(*conn); built > 0)
                LOG_INFO(kTarget, "Index laissés de côté par un import interrompu reconstruits : {}", built);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "Index laissés de côté non reconstruits : {}", e.what());
        }
        for (std::string_view statement : kStartupIndexStatements) {
            try {
                conn->execute_script(statement);
            } catch (const std::exception& e) {
                LOG_WARN(kTarget, "Index creation warning: {}", e.what());
            }
        }
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Index creation warning: {}", e.what());
    }
    LOG_DEBUG(kTarget, "Index SQLite créés/vérifiés");
}

}  // namespace tavrelo::repository::schema
