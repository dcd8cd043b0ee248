#pragma once
// The commands that block (file reads, paced web look-ups, server
// requests, SQL) run on the blocking pool; an exception's text there becomes
// the command's error. `work` answers a record (written as JSON), a JSON
// value as it is, or nothing (null).

#include <string>
#include <type_traits>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "commands/command.hpp"
#include "entity/record/record.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands::tags {

template <class F>
boost::asio::awaitable<Json> answer_on_pool(F work) {
    auto job = [work = std::move(work)]() -> std::variant<Json, std::string> {
        try {
            using Result = std::invoke_result_t<F&>;
            if constexpr (std::is_void_v<Result>) {
                work();
                return Json(nullptr);
            } else if constexpr (std::is_same_v<Result, Json>) {
                return work();
            } else {
                return entity::record::to_json(work());
            }
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    auto running = helper::task::on_blocking_pool(std::move(job));
    auto answer = co_await std::move(running);
    if (auto* failure = std::get_if<std::string>(&answer)) throw CommandError(*failure);
    co_return std::move(std::get<Json>(answer));
}

}  // namespace tavrelo::commands::tags
