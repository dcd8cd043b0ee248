// Audio engine benchmarks: a driver with one command per family of figures.
// Each figure is printed with its reference, measured in the same run, and
// their ratio. Files are generated once into DIR and reused by later runs.
//
//   audio_bench decode   [DIR]   10-minute 44.1 kHz stereo files of each codec:
//                                processor time (user and system, all
//                                threads, of a process of its own, best of
//                                three runs alternating with the reference's)
//                                of our decode of a track that follows
//                                another (the storage of the memory copy
//                                comes back from the track before, as in a
//                                player) against
//                                `ffmpeg -threads 1 … -c:a pcm_f32le -f null -`,
//                                with the user and system time of both,
//                                the first track of a fresh process and the
//                                page faults beside, and the peak memory of
//                                the decode against the memory copy it keeps
//   audio_bench resample [DIR]   10 minutes of stereo at four rate pairs in
//                                each profile: CPU against one-shot libsoxr
//                                with the same recipe (sox `rate -v` beside),
//                                and the THD+N of a −1 dBFS 1 kHz tone
//   audio_bench probe    [DIR]   opening a track for play (source, container
//                                probe, stream facts) against a bare
//                                libavformat open, and `ffprobe` beside
//   audio_bench memory   [DIR]   a generated 5-hour file: the decode keeps no
//                                memory copy and the low profile does not read
//                                the file whole
//
//   audio_bench stretch  [DIR]   5 minutes of 44.1 kHz stereo played at 1.5×
//                                through the track renderer: CPU against
//                                `sox F out.wav tempo 1.5` (target ≤ 1.5×)
//   audio_bench play --device NAME [--gapless] [--exclusive] [--dop] [--profile P]
//                    [--speed S] [--first-sound FILE] [--close-between] FILES…
//                                the real play path to the device NAME (its
//                                device name or its ALSA PCM name), volume
//                                100, replay gain off: the events, the start
//                                latency, CPU, peak RSS, and the allocations
//                                and frees on the output thread once music
//                                plays; --gapless announces each next file;
//                                --first-sound names the test device's
//                                first-sound file: each file's time from
//                                `play` to its first frame that is not silence;
//                                --close-between closes every engine between
//                                two files
//   audio_bench play-figures [DIR] [--cpu-seconds N] [--only latency|memory|cpu]
//                                the play path's figures on the paced test
//                                device of its own configuration: first
//                                sound after `play` (shared, engine closed and
//                                open; exclusive, new and reused engine)
//                                beside `aplay -D` to the same PCM; CPU of a
//                                5-minute 44.1 kHz FLAC in real time to
//                                48 kHz beside `ffmpeg -re … aresample soxr
//                                -f alsa`; peak RSS with a 10-minute track and
//                                the next one preloaded; allocations and
//                                frees on the output thread
//
//   audio_bench dsd      [DIR]   60 s of DSD64 stereo converted to PCM on one
//                                core in each profile: times real time (≥ 20×
//                                high, ≥ 100× minimal), with
//                                `ffmpeg -threads 1 -i F -af aresample=88200
//                                -f null -` beside
//
// Internal: `audio_bench decode-one FILE PROFILE [after-one]` decodes one
// file in a process of its own, so that its CPU time and peak memory are its
// own (after-one: after a first decode of the same file, whose cost it
// prints).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/decoder_thread.hpp"
#include "core/audio_player/output/device_lookup.hpp"
#include "core/audio_player/output/backend.hpp"
#include "core/audio_player/output/preference.hpp"
#include "core/audio_player/preload.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "core/audio_player/time_stretch.hpp"
#include "core/audio_player/track_sources.hpp"
#include "core/audio_resampler/resampler.hpp"
#include "../tests/support/thd_n.hpp"
#include "../tests/support/dsd_files.hpp"
#include "core/audio_decoder/dsd/dsd_converter.hpp"
#include "core/audio_decoder/dsd/dsd_decoder.hpp"

#include <soxr.h>

#include "alsa_bench_config.hpp"

// ------------------------------------------------------------ output-thread allocations

extern "C" void* __libc_malloc(std::size_t);
// These are glibc's own allocator entry points. The replacements below forward to them, because
// calling malloc or free from inside the replacement would call itself without end.
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

namespace {

// The thread being watched (0: none) and what it allocated and freed since.
std::atomic<long> g_watched_tid{0};
// Calls to malloc, calloc and realloc on the watched thread. The count is never reset, so it runs
// on when a closed engine's thread is replaced by a new one.
std::atomic<std::uint64_t> g_watched_allocations{0};
// Calls to free with a pointer that is not null, on the watched thread.
std::atomic<std::uint64_t> g_watched_frees{0};
// The calling thread's id, fetched once and then kept, so that an allocation does not cost a
// system call each time. Its constant initial value needs no run-time set-up, which matters for a
// variable read inside malloc.
__thread long t_tid = 0;

// Runs inside each allocation and each free of a non-null pointer in the process, so it must not
// allocate itself. While nothing is watched it returns after one relaxed load and makes no system
// call.
bool on_watched_thread() noexcept {
    const long watched = g_watched_tid.load(std::memory_order_relaxed);
    if (watched == 0) return false;
    if (t_tid == 0) t_tid = ::syscall(SYS_gettid);
    return t_tid == watched;
}

}  // namespace

