// The media-server catalogue synchronisation against a Subsonic server of
// the test's own on 127.0.0.1: the pass (chunks, unchanged tracks, vanished
// files, covers, favourites, ratings, stamp), its entry points (the
// command, the background run, the library rescan) with their events and
// the import exclusion, and the start-up regroup marker, on a real
// catalogue database.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/app_handle.hpp"
#include "commands/typed_args.hpp"
#include "commands/network/server_command.hpp"
#include "core/remote/stream_plan.hpp"
#include "core/subsonic/songs.hpp"
#include "helper/http/http_client.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "service/external_server/remote_track.hpp"
#include "service/external_server/sync_service.hpp"
#include "repository/library/library_repository.hpp"
#include "service/library/catalogue_support.hpp"
#include "service/library/rescan.hpp"
#include "service/server/album_regroup.hpp"
#include "state.hpp"
#include "repository/schema/migrations.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"

namespace json = boost::json;
namespace ext = tavrelo::service::external_server;
namespace task = tavrelo::helper::task;
using tavrelo::commands::CommandArgs;
using tavrelo::commands::CommandContext;
using tavrelo::commands::CommandError;
using tavrelo::test::CatalogueDatabase;
using tavrelo::test::LogCapture;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

namespace {

using Strings = std::vector<std::string>;

// Keeps the emitted events in order for the tests to read, and can ask for the import's
// cancellation from inside an event. That lets a test cancel at an exact point of a pass without
// timing. The mutex is there because events may come from the runtime's threads.
class EventLog : public tavrelo::EventSink {
public:
    void emit(std::string_view event, const json::value& payload) override {
        std::lock_guard hold(mutex);
        events.emplace_back(std::string(event), payload);
        // The counter rises on matching events alone, because of the short circuit, and the
        // request is made at the first of them. The lock is still held and std::mutex is not
        // recursive, so nothing called from here may emit to this sink on the same thread.
        if (!cancel_on.empty() && event == cancel_on && ++seen_cancel_event == 1) task::request_cancel("import");
    }
    std::vector<json::value> of(std::string_view name) {
        std::lock_guard hold(mutex);
        std::vector<json::value> out;
        for (const auto& e : events)
            if (e.first == name) out.push_back(e.second);
        return out;
    }
    // Leaves out the listing events, so a test can compare the exact sequence of the others
    // without depending on how often the listing reports.
    Strings names_except_listing() {
        std::lock_guard hold(mutex);
        Strings out;
        for (const auto& e : events)
            if (e.first != "import-listing") out.push_back(e.first);
        return out;
    }
    // Forgets the events but not cancel_on or the counter: a cancellation already requested is not
    // requested a second time after a clear.
    void clear() {
        std::lock_guard hold(mutex);
        events.clear();
    }
    // Empty means that no event requests a cancellation.
    std::string cancel_on;
    int seen_cancel_event = 0;
    std::mutex mutex;
    std::vector<std::pair<std::string, json::value>> events;
};

// A Subsonic server of the test: search3 by pages over `songs`, covers by
// id (an image for ids starting with "img", an error document otherwise).
class FakeSubsonic {
public:
    FakeSubsonic()
        : server_([this](const SeenRequest& r, LoopbackConnection& c) { serve(r, c); }) {}

    std::string base() const { return server_.base(); }
    void set_songs(json::array songs) {
        std::lock_guard hold(mutex_);
        songs_ = std::move(songs);
    }
    // A page from this offset on is answered broken: garbage, or the
    // connection cut half-way through its body.
    enum class Broken { no, garbage, cut };
    // The limit is compared with the page's first offset: 0 breaks each page, while 500 lets the
    // first page of 500 songs through and breaks the second.
    void break_from(std::size_t offset, Broken how) {
        std::lock_guard hold(mutex_);
        broken_from_ = offset;
        broken_ = how;
    }
    // Counts over the server's whole life, so a test that runs several passes compares running
    // totals.
    std::size_t cover_requests() const {
        std::size_t n = 0;
        for (const auto& r : server_.requests())
            if (r.target.starts_with("/rest/getCoverArt")) ++n;
        return n;
    }

private:
    void serve(const SeenRequest& r, LoopbackConnection& c) {
        const auto parsed = boost::urls::parse_origin_form(r.target);
        std::map<std::string, std::string> q;
        if (parsed)
            for (const auto& p : parsed->params()) q[p.key] = p.value;
        const std::string path = parsed ? std::string(parsed->path()) : std::string();
        // Looking up a missing key gives an empty string, so a request without the key, or with a
        // target that does not parse, ends here too. Subsonic reports such failures inside a
        // document sent with status 200.
        if (q["apiKey"] != "k3y") {
            c.respond(200, R"({"subsonic-response":{"status":"failed","error":{"code":40}}})");
            return;
        }
        if (path == "/rest/search3") {
            // The offset is required: stoul throws on the empty string that a missing parameter
            // gives.
            const std::size_t offset = std::stoul(q["songOffset"]);
            json::array page;
            Broken broken = Broken::no;
            {
                // The page is copied under the lock, as a test may replace the songs from its own
                // thread; the answer is written after the lock is released.
                std::lock_guard hold(mutex_);
                if (offset >= broken_from_) broken = broken_;
                // Pages hold at most 500 songs. With 700 songs, offset 500 gives the last 200, and
                // an offset at or past the end gives an empty page.
                for (std::size_t i = offset; i < songs_.size() && page.size() < 500; ++i) page.push_back(songs_[i]);
            }
            json::object reply{{"subsonic-response",
                                json::object{{"status", "ok"}, {"searchResult3", json::object{{"song", page}}}}}};
            const std::string body = json::serialize(reply);
            if (broken == Broken::garbage) {
                // Status and content type look like a good answer, so the client can notice the
                // failure only by parsing the body.
                c.respond(200, "<html><body>502 Bad Gateway</body></html>", {{"Content-Type", "application/json"}});
            } else if (broken == Broken::cut) {
                // Announces the length of the full body, sends half of it and closes, so the
                // client sees a connection lost in the middle of an answer.
                c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body.substr(0, body.size() / 2));
            } else {
                c.respond(200, body, {{"Content-Type", "application/json"}});
            }
        } else if (path == "/rest/getAlbumList2") {
            c.respond(200, R"({"subsonic-response":{"status":"ok","albumList2":{}}})");
        } else if (path == "/rest/getCoverArt") {
            // A picture is given only for the 600 pixel size, so asking for another size would
            // show up as a missing cover.
            if (q["id"].starts_with("img") && q["size"] == "600")
                c.respond(200, "picture of " + q["id"], {{"Content-Type", "image/jpeg"}});
            else
                c.respond(200, R"({"subsonic-response":{"status":"failed"}})", {{"Content-Type", "application/json"}});
        } else {
            c.respond(404, "");
        }
    }

