#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: each request goes to the
// test's handler, which writes the answer (canned, stalled, endless) on the
// connection. Every answer closes its connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrelo::test {

struct SeenRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::chrono::steady_clock::time_point received_at{};  // when its head was read
};

class LoopbackConnection {
public:
    LoopbackConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    // False once the peer went or the server stops.
    bool write(std::string_view data) {
        while (!data.empty()) {
            if (stopping_) return false;
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    void respond(int status, std::string_view body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
        for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
        if (status != 204 && status != 304) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (write(head)) write(body);
    }

    // Waits (for a stall) until the peer closes, the server stops or the
    // time passes.
    void hold(std::chrono::milliseconds at_most) {
        const auto end = std::chrono::steady_clock::now() + at_most;
        while (!stopping_ && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char c;
                if (::recv(fd_, &c, 1, MSG_PEEK) <= 0) return;
            }
        }
    }

    static std::string reason(int status) {
        switch (status) {
            case 200: return "OK";
            case 206: return "Partial Content";
            case 204: return "No Content";
            case 301: return "Moved Permanently";
            case 302: return "Found";
            case 404: return "Not Found";
            case 400: return "Bad Request";
            case 401: return "Unauthorized";
            case 429: return "Too Many Requests";
            case 500: return "Internal Server Error";
            case 503: return "Service Unavailable";
            default: return "Status";
        }
    }

private:
    int fd_;
    const std::atomic<bool>& stopping_;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<void(const SeenRequest&, LoopbackConnection&)>;

    // `address`: another loopback address (127.0.0.x) to listen on.
    explicit LoopbackHttpServer(Handler handler, std::string address = "127.0.0.1")
        : handler_(std::move(handler)), address_(std::move(address)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listen_fd_ < 0) throw std::runtime_error("socket");
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("address");
        addr.sin_port = 0;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
            throw std::runtime_error("bind");
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~LoopbackHttpServer() {
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
        ::close(listen_fd_);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const noexcept { return port_; }
    std::string base() const { return "http://" + address_ + ":" + std::to_string(port_); }
    std::string url(std::string_view target) const { return base() + std::string(target); }

    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t request_count() const {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    // Off: requests are counted but not kept (a benchmark's memory figure
    // would otherwise hold every body it sent).
    void keep_requests(bool keep) { keep_requests_ = keep; }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            open_.insert(fd);
            reap_finished_workers();
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers_.emplace_back([this, fd, done] {
                serve(fd);
                done->store(true);
            });
            finished_.push_back(std::move(done));
        }
    }

    // Joins the connections that have ended, so that a long run (a
    // benchmark's thousands of requests) keeps no dead threads. Holds mutex_.
    void reap_finished_workers() {
        for (std::size_t i = 0; i < workers_.size();) {
            if (finished_[i]->load()) {
                workers_[i].join();
                workers_[i] = std::move(workers_.back());
                finished_[i] = std::move(finished_.back());
                workers_.pop_back();
                finished_.pop_back();
            } else {
                ++i;
            }
        }
    }

    void serve(int fd) {
        SeenRequest request;
        if (read_request(fd, request)) {
            {
                std::lock_guard lock(mutex_);
                if (keep_requests_)
                    seen_.push_back(request);
                else
                    seen_.push_back(SeenRequest{request.method, request.target, {}, {}, request.received_at});
            }
            LoopbackConnection connection(fd, stopping_);
            try {
                handler_(request, connection);
            } catch (...) {
            }
        }
        {
            std::lock_guard lock(mutex_);
            open_.erase(fd);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    bool read_request(int fd, SeenRequest& out) {
        std::string data;
        char buf[8192];
        size_t head_end;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<size_t>(n));
        }
        out.received_at = std::chrono::steady_clock::now();
        std::string_view head(data.data(), head_end);
        size_t line_end = head.find("\r\n");
        std::string_view first = head.substr(0, line_end);
        const auto s1 = first.find(' ');
        const auto s2 = first.find(' ', s1 + 1);
        out.method = std::string(first.substr(0, s1));
        out.target = std::string(first.substr(s1 + 1, s2 - s1 - 1));
        while (line_end != std::string_view::npos && line_end < head.size()) {
            const size_t next = head.find("\r\n", line_end + 2);
            std::string_view line = head.substr(line_end + 2, next == std::string_view::npos ? std::string_view::npos : next - line_end - 2);
            const auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string key(line.substr(0, colon));
                std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                out.headers[key] = std::string(value);
            }
            line_end = next;
        }
        size_t length = 0;
        if (auto it = out.headers.find("content-length"); it != out.headers.end()) length = std::stoul(it->second);
        out.body = data.substr(head_end + 4);
        while (out.body.size() < length) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            out.body.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    Handler handler_;
    std::string address_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> keep_requests_{true};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::set<int> open_;
    std::vector<std::thread> workers_;
    std::vector<std::shared_ptr<std::atomic<bool>>> finished_;  // one per worker, set as it ends
    std::vector<SeenRequest> seen_;
};

// A file served with ranges, and the faults a test can switch on: the
// handler of a LoopbackHttpServer calls `serve` with each request.
struct ServedFile {
    enum class Fault {
        none,
        no_ranges,      // every request gets 200 and the whole file
        wrong_total,    // 206 whose Content-Range total is one byte off
        short_range,    // 206 with half the asked bytes
        stall,          // the head, then the body's first half, then nothing
        drop,           // the head, the body's first half, then the connection closes
        no_length,      // no Content-Length, the body until the connection closes
    };

