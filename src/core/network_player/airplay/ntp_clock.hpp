#pragma once
// The sender's clock for the AirPlay timing exchange: the current time as a
// 64-bit NTP time stamp that moves with the monotonic clock, so that a
// change of the system clock during a session never moves it.

#include <array>
#include <cstdint>

namespace tavrelo::core::network_player::airplay {

using NtpTimestamp = std::array<std::uint8_t, 8>;

// The NTP form of a Unix time: whole seconds since 1900-01-01 UTC (modulo
// 2^32), then the fraction ⌊nanoseconds × 2^32 / 10^9⌋, both 32 bits
// big-endian. `nanoseconds` above 999,999,999 carry into the seconds.
NtpTimestamp ntp_timestamp(std::int64_t unix_seconds, std::uint64_t nanoseconds) noexcept;

// The current time: the wall-clock time read together with the monotonic
// clock on the first call in the process, plus the monotonic time elapsed
// since. Any thread; never goes backwards.
NtpTimestamp ntp_now() noexcept;

}  // namespace tavrelo::core::network_player::airplay
