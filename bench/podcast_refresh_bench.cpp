// The cost of storing a large podcast feed: a generated 5,000-item feed
// subscribed into a database of 100 podcasts × 500 episodes, then merged
// again with every item changed, against the same statements run by the
// sqlite3 shell in one transaction; and the readable paths of the 5,000
// episodes among the 50,000 already taken, against the equivalent UPDATE
// script. Goals: the merge at most 1.5 times the shell, the paths at most
// 1.5 times their script and under 1 s.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "best_of.hpp"
#include "core/podcast/feed.hpp"
#include "core/podcast/podcast_files.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/podcast_repository.hpp"
#include "repository/schema/migrations.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace pc = tavrelo::core::podcast;
using tavrelo::bench::best_of;

namespace {

// Sizes the generated feed alone. The labels printed at the end spell out 5,000 and 55,000 as
// text, so a new value here needs those edited too.
constexpr int kItems = 5'000;

// The guid depends on the index only, while title, description, summary and audio_url also carry
// the version. Two feeds of different versions therefore have the same keys and different
// contents, so merging the second one takes the update branch for every item.
pc::ParsedFeed generated_feed(int version) {
    pc::ParsedFeed feed;
    feed.title = "Grande émission";
    feed.description = "<p>Une émission générée</p>";
    for (int i = 0; i < kItems; ++i) {
        pc::ParsedEpisode e;
        e.guid = "guid-" + std::to_string(i);
        e.title = "Épisode " + std::to_string(i) + " version " + std::to_string(version);
        // For version 1 this is 3 + 400 + 1 + 4 = 408 bytes, so the rows carry real text and not
        // just keys.
        e.description = "<p>" + std::string(400, 'd') + std::to_string(version) + "</p>";
        e.summary = std::string(200, 's') + std::to_string(version);
        // One hour apart: item 0 is at 1,700,000,000 and item 1 at 1,700,003,600. The dates don't
        // depend on the version.
        e.published_at = std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000 + i * 3600}};
        e.duration = 1800 + i;
        e.audio_url = "https://cdn.example.com/e" + std::to_string(i) + ".mp3?v=" + std::to_string(version);
        e.audio_type = "audio/mpeg";
        e.audio_size = 30'000'000 + i;
        feed.episodes.push_back(std::move(e));
    }
    return feed;
}

