#include "core/audio_player/audio_player.hpp"

namespace tavrelo::core::audio_player {

AudioPlayer new_audio_player() {
    AudioPlayer p;
    p.paused = std::make_shared<std::atomic<bool>>(false);
    p.playing = std::make_shared<std::atomic<bool>>(false);
    p.stop_requested = std::make_shared<std::atomic<bool>>(false);
    p.running = std::make_shared<std::atomic<bool>>(false);
    p.position = std::make_shared<std::atomic<std::uint64_t>>(std::bit_cast<std::uint64_t>(0.0));
    p.duration = std::make_shared<std::atomic<std::uint64_t>>(std::bit_cast<std::uint64_t>(0.0));
    p.volume = std::make_shared<std::atomic<std::uint8_t>>(80);
    p.device_name = std::make_shared<DeviceNameCell>();
    p.seek_request = std::make_shared<std::atomic<std::uint64_t>>(kNoSeekRequest);
    return p;
}

PlayerSlot& player_slot() {
    static PlayerSlot slot;
    return slot;
}

std::optional<std::string> copy_device_name(const AudioPlayer& player) {
    std::lock_guard lock(player.device_name->mutex);
    return player.device_name->name;
}

}  // namespace tavrelo::core::audio_player
