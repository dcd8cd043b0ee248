#include "core/network_player/renderer_lock.hpp"

#include "core/audio_player/player.hpp"

namespace tavrelo::core::network_player {

std::unique_lock<std::mutex> lock_network_player() {
    return std::unique_lock(audio_player::the_player().known_players.mutex);
}

}  // namespace tavrelo::core::network_player
