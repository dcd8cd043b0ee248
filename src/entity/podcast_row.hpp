#pragma once
// Podcast subscriptions and episodes as the podcast commands read them from
// `podcasts` and `podcast_episodes`, and as they answer them to the page.
// Their time stamps stay the text the database holds: they are never parsed
// here, so a writer must store them as text. A NULL in a required column
// reads as "", 0, 0.0 or false.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::entity {

// A subscription with the counters of its episodes, computed at read time.
struct Podcast {
    std::int64_t id = 0;
    std::string feed_url;
    std::string title;
    std::optional<std::string> author;
    std::optional<std::string> description;
    std::optional<std::string> image_url;   // the feed's artwork address
    std::optional<std::string> cover_path;  // that artwork cached on disk
    std::optional<std::string> link;
    std::optional<std::string> checked_at;
    bool auto_download = false;
    bool pinned = false;
    std::int64_t episode_count = 0;
    std::int64_t unplayed_count = 0;
    std::int64_t new_count = 0;              // new and not played
    std::optional<std::string> latest_at;   // newest publication stamp, compared as text
    std::string created_at;
};
BOOST_DESCRIBE_STRUCT(Podcast, (),
                      (id, feed_url, title, author, description, image_url, cover_path, link, checked_at,
                       auto_download, pinned, episode_count, unplayed_count, new_count, latest_at, created_at))
TAVRELO_RECORD(Podcast, .forms = kRow | kJsonOut, .nulls = kPermissive)

struct PodcastEpisode {
    std::int64_t id = 0;
    std::int64_t podcast_id = 0;
    std::string title;
    std::optional<std::string> summary;
    // The feed's HTML; lists leave it out and only a one-episode read loads it.
    std::optional<std::string> description;
    std::optional<std::string> published_at;
    std::optional<std::int64_t> duration;  // seconds
    std::string audio_url;
    std::optional<std::string> audio_type;
    std::optional<std::int64_t> audio_size;  // bytes, as the feed announces
    std::optional<std::string> image_url;
    std::optional<std::int64_t> season;
    std::optional<std::int64_t> episode;
    std::optional<std::string> file_path;  // the downloaded file
    double position = 0.0;                 // seconds listened
    bool played = false;
    bool is_new = false;
    // The episode's readable path in the download cache, fixed once: the
    // player, the queue and resuming know the episode by it. "" when none.
    std::string path;
};
BOOST_DESCRIBE_STRUCT(PodcastEpisode, (),
                      (id, podcast_id, title, summary, description, published_at, duration, audio_url, audio_type,
                       audio_size, image_url, season, episode, file_path, position, played, is_new, path))
TAVRELO_RECORD(PodcastEpisode, .forms = kRow | kJsonOut, .nulls = kPermissive)

// An entry of the "Up next" list: the episode, then its podcast's title,
// cover and new-episode count.
struct LatestEpisode {
    std::int64_t id = 0;
    std::int64_t podcast_id = 0;
    std::string title;
    std::optional<std::string> summary;
    std::optional<std::string> description;  // never loaded for this list
    std::optional<std::string> published_at;
    std::optional<std::int64_t> duration;
    std::string audio_url;
    std::optional<std::string> audio_type;
    std::optional<std::int64_t> audio_size;
    std::optional<std::string> image_url;
    std::optional<std::int64_t> season;
    std::optional<std::int64_t> episode;
    std::optional<std::string> file_path;
    double position = 0.0;
    bool played = false;
    bool is_new = false;
    std::string path;
    std::string podcast_title;
    std::optional<std::string> cover_path;
    std::int64_t new_count = 0;
};
BOOST_DESCRIBE_STRUCT(LatestEpisode, (),
                      (id, podcast_id, title, summary, description, published_at, duration, audio_url, audio_type,
                       audio_size, image_url, season, episode, file_path, position, played, is_new, path,
                       podcast_title, cover_path, new_count))
TAVRELO_RECORD(LatestEpisode, .forms = kRow | kJsonOut, .nulls = kPermissive)

