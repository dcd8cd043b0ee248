#include "helper/task/runtime.hpp"

#include "helper/log/log.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>

#include <algorithm>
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
      blocking_limit_(blocking_threads == 0 ? std::max(4u, default_workers() * 2) : blocking_threads),
      reads_(0) {
    worker_target_ = workers == 0 ? default_workers() : workers;
    workers_.reserve(worker_target_);
    // Two workers serve from the start, as on the smallest machines; the
    // rest join once the process has lived a moment. A short run (a command
    // from the driver, a second instance handing over its arguments) thus
    // never creates them: each thread that has run on another processor
    // makes every later change of the address space interrupt that
    // processor, and in a virtual machine that costs more than the start.
    // A thread of its own adds them, so that workers held up by long work
    // cannot delay the others.
    const unsigned eager = std::min(worker_target_, kEagerWorkers);
    {
        std::lock_guard lock(blocking_mutex_);
        for (unsigned i = 0; i < eager; ++i)
            workers_.emplace_back([this] { io_.run(); });
    }
    if (eager < worker_target_)
        spare_starter_ = std::thread([this] {
            std::unique_lock lock(blocking_mutex_);
            if (stop_cv_.wait_for(lock, kSpareWorkersAfter, [this] { return stopped_; })) return;
            while (workers_.size() < worker_target_)
                workers_.emplace_back([this] { io_.run(); });
        });
    grow_blocking_pool(1);
}

bool Runtime::hand_over(std::unique_ptr<HandedJob>& job) noexcept {
    int expected = kLaneOpen;
    if (!lane_.compare_exchange_strong(expected, kLaneFilling, std::memory_order_acq_rel)) return false;
    lane_job_ = job.release();
    lane_.store(kLaneFull, std::memory_order_release);
    handed_over_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void Runtime::linger() noexcept {
    const std::chrono::nanoseconds linger(linger_ns_.load(std::memory_order_relaxed));
    const auto go_back = [this] {
        return linger_stopped_.load(std::memory_order_acquire) || blocking_queued_.load(std::memory_order_acquire) > 0;
    };
    if (linger.count() <= 0 || go_back()) return;
    int expected = kLaneClosed;
    if (!lane_.compare_exchange_strong(expected, kLaneOpen, std::memory_order_acq_rel)) return;
    auto until = std::chrono::steady_clock::now() + linger;
    for (unsigned spins = 0;; ++spins) {
        if (lane_.load(std::memory_order_acquire) == kLaneFull) {
            std::unique_ptr<HandedJob> job(std::exchange(lane_job_, nullptr));
            lane_.store(kLaneClosed, std::memory_order_release);
            job->run();
            job.reset();
            job_ended();
            // Open again for the next, unless another thread lingers now.
            expected = kLaneClosed;
            if (go_back() || !lane_.compare_exchange_strong(expected, kLaneOpen, std::memory_order_acq_rel))
                return;
            until = std::chrono::steady_clock::now() + linger;
            continue;
        }
        // The clock is read now and then: it costs more than a look at the lane.
        if ((spins & 63) == 63 && (go_back() || std::chrono::steady_clock::now() >= until)) {
            expected = kLaneOpen;
            if (lane_.compare_exchange_strong(expected, kLaneClosed, std::memory_order_acq_rel)) return;
            continue;  // a job is being handed over: it is this thread's
        }
        __builtin_ia32_pause();
    }
}

unsigned Runtime::worker_threads() const {
    std::lock_guard lock(blocking_mutex_);
    return static_cast<unsigned>(workers_.size());
}

Runtime::~Runtime() { shutdown(); }

void Runtime::grow_blocking_pool(unsigned outstanding) {
    grow(blocking_, blocking_started_, blocking_limit_, blocking_added_, outstanding);
}

void Runtime::grow_read_lane(unsigned outstanding) {
    grow(reads_, reads_started_, kReadLaneThreads, reads_added_, outstanding);
}

void Runtime::grow(asio::thread_pool& pool, std::atomic<unsigned>& started_count, unsigned limit,
                   std::vector<std::thread>& threads, unsigned outstanding) {
    std::lock_guard lock(blocking_mutex_);
    if (stopped_) return;
    unsigned started = started_count.load(std::memory_order_relaxed);
    // A thread that joins the pool serves it until the pool runs out of work
    // at shutdown.
    for (; started < outstanding && started < limit; ++started)
        threads.emplace_back([&pool] { pool.attach(); });
    started_count.store(started, std::memory_order_release);
}

void Runtime::shutdown() {
    {
        std::lock_guard lock(blocking_mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    // A lingering thread goes back to the pool's queue, which drains below.
    linger_stopped_.store(true, std::memory_order_release);
    stop_cv_.notify_all();
    if (spare_starter_.joinable()) spare_starter_.join();  // the worker list is final from here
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
    // The reads lane's work posts nothing to the pool: it drains last.
    reads_.wait();
    for (auto& t : reads_added_)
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

asio::awaitable<void> detail::run_blocking(Runtime* rt, void (*job)(void*) noexcept, void* context) {
    auto resume_on = co_await asio::this_coro::executor;
    // The answer goes back through a tracked executor: the workers stay up
    // until it arrives, so a shutdown that begins meanwhile still resumes
    // the waiting task.
    auto init = [rt, job, context, resume_on](auto handler) mutable {
        auto back = asio::prefer(resume_on, asio::execution::outstanding_work.tracked);
        auto work = [job, context, handler = std::move(handler), resume_on = std::move(back)]() mutable {
            job(context);
            asio::post(resume_on, [handler = std::move(handler)]() mutable { std::move(handler)(); });
        };
        if (rt)
            rt->post_blocking(std::move(work));
        else
            detach_thread(std::move(work));
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(init), asio::use_awaitable);
}

void spawn_detached(Runtime& rt, asio::awaitable<void> task) {
    asio::co_spawn(rt.io(), std::move(task), [](std::exception_ptr e) { log_task_panic(e); });
}

}  // namespace tavrelo::helper::task
