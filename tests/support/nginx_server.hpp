#pragma once
// A real nginx on 127.0.0.1 serving the files of a temporary folder (root()),
// one process in the foreground, stopped by its pid. Served three ways:
// "/<name>" with its own ETag, Last-Modified and 304 answers; "/ranged/<name>"
// the same; "/whole/<name>" with max_ranges 0 (every request gets the whole
// file). Each connection is limited to `rate` ("2m": 2 MB/s; "0": none). The
// access log shows each request's path, status and conditional headers.
// Given a certificate and its key (PEM files), it speaks https instead.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

// Beside this file, so that the benchmarks can include it too.
#include "http_probe.hpp"
#include "test_support.hpp"

namespace tavrelo::test {

class NginxServer {
public:
    struct Tls {
        std::filesystem::path certificate, key;
    };

    explicit NginxServer(std::string_view rate = "0", std::optional<Tls> tls = std::nullopt)
        : port_(free_loopback_port()), scheme_(tls ? "https" : "http") {
        // A folder of its own (header-only, so no TempDir: the benchmarks
        // do not link the test library).
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrelo-nginx-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
        std::filesystem::create_directories(root());
        std::filesystem::create_directories(dir_ / "tmp");
        const std::string d = dir_.string();
        const std::string www = root().string();
        const std::string limit = "limit_rate " + std::string(rate) + ";";
        const std::string listen = tls ? " ssl;\n    ssl_certificate " + tls->certificate.string() + ";\n    ssl_certificate_key " +
                                             tls->key.string() + ";\n"
                                       : ";\n";
        std::ofstream conf(dir_ / "nginx.conf");
        conf << "master_process off;\npid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n  log_format seen escape=none '$request_uri $status inm=[$http_if_none_match] "
                "ims=[$http_if_modified_since]';\n"
             << "  access_log " << d << "/access.log seen;\n  sendfile on;\n"
             << "  client_body_temp_path " << d << "/tmp/body; proxy_temp_path " << d << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << d << "/tmp/fcgi; uwsgi_temp_path " << d << "/tmp/uwsgi; scgi_temp_path "
             << d << "/tmp/scgi;\n"
             << "  types { application/rss+xml xml; audio/mpeg mp3; audio/mp4 m4a; }\n"
             << "  default_type application/octet-stream;\n"
             << "  server {\n    listen 127.0.0.1:" << port_ << listen << "    root " << www << "; etag on; " << limit << "\n"
             << "    location /ranged/ { alias " << www << "/; }\n"
             << "    location /whole/ { alias " << www << "/; max_ranges 0; }\n  }\n}\n";
        conf.close();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("nginx", "nginx", "-p", (d + "/").c_str(), "-e", (d + "/error.log").c_str(), "-c",
                     (d + "/nginx.conf").c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto answers = [this] {
            const int fd = probe_detail::connect_loopback(static_cast<std::uint16_t>(port_));
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        };
        if (!eventually(answers, std::chrono::seconds(15)))
            throw std::runtime_error("nginx did not start");
    }
    ~NginxServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::filesystem::path root() const { return dir_ / "www"; }
    int port() const { return port_; }
    // "name", "/name", "ranged/name" or "/whole/name".
    std::string url(std::string_view path) const {
        if (path.starts_with('/')) path.remove_prefix(1);
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
    }
    // One line per request: "<path> <status> inm=[...] ims=[...]" (empty for
    // an absent header).
    std::vector<std::string> access_lines() const {
        std::ifstream in(dir_ / "access.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // nginx writes a request's line once the answer is sent, which may be
    // after the client has read it: waits (10 s at most) for `count` lines.
    std::vector<std::string> access_lines_once(std::size_t count) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto lines = access_lines();
        while (lines.size() < count && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lines = access_lines();
        }
        return lines;
    }

private:
    std::filesystem::path dir_;
    int port_;
    std::string scheme_;
    pid_t pid_ = -1;
};

}  // namespace tavrelo::test
