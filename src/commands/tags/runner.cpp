#include "commands/tags/runner.hpp"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_handle.hpp"
#include "entity/record/record.hpp"

namespace tavrelo::commands::tags {

namespace {

namespace asio = boost::asio;

// The outcome of one file: none on success, else the message.
using Outcome = std::optional<std::string>;
using OutcomeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

Outcome failure_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string(kTaskInterrupted) + e.what();
    } catch (...) {
        return std::string(kTaskInterrupted) + "exception inconnue";
    }
}

}  // namespace

asio::awaitable<entity::BatchDoneEvent> run_batch(const AppHandle* app, std::string job_id,
                                                  std::vector<std::string> paths, std::size_t concurrency,
                                                  std::shared_ptr<std::atomic<bool>> cancel, BatchStep step) {
    const auto executor = co_await asio::this_coro::executor;
    const std::size_t window = concurrency == 0 ? 1 : concurrency;
    entity::BatchDoneEvent done;
    done.job_id = job_id;
    done.total = paths.size();
    const auto cancelled = [&cancel] { return cancel && cancel->load(std::memory_order_acquire); };
    // The files in flight, oldest first; a new one starts as soon as the
    // oldest is reported, so a slow file holds back only the reports.
    std::deque<std::shared_ptr<OutcomeChannel>> in_flight;
    std::size_t next = 0;
    const auto start_next = [&] {
        auto channel = std::make_shared<OutcomeChannel>(executor, 1);
        asio::co_spawn(executor, step(paths[next]), [channel](std::exception_ptr error, Outcome outcome) {
            if (error) outcome = failure_of(error);
            channel->try_send(boost::system::error_code{}, std::move(outcome));
        });
        in_flight.push_back(std::move(channel));
        ++next;
    };
    // The first window starts whole, as one group: a flag set by its own
    // files stops only what comes after.
    if (!cancelled())
        while (next < paths.size() && in_flight.size() < window) start_next();
    for (std::size_t position = 0; !in_flight.empty(); ++position) {
        auto receiving = in_flight.front()->async_receive(asio::use_awaitable);
        Outcome outcome = co_await std::move(receiving);
        in_flight.pop_front();
        const std::string& path = paths[position];
        if (outcome)
            done.failures.push_back({path, std::move(*outcome)});
        else
            ++done.succeeded;
        if (app) {
            entity::BatchProgressEvent progress{job_id, position + 1, paths.size(), done.failures.size(), path};
            (void)app->emit("batch-progress", entity::record::to_json(progress));
        }
        if (next < paths.size() && !cancelled()) start_next();
    }
    done.cancelled = next < paths.size();
    co_return done;
}

}  // namespace tavrelo::commands::tags
