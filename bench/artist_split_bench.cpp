// Artist credits and album consolidation against their references, measured
// in the same run:
//   1. resolve_track_artists over generated credits (20% non-ASCII) with
//      generated split rules, against ICU full lower-casing of the same
//      credits alone (target: 1,000,000 credits a second, at most 3x ICU);
//   2. the start-up consolidation of a generated catalogue (ALBUMS albums,
//      40% legacy in duplicate pairs, 4 tracks each) against a generated
//      sqlite3 script doing the same writes on a copy (target: at most 2x),
//      then the same start with nothing legacy left (target: under 20 ms);
//   3. relinking 20,000 tracks of a split name against a sqlite3 script of
//      the same writes (target: at most 2x);
//   4. build_folder_preview over 200,000 rows (target: under 100 ms).
//
//   artist_split_bench [CREDITS] [ALBUMS]     (default 1000000 50000)

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "helper/database/sqlite.hpp"
#include "helper/string/artist_credit.hpp"
#include "helper/string/unicode.hpp"
#include "service/album_merge_service.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/folder_preview.hpp"
#include "repository/schema/migrations.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace str = tavrelo::helper::string;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Times two passes over the same credits: resolve_track_artists with the rules, then lower-casing
// alone. All credits and rules are generated before the first clock reading, so building them is
// in neither figure. The fixed seed gives the engine the same sequence in each run.
void bench_credits(std::size_t count) {
    std::mt19937 random(7);
    const char* ascii[] = {"Simon", "Garfunkel", "Earth", "Wind", "Fire", "Hall", "Oates", "Nina", "Miles", "Davis"};
    const char* accented[] = {"Élodie", "Ünal", "Søren", "Zoë", "Björk", "İlhan", "Ørjan", "Łucja"};
    // There are rules for duos 0 to 9,999, while the credits below draw numbers up to 11,999, so
    // about one duo credit in six, such as Duo 11500 & Partner, has no rule of its own.
    str::SplitRules rules;
    for (int i = 0; i < 10'000; ++i)
        rules[str::rule_name_key(fmt::format("Duo {} & Partner", i))] = {fmt::format("Duo {}", i), "Partner"};
    std::vector<std::string> credits;
    credits.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const bool foreign = random() % 5 == 0;
        std::string a = foreign ? accented[random() % 8] : ascii[random() % 10];
        // The four shapes are equally likely. The first ignores the drawn name and the third
        // always ends in an accented one, so about 35 credits in 100 hold non-ASCII text: 25 from
        // the third shape and 10 from the foreign fifth of the second and fourth.
        switch (random() % 4) {
            case 0: credits.push_back(fmt::format("Duo {} & Partner", random() % 12'000)); break;
            case 1: credits.push_back(a + " feat. " + ascii[random() % 10]); break;
            case 2: credits.push_back(a + " " + ascii[random() % 10] + "; " + accented[random() % 8]); break;
            default: credits.push_back(a + " " + ascii[random() % 10]); break;
        }
    }
    const std::vector<std::string> no_tags;
    std::size_t names = 0;
    auto start = Clock::now();
    for (const auto& credit : credits) names += str::resolve_track_artists(credit, no_tags, rules).size();
    const double ours = seconds_since(start);
    std::size_t bytes = 0;
    std::string lowered;
    start = Clock::now();
    for (const auto& credit : credits) {
        str::to_lower_full_into(credit, lowered);
        bytes += lowered.size();
    }
    const double icu = seconds_since(start);
    std::printf("resolve_track_artists: %zu credits in %.3f s = %.0f credits/s (target 1000000/s), %zu names\n",
                count, ours, count / ours, names);
    std::printf("ICU lower-casing alone: %.3f s (%zu bytes); ratio %.2f (target at most 3)\n", icu, bytes,
                ours / icu);
}

// Builds the database both sides of the consolidation start from. Everything follows from row
// numbers: album i is b{i}, holding tracks 4i to 4i+3, and below the legacy count albums 2k and
// 2k+1 are a pair. The reference script counts on this numbering, so a change here needs the same
// change there. A failed migration throws, and main turns that into exit status 1.
fs::path make_catalogue(const fs::path& dir, std::size_t albums) {
    const fs::path file = dir / "catalogue.db";
    db::PoolOptions options;
    options.path = file.string();
    auto pool = db::Pool::open(options);
    if (auto failure = tavrelo::repository::schema::run_migrations(*pool, tavrelo::repository::schema::embedded_migrations()))
        throw std::runtime_error("migrations: " + tavrelo::repository::schema::describe(*failure));
    tavrelo::repository::schema::create_startup_indexes(*pool);
    // 40% of the albums, rounded down to an even number so that each legacy album has its partner:
    // 50,000 gives 20,000, and 8 gives 16 / 5 = 3, then 3 / 2 * 2 = 2. reference_script and the
    // printed summary repeat the formula and have to agree with it.
    const std::size_t legacy = albums * 2 / 5 / 2 * 2;
    auto conn = pool->acquire();
    conn->transaction([&](db::Connection& c) {
        c.execute("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Bench')");
        c.execute_script(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
            "INSERT INTO artists (id, name, name_normalized, sort_name) SELECT 'a' || i, 'Artist ' || i, "
            "'artist ' || i, 'Artist ' || i FROM n");
        // The bare ? is parameter 1, the album count, and ?2 is the legacy count. Albums b6 and b7
        // both get the title t3 and no folder, but different artists, a6 and a7. An album past the
        // legacy count, say b30000, gets a title and folder of its own, x30000 and /m/x30000.
        c.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
            "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) "
            "SELECT 'b' || i, 1, 'a' || (i % 1000), "
            "CASE WHEN i < ?2 THEN 't' || (i / 2) ELSE 'x' || i END, "
            "CASE WHEN i < ?2 THEN 't' || (i / 2) ELSE 'x' || i END, "
            "CASE WHEN i < ?2 THEN NULL ELSE '/m/x' || i END FROM n",
            db::params(static_cast<std::int64_t>(albums), static_cast<std::int64_t>(legacy)));
        // Track i belongs to album i / 4 and, in the legacy part, to pair i / 8. Tracks 24 to 31
        // therefore cover b6 and b7 and share folder /m/t3 and album artist Band 3. The second
        // CASE has no ELSE, so the other tracks have a null album artist.
        c.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? * 4 - 1) "
            "INSERT INTO library_cache (path, album_artist) SELECT "
            "CASE WHEN i / 4 < ?2 THEN '/m/t' || (i / 8) ELSE '/m/x' || (i / 4) END || '/' || i || '.flac', "
            "CASE WHEN i / 4 < ?2 THEN 'Band ' || ((i / 8) % 100) END FROM n",
            db::params(static_cast<std::int64_t>(albums), static_cast<std::int64_t>(legacy)));
        // Relies on library_cache ids running from 1 in insertion order, hence id - 1 to get back
        // to i: cache row 30 is track tr29 of album b7, with file f30.
        c.execute_script(
            "INSERT INTO library_files (id, library_id, path, filename, cache_id) "
            "SELECT 'f' || id, 1, path, 'x.flac', id FROM library_cache;"
            "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
            "title_normalized, duration) SELECT 'tr' || (id - 1), 1, 'f' || id, id, 'a' || (((id - 1) / 4) % 1000), "
            "'b' || ((id - 1) / 4), 't', 't', 200.0 FROM library_cache");
    });
    return file;
}

