/*
 * Runs one local track at a time on a thread of its own and steers it through a shared block of
 * atomic flags. A play request claims `playing`, resets what the last track left behind and starts
 * the thread, which reports a failure as an event and marks itself ended. A stop raises its flag,
 * rings the bell and waits for `running` to fall. Commands hold the slot's lock for their step;
 * ended threads are joined by the next play, the rest when the player ends.
 */
#include "core/audio_player/audio_player.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "core/audio_player/play_track.hpp"
#include "core/audio_player/player.hpp"
#include "core/network_player/airplay/session.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::audio_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::audio_player";
constexpr std::string_view kPlaybackTarget = "tavrelo_lib::commands::playback::playback";
// The slot's lock is held during this wait, so it also bounds how long other commands can be
// blocked by a stop. The timeout message in `stop_player` spells out "3s" and must follow any
// change here.
constexpr auto kStopWait = std::chrono::seconds(3);

// Catches the failure here because an exception that leaves a `std::thread` function terminates
// the program. On a normal return the flags stay as `play_track` left them.
void play_track_or_report(Player& owner, const AppHandle* app, const std::string& path,
                          std::optional<std::string> device_name, const SharedPlayerFlags& player) {
    try {
        play_track(owner, app, path, player, std::move(device_name));
    } catch (const std::exception& e) {
        const std::string text = e.what();
        LOG_ERROR(kTarget, "❌ Erreur lecture fichier: {}", text);
        player->playing.store(false);
        emit_playback_preparing(app, "playback-preparing", false);
        // The receiver's own error already says it to the page.
        if (network_player::airplay::active_airplay_receiver())
            emit_track_path_event(app, "network-player-error", fmt::format("AirPlay : {}", text));
        else
            emit_playback_error(app, path, text);
        // Last: a stop or the exit waits for it, and the window may be gone after.
        player->running.store(false);
    }
}

// Takes path, device name and flags by value, so the thread owns its copies after `play` has
// returned; `owner` and `app` are borrowed.
void play_thread_main(Player& owner, const AppHandle* app, std::string path, std::optional<std::string> device_name,
                      SharedPlayerFlags player, std::shared_ptr<std::atomic<bool>> ended) {
    play_track_or_report(owner, app, path, std::move(device_name), player);
    // Release pairs with the acquire loads in `join_ended` and `end`: whoever reads true also sees
    // all the thread wrote, and its join returns almost at once.
    ended->store(true, std::memory_order_release);
}

// Joins the play threads that have ended and drops them from `threads`.
void join_ended(std::vector<PlayThread>& threads) {
    // The join must come before the erase, since destroying a `std::thread` that is still joinable
    // terminates the program.
    std::erase_if(threads, [](PlayThread& owned) {
        if (!owned.ended->load(std::memory_order_acquire)) return false;
        owned.thread.join();
        return true;
    });
}

// A playing track pauses, a paused one goes on. Called with the player's lock held.
void toggle_paused(PlayerFlags& player) {
    // `exchange` answers the old value: true means the track was paused and now goes on; false
    // means it was playing, so the other branch sets the flag.
    if (player.paused.exchange(false)) {
        LOG_DEBUG(kTarget, "▶️ Lecture reprise");
    } else {
        player.paused.store(true);
        LOG_DEBUG(kTarget, "⏸️ Lecture mise en pause");
    }
}

}  // namespace

PlayerSlot& player_slot() { return the_player().local; }

void PlayerSlot::end() {
    std::vector<PlayThread> taken;
    {
        std::lock_guard lock(mutex);
        if (player) stop_player(*player);
        ended = true;
        // Leaves the slot's list empty, so a second call joins nothing. The joins run outside the
        // lock, as one under it would deadlock with a thread waiting for that lock.
        taken.swap(play_threads);
    }
    for (PlayThread& owned : taken) {
        if (!owned.ended->load(std::memory_order_acquire))
            LOG_WARN(kTarget, "⏳ Fin du lecteur : attente du fil de lecture encore actif");
        // Has no time limit, unlike the stop above: a thread that outlasted the 3 s is waited for
        // here.
        owned.thread.join();
    }
}

