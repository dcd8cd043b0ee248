// The cover cache against libvips's and ImageMagick's own tools on the same
// generated pictures (bench/make_cover_set), in the same run:
//   - the rebuild job on one thread ≤ 1.3× `vipsthumbnail --size 250x250
//     --vips-concurrency=1` and ≤ 0.5× `convert -filter Lanczos -resize
//     250x250 -quality 75`, one file at a time;
//   - the portrait job (both sizes) on one thread ≤ 1.6× one 500 px
//     vipsthumbnail;
//   - the thumbnail pool ≥ 0.7 × threads × the one-thread rate (taken again
//     just before it), with the time its threads spent on a core and
//     runnable but waiting for one, which tells a loaded machine from a
//     pool that serialises;
//   - shrink_cover_bytes on a 3000 px JPEG ≤ 1.5× `vipsthumbnail --size
//     1500x1500 …[Q=88]`;
//   - a 45 Mpx JPEG answers none in ≤ 5 ms with < 16 MiB more RSS;
//   - peak RSS of a fresh process making every thumbnail of five 8000 px
//     JPEG on the pool, then storing them and their blurred covers ≤ 300 MiB
//     (vipsthumbnail's own peak beside it);
//   - a blurred cover ≤ 15 ms cold (from its 1x thumbnail, and without
//     one), ≤ 0.2 ms known;
//   - cleaning a cache of 30,000 files with nothing to lighten ≤ 2 s (the
//     same removals by `find -delete` beside it).
// Every figure is printed with its reference and their ratio, and "MISSED"
// where a target is missed; the load average is printed at the start and
// the end.
//
// Usage: thumbnail_bench [COVERS] [--set DIR] [--only GROUPS]
//   COVERS  pictures in the set (default 200; 120 JPEG, 40 PNG, 40 WebP,
//           plus five 8000 px JPEG; fewer make a quick run, with one or two
//           8000 px JPEG)
//   --set   keep the generated set in DIR and use it again next time
//   --only  the figures of these groups alone, comma separated: rebuild,
//           portrait, pool, shrink, huge, rss, blur, clean
// Needs vipsthumbnail, vips, ImageMagick's convert-im6.q16 and find.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "helper/database/sqlite.hpp"
#include "helper/library/blurred_cover.hpp"
#include "helper/library/cover_store.hpp"
#include "helper/library/thumbnail_helper.hpp"
#include "helper/vips/picture.hpp"
#include "helper/vips/vips.hpp"
#include "migrated_pool.hpp"
#include "platform/system_info.hpp"
#include "service/covers/cache_clean.hpp"
#include "source_tree.hpp"

