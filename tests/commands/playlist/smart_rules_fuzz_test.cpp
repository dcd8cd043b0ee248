// Random rule trees over a random catalogue on the real database: the
// compiled statements select exactly the tracks that an evaluator written
// apart in Python (smart_rules_oracle.py) selects, their count agrees, and
// the values (quotes, "%", "_", "\", SQL fragments) change nothing stored.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/library/browse_support.hpp"
#include "repository/smart_playlist/engine.hpp"
#include "repository/smart_playlist/rules.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
namespace smart = repository::smart_playlist;

// A Python script fills the database and writes the trees, one per line. The test runs each tree
// through the engine and writes one JSON array of track ids per line. The script then reads both
// files against the same database, so a result belongs to its tree by line position alone, and a
// skipped line would shift all those after it.
class SmartRulesFuzzTest : public BrowseTest {};

TEST_F(SmartRulesFuzzTest, RandomTreesSelectWhatTheIndependentEvaluatorSelects) {
    library(1);
    const char* seed_env = std::getenv("TAVRELO_FUZZ_SEED");
    // The seed is fixed unless the environment gives one, and the trace prints it, so a failing
    // run can be repeated.
    const std::string seed = seed_env != nullptr ? seed_env : "29";
    const std::string oracle = (source_dir() / "tests/commands/playlist/smart_rules_oracle.py").string();
    const std::string trees = (root.path() / "trees.jsonl").string();
    const std::string results = (root.path() / "results.jsonl").string();
    SCOPED_TRACE("TAVRELO_FUZZ_SEED=" + seed);
    const ProcessResult filled = run_process({"/usr/bin/python3", oracle, "fill", db_file.string(), seed, trees, "400"});
    ASSERT_EQ(filled.exit_code, 0) << filled.err;
    // Row counts and the names in the schema, taken after the fill; the same query at the end
    // shows whether a rule added or dropped anything.
    const std::string counts_before =
        cli("SELECT (SELECT count(*) FROM library_tracks), (SELECT count(*) FROM library_files), "
            "(SELECT count(*) FROM artists), (SELECT group_concat(name) FROM sqlite_master)");

    std::ifstream in(trees);
    std::ofstream out(results);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        SCOPED_TRACE("tree " + std::to_string(number) + ": " + line);
        const entity::SmartRules rules = smart::parse_smart_rules(line);
        const auto tracks = smart::run_smart_playlist_query(pool(), rules, 0, std::nullopt);
        json::array ids;
        for (const auto& t : tracks) ids.emplace_back(t.library_track_id);
        EXPECT_EQ(smart::count_smart_playlist_tracks(pool(), rules, std::nullopt),
                  static_cast<std::int64_t>(ids.size()));
        out << json::serialize(ids) << "\n";
    }
    // The stream has to be flushed and closed before the other process reads the file, or its last
    // lines could be missing.
    out.close();
    EXPECT_EQ(number, 400);

    const ProcessResult checked = run_process({"/usr/bin/python3", oracle, "check", db_file.string(), trees, results});
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_EQ(checked.out, "ok 400\n");
    EXPECT_EQ(cli("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(cli("SELECT (SELECT count(*) FROM library_tracks), (SELECT count(*) FROM library_files), "
                  "(SELECT count(*) FROM artists), (SELECT group_concat(name) FROM sqlite_master)"),
              counts_before);
}

}  // namespace
}  // namespace tavrelo::test
