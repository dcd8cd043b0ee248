#pragma once
// Where a benchmark finds the scripts it runs: the source tree it was built
// from, whatever folder the build lies in; TAVRELO_SOURCE_DIR in the
// environment names another tree.

#include <cstdlib>
#include <filesystem>

namespace tavrelo::bench {

inline std::filesystem::path source_tree() {
    if (const char* dir = std::getenv("TAVRELO_SOURCE_DIR")) return dir;
    return TAVRELO_SOURCE_DIR;
}

}  // namespace tavrelo::bench