// The writes the consolidation makes, as one sqlite3 script.
std::string reference_script(std::size_t albums) {
    const std::size_t legacy = albums * 2 / 5 / 2 * 2;
    std::string s = "PRAGMA foreign_keys = ON; BEGIN;\n";
    // The catalogue names album artists by pair number modulo 100, so 100 bands cover all pairs.
    // They are inserted first since the album updates below point at them.
    for (int b = 0; b < 100; ++b)
        s += fmt::format("INSERT OR IGNORE INTO artists (id, name, name_normalized, sort_name) VALUES ('band{0}', "
                         "'Band {0}', 'band {0}', 'Band {0}');\n"
                         "INSERT OR IGNORE INTO library_artists (library_id, artist_id) VALUES (1, 'band{0}');\n",
                         b);
    // Pair k keeps the even album: k = 103 keeps b206, drops b207, and gives the kept one artist
    // band3 and folder /m/t103.
    for (std::size_t k = 0; k < legacy / 2; ++k) {
        const std::string kept = fmt::format("b{}", 2 * k), dup = fmt::format("b{}", 2 * k + 1);
        // The tracks move to the kept album before the duplicate is deleted; otherwise the delete
        // would come while they still pointed at it. The totals come after the move and so see all
        // eight tracks, 1,600 seconds at 200 each.
        s += fmt::format(
            "UPDATE library_tracks SET library_album_id = '{0}' WHERE library_album_id = '{1}';\n"
            "INSERT OR IGNORE INTO library_album_artists (library_id, library_album_id, artist_id, role) "
            "SELECT library_id, '{0}', artist_id, role FROM library_album_artists WHERE library_album_id = '{1}';\n"
            "UPDATE OR IGNORE library_pins SET library_album_id = '{0}' WHERE library_album_id = '{1}';\n"
            "DELETE FROM library_albums WHERE id = '{1}';\n"
            "UPDATE library_albums SET artist_id = 'band{2}' WHERE id = '{0}';\n"
            "UPDATE library_albums SET total_tracks = (SELECT COUNT(*) FROM library_tracks WHERE library_album_id "
            "= '{0}'), total_duration = (SELECT COALESCE(SUM(duration), 0) FROM library_tracks WHERE "
            "library_album_id = '{0}') WHERE id = '{0}';\n"
            "UPDATE library_albums SET album_dir = '/m/t{3}' WHERE id = '{0}';\n",
            kept, dup, k % 100, k);
    }
    // These counts cover the whole library, so they run once after the last pair. COALESCE gives 0
    // to an artist with nothing left to count.
    s += "UPDATE library_artists SET total_albums = COALESCE((SELECT c.n FROM (SELECT library_id, artist_id, "
         "COUNT(*) AS n FROM library_albums GROUP BY library_id, artist_id) c WHERE c.library_id = "
         "library_artists.library_id AND c.artist_id = library_artists.artist_id), 0) WHERE library_id = 1;\n"
         "UPDATE library_artists SET total_tracks = COALESCE((SELECT c.n FROM (SELECT library_id, artist_id, "
         "COUNT(*) AS n FROM library_tracks WHERE artist_id IS NOT NULL GROUP BY library_id, artist_id) c WHERE "
         "c.library_id = library_artists.library_id AND c.artist_id = library_artists.artist_id), 0) WHERE "
         "library_id = 1;\n"
         "UPDATE library SET total_albums = (SELECT COUNT(*) FROM library_albums b WHERE b.library_id = "
         "library.id) WHERE id = 1;\nCOMMIT;\n";
    return s;
}

