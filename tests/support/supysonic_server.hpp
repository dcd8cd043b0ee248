#pragma once
// A real Subsonic server (supysonic) for tests, with a folder "music" of
// three albums of four one-second MP3 tracks, a user "ann" and ffmpeg as
// its transcoder, reached through an adapter of the test's own: supysonic
// takes only passwords, so the adapter checks the token
// (t = md5(password + s)) and forwards the call with the password. The adapter keeps a log of the calls it saw;
// while supysonic is stopped it answers 502.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/subsonic/songs.hpp"
#include "helper/http/form_encoding.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/md5.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

class SupysonicServer {
public:
    static constexpr const char* kUser = "ann";
    static constexpr const char* kPassword = "pass w\u00f6rd";

    static bool installed() {
        const auto have = [](const char* program) {
            return run_process({"sh", "-c", std::string("command -v ") + program}).exit_code == 0;
        };
        return have("supysonic-cli") && have("supysonic-server") && have("ffmpeg");
    }

    // Makes the library and the database; empty on success, else what failed.
    std::string prepare() {
        const auto& d = dir_.path();
        std::filesystem::create_directories(d / "cache");
        std::ofstream(d / "supysonic.conf") << "[base]\ndatabase_uri = sqlite:///" << (d / "s.db").string()
                                            << "\n[webapp]\ncache_dir = " << (d / "cache").string()
                                            << "\n[daemon]\nsocket = " << (d / "daemon.sock").string()
                                            << "\n[transcoding]\ntranscoder = ffmpeg -i %srcpath -ab %outratek -v 0 "
                                               "-f %outfmt -\n";
        for (int a = 0; a < 3; ++a) {
            const auto album_dir = d / "music" / ("Artist " + std::to_string(a % 2)) / ("Album " + std::to_string(a));
            std::filesystem::create_directories(album_dir);
            for (int t = 1; t <= 4; ++t) {
                const auto file = album_dir / ("0" + std::to_string(t) + ".mp3");
                const auto r = run_process(
                    {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-metadata",
                     "title=Song " + std::to_string(a) + "-" + std::to_string(t), "-metadata",
                     "artist=Artist " + std::to_string(a % 2), "-metadata", "album=Album " + std::to_string(a),
                     "-metadata", "track=" + std::to_string(t), "-metadata", "date=2001", file.string()});
                if (r.exit_code != 0) return r.err;
            }
        }
        for (const auto& args : std::vector<std::vector<std::string>>{{"user", "add", kUser, "-p", kPassword},
                                                                      {"folder", "add", "music", (d / "music").string()},
                                                                      {"folder", "scan", "--foreground", "music"}}) {
            const auto r = cli(args);
            if (r.exit_code != 0) return r.err;
        }
        port_ = free_loopback_port();
        return {};
    }

    // The folder of the server's files.
    std::filesystem::path music_dir() const { return dir_.path() / "music"; }

    // Scans the folder again (files removed or added since); empty on
    // success, else what failed.
    std::string rescan() const {
        const auto r = cli({"folder", "scan", "--foreground", "music"});
        return r.exit_code == 0 ? std::string() : r.err;
    }

