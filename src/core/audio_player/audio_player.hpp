#pragma once
// The one local player: the meeting point of the playback commands and the
// audio threads. Each field is its own shared cell, so that a thread can keep
// the few cells it needs without holding the player; the commands change them
// under the player slot's lock, the audio threads without any lock.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::core::audio_player {

using FlagCell = std::shared_ptr<std::atomic<bool>>;
// Seconds as the bit pattern of a 64-bit float.
using SecondsCell = std::shared_ptr<std::atomic<std::uint64_t>>;

// All 64 bits set: no seek is pending.
inline constexpr std::uint64_t kNoSeekRequest = ~std::uint64_t{0};

inline double load_seconds(const std::atomic<std::uint64_t>& cell) noexcept {
    return std::bit_cast<double>(cell.load());
}
inline void store_seconds(std::atomic<std::uint64_t>& cell, double seconds) noexcept {
    cell.store(std::bit_cast<std::uint64_t>(seconds));
}

// The chosen output device; none is the system's default device.
struct DeviceNameCell {
    std::mutex mutex;
    std::optional<std::string> name;
};

struct AudioPlayer {
    FlagCell paused;
    FlagCell playing;
    FlagCell stop_requested;
    FlagCell running;
    SecondsCell position;
    SecondsCell duration;
    std::shared_ptr<std::atomic<std::uint8_t>> volume;  // percent, 0 to 100
    std::shared_ptr<DeviceNameCell> device_name;
    SecondsCell seek_request;  // kNoSeekRequest when none
};

// A player at rest: nothing playing, volume 80, default device, no seek.
AudioPlayer new_audio_player();

// The process-wide player slot. `mutex` is the player's lock; `player` stays
// empty until start-up stores the one player, which then lives as long as
// the process.
struct PlayerSlot {
    std::mutex mutex;
    std::shared_ptr<AudioPlayer> player;
};
PlayerSlot& player_slot();

// A copy of the chosen device name, read under its own lock.
std::optional<std::string> copy_device_name(const AudioPlayer& player);

// The play request: while a track is active it toggles the pause (the path
// is not looked at; `play_file` stops such a track first, so that a new
// track replaces it); otherwise it claims the player and starts the play
// thread for `path`. `app` receives the events (none: nothing is sent) and
// must outlive the play thread.
void play(const AppHandle* app, const std::string& path);

// Stops the current track and resets the player: raises `stop_requested`,
// waits at most 3 s for the play thread to end, clears `paused`, `playing`
// and `position`. Called with the player's lock held.
void stop_player(AudioPlayer& player);

// Wakes the threads waiting in `wait_for_stop`; called after a player's
// `stop_requested` is raised, so that a play thread that waits ends at once
// instead of polling its flag.
void ring_stop_bell() noexcept;

// Waits until `stop` is set (seen when the bell rings) or `limit` has passed.
void wait_for_stop(const std::atomic<bool>& stop, std::chrono::steady_clock::duration limit);

// The event senders of the play paths. Each answers the shell's error text,
// empty on success; callers drop it.
std::string emit_playback_preparing(const AppHandle* app, std::string_view event, bool value);
std::string emit_track_path_event(const AppHandle* app, std::string_view event, std::string_view path);
// "playback-error": { path, message }, the French text the page shows when
// a track cannot play (it is not counted as played and the queue moves on).
std::string emit_playback_error(const AppHandle* app, std::string_view path, std::string_view reason);
std::string emit_preparing_progress(const AppHandle* app, std::string_view event, std::uint64_t decoded_bytes,
                                    std::uint64_t total_bytes);

}  // namespace tavrelo::core::audio_player
