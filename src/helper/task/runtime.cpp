#include "helper/task/runtime.hpp"

#include "helper/log/log.hpp"

#include <atomic>

namespace tavrelo::helper::task {

namespace {
std::atomic<Runtime*> g_runtime{nullptr};

unsigned default_workers() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : io_(static_cast<int>(workers == 0 ? default_workers() : workers)),
      guard_(asio::make_work_guard(io_)),
      // No threads of the pool's own: every thread is added by us (the
      // pool treats a single own thread as a hint to never wake others).
      blocking_(0),
      blocking_limit_(blocking_threads == 0 ? std::max(4u, default_workers() * 2) : blocking_threads) {
    unsigned n = workers == 0 ? default_workers() : workers;
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i)
        workers_.emplace_back([this] { io_.run(); });
    grow_blocking_pool(1);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::grow_blocking_pool(unsigned outstanding) {
    std::lock_guard lock(blocking_mutex_);
    if (stopped_) return;
    unsigned started = blocking_started_.load(std::memory_order_relaxed);
    // A thread that joins the pool serves it until the pool runs out of work
    // at shutdown.
    for (; started < outstanding && started < blocking_limit_; ++started)
        blocking_added_.emplace_back([this] { blocking_.attach(); });
    blocking_started_.store(started, std::memory_order_release);
}

void Runtime::shutdown() {
    {
        std::lock_guard lock(blocking_mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    // The workers end first: a task still running may hand work to the
    // blocking pool, whose threads serve until the workers are gone. Answers
    // of the blocking pool hold the workers' work count (see
    // `on_blocking_pool`), so none is posted to stopped workers. Then the
    // pool drains what is left, work posted by its own work included.
    guard_.reset();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    blocking_.wait();  // gives up the pool's own work count: no thread of its own to join
    for (auto& t : blocking_added_)
        if (t.joinable()) t.join();
    if (g_runtime.load() == this) g_runtime.store(nullptr);
}

Runtime* current_runtime() noexcept { return g_runtime.load(std::memory_order_acquire); }
void set_current_runtime(Runtime* rt) noexcept { g_runtime.store(rt, std::memory_order_release); }

void log_task_panic(std::exception_ptr e) noexcept {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        log::log_panic_message("tâche", 0, ex.what());
    } catch (...) {
        log::log_panic_message("tâche", 0, "panique sans message");
    }
}

void spawn_detached(Runtime& rt, asio::awaitable<void> task) {
    asio::co_spawn(rt.io(), std::move(task), [](std::exception_ptr e) { log_task_panic(e); });
}

}  // namespace tavrelo::helper::task
