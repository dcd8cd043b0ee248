#pragma once
// A network amplifier of the test's own: an Asio TCP server on a loopback
// address (127.0.0.x, port chosen by the system) with its own thread. It
// splits what it receives into messages — CR-terminated lines for the
// Denon/Marantz protocol, eISCP frames for Onkyo — records them with their
// arrival time, and answers through the test's responder. Switches make it
// behave as real receivers do when things go wrong: CRLF line ends, replies
// split across writes, closing, falling silent, refusing connections.

#include <boost/asio.hpp>
#include <boost/json.hpp>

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

#include "support/loopback_http_server.hpp"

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
        // When the server read it: never before it was sent, later when the
        // server's thread ran late, and one time for all lines of one read.
        // A lower bound on a gap is measured from a time taken before the
        // sending began, not between two stamps.
        Clock::time_point at;
    };

    // `port` 0: one the system picks.
    FakeAmplifier(std::string ip, Protocol protocol, Responder responder, std::uint16_t port = 0)
        : ip_(std::move(ip)), protocol_(protocol), responder_(std::move(responder)) {
        open_acceptor(port);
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
    // Hangs up every connection as a receiver does, with a FIN. Each socket
    // lives on until the session closes its end: closing it at once would
    // turn a keep-alive still on its way into a reset instead of an end.
    void close_clients() {
        run_here([this] {
            boost::system::error_code ec;
            for (auto& c : clients_) c->shutdown(tcp::socket::shutdown_send, ec);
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

// A Yamaha amplifier of the test's own on the loopback HTTP server: the
// control API's getFeatures, getNameText, main and zone-2 getStatus,
// getPlayInfo and getListInfo as JSON, the set* requests applied to its
// state, and the now-playing cover. Every request path is recorded (the
// server's `requests()`). Switches vary how "response_code" is written,
// answer error statuses, fall silent (a body that is not JSON) and serve
// odd covers.
class FakeYamaha {
public:
    enum class Code { integer, fractional, text, missing };
    struct Line {
        std::string text;
        std::optional<std::int64_t> attribute;
    };

    FakeYamaha() : server_([this](const SeenRequest& r, LoopbackConnection& c) { handle(r, c); }) {}

    LoopbackHttpServer& server() { return server_; }
    std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }
    // The request targets under the API base, in arrival order.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) {
            constexpr std::string_view base = "/YamahaExtendedControl/v1/";
            out.push_back(r.target.rfind(base, 0) == 0 ? r.target.substr(base.size()) : r.target);
        }
        return out;
    }
    std::size_t count(std::string_view path_start) const {
        std::size_t n = 0;
        for (const auto& p : paths()) n += p.rfind(path_start, 0) == 0;
        return n;
    }

    template <class F>
    void with(F f) {
        std::lock_guard lock(mutex_);
        f(*this);
    }

    // The amplifier's state and documents; change them through `with`.
    boost::json::object features = boost::json::parse(R"({
        "system":{"input_list":[{"id":"net_radio","play_info_type":"netusb"},{"id":"server","play_info_type":"netusb"},
                                {"id":"hdmi1","play_info_type":"none"},{"id":7,"play_info_type":"netusb"}]},
        "zone":[{"id":"main","input_list":["hdmi1","net_radio","server",5],"sound_program_list":["straight","2ch_stereo"],
                 "func_list":["power","volume","tone_control"],
                 "range_step":[{"id":"volume","min":0,"max":161,"step":1},{"id":"tone_control","min":-12,"max":12,"step":1}]},
                {"id":"zone2","input_list":["hdmi1"]}]})").as_object();
    boost::json::object names = boost::json::parse(R"({
        "input_list":[{"id":"hdmi1","text":"Blu-ray"},{"id":"net_radio","text":"Radio"},{"id":"server","text":5}],
        "sound_program_list":[{"id":"straight","text":"Straight"}]})").as_object();
    boost::json::object main = boost::json::parse(R"({"power":"on","volume":80,"mute":false,"input":"hdmi1",
        "sound_program":"straight","tone_control":{"mode":"manual","bass":0,"treble":2},"max_volume":161})").as_object();
    boost::json::object zone2 = boost::json::parse(R"({"power":"standby","volume":20,"mute":false,"input":"hdmi1"})").as_object();
    boost::json::object play_info = boost::json::parse(R"({"playback":"play","track":"So What","artist":"Miles Davis",
        "album":"Kind of Blue","play_time":65,"total_time":0,"albumart_url":"/YamahaRemoteControl/AlbumART/a.jpg"})").as_object();
    std::string menu_name = "Net Radio";
    std::vector<Line> menu;  // the whole menu; pages of it are served
    std::string cover_type = "image/jpeg";
    std::optional<std::string> cover_type_header = std::string("image/jpeg");
    std::string cover = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg-bytes";
    Code code = Code::integer;
    int status = 200;
    bool silent = false;  // answers that are not JSON
    std::string big_suffix;  // appended white space, to make bodies large

