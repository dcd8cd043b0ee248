#pragma once
// The frequency of each sounding tenth of a second of a 44.1 kHz capture,
// for checks that a tone reached the test device at its pitch.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tavrelo::test {

// Upward zero crossings × 10 of the left channel of interleaved stereo
// floats, one value per tenth whose peak is above -26 dB, in order.
inline std::vector<double> sounding_tenths(const std::vector<float>& stereo) {
    constexpr std::size_t kWindow = 4410;
    std::vector<double> out;
    for (std::size_t start = 0; (start + kWindow) * 2 <= stereo.size(); start += kWindow) {
        float peak = 0;
        std::size_t crossings = 0;
        for (std::size_t i = start + 1; i < start + kWindow; ++i) {
            peak = std::max(peak, std::fabs(stereo[i * 2]));
            if (stereo[(i - 1) * 2] < 0 && stereo[i * 2] >= 0) ++crossings;
        }
        if (peak > 0.05F) out.push_back(double(crossings) * 10.0);
    }
    return out;
}

}  // namespace tavrelo::test
