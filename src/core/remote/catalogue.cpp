#include "core/remote/catalogue.hpp"

#include <boost/json/object.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/dlna_client/catalog.hpp"
#include "core/dlna_client/client.hpp"
#include "core/jellyfin/client.hpp"
#include "core/jellyfin/items.hpp"
#include "core/subsonic/client.hpp"
#include "core/subsonic/song_reader.hpp"
#include "core/subsonic/songs.hpp"
#include "helper/http/http_client.hpp"

namespace tavrelo::core::remote {

namespace {

const boost::json::value* at_path(const boost::json::object& content, std::string_view outer, std::string_view inner) {
    const auto* o = content.if_contains(outer);
    const auto* obj = o ? o->if_object() : nullptr;
    return obj ? obj->if_contains(inner) : nullptr;
}

void report_found(const ImportReporter& report, std::size_t found) {
    if (report) report(entity::ImportEvent{entity::ImportListed{found}});
}

// One page of a walk: its tracks and, when the walk digests them, their
// digests in the same order; the hashes of their ids when the thread that
// read the page made them.
struct CataloguePage {
    std::vector<RemoteSong> songs;
    std::vector<std::string> digests;
    std::vector<std::size_t> id_hashes;

    void hash_ids() {
        id_hashes.clear();
        id_hashes.reserve(songs.size());
        for (const auto& song : songs) id_hashes.push_back(std::hash<std::string_view>{}(song.id));
    }
};

// An id seen by a walk, with its hash: the set never hashes a text again
// when it grows.
struct CatalogueSeenId {
    std::string_view id;
    std::size_t hash;
    bool operator==(const CatalogueSeenId& other) const noexcept { return id == other.id; }
};
struct CatalogueSeenIdHash {
    using is_avalanching = void;  // the library's string hash mixes its bits already
    std::size_t operator()(const CatalogueSeenId& seen) const noexcept { return seen.hash; }
};

// The tracks of a walk, page by page. A page's songs never move once it is
// read, so the ids seen are held as views of them, and the walk's list is
// made once at its end: growing one list page by page moved every track
// several times, which cost more than reading them. The ids are kept in an
// open-addressing set with the hashes the reading threads made: a
// node-based set cost a large catalogue's walk a quarter of its time in
// allocations, and hashing every id again on the walk's own thread as the
// set grew was the largest share of what was left to it.
class CataloguePages {
public:
    // `expected`, the number of tracks an earlier walk found, only makes
    // room at once.
    CataloguePages(std::size_t expected, std::size_t page) {
        if (expected == 0) return;
        const std::size_t room = std::min(expected, kMaxCatalogueSongs) + page;
        ids_.reserve(room);
        pages_.reserve(room / page + 1);
    }
    std::size_t size() const noexcept { return count_; }

