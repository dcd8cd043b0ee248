#pragma once
// An event sink that keeps every event as "<name> <compact JSON payload>".

#include <boost/json/serialize.hpp>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"

namespace tavrelo::test {

class EventLines : public EventSink {
public:
    void emit(std::string_view event, const boost::json::value& payload) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(event) + " " + boost::json::serialize(payload));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tavrelo::test
