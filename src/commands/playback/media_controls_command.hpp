#pragma once
// The desktop's media transport controls, as the page switches and feeds
// them.

#include "commands/command.hpp"
#include "commands/playback/playback_args.hpp"

namespace tavrelo::commands::playback {

// Null, or the reason the controls could not be attached.
Json enable_media_controls(CommandContext& ctx);
Json disable_media_controls(CommandContext& ctx);
Json is_media_controls_active(CommandContext& ctx);
// `payload`: null; detached, nothing happens.
Json update_media_metadata(CommandContext& ctx, UpdateMediaMetadataArgs args);
Json update_media_playback(CommandContext& ctx, UpdateMediaPlaybackArgs args);

}  // namespace tavrelo::commands::playback
