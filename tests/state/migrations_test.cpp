// The migration runner, the upgrades from every earlier version with the
// rows they must keep or rewrite, the safety copy and the start-up indexes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "state/database_support.hpp"
#include "repository/library/kept_list_repository.hpp"
#include "repository/schema/migrations.hpp"
#include "state.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;

// The version a fully migrated database ends at. The first test checks it against the last
// embedded migration, so the expectations built from it follow when a migration is added.
constexpr std::int64_t kLatest = repository::schema::LATEST_MIGRATION_VERSION;

// Keeps file names without their folder and does not enter sub-folders. Directory order is
// unspecified; the set removes it, so a test can compare the whole folder with a literal set and
// notice an extra file as well as a missing one.
std::set<std::string> folder_entries(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// Schema text of every object, for comparing two databases.
std::string schema_dump(const TestDatabase& db) {
    // The sql column is the text of the CREATE statement, so two schemas that mean the same but
    // are worded differently count as different. Sorting by type and name takes the order of
    // creation out of the comparison.
    return db.cli("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
}

// ---------------------------------------------------------------------------
// The runner

TEST(MigrationRunner, RecordsEveryMigrationWithItsFileDigest) {
    // ASSERT, because back() on an empty list would be undefined. The count is written out: a new
    // migration changes it here and also the number of later migrations expected in
    // SafetyCopy.ReplacesEarlierCopiesBeforeMigrating.
    ASSERT_EQ(repository::schema::embedded_migrations().size(), 55u);
    EXPECT_EQ(repository::schema::embedded_migrations().back().version, kLatest);

    // Made before migrate(), since the watch notes the size of the log now and since() reads from
    // that point on.
    LogWatch log;
    TestDatabase db;
    db.migrate();
    EXPECT_NE(log.since().find("[INFO] ✅ Migrations terminées avec succès !\n"), std::string::npos) << log.since();

    // What the files on disk say, digested by an independent program.
    std::string expected;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(source_dir() / "migrations")) files.push_back(e.path());
    // Directory order is unspecified, while the query below orders by version. Sorting the paths
    // as text gives the same order as long as the version prefixes have the same number of digits.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::string stem = file.stem().string();
        // The version is what stands before the first underscore, the description what stands
        // after it. A stem 202609240001_album_identite_dossier gives version 202609240001 and,
        // once the other underscores are spaces, "album identite dossier", the row checked by name
        // further down.
        std::string description = stem.substr(stem.find('_') + 1);
        std::replace(description.begin(), description.end(), '_', ' ');
        // sha384sum prints the digest, then the file name. SHA-384 has 48 bytes, so the first 96
        // characters are the digest in hexadecimal; 48 is also the checksum length expected in the
        // row.
        auto digest = run_process({"sha384sum", file.string()}).out.substr(0, 96);
        // SQLite's hex() writes capital letters and sha384sum small ones.
        std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
        // One line per file in the form cli() prints: version, description, success, checksum
        // length, checksum, and a last 1 that stands for both the execution time and the
        // installation time being filled in. Those two vary from run to run, so only their
        // presence is compared.
        expected += stem.substr(0, stem.find('_')) + "|" + description + "|1|48|" + digest + "|1\n";
    }
    EXPECT_EQ(db.cli("SELECT version, description, success, length(checksum), hex(checksum), "
                     "execution_time >= 0 AND installed_on IS NOT NULL FROM _sqlx_migrations ORDER BY version"),
              expected);
    EXPECT_EQ(db.cli("SELECT description FROM _sqlx_migrations WHERE version = 202609240001"),
              "album identite dossier\n");

    // A second start applies nothing and keeps the rows as they are.
    auto rows = db.cli("SELECT * FROM _sqlx_migrations");
    // The rows are read with their installation and execution times, so a second run that deleted
    // and rewrote them would show up even if versions and checksums came out the same.
    auto schema = schema_dump(db);
    db.migrate();
    EXPECT_EQ(db.cli("SELECT * FROM _sqlx_migrations"), rows);
    EXPECT_EQ(schema_dump(db), schema);
}

TEST(MigrationRunner, StopsAfterTheRequestedVersion) {
    TestDatabase db;
    // The limit is inclusive: 202610210006 itself is among the 17 applied. kSeeds writes to
    // media_servers from that version on and to server_outbox only from 202610220001, which is why
    // the first table must exist here and the second must not.
    db.migrate(202610210006);
    EXPECT_EQ(db.cli("SELECT COUNT(*), MAX(version) FROM _sqlx_migrations"), "17|202610210006\n");
    EXPECT_EQ(db.cli("SELECT name FROM sqlite_master WHERE name IN ('media_servers', 'server_outbox')"),
              "media_servers\n");
}

// One way to spoil the table of applied migrations, with the refusal it must cause. For a
// RunnerError the expected text is only a part of the real message; the other kinds are compared
// through describe().
struct FailureCase {
    const char* what;
    const char* tamper;  // run on an up-to-date database
    repository::schema::MigrationFailure expected;
};

// The first three cases spoil two rows at once, so they also fix which one is reported: the lowest
// version. In the third, the statement names 202610220001 before 202610210001, yet the second is
// expected. The fourth leaves a table with nothing but a version column, so that reading the
// success column fails.
const FailureCase kFailures[] = {
    {"a version from a newer build",
     "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
     "VALUES (202612010001, 'future', TRUE, zeroblob(48), 0), (202612010002, 'future', TRUE, zeroblob(48), 0)",
     repository::schema::AppliedVersionMissing{202612010001}},
    {"an applied migration that changed",
     "UPDATE _sqlx_migrations SET checksum = zeroblob(48) WHERE version IN (202608220001, 202610220001)",
     repository::schema::AppliedMigrationModified{202608220001}},
    {"a migration recorded as failed",
     "UPDATE _sqlx_migrations SET success = FALSE WHERE version IN (202610220001, 202610210001)",
     repository::schema::RecordedAsFailed{202610210001}},
    {"a table of applied migrations that cannot be read",
     "DROP TABLE _sqlx_migrations; CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY)",
     repository::schema::RunnerError{"no such column: success"}},
};

