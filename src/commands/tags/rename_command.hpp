#pragma once
// Renaming and restructuring files by a tag pattern: checking the pattern
// while the user types, the preview, the safe order of the moves, the batch
// itself, its undo and the journal list.

#include <boost/asio/awaitable.hpp>

#include "commands/command.hpp"
#include "commands/tags/tag_args.hpp"

namespace tavrelo::commands::tags {

inline constexpr std::string_view kNoDestination = "Aucun dossier de destination.";
inline constexpr std::string_view kPlanFailed = "Calcul du plan : ";
inline constexpr std::string_view kKnownPathsFailed = "Vérification des chemins : ";

// `pattern`: the sorted distinct field names, or the parse error's text.
Json check_pattern(CommandContext& ctx, PatternArgs args);
// `files`, `pattern`, `restructure`, `libraryRoot?`: the RenamePlan.
boost::asio::awaitable<Json> preview_rename(CommandContext& ctx, PreviewRenameArgs args);
// `moves`: the same moves in a safe order, or the ring refusal.
Json order_moves(CommandContext& ctx, MovesArgs args);
// `libraryId?`, `pattern`, `restructure`, `moves`, `options?`: BatchResult.
boost::asio::awaitable<Json> apply_rename(CommandContext& ctx, ApplyRenameArgs args);
// `batchId`: BatchResult of the undo of a batch of moves or of tags.
boost::asio::awaitable<Json> undo_batch(CommandContext& ctx, BatchIdArgs args);
// `limit?` (20): the newest batches.
boost::asio::awaitable<Json> list_batch_journal(CommandContext& ctx, LimitArgs args);

}  // namespace tavrelo::commands::tags