// Replaces the allocator's function for the whole program, so calls from the libraries it loads
// are seen too. The count goes up before the request is forwarded, whether or not that request
// succeeds.
extern "C" void* malloc(std::size_t n) {
    if (on_watched_thread()) g_watched_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t a, std::size_t b) {
    if (on_watched_thread()) g_watched_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
// Counts as one allocation and no free, even where the block moves or is only resized in place.
extern "C" void* realloc(void* p, std::size_t n) {
    if (on_watched_thread()) g_watched_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
    // free(nullptr) does nothing by definition, so it is left out of the count.
    if (p != nullptr && on_watched_thread()) g_watched_frees.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}

namespace {

namespace ap = tavrelo::core::audio_player;
namespace rs = tavrelo::core::audio_resampler;
namespace fs = std::filesystem;
using Profile = ap::AudioQualityProfile;
using tavrelo::test::thd_n_db;

constexpr double kMiB = 1024.0 * 1024.0;

// ------------------------------------------------------------ child processes

struct ChildCost {
    // Covers all threads of the child, and any children it has itself waited for, as wait4 reports
    // them.
    double cpu_s = 0;   // user + system
    double system_s = 0;
    double wall_s = 0;
    double peak_rss_mib = 0;
    long page_faults = 0;  // minor and major
    // Stays -1 for a child that a signal ended. A program that could not be started gives 127,
    // from spawn_child.
    int exit_code = -1;
    std::string out;
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Starts `argv` with its standard input and error on /dev/null and its
// standard output on `out_fd` (-1: /dev/null too).
pid_t spawn_child(const std::vector<std::string>& argv, int out_fd = -1) {
    // The caller owns the returned process and has to reap it with a wait call. A program that
    // cannot be run is not noticed here, because exec fails in the child; only the exit code 127
    // tells.
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // Opened for reading and writing, so that one descriptor can stand in for input, error
        // and, when no out_fd is given, output.
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 2);
        ::dup2(out_fd >= 0 ? out_fd : null_fd, 1);
        // execvp wants an array of char pointers that ends with a null. The pointers borrow from
        // the strings in argv, which outlive the call.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Runs `argv` with its standard error discarded (and its standard output
// kept when `capture`), and answers what it cost.
ChildCost run_child(const std::vector<std::string>& argv, bool capture = false) {
    // Only opened when the output is captured. Both ends belong to this function, which closes
    // each of them below.
    int pipe_fds[2] = {-1, -1};
    if (capture && ::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    // The clock starts before the fork, so the wall time includes starting the program and, with
    // capture, reading all its output.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn_child(argv, capture ? pipe_fds[1] : -1);
    ChildCost cost;
    // The parent's write end has to be closed before reading, or the read would never see the end
    // of the stream. All output is read before the wait, since a child that fills the pipe would
    // block and never exit.
    if (capture) {
        ::close(pipe_fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) cost.out.append(buf, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cost.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpu_s = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    cost.system_s = seconds_of(usage.ru_stime);
    // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB: 204800 becomes 200.
    cost.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // Adds the faults served from memory to those that needed the disk.
    cost.page_faults = usage.ru_minflt + usage.ru_majflt;
    // WEXITSTATUS means something only after a normal exit, so any other end is given as -1.
    cost.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return cost;
}

// For steps whose result the figures depend on, such as generating files: any exit code but 0
// throws with the full command line, and main turns that into exit code 1.
void must_run(const std::vector<std::string>& argv) {
    auto r = run_child(argv);
    if (r.exit_code != 0) {
        std::string line;
        for (const auto& a : argv) line += a + " ";
        throw std::runtime_error("failed: " + line);
    }
}

// Resolves the link to this very binary, so the figures can start it again as a child whatever
// directory or name it was called by.
std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// Counts the calling thread only. Work that a library hands to other threads would not appear
// here, which is why the soxr references are set to one thread.
double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// Takes the directory from the argument after the command, or a fixed one under the system's
// temporary directory. The fixed name is what lets a later run find the files of an earlier one.
fs::path work_dir(int argc, char** argv) {
    fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tavrelo-audio-bench";
    fs::create_directories(dir);
    return dir;
}

// ------------------------------------------------------------ generated audio

// Tones with noise on both channels, made by ffmpeg once.
fs::path master_wav(const fs::path& dir, int seconds) {
    // The length in seconds is part of the name, as it is the only thing that tells one master
    // from another.
    fs::path out = dir / ("master-" + std::to_string(seconds) + "s.wav");
    // An existing file is taken as it is, without a look inside. After a change to the signal
    // below, the old files have to be deleted for it to take effect.
    if (fs::exists(out)) return out;
    // The bar separates the channels: 440 Hz on the left, 660 Hz on the right. random() lies
    // between 0 and 1, so each channel's noise stays within ±0.05 around a tone of amplitude 0.3.
    const std::string src = "aevalsrc=0.3*sin(2*PI*440*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*660*t)+0.1*(random(1)-0.5)"
                            ":s=44100:d=" + std::to_string(seconds);
    // ffmpeg writes under a temporary name and the rename puts the finished file in place, so an
    // interrupted run leaves nothing that the check above would accept. The name still ends in
    // .wav, because ffmpeg chooses the container by the extension.
    fs::path tmp = out.string() + ".tmp.wav";
    must_run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", src, "-c:a", "pcm_s16le", "-y", tmp.string()});
    fs::rename(tmp, out);
    return out;
}

// One row of the decode and probe tables: the printed name, the end of the file name, whose
// extension also selects the container, and ffmpeg's encoder options.
struct Codec {
    const char* name;
    const char* file;
    std::vector<std::string> args;
};

const std::vector<Codec>& codecs() {
    // The first entry has to stay the 16-bit FLAC. The play figures take codecs()[0] for their
    // track and describe it as FLAC in what they print.
    static const std::vector<Codec> list = {
        {"FLAC 16", "s16.flac", {"-c:a", "flac", "-sample_fmt", "s16"}},
        {"FLAC 24", "s24.flac", {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"}},
        {"MP3", "a.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"AAC/MP4", "aac.m4a", {"-c:a", "aac", "-b:a", "160k"}},
        {"ALAC/MP4", "alac.m4a", {"-c:a", "alac"}},
        {"Vorbis", "a.ogg", {"-c:a", "libvorbis"}},
        {"Opus", "a.opus", {"-c:a", "libopus"}},
        {"WAV", "a.wav", {"-c:a", "pcm_s16le"}},
        {"AIFF", "a.aiff", {"-c:a", "pcm_s24be"}},
        {"Matroska", "a.mka", {"-c:a", "flac"}},
    };
    return list;
}

// Encodes `master` once for each prefix and codec. The prefix must say which master was used, such
// as "600s-" or "30s-", since an existing file is accepted by its name alone.
fs::path encoded(const fs::path& dir, const fs::path& master, const std::string& prefix, const Codec& c) {
    fs::path out = dir / (prefix + c.file);
    if (fs::exists(out)) return out;
    // "tmp-" goes in front of the codec's part, so the extension that ffmpeg reads the container
    // from is kept: "600s-tmp-a.mp3" becomes "600s-a.mp3".
    fs::path tmp = dir / (prefix + "tmp-" + c.file);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", master.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"-y", tmp.string()});
    must_run(argv);
    fs::rename(tmp, out);
    return out;
}

// ------------------------------------------------------------ one decode

// Decodes `path` the way the play path does, with a stand-in output that
// drains the ring, and answers the samples kept (-1 on a failure, said).
struct DecodedOne {
    // Samples, not frames, left in the track's memory copy after the decode, so a stereo frame
    // counts as two.
    std::size_t kept = 0;
    // Samples the drain thread took out of the ring, which shows how much audio really passed
    // through.
    std::uint64_t from_ring = 0;
    bool whole_read = false;
    double seconds = 0;
};

std::optional<DecodedOne> decode_track_once(const std::string& path, Profile profile) {
    // Set before the source is chosen and the reader is opened, so the process-wide profile agrees
    // with the `profile` handed to the calls below.
    ap::set_resolved_quality_profile(static_cast<std::uint8_t>(profile));
    auto source = ap::select_track_source(path, profile);
    DecodedOne result;
    // Tells by the source's concrete type whether the file was loaded whole. This and the two
    // flags below must be read before `source` is moved into the reader.
    result.whole_read = dynamic_cast<tavrelo::helper::files::MemoryByteSource*>(source.source.get()) != nullptr;
    const bool downloading = source.downloading, live = source.live;
    auto opened = ap::open_track_reader(std::move(source));
    const auto rate = opened.sample_rate();
    const auto channels = static_cast<std::uint16_t>(opened.channels());
    result.seconds = opened.duration();
    ap::SharedPlayerFlags player = std::make_shared<ap::PlayerFlags>();
    ap::store_seconds(player->duration, result.seconds);
    ap::TrackCells cells = ap::make_track_cells();
    // The capacity depends on profile, rate and channels. The ring needs a consumer during the
    // decode, as nothing else here takes samples out of it.
    auto ring = ap::make_sample_ring(ap::ring_capacity_samples(profile, rate, channels));
    // The job shares its cells with `player` and `cells`, so the memory copy can still be read
    // here once the job has been moved into the decoder thread. The output rate and channels equal
    // the source's.
    ap::DecoderJob job{.source = std::move(opened),
                       .producer = ring.producer,
                       .cells = cells,
                       .stop_requested = ap::share_cell(player, &ap::PlayerFlags::stop_requested),
                       .seek_request = ap::share_cell(player, &ap::PlayerFlags::seek_request),
                       .duration = ap::share_cell(player, &ap::PlayerFlags::duration),
                       .output_rate = rate,
                       .output_channels = channels,
                       .downloading = downloading,
                       .live = live};
    std::atomic<bool> done{false};
    // Stands in for the audio device: it empties the ring as fast as it can and sleeps 1 ms when
    // there is nothing to take. Its processor time is part of the process's cost.
    std::thread drain([&] {
        std::vector<float> buf(16384);
        for (;;) {
            // Read before the pop, not after. If the decoder was already done and the pop still
            // finds nothing, no sample can follow. With the order reversed, samples pushed between
            // the two steps could be lost.
            const bool last = done.load();
            std::size_t n = ring.consumer.pop(buf);
            result.from_ring += n;
            if (n == 0) {
                if (last) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    std::optional<std::string> error;
    // The thread writes `error`, and this function reads it only after the join, so no lock is
    // needed.
    std::thread decoder([&] { error = ap::decoder_thread_main(std::move(job)); });
    decoder.join();
    // Set only once the decoder has been joined, so every sample is in the ring by then. The drain
    // thread empties what is left and stops.
    done = true;
    drain.join();
    if (error) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return std::nullopt;
    }
    // The copy is read under its lock, in shared mode, since nothing is changed.
    std::shared_lock lock(cells.decoded_track->lock);
    result.kept = cells.decoded_track->samples.size();
    return result;
}

// Whole microseconds, so that the figures can be printed as integers and read back with field().
long microseconds_of(const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; }

// Decodes `path` and prints what was kept. With `after_one`, the same file
// is decoded once before, as the track before it in a player, and what that
// first decode cost (all threads, user and system) is printed too, so that
// the caller can take it off the process's whole cost.
int decode_one(const std::string& path, Profile profile, bool after_one) {
    // Two readings of the process's usage enclose the optional first decode. Without `after_one`
    // nothing runs between them, and the printed first_ figures are close to 0.
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    if (after_one && !decode_track_once(path, profile)) return 1;
    ::getrusage(RUSAGE_SELF, &after);
    // The decode that matters. Its cost is not printed, because the parent works it out from the
    // usage of the whole process.
    const auto measured = decode_track_once(path, profile);
    if (!measured) return 1;
    // The parent reads this line back by key with field(), so a renamed key has to be changed in
    // bench_decode and bench_memory as well. A missing key would read as 0 there, without an
    // error.
    std::printf("kept=%zu ring=%llu whole_read=%d seconds=%.3f first_user_us=%ld first_system_us=%ld\n",
                measured->kept, static_cast<unsigned long long>(measured->from_ring), measured->whole_read ? 1 : 0,
                measured->seconds, microseconds_of(after.ru_utime) - microseconds_of(before.ru_utime),
                microseconds_of(after.ru_stime) - microseconds_of(before.ru_stime));
    return 0;
}

// Finds the first "key=" and reads the whole number after it: with "kept=12 ring=34", "ring" is
// found at 8 and the digits start at 8 + 4 + 1 = 13, giving 34. The search does not look for a
// word start, so a key must not be the tail of an earlier one.
std::uint64_t field(const std::string& out, const std::string& key) {
    auto at = out.find(key + "=");
    if (at == std::string::npos) return 0;
    return std::stoull(out.substr(at + key.size() + 1));
}

// ------------------------------------------------------------ decode

// The decode's goal against ffmpeg: FLAC, the lossless format most played,
// within a tenth; every other codec within a quarter.
double decode_goal(const Codec& c) { return std::string_view(c.name).starts_with("FLAC") ? 1.10 : 1.25; }

// Each repetition runs three children in turn: a first decode, a decode after another, and ffmpeg.
// Slow spells of the machine are thus spread over all three. A missed target shows in the text
// only; the function still returns 0.
int bench_decode(const fs::path& dir) {
    const fs::path master = master_wav(dir, 600);
    const int reps = 3;
    std::printf("Decoding 10 minutes of 44.1 kHz stereo, CPU seconds (best of %d).\n", reps);
    std::printf("'next' is a track decoded after another in the same process, as a player decodes them (its\n"
                "process's start and end included, the track before it left out); 'first' is the first track\n"
                "of a fresh process, whose memory copy lands on pages the kernel has to clear.\n");
    std::printf("%-10s %7s %7s %6s %6s | %6s %6s | %6s %6s | %7s %6s %6s | %7s %7s | %9s %9s\n", "codec", "next",
                "ffmpeg", "ratio", "goal", "user", "ffmpeg", "system", "ffmpeg", "first", "ratio", "system", "faults",
                "ffmpeg", "peak RSS", "cap");
    bool all = true;
    for (const auto& c : codecs()) {
        const fs::path file = encoded(dir, master, "600s-", c);
        ChildCost next, first, ref;
        // Larger than any real run, so the first repetition always replaces it.
        next.cpu_s = first.cpu_s = ref.cpu_s = 1e9;
        double rss = 0;
        std::uint64_t kept = 0;
        for (int i = 0; i < reps; ++i) {
            // Profile byte 0, the one the play command calls high.
            auto f = run_child({self_exe(), "decode-one", file.string(), "0"}, true);
            if (f.exit_code != 0) throw std::runtime_error(std::string("decode-one failed on ") + c.name);
            if (f.cpu_s < first.cpu_s) first = f;
            // The highest peak of the repetitions counts, while for processor time the lowest
            // does: a memory cap has to hold in every run. Only the single-decode child is
            // measured for memory.
            rss = std::max(rss, f.peak_rss_mib);
            kept = field(f.out, "kept");
            // This child decodes the file twice and prints what the first pass cost.
            auto n = run_child({self_exe(), "decode-one", file.string(), "0", "after-one"}, true);
            if (n.exit_code != 0) throw std::runtime_error(std::string("decode-one failed on ") + c.name);
            const double skipped_user = static_cast<double>(field(n.out, "first_user_us")) / 1e6;
            const double skipped_system = static_cast<double>(field(n.out, "first_system_us")) / 1e6;
            // Takes the first pass off the total: a child that used 5.0 s, of which 2.4 s went
            // into the first decode, leaves 2.6 s. The start and end of the process stay in, as
            // they do for ffmpeg.
            n.cpu_s -= skipped_user + skipped_system;
            n.system_s -= skipped_system;
            if (n.cpu_s < next.cpu_s) next = n;
            auto r = run_child({"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-threads", "1", "-i",
                                file.string(), "-map", "0:a", "-c:a", "pcm_f32le", "-f", "null", "-"});
            if (r.cpu_s < ref.cpu_s) ref = r;
        }
        const double ratio = next.cpu_s / ref.cpu_s;
        const double goal = decode_goal(c);
        // Ten minutes at 44.1 kHz are 600 × 44100 × 2 = 52,920,000 samples, or 201.9 MiB as 32-bit
        // floats.
        const double decoded_mib = static_cast<double>(kept) * sizeof(float) / kMiB;
        // The copy, 5 % on top and 64 MiB for the rest of the process: a copy of 201.9 MiB allows
        // about 276 MiB.
        const double cap = decoded_mib * 1.05 + 64.0;
        // One codec over either limit makes the closing line report a miss, but the remaining
        // codecs are still measured.
        all = all && ratio <= goal && rss <= cap;
        std::printf("%-10s %7.3f %7.3f %6.3f %6s | %6.3f %6.3f | %6.3f %6.3f | %7.3f %6.3f %6.3f | %7ld %7ld | %5.1f MiB "
                    "%5.1f MiB %s (memory copy %.1f MiB)\n",
                    c.name, next.cpu_s, ref.cpu_s, ratio, verdict(ratio <= goal), next.cpu_s - next.system_s,
                    ref.cpu_s - ref.system_s, next.system_s, ref.system_s, first.cpu_s, first.cpu_s / ref.cpu_s,
                    first.system_s, first.page_faults, ref.page_faults, rss, cap, verdict(rss <= cap), decoded_mib);
    }
    std::printf("decode: %s\n", all ? "all targets met" : "some targets MISSED");
    return 0;
}

// ------------------------------------------------------------ resample

std::vector<float> noise_and_tones(std::uint32_t rate, double seconds) {
    // Stereo, interleaved: even positions hold the left channel, odd ones the right.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> out(frames * 2);
    // The fixed seed gives the same noise on each run, so every converter and every repetition
    // works on equal input.
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> noise(-0.05F, 0.05F);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        out[2 * f] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t)) + noise(gen);
        out[2 * f + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 660 * t)) + noise(gen);
    }
    return out;
}

// Gives the references the soxr recipe for a profile. There is no default branch, so a compiler
// that warns about switches can point out a profile added later. Minimal leaves the switch and
// gets SOXR_LQ.
unsigned long recipe_bits(Profile p) {
    switch (p) {
        case Profile::High: return SOXR_VHQ;
        case Profile::Medium: return SOXR_HQ;
        case Profile::Low: return SOXR_MQ;
        case Profile::Minimal: break;
    }
    return SOXR_LQ;
}

// The reference: libsoxr converting the whole input in one call into an
// output buffer that is already allocated and touched, so that only the
// conversion is measured. Answers its CPU seconds.
double oneshot_cpu(std::uint32_t in, std::uint32_t out, Profile p, const std::vector<float>& input) {
    // The input is interleaved stereo, while soxr counts frames, which are half as many.
    const std::size_t in_frames = input.size() / 2;
    // The rounded length in frames, times two channels. 26,460,000 frames at 44100 Hz become
    // 28,800,000 at 48000 Hz, so the buffer holds 57,600,000 floats. Filling it with 1.0 writes to
    // every page before the clock starts.
    std::vector<float> output(static_cast<std::size_t>(std::llround(double(in_frames) * out / in)) * 2, 1.0F);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe_bits(p), 0);
    // One thread, because the clock used here sees only the calling thread.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::size_t done = 0;
    const double t0 = thread_cpu_seconds();
    soxr_error_t error = soxr_oneshot(in, out, 2, input.data(), in_frames, nullptr, output.data(), output.size() / 2,
                                      &done, &io, &quality, &runtime);
    const double cpu = thread_cpu_seconds() - t0;
    // soxr returns its error as text, and null means success.
    if (error) throw std::runtime_error(error);
    return cpu;
}

// A second, stricter reference: libsoxr fed in 4096-frame blocks as a
// stream, into a touched output buffer. One-shot libsoxr copies the whole
// input into its queue first, which costs it more than the conversion of
// short blocks does.
double streamed_cpu(std::uint32_t in, std::uint32_t out, Profile p, const std::vector<float>& input) {
    const std::size_t in_frames = input.size() / 2;
    // The exact length and 65536 samples more, so the last calls still have room to write into.
    std::vector<float> output(static_cast<std::size_t>(std::llround(double(in_frames) * out / in)) * 2 + 65536, 1.0F);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe_bits(p), 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // Taken before soxr_create, so building the converter counts, as it does for our own.
    const double t0 = thread_cpu_seconds();
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(in, out, 2, &error, &io, &quality, &runtime);
    if (error) throw std::runtime_error(error);
    std::size_t at = 0, written = 0;
    for (;;) {
        // The last block is shorter, and after it n is 0, which starts the flushing phase.
        const std::size_t n = std::min<std::size_t>(4096, in_frames - at);
        std::size_t used = 0, done = 0;
        // A null input once the stream is over asks for the tail.
        soxr_process(soxr, n ? input.data() + at * 2 : nullptr, n, &used, output.data() + written * 2,
                     output.size() / 2 - written, &done);
        // Advances by what soxr took, not by what was offered, so any input it left over is
        // offered again in the next round.
        at += used;
        written += done;
        // The end needs both: no input left and no output produced. Stopping at the end of the
        // input alone would cut off the filter's tail.
        if (n == 0 && done == 0) break;
    }
    soxr_delete(soxr);
    return thread_cpu_seconds() - t0;
}

// Our resampler fed as the decoder feeds it, 4096-frame blocks, then
// flushed, into `result`, which the caller has allocated and touched as the
// references' output is. Answers the CPU seconds of the conversion.
double through_ours(std::uint32_t in, std::uint32_t out, Profile p, const std::vector<float>& input,
                    std::vector<float>& result) {
    // Creating the resampler is part of the time, as it is for both references.
    const double t0 = thread_cpu_seconds();
    auto r = rs::create_resampler(in, out, 2, p);
    std::size_t written = 0;
    // Copies each block out at once, before the next call to the resampler. The size is checked
    // first, since memcpy would otherwise write past the end of `result`.
    auto keep = [&](const std::vector<float>& o) {
        if (written + o.size() > result.size()) throw std::runtime_error("resampler output too long");
        std::memcpy(result.data() + written, o.data(), o.size() * sizeof(float));
        written += o.size();
    };
    // In samples: 4096 frames of two channels. A block must hold whole frames, or left and right
    // would change places.
    const std::size_t block = 4096 * 2;
    for (std::size_t at = 0; at < input.size(); at += block)
        keep(rs::resample_block(*r, std::span<const float>(input).subspan(at, std::min(block, input.size() - at))));
    // Comes after the last block: the resampler still holds the end of the signal, and without
    // this call the result would be too short.
    keep(rs::flush_resampler(*r));
    const double cpu = thread_cpu_seconds() - t0;
    // Done after the clock is read. The vector only shrinks here, to the number of samples
    // written, and the caller compares that size with the expected length.
    result.resize(written);
    return cpu;
}

// Writing 1.0 to every element makes the kernel provide the pages now, not during the measured
// conversion. The extra 65536 samples leave room for a result slightly longer than the exact
// ratio.
std::vector<float> touched_output(std::uint32_t in, std::uint32_t out, std::size_t input_samples) {
    return std::vector<float>(static_cast<std::size_t>(static_cast<double>(input_samples) * out / in) + 65536, 1.0F);
}

double tone_thd_n(std::uint32_t in, std::uint32_t out, Profile p) {
    // −1 dB as a factor: 10^(−0.05) is about 0.891 of full scale.
    const double amplitude = std::pow(10.0, -1.0 / 20);
    // Three seconds of tone, so that a whole second lies clear of both ends.
    const std::size_t frames = in * 3;
    std::vector<float> tone(frames * 2);
    for (std::size_t f = 0; f < frames; ++f)
        tone[2 * f] = tone[2 * f + 1] = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * f / in));
    auto result = touched_output(in, out, tone.size());
    through_ours(in, out, p, tone, result);
    // The middle second, away from the filter's response to the tone's
    // abrupt start and end.
    return thd_n_db(result, 2, 1000.0, out, out, 2 * static_cast<std::size_t>(out));
}

int bench_resample(const fs::path& dir) {
    const double seconds = 600;
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{44100, 48000}, {44100, 96000}, {48000, 44100},
                                                             {96000, 44100}};
    // Decibels below the tone, so smaller is better and a figure meets its target when it is not
    // above it: −123 dB passes for −120.
    const std::map<Profile, double> thd_target = {
        {Profile::High, -120}, {Profile::Medium, -110}, {Profile::Low, -90}, {Profile::Minimal, -90}};
    // Keyed by input rate, because 44100 occurs in two pairs and its ten minutes need generating
    // only once.
    std::map<std::uint32_t, std::vector<float>> inputs;
    std::map<std::uint32_t, fs::path> raw;
    for (auto [in, out] : pairs) {
        if (inputs.count(in)) continue;
        inputs[in] = noise_and_tones(in, seconds);
        raw[in] = dir / ("resample-input-" + std::to_string(in) + ".f32");
        // The same samples as raw floats, for sox. The stream is a temporary, closed at the end of
        // the statement, so the file is complete before sox opens it.
        std::ofstream(raw[in], std::ios::binary)
            .write(reinterpret_cast<const char*>(inputs[in].data()),
                   static_cast<std::streamsize>(inputs[in].size() * sizeof(float)));
    }
    std::printf("Resampling 10 minutes of stereo, CPU seconds (best of 3); THD+N of a -1 dBFS 1 kHz tone\n");
    std::printf("%-14s %-8s %8s %9s %7s %7s | %9s %7s | %9s | %9s %7s %7s\n", "rates", "profile", "ours", "one-shot",
                "ratio", "≤1.15", "streamed", "ratio", "sox -v", "THD+N dB", "target", "");
    bool all = true;
    for (auto [in, out] : pairs) {
        // The null output -n spares sox the writing of a result, but its figure still contains
        // starting up and reading the file.
        auto sox = run_child({"sox", "-t", "f32", "-r", std::to_string(in), "-c", "2", raw[in].string(), "-t", "f32",
                              "-n", "rate", "-v", std::to_string(out)});
        const auto& input = inputs[in];
        // The exact output length in samples. A resampler that loses its tail or adds to it is
        // caught by comparing with this.
        const auto expected = static_cast<std::size_t>(std::llround(double(input.size() / 2) * out / in)) * 2;
        for (Profile p : {Profile::High, Profile::Medium, Profile::Low, Profile::Minimal}) {
            double ours = 1e9, oneshot = 1e9, streamed = 1e9;
            for (int rep = 0; rep < 3; ++rep) {
                // A new buffer each time, since through_ours cuts it to the length it has written.
                auto a = touched_output(in, out, input.size());
                ours = std::min(ours, through_ours(in, out, p, input, a));
                // Says so when the length is off, but does not enter the verdict.
                if (a.size() != expected) std::printf("  length %zu, expected %zu\n", a.size(), expected);
                oneshot = std::min(oneshot, oneshot_cpu(in, out, p, input));
                streamed = std::min(streamed, streamed_cpu(in, out, p, input));
            }
            const double ratio = ours / oneshot;
            const double thd = tone_thd_n(in, out, p);
            const double target = thd_target.at(p);
            // The speed target is against the one-shot reference. The streamed reference and sox
            // are printed beside it without a target.
            all = all && ratio <= 1.15 && thd <= target;
            std::printf("%6u→%-6u %-8s %8.3f %9.3f %7.3f %7s | %9.3f %7.3f | %9.3f | %9.1f %7.0f %7s\n", in, out,
                        std::string(ap::profile_name(p)).c_str(), ours, oneshot, ratio, verdict(ratio <= 1.15),
                        streamed, ours / streamed, sox.cpu_s, thd, target, verdict(thd <= target));
        }
    }
    std::printf("resample: %s\n", all ? "all targets met" : "some targets MISSED");
    return 0;
}

// ------------------------------------------------------------ probe

double bare_open(const std::string& path) {
    // Measures opening, reading the stream facts and closing again, on the calling thread.
    const double t0 = thread_cpu_seconds();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) == 0) {
        avformat_find_stream_info(fmt, nullptr);
        avformat_close_input(&fmt);
    }
    return thread_cpu_seconds() - t0;
}

// The reader is still open when the clock is read and is destroyed afterwards, so closing it is
// not in the figure.
double our_open(const std::string& path) {
    const double t0 = thread_cpu_seconds();
    auto opened = ap::open_track_reader(ap::select_track_source(path, Profile::High));
    return thread_cpu_seconds() - t0;
}

int bench_probe(const fs::path& dir) {
    const fs::path master = master_wav(dir, 30);
    const int reps = 20;
    // Silences libavformat in this process, whose messages would otherwise break up the table.
    av_log_set_level(AV_LOG_QUIET);
    std::printf("Opening a 30-second file for play, CPU milliseconds (best of %d); ffprobe wall time beside\n", reps);
    std::printf("%-10s %8s %10s %7s | %10s %7s\n", "codec", "ours", "libavformat", "ratio", "ffprobe", "ratio");
    for (const auto& c : codecs()) {
        const fs::path file = encoded(dir, master, "30s-", c);
        double ours = 1e9, floor = 1e9, probe = 1e9;
        // The two alternate within each repetition, so both find the file in the page cache from
        // the second round on, and the lowest value of each is kept.
        for (int i = 0; i < reps; ++i) {
            ours = std::min(ours, our_open(file.string()));
            floor = std::min(floor, bare_open(file.string()));
        }
        // ffprobe is a program of its own, so its figure is wall time with process start included.
        // It is not the same measure as the processor time in the other columns.
        for (int i = 0; i < 3; ++i)
            probe = std::min(probe, run_child({"ffprobe", "-v", "error", "-show_streams", file.string()}).wall_s);
        std::printf("%-10s %8.3f %10.3f %7.3f | %10.3f %7.4f\n", c.name, ours * 1e3, floor * 1e3, ours / floor,
                    probe * 1e3, ours / probe);
    }
    std::printf("probe: figures only (no target for the play path's open)\n");
    return 0;
}

// ------------------------------------------------------------ memory

int bench_memory(const fs::path& dir) {
    // 5 × 3600 = 18000 seconds.
    const int seconds = 5 * 3600;
    fs::path file = dir / "five-hours.wav";
    if (!fs::exists(file)) {
        fs::path tmp = dir / "five-hours.tmp.wav";
        // The sine source is mono, and -ac 2 makes the file stereo, as the sizes below assume.
        must_run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-ac", "2", "-c:a",
                  "pcm_s16le", "-y", tmp.string()});
        fs::rename(tmp, file);
    }
    const double file_mib = static_cast<double>(fs::file_size(file)) / kMiB;
    // 18000 s × 44100 × 2 × 4 bytes is about 6056 MiB, against some 3028 MiB for the 16-bit file
    // itself.
    const double whole_copy_mib = seconds * 44100.0 * 2 * sizeof(float) / kMiB;
    std::printf("A 5-hour 44.1 kHz stereo WAV (%.0f MiB; a whole memory copy would take %.0f MiB)\n", file_mib,
                whole_copy_mib);
    bool all = true;
    // High is where a memory copy would be expected, and Low is where reading the file whole would
    // hurt, so these two profiles are run.
    for (Profile p : {Profile::High, Profile::Low}) {
        auto r = run_child({self_exe(), "decode-one", file.string(), std::to_string(static_cast<int>(p))}, true);
        if (r.exit_code != 0) throw std::runtime_error("decode-one failed on the 5-hour file");
        const double kept_mib = static_cast<double>(field(r.out, "kept")) * sizeof(float) / kMiB;
        // Two samples per frame at 44100 frames a second: 1,587,600,000 samples from the ring are
        // the full 18000 s.
        const double played_s = static_cast<double>(field(r.out, "ring")) / (2 * 44100.0);
        const bool whole = field(r.out, "whole_read") != 0;
        // With nothing kept the cap is just the 64 MiB.
        const double cap = kept_mib * 1.05 + 64.0;
        // The length check guards the memory figure: a decode that stopped early would use little
        // memory too, and must not pass for that reason.
        const bool met = r.peak_rss_mib <= cap && !whole && std::abs(played_s - seconds) < 1.0;
        all = all && met;
        std::printf("%-8s peak RSS %.1f MiB, cap %.1f MiB (copy %.1f MiB × 1.05 + 64 MiB): %s; read whole: %s; "
                    "%.1f s through the ring; CPU %.1f s\n",
                    std::string(ap::profile_name(p)).c_str(), r.peak_rss_mib, cap, kept_mib,
                    verdict(r.peak_rss_mib <= cap), whole ? "yes (MISSED)" : "no", played_s, r.cpu_s);
    }
    std::printf("memory: %s\n", all ? "all caps held" : "some caps MISSED");
    return 0;
}

