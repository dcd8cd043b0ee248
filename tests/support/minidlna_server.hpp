#pragma once
// A real DLNA media server for tests: minidlna in the foreground on the
// loopback interface, serving a media folder the test fills first, with its
// database and log in a temporary folder; stopped by its pid.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/dlna_client/client.hpp"
#include "core/remote/client.hpp"
#include "helper/http/http_client.hpp"
#include "support/net_namespace.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

class MiniDlnaServer {
public:
    static bool installed() {
        return std::filesystem::exists("/usr/sbin/minidlnad") &&
               run_process({"sh", "-c", "command -v ffmpeg"}).exit_code == 0;
    }

    MiniDlnaServer() {
        std::filesystem::create_directories(media());
        std::filesystem::create_directories(dir_.path() / "db");
        std::filesystem::create_directories(dir_.path() / "log");
    }
    ~MiniDlnaServer() { stop(); }
    MiniDlnaServer(const MiniDlnaServer&) = delete;
    MiniDlnaServer& operator=(const MiniDlnaServer&) = delete;

    // The folder served as audio; fill it before start().
    std::filesystem::path media() const { return dir_.path() / "media"; }
    int port() const { return port_; }
    std::string description_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/rootDesc.xml"; }

    // Starts minidlna and waits until `ready` holds (the scan has listed what
    // the test needs), at most `limit`.
    bool start(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return launch(ready, limit, {});
    }

    // Stops the server and starts it again on the same port with its
    // database rebuilt from the folder (files moved or removed since),
    // waiting as start() does.
    bool restart_rebuilt(const std::function<bool()>& ready,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        stop();
        return launch(ready, limit, {"-R"});
    }

    // True once "All Music" ("1$4") lists `count` files.
    bool lists_files(int count) const {
        try {
            const auto all = core::dlna_client::dlna_browse(helper::http::shared_http_client(), description_url(),
                                                            "1$4", true, 0, 1);
            return all.total_matches == static_cast<decltype(all.total_matches)>(count);
        } catch (const core::remote::RemoteFailure&) {
            return false;
        }
    }

private:
    bool launch(const std::function<bool()>& ready, std::chrono::milliseconds limit,
                const std::vector<std::string>& extra) {
        const auto& d = dir_.path();
        if (port_ == 0) port_ = free_loopback_port();
        std::ofstream(d / "minidlna.conf") << "port=" << port_ << "\nnetwork_interface=lo\nmedia_dir=A,"
                                           << media().string() << "\ndb_dir=" << (d / "db").string()
                                           << "\nlog_dir=" << (d / "log").string()
                                           << "\ninotify=no\nfriendly_name=Test DLNA\n";
        std::vector<std::string> argv{"/usr/sbin/minidlnad", "-f", (d / "minidlna.conf").string(), "-P",
                                      (d / "pid").string(), "-S"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!process_.start(argv, d / "out.log")) return false;
        return eventually(ready, limit);
    }

public:
    // Fills the media folder with `folders` albums of `per_folder` copies of
    // one MP3 under "Artist N/Album M" and starts the server; true once its
    // "All Music" container ("1$4") lists every file (60 s at most).
    bool start_with_albums(int folders, int per_folder) {
        const auto one = dir_.path() / "one.mp3";
        if (!make_mp3(one, "Same")) return false;
        for (int f = 0; f < folders; ++f) {
            const auto folder = media() / ("Artist " + std::to_string(f % 2)) / ("Album " + std::to_string(f));
            std::filesystem::create_directories(folder);
            for (int t = 0; t < per_folder; ++t)
                std::filesystem::copy_file(one, folder / ("track " + std::to_string(t) + ".mp3"));
        }
        return start([&] { return lists_files(folders * per_folder); });
    }

    void stop() { process_.stop(); }

    // A one-second MP3 of a sine made by ffmpeg, titled `title`.
    static bool make_mp3(const std::filesystem::path& file, const std::string& title) {
        return run_process({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                            "-metadata", "title=" + title, file.string()})
                   .exit_code == 0;
    }

private:
    TempDir dir_;
    int port_ = 0;
    PeerProcess process_;
};

}  // namespace tavrelo::test
