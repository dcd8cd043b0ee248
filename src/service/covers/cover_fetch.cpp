/*
 * Fills in missing album covers and portraits from the Deezer search, one item after another, and
 * reports progress as events. Both coroutines follow one path: claim the task flags, list the
 * work, then for each item run a blocking fetch, count its outcome and pause. The fetch functions
 * return failed searches, downloads and stores in an outcome, so one such item does not end the
 * run, whereas failing to list the work throws. Pictures go to disk before their paths go to the
 * database.
 */
#include "service/covers/cover_fetch.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "entity/record/record.hpp"
#include "entity/status_payload.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/library/cover_store.hpp"
#include "core/metadata/web_service.hpp"
#include "helper/library/deezer.hpp"
#include "helper/library/image_fetch.hpp"
#include "helper/log/log.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "helper/task/sleep.hpp"
#include "helper/string/name_key.hpp"
#include "helper/string/unicode.hpp"
#include "repository/library/composer_repository.hpp"
#include "repository/library/cover_repository.hpp"
#include "service/covers/portraits.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/composer.hpp"

namespace tavrelo::service::covers {

namespace db = helper::database;
namespace lib = helper::library;
namespace task = helper::task;

namespace {

constexpr std::string_view kCoverLog = "tavrelo_lib::commands::library::library_command";

using AlbumRow = repository::library::AlbumWithoutCover;

// What became of one album.
struct AlbumOutcome {
    std::optional<std::string> stored;  // the cover's path
    bool error = false;
    // Set along with error when the failure is a quota refusal; it makes the caller add a pause.
    bool quota = false;
};

// The fetch's events are records of the event table (entity/status_payload.hpp).
template <class Event>
void emit(const AppHandle* app, std::string_view name, const Event& event) {
    // Without an app handle the run does the same work and sends nothing.
    if (app) app->emit(name, entity::record::to_json(event));
}

// Looks up one album and stores its cover. When neither stored nor error is set, the search worked
// but had no picture; nothing is written then, so the album is not marked as searched.
AlbumOutcome fetch_one(db::Pool& pool, const helper::http::HttpClient& client, const std::string& base,
                       const std::filesystem::path& root, const AlbumRow& album) {
    // The artist's name goes in front when it can be read: artist "Nina" and title "Blue" search
    // for "Nina Blue".
    std::string text = album.title;
    if (album.artist_id) {
        try {
            if (auto name = repository::library::artist_name(pool, *album.artist_id)) text = *name + " " + album.title;
        } catch (const std::exception&) {
            // The title alone, then.
        }
    }
    AlbumOutcome outcome;
    const auto lookup =
        lib::deezer_first_image_url(client, lib::deezer_search_url(base, "album", text, 1), lib::kAlbumCoverFields);
    if (lookup.failure) {
        outcome.error = true;
        // A quota refusal is recognised by this word in the failure text, capital letter included.
        outcome.quota = lookup.failure->find("Quota") != std::string::npos;
        LOG_WARN(kCoverLog, "[pochettes] '{}' : {}", album.title, *lookup.failure);
        return outcome;
    }
    if (!lookup.url) return outcome;
    auto image = client.get(*lookup.url);
    if (!image.success()) {
        outcome.error = true;
        return outcome;
    }
    const auto& body = image.response->body;
    try {
        outcome.stored = lib::store_album_cover(root, std::vector<std::uint8_t>(body.begin(), body.end()));
    } catch (const std::exception& e) {
        LOG_WARN(kCoverLog, "[pochettes] '{}' non enregistrée : {}", album.title, e.what());
        outcome.error = true;
        return outcome;
    }
    try {
        repository::library::set_album_cover_url(pool, album.id, *outcome.stored);
    } catch (const std::exception&) {
        // Still found: the file is stored and the next run finds it again.
    }
    return outcome;
}

}  // namespace

boost::asio::awaitable<entity::CoverScanReport> fetch_all_album_covers(std::shared_ptr<db::Pool> pool,
                                                                        const AppHandle* app, std::int64_t library_id,
                                                                        std::filesystem::path root, Pacing pacing) {
    auto& flags = task::album_covers_task_flags();
    // One run at a time: a second call throws instead of waiting. The claim lives in the coroutine
    // frame, so it lasts until the run returns or throws.
    auto claim = task::TaskClaim::try_claim(flags);
    if (!claim) throw std::runtime_error("deja_en_cours");

    // An error crosses back as text in the pair and is thrown again on the coroutine's side.
    auto select = task::on_blocking_pool([pool, library_id]() -> std::pair<std::vector<AlbumRow>, std::string> {
        try {
            return {repository::library::albums_without_cover(*pool, library_id), {}};
        } catch (const std::exception& e) {
            return {{}, std::string("DB error: ") + e.what()};
        }
    });
    auto [albums, error] = co_await std::move(select);
    if (!error.empty()) throw std::runtime_error(error);
    entity::CoverScanReport report;
    // No albums means no events at all, not even the complete one.
    if (albums.empty()) co_return report;

    const auto client = lib::image_http_client(5);
    auto read_base = task::on_blocking_pool([] { return core::metadata::service_bases().deezer; });
    const std::string base = co_await std::move(read_base);
    const auto total = static_cast<std::uint64_t>(albums.size());
    for (std::size_t i = 0; i < albums.size(); ++i) {
        if (flags.cancel_requested.load()) break;
        const auto& album = albums[i];
        emit(app, "album-cover-progress", entity::ImageFetchProgressEvent{i + 1, total, album.title});
        // The references stay valid because the coroutine awaits the job before the loop moves on,
        // and its frame holds what they point to.
        auto job = task::on_blocking_pool([pool, &client, &base, &root, &album] {
            return fetch_one(*pool, client, base, root, album);
        });
        const AlbumOutcome outcome = co_await std::move(job);
        if (outcome.error) ++report.errors;
        if (outcome.stored) {
            ++report.found;
            emit(app, "album-cover-ready", entity::AlbumCoverReadyEvent{album.id, *outcome.stored});
        }
        if (outcome.quota) {
            // Comes on top of the pause below: after a quota failure the wait is after_quota_ms
            // plus after_item_ms, unless cancelled.
            auto pause = task::sleep_cancellable(flags, pacing.after_quota_ms);
            co_await std::move(pause);
        }
        auto pause = task::sleep_cancellable(flags, pacing.after_item_ms);
        co_await std::move(pause);
    }
    // found and errors need not add up to total: albums without a picture count in neither, and
    // after a cancel the remaining ones were not tried.
    report.cancelled = flags.cancel_requested.load();
    emit(app, "album-cover-complete", entity::ImageFetchCompleteEvent{report.found, total, report.errors, report.cancelled});
    co_return report;
}

namespace {

struct PortraitWalk {
    std::vector<std::pair<std::string, std::string>> artists;  // id, name
    std::vector<std::string> composers;
};

PortraitWalk select_portrait_walk(db::Pool& pool, bool force) {
    // The empty marks have to be forgotten before the lists are read, so that names once searched
    // in vain can be picked up again.
    if (force) {
        try {
            repository::library::forget_empty_image_searches(pool);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("Remise à zéro des pochettes impossible : ") + e.what());
        }
    }
    PortraitWalk walk;
    // Holds the keys of composers to leave out: those with an image entry and those who are also
    // artists. Names taken from the tags join it as they are accepted, which drops repeats.
    std::unordered_set<std::string> keys;
    std::vector<std::string> texts;
    try {
        walk.artists = repository::library::artists_without_image(pool);
        // url is not looked at, so a composer recorded with an empty one by fetch_composer is
        // skipped as well.
        for (auto& [key, url] : repository::library::list_composer_images(pool)) keys.insert(key);
        for (auto& key : repository::library::artist_name_keys(pool)) keys.insert(std::move(key));
        texts = repository::library::composer_tag_texts(pool);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("DB error: ") + e.what());
    }
    const auto rules = service::library::split_rules_snapshot();
    for (const auto& text : texts)
        for (auto& name : service::library::split_composer_names(text, *rules))
            if (keys.insert(helper::string::normalize_name(name)).second) walk.composers.push_back(std::move(name));
    std::vector<std::pair<std::string, std::string>> keyed;
    for (auto& name : walk.composers) keyed.emplace_back(helper::string::to_lower_full(name), std::move(name));
    // Lower-cased names put "bizet" before "Ravel", which a byte-wise comparison of the originals
    // would reverse.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    walk.composers.clear();
    for (auto& [lower, name] : keyed) walk.composers.push_back(std::move(name));
    return walk;
}

