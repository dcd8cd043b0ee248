/*
 * Serves the rename tool: it checks a pattern, previews the moves, orders them, applies them as a
 * batch, and undoes or lists past batches. The preview is the long path: tags become plan inputs,
 * the planner proposes moves, the moves that could run are tested against the disk and the
 * database, and build_plan merges it all into one answer. Applying does not reuse that plan; it
 * takes the moves it is given and leaves the work to the move service. Undo reads the journal
 * first, because the batch's kind decides who reverses it.
 */
#include "commands/tags/rename_command.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands/blocking_read.hpp"
#include "commands/list_args.hpp"
#include "commands/tags/tag_command.hpp"
#include "core/tag_pattern/move_order.hpp"
#include "core/tag_pattern/pattern.hpp"
#include "core/tag_pattern/planner.hpp"
#include "entity/batch.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "repository/batch/batch_journal_repository.hpp"
#include "repository/library/library_files_repository.hpp"
#include "service/library/move_service.hpp"

namespace tavrelo::commands::tags {

namespace pattern = core::tag_pattern;
namespace moves = service::library;
using helper::task::on_blocking_pool;

namespace {

// The tag behind each field, in kFieldNames order; {ext} comes from the path.
constexpr std::string_view kFieldTags[pattern::kFieldCount - 1] = {
    "artist", "album_artist", "album", "title", "year", "genre", "track_number", "disc_number", "composer"};

pattern::PlanInput plan_input(entity::RenameInput&& file) {
    pattern::PlanInput input;
    for (std::size_t i = 0; i < std::size(kFieldTags); ++i)
        if (const auto it = file.tags.find(std::string(kFieldTags[i])); it != file.tags.end())
            input.values[i] = std::move(it->second);
    // The extension fills the last slot, behind the tag fields, and must be read before the path
    // is moved out on the next line. A tag the file lacks leaves its slot at the default.
    input.values[pattern::kFieldCount - 1] = pattern::path_extension(file.path);
    input.path = std::move(file.path);
    return input;
}

std::string last_component(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A Chain issue alone does not block a move. No issues or only Chain gives false; Chain together
// with any other kind gives true.
bool blocks_on_its_own(const pattern::PlannedMove& move) {
    return std::any_of(move.issues.begin(), move.issues.end(),
                       [](const pattern::RenameIssue& i) { return i.kind != pattern::IssueKind::Chain; });
}

// The page's name of each refusal of the apply, so that the preview marks
// such a move blocked rather than ready.
std::string_view refusal_issue(std::string_view refusal) {
    static constexpr std::pair<std::string_view, std::string_view> kIssues[] = {
        {moves::kTargetNotAbsolute, "not_absolute"},       {moves::kDotSegment, "dot_segment"},
        {moves::kLeavesFolder, "leaves_folder"},           {moves::kNotRegularFile, "not_regular_file"},
        {moves::kNotInProfileLibrary, "not_in_library"}, {moves::kOutsideLibraryFolders, "outside_library_folders"},
    };
    // Refusals are compared by their whole text, against the same constants the move service
    // defines. One that is not in the table still gets a name, so its move is marked blocked with
    // "refused".
    for (const auto& [text, issue] : kIssues)
        if (text == refusal) return issue;
    return "refused";
}

// What the database and the disk say about a plan, gathered on the pool so that build_plan itself
// needs neither.
struct PlanChecks {
    std::unordered_set<std::string> known;
    // One per planned move, empty where the apply would run it.
    std::vector<std::string_view> refusals;
};

entity::RenamePlan build_plan(std::vector<pattern::PlannedMove>&& planned, const PlanChecks& checks) {
    const auto& known = checks.known;
    entity::RenamePlan plan;
    plan.moves.reserve(planned.size());
    std::size_t index = 0;
    for (auto& move : planned) {
        // Refusals are matched to moves by position, so the list must be as long as the plan; at()
        // throws if it is shorter.
        const std::string_view refusal = checks.refusals.at(index++);
        entity::RenamePreview preview;
        // Both names are taken here because source and target are moved into the preview further
        // down, after the last check that reads them.
        preview.from_name = last_component(move.source);
        preview.to_name = last_component(move.target);
        preview.unchanged = move.unchanged;
        for (auto& issue : move.issues) {
            preview.issues.emplace_back(pattern::issue_name(issue.kind));
            // Moving the field list out leaves the issue's kind in place, which blocks_on_its_own
            // still reads below.
            if (issue.kind == pattern::IssueKind::MissingFields) preview.missing = std::move(issue.missing);
        }
        const bool is_known = known.contains(move.target);
        if (is_known) preview.issues.emplace_back("known_in_library");
        if (!refusal.empty()) preview.issues.emplace_back(refusal_issue(refusal));
        preview.blocked = is_known || !refusal.empty() || blocks_on_its_own(move);
        preview.from = std::move(move.source);
        preview.to = std::move(move.target);
        // Blocked wins over unchanged, so no move is counted twice and the subtraction below
        // holds: of 5 moves with 2 blocked and 1 unchanged, 2 are ready.
        if (preview.blocked)
            ++plan.blocked;
        else if (preview.unchanged)
            ++plan.unchanged;
        plan.moves.push_back(std::move(preview));
    }
    plan.ready = plan.moves.size() - plan.blocked - plan.unchanged;
    return plan;
}

}  // namespace

// Answers the pattern's fields as an array of names, or the parser's own message as the command's
// error.
Json check_pattern(CommandContext& ctx, PatternArgs args) {
    const std::string text = args.pattern;
    try {
        const auto fields = pattern::check_pattern(text);
        boost::json::array out;
        for (const auto& f : fields) out.emplace_back(f);
        return out;
    } catch (const pattern::PatternError& e) {
        throw CommandError(e.what());
    }
}

boost::asio::awaitable<Json> preview_rename(CommandContext& ctx, PreviewRenameArgs args) {
    auto files = args.files;
    const std::string text = args.pattern;
    const bool restructure = args.restructure;
    const auto root = args.library_root;
    pattern::ParsedPattern parsed;
    try {
        // Parsed before anything goes to the pool, so a faulty pattern is answered at once and the
        // planner gets only a parsed one.
        parsed = pattern::parse_pattern(text);
    } catch (const pattern::PatternError& e) {
        throw CommandError(e.what());
    }
    // A destination is required only when files are restructured into folders, and a blank one
    // counts as missing. Without restructuring, any root given is ignored and the planner gets an
    // empty one.
    if (restructure && (!root || helper::string::trim_white_space(*root).empty()))
        throw CommandError(std::string(kNoDestination));

    std::vector<pattern::PlanInput> inputs;
    inputs.reserve(files.size());
    for (auto& file : files) inputs.push_back(plan_input(std::move(file)));
    std::vector<pattern::PlannedMove> planned;
    auto planning = run_or_fail(kPlanFailed, [inputs = std::move(inputs), parsed = std::move(parsed),
                                      root = restructure ? root.value_or("") : std::string{}, restructure] {
        return pattern::plan_renames(inputs, parsed, root, restructure, true);
    });
    planned = co_await std::move(planning);

    // The moves that would run are checked as the apply checks them: a move
    // it refuses (outside the library's folders, a source no library of the
    // profile holds, a link) is blocked here, never announced as ready.
    std::vector<std::size_t> candidates;
    std::vector<moves::Move> candidate_moves;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        // Unchanged moves would do nothing and blocked ones already have their reason, so neither
        // is checked further; their refusal stays empty.
        if (planned[i].unchanged || blocks_on_its_own(planned[i])) continue;
        candidates.push_back(i);
        candidate_moves.emplace_back(planned[i].source, planned[i].target);
    }
    PlanChecks checks;
    // Sized for the whole plan even when there are no candidates, because build_plan reads one
    // entry per move.
    checks.refusals.resize(planned.size());
    if (!candidates.empty()) {
        auto pool = ctx.state->db;
        auto checking = run_or_fail(kKnownPathsFailed, [pool, candidates = std::move(candidates),
                                                         candidate_moves = std::move(candidate_moves), restructure,
                                                         library_id = args.library_id,
                                                         refusals = std::move(checks.refusals)]() mutable {
            const auto outside = moves::refuse_outside_libraries(*pool, library_id, candidate_moves);
            std::vector<std::string> targets;
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                // The check of the move itself comes first, and the library check speaks only
                // where that one found nothing, so a move carries at most one refusal.
                std::string_view refusal = moves::refuse_move(candidate_moves[i], restructure);
                if (refusal.empty()) refusal = outside.at(i);
                // Translates the candidate's position back to the plan's. With candidates {0, 3},
                // the second result belongs in refusals[3], not refusals[1].
                refusals[candidates[i]] = refusal;
                targets.push_back(candidate_moves[i].second);
            }
            auto conn = pool->acquire();
            // Collects the targets that the library already knows; build_plan marks those moves as
            // blocked even if nothing else is wrong with them.
            return PlanChecks{repository::library::find_known_paths(*conn, targets), std::move(refusals)};
        });
        checks = co_await std::move(checking);
    }
    // The plan leaves as JSON text through ctx.raw_answer, so the null returned below carries no
    // result.
    ctx.raw_answer = entity::record::to_json_text(build_plan(std::move(planned), checks));
    co_return nullptr;
}

