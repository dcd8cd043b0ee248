#pragma once
// A process-wide, set-once slot holding the application handle for a
// subsystem that emits events from threads of its own. The set-up hook fills
// each slot before the task that needs it starts; readers on other threads
// only read it afterwards.

#include <atomic>

namespace tavrelo {

class AppHandle;

class AppHandleSlot {
public:
    // Fills the slot unless it already holds a handle, which it then keeps.
    // Answers whether this call filled it.
    bool set(AppHandle* handle) noexcept {
        AppHandle* expected = nullptr;
        return handle_.compare_exchange_strong(expected, handle, std::memory_order_acq_rel);
    }
    // The handle, or null while the slot is empty.
    AppHandle* get() const noexcept { return handle_.load(std::memory_order_acquire); }

private:
    std::atomic<AppHandle*> handle_{nullptr};
};

}  // namespace tavrelo
