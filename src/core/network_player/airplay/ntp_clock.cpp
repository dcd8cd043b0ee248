#include "core/network_player/airplay/ntp_clock.hpp"

#include <chrono>

namespace tavrelo::core::network_player::airplay {

namespace {

constexpr std::uint64_t kNtpEpochOffset = 2'208'988'800;  // seconds from 1900 to 1970

struct Anchor {
    std::int64_t unix_seconds;
    std::uint64_t nanoseconds;
    std::chrono::steady_clock::time_point monotonic;
};

const Anchor& anchor() noexcept {
    static const Anchor kept = [] {
        const auto wall = std::chrono::system_clock::now();
        const auto monotonic = std::chrono::steady_clock::now();
        const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch());
        // A wall clock set before 1970 counts as the epoch itself.
        if (since_epoch.count() < 0) return Anchor{0, 0, monotonic};
        auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
        const auto nanos = since_epoch - seconds;
        return Anchor{seconds.count(), static_cast<std::uint64_t>(nanos.count()), monotonic};
    }();
    return kept;
}

}  // namespace

NtpTimestamp ntp_timestamp(std::int64_t unix_seconds, std::uint64_t nanoseconds) noexcept {
    const std::uint64_t carried = nanoseconds / 1'000'000'000;
    const std::uint64_t nanos = nanoseconds % 1'000'000'000;
    const auto seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(unix_seconds) + kNtpEpochOffset + carried);
    const auto fraction = static_cast<std::uint32_t>((nanos << 32) / 1'000'000'000);
    NtpTimestamp out{};
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
        out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(fraction >> (24 - 8 * i));
    }
    return out;
}

NtpTimestamp ntp_now() noexcept {
    const Anchor& kept = anchor();
    auto elapsed = std::chrono::steady_clock::now() - kept.monotonic;
    if (elapsed < std::chrono::steady_clock::duration::zero())
        elapsed = std::chrono::steady_clock::duration::zero();
    const auto elapsed_ns =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    const std::uint64_t total_ns = kept.nanoseconds + elapsed_ns;
    return ntp_timestamp(kept.unix_seconds + static_cast<std::int64_t>(total_ns / 1'000'000'000),
                         total_ns % 1'000'000'000);
}

}  // namespace tavrelo::core::network_player::airplay
