#include "core/radio/live_radio.hpp"

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tavrelo::core::radio {

void LiveRadioSession::append(std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    }
    changed_.notify_all();
}

void LiveRadioSession::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void LiveRadioSession::set_format_hint(std::optional<std::string> hint) {
    std::lock_guard lock(mutex_);
    hint_ = std::move(hint);
}

void LiveRadioSession::request_restart(std::uint64_t position) {
    std::lock_guard lock(mutex_);
    pending_restart_ = position;
}

std::optional<std::string> LiveRadioSession::format_hint() const {
    std::lock_guard lock(mutex_);
    return hint_;
}

std::uint64_t LiveRadioSession::take_start_position() {
    std::lock_guard lock(mutex_);
    if (pending_restart_) {
        auto p = *pending_restart_;
        pending_restart_.reset();
        return p;
    }
    return data_.size();
}

std::uint64_t LiveRadioSession::end_position() const {
    std::lock_guard lock(mutex_);
    return data_.size();
}

std::uint64_t LiveRadioSession::read_position() const {
    std::lock_guard lock(mutex_);
    return read_position_;
}

void LiveRadioSession::set_read_position(std::uint64_t position) {
    std::lock_guard lock(mutex_);
    read_position_ = position;
}

std::size_t LiveRadioSession::read_at(std::uint64_t position, std::span<std::uint8_t> out,
                                      const std::atomic<bool>* cancel) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (position < data_.size()) {
            std::size_t n = std::min<std::uint64_t>(out.size(), data_.size() - position);
            std::memcpy(out.data(), data_.data() + position, n);
            read_position_ = position + n;
            return n;
        }
        if (closed_) return 0;
        if (cancel && cancel->load()) throw std::runtime_error("lecture interrompue");
        changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
}

LiveRadioSlot& live_radio_slot() {
    static LiveRadioSlot slot;
    return slot;
}

void stop_live_radio() {
    std::shared_ptr<LiveRadioSession> session;
    {
        std::lock_guard lock(live_radio_slot().mutex);
        session = std::move(live_radio_slot().session);
        live_radio_slot().session.reset();
    }
    if (session) session->close();
}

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

namespace {

class LiveSource final : public helper::files::ByteSource {
public:
    LiveSource(std::shared_ptr<LiveRadioSession> s, std::uint64_t start, std::shared_ptr<std::atomic<bool>> cancel)
        : session_(std::move(s)), position_(start), cancel_(std::move(cancel)) {}
    std::size_t read(std::span<std::uint8_t> out) override {
        std::size_t n = session_->read_at(position_, out, cancel_.get());
        position_ += n;
        return n;
    }
    std::uint64_t seek(helper::files::SeekOrigin origin, std::int64_t offset) override {
        if (origin == helper::files::SeekOrigin::Current && offset == 0) return position_;
        throw std::runtime_error("flux en direct : déplacement impossible");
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
