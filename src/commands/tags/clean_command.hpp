#pragma once
// The tag-cleaning proposals of the tag workshop.

#include "commands/command.hpp"
#include "commands/tags/tag_args.hpp"

namespace tavrelo::commands::tags {

// `values` ([key, value] pairs), `rules` (names): the [key, cleaned value]
// pairs that the rules change, in the order given.
Json clean_tags(CommandContext& ctx, CleanTagsArgs args);

}  // namespace tavrelo::commands::tags
