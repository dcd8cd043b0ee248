#pragma once
// MP3: the ID3v2 tag at the start of the file, and a trailing ID3v1 block
// kept in step with it.

#include <cstdint>
#include <span>
#include <vector>

namespace tavrelo::core::audio_metadata::injector {

// Rewrites the 128-byte ID3v1 block that ends `audio` (when there is one)
// from the values the new ID3v2 tag holds; the marker and the genre byte
// stay. Answers whether it changed the buffer.
bool mirror_id3v1(std::vector<std::uint8_t>& audio, std::span<const std::uint8_t> new_tag);

}  // namespace tavrelo::core::audio_metadata::injector
