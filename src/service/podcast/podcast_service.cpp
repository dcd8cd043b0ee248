/*
 * Stores playback progress and manages podcast subscriptions: subscribing, refreshing, previewing,
 * OPML import and export, and the removal of played files. The coroutines hand database, file and
 * feed-parsing work to the blocking pool and resume with its result. A feed is fetched, parsed and
 * written in one transaction, then its episodes get local paths; automatic downloads and covers
 * come last because they need the stored rows. Import runs several subscriptions side by side,
 * while the background loop cleans up and then refreshes one feed after another. The podcasts
 * switch is tested before network work begins and again on each tick of the loop.
 */
#include "service/podcast/podcast_service.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <span>
#include <unordered_set>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>

#include "helper/files/bounded_read.hpp"
#include "app/app_handle.hpp"
#include "core/podcast/feed.hpp"
#include "core/podcast/fetch.hpp"
#include "core/podcast/opml.hpp"
#include "core/podcast/podcast_files.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/library/cover_store.hpp"
#include "helper/library/image_fetch.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "helper/task/sleep.hpp"
#include "helper/vips/image_sniff.hpp"
#include "platform/files/atomic_file.hpp"
#include "repository/podcast_repository.hpp"
#include "repository/settings_repository.hpp"
#include "service/podcast/episode_download.hpp"

