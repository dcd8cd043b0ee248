// The lyrics commands over the four sources, on a real database, with real
// sidecar files and an LRCLIB of the test's own.

#include "commands/tags/lyrics_command.hpp"
#include "commands/typed_args.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/lyrics/server_lyrics.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "service/server/server_client.hpp"
#include "state.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace cmd = tavrelo::commands;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;
using tavrelo::test::TempDir;

namespace {

void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Tracks: t1 "Song" by "Artist" at music/Song.flac, t2 "Lonely" without an
// artist, t3 a server track remote://1/abc, and a file without a track.
class LyricsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        rt.emplace(1, 2);
        tavrelo::helper::task::set_current_runtime(&*rt);
        fs::create_directories(home.path() / ".tavrelo");
        write_file(home.path() / ".tavrelo" / "config.json",
                   R"({"volume_initial":50,"device_default":null,"lrclib_url":")" + lrclib.base() + R"(/"})");
        fs::create_directories(music);
        fs::copy_file(tavrelo::test::migrated_database_template(), db_dir / "t.db");
        state.db = tavrelo::test::open_test_pool(db_dir / "t.db");
        // Neither audio file is created on disk. The rows and the folder are enough here: a
        // sidecar is found from the stored path alone. The paths are pasted into quoted SQL text,
        // so they must hold no single quote.
        const std::string song = (music / "Song.flac").string();
        const std::string lonely = (music / "Lonely.mp3").string();
        (*state.db->acquire()).execute_script(
            "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'M');"
            "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar', 'Artist', 'artist', 'Artist');"
            "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized) VALUES "
            "('al', 1, 'ar', 'Album', 'album');"
            "INSERT INTO library_files (id, library_id, path, filename, extension, size) VALUES "
            "('f1', 1, '" + song + "', 'Song.flac', 'flac', 1), ('f2', 1, '" + lonely + "', 'Lonely.mp3', 'mp3', 1),"
            "('f3', 1, 'remote://1/abc', 'abc', 'flac', 1), ('f4', 1, '/orphan.flac', 'orphan.flac', 'flac', 1);"
            "INSERT INTO library_tracks (id, library_id, file_id, artist_id, library_album_id, title, title_normalized, duration) VALUES "
            "('t1', 1, 'f1', 'ar', 'al', 'Song', 'song', 199.5), ('t2', 1, 'f2', NULL, NULL, 'Lonely', 'lonely', NULL),"
            "('t3', 1, 'f3', 'ar', NULL, 'Remote', 'remote', 10);"
            "INSERT INTO media_servers (id, profil_id, kind, name, url, username, enabled, extensions) VALUES "
            "(1, 1, 'subsonic', 's', 'http://127.0.0.1:1', 'u', 1, 'songLyrics');");
    }
    // The server clients are set for the whole process, and one test installs a lambda that refers
    // to its own local vector, so they are emptied before the next test. The runtime pointer is
    // cleared here too, before the member it points at is destroyed.
    void TearDown() override {
        tavrelo::core::lyrics::set_server_lyrics_clients({});
        tavrelo::helper::task::set_current_runtime(nullptr);
    }

    // Opens the database file by its path, apart from the pool in `state`, so it sees what the
    // commands have committed. Each result row ends with a newline, hence expectations such as
    // "sidecar\n".
    std::string sql(const std::string& statement) { return tavrelo::test::sqlite_cli(db_dir / "t.db", statement); }

    // The body passed in decides what runs; the name "get_lyrics" stays the same for refresh.
    // block_on returns only when the command has finished, so the local arguments and context
    // outlive it.
    std::string run(tavrelo::commands::AsyncBody body, const std::string& path) {
        const boost::json::value args = boost::json::object{{"path", path}};
        cmd::CommandArgs command_args("get_lyrics", args, false);
        cmd::CommandContext ctx{command_args, &state, nullptr};
        try {
            return boost::json::serialize(rt->block_on(body(ctx)));
        } catch (const std::exception& e) {
            return std::string("ERR ") + e.what();
        }
    }
    std::string get(const std::string& path) { return run(cmd::typed<cmd::tags::PathArgs, cmd::tags::get_lyrics>, path); }
    std::string refresh(const std::string& path) { return run(cmd::typed<cmd::tags::PathArgs, cmd::tags::refresh_lyrics>, path); }
    // The answer without its time, which the statement sets.
    static std::string untimed(std::string answer) {
        const auto at = answer.find("\"fetched_at\":");
        if (at == std::string::npos) return answer;
        // Cuts from the key up to and including the next comma, so another field has to follow the
        // time: {"a":1,"fetched_at":5,"b":2} becomes {"a":1,"b":2}. "null" and "ERR ..." hold no
        // such key and pass unchanged.
        const auto end = answer.find(',', at);
        return answer.erase(at, end - at + 1);
    }
    std::string song() const { return (music / "Song.flac").string(); }

    TempDir home;
    // Takes the path of `home`, so it must be declared after it. HOME then leads to the
    // config.json written in SetUp.
    tavrelo::test::ScopedEnv env{{{"HOME", home.path().string()}}};
    TempDir db_dir;
    fs::path music = db_dir / "music";
    std::mutex m;
    // By default LRCLIB knows nothing: 404 for the exact look-up and an empty list for the search.
    // A look-up that misses therefore costs two requests.
    int get_status = 404;
    std::string get_body = "{}";
    std::string search_body = "[]";
    LoopbackHttpServer lrclib{[this](const SeenRequest& r, LoopbackConnection& c) {
        std::lock_guard lock(m);
        if (r.target.starts_with("/api/get")) return c.respond(get_status, get_body);
        c.respond(200, search_body);
    }};
    tavrelo::state::AppState state;
    std::optional<tavrelo::helper::task::Runtime> rt;
};

