/*
 * Holds one process-wide pointer it never deletes; release and acquire make a control's earlier
 * setup visible to whoever loads it.
 */
#include "platform/window/window_control.hpp"

#include <atomic>

namespace tavrelo::platform::window {

namespace {
std::atomic<WindowControl*> g_window_control{nullptr};
}

void install_window_control(WindowControl* control) { g_window_control.store(control, std::memory_order_release); }

WindowControl* window_control() { return g_window_control.load(std::memory_order_acquire); }

}  // namespace tavrelo::platform::window
