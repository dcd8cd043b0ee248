#pragma once
// The state every command that needs it receives: the database pool, the
// DLNA server slot and the batch cancellation flags. Copying it shares the
// handles, never the data behind them. It is made once by the start-up
// (state.hpp) and read by every layer above this. The application's player
// is not part of it: the program owns it alone (`Spine`, lib.hpp), so that
// its end is the exit's.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "helper/database/sqlite.hpp"
#include "helper/task/async_mutex.hpp"

namespace tavrelo::core::dlna_server {
class DlnaServerHandle;
}
namespace tavrelo::service::library {
class KeptListRefresher;
struct ImportOptions;
struct MoveBatchHooks;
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
    // Makes the library lists the page asked for again once the catalogue's
    // shape has changed; null where nothing refreshes them (tests, tools).
    std::shared_ptr<service::library::KeptListRefresher> kept_lists;
    // How the folder imports run (service/library/import_options.hpp); null
    // runs them with the program's own figures.
    std::shared_ptr<const service::library::ImportOptions> import_options;
    // What the rename batches and their undo call on their way
    // (service/library/move_service.hpp); null, as in the program: nothing.
    std::shared_ptr<const service::library::MoveBatchHooks> move_hooks;
};

inline constexpr std::string_view kAppStateTypeName = "tavrelo_lib::state::AppState";

}  // namespace tavrelo::state
