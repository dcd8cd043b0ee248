/*
 * Passes each media-control call of the page straight to core::media_controls in the same call,
 * with no job on the blocking pool and no state kept here.
 */
#include "commands/playback/media_controls_command.hpp"

#include <boost/json.hpp>

#include "core/media_controls/media_controls.hpp"
#include "entity/media_controls.hpp"

namespace tavrelo::commands::playback {

namespace controls = core::media_controls;

Json enable_media_controls(CommandContext&) {
    // Attaching can fail, so this call alone is wrapped; the empty prefix leaves the reason as the
    // whole text.
    or_command_error("", [&] { controls::enable_media_controls(); });
    return nullptr;
}

Json disable_media_controls(CommandContext&) {
    controls::disable_media_controls();
    return nullptr;
}

Json is_media_controls_active(CommandContext&) { return controls::is_media_controls_active(); }

Json update_media_metadata(CommandContext& ctx, UpdateMediaMetadataArgs args) {
    controls::update_media_metadata(args.payload);
    return nullptr;
}

Json update_media_playback(CommandContext& ctx, UpdateMediaPlaybackArgs args) {
    controls::update_media_playback(args.payload);
    return nullptr;
}

}  // namespace tavrelo::commands::playback