// One artist or composer: the stored path, or whether it failed.
struct NameOutcome {
    std::optional<std::string> stored;
    bool error = false;
    bool quota = false;
};

// Follows the steps of fetch_one, but a search without a picture is recorded with an empty path,
// so that an artist already searched can be told from a new one. A forced run asks to forget such
// marks first.
NameOutcome fetch_artist(db::Pool& pool, const helper::http::HttpClient& client, const std::string& base,
                         const std::filesystem::path& dir, const std::string& id, const std::string& name) {
    NameOutcome outcome;
    const auto lookup = lib::deezer_first_image_url(client, lib::deezer_search_url(base, "artist", name, 1), lib::kPortraitFields);
    if (lookup.failure) {
        outcome.error = true;
        outcome.quota = lookup.failure->find("Quota") != std::string::npos;
        LOG_WARN(kCoverLog, "[portraits] '{}' : {}", name, *lookup.failure);
        return outcome;
    }
    if (!lookup.url) {
        try {
            repository::library::set_artist_image_url(pool, id, "");
        } catch (const std::exception& e) {
            // Not marked as without a picture: the next pass asks again.
            LOG_WARN(kCoverLog, "[portraits] '{}' : {}", name, e.what());
        }
        return outcome;
    }
    auto image = client.get(*lookup.url);
    // The id goes into the file name, so it must pass is_catalogue_id before artist_file_name gets
    // it.
    if (!image.success() || !is_catalogue_id(id)) {
        outcome.error = true;
        return outcome;
    }
    const auto& body = image.response->body;
    try {
        outcome.stored = lib::store_artist_image(dir, artist_file_name(id), std::vector<std::uint8_t>(body.begin(), body.end()));
    } catch (const std::exception& e) {
        LOG_WARN(kCoverLog, "[portraits] '{}' non enregistré : {}", name, e.what());
        outcome.error = true;
        return outcome;
    }
    // A failed link is logged and the outcome still counts as found, the file being on disk.
    try {
        repository::library::set_artist_image_url(pool, id, *outcome.stored);
    } catch (const std::exception& e) {
        LOG_WARN(kCoverLog, "[portraits] '{}' non relié : {}", name, e.what());
    }
    return outcome;
}

