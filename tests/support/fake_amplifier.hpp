#pragma once
// A network amplifier of the test's own: an Asio TCP server on a loopback
// address (127.0.0.x, port chosen by the system) with its own thread. It
// splits what it receives into messages — CR-terminated lines for the
// Denon/Marantz protocol, eISCP frames for Onkyo — records them with their
// arrival time, and answers through the test's responder. Switches make it
// behave as real receivers do when things go wrong: CRLF line ends, replies
// split across writes, closing, falling silent, refusing connections.

#include <boost/asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrelo::test {

class FakeAmplifier {
public:
    enum class Protocol { denon_lines, eiscp };
    using Clock = std::chrono::steady_clock;
    // The replies to one received message (message texts, framed by the server).
    using Responder = std::function<std::vector<std::string>(const std::string& message)>;

    struct Received {
        std::string message;  // a line without its CR, or the ISCP text after "!1" without its CR
        std::string raw;      // the exact bytes of the line or frame
        Clock::time_point at;
    };

    FakeAmplifier(std::string ip, Protocol protocol, Responder responder)
        : ip_(std::move(ip)), protocol_(protocol), responder_(std::move(responder)) {
        open_acceptor(0);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FakeAmplifier() {
        boost::asio::post(io_, [this] {
            boost::system::error_code ec;
            if (acceptor_) acceptor_->close(ec);
            for (auto& c : clients_) c->close(ec);
        });
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    FakeAmplifier(const FakeAmplifier&) = delete;
    FakeAmplifier& operator=(const FakeAmplifier&) = delete;

    const std::string& ip() const { return ip_; }
    std::uint16_t port() const { return port_; }

    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (auto& r : received()) out.push_back(r.message);
        return out;
    }
    void clear_received() {
        std::lock_guard lock(mutex_);
        received_.clear();
    }
    int connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }

    // Denon replies end with CR LF instead of CR.
    void set_crlf(bool on) { crlf_ = on; }
    // Every reply goes out in two writes, cut in its middle.
    void set_split_writes(bool on) { split_ = on; }
    // Messages are still received but not answered.
    void set_silent(bool on) { silent_ = on; }
    // eISCP replies carry the header-size field 8 and garbage before "ISCP".
    void set_iscp_quirks(bool on) { quirks_ = on; }

    // Sends bytes as they are to every connected client.
    void send_raw(std::string bytes) {
        boost::asio::post(io_, [this, bytes = std::move(bytes)] {
            for (auto& c : clients_) write(c, bytes);
        });
    }
    // Sends messages framed as replies to every connected client.
    void send(const std::vector<std::string>& messages) {
        std::string bytes;
        for (auto& m : messages) bytes += frame(m);
        send_raw(std::move(bytes));
    }
    // Closes every connection (the amplifier hangs up).
    void close_clients() {
        run_here([this] {
            boost::system::error_code ec;
            for (auto& c : clients_) c->close(ec);
            clients_.clear();
        });
    }
    // Stops accepting (connections are refused) or accepts again on the same port.
    void refuse(bool on) {
        run_here([this, on] {
            boost::system::error_code ec;
            if (on) {
                if (acceptor_) acceptor_->close(ec);
                acceptor_.reset();
                for (auto& c : clients_) c->close(ec);
                clients_.clear();
            } else if (!acceptor_) {
                open_acceptor(port_);
            }
        });
    }

    // The reply framing, also for tests that build expected bytes.
    std::string frame(const std::string& message) const {
        if (protocol_ == Protocol::denon_lines) return message + (crlf_ ? "\r\n" : "\r");
        std::string text = "!1" + message + "\x1a\r\n";
        std::string out = quirks_ ? std::string("\x00\x01junk", 6) : std::string();
        out += "ISCP";
        auto be32 = [&out](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
        };
        be32(quirks_ ? 8 : 16);
        be32(static_cast<std::uint32_t>(text.size()));
        out += std::string("\x01\x00\x00\x00", 4);
        return out + text;
    }

private:
    using tcp = boost::asio::ip::tcp;

    template <class F>
    void run_here(F f) {
        std::promise<void> done;
        boost::asio::post(io_, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    void open_acceptor(std::uint16_t port) {
        acceptor_ = std::make_unique<tcp::acceptor>(io_);
        tcp::endpoint endpoint(boost::asio::ip::make_address_v4(ip_), port);
        acceptor_->open(endpoint.protocol());
        acceptor_->set_option(tcp::acceptor::reuse_address(true));
        acceptor_->bind(endpoint);
        acceptor_->listen();
        port_ = acceptor_->local_endpoint().port();
        accept();
    }

    void accept() {
        if (!acceptor_) return;
        acceptor_->async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec) return;
            auto client = std::make_shared<tcp::socket>(std::move(socket));
            clients_.push_back(client);
            {
                std::lock_guard lock(mutex_);
                ++connections_;
            }
            read(client, std::make_shared<std::string>(), std::make_shared<std::array<char, 4096>>());
            accept();
        });
    }

    void read(std::shared_ptr<tcp::socket> client, std::shared_ptr<std::string> pending,
              std::shared_ptr<std::array<char, 4096>> buffer) {
        client->async_read_some(boost::asio::buffer(*buffer), [this, client, pending, buffer](
                                                                  boost::system::error_code ec, std::size_t n) {
            if (ec) {
                std::erase(clients_, client);
                return;
            }
            pending->append(buffer->data(), n);
            for (auto& [message, raw] : split(*pending)) {
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back({message, raw, Clock::now()});
                }
                if (silent_) continue;
                for (auto& reply : responder_(message)) write(client, frame(reply));
            }
            read(client, pending, buffer);
        });
    }

    std::vector<std::pair<std::string, std::string>> split(std::string& pending) const {
        std::vector<std::pair<std::string, std::string>> out;
        if (protocol_ == Protocol::denon_lines) {
            std::size_t cr;
            while ((cr = pending.find('\r')) != std::string::npos) {
                out.emplace_back(pending.substr(0, cr), pending.substr(0, cr + 1));
                pending.erase(0, cr + 1);
            }
            return out;
        }
        while (pending.size() >= 16 && pending.compare(0, 4, "ISCP") == 0) {
            auto be32 = [&](std::size_t at) {
                std::uint32_t v = 0;
                for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(pending[at + i]);
                return v;
            };
            const std::size_t header = be32(4), size = be32(8);
            if (pending.size() < header + size) break;
            std::string text = pending.substr(header, size);
            std::string message = text.size() >= 3 ? text.substr(2, text.size() - 3) : text;
            out.emplace_back(message, pending.substr(0, header + size));
            pending.erase(0, header + size);
        }
        return out;
    }

    void write(const std::shared_ptr<tcp::socket>& client, const std::string& bytes) {
        boost::system::error_code ec;
        if (split_ && bytes.size() > 1) {
            const std::size_t half = bytes.size() / 2;
            boost::asio::write(*client, boost::asio::buffer(bytes.data(), half), ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // two segments on the wire
            boost::asio::write(*client, boost::asio::buffer(bytes.data() + half, bytes.size() - half), ec);
        } else {
            boost::asio::write(*client, boost::asio::buffer(bytes), ec);
        }
    }

    std::string ip_;
    Protocol protocol_;
    Responder responder_;
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_{
        boost::asio::make_work_guard(io_)};
    std::unique_ptr<tcp::acceptor> acceptor_;
    std::vector<std::shared_ptr<tcp::socket>> clients_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> crlf_{false}, split_{false}, silent_{false}, quirks_{false};
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    int connections_ = 0;
};

}  // namespace tavrelo::test