TEST(MigrationRunner, RefusesADatabaseItCannotTrust) {
    for (const auto& c : kFailures) {
        SCOPED_TRACE(c.what);
        // A new database for each case, since the damage done by one would otherwise still be
        // there for the next.
        TestDatabase db;
        db.migrate();
        db.exec(c.tamper);
        // Taken after the tampering, because the last case changes the schema itself by replacing
        // a table.
        auto before = schema_dump(db);

        // Nothing is pending from this build's point of view: no copy.
        repository::schema::backup_before_migrating(db.pool(), state::database_file_from_url(db.url()));
        // A copy is named after the version the database has reached, as the safety copy tests
        // show, so one made here would carry kLatest, where migrate() left it.
        EXPECT_EQ(folder_entries(db.folder()).count("tavrelo.db.avant-" + std::to_string(kLatest) + ".bak"), 0u);

        // Called directly and not through db.migrate(), which would turn the failure wanted here
        // into a failed test.
        auto failure = repository::schema::run_migrations(db.pool(), repository::schema::embedded_migrations());
        ASSERT_TRUE(failure);
        // Both variants must hold the same alternative before the comparison goes on: the std::get
        // on c.expected below would throw if it held another one than the failure found.
        ASSERT_EQ(failure->index(), c.expected.index()) << repository::schema::describe(*failure);
        if (auto* e = std::get_if<repository::schema::RunnerError>(&*failure)) {
            // Only a part is searched for, so that text around SQLite's own message does not
            // matter.
            EXPECT_NE(e->error.find(std::get<repository::schema::RunnerError>(c.expected).error), std::string::npos) << e->error;
        } else {
            EXPECT_EQ(repository::schema::describe(*failure), repository::schema::describe(c.expected));
        }
        // A refused run must leave the schema as it found it, with no later migration applied on
        // top of the doubtful state.
        EXPECT_EQ(schema_dump(db), before);
    }
}

TEST(MigrationRunner, AFailingStatementRollsItsMigrationBack) {
    const std::string digest(96, '0');
    // The second migration has two statements that succeed before the one that fails. Without them
    // there would be nothing to roll back, and the test could not tell a rollback from a script
    // that stopped at once.
    const repository::schema::EmbeddedMigration list[] = {
        {1, "first", "CREATE TABLE a (x); INSERT INTO a VALUES (1);", digest},
        {2, "second", "CREATE TABLE b (x); INSERT INTO a VALUES (2); INSERT INTO missing VALUES (1);", digest},
        {3, "third", "CREATE TABLE c (x);", digest},
    };
    TestDatabase db;
    // The list is passed to the runner directly, as db.migrate() knows only the compiled-in
    // migrations. The file is new, so the runner starts with nothing recorded.
    auto failure = repository::schema::run_migrations(db.pool(), list);
    ASSERT_TRUE(failure);
    auto* failed = std::get_if<repository::schema::ExecutionFailed>(&*failure);
    // The pointer is null when the failure is of another kind, so the test has to end here before
    // it is read.
    ASSERT_TRUE(failed) << repository::schema::describe(*failure);
    EXPECT_EQ(failed->version, 2);
    EXPECT_NE(failed->error.find("no such table: missing"), std::string::npos) << failed->error;
    EXPECT_NE(repository::schema::describe(*failure).find("2"), std::string::npos);

    // The first stays applied; nothing of the second remains; the third never ran.
    EXPECT_EQ(db.cli("SELECT group_concat(version) FROM _sqlx_migrations"), "1\n");
    // Table b was created by the second migration before its failure, so its absence shows that
    // schema changes are undone too, not just inserted rows. In table a, the value 2 must be
    // missing for the same reason.
    EXPECT_EQ(db.cli("SELECT group_concat(name) FROM sqlite_master WHERE name IN ('a', 'b', 'c')"), "a\n");
    EXPECT_EQ(db.cli("SELECT group_concat(x) FROM a"), "1\n");
}

// ---------------------------------------------------------------------------
// Upgrades from every earlier version

// Rows written into a database stopped at some version: each entry is written
// when its table and columns exist at that version ([since, until)).
struct Seed {
    // Inclusive: a database stopped exactly at this version already has the tables and columns
    // that the statement needs. 0 suits every version.
    std::int64_t since;
    // Exclusive, with 0 for no upper limit. The queries of kInvariants leave it at 0, and
    // invariants_at() does not look at it.
    std::int64_t until;
    const char* sql;
};

// The entries run in this order with foreign keys on, so rows come after those they refer to:
// server_outbox and offline_tracks use media server 4, written before them. The two recent_files
// entries meet at 202610230003, where the columns change. Before it, library_id carries the
// library_cache id 100; from it on, profil_id and library_cache_id are filled. Exactly one of them
// runs for a given version, and both write row 80 with the same path, time and position, so one
// query serves both.
const Seed kSeeds[] = {
    {0, 0, R"sql(
INSERT INTO profil (id, name) VALUES (2, 'Alice');
INSERT INTO queue_state (profil_id, current_index) VALUES (2, 1);
INSERT INTO settings (key, value) VALUES ('theme', 'sombre');
INSERT INTO library (id, profil_id, name, position) VALUES (10, 2, 'Musique', 0);
INSERT INTO library_dirs (id, library_id, path, name) VALUES ('d1', 10, '/m', 'm');
INSERT INTO library_cache (id, path, audio_format, bits_per_sample)
    VALUES (100, '/m/a.flac', 'FLAC', 16), (101, '/m/b.flac', 'FLAC', 24);
INSERT INTO library_files (id, library_id, library_dir_id, cache_id, path, filename, modified_at)
    VALUES ('f1', 10, 'd1', 100, '/m/a.flac', 'a.flac', '2026-01-01 10:00:00'),
           ('f2', 10, 'd1', 101, '/m/b.flac', 'b.flac', '2026-01-02 10:00:00');
INSERT INTO artists (id, name, name_normalized, sort_name)
    VALUES ('ar1', 'Nina', 'nina', 'nina'), ('ar2', 'Otto', 'otto', 'otto');
INSERT INTO library_artists (id, library_id, artist_id) VALUES ('la1', 10, 'ar1'), ('la2', 10, 'ar2');
INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized)
    VALUES ('al1', 10, 'ar1', 'Album', 'album'), ('al2', 10, 'ar2', 'Autre', 'autre');
INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title,
                            title_normalized, rating, play_count)
    VALUES ('t1', 10, 'f1', 100, 'ar1', 'al1', 'Un', 'un', 4, 3),
           ('t2', 10, 'f2', 101, 'ar2', 'al2', 'Deux', 'deux', NULL, 0);
INSERT INTO library_track_artists (id, library_id, library_track_id, artist_id)
    VALUES ('lta1', 10, 't1', 'ar1'), ('lta2', 10, 't2', 'ar2'), ('lta3', 10, 't2', 'ar1');