TEST_F(LyricsCommands, ASyncedSidecarIsStoredAndThenAnsweredFromTheCache) {
    write_file(music / "Song.lrc", "[ti:Title]\n[00:12.30]First line\n");
    const std::string want = R"({"track_id":"t1","plain":null,"synced":"[ti:Title]\n[00:12.30]First line\n",)"
                             R"("source":"sidecar","lrclib_id":null})";
    EXPECT_EQ(untimed(get(song())), want);
    fs::remove(music / "Song.lrc");
    EXPECT_EQ(untimed(get(song())), want);  // the cache, not the file
    EXPECT_EQ(lrclib.request_count(), 0u);
    EXPECT_EQ(sql("SELECT source FROM lyrics"), "sidecar\n");

    // A refresh forgets the row; with nothing anywhere the look-up ends negative.
    EXPECT_EQ(refresh(song()), "null");
    EXPECT_EQ(lrclib.request_count(), 2u);
    // The refresh that found nothing answered plain null but stored a row with source "none".
    // Reading that row gives an object with both texts null, so "no lyrics" has two shapes for a
    // caller.
    EXPECT_EQ(untimed(get(song())), R"({"track_id":"t1","plain":null,"synced":null,"source":"none","lrclib_id":null})");
    EXPECT_EQ(lrclib.request_count(), 2u);  // a negative row is an answer too
}

TEST_F(LyricsCommands, LrclibAnswersAreStoredWithTheirId) {
    get_status = 200;
    get_body = R"({"id":42,"plainLyrics":"words","syncedLyrics":"[00:01.00]words","duration":200})";
    EXPECT_EQ(untimed(get(song())),
              R"({"track_id":"t1","plain":"words","synced":"[00:01.00]words","source":"lrclib","lrclib_id":42})");
    ASSERT_EQ(lrclib.request_count(), 1u);
    // The stored duration 199.5 is asked as 200: rounded, not cut to 199.
    EXPECT_EQ(lrclib.requests()[0].target, "/api/get?artist_name=Artist&track_name=Song&album_name=Album&duration=200");
    get(song());
    EXPECT_EQ(lrclib.request_count(), 1u);
}

TEST_F(LyricsCommands, AnLrclibFailureStoresNothingAndIsAskedAgain) {
    get_status = 500;
    tavrelo::test::LogCapture log;
    EXPECT_EQ(get(song()), "ERR LRCLIB /get returned 500 Internal Server Error");
    EXPECT_EQ(log.messages("tavrelo_lib::commands::tags::lyrics_command"),
              std::vector<std::string>{"LRCLIB fetch failed for " + song() + ": LRCLIB /get returned 500 Internal Server Error"});
    EXPECT_EQ(sql("SELECT count(*) FROM lyrics"), "0\n");
    get_status = 404;
    EXPECT_EQ(get(song()), "null");
    // One request for the 500, which is not followed by a search, then two for the 404: the exact
    // look-up and the search. A 404 means "not known", a 500 means "no answer", and only the first
    // may end in a stored row.
    EXPECT_EQ(lrclib.request_count(), 3u);
}

