#pragma once
// The set-up hook's part that needs no window: the three application-handle
// slots and the eight background tasks of every launch.

namespace tavrelo {

class AppHandle;

// Fills AIRPLAY_APP_HANDLE, OUTPUT_APP_HANDLE and AMP_APP_HANDLE and starts
// the eight start-up tasks, detached, on the handle's task runtime, each slot
// before the task that reads it. Returns at once: nothing here waits for a
// task, and each task handles and logs its own failures.
void start_startup_tasks(AppHandle& app);

}  // namespace tavrelo
