#pragma once
// The volume and output menus: the local player's volume, mute, the chosen
// output device and the list of devices. Volume and device are saved as the
// ones to start with.

#include "commands/command.hpp"
#include "commands/playback/playback_args.hpp"

namespace tavrelo::commands::playback {

boost::asio::awaitable<Json> set_volume(CommandContext& ctx, VolumeArgs args);
boost::asio::awaitable<Json> mute(CommandContext& ctx);
boost::asio::awaitable<Json> get_volume(CommandContext& ctx);
boost::asio::awaitable<Json> set_device(CommandContext& ctx, SetDeviceArgs args);
boost::asio::awaitable<Json> get_devices(CommandContext& ctx);

}  // namespace tavrelo::commands::playback
