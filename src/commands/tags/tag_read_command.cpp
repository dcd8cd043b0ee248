/*
 * Answers the page's read-only questions about tags: whether a path's container can be written,
 * and what tags and pictures its file holds. The container check answers directly, while the other
 * reads move their arguments into a job for the blocking pool and suspend until it answers.
 */
#include "commands/tags/tag_read_command.hpp"

#include <variant>

#include "commands/blocking_read.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "core/tag_editor/editable_tags.hpp"
#include "core/tag_editor/tag_reads.hpp"
#include "commands/tags/pool_answer.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands::tags {

namespace {

namespace editor = core::tag_editor;
namespace injector = core::audio_metadata::injector;
using helper::task::on_blocking_pool;


}  // namespace

Json can_write_tags(CommandContext&, PathArgs args) {
    return injector::detect_tag_container(args.path) != injector::TagContainer::Unsupported;
}

boost::asio::awaitable<Json> read_track_tags(CommandContext&, PathArgs args) {
    // The job returns a failed read as text in the variant's second alternative; the coroutine
    // turns it into a CommandError once resumed.
    auto job = [path = std::move(args.path)]() -> std::variant<Json, std::string> {
        auto read = editor::read_editable_tags(path);
        if (auto* failure = std::get_if<std::string>(&read)) return std::move(*failure);
        return entity::record::to_json(std::get<entity::EditableTags>(read));
    };
    // Job and awaitable are named before the co_await, as resync_library_file does for GCC 12.
    auto running = on_blocking_pool(std::move(job));
    auto answer = co_await std::move(running);
    if (auto* failure = std::get_if<std::string>(&answer)) throw CommandError(*failure);
    // The string alternative has already thrown, so this get finds the Json.
    co_return std::move(std::get<Json>(answer));
}

boost::asio::awaitable<Json> read_track_images(CommandContext&, PathArgs args) {
    auto reading = answer_on_pool([path = std::move(args.path)] { return editor::read_embedded_images(path); });
    co_return co_await std::move(reading);
}

boost::asio::awaitable<Json> get_file_tags(CommandContext&, PathArgs args) {
    auto reading = answer_on_pool([path = std::move(args.path)] { return editor::read_file_tags(path); });
    co_return co_await std::move(reading);
}

boost::asio::awaitable<Json> read_workshop_tracks(CommandContext&, PathsArgs args) {
    // `mutable` lets the captured list be moved out rather than copied, so the job is good for one
    // run.
    auto job = [paths = std::move(args.paths)]() mutable {
        return entity::record::to_json(editor::read_workshop_tracks(std::move(paths)));
    };
    auto running = run_or_fail(kWorkshopInterrupted, std::move(job));
    co_return co_await std::move(running);
}

}  // namespace tavrelo::commands::tags
