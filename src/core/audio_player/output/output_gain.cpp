/*
 * Scales a buffer in place and carries an unfinished fade from one call to the next through the
 * caller's counter.
 */
#include "core/audio_player/output/output_gain.hpp"

#include <algorithm>

namespace tavrelo::core::audio_player {

void apply_output_gain(float* samples, std::size_t count, float gain, std::uint64_t& fade, float factor) noexcept {
    const float g = gain * factor;
    if (count == 0 || (g == 1.0F && fade == 0)) return;
    for (std::size_t i = 0; i < count; ++i) {
        float f = 1.0F;
        if (fade > 0) {
            // Needs a counter of at most 2048: 2048 gives 1/2048, 1 gives 1.
            f = static_cast<float>(2049 - fade) / 2048.0F;
            --fade;
        }
        samples[i] = std::clamp(g * samples[i] * f, -1.0F, 1.0F);
    }
}

}  // namespace tavrelo::core::audio_player
