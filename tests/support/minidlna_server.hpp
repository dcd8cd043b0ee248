#pragma once
// A real DLNA media server (minidlna on the loopback interface) for tests:
// a configuration in a folder of the test's own, `folders` albums of
// `per_folder` copies of one one-second MP3 under "Artist N/Album M", a
// port the system picked; ended by its pid (SIGTERM, SIGKILL after 2 s).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/dlna_client/client.hpp"
#include "core/remote/client.hpp"
#include "helper/http/http_client.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

class MiniDlnaServer {
public:
    static bool installed() {
        return std::filesystem::exists("/usr/sbin/minidlnad") &&
               run_process({"sh", "-c", "command -v ffmpeg"}).exit_code == 0;
    }

    // Makes the files and starts the server; true once its "All Music"
    // container ("1$4") lists every file (60 s at most).
    bool start(int folders, int per_folder) {
        const auto& d = dir_.path();
        const auto one = d / "one.mp3";
        if (run_process({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                         "-metadata", "title=Same", one.string()})
                .exit_code != 0)
            return false;
        for (int f = 0; f < folders; ++f) {
            const auto folder = media_dir() / ("Artist " + std::to_string(f % 2)) / ("Album " + std::to_string(f));
            std::filesystem::create_directories(folder);
            for (int t = 0; t < per_folder; ++t)
                std::filesystem::copy_file(one, folder / ("track " + std::to_string(t) + ".mp3"));
        }
        std::filesystem::create_directories(d / "db");
        std::filesystem::create_directories(d / "log");
        port_ = free_loopback_port();
        std::ofstream(d / "minidlna.conf") << "port=" << port_ << "\nnetwork_interface=lo\nmedia_dir=A,"
                                           << media_dir().string() << "\ndb_dir=" << (d / "db").string()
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
        return eventually(
            [&] {
                try {
                    const auto all =
                        core::dlna_client::dlna_browse(helper::http::shared_http_client(), description_url(), "1$4",
                                                       true, 0, 1);
                    return all.total_matches == static_cast<decltype(all.total_matches)>(folders * per_folder);
                } catch (const core::remote::RemoteFailure&) {
                    return false;
                }
            },
            std::chrono::seconds(60));
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(2))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    ~MiniDlnaServer() { stop(); }

    int port() const noexcept { return port_; }
    std::string description_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/rootDesc.xml"; }
    std::filesystem::path media_dir() const { return dir_.path() / "media"; }

private:
    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace tavrelo::test
