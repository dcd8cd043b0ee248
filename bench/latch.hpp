#pragma once
// A one-shot signal between the thread that answers a command and the
// benchmark thread that waits for it; reusable once waited for.

#include <condition_variable>
#include <mutex>

namespace tavrelo::bench {

struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void set() {
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    }
    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
        done = false;
    }
};

}  // namespace tavrelo::bench
