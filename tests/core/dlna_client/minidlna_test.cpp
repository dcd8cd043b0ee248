// Login, folders and a whole catalogue against a real DLNA media server
// (minidlna on the loopback interface): over 200 files in nested folders,
// so that the walk pages and descends.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/dlna_client/client.hpp"
#include "core/remote/catalogue.hpp"
#include "core/remote/login.hpp"
#include "helper/http/http_client.hpp"
#include "service/external_server/remote_track.hpp"
#include "support/minidlna_server.hpp"
#include "support/test_support.hpp"

namespace remote = tavrelo::core::remote;
namespace dlna = tavrelo::core::dlna_client;
namespace http = tavrelo::helper::http;

namespace {

constexpr int kFolders = 6, kPerFolder = 40;

class MiniDlna : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        installed_ = tavrelo::test::MiniDlnaServer::installed();
        if (!installed_) return;
        server_ = new tavrelo::test::MiniDlnaServer();
        const auto one = server_->media().parent_path() / "one.mp3";
        ASSERT_TRUE(tavrelo::test::MiniDlnaServer::make_mp3(one, "Same"));
        for (int f = 0; f < kFolders; ++f) {
            const auto folder = server_->media() / ("Artist " + std::to_string(f % 2)) / ("Album " + std::to_string(f));
            std::filesystem::create_directories(folder);
            for (int t = 0; t < kPerFolder; ++t)
                std::filesystem::copy_file(one, folder / ("track " + std::to_string(t) + ".mp3"));
        }
        // Up once the folder view lists every album.
        ready_ = server_->start([&] {
            try {
                const auto all = dlna::dlna_browse(http::shared_http_client(), server_->description_url(), "1$4", true, 0, 1);
                return all.total_matches == kFolders * kPerFolder;
            } catch (const remote::RemoteFailure&) {
                return false;
            }
        });
        port_ = server_->port();
    }

    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!installed_) GTEST_SKIP() << "minidlna is not installed (scripts/setup installs it)";
        ASSERT_TRUE(ready_) << "minidlna did not list the files";
    }

    static inline tavrelo::test::MiniDlnaServer* server_ = nullptr;
    static inline int port_ = 0;
    static inline bool installed_ = false;
    static inline bool ready_ = false;
};

TEST_F(MiniDlna, LoginFoldersAndWholeCatalogue) {
    const auto& shared = http::shared_http_client();
    const auto login = remote::login_media_server(
        shared, {remote::ServerKind::Dlna, "localhost:" + std::to_string(port_) + "/", "", std::nullopt, std::nullopt});
    EXPECT_EQ(std::get<remote::DlnaClient>(login.client).description_url,
              "http://127.0.0.1:" + std::to_string(port_) + "/rootDesc.xml");
    EXPECT_EQ(login.info.name, "Test DLNA");
    EXPECT_EQ(login.info.kind, "DLNA");
    EXPECT_TRUE(login.info.device_id.has_value());

    const auto folders = remote::list_remote_music_folders(shared, login.client);
    std::set<std::string> names;
    for (const auto& f : folders) names.insert(f.name);
    EXPECT_TRUE(names.count("Music")) << folders.size();

    // The folder tree under "Browse Folders" ("64"): 240 tracks in nested
    // folders, pages of 200 inside none of them but 240 in all.
    std::uint64_t reported = 0;
    const auto songs = remote::fetch_remote_catalogue_page(shared, login.client, "64", [&](const auto& e) {
        reported = std::get<tavrelo::entity::ImportListed>(e).found;
    });
    ASSERT_EQ(songs.size(), static_cast<std::size_t>(kFolders * kPerFolder));
    EXPECT_EQ(reported, songs.size());
    std::set<std::string> ids, prints;
    for (const auto& s : songs) {
        ids.insert(s.id);
        EXPECT_EQ(s.suffix, "mp3");
        EXPECT_TRUE(s.server_path->find("/Album ") != std::string::npos) << *s.server_path;
        prints.insert(tavrelo::service::external_server::remote_track_fingerprint(s));
    }
    EXPECT_EQ(ids.size(), songs.size());

    // "All Music" lists the 240 tracks in one container: two pages.
    const auto all = remote::fetch_remote_catalogue_page(shared, login.client, "1$4", {});
    EXPECT_EQ(all.size(), songs.size());
    // "Music" ("1") holds every file again under its artist, album, genre
    // and folder views, each with ids of their own: each track still once.
    const auto music = remote::fetch_remote_catalogue_page(shared, login.client, "1", {});
    EXPECT_EQ(music.size(), songs.size());
    const auto again = remote::fetch_remote_catalogue_page(shared, login.client, "64", {});
    std::set<std::string> again_prints;
    for (const auto& s : again) again_prints.insert(tavrelo::service::external_server::remote_track_fingerprint(s));
    EXPECT_EQ(again_prints, prints);
}

}  // namespace
