#pragma once
// Names the calling thread as tools show it (top -H, gdb, /proc/PID/task).

#include <string_view>

namespace tavrelo::platform {

// Linux keeps 15 bytes of a thread's name: a longer name is cut to its first
// 15 bytes, as the kernel would refuse it whole. Never fails: a name that
// cannot be set leaves the thread's name as it was.
void name_this_thread(std::string_view name) noexcept;

}  // namespace tavrelo::platform
