// Ends a live station a test started, freeing the process-wide slot first
// so that the next test starts from an empty one.
#pragma once

#include <mutex>

#include "core/radio/live_reader.hpp"

namespace tavrelo::test {

inline void end_station(const core::radio::StartedLiveRadio& started) {
    auto& slot = core::radio::live_radio_slot();
    {
        std::lock_guard lock(slot.mutex);
        if (slot.session == started.session) slot.session.reset();
    }
    started.session->stop();
}

}  // namespace tavrelo::test
