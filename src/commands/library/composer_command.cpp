#include "commands/library/composer_command.hpp"

#include <exception>
#include <string>

#include "commands/blocking_read.hpp"
#include "commands/library/kept_list_refresh.hpp"
#include "entity/record/json_writer.hpp"
#include "entity/split_rule_map.hpp"
#include "helper/database/local_read.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/sort/list_orders.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/kept_list_repository.hpp"
#include "repository/library/library_track_repository.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/composer.hpp"

namespace tavrelo::commands::library {

Json composer_split_config(CommandContext& ctx) {
    entity::ComposerSplitConfig config;
    for (auto text : service::library::COMPOSER_JUNK) config.junk.emplace_back(text);
    for (const auto& [key, names] : *service::library::split_rules_snapshot()) config.rules[key] = names;
    ctx.raw_answer = entity::record::to_json_text(config);
    return nullptr;
}

Json get_composers(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] {
        // Made afresh it splits every track's composer text (about a second
        // at 200,000 tracks). It reads no listening fact, but beside the
        // shape it reads the split rules and the composers' portraits: the
        // list is kept under a name that holds their stamp.
        const auto inputs = service::library::composer_list_inputs(pool);
        const auto make = [&] {
            return entity::record::to_json_text(service::library::list_composers(pool, library_id, inputs));
        };
        if (inputs.stamp.empty()) {
            helper::database::decline_if_reading_locally();  // nothing kept: made on the blocking pool
            return std::make_shared<const std::string>(make());
        }
        const std::string name = "composers:" + inputs.stamp;
        return repository::library::kept_library_text(
            pool, name, library_id, repository::library::KeptUntil::shape_change, [&] {
                // What was kept under another stamp is never read again.
                repository::library::forget_kept_lists_but(pool, "composers:", name, library_id);
                return make();
            });
    };
    remember_kept_list(ctx, "get_composers " + std::to_string(library_id), job);
    return answer_raw_here(ctx, "get_composers: ", job);
}

boost::asio::awaitable<Json> get_tracks_by_composer(CommandContext& ctx, LibraryIdNameArgs args) {
    const std::int64_t library_id = args.library_id;
    const std::string name = args.name;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id, &name] {
        const auto ids = service::library::composer_tracks_matching(pool, library_id, name);
        auto tracks = repository::library::select_tracks_by_ids(pool, ids);
        helper::sort::order_composer_tracks(tracks, [](const entity::TrackListView& t) {
            return helper::sort::ComposerTrackKey{
                t.album ? std::optional<std::string_view>(*t.album) : std::nullopt, t.disc_number, t.track_number};
        });
        return entity::record::to_json_text(tracks);
    };
    auto listing = answer_raw(ctx, "get_tracks_by_composer: ", std::move(job));
    co_return co_await std::move(listing);
}

}  // namespace tavrelo::commands::library