// ------------------------------------------------------------ stretch

int bench_stretch(const fs::path& dir) {
    const fs::path master = master_wav(dir, 300);
    // Sox reads and writes real files, and its figure includes that and its own start, while ours
    // below covers only the rendering.
    const ChildCost sox = run_child({"sox", master.string(), (dir / "stretched.wav").string(), "tempo", "1.5"});
    if (sox.exit_code != 0) throw std::runtime_error("sox tempo failed");

    // The whole track in memory, as the renderer reads it after the decode.
    const ChildCost decoded = run_child({"ffmpeg", "-v", "error", "-i", master.string(), "-f", "f32le", "-"}, true);
    // The captured output is raw 32-bit floats, so four bytes make one sample.
    ap::DecodedSamples samples(decoded.out.size() / sizeof(float));
    std::memcpy(samples.data(), decoded.out.data(), samples.size() * sizeof(float));
    // Noted before the samples are moved into the track's cell, as the vector must not be asked
    // for its size afterwards.
    const std::size_t total = samples.size();
    ap::SharedPlayerFlags player = std::make_shared<ap::PlayerFlags>();
    player->volume.store(100);
    ap::TrackCells cells = ap::make_track_cells();
    // Puts the track in the state it has after a finished decode: all samples in the memory copy,
    // with both full-buffer flags set.
    cells.decoded_track->samples = std::move(samples);
    cells.full_buffer_ready->store(true);
    cells.full_buffer_active->store(true);
    // The renderer's constructor function takes a consumer, but nothing is ever pushed into this
    // ring.
    auto ring = ap::make_sample_ring(1024);
    // A process-wide setting, put in place before the renderer is made and set back to 1.0 after
    // the measurement.
    ap::set_playback_speed(1.5F);
    auto renderer = ap::new_track_renderer(ring.consumer, ap::output_player_cells(player), cells,
                                           44100, 2);
    std::vector<float> buffer(1024);
    // The loop below renders 1024 samples, or 512 stereo frames, at a time until the read index
    // has passed the whole track. At 1.5× the 26,460,000 samples come out as about 17,640,000,
    // which takes some 17,200 calls.
    const double start = thread_cpu_seconds();
    while (cells.buffer_read_index->load() < total) renderer->process(buffer);
    const double ours = thread_cpu_seconds() - start;
    ap::set_playback_speed(1.0F);
    // The floor keeps the division defined if sox's time were reported as 0.
    const double ratio = ours / std::max(sox.cpu_s, 1e-9);
    std::printf("%-28s %8.3f s CPU   sox tempo 1.5 %8.3f s   ratio %5.2f  (target <= 1.50) %s\n",
                "stretch 1.5x, 5 min 44.1 kHz", ours, sox.cpu_s, ratio, ratio <= 1.5 ? "ok" : "MISSED");
    return 0;
}

