#pragma once
// A player of the test's own, with the engines' waits the test needs, made
// the process's player for the guard's life. Its settings start as the
// program's do (every preference off, no replay gain, speed 1). A test that
// changes a wait half-way builds a second one over the first (its flags and
// its output engines), and sets again the settings it needs. The player itself outlives the
// test: a play thread may still drop its preload a few instructions after
// the stop that waited for it returned, so every player built here lives as
// long as the process.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/audio_player/player.hpp"

namespace tavrelo::test {

class OwnPlayer {
public:
    explicit OwnPlayer(core::audio_player::PlayerTimings timings = {},
                       core::audio_player::SharedPlayerFlags flags = std::make_shared<core::audio_player::PlayerFlags>())
        : player_(keep(timings, std::move(flags), nullptr)), current_(player_) {}
    // A second player over the flags and the output engines of `over`, with
    // other waits: an engine `over` opened stays the one the test plays on.
    OwnPlayer(core::audio_player::PlayerTimings timings, OwnPlayer& over)
        : player_(keep(timings, over.player_.local.player, over.player_.outputs)), current_(player_) {}

    core::audio_player::Player& player() noexcept { return player_; }
    const core::audio_player::SharedPlayerFlags& flags() const noexcept { return player_.local.player; }

private:
    static core::audio_player::Player& keep(core::audio_player::PlayerTimings timings,
                                            core::audio_player::SharedPlayerFlags flags,
                                            std::shared_ptr<core::audio_player::OutputSet> outputs) {
        static std::mutex mutex;
        static auto& kept = *new std::vector<std::unique_ptr<core::audio_player::Player>>;
        std::lock_guard lock(mutex);
        kept.push_back(std::make_unique<core::audio_player::Player>(timings, std::move(flags), std::move(outputs)));
        return *kept.back();
    }

    core::audio_player::Player& player_;
    core::audio_player::CurrentPlayer current_;
};

}  // namespace tavrelo::test
