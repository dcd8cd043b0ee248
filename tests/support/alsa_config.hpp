#pragma once
// An ALSA configuration of the test's own: the system's alsa.conf (for the
// standard plugins) followed by the test's text, with the paced test PCM
// type `tavrelo_test` declared. Captures go to files in the same folder:
// "@DIR@" in the text stands for it.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/audio/device_layer.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

class AlsaConfig {
public:
    explicit AlsaConfig(std::string text) {
        std::filesystem::create_directories(dir_.path() / "home");
        write(std::move(text));
        std::string path = "/usr/share/alsa/alsa.conf:" + (dir_ / "asoundrc").string();
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", (dir_.path() / "home").c_str(), 1);
        platform::audio::reload_configuration();
    }
    ~AlsaConfig() {
        unsetenv("ALSA_CONFIG_PATH");
        setenv("HOME", saved_home_.c_str(), 1);
        platform::audio::reload_configuration();
    }
    AlsaConfig(const AlsaConfig&) = delete;
    AlsaConfig& operator=(const AlsaConfig&) = delete;

    // Replaces the configuration. The file is renamed into place, so ALSA
    // sees a new file at its next look even within the same second.
    void write(std::string text) {
        for (auto at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@"))
            text.replace(at, 5, dir_.path().string());
        auto next = dir_ / "asoundrc.next";
        std::ofstream out(next);
        out << "pcm_type.tavrelo_test { lib \"" << binary_dir().string()
            << "/tests/alsa/libasound_module_pcm_tavrelo_test.so\" }\n"
            << text << "\n";
        out.close();
        std::filesystem::rename(next, dir_ / "asoundrc");
    }

    std::filesystem::path path(std::string_view name) const { return dir_ / name; }
    // `path` quoted for the configuration text.
    std::string quoted(std::string_view name) const { return "\"" + path(name).string() + "\""; }

    // The bytes a `file` PCM captured.
    std::vector<unsigned char> capture(std::string_view name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    TempDir dir_;
    std::string saved_home_;
};

// Where the samples `run` first appear in `all` (a capture read back as
// samples), or std::string::npos.
template <class Word>
std::size_t find_run(const std::vector<Word>& all, const std::vector<Word>& run) {
    auto it = std::search(all.begin(), all.end(), run.begin(), run.end());
    return it == all.end() ? std::string::npos : static_cast<std::size_t>(it - all.begin());
}

}  // namespace tavrelo::test
