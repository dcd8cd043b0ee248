#pragma once
// The amplifier remote's switch, its database pool and the handle its
// session emits through, and the start-up task that reads the switch.

#include <atomic>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "app_handle_slot.hpp"
#include "state.hpp"

namespace tavrelo::core::amp_remote {

// False until `restore_amp_remote` has read the setting `amp_remote`.
inline std::atomic<bool> AMP_REMOTE_ENABLED{false};

// Filled by the set-up hook before `restore_amp_remote` starts.
inline AppHandleSlot AMP_APP_HANDLE;

// The pool the amplifier session uses: set once, kept if already filled.
class AmpDbPool {
public:
    bool set(std::shared_ptr<helper::database::Pool> pool);
    std::shared_ptr<helper::database::Pool> get() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<helper::database::Pool> pool_;
};
inline AmpDbPool AMP_DB_POOL;

// Start-up task: publishes the pool in AMP_DB_POOL, then sets
// AMP_REMOTE_ENABLED from `amp_remote` (exactly "true"). Restoring the
// remembered amplifier's session belongs to the amplifier session and joins
// this task with it.
boost::asio::awaitable<void> restore_amp_remote(state::AppState state);

}  // namespace tavrelo::core::amp_remote
