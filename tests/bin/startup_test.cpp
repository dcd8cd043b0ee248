// The start-up spine seen from outside: the invoke driver run on a
// temporary data folder, checked with the sqlite3 CLI and the log file.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <map>

#include "support/loopback_http_server.hpp"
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
    EXPECT_EQ(sqlite(db, "SELECT max(version) FROM _sqlx_migrations;"), "202612270091\n");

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
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM _sqlx_migrations;"), "39\n");
}

TEST(Startup, UnknownCommandIsRefusedWithTheShellText) {
    TempDir home;
    auto r = invoke(home, {"get_librar", "{}"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Command get_librar not found\n");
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
