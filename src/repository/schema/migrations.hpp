#pragma once
// The schema migration runner, the safety copy before migrating and the
// start-up indexes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "helper/database/sqlite.hpp"
#include "repository/schema/migration_list.hpp"

namespace tavrelo::repository::schema {

inline constexpr std::int64_t LATEST_MIGRATION_VERSION = 202701071001;
inline constexpr std::string_view kMigrationsTable = "_sqlx_migrations";

struct AppliedVersionMissing { std::int64_t version; };
struct AppliedMigrationModified { std::int64_t version; };
struct RecordedAsFailed { std::int64_t version; };
struct ExecutionFailed { std::int64_t version; std::string error; };
struct RunnerError { std::string error; };

using MigrationFailure =
    std::variant<AppliedVersionMissing, AppliedMigrationModified, RecordedAsFailed, ExecutionFailed, RunnerError>;

// Display text of a failure in the runner's words (used after "Détail : ").
std::string describe(const MigrationFailure& failure);

// Writes `<database_file>.avant-<max applied>.bak` when migrations are
// pending on a non-empty database, after removing older copies. An empty
// name (an in-memory database) copies nothing. Never fails.
void backup_before_migrating(helper::database::Pool& pool, std::string_view database_file);

// Applies the pending migrations in order, each in its own transaction.
// `stop_after`: apply none above this version.
std::optional<MigrationFailure> run_migrations(helper::database::Pool& pool,
                                               std::span<const EmbeddedMigration> migrations,
                                               std::optional<std::int64_t> stop_after = std::nullopt);

// The 18 start-up index statements, run one by one; failures are logged.
std::span<const std::string_view> startup_index_statements();
void create_startup_indexes(helper::database::Pool& pool);

}  // namespace tavrelo::repository::schema