namespace fs = std::filesystem;
namespace lib = tavrelo::helper::library;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kConvert = "/usr/bin/convert-im6.q16";
const std::string kVipsThumbnail = "/usr/bin/vipsthumbnail";

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Runs a program and waits for it; its peak RSS in KiB into `peak_kib`, its
// standard output into `out`, its processor time in seconds added to `cpu`.
int run(const std::vector<std::string>& argv, long* peak_kib = nullptr, std::string* out = nullptr,
        double* cpu = nullptr) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    if (out && ::pipe(pipe_fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (out) {
            ::dup2(pipe_fds[1], 1);
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    if (out) {
        ::close(pipe_fds[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (peak_kib) *peak_kib = usage.ru_maxrss;
    if (cpu) *cpu += seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class F>
double seconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shortest of `runs` timings of `f`.
template <class F>
double best_seconds(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, seconds(f));
    return best;
}

// The processor time of this process so far, every thread.
double own_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// Wall-clock and processor seconds of one side of a comparison.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

// Ours against a reference program over the same files, in chunks of 50
// taken in turn, so that a load that changes during the run weighs on both
// sides alike; the best of `rounds` rounds by wall-clock time.
template <class Ours>
std::pair<Cost, Cost> compare_in_turn(const std::vector<std::string>& files, int rounds, Ours&& ours,
                                      const std::vector<std::string>& reference) {
    Cost best_ours{1e300, 0}, best_ref{1e300, 0};
    for (int round = 0; round < rounds; ++round) {
        Cost a, b;
        for (std::size_t from = 0; from < files.size(); from += 50) {
            const std::size_t to = std::min(files.size(), from + 50);
            const double cpu_before = own_cpu();
            a.wall += seconds([&] {
                for (std::size_t i = from; i < to; ++i) ours(i);
            });
            a.cpu += own_cpu() - cpu_before;
            std::vector<std::string> argv = reference;
            argv.insert(argv.end(), files.begin() + static_cast<long>(from), files.begin() + static_cast<long>(to));
            b.wall += seconds([&] { run(argv, nullptr, nullptr, &b.cpu); });
        }
        if (a.wall < best_ours.wall) best_ours = a;
        if (b.wall < best_ref.wall) best_ref = b;
    }
    return {best_ours, best_ref};
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Lets VmHWM start again from the present RSS.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One line per figure: ours, the reference, ours ÷ reference against the
// target ratio.
void report(const std::string& figure, double ours, double reference, const char* unit, double target,
            bool at_most = true, const std::string& reference_name = "") {
    const double ratio = ours / reference;
    const bool met = at_most ? ratio <= target : ratio >= target;
    std::printf("%-46s %10.3f %-3s reference %10.3f %-3s%s ratio %.3f (target %s %.2f) %s\n", figure.c_str(), ours,
                unit, reference, unit, reference_name.empty() ? "" : (" (" + reference_name + ")").c_str(), ratio,
                at_most ? "≤" : "≥", target, met ? "met" : "MISSED");
    std::fflush(stdout);
}

void info(const std::string& text) {
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
}

// Time on a core and time spent runnable but waiting for one, summed over
// the process's threads (/proc/self/task/*/schedstat, nanoseconds).
struct SchedTimes {
    std::map<long, std::pair<double, double>> by_thread;
};

SchedTimes sched_times() {
    SchedTimes t;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(entry.path() / "schedstat");
        double on_cpu = 0, waiting = 0;
        if (in >> on_cpu >> waiting) t.by_thread[std::atol(entry.path().filename().c_str())] = {on_cpu, waiting};
    }
    return t;
}

std::pair<double, double> sched_delta(const SchedTimes& before, const SchedTimes& after) {
    double on_cpu = 0, waiting = 0;
    for (const auto& [tid, times] : after.by_thread) {
        const auto it = before.by_thread.find(tid);
        const auto base = it == before.by_thread.end() ? std::pair{0.0, 0.0} : it->second;
        on_cpu += times.first - base.first;
        waiting += times.second - base.second;
    }
    return {on_cpu / 1e9, waiting / 1e9};
}

bool wait_for_files(const std::vector<fs::path>& files, std::chrono::seconds deadline) {
    const auto until = Clock::now() + deadline;
    for (const auto& f : files)
        while (!fs::exists(f)) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    return true;
}

std::size_t count_files(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) n += it->is_regular_file();
    return n;
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path().string());
    // c0, c1 … in the order the script made them.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        const auto number = [](const std::string& p) { return std::atoi(fs::path(p).filename().c_str() + 1); };
        return number(a) < number(b);
    });
    return files;
}

void link_or_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, ec);
}

fs::path cover_set_script() { return tavrelo::bench::source_tree() / "bench" / "make_cover_set"; }

std::string output_of(const fs::path& dir, std::size_t i) { return (dir / ("t" + std::to_string(i) + ".jpg")).string(); }

// The child of the peak-RSS figure: every thumbnail of the given files on
// the pool, as an import of large covers would queue them; then the stores
// and blurred covers of the same files. Prints its VmHWM in KiB at the end,
// at the start and after each of the three steps.
int peak_rss_child(const std::vector<std::string>& files, const fs::path& out) {
    tavrelo::helper::vips::ensure_started();
    const long start = status_kib("VmHWM:");
    std::vector<fs::path> expected;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto one = out / "1x" / ("l" + std::to_string(i) + ".jpg");
        const auto two = out / "2x" / ("l" + std::to_string(i) + ".jpg");
        const auto p1 = out / "p1" / ("l" + std::to_string(i) + ".jpg");
        const auto p2 = out / "p2" / ("l" + std::to_string(i) + ".jpg");
        lib::queue_rebuild_thumbnail(one.string(), files[i], lib::kThumbnail1x);
        lib::queue_rebuild_thumbnail(two.string(), files[i], lib::kThumbnail2x);
        lib::queue_portrait_thumbnails(files[i], p1.string(), p2.string());
        expected.insert(expected.end(), {one, two, p1, p2});
    }
    if (!wait_for_files(expected, std::chrono::seconds(600))) {
        std::fprintf(stderr, "the pool did not make every thumbnail\n");
        return 1;
    }
    const long after_pool = status_kib("VmHWM:");
    for (const auto& f : files) {
        const auto bytes = tavrelo::helper::vips::read_file_bytes(f);
        (void)lib::store_album_cover(out / "store", bytes);
    }
    const long after_store = status_kib("VmHWM:");
    for (const auto& f : files) (void)lib::blurred_cover_path(f, 1.2F, 10.0F, out / "flou");
    std::printf("%ld %ld %ld %ld\n", status_kib("VmHWM:"), start, after_pool, after_store);
    return 0;
}

