#pragma once
// The play queue of a profile, as the page mirrors it: loading (with its
// repairs), the state row and the edits. The back end stores what it is
// given and computes no position.

#include "commands/command.hpp"
#include "commands/playback/playback_args.hpp"

namespace tavrelo::commands::playback {

// `profilId`: the state and the entries in position order, repaired
// ("Lecture de l'état de la file impossible : <error>").
boost::asio::awaitable<Json> get_queue(CommandContext& ctx, ProfilIdArgs args);
// `profilId` and `isShuffled` / `currentIndex` / `repeatMode`: null; a
// profile without a state row changes nothing. Database error text as is.
boost::asio::awaitable<Json> update_queue_state_shuffled(CommandContext& ctx, ProfilIdIsShuffledArgs args);
boost::asio::awaitable<Json> update_queue_state_index(CommandContext& ctx, ProfilIdCurrentIndexArgs args);
boost::asio::awaitable<Json> update_queue_state_repeat_mode(CommandContext& ctx, ProfilIdRepeatModeArgs args);
// `profilId`, `payload` (a list of entries): replaces the whole list in one
// transaction; a failure keeps the previous list.
boost::asio::awaitable<Json> replace_queue_tracks(CommandContext& ctx, ReplaceQueueTracksArgs args);
// `profilId`: no current entry and no entries.
boost::asio::awaitable<Json> clear_queue(CommandContext& ctx, ProfilIdArgs args);
// `profilId`, `payload` (one entry) / `queueId`.
boost::asio::awaitable<Json> add_queue_track(CommandContext& ctx, AddQueueTrackArgs args);
boost::asio::awaitable<Json> remove_queue_track(CommandContext& ctx, ProfilIdQueueIdArgs args);

}  // namespace tavrelo::commands::playback