    std::mutex mutex_;
    json::array songs_;
    std::size_t broken_from_ = SIZE_MAX;
    Broken broken_ = Broken::no;
    // Declared last on purpose: the handler uses the members above, which must exist before the
    // server starts answering and must still exist until it has been destroyed.
    LoopbackHttpServer server_;
};

json::object song(int n, const std::string& album, std::string cover) {
    return json::object{{"id", "s" + std::to_string(n)}, {"albumId", album}, {"title", "Song " + std::to_string(n)},
                        {"artist", "Artist"},          {"album", "Album " + album},            {"track", n % 20 + 1},
                        {"year", 2001},                {"coverArt", std::move(cover)}, {"suffix", "mp3"},
                        {"duration", 61}};
}

// Gives each test its own catalogue and its own fake server, with server 3 and library 5 already
// linked. Tests either run the bare pass through pass(), or go through the command and the
// background task on the runtime, which add the import claim and the start and complete events.
class Sync : public ::testing::Test {
protected:
    void SetUp() override {
        // Profile 1 owns the server and the library; profile 2 exists so that tests can show
        // another profile's likes being left alone.
        db.db().execute_script(
            "INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key) VALUES (3, 1, 'subsonic', "
            "'Nuage', '" + server.base() + "', 'ann', 'k3y');"
            "INSERT INTO library (id, profil_id, name, server_id, remote_folder_id) VALUES (5, 1, 'Distante', 3, 'f1');"
            "INSERT OR IGNORE INTO profil (id, name) VALUES (2, 'Autre');");
        state.db = db.pool();
        // The import flags are shared with the commands under test, so a claim left over from an
        // earlier test would make them refuse to run; it is caught here instead.
        ASSERT_FALSE(task::import_task_flags().running.load());
    }

    // Runs the synchronisation itself, without the command around it. The flags handed over are
    // those the sink's cancellation request acts on, which is how a test stops the pass.
    ext::SyncOutcome pass() {
        ext::SyncPassInput input;
        input.app = &app;
        input.pool = db.pool();
        input.library_id = 5;
        input.directory = "Nuage";
        input.covers_dir = db.dir() / "covers";
        input.flags = &task::import_task_flags();
        // Held in a local variable so that the claim lasts until run_sync_pass has returned or
        // thrown, and the next call can take it again.
        auto claim = task::TaskClaim::try_claim(task::import_task_flags());
        return ext::run_sync_pass(input);
    }

    // Gives the command's error text, or "null" when it succeeds, so that both outcomes can be
    // compared as strings. Exceptions of another type go through and fail the test.
    std::string command_error(std::int64_t library_id) {
        const json::value args = json::object{{"libraryId", library_id}};
        CommandArgs command_args("server_sync", args, false);
        CommandContext ctx{command_args, &state, &app};
        try {
            runtime.block_on(tavrelo::commands::typed<tavrelo::commands::network::LibraryIdArgs, tavrelo::commands::network::server_sync>(ctx));
            return "null";
        } catch (const CommandError& e) {
            return e.what();
        }
    }

    CatalogueDatabase db;
    FakeSubsonic server;
    task::Runtime runtime{2, 2};
    std::shared_ptr<EventLog> sink = std::make_shared<EventLog>();
    // The handle takes the sink and the runtime's address, so both are declared before it and
    // outlive it.
    tavrelo::AppHandle app{sink, &runtime};
    tavrelo::state::AppState state;
};

