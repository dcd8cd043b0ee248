/*
 * Turns the paths sent by the page into indexed tracks. `FileList::read_argument` checks the JSON
 * and copies the paths, `add_files` works out the covers folder and hands the whole group to the
 * blocking pool, and `index_all` pairs each result with its path by position. The answer can be
 * shorter than the request, since a file without a track leaves only a log line.
 */
#include "commands/library/add_files_command.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "entity/record/record.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "service/library/library_service.hpp"
#include "app/app_state.hpp"

namespace tavrelo::commands::library {

namespace lib = service::library;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::library::library_command";

// The files' rows are written a group at a time (index_paths): the kept
// lists follow a group at once, not file after file.
std::vector<entity::TrackDetails> index_all(const std::vector<std::string>& files, const lib::IndexContext& context,
                                            std::int64_t library_id) {
    std::vector<entity::TrackDetails> tracks;
    auto indexed = lib::index_paths(files, std::nullopt, context, library_id);
    // `indexed` is read by the same index as `files`, so the order of the results must stay that
    // of the paths. Of three files whose second fails, tracks 1 and 3 are answered.
    for (std::size_t i = 0; i < indexed.size(); ++i) {
        if (indexed[i].track) tracks.push_back(std::move(*indexed[i].track));
        else LOG_ERROR(kTarget, "Failed to save track {} : {}", files[i], indexed[i].failure);
    }
    return tracks;
}

}  // namespace

// One element that is not a string refuses the whole argument, before any file is indexed. An
// empty array is accepted.
FileList FileList::read_argument(const CommandArgs& in, std::string_view key) {
    const Json& value = in.required(key);
    if (!value.is_array()) in.fail(key, "invalid type: expected a sequence");
    FileList out;
    for (const auto& item : value.as_array()) {
        if (!item.is_string()) in.fail(key, "invalid type: expected a string");
        out.paths.emplace_back(item.as_string());
    }
    return out;
}

boost::asio::awaitable<Json> add_files(CommandContext& ctx, AddFilesArgs args) {
    const auto library_id = args.library_id;
    const auto files = std::move(args.files.paths);
    const auto context = lib::app_covers_dir(helper::files::app_data_dir(), ctx.state->db);
    // The job borrows the three locals by reference: they must stay in this coroutine's frame
    // until the await below has its result.
    auto work = helper::task::on_blocking_pool([&] { return index_all(files, context, library_id); });
    auto tracks = co_await std::move(work);
    co_return entity::record::to_json(tracks);
}

}  // namespace tavrelo::commands::library