    std::string body;
    std::string content_type = "audio/mpeg";
    std::atomic<Fault> fault{Fault::none};
    // Bytes per write and a pause between writes, for a slow whole-file answer.
    std::size_t piece = 65'536;
    std::chrono::milliseconds pause{0};
    std::chrono::milliseconds stall_for{10'000};

    void serve(const SeenRequest& request, LoopbackConnection& c) const {
        const Fault f = fault.load();
        std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", content_type}};
        auto range = request.headers.find("range");
        if (range != request.headers.end() && f != Fault::no_ranges && range->second.starts_with("bytes=")) {
            const std::string spec = range->second.substr(6);
            const auto dash = spec.find('-');
            const std::size_t from = std::stoull(spec.substr(0, dash));
            std::size_t to = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : body.size() - 1;
            to = std::min(to, body.size() - 1);
            std::string part = body.substr(from, to - from + 1);
            const std::size_t total = f == Fault::wrong_total ? body.size() + 1 : body.size();
            headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                                      std::to_string(total));
            if (f == Fault::short_range) part.resize(part.size() / 2);
            c.respond(206, part, headers);
            return;
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\n";
        if (f != Fault::no_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!c.write(head)) return;
        const std::size_t stop_at = f == Fault::stall || f == Fault::drop ? body.size() / 2 : body.size();
        for (std::size_t at = 0; at < stop_at; at += piece) {
            if (!c.write(std::string_view(body).substr(at, std::min(piece, stop_at - at)))) return;
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
        if (f == Fault::stall) c.hold(stall_for);
    }
};

// An endless ICY station: `audio` looped, a metadata block after every
// `metaint` audio bytes carrying the current title (or an empty block), at
// about `bytes_per_second` after the first `burst_bytes`, which go out at
// once (icecast's burst on connect: a player that starts sounding at once
// then has a reserve, and sounds no gap when a run comes a moment late).
// `title` may change while it streams. The stream ends when the peer goes,
// the server stops, or `stop` is raised.
struct IcyStation {
    std::string audio;
    std::size_t metaint = 16'000;
    std::size_t bytes_per_second = 16'000;
    std::size_t burst_bytes = 0;
    std::string content_type = "audio/mpeg";
    std::vector<std::pair<std::string, std::string>> extra_headers;
    mutable std::mutex title_mutex;
    std::string title;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> connections{0};
    // Each metadata block in a write of its own, a moment after its audio
    // run, as icecast2 sends them: the reader then gets a chunk of metadata
    // alone.
    bool metadata_apart = false;
    // SHOUTcast servers answer "ICY 200 OK"; some send no header at all,
    // and then no metadata blocks either.
    std::string status_line = "HTTP/1.1 200 OK";
    bool with_headers = true;

    void set_title(std::string t) {
        std::lock_guard lock(title_mutex);
        title = std::move(t);
    }

    // The block that follows an audio run: a length byte and 16 × L bytes.
    static std::string metadata_block(std::string_view title) {
        if (title.empty()) return std::string(1, '\0');
        std::string text = "StreamTitle='" + std::string(title) + "';";
        const std::size_t blocks = (text.size() + 15) / 16;
        text.resize(blocks * 16, '\0');
        return std::string(1, static_cast<char>(blocks)) + text;
    }

    void serve(const SeenRequest& request, LoopbackConnection& c) {
        ++connections;
        const bool wants_metadata = with_headers && request.headers.count("icy-metadata") > 0;
        std::string head = status_line + "\r\n";
        if (with_headers) {
            head += "Content-Type: " + content_type + "\r\n";
            if (wants_metadata) head += "icy-metaint: " + std::to_string(metaint) + "\r\n";
            for (const auto& [k, v] : extra_headers) head += k + ": " + v + "\r\n";
            head += "Connection: close\r\n";
        }
        head += "\r\n";
        if (!c.write(head)) return;
        std::size_t at = 0;
        const auto started = std::chrono::steady_clock::now();
        std::size_t sent = 0;
        while (!stop) {
            std::string piece;
            const std::size_t run = wants_metadata ? metaint : 4096;
            for (std::size_t i = 0; i < run; ++i) piece += audio[(at + i) % audio.size()];
            at = (at + run) % audio.size();
            std::string block;
            if (wants_metadata) {
                std::lock_guard lock(title_mutex);
                block = metadata_block(title);
            }
            if (metadata_apart) {
                if (!c.write(piece)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                piece = std::move(block);
            } else {
                piece += block;
            }
            if (!c.write(piece)) return;
            sent += run;
            // Paced: the next run goes out when its time has come.
            const std::size_t paced = sent > burst_bytes ? sent - burst_bytes : 0;
            const auto due = started + std::chrono::microseconds(paced * 1'000'000 / bytes_per_second);
            while (!stop && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

}  // namespace tavrelo::test
