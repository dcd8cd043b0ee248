#include "core/network_player/renderer_lock.hpp"

namespace tavrelo::core::network_player {

std::unique_lock<std::mutex> lock_network_player() {
    // Process-wide: the choice of the one output the process plays to.
    static std::mutex renderers;
    return std::unique_lock(renderers);
}

}  // namespace tavrelo::core::network_player
