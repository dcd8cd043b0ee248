#pragma once
// The clock of a PCM that does not keep one. A card (or a plugin over one)
// takes frames only as fast as it plays them: its wait blocks and what was
// written stays queued until it is heard. ALSA's `null` PCM, and a `file`
// plugin over it (the usual way to capture without a card), take every
// frame at once and report nothing queued: an output thread that trusts
// them writes hundreds of megabytes a second, a track "ends" at once and a
// stream left open fills the disk. Such a device is recognised by what it
// says right after a write (nothing is queued, the frames just written are
// already gone, three writes in a row), and
// from then on its writes are held to the track's own clock: what it claims
// to have played never runs more than one period ahead of the time since
// the first write.
//
// A device that keeps its queue is never held back, whatever its clock (the
// tests' devices run several times faster than real time on purpose).
// Used by one output thread; no lock.

#include <chrono>
#include <cstdint>

namespace tavrelo::platform::audio {

class WritePacer {
public:
    using Clock = std::chrono::steady_clock;

    // The PCM's rate and period, once configured; clears everything learnt.
    void configure(std::uint32_t rate, std::uint32_t period_frames) noexcept;
    // The device's count starts again (a prepare, a drop): the clock is set
    // again at the next write. What was learnt of the device stays.
    void restart() noexcept;
    // After a write of `frames` that left `queued` frames waiting in the
    // device (its delay; negative when it could not tell).
    void wrote(std::uint64_t frames, long queued, Clock::time_point now = Clock::now()) noexcept;
    // How long to wait before the next write so that the device stays on the
    // clock; zero for a device that paces itself.
    std::chrono::nanoseconds wait_before_write(Clock::time_point now = Clock::now()) noexcept;
    // Whether the device was found to take frames without playing them.
    bool unpaced() const noexcept { return unpaced_; }

private:
    std::uint32_t rate_ = 0;
    std::uint32_t period_ = 0;
    bool unpaced_ = false;
    int suspect_writes_ = 0;  // writes in a row whose frames were gone at once
    bool anchored_ = false;
    Clock::time_point anchor_{};  // when the device's frame 0 played, by our clock
    std::uint64_t written_ = 0;   // since the anchor
    std::uint64_t played_ = 0;    // what the device says it played since the anchor
};

}  // namespace tavrelo::platform::audio