std::optional<std::string> copy_device_name(PlayerFlags& player) {
    std::lock_guard lock(player.device_name.mutex);
    return player.device_name.name;
}

void PlayerSlot::stop(bool only_if_playing) {
    std::lock_guard lock(mutex);
    if (!player) return;
    // A paused track still has `playing` set, so `only_if_playing` stops it too.
    if (!only_if_playing || player->playing.load()) stop_player(*player);
}

std::optional<bool> PlayerSlot::toggle_pause() {
    std::lock_guard lock(mutex);
    if (!player) return std::nullopt;
    toggle_paused(*player);
    return player->paused.load();
}

void PlayerSlot::request_seek(double seconds) {
    std::lock_guard lock(mutex);
    // A newer request replaces one not yet taken. The pending marker, all bits set, is a NaN
    // pattern, so no finite time can be mistaken for it: 12.5 is stored as 0x4029000000000000.
    if (player) store_seconds(player->seek_request, seconds);
}

bool PlayerSlot::set_volume(std::uint8_t level) {
    std::lock_guard lock(mutex);
    if (!player) return false;
    player->volume.store(level);
    return true;
}

std::optional<std::uint8_t> PlayerSlot::volume() {
    std::lock_guard lock(mutex);
    if (!player) return std::nullopt;
    return player->volume.load();
}

bool PlayerSlot::choose_device(std::optional<std::string> name) {
    std::lock_guard lock(mutex);
    if (!player) return false;
    // Lock order is the slot first, then the device name, as in `chosen_device` and `play`; the
    // reverse order elsewhere could deadlock.
    std::lock_guard device_lock(player->device_name.mutex);
    player->device_name.name = std::move(name);
    return true;
}

std::optional<std::string> PlayerSlot::chosen_device() {
    std::lock_guard lock(mutex);
    if (!player) return std::nullopt;
    return copy_device_name(*player);
}

std::optional<LocalProgress> PlayerSlot::progress() {
    std::lock_guard lock(mutex);
    if (!player) return std::nullopt;
    // Three separate loads: the audio threads write without the slot's lock, so the values may
    // belong to slightly different moments.
    return LocalProgress{load_seconds(player->position), load_seconds(player->duration), player->running.load()};
}

void play(const AppHandle* app, const std::string& path) {
    // The play thread is given its player, which joins it (`PlayerSlot::end`).
    Player& owner = the_player();
    auto& slot = owner.local;
    std::lock_guard lock(slot.mutex);
    if (!slot.player) {
        LOG_ERROR(kPlaybackTarget, "⚠️ AudioPlayer non initialisé !");
        return;
    }
    if (slot.ended) {
        LOG_DEBUG(kTarget, "⚠️ Lecteur arrêté, on ignore la demande de lecture");
        return;
    }
    const SharedPlayerFlags& player = slot.player;
    if (player->playing.load()) {
        toggle_paused(*player);
        return;
    }
    bool expected = false;
    // Claims the player in one step, as `playing` can also change outside the slot's lock.
    if (!player->playing.compare_exchange_strong(expected, true)) {
        LOG_DEBUG(kTarget, "⚠️ Lecture déjà en cours, on ignore la demande de lecture");
        return;
    }
    LOG_DEBUG(kTarget, "🎵 Fichier sélectionné : {}", path);
    // `stop_player` leaves this flag raised; without the reset the new thread would find the old
    // stop request.
    player->stop_requested.store(false);
    // Set before the thread exists, so that a stop arriving before its first step still waits for
    // it.
    player->running.store(true);
    auto device_name = copy_device_name(*player);
    // Drops a seek meant for an earlier track.
    player->seek_request.store(kNoSeekRequest);
    join_ended(slot.play_threads);
    try {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // A throw after the thread has started would destroy it while joinable and end the
        // program.
        slot.play_threads.reserve(slot.play_threads.size() + 1);  // the push below cannot throw then
        slot.play_threads.push_back(
            PlayThread{std::thread(play_thread_main, std::ref(owner), app, path, std::move(device_name), player, ended),
                       ended});
    } catch (const std::exception& e) {
        // Out of threads (or memory): the request fails as a track failure would.
        LOG_ERROR(kTarget, "❌ Erreur lecture fichier: {}", e.what());
        // Gives the claim back: otherwise the next play would only toggle the pause, and a stop
        // would wait 3 s for a thread that never started.
        player->playing.store(false);
        player->running.store(false);
        emit_playback_preparing(app, "playback-preparing", false);
        emit_playback_error(app, path, e.what());
    }
}

