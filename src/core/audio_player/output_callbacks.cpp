/*
 * Fills the stream's sample buffers from a decoded track, a ring, or whichever renderer a shared
 * slot holds. The first two check pause and stop, then a pending flush, then copy samples, pad
 * with zeros, count frames and apply gain; the slot callback applies no gain itself.
 */
#include "core/audio_player/output_callbacks.hpp"

#include <algorithm>

#include "core/audio_player/replay_gain.hpp"

namespace tavrelo::core::audio_player {

namespace {
void silence(std::span<float> out) noexcept { std::fill(out.begin(), out.end(), 0.0F); }
}  // namespace

void apply_callback_gain(std::span<float> out, std::uint8_t volume, std::uint64_t& fade) noexcept {
    const float g = static_cast<float>(volume) / 100.0F * replay_gain_factor();
    // Plain loops over the buffer: this runs for every sample the stream
    // plays, and the fade touches at most its first 2,048.
    float* x = out.data();
    const std::size_t n = out.size();
    std::size_t i = 0;
    for (; i < n && fade > 0; ++i, --fade) {
        // `fade` counts down, so the factor climbs from 1/2048 at 2048 to 1 at the last faded
        // sample. A value above 2049 would wrap the unsigned subtraction.
        const float f = static_cast<float>(2049 - fade) / 2048.0F;
        const float v = x[i] * g * f * kHeadroom;
        x[i] = v < -1.0F ? -1.0F : (1.0F < v ? 1.0F : v);
    }
    // Past the fade its factor is 1, which leaves the product as it is.
    for (; i < n; ++i) {
        const float v = x[i] * g * kHeadroom;
        x[i] = v < -1.0F ? -1.0F : (1.0F < v ? 1.0F : v);
    }
}

void MemoryTrackCallback::operator()(std::span<float> out) noexcept {
    if (paused->load() || stop_requested->load()) return silence(out);
    if (flush_requested->load()) {
        flush_requested->store(false);
        fade = kCallbackFadeSamples;
        return silence(out);
    }
    const std::uint64_t cursor = play_cursor->load();
    const std::uint64_t length = decoded->size();
    // A cursor past the end yields 0 instead of wrapping. With 100 samples left and room for 512,
    // 100 are copied and 412 zeroed.
    const std::uint64_t available = cursor < length ? length - cursor : 0;
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), available));
    if (k > 0) std::copy_n(decoded->data() + cursor, k, out.data());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(k), out.end(), 0.0F);
    const std::uint64_t now = play_cursor->fetch_add(k) + k;
    // If a flush was requested during this fill, the position from before it is not published.
    if (k > 0 && !flush_requested->load()) frames_played->store(now / channels);
    apply_callback_gain(out, volume->load(), fade);
}

void RingCallback::operator()(std::span<float> out) noexcept {
    if (paused->load() || stop_requested->load()) return silence(out);
    if (flush_requested->load()) {
        // Discarding comes before clearing the flag, so the flag stays set until the old samples
        // are gone.
        consumer.discard_for_flush();
        flush_requested->store(false);
        fade = kCallbackFadeSamples;
        return silence(out);
    }
    const std::size_t p = consumer.pop(out);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(p), out.end(), 0.0F);
    if (p > 0) frames_played->fetch_add(p / channels);
    apply_callback_gain(out, volume->load(), fade);
}

void RenderSlotCallback::operator()(std::span<float> out) noexcept {
    std::unique_lock lock(slot->mutex, std::try_to_lock);
    if (!lock.owns_lock() || !slot->renderer) return silence(out);
    // Raises began_renderer once per generation, not on each buffer.
    if (slot->generation != slot->rendered_generation) {
        slot->rendered_generation = slot->generation;
        slot->began_renderer = true;
    }
    // Carried samples go out unchanged ahead of the renderer: with 300 left and a 512 buffer, it
    // fills the last 212. If they fill the buffer, it is not called and does not advance.
    if (slot->carry_at < slot->carry.size()) {
        const std::size_t k = std::min(out.size(), slot->carry.size() - slot->carry_at);
        std::copy_n(slot->carry.data() + slot->carry_at, k, out.data());
        slot->carry_at += k;
        out = out.subspan(k);
        if (out.empty()) return;
    }
    slot->renderer->render(out);
}

}  // namespace tavrelo::core::audio_player
