#pragma once
// nginx of the test on 127.0.0.1, one process in the foreground, stopped by
// its pid: `www` served under /ranged/ (ranges answered) and /whole/
// (max_ranges 0: every request gets the whole file), each connection
// limited to `rate` ("2m": 2 MB/s; "0": no limit).

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"

extern char** environ;

namespace tavrelo::test {

class Nginx {
public:
    Nginx(const std::filesystem::path& dir, std::string_view rate) : www(dir / "www"), port(free_port()) {
        namespace fs = std::filesystem;
        fs::create_directories(www);
        fs::create_directories(dir / "logs");
        fs::create_directories(dir / "tmp");
        const std::string d = dir.string();
        const std::string limit = "limit_rate " + std::string(rate) + "; ";
        std::ofstream(dir / "nginx.conf") << "master_process off;\n"
                                          << "pid " << d << "/nginx.pid;\n"
                                          << "error_log " << d << "/logs/error.log;\n"
                                          << "events { worker_connections 64; }\n"
                                          << "http {\n  access_log off;\n  sendfile on;\n"
                                          << "  client_body_temp_path " << d << "/tmp/body;\n"
                                          << "  proxy_temp_path " << d << "/tmp/proxy;\n"
                                          << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
                                          << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
                                          << "  scgi_temp_path " << d << "/tmp/scgi;\n"
                                          << "  types { audio/mpeg mp3; audio/mp4 m4a; }\n"
                                          << "  server {\n    listen 127.0.0.1:" << port << ";\n"
                                          << "    location /ranged/ { alias " << www.string() << "/; " << limit << "}\n"
                                          << "    location /whole/ { alias " << www.string() << "/; " << limit
                                          << "max_ranges 0; }\n  }\n}\n";
        std::vector<std::string> args{"nginx", "-p", d + "/", "-c", (dir / "nginx.conf").string(), "-g", "daemon off;"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Nginx() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // Whether it accepts connections within 10 s.
    bool ready() const {
        return pid_ > 0 && eventually([&] { return answers(port); }, std::chrono::seconds(10));
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port) + std::string(path); }

    std::filesystem::path www;
    int port;

private:
    static int free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    }
    static bool answers(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    pid_t pid_ = -1;
};

}  // namespace tavrelo::test
