#include "core/amp_remote/command_queue.hpp"

#include <boost/asio/post.hpp>

namespace tavrelo::core::amp_remote {

AmpCommandQueue::AmpCommandQueue(boost::asio::strand<boost::asio::any_io_executor> strand, std::size_t capacity)
    : strand_(strand), capacity_(capacity), wake_(strand) {}

AmpQueueSend AmpCommandQueue::try_send(entity::AmpCommand command) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return AmpQueueSend::closed;
        if (commands_.size() >= capacity_) return AmpQueueSend::full;
        commands_.push_back(std::move(command));
    }
    notify();
    return AmpQueueSend::queued;
}

std::optional<entity::AmpCommand> AmpCommandQueue::try_receive() {
    std::lock_guard lock(mutex_);
    if (!open_ || commands_.empty()) return std::nullopt;
    entity::AmpCommand command = std::move(commands_.front());
    commands_.pop_front();
    return command;
}

void AmpCommandQueue::clear() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

void AmpCommandQueue::close() {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        open_ = false;
        commands_.clear();
    }
    notify();
}

bool AmpCommandQueue::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool AmpCommandQueue::ready() const {
    std::lock_guard lock(mutex_);
    return !open_ || !commands_.empty();
}

void AmpCommandQueue::notify() {
    // The task checks `ready()` and starts its wait within one strand
    // handler, so a wake posted after a send either finds that wait or
    // comes after the task already saw the command (a spare wake-up).
    boost::asio::post(strand_, [self = shared_from_this()] { self->wake_.cancel(); });
}

}  // namespace tavrelo::core::amp_remote
