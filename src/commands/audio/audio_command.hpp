#pragma once
// The audio preferences and the next-track announcement: replay gain, the
// quality profile, gapless play, the playback speed, the interface's own
// log lines, and the track that follows the current one.

#include "commands/command.hpp"
#include "commands/audio/audio_args.hpp"

namespace tavrelo::commands::audio {

boost::asio::awaitable<Json> set_next_track(CommandContext& ctx, NextTrackArgs args);
boost::asio::awaitable<Json> set_replay_gain_settings(CommandContext& ctx, ModePreampDbArgs args);
boost::asio::awaitable<Json> get_replay_gain_settings(CommandContext& ctx);
boost::asio::awaitable<Json> set_audio_quality_setting(CommandContext& ctx, ValueArgs args);
boost::asio::awaitable<Json> get_audio_quality_status(CommandContext& ctx);
Json set_gapless(CommandContext& ctx, EnabledArgs args);
Json log_player_event(CommandContext& ctx, MessageArgs args);
Json playback_speed(CommandContext& ctx);

// The pre-amplification as stored: the shortest decimal text that reads
// back as the same 32-bit float, never with an exponent ("2.5", "3", "-15").
std::string preamp_text(float preamp_db);

}  // namespace tavrelo::commands::audio
