/*
 * Sends one request over a fresh loopback connection and splits what comes back into status,
 * headers and body. http_request() builds a plain request and hands it to http_exchange(), which
 * reads until the body is complete, the peer closes or time runs out, and has parse_head() fill in
 * the head once its blank line has arrived. Failures show in the returned fields: with no
 * connection the answer keeps its defaults.
 */
#pragma once
// A raw HTTP/1.1 exchange with a server of the test's own on 127.0.0.1:
// the request goes out byte for byte as written (no client tidies the
// target), and the answer is read until the server closes or the deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tavrelo::test {

struct HttpAnswer {
    int status = 0;  // 0 when no status line came
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool closed = false;  // the server closed before the deadline
};

namespace probe_detail {

// Returns a connected socket that the caller must close, or -1.
inline int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void parse_head(HttpAnswer& answer, const std::string& head) {
    std::size_t at = head.find("\r\n");
    const std::string status_line = head.substr(0, at);
    // In "HTTP/1.1 404 Not Found" the code is the three characters from 9, so a usable line has at
    // least 12.
    if (status_line.size() >= 12) answer.status = std::stoi(status_line.substr(9, 3));
    while (at != std::string::npos && at + 2 < head.size()) {
        const std::size_t next = head.find("\r\n", at + 2);
        // The head comes without its final line break, so for the last header `next` is npos and
        // substr() simply runs to the end.
        const std::string line = head.substr(at + 2, next - at - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            // A repeated header keeps its last value.
            answer.headers[name] = line.substr(v);
        }
        at = next;
    }
}

}  // namespace probe_detail

inline HttpAnswer http_exchange(std::uint16_t port, const std::string& request,
                                std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    HttpAnswer answer;
    const int fd = probe_detail::connect_loopback(port);
    if (fd < 0) return answer;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        // A server may refuse a request before reading all of it, so a failed send still goes on
        // to read the answer.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string data;
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::optional<std::size_t> body_start;
    std::optional<std::size_t> length;
    while (std::chrono::steady_clock::now() < until) {
        // Checked before each wait, so a kept-open connection does not cost the whole deadline.
        // `closed` then stays false, as the end of the stream was not read.
        if (body_start && length && data.size() >= *body_start + *length) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            answer.closed = true;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        if (!body_start) {
            const std::size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos) {
                body_start = end + 4;
                probe_detail::parse_head(answer, data.substr(0, end));
                if (auto it = answer.headers.find("content-length"); it != answer.headers.end())
                    length = std::stoull(it->second);
                // An answer to HEAD may state a Content-Length but carries no body to wait for.
                if (request.rfind("HEAD ", 0) == 0) length = 0;
            }
        }
    }
    ::close(fd);
    // Bytes beyond the stated length are cut off; without a length everything received counts,
    // with no transfer coding undone.
    if (body_start) answer.body = data.substr(*body_start, length ? *length : std::string::npos);
    return answer;
}

inline HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                               const std::string& extra_headers = {}) {
    // Each line in `extra_headers` must end with its own line break, since only the closing blank
    // line is added here.
    return http_exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                   extra_headers + "\r\n");
}

inline bool port_accepts(std::uint16_t port) {
    const int fd = probe_detail::connect_loopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace tavrelo::test
