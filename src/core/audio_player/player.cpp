#include "core/audio_player/player.hpp"

namespace tavrelo::core::audio_player {

Player& the_player() {
    static Player owner;
    return owner;
}

}  // namespace tavrelo::core::audio_player
