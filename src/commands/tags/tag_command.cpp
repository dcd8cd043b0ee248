#include "commands/tags/tag_command.hpp"

#include <variant>

#include "core/audio_metadata/injector/injector.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "service/library/library_service.hpp"

namespace tavrelo::commands::tags {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::tags::tag_command";

namespace injector = core::audio_metadata::injector;
namespace lib = service::library;
using helper::task::on_blocking_pool;

// The text of a write that stopped with an exception: the injector's and
// the preparation's own texts as they are, anything else as an interrupted
// task.
std::optional<std::string> failure_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const injector::InjectError& e) {
        return e.what();
    } catch (const entity::TagEditError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string(kWriteTaskInterrupted) + e.what();
    } catch (...) {
        return std::string(kWriteTaskInterrupted) + "exception inconnue";
    }
}

}  // namespace

boost::asio::awaitable<void> resync_library_file(std::string path, std::shared_ptr<helper::database::Pool> pool) {
    // An empty answer: done; else the French text of the failure.
    auto work = [path, pool]() -> std::string {
        std::optional<entity::LibraryFile> row;
        try {
            row = lib::get_library_file(*pool, path);
        } catch (const std::exception& e) {
            return std::string(kFileRowUnreadable) + e.what();
        }
        if (!row) return std::string(kFileNotInLibrary) + path;
        try {
            const auto context = lib::app_covers_dir(helper::files::app_data_dir(), pool);
            lib::index_path(path, std::nullopt, context, row->library_id);
        } catch (const std::exception& e) {
            return std::string(kResyncFailed) + e.what();
        }
        return {};
    };
    // The job and its awaitable are named: GCC 12 mis-destroys lambda
    // temporaries inside a co_await expression.
    auto running = on_blocking_pool(std::move(work));
    const std::string failure = co_await std::move(running);
    if (!failure.empty()) throw CommandError(failure);
}

boost::asio::awaitable<void> write_and_resync_file(std::string path,
                                                   std::shared_ptr<const injector::PreparedTagEdit> edit,
                                                   std::shared_ptr<helper::database::Pool> pool) {
    std::optional<std::string> failure;
    try {
        auto job = [path, edit] { injector::inject_tags(path, *edit); };
        auto writing = on_blocking_pool(std::move(job));
        co_await std::move(writing);
    } catch (...) {
        failure = failure_text(std::current_exception());
    }
    if (failure) throw CommandError(*failure);
    auto resync = resync_library_file(std::move(path), std::move(pool));
    co_await std::move(resync);
}

boost::asio::awaitable<Json> write_track_tags(CommandContext& ctx) {
    std::string path = ctx.args.string("path");
    auto payload = ctx.args.record<entity::TagEditPayload>("edit");
    std::optional<std::string> failure;
    try {
        auto job = [path, payload = std::move(payload)] {
            const injector::PreparedTagEdit edit = injector::prepare_tag_edit(payload);
            injector::inject_tags(path, edit);
        };
        auto writing = on_blocking_pool(std::move(job));
        co_await std::move(writing);
    } catch (...) {
        failure = failure_text(std::current_exception());
    }
    if (failure) throw CommandError(*failure);
    auto resync = resync_library_file(path, ctx.state->db);
    co_await std::move(resync);
    LOG_INFO(kTarget, "🏷  Tags écrits et bibliothèque resynchronisée : {}", path);
    co_return nullptr;
}

}  // namespace tavrelo::commands::tags