// An episode of a feed shown before subscribing; built from the parsed feed.
struct EpisodeBrief {
    std::string title;
    std::optional<std::string> summary;
    std::optional<std::string> published_at;
    std::optional<std::int64_t> duration;
};
BOOST_DESCRIBE_STRUCT(EpisodeBrief, (), (title, summary, published_at, duration))
TAVRELO_RECORD(EpisodeBrief, .forms = kJsonOut)

// A show looked at before subscribing: its channel, how many episodes the
// feed holds and the newest of them.
struct FeedPreview {
    std::string title;
    std::optional<std::string> author;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    std::optional<std::string> link;
    std::uint64_t episode_count = 0;
    std::vector<EpisodeBrief> episodes;  // at most 8, newest first
};
BOOST_DESCRIBE_STRUCT(FeedPreview, (), (title, author, description, image_url, link, episode_count, episodes))
TAVRELO_RECORD(FeedPreview, .forms = kJsonOut)

// What an OPML import did with the feeds of its file.
struct OpmlImportResult {
    std::uint64_t added = 0;
    std::uint64_t existing = 0;
    std::uint64_t failed = 0;
};
BOOST_DESCRIBE_STRUCT(OpmlImportResult, (), (added, existing, failed))
TAVRELO_RECORD(OpmlImportResult, .forms = kJsonOut)

struct DownloadedEpisode {
    std::int64_t id = 0;
    std::int64_t podcast_id = 0;
    std::string podcast_title;
    std::optional<std::string> cover_path;
    std::string title;
    std::optional<std::string> published_at;
    std::optional<std::int64_t> duration;
    std::string file_path;
    double position = 0.0;
    bool played = false;
    // Not a column: the length of the file at `file_path`, set after the read
    // (0 when the file cannot be examined).
    std::uint64_t size = 0;
};
BOOST_DESCRIBE_STRUCT(DownloadedEpisode, (),
                      (id, podcast_id, podcast_title, cover_path, title, published_at, duration, file_path, position,
                       played, size))
TAVRELO_RECORD(DownloadedEpisode, .forms = kRow | kJsonOut, .nulls = kPermissive, .not_columns = "size")

// A chapter of an episode. A list of them is sent to the page and stored,
// as the same JSON text, in `podcast_episodes`.`chapters`; a chapter without
// a link is written without "url".
struct Chapter {
    double start = 0.0;  // seconds
    std::string title;
    std::optional<std::string> url;

    bool operator==(const Chapter&) const = default;
};
BOOST_DESCRIBE_STRUCT(Chapter, (), (start, title, url))
TAVRELO_RECORD(Chapter, .forms = kJsonIn | kJsonOut, .omit_when_absent = "url")

// What the player needs to open an episode and resume it.
struct EpisodePlayInfo {
    std::string title;
    std::string audio_url;
    std::optional<std::int64_t> duration;
    double position = 0.0;
    bool played = false;
    std::string podcast_title;
    std::optional<std::string> author;
    std::optional<std::string> cover_path;
};
BOOST_DESCRIBE_STRUCT(EpisodePlayInfo, (),
                      (title, audio_url, duration, position, played, podcast_title, author, cover_path))
TAVRELO_RECORD(EpisodePlayInfo, .forms = kRow, .nulls = kPermissive)

// What a feed refresh needs to ask for the feed conditionally and to keep
// its artwork.
struct PodcastFeedState {
    std::int64_t id = 0;
    std::string feed_url;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    std::optional<std::string> image_url;
    std::optional<std::string> cover_path;
};
BOOST_DESCRIBE_STRUCT(PodcastFeedState, (), (id, feed_url, etag, last_modified, image_url, cover_path))
TAVRELO_RECORD(PodcastFeedState, .forms = kRow, .nulls = kPermissive)

Podcast decode_podcast_row(const helper::database::Row& row);
PodcastEpisode decode_podcast_episode_row(const helper::database::Row& row);
EpisodePlayInfo decode_episode_play_info_row(const helper::database::Row& row);
PodcastFeedState decode_podcast_feed_state_row(const helper::database::Row& row);

// Sets each episode's `size` to the length of its file, or 0 when the file
// cannot be examined (deleted or moved outside the program): such an
// episode stays listed.
void fill_download_sizes(std::vector<DownloadedEpisode>& episodes);

}  // namespace tavrelo::entity
