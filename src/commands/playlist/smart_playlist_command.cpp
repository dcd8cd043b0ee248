/*
 * Reads, checks, stores and tries out the rules of smart playlists. Rules sent by the page become
 * SmartRules while the arguments are read; before a write they are compiled as a check and then
 * turned into the text to store. Saved rules take the opposite way, from text through SmartRules
 * to the answer. Queries and writes run on the blocking pool, and a RuleError caught here reaches
 * the page as a command error or an argument failure.
 */
#include "commands/playlist/smart_playlist_command.hpp"

#include <exception>
#include <string>

#include "repository/smart_playlist/engine.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "repository/playlist/playlist_repository.hpp"
#include "service/playlist/playlist_service.hpp"

namespace tavrelo::commands::playlist {

namespace repo = repository::playlist;
namespace db = helper::database;
namespace smart = repository::smart_playlist;
using helper::task::on_blocking_pool;

namespace {

// Compiles both pieces (their SQL is dropped: only success matters) and
// answers the stored form.
std::string checked_rules_text(const entity::SmartRules& rules) {
    // Filter and order are compiled separately, so both have to pass before the rules count as
    // storable.
    try {
        smart::compile_smart_rules(rules);
        smart::compile_smart_order(rules);
    } catch (const smart::RuleError& e) {
        throw CommandError(e.what());
    }
    return smart::write_smart_rules(rules);
}

}  // namespace

// Runs while the arguments are being read, so malformed rules are reported under their own key
// before the command body starts.
RulesArg RulesArg::read_argument(const CommandArgs& in, std::string_view key) {
    try {
        return {smart::smart_rules_from_json(in.required(key))};
    } catch (const smart::RuleError& e) {
        in.fail(key, e.what());
    }
}

Json get_rule_vocabulary(CommandContext& ctx) {
    ctx.raw_answer = smart::rule_vocabulary_json();
    return nullptr;
}

boost::asio::awaitable<Json> get_smart_playlist_rules(CommandContext& ctx, PlaylistIdArgs args) {
    const std::int64_t id = args.playlist_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, id]() -> std::optional<std::string> {
        // A playlist without rules leaves `text` empty. The job then answers nullopt, `raw_answer`
        // stays unset and the page gets the plain null.
        std::optional<std::string> text = or_command_error("Lecture : ", [&] {
            return repo::get_playlist_rules(pool, id);
        });
        if (!text) return std::nullopt;
        try {
            // Parsing and writing again gives the page the form that checked_rules_text stores,
            // even if the saved text was laid out differently.
            return smart::write_smart_rules(smart::parse_smart_rules(*text));
        } catch (const smart::RuleError& e) {
            throw CommandError(std::string("Règles illisibles : ") + e.what());
        }
    };
    auto reading = on_blocking_pool(std::move(job));
    std::optional<std::string> text = co_await std::move(reading);
    if (text) ctx.raw_answer = std::move(*text);
    co_return nullptr;
}

boost::asio::awaitable<Json> create_smart_playlist(CommandContext& ctx, CreateSmartPlaylistArgs args) {
    repo::NewSmartPlaylist row;
    row.profil_id = args.profil_id;
    row.name = args.name;
    row.color = args.color.value_or("#8b5cf6");
    row.icon = args.icon.value_or("lucide:sparkles");
    const entity::SmartRules rules = std::move(args.rules.rules);
    row.is_mix = args.is_mix.value_or(false);
    // A mix starts unpinned, any other smart playlist pinned.
    row.pinned = !row.is_mix;
    row.source_id = args.source_id.value_or(0);
    // Checked before the job is built, so rules that don't compile never insert a row.
    row.rules = checked_rules_text(rules);
    auto& pool = *ctx.state->db;
    // `row` and `rules` are held by reference: they live in the coroutine frame, which stays
    // suspended until the job has finished.
    auto job = [&pool, &row, &rules] {
        std::int64_t id = or_command_error("Création : ", [&] { return repo::insert_smart_playlist(pool, row); });
        // Needs the new id, hence after the insert and in the same job. If the insert fails, the
        // error leaves the job before this line.
        service::playlist::refresh_smart_track_count(pool, rules, id);
        return id;
    };
    auto creating = on_blocking_pool(std::move(job));
    const std::int64_t id = co_await std::move(creating);
    co_return Json(id);
}

boost::asio::awaitable<Json> update_smart_playlist(CommandContext& ctx, UpdateSmartPlaylistArgs args) {
    const std::int64_t id = args.playlist_id;
    const auto name = args.name;
    const auto color = args.color;
    const auto icon = args.icon;
    const entity::SmartRules rules = std::move(args.rules.rules);
    // As on creation, the check comes before any write, so refused rules leave the stored playlist
    // as it was.
    const std::string text = checked_rules_text(rules);
    auto& pool = *ctx.state->db;
    auto job = [&] {
        or_command_error("Mise à jour : ",
                         [&] { repo::update_smart_playlist_row(pool, id, name, color, icon, text); });
        // Counted from the same `rules` that were just saved as `text`, so the stored count
        // follows the new rules. A failed update skips it.
        service::playlist::refresh_smart_track_count(pool, rules, id);
    };
    co_await on_blocking_pool(std::move(job));
    co_return nullptr;
}

boost::asio::awaitable<Json> preview_smart_playlist(CommandContext& ctx, RulesSourceIdArgs args) {
    const entity::SmartRules rules = std::move(args.rules.rules);
    const std::optional<std::int64_t> source = args.source_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &rules, source] {
        try {
            // Where a saved playlist passes its id to this query, unsaved rules have none and 0
            // goes in its place. The rows are turned into text inside the job too, off the
            // coroutine's thread.
            return entity::record::to_json_text(smart::run_smart_playlist_query(pool, rules, 0, source));
        } catch (const smart::RuleError& e) {
            throw CommandError(e.what());
        }
    };
    auto running = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(running);
    co_return nullptr;
}

boost::asio::awaitable<Json> count_smart_playlist(CommandContext& ctx, RulesSourceIdArgs args) {
    const entity::SmartRules rules = std::move(args.rules.rules);
    const std::optional<std::int64_t> source = args.source_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &rules, source] {
        try {
            return smart::count_smart_playlist_tracks(pool, rules, source);
        } catch (const smart::RuleError& e) {
            throw CommandError(e.what());
        }
    };
    auto counting = on_blocking_pool(std::move(job));
    const std::int64_t n = co_await std::move(counting);
    // A bare number goes back as an ordinary Json value, unlike the preview, which fills
    // `raw_answer` with text.
    co_return Json(n);
}

}  // namespace tavrelo::commands::playlist
