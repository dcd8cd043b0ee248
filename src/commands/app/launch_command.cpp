/*
 * Takes the captured launch commands from the core list and answers their texts as a JSON array,
 * in the order taken.
 */
#include "commands/app/launch_command.hpp"

#include <boost/json.hpp>

#include "core/launch_args/launch_args.hpp"

namespace tavrelo::commands::app {

Json take_launch_commands(CommandContext&) {
    boost::json::array out;
    for (auto command : core::launch_args::take_launch_commands())
        out.emplace_back(boost::json::string(core::launch_args::to_text(command)));
    return out;
}

}  // namespace tavrelo::commands::app