TEST_F(LyricsCommands, NoArtistMeansANegativeRowWithoutAskingLrclib) {
    const std::string lonely = (music / "Lonely.mp3").string();
    EXPECT_EQ(get(lonely), "null");
    EXPECT_EQ(untimed(get(lonely)), R"({"track_id":"t2","plain":null,"synced":null,"source":"none","lrclib_id":null})");
    EXPECT_EQ(lrclib.request_count(), 0u);
}

TEST_F(LyricsCommands, TheCataloguesPlaceholdersAreNeverLookedUp) {
    // What the indexer stores for a file without artist and album tags.
    (*state.db->acquire())
        .execute_script(
            "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES "
            "('unk', 'Unknown Artist', 'unknown artist', 'Unknown Artist');"
            "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized) VALUES "
            "('ua', 1, 'unk', 'Unknown', 'unknown'), ('ua2', 1, 'ar', 'Unknown', 'unknown');"
            "INSERT INTO library_files (id, library_id, path, filename, extension, size) VALUES "
            "('f5', 1, '/m/untagged.flac', 'untagged.flac', 'flac', 1), ('f6', 1, '/m/noalbum.flac', 'noalbum.flac', 'flac', 1);"
            "INSERT INTO library_tracks (id, library_id, file_id, artist_id, library_album_id, title, title_normalized, duration) "
            "VALUES ('t5', 1, 'f5', 'unk', 'ua', 'untagged', 'untagged', 30), "
            "('t6', 1, 'f6', 'ar', 'ua2', 'Song', 'song', 30);");
    // This track does have an artist row, so testing for a missing artist would not be enough: the
    // placeholder name itself has to be recognised, or LRCLIB would be asked for "Unknown Artist".
    EXPECT_EQ(get("/m/untagged.flac"), "null");
    EXPECT_EQ(lrclib.request_count(), 0u);
    EXPECT_EQ(sql("SELECT source FROM lyrics WHERE track_id = 't5'"), "none\n");
    // A real artist without an album: asked without the placeholder album.
    EXPECT_EQ(get("/m/noalbum.flac"), "null");
    ASSERT_GE(lrclib.request_count(), 1u);  // the exact look-up, then the search
    EXPECT_EQ(lrclib.requests()[0].target, "/api/get?artist_name=Artist&track_name=Song&duration=30");
}

TEST_F(LyricsCommands, UnknownFilesAndTracklessFilesFail) {
    // The path leads to a file row and that row to a track, and each missing link has its own
    // message. f4 has a file row without a track, so it passes the first step and fails at the
    // second.
    EXPECT_EQ(get("/nowhere.flac"), "ERR Fichier introuvable en base : /nowhere.flac");
    EXPECT_EQ(get("/orphan.flac"), "ERR Track introuvable pour ce fichier : /orphan.flac");
    EXPECT_EQ(refresh("/orphan.flac"), "ERR Track introuvable pour ce fichier : /orphan.flac");
}

TEST_F(LyricsCommands, AServerTrackAsksItsServerBeforeLrclib) {
    std::vector<std::string> asked;
    tavrelo::core::lyrics::set_server_lyrics_clients(
        {[&](tavrelo::helper::database::Pool&, std::int64_t id, const std::string& method,
             const std::vector<std::pair<std::string, std::string>>&) -> tavrelo::core::lyrics::JsonOrError {
             asked.push_back(std::to_string(id) + " " + method);
             return boost::json::parse(R"({"lyricsList":{"structuredLyrics":[{"synced":true,"line":[{"start":1500,"value":"s"}]}]}})");
         },
         {}});
    EXPECT_EQ(untimed(get("remote://1/abc")),
              R"({"track_id":"t3","plain":null,"synced":"[00:01.50]s","source":"server","lrclib_id":null})");
    EXPECT_EQ(asked, std::vector<std::string>{"1 getLyricsBySongId"});
    EXPECT_EQ(lrclib.request_count(), 0u);
    // An unreadable cached row counts as none: the sources are asked again.
    sql("UPDATE lyrics SET source = 'Server'");
    EXPECT_EQ(untimed(get("remote://1/abc")),
              R"({"track_id":"t3","plain":null,"synced":"[00:01.50]s","source":"server","lrclib_id":null})");
    // The source name is matched by exact case: "Server" is not "server", so the stored row was
    // passed over and the server asked once more, 1 + 1 = 2.
    EXPECT_EQ(asked.size(), 2u);
}

