#pragma once
// Audio files with ID3 chapters, made by ffmpeg and tagged by mutagen.

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::test {

// A short MP3 at `file` whose ID3v2.`version` tag holds one CHAP frame per
// "START_MS:TITLE" (an empty title: no TIT2). False when a tool failed.
inline bool make_chaptered_mp3(const std::filesystem::path& file, int version, const std::vector<std::string>& marks) {
    std::filesystem::create_directories(file.parent_path());
    if (run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame",
                     "-write_xing", "0", "-id3v2_version", "0", file.string()})
            .exit_code != 0)
        return false;
    std::vector<std::string> argv{"/usr/bin/python3", (source_dir() / "tests" / "support" / "write_chapters.py").string(),
                                  file.string(), std::to_string(version)};
    argv.insert(argv.end(), marks.begin(), marks.end());
    return run_process(argv).exit_code == 0;
}

}  // namespace tavrelo::test
