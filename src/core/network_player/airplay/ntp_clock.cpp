/*
 * Turns one paired reading of the wall and monotonic clocks into big-endian NTP time stamps. The
 * first call to `ntp_clock_anchor` fixes that pair; `ntp_now` adds the monotonic time elapsed
 * since then and passes the sum to `ntp_timestamp`. A wall clock that is wrong at the first call
 * therefore stays wrong for the life of the process.
 */
#include "core/network_player/airplay/ntp_clock.hpp"

#include <chrono>

namespace tavrelo::core::network_player::airplay {

namespace {

constexpr std::uint64_t kNtpEpochOffset = 2'208'988'800;  // seconds from 1900 to 1970

}  // namespace

NtpClockAnchor make_ntp_clock_anchor(std::chrono::system_clock::time_point wall,
                                     std::chrono::steady_clock::time_point monotonic) noexcept {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch());
    if (since_epoch.count() < 0) return NtpClockAnchor{0, 0, monotonic};
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    return NtpClockAnchor{seconds.count(), static_cast<std::uint32_t>((since_epoch - seconds).count()), monotonic};
}

const NtpClockAnchor& ntp_clock_anchor() noexcept {
    // A function-local static: its initialisation runs once, other threads
    // wait for it.
    static const NtpClockAnchor kept = [] {
        const auto monotonic = std::chrono::steady_clock::now();
        return make_ntp_clock_anchor(std::chrono::system_clock::now(), monotonic);
    }();
    return kept;
}

NtpTimestamp ntp_timestamp(std::int64_t unix_seconds, std::uint64_t nanoseconds) noexcept {
    const std::uint64_t carried = nanoseconds / 1'000'000'000;
    const std::uint64_t nanos = nanoseconds % 1'000'000'000;
    const auto seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(unix_seconds) + kNtpEpochOffset + carried);
    // The remainder is below 2^30, so the shift by 32 stays within 64 bits. Half a second past the
    // Unix epoch gives 2,208,988,800 seconds and a fraction of 2^31: bytes 83 AA 7E 80 80 00 00
    // 00.
    const auto fraction = static_cast<std::uint32_t>((nanos << 32) / 1'000'000'000);
    NtpTimestamp out{};
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
        out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(fraction >> (24 - 8 * i));
    }
    return out;
}

NtpTimestamp ntp_now() noexcept {
    const NtpClockAnchor& kept = ntp_clock_anchor();
    auto elapsed = std::chrono::steady_clock::now() - kept.monotonic;
    if (elapsed < std::chrono::steady_clock::duration::zero())
        elapsed = std::chrono::steady_clock::duration::zero();
    const auto elapsed_ns =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    // Both nanosecond parts are added before the split so that they carry: 0.7 s in the anchor
    // plus 1.6 s elapsed makes 2 seconds and 300,000,000 ns.
    const std::uint64_t total_ns = kept.unix_nanoseconds + elapsed_ns;
    return ntp_timestamp(kept.unix_seconds + static_cast<std::int64_t>(total_ns / 1'000'000'000),
                         total_ns % 1'000'000'000);
}

}  // namespace tavrelo::core::network_player::airplay
