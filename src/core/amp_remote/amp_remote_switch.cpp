/*
 * Shares one database pool under a mutex: get hands out another owner of it, or null before the
 * first set.
 */
#include "core/amp_remote/amp_remote_switch.hpp"

namespace tavrelo::core::amp_remote {

bool AmpDbPool::set(std::shared_ptr<helper::database::Pool> pool) {
    std::lock_guard lock(mutex_);
    if (pool_) return false;
    pool_ = std::move(pool);
    return true;
}

std::shared_ptr<helper::database::Pool> AmpDbPool::get() const {
    std::lock_guard lock(mutex_);
    return pool_;
}

}  // namespace tavrelo::core::amp_remote