void StopBell::ring() noexcept {
    // Taken once, so that a waiter between its look at the flag and its
    // wait cannot miss the ring.
    { std::lock_guard lock(mutex_); }
    rung_.notify_all();
}

void StopBell::wait(const std::atomic<bool>& stop, std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    // Returns at once when `stop` is already set, and goes back to waiting after a spurious
    // wake-up. The caller must read the flag to tell a stop from a timeout.
    rung_.wait_for(lock, limit, [&] { return stop.load(); });
}

void stop_player(PlayerFlags& player) {
    LOG_DEBUG(kTarget, "🛑 Arrêt du lecteur demandé");
    // Raised before the ring: a waiter woken first would find the flag still false and sleep on.
    player.stop_requested.store(true);
    player.stop_bell.ring();
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (player.running.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (std::chrono::steady_clock::now() >= deadline) {
            LOG_WARN(kTarget, "⚠️ Timeout stop() — le stream ne s'est pas arrêté en 3s, on force");
            // Ends only the wait; the thread itself stays in `play_threads` until it is joined.
            player.running.store(false);
            break;
        }
    }
    // Reset after the wait, since a thread still at work could write its own position over the 0.
    // Volume, device and duration are kept.
    player.paused.store(false);
    player.playing.store(false);
    store_seconds(player.position, 0.0);
    LOG_DEBUG(kTarget, "✅ Lecture arrêtée et réinitialisée");
}

std::string emit_playback_preparing(const AppHandle* app, std::string_view event, bool value) {
    if (app == nullptr) return "no application handle";
    return app->emit(event, boost::json::value(value));
}

// Sends any text as a plain JSON string; `play_track_or_report` passes the AirPlay error message
// through `path`.
std::string emit_track_path_event(const AppHandle* app, std::string_view event, std::string_view path) {
    if (app == nullptr) return "no application handle";
    return app->emit(event, boost::json::value(boost::json::string_view(path.data(), path.size())));
}

std::string emit_playback_error(const AppHandle* app, std::string_view path, std::string_view reason) {
    if (app == nullptr) return "no application handle";
    // "/music/a.mp3" gives "a.mp3"; a path ending in a slash gives an empty name, and the message
    // then shows the whole path.
    const std::string file = std::filesystem::path(path).filename().string();
    boost::json::object payload;
    payload["path"] = boost::json::string_view(path.data(), path.size());
    payload["message"] = helper::string::utf8_lossy(
        fmt::format("Impossible de lire « {} » : {}", file.empty() ? std::string(path) : file, reason));
    return app->emit("playback-error", payload);
}

std::string emit_preparing_progress(const AppHandle* app, std::string_view event, std::uint64_t decoded_bytes,
                                    std::uint64_t total_bytes) {
    if (app == nullptr) return "no application handle";
    boost::json::object payload;
    payload["decoded_bytes"] = decoded_bytes;
    payload["total_bytes"] = total_bytes;
    return app->emit(event, payload);
}

}  // namespace tavrelo::core::audio_player
