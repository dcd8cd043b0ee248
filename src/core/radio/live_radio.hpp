#pragma once
// The live radio session as the player sees it: the stream received so far,
// where the player reads in it, a pending restart at the live edge and the
// stream's format hint. The radio engine fills it; the play path reads it
// through `live_radio_source`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "helper/files/byte_source.hpp"

namespace tavrelo::core::radio {

class LiveRadioSession {
public:
    // Writer side: appends received bytes (stream positions count from the
    // first byte ever received); `close` ends the stream.
    void append(std::span<const std::uint8_t> bytes);
    void close();
    void set_format_hint(std::optional<std::string> hint);
    void request_restart(std::uint64_t position);

    // Player side.
    std::optional<std::string> format_hint() const;
    // A pending restart point (taken and cleared), else the live edge.
    std::uint64_t take_start_position();
    std::uint64_t end_position() const;
    std::uint64_t read_position() const;
    void set_read_position(std::uint64_t position);

    // Copies bytes from `position` on; waits for them while the stream is
    // open and `cancel` is not raised. Answers 0 at the end of the stream.
    std::size_t read_at(std::uint64_t position, std::span<std::uint8_t> out, const std::atomic<bool>* cancel);

    // The listener's pause clock, which tells how far behind the live point
    // playback is: a pause starts it (a second pause keeps the first start),
    // a resume adds the paused time to the total.
    void note_paused(bool paused, std::chrono::steady_clock::time_point now);
    std::optional<std::chrono::steady_clock::time_point> paused_since() const;
    std::chrono::nanoseconds paused_total() const;

private:
    mutable std::mutex pause_mutex_;
    std::optional<std::chrono::steady_clock::time_point> paused_since_;
    std::chrono::nanoseconds paused_total_{0};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint8_t> data_;
    bool closed_ = false;
    std::optional<std::uint64_t> pending_restart_;
    std::uint64_t read_position_ = 0;
    std::optional<std::string> hint_;
};

// The process-wide slot of the current session.
struct LiveRadioSlot {
    std::mutex mutex;
    std::shared_ptr<LiveRadioSession> session;
};
LiveRadioSlot& live_radio_slot();

// Takes the session out of the slot and closes its stream, which wakes
// every reader waiting on it; nothing when no station plays.
void stop_live_radio();

// A byte source over the session's stream from `start` on; it cannot seek.
std::unique_ptr<helper::files::ByteSource> live_radio_source(std::shared_ptr<LiveRadioSession> session,
                                                             std::uint64_t start,
                                                             std::shared_ptr<std::atomic<bool>> cancel = nullptr);

}  // namespace tavrelo::core::radio
