/*
 * Carries keep-awake flags from callers to one detached thread that owns a logind lock.
 * send_sleep_flag queues a flag in the process's channel; sleep_inhibitor_loop takes the flags out
 * in order and calls hold or release on an inhibitor that only this thread uses, so the inhibitor
 * needs no mutex. Where both mutexes are needed, the one guarding the channel pointer is taken
 * before the channel's own.
 */
#include "core/power/sleep_inhibitor.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <thread>

#include "helper/log/log.hpp"
#include "platform/thread_name.hpp"

namespace tavrelo::core::power {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell::veille";

class LogindInhibitor final : public SleepInhibitor {
public:
    void hold() override {
        // Repeated true flags keep the same lock, so a single release ends it.
        if (lock_) return;
        try {
            // The connection is kept between holds and opened again only after a failure has
            // dropped it.
            if (!bus_) bus_ = sdbus::createSystemBusConnection();
            auto proxy = sdbus::createProxy(*bus_, "org.freedesktop.login1", "/org/freedesktop/login1");
            sdbus::UnixFd fd;
            proxy->callMethod("Inhibit")
                .onInterface("org.freedesktop.login1.Manager")
                .withArguments("idle", "Tavrelo", "Lecture en cours", "block")
                .storeResultsTo(fd);
            // logind ties the lock to the returned descriptor, so it must stay open for as long as
            // the lock is wanted.
            lock_ = std::make_unique<sdbus::UnixFd>(std::move(fd));
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "mise en veille non bloquée : {}", e.what());
            // The next hold then connects afresh, in case the bus itself was the trouble. lock_ is
            // still empty here, so the next true flag tries again.
            bus_.reset();
        }
    }
    void release() override { lock_.reset(); }  // closing the descriptor ends the lock

private:
    std::unique_ptr<sdbus::IConnection> bus_;
    std::unique_ptr<sdbus::UnixFd> lock_;
};

std::mutex g_sender_mutex;
SleepFlagChannel* g_channel = nullptr;  // set once, never freed: the thread lives as long as the process

}  // namespace

void SleepFlagChannel::send(bool flag) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        flags_.push_back(flag);
    }
    ready_.notify_one();
}

std::optional<bool> SleepFlagChannel::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !flags_.empty(); });
    // An empty queue after the wait means the channel is closed; flags queued before the close are
    // still handed out first.
    if (flags_.empty()) return std::nullopt;
    bool flag = flags_.front();
    flags_.pop_front();
    return flag;
}

void SleepFlagChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::unique_ptr<SleepInhibitor> make_logind_inhibitor() { return std::make_unique<LogindInhibitor>(); }

void sleep_inhibitor_loop(SleepFlagChannel& channel, SleepInhibitor& inhibitor) {
    // The condition tests whether a flag arrived, not its value: a false flag enters the body and
    // releases, and only a closed, drained channel ends the loop.
    while (std::optional<bool> flag = channel.receive()) {
        if (*flag)
            inhibitor.hold();
        else
            inhibitor.release();
    }
    // A close that follows a true flag must not leave the lock held.
    inhibitor.release();
}

void start_sleep_inhibitor() {
    std::lock_guard lock(g_sender_mutex);
    if (g_channel) return;
    auto* channel = new SleepFlagChannel();
    try {
        std::thread([channel] {
            platform::name_this_thread("veille");
            auto inhibitor = make_logind_inhibitor();
            sleep_inhibitor_loop(*channel, *inhibitor);
        }).detach();
    } catch (const std::system_error&) {
        // Nothing is reported: later flags are dropped.
        delete channel;
        // The thread never began, so nothing else uses the channel; g_channel stays null and a
        // later call may try again.
        return;
    }
    g_channel = channel;
}

bool send_sleep_flag(bool keep_awake) {
    std::lock_guard lock(g_sender_mutex);
    if (!g_channel) return false;
    g_channel->send(keep_awake);
    return true;
}

}  // namespace tavrelo::core::power
