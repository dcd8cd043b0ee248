#pragma once
// The command queue of one amplifier session task. Any thread sends; the
// task takes the commands on its strand. Waiting is only a wake-up: the
// commands stay in the queue until the task takes them, so a wait that
// another source (the tick, a read) cancels loses nothing, and a send is
// never refused while the queue is open and below its capacity.
//
// (A channel receive raced by a timer is not safe for this: once a pending
// receive is cancelled, the channel refuses every non-blocking send until
// the next receive starts, which is the whole poll cycle or write that
// follows.)

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "entity/device.hpp"

namespace tavrelo::core::amp_remote {

// What became of a send: a full queue (the task no longer keeps up) is not a
// closed one (the task ended), and the caller says so differently.
enum class AmpQueueSend { queued, full, closed };

class AmpCommandQueue : public std::enable_shared_from_this<AmpCommandQueue> {
public:
    AmpCommandQueue(boost::asio::strand<boost::asio::any_io_executor> strand, std::size_t capacity);

    // Queues `command` unless the queue is closed or full.
    AmpQueueSend try_send(entity::AmpCommand command);
    // The oldest queued command; none when the queue is empty or closed.
    std::optional<entity::AmpCommand> try_receive();
    // Drops every queued command.
    void clear();
    // Refuses further sends and drops what is queued; wakes the task.
    void close();
    bool is_open() const;
    // A command is queued, or the queue is closed.
    bool ready() const;

    // Completes at once when `ready()`, else on the next send or close (or
    // on a cancellation, which loses nothing: check `ready()` afterwards).
    // Started on the strand, and at most one wait at a time.
    template <typename Token>
    auto async_wait(Token&& token) {
        wake_.expires_at(ready() ? boost::asio::steady_timer::time_point{} : boost::asio::steady_timer::time_point::max());
        return wake_.async_wait(std::forward<Token>(token));
    }

private:
    // Ends the task's wait, on the strand.
    void notify();

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<entity::AmpCommand> commands_;
    bool open_ = true;
    // Touched on the strand only.
    boost::asio::steady_timer wake_;
};

}  // namespace tavrelo::core::amp_remote