TEST_F(Sync, FirstPassWritesEveryTrackTheSecondNothingAndVanishedFilesGoWithTheirRows) {
    json::array songs;
    // Songs 1 to 150 are in album a1, whose cover id gives a picture; 151 to 250 are in a2, whose
    // cover id gives an error document.
    for (int n = 1; n <= 250; ++n) songs.push_back(song(n, n <= 150 ? "a1" : "a2", n <= 150 ? "img-a1" : "err-a2"));
    server.set_songs(songs);
    LogCapture log;

    const auto first = pass();
    EXPECT_EQ(first.total, 250u);
    EXPECT_FALSE(first.cancelled);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE library_id = 5 AND status = 'indexed'"), "250\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE path = 'remote://3/a1/s7'"), "1\n");
    // The stamp of a remote file is the track's fingerprint.
    EXPECT_EQ(db.cli("SELECT modified_at FROM library_files WHERE path = 'remote://3/a2/s200'").size(), 23u);
    // One cover request per album; the error document gives no cover.
    EXPECT_EQ(server.cover_requests(), 2u);
    EXPECT_EQ(db.cli("SELECT title, cover_url IS NOT NULL FROM library_albums WHERE library_id = 5 ORDER BY title"),
              "Album a1|1\nAlbum a2|0\n");
    const auto progress = sink->of("import-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), json::parse(R"({"library_id":5,"directory":"Nuage","current":250,"total":250,)"
                                           R"("percent":100,"file_name":"Song 250","added":250})"));
    EXPECT_NE(db.cli("SELECT last_sync_at FROM media_servers WHERE id = 3"), "\n");
    EXPECT_TRUE(log.contains("☁️  Distante : 250 morceaux sur le serveur"));
    EXPECT_TRUE(log.contains(" s : 250 écrits, 0 retirés"));

    // Unchanged: nothing rewritten, no cover asked for again.
    sink->clear();
    // Joins the id and the update time of each track, so a row that was replaced or touched
    // changes the text.
    const std::string before = db.cli("SELECT group_concat(id || updated_at) FROM library_tracks WHERE library_id = 5");
    pass();
    EXPECT_EQ(db.cli("SELECT group_concat(id || updated_at) FROM library_tracks WHERE library_id = 5"), before);
    EXPECT_EQ(server.cover_requests(), 2u);
    EXPECT_EQ(sink->of("import-progress").back().at("added").to_number<std::int64_t>(), 0);
    EXPECT_TRUE(log.contains(" s : 0 écrits, 0 retirés"));

    // The server drops the last 50 songs: they go with their likes and
    // queue entries, and the album they leave empty goes too.
    db.db().execute_script(
        "INSERT INTO track_liked (path, profil_id, source_id) VALUES ('remote://3/a2/s240', 1, 3);"
        "INSERT INTO track_liked (path, profil_id, source_id) VALUES ('remote://3/a1/s10', 2, 3);"
        "INSERT INTO queue_state (profil_id) VALUES (1) ON CONFLICT DO NOTHING;"
        "INSERT INTO queue_tracks (queue_id, profil_id, position, path, title) VALUES ('q1', 1, 0, 'remote://3/a2/s240', "
        "'S');");
    json::array kept(songs.begin(), songs.begin() + 200);
    // Songs 151 to 200 stay on the server but move to album a1. The path contains the album id, so
    // each of them becomes a new file at a new path, and its old path vanishes.
    for (auto& s : kept)
        if (s.at("albumId") == "a2") {
            s.as_object()["albumId"] = "a1";
            s.as_object()["album"] = "Album a1";
        }
    server.set_songs(kept);
    pass();
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE library_id = 5"), "200\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE path LIKE 'remote://3/a2/%'"), "0\n");
    // The like on the dropped song is gone, and the like of profile 2 on a song that stayed is
    // kept.
    EXPECT_EQ(db.cli("SELECT path FROM track_liked"), "remote://3/a1/s10\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM queue_tracks"), "0\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_albums WHERE library_id = 5"), "1\n");
    // Written: the 50 songs that changed album. Removed: their 50 old paths and the 50 songs the
    // server dropped, 151 to 250 in all.
    EXPECT_TRUE(log.contains(" s : 50 écrits, 100 retirés"));

    // An empty folder empties the library.
    server.set_songs({});
    // A listing that was answered properly and holds no song is taken at its word: the files go,
    // and with them the albums.
    pass();
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE library_id = 5"), "0\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_albums WHERE library_id = 5"), "0\n");
}

TEST_F(Sync, OfflineCopiesGoWithTheirTracksAndCopiesWithoutARowGoAtTheNextPass) {
    server.set_songs(json::array{song(1, "a1", "x"), song(2, "a1", "x")});
    pass();
    // Copies are kept in one folder per server, named by the server's id.
    const std::filesystem::path folder = tavrelo::core::remote::servers_offline_dir() / "3";
    std::filesystem::create_directories(folder);
    const auto write = [&](const std::string& name) { std::ofstream(folder / name) << "copy"; };
    write("s1.mp3");
    write("s2.mp3");
    write("stray.mp3");  // a copy whose row went another way
    // Rows are made for two of the three files. The stray one has none, so the pass can find it
    // only by looking at the folder and not by following the table.
    db.db().execute_script(
        "INSERT INTO offline_tracks (path, server_id, file, size) VALUES "
        "('remote://3/a1/s1', 3, '" + (folder / "s1.mp3").string() + "', 4), "
        "('remote://3/a1/s2', 3, '" + (folder / "s2.mp3").string() + "', 4);");
    // The server drops song 2: its row and its copy go; song 1's stays.
    server.set_songs(json::array{song(1, "a1", "x")});
    pass();
    EXPECT_TRUE(std::filesystem::exists(folder / "s1.mp3"));
    EXPECT_FALSE(std::filesystem::exists(folder / "s2.mp3"));
    EXPECT_FALSE(std::filesystem::exists(folder / "stray.mp3"));
    EXPECT_EQ(db.cli("SELECT path FROM offline_tracks"), "remote://3/a1/s1\n");
}

