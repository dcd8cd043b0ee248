#pragma once
// Base64 (RFC 4648): the standard alphabet with padding for data URLs, and
// the URL-safe alphabet ("-" and "_") without padding (section 5) for
// identifiers that travel inside URLs and XML ids.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrelo::helper::string {

// Standard alphabet ("+" and "/"), padded with "=", no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

std::string base64url_encode(std::string_view bytes);

// None when `text` holds a character outside the alphabet, padding, a
// length that no encoding has (a remainder of one character), or non-zero
// unused bits in its last character: only the encoder's own text decodes.
std::optional<std::string> base64url_decode(std::string_view text);

// The standard alphabet with its padding, by the same strict rules (the
// length a multiple of four, "=" only as the last one or two characters).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tavrelo::helper::string