    void add_page(CataloguePage page) { pages_.push_back(std::move(page)); }
    void add_page(std::vector<RemoteSong> songs) { pages_.push_back({std::move(songs), {}, {}}); }
    std::size_t last_page_size() const noexcept { return pages_.back().songs.size(); }
    // Keeps the last page unless it brings no id not seen before (a server
    // that ignores the offset answers the same page again); answers whether
    // it did.
    bool keep_last_page() {
        auto& last = pages_.back();
        if (last.id_hashes.size() != last.songs.size()) last.hash_ids();
        bool any_new = false;
        for (std::size_t i = 0; i < last.songs.size(); ++i)
            if (ids_.insert(CatalogueSeenId{last.songs[i].id, last.id_hashes[i]}).second) any_new = true;
        if (!any_new) {
            pages_.pop_back();
            return false;
        }
        count_ += last.songs.size();
        return true;
    }
    // The digests come along when every page was digested.
    RemoteCatalogue take() && {
        RemoteCatalogue out;
        const bool digested = std::all_of(pages_.begin(), pages_.end(),
                                          [](const CataloguePage& p) { return p.digests.size() == p.songs.size(); });
        if (pages_.size() == 1) {
            out.songs = std::move(pages_.front().songs);
            if (digested) out.digests = std::move(pages_.front().digests);
            return out;
        }
        out.songs.reserve(count_);
        if (digested) out.digests.reserve(count_);
        for (auto& page : pages_) {
            std::move(page.songs.begin(), page.songs.end(), std::back_inserter(out.songs));
            if (digested) std::move(page.digests.begin(), page.digests.end(), std::back_inserter(out.digests));
            page = {};  // each page's memory goes as soon as it is moved
        }
        return out;
    }

private:
    std::vector<CataloguePage> pages_;
    boost::unordered_flat_set<CatalogueSeenId, CatalogueSeenIdHash> ids_;
    std::size_t count_ = 0;
};

// The search3 pages of a folder, asked for ahead: once the walk goes on past
// its first page, the page it waits for and the next kPagesAhead are each
// fetched, read and digested by a few threads kept for the walk, so that
// the server's time, the transfer and the reading of several pages overlap.
// The threads live as long as the walk: each keeps its connection to the
// server and its HTTP handle from one page to the next, which a thread per
// page made anew every time. The walk takes the pages in order and stops
// where it would page by page; at most kPagesAhead pages asked for beyond
// its end are cancelled and dropped unread, and only the failure of a page
// it takes reaches it. A walk told how many songs to expect (what an earlier
// walk stored) asks ahead no further than the page that should answer its
// end, so that an unchanged catalogue costs the server no search past it;
// once the walk goes past that page (the folder grew), it asks ahead again.
class Search3PagesAhead {
public:
    static constexpr std::size_t kPagesAhead = 4;

    // `digest`, when given, is made of every song of a page on the thread
    // that read it.
    Search3PagesAhead(const helper::http::HttpClient& http, const SubsonicClient& client, std::string_view folder_id,
                      const SongDigest* digest, std::size_t expected)
        : http_(http), client_(client), folder_id_(folder_id), digest_(digest), expected_(expected) {}
    ~Search3PagesAhead() {
        drop_all();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& worker : workers_) worker.join();
    }
    Search3PagesAhead(const Search3PagesAhead&) = delete;
    Search3PagesAhead& operator=(const Search3PagesAhead&) = delete;

    // The page at `offset`; throws its request's failure.
    CataloguePage take(std::size_t offset) {
        // A page longer than asked for moves the offsets: what was asked for
        // ahead is of no use.
        if (!slots_.empty() && slots_.front()->offset != offset) drop_all();
        if (offset == 0 && slots_.empty()) {
            // The first page on the walk's own thread: most folders fit in one.
            Slot first;
            first.offset = 0;
            fetch(first);
            return finish(first);
        }
        const std::size_t ahead_until = last_expected_offset(offset);
        for (std::size_t next = slots_.empty() ? offset : slots_.back()->offset + kSubsonicPage;
             slots_.size() < kPagesAhead + 1 && (next <= ahead_until || slots_.empty()); next += kSubsonicPage)
            launch(next);
        auto slot = std::move(slots_.front());
        slots_.pop_front();
        wait_for(*slot);
        return finish(*slot);
    }

private:
    enum class State { queued, fetching, done };
    struct Slot {
        std::size_t offset = 0;
        std::atomic<bool> cancel{false};
        State state = State::queued;  // under mutex_
        CataloguePage page;
        std::exception_ptr failure;
    };

    // The offset of the page that should end the walk (short or empty), or
    // none when no count is expected or the walk is already past it.
    std::size_t last_expected_offset(std::size_t offset) const noexcept {
        const std::size_t last = expected_ / kSubsonicPage * kSubsonicPage;
        return expected_ == 0 || offset > last ? std::numeric_limits<std::size_t>::max() : last;
    }

    static CataloguePage finish(Slot& slot) {
        if (slot.failure) std::rethrow_exception(slot.failure);
        return std::move(slot.page);
    }