TEST_F(Sync, TheOwnersLikesFollowTheServerAndRatingsItsWholeStars) {
    // One song per case: what the server says, what the library holds before the pass, and what it
    // must hold after it.
    struct Case {
        json::value starred;          // null: no key
        json::value rating;           // null: no key
        const char* local_rating;     // SQL literal
        const char* liked_by_owner;   // "1" or "0" before the pass
        const char* rating_after;     // as sqlite3 prints it
        bool liked_after;
    };
    // The server's rating is brought to whole stars, half a star going up and 5 being the most:
    // 2.5 gives 3.0 and 7 gives 5.0. A local 3.5 rounds to the server's 4, so they agree and the
    // half star is kept, while 3.0 does not and becomes 4.0. A rating of 0 or none at all clears
    // the local one, even 0.5.
    const std::vector<Case> cases{
        {"2024-01-01T00:00:00Z", 4, "3.5", "0", "3.5", true},
        {false, 4, "3.0", "1", "4.0", true},  // any value of "starred" is a favourite
        {nullptr, 2.5, "NULL", "1", "3.0", false},
        {nullptr, 7, "1.0", "0", "5.0", false},
        {nullptr, 0, "2.0", "0", "", false},
        {nullptr, nullptr, "NULL", "0", "", false},
        {nullptr, nullptr, "0.5", "0", "", false},
    };
    json::array songs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto s = song(static_cast<int>(i), "a1", "err");
        // A null in the case leaves the key out of the song; it is not sent as a JSON null.
        if (!cases[i].starred.is_null()) s["starred"] = cases[i].starred;
        if (!cases[i].rating.is_null()) s["userRating"] = cases[i].rating;
        songs.push_back(s);
    }
    server.set_songs(songs);
    // Creates the rows. It already applies the server's likes and ratings, so the starting state
    // of each case is set after it.
    pass();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = "'remote://3/a1/s" + std::to_string(i) + "'";
        // Replaces what the first pass brought: the rating is overwritten and the likes are
        // deleted, before those the case asks for are put in.
        db.db().execute_script("UPDATE library_tracks SET rating = " + std::string(cases[i].local_rating) +
                               " WHERE file_id = (SELECT id FROM library_files WHERE path = " + path + ");"
                               "DELETE FROM track_liked WHERE path = " + path + ";");
        if (std::string(cases[i].liked_by_owner) == "1")
            db.db().execute_script("INSERT INTO track_liked (path, profil_id, source_id) VALUES (" + path + ", 1, 3)");
        // Another profile's like is never touched.
        db.db().execute_script("INSERT INTO track_liked (path, profil_id, source_id) VALUES (" + path + ", 2, 3)");
    }
    LogCapture log;
    // The songs have not changed since the first pass, so this also shows that likes and ratings
    // are compared for tracks that are not rewritten.
    pass();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = "'remote://3/a1/s" + std::to_string(i) + "'";
        // A missing rating is turned into an empty text and a present one is printed with one
        // decimal, so NULL cannot be mistaken for 0.0.
        EXPECT_EQ(db.cli("SELECT CASE WHEN rating IS NULL THEN '' ELSE printf('%.1f', rating) END FROM library_tracks WHERE file_id = "
                         "(SELECT id FROM library_files WHERE path = " + path + ")"),
                  std::string(cases[i].rating_after) + "\n");
        EXPECT_EQ(db.cli("SELECT COUNT(*) FROM track_liked WHERE profil_id = 1 AND path = " + path),
                  cases[i].liked_after ? "1\n" : "0\n");
        EXPECT_EQ(db.cli("SELECT COUNT(*) FROM track_liked WHERE profil_id = 2 AND path = " + path), "1\n");
    }
    // Likes: +s0, -s2 → 2; ratings: s1, s2, s3, s4, s6 → 5.
    EXPECT_TRUE(log.contains("☁️  Depuis le serveur : 2 favori(s), 5 note(s)"));

    // A server that is no Subsonic server leaves the ratings alone.
    db.db().execute_script("UPDATE library_tracks SET rating = 1.5");
    std::vector<ext::RemoteSong> remote(1);
    remote[0].id = "s0";
    remote[0].album_id = "a1";
    remote[0].user_rating = 5;
    // The false argument switches off the ratings and not the likes: s0 comes unstarred and loses
    // its like. The owner also likes s1, which this list does not mention; the count of 1 shows
    // that it is left alone.
    const auto changes = ext::apply_server_favourites(*db.pool(), 3, false, remote);
    EXPECT_EQ(changes.ratings, 0);
    EXPECT_EQ(changes.favourites, 1);  // s0 is no favourite any more
    EXPECT_EQ(db.cli("SELECT DISTINCT rating FROM library_tracks WHERE library_id = 5"), "1.5\n");
    // A server row that is gone: nothing at all.
    EXPECT_EQ(ext::apply_server_favourites(*db.pool(), 99, true, remote).favourites, 0);

    // A song in two folders of the server is one path with a track in each
    // library: where they disagree, both take the server's stars, even when
    // the rated one already has them. A rated song the catalogue does not
    // hold changes nothing.
    db.db().execute_script(
        "INSERT INTO library (id, profil_id, name, server_id, remote_folder_id) VALUES (6, 1, 'Dossier 2', 3, 'f2');"
        "INSERT INTO library_files (id, library_id, path, filename) VALUES ('copy-f', 6, 'remote://3/a1/s1', 's1.mp3');"
        "INSERT INTO library_tracks (library_id, file_id, title, title_normalized) VALUES (6, 'copy-f', 'c', 'c');"
        "UPDATE library_tracks SET rating = 3.0 WHERE library_id = 5 AND file_id = "
        "(SELECT id FROM library_files WHERE path = 'remote://3/a1/s1' AND library_id = 5);");
    std::vector<ext::RemoteSong> two(2);
    two[0].id = "s1";
    two[0].album_id = "a1";
    two[0].user_rating = 3;
    two[0].starred = true;
    two[1].id = "s99";
    two[1].album_id = "a1";
    two[1].user_rating = 4;
    const auto both = ext::apply_server_favourites(*db.pool(), 3, true, two);
    // One change is counted although two tracks share the path: the track in library 5 already had
    // 3 stars, the one in library 6 had none, and s99 is not in the catalogue. The like was
    // already there, hence no favourite.
    EXPECT_EQ(both.ratings, 1);
    EXPECT_EQ(both.favourites, 0);
    EXPECT_EQ(db.cli("SELECT lt.library_id, lt.rating FROM library_tracks lt JOIN library_files lf ON lf.id = "
                     "lt.file_id WHERE lf.path = 'remote://3/a1/s1' ORDER BY lt.library_id"),
              "5|3.0\n6|3.0\n");
    // Agreeing now, they are left alone.
    EXPECT_EQ(ext::apply_server_favourites(*db.pool(), 3, true, two).ratings, 0);

    // With the launch's indexes the stored stars come from the rated tracks
    // alone: the statement still prepared on the connection scans their
    // partial index and looks each file up by its id.
    tavrelo::repository::schema::create_startup_indexes(*db.pool());
    // The connections are held while searching, so each acquire hands out another one; the
    // statement is still prepared only on the connection that ran it.
    std::vector<tavrelo::helper::database::PooledConnection> connections;
    std::string stars_sql;
    for (int i = 0; i < 3 && stars_sql.empty(); ++i) {
        connections.push_back(db.pool()->acquire());
        sqlite3* raw = connections.back()->raw();
        // Starting from a null statement, SQLite walks through the statements prepared on this
        // connection. The one wanted is known by a piece of its text, which must stay in the query
        // for this test to find it.
        for (sqlite3_stmt* st = sqlite3_next_stmt(raw, nullptr); st; st = sqlite3_next_stmt(raw, st))
            if (const char* text = sqlite3_sql(st);
                text && std::string_view(text).find("lt.rating IS NOT NULL") != std::string_view::npos)
                stars_sql = text;
    }
    ASSERT_FALSE(stars_sql.empty());
    std::string plan;
    // Explaining the plan does not run the query, so the two bound values can be anything; they
    // merely fill its two parameters.
    connections.back()->for_each("EXPLAIN QUERY PLAN " + stars_sql,
                                 tavrelo::helper::database::params(std::string("a"), std::string("b")),
                                 [&](const tavrelo::helper::database::Row& row) {
                                     plan += row.get_text("detail") + "\n";
                                     return true;
                                 });
    // A covering index means the track table itself is not read, so the cost follows the number of
    // rated tracks and not the size of the library.
    EXPECT_NE(plan.find("SCAN lt USING COVERING INDEX idx_lt_rated"), std::string::npos) << plan;
    EXPECT_NE(plan.find("SEARCH lf USING INDEX"), std::string::npos) << plan;
}

