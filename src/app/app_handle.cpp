#include "app/app_handle.hpp"

#include <boost/json/value.hpp>

#include <atomic>
#include <stdexcept>

namespace tavrelo {

namespace {
std::atomic<AppHandle*> g_app{nullptr};

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}
}  // namespace

AppHandle::AppHandle(std::shared_ptr<EventSink> sink, helper::task::Runtime* runtime)
    : sink_(std::move(sink)), runtime_(runtime) {}

void AppHandle::manage(state::AppState state) {
    std::lock_guard lock(mutex_);
    if (state_)
        throw std::logic_error("state for type '" + std::string(state::kAppStateTypeName) + "' is already being managed");
    state_ = std::make_shared<const state::AppState>(std::move(state));
}

const state::AppState* AppHandle::try_state() const noexcept {
    std::lock_guard lock(mutex_);
    return state_.get();
}

std::string AppHandle::emit(std::string_view event, const boost::json::value& payload) const {
    if (!valid_event_name(event))
        return "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    if (sink_) sink_->emit(event, payload);
    return {};
}

AppHandle* app_handle() noexcept { return g_app.load(std::memory_order_acquire); }
void set_app_handle(AppHandle* handle) noexcept { g_app.store(handle, std::memory_order_release); }

const state::AppState& app_state_of(const AppHandle& app) {
    if (const auto* s = app.try_state()) return *s;
    throw std::logic_error("state() called before manage() for " + std::string(state::kAppStateTypeName));
}

std::string emit_offline_changed(const AppHandle& app) { return app.emit("offline-changed", nullptr); }

}  // namespace tavrelo
