#pragma once
// A real nginx on 127.0.0.1 serving the files of a temporary folder, with
// its own ETag, Last-Modified and 304 answers; its access log shows each
// request's path, status and conditional headers. Stopped by its pid.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::test {

class NginxServer {
public:
    NginxServer() {
        std::filesystem::create_directories(root());
        std::filesystem::create_directories(dir_ / "tmp");
        port_ = free_port();
        const std::string d = dir_.path().string();
        std::ofstream conf(dir_ / "nginx.conf");
        if (::geteuid() == 0) conf << "user root;\n";
        conf << "worker_processes 1;\npid " << d << "/nginx.pid;\nevents { worker_connections 64; }\n"
             << "http {\n  log_format seen escape=none '$request_uri $status inm=[$http_if_none_match] ims=[$http_if_modified_since]';\n"
             << "  access_log " << d << "/access.log seen;\n"
             << "  client_body_temp_path " << d << "/tmp/body; proxy_temp_path " << d << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << d << "/tmp/fcgi; uwsgi_temp_path " << d << "/tmp/uwsgi; scgi_temp_path "
             << d << "/tmp/scgi;\n"
             << "  types { application/rss+xml xml; audio/mpeg mp3; }\n  default_type application/octet-stream;\n"
             << "  server { listen 127.0.0.1:" << port_ << "; root " << d << "/www; etag on; }\n}\n";
        conf.close();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("nginx", "nginx", "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c",
                     (d + "/nginx.conf").c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (!eventually([this] { return accepts(); }, std::chrono::seconds(15)))
            throw std::runtime_error("nginx did not start");
    }
    ~NginxServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::filesystem::path root() const { return dir_ / "www"; }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    // One line per request: "<path> <status> inm=[...] ims=[...]" (empty for
    // an absent header).
    std::vector<std::string> access_lines() const {
        std::ifstream in(dir_ / "access.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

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
    bool accepts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace tavrelo::test
