#pragma once
// The state every command that needs it receives: the database pool, the
// DLNA server slot, the batch cancellation flags and the application's
// player. Copying it shares the handles, never the data behind them. It is
// made once by the start-up (state.hpp) and read by every layer above this.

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
namespace tavrelo::core::audio_player {
class AppPlayer;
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
    // The application's player, the process's player while a copy of the
    // state holds it; none before start-up builds it (and in tests, which
    // build their own).
    std::shared_ptr<core::audio_player::AppPlayer> player;
};

inline constexpr std::string_view kAppStateTypeName = "tavrelo_lib::state::AppState";

}  // namespace tavrelo::state
