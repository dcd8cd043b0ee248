/*
 * Turns one-bit DSD bytes into float PCM at a lower rate with a table-driven FIR low-pass filter.
 * The constructor checks the rates, designs the filter and folds it into partial sums, one for
 * each byte value and group of eight taps, so conversion adds one table entry per history byte.
 * convert_channel keeps the recent bytes in the channel state it is given, which carries over
 * between calls, so a stream may be cut into blocks anywhere.
 */
#include "core/audio_decoder/dsd/dsd_converter.hpp"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "helper/log/log.hpp"

namespace tavrelo::core::audio_decoder::dsd {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_decoder::dsd::dsd_converter";
constexpr std::uint8_t kIdle = 0x69;  // four ones and four zeros

// A sinc low-pass under a four-term Blackman-Harris window. The cutoff is 0.475 of the output
// rate, just under its Nyquist limit: 2822400 Hz with decimation 32 gives about 41.9 kHz.
std::vector<float> design_filter(std::uint32_t taps, std::uint32_t decimation) {
    constexpr float kPi = 3.14159265358979323846F;
    constexpr float kTwoPi = 6.28318530717958647692F;
    std::vector<float> h(taps);
    const float n1 = static_cast<float>(taps - 1);
    const float cutoff = 0.475F / static_cast<float>(decimation);
    float sum = 0;
    for (std::uint32_t m = 0; m < taps; ++m) {
        float x = 2.0F * cutoff * (static_cast<float>(m) - 0.5F * n1);
        float s = std::fabs(x) < 1e-10F ? 1.0F : std::sin(kPi * x) / (kPi * x);
        float theta = kTwoPi * static_cast<float>(m) / n1;
        float w = 0.35875F - 0.48829F * std::cos(theta) + 0.14128F * std::cos(2.0F * theta) -
                  0.01168F * std::cos(3.0F * theta);
        h[m] = w * s;
        sum += h[m];
    }
    // With the taps summing to 1, a long run of ones comes out as +1.0 and of zeros as -1.0.
    if (std::fabs(sum) > 1e-10F)
        for (auto& v : h) v /= sum;
    return h;
}

}  // namespace

std::uint32_t intermediate_rate(std::uint32_t dsd_rate, std::uint8_t profile) {
    bool cd_family = dsd_rate % 44100 == 0;
    if (profile <= 1) return cd_family ? 88200 : 96000;
    return cd_family ? 44100 : 48000;
}

std::uint16_t group_count_for(std::uint8_t profile) {
    static constexpr std::uint16_t kGroups[] = {256, 128, 64, 32};
    return kGroups[std::min<std::uint8_t>(profile, 3)];
}

Dsd2PcmConverter::Dsd2PcmConverter(std::uint32_t dsd_rate, std::uint32_t target_rate, unsigned channels,
                                   std::uint16_t group_count)
    : dsd_rate_(dsd_rate), target_rate_(target_rate), group_count_(group_count), taps_(8U * group_count) {
    if (channels == 0 || target_rate == 0) throw std::invalid_argument("target_pcm_rate and channels must be > 0");
    if (dsd_rate < target_rate || dsd_rate % target_rate != 0)
        throw std::invalid_argument(
            fmt::format("dsd_rate ({}) must be an integer multiple of target_pcm_rate ({})", dsd_rate, target_rate));
    decimation_ = dsd_rate / target_rate;
    // Outputs fall due only at byte borders: 2822400 / 88200 = 32 bits, one output per 4 bytes.
    if (decimation_ % 8 != 0)
        throw std::invalid_argument(
            fmt::format("decimation ({}) must be a multiple of 8 (was {} / {})", decimation_, dsd_rate, target_rate));
    if (group_count == 0) throw std::invalid_argument("group count must be > 0");
    bytes_per_output_ = decimation_ / 8;

    auto h = design_filter(taps_, decimation_);
    auto lookup = std::make_shared<std::vector<float>>(256U * group_count);
    // Bit 0 meets the first tap of its group, so input bytes must hold their oldest bit lowest. A
    // set bit counts as +1 and a clear one as -1.
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned j = 0; j < group_count; ++j) {
            float acc = 0;
            for (unsigned k = 0; k < 8; ++k) acc += (b >> k) & 1U ? h[8 * j + k] : -h[8 * j + k];
            (*lookup)[b * group_count + j] = acc;
        }
    lookup_ = std::move(lookup);
    channel_states_.resize(channels);
    reset();
    LOG_DEBUG(kTarget, "🎛️  DSD2PCM converter ready: {} Hz → {} Hz (decimation {}, {} taps, {} channels)", dsd_rate,
              target_rate, decimation_, taps_, channels);
}

void Dsd2PcmConverter::reset() {
    for (auto& state : channel_states_) {
        // Idle bytes start the filter near silence; zero bytes would start it at full negative
        // level.
        state.history.assign(group_count_, kIdle);
        state.write_pos = 0;
        state.countdown = bytes_per_output_;
    }
}

void Dsd2PcmConverter::convert_channel(DsdChannelState& state, std::span<const std::uint8_t> bytes,
                                       std::vector<float>& out) const {
    const std::size_t g = group_count_;
    const float* table = lookup_->data();
    std::uint8_t* history = state.history.data();
    // The extra one covers a countdown left by the last call: at 4 bytes per output and a
    // countdown of 1, 7 bytes give 2 outputs.
    out.reserve(out.size() + bytes.size() / bytes_per_output_ + 1);
    for (std::uint8_t byte : bytes) {
        history[state.write_pos] = byte;
        state.write_pos = state.write_pos + 1 == g ? 0 : state.write_pos + 1;
        if (--state.countdown != 0) continue;
        // Group 0 takes the oldest byte, group G - 1 the newest.
        float acc = 0;
        // write_pos has already moved on, so it marks the oldest byte. With g = 32 and write_pos =
        // 5, history bytes 5 to 31 feed groups 0 to 26, and bytes 0 to 4 feed groups 27 to 31.
        const std::size_t split = g - state.write_pos;
        const std::uint8_t* oldest = history + state.write_pos;
        for (std::size_t j = 0; j < split; ++j) acc += table[std::size_t{oldest[j]} * g + j];
        for (std::size_t j = split; j < g; ++j) acc += table[std::size_t{history[j - split]} * g + j];
        out.push_back(acc);
        state.countdown = bytes_per_output_;
    }
}

}  // namespace tavrelo::core::audio_decoder::dsd