// A record that fails after some of its rows were written leaves none of
// them; the rest of its chunk is committed.
TEST_F(Sync, ARecordFailingHalfWayLeavesNoRowsAndTheChunkGoesOn) {
    json::array songs;
    // Song 3 has an album of its own, so that an album row left behind by the failed record can be
    // told from those of the other four.
    for (int n = 1; n <= 5; ++n) songs.push_back(song(n, n == 3 ? "solo" : "a1", "err"));
    server.set_songs(songs);
    // The trigger refuses the track row of one song. The file, cache and album rows looked for
    // below are the ones that must not survive that refusal.
    db.db().execute_script(
        "CREATE TRIGGER refuse_song_3 BEFORE INSERT ON library_tracks WHEN NEW.title = 'Song 3' "
        "BEGIN SELECT RAISE(ABORT, 'piste refusée'); END;");
    LogCapture log;
    pass();
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE library_id = 5"), "4\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE path = 'remote://3/solo/s3'"), "0\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_cache WHERE path = 'remote://3/solo/s3'"), "0\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_albums WHERE title = 'Album solo'"), "0\n");
    EXPECT_TRUE(log.contains("☁️  Morceau ignoré ("));
    EXPECT_TRUE(log.contains("piste refusée"));
    // The refused record is not counted among the added ones.
    EXPECT_EQ(sink->of("import-progress").back().at("added").to_number<std::int64_t>(), 4);
}

TEST_F(Sync, CancellationStopsBetweenChunksAndKeepsWhatWasCommitted) {
    json::array songs;
    for (int n = 1; n <= 350; ++n) songs.push_back(song(n, "a1", "err"));
    server.set_songs(songs);
    // A file the server does not know. A full pass would remove it, so it shows whether the
    // removal step ran.
    db.db().execute_script(
        "INSERT INTO library_files (id, library_id, path, filename, status) VALUES ('old', 5, 'remote://3/x/gone', "
        "'gone', 'indexed')");
    // The first progress event comes after the first chunk, and the request made there is seen
    // before the second one starts.
    sink->cancel_on = "import-progress";
    LogCapture log;
    const auto outcome = pass();
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.total, 350u);
    // The 100 songs of the first chunk plus the old row: a cancelled pass removes nothing, even
    // though the whole listing of 350 was read.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE library_id = 5 AND status = 'indexed'"), "101\n");
    // The server is not stamped as synchronised, since the catalogue holds just a part of its
    // songs.
    EXPECT_EQ(db.cli("SELECT last_sync_at IS NULL FROM media_servers WHERE id = 3"), "1\n");
    EXPECT_TRUE(log.contains(" s : 100 écrits, 0 retirés"));
}

TEST_F(Sync, TheCommandTakesTheImportClaimAndReportsEachLibrary) {
    server.set_songs(json::array{song(1, "a1", "err")});
    // Another import runs: refused, nothing emitted.
    {
        // Stands for another import. The claim is given back at the end of this block, which lets
        // the next command run.
        auto claim = task::TaskClaim::try_claim(task::import_task_flags());
        EXPECT_EQ(command_error(5), "deja_en_cours");
        EXPECT_TRUE(sink->events.empty());
    }
    EXPECT_EQ(command_error(5), "null");
    EXPECT_EQ(sink->names_except_listing(), (Strings{"import-start", "import-progress", "import-complete"}));
    auto complete = sink->of("import-complete").at(0).as_object();
    // The duration differs from run to run, so it is taken out before the whole object is
    // compared.
    complete.erase("duration_ms");
    EXPECT_EQ(json::value(complete), json::parse(R"({"library_id":5,"directory":"Nuage","total":1,"cancelled":false,"skipped":0,"skipped_files":[]})"));
    EXPECT_FALSE(task::import_task_flags().running.load());

    // A local library: the events with nothing, and the text.
    sink->clear();
    // Library 1 has no server. This is found out after the start event, so the complete event
    // still has to follow, or a listener would wait for the end.
    EXPECT_EQ(command_error(1), "bibliothèque locale");
    EXPECT_EQ(sink->names_except_listing(), (Strings{"import-start", "import-complete"}));
    EXPECT_EQ(sink->of("import-complete").at(0).at("total").to_number<std::int64_t>(), 0);
    // No such library: the read's own text, no event.
    sink->clear();
    // The library is read before the start event is sent; failing there leaves no event that would
    // need a closing one.
    EXPECT_NE(command_error(404), "null");
    EXPECT_TRUE(sink->events.empty());

    // The rescan of a remote library synchronises it.
    sink->clear();
    // The rescan returns no tracks for a remote library, as the work was done by the
    // synchronisation and its events.
    const auto tracks = runtime.block_on(tavrelo::service::library::rescan_library(app, state, 5));
    EXPECT_TRUE(tracks.empty());
    EXPECT_EQ(sink->names_except_listing(), (Strings{"import-start", "import-progress", "import-complete"}));
}

