#pragma once
// Fake Last.fm and ListenBrainz services on 127.0.0.1 over the loopback
// test server. Their replies follow the services' public API documentation
// (auth.getToken, auth.getSession, track.scrobble, track.updateNowPlaying,
// their error objects; validate-token and submit-listens); every request is
// recorded, a Last.fm request with its form pairs decoded in order. A test
// switches faults on with the public members; the checks of signatures and
// listen documents by independent readers are in the Python scripts beside
// this file (`check_lastfm_signatures`, `check_listenbrainz_documents`),
// run by `run_check_script` of scrobble_fixture.hpp.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helper/string/percent.hpp"
// Beside this file, so that the benchmarks can include it too.
#include "loopback_http_server.hpp"

namespace tavrelo::test {

using FormPairsSeen = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as a server reads it ("+" is a space).
inline FormPairsSeen decode_form(std::string_view body) {
    FormPairsSeen pairs;
    auto decode = [](std::string_view text) {
        std::string plus(text);
        for (char& c : plus)
            if (c == '+') c = ' ';
        return helper::string::percent_decode(plus);
    };
    while (!body.empty()) {
        const auto amp = body.find('&');
        const std::string_view piece = body.substr(0, amp);
        const auto eq = piece.find('=');
        pairs.emplace_back(decode(piece.substr(0, eq)), eq == std::string_view::npos ? "" : decode(piece.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        body.remove_prefix(amp + 1);
    }
    return pairs;
}

inline std::optional<std::string> form_value(const FormPairsSeen& pairs, std::string_view name) {
    for (const auto& [k, v] : pairs)
        if (k == name) return v;
    return std::nullopt;
}

class FakeLastfm {
public:
    FakeLastfm() : server_([this](const SeenRequest& r, LoopbackConnection& c) { answer(r, c); }) {}

    // The web-service endpoint and the authorisation page of this fake.
    std::string api_url() const { return server_.url("/2.0/"); }
    std::string auth_url() const { return server_.url("/api/auth/"); }

    // One scripted answer, used by the next request of `method` (first in,
    // first out); without one the documented success is sent.
    void script(std::string method, int status, std::string body) {
        std::lock_guard lock(mutex_);
        scripts_.push_back({std::move(method), status, std::move(body)});
    }
    // Every request of `method` gets this answer while it is set.
    void always(std::string method, int status, std::string body) {
        std::lock_guard lock(mutex_);
        always_[method] = {method, status, std::move(body)};
    }
    void clear_always() {
        std::lock_guard lock(mutex_);
        always_.clear();
    }

    std::string token = "tok-0123456789abcdef";
    std::string session_key = "sk-feedfacefeedface";
    std::string user_name = "alice";

    std::vector<FormPairsSeen> calls(std::string_view method = {}) const {
        std::vector<FormPairsSeen> out;
        for (const auto& r : server_.requests()) {
            auto pairs = decode_form(r.body);
            if (method.empty() || form_value(pairs, "method") == std::string(method)) out.push_back(std::move(pairs));
        }
        return out;
    }
    std::vector<SeenRequest> requests() const { return server_.requests(); }
    std::size_t request_count() const { return server_.request_count(); }
    void keep_requests(bool keep) { server_.keep_requests(keep); }

private:
    struct Scripted {
        std::string method;
        int status = 200;
        std::string body;
    };

    void answer(const SeenRequest& r, LoopbackConnection& c) {
        const auto pairs = decode_form(r.body);
        const std::string method = form_value(pairs, "method").value_or("");
        std::optional<Scripted> reply;
        {
            std::lock_guard lock(mutex_);
            if (auto it = always_.find(method); it != always_.end()) reply = it->second;
            for (auto it = scripts_.begin(); !reply && it != scripts_.end(); ++it)
                if (it->method == method) {
                    reply = *it;
                    scripts_.erase(it);
                    break;
                }
        }
        const std::vector<std::pair<std::string, std::string>> json{{"Content-Type", "application/json"}};
        if (reply) return c.respond(reply->status, reply->body, json);
        if (method == "auth.getToken") return c.respond(200, R"({"token":")" + token + R"("})", json);
        if (method == "auth.getSession")
            return c.respond(200, R"({"session":{"name":")" + user_name + R"(","key":")" + session_key +
                                      R"(","subscriber":0}})", json);
        if (method == "track.scrobble") {
            std::size_t n = 0;
            while (form_value(pairs, "artist[" + std::to_string(n) + "]")) ++n;
            return c.respond(200, R"({"scrobbles":{"@attr":{"accepted":)" + std::to_string(n) + R"(,"ignored":0}}})",
                             json);
        }
        if (method == "track.updateNowPlaying")
            return c.respond(200, R"({"nowplaying":{"ignoredMessage":{"code":"0","#text":""}}})", json);
        c.respond(200, R"({"error":3,"message":"Invalid Method - No method with that name in this package"})", json);
    }

    mutable std::mutex mutex_;
    std::deque<Scripted> scripts_;
    std::map<std::string, Scripted> always_;
    LoopbackHttpServer server_;
};

class FakeListenbrainz {
public:
    FakeListenbrainz() : server_([this](const SeenRequest& r, LoopbackConnection& c) { answer(r, c); }) {}

    std::string api_url() const { return server_.url("/1"); }

    // validate-token: the tokens that are valid, with their user names.
    std::map<std::string, std::string> users{{"lb-token-1", "bob"}};
    // submit-listens: the status and body of every answer while set.
    std::atomic<int> submit_status{200};
    std::string submit_error = R"({"code":400,"error":"Invalid JSON document submitted."})";

    std::vector<SeenRequest> submissions() const {
        std::vector<SeenRequest> out;
        for (const auto& r : server_.requests())
            if (r.target == "/1/submit-listens") out.push_back(r);
        return out;
    }
    std::vector<SeenRequest> requests() const { return server_.requests(); }
    void keep_requests(bool keep) { server_.keep_requests(keep); }

private:
    void answer(const SeenRequest& r, LoopbackConnection& c) {
        const std::vector<std::pair<std::string, std::string>> json{{"Content-Type", "application/json"}};
        std::string auth;
        if (auto it = r.headers.find("authorization"); it != r.headers.end()) auth = it->second;
        const std::string token = auth.starts_with("Token ") ? auth.substr(6) : std::string();
        if (r.target == "/1/validate-token") {
            if (auto it = users.find(token); it != users.end())
                return c.respond(200, R"({"code":200,"message":"Token valid.","valid":true,"user_name":")" + it->second +
                                          R"("})", json);
            return c.respond(200, R"({"code":200,"message":"Token invalid.","valid":false})", json);
        }
        if (r.target == "/1/submit-listens" && r.method == "POST") {
            const int status = submit_status.load();
            if (status == 200) {
                if (!users.contains(token))
                    return c.respond(401, R"({"code":401,"error":"Invalid authorization token."})", json);
                return c.respond(200, R"({"status":"ok"})", json);
            }
            if (status == 400) return c.respond(400, submit_error, json);
            return c.respond(status, "", {});
        }
        c.respond(404, R"({"code":404,"error":"Not found"})", json);
    }

    LoopbackHttpServer server_;
};

}  // namespace tavrelo::test
