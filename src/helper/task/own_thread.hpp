#pragma once
// Runs a piece of work on a thread of its own and waits for it: for work
// that must not share a thread with anything else (a device opened and
// negotiated from a fresh thread, as the audio layer wants it).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrelo::helper::task {

// Threads of one type for every piece of work: a std::thread made from a
// callable is a class of its own, with a vtable and type information that
// the loader resolves at every start of the program: one for each kind of
// work given to on_blocking_pool and the templates below, hundreds in all.
// These start the work through a plain function and a pointer instead. Both throw std::system_error when no thread can start.
void start_detached_thread(void (*run)(void*), void* work);
void run_on_joined_thread(void (*run)(void*), void* work);

// Runs `fn` on a detached thread of its own.
template <class F>
void detach_thread(F fn) {
    auto work = std::make_unique<F>(std::move(fn));
    start_detached_thread([](void* p) { std::unique_ptr<F>(static_cast<F*>(p))->operator()(); }, work.get());
    (void)work.release();  // the thread owns it now
}

// "<what><tail>", built out of line (GCC 12 warns falsely on the inline
// concatenation inside the variant).
std::string own_thread_failure(std::string_view what, std::string_view tail);

// The result of `fn()`, or a failure text: "<what>: <reason>" when the thread
// cannot start, "<what> panic: Any { .. }" when `fn` throws.
template <class F>
auto run_on_own_thread(std::string_view what, F fn) -> std::variant<std::invoke_result_t<F&>, std::string> {
    using R = std::invoke_result_t<F&>;
    std::optional<R> result;
    bool panicked = false;
    auto body = [&] {
        try {
            result.emplace(fn());
        } catch (...) {
            // the caller turns `panicked` into its own error
            panicked = true;
        }
    };
    try {
        run_on_joined_thread([](void* p) { (*static_cast<decltype(body)*>(p))(); }, &body);
    } catch (const std::system_error& e) {
        return own_thread_failure(what, std::string(": ") + e.what());
    }
    if (panicked || !result) return own_thread_failure(what, " panic: Any { .. }");
    return std::move(*result);
}

// The result of `fn()` when it comes within `deadline`, else none; none too
// when `fn` throws or no thread can start. `fn` runs on a detached thread of
// its own that it may outlive the call on (a stat on a hung network mount),
// so it must own everything it touches.
template <class F>
auto run_on_own_thread_until(std::chrono::milliseconds deadline, F fn) -> std::optional<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::optional<R> result;
    };
    auto shared = std::make_shared<Shared>();
    try {
        detach_thread([shared, fn = std::move(fn)]() mutable {
            std::optional<R> result;
            try {
                result.emplace(fn());
            } catch (...) {
                // A call that throws answers nothing, as one past its deadline does.
            }
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
            shared->done = true;
            shared->done_cv.notify_all();
        });
    } catch (const std::system_error&) {
        return std::nullopt;  // no thread to be had: no answer, as documented above
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->done_cv.wait_for(lock, deadline, [&] { return shared->done; })) return std::nullopt;
    return std::move(shared->result);
}

}  // namespace tavrelo::helper::task
