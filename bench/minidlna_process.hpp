#pragma once
// A real minidlna for the benchmarks that measure against it: in the
// foreground on the loopback interface, serving one media folder, its
// database, logs and output in the bench's folder; ended by its pid.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrelo::bench {

class MiniDlnaProcess {
public:
    // Writes the configuration under `dir` (folders db/ and log/ made) and
    // starts minidlnad on `port`.
    MiniDlnaProcess(const std::filesystem::path& dir, const std::filesystem::path& media, int port,
                    const std::string& friendly_name) {
        std::filesystem::create_directories(dir / "db");
        std::filesystem::create_directories(dir / "log");
        std::ofstream(dir / "minidlna.conf") << "port=" << port << "\nnetwork_interface=lo\nmedia_dir=A,"
                                             << media.string() << "\ndb_dir=" << (dir / "db").string()
                                             << "\nlog_dir=" << (dir / "log").string()
                                             << "\ninotify=no\nfriendly_name=" << friendly_name << "\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string log = (dir / "out.log").string();
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            ::execl("/usr/sbin/minidlnad", "minidlnad", "-f", (dir / "minidlna.conf").c_str(), "-P",
                    (dir / "pid").c_str(), "-S", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~MiniDlnaProcess() { stop(); }
    MiniDlnaProcess(const MiniDlnaProcess&) = delete;
    MiniDlnaProcess& operator=(const MiniDlnaProcess&) = delete;

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace tavrelo::bench