    // Starts supysonic and waits (60 s at most) until it answers a ping.
    bool start() {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
            const std::string port = std::to_string(port_);
            const std::string log = (dir_.path() / "server.log").string();
            std::freopen(log.c_str(), "a", stdout);
            std::freopen(log.c_str(), "a", stderr);
            ::execlp("supysonic-server", "supysonic-server", "-S", "waitress", "-h", "127.0.0.1", "-p", port.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return eventually(
            [&] {
                const auto r = helper::http::shared_http_client().get(direct_url("ping", {}));
                return r.success() && r.response->body.find("\"ok\"") != std::string::npos;
            },
            std::chrono::seconds(60));
    }

    // Ends supysonic by its pid: SIGTERM, SIGKILL after 2 s.
    void stop() {
        stop_child(pid_, std::chrono::seconds(2));
        pid_ = -1;
    }

    ~SupysonicServer() { stop(); }

    // The adapter's address: the account's URL.
    std::string base() const { return adapter_.base(); }
    // Supysonic's own address, with no adapter: it refuses token login.
    std::string direct_base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // A call straight to supysonic with the password (for reading back).
    std::string direct_url(const std::string& method, helper::http::FormPairs pairs) const {
        pairs.insert(pairs.begin(), {{"u", kUser}, {"p", kPassword}, {"v", "1.16.1"}, {"c", "test"}, {"f", "json"}});
        return helper::http::append_form_query("http://127.0.0.1:" + std::to_string(port_) + "/rest/" + method, pairs);
    }

    // The SQL that makes this server's account server 3 of profile 1 (token
    // and salt, as a login leaves them) with library 5 on its first music
    // folder; empty when the folder cannot be read.
    std::string account_script() const {
        const auto r = helper::http::shared_http_client().get(direct_url("getMusicFolders", {}));
        if (!r.success()) return {};
        std::optional<std::string> folder;
        try {
            const auto reply = boost::json::parse(r.response->body);
            folder = core::subsonic::json_id_text(
                reply.at("subsonic-response").at("musicFolders").at("musicFolder").at(0).at("id"));
        } catch (const std::exception&) {
        }
        if (!folder) return {};
        const std::string salt = "0123456789ab";
        const std::string token = helper::string::md5_hex(std::string(kPassword) + salt);
        return "INSERT INTO media_servers (id, profil_id, kind, name, url, username, token, salt) VALUES (3, 1, "
               "'subsonic', 'Supy', '" + base() + "', '" + kUser + "', '" + token + "', '" + salt + "');"
               "INSERT INTO library (id, profil_id, name, server_id, remote_folder_id) VALUES (5, 1, 'Supy', 3, '" +
               *folder + "');";
    }

    // The method and parameters (credentials left out) of each call the
    // adapter forwarded or refused, in order.
    std::vector<std::pair<std::string, helper::http::FormPairs>> log() const {
        std::lock_guard hold(mutex_);
        return log_;
    }
    void clear_log() {
        std::lock_guard hold(mutex_);
        log_.clear();
    }
    // Answers the adapter gives itself: a method's reply body in place of
    // supysonic's, when the function gives one.
    void intercept(std::function<std::optional<std::string>(const std::string& method)> answer) {
        std::lock_guard hold(mutex_);
        intercept_ = std::move(answer);
    }

    // The folder whose "music" folder supysonic serves.
    std::filesystem::path folder() const { return dir_.path(); }

private:
    ProcessResult cli(const std::vector<std::string>& args) const {
        std::string command = "cd " + shell_quote(dir_.path().string()) + " && supysonic-cli";
        for (const auto& a : args) command += " " + shell_quote(a);
        return run_process({"sh", "-c", command});
    }

    struct Forwarded {
        int status = 0;
        std::string body;
        std::string content_type = "application/json";
    };

    Forwarded forward(const SeenRequest& r) {
        const auto parsed = boost::urls::parse_origin_form(r.target);
        if (!parsed) return {400, ""};
        boost::urls::encoding_opts opts;
        opts.space_as_plus = true;
        helper::http::FormPairs pairs, logged;
        std::string u, t, s;
        for (const auto& p : parsed->params(opts)) {
            if (p.key == "t") t = p.value;
            else if (p.key == "s") s = p.value;
            else {
                if (p.key == "u") u = p.value;
                else if (p.key != "v" && p.key != "c" && p.key != "f") logged.emplace_back(p.key, p.value);
                pairs.emplace_back(p.key, p.value);
            }
        }
        const std::string path(parsed->path());
        const std::string method = path.starts_with("/rest/") ? path.substr(6) : path;
        std::function<std::optional<std::string>(const std::string&)> answer;
        {
            std::lock_guard hold(mutex_);
            log_.emplace_back(method, logged);
            answer = intercept_;
        }
        if (u != kUser || s.size() != 12 || t != helper::string::md5_hex(std::string(kPassword) + s))
            return {200, R"({"subsonic-response":{"status":"failed","version":"1.10.2","error":{"code":40,"message":"Wrong username or password"}}})"};
        if (answer)
            if (auto own = answer(method)) return {200, *own};
        pairs.emplace_back("p", kPassword);
        const auto reply = helper::http::shared_http_client().get(
            helper::http::append_form_query("http://127.0.0.1:" + std::to_string(port_) + path, pairs));
        if (!reply.ok()) return {502, ""};
        // Streams keep their own type: a download refuses a JSON one.
        return {static_cast<int>(reply.response->status), reply.response->body,
                reply.response->header("Content-Type").value_or("application/json")};
    }

    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, helper::http::FormPairs>> log_;
    std::function<std::optional<std::string>(const std::string&)> intercept_;
    LoopbackHttpServer adapter_{[this](const SeenRequest& r, LoopbackConnection& c) {
        const auto answer = forward(r);
        c.respond(answer.status, answer.body, {{"Content-Type", answer.content_type}});
    }};
};

}  // namespace tavrelo::test
