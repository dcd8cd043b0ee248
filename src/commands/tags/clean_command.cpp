/*
 * Passes the given values and rules to the cleaning core and answers its result as an array of
 * [key, value] pairs, in the order the core yields them.
 */
#include "commands/tags/clean_command.hpp"

#include <boost/json.hpp>

#include "commands/list_args.hpp"
#include "core/tag_clean/rules.hpp"

namespace tavrelo::commands::tags {

Json clean_tags(CommandContext&, CleanTagsArgs args) {
    const auto& values = args.values;
    const auto& rules = args.rules;
    boost::json::array out;
    for (const auto& [key, value] : core::tag_clean::clean_tags(values, rules))
        out.push_back(boost::json::array{boost::json::string(key), boost::json::string(value)});
    return out;
}

}  // namespace tavrelo::commands::tags
