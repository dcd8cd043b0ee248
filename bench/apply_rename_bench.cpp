// Applying 2,000 renames on a 100,000-track catalogue (bench/gen_catalogue.py
// --size large, copied to a temporary folder): apply_rename against
// rename(2) plus the five path UPDATEs per file run by hand (goal: at most
// 1.5 times).
//
//   apply_rename_bench CATALOGUE.db

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "best_of.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "service/library/move_service.hpp"
#include "repository/schema/migrations.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace task = tavrelo::helper::task;

// Our renames and the hand-written ones work on the same 2,000 files and the same database copy,
// one round after another. Every round moves each file on from the name the round before gave it,
// so the shared round counter must go up exactly once per round. The goal is only printed; a
// missed one does not change the exit status.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CATALOGUE.db\n", argv[0]);
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("apply_rename_bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "music");
    const fs::path copy = dir / "catalogue.db";
    fs::copy_file(argv[1], copy);
    auto pool = db::Pool::open(db::PoolOptions{.path = copy.string(), .create = false});
    tavrelo::repository::schema::create_startup_indexes(*pool);
    // 2,000 catalogue files get a real file of their own under their stored path's name.
    std::vector<std::string> paths;
    for (const auto& row : pool->fetch_all("SELECT path FROM library_files LIMIT 2000")) {
        const auto stored = row.get_text("path");
        const std::string real = (dir / "music" / std::to_string(paths.size())).string() + ".flac";
        // Both tables get the new path, because later updates find their rows by the exact stored
        // path.
        pool->execute("UPDATE library_files SET path = ? WHERE path = ?", db::params(real, stored));
        pool->execute("UPDATE library_cache SET path = ? WHERE path = ?", db::params(real, stored));
        // An empty file is enough: a rename needs the name to exist, not any content.
        std::ofstream{real};
        paths.push_back(real);
    }
    task::Runtime runtime(2, 2);
    task::set_current_runtime(&runtime);
    int round = 0;
    const auto moves_for = [&](int from, int to) {
        std::vector<std::pair<std::string, std::string>> moves;
        // Round 0 has no suffix: 7.flac becomes 7.flac.1 in the first round, then 7.flac.1 becomes
        // 7.flac.2. The number is added to the original path, so names do not gain a suffix per
        // round.
        for (const auto& p : paths)
            moves.emplace_back(p + (from ? "." + std::to_string(from) : ""), p + "." + std::to_string(to));
        return moves;
    };
    const double ours = tavrelo::bench::best_of(3, [&] {
        tavrelo::service::library::RenameBatch batch;
        batch.pattern = "{title}";
        batch.moves = moves_for(round, round + 1);
        ++round;
        (void)runtime.block_on(tavrelo::service::library::apply_rename_batch(pool, std::move(batch)));
    });
    const double reference = tavrelo::bench::best_of(3, [&] {
        auto conn = pool->acquire();
        for (const auto& [from, to] : moves_for(round, round + 1)) {
            std::rename(from.c_str(), to.c_str());
            // One transaction per file keeps its five updates together and makes each file pay for
            // its own commit.
            conn->transaction([&](db::Connection& c) {
                // Takes the text after the last slash: for a path ending in /music/7.flac.4 the
                // filename column gets 7.flac.4.
                const std::string name = to.substr(to.rfind('/') + 1);
                c.execute("UPDATE library_files SET path = ?, filename = ? WHERE path = ?", db::params(to, name, from));
                c.execute("UPDATE library_cache SET path = ? WHERE path = ?", db::params(to, from));
                c.execute("UPDATE recent_files SET path = ? WHERE path = ?", db::params(to, from));
                c.execute("UPDATE track_liked SET path = ? WHERE path = ?", db::params(to, from));
                c.execute("UPDATE queue_tracks SET path = ? WHERE path = ?", db::params(to, from));
            });
        }
        ++round;
    });
    std::printf("apply_rename 2,000 files: %.1f ms   rename(2) + 5 UPDATEs: %.1f ms   ratio %.2f (goal <= 1.5)\n", ours,
                reference, ours / reference);
    runtime.shutdown();
    // The runtime is a local, so the global pointer to it is cleared before it goes out of scope.
    task::set_current_runtime(nullptr);
    fs::remove_all(dir);
}
