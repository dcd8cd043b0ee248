#include "commands/tags/runner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app_handle.hpp"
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
    const std::size_t group = concurrency == 0 ? 1 : concurrency;
    entity::BatchDoneEvent done;
    done.job_id = job_id;
    done.total = paths.size();
    std::size_t position = 0;
    while (position < paths.size()) {
        if (cancel && cancel->load(std::memory_order_acquire)) {
            done.cancelled = true;
            break;
        }
        const std::size_t end = std::min(position + group, paths.size());
        std::vector<std::shared_ptr<OutcomeChannel>> outcomes;
        for (std::size_t i = position; i < end; ++i) {
            auto channel = std::make_shared<OutcomeChannel>(executor, 1);
            asio::co_spawn(executor, step(paths[i]), [channel](std::exception_ptr error, Outcome outcome) {
                if (error) outcome = failure_of(error);
                channel->try_send(boost::system::error_code{}, std::move(outcome));
            });
            outcomes.push_back(std::move(channel));
        }
        for (std::size_t j = 0; j < outcomes.size(); ++j) {
            auto receiving = outcomes[j]->async_receive(asio::use_awaitable);
            Outcome outcome = co_await std::move(receiving);
            const std::string& path = paths[position + j];
            if (outcome)
                done.failures.push_back({path, std::move(*outcome)});
            else
                ++done.succeeded;
            if (app) {
                entity::BatchProgressEvent progress{job_id, position + j + 1, paths.size(), done.failures.size(), path};
                (void)app->emit("batch-progress", entity::record::to_json(progress));
            }
        }
        position = end;
    }
    co_return done;
}

}  // namespace tavrelo::commands::tags