// ------------------------------------------------------------ play

// Prints every event with its time since the start and follows the chain.
struct PlayEvents final : tavrelo::EventSink {
    // emit() changes the counters below under this lock and then wakes bench_play, whose wait loop
    // holds it while it looks at them.
    std::mutex mutex;
    std::condition_variable changed;
    // bench_play sets it again before each `play`, so the printed times count from there.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // When the player first reported that it was no longer preparing. bench_play clears it after
    // each play, so that the next one gets a latency of its own.
    std::optional<double> first_ready_ms;
    int ended = 0;
    int failed = 0;
    // One entry for each gapless move to a next track. The wait loop uses the count to know which
    // file to announce.
    std::vector<std::string> advanced;

    void emit(std::string_view event, const boost::json::value& payload) override {
        // Taken before the lock, so time spent waiting for another event to be printed is not
        // added.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::lock_guard lock(mutex);
        // run_play recognizes an advance by the text " track-advanced " with a space on both
        // sides, which this layout provides. Changing the spacing would make that count 0.
        std::printf("%9.1f ms  %.*s %s\n", ms, static_cast<int>(event.size()), event.data(),
                    boost::json::serialize(payload).c_str());
        // Preparing ends with the payload false, and only the first such event is kept.
        if (event == "playback-preparing" && payload.is_bool() && !payload.as_bool() && !first_ready_ms)
            first_ready_ms = ms;
        if (event == "playback-ended") ++ended;
        if (event == "track-advanced" && payload.is_string()) advanced.emplace_back(payload.as_string().c_str());
        if (event == "network-player-error") ++failed;
        changed.notify_all();
    }
};

