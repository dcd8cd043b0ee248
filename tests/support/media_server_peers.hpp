#pragma once
// Media-server peers of the feedback and playlist tests, on 127.0.0.1: a
// Subsonic server (API key "k3y") that lists songs and playlists, answers
// every other method "ok" (or a set error) and records each call's method
// and its parameters without the credentials; and a Jellyfin recorder that
// keeps method, path, query, Authorization header and JSON body of every
// request and answers from a table of canned replies, refusing what a
// Jellyfin 12 server refuses.

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <map>
#include <ostream>
#include <mutex>
#include <tuple>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/loopback_http_server.hpp"

namespace tavrelo::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct SubsonicCall {
    std::string method;
    Pairs params;  // without u, t, s, apiKey, v, c, f

    bool operator==(const SubsonicCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SubsonicCall& call) {
    out << call.method << "(";
    for (const auto& [k, v] : call.params) out << k << "=" << v << " ";
    return out << ")";
}

class FakeSubsonicPeer {
public:
    FakeSubsonicPeer() : server_([this](const SeenRequest& r, LoopbackConnection& c) { serve(r, c); }) {}

    std::string base() const { return server_.base(); }
    void set_songs(boost::json::array songs) {
        std::lock_guard hold(mutex_);
        songs_ = std::move(songs);
    }
    void set_playlists(boost::json::array list) {
        std::lock_guard hold(mutex_);
        playlists_ = std::move(list);
    }
    void set_playlist_entries(const std::string& id, boost::json::array entries) {
        std::lock_guard hold(mutex_);
        entries_[id] = std::move(entries);
    }
    // `method` answers the Subsonic error `code` from now on.
    void fail(const std::string& method, int code) {
        std::lock_guard hold(mutex_);
        failing_[method] = code;
    }
    // `method` answers `content` in an "ok" envelope from now on (the call
    // is still recorded).
    void answer(const std::string& method, boost::json::object content) {
        std::lock_guard hold(mutex_);
        answers_[method] = std::move(content);
    }
    // The calls other than the catalogue and playlist reads, in order.
    std::vector<SubsonicCall> calls() const {
        std::lock_guard hold(mutex_);
        return calls_;
    }
    // Every call's method, reads included, in order.
    std::vector<std::string> methods() const {
        std::lock_guard hold(mutex_);
        return methods_;
    }
    void clear() {
        std::lock_guard hold(mutex_);
        calls_.clear();
        methods_.clear();
    }

private:
    static std::string envelope(boost::json::object content) {
        content["status"] = "ok";
        content["version"] = "1.16.1";
        return boost::json::serialize(boost::json::object{{"subsonic-response", std::move(content)}});
    }

    void serve(const SeenRequest& r, LoopbackConnection& c) {
        const auto parsed = boost::urls::parse_origin_form(r.target);
        if (!parsed) return c.respond(400, "");
        std::string path(parsed->path());
        const std::string method = path.starts_with("/rest/") ? path.substr(6) : path;
        Pairs params;
        std::string key;
        boost::urls::encoding_opts opts;
        opts.space_as_plus = true;
        for (const auto& p : parsed->params(opts)) {
            if (p.key == "apiKey") key = p.value;
            else if (p.key != "u" && p.key != "t" && p.key != "s" && p.key != "v" && p.key != "c" && p.key != "f")
                params.emplace_back(p.key, p.value);
        }
        if (key != "k3y")
            return c.respond(200, R"({"subsonic-response":{"status":"failed","error":{"code":40}}})");
        std::string reply;
        {
            std::lock_guard hold(mutex_);
            methods_.push_back(method);
            if (const auto it = failing_.find(method); it != failing_.end()) {
                calls_.push_back({method, params});
                reply = R"({"subsonic-response":{"status":"failed","error":{"code":)" + std::to_string(it->second) +
                        "}}}";
            } else if (method == "search3") {
                std::size_t offset = 0;
                for (const auto& [k, v] : params)
                    if (k == "songOffset") offset = std::stoul(v);
                boost::json::array page;
                for (std::size_t i = offset; i < songs_.size() && page.size() < 500; ++i) page.push_back(songs_[i]);
                reply = envelope({{"searchResult3", boost::json::object{{"song", page}}}});
            } else if (method == "getAlbumList2") {
                reply = envelope({{"albumList2", boost::json::object{}}});
            } else if (method == "getPlaylists") {
                reply = envelope({{"playlists", boost::json::object{{"playlist", playlists_}}}});
            } else if (method == "getPlaylist") {
                std::string id;
                for (const auto& [k, v] : params)
                    if (k == "id") id = v;
                reply = envelope({{"playlist", boost::json::object{{"id", id}, {"entry", entries_[id]}}}});
            } else if (const auto canned = answers_.find(method); canned != answers_.end()) {
                calls_.push_back({method, params});
                reply = envelope(canned->second);
            } else {
                calls_.push_back({method, params});
                reply = envelope({});
            }
        }
        c.respond(200, reply, {{"Content-Type", "application/json"}});
    }

