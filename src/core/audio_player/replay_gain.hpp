#pragma once
// Replay gain: the four ReplayGain values of a track, the gain and peak the
// user's mode picks, and the one linear factor that every PCM output path
// multiplies its samples by. The live values are the player's
// (`ReplayGainState`), single words read by the output threads at every block
// without a lock.

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct AVFormatContext;

namespace tavrelo::core::audio_player {

struct ReplayGainTags {
    std::optional<float> track_gain;  // dB
    std::optional<float> track_peak;  // linear, 1.0 = full scale
    std::optional<float> album_gain;  // dB
    std::optional<float> album_peak;  // linear

    bool operator==(const ReplayGainTags&) const = default;
};

// Held as one byte: 1 Track, 2 Album, anything else Off.
enum class ReplayGainMode : std::uint8_t { Off = 0, Track = 1, Album = 2 };
ReplayGainMode replay_gain_mode_from_byte(std::uint8_t mode) noexcept;
std::string_view replay_gain_mode_name(ReplayGainMode mode) noexcept;

// The live values the player owns: the listener's mode and preamp, the
// factor the outputs apply and the tags of the last track applied (NaN:
// absent).
struct ReplayGainState {
    std::atomic<std::uint8_t> mode{0};
    std::atomic<std::int32_t> preamp{0};  // hundredths of a dB
    std::atomic<float> factor{1.0F};
    std::atomic<float> last[4] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
};

// ---- the player's live values
std::uint8_t live_replay_gain_mode() noexcept;
void set_live_replay_gain_mode(std::uint8_t mode) noexcept;
// Hundredths of a dB.
std::int32_t live_replay_gain_preamp() noexcept;
void set_live_replay_gain_preamp(std::int32_t hundredths) noexcept;
// The stored preamp setting as the live value: clamped to −15 … +15 dB, times
// 100, rounded to the nearest integer; a value that is not a number gives 0.
std::int32_t preamp_hundredths_from_db(double db) noexcept;
// The factor the outputs apply; 1.0 until a track with usable tags is applied.
float replay_gain_factor() noexcept;
void set_replay_gain_factor(float factor) noexcept;
// The tags of the most recently applied track, absent values as such.
ReplayGainTags last_replay_gain_tags() noexcept;

// ---- reading
// A gain in dB: trailing unit letters are dropped, a decimal comma reads as
// a point; only finite values count.
std::optional<float> parse_replay_gain_db(std::string_view text);
// A peak: a decimal comma reads as a point; only finite values above 0 count.
std::optional<float> parse_replay_gain_peak(std::string_view text);

// Walks (key, value) pairs in order; the four ReplayGain keys, compared
// ignoring ASCII case, set their field, the last occurrence winning even when
// it does not parse.
ReplayGainTags read_replay_gain_tags(const std::vector<std::pair<std::string, std::string>>& tags);
// The container's tags, then those of the audio stream `stream_index` (-1
// for none): Vorbis comments, ID3 TXXX frames and MP4 free-form atoms all
// reach FFmpeg's dictionaries under their own names.
ReplayGainTags read_replay_gain_tags(const AVFormatContext* container, int stream_index);

// ---- applying
// Stores the tags as the last tags, picks the gain and peak by the live mode,
// limits the factor against clipping, clamps it to 0.01 … 4.0 and publishes
// it. Answers the factor. The loud form logs its outcome.
float apply_replay_gain(const ReplayGainTags& tags);
float apply_replay_gain_quiet(const ReplayGainTags& tags);

}  // namespace tavrelo::core::audio_player
