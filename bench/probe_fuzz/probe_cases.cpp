// Probes each file named on the command line, in full and light form, and
// prints one line per file: "ok PATH" or "error PATH: TEXT". Crashes,
// sanitizer reports and hangs are for bench/probe_fuzz.sh to notice; a
// clean refusal of a broken file is the expected answer.

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <exception>
#include <string>

#include "core/audio_metadata/audio_probe.hpp"

int main(int argc, char** argv) {
    namespace meta = tavrelo::core::audio_metadata;
    av_log_set_level(AV_LOG_QUIET);  // every case is broken on purpose
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        std::string outcome = "ok";
        for (bool light : {false, true}) {
            try {
                (void)meta::probe_audio_file(path, {.light = light, .folder_cover = false});
            } catch (const std::exception& e) {
                outcome = std::string("error: ") + e.what();
            }
        }
        std::printf("%s %s\n", outcome.c_str(), path.c_str());
        std::fflush(stdout);
    }
    return 0;
}
