#pragma once
// A real icecast2 on 127.0.0.1 with a configuration of its own in a
// temporary folder, fed by ffmpeg with a 440 Hz stream on one mount at
// real-time pace (MP3, or ADTS AAC on a mount ending in ".aac"); titles are set through the server's admin address, as a
// broadcaster's software does. Run as root, icecast2 must drop to another
// user, so its folder is left open to it.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "http_probe.hpp"
#include "net_namespace.hpp"
#include "test_support.hpp"

namespace tavrelo::test {

class IcecastStation {
    // Room for a loaded 2-processor machine: each wait ends as soon as its
    // condition holds.
    static constexpr std::chrono::seconds kStartLimit{40};

public:
    explicit IcecastStation(const std::filesystem::path& dir, std::string mount = "/live.mp3")
        : dir_(dir), mount_(std::move(mount)) {
        namespace fs = std::filesystem;
        fs::create_directories(dir_ / "log");
        // The test's own folder is private; icecast2 only needs to pass through it.
        fs::permissions(dir_.parent_path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(dir_ / "log", fs::perms::all);
        // The port is free when it is chosen, not always when icecast2 binds
        // it: a server of another test may take it between the two, and
        // icecast2 then ends. A server that ended, or a source that did,
        // is started again on a new port (the waits end as soon as one has).
        for (int attempt = 1;; ++attempt) {
            std::string why;
            if (start_once(why)) return;
            if (attempt == kAttempts) throw std::runtime_error(why);
        }
    }

    std::string url() const { return base() + mount_; }

    // Sets the title the server interleaves into its listeners' streams.
    bool set_title(const std::string& title) {
        const auto r = run_process({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u",
                                    "admin:" + std::string(kAdminPassword), "-G", base() + "/admin/metadata",
                                    "--data-urlencode", "mount=" + mount_, "--data-urlencode", "mode=updinfo",
                                    "--data-urlencode", "song=" + title});
        return r.out == "200";
    }

private:
    static constexpr int kAttempts = 3;
    static constexpr const char* kSourcePassword = "test-source";

    bool start_once(std::string& why) {
        server_.stop();
        source_.stop();
        port_ = free_loopback_port();
        const std::string d = dir_.string();
        std::ofstream conf(dir_ / "icecast.xml");
        conf << "<icecast>\n<limits><clients>16</clients><sources>2</sources><burst-size>65536</burst-size></limits>\n"
             << "<authentication><source-password>" << kSourcePassword << "</source-password><admin-user>admin"
             << "</admin-user><admin-password>" << kAdminPassword << "</admin-password></authentication>\n"
             << "<hostname>127.0.0.1</hostname>\n<listen-socket><port>" << port_
             << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n<fileserve>0</fileserve>\n"
             << "<paths><basedir>" << d << "</basedir><logdir>" << d << "/log</logdir><webroot>"
             << "/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
             << "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel>"
             << "</logging>\n<security><chroot>0</chroot>"
             << (::geteuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "")
             << "</security>\n</icecast>\n";
        conf.close();
        if (!server_.start({"icecast2", "-c", d + "/icecast.xml"}, dir_ / "icecast.out"))
            throw std::runtime_error("icecast2 cannot be started");
        // Listening is enough: its answer to "/" (static files are off) came
        // late on a loaded machine, past the wait, though the server was up.
        if (!server_.wait_ready([&] { return port_accepts(static_cast<std::uint16_t>(port_)); }, kStartLimit)) {
            why = "icecast2 did not start: " + file_text(dir_ / "icecast.out") + file_text(dir_ / "log" / "error.log");
            return false;
        }
        const std::string target = "icecast://source:" + std::string(kSourcePassword) + "@127.0.0.1:" +
                                   std::to_string(port_) + mount_;
        const bool aac = mount_.ends_with(".aac");
        if (!source_.start({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a", aac ? "aac" : "libmp3lame",
                            "-b:a", "128k", "-content_type", aac ? "audio/aac" : "audio/mpeg", "-f",
                            aac ? "adts" : "mp3", target},
                           dir_ / "ffmpeg.out"))
            throw std::runtime_error("ffmpeg cannot be started");
        if (!source_.wait_ready([&] { return status_of(mount_) == "200"; }, kStartLimit)) {
            why = "the icecast2 mount did not appear: " + file_text(dir_ / "ffmpeg.out") +
                  file_text(dir_ / "log" / "error.log");
            return false;
        }
        return true;
    }

    static constexpr const char* kAdminPassword = "test-admin";

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The status of a GET (the stream's head; the body is cut after 1 s).
    std::string status_of(const std::string& path) const {
        return run_process({"curl", "-s", "-m", "1", "-o", "/dev/null", "-w", "%{http_code}", base() + path}).out;
    }

    std::filesystem::path dir_;
    std::string mount_;
    int port_ = 0;
    PeerProcess server_;
    PeerProcess source_;
};

}  // namespace tavrelo::test
