#pragma once
// What the tests of media-server streaming share: an application folder
// and database of their own, a runtime and an application handle whose
// events are recorded, and a Jellyfin-like stream server on 127.0.0.1 that
// refuses what Jellyfin 12 refuses and serves each item's bytes, or fails as told (404, a stall after 100 KiB,
// an early close).

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/handler.hpp"
#include "entity/record/json_parse.hpp"
#include "state.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "support/loopback_http_server.hpp"
#include "support/media_server_peers.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"
#include "support/declared_answer.hpp"

namespace tavrelo::test {

class RecordedEvents : public EventSink {
public:
    void emit(std::string_view event, const boost::json::value& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(event) + ":" + boost::json::serialize(payload));
    }
    std::vector<std::string> taken() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// How the test server streams an item: whole, 404, 100 KiB then nothing,
// 100 KiB then a closed connection, or an HTML error page with status 200.
enum class StreamMode { whole, missing, stall, early_close, html_page };

class RemoteStreamFixture : public ::testing::Test {
protected:
    RemoteStreamFixture()
        : env_({{"XDG_DATA_HOME", (root.path() / "data").string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}),
          server(std::make_unique<LoopbackHttpServer>(
              [this](const SeenRequest& r, LoopbackConnection& c) { answer(r, c); })) {
        std::filesystem::create_directories(root.path() / "data");
        std::filesystem::copy_file(migrated_database_template(), root.path() / "db.sqlite");
        pool = open_test_pool(root.path() / "db.sqlite");
        pool->execute("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Serveurs')");
        state::AppState st;
        st.db = pool;
        app.manage(st);
        helper::task::set_current_runtime(&runtime);
        set_app_handle(&app);
    }
    ~RemoteStreamFixture() override {
        server.reset();  // ends held streams, so the downloads end too
        set_app_handle(nullptr);
        runtime.shutdown();
        helper::task::set_current_runtime(nullptr);
    }

    // One command through the real dispatch: "ok:" and the answer's JSON
    // text, or the error text.
    std::string call(std::string name, std::string_view args_json = "{}") {
        auto promise = std::make_shared<std::promise<commands::Answer>>();
        auto answer = promise->get_future();
        commands::CommandCall c;
        const std::string command = name;
        c.name = std::move(name);
        c.args = entity::record::parse_json_args(args_json);
        c.resolver = [promise](commands::Answer a) { promise->set_value(std::move(a)); };
        if (!commands::invoke_dispatch(app, std::move(c))) return "<not found>";
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "<no answer>";
        commands::Answer a = answer.get();
        return declared_answer_text(command, a);
    }

    std::filesystem::path data_dir() const { return root.path() / "data" / "io.tavrelo.desktop-player"; }
    std::filesystem::path cache_dir() const { return data_dir() / "servers-cache"; }
    std::filesystem::path offline_dir() const { return data_dir() / "servers-offline"; }

    // A media server row whose stream URLs reach `server` (Jellyfin kind
    // unless told).
    void add_server(std::int64_t id, const std::string& kind = "jellyfin", bool enabled = true,
                    std::optional<std::string> format = std::nullopt, std::optional<std::int64_t> kbps = std::nullopt) {
        using helper::database::Value;
        pool->execute(
            "INSERT INTO media_servers (id, profil_id, kind, name, url, username, enabled, token, user_id, "
            "transcode_format, transcode_bitrate) VALUES (?, 1, ?, 'n', ?, ?, ?, 'tok', 'u1', ?, ?)",
            {Value(id), Value(kind), Value(server->base()), Value("ann" + std::to_string(id)),
             Value(std::int64_t{enabled ? 1 : 0}),
             format ? Value(*format) : Value(nullptr), kbps ? Value(*kbps) : Value(nullptr)});
    }
    // A catalogue entry for `path`: its extension and duration.
    void add_track(const std::string& path, std::optional<std::string> extension,
                   std::optional<double> duration = std::nullopt, std::optional<std::int64_t> kbps = std::nullopt) {
        using helper::database::Value;
        pool->execute("INSERT INTO library_files (library_id, path, filename, extension) VALUES (1, ?, 'f', ?)",
                      {Value(path), extension ? Value(*extension) : Value(nullptr)});
        pool->execute("INSERT INTO library_cache (path, duration, bitrate) VALUES (?, ?, ?)",
                      {Value(path), duration ? Value(*duration) : Value(nullptr), kbps ? Value(*kbps) : Value(nullptr)});
    }

    void serve(const std::string& item, std::string body, StreamMode mode = StreamMode::whole) {
        std::lock_guard lock(mutex_);
        items_[item] = {std::move(body), mode};
    }
    // Requests made for `item`'s stream.
    int stream_requests(const std::string& item) const {
        int n = 0;
        for (const auto& r : server->requests())
            if (r.target.starts_with("/Audio/" + item + "/")) ++n;
        return n;
    }

    static std::string read_file(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // A WAV of `seconds` made by sox (about 176 KiB a second).
    std::string wav_bytes(double seconds) const {
        const auto file = root.path() / ("tone-" + std::to_string(seconds) + ".wav");
        const auto r = run_process({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file.string(), "synth",
                                    std::to_string(seconds), "sine", "440"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return read_file(file);
    }

    TempDir root;
    // Routes of a test's own, tried first (set before any request).
    std::function<bool(const SeenRequest&, LoopbackConnection&)> other_routes;

private:
    ScopedEnv env_;

    void answer(const SeenRequest& r, LoopbackConnection& c) {
        if (other_routes && other_routes(r, c)) return;
        if (jellyfin12_refuses(r)) {
            c.respond(401, "");
            return;
        }
        const std::string prefix = "/Audio/";
        // The stream asks for the login, which the program sends in its
        // Authorization header.
        if (const auto auth = r.headers.find("authorization");
            r.target.starts_with(prefix) &&
            (auth == r.headers.end() || auth->second.find("Token=\"tok\"") == std::string::npos)) {
            c.respond(401, "");
            return;
        }
        std::string item;
        if (r.target.starts_with(prefix)) item = r.target.substr(prefix.size(), r.target.find('/', prefix.size()) - prefix.size());
        std::pair<std::string, StreamMode> entry;
        {
            std::lock_guard lock(mutex_);
            auto it = items_.find(item);
            if (it == items_.end()) {
                c.respond(404, "not found");
                return;
            }
            entry = it->second;
        }
        const auto& [body, mode] = entry;
        if (mode == StreamMode::missing) {
            c.respond(404, "not found");
            return;
        }
        if (mode == StreamMode::html_page) {
            c.respond(200, "<!DOCTYPE html><html><body><h1>Erreur interne</h1></body></html>",
                      {{"Content-Type", "text/html; charset=utf-8"}});
            return;
        }
        if (mode == StreamMode::whole) {
            c.respond(200, body, {{"Content-Type", "audio/wav"}});
            return;
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        if (!c.write(head)) return;
        if (!c.write(std::string_view(body).substr(0, 100 * 1024))) return;
        if (mode == StreamMode::stall) c.hold(std::chrono::seconds(20));
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, StreamMode>> items_;

protected:
    std::shared_ptr<helper::database::Pool> pool;
    helper::task::Runtime runtime{2, 4};
    std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
    AppHandle app{events, &runtime};
    std::unique_ptr<LoopbackHttpServer> server;
};

}  // namespace tavrelo::test
