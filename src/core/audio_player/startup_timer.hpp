#pragma once
// How long each preparation step of a track took: one summary line when the
// track starts to sound, its steps longest first.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrelo::core::audio_player {

class StartupTimer {
public:
    using Clock = std::chrono::steady_clock;

    StartupTimer();
    // Closes the current step under `label`.
    void mark_step(std::string_view label);
    // "⏱ Démarrage : {} ms via {} — {}" at debug level, or "⏱ Démarrage
    // lent : …" at warning level from 500 ms on. Answers the line's text.
    std::string report_startup(std::string_view context) &&;

    const std::vector<std::pair<std::string, std::uint64_t>>& steps() const noexcept { return steps_; }

    // The line for a total and its steps (steps ordered longest first, a
    // stable order for equal durations).
    static std::string format_line(std::uint64_t total_ms, std::string_view context,
                                   std::vector<std::pair<std::string, std::uint64_t>> steps);

private:
    std::vector<std::pair<std::string, std::uint64_t>> steps_;
    Clock::time_point start_;
    Clock::time_point last_;
};

}  // namespace tavrelo::core::audio_player
