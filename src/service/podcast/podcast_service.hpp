#pragma once
// Podcast steps that other areas call: the listening progress of an episode
// played from its cache file (blocking: run it on the blocking pool), and
// the subscriptions' life: subscribing, refreshing one feed or all of them,
// and caching a show's cover (tasks; their blocking work goes to the
// blocking pool).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "entity/podcast_row.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::helper::task {
struct BackgroundTaskFlags;
}

namespace tavrelo::service::podcast {

// Stores `position` on the episode whose cache file is `path`, and marks the
// episode played once the position reaches its length minus 30 seconds when
// that length (`duration` when above 0, else the episode's own) is over 60
// seconds. Every failure is dropped: progress is best effort.
void save_episode_progress(helper::database::Pool& pool, std::string_view path, double position,
                           std::optional<double> duration) noexcept;

// The log target of the subscription and refresh steps.
inline constexpr std::string_view kPodcastServiceLog = "tavrelo_lib::service::podcast::podcast_service";

inline constexpr std::string_view kPodcastUnknown = "podcast inconnu";
inline constexpr std::string_view kFeedEmpty = "flux vide";

// Subscribes the profile to a feed and answers the podcast id. An address
// the profile already follows (after normalize_feed_url) is answered at once,
// without a request. Otherwise the feed is fetched without validators and
// parsed, and the podcast and every episode (none marked new) are stored in
// one transaction; then the readable paths are given, the subscription is
// logged and the cover cached. Throws with the text the page shows: the
// switch's refusal, the address's, the fetch's or the parser's message,
// "flux vide" for a 304, or the database error's text.
boost::asio::awaitable<std::int64_t> subscribe_podcast(std::shared_ptr<helper::database::Pool> pool,
                                                       std::int64_t profil_id, std::string address);

// Brings one subscription up to date with its feed and answers the number
// of episodes it had never seen. A 304 only moves checked_at. A changed
// feed stores its channel fields and validators and merges every item in
// one transaction (nothing of it stays on a failure), gives the readable
// paths, starts the automatic downloads of a show that asks for them and
// refreshes the cover when its address changed or none is stored. Throws
// "podcasts désactivés dans les réglages", "podcast inconnu", the fetch's or
// the parser's message, or the database error's text.
boost::asio::awaitable<std::uint64_t> refresh_podcast(std::shared_ptr<helper::database::Pool> pool,
                                                      std::int64_t podcast_id);

// refresh_podcast over every subscription of every profile, one at a time,
// never checked first, then the least recently checked; stops when the
// switch goes off. A failing feed is logged ("[podcasts] <address> : <message>")
// and the pass goes on. Answers the total of new episodes; throws only the
// switch's refusal, when it is off as the pass starts.
boost::asio::awaitable<std::uint64_t> refresh_all_podcasts(std::shared_ptr<helper::database::Pool> pool);

// Downloads a show's image (15 s at most, JPEG, PNG, WebP or GIF by their
// signature), stores it as <podcast id>.jpg in the podcast covers folder
// through the portrait store and records it in cover_path. Never fails: each
// problem is a warning and the previous cover stays.
boost::asio::awaitable<void> cache_podcast_cover(std::shared_ptr<helper::database::Pool> pool,
                                                 std::int64_t podcast_id, std::string image_url);

// A show as its feed describes it, fetched and read without storing
// anything: the channel, the episode count and the 8 newest episodes
// (undated ones last, feed order among equals). Throws as subscribe_podcast
// does before it stores.
boost::asio::awaitable<entity::FeedPreview> preview_podcast_feed(std::string address);

// Writes the profile's subscriptions to `path` as an OPML document (the
// file replaced whole) and answers how many. Throws the database error's
// text, or "fichier non écrit : <system text>".
boost::asio::awaitable<std::uint64_t> export_opml(std::shared_ptr<helper::database::Pool> pool,
                                                  std::int64_t profil_id, std::string path);

// Subscribes the profile to every feed of the OPML file at `path` it does
// not follow yet, four at a time; a feed that fails is logged and counted.
// Throws "fichier illisible : <detail>" (also for text that is not UTF-8)
// and the switch's refusal, checked once the file is read.
boost::asio::awaitable<entity::OpmlImportResult> import_opml(std::shared_ptr<helper::database::Pool> pool,
                                                             std::int64_t profil_id, std::string path);

// The refresh interval a `podcast_refresh` setting names ("1h", "24h",
// "never" for none); any other text, or none, is the default six hours.
std::optional<std::chrono::seconds> podcast_refresh_interval(const std::optional<std::string>& setting);

// The age in hours after which a played download is deleted, as a
// `podcast_cleanup` setting names it ("now", "7d", "30d", "never" for none);
// any other text, or none, is the default 24 hours.
std::optional<std::int64_t> podcast_cleanup_hours(const std::optional<std::string>& setting);

// Deletes the downloaded files of episodes played at least `hours` ago
// (delete_episode_file: running downloads stay) and answers the bytes freed.
// Failures are skipped. Blocking.
std::uint64_t cleanup_played_downloads(helper::database::Pool& pool, std::int64_t hours) noexcept;

// The podcasts' background work, for the life of the process: every `tick`
// after the previous tick's work, while the switch is on, first the clean-up
// of played downloads after `podcast_cleanup` (announced with
// "podcast-downloaded" 0 when it freed space), then the refresh pass
// when its interval has passed since the last pass began (the first one at
// the first tick); a pass that found episodes is logged and announced with
// "podcasts-updated" and their number through `app` (when there is one).
// Ends only at the cancel request of `flags` (the process's end), at most
// one slice of its wait after it.
boost::asio::awaitable<void> run_podcast_loop(AppHandle* app, std::shared_ptr<helper::database::Pool> pool,
                                              std::chrono::milliseconds tick,
                                              const helper::task::BackgroundTaskFlags& flags);

}  // namespace tavrelo::service::podcast