// The program's own clients: the stored account's Subsonic address is asked
// with its token, and its answer becomes the lyrics.
TEST_F(LyricsCommands, TheProgramAsksTheStoredSubsonicAccount) {
    LoopbackHttpServer subsonic{[](const SeenRequest& r, LoopbackConnection& c) {
        if (!r.target.starts_with("/rest/getLyricsBySongId") || r.target.find("t=tok") == std::string::npos ||
            r.target.find("id=abc") == std::string::npos)
            return c.respond(404, "");
        c.respond(200, R"({"subsonic-response":{"status":"ok","version":"1.16.1","lyricsList":)"
                       R"({"structuredLyrics":[{"synced":false,"line":[{"value":"plain words"}]}]}}})");
    }};
    sql("UPDATE media_servers SET url = '" + subsonic.base() + "', token = 'tok', salt = 'salt' WHERE id = 1");
    tavrelo::core::lyrics::set_server_lyrics_clients(tavrelo::service::server::media_server_lyrics_clients());
    EXPECT_EQ(untimed(get("remote://1/abc")),
              R"({"track_id":"t3","plain":"plain words","synced":null,"source":"server","lrclib_id":null})");
    EXPECT_EQ(subsonic.request_count(), 1u);
    EXPECT_EQ(lrclib.request_count(), 0u);
}

TEST(Sidecar, PathReplacesTheLastExtension) {
    // Only a dot inside the last name counts: the one in the folder a.b is left alone, the leading
    // dot of .hidden starts no extension, and x.tar.gz loses just .gz.
    const std::pair<const char*, const char*> cases[] = {
        {"/m/Song.FLAC", "/m/Song.lrc"}, {"/m/Track", "/m/Track.lrc"}, {"/m/a.b/Track", "/m/a.b/Track.lrc"},
        {"/m/.hidden", "/m/.hidden.lrc"}, {"/m/x.tar.gz", "/m/x.tar.lrc"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(cmd::tags::sidecar_path(in), out) << in;
}

TEST(Sidecar, ContentDecidesPlainSyncedOrNothing) {
    TempDir dir;
    const std::string track = (dir / "Song.flac").string();
    struct Case {
        std::string content;
        const char* kind;  // "synced", "plain" or "none"
    };
    // One time stamp at the start of a line, after blanks at most, makes the text synced; tags
    // such as [ar:...] do not. Blank text, and bytes that are not valid UTF-8 such as a lone \xe9,
    // count as no lyrics.
    const Case cases[] = {
        {"[ar:Someone]\n[ti:T]\n", "plain"},
        {"just words\r\nmore\r\n", "plain"},
        {"words\n \t[01:02.03]timed", "synced"},
        {"[00:01.00]x", "synced"},
        {"  \n\t\n", "none"},
        {"caf\xe9 cr\xe8me", "none"},
        {"", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write_file(dir / "Song.lrc", c.content);
        const auto got = cmd::tags::read_sidecar_lyrics(track);
        const std::string kind = !got ? "none" : got->synced ? "synced" : "plain";
        EXPECT_EQ(kind, c.kind);
        if (got) EXPECT_EQ(got->synced ? *got->synced : *got->plain, c.content);  // stored as read
    }
    fs::remove(dir / "Song.lrc");
    EXPECT_FALSE(cmd::tags::read_sidecar_lyrics(track));
    // A folder bearing the sidecar's name is treated like a missing file. The file of the last
    // case had to be removed first, or the folder could not be created.
    fs::create_directory(dir / "Song.lrc");
    EXPECT_FALSE(cmd::tags::read_sidecar_lyrics(track));
}

}  // namespace
