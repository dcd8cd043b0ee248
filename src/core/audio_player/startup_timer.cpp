/*
 * Measures a track's start-up as consecutive steps and sums them up in one log line. Each mark
 * closes the span since the previous mark, while the total runs from construction to the report,
 * so time after the last mark counts in the total but in no step. Reporting moves the steps out,
 * hence its call on an rvalue.
 */
#include "core/audio_player/startup_timer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "helper/log/log.hpp"

namespace tavrelo::core::audio_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::startup_timer";
constexpr std::uint64_t kSlowStartMs = 500;

// Drops fractions, so steps can add up to less than the total: three steps of 1.9 ms show as 1
// each, while their total shows 5.
std::uint64_t whole_ms(StartupTimer::Clock::duration d) noexcept {
    if (d.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

// last_ copies start_, which works because start_ is declared first in the class.
StartupTimer::StartupTimer() : start_(Clock::now()), last_(start_) { steps_.reserve(8); }

void StartupTimer::mark_step(std::string_view label) {
    const auto now = Clock::now();
    steps_.emplace_back(std::string(label), whole_ms(now - last_));
    last_ = now;
}

std::string StartupTimer::format_line(std::uint64_t total_ms, std::string_view context,
                                      std::vector<std::pair<std::string, std::uint64_t>> steps) {
    // Steps of 40 and 120 ms come out as 120, then 40.
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string joined;
    for (const auto& [label, ms] : steps) {
        if (!joined.empty()) joined += " · ";
        joined += fmt::format("{} {} ms", label, ms);
    }
    return fmt::format("{} : {} ms via {} — {}", total_ms >= kSlowStartMs ? "⏱ Démarrage lent" : "⏱ Démarrage",
                       total_ms, context, joined);
}

std::string StartupTimer::report_startup(std::string_view context) && {
    const std::uint64_t total = whole_ms(Clock::now() - start_);
    std::string line = format_line(total, context, std::move(steps_));
    // Uses the same limit as format_line, so the wording and the log level agree; exactly 500 ms
    // already counts as slow.
    if (total >= kSlowStartMs) LOG_WARN(kTarget, "{}", line);
    else LOG_DEBUG(kTarget, "{}", line);
    return line;
}

}  // namespace tavrelo::core::audio_player