// The output thread of this process, found by its name: the exclusive or
// DoP render thread when one runs, else the shared stream's thread.
std::optional<std::pair<long, std::string>> find_output_thread() {
    // The shared thread is only remembered while the scan goes on, because a render thread may
    // come later in the listing and takes precedence.
    std::optional<std::pair<long, std::string>> shared;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        const long tid = std::stol(task.path().filename().string());
        // The kernel keeps 15 characters of a thread's name, so longer names have to be compared
        // in their cut form. Both strings here are exactly 15 long.
        if (name == "tavrelo-wasapi-" || name == "tavrelo-dop-ren") return std::pair{tid, name};
        if (name == "tavrelo-output") shared = std::pair{tid, name};
    }
    return shared;
}

// CLOCK_MONOTONIC, which the test device's first-sound file is written in.
double monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The time in the test device's first-sound file, once it is written.
std::optional<double> read_first_sound_ms(const fs::path& file, std::chrono::milliseconds wait) {
    // Tries at least once, even with a wait of 0, and then every millisecond until the time is up.
    // A file that is missing or still empty fails the read and counts as not yet written.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::ifstream in(file);
        double ns = 0;
        // The file holds nanoseconds and the result is in milliseconds, the unit of monotonic_ms,
        // so the two can be subtracted.
        if (in >> ns) return ns / 1e6;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int bench_play(int argc, char** argv) {
    std::optional<std::string> device;
    std::optional<fs::path> first_sound;
    bool gapless = false, exclusive = false, dop = false, close_between = false;
    std::string profile = "high";
    float speed = 1.0F;
    std::vector<std::string> files;
    // Starts at 2, after the program's name and the command. Options may stand before, between or
    // after the files.
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--device" && has_value) device = argv[++i];
        else if (a == "--profile" && has_value) profile = argv[++i];
        else if (a == "--speed" && has_value) speed = std::strtof(argv[++i], nullptr);
        else if (a == "--first-sound" && has_value) first_sound = fs::path(argv[++i]);
        else if (a == "--gapless") gapless = true;
        else if (a == "--close-between") close_between = true;
        else if (a == "--exclusive") exclusive = true;
        else if (a == "--dop") dop = true;  // DSF and DFF files as DoP: both preferences
        else files.emplace_back(a);
    }
    if (!device || files.empty()) {
        std::fprintf(stderr, "usage: audio_bench play --device NAME [--gapless] [--exclusive] [--dop] [--profile P] "
                             "[--speed S] [--first-sound FILE] [--close-between] FILES…\n");
        return 2;
    }
    // Accepts a PCM name as well: if a device has it, its device name is used from here on. A name
    // that matches no PCM is passed on unchanged.
    for (const auto& d : tavrelo::platform::audio::output_devices())
        if (d.pcm_name() == *device) device = d.description().name;
    const std::map<std::string, std::uint8_t> profiles{{"high", 0}, {"medium", 1}, {"low", 2}, {"minimal", 3}};
    if (!profiles.contains(profile)) throw std::runtime_error("unknown profile " + profile);

    auto sink = std::make_shared<PlayEvents>();
    static tavrelo::AppHandle* app = nullptr;
    app = new tavrelo::AppHandle(sink, nullptr);  // the play thread may outlive main's return
    tavrelo::set_app_handle(app);
    auto& slot = ap::player_slot();
    {
        // The player object is shared through the slot, so it is made under the slot's lock and
        // only if there is none yet. The device name has a lock of its own.
        std::lock_guard lock(slot.mutex);
        if (!slot.player) slot.player = std::make_shared<ap::PlayerFlags>();
        slot.player->volume.store(100);
        std::lock_guard name_lock(slot.player->device_name.mutex);
        slot.player->device_name.name = device;
    }
    // With replay gain off and a factor of 1, neither the files' tags nor earlier settings alter
    // what is measured.
    ap::set_live_replay_gain_mode(0);
    ap::set_replay_gain_factor(1.0F);
    ap::set_resolved_quality_profile(profiles.at(profile));
    // DoP needs the exclusive path, so --dop alone switches on both. Speed mode starts at a
    // difference of 0.01: 1.005 still counts as normal speed, 1.5 does not.
    ap::set_playback_preferences({.exclusive_output = exclusive || dop,
                                  .dop = dop,
                                  .speed_mode = std::fabs(speed - 1.0F) >= 0.01F});
    ap::set_playback_speed(speed);
    ap::set_gapless_enabled(gapless);

    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto started = std::chrono::steady_clock::now();
    // The allocations of the output thread count from its first 300 ms of
    // music on: its set-up and its start-up report come before.
    constexpr auto kWatchAfter = std::chrono::milliseconds(300);
    // Empty until an output thread is being watched. It also tells the wait loop whether it still
    // has to look for one.
    std::optional<std::string> watched_name;
    std::optional<std::chrono::steady_clock::time_point> ready_at;
    std::size_t index = 0;
    while (index < files.size()) {
        // The end of this play is recognized by the count going above this value, as the counter
        // runs over all files.
        const int ended_before = sink->ended;
        // In gapless mode the follower is announced before `play`, so that it is known from the
        // start of the track.
        if (gapless && index + 1 < files.size()) ap::announce_next_track(ap::NextTrackAnnouncement{files[index + 1], 0});
        if (close_between && index > 0) {
            ap::shut_down_audio();
            // Watching has to stop with the thread: the kernel may give the same id to another
            // thread later. With the name and time cleared as well, the wait loop looks for the
            // new output thread and again leaves out its first 300 ms.
            g_watched_tid.store(0);  // its output thread is gone
            watched_name.reset();
            ready_at.reset();
        }
        // Otherwise the time of the file before could be read as this one's.
        if (first_sound) fs::remove(*first_sound);
        sink->start = std::chrono::steady_clock::now();
        // Read from the clock that the first-sound file uses, as the last step before `play`.
        const double play_ms = monotonic_ms();
        ap::play(app, files[index]);
        // How many further files this one play has moved on to without a new call.
        std::size_t joined = 0;
        std::unique_lock lock(sink->mutex);
        for (;;) {
            // Wakes at least every 100 ms even without an event, because the 300 ms delay and a
            // play thread that vanished can only be noticed by looking.
            sink->changed.wait_for(lock, std::chrono::milliseconds(100));
            if (!watched_name && sink->first_ready_ms) {
                if (!ready_at) ready_at = std::chrono::steady_clock::now();
                if (std::chrono::steady_clock::now() - *ready_at >= kWatchAfter) {
                    // If no thread with a known name is found, nothing is stored and the next
                    // round tries again.
                    if (auto thread = find_output_thread()) {
                        watched_name = thread->second;
                        g_watched_tid.store(thread->first);
                    }
                }
            }
            // The next file to announce lies two past the one that has just ended. With three
            // files, the second is announced before the play, the first advance announces
            // files[2], and the second advance finds next = 3 and clears the announcement.
            if (sink->advanced.size() > joined) {
                joined = sink->advanced.size();
                const std::size_t next = index + joined + 1;
                // The lock is given up for the call, since emit() takes the same mutex and an
                // event sent from inside the call would otherwise wait for it.
                lock.unlock();
                ap::announce_next_track(next < files.size() ? std::optional(ap::NextTrackAnnouncement{files[next], 0})
                                                            : std::nullopt);
                lock.lock();
            }
            if (sink->ended > ended_before) break;
            if (!slot.player->running.load() && sink->first_ready_ms && sink->ended == ended_before) {
                // A failed track: the play thread is gone without an end.
                lock.unlock();
                // The running flag may fall shortly before the end event arrives. The short wait,
                // without the lock, lets that event in, and only if it still has not come is the
                // track taken as failed.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                lock.lock();
                if (sink->ended == ended_before) break;
            }
        }
        // One play covers the file it began with and each one it moved on to: from index 0 with
        // two advances, the next index is 3.
        index += joined + 1;
        if (sink->first_ready_ms) std::printf("start latency (play → ready): %.1f ms\n", *sink->first_ready_ms);
        sink->first_ready_ms.reset();
        lock.unlock();
        if (first_sound) {
            // Waits up to two seconds for the file. run_play reads this line back, and "none" does
            // not match its pattern, so such a play adds no figure.
            if (auto heard = read_first_sound_ms(*first_sound, std::chrono::seconds(2)))
                std::printf("first sound after play: %.1f ms\n", *heard - play_ms);
            else
                std::printf("first sound after play: none\n");
        }
    }
    // Runs from before the first play to after the last, with the pauses and closing between files
    // included.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    const double cpu = seconds_of(after.ru_utime) + seconds_of(after.ru_stime) - seconds_of(before.ru_utime) -
                       seconds_of(before.ru_stime);
    // ru_maxrss is the highest value since the process started, not only during the plays.
    std::printf("played %zu file(s) in %.2f s: CPU %.3f s (%.2f %% of a core), peak RSS %.1f MiB\n", files.size(), wall,
                cpu, wall > 0 ? 100.0 * cpu / wall : 0.0, static_cast<double>(after.ru_maxrss) / 1024.0);
    // Ends the watching and tells whether it had ever begun, in one step, so the counters stand
    // still before they are printed.
    const long tid = g_watched_tid.exchange(0);
    if (tid != 0)
        std::printf("output thread %s: %llu allocations, %llu frees after its first 300 ms of music\n",
                    watched_name->c_str(), static_cast<unsigned long long>(g_watched_allocations.load()),
                    static_cast<unsigned long long>(g_watched_frees.load()));
    else
        std::printf("output thread: not found\n");
    // The audio side is closed while the app handle is still set, and only then is the handle
    // withdrawn.
    ap::shut_down_audio();
    tavrelo::set_app_handle(nullptr);
    return 0;
}

