#pragma once
// File helpers shared by the DSF and DFF readers.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include "core/audio_decoder/dsd/dsd_decoder.hpp"
#include "core/audio_metadata/metadata_error.hpp"

namespace tavrelo::core::audio_decoder::dsd {

std::ifstream open_dsd_stream(const std::string& path);
void read_stream_exact(std::istream& file, void* out, std::size_t n);
// Moves the read position; throws DsdError (Io) and keeps the position on failure.
void seek_stream(std::istream& file, std::uint64_t pos);

// trunc(max(t, 0) × rate), saturated to 64 bits.
inline std::uint64_t saturating_samples(double seconds, std::uint32_t rate) {
    double v = std::trunc(std::max(seconds, 0.0) * rate);
    if (!(v == v)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Runs `f`, turning the header readers' errors into the players' own.
template <typename F>
auto with_dsd_errors(F&& f) {
    try {
        return f();
    } catch (const audio_metadata::AudioMetadataError& e) {
        if (e.kind() == audio_metadata::AudioMetadataError::Kind::Io) throw DsdError::io(e.detail());
        throw DsdError::invalid_format(e.detail());
    }
}

}  // namespace tavrelo::core::audio_decoder::dsd
