#pragma once
// The one runtime, event sink and relocation hook of a test process for
// the amplifier remote: the handle slot and the hook are set once, so every
// amplifier test of the process shares them.

#include <memory>
#include <mutex>
#include <vector>

#include "app/app_handle.hpp"
#include "core/amp_remote/amp_remote_switch.hpp"
#include "core/amp_remote/session.hpp"
#include "core/audio_player/event_capture.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::test {

struct AmpTestProcess {
    helper::task::Runtime runtime{2, 2};
    std::shared_ptr<EventCapture> events = std::make_shared<EventCapture>();
    AppHandle app{events, &runtime};
    std::mutex relocated_mutex;
    std::vector<entity::Amp> relocated;
    bool hook_ours = false;

    AmpTestProcess() {
        core::amp_remote::AMP_APP_HANDLE.set(&app);
        hook_ours = core::amp_remote::set_amp_relocated_hook([this](const entity::Amp& amp) {
            std::lock_guard lock(relocated_mutex);
            relocated.push_back(amp);
        });
    }
};

inline AmpTestProcess& amp_test_process() {
    static AmpTestProcess p;
    return p;
}

}  // namespace tavrelo::test
