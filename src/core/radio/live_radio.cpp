/*
 * Keeps the recent audio of a live station in a circular buffer and serves it to a decoder as a
 * byte stream. push_audio appends and trims under the buffer lock, then wakes read_at, which waits
 * for bytes, a failure, a close or a stop. Positions are absolute stream offsets, so readers,
 * title marks and restart points keep their meaning while old bytes are dropped. go_live and
 * request_restart leave a restart point that take_start_position hands out once. LiveSource ties
 * one reading position to the shared session, and the slot holds the current session until it is
 * taken out and stopped.
 */
#include "core/radio/live_radio.hpp"

#include "core/audio_player/player.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tavrelo::core::radio {

// One kbps is 125 bytes a second, hence 225,000 bytes over 1,800 seconds. 128 kbps keeps
// 28,800,000 bytes, an unknown rate of 0 counts as 32 and keeps 7,200,000, and the cap takes over
// from 373 kbps. The 64-bit product keeps a huge announced rate from wrapping.
std::uint64_t retention_limit(std::uint32_t bitrate_kbps) noexcept {
    const std::uint64_t limit = std::uint64_t(std::max<std::uint32_t>(bitrate_kbps, 32)) * 225'000;
    return std::min<std::uint64_t>(limit, 83'886'080);
}

LiveRadioSession::LiveRadioSession(std::string stream_url, std::uint32_t bitrate_kbps)
    : stream_url_(std::move(stream_url)), bitrate_kbps_(bitrate_kbps) {}

// Keeps at most `limit` bytes: the oldest are dropped first, and the buffer
// grows by doubling up to the limit, so memory stays within it.
void LiveRadioSession::append_ring(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    // The chunk alone fills the window, so everything held goes and only the chunk's last `limit`
    // bytes stay. With base 0, 40 bytes held, a limit of 100 and 130 new bytes, the base becomes
    // 70 and the end 170, which is still 40 + 130.
    if (bytes.size() >= limit) {
        base_offset_ += size_ + (bytes.size() - limit);
        bytes = bytes.subspan(bytes.size() - limit);
        head_ = 0;
        size_ = 0;
    } else if (size_ + bytes.size() > limit) {
        // With 90 bytes held, 20 coming and a limit of 100, 10 are dropped. The chunk is smaller
        // than the limit here, so the drop cannot exceed `size_`. The base moves by the same
        // count, which leaves the end offset unchanged until the chunk is added.
        const std::size_t drop = size_ + bytes.size() - limit;
        head_ = ring_.empty() ? 0 : (head_ + drop) % ring_.size();
        size_ -= drop;
        base_offset_ += drop;
    }
    const std::size_t needed = size_ + bytes.size();
    if (needed > ring_.size()) {
        std::size_t capacity = std::max<std::size_t>(needed, std::max<std::size_t>(ring_.size() * 2, 64 * 1024));
        // A doubled capacity is cut back to the limit: at 32 kbps, 4 MiB grows to 7,200,000 bytes
        // rather than 8 MiB.
        capacity = std::min<std::size_t>(capacity, std::max<std::uint64_t>(limit, needed));
        std::vector<std::uint8_t> grown(capacity);
        // Unwraps the kept bytes to the front of the new buffer. It needs the old `ring_` and
        // `head_` together with the base already moved by the trimming above, so `head_` is reset
        // only after the swap.
        copy_out(base_offset_, {grown.data(), size_});
        ring_ = std::move(grown);
        head_ = 0;
    }
    // The first free byte, where the chunk starts; what does not fit before the buffer's end
    // continues at index 0. The modulo needs a non-empty ring, which holds because push_audio
    // passes no empty chunk and the growth above has made room.
    std::size_t tail = (head_ + size_) % ring_.size();
    const std::size_t first = std::min(bytes.size(), ring_.size() - tail);
    std::memcpy(ring_.data() + tail, bytes.data(), first);
    std::memcpy(ring_.data(), bytes.data() + first, bytes.size() - first);
    size_ += bytes.size();
}

