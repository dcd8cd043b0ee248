// Login, folders and whole catalogues against a real Subsonic server
// (supysonic), reached through a shim of the test's own: supysonic takes
// only passwords, so the shim checks our token (t = md5(password + s)) and
// forwards the call with the password.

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
#include "support/test_support.hpp"

namespace remote = tavrelo::core::remote;
namespace http = tavrelo::helper::http;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;
using tavrelo::test::TempDir;

namespace {

constexpr const char* kPassword = "pass w\u00f6rd";

bool have(const char* program) {
    return tavrelo::test::run_process({"sh", "-c", std::string("command -v ") + program}).exit_code == 0;
}

class Supysonic : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        installed_ = have("supysonic-cli") && have("supysonic-server") && have("ffmpeg");
        if (!installed_) return;
        dir_ = new TempDir();
        const auto& d = dir_->path();
        std::filesystem::create_directories(d / "cache");
        std::ofstream(d / "supysonic.conf") << "[base]\ndatabase_uri = sqlite:///" << (d / "s.db").string()
                                            << "\n[webapp]\ncache_dir = " << (d / "cache").string()
                                            << "\n[daemon]\nsocket = " << (d / "daemon.sock").string() << "\n";
        // Three albums of four tracks, in nested folders.
        for (int a = 0; a < 3; ++a) {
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
        const auto cli = [&](std::vector<std::string> args) {
            std::string command = "cd " + tavrelo::test::shell_quote(d.string()) + " && supysonic-cli";
            for (const auto& a : args) command += " " + tavrelo::test::shell_quote(a);
            return tavrelo::test::run_process({"sh", "-c", command});
        };
        ASSERT_EQ(cli({"user", "add", "ann", "-p", kPassword}).exit_code, 0);
        ASSERT_EQ(cli({"folder", "add", "music", (d / "music").string()}).exit_code, 0);
        ASSERT_EQ(cli({"folder", "scan", "--foreground", "music"}).exit_code, 0);

        port_ = tavrelo::test::free_loopback_port();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(d.c_str()) != 0) ::_exit(127);
            const std::string port = std::to_string(port_);
            const std::string log = (d / "server.log").string();
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            ::execlp("supysonic-server", "supysonic-server", "-S", "waitress", "-h", "127.0.0.1", "-p", port.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string ping = "http://127.0.0.1:" + std::to_string(port_) +
                                 "/rest/ping?u=ann&v=1.16.1&c=t&f=json&p=" + http::form_encode(kPassword);
        const bool up = tavrelo::test::eventually(
            [&] {
                const auto r = http::shared_http_client().get(ping);
                return r.success() && r.response->body.find("\"ok\"") != std::string::npos;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(up) << "supysonic did not start";
        ready_ = true;
    }

    static void TearDownTestSuite() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (!installed_) GTEST_SKIP() << "supysonic is not installed (scripts/setup installs it)";
        ASSERT_TRUE(ready_) << "supysonic could not be set up";
    }

    // Checks our token and forwards with the password; search3 answers an
    // empty result when `blank_search` is set.
    std::pair<int, std::string> forward(const SeenRequest& r) {
        const auto parsed = boost::urls::parse_origin_form(r.target);
        if (!parsed) return {400, ""};
        boost::urls::encoding_opts opts;
        opts.space_as_plus = true;
        http::FormPairs pairs;
        std::string u, t, s;
        for (const auto& p : parsed->params(opts)) {
            if (p.key == "t") t = p.value;
            else if (p.key == "s") s = p.value;
            else {
                if (p.key == "u") u = p.value;
                pairs.emplace_back(p.key, p.value);
            }
        }
        if (u != "ann" || s.size() != 12 || t != tavrelo::helper::string::md5_hex(std::string(kPassword) + s))
            return {200, R"({"subsonic-response":{"status":"failed","version":"1.10.2","error":{"code":40,"message":"Wrong username or password"}}})"};
        const std::string path(parsed->path());
        if (blank_search && path == "/rest/search3")
            return {200, R"({"subsonic-response":{"status":"ok","version":"1.10.2","searchResult3":{}}})"};
        pairs.emplace_back("p", kPassword);
        const auto reply = http::shared_http_client().get(
            http::append_form_query("http://127.0.0.1:" + std::to_string(port_) + path, pairs));
        if (!reply.ok()) return {502, reply.failure.message};
        return {static_cast<int>(reply.response->status), reply.response->body};
    }

    bool blank_search = false;
    LoopbackHttpServer shim{[this](const SeenRequest& r, LoopbackConnection& c) {
        const auto [status, body] = forward(r);
        c.respond(status, body, {{"Content-Type", "application/json"}});
    }};

    static inline TempDir* dir_ = nullptr;
    static inline int port_ = 0;
    static inline pid_t pid_ = -1;
    static inline bool installed_ = false;
    static inline bool ready_ = false;
};

TEST_F(Supysonic, LoginFoldersAndWholeCatalogue) {
    const auto& shared = http::shared_http_client();
    const auto login = remote::login_media_server(
        shared, {remote::ServerKind::Subsonic, shim.base() + "/rest", "ann", kPassword, std::nullopt});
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
        const auto songs = remote::fetch_remote_catalogue_page(shared, login.client, folders[0].id, [&](const auto& e) {
            last_report = std::get<tavrelo::entity::ImportListed>(e).found;
        });
        ASSERT_EQ(songs.size(), 12u) << "album walk: " << blank;
        EXPECT_EQ(last_report, 12u);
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
