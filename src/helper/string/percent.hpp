#pragma once
// Percent-encoded text of addresses.

#include <string>
#include <string_view>

namespace tavrelo::helper::string {

// `text` with every byte outside the unreserved set (RFC 3986 ALPHA / DIGIT /
// "-" / "." / "_" / "~") written as %XX, upper-case digits: one path
// segment or query value.
std::string percent_encode(std::string_view text);

// `text` with every "%" followed by two hexadecimal digits replaced by
// that byte; any other "%" is copied. The result may be any bytes.
std::string percent_decode(std::string_view text);

}  // namespace tavrelo::helper::string