Json order_moves(CommandContext&, MovesArgs args) {
    const auto& given = args.moves;
    try {
        // Moves that form a loop, such as a to b and b to a, have no order that works; the
        // CircularMoves message becomes the command's error.
        const auto ordered = pattern::order_moves(given);
        boost::json::array out;
        out.reserve(ordered.size());
        for (const auto& [from, to] : ordered) out.push_back(boost::json::array{boost::json::string(from), boost::json::string(to)});
        return out;
    } catch (const pattern::CircularMoves& e) {
        throw CommandError(e.what());
    }
}

boost::asio::awaitable<Json> apply_rename(CommandContext& ctx, ApplyRenameArgs args) {
    moves::RenameBatch batch;
    batch.library_id = args.library_id;
    batch.pattern = std::move(args.pattern);
    batch.restructure = args.restructure;
    batch.moves = std::move(args.moves);
    batch.options = std::move(args.options);
    entity::BatchResult result;
    try {
        // The whole batch is handed over, hooks included. Only a MoveBatchError is translated
        // here; a BatchResult is answered as it stands.
        auto applying = moves::apply_rename_batch(ctx.state->db, std::move(batch), ctx.state->move_hooks);
        result = co_await std::move(applying);
    } catch (const moves::MoveBatchError& e) {
        throw CommandError(e.what());
    }
    co_return entity::record::to_json(result);
}

