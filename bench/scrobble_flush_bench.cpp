// Emptying a backlog of listens against its reference, in the same run:
// 10,000 queued listens per service on one profile, fake ListenBrainz and
// Last.fm services on 127.0.0.1. Ours is one pass (flush_scrobble_queue);
// the reference, scrobble_flush_reference.py, sends the same requests with
// curl and deletes the rows with the sqlite3 program. Targets: at most 1.5x
// the reference's time, and flat memory: the pass holds one batch at a time,
// so its peak resident size grows by no more than a few megabytes.
//
//   scrobble_flush_bench [LISTENS]     (default 10000 per service)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/support/fake_scrobblers.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/credentials/credential_protection.hpp"
#include "repository/scrobble/scrobble_repository.hpp"
#include "service/scrobble/scrobble_service.hpp"
#include "repository/schema/migrations.hpp"
#include "migrated_pool.hpp"
#include "source_tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace repo = tavrelo::repository;

// Both sides use these values: main() saves them in the settings and the account for our pass, and
// hands the same ones to the reference script on its command line.
constexpr const char* kAppKey = "00112233445566778899aabbccddeeff";
constexpr const char* kAppSecret = "ffeeddccbbaa99887766554433221100";
constexpr const char* kSessionKey = "sk-bench";

using Clock = std::chrono::steady_clock;

// Declared ahead of its body because the template below calls it with arguments that don't depend
// on F, so the name must be known here.
void fill_queue(db::Pool& pool, int listens);

// The shortest of three runs of `fn`, each after a fresh backlog (not timed).
template <class F>
double best_of_three(db::Pool& pool, int listens, F fn) {
    // Larger than any real time, so the first run always replaces it.
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        // This only adds rows. Whatever a run of `fn` leaves in the queue is still there for the
        // next one, so `fn` has to empty it for the three runs to have equal work.
        fill_queue(pool, listens);
        const auto start = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// The kernel's high-water mark for this process, in KiB on Linux. It never falls, so a difference
// between two readings shows only growth beyond everything used before.
long peak_rss_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void fill_queue(db::Pool& pool, int listens) {
    auto conn = pool.acquire();
    // One transaction for all 2 x `listens` rows, which spares a commit per insert.
    conn->transaction([&](db::Connection& c) {
        // Both services get the same listens, one second apart. Album and duration are sometimes
        // null: i = 0 has neither, i = 1 has an album and 200,001 ms, i = 2 an album only, i = 3 a
        // duration only.
        for (const char* service : {"listenbrainz", "lastfm"})
            for (int i = 0; i < listens; ++i)
                c.execute("INSERT INTO scrobble_queue (profil_id, service, listened_at, artist, title, album, "
                          "duration_ms) VALUES (1, ?, ?, ?, ?, ?, ?)",
                          db::params(service, 1'600'000'000 + i, "Artist " + std::to_string(i % 97),
                                     "Title & more " + std::to_string(i), i % 3 ? std::optional<std::string>("Album")
                                                                                : std::nullopt,
                                     i % 2 ? std::optional<std::int64_t>(200'000 + i) : std::nullopt));
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int listens = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const fs::path dir = fs::temp_directory_path() / ("scrobble_flush_bench." + std::to_string(::getpid()));
    // The data folder is moved here and the session bus pointed at a path that doesn't exist,
    // before the pool is opened, so that the run stays apart from the user's own data and bus.
    fs::create_directories(dir);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);

    tavrelo::test::FakeListenbrainz lb;
    tavrelo::test::FakeLastfm lastfm;
    lb.users = {{"lb-bench", "bench"}};
    // The fake services live in this process, so requests they kept would count towards the
    // resident size measured below.
    lb.keep_requests(false);
    lastfm.keep_requests(false);

    const std::string database = (dir / "tavrelo.db").string();
    auto pool = tavrelo::bench::open_migrated_pool(database);
    // The first pair spells out its type because the compiler deduces the list's type from it; the
    // bare braces after it then convert.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"listenbrainz_api_url", lb.api_url()},
                                     {"lastfm_api_url", lastfm.api_url()},
                                     {"lastfm_api_key", kAppKey},
                                     {"lastfm_api_secret", kAppSecret}})
        pool->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", db::params(key, value));
    repo::save_scrobble_account(*pool, 1, repo::kListenbrainz, "lb-bench", "bench", std::nullopt);
    repo::save_scrobble_account(*pool, 1, repo::kLastfm, kSessionKey, "bench", std::nullopt);

    // Warm-up: the credential key, the HTTP client's first handle, the statements.
    fill_queue(*pool, 10);
    // This also lifts the memory peak to its warmed-up level before the first reading.
    tavrelo::service::scrobble::flush_scrobble_queue(*pool, 1);

    // `accepted` keeps the last run's count, while `rss_growth_kb` keeps the largest growth of the
    // three.
    std::int64_t accepted = 0;
    long rss_growth_kb = 0;
    const double ours = best_of_three(*pool, listens, [&] {
        const long before = peak_rss_kb();
        accepted = tavrelo::service::scrobble::flush_scrobble_queue(*pool, 1);
        rss_growth_kb = std::max(rss_growth_kb, peak_rss_kb() - before);
    });
    // Checked once, after the third run.
    const bool ours_emptied = pool->fetch_one("SELECT COUNT(*) AS n FROM scrobble_queue").get_int("n") == 0;

    const fs::path script = tavrelo::bench::source_tree() / "bench" / "scrobble_flush_reference.py";
    // The script runs as a child process: its start-up is part of the reference time, but its
    // memory stays out of RUSAGE_SELF.
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + database + "' 1 '" +
                                lb.api_url() + "' lb-bench '" + lastfm.api_url() + "' " + kSessionKey + " " + kAppKey +
                                " " + kAppSecret;
    // One failed run of the three is enough to clear this for good.
    bool reference_ok = true;
    const double reference = best_of_three(*pool, listens, [&] {
        if (std::system(command.c_str()) != 0) reference_ok = false;
    });
    const bool reference_emptied = pool->fetch_one("SELECT COUNT(*) AS n FROM scrobble_queue").get_int("n") == 0;

    const double ratio = ours / reference;
    std::printf("scrobble_flush: %d listens per service, %lld accepted, queue emptied: ours %s, reference %s\n",
                listens, static_cast<long long>(accepted), ours_emptied ? "yes" : "no",
                reference_emptied && reference_ok ? "yes" : "no");
    std::printf("  time to empty the queue: ours %.1f ms, reference (curl + sqlite3) %.1f ms, ratio %.2f "
                "(target <= 1.5)\n",
                ours, reference, ratio);
    std::printf("  peak resident growth during a pass: %.1f MB (target: flat, <= 16 MB)\n", rss_growth_kb / 1024.0);
    pool->close();
    // With an error code, a failed clean-up doesn't throw and so can't change the result.
    std::error_code ec;
    fs::remove_all(dir, ec);
    // The growth is in KiB, so the limit is 16,384. `accepted` is only printed and doesn't count
    // here.
    const bool met = ours_emptied && reference_emptied && reference_ok && ratio <= 1.5 && rss_growth_kb <= 16 * 1024;
    std::printf("  %s\n", met ? "targets met" : "TARGET MISSED");
    // A missed target gives exit status 1, so a calling script can notice it.
    return met ? 0 : 1;
}