    mutable std::mutex mutex_;
    boost::json::array songs_, playlists_;
    std::map<std::string, boost::json::array> entries_;
    std::map<std::string, int> failing_;
    std::map<std::string, boost::json::object> answers_;
    std::vector<SubsonicCall> calls_;
    std::vector<std::string> methods_;
    LoopbackHttpServer server_;
};

// What a Jellyfin 12 server refuses with 401: the legacy "api_key" query
// parameter and the X-Emby / X-MediaBrowser headers, which it no longer
// reads; and an Authorization header whose values are not URL-encoded
// (a raw space or quote inside a value cuts the header when the server
// splits it). Stricter than the server: the "ApiKey" parameter is refused
// too, since the program's own requests carry the header (the key in an
// address is for other processes only). A request with none of these
// passes the gate.
inline bool jellyfin12_refuses(const SeenRequest& r) {
    const auto q = r.target.find('?');
    if (q != std::string::npos) {
        const std::string query = "&" + r.target.substr(q + 1);
        if (query.find("&api_key=") != std::string::npos) return true;
        // Every request these tests see is the program's own: its login
        // belongs in the header, an address with the key is refused.
        if (query.find("&ApiKey=") != std::string::npos) return true;
    }
    for (const char* legacy : {"x-emby-token", "x-mediabrowser-token", "x-emby-authorization"})
        if (r.headers.count(legacy)) return true;
    const auto it = r.headers.find("authorization");
    if (it == r.headers.end()) return false;
    std::string_view rest = it->second;
    if (!rest.starts_with("MediaBrowser ")) return true;
    rest.remove_prefix(13);
    // name="value", name="value" … with no space, quote or comma inside a value.
    while (!rest.empty()) {
        const auto eq = rest.find("=\"");
        if (eq == std::string_view::npos) return true;
        const auto close = rest.find('"', eq + 2);
        if (close == std::string_view::npos) return true;
        if (rest.substr(eq + 2, close - eq - 2).find_first_of(" ,") != std::string_view::npos) return true;
        rest.remove_prefix(close + 1);
        if (rest.starts_with(", ")) rest.remove_prefix(2);
        else if (!rest.empty()) return true;
    }
    return false;
}

struct JellyfinRequest {
    std::string method;
    std::string path;   // as sent, still percent-encoded
    std::string query;  // as sent
    std::string authorization;
    std::string body;
};

class JellyfinRecorder {
public:
    JellyfinRecorder() : server_([this](const SeenRequest& r, LoopbackConnection& c) { serve(r, c); }) {}

    std::string base() const { return server_.base(); }
    // Replies by encoded path; other paths answer 204 without a body.
    void reply(const std::string& path, std::string body) {
        std::lock_guard hold(mutex_);
        replies_[path] = std::move(body);
    }
    // A reply for the requests of `path` whose query holds `part`, before
    // the path's own.
    void reply_when(const std::string& path, const std::string& part, std::string body) {
        std::lock_guard hold(mutex_);
        query_replies_.push_back({path, part, std::move(body)});
    }
    std::vector<JellyfinRequest> requests() const {
        std::lock_guard hold(mutex_);
        return requests_;
    }
    void clear() {
        std::lock_guard hold(mutex_);
        requests_.clear();
    }

private:
    void serve(const SeenRequest& r, LoopbackConnection& c) {
        const auto q = r.target.find('?');
        JellyfinRequest seen{r.method, r.target.substr(0, q), q == std::string::npos ? "" : r.target.substr(q + 1),
                             r.headers.count("authorization") ? r.headers.at("authorization") : "", r.body};
        if (jellyfin12_refuses(r)) return c.respond(401, "");
        std::string body;
        bool found = false;
        {
            std::lock_guard hold(mutex_);
            requests_.push_back(seen);
            for (const auto& [path, part, reply] : query_replies_)
                if (!found && path == seen.path && seen.query.find(part) != std::string::npos) {
                    body = reply;
                    found = true;
                }
            if (const auto it = replies_.find(seen.path); !found && it != replies_.end()) {
                body = it->second;
                found = true;
            }
        }
        if (found) c.respond(200, body, {{"Content-Type", "application/json"}});
        else c.respond(204, "");
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> replies_;
    std::vector<std::tuple<std::string, std::string, std::string>> query_replies_;
    std::vector<JellyfinRequest> requests_;
    LoopbackHttpServer server_;
};

}  // namespace tavrelo::test
