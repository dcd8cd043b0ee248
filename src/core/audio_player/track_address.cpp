/*
 * Cuts the address with views and copies out just the stem, so "/x/12.a.flac" gives "12".
 */
#include "core/audio_player/track_address.hpp"

namespace tavrelo::core::audio_player {

std::string track_address_stem(std::string_view address) {
    const auto slash = address.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? address : address.substr(slash + 1);
    // Without a full stop, find gives npos and the segment stays whole.
    return std::string(segment.substr(0, segment.find('.')));
}

}  // namespace tavrelo::core::audio_player
