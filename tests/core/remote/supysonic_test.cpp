// Login, folders and whole catalogues against a real Subsonic server
// (supysonic), reached through the shim of support/supysonic_peer.hpp:
// supysonic takes only passwords, so the shim checks our token
// (t = md5(password + s)) and forwards the call with the password.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/url/parse.hpp>

#include <fstream>
#include <set>

#include "core/remote/catalogue.hpp"
#include "core/remote/login.hpp"
#include "helper/http/form_encoding.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/md5.hpp"
#include "service/external_server/remote_track.hpp"
#include "support/loopback_http_server.hpp"
#include "support/supysonic_peer.hpp"
#include "support/test_support.hpp"

namespace remote = tavrelo::core::remote;
namespace http = tavrelo::helper::http;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;
using tavrelo::test::TempDir;

namespace {

// The space and the letter outside ASCII make the login depend on encoding: it succeeds only if
// both sides hash the same UTF-8 bytes and the password survives being forwarded.
constexpr const char* kPassword = "pass w\u00f6rd";

// Goes through sh because command -v is a shell builtin. The name is pasted into the script
// unquoted, so pass a bare program name.
bool have(const char* program) {
    return tavrelo::test::run_process({"sh", "-c", std::string("command -v ") + program}).exit_code == 0;
}

// The music tree and the server are static, built once and shared by the suite, while each test
// object gets its own shim in front of them. Two flags keep the outcomes apart: installed_ false
// skips a test, ready_ false fails it.
class Supysonic : public ::testing::Test {
protected:
    // A failed ASSERT only returns from this function, so ready_ is set on the last line and stays
    // false after any earlier failure.
    static void SetUpTestSuite() {
        installed_ = tavrelo::test::SupysonicPeer::installed() && have("ffmpeg");
        if (!installed_) return;
        dir_ = new TempDir();
        const auto& d = dir_->path();
        // Three albums of four tracks, in nested folders.
        for (int a = 0; a < 3; ++a) {
            // Albums 0 and 2 fall under "Artist 0" and album 1 under "Artist 1", so one artist has
            // two albums. The last file is music/Artist 0/Album 2/04.mp3, titled "Song 2-4".
            const auto album_dir = d / "music" / ("Artist " + std::to_string(a % 2)) / ("Album " + std::to_string(a));
            std::filesystem::create_directories(album_dir);
            for (int t = 1; t <= 4; ++t) {
                const auto file = album_dir / ("0" + std::to_string(t) + ".mp3");
                const auto r = tavrelo::test::run_process(
                    {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-metadata",
                     "title=Song " + std::to_string(a) + "-" + std::to_string(t), "-metadata",
                     "artist=Artist " + std::to_string(a % 2), "-metadata", "album=Album " + std::to_string(a),
                     "-metadata", "track=" + std::to_string(t), "-metadata", "date=2001", file.string()});
                ASSERT_EQ(r.exit_code, 0) << r.err;
            }
        }
        // Stored before start() is called, so that TearDownTestSuite also deletes a peer whose
        // start failed. An empty string from start() means success.
        peer_ = new tavrelo::test::SupysonicPeer();
        const std::string why = peer_->start(d / "supysonic", d / "music", "ann", kPassword);
        ASSERT_EQ(why, "");
        ready_ = true;
    }

    static void TearDownTestSuite() {
        // The peer goes before the directory, since its data and music lie inside it. Both
        // pointers are still null when the suite was skipped, and delete accepts that.
        delete peer_;
        peer_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (!installed_) GTEST_SKIP() << "supysonic is not installed (scripts/setup installs it)";
        ASSERT_TRUE(ready_) << "supysonic could not be set up";
    }

    // Checks our token and forwards with the password; search3 answers an
    // empty result when `blank_search` is set.
    bool blank_search = false;
    // Member initialisers run before SetUp can skip the test, so peer_ may be null here. Keep this
    // member above the shim: the shim's handler uses it, and members are destroyed in reverse
    // order.
    tavrelo::test::SupysonicShim forwarding{peer_ ? peer_->base() : std::string(), "ann", kPassword};
    LoopbackHttpServer shim{[this](const SeenRequest& r, LoopbackConnection& c) {
        // Read on each request, so a test can switch between the two ways of listing without a new
        // login.
        if (blank_search && r.target.starts_with("/rest/search3?"))
            return c.respond(200, R"({"subsonic-response":{"status":"ok","version":"1.10.2","searchResult3":{}}})",
                             {{"Content-Type", "application/json"}});
        // The target carries path and query together. A transport failure becomes a 502 with its
        // message; otherwise supysonic's own status and body are passed on.
        const auto reply = http::shared_http_client().get(forwarding.base() + r.target);
        if (!reply.ok()) return c.respond(502, reply.failure.message);
        c.respond(static_cast<int>(reply.response->status), reply.response->body, {{"Content-Type", "application/json"}});
    }};

    static inline TempDir* dir_ = nullptr;
    static inline tavrelo::test::SupysonicPeer* peer_ = nullptr;
    static inline bool installed_ = false;
    static inline bool ready_ = false;
};

TEST_F(Supysonic, LoginFoldersAndWholeCatalogue) {
    const auto& shared = http::shared_http_client();
    const auto login = remote::login_media_server(
        shared, {remote::ServerKind::Subsonic, shim.base() + "/rest", "ann", kPassword, std::nullopt});
    // The address was given with "/rest" at its end, and the client keeps it without.
    EXPECT_EQ(std::get<remote::SubsonicClient>(login.client).base_url, shim.base());
    EXPECT_TRUE(login.info.version.has_value());
    EXPECT_THROW(remote::login_media_server(
                     shared, {remote::ServerKind::Subsonic, shim.base(), "ann", "wrong", std::nullopt}),
                 remote::RemoteFailure);

    const auto folders = remote::list_remote_music_folders(shared, login.client);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name, "music");

    for (const bool blank : {false, true}) {
        blank_search = blank;  // the album walk when search3 finds nothing
        std::uint64_t last_report = 0;
        // Each progress report overwrites the last, so the value left at the end must be the full
        // count, 3 albums of 4 songs.
        const auto songs = remote::fetch_remote_catalogue_page(shared, login.client, folders[0].id, [&](const auto& e) {
            last_report = std::get<tavrelo::entity::ImportListed>(e).found;
        });
        ASSERT_EQ(songs.size(), 12u) << "album walk: " << blank;
        EXPECT_EQ(last_report, 12u);
        // Sets drop duplicates, so a size of 12 proves that no song came twice and that no two
        // songs share a fingerprint.
        std::set<std::string> titles, fingerprints;
        for (const auto& song : songs) {
            titles.insert(song.title);
            EXPECT_TRUE(song.album_id.has_value());
            EXPECT_EQ(song.suffix, "mp3");
            fingerprints.insert(tavrelo::service::external_server::remote_track_fingerprint(song));
        }
        EXPECT_EQ(titles.size(), 12u);
        EXPECT_TRUE(titles.count("Song 2-4"));
        EXPECT_EQ(fingerprints.size(), 12u);
        // An unchanged catalogue gives the same fingerprints on the next run.
        const auto again = remote::fetch_remote_catalogue_page(shared, login.client, folders[0].id, {});
        std::set<std::string> again_prints;
        for (const auto& song : again) again_prints.insert(tavrelo::service::external_server::remote_track_fingerprint(song));
        EXPECT_EQ(again_prints, fingerprints);
    }
}

}  // namespace
