// Thumbnails of the cover cache against libvips's and ImageMagick's own
// tools on the same generated covers, in the same run:
//   - the rebuild job on one thread ≤ 1.3× `vipsthumbnail --size 250x250
//     --vips-concurrency=1` and ≤ 0.5× `convert -filter Lanczos -resize 250x250`;
//   - the thumbnail pool ≥ 0.7 × threads × the one-thread rate;
//   - shrink_cover_bytes on a 3000 px JPEG ≤ 1.5× `vipsthumbnail --size 1500x1500`.
// Usage: thumbnail_bench [COVERS]   (default 24; needs vipsthumbnail and
// ImageMagick's convert-im6.q16)

#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "helper/library/cover_store.hpp"
#include "helper/library/thumbnail_helper.hpp"
#include "helper/vips/picture.hpp"
#include "helper/vips/vips.hpp"
#include "platform/system_info.hpp"

namespace fs = std::filesystem;
namespace lib = tavrelo::helper::library;
using Clock = std::chrono::steady_clock;

namespace {

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class F>
double seconds(F f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* figure, double ours, double reference, double target, bool lower_is_better = true) {
    const double ratio = ours / reference;
    const bool met = lower_is_better ? ratio <= target : ratio >= target;
    std::printf("%-40s %9.3f s  reference %9.3f s  ratio %.2f (target %s %.2f) %s\n", figure, ours, reference, ratio,
                lower_is_better ? "≤" : "≥", target, met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(4, std::atoi(argv[1])) : 24;
    const fs::path dir = fs::temp_directory_path() / ("thumbnail_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "src");
    std::vector<std::string> files;
    const std::string convert = "/usr/bin/convert-im6.q16";
    for (int i = 0; i < count; ++i) {
        const int side = 1400 + (i * 1600) / std::max(1, count - 1);
        const char* ext = i % 5 == 3 ? "png" : i % 5 == 4 ? "webp" : "jpg";
        const std::string file = (dir / "src" / ("c" + std::to_string(i) + "." + ext)).string();
        std::vector<std::string> make{convert, "-size", std::to_string(side) + "x" + std::to_string(side * 3 / 4),
                                      "plasma:", "-quality", "90"};
        if (std::string(ext) == "png") make.insert(make.end(), {"-alpha", "set", "-channel", "A", "-evaluate", "set", "80%"});
        make.push_back(file);
        if (run(make) != 0) {
            std::fprintf(stderr, "could not make %s (ImageMagick)\n", file.c_str());
            return 1;
        }
        files.push_back(file);
    }
    std::printf("%d covers of 1400–3000 px (JPEG q90, RGBA PNG, WebP) in %s\n", count, dir.c_str());

    tavrelo::helper::vips::ensure_started();
    vips_concurrency_set(1);
    const double ours = seconds([&] {
        for (std::size_t i = 0; i < files.size(); ++i)
            lib::rebuild_thumbnail_job((dir / "ours" / ("t" + std::to_string(i) + ".jpg")).string(), files[i], 250);
    });
    fs::create_directories(dir / "vips");
    std::vector<std::string> vt{"/usr/bin/vipsthumbnail", "--size", "250x250", "--vips-concurrency=1", "-o",
                                (dir / "vips" / "tn_%s.jpg[Q=75]").string()};
    vt.insert(vt.end(), files.begin(), files.end());
    const double ref_vips = seconds([&] { run(vt); });
    fs::create_directories(dir / "im");
    const double ref_im = seconds([&] {
        for (std::size_t i = 0; i < files.size(); ++i)
            run({convert, files[i], "-filter", "Lanczos", "-resize", "250x250", "-quality", "75",
                 (dir / "im" / ("t" + std::to_string(i) + ".jpg")).string()});
    });
    report("rebuild job, one thread vs vipsthumbnail", ours, ref_vips, 1.3);
    report("rebuild job, one thread vs convert", ours, ref_im, 0.5);

    const unsigned threads = std::max(1u, tavrelo::platform::logical_processors() / 2);
    const double pool = seconds([&] {
        for (std::size_t i = 0; i < files.size(); ++i)
            lib::queue_rebuild_thumbnail((dir / "pool" / ("t" + std::to_string(i) + ".jpg")).string(), files[i], 250);
        for (std::size_t i = 0; i < files.size(); ++i)
            while (!fs::exists(dir / "pool" / ("t" + std::to_string(i) + ".jpg")))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const double speedup = ours / pool;
    std::printf("%-40s %9.2f×  reference %u threads  ratio %.2f (target ≥ 0.70) %s\n", "thumbnail pool speed-up",
                speedup, threads, speedup / threads, speedup / threads >= 0.7 ? "met" : "MISSED");

    // One 3000 px JPEG made lighter.
    const std::string big = (dir / "big.jpg").string();
    run({convert, "-size", "3000x3000", "plasma:", "-quality", "90", big});
    const auto bytes = tavrelo::helper::vips::read_file_bytes(big);
    const double shrink = seconds([&] { (void)lib::shrink_cover_bytes(bytes); });
    const double ref_shrink = seconds([&] {
        run({"/usr/bin/vipsthumbnail", "--size", "1500x1500", "-o", (dir / "big_%s.jpg[Q=88]").string(), big});
    });
    report("shrink_cover_bytes 3000 px vs vipsthumbnail", shrink, ref_shrink, 1.5);

    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
