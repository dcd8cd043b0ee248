#pragma once
// The start-up's database preparation: the pool opened, backed up and
// migrated into the application's state (app/app_state.hpp).

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "repository/schema/migrations.hpp"

namespace tavrelo::state {

// The error of the database set-up: the access layer's text, and the
// migration failure when that is what stopped it.
struct DatabaseSetupError {
    std::string message;
    std::optional<repository::schema::MigrationFailure> migration;
};

// Creates `<data folder>/<identifier>` and answers
// "sqlite:" + full path of `file_name` + "?mode=rwc". Never fails.
std::string database_path(std::string_view app_identifier, std::string_view file_name);

// The file path inside a connection string, or empty for none / ":memory:".
std::string database_file_from_url(std::string_view url);

// The user's text for a failed database set-up, chosen by the kind of the
// failure, for the fatal start-up message. Pure.
std::string report_database_failure(const DatabaseSetupError& error);

struct InitOptions {
    // Stop the migrations after this version (tests and the invoke driver).
    std::optional<std::int64_t> migrate_to;
};

// Opens the pool, backs up, migrates, creates the start-up indexes and
// consolidates albums. Only a migration or open failure is an error.
boost::asio::awaitable<std::variant<AppState, DatabaseSetupError>> init_app_state(std::string connection_string,
                                                                                InitOptions options = {});

}  // namespace tavrelo::state