// A cache of 30,000 small files two hours old under <root>/{albums,artists}/
// {full,1x,2x}: half of the names ("r…") referenced by the catalogue, the
// others ("u…") not. Answers how many "u" files there are.
int make_clean_tree(const fs::path& root, tavrelo::helper::database::Pool* pool) {
    const std::time_t old = std::time(nullptr) - 2 * 3600;
    const std::string bytes(2048, 'x');
    int unreferenced = 0;
    const struct {
        const char* family;
        int names;
    } families[] = {{"albums", 8000}, {"artists", 2000}};
    for (const auto& f : families)
        for (const char* size : {"full", "1x", "2x"}) {
            const fs::path dir = root / f.family / size;
            fs::create_directories(dir);
            for (int i = 0; i < f.names; ++i) {
                const char kind = i % 2 ? 'u' : 'r';
                unreferenced += kind == 'u';
                const std::string file = (dir / fmt::format("{}{}{}.jpg", kind, f.family[1], i)).string();
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
                const timespec times[2] = {{old, 0}, {old, 0}};
                ::futimens(fd, times);
                ::close(fd);
            }
        }
    if (pool) {
        auto conn = pool->acquire();
        conn->transaction([&](tavrelo::helper::database::Connection& db) {
            db.execute("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Bench')");
            db.execute("INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('a', 'A', 'a', 'A')");
            for (int i = 0; i < 8000; i += 2)
                db.execute(
                    "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, cover_url) "
                    "VALUES (?, 1, 'a', ?, ?, ?)",
                    {fmt::format("al{}", i), fmt::format("T{}", i), fmt::format("t{}", i),
                     (root / "albums" / "full" / fmt::format("rl{}.jpg", i)).string()});
            for (int i = 0; i < 2000; i += 2)
                db.execute("INSERT INTO artists (id, name, name_normalized, sort_name, image_url) VALUES (?, ?, ?, ?, ?)",
                              {fmt::format("ar{}", i), fmt::format("N{}", i), fmt::format("n{}", i),
                               fmt::format("N{}", i), (root / "artists" / "full" / fmt::format("rr{}.jpg", i)).string()});
        });
    }
    return unreferenced;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--peak-rss")
        return peak_rss_child(std::vector<std::string>(argv + 3, argv + argc), argv[2]);

    int count = 200;
    fs::path kept_set;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--set" && i + 1 < argc)
            kept_set = argv[++i];
        else if (arg == "--only" && i + 1 < argc)
            only = "," + std::string(argv[++i]) + ",";
        else
            count = std::max(5, std::atoi(arg.c_str()));
    }
    const int large = count >= 200 ? 5 : count >= 40 ? 2 : 1;
    std::printf("load average at the start: %s (%u logical processors)\n", load_average().c_str(),
                tavrelo::platform::logical_processors());

    const fs::path dir = fs::temp_directory_path() / ("thumbnail_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path set = kept_set.empty() ? dir / "set" : kept_set;
    const fs::path ready = set / fmt::format("ready-{}-{}", count, large);
    if (!fs::exists(ready)) {
        std::error_code ignored;
        fs::remove_all(set, ignored);
        const std::string script = cover_set_script().string();
        std::printf("making %d covers and %d 8000 px JPEG in %s …\n", count, large, set.c_str());
        std::fflush(stdout);
        const double made = seconds([&] {
            if (run({"/bin/bash", script, set.string(), std::to_string(count), std::to_string(large)}) != 0) {
                std::fprintf(stderr, "make_cover_set failed\n");
                std::exit(1);
            }
        });
        std::ofstream marker(ready);
        std::printf("made in %.1f s\n", made);
    }
    const auto files = files_in(set / "covers");
    const auto large_files = files_in(set / "large");
    std::size_t jpeg = 0, png = 0, webp = 0;
    for (const auto& f : files) {
        const auto ext = fs::path(f).extension();
        jpeg += ext == ".jpg", png += ext == ".png", webp += ext == ".webp";
    }
    std::printf("%zu covers of 1400–3000 px (%zu JPEG q90, %zu RGBA PNG, %zu WebP), %zu JPEG of 8000 px, in %s\n",
                files.size(), jpeg, png, webp, large_files.size(), set.c_str());

    tavrelo::helper::vips::ensure_started();
    const int product_concurrency = vips_concurrency_get();
    // A large set is its own average; a small one is timed twice.
    const int rounds = files.size() >= 100 ? 1 : 2;
    const auto want = [&](const char* group) {
        return only.empty() || only.find("," + std::string(group) + ",") != std::string::npos;
    };

    // --- the rebuild job, one thread --------------------------------------
    const auto rebuild_all = [&](const fs::path& out) {
        for (std::size_t i = 0; i < files.size(); ++i) lib::rebuild_thumbnail_job(output_of(out, i), files[i], 250);
    };
    double ours = 0;
    if (want("rebuild")) {
    vips_concurrency_set(1);
    fs::create_directories(dir / "vips");
    const auto [ours_cost, vips_cost] = compare_in_turn(
        files, rounds, [&](std::size_t i) { lib::rebuild_thumbnail_job(output_of(dir / "ours", i), files[i], 250); },
        {kVipsThumbnail, "--size", "250x250", "--vips-concurrency=1", "-o", (dir / "vips" / "tn_%s.jpg[Q=75]").string()});
    ours = ours_cost.wall;
    if (count_files(dir / "ours") != files.size())
        info(fmt::format("only {} of {} thumbnails were made", count_files(dir / "ours"), files.size()));
    report("rebuild job, one thread", ours, vips_cost.wall, "s", 1.3, true, "vipsthumbnail --vips-concurrency=1");
    report("rebuild job, one thread, processor time", ours_cost.cpu, vips_cost.cpu, "s", 1.3, true,
           "vipsthumbnail --vips-concurrency=1");
    fs::create_directories(dir / "im");
    Cost im;
    im.wall = seconds([&] {
        for (std::size_t i = 0; i < files.size(); ++i)
            run({kConvert, files[i], "-filter", "Lanczos", "-resize", "250x250", "-quality", "75",
                 output_of(dir / "im", i)},
                nullptr, nullptr, &im.cpu);
    });
    report("rebuild job, one thread", ours, im.wall, "s", 0.5, true, "convert -filter Lanczos");
    report("rebuild job, one thread, processor time", ours_cost.cpu, im.cpu, "s", 0.5, true,
           "convert -filter Lanczos");
    }

    // --- the portrait job, one thread -------------------------------------
    if (want("portrait")) {
    vips_concurrency_set(1);
    fs::create_directories(dir / "vips500");
    const auto [portrait, ref_500] = compare_in_turn(
        files, rounds,
        [&](std::size_t i) { lib::portrait_thumbnail_job(files[i], output_of(dir / "p1", i), output_of(dir / "p2", i)); },
        {kVipsThumbnail, "--size", "500x500", "--vips-concurrency=1", "-o",
         (dir / "vips500" / "tp_%s.jpg[Q=75]").string()});
    report("portrait job (250 + 500 px), one thread", portrait.wall, ref_500.wall, "s", 1.6, true,
           "vipsthumbnail 500 px");
    report("portrait job, one thread, processor time", portrait.cpu, ref_500.cpu, "s", 1.6, true,
           "vipsthumbnail 500 px");
    }

    // --- the pool ---------------------------------------------------------
    if (want("pool")) {
    // The one-thread rate again, just before: on a shared machine the load
    // of a few minutes earlier is not the load of now.
    vips_concurrency_set(1);
    const double one_thread = seconds([&] { rebuild_all(dir / "ours"); });
    vips_concurrency_set(product_concurrency);
    const unsigned threads = std::max(1u, tavrelo::platform::logical_processors() / 2);
    std::vector<fs::path> pool_out;
    for (std::size_t i = 0; i < files.size(); ++i) pool_out.emplace_back(output_of(dir / "pool", i));
    const auto before = sched_times();
    bool pool_done = true;
    const double pool = seconds([&] {
        for (std::size_t i = 0; i < files.size(); ++i) lib::queue_rebuild_thumbnail(pool_out[i].string(), files[i], 250);
        pool_done = wait_for_files(pool_out, std::chrono::seconds(1200));
    });
    const auto [on_cpu, waiting] = sched_delta(before, sched_times());
    if (!pool_done) info("the pool did not make every thumbnail in 20 minutes");
    const double speedup = one_thread / pool;
    report(fmt::format("thumbnail pool speed-up ({} threads)", threads), speedup, threads, "×", 0.7, false,
           "threads");
    info(fmt::format("pool: {:.2f} s wall, {:.2f} s on a core ({:.2f} cores busy), {:.2f} s runnable but waiting "
                     "for a core ({:.2f} threads on average); libvips concurrency {}",
                     pool, on_cpu, on_cpu / pool, waiting, waiting / pool, product_concurrency));
    }

    // --- shrink_cover_bytes on a 3000 px JPEG ----------------------------
    if (want("shrink")) {
    {
        const fs::path shrink_dir = dir / "shrink";
        fs::create_directories(shrink_dir);
        std::string big;
        for (const auto& f : files)
            if (fs::path(f).extension() == ".jpg") big = f;  // the last, the largest
        std::vector<std::string> copies;
        for (int i = 0; i < 5; ++i) {
            copies.push_back((shrink_dir / ("s" + std::to_string(i) + ".jpg")).string());
            fs::copy_file(big, copies.back());
        }
        std::vector<std::vector<std::uint8_t>> inputs;
        for (const auto& c : copies) inputs.push_back(tavrelo::helper::vips::read_file_bytes(c));
        std::size_t lighter = 0;
        const double ours_shrink = best_seconds(2, [&] {
                                       lighter = 0;
                                       for (const auto& bytes : inputs) lighter += lib::shrink_cover_bytes(bytes).has_value();
                                   }) /
                                   5;
        std::vector<std::string> vs{kVipsThumbnail, "--size", "1500x1500", "-o", (shrink_dir / "v_%s.jpg[Q=88]").string()};
        vs.insert(vs.end(), copies.begin(), copies.end());
        const double ref_shrink = best_seconds(2, [&] { run(vs); }) / 5;
        const auto info_big = tavrelo::helper::vips::inspect_picture(inputs.front());
        report(fmt::format("shrink_cover_bytes, {} × {} JPEG", info_big.width, info_big.height), ours_shrink * 1e3,
               ref_shrink * 1e3, "ms", 1.5, true, "vipsthumbnail 1500 px Q=88");
        if (lighter != inputs.size()) info(fmt::format("only {} of {} were made lighter", lighter, inputs.size()));
    }
    }

    // --- a 45 Mpx JPEG ----------------------------------------------------
    if (want("huge")) {
    {
        const auto bytes = tavrelo::helper::vips::read_file_bytes(set / "huge.jpg");
        const auto header = tavrelo::helper::vips::inspect_picture(bytes);
        reset_peak_rss();
        const long rss_before = status_kib("VmRSS:");
        bool answered_none = !lib::shrink_cover_bytes(bytes).has_value();
        const long added = status_kib("VmHWM:") - rss_before;
        const double each = best_seconds(10, [&] { answered_none &= !lib::shrink_cover_bytes(bytes).has_value(); });
        const std::string name = fmt::format("{} × {} JPEG ({:.1f} Mpx, {:.1f} MB)", header.width, header.height,
                                             header.width * double(header.height) / 1e6, bytes.size() / 1e6);
        report("45 Mpx answers none: time", each * 1e3, 5, "ms", 1.0, true, "target");
        report("45 Mpx answers none: added peak RSS", added / 1024.0, 16, "MiB", 1.0, true, "target");
        info(name + (answered_none ? ", answered none" : ", answered a picture: WRONG"));
    }
    }

    // --- peak RSS on 8000 px files ----------------------------------------
    if (want("rss") && !large_files.empty()) {
        std::vector<std::string> child{"/proc/self/exe", "--peak-rss", (dir / "large_out").string()};
        child[0] = fs::read_symlink("/proc/self/exe").string();
        child.insert(child.end(), large_files.begin(), large_files.end());
        std::string out;
        long child_peak = 0;
        const int rc = run(child, &child_peak, &out);
        std::vector<std::string> vl{kVipsThumbnail, "--size", "500x500", "-o", (dir / "vl_%s.jpg[Q=75]").string()};
        vl.insert(vl.end(), large_files.begin(), large_files.end());
        long vips_peak = 0;
        run(vl, &vips_peak);
        if (rc != 0) {
            info("the peak-RSS process failed");
        } else {
            long peaks[4] = {0, 0, 0, 0};
            std::sscanf(out.c_str(), "%ld %ld %ld %ld", &peaks[0], &peaks[1], &peaks[2], &peaks[3]);
            const double peak = peaks[0] / 1024.0;
            report(fmt::format("peak RSS, {} × 8000 px JPEG on the pool", large_files.size()), peak, 300, "MiB", 1.0,
                   true, "target");
            info(fmt::format("peak at start {:.1f} MiB, after the pool's jobs {:.1f} MiB, after the stores {:.1f} MiB, "
                             "after the blurred covers {:.1f} MiB",
                             peaks[1] / 1024.0, peaks[2] / 1024.0, peaks[3] / 1024.0, peak));
            info(fmt::format("vipsthumbnail 500 px over the same files: {:.1f} MiB peak ({:.2f}× ours)",
                             vips_peak / 1024.0, vips_peak / 1024.0 / peak));
        }
    }

    // --- blurred covers -----------------------------------------------------
    if (want("blur")) {
    {
        // A cache layout: full-size covers beside their 1x thumbnails.
        const fs::path cache = dir / "cache" / "albums";
        fs::create_directories(cache / "full");
        fs::create_directories(cache / "1x");
        std::vector<std::string> fulls;
        if (count_files(dir / "ours") != files.size()) rebuild_all(dir / "ours");
        for (std::size_t i = 0; i < files.size(); ++i) {
            const fs::path name = fs::path(files[i]).filename();
            link_or_copy(files[i], cache / "full" / name);
            link_or_copy(output_of(dir / "ours", i), cache / "1x" / name);
            fulls.push_back((cache / "full" / name).string());
        }
        vips_concurrency_set(product_concurrency);
        const double cold = seconds([&] {
                                for (const auto& f : fulls) (void)lib::blurred_cover_path(f, 1.2F, 10.0F, dir / "flou");
                            }) /
                            static_cast<double>(fulls.size());
        const double cold_full = seconds([&] {
                                     for (const auto& f : files) (void)lib::blurred_cover_path(f, 1.2F, 10.0F, dir / "flou");
                                 }) /
                                 static_cast<double>(files.size());
        const int repeats = 50;
        const double known = seconds([&] {
                                 for (int r = 0; r < repeats; ++r)
                                     for (const auto& f : fulls) (void)lib::blurred_cover_path(f, 1.2F, 10.0F, dir / "flou");
                             }) /
                             (static_cast<double>(fulls.size()) * repeats);
        report("blurred cover, cold, from its 1x thumbnail", cold * 1e3, 15, "ms", 1.0, true, "target");
        report("blurred cover, cold, no thumbnail yet", cold_full * 1e3, 15, "ms", 1.0, true, "target");
        report("blurred cover, known key", known * 1e3, 0.2, "ms", 1.0, true, "target");
    }
    }

    // --- cleaning 30,000 files --------------------------------------------
    if (want("clean")) {
    {
        const fs::path root = dir / "clean" / "covers";
        fs::create_directories(root);
        auto pool_db = tavrelo::bench::open_migrated_pool(dir / "clean" / "bench.db");
        const int unreferenced = make_clean_tree(root, pool_db.get());
        const fs::path ref_root = dir / "clean_ref" / "covers";
        make_clean_tree(ref_root, nullptr);
        tavrelo::entity::ImageCacheCleanReport cleaned;
        const double clean = seconds([&] { cleaned = tavrelo::service::covers::clean_image_cache(*pool_db, root); });
        const double ref_clean = seconds([&] {
            run({"/usr/bin/find", ref_root.string(), "-type", "f", "-name", "u*", "-mmin", "+60", "-delete"});
        });
        report("cleaning 30,000 files, nothing to lighten", clean, 2.0, "s", 1.0, true, "target");
        info(fmt::format("{} removed (expected {}), {} lightened; find -delete of the same files: {:.3f} s ({:.2f}× ours)",
                         cleaned.supprimes, unreferenced, cleaned.alleges, ref_clean, ref_clean / clean));
    }
    }

    std::printf("load average at the end: %s\n", load_average().c_str());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
