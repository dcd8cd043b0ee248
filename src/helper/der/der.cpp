/*
 * Encodes DER elements into new byte vectors; der_integer settles the sign byte, then der_tlv
 * writes tag, length and content.
 */
#include "helper/der/der.hpp"

namespace tavrelo::helper::der {

std::vector<std::uint8_t> der_tlv(std::uint8_t tag, std::span<const std::uint8_t> content) {
    std::vector<std::uint8_t> out;
    // Ten bytes cover the largest header: a tag, a count byte and eight length bytes.
    out.reserve(content.size() + 10);
    out.push_back(tag);
    std::uint64_t length = content.size();
    if (length < 128) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        int n = 0;
        for (std::uint64_t rest = length; rest != 0; rest >>= 8) ++n;
        out.push_back(static_cast<std::uint8_t>(0x80 + n));
        // For 300 content bytes n is 2 and the header after the tag is 0x82 0x01 0x2C.
        for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

std::vector<std::uint8_t> der_integer(std::span<const std::uint8_t> value) {
    // 0x80 alone would read as -128, so it becomes 02 02 00 80.
    if (!value.empty() && value.front() >= 0x80) {
        std::vector<std::uint8_t> padded;
        padded.reserve(value.size() + 1);
        padded.push_back(0x00);
        padded.insert(padded.end(), value.begin(), value.end());
        return der_tlv(0x02, padded);
    }
    return der_tlv(0x02, value);
}

}  // namespace tavrelo::helper::der
