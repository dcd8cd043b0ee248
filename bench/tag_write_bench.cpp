// The tag writer against the reference tools, each measured in this run:
//  1. a title edit of a 500 MB FLAC (24-bit noise, 64 KiB padding, a large
//     cover): bytes written (/proc/self/io) ≤ metadata region + 4 KiB, inode
//     kept, no temporary file, time ≤ 1.5× `metaflac --set-tag`;
//  2. the same file without padding (a rewrite): time ≤ 1.3× `cp` + `sync`,
//     resident memory growth ≤ 64 MB;
//  3. a 500 MB M4A rewrite: time ≤ 1.2× AtomicParsley (when installed);
//  4. album and genre on 1,000 FLAC and 1,000 MP3, written as a tag batch
//     writes them (kBatchConcurrency files at a time, each forced to disk,
//     each folder flushed once at the end): ≤ 0.7× one mutagen process that
//     flushes each file; the FLAC half ≤ 2× `metaflac --set-tag` per file
//     plus one `sync`.
// Every measured write runs in a child process of its own, so that its
// memory and I/O counters are its alone.
//
//   tag_write_bench [MB]      (default 500)

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/tags/tag_batch_command.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "platform/files/file_replace.hpp"
#include "source_tree.hpp"

namespace fs = std::filesystem;
namespace inj = tavrelo::core::audio_metadata::injector;
using Clock = std::chrono::steady_clock;

namespace {

struct Measure {
    double seconds = 0;
    long peak_kb = 0;
    long long written = 0;  // wchar of the child
    bool ok = false;
};

long long self_wchar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

// Runs `work` in a child; its time, peak memory and bytes written.
template <class Work>
Measure in_child(Work work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        const long long w0 = self_wchar();
        const auto start = Clock::now();
        bool ok = true;
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ok = false;
        }
        Measure m;
        m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        m.written = self_wchar() - w0;
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        m.peak_kb = after.ru_maxrss - before.ru_maxrss;
        m.ok = ok;
        (void)!::write(fds[1], &m, sizeof m);
        ::_exit(0);
    }
    ::close(fds[1]);
    Measure m;
    (void)!::read(fds[0], &m, sizeof m);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return m;
}

// The time of `command`, or none when it failed: a reference that did not
// run measured nothing.
std::optional<double> timed_shell(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.substr(0, 300).c_str());
        return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool report(const char* figure, double ours, double reference, double limit, const char* unit) {
    const double ratio = reference > 0 ? ours / reference : 0;
    const bool met = ratio <= limit;
    std::printf("%-44s %10.3f %s  reference %10.3f %s  ratio %.2f (target ≤ %.2f) %s\n", figure, ours, unit,
                reference, unit, ratio, limit, met ? "met" : "MISSED");
    return met;
}

// A figure and its reference, or "not measured" (a miss) when either is
// missing: a ratio is printed only between two measurements.
bool report(const char* figure, std::optional<double> ours, std::optional<double> reference, double limit,
            const char* unit) {
    if (!ours || !reference || *reference <= 0) {
        std::printf("%-44s not measured (%s failed)  MISSED\n", figure, !ours ? "our run" : "the reference");
        return false;
    }
    return report(figure, *ours, *reference, limit, unit);
}


std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

std::optional<double> measured(const Measure& m) { return m.ok ? std::optional<double>(m.seconds) : std::nullopt; }

// `edit` into every file as a tag batch writes them: as many at a time as
// the batch job runs, the folders flushed once at the end.
void write_as_a_batch(const std::vector<std::string>& files, const inj::PreparedTagEdit& edit) {
    tavrelo::platform::files::DeferredFolderFlushes folders;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> writers;
    for (std::size_t w = 0; w < tavrelo::commands::tags::kBatchConcurrency; ++w)
        writers.emplace_back([&] {
            tavrelo::platform::files::FolderFlushScope deferred(folders);
            for (std::size_t i = next++; i < files.size(); i = next++) inj::inject_tags(files[i], edit);
        });
    for (auto& writer : writers) writer.join();
    folders.flush();
}

