#pragma once

#include <chrono>
#include <vector>

#include "core/metadata/web_service.hpp"

namespace tavrelo::test {

// Time that moves only when someone sleeps (or a test moves it on), with
// every pause recorded.
class VirtualClock final : public core::metadata::Clock {
public:
    std::chrono::steady_clock::time_point now() override { return now_; }
    void sleep_for(std::chrono::steady_clock::duration pause) override {
        pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(pause));
        now_ += pause;
    }
    void advance(std::chrono::milliseconds d) { now_ += d; }
    std::vector<std::chrono::milliseconds> pauses;

private:
    std::chrono::steady_clock::time_point now_{};
};

}  // namespace tavrelo::test
