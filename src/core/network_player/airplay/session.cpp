/*
 * Connects the playback engine to the slot that holds the one AirPlay session, and turns the
 * sender's counters into what the listener hears. Functions that touch the slot's entry take its
 * mutex, while the progress and delay figures come from atomics without a lock. Detaching a source
 * moves the epoch on, which cancels track events still waiting for the receiver to catch up.
 */
#include "core/network_player/airplay/session.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/player.hpp"
#include "core/network_player/airplay/now_playing.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::core::network_player::airplay {

AirPlaySessionSlot& airplay_session_slot() { return audio_player::the_player().airplay_session; }

std::optional<AirPlayReceiver> active_airplay_receiver() {
    auto& slot = airplay_session_slot();
    std::lock_guard lock(slot.mutex);
    // A session that has ended may still sit in the slot; it no longer counts, and the selected
    // receiver is answered instead.
    if (slot.entry && slot.entry->shared && !slot.entry->shared->ended.load()) return slot.entry->receiver;
    return current_airplay_receiver();
}

AirPlaySessionSlot::~AirPlaySessionSlot() {
    // take() has released the mutex before the stop, which waits for the sender thread.
    if (auto open = take()) stop_airplay_session(std::move(*open));
}

std::optional<AirPlaySessionEntry> AirPlaySessionSlot::take() {
    std::lock_guard lock(mutex);
    // Moving from an optional leaves it engaged, so the exchange is what makes holds_session()
    // answer false afterwards.
    return std::exchange(entry, std::nullopt);
}

bool AirPlaySessionSlot::holds_session() {
    std::lock_guard lock(mutex);
    return entry.has_value();
}

void begin_airplay_session_end() {
    auto& slot = airplay_session_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.entry && slot.entry->shared) slot.entry->shared->close_requested.store(true);
}

void detach_airplay_source(std::uint64_t generation) {
    std::optional<AirPlaySource> taken;
    {
        auto& slot = airplay_session_slot();
        std::lock_guard lock(slot.mutex);
        if (!slot.entry || !slot.entry->shared) return;
        auto& shared = *slot.entry->shared;
        std::lock_guard source_lock(shared.source_lock);
        // A late detach for generation 3 must not remove the source attached since as generation
        // 4.
        if (!shared.source || shared.generation != generation) return;
        taken = std::move(shared.source);
        shared.source.reset();
        airplay_source_epoch.fetch_add(1);
        // Length before position, the order airplay_heard_place relies on; the -1 then sends it
        // back to the player's own position.
        slot.sounding_track_frames.store(0);
        slot.heard_frame.store(-1);
        // A source that ended without a stop request raises no flush here.
        if (taken->stop_requested && taken->stop_requested->load()) shared.flush_requested.store(true);
        std::lock_guard idle_lock(shared.idle_lock);
        shared.idle_since = std::chrono::steady_clock::now();
    }
    // The source (and the renderer it holds) is released outside the locks.
}

std::chrono::milliseconds airplay_time_until_heard() {
    // 88,200 frames give 2000 ms. The division rounds down, so 44 frames or fewer give 0 and the
    // event goes out at once.
    return std::chrono::milliseconds(airplay_lag_frames().load() * 1000 / 44'100);
}

AirPlayHeardPlace airplay_heard_place(double position, double duration) {
    auto& slot = airplay_session_slot();
    // The position first: the sender clears the length before the position
    // passes the change, so a length still set goes with a position of the
    // track before.
    const std::int64_t heard = slot.heard_frame.load();
    if (heard >= 0) {
        const auto frames = static_cast<std::uint64_t>(heard);
        // The clamp holds progress at the track's end: 441,352 frames heard of a 441,000-frame
        // track show as 10 s of 10 s.
        if (const std::uint64_t sounding = slot.sounding_track_frames.load(); sounding > 0)
            return {static_cast<double>(std::min(frames, sounding)) / 44'100.0, static_cast<double>(sounding) / 44'100.0};
        return {static_cast<double>(frames) / 44'100.0, duration};
    }
    // With 88,200 samples buffered, a position of 10 s shows as 8 s, and one of 1 s stops at 0.
    const double behind = static_cast<double>(airplay_buffered_samples().load()) / 44'100.0;
    return {std::max(position - behind, 0.0), duration};
}

namespace {

// The strings are taken by value because the coroutine outlives its caller's arguments; `app` is a
// plain pointer and must stay valid through the wait.
boost::asio::awaitable<void> emit_after_airplay_latency(const AppHandle* app, std::string event, std::string path,
                                                        std::chrono::milliseconds wait, std::uint64_t epoch) {
    boost::asio::steady_timer timer(app->runtime().io(), wait);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec || airplay_source_epoch.load() != epoch) co_return;
    audio_player::emit_track_path_event(app, event, path);
}

}  // namespace

void emit_when_heard_on_airplay(const AppHandle* app, std::string event, std::string path) {
    const auto wait = airplay_time_until_heard();
    if (app == nullptr || wait.count() <= 0) {
        audio_player::emit_track_path_event(app, event, path);
        return;
    }
    // The epoch is read now, at scheduling, so a source change at any time during the wait is
    // noticed.
    helper::task::spawn_detached(app->runtime(),
                                 emit_after_airplay_latency(app, std::move(event), std::move(path), wait,
                                                            airplay_source_epoch.load()));
}

void announce_airplay_now_playing(std::string path) {
    auto& player = audio_player::the_player();
    {
        auto& slot = player.airplay_session;
        std::lock_guard lock(slot.mutex);
        if (!slot.entry) return;
    }
    auto& pending = player.airplay_now_playing;
    // fetch_add answers the old count, so the added 1 gives this announcement its own, newest
    // number. The slot's lock is already released here.
    pending.prepare(std::move(path), pending.counter.fetch_add(1) + 1);
}

}  // namespace tavrelo::core::network_player::airplay