TEST_F(Sync, TheBackgroundRunGoesOnPastAFailedLibraryAndGivesWayToAnImport) {
    server.set_songs(json::array{song(1, "a1", "err")});
    // A second server row at the same address and a library 6 on it, so the run has a working
    // library after the failing ones.
    db.db().execute_script(
        "INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key) VALUES (4, 1, 'subsonic', "
        "'Bis', '" + server.base() + "', 'bob', 'k3y');"
        "INSERT INTO library (id, profil_id, name, server_id, remote_folder_id) VALUES (6, 1, 'Bis', 4, 'f1')");
    LogCapture log;
    {
        // With the claim taken elsewhere, the run gives up as a whole, before the first library,
        // and leaves one line in the log.
        auto claim = task::TaskClaim::try_claim(task::import_task_flags());
        runtime.block_on(tavrelo::commands::network::sync_libraries_task(app, db.pool(), {5, 1, 6}));
    }
    EXPECT_TRUE(log.contains("☁️  Synchronisation remise : un import est en cours"));
    EXPECT_TRUE(sink->events.empty());

    runtime.block_on(tavrelo::commands::network::sync_libraries_task(app, db.pool(), {5, 1, 404, 6}));
    // Three and not four: libraries 5, 1 and 6 send their events, while 404 fails on being read,
    // before its start event. Library 6 is last, so its file below proves that neither failure
    // ended the run.
    EXPECT_EQ(sink->of("import-start").size(), 3u);
    EXPECT_EQ(sink->of("import-complete").size(), 3u);
    EXPECT_TRUE(log.contains("☁️  Synchronisation de la bibliothèque 1 : bibliothèque locale"));
    EXPECT_TRUE(log.contains("☁️  Synchronisation de la bibliothèque 404 : "));
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE library_id = 6"), "1\n");
    EXPECT_FALSE(task::import_task_flags().running.load());

    // An empty list takes and gives back the claim, silently.
    sink->clear();
    runtime.block_on(tavrelo::commands::network::sync_libraries_task(app, db.pool(), {}));
    EXPECT_TRUE(sink->events.empty());
    EXPECT_FALSE(task::import_task_flags().running.load());
}

TEST_F(Sync, AFirstSynchronisationThatFailsSaysSoAndALaterRunCompletesIt) {
    json::array songs;
    // 700 songs need a second page, which is what a break from offset 500 hits; they are spread
    // over the seven albums a0 to a6.
    for (int n = 1; n <= 700; ++n) songs.push_back(song(n, "a" + std::to_string(n % 7), "err"));
    server.set_songs(songs);
    using Broken = FakeSubsonic::Broken;
    // The server answers garbage from the start, or dies during the walk.
    for (const auto& [from, how] : {std::pair{std::size_t{0}, Broken::garbage}, std::pair{std::size_t{500}, Broken::cut}}) {
        SCOPED_TRACE(from);
        sink->clear();
        server.break_from(from, how);
        // The task does not throw for a library that fails; the failure is read from the complete
        // event and from the library's row.
        runtime.block_on(tavrelo::commands::network::sync_libraries_task(app, db.pool(), {5}));
        const auto complete = sink->of("import-complete").at(0).as_object();
        ASSERT_TRUE(complete.contains("error")) << json::serialize(complete);
        EXPECT_FALSE(complete.at("error").as_string().empty());
        // The total stays 0 even when the first 500 songs arrived before the connection was cut: a
        // listing that did not finish counts for nothing.
        EXPECT_EQ(complete.at("total").to_number<std::int64_t>(), 0);
        const auto library = tavrelo::repository::library::fetch_libraries(*db.pool(), 5);
        EXPECT_FALSE(library.synced);
        ASSERT_TRUE(library.sync_error);
        // The stored error and the one in the event are the same text, so a user interface opened
        // later can show what a listener saw.
        EXPECT_EQ(*library.sync_error, std::string(complete.at("error").as_string()));
        // A library whose first synchronisation failed stays on this list, which is what a later
        // run is given.
        EXPECT_EQ(tavrelo::repository::library::unsynced_server_libraries(*db.pool()), std::vector<std::int64_t>{5});
    }
    // A later start (or the listener's retry) once the server answers again.
    server.break_from(SIZE_MAX, Broken::no);
    sink->clear();
    runtime.block_on(tavrelo::commands::network::sync_libraries_task(
        app, db.pool(), tavrelo::repository::library::unsynced_server_libraries(*db.pool())));
    const auto complete = sink->of("import-complete").at(0).as_object();
    EXPECT_FALSE(complete.contains("error")) << json::serialize(complete);
    EXPECT_EQ(complete.at("total").to_number<std::int64_t>(), 700);
    const auto library = tavrelo::repository::library::fetch_libraries(*db.pool(), 5);
    EXPECT_TRUE(library.synced);
    // A successful run also clears the error stored by the failed ones.
    EXPECT_FALSE(library.sync_error);
    EXPECT_TRUE(tavrelo::repository::library::unsynced_server_libraries(*db.pool()).empty());
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE library_id = 5"), "700\n");
}

