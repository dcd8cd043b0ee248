/*
 * Serialises its answers once, in the constructor, so that a request costs little more than a
 * lookup and a write while a benchmark's clock runs. The handler, page_urls and songs work from
 * the same page table or the same count, which keeps the served data, a reference's URLs and the
 * expected songs in step. The pages are filled before the server starts and are not changed
 * afterwards, so the handler reads them without a lock. A pool needs the schema's tables before
 * register_in, whose library id pass_input repeats.
 */
#pragma once
// A Subsonic server on 127.0.0.1 for the synchronisation benchmarks: a
// folder of `count` songs answered by search3 in pages of 500 made before
// it starts, no playlists, "ok" to everything else; and the pass input of
// library 5 (server 3) that the benchmarks' files hold.

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/loopback_http_server.hpp"
#include "core/remote/remote_song.hpp"
#include "core/subsonic/songs.hpp"
#include "helper/database/sqlite.hpp"
#include "service/external_server/sync_service.hpp"

namespace tavrelo::bench {

class PagedSubsonicServer {
public:
    static constexpr int kPage = 500;

    // song is called once per index, in ascending order from 0 to count - 1, and is not kept after
    // construction.
    PagedSubsonicServer(int count, const std::function<boost::json::object(int)>& song) : count_(count) {
        namespace json = boost::json;
        // The bound is inclusive: 1,000 songs give offsets 0, 500 and 1000, the last page empty,
        // while 1,200 songs give the same offsets with 200 songs on the last. A count of 0 still
        // gives one empty page.
        for (int offset = 0; offset <= count; offset += kPage) {
            json::array list;
            for (int i = offset; i < std::min(count, offset + kPage); ++i) list.push_back(song(i));
            pages_[std::to_string(offset)] = envelope(json::object{{"searchResult3", json::object{{"song", list}}}});
        }
        playlists_ = envelope(json::object{{"playlists", json::object{{"playlist", json::array{}}}}});
        ok_ = envelope(json::object{});
        // The handler captures this, so the object has to stay at its address while the server
        // runs.
        server_ = std::make_unique<test::LoopbackHttpServer>(
            [this](const test::SeenRequest& r, test::LoopbackConnection& c) {
                // Without a query, find returns npos and substr keeps the whole target.
                const std::string method = r.target.substr(0, r.target.find('?'));
                const std::string* body = &ok_;
                if (method == "/rest/search3") {
                    // The key is the offset as decimal text. A missing offset, or one that is not
                    // a multiple of 500 within the table, finds no page and gets the plain ok
                    // answer.
                    const auto it = pages_.find(query_value(r.target, "songOffset"));
                    if (it != pages_.end()) body = &it->second;
                } else if (method == "/rest/getPlaylists") {
                    body = &playlists_;
                }
                c.respond(200, *body, {{"Content-Type", "application/json"}});
            });
        server_->keep_requests(false);
    }

    const test::LoopbackHttpServer& server() const { return *server_; }

    // The URL of every page the walk asks for, the last one empty.
    std::vector<std::string> page_urls() const {
        std::vector<std::string> out;
        for (int offset = 0; offset <= count_; offset += kPage)
            out.push_back(server_->url("/rest/search3?songOffset=" + std::to_string(offset)));
        return out;
    }

    // The songs as the client reads them.
    std::vector<core::remote::RemoteSong> songs() const {
        std::vector<core::remote::RemoteSong> out;
        // The bound is exclusive here, unlike in the constructor, which skips the empty page after
        // a count that is a multiple of 500.
        for (int offset = 0; offset < count_; offset += kPage) {
            // content is a value, not a reference, because the parsed document is a temporary that
            // ends with this statement, and list below points into content.
            const boost::json::value content =
                boost::json::parse(pages_.at(std::to_string(offset))).as_object().at("subsonic-response");
            const boost::json::value& list = content.as_object().at("searchResult3").as_object().at("song");
            for (auto& s : core::subsonic::parse_subsonic_song_list(&list)) out.push_back(std::move(s));
        }
        return out;
    }

    // Server 3 and its library 5 on `pool`.
    void register_in(helper::database::Pool& pool) const {
        // The server row comes first, since the library row refers to it by id 3.
        pool.execute("INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key) "
                     "VALUES (3, 1, 'subsonic', 'Bench', ?, 'ann', 'k3y')",
                     helper::database::params(server_->base()));
        pool.execute("INSERT INTO library (id, profil_id, name, server_id, remote_folder_id) "
                     "VALUES (5, 1, 'Distante', 3, 'f1')");
    }

    static service::external_server::SyncPassInput pass_input(std::shared_ptr<helper::database::Pool> pool,
                                                              const std::filesystem::path& covers) {
        service::external_server::SyncPassInput input;
        input.pool = std::move(pool);
        input.library_id = 5;
        input.covers_dir = covers;
        return input;
    }

private:
    // The argument is taken by value so that the two fields can be added to it and the result
    // moved into the wrapper. An empty object becomes a response holding status and version alone.
    static std::string envelope(boost::json::object content) {
        content["status"] = "ok";
        content["version"] = "1.16.1";
        return boost::json::serialize(boost::json::object{{"subsonic-response", std::move(content)}});
    }
    // For "/rest/search3?songOffset=500" and songOffset this returns "500", and the first match
    // wins. An unparsable target and an absent key both give an empty string, which is no page's
    // key.
    static std::string query_value(const std::string& target, std::string_view key) {
        const auto parsed = boost::urls::parse_origin_form(target);
        if (!parsed) return {};
        for (const auto& p : parsed->params())
            if (p.key == key) return p.value;
        return {};
    }

    int count_;
    std::map<std::string, std::string> pages_;
    std::string playlists_, ok_;
    // Declared last, so it is destroyed first, while the strings its handler points to still
    // exist.
    std::unique_ptr<test::LoopbackHttpServer> server_;
};

// A pool of one connection: a statement recorder or the connection's
// counters see everything that runs on it.
inline std::shared_ptr<helper::database::Pool> single_connection_pool(const std::filesystem::path& file) {
    helper::database::PoolOptions options;
    options.path = file.string();
    options.max_connections = 1;
    return helper::database::Pool::open(options);
}

}  // namespace tavrelo::bench
