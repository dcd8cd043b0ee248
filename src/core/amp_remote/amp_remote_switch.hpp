#pragma once
// The amplifier remote's switch, its database pool and the handle its
// session emits through (service::amp_remote::restore_amp_remote fills them
// at start-up).

#include <atomic>
#include <memory>
#include <mutex>

#include "app/app_handle_slot.hpp"
#include "app/app_state.hpp"

namespace tavrelo::core::amp_remote {

// False until the start-up task has read the setting `amp_remote`.
inline std::atomic<bool> AMP_REMOTE_ENABLED{false};

// Filled by the set-up hook before the start-up task starts.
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

}  // namespace tavrelo::core::amp_remote
