// Login, folders and whole catalogues against a real Subsonic server
// (supysonic), reached through the test adapter that checks our token and
// forwards the call with the password.

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/remote/catalogue.hpp"
#include "core/remote/login.hpp"
#include "helper/http/form_encoding.hpp"
#include "helper/http/http_client.hpp"
#include "service/external_server/remote_track.hpp"
#include "support/supysonic_server.hpp"

namespace remote = tavrelo::core::remote;
namespace http = tavrelo::helper::http;
using tavrelo::test::SupysonicServer;

namespace {

constexpr const char* kPassword = SupysonicServer::kPassword;

class Supysonic : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!SupysonicServer::installed()) return;
        server_ = new SupysonicServer();
        ASSERT_EQ(server_->prepare(), "");
        ASSERT_TRUE(server_->start()) << "supysonic did not start";
        ready_ = true;
    }

    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!SupysonicServer::installed()) GTEST_SKIP() << "supysonic is not installed (scripts/setup installs it)";
        ASSERT_TRUE(ready_) << "supysonic could not be set up";
        server_->intercept([this](const std::string& method) -> std::optional<std::string> {
            // search3 finds nothing when `blank_search` is set.
            if (blank_search && method == "search3")
                return R"({"subsonic-response":{"status":"ok","version":"1.10.2","searchResult3":{}}})";
            return std::nullopt;
        });
    }
    void TearDown() override {
        if (server_) server_->intercept({});
    }

    std::atomic<bool> blank_search{false};

    static inline SupysonicServer* server_ = nullptr;
    static inline bool ready_ = false;
};

TEST_F(Supysonic, LoginFoldersAndWholeCatalogue) {
    const auto& shared = http::shared_http_client();
    const auto login = remote::login_media_server(
        shared, {remote::ServerKind::Subsonic, server_->base() + "/rest", "ann", kPassword, std::nullopt});
    EXPECT_EQ(std::get<remote::SubsonicClient>(login.client).base_url, server_->base());
    EXPECT_TRUE(login.info.version.has_value());
    EXPECT_THROW(remote::login_media_server(
                     shared, {remote::ServerKind::Subsonic, server_->base(), "ann", "wrong", std::nullopt}),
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
