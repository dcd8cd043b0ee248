// Planning a rename of 10,000 empty files in 400 album folders against a
// 100,000-row catalogue (bench/gen_catalogue.py --size large), in rename
// and in restructure mode: the planner, the apply's checks of each move and
// the known-path query, against one stat() per target and one hand-written
// query over the same targets, plus one lstat() and one query of the
// libraries holding it per source (goal: at most 3 times, under 1 s, at
// most 30 MiB above the start).
//
//   rename_plan_bench CATALOGUE.db

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "best_of.hpp"
#include "core/tag_pattern/pattern.hpp"
#include "core/tag_pattern/planner.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/library/library_files_repository.hpp"
#include "service/library/move_service.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace tp = tavrelo::core::tag_pattern;

namespace {

long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::unordered_set<std::string> reference_query(db::Pool& pool, const std::vector<std::string>& paths) {
    std::unordered_set<std::string> known;
    auto conn = pool.acquire();
    for (std::size_t start = 0; start < paths.size(); start += 500) {
        const std::size_t n = std::min<std::size_t>(500, paths.size() - start);
        std::string marks;
        std::vector<db::Value> binds;
        for (std::size_t i = 0; i < n; ++i) {
            marks += i ? ",?" : "?";
            binds.emplace_back(paths[start + i]);
        }
        for (const auto& row : conn->fetch_all("SELECT path FROM library_cache WHERE path IN (" + marks + ")", binds))
            known.insert(row.get_text("path"));
    }
    return known;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CATALOGUE.db\n", argv[0]);
        return 2;
    }
    auto pool = db::Pool::open(db::PoolOptions{.path = argv[1], .create = false});
    const fs::path dir = fs::temp_directory_path() / ("rename_plan_bench-" + std::to_string(::getpid()));
    std::vector<tp::PlanInput> inputs;
    for (int album = 0; album < 400; ++album) {
        const fs::path folder = dir / "src" / ("Album " + std::to_string(album));
        fs::create_directories(folder);
        for (int track = 1; track <= 25; ++track) {
            tp::PlanInput in;
            in.path = (folder / ("track" + std::to_string(track) + ".flac")).string();
            std::ofstream{in.path};
            in.values = {"Artist " + std::to_string(album % 37), "", "Album " + std::to_string(album),
                         "Title " + std::to_string(track), "2001", "Rock", std::to_string(track), "1", "", "flac"};
            inputs.push_back(std::move(in));
        }
    }
    const long rss_before = max_rss_kib();
    const auto pattern = tp::parse_pattern("{albumartist|artist}/{album}/[{disc}-]{track:02} - {title}.{ext}");
    const std::string root = (dir / "dest").string();
    for (const bool restructure : {false, true}) {
        std::vector<std::string> targets;
        const double ours = tavrelo::bench::best_of(3, [&] {
            const auto planned = tp::plan_renames(inputs, pattern, root, restructure, true);
            targets.clear();
            for (const auto& m : planned) targets.push_back(m.target);
            // The apply's own checks, which the preview runs on every move
            // it would count ready.
            std::vector<std::pair<std::string, std::string>> moves;
            for (const auto& m : planned) moves.emplace_back(m.source, m.target);
            for (const auto& move : moves) (void)tavrelo::service::library::refuse_move(move, restructure);
            (void)tavrelo::service::library::refuse_outside_libraries(*pool, std::nullopt, moves);
            auto conn = pool->acquire();
            (void)tavrelo::repository::library::find_known_paths(*conn, targets);
        });
        const double reference = tavrelo::bench::best_of(3, [&] {
            std::size_t present = 0;
            for (const auto& t : targets) {
                struct stat info {};
                present += ::stat(t.c_str(), &info) == 0;
            }
            (void)reference_query(*pool, targets);
            // The sources as the apply's checks see them: an lstat and the
            // libraries holding each, one query a file.
            auto conn = pool->acquire();
            for (const auto& in : inputs) {
                struct stat info {};
                present += ::lstat(in.path.c_str(), &info) == 0;
                for (const auto& row : conn->fetch_all("SELECT library_id FROM library_files WHERE path = ?",
                                                       {db::Value{in.path}}))
                    present += row.get_int("library_id") > 0;
            }
            (void)present;
        });
        std::printf("preview_rename %-11s 10,000 files: %7.1f ms   stat + query: %7.1f ms   ratio %.2f (goal <= 3, < 1000 ms)\n",
                    restructure ? "restructure" : "rename", ours, reference, ours / reference);
    }
    std::printf("memory above the start: %.1f MiB (goal <= 30)\n", (max_rss_kib() - rss_before) / 1024.0);
    fs::remove_all(dir);
}
