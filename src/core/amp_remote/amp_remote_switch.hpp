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

// Start-up task: publishes the pool in AMP_DB_POOL, fills the relocation
// hook, sets AMP_REMOTE_ENABLED from `amp_remote` (exactly "true") and, when
// on, starts the session of the remembered amplifier.
boost::asio::awaitable<void> restore_amp_remote(state::AppState state);

// Starts a session for the amplifier stored in `amp_remote_device`; an
// empty, missing or unreadable text (or a failed read) starts none.
boost::asio::awaitable<void> restore_selected_amp(std::shared_ptr<helper::database::Pool> pool);

// Fills the session's relocation hook (once per process): a relocated
// amplifier is stored in `amp_remote_device` in the background, through
// the pool of AMP_DB_POOL; a failed store is dropped.
void install_amp_relocated_hook();

}  // namespace tavrelo::core::amp_remote
