// The audio file probe on one thread, warm cache, against its floor in the
// same run: FFmpeg's open, stream info and close of the same file plus
// TagLib's read of it, the two readers the probe is built over; and against
// one `ffprobe` run per file. Then the bytes the probe reads of large files
// (the process's read counter, so FFmpeg's I/O context and TagLib count).
//
//   probe_bench [FILES] [FFPROBE_FILES]     (default 5000 200)
//
// The files are a seeded set of 0.3 s clips (FLAC, MP3, M4A AAC and ALAC,
// Ogg Vorbis, Opus, WAV, AIFF), tagged and some with a cover, made once by
// ffmpeg and copied to FILES paths; the large files are 20 files of about
// 50 MB. Targets: probe <= 1.3 × floor; probe <= 0.1 × ffprobe per file;
// at most 1 MiB read per large file.

extern "C" {
#include <libavformat/avformat.h>
}

#include <taglib/fileref.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/audio_metadata/audio_probe.hpp"
#include "helper/ffmpeg/input_file.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

struct Kind {
    const char* ext;
    const char* codec;
};
constexpr Kind kKinds[] = {
    {"flac", "-c:a flac"},           {"mp3", "-c:a libmp3lame -b:a 192k"}, {"m4a", "-c:a aac -b:a 128k"},
    {"alac.m4a", "-c:a alac"},       {"ogg", "-c:a libvorbis -q:a 4"},     {"opus", "-c:a libopus -b:a 96k"},
    {"wav", "-c:a pcm_s16le"},       {"aiff", "-c:a pcm_s16be"},
};

// The seed clips: every kind, tagged, half of them with a cover picture.
std::vector<fs::path> make_seeds(const fs::path& dir) {
    const fs::path cover = dir / "cover.jpg";
    sh("ffmpeg -v error -y -f lavfi -i color=c=orange:s=300x300 -frames:v 1 " + q(cover));
    std::vector<fs::path> seeds;
    for (int variant = 0; variant < 4; ++variant)
        for (const auto& kind : kKinds) {
            const fs::path out = dir / fmt::format("seed{}.{}", variant, kind.ext);
            const bool with_cover = variant % 2 == 1 && std::string_view(kind.ext) != "ogg" &&
                                    std::string_view(kind.ext) != "opus" && std::string_view(kind.ext) != "wav" &&
                                    std::string_view(kind.ext) != "aiff";
            std::string cmd = fmt::format(
                "ffmpeg -v error -y -f lavfi -i sine=frequency={}:duration=0.3:sample_rate=44100 {} {} "
                "-metadata title='Title {}' -metadata artist='Artist {}' -metadata album='Album {}' "
                "-metadata genre='Jazz' -metadata date=1999 -metadata track={}/12 {} {}",
                220 + variant * 110, with_cover ? "-i " + q(cover) + " -map 0 -map 1 -disposition:v attached_pic" : "",
                kind.codec, variant, variant, variant, variant + 1,
                with_cover ? (std::string_view(kind.ext) == "flac" ? "-c:v copy" : "-c:v copy") : "",
                q(out));
            sh(cmd);
            seeds.push_back(out);
        }
    return seeds;
}

std::vector<fs::path> copies(const fs::path& dir, const std::vector<fs::path>& seeds, std::size_t n) {
    std::vector<fs::path> files;
    fs::create_directories(dir / "tree");
    for (std::size_t i = 0; i < n; ++i) {
        const auto& seed = seeds[i % seeds.size()];
        std::string name = seed.filename().string();
        fs::path out = dir / "tree" / fmt::format("{:05}_{}", i, name.substr(name.find('.') + 1));
        fs::copy_file(seed, out, fs::copy_options::overwrite_existing);
        files.push_back(out);
    }
    return files;
}

// FFmpeg open, stream info and close, then TagLib's read of the same file.
void floor_read(const fs::path& file) {
    tavrelo::helper::ffmpeg::InputFile input(file.string());
    input.find_stream_info();
    TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Fast);
    if (!ref.isNull() && ref.tag()) (void)ref.tag()->title();
}

