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
    // The workers made so far: two at first, all of them a moment later.
    unsigned worker_threads() const;

    // Runs `task` to its end on the workers and answers its result on the
    // calling thread (which sleeps meanwhile). Rethrows its exception.
    template <class T>
    T block_on(asio::awaitable<T> task);

    // Lets running work finish, then stops the workers and the blocking
    // pool. Work on the blocking pool can still start until the workers have
    // ended, so a task that reaches it late is served, never stranded.
    void shutdown();

private:
    void grow_blocking_pool(unsigned outstanding);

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
    asio::post(blocking_, [this, work = std::move(work)]() mutable {
        struct Done {
            std::atomic<unsigned>& outstanding;
            ~Done() { outstanding.fetch_sub(1, std::memory_order_acq_rel); }
        } done{blocking_outstanding_};
        work();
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
