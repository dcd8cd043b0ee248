#pragma once
// The live radio session: the retained audio of the station playing on the
// local player (up to 30 minutes, by absolute stream offset), the titles the
// station announced with the offset where each starts, the stream bitrate,
// where the player reads, the pause clock behind the live point, the failure
// that ended the station and the stop flag. One reader task appends; the
// player reads through `live_radio_source`; the radio commands look at it.
//
// Locks: the slot lock, then per session the resume lock or the pause lock,
// then the buffer lock, which is always taken last.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "helper/files/byte_source.hpp"

namespace tavrelo::core::radio {

inline constexpr std::string_view kRadioSilent = "la radio n'envoie plus rien";
inline constexpr std::string_view kLiveSeekRefused = "flux en direct";
// The most bytes of a station read before its container is chosen: the
// reader's judgement of its first bytes and the player's probe alike.
inline constexpr int kLiveProbeBytes = 32'768;

struct TitleMark {
    std::uint64_t offset = 0;
    std::string title;
};

// Bytes kept for a bitrate: 30 minutes at max(kbps, 32), at most 80 MiB.
std::uint64_t retention_limit(std::uint32_t bitrate_kbps) noexcept;

// What `radio_status` reports of a session at one instant.
struct LiveStatus {
    std::optional<std::string> title;  // under the read position
    std::uint32_t bitrate_kbps = 0;
    std::chrono::nanoseconds behind{0};
    bool paused = false;
};

class LiveRadioSession {
public:
    explicit LiveRadioSession(std::string stream_url = {}, std::uint32_t bitrate_kbps = 0);

    const std::string& stream_url() const noexcept { return stream_url_; }

    // Writer side. Appends audio (stream offsets count from the first byte
    // ever appended) with titles at offsets relative to its first byte, and
    // trims the oldest bytes beyond the retention limit.
    void push_audio(std::span<const std::uint8_t> bytes,
                    const std::vector<std::pair<std::uint64_t, std::string>>& titles = {});
    void append(std::span<const std::uint8_t> bytes) { push_audio(bytes, {}); }
    // The station is lost: reads give the retained bytes, then this error.
    void fail(std::string text);
    // The stream ended normally: reads give the retained bytes, then 0.
    void close();
    // Ends the session for everyone: reads answer 0 at once.
    void stop();
    bool stopped() const noexcept { return stopped_.load(); }
    // The stop flag itself, for transfers that end when it is raised.
    const std::atomic<bool>& stop_flag() const noexcept { return stopped_; }
    std::optional<std::string> failure() const;

    void set_format_hint(std::optional<std::string> hint);
    std::optional<std::string> format_hint() const;
    // The demuxer the stream's first bytes read as, once they agree with
    // the hint: the player opens that one without a probe of its own,
    // which on an MP3 joined mid-frame would wait for 128 KiB of stream.
    void set_known_demuxer(std::optional<std::string> demuxer);
    std::optional<std::string> known_demuxer() const;

    std::uint32_t bitrate_kbps() const noexcept { return bitrate_kbps_.load(); }
    void set_bitrate_kbps(std::uint32_t kbps) noexcept { bitrate_kbps_.store(kbps); }

    // The window [base_offset, end_position).
    std::uint64_t base_offset() const;
    std::uint64_t end_position() const;
    std::vector<TitleMark> title_marks() const;

    // Player side. The next opening starts at `position` (once).
    void request_restart(std::uint64_t position);
    // The pending restart point (taken), else the oldest retained byte.
    std::uint64_t take_start_position();
    std::uint64_t read_position() const noexcept { return read_offset_.load(); }
    void set_read_position(std::uint64_t position) noexcept { read_offset_.store(position); }

    // Copies bytes from `position` on (raised to the window's start when the
    // bytes were dropped) and advances it; waits for bytes up to the read
    // deadline. Answers 0 when stopped or closed and drained; throws the
    // failure text, kRadioSilent after the deadline, or "lecture
    // interrompue" when `cancel` is raised.
    std::size_t read_at(std::uint64_t& position, std::span<std::uint8_t> out, const std::atomic<bool>* cancel);
    // True when `target` lies in the window, ends included.
    bool in_window(std::uint64_t target) const;

