#pragma once
// The few DER (ITU-T X.690 distinguished encoding) elements we build
// ourselves: a tag-length-value element and a positive INTEGER.

#include <cstdint>
#include <span>
#include <vector>

namespace tavrelo::helper::der {

// `tag`, the definite length of `content` (short form below 128, else 0x80
// + n and n big-endian bytes, n as small as it can be) and `content`.
std::vector<std::uint8_t> der_tlv(std::uint8_t tag, std::span<const std::uint8_t> content);

// An INTEGER (tag 0x02) of the unsigned big-endian `value`: one 0x00 byte is
// put in front when the first byte has its top bit set, so the value stays
// positive; leading zero bytes already there are kept.
std::vector<std::uint8_t> der_integer(std::span<const std::uint8_t> value);

}  // namespace tavrelo::helper::der
