// The avatar import against `vipsthumbnail -s 512x512 --smartcrop centre` on
// the same pictures, each run in a process of its own so that its peak
// resident memory is its alone: a 6000 × 4000 JPEG and an 8000 × 8000 PNG,
// then a 30000 × 30000 PNG header, which must be refused before decoding.
// Targets: time ≤ 1.5× and peak RSS ≤ 2× vipsthumbnail's; the refused
// header under 100 MB.
//
//   avatar_bench            (needs /usr/bin/python3 with PIL and vipsthumbnail)
//   avatar_bench --import SOURCE FOLDER   (the child run)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/avatar/avatar_image.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The outcome of one child process. The peak is in kilobytes, as Linux reports it, and a status of
// -1 means the child did not exit by itself.
struct RunResult {
    double seconds = 0;
    long peak_kb = 0;
    int status = -1;
};

// Runs one command and measures it from fork to exit. The first element must be a path to the
// program, since execv does not search PATH. The pointer array borrows the strings of argv, which
// outlive the call.
RunResult run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        // Reached only when execv fails. _exit leaves the parent's buffered output and exit
        // handlers alone, and the caller sees 127 as the status.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child, whereas RUSAGE_CHILDREN would give the largest peak
    // among those already waited for.
    wait4(pid, &status, 0, &usage);
    RunResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peak_kb = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The best time and the highest peak of `n` runs.
RunResult best_of(int n, const std::vector<std::string>& argv) {
    RunResult best;
    // Starts far above a real run, so the first result replaces it.
    best.seconds = 1e9;
    for (int i = 0; i < n; ++i) {
        RunResult r = run(argv);
        best.seconds = std::min(best.seconds, r.seconds);
        // The time and the peak are folded separately and may come from different runs.
        best.peak_kb = std::max(best.peak_kb, r.peak_kb);
        best.status = r.status;
    }
    return best;
}

// Prints one comparison and tells whether it holds. The limit itself passes: 300 against 200 with
// a limit of 1.5 gives 1.50 and "met".
bool report(const char* figure, double ours, double reference, double limit, const char* unit) {
    const double ratio = ours / reference;
    const bool met = ratio <= limit;
    std::printf("%-34s %10.1f %s  reference %10.1f %s  ratio %.2f (target ≤ %.1f) %s\n", figure, ours, unit,
                reference, unit, ratio, limit, met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--import") {
        try {
            tavrelo::core::avatar::import_avatar_image(argv[2], argv[3]);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            // A status of its own for a thrown exception, so the parent can tell a refusal from a
            // failed exec (127) or a death by signal (-1).
            return 3;
        }
    }
    // The resolved path of the running binary lets the children start it again whatever argv[0] or
    // the working directory is.
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path dir = fs::temp_directory_path() / ("avatar_bench." + std::to_string(getpid()));
    fs::create_directories(dir / "out");
    // The last picture has correct chunk checksums and a header claiming 900 million pixels, but
    // its data holds only 1000 zero bytes before compression, so the file stays tiny.
    const std::string make =
        "import sys\nfrom PIL import Image\n"
        "d=sys.argv[1]\n"
        "g=Image.linear_gradient('L')\n"
        "Image.merge('RGB',(g.resize((6000,4000)),g.rotate(90).resize((6000,4000)),g.resize((6000,4000)).rotate(180)))"
        ".save(d+'/camera.jpg',quality=92)\n"
        "Image.merge('RGB',(g.resize((8000,8000)),g.rotate(90).resize((8000,8000)),g.resize((8000,8000)).rotate(180)))"
        ".save(d+'/poster.png',compress_level=1)\n"
        "import struct,zlib\n"
        "def c(k,x): return struct.pack('>I',len(x))+k+x+struct.pack('>I',zlib.crc32(k+x)&0xffffffff)\n"
        "open(d+'/bomb.png','wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',30000,30000,8,2,0,0,0))"
        "+c(b'IDAT',zlib.compress(b'\\0'*1000))+c(b'IEND',b''))\n";
    if (run({"/usr/bin/python3", "-c", make, dir.string()}).status != 0) {
        std::fprintf(stderr, "could not make the pictures (python3-pil)\n");
        return 1;
    }
    bool all_met = true;
    for (const char* name : {"camera.jpg", "poster.png"}) {
        const std::string src = (dir / name).string();
        RunResult ours = best_of(3, {self.string(), "--import", src, (dir / "out").string()});
        RunResult ref = best_of(3, {"/usr/bin/vipsthumbnail", src, "-s", "512x512", "--smartcrop", "centre", "-o",
                                    (dir / "out" / "thumb_%s.jpg[Q=90]").string()});
        // Checked before the ratios, because a run that fails early would pass for a fast and lean
        // one.
        if (ours.status != 0 || ref.status != 0) {
            std::fprintf(stderr, "%s: a run failed (%d, %d)\n", name, ours.status, ref.status);
            return 1;
        }
        std::printf("%s\n", name);
        // The &= still calls report after a miss, so each figure is printed.
        all_met &= report("  time", ours.seconds * 1e3, ref.seconds * 1e3, 1.5, "ms");
        all_met &= report("  peak RSS", ours.peak_kb / 1024.0, ref.peak_kb / 1024.0, 2.0, "MB");
    }
    RunResult bomb = run({self.string(), "--import", (dir / "bomb.png").string(), (dir / "out").string()});
    const double bomb_mb = bomb.peak_kb / 1024.0;
    // Both parts must hold: an import that ends with status 3 after reaching 100 MB counts as
    // missed.
    const bool bomb_ok = bomb.status == 3 && bomb_mb < 100;
    std::printf("bomb.png (30000 x 30000 header)\n  refused: %s, peak RSS %.1f MB (target < 100 MB) %s\n",
                bomb.status == 3 ? "yes" : "NO", bomb_mb, bomb_ok ? "met" : "MISSED");
    fs::remove_all(dir);
    // 0 when every target is met, 2 when one is missed; 1 is kept for a benchmark that could not
    // be carried out.
    return all_met && bomb_ok ? 0 : 2;
}