void bench_consolidation(std::size_t albums) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("tavrelo-split-bench-{}", ::getpid());
    fs::create_directories(dir);
    const fs::path ours_file = make_catalogue(dir, albums);
    const fs::path ref_file = dir / "reference.db";
    fs::copy_file(ours_file, ref_file);
    {
        // The temporary stream closes at the end of this statement, so the script is written out
        // before sqlite3 reads it.
        std::ofstream(dir / "reference.sql") << reference_script(albums);
    }

    db::PoolOptions options;
    options.path = ours_file.string();
    auto pool = db::Pool::open(options);
    auto start = Clock::now();
    tavrelo::service::merge_duplicate_albums(*pool);
    const double ours = seconds_since(start);
    start = Clock::now();
    tavrelo::service::merge_duplicate_albums(*pool);
    const double idle = seconds_since(start);
    const auto left = pool->fetch_one("SELECT COUNT(*) AS n FROM library_albums").get_int("n");
    pool->close();

    // This clock also covers starting the shell and sqlite3, opening the file and parsing the
    // script, while the clock on our side starts with the pool already open.
    start = Clock::now();
    const std::string command = fmt::format("sqlite3 '{}' < '{}' > /dev/null", ref_file.string(),
                                            (dir / "reference.sql").string());
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sqlite3 failed");
    const double reference = seconds_since(start);

    std::printf("consolidation of %zu albums (%zu legacy): %.3f s, %lld albums left\n", albums,
                albums * 2 / 5 / 2 * 2, ours, static_cast<long long>(left));
    std::printf("sqlite3 script of the same writes: %.3f s; ratio %.2f (target at most 2)\n", reference,
                ours / reference);
    std::printf("start with nothing legacy: %.2f ms (target under 20 ms)\n", idle * 1e3);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is a high-water mark in KiB on Linux and never goes down, so it includes
    // make_catalogue. The sqlite3 child is not in it, as RUSAGE_SELF covers this process only.
    std::printf("peak RSS of the process so far (generation included): %.1f MB (target 150 MB)\n",
                usage.ru_maxrss / 1024.0);
    fs::remove_all(dir);
}