namespace tavrelo::service::podcast {

namespace {

// With a length of 1,800 seconds an episode counts as played from 1,770 on, so the very end need
// not be heard.
constexpr double kPlayedMarginSeconds = 30.0;
// Lengths up to and including this one are not marked automatically: the margin above would cover
// half of such an episode or more.
constexpr double kShortestMarkedSeconds = 60.0;

}  // namespace

// The inner catches let the work go on where it can: a position that could not be written still
// leaves the played test to run. The outer catch-all covers the connection and the last write. It
// is required, since an exception leaving a noexcept function ends the process.
void save_episode_progress(helper::database::Pool& pool, std::string_view path, double position,
                           std::optional<double> duration) noexcept {
    try {
        if (!core::podcast::is_in_podcasts_dir(path)) return;
        auto conn = pool.acquire();
        std::optional<std::int64_t> episode;
        try {
            episode = repository::find_episode_id_by_file(*conn, path);
        } catch (const std::exception& e) {
            LOG_WARN(kPodcastServiceLog, "[podcasts] épisode de {} introuvable : {}", path, e.what());
        }
        // Reached for an unknown path and for a failed lookup alike.
        if (!episode) return;
        try {
            repository::set_episode_position(*conn, *episode, position);
        } catch (const std::exception& e) {
            LOG_WARN(kPodcastServiceLog, "[podcasts] position de l'épisode {} non enregistrée : {}", *episode,
                     e.what());
        }
        std::optional<entity::EpisodePlayInfo> info;
        try {
            info = repository::get_episode_play_info(*conn, *episode);
        } catch (const std::exception& e) {
            LOG_WARN(kPodcastServiceLog, "[podcasts] épisode {} illisible : {}", *episode, e.what());
        }
        // The flag is only ever set here, not cleared, so replaying a finished episode from its
        // start leaves it played while its position keeps being stored.
        if (!info || info->played) return;
        std::optional<double> length;
        // The caller's length wins over the stored one; zero or a negative value counts as
        // unknown. With neither length the episode is not marked.
        if (duration && *duration > 0.0)
            length = *duration;
        else if (info->duration)
            length = static_cast<double>(*info->duration);
        // For a length of 2,400 seconds, position 2,370 marks the episode and 2,369 does not.
        if (length && *length > kShortestMarkedSeconds && position >= *length - kPlayedMarginSeconds)
            repository::set_episode_played(*conn, *episode, true);
    } catch (...) {
        // Called from the progress reports, which must not fail: the next report tries again.
        LOG_WARN(kPodcastServiceLog, "[podcasts] progression de {} non enregistrée", path);
    }
}

namespace {

namespace pc = core::podcast;
using helper::database::Pool;
using helper::task::on_blocking_pool;

constexpr std::uint64_t kCoverSeconds = 15;

// Covers come from any server a feed names: only the common web picture
// formats are taken, whatever else libvips could read.
bool is_cover_picture(const std::vector<std::uint8_t>& bytes) {
    // The type is judged from the leading bytes, not from the address or a declared type. The
    // minimum keeps the view inside a buffer shorter than 4,096 bytes.
    const std::size_t head = std::min<std::size_t>(bytes.size(), 4096);
    const auto mime =
        helper::vips::sniff_image_mime(std::string_view(reinterpret_cast<const char*>(bytes.data()), head));
    return mime && (*mime == "image/jpeg" || *mime == "image/png" || *mime == "image/webp" || *mime == "image/gif");
}

// For fetches made without an etag or a date: a "not modified" answer then brings no text to parse
// and there is no stored feed to fall back on, so it is raised as an empty feed.
pc::FetchedFeed fetched_or_empty(pc::FeedFetch fetch) {
    if (std::holds_alternative<pc::FeedNotModified>(fetch)) throw pc::PodcastError(std::string(kFeedEmpty));
    return std::get<pc::FetchedFeed>(std::move(fetch));
}

}  // namespace

// A cover is an extra: one that cannot be reached, recognised or saved is logged and the coroutine
// ends normally, so the subscription or refresh that asked for it still stands.
boost::asio::awaitable<void> cache_podcast_cover(std::shared_ptr<Pool> pool, std::int64_t podcast_id,
                                                 std::string image_url) {
    // Named before it is awaited, as elsewhere in these coroutines, to keep temporaries out of the
    // co_await expression.
    auto fetching = helper::library::fetch_image_bytes(helper::library::image_http_client(kCoverSeconds),
                                                             image_url);
    auto bytes = co_await std::move(fetching);
    if (!bytes) {
        LOG_WARN(kPodcastServiceLog, "[podcasts] pochette injoignable : {}", image_url);
        co_return;
    }
    // Carries the three endings back from the job: not a picture, a failed save with its message,
    // or the saved path. The coroutine does the logging once it has resumed.
    struct Stored {
        std::optional<std::string> path;
        std::string failure;
        bool picture = true;
    };
    // bytes may be captured by reference because it lives in the coroutine frame, which stays
    // suspended here until the job has ended.
    auto storing = on_blocking_pool([&bytes, podcast_id] {
        Stored out;
        if (!is_cover_picture(*bytes)) {
            out.picture = false;
            return out;
        }
        try {
            // The name passed depends on the podcast id alone, so a later cover of the same
            // podcast is saved under the same name. The path to record is the one the store
            // returns.
            out.path = helper::library::store_artist_image(pc::podcast_covers_dir(),
                                                           std::to_string(podcast_id) + ".jpg", *bytes);
        } catch (const std::exception& e) {
            out.failure = e.what();
        }
        return out;
    });
    Stored stored = co_await std::move(storing);
    if (!stored.picture) {
        LOG_WARN(kPodcastServiceLog, "[podcasts] pochette illisible : {}", image_url);
        co_return;
    }
    if (!stored.path) {
        LOG_WARN(kPodcastServiceLog, "[podcasts] pochette non enregistrée : {}", stored.failure);
        co_return;
    }
    // Recorded only after the file was saved, so that the row does not point at a cover that was
    // not written.
    auto recording = on_blocking_pool([pool, podcast_id, path = *stored.path] {
        try {
            auto conn = pool->acquire();
            repository::set_podcast_cover_path(*conn, podcast_id, path);
        } catch (const std::exception&) {
            // The file is in place; the next refresh without a cover path tries again.
        }
    });
    co_await std::move(recording);
}

boost::asio::awaitable<std::int64_t> subscribe_podcast(std::shared_ptr<Pool> pool, std::int64_t profil_id,
                                                       std::string address) {
    pc::ensure_podcasts_enabled();
    // The normalised address serves for the lookup, the fetch and the insert, so spellings that
    // normalise alike lead to one subscription.
    const std::string feed_url = pc::normalize_feed_url(address);
    auto looking_up = on_blocking_pool([pool, profil_id, feed_url] {
        auto conn = pool->acquire();
        return repository::find_podcast_by_feed_url(*conn, profil_id, feed_url);
    });
    const auto existing = co_await std::move(looking_up);
    // Subscribing again to a known feed returns its id without a network request.
    if (existing) co_return *existing;

    // Nothing is stored for this feed yet, so the request carries no etag or date and asks for the
    // full text.
    auto fetching = pc::fetch_feed(feed_url, std::nullopt, std::nullopt);
    pc::FetchedFeed fetched = fetched_or_empty(co_await std::move(fetching));
    auto parsing = on_blocking_pool([&fetched] {
        return pc::parse_rss_feed(fetched.text);
    });
    auto feed = std::make_shared<pc::ParsedFeed>(co_await std::move(parsing));
    // The text is no longer needed once parsed and may be large; clear alone would keep its
    // capacity. The etag and date in the same object are still read by the storing job.
    fetched.text.clear();
    fetched.text.shrink_to_fit();

    auto storing = on_blocking_pool([pool, profil_id, feed_url, feed, &fetched] {
        auto conn = pool->acquire();
        // The podcast row and its episodes belong to one transaction, so that a failing episode
        // does not leave a subscription with part of its list.
        const std::int64_t id = conn->transaction([&](helper::database::Connection& tx) {
            const std::int64_t new_id =
                repository::insert_podcast(tx, profil_id, feed_url, *feed, fetched.etag, fetched.last_modified);
            // The last argument is false because the back catalogue is not new to the listener;
            // refresh_podcast passes true for a guid it has not seen.
            for (const auto& episode : feed->episodes) repository::upsert_episodes(tx, new_id, episode, false);
            return new_id;
        });
        // Needs the episode rows to exist, hence after the transaction. An episode without a path
        // cannot be downloaded later.
        repository::assign_episode_local_paths(*conn, id, core::podcast::episode_file_name);
        return id;
    });
    const std::int64_t podcast_id = co_await std::move(storing);
    LOG_INFO(kPodcastServiceLog, "🎙️  Abonné à « {} » ({} épisodes)", feed->title, feed->episodes.size());
    // Done once the subscription is stored, since the cover path is recorded on the podcast's row.
    if (feed->image_url) {
        auto caching = cache_podcast_cover(pool, podcast_id, *feed->image_url);
        co_await std::move(caching);
    }
    co_return podcast_id;
}

boost::asio::awaitable<std::uint64_t> refresh_podcast(std::shared_ptr<Pool> pool, std::int64_t podcast_id) {
    pc::ensure_podcasts_enabled();
    auto reading = on_blocking_pool([pool, podcast_id] {
        auto conn = pool->acquire();
        return repository::get_podcast_feed_state(*conn, podcast_id);
    });
    const auto state = co_await std::move(reading);
    if (!state) throw pc::PodcastError(std::string(kPodcastUnknown));

    // The stored etag and date make the request conditional, so an unchanged feed can be answered
    // without its text.
    auto fetching = pc::fetch_feed(state->feed_url, state->etag, state->last_modified);
    auto fetch = co_await std::move(fetching);
    if (std::holds_alternative<pc::FeedNotModified>(fetch)) {
        // An unchanged feed still has its check recorded; episodes, downloads and cover are left
        // as they are.
        auto marking = on_blocking_pool([pool, podcast_id] {
            auto conn = pool->acquire();
            repository::mark_podcast_checked(*conn, podcast_id);
        });
        co_await std::move(marking);
        co_return 0;
    }
    auto fetched = std::get<pc::FetchedFeed>(std::move(fetch));
    auto parsing = on_blocking_pool([&fetched] {
        return pc::parse_rss_feed(fetched.text);
    });
    auto feed = std::make_shared<pc::ParsedFeed>(co_await std::move(parsing));
    fetched.text.clear();
    fetched.text.shrink_to_fit();

    auto merging = on_blocking_pool([pool, podcast_id, feed, &fetched] {
        auto conn = pool->acquire();
        std::unordered_set<std::string> known;
        // Read before the merge: once the upserts have run, each guid of the feed would look
        // known.
        for (auto& guid : repository::list_episode_guids(*conn, podcast_id)) known.insert(std::move(guid));
        std::uint64_t count = 0;
        conn->transaction([&](helper::database::Connection& tx) {
            // The new etag and date are saved in the same transaction as the episodes. Saved on
            // their own, they could make the next request come back as "not modified" while
            // episodes of this one were missing from the database.
            repository::update_podcast_channel(tx, podcast_id, *feed, fetched.etag, fetched.last_modified);
            for (const auto& episode : feed->episodes) {
                // With guids a and b known and a feed holding a, b and c, only c is flagged as new
                // and the count is 1.
                const bool is_new = !known.contains(episode.guid);
                count += is_new ? 1 : 0;
                repository::upsert_episodes(tx, podcast_id, episode, is_new);
            }
        });
        // Must come before the automatic downloads below, which refuse an episode without a path.
        repository::assign_episode_local_paths(*conn, podcast_id, core::podcast::episode_file_name);
        return count;
    });
    const std::uint64_t new_count = co_await std::move(merging);

    if (new_count > 0) {
        std::vector<std::int64_t> candidates;
        // The merge is already committed, so a failed listing is only logged; the refresh still
        // returns its count and goes on to the cover.
        try {
            auto listing = on_blocking_pool([pool, podcast_id, new_count] {
                auto conn = pool->acquire();
                // The number of new episodes is passed as the limit, which ties the downloads of
                // one refresh to what it has just found.
                return repository::list_auto_download_candidates(*conn, podcast_id,
                                                                 static_cast<std::int64_t>(new_count));
            });
            candidates = co_await std::move(listing);
        } catch (const std::exception& e) {
            LOG_WARN(kPodcastServiceLog, "[podcasts] épisodes à télécharger non lus : {}", e.what());
            candidates.clear();
        }
        for (const std::int64_t episode_id : candidates) {
            auto starting = start_episode_download(pool, episode_id);
            // Resumes when the download has been started, not when it has finished, so the loop
            // does not wait for the audio. A refusal is logged and the next candidate is tried.
            const auto failure = co_await std::move(starting);
            if (!failure)
                LOG_INFO(kPodcastServiceLog, "🎙️  Téléchargement automatique de l'épisode {}", episode_id);
            else
                LOG_WARN(kPodcastServiceLog, "🎙️  Téléchargement automatique impossible ({}) : {}", episode_id,
                         *failure);
        }
    }

    // state still holds the values read before the merge, so a changed picture address shows up
    // here. A missing cover path also leads to a fetch, which gives an earlier failed cover
    // another try.
    if (feed->image_url && (!state->cover_path || !state->image_url || *state->image_url != *feed->image_url)) {
        auto caching = cache_podcast_cover(pool, podcast_id, *feed->image_url);
        co_await std::move(caching);
    }
    co_return new_count;
}

boost::asio::awaitable<std::uint64_t> refresh_all_podcasts(std::shared_ptr<Pool> pool) {
    pc::ensure_podcasts_enabled();
    std::vector<entity::PodcastFeedState> states;
    try {
        auto listing = on_blocking_pool([pool] {
            auto conn = pool->acquire();
            return repository::list_podcast_feed_states(*conn);
        });
        states = co_await std::move(listing);
    } catch (const std::exception& e) {
        // An unreadable list counts as a pass that found nothing, unlike a switch that is off,
        // which throws above.
        LOG_WARN(kPodcastServiceLog, "[podcasts] flux non lus, aucune mise à jour : {}", e.what());
        co_return 0;
    }
    std::uint64_t total = 0;
    for (const auto& state : states) {
        // Read again before each feed, so switching podcasts off during a long pass stops it and
        // keeps the total reached so far.
        if (!pc::podcasts_enabled()) break;
        try {
            auto refreshing = refresh_podcast(pool, state.id);
            total += co_await std::move(refreshing);
        } catch (const std::exception& e) {
            // One unreachable or malformed feed does not keep the remaining ones from being
            // refreshed.
            LOG_WARN(kPodcastServiceLog, "[podcasts] {} : {}", state.feed_url, e.what());
        }
    }
    co_return total;
}

boost::asio::awaitable<entity::FeedPreview> preview_podcast_feed(std::string address) {
    constexpr std::size_t kPreviewEpisodes = 8;
    pc::ensure_podcasts_enabled();
    const std::string feed_url = pc::normalize_feed_url(address);
    auto fetching = pc::fetch_feed(feed_url, std::nullopt, std::nullopt);
    pc::FetchedFeed fetched = fetched_or_empty(co_await std::move(fetching));
    auto reading = on_blocking_pool([&fetched] {
        pc::ParsedFeed feed = pc::parse_rss_feed(fetched.text);
        // Pointers are sorted instead of the episodes, which avoids moving their texts around.
        // They stay valid because the episode vector is not changed afterwards.
        std::vector<const pc::ParsedEpisode*> order;
        order.reserve(feed.episodes.size());
        for (const auto& episode : feed.episodes) order.push_back(&episode);
        std::stable_sort(order.begin(), order.end(), [](const pc::ParsedEpisode* a, const pc::ParsedEpisode* b) {
            // Newest first, undated last: dates 10, none and 30 come out as 30, 10, none. Two
            // undated episodes compare false both ways, as a strict weak ordering demands, and the
            // stable sort leaves them in feed order.
            if (!a->published_at || !b->published_at) return a->published_at.has_value() && !b->published_at;
            return *a->published_at > *b->published_at;
        });
        entity::FeedPreview preview;
        // These moves empty channel fields only; the sorted pointers still refer to intact
        // episodes.
        preview.title = std::move(feed.title);
        preview.author = std::move(feed.author);
        preview.description = std::move(feed.description);
        preview.image_url = std::move(feed.image_url);
        preview.link = std::move(feed.link);
        // Counts the whole feed, not just the few episodes listed below.
        preview.episode_count = feed.episodes.size();
        for (std::size_t i = 0; i < order.size() && i < kPreviewEpisodes; ++i)
            preview.episodes.push_back({order[i]->title, order[i]->summary,
                                        pc::format_sql_timestamp(order[i]->published_at), order[i]->duration});
        return preview;
    });
    co_return co_await std::move(reading);
}

boost::asio::awaitable<std::uint64_t> export_opml(std::shared_ptr<Pool> pool, std::int64_t profil_id,
                                                  std::string path) {
    auto reading = on_blocking_pool([pool, profil_id] {
        auto conn = pool->acquire();
        return repository::list_opml_outlines(*conn, profil_id);
    });
    const auto outlines = co_await std::move(reading);
    const std::string document = pc::build_opml(outlines);
    auto writing = on_blocking_pool([&document, &path] {
        try {
            // document and path are locals of the suspended coroutine, so the job may view their
            // bytes without a copy.
            platform::files::replace_file(
                path, std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
        } catch (const std::exception& e) {
            // Rethrown as PodcastError so that the caller gets one kind of error with a readable
            // prefix.
            throw pc::PodcastError(std::string("fichier non écrit : ") + e.what());
        }
    });
    co_await std::move(writing);
    // Reached only after the write succeeded, so the count returned is that of the outlines in the
    // file.
    co_return outlines.size();
}

boost::asio::awaitable<entity::OpmlImportResult> import_opml(std::shared_ptr<Pool> pool, std::int64_t profil_id,
                                                             std::string path) {
    constexpr std::size_t kAtOnce = 4;
    auto reading = on_blocking_pool([&path] {
        std::string bytes;
        try {
            // The read is bounded, so an oversized file is refused rather than loaded whole into
            // memory.
            bytes = helper::files::read_bounded_text(path, helper::files::kMaxDocumentBytes);
        } catch (const helper::files::BoundedReadError& e) {
            throw pc::PodcastError("fichier illisible : " + std::string(e.what()));
        }
        if (!helper::string::is_valid_utf8(bytes)) throw pc::PodcastError("fichier illisible : texte non UTF-8");
        return bytes;
    });
    const std::string text = co_await std::move(reading);
    // Tested after the read, so an unreadable file is reported as such even while podcasts are
    // off.
    pc::ensure_podcasts_enabled();

    entity::OpmlImportResult result;
    const auto addresses = pc::parse_opml(text);
    // addresses and result are safe to reach by reference because the coroutine does nothing with
    // them until the job has ended.
    auto checking = on_blocking_pool([pool, profil_id, &addresses, &result] {
        // Holds the addresses as the file wrote them, since subscribe_podcast normalises them
        // itself. One that cannot be normalised stays in the list, so its error is raised there
        // and counted as a failure.
        std::vector<std::string> work;
        auto conn = pool->acquire();
        for (const auto& address : addresses) {
            try {
                if (repository::find_podcast_by_feed_url(*conn, profil_id, pc::normalize_feed_url(address))) {
                    ++result.existing;
                    continue;
                }
            } catch (const std::exception&) {
                // Refused or not looked up: the subscription says why.
            }
            work.push_back(address);
        }
        return work;
    });
    const auto waiting = co_await std::move(checking);

    auto executor = co_await boost::asio::this_coro::executor;
    // Subscriptions run in groups, and a group starts only when the one before has ended: ten
    // addresses go as 4, 4 and 2.
    for (std::size_t first = 0; first < waiting.size(); first += kAtOnce) {
        std::vector<std::pair<std::string, std::future<std::int64_t>>> group;
        // subscribe_podcast takes its arguments by value, so each spawned task owns its address
        // and its share of the pool.
        for (std::size_t i = first; i < waiting.size() && i < first + kAtOnce; ++i)
            group.emplace_back(waiting[i], boost::asio::co_spawn(executor, subscribe_podcast(pool, profil_id, waiting[i]),
                                                                 boost::asio::use_future));
        // Polled rather than waited for on the blocking pool, which the
        // subscriptions themselves need.
        boost::asio::steady_timer timer(executor);
        const auto all_done = [&group] {
            return std::all_of(group.begin(), group.end(), [](auto& task) {
                // A wait of zero only asks whether the result is there and does not block the
                // executor's thread.
                return task.second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
        };
        while (!all_done()) {
            // The timed await frees the thread between polls, which lets the subscriptions
            // progress on this same executor.
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        for (auto& [address, outcome] : group) {
            try {
                // Does not block, as each future is ready by now. It rethrows what the
                // subscription threw, so one bad address raises the failed count and the rest of
                // the group is still collected.
                outcome.get();
                ++result.added;
            } catch (const std::exception& e) {
                LOG_WARN(kPodcastServiceLog, "[podcasts] OPML : {} ignoré : {}", address, e.what());
                ++result.failed;
            } catch (...) {
                // not a standard exception: counted as failed like the others, nothing to name
                ++result.failed;
            }
        }
    }
    co_return result;
}

std::optional<std::chrono::seconds> podcast_refresh_interval(const std::optional<std::string>& setting) {
    using std::chrono::hours;
    // An unset setting equals none of these texts and falls through to six hours, as does an
    // unrecognised one.
    if (setting == "never") return std::nullopt;
    if (setting == "1h") return hours(1);
    if (setting == "24h") return hours(24);
    return hours(6);
}

// Zero and none differ: "now" gives 0 hours and keeps the cleanup running, while "never" turns it
// off. The day settings are in hours, 7 × 24 = 168 and 30 × 24 = 720; an unset or unknown value
// gives 24.
std::optional<std::int64_t> podcast_cleanup_hours(const std::optional<std::string>& setting) {
    if (setting == "never") return std::nullopt;
    if (setting == "now") return 0;
    if (setting == "7d") return 168;
    if (setting == "30d") return 720;
    return 24;
}

std::uint64_t cleanup_played_downloads(Pool& pool, std::int64_t hours) noexcept {
    std::vector<std::int64_t> played;
    try {
        // conn ends with the try block, before the deletions, each of which acquires connections
        // of its own.
        auto conn = pool.acquire();
        played = repository::list_played_downloads(*conn, hours);
    } catch (const std::exception& e) {
        LOG_WARN(kPodcastServiceLog, "[podcasts] épisodes écoutés non lus, aucun nettoyage : {}", e.what());
        return 0;
    }
    std::uint64_t freed = 0;
    for (const std::int64_t episode_id : played) {
        try {
            // No value means nothing was deleted, because no file is recorded or its download
            // still runs; it adds 0.
            freed += delete_episode_file(pool, episode_id).value_or(0);
        } catch (const std::exception&) {
            // The next tick tries again.
        }
    }
    return freed;
}

boost::asio::awaitable<void> run_podcast_loop(AppHandle* app, std::shared_ptr<Pool> pool,
                                              std::chrono::milliseconds tick,
                                              const helper::task::BackgroundTaskFlags& flags) {
    // Kept in memory only, so the first pass after a start does not wait for the interval to
    // elapse.
    std::optional<std::chrono::steady_clock::time_point> last_refresh;
    for (;;) {
        // The sleep comes first, and each continue below returns to it, so no branch can spin
        // without a pause.
        co_await helper::task::sleep_cancellable(flags, static_cast<std::uint64_t>(tick.count()));
        // Tested right after the sleep, which a cancellation can cut short, so no new work begins
        // during shutdown.
        if (flags.cancel_requested.load()) co_return;
        if (!pc::podcasts_enabled()) continue;
        auto reading_cleanup = on_blocking_pool([pool] {
            // Both settings are read again on each tick, so a change takes effect without a
            // restart.
            return repository::setting_value_or_none(*pool, "podcast_cleanup");
        });
        const auto cleanup = podcast_cleanup_hours(co_await std::move(reading_cleanup));
        // Cleanup comes before the refresh tests, so it still runs when refreshing is set to
        // "never" or is not yet due.
        if (cleanup) {
            auto cleaning = on_blocking_pool([pool, hours = *cleanup] { return cleanup_played_downloads(*pool, hours); });
            const std::uint64_t freed =
                co_await std::move(cleaning);
            if (freed > 0) {
                // Whole megabytes by integer division: 2,500,000 bytes are logged as 2.
                LOG_INFO(kPodcastServiceLog, "🎙️  Ménage des épisodes écoutés : {} Mo libérés", freed / 1'000'000);
                // The same event that a finished download sends with its episode id; 0 goes out
                // here because a cleanup is not tied to a single episode.
                if (app) app->emit("podcast-downloaded", boost::json::value(0));
            }
        }
        auto reading_refresh = on_blocking_pool([pool] {
            return repository::setting_value_or_none(*pool, "podcast_refresh");
        });
        const auto setting = co_await std::move(reading_refresh);
        const auto interval = podcast_refresh_interval(setting);
        if (!interval) continue;
        // A steady clock, so that changing the system time neither triggers nor delays a refresh.
        const auto now = std::chrono::steady_clock::now();
        // The interval is checked only on ticks and so rounds up to one. With a tick of 25 minutes
        // and an interval of 1 hour, ticks 25 and 50 minutes after a refresh are skipped and the
        // one at 75 refreshes, leaving aside the time the work takes.
        if (last_refresh && now - *last_refresh < *interval) continue;
        // Set before the pass starts, so a pass that fails also waits a full interval instead of
        // being repeated on the next tick.
        last_refresh = now;
        std::uint64_t found = 0;
        try {
            auto passing = refresh_all_podcasts(pool);
            found = co_await std::move(passing);
        } catch (const std::exception&) {
            found = 0;  // the switch went off as the pass began
        }
        // Listeners are told only when a pass has brought new episodes.
        if (found == 0) continue;
        LOG_INFO(kPodcastServiceLog, "🎙️  {} nouvel(s) épisode(s)", found);
        if (app) app->emit("podcasts-updated", boost::json::value(found));
    }
}

}  // namespace tavrelo::service::podcast
