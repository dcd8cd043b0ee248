#pragma once
// DSD to PCM: a linear-phase Blackman-Harris low-pass FIR and decimator to an
// intermediate PCM rate chosen by the quality profile, evaluated through a
// table of partial sums: one table read and one addition per eight input bits.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavrelo::core::audio_decoder::dsd {

struct DsdChannelState {
    std::vector<std::uint8_t> history;  // the last G bytes, circular
    std::size_t write_pos = 0;
    std::size_t countdown = 0;  // bytes still to come before the next output sample
};

// The intermediate PCM rate for a DSD rate and a resolved profile
// (0 high … 3 minimal; larger values count as minimal).
std::uint32_t intermediate_rate(std::uint32_t dsd_rate, std::uint8_t profile);
// 8-tap groups by profile: 256, 128, 64, 32.
std::uint16_t group_count_for(std::uint8_t profile);

class Dsd2PcmConverter {
public:
    // Throws std::invalid_argument with the set-up text.
    Dsd2PcmConverter(std::uint32_t dsd_rate, std::uint32_t target_rate, unsigned channels, std::uint16_t group_count);

    std::uint32_t dsd_rate() const { return dsd_rate_; }
    std::uint32_t target_rate() const { return target_rate_; }
    std::uint32_t decimation() const { return decimation_; }
    std::uint32_t taps() const { return taps_; }
    std::uint16_t group_count() const { return group_count_; }
    const std::vector<float>& lookup() const { return *lookup_; }
    std::vector<DsdChannelState>& channel_states() { return channel_states_; }

    // One channel's bytes (least-significant bit first) through its state;
    // the samples are appended to `out`.
    void convert_channel(DsdChannelState& state, std::span<const std::uint8_t> bytes, std::vector<float>& out) const;
    // Every channel back to the idle pattern, as after a seek.
    void reset();

private:
    std::uint32_t dsd_rate_;
    std::uint32_t target_rate_;
    std::uint32_t decimation_;
    std::uint16_t group_count_;
    std::uint32_t taps_;
    std::shared_ptr<const std::vector<float>> lookup_;
    std::size_t bytes_per_output_;
    std::vector<DsdChannelState> channel_states_;
};

}  // namespace tavrelo::core::audio_decoder::dsd
