#pragma once
// What a session task is given by `start_amp_session`: the receiving end of
// its command queue and the control that stops it from outside. Shared by
// the socket session and the Yamaha HTTP session.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>

#include "core/amp_remote/command_queue.hpp"
#include "entity/device.hpp"

namespace tavrelo::core::amp_remote {

// How one session task is stopped from outside: the flag for the steps
// between waits, the signal for the wait it is in. The signal is emitted on
// the task's strand only.
struct AmpSessionControl {
    explicit AmpSessionControl(boost::asio::any_io_executor executor) : strand(boost::asio::make_strand(executor)) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::cancellation_signal signal;
    std::atomic<bool> aborted{false};
};

inline void amp_abort_session_task(const std::shared_ptr<AmpSessionControl>& control) {
    if (!control) return;
    control->aborted.store(true);
    boost::asio::post(control->strand, [control] { control->signal.emit(boost::asio::cancellation_type::terminal); });
}

}  // namespace tavrelo::core::amp_remote