template <class F>
double time_each(const std::vector<fs::path>& files, F&& read) {
    const auto start = Clock::now();
    for (const auto& f : files) read(f);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long long read_chars() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

void print_ratio(const char* what, double ours, const char* ref_name, double reference, double target) {
    const double ratio = ours / reference;
    std::printf("%-30s %10.3f ms  %-16s %10.3f ms  ratio %6.3f  target <= %.2f  %s\n", what, ours * 1e3, ref_name,
                reference * 1e3, ratio, target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 5000;
    const std::size_t n_ffprobe = argc > 2 ? std::stoul(argv[2]) : 200;
    const fs::path dir = fs::temp_directory_path() / fmt::format("probe_bench.{}", ::getpid());
    fs::create_directories(dir);
    int status = 0;
    try {
        av_log_set_level(AV_LOG_QUIET);
        const auto seeds = make_seeds(dir);
        const auto files = copies(dir, seeds, n);
        const tavrelo::core::audio_metadata::ProbeOptions light{.light = true, .folder_cover = false};

        // Warm the cache, then measure in alternation to share any drift.
        for (const auto& f : files) floor_read(f);
        double probe = 0, floor = 0;
        for (int round = 0; round < 3; ++round) {
            floor += time_each(files, floor_read);
            probe += time_each(files, [&](const fs::path& f) {
                (void)tavrelo::core::audio_metadata::probe_audio_file(f.string(), light);
            });
        }
        probe /= 3 * static_cast<double>(n);
        floor /= 3 * static_cast<double>(n);

        std::vector<fs::path> subset(files.begin(), files.begin() + std::min(n, n_ffprobe));
        const double ffprobe = time_each(subset, [](const fs::path& f) {
                                   sh("ffprobe -v error -show_format -show_streams " + q(f) + " > /dev/null");
                               }) /
                               static_cast<double>(subset.size());

        std::printf("%zu files, one thread, warm cache; time per file\n", n);
        print_ratio("probe_audio_file (light)", probe, "probe floor", floor, 1.3);
        print_ratio("probe_audio_file (light)", probe, "one ffprobe run", ffprobe, 0.1);

        // Large files: the bytes read per probe.
        const fs::path big_dir = dir / "big";
        fs::create_directories(big_dir);
        std::vector<fs::path> big;
        const std::pair<const char*, const char*> big_kinds[] = {
            {"wav", "-c:a pcm_s16le -t 300"}, {"flac", "-c:a flac -t 450"},
            {"mp3", "-c:a libmp3lame -b:a 320k -t 1300"}, {"m4a", "-c:a alac -t 300"}};
        for (const auto& [ext, codec] : big_kinds) {
            fs::path out = big_dir / fmt::format("big.{}", ext);
            sh(fmt::format("ffmpeg -v error -y -f lavfi -i anoisesrc=a=0.5:c=pink:r=44100 -ac 2 {} -metadata "
                           "title=Big {}",
                           codec, q(out)));
            for (int k = 0; k < 5; ++k) {
                fs::path copy = big_dir / fmt::format("big{}.{}", k, ext);
                fs::copy_file(out, copy, fs::copy_options::overwrite_existing);
                big.push_back(copy);
            }
        }
        long long worst = 0;
        for (const auto& f : big) {
            const long long before = read_chars();
            (void)tavrelo::core::audio_metadata::probe_audio_file(f.string(), light);
            const long long used = read_chars() - before;
            worst = std::max(worst, used);
            std::printf("  %-10s %6.1f MB file: %8.1f KiB read\n", f.filename().c_str(),
                        static_cast<double>(fs::file_size(f)) / 1e6, static_cast<double>(used) / 1024.0);
        }
        std::printf("%-30s %10.1f KiB  %-16s %10.1f KiB  ratio %6.3f  target <= 1.00  %s\n",
                    "largest read of a big file", worst / 1024.0, "1 MiB", 1024.0, worst / 1048576.0,
                    worst <= 1048576 ? "met" : "MISSED");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "probe_bench: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(dir);
    return status;
}
