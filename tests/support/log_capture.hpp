/*
 * Registers an observer that copies each record it is handed into a list under a mutex; the
 * readers work on copies of that list, so a test can look while other threads log.
 */
#pragma once
// Collects the log lines written while it lives.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "helper/log/log_observer.hpp"

namespace tavrelo::test {

class LogCapture {
public:
    LogCapture() {
        log::set_record_observer([this](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(target), std::string(message)});
        });
    }
    // Sets an empty observer; one set before this object does not come back.
    ~LogCapture() { log::set_record_observer({}); }
    // The observer holds this object's address, and a copy's destructor would unset it too early.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Line {
        log::Level level;
        std::string target;
        std::string message;
    };
    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Takes no lock itself: lines() locks mutex_, which is not recursive.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (auto& l : lines()) out.push_back(l.message);
        return out;
    }
    // The messages of one target only.
    std::vector<std::string> messages(std::string_view target) const {
        std::vector<std::string> out;
        for (auto& l : lines())
            if (l.target == target) out.push_back(l.message);
        return out;
    }
    // Case-sensitive; an empty part matches once any line is held.
    bool contains(std::string_view part) const {
        for (auto& l : lines())
            if (l.message.find(part) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace tavrelo::test
