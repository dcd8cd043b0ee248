#pragma once
// THD+N of one channel of a pure tone, shared by the resampler's tests and
// the audio benchmark.

#include <cmath>
#include <cstddef>
#include <vector>

namespace tavrelo::test {

// THD+N of one channel of a pure tone: everything that a least-squares fit
// of the tone (with any amplitude and phase, and a DC term) leaves over,
// against the fitted tone.
inline double thd_n_db(const std::vector<float>& interleaved, std::size_t channels, double frequency, double rate,
                std::size_t from, std::size_t to) {
    double s[3][3] = {}, v[3] = {};
    const double w = 2 * M_PI * frequency / rate;
    for (std::size_t n = from; n < to; ++n) {
        const double b[3] = {std::sin(w * n), std::cos(w * n), 1.0};
        const double x = interleaved[n * channels];
        for (int i = 0; i < 3; ++i) {
            v[i] += b[i] * x;
            for (int j = 0; j < 3; ++j) s[i][j] += b[i] * b[j];
        }
    }
    // Gaussian elimination on the 3 × 3 normal equations.
    for (int i = 0; i < 3; ++i)
        for (int k = i + 1; k < 3; ++k) {
            const double m = s[k][i] / s[i][i];
            for (int j = i; j < 3; ++j) s[k][j] -= m * s[i][j];
            v[k] -= m * v[i];
        }
    double c[3];
    for (int i = 2; i >= 0; --i) {
        c[i] = v[i];
        for (int j = i + 1; j < 3; ++j) c[i] -= s[i][j] * c[j];
        c[i] /= s[i][i];
    }
    double residual = 0, signal = 0;
    for (std::size_t n = from; n < to; ++n) {
        const double tone = c[0] * std::sin(w * n) + c[1] * std::cos(w * n);
        const double e = interleaved[n * channels] - tone - c[2];
        residual += e * e;
        signal += tone * tone;
    }
    return 10 * std::log10(residual / signal);
}

}  // namespace tavrelo::test
