#pragma once
// The MD5 digest of bytes as 32 lower-case hexadecimal digits: the names of
// the cover cache's files.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavrelo::helper::string {

std::string md5_hex(std::span<const std::uint8_t> bytes);
std::string md5_hex(std::string_view text);

}  // namespace tavrelo::helper::string
