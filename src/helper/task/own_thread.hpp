#pragma once
// Runs a piece of work on a thread of its own and waits for it: for work
// that must not share a thread with anything else (a device opened and
// negotiated from a fresh thread, as the audio layer wants it).

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrelo::helper::task {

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
    try {
        std::thread worker([&] {
            try {
                result.emplace(fn());
            } catch (...) {
                panicked = true;
            }
        });
        worker.join();
    } catch (const std::system_error& e) {
        return own_thread_failure(what, std::string(": ") + e.what());
    }
    if (panicked || !result) return own_thread_failure(what, " panic: Any { .. }");
    return std::move(*result);
}

}  // namespace tavrelo::helper::task
