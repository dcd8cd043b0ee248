/*
 * Turns a file path into a record on a background thread and parks it in a single slot until the
 * sender collects it. `prepare` starts the thread, which runs `airplay_now_playing_main`; that
 * compares the shared counter with its own generation before storing, so the counter must already
 * stand at that generation or the record is dropped. The slot is guarded by `mutex`, the thread
 * list by `threads_mutex_`. `end` closes the list to new threads and joins the rest.
 */
#include "core/network_player/airplay/now_playing.hpp"

#include <mutex>

#include "core/audio_player/player.hpp"
#include "core/network_player/airplay/dmap.hpp"
#include "core/network_player/renderer_media.hpp"
#include "helper/vips/cover_jpeg.hpp"

namespace tavrelo::core::network_player::airplay {

namespace {

constexpr int kCoverSide = 600;

PendingNowPlaying& pending() { return audio_player::the_player().airplay_now_playing; }

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

}  // namespace

std::atomic<std::uint64_t>& now_playing_counter() { return pending().counter; }

std::optional<NowPlayingMetadata> take_pending_now_playing() {
    std::lock_guard lock(pending().mutex);
    auto record = std::move(pending().record);
    // A moved-from optional still holds a value, so without the reset the next call would return
    // an emptied record.
    pending().record.reset();
    return record;
}

void airplay_now_playing_main(std::string path, std::uint64_t generation) {
    airplay_now_playing_main(pending(), std::move(path), generation);
}

void airplay_now_playing_main(PendingNowPlaying& into, std::string path, std::uint64_t generation) {
    RendererMedia media = describe_media_for_renderer(path);
    NowPlayingMetadata record;
    record.duration = media.duration;
    if (media.cover) {
        auto jpeg = helper::vips::make_cover_jpeg(media.cover->data, kCoverSide);
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&jpeg)) record.cover = std::move(*bytes);
        media.cover.reset();
    }
    record.dmap = track_metadata_block(view(media.title), view(media.artist), view(media.album));
    if (into.counter.load() != generation) return;
    // Declared before the lock and so destroyed after it: the old record's bytes are freed once
    // the mutex is released.
    std::optional<NowPlayingMetadata> replaced;
    std::lock_guard lock(into.mutex);
    replaced = std::move(into.record);
    into.record = std::move(record);
}

PendingNowPlaying::~PendingNowPlaying() { end(); }

void PendingNowPlaying::prepare(std::string path, std::uint64_t generation) {
    std::lock_guard lock(threads_mutex_);
    if (ended_) return;
    std::erase_if(threads_, [](Preparing& owned) {
        if (!owned.ended->load(std::memory_order_acquire)) return false;
        owned.thread.join();
        return true;
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Destroying a thread that is still joinable terminates the process, and a failed push would
    // do that to the one just started.
    threads_.reserve(threads_.size() + 1);  // the push below cannot throw then
    threads_.push_back(Preparing{std::thread([this, path = std::move(path), generation, ended]() mutable {
                                     airplay_now_playing_main(*this, std::move(path), generation);
                                     ended->store(true, std::memory_order_release);
                                 }),
                                 ended});
}

void PendingNowPlaying::end() noexcept {
    std::vector<Preparing> taken;
    {
        std::lock_guard lock(threads_mutex_);
        ended_ = true;
        taken.swap(threads_);
    }
    // Joined without the lock held; a second call finds the list empty and returns.
    for (Preparing& owned : taken) owned.thread.join();
}

}  // namespace tavrelo::core::network_player::airplay
