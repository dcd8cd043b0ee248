#pragma once
// An event sink of the tests' own: every event with its JSON payload, in
// the order the back end sent them, from any thread.

#include <boost/json.hpp>

#include <mutex>
#include <optional>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"

namespace tavrelo::test {

struct EventCapture final : EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;

    void emit(std::string_view event, const boost::json::value& payload) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event), boost::json::serialize(payload));
    }
    std::vector<std::pair<std::string, std::string>> copy() {
        std::lock_guard lock(mutex);
        return seen;
    }
    void clear() {
        std::lock_guard lock(mutex);
        seen.clear();
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& [name, payload] : copy()) out.push_back(name);
        return out;
    }
    // How many `name` events, with exactly `payload` when one is given.
    int count(std::string_view name, std::string_view payload = {}) {
        int n = 0;
        for (auto& [e, p] : copy())
            if (e == name && (payload.empty() || p == payload)) ++n;
        return n;
    }
    std::optional<boost::json::value> last(std::string_view name) {
        for (auto& [e, p] : copy() | std::views::reverse)
            if (e == name) return boost::json::parse(p);
        return std::nullopt;
    }
};

// A sink and an application handle for a play path's tests, one pair per
// `Tag`: a play thread may outlive its test by a few instructions, so both
// live as long as the process.
template <class Tag>
struct LastingEvents {
    static EventCapture& events() {
        static auto sink = std::make_shared<EventCapture>();
        return *sink;
    }
    static AppHandle& app() {
        static AppHandle handle(std::shared_ptr<EventCapture>(&events(), [](EventCapture*) {}), nullptr);
        return handle;
    }
};

}  // namespace tavrelo::test
