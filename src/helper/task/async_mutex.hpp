#pragma once
// A lock that a task awaits and may hold across co_await: the task can
// resume on another worker thread, where a std::mutex could not be
// unlocked. Waiters are served in the order they came, each resumed on its
// own executor.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tavrelo::helper::task {

class AsyncMutex {
public:
    // Unlocks when it goes; moved, the new one does.
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* mutex) noexcept : mutex_(mutex) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() noexcept {
            if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
        }
        bool owns() const noexcept { return mutex_ != nullptr; }

    private:
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    boost::asio::awaitable<Guard> lock() {
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            [this](auto handler) {
                auto executor = boost::asio::get_associated_executor(handler);
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                std::function<void()> resume = [held, executor] { boost::asio::post(executor, std::move(*held)); };
                {
                    std::lock_guard lock(state_);
                    if (locked_) {
                        waiters_.push_back(std::move(resume));
                        return;
                    }
                    locked_ = true;
                }
                resume();
            },
            boost::asio::use_awaitable);
        co_return Guard(this);
    }

    // The lock at once, or an empty guard when it is held.
    Guard try_lock() {
        std::lock_guard lock(state_);
        if (locked_) return Guard();
        locked_ = true;
        return Guard(this);
    }

private:
    void unlock() {
        std::function<void()> next;
        {
            std::lock_guard lock(state_);
            if (waiters_.empty()) {
                locked_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();  // the lock passes to the next waiter
    }

    std::mutex state_;
    bool locked_ = false;
    std::deque<std::function<void()>> waiters_;
};

}  // namespace tavrelo::helper::task
