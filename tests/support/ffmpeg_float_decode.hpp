#pragma once
// ffmpeg's own float decode of a file's audio: the reference the decode
// tests compare the player's samples with.

#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::test {

// Interleaved 32-bit floats of the audio of `path` (its first audio stream
// and the others after it), `extra` passed to ffmpeg before the codec.
inline std::vector<float> ffmpeg_float_decode(const std::string& path, const std::string& extra = "") {
    auto r = run_process({"/bin/sh", "-c",
                          "ffmpeg -v error -threads 1 -i " + shell_quote(path) + " -map 0:a " + extra +
                              " -c:a pcm_f32le -f f32le -"});
    std::vector<float> out(r.out.size() / sizeof(float));
    std::memcpy(out.data(), r.out.data(), out.size() * sizeof(float));
    return out;
}

}  // namespace tavrelo::test
