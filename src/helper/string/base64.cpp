/*
 * Converts between bytes and base64 text in two forms: the standard alphabet with "=" padding, and
 * the URL alphabet without it. Each encoder packs three bytes into 24 bits and cuts them into four
 * 6-bit indices, then handles one or two left-over bytes apart. Both decoders share the loop in
 * base64url_decode, which base64_decode reaches after checking padding and translating two
 * characters. Malformed text gives nullopt, empty text an empty string.
 */
#include "helper/string/base64.hpp"

#include <cstdint>

namespace tavrelo::helper::string {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of kAlphabet: each value must equal the character's index there. -1 marks every other
// character, "=" included.
int sextet(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
    static constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out.push_back(kStandard[v >> 18]);
        out.push_back(kStandard[(v >> 12) & 63]);
        out.push_back(kStandard[(v >> 6) & 63]);
        out.push_back(kStandard[v & 63]);
    }
    if (i < data.size()) {
        std::uint32_t v = data[i] << 16;
        if (i + 1 < data.size()) v |= data[i + 1] << 8;
        out.push_back(kStandard[v >> 18]);
        out.push_back(kStandard[(v >> 12) & 63]);
        out.push_back(i + 1 < data.size() ? kStandard[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    // Exact without padding: 1, 2 and 3 bytes give 2, 3 and 4 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The uint8_t casts keep a byte above 0x7F from sign-extending over its neighbours where
        // char is signed.
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left == 1) {
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (left == 2) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // One character beyond a group of four carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = sextet(c);
        if (v < 0) return std::nullopt;
        // Old bits may fall off the top, as at most 12 are pending. "QQ" is 16, 16: the upper 8 of
        // its 12 bits give 0x41 and the low 4 are zero; "QR" leaves 0001 and is refused below.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // The encoder leaves the unused low bits of the last character zero; an
    // encoding with them set is not the canonical one of any bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string url(text.substr(0, text.size() - padding));
    for (char& c : url) {
        // Refused before translation, since the URL decoder would accept "-" and "_". A third "="
        // is still present here, as at most two were stripped.
        if (c == '-' || c == '_' || c == '=') return std::nullopt;
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return base64url_decode(url);
}

}  // namespace tavrelo::helper::string
