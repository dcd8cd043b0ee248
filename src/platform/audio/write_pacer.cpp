#include "platform/audio/write_pacer.hpp"

namespace tavrelo::platform::audio {

namespace {
// Writes in a row whose frames were gone at once before a device counts as
// one that does not play them: one such answer can be a late thread's.
constexpr int kSuspectWrites = 3;
}  // namespace

void WritePacer::configure(std::uint32_t rate, std::uint32_t period_frames) noexcept {
    *this = WritePacer{};
    rate_ = rate;
    period_ = period_frames;
}

void WritePacer::restart() noexcept {
    anchored_ = false;
    written_ = 0;
    played_ = 0;
}

void WritePacer::wrote(std::uint64_t frames, long queued, Clock::time_point now) noexcept {
    if (!anchored_) {
        anchored_ = true;
        anchor_ = now;
    }
    written_ += frames;
    if (queued >= 0) {
        const auto waiting = static_cast<std::uint64_t>(queued);
        // Nothing at all left of what was just written: a card, a sound
        // server, even one running faster than real time, holds at least
        // those frames for a while.
        if (waiting == 0 && frames > 0) {
            if (++suspect_writes_ >= kSuspectWrites) unpaced_ = true;
        } else {
            suspect_writes_ = 0;
        }
        played_ = written_ > waiting ? written_ - waiting : 0;
    } else {
        played_ = written_;
    }
    if (!unpaced_ || rate_ == 0) return;
    // Behind the clock (the thread was late, the track paused the stream):
    // the clock waits for the device instead of letting it catch up at once.
    const auto since = std::chrono::duration<double>(now - anchor_).count();
    const double expected = since * rate_;
    if (static_cast<double>(played_ + period_) < expected)
        anchor_ = now - std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(played_) / rate_));
}

std::chrono::nanoseconds WritePacer::wait_before_write(Clock::time_point now) noexcept {
    if (!unpaced_ || !anchored_ || rate_ == 0) return std::chrono::nanoseconds::zero();
    // The next write may bring the device one period ahead of the clock, no more.
    const double ahead = static_cast<double>(played_) / rate_ - std::chrono::duration<double>(now - anchor_).count();
    if (ahead <= 0) return std::chrono::nanoseconds::zero();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(ahead));
}

}  // namespace tavrelo::platform::audio
