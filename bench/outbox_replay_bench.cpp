// Replaying a full outbox against its reference, in the same run: 10,000
// kept plays of one Subsonic server on 127.0.0.1. Ours is the replay of the
// synchronisation pass (each row rebuilt, sent and deleted); the reference
// is curl sending the same 10,000 requests one after another. Target: at
// most 1.2x the reference's time.
//
//   outbox_replay_bench [ROWS]     (default 10000)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/support/loopback_http_server.hpp"
#include "core/media_server/feedback.hpp"
#include "core/media_server/outbox.hpp"
#include "core/subsonic/client.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/http/http_client.hpp"
#include "repository/schema/migrations.hpp"
#include "service/server/remote_feedback.hpp"
#include "migrated_pool.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace ms = tavrelo::core::media_server;
using Clock = std::chrono::steady_clock;

void fill_outbox(db::Pool& pool, int rows) {
    auto conn = pool.acquire();
    conn->transaction([&](db::Connection& c) {
        for (int i = 0; i < rows; ++i)
            c.execute("INSERT INTO server_outbox (server_id, action, song_id, value) VALUES (3, 'scrobble', ?, ?)",
                      db::params("song-" + std::to_string(i % 500), 1'700'000'000'000 + i));
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const fs::path dir = fs::temp_directory_path() / ("outbox_replay_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    tavrelo::test::LoopbackHttpServer server([](const tavrelo::test::SeenRequest&, tavrelo::test::LoopbackConnection& c) {
        c.respond(200, R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})",
                  {{"Content-Type", "application/json"}});
    });
    server.keep_requests(false);

    auto pool = tavrelo::bench::open_migrated_pool(dir / "tavrelo.db");
    pool->execute("INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key) "
                  "VALUES (3, 1, 'subsonic', 'Bench', ?, 'ann', 'k3y')",
                  db::params(server.base()));
    const tavrelo::core::remote::SubsonicClient subsonic{server.base(), tavrelo::core::remote::SubsonicApiKeyAuth{"k3y"}};
    const tavrelo::core::remote::RemoteClient client = subsonic;
    const auto http = tavrelo::helper::http::shared_http_client();

    // Warm-up: the HTTP client's first handle and the statements.
    fill_outbox(*pool, 10);
    ms::replay_server_outbox(http, tavrelo::service::server::stored_feedback_catalogue(*pool),
                                 tavrelo::service::server::stored_outbox(*pool, 3), client);

    // The reference's requests: the same URLs as the rows below, written
    // before any clock starts.
    fill_outbox(*pool, rows);
    const fs::path config = dir / "curl.conf";
    {
        std::ofstream out(config);
        const auto kept = pool->fetch_all("SELECT action, song_id, value FROM server_outbox ORDER BY id");
        for (const auto& row : kept) {
            const auto action = ms::parse_outbox_action(row.get_text("action"), row.get_opt_int("value"));
            const auto [method, pairs] = ms::build_server_feedback_call(*action, row.get_text("song_id"));
            out << "url = \"" << tavrelo::core::subsonic::subsonic_request_url(subsonic, method, pairs) << "\"\n"
                << "output = /dev/null\n";
        }
    }

    // Best of three runs each, taken in turns, so that a busy moment of the
    // machine weighs on both sides alike.
    double ours = 1e300, reference = 1e300;
    std::size_t sent = 0;
    bool emptied = true;
    int status = 0;
    for (int run = 0; run < 3; ++run) {
        if (run > 0) fill_outbox(*pool, rows);
        auto start = Clock::now();
        sent = ms::replay_server_outbox(http, tavrelo::service::server::stored_feedback_catalogue(*pool),
                                 tavrelo::service::server::stored_outbox(*pool, 3), client);
        ours = std::min(ours, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        emptied = emptied && pool->fetch_one("SELECT COUNT(*) AS n FROM server_outbox").get_int("n") == 0;

        start = Clock::now();
        status |= std::system(("curl -s --config '" + config.string() + "'").c_str());
        reference = std::min(reference, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }

    fs::remove_all(dir);
    if (status != 0 || !emptied || sent != static_cast<std::size_t>(rows)) {
        std::fprintf(stderr, "run failed: curl status %d, sent %zu of %d, outbox emptied %d\n", status, sent, rows,
                     emptied);
        return 1;
    }
    const double ratio = ours / reference;
    std::printf("outbox replay of %d plays: %.0f ms, curl one after another %.0f ms, ratio %.2f (target <= 1.20)%s\n",
                rows, ours, reference, ratio, ratio <= 1.2 ? "" : "  MISSED");
    return 0;
}
