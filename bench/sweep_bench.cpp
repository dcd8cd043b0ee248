// The stream-cache sweep against the shell's own way of doing the same job:
// 20,000 sparse files totalling 3 GiB in ten server folders, brought back
// to 2 GiB. The reference lists them with `find -printf '%T@ %s %p\n'`,
// sorts them with `sort -n` and unlinks the same number of oldest files.
// Prints each time, the reference and their ratio (target at most 1.5), and
// the sweep's added peak memory (target at most 10 MiB).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/remote/stream_cache.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 20'000;
constexpr std::uint64_t kTotal = 3ULL << 30;

// The tree, with distinct write times, oldest first by index.
void make_tree(const fs::path& root) {
    fs::remove_all(root);
    for (int s = 0; s < 10; ++s) fs::create_directories(root / std::to_string(s));
    const off_t size = static_cast<off_t>(kTotal / kFiles);
    const std::time_t base = std::time(nullptr) - kFiles;
    for (int i = 0; i < kFiles; ++i) {
        const std::string file = (root / std::to_string(i % 10) / ("track-" + std::to_string(i) + ".mp3")).string();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
        const timespec times[2] = {{base + i, 0}, {base + i, 0}};
        ::futimens(fd, times);
        ::close(fd);
    }
}

std::size_t count_files(const fs::path& root) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
    return n;
}

long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp ? tmp : "/tmp") / ("tavrelo-sweep-bench-" + std::to_string(::getpid()));

    make_tree(root);
    const long before_kib = peak_kib();
    auto start = Clock::now();
    tavrelo::core::remote::sweep_stream_cache(root);
    const double ours = seconds_since(start);
    const long added_kib = peak_kib() - before_kib;
    const std::size_t deleted = kFiles - count_files(root);

    make_tree(root);
    const std::string command = "find '" + root.string() + "' -type f -printf '%T@ %s %p\\n' | sort -n | head -n " +
                                std::to_string(deleted) + " | cut -d' ' -f3- | xargs -d '\\n' rm -f";
    start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "the reference command failed\n");
    const double reference = seconds_since(start);
    const std::size_t reference_deleted = kFiles - count_files(root);
    fs::remove_all(root);

    std::printf("sweep of %d files (3 GiB to 2 GiB): %.3f s, %zu deleted\n", kFiles, ours, deleted);
    std::printf("find | sort -n | rm of the same:     %.3f s, %zu deleted\n", reference, reference_deleted);
    std::printf("ratio %.2f (target <= 1.5)\n", ours / reference);
    std::printf("sweep's added peak memory: %.2f MiB (target <= 10)\n", static_cast<double>(added_kib) / 1024.0);
    return 0;
}