// Each of the 20,000 tracks starts with a single link to the artist sg, which the split rule turns
// into two names. The database is made in an inner scope so that its connection and pool handles
// are released before the file is copied.
void bench_relink() {
    constexpr int kTracks = 20'000;
    const fs::path dir = fs::temp_directory_path() / fmt::format("tavrelo-relink-bench-{}", ::getpid());
    fs::create_directories(dir);
    const fs::path ours_file = dir / "ours.db";
    {
        db::PoolOptions options;
        options.path = ours_file.string();
        auto pool = db::Pool::open(options);
        if (auto failure = tavrelo::repository::schema::run_migrations(*pool, tavrelo::repository::schema::embedded_migrations()))
            throw std::runtime_error("migrations: " + tavrelo::repository::schema::describe(*failure));
        tavrelo::repository::schema::create_startup_indexes(*pool);
        auto conn = pool->acquire();
        conn->transaction([&](db::Connection& c) {
            c.execute_script(
                "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Bench');"
                "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('sg', 'Simon & Garfunkel', "
                "'simon garfunkel', 'Simon & Garfunkel');"
                "INSERT INTO library_artists (library_id, artist_id) VALUES (1, 'sg');");
            c.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
                      "INSERT INTO library_cache (path, artist) SELECT '/m/' || i || '.flac', "
                      "'Simon & Garfunkel' FROM n",
                      db::params(kTracks));
            c.execute_script(
                "INSERT INTO library_files (id, library_id, path, filename, cache_id) SELECT 'f' || id, 1, path, "
                "'x', id FROM library_cache;"
                "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, title, title_normalized) "
                "SELECT 't' || id, 1, 'f' || id, id, 'sg', 't', 't' FROM library_cache;"
                "INSERT INTO library_track_artists (library_id, library_track_id, artist_id) SELECT 1, id, 'sg' "
                "FROM library_tracks;");
        });
    }
    const fs::path ref_file = dir / "reference.db";
    fs::copy_file(ours_file, ref_file);
    std::string script =
        "PRAGMA foreign_keys = ON; BEGIN;\n"
        "INSERT OR IGNORE INTO artists (id, name, name_normalized, sort_name) VALUES "
        "('ps', 'Paul Simon', 'paul simon', 'Paul Simon'), ('ag', 'Art Garfunkel', 'art garfunkel', "
        "'Art Garfunkel');\n"
        "INSERT OR IGNORE INTO library_artists (library_id, artist_id) VALUES (1, 'ps'), (1, 'ag');\n";
    // Starts at 1 because track ids are t plus the library_cache id. The SELECTs change nothing
    // and their output is thrown away; they add the cost of artist lookups per track to the
    // reference.
    for (int i = 1; i <= kTracks; ++i)
        script += fmt::format(
            "DELETE FROM library_track_artists WHERE library_track_id = 't{0}';\n"
            "SELECT id FROM artists WHERE name_normalized = 'paul simon';\n"
            "SELECT id FROM library_artists WHERE library_id = 1 AND artist_id = 'ps';\n"
            "INSERT INTO library_track_artists (library_id, library_track_id, artist_id) VALUES (1, 't{0}', 'ps');\n"
            "SELECT id FROM artists WHERE name_normalized = 'art garfunkel';\n"
            "SELECT id FROM library_artists WHERE library_id = 1 AND artist_id = 'ag';\n"
            "INSERT INTO library_track_artists (library_id, library_track_id, artist_id) VALUES (1, 't{0}', 'ag');\n"
            "UPDATE library_tracks SET artist_id = 'ps' WHERE id = 't{0}';\n",
            i);
    // Counts tracks by their main artist, not by their links, so ps ends with 20,000 while ag and
    // sg end with 0.
    script += "UPDATE library_artists SET total_tracks = COALESCE((SELECT c.n FROM (SELECT library_id, artist_id, "
              "COUNT(*) AS n FROM library_tracks WHERE artist_id IS NOT NULL GROUP BY library_id, artist_id) c "
              "WHERE c.library_id = library_artists.library_id AND c.artist_id = library_artists.artist_id), 0) "
              "WHERE library_id = 1;\nCOMMIT;\n";
    std::ofstream(dir / "reference.sql") << script;

    db::PoolOptions options;
    options.path = ours_file.string();
    auto pool = db::Pool::open(options);
    // The rules are not passed to relink_artist_tracks, so they have to be set before it is
    // called. The key is the lower-cased artist name.
    tavrelo::service::library::replace_split_rules({{"simon & garfunkel", {"Paul Simon", "Art Garfunkel"}}});
    auto start = Clock::now();
    tavrelo::service::library::relink_artist_tracks(*pool, {"Simon & Garfunkel"});
    const double ours = seconds_since(start);
    // Two links per track make 40,000 when every track was relinked.
    const auto links = pool->fetch_one("SELECT COUNT(*) AS n FROM library_track_artists").get_int("n");
    pool->close();
    start = Clock::now();
    const std::string command = fmt::format("sqlite3 '{}' < '{}' > /dev/null", ref_file.string(),
                                            (dir / "reference.sql").string());
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sqlite3 failed");
    const double reference = seconds_since(start);
    std::printf("relinking %d tracks: %.3f s (%lld links); sqlite3 script of the same writes: %.3f s; ratio %.2f "
                "(target at most 2)\n",
                kTracks, ours, static_cast<long long>(links), reference, ours / reference);
    fs::remove_all(dir);
}