// A missing value becomes the bare keyword NULL, while an empty string becomes '' and stays
// distinct from it. Plain strings convert to the optional at the call.
std::string sql_literal(const std::optional<std::string>& text) {
    if (!text) return "NULL";
    std::string out = "'";
    for (char c : *text) {
        // SQL escapes a quote by doubling it: it's comes out as 'it''s'.
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The merge's own statement with its values written out, for the shell.
std::string merge_script(std::int64_t podcast_id, const pc::ParsedFeed& feed) {
    // Without the explicit BEGIN the shell would commit each statement separately, and the
    // reference would mostly measure commits.
    std::string sql = "BEGIN;\nUPDATE podcasts SET title = " + sql_literal(feed.title) + ", description = " +
                      sql_literal(feed.description) + ", checked_at = CURRENT_TIMESTAMP WHERE id = " +
                      std::to_string(podcast_id) + ";\n";
    for (const auto& e : feed.episodes) {
        // Duration and audio_size are dereferenced unchecked, so the feed must set both, as
        // generated_feed does. On conflict, is_new is absent from the SET list and an existing row
        // keeps its own. A missing date or duration keeps the stored one. Stored chapters survive
        // only if the feed brings none and chapters_url is unchanged; SQLite evaluates the
        // right-hand sides against the old row, so assigning chapters_url last doesn't affect that
        // test.
        sql += "INSERT INTO podcast_episodes (podcast_id, guid, title, description, summary, published_at, duration, "
               "audio_url, audio_type, audio_size, image_url, season, episode, is_new, chapters_url, chapters) VALUES (" +
               std::to_string(podcast_id) + ", " + sql_literal(e.guid) + ", " + sql_literal(e.title) + ", " +
               sql_literal(e.description) + ", " + sql_literal(e.summary) + ", " + sql_literal(pc::format_sql_timestamp(e.published_at)) +
               ", " + std::to_string(*e.duration) + ", " + sql_literal(e.audio_url) + ", " + sql_literal(e.audio_type) + ", " +
               std::to_string(*e.audio_size) +
               ", NULL, NULL, NULL, 0, NULL, NULL) ON CONFLICT (podcast_id, guid) DO UPDATE SET title = excluded.title, "
               "description = excluded.description, summary = excluded.summary, published_at = "
               "COALESCE(excluded.published_at, podcast_episodes.published_at), duration = "
               "COALESCE(excluded.duration, podcast_episodes.duration), audio_url = excluded.audio_url, audio_type = "
               "excluded.audio_type, audio_size = excluded.audio_size, image_url = excluded.image_url, season = "
               "excluded.season, episode = excluded.episode, chapters = CASE WHEN excluded.chapters IS NOT NULL THEN "
               "excluded.chapters WHEN excluded.chapters_url IS NOT podcast_episodes.chapters_url THEN NULL ELSE "
               "podcast_episodes.chapters END, chapters_url = excluded.chapters_url;\n";
    }
    return sql + "COMMIT;\n";
}

// The time includes starting the process and parsing the script. Scripts must be repeatable: an
// upsert or an UPDATE by id can run again on the same database, a plain INSERT would fail on its
// key.
double run_shell(const fs::path& file, const fs::path& script) {
    const std::string command = "sqlite3 '" + file.string() + "' < '" + script.string() + "' > /dev/null";
    return best_of(3, [&] {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("sqlite3 failed");
    });
}

// The goal itself still passes: 30 ms against 20 ms is a ratio of 1.50 and meets 1.5. A miss is
// only printed and doesn't change the exit status.
void report(const char* what, double ours, double reference, double goal) {
    const double ratio = ours / reference;
    std::printf("%-34s %9.1f ms   sqlite3 shell %9.1f ms   ratio %.2f (goal <= %.1f)%s\n", what, ours, reference, ratio,
                goal, ratio <= goal ? "" : "  MISSED");
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("podcast_refresh_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "tavrelo.db";
    db::PoolOptions options;
    options.path = file.string();
    auto pool = db::Pool::open(options);
    if (auto failure = tavrelo::repository::schema::run_migrations(*pool, tavrelo::repository::schema::embedded_migrations()))
        throw std::runtime_error("migrations: " + tavrelo::repository::schema::describe(*failure));

    // 100 podcasts of 500 episodes, each with its readable path.
    {
        auto conn = pool->acquire();
        // All 50,000 episodes go into a single transaction, which spares a commit per row.
        conn->transaction([](db::Connection& tx) {
            for (int p = 1; p <= 100; ++p) {
                tx.execute("INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES (?, 1, ?, ?)",
                           db::params(p, "https://feeds.example.com/" + std::to_string(p), "Show " + std::to_string(p)));
                // The guids g0 to g499 repeat in every podcast; uniqueness is per (podcast_id,
                // guid), the pair the upsert conflicts on.
                for (int e = 0; e < 500; ++e)
                    tx.execute("INSERT INTO podcast_episodes (podcast_id, guid, title, audio_url, local_path) "
                               "VALUES (?, ?, ?, 'https://a/x.mp3', ?)",
                               db::params(p, "g" + std::to_string(e), "T",
                                          "/podcasts/Show " + std::to_string(p) + "/Episode " + std::to_string(e) + ".mp3"));
            }
        });
    }
    // The subscription: one transaction.
    std::int64_t id = 0;
    {
        auto conn = pool->acquire();
        const auto feed = generated_feed(0);
        // The new id leaves through the transaction's return value. These rows must exist before
        // the refresh, or its first run would time inserts instead of updates.
        id = conn->transaction([&](db::Connection& tx) {
            const auto new_id = tavrelo::repository::insert_podcast(tx, 1, "https://big.example.com/feed", feed,
                                                                    std::nullopt, std::nullopt);
            for (const auto& e : feed.episodes) tavrelo::repository::upsert_episodes(tx, new_id, e, false);
            return new_id;
        });
    }

    // The refresh with every item changed.
    int version = 1;
    // Larger than any real time, so the first run replaces it and the minimum of the three
    // remains.
    double merge = 1e300;
    for (int run = 0; run < 3; ++run) {
        // The three runs merge versions 1, 2 and 3, and the shell script later gets 4, so no run
        // starts on contents it has already stored. The feed is built before the clock starts.
        const auto feed = generated_feed(version++);
        auto conn = pool->acquire();
        const auto start = std::chrono::steady_clock::now();
        conn->transaction([&](db::Connection& tx) {
            tavrelo::repository::update_podcast_channel(tx, id, feed, std::nullopt, std::nullopt);
            for (const auto& e : feed.episodes) tavrelo::repository::upsert_episodes(tx, id, e, false);
        });
        merge = std::min(merge, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // Closed so that this process holds no connection to the file while the sqlite3 process writes
    // to it.
    pool->close();
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the shell reads it.
        std::ofstream(dir / "merge.sql") << merge_script(id, generated_feed(version++));
    }
    const double merge_shell = run_shell(file, dir / "merge.sql");

    // Readable paths for the 5,000 episodes among 50,000 taken.
    pool = db::Pool::open(options);
    double paths = 1e300;
    std::string update_script = "BEGIN;\n";
    for (int run = 0; run < 3; ++run) {
        auto conn = pool->acquire();
        // Outside the clock: clears what the previous run assigned, so each run has the same 5,000
        // paths to find.
        conn->execute("UPDATE podcast_episodes SET local_path = NULL WHERE podcast_id = ?", db::params(id));
        const auto start = std::chrono::steady_clock::now();
        tavrelo::repository::assign_episode_local_paths(*conn, id, tavrelo::core::podcast::episode_file_name);
        paths = std::min(paths, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    {
        // Reads back the paths left by the last run. The script only writes finished values by id,
        // so the reference contains no work for choosing names.
        auto conn = pool->acquire();
        for (const auto& row : conn->fetch_all("SELECT id, local_path FROM podcast_episodes WHERE podcast_id = ?",
                                               db::params(id)))
            update_script += "UPDATE podcast_episodes SET local_path = " + sql_literal(row.get_text("local_path")) +
                             " WHERE id = " + std::to_string(row.get_int("id")) + ";\n";
    }
    pool->close();
    update_script += "COMMIT;\n";
    std::ofstream(dir / "paths.sql") << update_script;
    const double paths_shell = run_shell(file, dir / "paths.sql");

    report("merge of 5,000 changed items", merge, merge_shell, 1.5);
    report("readable paths, 5,000 of 55,000", paths, paths_shell, 1.5);
    // An absolute limit beside the ratio, and a strict one: exactly 1000 ms prints NO.
    std::printf("readable paths under 1 s: %s (%.1f ms)\n", paths < 1000.0 ? "yes" : "NO", paths);
    fs::remove_all(dir);
    return 0;
}