INSERT INTO library_album_artists (id, library_id, library_album_id, artist_id, role)
    VALUES ('laa1', 10, 'al1', 'ar1', 'primary'), ('laa2', 10, 'al1', 'ar2', 'featured');
INSERT INTO playlists (id, profil_id, library_id, name) VALUES (50, 2, 10, 'Soir');
INSERT INTO playlist_items (id, playlist_id, library_track_id, sort_index)
    VALUES (500, 50, 't1', 0), (501, 50, 't2', 1);
INSERT INTO queue_tracks (queue_id, profil_id, position, path, title) VALUES ('q1', 2, 0, '/m/a.flac', 'Un');
INSERT INTO track_liked (id, profil_id, library_cache_id, path) VALUES (70, 2, 100, '/m/a.flac');
)sql"},
    {0, 202610230003,
     "INSERT INTO recent_files (id, library_id, path, last_played_at, last_position, play_count) "
     "VALUES (80, 100, '/m/a.flac', '2026-02-01 10:00:00', 12.5, 4)"},
    {202610230003, 0,
     "INSERT INTO recent_files (id, profil_id, library_cache_id, path, last_played_at, last_position, play_count) "
     "VALUES (80, 2, 100, '/m/a.flac', '2026-02-01 10:00:00', 12.5, 4)"},
    {202605010001, 0,
     "INSERT INTO lyrics (track_id, plain, source, fetched_at) VALUES ('t1', 'la la', 'manual', 1), "
     "('t2', NULL, 'none', 2)"},
    {202608170001, 0,
     "INSERT INTO batch_journal (id, library_id, kind) VALUES ('b1', 10, 'rename');"
     "INSERT INTO batch_journal_items (id, batch_id, before_path, after_path) VALUES (1, 'b1', '/m/x', '/m/y')"},
    {202609300001, 0,
     "INSERT INTO library_pins (id, library_id, library_album_id) VALUES (1, 10, 'al1');"
     "INSERT INTO library_pins (id, library_id, artist_id) VALUES (2, 10, 'ar2')"},
    {202610210001, 0,
     "INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES (1, 2, 'http://127.0.0.1/f', 'Pod');"
     "INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url) VALUES (1, 1, 'g', 'E', 'http://x')"},
    {202610210004, 0,
     "INSERT INTO radio_stations (id, profil_id, name, stream_url) VALUES (1, 2, 'R', 'http://127.0.0.1/s')"},
    {202610210005, 0,
     "INSERT INTO radio_recent (id, profil_id, name, stream_url) VALUES (1, 2, 'R', 'http://127.0.0.1/s')"},
    {202610210006, 0,
     "INSERT INTO media_servers (id, profil_id, name, url, username) VALUES (4, 2, 'S', 'http://127.0.0.1', 'u')"},
    {202610220001, 0, "INSERT INTO server_outbox (id, server_id, action, song_id) VALUES (1, 4, 'star', 's1')"},
    {202610220003, 0, "INSERT INTO offline_tracks (path, server_id) VALUES ('remote://4/s1', 4)"},
    {202610220004, 0,
     "INSERT INTO radio_titles (id, profil_id, station, stream_url, title) VALUES (1, 2, 'R', 'http://x', 'T')"},
    {202610260002, 0,
     "INSERT INTO scrobble_accounts (profil_id, service, token, user_name) VALUES (2, 'listenbrainz', 't', 'u');"
     "INSERT INTO scrobble_queue (id, profil_id, service, listened_at, artist, title) "
     "VALUES (1, 2, 'listenbrainz', 1, 'A', 'T')"},
    {202611020001, 0,
     "INSERT INTO artist_check_runs (id) VALUES (1);"
     "INSERT INTO artist_split_rules (name_key, name, decision, source, run_id) "
     "VALUES ('a & b', 'A & B', 'split', 'user', 1)"},
};

// Read before and after the upgrade; the answers must not change. Entries
// with a later `since` are read only when their table exists.
const Seed kInvariants[] = {
    {0, 0,
     "SELECT id, library_id, file_id, cache_id, artist_id, library_album_id, title, CAST(rating AS REAL), "
     "play_count FROM library_tracks ORDER BY id"},
    {0, 0, "SELECT id, playlist_id, library_track_id, sort_index FROM playlist_items ORDER BY id"},
    {0, 0, "SELECT id, library_id, library_track_id, artist_id FROM library_track_artists ORDER BY id"},
    {0, 0, "SELECT id, library_id, library_album_id, artist_id, role FROM library_album_artists ORDER BY id"},
    {0, 0, "SELECT id, total_tracks, total_albums, total_artists FROM library ORDER BY id"},
    {0, 0, "SELECT id, total_tracks, total_albums FROM library_artists ORDER BY id"},
    {0, 0, "SELECT id, artist_id, title, total_tracks FROM library_albums ORDER BY id"},
    {0, 0, "SELECT id, path, modified_at FROM library_files ORDER BY id"},
    {0, 0, "SELECT id, path, audio_format FROM library_cache ORDER BY id"},
    {0, 0, "SELECT id, path, last_played_at, last_position, play_count FROM recent_files ORDER BY id"},
    {0, 0, "SELECT id, profil_id, library_cache_id, path FROM track_liked ORDER BY id"},
    {0, 0, "SELECT queue_id, profil_id, path FROM queue_tracks ORDER BY queue_id"},
    {0, 0, "SELECT * FROM queue_state ORDER BY profil_id"},
    {0, 0, "SELECT key, value FROM settings ORDER BY key"},
    {202605010001, 0, "SELECT track_id, plain, source, fetched_at FROM lyrics ORDER BY track_id"},
    {202609300001, 0, "SELECT id, library_id, library_album_id, artist_id FROM library_pins ORDER BY id"},
};

// `version` is where the database was stopped, also when this is called after the upgrade. Both
// calls then send the same queries, and none that needs a table the older schema lacked. The
// queries name columns that old and new schema share, and the rating is cast to REAL because a
// migration changes its type: an integer 4 and a real 4.0 both print as 4.0.
std::string invariants_at(const TestDatabase& db, std::int64_t version) {
    std::string sql;
    // The '--' line after each query marks where its answer ends, so a row lost from one table
    // cannot be made up for by a row in the next.
    for (const auto& q : kInvariants)
        if (q.since <= version) sql += std::string(q.sql) + "; SELECT '--';";
    return db.cli(sql);
}