// ------------------------------------------------------------ play figures

// The devices of the play figures: a shared device and an exclusive DAC
// at 44.1 kHz that report their first sound, a 48 kHz-only device for the
// conversion, and fast clocks for the long runs.
constexpr const char* kPlayDevices = R"(
pcm.sys_clk { type tavrelo_test rates [ 44100 48000 ] formats [ "FLOAT_LE" "S32_LE" "S16_LE" ] channels [ 2 ] first_sound_file "@DIR@/sound_sys" }
pcm.sys { type file slave.pcm "sys_clk" file "/dev/null" format "raw" hint { show on description "Bench system" } }
pcm.!default { type file slave.pcm "sys_clk" file "/dev/null" format "raw" }
pcm.dac_clk { type tavrelo_test rates [ 44100 ] formats [ "S16_LE" "S32_LE" ] channels [ 2 ] first_sound_file "@DIR@/sound_dac" }
pcm.dac { type file slave.pcm "dac_clk" file "/dev/null" format "raw" hint { show on description "Bench DAC" } }
tavrelo.exclusive_pcms.a { pcm "dac" name "Bench DAC" }
pcm.r48_clk { type tavrelo_test rates [ 48000 ] formats [ "FLOAT_LE" "S32_LE" "S16_LE" ] channels [ 2 ] }
pcm.r48 { type file slave.pcm "r48_clk" file "/dev/null" format "raw" hint { show on description "Bench 48k" } }
pcm.fast_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" "S32_LE" "S16_LE" ] channels [ 2 ] speed 20 }
pcm.fast { type file slave.pcm "fast_clk" file "/dev/null" format "raw" hint { show on description "Bench fast" } }
pcm.fastdac_clk { type tavrelo_test rates [ 44100 ] formats [ "S16_LE" "S32_LE" ] channels [ 2 ] speed 10 }
pcm.fastdac { type file slave.pcm "fastdac_clk" file "/dev/null" format "raw" hint { show on description "Bench fast DAC" } }
tavrelo.exclusive_pcms.b { pcm "fastdac" name "Bench fast DAC" }
)";

// What one `audio_bench play` child printed and cost.
struct PlayRun {
    // Cost of the whole child process, its start and shut-down included.
    ChildCost cost;
    // One entry for each play that was heard, in order. A play without sound leaves no gap, so
    // callers check the size before they use a position.
    std::vector<double> first_sound_ms;
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    // Stays false when the child found no output thread. The two zero counts above then say
    // nothing, and the figures print "not found" in place of a verdict.
    bool watched = false;
    int advanced = 0;
};

PlayRun run_play(std::vector<std::string> args) {
    // The list is taken by value, so putting the program and the command in front does not touch
    // the caller's.
    args.insert(args.begin(), {self_exe(), "play"});
    PlayRun run;
    run.cost = run_child(args, true);
    if (run.cost.exit_code != 0)
        throw std::runtime_error("audio_bench play failed (" + std::to_string(run.cost.exit_code) + "): " + run.cost.out);
    std::istringstream lines(run.cost.out);
    for (std::string line; std::getline(lines, line);) {
        double ms = 0;
        unsigned long long a = 0, f = 0;
        char name[32] = {};
        // The match depends on the exact wording that bench_play prints.
        if (std::sscanf(line.c_str(), "first sound after play: %lf ms", &ms) == 1) run.first_sound_ms.push_back(ms);
        // The name is read up to the colon and at most 31 characters long, which leaves room for
        // the final zero in `name`. In "output thread: not found" no name stands before the colon,
        // so the match fails and `watched` stays false.
        if (std::sscanf(line.c_str(), "output thread %31[^:]: %llu allocations, %llu frees", name, &a, &f) == 3) {
            run.watched = true;
            run.allocations = a;
            run.frees = f;
        }
        if (line.find(" track-advanced ") != std::string::npos) ++run.advanced;
    }
    return run;
}

