#pragma once
// The IEEE 754 total order of reals: -NaN < -inf < … < -0.0 < +0.0 < … <
// +inf < +NaN. Unlike `<` it is a strict weak order even with NaN, so it can
// drive a sort.

#include <bit>
#include <compare>
#include <cstdint>

namespace tavrelo::helper::sort {

// An integer whose signed order is the total order of `x`: negative values
// have their magnitude bits flipped so that larger magnitudes sort lower.
constexpr std::int64_t total_order_key(double x) noexcept {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

constexpr std::int32_t total_order_key(float x) noexcept {
    const auto bits = std::bit_cast<std::int32_t>(x);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

constexpr std::strong_ordering total_compare(double a, double b) noexcept {
    return total_order_key(a) <=> total_order_key(b);
}

constexpr std::strong_ordering total_compare(float a, float b) noexcept {
    return total_order_key(a) <=> total_order_key(b);
}

}  // namespace tavrelo::helper::sort