// Row i is track i % 10 of album i / 10 in artist folder i / 400, which makes 500 artist folders
// with 40 albums each. Row 4321 is /music/Artist 0010/Album 000432/01 Track.flac, 16 bit at 44100.
// Depth and rate follow i % 3 and i % 2, so every album mixes formats.
void bench_folder_preview() {
    std::vector<tavrelo::entity::AlbumFormatRow> rows;
    rows.reserve(200'000);
    for (int i = 0; i < 200'000; ++i) {
        const int folder = i / 400, album = i / 10;
        rows.push_back({fmt::format("/music/Artist {:04}/Album {:06}/{:02} Track.flac", folder, album, i % 10),
                        fmt::format("album-{}", album), fmt::format("/covers/{}.jpg", album), "FLAC",
                        i % 3 == 0 ? 24 : 16, i % 2 == 0 ? 96000 : 44100});
    }
    const auto start = Clock::now();
    // The length of the root, 7, includes the trailing slash, so what follows it in each path
    // starts at the artist folder.
    const auto previews = tavrelo::service::library::build_folder_preview(rows, std::string("/music/").size());
    const double took = seconds_since(start);
    std::printf("build_folder_preview: 200000 rows into %zu folders in %.2f ms (target under 100 ms)\n",
                previews.size(), took * 1e3);
}

}  // namespace

// The exit status tells only whether the benchmarks ran: a missed target is printed, not returned.
// An argument that is not a number is read by strtoul as 0, not as the default.
int main(int argc, char** argv) {
    const std::size_t credits = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'000'000;
    const std::size_t albums = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50'000;
    try {
        // The consolidation first, so that the peak memory it reports is not
        // the credits' generated texts.
        bench_consolidation(albums);
        bench_credits(credits);
        bench_relink();
        bench_folder_preview();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "artist_split_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
