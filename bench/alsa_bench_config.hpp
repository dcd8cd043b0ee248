#pragma once
// An ALSA configuration of a benchmark's own, in a fresh folder: the
// system's alsa.conf followed by the benchmark's text, with the paced test
// PCM type `tavrelo_test` (built beside the benchmarks) declared. "@DIR@" in
// the text stands for the folder. Children started meanwhile see it too.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/audio/device_layer.hpp"

namespace tavrelo::bench {

class BenchConfig {
public:
    explicit BenchConfig(const std::string& text) {
        dir_ = std::filesystem::temp_directory_path() / ("tavrelo-audio-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "home");
        auto lib = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tests/alsa" /
                   "libasound_module_pcm_tavrelo_test.so";
        std::string body = text;
        for (auto at = body.find("@DIR@"); at != std::string::npos; at = body.find("@DIR@"))
            body.replace(at, 5, dir_.string());
        std::ofstream(dir_ / "asoundrc") << "pcm_type.tavrelo_test { lib \"" << lib.string() << "\" }\n" << body;
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + (dir_ / "asoundrc").string()).c_str(), 1);
        setenv("HOME", (dir_ / "home").c_str(), 1);
        platform::audio::reload_configuration();
    }
    ~BenchConfig() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    BenchConfig(const BenchConfig&) = delete;
    BenchConfig& operator=(const BenchConfig&) = delete;

    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
};

}  // namespace tavrelo::bench
