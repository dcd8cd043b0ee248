#pragma once
// The state every command that needs it receives: the database pool, the
// DLNA server slot and the batch cancellation flags. Copying it shares the
// handles, never the data behind them. The application's player is not part
// of it: the program owns it alone (`Spine`), so that its end is the exit's.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "helper/database/sqlite.hpp"
#include "helper/task/async_mutex.hpp"
#include "state/migrations.hpp"

namespace tavrelo::core::dlna_server {
class DlnaServerHandle;
}

namespace tavrelo::state {

// The running DLNA media server, or nothing. The server's start and stop hold
// `mutex` for their whole duration, across their awaits.
struct DlnaServerSlot {
    helper::task::AsyncMutex mutex;
    std::shared_ptr<core::dlna_server::DlnaServerHandle> handle;
};

// Batch job id → its cancellation flag. The lock is held only for the map
// operation; the batch loop reads the flag itself without it.
struct BatchCancelFlags {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> flags;
};

struct AppState {
    std::shared_ptr<helper::database::Pool> db;
    std::shared_ptr<DlnaServerSlot> dlna_server;
    std::shared_ptr<BatchCancelFlags> batch_cancel_flags;
};

inline constexpr std::string_view kAppStateTypeName = "tavrelo_lib::state::AppState";

// The error of the database set-up: the access layer's text, and the
// migration failure when that is what stopped it.
struct DatabaseSetupError {
    std::string message;
    std::optional<MigrationFailure> migration;
};

// Creates `<data folder>/<identifier>` and answers
// "sqlite:" + full path of `file_name` + "?mode=rwc". Never fails.
std::string database_path(std::string_view app_identifier, std::string_view file_name);

// The file path inside a connection string, or empty for none / ":memory:".
std::string database_file_from_url(std::string_view url);

struct InitOptions {
    // Stop the migrations after this version (tests and the invoke driver).
    std::optional<std::int64_t> migrate_to;
};

// Opens the pool, backs up, migrates, creates the start-up indexes and
// consolidates albums. Only a migration or open failure is an error.
boost::asio::awaitable<std::variant<AppState, DatabaseSetupError>> init_app_state(std::string connection_string,
                                                                                InitOptions options = {});

}  // namespace tavrelo::state
