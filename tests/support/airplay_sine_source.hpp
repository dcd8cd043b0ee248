#pragma once
// What the AirPlay sender tests play and how they leave the session slot:
// a 1 kHz sine source with the engine's flags and counters, and a guard
// that closes whatever session a test left in the slot.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "core/network_player/airplay/now_playing.hpp"
#include "core/network_player/airplay/session.hpp"

namespace tavrelo::test {

using core::network_player::airplay::AirPlaySource;

// A source playing a 1 kHz sine of exact 16-bit steps, as the engine's
// reader does: flags shared, positions counted, `flush` acted on.
struct SineSource {
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> flush = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> rewind = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<std::uint64_t>> frames = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> samples = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::int64_t>> seek = std::make_shared<std::atomic<std::int64_t>>(-1);

    static std::int16_t value(std::uint64_t frame, int channel) {
        return static_cast<std::int16_t>(std::lround(std::sin(2 * M_PI * 1000.0 * static_cast<double>(frame) / 44100.0) *
                                                     (channel ? -12000.0 : 20000.0)));
    }
    AirPlaySource make() {
        AirPlaySource s;
        s.paused = paused;
        s.stop_requested = stop;
        s.flush = flush;
        s.rewind_allowed = rewind;
        s.frame_position = frames;
        s.sample_position = samples;
        s.seek_request = seek;
        s.reader = [f = frames, fl = flush, sk = seek, sp = samples](std::span<float> out) {
            if (fl->load()) {
                if (const auto to = sk->exchange(-1); to >= 0) f->store(static_cast<std::uint64_t>(to));
                sp->store(f->load() * 2);
                fl->store(false);
            }
            const std::uint64_t start = f->load();
            for (std::size_t i = 0; i < out.size() / 2; ++i)
                for (int c = 0; c < 2; ++c) out[2 * i + c] = static_cast<float>(value(start + i, c)) / 32767.0f;
            f->store(start + out.size() / 2);
            sp->store((start + out.size() / 2) * 2);
        };
        return s;
    }
};

struct SlotReset {
    // A now-playing record left by an earlier test would be sent as
    // metadata of this one.
    SlotReset() { core::network_player::airplay::take_pending_now_playing(); }
    ~SlotReset() {
        namespace airplay = core::network_player::airplay;
        std::optional<airplay::AirPlaySessionEntry> entry;
        {
            auto& slot = airplay::airplay_session_slot();
            std::lock_guard lock(slot.mutex);
            entry = std::move(slot.entry);
            slot.entry.reset();
        }
        if (entry) airplay::stop_airplay_session(std::move(*entry));
    }
};

}  // namespace tavrelo::test
