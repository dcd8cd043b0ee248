#pragma once
// A real DLNA media server for tests: minidlna in the foreground on the
// loopback interface, serving a media folder the test fills first, with its
// database and log in a temporary folder; stopped by its pid.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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
        const auto& d = dir_.path();
        port_ = free_loopback_port();
        std::ofstream(d / "minidlna.conf") << "port=" << port_ << "\nnetwork_interface=lo\nmedia_dir=A,"
                                           << media().string() << "\ndb_dir=" << (d / "db").string()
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
        return pid_ > 0 && eventually(ready, limit);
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

    // A one-second MP3 of a sine made by ffmpeg, titled `title`.
    static bool make_mp3(const std::filesystem::path& file, const std::string& title) {
        return run_process({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                            "-metadata", "title=" + title, file.string()})
                   .exit_code == 0;
    }

private:
    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace tavrelo::test