// Copies from absolute offset `from` (inside the window), wrapping.
std::size_t LiveRadioSession::copy_out(std::uint64_t from, std::span<std::uint8_t> out) const {
    // The caller holds the buffer lock and passes an offset from the base up to the end; a smaller
    // one would wrap this unsigned subtraction.
    const std::size_t rel = static_cast<std::size_t>(from - base_offset_);
    const std::size_t n = std::min(out.size(), size_ - rel);
    // Also keeps the modulo below from dividing by zero while the ring is still empty, as on the
    // first growth.
    if (n == 0) return 0;
    const std::size_t start = (head_ + rel) % ring_.size();
    const std::size_t first = std::min(n, ring_.size() - start);
    std::memcpy(out.data(), ring_.data() + start, first);
    std::memcpy(out.data() + first, ring_.data(), n - first);
    return n;
}

void LiveRadioSession::push_audio(std::span<const std::uint8_t> bytes,
                                  const std::vector<std::pair<std::uint64_t, std::string>>& titles) {
    const std::uint64_t limit = retention_limit(bitrate_kbps_.load());
    {
        std::lock_guard lock(buffer_mutex_);
        // Taken before the append, because title offsets count from the first byte of this chunk.
        // Titles must come in ascending order, since status searches the marks by bisection.
        const std::uint64_t end = base_offset_ + size_;
        for (const auto& [relative, title] : titles) {
            if (title.empty()) continue;
            marks_.push_back(TitleMark{end + relative, title});
        }
        // Trimming comes before the marks are pruned, as it moves the base. The last mark at or
        // before the base stays because it names the oldest retained byte: with marks at 0, 500
        // and 900 and a base of 600, only the one at 0 goes.
        if (!bytes.empty()) append_ring(bytes, limit);
        while (marks_.size() >= 2 && marks_[1].offset <= base_offset_) marks_.pop_front();
    }
    data_signal_.notify_all();
}

void LiveRadioSession::fail(std::string text) {
    {
        std::lock_guard lock(buffer_mutex_);
        failure_ = std::move(text);
    }
    data_signal_.notify_all();
}

void LiveRadioSession::close() {
    {
        std::lock_guard lock(buffer_mutex_);
        closed_ = true;
    }
    data_signal_.notify_all();
}

void LiveRadioSession::stop() {
    stopped_.store(true);
    // Taking the lock orders the flag before any waiter's next check.
    { std::lock_guard lock(buffer_mutex_); }
    data_signal_.notify_all();
}

std::optional<std::string> LiveRadioSession::failure() const {
    std::lock_guard lock(buffer_mutex_);
    return failure_;
}

void LiveRadioSession::set_format_hint(std::optional<std::string> hint) {
    std::lock_guard lock(hint_mutex_);
    hint_ = std::move(hint);
}

std::optional<std::string> LiveRadioSession::format_hint() const {
    std::lock_guard lock(hint_mutex_);
    return hint_;
}

void LiveRadioSession::set_known_demuxer(std::optional<std::string> demuxer) {
    std::lock_guard lock(hint_mutex_);
    known_demuxer_ = std::move(demuxer);
}

std::optional<std::string> LiveRadioSession::known_demuxer() const {
    std::lock_guard lock(hint_mutex_);
    return known_demuxer_;
}

std::uint64_t LiveRadioSession::base_offset() const {
    std::lock_guard lock(buffer_mutex_);
    return base_offset_;
}

std::uint64_t LiveRadioSession::end_position() const {
    std::lock_guard lock(buffer_mutex_);
    return base_offset_ + size_;
}

std::vector<TitleMark> LiveRadioSession::title_marks() const {
    std::lock_guard lock(buffer_mutex_);
    return {marks_.begin(), marks_.end()};
}

// The offset is not checked here. read_at raises one that has left the window to the base, and
// waits for bytes at one beyond the end.
void LiveRadioSession::request_restart(std::uint64_t position) {
    std::lock_guard lock(resume_mutex_);
    resume_offset_ = position;
}