    void fetch(Slot& slot) const {
        try {
            auto& songs = slot.page.songs;
            songs.reserve(kSubsonicPage);
            subsonic::subsonic_get_songs(http_, client_, "search3",
                                         {{"query", ""},
                                          {"artistCount", "0"},
                                          {"albumCount", "0"},
                                          {"songCount", std::to_string(kSubsonicPage)},
                                          {"songOffset", std::to_string(slot.offset)},
                                          {"musicFolderId", folder_id_}},
                                         "searchResult3", "song", songs, &slot.cancel);
            slot.page.hash_ids();
            if (digest_ && *digest_) {
                slot.page.digests.reserve(songs.size());
                for (const auto& song : songs) slot.page.digests.push_back((*digest_)(song));
            }
        } catch (...) {
            slot.failure = std::current_exception();
        }
    }

    void launch(std::size_t offset) {
        auto slot = std::make_unique<Slot>();
        slot->offset = offset;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(slot.get());
        }
        slots_.push_back(std::move(slot));
        // One thread per page in flight, started as they are first needed.
        if (workers_.size() < kPagesAhead + 1) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // No thread to be had: the walk fetches what none took.
            }
        }
        wake_.notify_one();
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Slot* slot = queue_.front();
            queue_.pop_front();
            slot->state = State::fetching;
            lock.unlock();
            fetch(*slot);
            lock.lock();
            slot->state = State::done;
            done_.notify_all();
        }
    }

    // Until `slot` is fetched; one that no thread took yet is fetched here.
    void wait_for(Slot& slot) {
        std::unique_lock lock(mutex_);
        if (slot.state == State::queued) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), &slot));
            lock.unlock();
            fetch(slot);
            return;
        }
        done_.wait(lock, [&] { return slot.state == State::done; });
    }

    void drop_all() {
        std::unique_lock lock(mutex_);
        queue_.clear();
        for (auto& slot : slots_) slot->cancel.store(true);
        done_.wait(lock, [&] {
            return std::none_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->state == State::fetching; });
        });
        lock.unlock();
        slots_.clear();
    }

    const helper::http::HttpClient& http_;
    const SubsonicClient& client_;
    std::string folder_id_;
    const SongDigest* digest_;
    const std::size_t expected_;
    std::deque<std::unique_ptr<Slot>> slots_;  // the walk's own, in page order
    std::mutex mutex_;
    std::condition_variable wake_;  // a page queued, or the end
    std::condition_variable done_;  // a page fetched
    std::deque<Slot*> queue_;       // pages no thread took yet
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

void check_ceiling(std::size_t count) {
    if (count > kMaxCatalogueSongs)
        throw RemoteFailure("catalogue du serveur trop grand : plus de " + std::to_string(kMaxCatalogueSongs) +
                            " morceaux");
}

}  // namespace

std::vector<RemoteFolder> list_remote_music_folders(const helper::http::HttpClient& http, const RemoteClient& client) {
    if (const auto* s = std::get_if<SubsonicClient>(&client))
        return subsonic::parse_subsonic_music_folders(subsonic::subsonic_get_json(http, *s, "getMusicFolders"));
    if (const auto* j = std::get_if<JellyfinClient>(&client)) return jellyfin_music_views(http, *j);
    const auto& dlna = std::get<DlnaClient>(client);
    std::vector<RemoteFolder> folders;
    for (auto& c : dlna_client::dlna_browse_all(http, dlna.description_url, "0"))
        folders.push_back({std::move(c.id), std::move(c.name)});
    return folders;
}

std::vector<RemoteFolder> list_chosen_music_folders(const helper::http::HttpClient& http, const RemoteClient& client,
                                                    const std::vector<std::string>& folder_ids) {
    std::vector<RemoteFolder> chosen;
    if (const auto* dlna = std::get_if<DlnaClient>(&client)) {
        for (const auto& id : folder_ids)
            chosen.push_back({id, dlna_client::dlna_list_containers(http, dlna->description_url, id)});
        return chosen;
    }
    const std::unordered_set<std::string> wanted(folder_ids.begin(), folder_ids.end());
    for (auto& folder : list_remote_music_folders(http, client))
        if (wanted.contains(folder.id)) chosen.push_back(std::move(folder));
    return chosen;
}

