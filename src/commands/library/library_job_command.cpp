#include "commands/library/library_job_command.hpp"

#include "app_handle.hpp"
#include "entity/record/record.hpp"
#include "helper/task/background_tasks.hpp"
#include "service/library/folder_import.hpp"

namespace tavrelo::commands::library {

namespace lib = service::library;
namespace task = helper::task;

boost::asio::awaitable<Json> add_directory(CommandContext& ctx) {
    const auto library_id = ctx.args.int64("libraryId");
    std::string directory = ctx.args.string("directory");
    const AppHandle* app = ctx.app != nullptr ? ctx.app : app_handle();
    if (app == nullptr) throw CommandError("application indisponible");

    auto& flags = task::import_task_flags();
    auto claim = task::TaskClaim::try_claim(flags);
    if (!claim) throw CommandError("deja_en_cours");
    std::vector<entity::TrackDetails> tracks;
    try {
        auto run = lib::import_directory(*app, *ctx.state, library_id, std::move(directory), flags);
        tracks = co_await std::move(run);
    } catch (const lib::IndexError& e) {
        throw CommandError(e.what());
    }
    co_return entity::record::to_json(tracks);
}

Json cancel_task(CommandContext& ctx) { return task::request_cancel(ctx.args.string("taskId")); }

}  // namespace tavrelo::commands::library
