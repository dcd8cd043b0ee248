// The cost of waiting for a progressive download:
// - processor time of a wait that lasts 2 s without any progress (goal: at
//   most 1 ms), against a bare condition-variable wait of 2 s;
// - the 99th percentile, over 1,000 wakes, of the delay from the writer's
//   progress to the waiter's return (goal: at most 1 ms), against the same
//   delay of a bare condition variable.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "helper/download/progressive_download.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrelo::helper::download::ProgressiveDownload;
using tavrelo::helper::download::wait_for_download;

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A waiter of our own on a bare condition variable, the reference.
struct BareSignal {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
};

double idle_wait_cpu_ms() {
    ProgressiveDownload download;
    double cpu = 0;
    std::thread waiter([&] {
        wait_for_download(download, 1, 1ms);  // first-use costs (lazy binding, stack pages) out of the figure
        const double before = thread_cpu_ms();
        wait_for_download(download, 1, 2s);
        cpu = thread_cpu_ms() - before;
    });
    waiter.join();
    return cpu;
}

double bare_idle_wait_cpu_ms() {
    BareSignal signal;
    double cpu = 0;
    std::thread waiter([&] {
        std::unique_lock lock(signal.mutex);
        signal.changed.wait_for(lock, 1ms, [&] { return signal.set; });
        const double before = thread_cpu_ms();
        signal.changed.wait_for(lock, 2s, [&] { return signal.set; });
        cpu = thread_cpu_ms() - before;
    });
    waiter.join();
    return cpu;
}

double p99_us(std::vector<double> delays) {
    std::sort(delays.begin(), delays.end());
    return delays[delays.size() * 99 / 100];
}

constexpr int wake_count = 1000;

// One wake of each kind: the delay from the writer's change to the waiter's
// return, in microseconds.
double one_wake() {
    ProgressiveDownload download;
    Clock::time_point woke;
    std::thread waiter([&] {
        wait_for_download(download, 1, 5s);
        woke = Clock::now();
    });
    std::this_thread::sleep_for(300us);  // the waiter is asleep by now
    const auto written = Clock::now();
    download.add_written(1);
    waiter.join();
    return std::chrono::duration<double, std::micro>(woke - written).count();
}

double one_bare_wake() {
    BareSignal signal;
    Clock::time_point woke;
    std::thread waiter([&] {
        std::unique_lock lock(signal.mutex);
        signal.changed.wait_for(lock, 5s, [&] { return signal.set; });
        woke = Clock::now();
    });
    std::this_thread::sleep_for(300us);
    const auto written = Clock::now();
    {
        std::lock_guard lock(signal.mutex);
        signal.set = true;
    }
    signal.changed.notify_all();
    waiter.join();
    return std::chrono::duration<double, std::micro>(woke - written).count();
}

}  // namespace

int main() {
    const double cpu = idle_wait_cpu_ms();
    const double bare_cpu = bare_idle_wait_cpu_ms();
    std::cout << "processor time of a 2 s wait: " << cpu << " ms, reference bare condition variable " << bare_cpu
              << " ms, ratio " << (bare_cpu > 0 ? cpu / bare_cpu : 0) << " (goal <= 1 ms)\n";
    // The two kinds alternate, so that both meet the same load of the
    // machine.
    std::vector<double> ours, bare;
    for (int i = 0; i < wake_count; ++i) {
        ours.push_back(one_wake());
        bare.push_back(one_bare_wake());
    }
    const double wake = p99_us(ours);
    const double bare_wake = p99_us(bare);
    std::cout << "p99 wake after the writer's progress (" << wake_count << " wakes): " << wake
              << " us, reference bare condition variable " << bare_wake << " us, ratio " << wake / bare_wake
              << " (goal <= 1000 us)\n";
    return 0;
}
