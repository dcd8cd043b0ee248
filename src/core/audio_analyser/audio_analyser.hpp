#pragma once
// Reading the bit rate that an MP3 or Ogg Vorbis file declares in its first
// bytes, without decoding. Blocking: run on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavrelo::core::audio_analyser {

// The declared bit rate in kbit/s: for a file that starts with "OggS", the
// nominal bit rate of a Vorbis identification header found in its first 128
// bytes; for a file that starts with "ID" or 0xFF, the bit rate of the first
// valid MPEG layer III frame header after the ID3v2 tag. None for any other
// file, or when nothing is declared. Throws std::system_error when the file
// cannot be opened or read.
std::optional<std::uint32_t> read_nominal_bitrate(const std::string& path);

// Reads up to `size` bytes at `offset` into `into` and answers how many:
// fewer only at the end of the file. Throws on a read error.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::uint8_t* into, std::size_t size)>;
// The same through the caller's reader, for a file it has open already.
std::optional<std::uint32_t> read_nominal_bitrate(const ReadAt& read_at);

// The bit rate of one MPEG audio frame header (big-endian), when it is a
// valid layer III header with a bit rate of its own (not free format).
std::optional<std::uint32_t> layer3_header_bitrate(std::uint32_t header) noexcept;

}  // namespace tavrelo::core::audio_analyser
