#pragma once
// One extra receiver of every log record, for tests that check the lines a
// module writes. While an observer is installed the facade lets every level
// through, even before (or without) the sinks.

#include <functional>
#include <string_view>

#include "helper/log/log.hpp"

namespace tavrelo::log {

using RecordObserver = std::function<void(Level, std::string_view target, std::string_view message)>;

// Installs `observer` (an empty function removes it). The observer runs on
// the emitting thread and must be thread-safe.
void set_record_observer(RecordObserver observer);

}  // namespace tavrelo::log
