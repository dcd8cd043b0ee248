#pragma once
// The asynchronous task runtime: an io_context served by one worker per
// logical processor (two at first, the rest a moment later), and a separate
// pool for blocking work (files, images, SQLite, curl), so that the task
// threads never block.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "helper/task/own_thread.hpp"

namespace tavrelo::helper::task {

namespace asio = boost::asio;

class Runtime {
public:
    // workers == 0: one per logical processor.
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() noexcept { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking_pool() noexcept { return blocking_; }

    // Runs `work` on the blocking pool. The pool starts with one thread and
    // adds one whenever more jobs are outstanding than it has threads, up to
    // its limit: a start that does little blocking work pays for few
    // threads, and a busy library scan still gets them all.
    template <class F>
    void post_blocking(F work);
    unsigned blocking_threads() const noexcept { return blocking_started_.load(std::memory_order_relaxed); }
    // The jobs posted to the blocking pool that have not ended yet.
    unsigned blocking_jobs() const noexcept { return blocking_outstanding_.load(std::memory_order_relaxed); }
    // How long a thread of the blocking pool that has just ended a job keeps
    // looking for the next before it sleeps (kBlockingLinger unless set;
    // zero: never). A job posted meanwhile is handed to it directly: no
    // thread is woken, which on a virtual machine costs more than a one-row
    // read (an interrupt to the sleeping processor and its wake-up). The
    // processor time this spends is bounded by the linger after each job;
    // an idle pool spends none.
    void set_blocking_linger(std::chrono::nanoseconds linger) noexcept {
        linger_ns_.store(linger.count(), std::memory_order_relaxed);
    }
    // Whether a thread of the blocking pool waits for a job to be handed to
    // it at this moment (for tests).
    bool blocking_thread_lingers() const noexcept { return lane_.load(std::memory_order_acquire) == kLaneOpen; }
    // The jobs handed to a lingering thread so far (for tests).
    std::uint64_t blocking_jobs_handed_over() const noexcept { return handed_over_.load(std::memory_order_relaxed); }
    // The workers made so far: two at first, all of them a moment later.
    unsigned worker_threads() const;

    // Runs `work` on the reads lane: threads of their own (up to
    // kReadLaneThreads, started as needed) for short reads made as the
    // listener types (a search a keystroke). The blocking pool serves its
    // queue in arrival order, and right after the start or a change of the
    // catalogue it is full of lists being made for seconds each (and of
    // calls waiting for them): a read posted there waits for them all.
    template <class F>
    void post_read(F work);
    unsigned read_lane_threads() const noexcept { return reads_started_.load(std::memory_order_relaxed); }
    static constexpr unsigned kReadLaneThreads = 2;

    // Runs `task` to its end on the workers and answers its result on the
    // calling thread (which sleeps meanwhile). Rethrows its exception.
    template <class T>
    T block_on(asio::awaitable<T> task);

    // Lets running work finish, then stops the workers and the blocking
    // pool. Work on the blocking pool can still start until the workers have
    // ended, so a task that reaches it late is served, never stranded.
    void shutdown();

    // Calls of the page come in bursts (a page's rows, a search and the
    // look-ups it leads to), tens of microseconds apart as the shell reads
    // them.
    static constexpr std::chrono::microseconds kBlockingLinger{50};

private:
    // A job handed straight to a pool thread that lingers after its own.
    struct HandedJob {
        virtual void run() noexcept = 0;
        virtual ~HandedJob() = default;
    };
    template <class F>
    struct HandedJobOf final : HandedJob {
        explicit HandedJobOf(F f) : work(std::move(f)) {}
        void run() noexcept override { work(); }
        F work;
    };
    enum : int { kLaneClosed = 0, kLaneOpen = 1, kLaneFilling = 2, kLaneFull = 3 };
    // Hands `job` to the lingering thread; false when none lingers.
    bool hand_over(std::unique_ptr<HandedJob>& job) noexcept;
    // Called by a pool thread after a job: waits up to the linger for the
    // next one handed to it before going back to the pool's queue. One
    // thread lingers at a time, never while jobs wait in the queue (a busy
    // pool goes straight to them); shutdown ends the wait.
    void linger() noexcept;
    template <class F>
    void post_to_pool(F work);
    void job_ended() noexcept { blocking_outstanding_.fetch_sub(1, std::memory_order_acq_rel); }

    void grow_blocking_pool(unsigned outstanding);
    void grow_read_lane(unsigned outstanding);
    // Adds threads to `pool` (under blocking_mutex_) until `outstanding`
    // jobs have one each, up to `limit`.
    void grow(asio::thread_pool& pool, std::atomic<unsigned>& started_count, unsigned limit,
              std::vector<std::thread>& threads, unsigned outstanding);

    static constexpr unsigned kEagerWorkers = 2;
    static constexpr std::chrono::milliseconds kSpareWorkersAfter{200};

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    unsigned worker_target_ = 1;
    std::vector<std::thread> workers_;  // guarded by blocking_mutex_ until stopped_
    asio::thread_pool blocking_;
    unsigned blocking_limit_;
    std::atomic<unsigned> blocking_outstanding_{0};
    std::atomic<unsigned> blocking_started_{0};
    mutable std::mutex blocking_mutex_;
    std::condition_variable stop_cv_;  // wakes the spare workers' starter at shutdown
    std::thread spare_starter_;
    std::vector<std::thread> blocking_added_;
    bool stopped_ = false;
    std::atomic<int> lane_{kLaneClosed};
    HandedJob* lane_job_ = nullptr;  // written while kLaneFilling, read once kLaneFull
    std::atomic<std::uint64_t> handed_over_{0};
    std::atomic<unsigned> blocking_queued_{0};  // posted to the pool's queue, not started
    std::atomic<std::int64_t> linger_ns_{std::chrono::nanoseconds(kBlockingLinger).count()};
    std::atomic<bool> linger_stopped_{false};
    asio::thread_pool reads_;
    std::atomic<unsigned> reads_outstanding_{0};
    std::atomic<unsigned> reads_started_{0};
    std::vector<std::thread> reads_added_;  // guarded by blocking_mutex_
};

// The process's runtime for tasks spawned by commands and background jobs.
// Set once by the start-up sequence (or a test); null before.
Runtime* current_runtime() noexcept;
void set_current_runtime(Runtime* rt) noexcept;

// Runs `fn` on the blocking pool of the current runtime and resumes the
// calling coroutine with its result (or its exception).
template <class F>
auto on_blocking_pool(F fn) -> asio::awaitable<std::invoke_result_t<F&>>;
// The same on the blocking pool of `rt` (a thread of its own when null).
template <class F>
auto on_blocking_pool(Runtime* rt, F fn) -> asio::awaitable<std::invoke_result_t<F&>>;

namespace detail {
// Runs `job(context)` on the blocking pool of `rt` (a thread of its own when
// null) and resumes the caller on its executor once it has returned. `job`
// must not throw; `context` must outlive the wait.
asio::awaitable<void> run_blocking(Runtime* rt, void (*job)(void*) noexcept, void* context);
}  // namespace detail

// Runs the coroutine detached on the runtime's workers; an escaping
// exception is logged as a panic, never lost silently.
void spawn_detached(Runtime& rt, asio::awaitable<void> task);

void log_task_panic(std::exception_ptr e) noexcept;

// ---- implementation ------------------------------------------------------

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
    auto fut = asio::co_spawn(io_, std::move(task), asio::use_future);
    return fut.get();
}

template <class F>
void Runtime::post_blocking(F work) {
    const unsigned outstanding = blocking_outstanding_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (outstanding > blocking_started_.load(std::memory_order_acquire)) grow_blocking_pool(outstanding);
    if (lane_.load(std::memory_order_acquire) == kLaneOpen) {
        std::unique_ptr<HandedJob> job = std::make_unique<HandedJobOf<F>>(std::move(work));
        if (hand_over(job)) return;
        // The lingering thread left meanwhile: the job goes the usual way.
        post_to_pool([job = std::move(job)] { job->run(); });
        return;
    }
    post_to_pool(std::move(work));
}

template <class F>
void Runtime::post_read(F work) {
    const unsigned outstanding = reads_outstanding_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (outstanding > reads_started_.load(std::memory_order_acquire)) grow_read_lane(outstanding);
    if (reads_started_.load(std::memory_order_acquire) == 0) {
        // Shut down before the lane had a thread: the pool still serves.
        reads_outstanding_.fetch_sub(1, std::memory_order_acq_rel);
        post_blocking(std::move(work));
        return;
    }
    asio::post(reads_, [this, work = std::move(work)]() mutable {
        struct Done {
            Runtime& rt;
            ~Done() { rt.reads_outstanding_.fetch_sub(1, std::memory_order_acq_rel); }
        } done{*this};
        work();
    });
}

template <class F>
void Runtime::post_to_pool(F work) {
    blocking_queued_.fetch_add(1, std::memory_order_acq_rel);
    asio::post(blocking_, [this, work = std::move(work)]() mutable {
        blocking_queued_.fetch_sub(1, std::memory_order_acq_rel);
        {
            struct Done {
                Runtime& rt;
                ~Done() { rt.job_ended(); }
            } done{*this};
            work();
        }
        linger();
    });
}

template <class F>
auto on_blocking_pool(F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
    return on_blocking_pool(current_runtime(), std::move(fn));
}

template <class F>
auto on_blocking_pool(Runtime* rt, F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    // The job, its result and its exception live in this frame, which stays
    // suspended until the job has ended: the pool's machinery below the
    // erased call is compiled once, not once for every job.
    struct Job {
        F fn;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
        std::exception_ptr error{};
        static void run(void* self) noexcept {
            auto& job = *static_cast<Job*>(self);
            try {
                if constexpr (std::is_void_v<R>)
                    job.fn();
                else
                    job.result.emplace(job.fn());
            } catch (...) {
                job.error = std::current_exception();
            }
        }
    } job{std::move(fn)};
    co_await detail::run_blocking(rt, &Job::run, &job);
    if (job.error) std::rethrow_exception(job.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*job.result);
}

}  // namespace tavrelo::helper::task
