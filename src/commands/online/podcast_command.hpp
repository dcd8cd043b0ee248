#pragma once
// The podcast subscriptions of a profile: the reads of the podcast pages,
// subscribing and unsubscribing, refreshing feeds, the directory's search
// and chart, and the feature switch.

#include <chrono>

#include "commands/command.hpp"
#include "commands/online/online_args.hpp"

namespace tavrelo::commands::online {

// `profilId`: the profile's Podcast rows with their counters.
boost::asio::awaitable<Json> get_podcasts(CommandContext& ctx, ProfilIdArgs args);
// `podcastId`: one Podcast, or null.
boost::asio::awaitable<Json> get_podcast(CommandContext& ctx, PodcastIdArgs args);
// `podcastId`: its PodcastEpisode rows, without descriptions.
boost::asio::awaitable<Json> get_podcast_episodes(CommandContext& ctx, PodcastIdArgs args);
// `episodeId`: one PodcastEpisode with its description, or null.
boost::asio::awaitable<Json> get_podcast_episode(CommandContext& ctx, EpisodeIdArgs args);
// `profilId`, `limit?` (20): the "Up next" list.
boost::asio::awaitable<Json> get_podcast_latest(CommandContext& ctx, ProfilIdLimitArgs args);
// `profilId`, `url`: the subscription, new or already there, as a Podcast.
boost::asio::awaitable<Json> podcast_subscribe(CommandContext& ctx, ProfilIdUrlArgs args);
// `podcastId`: null; the rows, covers and episode files go, running
// downloads of them stop. Also with the feature switched off.
boost::asio::awaitable<Json> podcast_unsubscribe(CommandContext& ctx, PodcastIdArgs args);
// `podcastId?`: the new episodes of that feed, or of all feeds without it.
boost::asio::awaitable<Json> podcast_refresh(CommandContext& ctx, PodcastRefreshArgs args);
// `profilId`: null; the profile's episodes unplayed, its hidden shows back.
boost::asio::awaitable<Json> podcast_clear_history(CommandContext& ctx, ProfilIdArgs args);
// `url`: a FeedPreview of the feed; nothing is stored.
boost::asio::awaitable<Json> podcast_preview(CommandContext& ctx, UrlArgs args);
// `profilId`, `path`: the number of subscriptions written as OPML.
boost::asio::awaitable<Json> podcast_export_opml(CommandContext& ctx, ProfilIdPathArgs args);
// `profilId`, `path`: an OpmlImportResult.
boost::asio::awaitable<Json> podcast_import_opml(CommandContext& ctx, ProfilIdPathArgs args);
// `term`, `country`: the directory's DirectoryPodcast list for the words.
boost::asio::awaitable<Json> podcast_search(CommandContext& ctx, TermCountryArgs args);
// `country`, `genre?`: the country's chart as DirectoryPodcast records,
// kept six hours per country and genre.
boost::asio::awaitable<Json> podcast_top(CommandContext& ctx, CountryGenreArgs args);
// Empties podcast_top's memory (tests); `age_podcast_top_cache` makes every
// kept chart older by `by`, as if that much time had passed.
void forget_podcast_top_cache();
void age_podcast_top_cache(std::chrono::seconds by);
// `enabled`: sets the podcasts switch; null.
Json set_podcasts_enabled(CommandContext& ctx, EnabledArgs args);

}  // namespace tavrelo::commands::online