inj::PreparedTagEdit edit_of(std::vector<std::pair<std::string, std::string>> fields) {
    tavrelo::entity::TagEditPayload p;
    for (auto& [k, v] : fields) {
        if (k == "title") p.title = v;
        if (k == "album") p.album = v;
        if (k == "genre") p.genre = v;
    }
    return inj::prepare_tag_edit(p);
}

std::uint64_t audio_offset_of(const fs::path& flac) {
    std::ifstream in(flac, std::ios::binary);
    std::uint64_t at = 4;
    for (;;) {
        unsigned char h[4];
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(h), 4);
        at += 4 + ((h[1] << 16) | (h[2] << 8) | h[3]);
        if (h[0] & 0x80) return at;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int mb = argc > 1 ? std::atoi(argv[1]) : 500;
    const fs::path dir = fs::temp_directory_path() / ("tag_write_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    bool all_met = true;
    const double seconds = mb * 1'048'576.0 / (96000.0 * 2 * 3);
    const auto cover = dir / "cover.jpg";
    const auto source = dir / "source.flac";
    std::printf("making a %d MB FLAC…\n", mb);
    timed_shell("ffmpeg -v error -y -f lavfi -i 'nullsrc=s=1400x1400,geq=random(1)*255:128:128' -frames:v 1 -q:v 4 " + q(cover));
    timed_shell("sox -n -b 24 -r 96000 -c 2 " + q(source) + " synth " + std::to_string(seconds) + " whitenoise");
    timed_shell("metaflac --remove --block-type=PADDING --dont-use-padding " + q(source) + " && metaflac --import-picture-from=" +
                q(cover) + " --add-padding=65536 " + q(source));

    // 1. In place.
    fs::copy_file(source, dir / "a.flac");
    fs::copy_file(source, dir / "b.flac");
    timed_shell("sync");
    struct stat before {};
    ::stat((dir / "a.flac").c_str(), &before);
    const auto title = edit_of({{"title", "Un titre nouveau"}});
    const Measure in_place = in_child([&] { inj::inject_tags((dir / "a.flac").string(), title); });
    struct stat after {};
    ::stat((dir / "a.flac").c_str(), &after);
    const auto metaflac = timed_shell("metaflac --set-tag='TITLE=Un titre nouveau' " + q(dir / "b.flac") + " && sync");
    const double region = static_cast<double>(audio_offset_of(dir / "a.flac"));
    std::printf("in place: inode %s, temporary file %s\n", before.st_ino == after.st_ino ? "kept" : "CHANGED",
                fs::exists(dir / "a.flac.tavrelo-tmp") ? "LEFT" : "none");
    all_met &= in_place.ok && before.st_ino == after.st_ino;
    all_met &= report("FLAC title edit, bytes written",
                      in_place.ok ? std::optional<double>(static_cast<double>(in_place.written)) : std::nullopt,
                      std::optional<double>(region + 4096), 1.0, "B");
    all_met &= report("FLAC title edit in place, time", measured(in_place), metaflac, 1.5, "s");

    // 2. Rewrite without padding.
    timed_shell("metaflac --remove --block-type=PADDING --dont-use-padding " + q(dir / "a.flac"));
    timed_shell("sync");
    const Measure rewrite = in_child([&] { inj::inject_tags((dir / "a.flac").string(), title); });
    const auto cp = timed_shell("cp " + q(dir / "b.flac") + " " + q(dir / "c.flac") + " && sync");
    all_met &= rewrite.ok;
    all_met &= report("FLAC rewrite, time", measured(rewrite), cp, 1.3, "s");
    all_met &= report("FLAC rewrite, memory growth",
                      rewrite.ok ? std::optional<double>(rewrite.peak_kb / 1024.0) : std::nullopt,
                      std::optional<double>(64), 1.0, "MB");
    fs::remove(dir / "a.flac");
    fs::remove(dir / "b.flac");
    fs::remove(dir / "c.flac");

    // 3. M4A rewrite.
    if (std::system("command -v AtomicParsley >/dev/null") == 0) {
        const auto m4a = dir / "big.m4a";
        timed_shell("ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=" + std::to_string(seconds / 2) +
                    "' -ac 2 -c:a alac -movflags +faststart " + q(m4a));
        fs::copy_file(m4a, dir / "ap.m4a");
        timed_shell("sync");
        const auto big_title = edit_of({{"title", std::string(4096, 'x')}});
        const Measure ours = in_child([&] { inj::inject_tags(m4a.string(), big_title); });
        const auto ap = timed_shell("AtomicParsley " + q(dir / "ap.m4a") + " --title " + std::string(4096, 'x') +
                                      " --overWrite >/dev/null && sync");
        all_met &= ours.ok;
        all_met &= report("M4A rewrite, time", measured(ours), ap, 1.2, "s");
    } else {
        std::printf("M4A rewrite: skipped, AtomicParsley is not installed\n");
    }

    // 4. 1,000 FLAC and 1,000 MP3.
    const auto tree = dir / "tree";
    fs::create_directories(tree);
    timed_shell("ffmpeg -v error -y -f lavfi -i sine=duration=0.3 " + q(dir / "clip.flac") +
                " && ffmpeg -v error -y -f lavfi -i sine=duration=0.3 -c:a libmp3lame -id3v2_version 3 " + q(dir / "clip.mp3"));
    auto fill = [&](const fs::path& into) {
        fs::create_directories(into);
        std::vector<std::string> files;
        for (int i = 0; i < 1000; ++i)
            for (const char* ext : {"flac", "mp3"}) {
                const auto f = into / (std::to_string(i) + "." + ext);
                fs::copy_file(dir / (std::string("clip.") + ext), f);
                files.push_back(f.string());
            }
        timed_shell("sync");
        return files;
    };
    const auto ours_files = fill(tree / "ours");
    const auto album = edit_of({{"album", "Album du banc"}, {"genre", "Jazz"}});
    const Measure batch = in_child([&] { write_as_a_batch(ours_files, album); });
    const auto ref_files = fill(tree / "mutagen");
    const fs::path sources = tavrelo::bench::source_tree();
    // The paths go through a list file: 2,000 of them under a long TMPDIR
    // outgrow a command line.
    const auto listed = dir / "mutagen-files.txt";
    {
        std::ofstream list(listed);
        for (const auto& f : ref_files) list << f << '\n';
    }
    const auto mutagen =
        timed_shell("/usr/bin/python3 " + q(sources / "bench" / "tag_write_mutagen.py") + " --list " + q(listed));
    all_met &= batch.ok;
    all_met &= report("1,000 FLAC + 1,000 MP3, time", measured(batch), mutagen, 0.7, "s");

    const auto flac_files = fill(tree / "flac_ours");
    std::vector<std::string> flac_only;
    for (const auto& f : flac_files)
        if (f.ends_with(".flac")) flac_only.push_back(f);
    const Measure flac_batch = in_child([&] { write_as_a_batch(flac_only, album); });
    fill(tree / "metaflac");
    std::string loop = "for f in " + q(tree / "metaflac") + "/*.flac; do metaflac --set-tag='ALBUM=Album du banc' --set-tag=GENRE=Jazz \"$f\"; done; sync";
    const auto meta = timed_shell(loop);
    all_met &= flac_batch.ok;
    all_met &= report("1,000 FLAC, time", measured(flac_batch), meta, 2.0, "s");

    fs::remove_all(dir);
    std::printf("%s\n", all_met ? "all targets met" : "some targets MISSED");
    return all_met ? 0 : 1;
}
