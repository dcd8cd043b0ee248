#pragma once
// ASCII case folding for the probe's files: extensions, cover names and tag
// keys are compared with these, never with locale-dependent functions.

#include <string_view>

#include "helper/string/ascii.hpp"

namespace tavrelo::core::audio_metadata::text {

using helper::string::ascii_lower_char;

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    return helper::string::ascii_iequals(a, b);
}

}  // namespace tavrelo::core::audio_metadata::text
