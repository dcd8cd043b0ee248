// `get_servers` for a profile with 50 media servers of two libraries each,
// the answer serialised as the shell sends it, against the sqlite3 program
// running the same statements (recorded from one call) as a script, in the
// same run. Target: at most 20 ms.
//
//   get_servers_bench

#include <unistd.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "commands/typed_args.hpp"
#include "commands/command.hpp"
#include "commands/network/media_server_command.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "migrated_pool.hpp"
#include "state.hpp"
#include "repository/schema/migrations.hpp"
#include "statement_script.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
using Clock = std::chrono::steady_clock;

constexpr int kServers = 50;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("get_servers_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "tavrelo.db";
    tavrelo::state::AppState state;
    {
        auto pool = tavrelo::bench::open_migrated_pool(file);
        tavrelo::repository::schema::create_startup_indexes(*pool);
        auto conn = pool->acquire();
        conn->transaction([&](db::Connection& c) {
            for (int s = 1; s <= kServers; ++s) {
                // Names in mixed case, so the NOCASE order has work to do.
                const std::string name = (s % 2 ? "serveur " : "Serveur ") + std::to_string(kServers + 1 - s);
                c.execute("INSERT INTO media_servers (id, profil_id, kind, name, url, username, token, salt) "
                          "VALUES (?, 1, 'subsonic', ?, ?, 'ann', 'tvp1:c2VhbGVk', 'tvp1:c2FsdA')",
                          db::params(s, name, "http://192.168.1." + std::to_string(s) + ":4533"));
                for (int f = 0; f < 2; ++f)
                    c.execute("INSERT INTO library (profil_id, name, server_id, remote_folder_id) VALUES (1, ?, ?, ?)",
                              db::params("Music " + std::to_string(s) + "-" + std::to_string(f), s,
                                         "f" + std::to_string(f)));
            }
        });
    }
    db::PoolOptions options;
    options.path = file.string();
    options.max_connections = 1;  // one connection: the recorder sees every statement
    state.db = db::Pool::open(options);

    tavrelo::helper::task::Runtime runtime{2, 2};
    const boost::json::value args = boost::json::object{{"profilId", 1}};
    const tavrelo::commands::CommandArgs command_args("get_servers", args, false);
    const auto call = [&] {
        tavrelo::commands::CommandContext ctx{command_args, &state, nullptr};
        return boost::json::serialize(runtime.block_on(tavrelo::commands::typed<tavrelo::commands::network::ProfilIdArgs, tavrelo::commands::network::get_servers>(ctx)));
    };

    // The statements of one call, for sqlite3 (run 20 times in one process,
    // the process start counted once, as a warm connection has none).
    std::optional<tavrelo::bench::StatementScript> recorder;
    {
        auto conn = state.db->acquire();
        recorder.emplace(*conn);
    }
    const std::string answer = call();
    const std::string one_call = recorder->script();
    recorder.reset();
    {
        std::ofstream out(dir / "reference.sql");
        for (int i = 0; i < 20; ++i) out << one_call;
    }

    double ours = 1e300;
    for (int run = 0; run < 20; ++run) {
        const auto start = Clock::now();
        const std::string text = call();
        ours = std::min(ours, ms_since(start));
        if (text != answer) return 1;
    }
    const auto start = Clock::now();
    const int status =
        std::system(("sqlite3 -batch '" + file.string() + "' < '" + (dir / "reference.sql").string() + "' > /dev/null")
                        .c_str());
    const double reference = ms_since(start) / 20.0;
    fs::remove_all(dir);
    const std::size_t listed = static_cast<std::size_t>(std::count(answer.begin(), answer.end(), '{'));
    if (status != 0 || listed < static_cast<std::size_t>(3 * kServers)) {
        std::fprintf(stderr, "run failed: sqlite3 status %d, answer %s\n", status, answer.substr(0, 200).c_str());
        return 1;
    }
    std::printf("get_servers with %d servers of 2 libraries (%zu bytes): best of 20 %.2f ms (target <= 20 ms)%s; "
                "the same statements in sqlite3 %.2f ms a call, ratio %.2f\n",
                kServers, answer.size(), ours, ours <= 20.0 ? "" : "  MISSED", reference, ours / reference);
    return 0;
}
