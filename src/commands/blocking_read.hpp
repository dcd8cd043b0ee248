#pragma once
// The usual shape of a command that reads the database: the reading runs on
// the blocking pool, and its failure becomes the one text the page shows,
// the command's prefix followed by the error's own message.

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/command.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands {

// Runs `job` on the blocking pool and answers its result. A failure throws
// CommandError(prefix + message); a CommandError of the job is whole already
// and goes through unchanged.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_or_fail(std::string_view prefix, F job) {
    std::string message;
    try {
        auto work = helper::task::on_blocking_pool(std::move(job));
        co_return co_await std::move(work);
    } catch (const CommandError&) {
        throw;
    } catch (const std::exception& e) {
        message = e.what();
    }
    throw CommandError(std::string(prefix) + message);
}

// Awaits `work` (a task of the runtime) and answers its result, failing as
// run_or_fail does.
template <class T>
boost::asio::awaitable<T> awaited_or_fail(std::string_view prefix, boost::asio::awaitable<T> work) {
    std::string message;
    try {
        co_return co_await std::move(work);
    } catch (const CommandError&) {
        throw;
    } catch (const std::exception& e) {
        message = e.what();
    }
    throw CommandError(std::string(prefix) + message);
}

// The body of a blocking row (it runs on the blocking pool already) that
// answers the JSON text `job` writes, failing as run_or_fail does.
template <class F>
Json answer_raw_here(CommandContext& ctx, std::string_view prefix, F job) {
    try {
        ctx.raw_answer = job();
    } catch (const CommandError&) {
        throw;
    } catch (const std::exception& e) {
        throw CommandError(std::string(prefix) + e.what());
    }
    return nullptr;
}

// As run_or_fail, for a job that writes its answer as JSON text: the text
// becomes the call's answer (written on the blocking pool, never a tree).
template <class F>
boost::asio::awaitable<Json> answer_raw(CommandContext& ctx, std::string_view prefix, F job) {
    auto reading = run_or_fail(prefix, std::move(job));
    ctx.raw_answer = co_await std::move(reading);
    co_return nullptr;
}

}  // namespace tavrelo::commands
