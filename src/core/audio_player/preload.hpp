#pragma once
// Gapless playback: the next track, announced by the page, is decoded whole
// into memory at the running output's rate and channel count while the
// current one plays, so that the output can move on to it without a gap.
// The player owns the state (`GaplessState`): the switch, the announcement,
// the prepared track, the hand-over record that the output leaves when it
// switched by itself, and a generation that voids a preload whose
// announcement changed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/audio_player/replay_gain.hpp"
#include "core/audio_player/track_cells.hpp"

namespace tavrelo::core::audio_player {

// Decoded samples above this are never preloaded (256 MiB).
inline constexpr std::uint64_t kPreloadCapBytes = 268'435'456;
inline constexpr std::uint64_t kPreloadCapSamples = kPreloadCapBytes / sizeof(float);

// Stores the switch and logs "🔗 Lecture sans blanc (gapless) : ON" / "OFF";
// switched off, the announcement, the prepared track and a waiting record
// are dropped ("📦 Préchargement : reset complet").
void set_gapless_enabled(bool on) noexcept;
bool gapless_enabled() noexcept;

struct NextTrackAnnouncement {
    std::string path;
    std::uint8_t flag = 0;  // the announcer's own; stored and copied, never read here
};

struct PreloadedTrack {
    std::string path;
    DecodedSamples samples;
    ReplayGainTags replay_gain;
    double duration_secs = 0;
};

struct HandoverRecord {
    std::string path;
    DecodedSamples previous_samples;  // released by whoever takes the record
    double duration_secs = 0;
    std::string announced_path;  // the announcement's text, released with the record
};

// The gapless state the player owns. The announcement and the prepared
// track share one lock, the record another (the output thread only tries
// them).
struct GaplessState {
    std::atomic<bool> enabled{true};
    std::atomic<std::uint64_t> generation{0};
    std::mutex preload_mutex;
    std::optional<NextTrackAnnouncement> announced;  // under preload_mutex
    std::optional<PreloadedTrack> preloaded;         // under preload_mutex
    std::mutex handover_mutex;
    std::optional<HandoverRecord> handover;  // under handover_mutex
};
// `set_gapless_enabled` for the gapless state of a given player.
void set_gapless_enabled(GaplessState& gapless, bool on) noexcept;

struct PreloadJob {
    std::shared_ptr<std::atomic<bool>> stop_requested;
    std::size_t source_channels = 0;
    std::uint32_t source_rate = 0;
    std::uint32_t output_rate = 0;
    std::uint16_t output_channels = 0;
    // The playing player's gapless state, which the thread reads and fills
    // (null: the process's player's).
    GaplessState* gapless = nullptr;
};

// The same path again (or nothing again) changes nothing; another one
// replaces the announcement and drops the prepared track.
void announce_next_track(std::optional<NextTrackAnnouncement> next);
std::optional<NextTrackAnnouncement> announced_next_track();
bool preloaded_track_ready();
bool handover_pending();
// The prepared track when it belongs to the announced path (which is then
// cleared); a track of another path is dropped.
std::optional<PreloadedTrack> take_preloaded_track();
std::optional<HandoverRecord> take_handover_record();
// Drops the prepared track and a waiting record; the announcement stays.
void clear_preload();
std::uint64_t preload_generation() noexcept;
// The same on the gapless state of a given player: the play path's, which
// holds its player (the forms above are the process's player's).
std::optional<NextTrackAnnouncement> announced_next_track(GaplessState& gapless);
bool preloaded_track_ready(GaplessState& gapless);
bool handover_pending(GaplessState& gapless);
std::optional<PreloadedTrack> take_preloaded_track(GaplessState& gapless);
std::optional<HandoverRecord> take_handover_record(GaplessState& gapless);
void clear_preload(GaplessState& gapless);

// On the output's thread, with `decoded` write-locked by the caller: swaps
// in the prepared track when it is ready for the announced path, applies
// its replay gain and leaves the record of the old samples. Only tries the
// locks; answers whether it switched.
bool gapless_handover(DecodedSamples& decoded);
bool gapless_handover(GaplessState& gapless, DecodedSamples& decoded);

// The body of the thread "tavrelo-preload".
void preload_thread_main(PreloadJob job);

// Paths are equal when their components are.
bool same_track_path(const std::string& a, const std::string& b);

}  // namespace tavrelo::core::audio_player
