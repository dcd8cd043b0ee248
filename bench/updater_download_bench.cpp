// The updater's download of a 200 MiB package from nginx on the loopback
// (streamed to its temporary file, hashed on the way, signature checked)
// against `curl -s -o <file>` of the same address in the same run. Goals:
// at least 0.8 times curl's speed, and at most 32 MiB more resident memory
// than before the download.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/support/nginx_server.hpp"
#include "best_of.hpp"
#include "helper/string/base64.hpp"
#include "shell/updater/updater.hpp"

namespace fs = std::filesystem;
namespace up = tavrelo::shell::updater;
using tavrelo::bench::best_of;

namespace {

// Exactly 200 MiB, a whole number of the 1 MiB blocks written in main, so the write loop ends at
// this size without a partial block.
constexpr std::size_t kPackageBytes = 200u * 1024 * 1024;

// Reads the peak, not the current, resident size, so memory already released still counts. For
// "VmHWM:   5120 kB", stol skips the blanks, stops at the unit and gives 5120. Without such a line
// the result is 0.
long peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Encodes the raw bytes of a whole file, line breaks included; main uses it for both the signature
// and the public key.
std::string b64(const std::string& s) {
    return tavrelo::helper::string::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

int main() {
    tavrelo::test::NginxServer nginx;
    const fs::path dir = nginx.root().parent_path() / "bench";
    fs::create_directories(dir);
    const fs::path package = nginx.root() / "tavrelo-0.4.4";
    {
        // The inner scope closes the stream, flushing its last bytes, before minisign reads the
        // file.
        std::ofstream out(package, std::ios::binary);
        // A fixed seed gives the same package in every run.
        std::mt19937_64 random(7);
        // 131,072 words of 8 bytes make 1 MiB, so the loop below runs 200 times.
        std::vector<std::uint64_t> block(1 << 17);
        for (std::size_t written = 0; written < kPackageBytes; written += block.size() * 8) {
            for (auto& v : block) v = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    const std::string key = (dir / "k.key").string(), pub = (dir / "k.pub").string();
    // -W creates a key without a password, so neither this command nor the signing stops at a
    // prompt.
    run("minisign -G -W -p " + pub + " -s " + key + " >/dev/null");
    run("minisign -S -s " + key + " -m " + package.string() + " -x " + (dir / "sig").string() + " >/dev/null");

    up::Release release;
    release.version = "0.4.4";
    release.url = nginx.url("tavrelo-0.4.4");
    release.signature = b64(read_all(dir / "sig"));
    up::UpdaterSettings settings;
    settings.pubkey = b64(read_all(pub));
    settings.current_version = "0.4.3";
    ::setenv("TMPDIR", dir.c_str(), 1);

    // The memory of one download in a fresh process, before any timed run.
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    // The child reports through the pipe and leaves by _exit, which runs no destructors, so only
    // the parent destroys nginx.
    if (child == 0) {
        const long before = peak_rss_kib();
        // Stays -1 if the download throws, which the parent turns into exit code 1.
        long growth = -1;
        try {
            auto got = up::download_package(release, settings);
            growth = peak_rss_kib() - before;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "download failed: %s\n", e.what());
        }
        (void)!::write(fds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    long growth_kib = -1;
    (void)!::read(fds[0], &growth_kib, sizeof growth_kib);
    ::waitpid(child, nullptr, 0);
    if (growth_kib < 0) return 1;

    // The quotes keep the shell from interpreting characters in the address.
    const std::string curl = "curl -s -o " + (dir / "curl.out").string() + " '" + release.url + "'";
    const double reference = best_of(3, [&] { run(curl); });
    // Our time includes hashing and the signature check, while curl's covers starting a process
    // through the shell.
    const double ours = best_of(3, [&] { auto got = up::download_package(release, settings); });

    const double mib = kPackageBytes / 1048576.0;
    // Times are in milliseconds: 250 ms gives 800 MiB/s, and with curl at 200 ms, or 1000 MiB/s,
    // the ratio is 0.80, which meets the goal.
    const double speed = mib / (ours / 1000), curl_speed = mib / (reference / 1000);
    const double ratio = speed / curl_speed;
    std::printf("download of a %.0f MiB package (verified)  %7.1f MiB/s  curl %7.1f MiB/s  ratio %.2f (goal >= 0.8)%s\n",
                mib, speed, curl_speed, ratio, ratio >= 0.8 ? "" : "  MISSED");
    std::printf("extra resident memory                      %7.1f MiB    goal %7.1f MiB  ratio %.2f (goal <= 1)%s\n",
                growth_kib / 1024.0, 32.0, growth_kib / 1024.0 / 32.0, growth_kib <= 32 * 1024 ? "" : "  MISSED");
    // A missed goal appears only in the printed text and leaves the exit code at 0.
    return 0;
}
