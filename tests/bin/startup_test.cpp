// The start-up spine seen from outside: the invoke driver run on a
// temporary data folder, checked with the sqlite3 CLI and the log file.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <map>
#include <thread>

#include "support/alsa_config.hpp"
#include "support/display_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/session_bus.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

using tavrelo::test::ProcessResult;
using tavrelo::test::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAppDir = "io.tavrelo.desktop-player";

ProcessResult invoke(const TempDir& home, std::vector<std::string> args) {
    std::vector<std::string> argv{tavrelo::test::built_program("tavrelo_invoke").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return tavrelo::test::run_process(argv, {{"XDG_DATA_HOME", home.path().string()},
                                             {"HOME", home.path().string()},
                                             {"DISPLAY", ""},
                                             {"WAYLAND_DISPLAY", ""}});
}

std::string sqlite(const fs::path& db, const std::string& sql) {
    return tavrelo::test::shell_output("sqlite3 " + tavrelo::test::shell_quote(db.string()) + " " +
                                       tavrelo::test::shell_quote(sql) + " 2>&1");
}

fs::path db_file(const TempDir& home) { return home.path() / kAppDir / "tavrelo.db"; }

}  // namespace

TEST(Startup, FirstStartCreatesTheFolderTheDatabaseAndTheLog) {
    TempDir home;
    auto r = invoke(home, {"take_launch_commands", "{}"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "[]\n");
    const fs::path db = db_file(home);
    ASSERT_TRUE(fs::exists(db));
    EXPECT_EQ(sqlite(db, "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(sqlite(db, "PRAGMA integrity_check;"), "ok\n");
    // Every migration of the tree, the newest last.
    std::vector<std::string> versions;
    for (const auto& e : fs::directory_iterator(tavrelo::test::source_dir() / "migrations"))
        if (e.path().extension() == ".sql") versions.push_back(e.path().filename().string().substr(0, 12));
    std::sort(versions.begin(), versions.end());
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(sqlite(db, "SELECT max(version) FROM _sqlx_migrations;"), versions.back() + "\n");

    const std::string log = tavrelo::test::file_text(home.path() / kAppDir / "logs" / "tavrelo.log");
    EXPECT_NE(log.find("[INFO] Logger initialisé → " + (home.path() / kAppDir / "logs" / "tavrelo.log").string()),
              std::string::npos);
    EXPECT_NE(log.find("[INFO] SQLite DB = sqlite:" + db.string() + "?mode=rwc\n"), std::string::npos) << log;
    // No copy is made of a database that had nothing before.
    for (auto& e : fs::directory_iterator(db.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".avant-"), std::string::npos);

    // A second start on an up-to-date database changes nothing.
    auto again = invoke(home, {"take_launch_commands", "{}"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM _sqlx_migrations;"), std::to_string(versions.size()) + "\n");
}

TEST(Startup, AnUpgradeLinksEveryFileRowToItsFileCacheRow) {
    TempDir home;
    ASSERT_EQ(invoke(home, {"--migrate-to", "202612170004", "take_launch_commands", "{}"}).exit_code, 0);
    sqlite(db_file(home),
           "INSERT INTO library (id, profil_id, name) VALUES (5, 1, 'M');"
           "INSERT INTO library_cache (path, title) VALUES ('/m/a.flac', 'A'), ('/m/b.flac', 'B');"
           "INSERT INTO library_files (id, library_id, path, filename, status) VALUES "
           "('a', 5, '/m/a.flac', 'a.flac', 'indexed'), ('b', 5, '/m/b.flac', 'b.flac', 'indexed'), "
           "('c', 5, '/m/c.flac', 'c.flac', 'indexed');");
    ASSERT_EQ(invoke(home, {"take_launch_commands", "{}"}).exit_code, 0);
    EXPECT_EQ(sqlite(db_file(home), "SELECT lf.id, lc.path FROM library_files lf LEFT JOIN library_cache lc "
                                    "ON lc.id = lf.cache_id ORDER BY lf.id;"),
              "a|/m/a.flac\nb|/m/b.flac\nc|\n");
}

TEST(Startup, AProfileWithoutAQueueGetsAnEmptyOneAndKeepsTheOthers) {
    // Profiles made by earlier versions had no queue row: their get_queue failed.
    TempDir home;
    ASSERT_EQ(invoke(home, {"take_launch_commands", "{}"}).exit_code, 0);
    const fs::path db = db_file(home);
    sqlite(db, "INSERT INTO profil (id, name) VALUES (2, 'Sans file'), (3, 'Avec file'); "
               "INSERT INTO queue_state (profil_id, current_index, repeat_mode) VALUES (3, 0, 'all'); "
               "INSERT INTO queue_tracks (queue_id, profil_id, position, path, title) VALUES ('q', 3, 0, '/m/a.flac', 'A');");
    auto r = invoke(home, {"get_queue", R"({"profilId":2})"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, R"({"profilId":2,"currentIndex":-1,"isShuffled":false,"repeatMode":"off","tracks":[]})"
                     "\n");
    EXPECT_EQ(sqlite(db, "SELECT profil_id, current_index, repeat_mode FROM queue_state ORDER BY profil_id; "
                         "SELECT count(*) FROM queue_tracks;"),
              "1|-1|off\n2|-1|off\n3|0|all\n1\n");
}

// The data folder is the user's alone: made 0700 on a first start, an older
// 0755 folder and its 0644 files tightened at the next.
TEST(Startup, TheDataFolderAndItsFilesArePrivate) {
    auto mode_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    TempDir home;
    const fs::path folder = home.path() / kAppDir;
    auto r = invoke(home, {"take_launch_commands", "{}"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "logs"), 0700u);
    for (const char* name : {"tavrelo.db", "tavrelo.db-wal", "tavrelo.db-shm", "logs/tavrelo.log"})
        if (fs::exists(folder / name)) EXPECT_EQ(mode_of(folder / name), 0600u) << name;
    ASSERT_TRUE(fs::exists(folder / "tavrelo.db"));

    // A folder left open by an older version, with a cache beside.
    fs::create_directories(folder / "covers" / "albums");
    for (const char* name : {"", "logs", "covers"}) ::chmod((folder / name).c_str(), 0755);
    for (const char* name : {"tavrelo.db", "logs/tavrelo.log"}) ::chmod((folder / name).c_str(), 0644);
    std::ofstream(folder / "logs" / "tavrelo.log.1") << "old";
    ::chmod((folder / "logs" / "tavrelo.log.1").c_str(), 0644);
    r = invoke(home, {"take_launch_commands", "{}"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "covers"), 0700u);
    EXPECT_EQ(mode_of(folder / "logs"), 0700u);
    for (const char* name : {"tavrelo.db", "logs/tavrelo.log", "logs/tavrelo.log.1"})
        EXPECT_EQ(mode_of(folder / name), 0600u) << name;
    for (const char* name : {"tavrelo.db-wal", "tavrelo.db-shm"})
        if (fs::exists(folder / name)) EXPECT_EQ(mode_of(folder / name), 0600u) << name;
}

// The application's Last.fm secret is a secret like the users' own: sealed
// when written, sealed at start-up when an older version left it in clear,
// and never in the export file.
TEST(Startup, TheLastfmSecretIsSealedAndNeverExported) {
    TempDir home;
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()},
                                                 {"HOME", home.path().string()},
                                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                                 {"DISPLAY", ""},
                                                 {"WAYLAND_DISPLAY", ""}};
    const std::string program = tavrelo::test::built_program("tavrelo_invoke").string();
    auto run = [&](const std::string& command, const std::string& args) {
        return tavrelo::test::run_process({program, command, args}, env);
    };
    const std::string secret = "0123456789abcdef-app-secret";
    auto r = run("set_setting", R"({"key":"lastfm_api_secret","value":")" + secret + R"("})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path db = db_file(home);
    EXPECT_EQ(sqlite(db, "SELECT substr(value, 1, 5) FROM settings WHERE key = 'lastfm_api_secret';"), "tvp1:\n");
    EXPECT_EQ(sqlite(db, ".dump").find(secret), std::string::npos);

    // Left in clear by hand or by an older version: sealed at the next start.
    sqlite(db, "UPDATE settings SET value = '" + secret + "' WHERE key = 'lastfm_api_secret';");
    const fs::path file = home.path() / "export.json";
    r = run("export_settings_and_playlists", R"({"path":")" + file.string() + R"("})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(sqlite(db, "SELECT substr(value, 1, 5) FROM settings WHERE key = 'lastfm_api_secret';"), "tvp1:\n");
    const std::string exported = tavrelo::test::file_text(file);
    EXPECT_EQ(exported.find(secret), std::string::npos);
    EXPECT_EQ(exported.find("lastfm_api_secret"), std::string::npos);
    EXPECT_EQ(exported.find("tvp1:"), std::string::npos);
}

// A desktop keyring met for the first time asks for a new keyring's
// password in a prompt of its own, which may stay open for as long as the
// user leaves it. The start seals a secret left in clear beside its work,
// not before it: the command is answered and the driver ends, the prompt
// given up, and no key file is made in the keyring's place.
TEST(Startup, AKeyringPromptNobodyAnswersHoldsNeitherTheStartNorTheQuit) {
    using namespace std::chrono_literals;
    if (tavrelo::test::run_with_timeout({"/usr/bin/python3", "-c", "import dbus, gi"}, {}, 10s).exit_code != 0)
        GTEST_SKIP() << "python3-dbus or python3-gi is not installed";
    TempDir home;
    std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()},
                                           {"HOME", home.path().string()},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""}};
    const std::string program = tavrelo::test::built_program("tavrelo_invoke").string();
    ASSERT_EQ(tavrelo::test::run_process({program, "take_launch_commands", "{}"}, env).exit_code, 0);
    const fs::path db = db_file(home);
    sqlite(db, "INSERT INTO settings (key, value) VALUES ('lastfm_api_secret', 'left-in-clear') "
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value;");

    tavrelo::test::SessionBus bus;
    const auto script = (tavrelo::test::source_dir() / "tests" / "helper" / "credentials" / "secret_service_mock.py");
    tavrelo::test::BackgroundProcess keyring({"/usr/bin/python3", script.string(), "--prompting"},
                                             {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, home.path(), "keyring");
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         keyring.out().find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(keyring.out().find("ready"), std::string::npos) << keyring.err();

    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    const auto r = tavrelo::test::run_with_timeout({program, "take_launch_commands", "{}"}, env, 60s);
    ASSERT_EQ(r.exit_code, 0) << "held behind the prompt: " << r.out << r.err << keyring.out();
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_NE(keyring.out().find("prompt"), std::string::npos) << keyring.out();
    EXPECT_FALSE(fs::exists(home.path() / kAppDir / "credential.key"));
    EXPECT_EQ(sqlite(db, "SELECT value FROM settings WHERE key = 'lastfm_api_secret';"), "left-in-clear\n");
}

TEST(Startup, UnknownCommandIsRefusedWithTheShellText) {
    TempDir home;
    auto r = invoke(home, {"get_librar", "{}"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Command get_librar not found\n");
}

// An option the driver does not know (`--help` among them) answers the
// usage and leaves the data folder alone: no database made or migrated.
TEST(Startup, AnUnknownOptionGetsTheUsageAndTouchesNoDatabase) {
    for (const char* option : {"--help", "-h", "--wait-ms"}) {
        TempDir home;
        auto r = invoke(home, {option});
        EXPECT_EQ(r.exit_code, 2) << option;
        EXPECT_NE(r.err.find("usage: tavrelo_invoke"), std::string::npos) << option << r.err;
        EXPECT_FALSE(fs::exists(home.path() / kAppDir)) << option;
    }
}

TEST(Startup, MigrateToStopsAtTheGivenVersion) {
    TempDir home;
    auto r = invoke(home, {"--migrate-to", "202608170002", "take_launch_commands", "{}"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(sqlite(db_file(home), "SELECT max(version) FROM _sqlx_migrations;"), "202608170002\n");
    // The next full start writes the safety copy named after that version.
    auto full = invoke(home, {"take_launch_commands", "{}"});
    ASSERT_EQ(full.exit_code, 0) << full.err;
    EXPECT_TRUE(fs::exists(db_file(home).string() + ".avant-202608170002.bak"));
}

struct FatalCase {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::string expected_start;
};

TEST(Startup, DatabasesThatCannotBePreparedEndWithTheFatalText) {
    const std::string generic = "Impossible de préparer la base de données.\n\nDétail : ";
    std::vector<FatalCase> cases = {
        {"not a database",
         [](const TempDir& h) {
             fs::create_directories(h.path() / kAppDir);
             std::ofstream(db_file(h)) << std::string(4096, 'x');
         },
         generic},
        {"a folder named tavrelo.db", [](const TempDir& h) { fs::create_directories(db_file(h)); }, generic},
        {"a newer build",
         [](const TempDir& h) {
             fs::create_directories(h.path() / kAppDir);
             sqlite(db_file(h),
                    "CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
                    "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, "
                    "checksum BLOB NOT NULL, execution_time BIGINT NOT NULL);"
                    "INSERT INTO _sqlx_migrations VALUES (209901010001, 'future', '2099-01-01', 1, x'00', 1);");
         },
         "La base de données a été mise à jour par une version plus récente de Tavrelo.\n\n"
         "Cette version-ci ne connaît pas toutes ses modifications et refuse de l'ouvrir, pour ne pas l'abîmer.\n\n"
         "Installez la dernière version de Tavrelo.\n\n"
         "Détail : migration 209901010001 absente de ce binaire."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        c.prepare(home);
        auto r = invoke(home, {"take_launch_commands", "{}"});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("\nTavrelo — impossible de démarrer\n" + c.expected_start), std::string::npos) << r.err;
        const std::string log = tavrelo::test::file_text(home.path() / kAppDir / "logs" / "tavrelo.log");
        EXPECT_NE(log.find("[ERROR] Tavrelo — impossible de démarrer — " + c.expected_start), std::string::npos) << log;
    }
}

TEST(Startup, ChangedChecksumIsReported) {
    TempDir home;
    ASSERT_EQ(invoke(home, {"take_launch_commands", "{}"}).exit_code, 0);
    sqlite(db_file(home), "UPDATE _sqlx_migrations SET checksum = x'00' WHERE version = 202608220001;");
    auto r = invoke(home, {"take_launch_commands", "{}"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Une migration déjà appliquée a été modifiée depuis.\n\n"
                         "La base et cette version de Tavrelo ne décrivent plus le même schéma.\n\n"
                         "Détail : migration 202608220001, empreinte différente."),
              std::string::npos)
        << r.err;
}

TEST(Startup, AQuoteInTheFolderPathStillGetsItsSafetyCopy) {
    TempDir root;
    const fs::path quoted = root.path() / "l'ami";
    fs::create_directories(quoted);
    const std::string invoke_path = tavrelo::test::built_program("tavrelo_invoke").string();
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", quoted.string()}, {"DISPLAY", ""}};
    auto r = tavrelo::test::run_process({invoke_path, "--migrate-to", "202610310001", "take_launch_commands", "{}"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = tavrelo::test::run_process({invoke_path, "take_launch_commands", "{}"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(quoted / kAppDir / "tavrelo.db.avant-202610310001.bak"));
}

// The data folder is a read-only file system, which root cannot write
// through either: an empty read-only tmpfs mounted over it in a mount
// namespace of the test's own (a user namespace too, so that no privilege
// is needed). Without namespaces a user other than root still gets a
// read-only folder from its permission bits.
TEST(Startup, ReadOnlyFolderIsFatal) {
    TempDir home;
    const fs::path folder = home.path() / kAppDir;
    fs::create_directories(folder);
    const std::string invoke_path = tavrelo::test::built_program("tavrelo_invoke").string();
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()},
                                                 {"HOME", home.path().string()},
                                                 {"DISPLAY", ""},
                                                 {"WAYLAND_DISPLAY", ""}};
    // Exit 125 says the read-only folder could not be made.
    ProcessResult r = tavrelo::test::run_process(
        {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
         "mount -t tmpfs -o ro tavrelo-read-only \"$1\" || exit 125; touch \"$1/probe\" 2>/dev/null && exit 125; "
         "shift; exec \"$@\"",
         "sh", folder.string(), invoke_path, "take_launch_commands", "{}"},
        env);
    if (r.exit_code == 125 || r.exit_code == 127 || r.err.starts_with("unshare: ")) {
        ASSERT_NE(geteuid(), 0u) << "no read-only mount for root: " << r.err;
        chmod(folder.c_str(), 0555);
        r = invoke(home, {"take_launch_commands", "{}"});
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Impossible de préparer la base de données.\n\nDétail : "), std::string::npos) << r.err;
}

TEST(Startup, DescribeRecordsListsEveryRecordWithItsKeysAndColumns) {
    auto r = tavrelo::test::run_process({tavrelo::test::built_program("tavrelo_invoke").string(), "--describe-records"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("record\tforms\tfield\tjson_key\tcolumn\ttype\tnotes\n"));
    // Queue records speak camelCase on the wire and snake_case in rows.
    EXPECT_NE(r.out.find("\nQueueTrack\trow,json_in,json_out\tqueue_id\tqueueId\tqueue_id\t"), std::string::npos);
    // Credentials never have a JSON writer.
    for (const char* record : {"\nScrobbleAccount\t", "\nServerCredentials\t"}) {
        auto at = r.out.find(record);
        ASSERT_NE(at, std::string::npos) << record;
        const std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        EXPECT_EQ(line.find("json_out"), std::string::npos) << line;
    }
}

// Copies that a command leaves running stop with the process: the answer is
// printed and the driver exits, and the pending rows stay for the next run.
TEST(Startup, TheDriverExitsAfterTheAnswerWhateverCopiesAreRunning) {
    TempDir home;
    tavrelo::test::LoopbackHttpServer server([](const tavrelo::test::SeenRequest&, tavrelo::test::LoopbackConnection& c) {
        // A stream that starts and then sends nothing more for a minute.
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: audio/flac\r\nContent-Length: 10000000\r\n\r\nfLaC")) return;
        c.hold(std::chrono::seconds(60));
    });
    ASSERT_EQ(invoke(home, {"take_launch_commands", "{}"}).exit_code, 0);
    const fs::path db = db_file(home);
    EXPECT_EQ(sqlite(db, "INSERT INTO media_servers (id, profil_id, kind, name, url, username, token, user_id) VALUES "
                         "(1, 1, 'jellyfin', 'J', '" + server.base() + "', 'ann', 'tok', 'u1');"
                         "INSERT INTO library (id, profil_id, name, server_id) VALUES (1, 1, 'J', 1);"
                         "INSERT INTO library_files (library_id, path, filename, extension) VALUES "
                         "(1, 'remote://1/_/a', 'a', 'flac'), (1, 'remote://1/_/b', 'b', 'flac'), "
                         "(1, 'remote://1/_/c', 'c', 'flac');"),
              "");
    const auto started = std::chrono::steady_clock::now();
    const auto r = tavrelo::test::run_process(
        {"timeout", "40", tavrelo::test::built_program("tavrelo_invoke").string(), "offline_add",
         R"({"paths": ["remote://1/_/a", "remote://1/_/b", "remote://1/_/c"]})"},
        {{"XDG_DATA_HOME", home.path().string()}, {"HOME", home.path().string()}, {"DISPLAY", ""}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "3\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM offline_tracks WHERE file IS NULL"), "3\n");
}

// A track still playing when the driver ends is stopped by the player's end,
// and the program leaves with zero: nothing asks for a player that is gone.
TEST(Startup, ATrackPlayingAtTheEndIsStoppedAndTheDriverEndsWithZero) {
    tavrelo::test::AlsaConfig alsa(R"(
pcm.sys_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 2 }
pcm.!default { type file slave.pcm "sys_clk" file "@DIR@/sys.raw" format "raw" }
)");
    TempDir home;
    const fs::path track = alsa.path("long.flac");
    ASSERT_TRUE(tavrelo::test::make_audio(track, {"-ac", "2", "-c:a", "flac"}, "sine=frequency=440:duration=60"));
    const auto started = std::chrono::steady_clock::now();
    const auto r = invoke(home, {"--wait-ms", "1500", "play_file", R"({"path": ")" + track.string() + R"("})"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "null\n");
    // Played, then cut short: 60 s of a tone at twice its pace is 30 s.
    EXPECT_GT(fs::file_size(alsa.path("sys.raw")), 0U);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}
