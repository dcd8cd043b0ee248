#pragma once
// The pipeline report of a starting track ("playback-pipeline") and the
// rule that says when its samples reach the device unchanged.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/audio_player/output/audio_output.hpp"
#include "entity/device.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::core::audio_player {

// The names under which the back ends appear in the report, the timing line
// and the back-end log lines.
inline constexpr std::string_view kSharedBackendName = "ALSA shared";
inline constexpr std::string_view kExclusiveBackendName = "ALSA exclusive";
inline constexpr std::string_view kDopBackendName = "ALSA DoP";
inline constexpr std::string_view kAirPlayBackendName = "AirPlay";
std::string_view backend_display_name(BackendKind kind) noexcept;

// "format_refuse", "indisponible", …
std::string_view fallback_reason_text(entity::FallbackReason reason) noexcept;

struct BitPerfectFacts {
    std::uint32_t source_rate = 0;
    std::uint32_t output_rate = 0;
    std::uint16_t source_channels = 0;
    std::uint16_t output_channels = 0;
    BackendKind backend = BackendKind::Shared;
    bool lossless_integer_codec = false;
    std::optional<std::uint32_t> codec_bits;  // what the codec states; none: unknown
    std::uint16_t output_bits = 0;
    float replay_gain_factor = 1.0F;
};
// Same rate, the exclusive back end, the same channels (or mono on stereo),
// a lossless integer codec of known depth within the output's bits, and a
// replay-gain factor of exactly 1.
bool is_bit_perfect(const BitPerfectFacts& facts) noexcept;

// Sends "playback-pipeline"; a failed send logs "playback-pipeline emit
// failed: {}" at warning level and is otherwise ignored.
void emit_playback_pipeline(entity::PipelineInfo info, const AppHandle* app);

}  // namespace tavrelo::core::audio_player
