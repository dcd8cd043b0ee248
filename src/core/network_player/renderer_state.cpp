/*
 * Keeps the state of playback on a network renderer behind one mutex and hands out copies, so
 * callers can talk to the device with the lock released. Choosing a renderer resets that state, a
 * play opens a session and records its track, and a stop clears the tracks. Choosing and stopping
 * also raise play_generation, which supersedes the plays under way. The free functions that take a
 * NetworkPlayerState lock nothing themselves, so their caller must hold the slot's mutex.
 */
#include "core/network_player/renderer_state.hpp"

#include "core/audio_player/player.hpp"

namespace tavrelo::core::network_player {

// The client is built once, on the first call, and later calls copy it. Apart from the two time
// limits, its options are those the shared client had at that first call.
helper::http::HttpClient renderer_http_client() {
    static const helper::http::HttpClient client = [] {
        helper::http::ClientOptions options = helper::http::shared_http_client().options();
        options.connect_timeout = kRendererRequestLimit;
        options.request_timeout = kRendererRequestLimit;
        return helper::http::HttpClient(std::move(options));
    }();
    return client;
}

RendererDevice new_renderer_control(RendererDevice device) {
    device.client = renderer_http_client();
    return device;
}

NetworkPlayerSlot& network_player_state() { return audio_player::the_player().renderer; }

// Leaves `selected` as it is, so the session may be on another device; active_session and
// change_renderer both prefer the session.
void NetworkPlayerSlot::open_session(RendererDevice device) {
    std::lock_guard lock(mutex);
    state.session = std::move(device);
}

// An unknown duration is stored as 0. The stop_requested left by an earlier note_stop is cleared,
// and holds_next answers false until set_next_track runs again.
void NetworkPlayerSlot::start_track(const PreparedRendererMedia& media) {
    std::lock_guard lock(mutex);
    state.current_track = media.track;
    state.next_track.reset();
    state.position_secs = 0;
    state.duration_secs = media.duration.value_or(0.0);
    state.paused = state.stop_requested = state.playback_started = state.end_handled = false;
}

std::optional<std::string> NetworkPlayerSlot::announced_next_path() {
    std::lock_guard lock(mutex);
    return state.announced_next_path;
}

bool NetworkPlayerSlot::holds_next(const std::string& path) {
    std::lock_guard lock(mutex);
    return state.next_track && audio_player::same_track_path(state.next_track->path, path);
}

void NetworkPlayerSlot::set_next_track(RendererTrack track) {
    std::lock_guard lock(mutex);
    state.next_track = std::move(track);
}

bool NetworkPlayerSlot::note_stop(bool only_if_selected) {
    {
        std::lock_guard lock(mutex);
        if (only_if_selected && !state.selected) return false;
        state.stop_requested = true;
        state.current_track.reset();
        state.next_track.reset();
    }
    // Raised after the state is cleared, so whoever reads the new number and then takes the lock
    // finds the stop already recorded.
    play_generation.fetch_add(1);
    return true;
}

void NetworkPlayerSlot::note_volume_shown(const std::string& id, std::uint8_t level) {
    std::lock_guard lock(mutex);
    network_player::note_renderer_volume_shown(state, id, level);
}

bool NetworkPlayerSlot::paused() {
    std::lock_guard lock(mutex);
    return state.paused;
}

void NetworkPlayerSlot::set_paused(bool now_paused) {
    std::lock_guard lock(mutex);
    state.paused = now_paused;
}

void NetworkPlayerSlot::set_position(double seconds) {
    std::lock_guard lock(mutex);
    state.position_secs = seconds;
}

std::optional<RendererProgress> NetworkPlayerSlot::progress() {
    std::lock_guard lock(mutex);
    if (!state.selected) return std::nullopt;
    return RendererProgress{state.position_secs, state.duration_secs};
}

std::optional<RendererDevice> NetworkPlayerSlot::change_renderer(std::optional<RendererDevice> selected) {
    std::optional<RendererDevice> previous;
    {
        std::lock_guard lock(mutex);
        // Moving out is fine here because the whole state is replaced below, under the same lock.
        previous = state.session ? std::move(state.session) : std::move(state.selected);
        NetworkPlayerState fresh;
        if (selected) fresh.selected = new_renderer_control(std::move(*selected));
        // The generation counters live in the slot, not in this state, so they keep counting
        // across the change and an old request's number cannot come round again.
        state = std::move(fresh);
    }
    play_generation.fetch_add(1);
    return previous;
}

RendererTaskGate::Pass::~Pass() {
    if (gate_ == nullptr) return;
    bool last = false;
    {
        std::lock_guard lock(gate_->mutex_);
        last = --gate_->inside_ == 0;
    }
    // The gate is still used here after its mutex is released, so whoever holds a pass must also
    // keep the gate alive, as the shared_ptr in RendererTaskScope does.
    if (last) gate_->idle_.notify_all();
}

RendererTaskGate::Pass RendererTaskGate::enter() {
    // The test and the count share one lock: close() either sees this pass in inside_ or has
    // already made it an empty one.
    std::lock_guard lock(mutex_);
    if (closed_) return Pass(nullptr);
    ++inside_;
    return Pass(this);
}

void RendererTaskGate::close() {
    std::unique_lock lock(mutex_);
    // Set before the wait, so inside_ can only fall from here on. A thread that still holds a pass
    // must not call this, since it would wait for itself.
    closed_ = true;
    idle_.wait(lock, [this] { return inside_ == 0; });
}

std::optional<RendererDevice> NetworkPlayerSlot::selected() {
    std::lock_guard lock(mutex);
    return state.selected;
}

std::variant<RendererDevice, std::string> NetworkPlayerSlot::active_session() {
    std::lock_guard lock(mutex);
    if (state.session) return *state.session;
    if (state.selected) return *state.selected;
    return std::string(kNoNetworkPlayer);
}

bool renderer_selected() {
    auto& slot = network_player_state();
    std::lock_guard lock(slot.mutex);
    return slot.state.selected.has_value();
}

std::variant<RendererDevice, std::string> require_network_player() {
    if (auto selected = network_player_state().selected()) return *std::move(selected);
    return std::string(kNoNetworkPlayer);
}

std::variant<RendererDevice, std::string> active_network_session() { return network_player_state().active_session(); }

namespace {
// Levels are only comparable on one renderer, so a new id forgets both values and the next reading
// counts as a first one.
void follow_volume_of(NetworkPlayerState& state, const std::string& id) {
    if (state.volume_renderer == id) return;
    state.volume_renderer = id;
    state.volume_shown.reset();
    state.volume_read.reset();
}
}  // namespace

void note_renderer_volume_shown(NetworkPlayerState& state, const std::string& id, std::uint8_t level) {
    follow_volume_of(state, id);
    state.volume_shown = level;
}

// Example: shown and read are both 30 and the slider sets shown to 50. A poll still reading 30 has
// not moved, so none; reading 50 moved but matches the page, so none; a later 40 moved and
// differs, so 40 is returned and becomes the shown level.
std::optional<std::uint8_t> renderer_volume_change(NetworkPlayerState& state, const std::string& id,
                                                   std::uint8_t level) {
    follow_volume_of(state, id);
    const bool moved = state.volume_read && *state.volume_read != level;
    state.volume_read = level;
    if (!moved || !state.volume_shown || *state.volume_shown == level) return std::nullopt;
    state.volume_shown = level;
    return level;
}

void set_renderer_media_preparer(RendererMediaPreparer p) {
    auto& slot = network_player_state();
    std::lock_guard lock(slot.preparer_mutex);
    slot.preparer = std::move(p);
}

std::variant<PreparedRendererMedia, std::string> prepare_renderer_media(const RendererDevice& device,
                                                                         const std::string& path) {
    RendererMediaPreparer p;
    {
        auto& slot = network_player_state();
        std::lock_guard lock(slot.preparer_mutex);
        // Copied out so that the preparation, which may block on the network, runs without the
        // lock.
        p = slot.preparer;
    }
    if (!p) return prepare_track_for_renderer(device, path);
    return p(device, path);
}

}  // namespace tavrelo::core::network_player
