// Login, folders and a whole catalogue against a real DLNA media server
// (minidlna on the loopback interface): over 200 files in nested folders,
// so that the walk pages and descends.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "core/dlna_client/client.hpp"
#include "core/remote/catalogue.hpp"
#include "core/remote/login.hpp"
#include "helper/http/http_client.hpp"
#include "service/external_server/remote_track.hpp"
#include "support/test_support.hpp"

namespace remote = tavrelo::core::remote;
namespace dlna = tavrelo::core::dlna_client;
namespace http = tavrelo::helper::http;
using tavrelo::test::TempDir;

namespace {

constexpr int kFolders = 6, kPerFolder = 40;

class MiniDlna : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        installed_ = std::filesystem::exists("/usr/sbin/minidlnad") &&
                     tavrelo::test::run_process({"sh", "-c", "command -v ffmpeg"}).exit_code == 0;
        if (!installed_) return;
        dir_ = new TempDir();
        const auto& d = dir_->path();
        const auto one = d / "one.mp3";
        ASSERT_EQ(tavrelo::test::run_process({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "sine=frequency=440:duration=1", "-metadata", "title=Same", one.string()})
                      .exit_code,
                  0);
        for (int f = 0; f < kFolders; ++f) {
            const auto folder = d / "media" / ("Artist " + std::to_string(f % 2)) / ("Album " + std::to_string(f));
            std::filesystem::create_directories(folder);
            for (int t = 0; t < kPerFolder; ++t)
                std::filesystem::copy_file(one, folder / ("track " + std::to_string(t) + ".mp3"));
        }
        std::filesystem::create_directories(d / "db");
        std::filesystem::create_directories(d / "log");
        port_ = tavrelo::test::free_loopback_port();
        std::ofstream(d / "minidlna.conf") << "port=" << port_ << "\nnetwork_interface=lo\nmedia_dir=A,"
                                           << (d / "media").string() << "\ndb_dir=" << (d / "db").string()
                                           << "\nlog_dir=" << (d / "log").string()
                                           << "\ninotify=no\nfriendly_name=Test DLNA\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string log = (d / "out.log").string();
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            ::execl("/usr/sbin/minidlnad", "minidlnad", "-f", (d / "minidlna.conf").c_str(), "-P",
                    (d / "pid").c_str(), "-S", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Up once the folder view lists every album.
        const std::string description = "http://127.0.0.1:" + std::to_string(port_) + "/rootDesc.xml";
        ready_ = tavrelo::test::eventually(
            [&] {
                try {
                    const auto all = dlna::dlna_browse(http::shared_http_client(), description, "1$4", true, 0, 1);
                    return all.total_matches == kFolders * kPerFolder;
                } catch (const remote::RemoteFailure&) {
                    return false;
                }
            },
            std::chrono::seconds(60));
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
        if (!installed_) GTEST_SKIP() << "minidlna is not installed (scripts/setup installs it)";
        ASSERT_TRUE(ready_) << "minidlna did not list the files";
    }

    static inline TempDir* dir_ = nullptr;
    static inline int port_ = 0;
    static inline pid_t pid_ = -1;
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
    const auto again = remote::fetch_remote_catalogue_page(shared, login.client, "64", {});
    std::set<std::string> again_prints;
    for (const auto& s : again) again_prints.insert(tavrelo::service::external_server::remote_track_fingerprint(s));
    EXPECT_EQ(again_prints, prints);
}

}  // namespace
