#pragma once
// The internet-radio commands: the switch, and a station on the local
// player (start, status with the titles heard, back to live, stop).

#include <chrono>

#include "commands/command.hpp"
#include "commands/online/online_args.hpp"
#include "commands/online/radio_args.hpp"

namespace tavrelo::commands::online {

// `enabled`: sets the radio switch in memory; null.
Json set_radios_enabled(CommandContext& ctx, RadiosEnabledArgs args);
// `profilId`, `station`, `radioId?`: starts the station; null once its
// first audio came (at most 20 s).
boost::asio::awaitable<Json> radio_play(CommandContext& ctx, RadioPlayArgs args);
// The title under the read position, bitrate, delay and pause; null
// without a live station. Records each new title of the station.
boost::asio::awaitable<Json> radio_status(CommandContext& ctx);
// Back to two seconds before the newest byte.
boost::asio::awaitable<Json> radio_go_live(CommandContext& ctx);
boost::asio::awaitable<Json> radio_stop(CommandContext& ctx);

// `url`: the path of the station logo cached for that address, or null.
boost::asio::awaitable<Json> radio_logo(CommandContext& ctx, RadioUrlArgs args);
// `url`: the station a pasted stream, playlist or HLS address names.
boost::asio::awaitable<Json> radio_resolve(CommandContext& ctx, RadioUrlArgs args);
// `term`, `country?`, `tag?`: grouped directory stations.
boost::asio::awaitable<Json> radio_search(CommandContext& ctx, RadioSearchArgs args);
// `country`, `tag?`: the most clicked stations, kept six hours per pair.
boost::asio::awaitable<Json> radio_top(CommandContext& ctx, RadioTopArgs args);
// `name`, `country?`: the streams of the station of that exact name.
boost::asio::awaitable<Json> radio_variants(CommandContext& ctx, RadioVariantsArgs args);

// Favourites: `profilId` → the list; `profilId`, `station` → the stored
// favourite (one per stream); `radioId`, `name`; `radioId`; `profilId`,
// `ids`; `radioId`, `variant`.
boost::asio::awaitable<Json> get_radios(CommandContext& ctx, RadioProfileArgs args);
boost::asio::awaitable<Json> radio_add(CommandContext& ctx, RadioAddArgs args);
boost::asio::awaitable<Json> radio_rename(CommandContext& ctx, RadioRenameArgs args);
boost::asio::awaitable<Json> radio_remove(CommandContext& ctx, RadioIdArgs args);
boost::asio::awaitable<Json> reorder_radios(CommandContext& ctx, RadioReorderArgs args);
boost::asio::awaitable<Json> radio_set_stream(CommandContext& ctx, RadioStreamArgs args);

// `profilId`: the recent stations, newest first.
boost::asio::awaitable<Json> get_radio_recent(CommandContext& ctx, RadioProfileArgs args);
// `profilId`: the 100 newest titles heard, with their station's logo.
boost::asio::awaitable<Json> get_radio_titles(CommandContext& ctx, RadioProfileArgs args);
boost::asio::awaitable<Json> clear_radio_titles(CommandContext& ctx, RadioProfileArgs args);
// `profilId`: recent stations and titles, both or neither.
boost::asio::awaitable<Json> clear_radio_history(CommandContext& ctx, RadioProfileArgs args);

// Empties the `radio_top` cache (tests start from a known state).
void forget_radio_top_cache();

// How long `radio_play` waits for the first audio; tests shorten it.
void set_radio_start_timeout(std::chrono::milliseconds timeout) noexcept;

}  // namespace tavrelo::commands::online
