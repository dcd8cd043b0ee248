#pragma once
// The sender's clock for the AirPlay timing exchange: the current time as a
// 64-bit NTP time stamp that moves with the monotonic clock, so that a
// change of the system clock during a session never moves it.

#include <array>
#include <chrono>
#include <cstdint>

namespace tavrelo::core::network_player::airplay {

using NtpTimestamp = std::array<std::uint8_t, 8>;

// The NTP form of a Unix time: whole seconds since 1900-01-01 UTC (modulo
// 2^32), then the fraction ⌊nanoseconds × 2^32 / 10^9⌋, both 32 bits
// big-endian. `nanoseconds` above 999,999,999 carry into the seconds.
NtpTimestamp ntp_timestamp(std::int64_t unix_seconds, std::uint64_t nanoseconds) noexcept;

// The wall clock and the monotonic clock read at one moment.
struct NtpClockAnchor {
    std::int64_t unix_seconds = 0;
    std::uint32_t unix_nanoseconds = 0;  // below 1,000,000,000
    std::chrono::steady_clock::time_point monotonic;
};

// The anchor of two readings; a wall clock before 1970 counts as the epoch
// itself.
NtpClockAnchor make_ntp_clock_anchor(std::chrono::system_clock::time_point wall,
                                     std::chrono::steady_clock::time_point monotonic) noexcept;

// The process's anchor, taken on the first call: one thread reads the
// clocks while the others that need it meanwhile wait; afterwards it is
// read without a lock and never changes.
const NtpClockAnchor& ntp_clock_anchor() noexcept;

// The current time: the anchor's wall-clock time plus the monotonic time
// elapsed since. Any thread; never goes backwards.
NtpTimestamp ntp_now() noexcept;

}  // namespace tavrelo::core::network_player::airplay