// Sorts its own copy. Of five values it gives the third; for an even count it takes the upper of
// the middle two, so 1, 2, 3, 4 give 3. An empty list gives NaN.
double median_of(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A reference that is 0 or NaN prints a ratio of 0.00 instead of dividing by it.
void print_ratio(const char* what, double ours, const char* ref_name, double ref, const char* unit) {
    std::printf("%-46s %9.1f %s   %-26s %9.1f %s   ratio %5.2f\n", what, ours, unit, ref_name, ref, unit,
                ref > 0 ? ours / ref : 0.0);
}

// The bound itself still passes. A NaN figure compares false and is shown as missed.
void print_bound(const char* what, double figure, double bound, const char* unit) {
    std::printf("%-46s %9.1f %s   bound %9.1f %s   %s\n", what, figure, unit, bound, unit,
                verdict(figure <= bound));
}

// aplay of `wav` to `pcm`: from the spawn to its first frame of sound.
double aplay_first_sound(const std::string& pcm, const fs::path& wav, const fs::path& sound_file) {
    fs::remove(sound_file);
    const double began = monotonic_ms();
    // Returns when aplay has finished, so the sound file is complete by then and one attempt at
    // reading it is enough.
    run_child({"aplay", "-q", "-D", pcm, wav.string()});
    auto heard = read_first_sound_ms(sound_file, std::chrono::milliseconds(0));
    return heard ? *heard - began : std::nan("");
}

// Processor seconds a running child has used so far.
double child_cpu_s(pid_t pid) {
    // Only works until the child is reaped, since its /proc entry goes away then. A file that
    // cannot be read gives 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program's name stands in brackets and may itself contain spaces or brackets, so the
    // fields are counted from the last closing one.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() < 13) return 0;
    // The first field after the name is number 3 of the file, so number n sits at position n − 3.
    // User and system time, numbers 14 and 15, are at 11 and 12, counted in clock ticks.
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void latency_figures(const fs::path& dir, const tavrelo::bench::BenchConfig& config) {
    const fs::path wav = master_wav(dir, 2);
    const fs::path flac = encoded(dir, wav, "2s-", codecs()[0]);
    // The same paths that the devices sys and dac of kPlayDevices write to, after @DIR@ has been
    // filled in.
    const auto sound_sys = config.path("sound_sys").string();
    const auto sound_dac = config.path("sound_dac").string();
    std::vector<double> cold, closed, open, fresh, reused, aplay_sys, aplay_dac;
    std::uint64_t alloc = 0, frees = 0;
    bool watched = true;
    for (int rep = 0; rep < 5; ++rep) {
        // Three files each: the first opens the libraries of the process (a
        // one-time cost), the second finds the engine closed or open, the
        // third the other way round.
        const std::string f = flac.string();
        // Each run plays the same file twice. Position 0 is the first play of the process, and
        // position 1 finds the engine closed or still open, depending on --close-between.
        auto shared = run_play({"--device", "sys", "--first-sound", sound_sys, "--close-between", f, f});
        auto shared_kept = run_play({"--device", "sys", "--first-sound", sound_sys, f, f});
        auto exclusive = run_play({"--device", "dac", "--exclusive", "--first-sound", sound_dac, "--close-between", f, f});
        auto exclusive_kept = run_play({"--device", "dac", "--exclusive", "--first-sound", sound_dac, f, f});
        // A missing time would shift the positions used below, so anything but two figures ends
        // the benchmark.
        for (const auto* run : {&shared, &shared_kept, &exclusive, &exclusive_kept})
            if (run->first_sound_ms.size() != 2) throw std::runtime_error("a play run heard no sound");
        // Only the shared device contributes first plays; the exclusive runs' position 0 is not
        // used.
        cold.push_back(shared.first_sound_ms[0]);
        closed.push_back(shared.first_sound_ms[1]);
        open.push_back(shared_kept.first_sound_ms[1]);
        fresh.push_back(exclusive.first_sound_ms[1]);
        reused.push_back(exclusive_kept.first_sound_ms[1]);
        // Only the runs that keep their engine count here. In them the same output thread goes on
        // from the first file to the second, so the change of track itself is covered.
        alloc += shared_kept.allocations + exclusive_kept.allocations;
        frees += shared_kept.frees + exclusive_kept.frees;
        watched = watched && shared_kept.watched && exclusive_kept.watched;
        // The reference runs right after ours in each round, on the same device, once our process
        // has ended and let go of it.
        aplay_sys.push_back(aplay_first_sound("sys", wav, sound_sys));
        aplay_dac.push_back(aplay_first_sound("dac", wav, sound_dac));
    }
    std::printf("play to first sound, 2 s of 44.1 kHz FLAC, high profile (median of 5; aplay of the same WAV,\n"
                "from its spawn; ours from `play` in a process that has played one track)\n");
    const double ref_sys = median_of(aplay_sys), ref_dac = median_of(aplay_dac);
    print_ratio("first track of a process (libraries load)", median_of(cold), "aplay -D sys", ref_sys, "ms");
    print_ratio("shared, engine closed", median_of(closed), "aplay -D sys", ref_sys, "ms");
    print_ratio("shared, engine open", median_of(open), "aplay -D sys", ref_sys, "ms");
    print_ratio("exclusive, new engine", median_of(fresh), "aplay -D dac", ref_dac, "ms");
    print_ratio("exclusive, engine reused", median_of(reused), "aplay -D dac", ref_dac, "ms");
    // The bounds are checked against the slowest of the five runs, where the ratios above use the
    // median.
    print_bound("shared, engine closed, slowest", *std::max_element(closed.begin(), closed.end()), 150, "ms");
    print_bound("shared, engine open, slowest", *std::max_element(open.begin(), open.end()), 60, "ms");
    print_bound("exclusive, new engine, slowest", *std::max_element(fresh.begin(), fresh.end()), 250, "ms");
    print_bound("exclusive, engine reused, slowest", *std::max_element(reused.begin(), reused.end()), 80, "ms");
    std::printf("%-46s %9llu / %llu   %s\n", "output thread, track to track: allocations / frees",
                static_cast<unsigned long long>(alloc), static_cast<unsigned long long>(frees),
                watched ? verdict(alloc == 0 && frees == 0) : "not found");
}

void cpu_figures(const fs::path& dir, int seconds) {
    const fs::path wav = master_wav(dir, seconds);
    const fs::path flac = encoded(dir, wav, std::to_string(seconds) + "s-", codecs()[0]);
    const std::string ours_cmd = self_exe();
    std::printf("%d s of 44.1 kHz FLAC in real time to the 48 kHz-only device, beside ffmpeg -re (both at once)\n",
                seconds);
    const auto began = std::chrono::steady_clock::now();
    // Both children start together and play over the same stretch of time, so a busy machine
    // affects the two alike.
    pid_t ours = spawn_child({ours_cmd, "play", "--device", "r48", flac.string()});
    pid_t ff = spawn_child({"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", flac.string(), "-af",
                            "aresample=48000:resampler=soxr:precision=28", "-f", "alsa", "r48"});
    // The steady part: from a tenth of the track on, until a tenth before its end.
    const double window_from = seconds * 0.1, window_to = seconds * 0.9;
    // Readings at two moments: the difference leaves out opening, the decode at the start and the
    // closing at the end. For 300 seconds the window is 30 to 270 s.
    double ours_from = 0, ff_from = 0, ours_to = 0, ff_to = 0;
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    while (since() < window_from) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ours_from = child_cpu_s(ours);
    ff_from = child_cpu_s(ff);
    // The moment really reached is noted, as the sleeps may overshoot and the share is worked out
    // from real time.
    const double at_from = since();
    while (since() < window_to) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ours_to = child_cpu_s(ours);
    ff_to = child_cpu_s(ff);
    const double at_to = since();
    rusage ours_usage{}, ff_usage{};
    int status = 0;
    ::wait4(ours, &status, 0, &ours_usage);
    const double ours_wall = since();
    ::wait4(ff, &status, 0, &ff_usage);
    const double ff_wall = since();
    const double ours_cpu = seconds_of(ours_usage.ru_utime) + seconds_of(ours_usage.ru_stime);
    const double ff_cpu = seconds_of(ff_usage.ru_utime) + seconds_of(ff_usage.ru_stime);
    print_ratio("CPU, whole run", ours_cpu, "ffmpeg -re … soxr -f alsa", ff_cpu, "s");
    // 150 stands for one and a half times ffmpeg's processor time.
    print_bound("CPU against ffmpeg (ratio × 100)", 100 * ours_cpu / std::max(ff_cpu, 1e-9), 150, "%");
    // Processor time gained over time passed: 1.2 s in a window of 240 s is 0.5 % of a core.
    const double steady = 100 * (ours_to - ours_from) / (at_to - at_from);
    print_ratio("steady part, % of a core", steady, "ffmpeg, % of a core", 100 * (ff_to - ff_from) / (at_to - at_from),
                "%");
    print_bound("steady part once decoded, % of a core", steady, 1, "%");
    std::printf("(wall: ours %.1f s, ffmpeg %.1f s; steady window %.0f–%.0f s, clock ticks of 10 ms)\n", ours_wall,
                ff_wall, at_from, at_to);
}

void memory_figures(const fs::path& dir) {
    const fs::path wav = master_wav(dir, 600);
    const fs::path a = encoded(dir, wav, "600s-", codecs()[0]);
    // A copy under a second name, so the following track has a path of its own although its
    // content is the same.
    const fs::path b = dir / "600s-next.flac";
    if (!fs::exists(b)) fs::copy_file(a, b);
    // The device's clock runs at 20 times real time, so the 20 minutes of music pass in about one
    // minute.
    auto run = run_play({"--device", "fast", "--gapless", a.string(), b.string()});
    // Both tracks decoded at the device's rate, stereo 32-bit floats.
    const double decoded_mib = 2.0 * 600 * 44100 * 2 * 4 / kMiB;
    std::printf("two 10-minute 44.1 kHz FLAC tracks, gapless, the next preloaded (device clock × 20)\n");
    print_ratio("peak RSS", run.cost.peak_rss_mib, "both decoded sizes", decoded_mib, "MiB");
    // Two decoded tracks take 2 × 201.9 = 403.7 MiB, and 100 MiB more are allowed for the rest of
    // the process.
    print_bound("peak RSS", run.cost.peak_rss_mib, decoded_mib + 100, "MiB");
    // With two files and a working hand-over this is 1. It is printed without a verdict.
    std::printf("%-46s %9d\n", "track-advanced events", run.advanced);
    std::printf("%-46s %9llu / %llu   %s\n", "output thread, gapless run: allocations / frees",
                static_cast<unsigned long long>(run.allocations), static_cast<unsigned long long>(run.frees),
                run.watched ? verdict(run.allocations == 0 && run.frees == 0) : "not found");

    // The exclusive engine's own hand-over, on a faster clock.
    const fs::path short_wav = master_wav(dir, 20);
    const fs::path c = encoded(dir, short_wav, "20s-", codecs()[0]);
    const fs::path d = dir / "20s-next.flac";
    if (!fs::exists(d)) fs::copy_file(c, d);
    // At 10 times real time the two 20-second tracks take about four seconds. This run is about
    // allocations only, so its memory is not shown.
    auto exclusive = run_play({"--device", "fastdac", "--exclusive", "--gapless", c.string(), d.string()});
    std::printf("%-46s %9llu / %llu   %s\n", "output thread, exclusive gapless: allocs / frees",
                static_cast<unsigned long long>(exclusive.allocations),
                static_cast<unsigned long long>(exclusive.frees),
                exclusive.watched ? verdict(exclusive.allocations == 0 && exclusive.frees == 0) : "not found");
}

int bench_play_figures(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path() / "tavrelo-audio-bench";
    int cpu_seconds = 300;
    std::string only;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // At least 20 seconds, whatever is asked for. Text that is not a number is read as 0 and
        // also becomes 20.
        if (arg == "--cpu-seconds" && i + 1 < argc) cpu_seconds = std::max(20, std::atoi(argv[++i]));
        else if (arg == "--only" && i + 1 < argc) only = argv[++i];
        else dir = argv[i];
    }
    fs::create_directories(dir);
    // Made before any child is started and kept until the function returns, as the figures address
    // its devices by name and latency_figures takes its file paths from it.
    tavrelo::bench::BenchConfig config(kPlayDevices);
    double load[3] = {};
    // The load is shown at both ends, so a reader can tell whether other work disturbed the
    // figures.
    if (::getloadavg(load, 3) > 0) std::printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (only.empty() || only == "latency") latency_figures(dir, config);
    if (only.empty() || only == "memory") memory_figures(dir);
    if (only.empty() || only == "cpu") cpu_figures(dir, cpu_seconds);
    if (::getloadavg(load, 3) > 0) std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}

// ------------------------------------------------------------ dsd
// ------------------------------------------------------------ dsd

int bench_dsd(const fs::path& dir) {
    namespace dsd = tavrelo::core::audio_decoder::dsd;
    constexpr double kSeconds = 60;
    // DSD64 is 64 times 44100 Hz, one bit per sample and channel.
    constexpr std::uint32_t kRate = 2822400;
    const fs::path file = dir / "dsd64-60s.dsf";
    if (!fs::exists(file))
        tavrelo::test::write_bytes(file, tavrelo::test::dsf_bytes(tavrelo::test::sigma_delta_tone(
                                                                      {.rate = kRate, .channels = 2, .seconds = kSeconds}),
                                                                  kRate));
    // Run once, before the profiles, and used as the same reference for all four.
    auto ff = run_child({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", file.string(), "-af",
                         "aresample=88200", "-f", "null", "-"});
    std::printf("DSD-to-PCM of 60 s of DSD64 stereo on one core, CPU seconds (best of 3)\n");
    std::printf("%-8s %9s %10s %7s | %9s %10s %7s\n", "profile", "ours", "× real", "target", "ffmpeg", "× real",
                "ours/ff");
    bool all = true;
    for (Profile p : {Profile::High, Profile::Medium, Profile::Low, Profile::Minimal}) {
        const auto byte = static_cast<std::uint8_t>(p);
        double best = 1e9;
        for (int rep = 0; rep < 3; ++rep) {
            // Reader and converter are made anew for each repetition and before the clock starts,
            // so only reading the blocks and converting them is measured.
            auto reader = dsd::open_dsf(file.string());
            dsd::Dsd2PcmConverter converter(kRate, dsd::intermediate_rate(kRate, byte), 2, dsd::group_count_for(byte));
            std::vector<float> out;
            const double began = thread_cpu_seconds();
            while (auto block = reader->read_block())
                for (unsigned c = 0; c < 2; ++c) {
                    // The converted samples are thrown away. Clearing keeps the storage, so later
                    // blocks can reuse it without allocating.
                    out.clear();
                    // Each channel goes with the state at its own position, which the converter
                    // keeps from block to block.
                    converter.convert_channel(converter.channel_states()[c], (*block)[c], out);
                }
            best = std::min(best, thread_cpu_seconds() - began);
        }
        // Seconds of music per second of processor time: 2.4 s for the 60 s of music would be 25
        // times real time.
        const double times = kSeconds / best;
        // Only High and Minimal have a target. The 0 for the other two is always reached, so they
        // cannot turn the closing line into a miss.
        const double target = p == Profile::Minimal ? 100 : p == Profile::High ? 20 : 0;
        const bool met = times >= target;
        all = all && met;
        std::printf("%-8s %9.3f %9.1f× %6.0f× | %9.3f %9.1f× %7.3f  %s\n", std::string(ap::profile_name(p)).c_str(), best,
                    times, target, ff.cpu_s, kSeconds / ff.cpu_s, best / ff.cpu_s, verdict(met));
    }
    std::printf("dsd: %s\n", all ? "all targets met" : "some targets MISSED");
    return 0;
}

// ------------------------------------------------------------ commands

struct Command {
    // The word typed after the program's name, also listed in the usage text.
    const char* name;
    // Gets the whole command line, so its own arguments begin at position 2. The result becomes
    // the exit code of the process.
    std::function<int(int, char**)> run;
};

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"decode", [](int argc, char** argv) { return bench_decode(work_dir(argc, argv)); }},
        {"resample", [](int argc, char** argv) { return bench_resample(work_dir(argc, argv)); }},
        {"probe", [](int argc, char** argv) { return bench_probe(work_dir(argc, argv)); }},
        {"memory", [](int argc, char** argv) { return bench_memory(work_dir(argc, argv)); }},
        {"stretch", [](int argc, char** argv) { return bench_stretch(work_dir(argc, argv)); }},
        {"play", bench_play},
        {"play-figures", bench_play_figures},
        {"dsd", [](int argc, char** argv) { return bench_dsd(work_dir(argc, argv)); }},
        {"decode-one",
         [](int argc, char** argv) {
             // The file is required. The profile defaults to 0, and "after-one" counts only as the
             // fourth position, so it cannot be given without a profile.
             if (argc < 3) return 2;
             const int profile = argc > 3 ? std::atoi(argv[3]) : 0;
             const bool after_one = argc > 4 && std::string_view(argv[4]) == "after-one";
             return decode_one(argv[2], ap::quality_profile_from_byte(static_cast<std::uint8_t>(profile)),
                               after_one);
         }},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    // Into a pipe or file the output would otherwise be held back in large blocks.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows appear as they are measured
    if (argc >= 2) {
        for (const auto& c : commands()) {
            // The string_view makes this a comparison of the text; two plain pointers would be
            // compared by address.
            if (c.name != std::string_view(argv[1])) continue;
            try {
                return c.run(argc, argv);
            } catch (const std::exception& e) {
                // Failures inside a command arrive here as exceptions and give exit code 1. A
                // parent that started this process as a child sees that code and stops in turn.
                std::fprintf(stderr, "audio_bench %s: %s\n", argv[1], e.what());
                return 1;
            }
        }
    }
    // Reached without a command or with an unknown one. The list comes from the same table, so a
    // new command appears in it by itself.
    std::fprintf(stderr, "usage: audio_bench <");
    for (std::size_t i = 0; i < commands().size(); ++i)
        std::fprintf(stderr, "%s%s", i ? "|" : "", commands()[i].name);
    std::fprintf(stderr, "> [DIR]\n");
    return 2;
}