// Every table that exists at `version` keeps its number of rows.
std::string row_counts_at(const TestDatabase& db, const std::string& tables) {
    // `tables` is cli() output with one name per line. A line "library" becomes SELECT 'library',
    // COUNT(*) FROM "library"; so the name appears beside its count and a difference can be traced
    // to its table. A table gone after the upgrade gives an error text instead of a count, which
    // also makes the comparison fail.
    std::string sql;
    std::istringstream in(tables);
    for (std::string table; std::getline(in, table);)
        if (!table.empty()) sql += "SELECT '" + table + "', COUNT(*) FROM \"" + table + "\";";
    return db.cli(sql);
}

const std::string& fresh_schema() {
    // Built at the first call and shared by the parameterised cases that run in this process,
    // which saves them a full migration each. Only the text outlives the lambda; the database is
    // closed and dropped there.
    static const std::string dump = [] {
        TestDatabase db;
        db.migrate();
        return schema_dump(db);
    }();
    return dump;
}

// The parameter is the version at which the database is stopped and filled before it is brought up
// to date.
class UpgradeFrom : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(UpgradeFrom, ReachesTheSameSchemaAndKeepsEveryRow) {
    const std::int64_t version = GetParam();
    TestDatabase db;
    // The order matters: stop at the old version, write the rows it can hold, note names, counts
    // and answers, then upgrade and ask again. Anything noted after the upgrade would only compare
    // the new state with itself.
    db.migrate(version);
    // For version 202610230002 this picks the older recent_files entry and skips the newer one;
    // for 202610230003 it is the other way round, because the upper limit is excluded.
    for (const auto& seed : kSeeds)
        if (seed.since <= version && (seed.until == 0 || version < seed.until)) db.exec(seed.sql);

    // A table that a later migration replaces (its rows moved into another,
    // which a rewrite case checks) is left out, with its full-text shadows.
    const std::string tables = db.cli(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN ('sqlite_sequence', '_sqlx_migrations') "
        "AND name NOT GLOB 'search_composer_text*' ORDER BY name");
    // The names are read before the upgrade and reused after it. Tables that later migrations add
    // are therefore not counted, and they may hold rows without failing the test.
    const std::string counts = row_counts_at(db, tables);
    const std::string before = invariants_at(db, version);
    // A query that fails would give the same error text before and after, and the comparison below
    // would pass without having read anything.
    ASSERT_EQ(before.find("ERR:"), std::string::npos) << before;

    db.migrate();

