/*
 * Turns bytes into hexadecimal text and back, one digit at a time, through the helpers of the
 * header.
 */
#include "helper/string/hex.hpp"

namespace tavrelo::helper::string {

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(hex_digit(b >> 4));
        // The whole byte can be passed, since hex_digit masks it to four bits: 0xA7 gives 'a',
        // then '7'.
        out.push_back(hex_digit(b));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_value(text[i]);
        const int lo = hex_value(text[i + 1]);
        // One bad digit discards the bytes already decoded.
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace tavrelo::helper::string
