#pragma once
// The commands that block (file reads, paced web look-ups, server
// requests, SQL) run on the blocking pool; an exception's text there becomes
// the command's error. `work` answers a record (written as JSON), a JSON
// value as it is, or nothing (null).

#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "commands/blocking_read.hpp"
#include "commands/command.hpp"
#include "entity/record/record.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands::tags {

template <class F>
boost::asio::awaitable<Json> answer_on_pool(F work) {
    auto running = run_or_fail("", [work = std::move(work)]() -> Json {
        using Result = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<Result>) {
            work();
            return Json(nullptr);
        } else if constexpr (std::is_same_v<Result, Json>) {
            return work();
        } else {
            return entity::record::to_json(work());
        }
    });
    co_return co_await std::move(running);
}

}  // namespace tavrelo::commands::tags
