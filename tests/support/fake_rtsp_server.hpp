/*
 * Serves RTSP on a loopback socket from one background thread, one connection at a time. The
 * constructor binds and listens before it starts that thread. There serve() accepts, and handle()
 * cuts requests out of the byte stream, records them and sends what the answer function returns.
 * The test's thread shares with it the request list, under a mutex, and two atomic flags that end
 * its waits for input.
 */
#pragma once
// An RTSP peer of the test's own on 127.0.0.1: accepts connections one
// after another, reads each request (head and Content-Length body) and
// writes what the test's answer function gives for it (raw bytes, so tests
// can send broken answers; an empty optional sends nothing, `close` ends
// the connection after the answer).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrelo::test {

struct RtspRequestSeen {
    std::string method;
    std::string url;
    std::string head;  // request line and headers, as received
    std::string body;

    // The value of the first header `name` (exact case), or empty.
    std::string header(const std::string& name) const {
        // The leading line break ties the match to the start of a header line, so "CSeq" is not
        // found inside "X-CSeq". handle() keeps the last header's line break in `head`, so that
        // header has an end to find too.
        const std::string key = "\r\n" + name + ": ";
        const auto at = head.find(key);
        if (at == std::string::npos) return {};
        const auto end = head.find("\r\n", at + key.size());
        return head.substr(at + key.size(), end - at - key.size());
    }
};

struct RtspAnswer {
    std::optional<std::string> bytes;
    bool close = false;
};

class FakeRtspServer {
public:
    using Answer = std::function<RtspAnswer(const RtspRequestSeen&)>;

    explicit FakeRtspServer(Answer answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, so the kernel picks a free one, which getsockname() reads back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, since serve() uses the listener and the other members at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeRtspServer() {
        // The thread must be joined before the listener is closed, because it may still be polling
        // it.
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    std::vector<RtspRequestSeen> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.method);
        return out;
    }
    // Closes the connection in hand (a receiver that goes away); returns
    // once it is closed (at most 2 s).
    void drop_connection() {
        // The server thread clears the flag once the connection is closed, or on its next poll
        // when none is open. Calling this from the answer function would wait out the full 2 s, as
        // that runs on the very thread that clears the flag.
        drop_ = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (drop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    static std::string ok(const std::string& extra = {}) { return "RTSP/1.0 200 OK\r\n" + extra + "\r\n"; }

private:
    bool wait_readable(int fd) {
        while (!stopping_ && !drop_) {
            // Slices of 20 ms let a flag set by the other thread be noticed soon even when no
            // bytes arrive.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }
    void serve() {
        while (!stopping_) {
            if (!wait_readable(listener_)) {
                drop_ = false;
                continue;
            }
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            handle(fd);
            ::close(fd);
            drop_ = false;
        }
    }
    void handle(int fd) {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            auto end = buffer.find("\r\n\r\n");
            while (end == std::string::npos) {
                if (!wait_readable(fd)) return;
                const auto got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) return;
                buffer.append(chunk, static_cast<std::size_t>(got));
                end = buffer.find("\r\n\r\n");
            }
            RtspRequestSeen seen;
            seen.head = buffer.substr(0, end + 2);
            // What follows the blank line stays buffered: it is the body, or the next request when
            // a client sends several at once.
            buffer.erase(0, end + 4);
            const auto space = seen.head.find(' ');
            seen.method = seen.head.substr(0, space);
            // For "OPTIONS * RTSP/1.0" the spaces are at 7 and 9, so one character is taken from
            // 8: "*".
            seen.url = seen.head.substr(space + 1, seen.head.find(' ', space + 1) - space - 1);
            const std::string length = seen.header("Content-Length");
            const std::size_t want = length.empty() ? 0 : std::stoul(length);
            while (buffer.size() < want) {
                if (!wait_readable(fd)) return;
                const auto got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) return;
                buffer.append(chunk, static_cast<std::size_t>(got));
            }
            seen.body = buffer.substr(0, want);
            buffer.erase(0, want);
            {
                // Recorded before the answer is sent, so a client that has its answer finds the
                // request in requests(). The lock is released before answer_ runs, which may
                // therefore call requests() itself.
                std::lock_guard lock(mutex_);
                requests_.push_back(seen);
            }
            const RtspAnswer answer = answer_(seen);
            if (answer.bytes) ::send(fd, answer.bytes->data(), answer.bytes->size(), MSG_NOSIGNAL);
            if (answer.close) return;
        }
    }

    Answer answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> drop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<RtspRequestSeen> requests_;
};

}  // namespace tavrelo::test
