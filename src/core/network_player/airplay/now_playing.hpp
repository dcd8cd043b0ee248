#pragma once
// What an AirPlay receiver shows of the track that sounds: title, artist
// and album as DMAP items, the cover as a JPEG within 600 × 600 pixels, and
// the duration. Prepared on a thread of its own per announcement; only the
// newest announcement's record is kept for the sender.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::core::network_player::airplay {

struct NowPlayingMetadata {
    std::optional<double> duration;
    std::vector<std::uint8_t> dmap;
    std::optional<std::vector<std::uint8_t>> cover;
};

// The announcements' part of the player (`audio_player::Player`): the
// counter that every announcement made while a session is open increases,
// and the newest record waiting for the sender.
struct PendingNowPlaying {
    std::atomic<std::uint64_t> counter{0};
    std::mutex mutex;
    std::optional<NowPlayingMetadata> record;  // under mutex
};

std::atomic<std::uint64_t>& now_playing_counter();

// The record waiting for the sender; taking it leaves the slot empty.
std::optional<NowPlayingMetadata> take_pending_now_playing();

// Builds the record of `path` and stores it unless a newer announcement
// came meanwhile. Logs nothing; a failure only makes the record smaller.
void airplay_now_playing_main(std::string path, std::uint64_t generation);

}  // namespace tavrelo::core::network_player::airplay
