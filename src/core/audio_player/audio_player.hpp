#pragma once
// The one local player: the meeting point of the playback commands and the
// audio threads. Its flags are one block of atomics shared by the commands
// and the threads of a track; the commands change them under the player
// slot's lock, the audio threads without any lock. A thread that keeps only a
// few of them holds them as cells (`share_cell`), which keep the block alive.

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Wakes the threads that wait for a stop request of one flag block
// (`wait_for_stop`); whoever raises `stop_requested` rings it, so that a
// play thread that waits ends at once instead of polling its flag.
class StopBell {
public:
    void ring() noexcept;
    // Waits until `stop` is set (seen when the bell rings) or `limit` has passed.
    void wait(const std::atomic<bool>& stop, std::chrono::steady_clock::duration limit);

private:
    std::mutex mutex_;
    std::condition_variable rung_;
};

// The player's shared flags. Built at rest: nothing playing, volume 80, the
// default device, no seek.
struct PlayerFlags {
    std::atomic<bool> paused{false};
    std::atomic<bool> playing{false};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> position{std::bit_cast<std::uint64_t>(0.0)};
    std::atomic<std::uint64_t> duration{std::bit_cast<std::uint64_t>(0.0)};
    std::atomic<std::uint8_t> volume{80};  // percent, 0 to 100
    DeviceNameCell device_name;
    std::atomic<std::uint64_t> seek_request{kNoSeekRequest};
    StopBell stop_bell;
};
using SharedPlayerFlags = std::shared_ptr<PlayerFlags>;

// One flag of `flags` as a cell of its own, sharing the block's ownership.
template <class T>
std::shared_ptr<std::atomic<T>> share_cell(const SharedPlayerFlags& flags, std::atomic<T> PlayerFlags::*flag) {
    return std::shared_ptr<std::atomic<T>>(flags, &((*flags).*flag));
}

// The player cells an output keeps while its track plays; an output that
// raises `stop_requested` rings `stop_bell`.
struct OutputPlayerCells {
    std::shared_ptr<std::atomic<bool>> paused;
    std::shared_ptr<std::atomic<bool>> stop_requested;
    std::shared_ptr<std::atomic<std::uint8_t>> volume;
    std::shared_ptr<StopBell> stop_bell;
};
inline OutputPlayerCells output_player_cells(const SharedPlayerFlags& flags) {
    return {share_cell(flags, &PlayerFlags::paused), share_cell(flags, &PlayerFlags::stop_requested),
            share_cell(flags, &PlayerFlags::volume), std::shared_ptr<StopBell>(flags, &flags->stop_bell)};
}

// Where the local player is in its track, and the track's length, in seconds.
struct LocalProgress {
    double position = 0;
    double duration = 0;
    bool running = false;  // an engine plays (or holds) the track
};

// A play thread the slot started, and whether it has reached its end (its
// last step; it is then joined at once).
struct PlayThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};

// The local player's slot, a member of the player (`Player::local`).
// `mutex` is the local player's lock; `player` holds its flags (empty in a
// player built without them). The commands go through its methods, which
// take the lock for their step alone; a method answers nothing (or false)
// while the slot has no flags.
struct PlayerSlot {
    std::mutex mutex;
    SharedPlayerFlags player;
    // The play threads `play` started and nobody joined yet, under `mutex`:
    // the current one, and one a stop gave up waiting for. The next play
    // joins those that have ended; the player's end joins them all, so that
    // no thread of a track outlives the player it plays for.
    std::vector<PlayThread> play_threads;
    // Set by the player's end, under `mutex`: a play asked for after it
    // starts nothing.
    bool ended = false;

    // The player's end of the local player: stops the track, refuses every
    // later play and joins every play thread (the lock is held only to take
    // them).
    void end();

    // Stops the track (`stop_player`); `only_if_playing` leaves a player at
    // rest untouched. Blocks for the play thread's end (at most 3 s).
    void stop(bool only_if_playing = false);
    // A playing track pauses, a paused one goes on: the state after it.
    std::optional<bool> toggle_pause();
    void request_seek(double seconds);
    // Whether the slot had flags to take the level (0 to 100).
    bool set_volume(std::uint8_t level);
    std::optional<std::uint8_t> volume();
    // The device chosen from now on (none: the system's default); whether
    // the slot had flags to take it.
    bool choose_device(std::optional<std::string> name);
    // The device chosen; none without flags or with the default device.
    std::optional<std::string> chosen_device();
    std::optional<LocalProgress> progress();
};
PlayerSlot& player_slot();

// A copy of the chosen device name, read under its own lock.
std::optional<std::string> copy_device_name(PlayerFlags& player);

// The play request: while a track is active it toggles the pause (the path
// is not looked at; `play_file` stops such a track first, so that a new
// track replaces it); otherwise it claims the player and starts the play
// thread for `path`. Once the player has ended it does nothing. `app`
// receives the events (none: nothing is sent) and must outlive the play
// thread.
void play(const AppHandle* app, const std::string& path);

// Stops the current track and resets the player: raises `stop_requested`,
// waits at most 3 s for the play thread to end, clears `paused`, `playing`
// and `position`. Called with the player's lock held.
void stop_player(PlayerFlags& player);

// Waits until `player`'s stop is requested (its bell rings) or `limit` has
// passed.
inline void wait_for_stop(PlayerFlags& player, std::chrono::steady_clock::duration limit) {
    player.stop_bell.wait(player.stop_requested, limit);
}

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
