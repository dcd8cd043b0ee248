/*
 * Runs supysonic as a child process and puts an HTTP adapter in front of it. The peer's start()
 * prepares the configuration, user and library through the command line tool, then forks the
 * server and polls it until a ping succeeds. The shim is given the peer's address when built, so
 * the peer has to be started first. Each request to the shim goes through forward(), which
 * replaces the token and salt by the password and relays the reply.
 */
#pragma once
// A real Subsonic server (supysonic) for tests: its configuration and
// database in a folder of the test, one user and one scanned music folder,
// served on 127.0.0.1 at a free port, waited for at most 60 s and ended by
// its pid. Supysonic takes only passwords, so tests reach it through
// `SupysonicShim`, which checks our token (t = md5(password + s)) and
// forwards the call with the password.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/url/parse.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "helper/http/form_encoding.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/md5.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

// Owns the child process: a positive pid_ is one still to be ended and reaped. Call stop() before
// a second start(), which would overwrite that pid.
class SupysonicPeer {
public:
    static bool installed() {
        return run_process({"sh", "-c", "command -v supysonic-cli && command -v supysonic-server"}).exit_code == 0;
    }

    // Empty when the server answers; else why not. `music` holds the files.
    std::string start(const std::filesystem::path& dir, const std::filesystem::path& music, const std::string& user,
                      const std::string& password) {
        std::filesystem::create_directories(dir / "cache");
        std::ofstream(dir / "supysonic.conf") << "[base]\ndatabase_uri = sqlite:///" << (dir / "s.db").string()
                                              << "\n[webapp]\ncache_dir = " << (dir / "cache").string()
                                              << "\n[daemon]\nsocket = " << (dir / "daemon.sock").string() << "\n";
        const auto cli = [&](std::vector<std::string> args) {
            // Supysonic looks for supysonic.conf in its working directory, hence the cd here and
            // the chdir before the server's exec.
            std::string command = "cd " + shell_quote(dir.string()) + " && supysonic-cli";
            for (const auto& a : args) command += " " + shell_quote(a);
            return run_process({"sh", "-c", command});
        };
        // The order matters: a folder is scanned by the name it was added under. The foreground
        // scan ends before the command returns, so the server starts on a filled library.
        for (const auto& step : std::vector<std::vector<std::string>>{{"user", "add", user, "-p", password},
                                                                       {"folder", "add", "music", music.string()},
                                                                       {"folder", "scan", "--foreground", "music"}}) {
            const auto r = cli(step);
            if (r.exit_code != 0) return "supysonic-cli " + step[0] + " " + step[1] + ": " + r.err;
        }
        port_ = free_loopback_port();
        pid_ = ::fork();
        // The child leaves only through exec or _exit, so the test's destructors and exit handlers
        // never run in it.
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            const std::string port = std::to_string(port_);
            const std::string log = (dir / "server.log").string();
            // "w" empties the log of an earlier start; stderr then opens the same file with "a" so
            // as not to empty it again.
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            ::execlp("supysonic-server", "supysonic-server", "-S", "waitress", "-h", "127.0.0.1", "-p", port.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string ping = base() + "/rest/ping?u=" + helper::http::form_encode(user) +
                                 "&v=1.16.1&c=t&f=json&p=" + helper::http::form_encode(password);
        const bool up = eventually(
            [&] {
                const auto r = helper::http::shared_http_client().get(ping);
                // Subsonic reports a refused login in the body under HTTP 200, so the body must
                // say "ok" too.
                return r.success() && r.response->body.find("\"ok\"") != std::string::npos;
            },
            std::chrono::seconds(60));
        return up ? std::string() : "supysonic did not start: " + file_text(dir / "server.log");
    }

    void stop() {
        // kill() with 0 or -1 would signal a whole group of processes, not one child.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Makes a later stop(), such as the destructor's, do nothing.
        pid_ = -1;
    }
    ~SupysonicPeer() { stop(); }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_ = 0;
    pid_t pid_ = -1;
};

// Checks our token for `user` and forwards each call to the server at
// `peer_base` with the password; a refused token gets Subsonic's own refusal.
class SupysonicShim {
public:
    SupysonicShim(std::string peer_base, std::string user, std::string password)
        : peer_base_(std::move(peer_base)), user_(std::move(user)), password_(std::move(password)) {}

    std::string base() const { return server_.base(); }
    const LoopbackHttpServer& server() const { return server_; }

private:
    std::pair<int, std::string> forward(const SeenRequest& r) const {
        const auto parsed = boost::urls::parse_origin_form(r.target);
        if (!parsed) return {400, ""};
        boost::urls::encoding_opts opts;
        // Reads "a+b" in a query as "a b".
        opts.space_as_plus = true;
        helper::http::FormPairs pairs;
        std::string u, t, s;
        for (const auto& p : parsed->params(opts)) {
            if (p.key == "t") t = p.value;
            else if (p.key == "s") s = p.value;
            else {
                if (p.key == "u") u = p.value;
                pairs.emplace_back(p.key, p.value);
            }
        }
        // A salt of five characters is refused even when its hash matches.
        if (u != user_ || s.size() < 6 || t != helper::string::md5_hex(password_ + s))
            return {200, R"({"subsonic-response":{"status":"failed","version":"1.10.2","error":{"code":40,"message":"Wrong username or password"}}})"};
        pairs.emplace_back("p", password_);
        const auto reply = helper::http::shared_http_client().get(
            helper::http::append_form_query(peer_base_ + std::string(parsed->path()), pairs));
        if (!reply.ok()) return {502, reply.failure.message};
        return {static_cast<int>(reply.response->status), reply.response->body};
    }

    std::string peer_base_;
    std::string user_;
    std::string password_;
    // Declared last, so the strings its handler reads are built before the server and destroyed
    // after it.
    LoopbackHttpServer server_{[this](const SeenRequest& r, LoopbackConnection& c) {
        const auto [status, body] = forward(r);
        c.respond(status, body, {{"Content-Type", "application/json"}});
    }};
};

}  // namespace tavrelo::test
