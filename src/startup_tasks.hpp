#pragma once
// The set-up hook's part that needs no window: the three application-handle
// slots and the eight background tasks of every launch.

namespace tavrelo {

namespace helper::database {
class Pool;
}

class AppHandle;

// Fills AIRPLAY_APP_HANDLE, OUTPUT_APP_HANDLE and AMP_APP_HANDLE and starts
// the eight start-up tasks, detached, on the handle's task runtime, each slot
// before the task that reads it. Returns at once: nothing here waits for a
// task, and each task handles and logs its own failures.
void start_startup_tasks(AppHandle& app);

// The feature switches that the start-up tasks read, read here at once and in
// the same way (on only for the exact text "true"): network renderers,
// AirPlay, the amplifier remote, podcasts and radios. Starts no task and
// contacts nothing. Blocking: the command driver calls it before its command.
void read_feature_switches(helper::database::Pool& pool);

}  // namespace tavrelo
