#pragma once
// Base64 with the URL-safe alphabet ("-" and "_") and without padding
// (RFC 4648, section 5): identifiers that travel inside URLs and XML ids.

#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::helper::string {

std::string base64url_encode(std::string_view bytes);

// None when `text` holds a character outside the alphabet, padding, a
// length that no encoding has (a remainder of one character), or non-zero
// unused bits in its last character: only the encoder's own text decodes.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace tavrelo::helper::string