    // Independent of where the upgrade began, the resulting CREATE texts must equal those of a
    // database migrated in one go.
    EXPECT_EQ(schema_dump(db), fresh_schema());
    EXPECT_EQ(row_counts_at(db, tables), counts);
    EXPECT_EQ(invariants_at(db, version), before);
    // integrity_check prints a single "ok" when it finds nothing, and foreign_key_check prints one
    // row for each broken reference and nothing otherwise. "ok" alone thus covers both.
    EXPECT_EQ(db.cli("PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");
    EXPECT_EQ(db.cli("SELECT MAX(version) FROM _sqlx_migrations"), std::to_string(kLatest) + "\n");
}

// The last version is left out because nothing would remain to be applied from there. With 55
// migrations this gives 54 starting points. pop_back() needs a list that is not empty.
std::vector<std::int64_t> earlier_versions() {
    auto versions = migration_versions();
    versions.pop_back();
    return versions;
}

// The version becomes the last part of the test's name, so that a single starting point can be
// selected with a filter. GoogleTest accepts only letters, digits and underscores there and wants
// the names unique, which plain version numbers satisfy.
INSTANTIATE_TEST_SUITE_P(EveryEarlierVersion, UpgradeFrom, ::testing::ValuesIn(earlier_versions()),
                         [](const auto& info) { return std::to_string(info.param); });

// ---------------------------------------------------------------------------
// Migrations that rewrite rows

struct RewriteCase {
    // Shown with a failure through SCOPED_TRACE, as the cases share one test.
    const char* what;
    std::int64_t stop_after;  // the database is at this version when seeded
    // Written for the schema at stop_after, so it uses the column names of that time. In the
    // history case, recent_files.library_id is 200, the id of a library_cache row and not of
    // library 9; the upgrade has to move it to library_cache_id.
    const char* seed;
    // May change rows before it reads them, to test what stays in force after the upgrade. The
    // history case inserts a row and expects id 4: id 3 was deleted before the upgrade and must
    // not come back. The queue case renames track t2 and expects entry q2 to follow.
    const char* query;
    const char* expected;
};

const RewriteCase kRewrites[] = {
    {"the first library by position, then id, becomes the default", 202605010001,
     "INSERT INTO profil (id, name) VALUES (2, 'B'), (3, 'C');"
     "INSERT INTO library (id, profil_id, name, position) VALUES (1, 2, 'x', 3), (2, 2, 'y', 1), (3, 1, 'z', 0), "
     "(4, 1, 'w', 0)",
     "SELECT id, is_default FROM library ORDER BY id", "1|0\n2|1\n3|1\n4|0\n"},

    {"an integer rating becomes a real", 202608170002,
     "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'L');"
     "INSERT INTO library_files (id, library_id, path, filename) VALUES ('f', 1, '/a', 'a');"
     "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized, rating) "
     "VALUES ('t', 1, 'f', 'T', 't', 4)",
     "SELECT typeof(rating), rating FROM library_tracks", "real|4.0\n"},

    {"twenty tracks of one compilation keep their twenty albums and links", 202608240001,
     "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'L');"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
     "INSERT INTO artists (id, name, name_normalized, sort_name) SELECT 'a' || i, 'A' || i, 'a' || i, 'a' || i FROM n;"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
     "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized) "
     "SELECT 'al' || i, 1, 'a' || i, 'Best', 'best' FROM n;"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
     "INSERT INTO library_files (id, library_id, path, filename) SELECT 'f' || i, 1, '/c/' || i, i FROM n;"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
     "INSERT INTO library_tracks (id, library_id, file_id, library_album_id, title, title_normalized) "
     "SELECT 't' || i, 1, 'f' || i, 'al' || i, 'T', 't' FROM n;"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
     "INSERT INTO library_album_artists (library_id, library_album_id, artist_id) SELECT 1, 'al' || i, 'a' || i FROM n",
     "SELECT (SELECT COUNT(*) FROM library_tracks WHERE library_album_id = 'al' || substr(id, 2)), "
     "(SELECT COUNT(*) FROM library_album_artists WHERE library_album_id = 'al' || substr(artist_id, 2)), "
     "(SELECT COUNT(*) FROM library_albums WHERE album_dir IS NULL), "
     "(SELECT total_tracks FROM library_albums WHERE id = 'al7')",
     "20|20|20|1\n"},

    {"subsonic paths become remote paths", 202610220004,
     "INSERT INTO media_servers (id, profil_id, name, url, username) VALUES (3, 1, 'S', 'http://127.0.0.1', 'u');"
     "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'L');"
     "INSERT INTO library_cache (path) VALUES ('subsonic://3/a'), ('/m/subsonic://3/z');"
     "INSERT INTO library_files (id, library_id, path, filename) VALUES ('f', 1, 'subsonic://3/a', 'a');"
     "INSERT INTO track_liked (profil_id, path) VALUES (1, 'SubSonic://3/b');"
     "INSERT INTO queue_tracks (queue_id, position, path, title) VALUES ('q', 0, 'subsonic://3/c', 'c');"
     "INSERT INTO recent_files (path, last_played_at) VALUES ('subsonic://3/d', '2026-01-01 00:00:00');"
     "INSERT INTO offline_tracks (path, server_id) VALUES ('subsonic://3/e', 3);"
     "INSERT INTO settings (key, value) VALUES ('k1', 'subsonic://3/a,subsonic://3/b'), ('k2', 'SUBSONIC://3/x')",
     "SELECT path FROM library_files UNION ALL SELECT path FROM library_cache UNION ALL SELECT path FROM track_liked "
     "UNION ALL SELECT path FROM queue_tracks UNION ALL SELECT path FROM recent_files "
     "UNION ALL SELECT path FROM offline_tracks UNION ALL SELECT value FROM settings "
     "UNION ALL SELECT kind FROM media_servers ORDER BY 1",
     "/m/subsonic://3/z\nSUBSONIC://3/x\nremote://3/a\nremote://3/a\nremote://3/a,remote://3/b\nremote://3/b\n"
     "remote://3/c\nremote://3/d\nremote://3/e\nsubsonic\n"},

    {"likes, history and playlists learn their source", 202610220005,
     "INSERT INTO media_servers (id, profil_id, name, url, username) VALUES (4, 1, 'S4', 'http://a', 'u'), "
     "(7, 1, 'S7', 'http://b', 'u');"
     "INSERT INTO library (id, profil_id, name, server_id) VALUES (1, 1, 'local', NULL), (2, 1, 'S4', 4);"
     "INSERT INTO library_files (id, library_id, path, filename) VALUES ('fl', 1, '/m/a', 'a'), "
     "('fr', 2, 'remote://4/r', 'r');"
     "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) VALUES ('tl', 1, 'fl', 'l', 'l'), "
     "('tr', 2, 'fr', 'r', 'r');"
     "INSERT INTO track_liked (profil_id, path) VALUES (1, 'remote://7/abc'), (1, '/m/a'), (1, 'remote://12');"
     "INSERT INTO recent_files (path, last_played_at) VALUES ('remote://7/x', 'd'), ('/m/b', 'd');"
     // Playlists whose source stays 0 are not updated, so their stamp stays.
     "INSERT INTO playlists (id, profil_id, name, server_id, updated_at) VALUES (1, 1, 'p1 server', 7, 'old'), "
     "(2, 1, 'p2 remote first', NULL, 'old'), (3, 1, 'p3 local first', NULL, 'old'), (4, 1, 'p4 empty', NULL, 'old');"
     "INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES (2, 'tl', 5), (2, 'tr', 0), "
     "(3, 'tl', 0), (3, 'tr', 1)",
     "SELECT 'liked', path, source_id FROM track_liked UNION ALL SELECT 'recent', path, source_id FROM recent_files "
     "UNION ALL SELECT 'playlist', name, source_id || ':' || (updated_at = 'old') FROM playlists ORDER BY 1, 2",
     "liked|/m/a|0\nliked|remote://12|0\nliked|remote://7/abc|7\nplaylist|p1 server|7:0\n"
     "playlist|p2 remote first|4:0\nplaylist|p3 local first|0:1\nplaylist|p4 empty|0:1\n"
     "recent|/m/b|0\nrecent|remote://7/x|7\n"},

    {"server playlists leave the sidebar", 202610230001,
     "INSERT INTO media_servers (id, profil_id, name, url, username) VALUES (4, 1, 'S', 'http://a', 'u');"
     "INSERT INTO playlists (profil_id, name, server_id) VALUES (1, 'p1', 4), (1, 'p2', NULL)",
     "SELECT name, pinned FROM playlists ORDER BY name", "p1|0\np2|1\n"},

    {"history rows find their profile and cache row, ids are not reused", 202610230002,
     "INSERT INTO profil (id, name) VALUES (5, 'E'), (3, 'C');"
     "INSERT INTO library (id, profil_id, name) VALUES (9, 5, 'L');"
     "INSERT INTO library_cache (id, path) VALUES (200, '/m/a.flac');"
     "INSERT INTO library_files (id, library_id, path, filename) VALUES ('f', 9, '/m/a.flac', 'a.flac');"
     "INSERT INTO recent_files (id, library_id, path, last_played_at, source_id) "
     "VALUES (1, 200, '/m/a.flac', 'd1', 0), (2, NULL, '/m/z.flac', 'd2', 0), (3, NULL, '/m/gone', 'd3', 0);"
     "DELETE FROM recent_files WHERE id = 3",
     "INSERT INTO recent_files (profil_id, path, last_played_at) VALUES (1, '/n', 'd4');"
     "SELECT id, profil_id, library_cache_id, path, last_played_at FROM recent_files ORDER BY id",
     "1|5|200|/m/a.flac|d1\n2|1||/m/z.flac|d2\n4|1||/n|d4\n"},

    {"plain playlists are marked for their durations to be counted again, smart ones are not", 202701031001,
     "INSERT INTO playlists (id, profil_id, name, duration, is_smart) VALUES (1, 1, 'p', 999, 0), (2, 1, 's', 77, 1)",
     "SELECT playlist_id FROM playlist_durations_stale ORDER BY 1", "1\n"},

    {"queue entries take their track's title and artist; the others keep theirs, and later edits follow",
     202701051201,
     "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'L');"
     "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar1', 'Nouvel', 'nouvel', 'Nouvel'), "
     "('ar2', 'Autre', 'autre', 'Autre');"
     "INSERT INTO library_files (id, library_id, path, filename) VALUES ('f1', 1, '/m/1.flac', '1.flac'), "
     "('f2', 1, '/m/2.flac', '2.flac');"
     "INSERT INTO library_tracks (id, library_id, file_id, artist_id, title, title_normalized) VALUES "
     "('t1', 1, 'f1', 'ar1', 'Été', 'ete'), ('t2', 1, 'f2', NULL, '', '');"
     "INSERT OR IGNORE INTO queue_state (profil_id) VALUES (1);"
     "INSERT INTO queue_tracks (queue_id, profil_id, position, path, title, artist) VALUES "
     "('q1', 1, 0, '/m/1.flac', 'Ancien', 'Vieux'), ('q2', 1, 1, '/m/2.flac', 'Garde', 'Lui'), "
     "('q3', 1, 2, '/ailleurs.flac', 'Dehors', NULL), ('q4', 1, 3, '/m/1.flac', 'Ancien', NULL)",
     "UPDATE library_tracks SET title = 'Hiver', artist_id = 'ar2' WHERE id = 't2';"
     "SELECT queue_id, title, artist FROM queue_tracks ORDER BY position",
     "q1|Été|Nouvel\nq2|Hiver|Autre\nq3|Dehors|\nq4|Été|Nouvel\n"},

    {"MP4, AIFF and WAV formats are labelled and re-read", 202610260005,
     "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'L');"
     "INSERT INTO library_cache (id, path, audio_format, bits_per_sample, bitrate) VALUES "
     "(1, '/m/a.m4a', 'Unknown', 16, 900), (2, '/m/b.M4A', 'Unknown', 0, 256), (3, '/m/c.m4a', 'Unknown', 0, 900), "
     "(4, '/m/d.aiff', 'Unknown', NULL, 1411), (5, '/m/e.wav', 'Unknown', 0, 1411), (6, '/m/f.flac', 'Unknown', 0, 900), "
     "(7, 'remote://1/g.m4a', 'AAC', 0, 900), (8, '/m/h.mp4', 'AAC', NULL, 500);"
     "INSERT INTO library_files (library_id, path, filename, modified_at) "
     "SELECT 1, path, 'x', '2026-01-01 00:00:00' FROM library_cache",
     "SELECT c.path, c.audio_format, f.modified_at IS NULL FROM library_cache c JOIN library_files f ON f.path = c.path "
     "ORDER BY c.id",
     "/m/a.m4a|ALAC|0\n/m/b.M4A|AAC|1\n/m/c.m4a|ALAC|1\n/m/d.aiff|AIFF|1\n/m/e.wav|WAV|0\n/m/f.flac|Unknown|0\n"
     "remote://1/g.m4a|AAC|0\n/m/h.mp4|ALAC|1\n"},

    {"the search index queues every named row in its table's order", 202612170004,
     "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'L');"
     "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar2', 'B', 'b', 'B'), ('ar1', 'A', 'a', 'A');"
     "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized) VALUES ('al1', 1, 'ar1', 'T', 't');"
     "INSERT INTO library_files (id, library_id, path, filename) VALUES ('f1', 1, '/m/1', '1'), ('f2', 1, '/m/2', '2');"
     "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) VALUES ('tz', 1, 'f1', 'z', 'z'), "
     "('ta', 1, 'f2', 'a', 'a')",
     "SELECT kind, ref FROM search_stale ORDER BY seq", "1|tz\n1|ta\n2|al1\n3|ar2\n3|ar1\n"},

    {"the composer texts of the search index are kept once per library, at their first track", 202612284001,
     "INSERT INTO search_composer_text (rowid, ref, library_id, composer, folded) VALUES "
     "(3, 't3', 1, 'Bach', 'bach'), (5, 't5', 2, 'Bach', 'bach'), (7, 't7', 1, 'Bach', 'bach'), "
     "(9, 't9', 1, 'Arvo Part', 'arvo part'), (11, 't11', 1, 'bach', 'bach')",
     "SELECT n.library_id, n.composer, n.first_doc, (SELECT COUNT(*) FROM search_composer_tracks t "
     "WHERE t.library_id = n.library_id AND t.composer = n.composer), "
     "(SELECT folded FROM search_composer_name_text f WHERE f.rowid = n.id) FROM search_composer_names n "
     "ORDER BY n.first_doc",
     "1|Bach|3|2|bach\n2|Bach|5|1|bach\n1|Arvo Part|9|1|arvo part\n1|bach|11|1|bach\n"},
};

// Each case goes through the same steps on its own database: stop, seed, upgrade, query. A new
// case needs only an entry in kRewrites, with a stop_after older than the migration it is about.
TEST(MigrationRewrites, RewriteOlderRows) {
    for (const auto& c : kRewrites) {
        SCOPED_TRACE(c.what);
        TestDatabase db;
        // Stopping too late would let the rewriting migration run on empty tables, and the seed
        // would then stay as written.
        db.migrate(c.stop_after);
        // Ids and insertion order are chosen to tell rules apart. In the search index case, tz
        // goes in before ta and ar2 before ar1, so the expected queue shows the order of
        // insertion, not that of the ids. In the composer case, the rows at 3 and 7 share library
        // and name and become one entry with first_doc 3 and two tracks, while "bach" at 11 stays
        // apart from "Bach".
        db.exec(c.seed);
        // Runs everything after stop_after, not just the migration the case is named for. The
        // expected text therefore describes the latest schema, and a later migration that touches
        // the same rows can change it.
        db.migrate();
        // For the audio formats, the last column is 1 where modified_at was cleared. An .m4a with
        // bitrate 256 and no bit depth becomes AAC and one with 900 becomes ALAC, both cleared;
        // the one that already has 16 bits becomes ALAC and keeps its date. The FLAC row and the
        // remote one come out unchanged.
        EXPECT_EQ(db.cli(c.query), c.expected);
        // Some rewrites move rows between tables or link them to others, so no reference may be
        // left pointing at nothing. An empty answer means there is none.
        EXPECT_EQ(db.cli("PRAGMA foreign_key_check"), "");
    }
}

// The kept lists and track orders move into ordinary tables: what was kept
// before is answered after without being made again, beside a neighbour
// whose value spills over many pages; new answers are kept and replaced
// through the same key, the look-up of one goes through that key alone, and
// a library's rows still go with it.
TEST(MigrationRewrites, KeptListsAndOrdersAreStillAnsweredAfterTheMoveToOrdinaryTables) {
    TestDatabase db;
    // The last version at which the kept answers still have their old tables, so the rows below
    // are written there and moved by the second migrate().
    db.migrate(202612300101);
    // The albums answer is two brackets around the hexadecimal text of 300000 bytes, thus 600002
    // characters, and the large track orders have 1600000 bytes: the neighbours that spill over
    // pages. The lists take their generation from catalogue_generation, so that they count as
    // current when they are asked for after the move. The track orders have fixed generations, 7
    // and 8, which are only read back.
    db.exec("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'L'), (2, 1, 'M');"
            "INSERT INTO kept_library_lists (name, library_id, generation, answer) "
            "SELECT 'albums', 1, n, '[' || hex(zeroblob(300000)) || ']' FROM catalogue_generation WHERE id = 1;"
            "INSERT INTO kept_library_lists (name, library_id, generation, answer) "
            "SELECT 'genres', l.id, g.n, '[\"Rock ' || l.id || '\"]' FROM library l, catalogue_generation g "
            "WHERE g.id = 1;"
            "INSERT INTO kept_track_orders (library_id, sort_key, generation, rowids) VALUES "
            "(1, 'n' || char(10) || 'ORDER BY a', 7, zeroblob(1600000)), (1, 'n' || char(10) || 'ORDER BY b', 7, "
            "x'0100000000000000020000000000000003000000000000000400000000000000'), "
            "(2, 'n' || char(10) || 'ORDER BY a', 8, zeroblob(1600000))");
    db.migrate();
    // The reads below then go through a newly opened pool and must find the answers in the file.
    db.close();

    namespace repo = repository::library;
    // Passed where an answer should already be kept: being called at all is the failure.
    // ADD_FAILURE lets the lambda go on and return a string, which the fatal macros, returning
    // nothing, would not allow here.
    const auto not_made = [] {
        ADD_FAILURE() << "made again although it was kept";
        return std::string("[]");
    };
    // Both libraries have a list of the same name, so an answer looked up without the library id
    // would show the wrong number after "Rock".
    for (const std::int64_t library : {1, 2})
        EXPECT_EQ(repo::kept_library_list(db.pool(), "genres", library, repo::KeptUntil::any_change, not_made),
                  "[\"Rock " + std::to_string(library) + "\"]");
    // Two characters for each of the 300000 bytes plus the two brackets; a value cut short while
    // being moved would be smaller.
    EXPECT_EQ(repo::kept_library_list(db.pool(), "albums", 1, repo::KeptUntil::any_change, not_made).size(), 600002u);

    // Turns a literal into a function that makes an answer. Capturing the pointer is enough, since
    // string literals live as long as the program.
    const auto made = [](const char* text) { return [text] { return std::string(text); }; };
    // tag_keys was not among the seeded lists, so the first call has to make the answer and the
    // second, given not_made, has to find it kept.
    EXPECT_EQ(repo::kept_library_list(db.pool(), "tag_keys", 1, repo::KeptUntil::shape_change, made("[\"a\"]")),
              "[\"a\"]");
    EXPECT_EQ(repo::kept_library_list(db.pool(), "tag_keys", 1, repo::KeptUntil::shape_change, not_made), "[\"a\"]");
    // Changing a library row makes an answer kept until shape_change out of date, so the next call
    // must run its function and return "b" where "a" was kept.
    db.exec("UPDATE library SET name = 'L2' WHERE id = 1");
    EXPECT_EQ(repo::kept_library_list(db.pool(), "tag_keys", 1, repo::KeptUntil::shape_change, made("[\"b\"]")),
              "[\"b\"]");
    // One row, not two: the new answer took the place of the old under the same name and library.
    EXPECT_EQ(db.cli("SELECT name, library_id, answer = '[\"b\"]' FROM kept_library_lists WHERE name = 'tag_keys'"),
              "tag_keys|1|1\n");

    // SQLite gives the name sqlite_autoindex_..._1 to the index it makes for a key of an ordinary
    // table; a table without rowids would show PRIMARY KEY in the plan instead. Both columns must
    // appear in the search, or the look-up would walk over other libraries' large answers.
    EXPECT_NE(db.cli("EXPLAIN QUERY PLAN SELECT answer FROM kept_library_lists WHERE name = 'genres' AND library_id = 1")
                  .find("USING INDEX sqlite_autoindex_kept_library_lists_1 (name=? AND library_id=?)"),
              std::string::npos);
    // The sort key starts with "n" and a line feed; substr from the third character drops both, as
    // the line feed would split the printed row. The hex column shows 16 bytes from the ninth on,
    // so for the 32-byte order the content is compared and not only its length.
    EXPECT_EQ(db.cli("SELECT library_id, substr(sort_key, 3), generation, length(rowids), "
                     "hex(substr(rowids, 9, 16)) FROM kept_track_orders ORDER BY library_id, sort_key"),
              "1|ORDER BY a|7|1600000|00000000000000000000000000000000\n"
              "1|ORDER BY b|7|32|02000000000000000300000000000000\n"
              "2|ORDER BY a|8|1600000|00000000000000000000000000000000\n");
    EXPECT_NE(db.cli("EXPLAIN QUERY PLAN SELECT rowids FROM kept_track_orders WHERE library_id = 1 AND sort_key = 'x'")
                  .find("USING INDEX sqlite_autoindex_kept_track_orders_1 (library_id=? AND sort_key=?)"),
              std::string::npos);
    // ON CONFLICT needs a unique key on exactly these two columns, otherwise SQLite rejects the
    // statement. The one-byte value makes the replaced row easy to find by its length in the next
    // query.
    db.exec("INSERT INTO kept_track_orders (library_id, sort_key, generation, rowids) VALUES (1, 'n' || char(10) || "
            "'ORDER BY b', 9, x'05') ON CONFLICT (library_id, sort_key) DO UPDATE SET generation = "
            "excluded.generation, rowids = excluded.rowids");
    EXPECT_EQ(db.cli("SELECT generation, hex(rowids) FROM kept_track_orders WHERE length(rowids) = 1"), "9|05\n");

    // Library 1 has kept lists and track orders of its own, written before and after the move, and
    // they must go with it. Those of library 2 must stay, which shows that the removal is limited
    // to one library.
    db.exec("DELETE FROM library WHERE id = 1");
    EXPECT_EQ(db.cli("SELECT name, library_id FROM kept_library_lists ORDER BY name, library_id"), "genres|2\n");
    EXPECT_EQ(db.cli("SELECT library_id, generation FROM kept_track_orders"), "2|8\n");
    EXPECT_EQ(db.cli("PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");
}

// ---------------------------------------------------------------------------
// The safety copy

TEST(SafetyCopy, NotMadeForANewOrUpToDateDatabase) {
    // The first call meets a database with no migration applied, the second one with none left to
    // apply. In neither case is there an older state worth keeping.
    TestDatabase db;
    repository::schema::backup_before_migrating(db.pool(), state::database_file_from_url(db.url()));
    db.migrate();
    repository::schema::backup_before_migrating(db.pool(), state::database_file_from_url(db.url()));
    // The pool is still open, so the -wal and -shm files are there beside the database. Comparing
    // the whole folder rules out a copy under any name.
    EXPECT_EQ(folder_entries(db.folder()), (std::set<std::string>{"tavrelo.db", "tavrelo.db-shm", "tavrelo.db-wal"}));
}

TEST(SafetyCopy, ReplacesEarlierCopiesBeforeMigrating) {
    TestDatabase db;
    // Leaves later migrations pending, without which no copy would be made.
    db.migrate(202610310001);
    // Three files planted for the clean-up. Those with ".avant-" and the ending .bak must go, even
    // the one that belongs to other.db; notes.avant-1.txt has another ending and must stay.
    std::ofstream(db.folder() / "tavrelo.db.avant-202610260005.bak") << "old";
    std::ofstream(db.folder() / "other.db.avant-1.bak") << "old";
    std::ofstream(db.folder() / "notes.avant-1.txt") << "kept";

    // Made after the first migrate(), so that its records are not in the text searched.
    LogWatch log;
    repository::schema::backup_before_migrating(db.pool(), state::database_file_from_url(db.url()));
    // The number in the name is the version the database is at before the upgrade, not the one it
    // is going to.
    const auto copy = db.folder() / "tavrelo.db.avant-202610310001.bak";
    EXPECT_EQ(folder_entries(db.folder()), (std::set<std::string>{"tavrelo.db", "tavrelo.db-shm", "tavrelo.db-wal",
                                                                  "notes.avant-1.txt", copy.filename().string()}));
    EXPECT_NE(log.since().find("[INFO] 💾 Base sauvegardée avant migration : " + copy.string() + "\n"),
              std::string::npos)
        << log.since();

    // The copy is opened on its own by another program: it must be a complete database at the old
    // version, including what was still in the write-ahead log of the original.
    auto check = run_process({"sqlite3", copy.string(), "PRAGMA integrity_check; SELECT MAX(version) FROM _sqlx_migrations"});
    EXPECT_EQ(check.out, "ok\n202610310001\n");

    db.migrate();
    // The migration goes on normally after the copy. The 21 counts the embedded migrations after
    // 202610310001, so it grows with each new one.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM _sqlx_migrations WHERE version > 202610310001"), "21\n");
}

TEST(SafetyCopy, WrittenInAFolderWhosePathHasAQuote) {
    // An apostrophe put into an SQL string as it is would end the string early. The name also has
    // spaces and accented letters, which have to survive the way from path to URL and back.
    TestDatabase db("l'été de Tavrelo");
    db.migrate(202602270001);
    repository::schema::backup_before_migrating(db.pool(), state::database_file_from_url(db.url()));
    const auto copy = db.folder() / "tavrelo.db.avant-202602270001.bak";
    // The row comes from the migrations themselves, as the test inserts none. Reading it proves
    // that the copy has contents and lies at the expected path.
    auto check = run_process({"sqlite3", copy.string(), "SELECT name FROM profil"});
    EXPECT_EQ(check.out, "Default\n") << check.err;
}

TEST(SafetyCopy, AFailedCopyIsLoggedAndMigratingGoesOn) {
    TestDatabase db;
    db.migrate(202610300002);
    // A non-empty folder of the copy's name survives the clean-up and
    // cannot be written over.
    const auto blocker = db.folder() / "tavrelo.db.avant-202610300002.bak";
    fs::create_directories(blocker);
    std::ofstream(blocker / "keep") << "x";

    // Made just before the copy is tried, so that the error found below belongs to this attempt.
    LogWatch log;
    repository::schema::backup_before_migrating(db.pool(), state::database_file_from_url(db.url()));
    auto text = log.since();
    auto at = text.find("[ERROR] ⚠️ Sauvegarde impossible avant migration (");
    EXPECT_NE(at, std::string::npos) << text;
    // The reason between the brackets comes from the failure and is not fixed, so the message is
    // checked in two pieces, the second searched for from where the first begins.
    EXPECT_NE(text.find(") — on continue, la migration reste transactionnelle\n", at), std::string::npos) << text;
    // Neither the clean-up nor the attempt to write may have removed what was in the folder.
    EXPECT_TRUE(fs::exists(blocker / "keep"));

    // The failed copy must not have left the pool in a state that keeps migrations from running.
    db.migrate();
    EXPECT_EQ(db.cli("SELECT MAX(version) FROM _sqlx_migrations"), std::to_string(kLatest) + "\n");
}

// ---------------------------------------------------------------------------
// Start-up indexes

TEST(StartupIndexes, AClashLeavesOneWarningAndTheOthersAreMade) {
    TestDatabase db;
    db.migrate();
    // The two albums differ only in their folder. The migrated schema accepts that, but a unique
    // index on library, artist and normalised title cannot be built over them.
    db.exec(
        "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'L');"
        "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('a', 'A', 'a', 'a');"
        "INSERT INTO library_albums (library_id, artist_id, title, title_normalized, album_dir) "
        "VALUES (1, 'a', 'Best', 'best', '/m/cd1'), (1, 'a', 'Best', 'best', '/m/cd2')");

    LogWatch log;
    repository::schema::create_startup_indexes(db.pool());
    auto text = log.since();
    const std::string warning = "[WARN] Index creation warning: ";
    auto at = text.find(warning);
    // Has to hold before going on, as the position is the starting point for the searches below.
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("UNIQUE constraint failed: library_albums.library_id, library_albums.artist_id, "
                        "library_albums.title_normalized",
                        at),
              std::string::npos)
        << text;
    // Searching again from one character further finds a second warning if there is one, so
    // exactly one index may have failed.
    EXPECT_EQ(text.find(warning, at + 1), std::string::npos) << text;

    // idx_la_compat_0_2_4 is asked for but missing from the expected names: the index that clashed
    // does not exist, and its failure did not keep the other three from being there.
    EXPECT_EQ(db.cli("SELECT name FROM sqlite_master WHERE name IN ('idx_la_compat_0_2_4', 'idx_lt_artist_id', "
                     "'idx_lf_path', 'idx_lc_genre') ORDER BY name"),
              "idx_lc_genre\nidx_lf_path\nidx_lt_artist_id\n");
}

}  // namespace
}  // namespace tavrelo::test
