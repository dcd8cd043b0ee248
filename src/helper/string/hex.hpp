#pragma once
// Hexadecimal text of bytes, and back: lower-case digits out, either case in.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::helper::string {

// The lower-case digit of the low four bits of `nibble`.
constexpr char hex_digit(unsigned nibble) noexcept { return "0123456789abcdef"[nibble & 15]; }

// The value of one digit (either case); -1 for any other character.
constexpr int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two lower-case digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// The bytes of an even number of digits; none for an odd length or any
// character that is not a digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace tavrelo::helper::string