// The albums are regrouped after a pass that wrote or removed tracks, and
// not again by an unchanged pass that follows one which regrouped (an
// empty remote album, which the regroup deletes, shows whether it ran).
TEST_F(Sync, AnUnchangedPassAfterARegroupDoesNotRegroupAgain) {
    json::array songs;
    for (int n = 1; n <= 20; ++n) songs.push_back(song(n, "a1", "err"));
    server.set_songs(songs);
    // The artist may exist already and is ignored then, but the album is a plain insert: the
    // previous 'empty' album must be gone before this is called again, or the statement fails on
    // its id.
    const auto add_empty_album = [&] {
        db.db().execute_script(
            "INSERT OR IGNORE INTO artists (id, name, name_normalized, sort_name) VALUES ('art', 'A', 'a', 'A');"
            "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) VALUES "
            "('empty', 5, 'art', 'E', 'e', 'remote://3/e')");
    };
    const auto empty_album_left = [&] { return db.cli("SELECT COUNT(*) FROM library_albums WHERE id = 'empty'") == "1\n"; };
    add_empty_album();
    pass();
    EXPECT_FALSE(empty_album_left()) << "the first pass of the process regroups";
    add_empty_album();
    pass();
    EXPECT_TRUE(empty_album_left()) << "nothing changed since the last regroup";
    // Index 3 is song 4. A changed title changes the fingerprint, so this one track is written
    // again.
    songs[3].as_object()["title"] = "Song 4 (remastered)";
    server.set_songs(songs);
    pass();
    EXPECT_FALSE(empty_album_left()) << "a pass that wrote a track regroups";
    db.db().execute_script("DELETE FROM library_albums WHERE id = 'empty'");
}

// Rows stamped by an earlier version (the MD5 of the fingerprint text) are
// compared with that stamp once: an unchanged track is stamped anew and
// nothing else of it is rewritten, a changed one is written as ever.
TEST_F(Sync, RowsStampedWithTheEarlierFingerprintAreStampedAnewWithoutARewrite) {
    json::array songs;
    for (int n = 1; n <= 120; ++n) songs.push_back(song(n, "a1", "img-a1"));
    server.set_songs(songs);
    pass();
    // Puts the rows back into the state an earlier version left them in, by computing its stamp
    // from the same song the server sends.
    for (const auto& element : songs) {
        const auto read = tavrelo::core::subsonic::parse_subsonic_song(element);
        ASSERT_TRUE(read);
        db.db().execute("UPDATE library_files SET modified_at = ? WHERE path = ?",
                        tavrelo::helper::database::params(ext::remote_track_md5_fingerprint(*read),
                                                          ext::remote_track_path(3, *read)));
    }
    // An MD5 in hexadecimal has 32 characters, the present fingerprint 22, so the length tells
    // which stamp a row carries.
    ASSERT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE library_id = 5 AND length(modified_at) = 32"), "120\n");
    // Every track row but the changed one's, as it stands.
    const auto others = [&] {
        // Both the old and the new title are left out, so the text covers the same 119 tracks
        // before and after the change.
        return db.cli("SELECT group_concat(id || updated_at || title, ',') FROM library_tracks WHERE library_id = 5 "
                      "AND title NOT IN ('Song 7', 'Song 7 (live)') ORDER BY id");
    };
    const std::string before = others();
    // Index 6 is song 7. Its stamp no longer matches in either form, so it takes the ordinary path
    // of a changed track.
    songs[6].as_object()["title"] = "Song 7 (live)";
    server.set_songs(songs);
    sink->clear();
    pass();

    // One record written: the changed track's.
    EXPECT_EQ(sink->of("import-progress").back().at("added").to_number<std::int64_t>(), 1);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_tracks WHERE library_id = 5 AND title = 'Song 7 (live)'"), "1\n");
    EXPECT_EQ(others(), before);
    for (const auto& element : songs) {
        const auto read = tavrelo::core::subsonic::parse_subsonic_song(element);
        // The changed track and those stamped anew end with the same kind of stamp, so the older
        // comparison is not needed for them again.
        EXPECT_EQ(db.cli("SELECT modified_at FROM library_files WHERE path = '" + ext::remote_track_path(3, *read) + "'"),
                  ext::remote_track_fingerprint(*read) + "\n");
    }
    // The changed track's album cover is asked for again, as for any
    // change; the tracks stamped anew ask for none.
    EXPECT_EQ(server.cover_requests(), 2u);

    // The pass after writes nothing.
    sink->clear();
    pass();
    EXPECT_EQ(others(), before);
    EXPECT_EQ(sink->of("import-progress").back().at("added").to_number<std::int64_t>(), 0);
}

TEST_F(Sync, TheStartUpRegroupStoresItsMarkerOnlyAfterItRan) {
    // Each case gives the marker found at start-up and whether the regroup must run with it.
    struct Case {
        const char* marker;  // nullptr: none stored
        bool runs;
    };
    // Only the exact text "1" stops the regroup. Other values, even "true", count as not done,
    // just like a missing marker.
    const std::vector<Case> cases{{"1", false}, {"true", true}, {nullptr, true}, {"0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "none");
        // The case before may have left the marker at "1", which would keep this one from running.
        db.db().execute("DELETE FROM settings WHERE key = 'remote_albums_regrouped'");
        if (c.marker)
            db.db().execute("INSERT INTO settings (key, value) VALUES ('remote_albums_regrouped', ?)",
                            tavrelo::helper::database::params(std::string(c.marker)));
        // An empty remote album: the regroup deletes it when it runs.
        db.db().execute_script(
            "INSERT OR IGNORE INTO artists (id, name, name_normalized, sort_name) VALUES ('art', 'A', 'a', 'A');"
            "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) VALUES "
            "('empty', 5, 'art', 'E', 'e', 'remote://3/e')");
        tavrelo::service::server::regroup_remote_libraries_once(*db.pool());
        EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_albums WHERE id = 'empty'"), c.runs ? "0\n" : "1\n");
        // After a run the marker is "1" whatever it was before; without a run it keeps its value.
        EXPECT_EQ(db.cli("SELECT value FROM settings WHERE key = 'remote_albums_regrouped'"),
                  c.runs ? "1\n" : std::string(c.marker) + "\n");
        // Where the regroup did not run, the album is still there, and the next case's insert
        // would fail on its id.
        db.db().execute("DELETE FROM library_albums WHERE id = 'empty'");
    }
}

}  // namespace

