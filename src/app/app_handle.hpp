#pragma once
// The application handle: what code outside the shell needs of it — the one
// managed `AppState`, the event channel to the page and the task runtime
// that runs asynchronous commands and background jobs.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app_state.hpp"

namespace boost::json {
class value;
}

namespace tavrelo::helper::task {
class Runtime;
}

namespace tavrelo {

// Receives every event the back end emits. The window shell sends them to
// the page; the invoke driver prints them. Callable from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const boost::json::value& payload) = 0;
};

class AppHandle {
public:
    AppHandle(std::shared_ptr<EventSink> sink, helper::task::Runtime* runtime);

    // Registers the one managed state. A second registration is a programming
    // error: throws std::logic_error("state for type '…' is already being managed").
    void manage(state::AppState state);
    // nullptr before `manage`.
    const state::AppState* try_state() const noexcept;

    // Emits to every listener. Event names are letters, digits, '-', '/', ':'
    // and '_'; another name is refused with an error text and nothing is sent.
    // Answers the error text, empty on success.
    std::string emit(std::string_view event, const boost::json::value& payload) const;

    helper::task::Runtime& runtime() const noexcept { return *runtime_; }

private:
    std::shared_ptr<EventSink> sink_;
    helper::task::Runtime* runtime_;
    mutable std::mutex mutex_;
    std::shared_ptr<const state::AppState> state_;
};

// The process's application handle, set once when the shell (or the invoke
// driver) is built; null before. Code that emits from its own threads looks
// it up here.
AppHandle* app_handle() noexcept;
void set_app_handle(AppHandle* handle) noexcept;

// The managed state; panics with "state() called before manage() for
// tavrelo_lib::state::AppState" when none is registered.
const state::AppState& app_state_of(const AppHandle& app);

// Tells the page that the set of offline copies changed (payload null).
std::string emit_offline_changed(const AppHandle& app);

}  // namespace tavrelo