private:
    static std::map<std::string, std::string> query_of(const std::string& target) {
        std::map<std::string, std::string> out;
        auto q = target.find('?');
        if (q == std::string::npos) return out;
        std::string rest = target.substr(q + 1);
        std::size_t at = 0;
        while (at <= rest.size()) {
            auto amp = rest.find('&', at);
            std::string pair = rest.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
            auto eq = pair.find('=');
            out[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
            if (amp == std::string::npos) break;
            at = amp + 1;
        }
        return out;
    }
    static std::string decode(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(text[i]);
            }
        }
        return out;
    }

    boost::json::value with_code(boost::json::object reply) const {
        switch (code) {
            case Code::integer: reply["response_code"] = 0; break;
            case Code::fractional: reply["response_code"] = 0.0; break;
            case Code::text: reply["response_code"] = "0"; break;
            case Code::missing: reply.erase("response_code"); break;
        }
        return reply;
    }

    boost::json::object list_page(const std::map<std::string, std::string>& query) const {
        const std::size_t index = query.count("index") ? std::stoul(query.at("index")) : 0;
        boost::json::array lines;
        for (std::size_t i = index; i < menu.size() && i < index + 8; ++i) {
            boost::json::object line{{"text", menu[i].text}};
            if (menu[i].attribute) line["attribute"] = *menu[i].attribute;
            lines.push_back(std::move(line));
        }
        return {{"menu_name", menu_name}, {"max_line", menu.size()}, {"index", index}, {"list_info", std::move(lines)}};
    }

    void handle(const SeenRequest& r, LoopbackConnection& c) {
        std::unique_lock lock(mutex_);
        if (r.target.rfind("/YamahaRemoteControl/", 0) == 0) {
            std::vector<std::pair<std::string, std::string>> headers;
            if (cover_type_header) headers.emplace_back("Content-Type", *cover_type_header);
            const std::string body = cover;
            lock.unlock();
            c.respond(200, body, headers);
            return;
        }
        constexpr std::string_view base = "/YamahaExtendedControl/v1/";
        if (silent || r.target.rfind(base, 0) != 0) {
            lock.unlock();
            c.respond(silent ? 200 : 404, "<html>not json</html>");
            return;
        }
        const std::string path = r.target.substr(base.size(), r.target.find('?') == std::string::npos
                                                                  ? std::string::npos
                                                                  : r.target.find('?') - base.size());
        const auto query = query_of(r.target);
        boost::json::object reply;
        auto zone = [&]() -> boost::json::object& { return path.rfind("zone2/", 0) == 0 ? zone2 : main; };
        if (path == "system/getFeatures") reply = features;
        else if (path == "system/getNameText") reply = names;
        else if (path == "main/getStatus") reply = main;
        else if (path == "zone2/getStatus") reply = zone2;
        else if (path == "netusb/getPlayInfo") reply = play_info;
        else if (path == "netusb/getListInfo") reply = list_page(query);
        else if (path.ends_with("/setPower")) zone()["power"] = query.at("power");
        else if (path.ends_with("/setMute")) zone()["mute"] = query.at("enable") == "true";
        else if (path.ends_with("/setInput")) zone()["input"] = query.at("input");
        else if (path.ends_with("/setVolume")) {
            const std::string v = query.at("volume");
            if (v == "up" || v == "down") zone()["volume"] = zone()["volume"].to_number<std::int64_t>() + (v == "up" ? 1 : -1);
            else zone()["volume"] = std::stoll(v);
        } else if (path == "main/setSoundProgram") main["sound_program"] = query.at("program");
        else if (path == "main/setToneControl") {
            auto& tone = main["tone_control"].as_object();
            if (query.count("bass")) tone["bass"] = std::stoll(query.at("bass"));
            if (query.count("treble")) tone["treble"] = std::stoll(query.at("treble"));
        } else if (path == "netusb/setPlayback") {
            const std::string p = query.at("playback");
            if (p == "play" || p == "pause" || p == "stop") play_info["playback"] = p;
        }
        const std::string body = boost::json::serialize(with_code(std::move(reply))) + big_suffix;
        const int answer_status = status;
        lock.unlock();
        c.respond(answer_status, body, {{"Content-Type", "application/json"}});
    }

    std::mutex mutex_;
    LoopbackHttpServer server_;
};

}  // namespace tavrelo::test
