#include "core/network_player/airplay/session.hpp"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/network_player/airplay/now_playing.hpp"

namespace tavrelo::core::network_player::airplay {

AirPlaySessionSlot& airplay_session_slot() {
    static AirPlaySessionSlot slot;
    return slot;
}

std::optional<AirPlayReceiver> active_airplay_receiver() {
    auto& slot = airplay_session_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.entry && slot.entry->shared && !slot.entry->shared->ended.load()) return slot.entry->receiver;
    return current_airplay_receiver();
}

void close_airplay_session_at_exit() {
    std::optional<AirPlaySessionEntry> open;
    {
        auto& slot = airplay_session_slot();
        std::lock_guard lock(slot.mutex);
        open = std::exchange(slot.entry, std::nullopt);
    }
    if (open) stop_airplay_session(std::move(*open));
    airplay_buffered_samples.store(0);
}

void detach_airplay_source(std::uint64_t generation) {
    std::optional<AirPlaySource> taken;
    {
        auto& slot = airplay_session_slot();
        std::lock_guard lock(slot.mutex);
        if (!slot.entry || !slot.entry->shared) return;
        auto& shared = *slot.entry->shared;
        std::lock_guard source_lock(shared.source_lock);
        if (!shared.source || shared.generation != generation) return;
        taken = std::move(shared.source);
        shared.source.reset();
        if (taken->stop_requested && taken->stop_requested->load()) shared.flush_requested.store(true);
        std::lock_guard idle_lock(shared.idle_lock);
        shared.idle_since = std::chrono::steady_clock::now();
    }
    // The source (and the renderer it holds) is released outside the locks.
}

void announce_airplay_now_playing(std::string path) {
    {
        auto& slot = airplay_session_slot();
        std::lock_guard lock(slot.mutex);
        if (!slot.entry) return;
    }
    const std::uint64_t generation = now_playing_counter().fetch_add(1) + 1;
    std::thread(airplay_now_playing_main, std::move(path), generation).detach();
}

}  // namespace tavrelo::core::network_player::airplay