// A composer comes without an id: the normalized name gives the file name, the same key
// select_portrait_walk uses to drop repeats. Search and download are both behind
// fetch_portrait_bytes, so a failure of either arrives in one result.
NameOutcome fetch_composer(db::Pool& pool, const helper::http::HttpClient& client, const std::string& base,
                           const std::filesystem::path& dir, const std::string& name) {
    NameOutcome outcome;
    const auto fetched = fetch_portrait_bytes(client, base, name);
    if (fetched.failure) {
        outcome.error = true;
        outcome.quota = fetched.failure->find("Quota") != std::string::npos;
        LOG_WARN(kCoverLog, "[portraits] compositeur '{}' : {}", name, *fetched.failure);
        return outcome;
    }
    if (!fetched.bytes) {
        // The empty entry makes select_portrait_walk leave this composer out of later runs until
        // it is forgotten.
        try {
            service::library::upsert_composer_image(pool, name, "");
        } catch (const std::exception& e) {
            LOG_WARN(kCoverLog, "[portraits] compositeur '{}' : {}", name, e.what());
        }
        return outcome;
    }
    try {
        outcome.stored = lib::store_artist_image(dir, composer_file_name(helper::string::normalize_name(name)), *fetched.bytes);
    } catch (const std::exception& e) {
        LOG_WARN(kCoverLog, "[portraits] compositeur '{}' non enregistré : {}", name, e.what());
        outcome.error = true;
        return outcome;
    }
    try {
        service::library::upsert_composer_image(pool, name, *outcome.stored);
    } catch (const std::exception& e) {
        LOG_WARN(kCoverLog, "[portraits] compositeur '{}' non relié : {}", name, e.what());
    }
    return outcome;
}

}  // namespace

