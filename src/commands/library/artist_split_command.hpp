#pragma once
// The artist-split commands: whether a check is running, whether a name may
// join several artists, and the user's own decision on a name.

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// No arguments: the check flag as a JSON boolean.
Json artist_check_running(CommandContext& ctx);
// `name`: whether the name has two or more candidate parts.
Json artist_is_doubtful(CommandContext& ctx, NameArgs args);
// `name`, `decision` ("whole" or "split"), `parts`: stores the user's rule,
// applies it to the map and relinks the name's tracks; answers null.
boost::asio::awaitable<Json> artist_rule_set(CommandContext& ctx, ArtistRuleSetArgs args);

// `name`: checks one doubtful name now; answers the id of its run row
// ("not_doubtful" for a name without candidate parts).
boost::asio::awaitable<Json> artist_check_name(CommandContext& ctx, NameArgs args);

// No arguments: starts the check over every doubtful name in the
// background and answers null at once; "busy" while one is running.
boost::asio::awaitable<Json> artist_check_start(CommandContext& ctx);
// `runId?` (null for the latest run): the run's row, its split and whole
// rules, every undecided rule and the portraits of those names.
boost::asio::awaitable<Json> artist_check_report(CommandContext& ctx, RunIdArgs args);

}  // namespace tavrelo::commands::library
