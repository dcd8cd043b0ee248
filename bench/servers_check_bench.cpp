// The reachability check of a profile's servers through the real command
// dispatch, against 20 Jellyfin-like servers of its own on 127.0.0.1:
// with all of them answering, its time against the check of one server
// alone (target ≤ 1.2× + 50 ms: the checks run side by side); with 5 of
// them stalling, its time against the 6 s limit of one check (target
// ≤ 6.5 s).
//
//   servers_check_bench

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/loopback_http_server.hpp"
#include "app/app_handle.hpp"
#include "commands/handler.hpp"
#include "commands/network/media_server_command.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "state.hpp"
#include "repository/schema/migrations.hpp"
#include "migrated_pool.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
using Clock = std::chrono::steady_clock;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

namespace {

// The app handle is built with an event sink, but the figures need only the command's answer, so
// events are dropped.
class NullSink : public tavrelo::EventSink {
public:
    void emit(std::string_view, const boost::json::value&) override {}
};

constexpr int kServers = 20;
// At most 5, since the stalling servers are picked at index i * 4 out of 20.
constexpr int kStalling = 5;

// The handler captures this, so a Server must not move once built; main holds each through a
// unique_ptr for that reason. stall is declared before http so that it exists before the handler
// can read it and outlives the HTTP server. It is atomic because main sets it while requests may
// be served elsewhere.
struct Server {
    std::atomic<bool> stall{false};
    LoopbackHttpServer http{[this](const SeenRequest& r, LoopbackConnection& c) {
        // Seven seconds outlast the 6 s limit of one check, so the client gives up first.
        if (stall) c.hold(std::chrono::seconds(7));
        if (r.target == "/System/Info")
            return c.respond(200, R"({"Id":"jf","Version":"10.9.1"})", {{"Content-Type", "application/json"}});
        c.respond(404, "");
    }};
};

// Takes a copy because nth_element reorders it. The sample must not be empty; 15 values give index
// 7, the true middle.
double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The verdict compares ours with limit_ms alone; the ratio is for reading. With a reference of 10
// ms the first limit is 1.2 * 10 + 50 = 62 ms, so a ratio of 6.2 would still be met.
bool report(const char* figure, double ours, double reference, double limit_ms, const char* rule) {
    const bool met = ours <= limit_ms;
    std::printf("%-34s %9.1f ms  reference %9.1f ms  ratio %.2f (target %s) %s\n", figure, ours, reference,
                ours / reference, rule, met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("servers_check_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    auto pool = tavrelo::bench::open_migrated_pool(dir / "tavrelo.db");
    std::vector<std::unique_ptr<Server>> servers;
    for (int i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<Server>());
        // Profile 1 is the one check_all asks for, and the token and user match those of the
        // single client below.
        pool->execute("INSERT INTO media_servers (profil_id, name, url, username, kind, token, user_id) "
                      "VALUES (1, ?, ?, 'ann', 'jellyfin', 'tok', 'u1')",
                      db::params("s" + std::to_string(i), servers.back()->http.base()));
    }

    tavrelo::helper::task::Runtime runtime{2, 2};
    tavrelo::helper::task::set_current_runtime(&runtime);
    tavrelo::AppHandle app(std::make_shared<NullSink>(), &runtime);
    tavrelo::state::AppState state;
    state.db = pool;
    app.manage(state);
    // Sends the command and blocks until its resolver has run, so the time covers dispatch, all
    // checks and the answer. The promise is shared because a promise cannot be copied, while a
    // lambda holding a shared pointer can, and it lives as long as the resolver does.
    auto check_all = [&] {
        auto promise = std::make_shared<std::promise<tavrelo::commands::Answer>>();
        auto answer = promise->get_future();
        tavrelo::commands::CommandCall c;
        c.name = "servers_check";
        c.args = boost::json::object{{"profilId", 1}};
        c.resolver = [promise](tavrelo::commands::Answer a) { promise->set_value(std::move(a)); };
        const auto start = Clock::now();
        tavrelo::commands::invoke_dispatch(app, std::move(c));
        const auto a = answer.get();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        int online = 0;
        // The answer is an array of pairs whose second element is the online flag, added as 0 or
        // 1. A failed command leaves 0, which the count checks below turn into a miss.
        if (a.ok)
            for (const auto& pair : a.value.as_array()) online += pair.as_array()[1].as_bool();
        return std::make_pair(ms, online);
    };
    // Server 0 is also the first to be stalled later, so the single check has to be measured
    // before that.
    const tavrelo::core::remote::RemoteClient one =
        tavrelo::core::remote::JellyfinClient{servers[0]->http.base(), "tok", "u1", false};
    auto check_one = [&] {
        const auto start = Clock::now();
        const auto outcome = tavrelo::commands::network::check_server_reachable(1, one);
        if (!outcome.online) std::fprintf(stderr, "the single server did not answer\n");
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };

    // One untimed round of each, so that first-use costs stay out of the samples.
    check_one();
    check_all();
    // Alternated run by run, so that both see the same load.
    std::vector<double> single, whole;
    int online = 0;
    for (int i = 0; i < 15; ++i) {
        single.push_back(check_one());
        const auto [ms, n] = check_all();
        whole.push_back(ms);
        // Keeps the count of the last round only.
        online = n;
    }
    const double reference = median(single);
    bool met = report("servers_check, 20 answering", median(whole), reference, 1.2 * reference + 50, "≤ 1.2× + 50 ms");
    if (online != kServers) {
        std::printf("only %d of %d servers answered online\n", online, kServers);
        met = false;
    }

    // Stalls servers 0, 4, 8, 12 and 16, spread through the list rather than bunched at its start.
    for (int i = 0; i < kStalling; ++i) servers[static_cast<std::size_t>(i * 4)]->stall = true;
    const auto [stalled_ms, stalled_online] = check_all();
    // report stands left of && so that its line is printed even after an earlier miss.
    met = report("servers_check, 5 of 20 stalling", stalled_ms, 6000, 6500, "≤ 6.5 s") && met;
    // Speed alone does not pass: exactly the 15 servers that answer must count as online.
    if (stalled_online != kServers - kStalling) {
        std::printf("%d servers answered online, %d expected\n", stalled_online, kServers - kStalling);
        met = false;
    }

    servers.clear();  // ends the held answers
    // The runtime stops before the pointer to it is cleared and the pool closed, since its tasks
    // may use both.
    runtime.shutdown();
    tavrelo::helper::task::set_current_runtime(nullptr);
    pool->close();
    fs::remove_all(dir);
    return met ? 0 : 1;
}