boost::asio::awaitable<entity::CoverScanReport> fetch_all_artist_images(std::shared_ptr<db::Pool> pool,
                                                                         const AppHandle* app, bool force,
                                                                         std::filesystem::path dir, Pacing pacing) {
    auto& flags = task::artist_images_task_flags();
    auto claim = task::TaskClaim::try_claim(flags);
    if (!claim) throw std::runtime_error("deja_en_cours");

    auto select = task::on_blocking_pool([pool, force]() -> std::pair<PortraitWalk, std::string> {
        try {
            return {select_portrait_walk(*pool, force), {}};
        } catch (const std::exception& e) {
            return {{}, e.what()};
        }
    });
    auto [walk, error] = co_await std::move(select);
    if (!error.empty()) throw std::runtime_error(error);
    entity::CoverScanReport report;
    const auto total = static_cast<std::uint64_t>(walk.artists.size() + walk.composers.size());
    if (total == 0) co_return report;

    const auto client = lib::image_http_client(5);
    auto read_base = task::on_blocking_pool([] { return core::metadata::service_bases().deezer; });
    const std::string base = co_await std::move(read_base);
    std::uint64_t position = 0;
    const std::size_t names = walk.artists.size() + walk.composers.size();
    // One index runs over both lists: with 3 artists and 2 composers, i from 0 to 2 picks artists
    // and i at 3 picks composers[0].
    for (std::size_t i = 0; i < names; ++i) {
        if (flags.cancel_requested.load()) break;
        const bool artist = i < walk.artists.size();
        const std::string& name = artist ? walk.artists[i].second : walk.composers[i - walk.artists.size()];
        emit(app, "artist-image-progress", entity::ImageFetchProgressEvent{++position, total, name});
        // artist and i are copied, the rest is taken by reference; awaiting the job in the same
        // turn of the loop keeps name and walk alive for it.
        auto job = task::on_blocking_pool([&, artist, i]() {
            return artist ? fetch_artist(*pool, client, base, dir, walk.artists[i].first, name)
                          : fetch_composer(*pool, client, base, dir, name);
        });
        const NameOutcome outcome = co_await std::move(job);
        if (outcome.error) ++report.errors;
        if (outcome.stored) {
            ++report.found;
            // Artists are announced by id, composers by name, as they have no id here.
            if (artist)
                emit(app, "artist-image-ready", entity::ArtistImageReadyEvent{walk.artists[i].first, *outcome.stored});
            else
                emit(app, "composer-image-ready", entity::ComposerImageReadyEvent{name, *outcome.stored});
        }
        if (outcome.quota) {
            auto pause = task::sleep_cancellable(flags, pacing.after_quota_ms);
            co_await std::move(pause);
        }
        auto pause = task::sleep_cancellable(flags, pacing.after_item_ms);
        co_await std::move(pause);
    }
    // Read again after the loop, so a cancel that arrives during the last item is reported too,
    // even though nothing was skipped.
    report.cancelled = flags.cancel_requested.load();
    emit(app, "artist-image-complete", entity::ImageFetchCompleteEvent{report.found, total, report.errors, report.cancelled});
    co_return report;
}

}  // namespace tavrelo::service::covers
