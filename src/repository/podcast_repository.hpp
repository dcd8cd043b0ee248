#pragma once
// The SQL of podcast subscriptions and episodes: the reads behind the
// podcast commands, the "Up next" list, the downloads list, the player's
// look-up of an episode and the feed refresh. Every call blocks; run it on
// the blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/podcast_row.hpp"

namespace tavrelo::helper::database {
class Connection;
}

namespace tavrelo::entity {
struct ParsedEpisode;
struct ParsedFeed;
struct OpmlOutline;
}

namespace tavrelo::repository {

using helper::database::Connection;

// The columns of a subscription with its counters, computed over its
// episodes at read time (a podcast without episodes: counters 0, no
// latest_at). Used with "FROM podcasts p LEFT JOIN podcast_episodes e".
extern const std::string_view kPodcastColumns;
// The episode columns of lists: the HTML description is left out.
extern const std::string_view kEpisodeListColumns;
// The same for one episode, with its description.
extern const std::string_view kEpisodeColumns;

// A profile's subscriptions, newest episode first (by publication text),
// then title with ASCII case folded; those without a dated episode last.
std::vector<entity::Podcast> get_podcasts(Connection& db, std::int64_t profil_id);
std::optional<entity::Podcast> get_podcast(Connection& db, std::int64_t podcast_id);

// A podcast's episodes: dated ones newest first, undated last, ties by id,
// highest first.
std::vector<entity::PodcastEpisode> get_podcast_episodes(Connection& db, std::int64_t podcast_id);
// One episode, description included.
std::optional<entity::PodcastEpisode> get_episode_row(Connection& db, std::int64_t episode_id);

// "Up next": per podcast of the profile, the first unplayed episode not
// hidden by the podcast's listen_hidden_at — started ones first, then the
// newest, then the highest id — ordered the same way and cut at `limit`.
std::vector<entity::LatestEpisode> get_podcast_latest(Connection& db, std::int64_t profil_id, std::int64_t limit);

// A profile's downloaded episodes (optionally of one podcast), newest
// first. `size` is left at 0: see entity::fill_download_sizes.
std::vector<entity::DownloadedEpisode> list_downloaded_episodes(Connection& db, std::int64_t profil_id,
                                                                std::optional<std::int64_t> podcast_id);

std::optional<entity::EpisodePlayInfo> get_episode_play_info(Connection& db, std::int64_t episode_id);

// The episode whose cache file (readable or download path) is `path`.
std::optional<std::int64_t> find_episode_id_by_file(Connection& db, std::string_view path);
// Stores the listening position (below 0, or not a number, gives 0), clears
// the new flag and shows the podcast again in the listen list.
void set_episode_position(Connection& db, std::int64_t episode_id, double position);
// Marks the episode played (or not), clears the new flag and the position.
void set_episode_played(Connection& db, std::int64_t episode_id, bool played);
// The completed download of an episode; none forgets it. An unknown id
// changes nothing.
void set_episode_file_path(Connection& db, std::int64_t episode_id, std::optional<std::string_view> path);

// The profile's subscription to a feed, by its stored (normalised) address.
std::optional<std::int64_t> find_podcast_by_feed_url(Connection& db, std::int64_t profil_id,
                                                     std::string_view feed_url);

// The playback speed of the episode's podcast: none without such an
// episode, an empty optional inside when the podcast has no speed of its own.
std::optional<std::optional<double>> get_episode_podcast_speed(Connection& db, std::int64_t episode_id);

std::optional<entity::PodcastFeedState> get_podcast_feed_state(Connection& db, std::int64_t podcast_id);
// Every podcast of every profile, least recently checked first (never
// checked before all others).
std::vector<entity::PodcastFeedState> list_podcast_feed_states(Connection& db);

// ---- writes of subscriptions and feed refreshes ----------------------------

// A new subscription of the profile with the feed's channel fields and the
// answer's validators, checked now; answers its id. Fails on the uniqueness
// of (profil_id, feed_url) when the profile already follows that address.
std::int64_t insert_podcast(Connection& db, std::int64_t profil_id, std::string_view feed_url,
                            const entity::ParsedFeed& feed, const std::optional<std::string>& etag,
                            const std::optional<std::string>& last_modified);

// The channel fields and validators of a changed feed (absent ones stored
// as NULL), checked now.
void update_podcast_channel(Connection& db, std::int64_t podcast_id, const entity::ParsedFeed& feed,
                            const std::optional<std::string>& etag, const std::optional<std::string>& last_modified);

// An unchanged feed: only checked_at moves.
void mark_podcast_checked(Connection& db, std::int64_t podcast_id);

// Every guid stored for the podcast.
std::vector<std::string> list_episode_guids(Connection& db, std::int64_t podcast_id);

// Stores one feed item: a new row with `is_new`, or the row of the same
// (podcast, guid) refreshed from the feed, keeping what the listener and
// the player attached to it (played, position, files, readable path, the
// new mark) and chapters found elsewhere while the chapters address stays.
// Runs inside the caller's transaction.
void upsert_episodes(Connection& db, std::int64_t podcast_id, const entity::ParsedEpisode& episode,
                     bool is_new);

// How an episode's path in the podcast cache is made from its show title,
// `published_at`, title, audio address and type, and a suffix for a path
// already taken (the podcast engine's episode_file_name).
using EpisodePathNamer = std::function<std::filesystem::path(
    std::string_view show_title, const std::optional<std::string>& published_at, std::string_view episode_title,
    std::string_view audio_url, const std::optional<std::string>& audio_type, const std::optional<std::string>& suffix)>;

// Gives every episode of the podcast without a readable path its path in
// the podcast cache (made by `name`), once: a path already held by any
// episode of any podcast, letter case ignored, takes the episode id as
// suffix. All of one call in one transaction. Throws DatabaseError (also
// when the podcast row is gone while episodes wait for a path).
void assign_episode_local_paths(Connection& db, std::int64_t podcast_id, const EpisodePathNamer& name);

// The automatic-download candidates of a show with auto_download: new,
// unplayed, undownloaded episodes, newest first, at most `limit`.
std::vector<std::int64_t> list_auto_download_candidates(Connection& db, std::int64_t podcast_id,
                                                        std::int64_t limit);

void set_podcast_cover_path(Connection& db, std::int64_t podcast_id, std::string_view cover_path);

// Episodes played at least `hours` ago whose download is still on disk.
std::vector<std::int64_t> list_played_downloads(Connection& db, std::int64_t hours);

// The files of a podcast's episodes: the download, else the readable path.
std::vector<std::string> list_podcast_episode_files(Connection& db, std::int64_t podcast_id);
// The profile's subscriptions as OPML outlines, by position, then title.
std::vector<entity::OpmlOutline> list_opml_outlines(Connection& db, std::int64_t profil_id);

// Forgets what the profile listened to: its episodes unplayed at position 0,
// its hidden shows back in the listen list; one transaction.
void clear_listening_history(Connection& db, std::int64_t profil_id);

// Removes the subscription; its episodes go with it. An unknown id is no error.
void delete_podcast(Connection& db, std::int64_t podcast_id);

}  // namespace tavrelo::repository
