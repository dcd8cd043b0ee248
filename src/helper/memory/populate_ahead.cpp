/*
 * Runs the populating call on a detached thread and reports its end through a State shared with
 * the owner. The constructor returns at once, and wait(), which the destructor also calls, blocks
 * until `done` is set.
 */
#include "helper/memory/populate_ahead.hpp"

#include <sys/mman.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "helper/memory/huge_pages.hpp"
#include "helper/task/own_thread.hpp"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace tavrelo::helper::memory {

struct PopulatedAhead::State {
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
};

PopulatedAhead::PopulatedAhead(void* block, std::size_t bytes) {
    const WholePages pages = whole_pages_within(block, bytes, system_page_bytes());
    if (pages.empty()) return;
    auto state = std::make_shared<State>();
    try {
        // The thread holds its own reference, so the mutex outlives an owner that wakes and goes
        // before the guard unlocks.
        task::detach_thread([state, pages] {
            (void)::madvise(pages.start(), pages.bytes(), MADV_POPULATE_WRITE);
            std::lock_guard guard(state->lock);
            state->done = true;
            state->done_cv.notify_all();
        });
    } catch (const std::system_error&) {
        // state_ stays null, so wait() returns at once instead of blocking for ever.
        return;  // no thread: the pages fault in when written
    }
    state_ = std::move(state);
}

PopulatedAhead::~PopulatedAhead() { wait(); }

void PopulatedAhead::wait() noexcept {
    if (!state_) return;
    std::unique_lock guard(state_->lock);
    state_->done_cv.wait(guard, [&] { return state_->done; });
}

}  // namespace tavrelo::helper::memory
