// The byte-level pieces of an ID3v2 tag that more than the tag reader needs:
// synchsafe integers, unsynchronisation, and the four text encodings a frame
// may declare (0 Latin-1, 1 UTF-16 with a byte-order mark, 2 UTF-16BE,
// 3 UTF-8), each made into UTF-8. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "helper/string/unicode.hpp"

namespace tavrelo::helper::bytes {

inline void append_utf8_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

inline std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) append_utf8_code_point(out, b);
    return out;
}

// A lone surrogate becomes U+FFFD; an odd last byte is dropped.
inline std::string utf16_to_utf8(std::span<const std::uint8_t> bytes, bool big_endian) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return big_endian ? (bytes[2 * i] << 8) | bytes[2 * i + 1] : (bytes[2 * i + 1] << 8) | bytes[2 * i];
    };
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const std::uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                append_utf8_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8_code_point(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
}

// The text of an ID3v2 string of `encoding`; an unknown encoding reads as
// Latin-1, UTF-16 without a byte-order mark as big-endian.
inline std::string decode_id3_text(std::uint8_t encoding, std::span<const std::uint8_t> b) {
    switch (encoding) {
    case 1:
        if (b.size() < 2) return {};
        if (b[0] == 0xFF && b[1] == 0xFE) return utf16_to_utf8(b.subspan(2), false);
        if (b[0] == 0xFE && b[1] == 0xFF) return utf16_to_utf8(b.subspan(2), true);
        return utf16_to_utf8(b, true);
    case 2:
        return utf16_to_utf8(b, true);
    case 3:
        return string::utf8_lossy({reinterpret_cast<const char*>(b.data()), b.size()});
    default:
        return latin1_to_utf8(b);
    }
}

// The four 7-bit groups of a synchsafe integer, most significant first.
inline std::uint32_t read_synchsafe_u32(const std::uint8_t* b) noexcept {
    return (static_cast<std::uint32_t>(b[0] & 0x7F) << 21) | (static_cast<std::uint32_t>(b[1] & 0x7F) << 14) |
           (static_cast<std::uint32_t>(b[2] & 0x7F) << 7) | (b[3] & 0x7F);
}

// `body` with every 0x00 that directly follows a 0xFF dropped (in FF 00 00
// only the first 00 goes).
inline std::vector<std::uint8_t> undo_unsynchronisation(std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        out.push_back(body[i]);
        if (body[i] == 0xFF && i + 1 < body.size() && body[i + 1] == 0x00) ++i;
    }
    return out;
}

}  // namespace tavrelo::helper::bytes
