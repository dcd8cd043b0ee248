#pragma once
// Percent-encoded text of addresses.

#include <string>
#include <string_view>

namespace tavrelo::helper::string {

// `text` with every "%" followed by two hexadecimal digits replaced by
// that byte; any other "%" is copied. The result may be any bytes.
std::string percent_decode(std::string_view text);

}  // namespace tavrelo::helper::string