std::vector<RemoteFolder> jellyfin_music_views(const helper::http::HttpClient& http, const JellyfinClient& client) {
    const auto reply = jellyfin::jellyfin_get_json(
        http, client, "/Users/" + jellyfin::jellyfin_path_segment(client.user_id) + "/Views");
    const auto* o = reply.if_object();
    return jellyfin::parse_jellyfin_views(o ? o->if_contains("Items") : nullptr);
}

namespace {

RemoteCatalogue subsonic_folder_catalogue(const helper::http::HttpClient& http, const SubsonicClient& client,
                                          std::string_view folder_id, const ImportReporter& report,
                                          std::size_t expected, const SongDigest* digest) {
    CataloguePages pages(expected, kSubsonicPage);
    Search3PagesAhead ahead(http, client, folder_id, digest, expected);
    for (;;) {
        pages.add_page(ahead.take(pages.size()));
        const std::size_t read = pages.last_page_size();
        const bool added = pages.keep_last_page();
        report_found(report, pages.size());
        if (read < kSubsonicPage || !added) break;
        check_ceiling(pages.size());
    }
    if (pages.size() == 0) return {subsonic_album_walk_songs(http, client, folder_id, report), {}};
    return std::move(pages).take();
}

}  // namespace

RemoteCatalogue fetch_remote_catalogue(const helper::http::HttpClient& http, const RemoteClient& client,
                                       std::string_view folder_id, const ImportReporter& report, std::size_t expected,
                                       const SongDigest& digest) {
    RemoteCatalogue catalogue;
    if (const auto* s = std::get_if<SubsonicClient>(&client))
        catalogue = subsonic_folder_catalogue(http, *s, folder_id, report, expected, &digest);
    else
        catalogue.songs = fetch_remote_catalogue_page(http, client, folder_id, report, expected);
    if (digest && catalogue.digests.size() != catalogue.songs.size())
        catalogue.digests = digest_remote_songs(catalogue.songs, digest);
    return catalogue;
}

std::vector<std::string> digest_remote_songs(const std::vector<RemoteSong>& songs, const SongDigest& digest) {
    // Below a few thousand songs a thread costs more than it saves.
    constexpr std::size_t kSongsPerThread = 4096;
    constexpr unsigned kMostThreads = 4;
    std::vector<std::string> digests(songs.size());
    const auto run = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) digests[i] = digest(songs[i]);
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto threads = static_cast<std::size_t>(
        std::min<std::size_t>({kMostThreads, cores, std::max<std::size_t>(1, songs.size() / kSongsPerThread)}));
    const std::size_t share = (songs.size() + threads - 1) / std::max<std::size_t>(threads, 1);
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    std::size_t inline_from = share;  // shares no thread could be started for are digested here
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(run, std::min(songs.size(), t * share), std::min(songs.size(), (t + 1) * share));
        } catch (const std::system_error&) {
            // no more threads: the rest is digested on this one
            inline_from = t * share;
            break;
        }
    }
    run(0, std::min(songs.size(), share));
    if (helpers.size() + 1 < threads) run(std::min(songs.size(), inline_from), songs.size());
    for (auto& helper : helpers) helper.join();
    return digests;
}

std::vector<RemoteSong> fetch_remote_catalogue_page(const helper::http::HttpClient& http, const RemoteClient& client,
                                                    std::string_view folder_id, const ImportReporter& report,
                                                    std::size_t expected) {
    if (const auto* s = std::get_if<SubsonicClient>(&client))
        return subsonic_folder_songs(http, *s, folder_id, report, expected);
    if (const auto* j = std::get_if<JellyfinClient>(&client))
        return jellyfin_folder_songs(http, *j, folder_id, report, expected);
    return dlna_client::dlna_folder_songs(http, std::get<DlnaClient>(client), folder_id, report);
}