namespace {

// The cover step of each kind of server against one loopback server that
// answers by path: what is asked, what is accepted, and the per-pass cache.
TEST(SyncCovers, EachKindAsksAtMostOncePerAlbumAndAcceptsOnlyPictures) {
    // The cover id appears in the request's target, so a word placed in the id chooses the answer.
    // Ids without such a word get a picture.
    LoopbackHttpServer server([](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target.find("BROKEN") != std::string::npos) return c.respond(404, "");
        if (r.target.find("JSONDOC") != std::string::npos)
            return c.respond(200, "{}", {{"Content-Type", "application/json"}});
        if (r.target.find("CASED") != std::string::npos)
            return c.respond(200, "bytes", {{"Content-Type", "Image/png"}});
        if (r.target.find("EMPTY") != std::string::npos) return c.respond(200, "", {{"Content-Type", "image/png"}});
        c.respond(200, "bytes of " + r.target, {{"Content-Type", "image/png"}});
    });
    tavrelo::test::TempDir covers;
    const auto http = tavrelo::helper::http::shared_http_client();
    namespace remote = tavrelo::core::remote;
    // Of the three clients, the first two ask the server by cover id, whereas the DLNA one takes
    // the track's cover value as a complete address.
    const remote::RemoteClient subsonic = remote::SubsonicClient{server.base(), remote::SubsonicApiKeyAuth{"k"}};
    const remote::RemoteClient jellyfin = remote::JellyfinClient{server.base(), "tok", "u1", true};
    const remote::RemoteClient dlna = remote::DlnaClient{server.url("/desc.xml")};
    // The song id is the same throughout, so what tells the cases apart is the album id and the
    // cover value.
    auto track = [](std::optional<std::string> album, std::optional<std::string> cover) {
        ext::RemoteSong s;
        s.id = "t";
        s.album_id = std::move(album);
        s.cover_art = std::move(cover);
        return s;
    };
    struct Case {
        // A pointer, so that the loop can recognise the Jellyfin client by its address.
        const remote::RemoteClient* client;
        ext::RemoteSong song;
        bool stored;
        std::string target_part;  // in the request, or "" for no request
    };
    // Subsonic takes a non-empty body whose type starts with "image/" in lower case, so
    // "Image/png" is refused. Jellyfin's id is percent-encoded to stay one path segment:
    // "x/../y?#%" becomes x%2F..%2Fy%3F%23%25. DLNA addresses that are not http are dropped before
    // a request is made.
    const std::vector<Case> cases{
        {&subsonic, track("a1", "c1"), true, "/rest/getCoverArt?"},
        {&subsonic, track("a2", "JSONDOC"), false, "id=JSONDOC&size=600"},
        {&subsonic, track("a3", "CASED"), false, "id=CASED"},
        {&subsonic, track("a4", "EMPTY"), false, "id=EMPTY"},
        {&jellyfin, track("j1", "x/../y?#%"), true, "/Items/x%2F..%2Fy%3F%23%25/Images/Primary?maxWidth=600&quality=90"},
        {&jellyfin, track("j2", "BROKEN"), false, "/Items/BROKEN/"},
        {&jellyfin, track("j3", "JSONDOC"), true, "/Items/JSONDOC/"},  // any answer type
        {&dlna, track("d1", server.url("/art/1.jpg")), true, "/art/1.jpg"},
        {&dlna, track("d2", "file:///etc/passwd"), false, ""},
        {&dlna, track("d3", "ftp://127.0.0.1/a.jpg"), false, ""},
        {&subsonic, track("a5", std::nullopt), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.song.album_id.value_or("-"));
        // A new cache for each case, so that an outcome stored by one cannot answer for another.
        ext::AlbumCoverCache cache;
        const std::size_t before = server.request_count();
        const auto stored = ext::fetch_remote_album_cover(http, *c.client, c.song, covers.path(), cache);
        EXPECT_EQ(stored.has_value(), c.stored);
        if (stored) {
            EXPECT_TRUE(std::filesystem::is_regular_file(*stored));
        }
        const auto seen = server.requests();
        // Exactly one request per case that expects one: a refused answer is not tried again.
        ASSERT_EQ(seen.size() - before, c.target_part.empty() ? 0u : 1u);
        if (!c.target_part.empty()) {
            EXPECT_NE(seen.back().target.find(c.target_part), std::string::npos) << seen.back().target;
            // Jellyfin's login rides in the header, never in the address.
            if (c.client == &jellyfin) {
                EXPECT_EQ(seen.back().target.find("ApiKey"), std::string::npos) << seen.back().target;
                ASSERT_TRUE(seen.back().headers.count("authorization"));
                EXPECT_NE(seen.back().headers.at("authorization").find("Token=\"tok\""), std::string::npos);
            }
        }
        // The album's outcome is reused for the rest of the pass.
        auto again = c.song;
        again.cover_art = "other";
        // Another cover id for the same album changes nothing, as the album id is the key.
        // Failures are kept as well: a5 had no cover at first, and the id now offered is not asked
        // for.
        EXPECT_EQ(ext::fetch_remote_album_cover(http, *c.client, again, covers.path(), cache), stored);
        EXPECT_EQ(server.request_count(), seen.size());
    }

    // Tracks without an album id share a cover id: one request, one file.
    ext::AlbumCoverCache cache;
    // The server has already counted the requests of the cases above, so the difference is what
    // matters.
    const std::size_t before = server.request_count();
    // With no album id, the cover id serves as the key, so two tracks that name the same cover
    // still share one entry.
    const auto first = ext::fetch_remote_album_cover(http, subsonic, track(std::nullopt, "shared"), covers.path(), cache);
    const auto second = ext::fetch_remote_album_cover(http, subsonic, track(std::nullopt, "shared"), covers.path(), cache);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(server.request_count() - before, 1u);
}

}  // namespace