boost::asio::awaitable<Json> undo_batch(CommandContext& ctx, BatchIdArgs args) {
    std::string batch_id = args.batch_id;
    auto pool = ctx.state->db;
    std::optional<repository::batch::BatchState> state;
    // The reading job takes a copy of the id, which leaves batch_id here free to be moved into the
    // undo below.
    auto reading = run_or_fail(moves::kReadJournalFailed, [pool, batch_id] {
        return repository::batch::get_batch_state(*pool, batch_id);
    });
    state = co_await std::move(reading);
    // The missing batch must be ruled out first, since the next line looks inside the state.
    // Refusing a batch that is already undone keeps the same reversal from being started twice.
    if (!state) throw CommandError(std::string(moves::kBatchNotFound));
    if (state->undone) throw CommandError(std::string(moves::kBatchAlreadyUndone));
    entity::BatchResult result;
    try {
        // Tag edits are reversed by the tag command, and every other kind is treated as file
        // moves. A new kind of batch would need its own branch here.
        if (state->kind == "tags") {
            auto undoing = undo_tag_batch(pool, std::move(batch_id));
            result = co_await std::move(undoing);
        } else {
            auto undoing = moves::undo_move_batch(pool, std::move(batch_id), ctx.state->move_hooks);
            result = co_await std::move(undoing);
        }
    } catch (const moves::MoveBatchError& e) {
        throw CommandError(e.what());
    }
    co_return entity::record::to_json(result);
}

boost::asio::awaitable<Json> list_batch_journal(CommandContext& ctx, LimitArgs args) {
    // A missing limit means 20 batches; a given one goes to the repository unchanged.
    const std::int64_t limit = args.limit.value_or(20);
    auto pool = ctx.state->db;
    std::vector<entity::BatchJournal> batches;
    auto listing = run_or_fail(moves::kReadJournalFailed, [pool, limit] {
        return repository::batch::list_batches(*pool, limit);
    });
    batches = co_await std::move(listing);
    co_return entity::record::to_json(batches);
}

}  // namespace tavrelo::commands::tags