std::uint64_t LiveRadioSession::take_start_position() {
    std::uint64_t start;
    {
        std::lock_guard resume(resume_mutex_);
        if (resume_offset_) {
            start = *resume_offset_;
            resume_offset_.reset();
        } else {
            std::lock_guard buffer(buffer_mutex_);
            start = base_offset_;
        }
    }
    // Published at once, so that status looks up the title at the new place even before the first
    // read.
    read_offset_.store(start);
    return start;
}

std::size_t LiveRadioSession::read_at(std::uint64_t& position, std::span<std::uint8_t> out,
                                      const std::atomic<bool>* cancel) {
    if (out.empty()) return 0;
    std::unique_lock lock(buffer_mutex_);
    // Fixed once per call: a wake-up that brings no bytes, such as a push of titles alone, does
    // not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(read_deadline_ms_.load());
    for (;;) {
        if (stopped_.load()) return 0;
        // Bytes are looked for before the failure, the close and the cancel flag, so those take
        // effect only once the reader has drained the window. The stop flag comes first and cuts
        // even retained bytes off.
        if (position < base_offset_ + size_) {
            if (position < base_offset_) position = base_offset_;
            const std::size_t n = copy_out(position, out);
            position += n;
            read_offset_.store(position);
            return n;
        }
        if (failure_) throw std::runtime_error(*failure_);
        if (closed_) return 0;
        if (cancel && cancel->load()) throw std::runtime_error("lecture interrompue");
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) throw std::runtime_error(std::string(kRadioSilent));
        // Short slices so that a raised cancel flag is seen soon.
        data_signal_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                 std::chrono::milliseconds(100)));
    }
}

// The end itself counts, because a reader that has caught up stands there and its next read waits
// for new audio.
bool LiveRadioSession::in_window(std::uint64_t target) const {
    std::lock_guard lock(buffer_mutex_);
    return target >= base_offset_ && target <= base_offset_ + size_;
}

// A pause at 10 s, another at 12 s and a resume at 15 s add 5 s. A resume without a pause changes
// nothing, and a time before the start adds nothing.
void LiveRadioSession::note_paused(bool paused, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(pause_mutex_);
    if (paused) {
        if (!paused_since_) paused_since_ = now;
    } else if (paused_since_) {
        if (now > *paused_since_) paused_total_ += now - *paused_since_;
        paused_since_.reset();
    }
}

std::optional<std::chrono::steady_clock::time_point> LiveRadioSession::paused_since() const {
    std::lock_guard lock(pause_mutex_);
    return paused_since_;
}

std::chrono::nanoseconds LiveRadioSession::paused_total() const {
    std::lock_guard lock(pause_mutex_);
    return paused_total_;
}

void LiveRadioSession::go_live() {
    std::uint64_t live_point;
    {
        std::lock_guard lock(buffer_mutex_);
        const std::uint64_t end = base_offset_ + size_;
        // One kbps gives 250 bytes in two seconds, so 128 kbps steps back 32,000 bytes. If fewer
        // were ever received the point is 0, which is then raised to the oldest retained byte.
        const std::uint64_t step = std::uint64_t(std::max<std::uint32_t>(bitrate_kbps_.load(), 32)) * 250;
        live_point = step > end ? 0 : end - step;
        live_point = std::max(live_point, base_offset_);
    }
    {
        std::lock_guard lock(resume_mutex_);
        resume_offset_ = live_point;
    }
    std::lock_guard lock(pause_mutex_);
    paused_since_.reset();
    paused_total_ = std::chrono::nanoseconds(0);
}

LiveStatus LiveRadioSession::status(std::chrono::steady_clock::time_point now) const {
    LiveStatus out;
    const std::uint64_t position = read_offset_.load();
    std::lock_guard pause(pause_mutex_);
    out.behind = paused_total_;
    if (paused_since_ && now > *paused_since_) out.behind += now - *paused_since_;
    {
        std::lock_guard buffer(buffer_mutex_);
        // Finds the first mark beyond the position; the one before it is the title being heard.
        // With marks at 0 and 500, position 500 already gives the second. No title is reported
        // ahead of the first mark.
        auto after = std::upper_bound(marks_.begin(), marks_.end(), position,
                                      [](std::uint64_t p, const TitleMark& m) { return p < m.offset; });
        if (after != marks_.begin()) out.title = std::prev(after)->title;
    }
    out.bitrate_kbps = bitrate_kbps_.load();
    out.paused = paused_since_.has_value();
    return out;
}