    // The listener's pause clock: a pause starts it (a second pause keeps
    // the first start), a resume adds the paused time to the total.
    void note_paused(bool paused, std::chrono::steady_clock::time_point now);
    std::optional<std::chrono::steady_clock::time_point> paused_since() const;
    std::chrono::nanoseconds paused_total() const;

    // Back to two seconds before the newest byte: the next opening starts
    // there and the pause clock is cleared.
    void go_live();
    LiveStatus status(std::chrono::steady_clock::time_point now) const;

    // Tests shorten the 20 seconds a read waits for bytes.
    void set_read_deadline(std::chrono::milliseconds deadline) noexcept { read_deadline_ms_.store(deadline.count()); }

private:
    void append_ring(std::span<const std::uint8_t> bytes, std::uint64_t limit);
    std::size_t copy_out(std::uint64_t from, std::span<std::uint8_t> out) const;

    const std::string stream_url_;
    std::atomic<std::uint64_t> read_offset_{0};
    std::atomic<std::uint32_t> bitrate_kbps_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<std::int64_t> read_deadline_ms_{20'000};

    mutable std::mutex hint_mutex_;
    std::optional<std::string> hint_;
    std::optional<std::string> known_demuxer_;

    mutable std::mutex resume_mutex_;
    std::optional<std::uint64_t> resume_offset_;

    mutable std::mutex pause_mutex_;
    std::optional<std::chrono::steady_clock::time_point> paused_since_;
    std::chrono::nanoseconds paused_total_{0};

    // Buffer lock: the ring (a circular byte buffer of `size_` bytes from
    // `head_`), the marks, the window start, the failure and the end.
    mutable std::mutex buffer_mutex_;
    std::condition_variable data_signal_;
    std::vector<std::uint8_t> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::uint64_t base_offset_ = 0;
    std::deque<TitleMark> marks_;
    std::optional<std::string> failure_;
    bool closed_ = false;
};

// The live radio part of the player (`audio_player::Player`): the current
// session. Its end stops that session, as `stop_live_radio` does.
struct LiveRadioSlot {
    LiveRadioSlot() = default;
    ~LiveRadioSlot();
    LiveRadioSlot(const LiveRadioSlot&) = delete;
    LiveRadioSlot& operator=(const LiveRadioSlot&) = delete;

    std::mutex mutex;
    std::shared_ptr<LiveRadioSession> session;

    // Takes the session out and stops it (the slot's end does too).
    void end();
};
LiveRadioSlot& live_radio_slot();
// A copy of the current session handle (the slot lock held for the copy).
std::shared_ptr<LiveRadioSession> current_live_radio();

// Takes the session out of the slot and stops it, which wakes every reader
// waiting on it and ends its reader task; nothing when no station plays.
void stop_live_radio();

// The reader's and the play/pause toggle's operations on a session.
inline void push_live_audio(LiveRadioSession& session, std::span<const std::uint8_t> bytes,
                            const std::vector<std::pair<std::uint64_t, std::string>>& titles) {
    session.push_audio(bytes, titles);
}
inline void fail_live_radio(LiveRadioSession& session, std::string text) { session.fail(std::move(text)); }
inline void note_live_pause(LiveRadioSession& session) { session.note_paused(true, std::chrono::steady_clock::now()); }
inline void note_live_resume(LiveRadioSession& session) { session.note_paused(false, std::chrono::steady_clock::now()); }

// A byte source over the session's stream from `start` on. It moves only
// inside the retained window and tells the decoder it cannot seek.
std::unique_ptr<helper::files::ByteSource> live_radio_source(std::shared_ptr<LiveRadioSession> session,
                                                             std::uint64_t start,
                                                             std::shared_ptr<std::atomic<bool>> cancel = nullptr);

}  // namespace tavrelo::core::radio
