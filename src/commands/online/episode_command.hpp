#pragma once
// The podcast commands of episode files and listening state: downloads
// (list, delete, start), the podcast flags, the resume position, the played
// marks and the listen list, a show's playback speed, and an episode's
// chapters.

#include "commands/command.hpp"
#include "commands/online/online_args.hpp"

namespace tavrelo::commands::online {

// `profilId`: the downloaded episodes with their file sizes, newest first.
boost::asio::awaitable<Json> get_podcast_downloads(CommandContext& ctx, ProfilIdArgs args);
// `profilId`, `podcastId?`, `playedOnly`: [episodes deleted, bytes freed];
// an episode that cannot be deleted is skipped.
boost::asio::awaitable<Json> podcast_delete_downloads(CommandContext& ctx, PodcastDeleteDownloadsArgs args);
// `episodeId`: the bytes freed (0 when nothing was deleted).
boost::asio::awaitable<Json> podcast_delete_download(CommandContext& ctx, EpisodeIdArgs args);
// `episodeId`: null once the download is started (or is not needed).
boost::asio::awaitable<Json> podcast_download(CommandContext& ctx, EpisodeIdArgs args);

// `podcastId`, `on` / `pinned`: null.
boost::asio::awaitable<Json> set_podcast_auto_download(CommandContext& ctx, PodcastIdOnArgs args);
boost::asio::awaitable<Json> set_podcast_pinned(CommandContext& ctx, PodcastIdPinnedArgs args);
// `path`: seconds to resume the episode at (0 once played), or null.
boost::asio::awaitable<Json> podcast_resume_position(CommandContext& ctx, PathArgs args);

// Listening state: null, or the database error.
boost::asio::awaitable<Json> podcast_set_played(CommandContext& ctx, EpisodeIdPlayedArgs args);
boost::asio::awaitable<Json> podcast_set_all_played(CommandContext& ctx, PodcastIdArgs args);
boost::asio::awaitable<Json> podcast_set_position(CommandContext& ctx, EpisodeIdPositionArgs args);
boost::asio::awaitable<Json> podcast_hide_from_listen(CommandContext& ctx, PodcastIdArgs args);
boost::asio::awaitable<Json> podcast_empty_listen(CommandContext& ctx, ProfilIdArgs args);
// `path`, `speed`: applies the speed (within 0.5 … 3.0) at once and keeps
// it as the speed of the episode's show.
boost::asio::awaitable<Json> podcast_set_speed(CommandContext& ctx, PathSpeedArgs args);

// `path`: the chapters of the episode at that path; never an error.
boost::asio::awaitable<Json> podcast_chapters(CommandContext& ctx, PathArgs args);

}  // namespace tavrelo::commands::online
