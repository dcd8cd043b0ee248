#pragma once
// What an AirPlay receiver shows of the track that sounds: title, artist
// and album as DMAP items, the cover as a JPEG within 600 × 600 pixels, and
// the duration. Prepared on a thread of its own per announcement; only the
// newest announcement's record is kept for the sender.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrelo::core::network_player::airplay {

struct NowPlayingMetadata {
    std::optional<double> duration;
    std::vector<std::uint8_t> dmap;
    std::optional<std::vector<std::uint8_t>> cover;
};

// The announcements' part of the player (`audio_player::Player`): the
// counter that every announcement made while a session is open increases,
// the newest record waiting for the sender, and the threads that prepare
// the records, which it owns and joins.
struct PendingNowPlaying {
    PendingNowPlaying() = default;
    // Its `end`, if it has not run yet.
    ~PendingNowPlaying();
    PendingNowPlaying(const PendingNowPlaying&) = delete;
    PendingNowPlaying& operator=(const PendingNowPlaying&) = delete;

    // Prepares the record of `path` as announcement `generation` on a thread
    // of its own, after joining those that have ended; nothing once ended.
    // Throws what starting a thread throws.
    void prepare(std::string path, std::uint64_t generation);
    // Refuses later announcements and joins every preparing thread (each
    // ends within one file's tags and cover). Part of the player's end.
    void end() noexcept;

    std::atomic<std::uint64_t> counter{0};
    std::mutex mutex;
    std::optional<NowPlayingMetadata> record;  // under mutex

private:
    struct Preparing {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::mutex threads_mutex_;
    std::vector<Preparing> threads_;  // under threads_mutex_
    bool ended_ = false;              // under threads_mutex_
};

std::atomic<std::uint64_t>& now_playing_counter();

// The record waiting for the sender; taking it leaves the slot empty.
std::optional<NowPlayingMetadata> take_pending_now_playing();

// Builds the record of `path` and stores it in `into` (the process's
// player's when not given) unless a newer announcement came meanwhile.
// Logs nothing; a failure only makes the record smaller.
void airplay_now_playing_main(PendingNowPlaying& into, std::string path, std::uint64_t generation);
void airplay_now_playing_main(std::string path, std::uint64_t generation);

}  // namespace tavrelo::core::network_player::airplay
