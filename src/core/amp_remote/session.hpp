#pragma once
// The one amplifier session: its slot, its start and replacement, the
// publication of its view ("amp-remote-state") and cover
// ("amp-remote-cover"), and the socket session task that drives a Denon,
// Marantz, Onkyo, Pioneer or Integra amplifier through its `AmpDriver`.
// Lock order: the session slot first, then a session's shared view.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/amp_remote/amp_driver.hpp"

namespace boost::json {
class value;
}

namespace tavrelo::core::amp_remote {

// The session's live record behind its lock, shared by the slot, the
// session task and the commands.
struct SharedView {
    std::mutex mutex;
    AmpSharedView data;
};
using SharedViewHandle = std::shared_ptr<SharedView>;

// The session's timings; tests shorten them. Read when a session starts.
struct AmpSessionTimings {
    std::chrono::milliseconds connect_timeout{4000};
    std::chrono::milliseconds reconnect_wait{5000};
    std::chrono::milliseconds keepalive_period{30000};
    std::chrono::milliseconds rediscovery_window{2000};
    // The poll interval of a Yamaha (HTTP) session.
    std::chrono::milliseconds yamaha_poll_period{1500};
};
void set_amp_session_timings(const AmpSessionTimings& timings);
AmpSessionTimings amp_session_timings();

// The search a session runs after its 2nd, 5th, 8th … failed attempt:
// amplifiers found within the window, free of repeated ids. Defaults to
// `discover_amplifiers`; tests put a search of their own in its place.
using AmpDiscovery = std::function<boost::asio::awaitable<std::vector<entity::Amp>>(std::chrono::milliseconds window)>;
void set_amp_discovery(AmpDiscovery discovery);

// Called with the updated amplifier when a session found it at a new
// address; filled once per process (a later call keeps the first).
using AmpRelocatedHook = std::function<void(const entity::Amp&)>;
bool set_amp_relocated_hook(AmpRelocatedHook hook);

// The starting capabilities and state of a new session for `brand`.
AmpSharedView initial_shared_view(entity::AmpBrand brand);

// Replaces the session in the slot by one for `amp`, or ends it (and sends
// "amp-remote-state" null) when `amp` is none. The old task is aborted and
// its queued commands dropped. An amplifier whose `ip` is not a dotted IPv4
// address starts no session.
void start_amp_session(const std::optional<entity::Amp>& amp);

// Ends the session in the slot at the program's exit: its task is aborted
// (the connection closed) and nothing is sent to the window.
void end_amp_session_at_exit();

// The view of the session in the slot with a copy of its cover; none when
// the slot is empty.
std::optional<std::pair<entity::AmpView, std::optional<AmpCover>>> amp_view_snapshot();

// `view` must be locked by the caller.
entity::AmpView build_amp_view(const entity::Amp& amp, const AmpSharedView& view);
// Emits the view of `amp` and `view`, under the view's lock.
void publish_amp_state(const entity::Amp& amp, SharedView& view);
// Emits the cover `view` holds, or null.
void emit_amp_cover(SharedView& view);
void emit_amp_state(const std::optional<entity::AmpView>& view);
// The JSON form of a view; null for none.
boost::json::value serialize_amp_view(const std::optional<entity::AmpView>& view);

// "data:" + mime + ";base64," + the standard base64 of the bytes.
std::string amp_cover_data_url(const AmpCover& cover);

// Queues one command for the session's task. `backlog`: the queue is full,
// the task no longer takes commands as fast as they come.
enum class AmpSendOutcome { queued, no_session, not_connected, backlog, stopped };
struct AmpSendResult {
    AmpSendOutcome outcome = AmpSendOutcome::queued;
    std::string amp_name;  // the session's amplifier, for the error texts
};
AmpSendResult send_amp_command(entity::AmpCommand command);

// The cover of the session in the slot as a data URL; none without a
// session or a cover.
std::optional<std::string> current_amp_cover_url();

}  // namespace tavrelo::core::amp_remote
