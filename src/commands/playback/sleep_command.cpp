/*
 * Hands the sleep flag to the power module and answers null, whatever the sending returned.
 */
#include "commands/playback/sleep_command.hpp"

#include "core/power/sleep_inhibitor.hpp"

namespace tavrelo::commands::playback {

Json set_sleep_blocked(CommandContext& ctx, BloquerArgs args) {
    (void)core::power::send_sleep_flag(args.bloquer);
    return nullptr;
}

}  // namespace tavrelo::commands::playback
