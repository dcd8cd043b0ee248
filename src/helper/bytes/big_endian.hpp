// Big-endian integers as container formats store them (ID3v2, MP4 boxes,
// FLAC blocks). The reader takes a pointer the caller has already checked
// for length.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrelo::helper::bytes {

inline std::uint32_t be32(const std::uint8_t* b) noexcept {
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

inline std::uint64_t be64(const std::uint8_t* b) noexcept { return (std::uint64_t{be32(b)} << 32) | be32(b + 4); }

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace tavrelo::helper::bytes
