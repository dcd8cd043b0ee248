#pragma once
// Keeping the computer awake while something plays: flags sent from any
// thread reach the one thread "veille", which holds a logind inhibitor lock
// ("idle", mode "block") while the last flag is true and closes it on false.
// Like the Windows execution state it replaces, the lock stops idle sleep,
// not a sleep the user asks for, and the screen may still turn off.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tavrelo::core::power {

// An unbounded first-in first-out channel of flags with one receiver.
class SleepFlagChannel {
public:
    void send(bool flag);
    // The next flag; none once the channel is closed and drained.
    std::optional<bool> receive();
    void close();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<bool> flags_;
    bool closed_ = false;
};

// The lock the thread holds. Both calls may fail silently (they log).
class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;
    virtual void hold() = 0;     // takes the lock unless it is held
    virtual void release() = 0;  // drops it if held
};

// logind's Inhibit on the system bus; the bus is reached at the first hold.
std::unique_ptr<SleepInhibitor> make_logind_inhibitor();

// The body of "veille": each flag replaces the previous state (flags are not
// counted). Returns when the channel is closed.
void sleep_inhibitor_loop(SleepFlagChannel& channel, SleepInhibitor& inhibitor);

// Creates the process's channel and starts the thread "veille" once; later
// calls do nothing. A thread that cannot start is not reported: flags are
// then dropped.
void start_sleep_inhibitor();

// Sends one flag to "veille"; false when it is not running.
bool send_sleep_flag(bool keep_awake);

}  // namespace tavrelo::core::power
