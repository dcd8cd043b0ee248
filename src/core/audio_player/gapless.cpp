/*
 * Keeps the gapless switch in one atomic word, so that one thread can set it while another reads
 * it without a lock.
 */
#include "core/audio_player/gapless.hpp"

#include <atomic>

#include "helper/log/log.hpp"

namespace tavrelo::core::audio_player {

namespace {
std::atomic<bool> g_gapless{true};
}  // namespace

void set_gapless_enabled(bool on) noexcept {
    g_gapless.store(on);
    LOG_INFO("tavrelo_lib::core::audio_player", "🔗 Lecture sans blanc (gapless) : {}", on ? "ON" : "OFF");
}

bool gapless_enabled() noexcept { return g_gapless.load(); }

}  // namespace tavrelo::core::audio_player