std::vector<RemoteSong> subsonic_folder_songs(const helper::http::HttpClient& http, const SubsonicClient& client,
                                              std::string_view folder_id, const ImportReporter& report,
                                              std::size_t expected) {
    return subsonic_folder_catalogue(http, client, folder_id, report, expected, nullptr).songs;
}

std::vector<RemoteSong> subsonic_album_walk_songs(const helper::http::HttpClient& http, const SubsonicClient& client,
                                                  std::string_view folder_id, const ImportReporter& report) {
    std::vector<std::string> album_ids;
    std::unordered_set<std::string> seen_albums;
    for (;;) {
        const auto content = subsonic::subsonic_get_json(http, client, "getAlbumList2",
                                                         {{"type", "alphabeticalByName"},
                                                          {"size", std::to_string(kSubsonicPage)},
                                                          {"offset", std::to_string(album_ids.size())},
                                                          {"musicFolderId", std::string(folder_id)}});
        std::vector<std::string> page;
        if (const auto* list = at_path(content, "albumList2", "album"); list && list->is_array()) {
            for (const auto& element : list->get_array()) {
                const auto* o = element.if_object();
                const auto* id = o ? o->if_contains("id") : nullptr;
                if (!id) continue;
                if (auto text = subsonic::json_id_text(*id)) page.push_back(std::move(*text));
            }
        }
        const std::size_t read = page.size();
        bool added = false;
        for (auto& id : page)
            if (seen_albums.insert(id).second) added = true;
        if (added) album_ids.insert(album_ids.end(), page.begin(), page.end());
        if (read < kSubsonicPage || !added) break;
        check_ceiling(album_ids.size());
    }
    std::vector<RemoteSong> songs;
    for (const auto& album_id : album_ids) {
        subsonic::subsonic_get_songs(http, client, "getAlbum", {{"id", album_id}}, "album", "song", songs);
        report_found(report, songs.size());
        check_ceiling(songs.size());
    }
    return songs;
}

std::vector<RemoteSong> jellyfin_folder_songs(const helper::http::HttpClient& http, const JellyfinClient& client,
                                              std::string_view folder_id, const ImportReporter& report,
                                              std::size_t expected) {
    CataloguePages pages(expected, kJellyfinPage);
    const std::string path = "/Users/" + jellyfin::jellyfin_path_segment(client.user_id) + "/Items";
    for (;;) {
        const auto reply = jellyfin::jellyfin_get_json(
            http, client, path,
            {{"ParentId", std::string(folder_id)},
             {"IncludeItemTypes", "Audio"},
             {"Recursive", "true"},
             {"Fields", "MediaSources,Path,Genres,ProductionYear,ParentIndexNumber,IndexNumber,UserData,AlbumArtists,Artists"},
             {"StartIndex", std::to_string(pages.size())},
             {"Limit", std::to_string(kJellyfinPage)},
             {"SortBy", "SortName"}});
        const auto* o = reply.if_object();
        const auto* items_value = o ? o->if_contains("Items") : nullptr;
        const auto* items = items_value ? items_value->if_array() : nullptr;
        std::vector<RemoteSong> page;
        page.reserve(items ? items->size() : 0);
        if (items)
            for (const auto& item : *items)
                if (auto song = jellyfin::parse_jellyfin_item(item)) page.push_back(std::move(*song));
        pages.add_page(std::move(page));
        const std::size_t listed = items ? items->size() : 0;
        // A full page from which nothing new is read would be asked for again
        // at the same index: it ends the walk.
        const bool added = pages.keep_last_page();
        report_found(report, pages.size());
        const auto* total = o ? o->if_contains("TotalRecordCount") : nullptr;
        const bool has_total = total && ((total->is_int64() && total->get_int64() >= 0) || total->is_uint64());
        if (listed < kJellyfinPage || !has_total || !added) break;
        const std::uint64_t count = total->is_int64() ? static_cast<std::uint64_t>(total->get_int64()) : total->get_uint64();
        if (pages.size() >= count) break;
        check_ceiling(pages.size());
    }
    return std::move(pages).take().songs;
}

}  // namespace tavrelo::core::remote