LiveRadioSlot::~LiveRadioSlot() { end(); }

// The session leaves the slot under the lock and is stopped after its release. A second call finds
// an empty handle and does nothing.
void LiveRadioSlot::end() {
    std::shared_ptr<LiveRadioSession> ending;
    {
        std::lock_guard lock(mutex);
        ending = std::move(session);
    }
    if (ending) ending->stop();
}

LiveRadioSlot& live_radio_slot() { return audio_player::the_player().live_radio; }

std::shared_ptr<LiveRadioSession> current_live_radio() {
    auto& slot = live_radio_slot();
    std::lock_guard lock(slot.mutex);
    return slot.session;
}

void stop_live_radio() {
    auto& slot = live_radio_slot();
    std::lock_guard lock(slot.mutex);
    std::shared_ptr<LiveRadioSession> session = std::move(slot.session);
    slot.session.reset();
    if (session) session->stop();
}

namespace {

// Shares ownership of the session, so the decoder can go on reading after the slot has let it go.
class LiveSource final : public helper::files::ByteSource {
public:
    LiveSource(std::shared_ptr<LiveRadioSession> s, std::uint64_t start, std::shared_ptr<std::atomic<bool>> cancel)
        : session_(std::move(s)), position_(start), cancel_(std::move(cancel)) {}
    // `position_` goes by reference: read_at advances it, and moves it over a gap when the bytes
    // it pointed at were dropped. The cancel flag may be null.
    std::size_t read(std::span<std::uint8_t> out) override { return session_->read_at(position_, out, cancel_.get()); }
    std::uint64_t seek(helper::files::SeekOrigin origin, std::int64_t offset) override {
        // A plain question for the position is answered even when that position has already fallen
        // out of the window.
        if (origin == helper::files::SeekOrigin::Current && offset == 0) return position_;
        std::uint64_t target = 0;
        switch (origin) {
            case helper::files::SeekOrigin::Start:
                if (offset < 0) throw std::runtime_error(std::string(kLiveSeekRefused));
                target = static_cast<std::uint64_t>(offset);
                break;
            case helper::files::SeekOrigin::Current:
                // Takes the magnitude without negating the smallest 64-bit value, which would
                // overflow: for -5, -(-5 + 1) is 4, plus 1 is 5.
                if (offset < 0 && std::uint64_t(-(offset + 1)) + 1 > position_)
                    throw std::runtime_error(std::string(kLiveSeekRefused));
                if (offset > 0 && std::uint64_t(offset) > std::numeric_limits<std::uint64_t>::max() - position_)
                    throw std::runtime_error(std::string(kLiveSeekRefused));
                target = offset < 0 ? position_ - (std::uint64_t(-(offset + 1)) + 1) : position_ + std::uint64_t(offset);
                break;
            case helper::files::SeekOrigin::End:
                throw std::runtime_error(std::string(kLiveSeekRefused));
        }
        // A refused target leaves `position_` as it was, so reading can continue from there.
        if (!session_->in_window(target)) throw std::runtime_error(std::string(kLiveSeekRefused));
        position_ = target;
        return position_;
    }
    std::optional<std::uint64_t> length() override { return std::nullopt; }
    bool seekable() const override { return false; }

private:
    std::shared_ptr<LiveRadioSession> session_;
    std::uint64_t position_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace

std::unique_ptr<helper::files::ByteSource> live_radio_source(std::shared_ptr<LiveRadioSession> session,
                                                             std::uint64_t start,
                                                             std::shared_ptr<std::atomic<bool>> cancel) {
    return std::make_unique<LiveSource>(std::move(session), start, std::move(cancel));
}

}  // namespace tavrelo::core::radio
