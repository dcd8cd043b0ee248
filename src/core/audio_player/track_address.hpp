#pragma once
// The stem of a track address: its last slash-separated segment cut at its
// first full stop. Renderers report the address they play; two addresses
// with the same stem name the same track whatever host, port, route or
// extension they carry.

#include <string>
#include <string_view>

namespace tavrelo::core::audio_player {

// Never fails; at worst the empty text. Only "/" separates segments.
std::string track_address_stem(std::string_view address);

}  // namespace tavrelo::core::audio_player
