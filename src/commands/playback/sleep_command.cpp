#include "commands/playback/sleep_command.hpp"

#include "platform/power/sleep_inhibitor.hpp"

namespace tavrelo::commands::playback {

Json set_sleep_blocked(CommandContext& ctx) {
    (void)platform::power::send_sleep_flag(ctx.args.boolean("bloquer"));
    return nullptr;
}

}  // namespace tavrelo::commands::playback
