// The audio output's speed and memory figures, each beside its reference:
//
//   audio_output_bench devices          get_output_devices with ten PCMs, `aplay -L` timed beside it
//   audio_output_bench caps ID          the capability probe of endpoint ID on the current configuration
//   audio_output_bench output [SECONDS] the output thread per 10 ms period at 48 kHz stereo on a paced
//                                device while the other cores decode; allocations after start;
//                                underruns; aplay's processor time per period beside ours
//   audio_output_bench reuse            a second track on the same stream: open to first sound
//   audio_output_bench return           a lost device that returns: back to first sound
//   audio_output_bench dop              two DSD64 tracks as DoP on a paced 176.4 kHz device: the render
//                                       thread's share of a core (aplay of the same words beside it), and
//                                       the first music frame after a new engine (2.5 s warm-up) and a kept one
//   audio_output_bench album [SECONDS]  a FLAC album of three tracks (SECONDS each, 8 by default) played
//                                       gapless through the play path on a real-time device: the
//                                       process's share of a core and the engine's threads alone, beside
//                                       `ffmpeg -f alsa` playing the same album on the same device
//   audio_output_bench failing          an exclusive track on a card that fails every write, and on a
//                                       capture on a full disk (every third write fails): the render
//                                       thread's share of a core from the start to "audio-output-lost", and how
//                                       long that took
//
// Every mode but `caps` writes its own ALSA configuration over the paced
// test PCM built beside this program.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/audio/device_command.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/player.hpp"
#include "core/audio_player/preload.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "core/audio_player/output/exclusive_engine.hpp"
#include "core/audio_player/output/dop_engine.hpp"
#include "core/audio_decoder/dsd/dsd_decoder.hpp"
#include "../tests/support/dsd_files.hpp"
#include "alsa_bench_config.hpp"
#include "core/audio_player/output/preference.hpp"
#include "core/audio_player/output_callbacks.hpp"
#include "core/audio_player/track_cells.hpp"
#include "helper/task/runtime.hpp"
#include "platform/audio/device_layer.hpp"

// Measures the player's output paths one mode per process: main picks the mode from the first
// argument, and the mode prints its figures through print_figure and verdict. The malloc family is
// replaced for the whole program, but counts only on a thread that has set t_counting, which
// RingRenderer does from inside its render call. Processor time comes from three places: a live
// thread's own clock, getrusage for child processes already waited for, and /proc/self/task for
// threads known by name. A figure must therefore be read while its thread still exists, or after
// its child has been reaped. A missed target is only printed and leaves the exit code alone.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

namespace {

// Allocations made on the output thread once it is marked, C and C++ alike.
__thread bool t_counting = false;
// Nothing resets this, so it holds one total per process; that is enough because a process runs a
// single mode. Relaxed order suffices, since the number guards no other data.
std::atomic<std::uint64_t> g_output_allocations{0};

}  // namespace

// Forwards to glibc's internal entry point, because a call to malloc from here would come straight
// back to this function. The usual operator new calls malloc, so C++ allocations pass through as
// well. The block still comes from glibc's own heap, which is why free needs no counterpart.
extern "C" void* malloc(std::size_t n) {
    if (t_counting) g_output_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
// Counted apart from malloc: glibc's calloc does not go through the replaced malloc, so a zeroed
// allocation would otherwise leave no trace.
extern "C" void* calloc(std::size_t a, std::size_t b) {
    if (t_counting) g_output_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
// Each call counts as one, even when the block only shrinks or stays in place, so the figure is
// allocator calls and not new blocks.
extern "C" void* realloc(void* p, std::size_t n) {
    if (t_counting) g_output_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace {

namespace pa = tavrelo::platform::audio;
namespace ap = tavrelo::core::audio_player;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Ratio is figure over reference: 2 ms beside 8 ms prints 0.250, so below 1 means less than the
// reference. A reference of zero prints 0.000 instead of dividing by it.
void print_figure(const std::string& what, double figure, const std::string& ref_name, double reference,
                  const std::string& unit) {
    std::printf("%-44s %10.3f %s   %-22s %10.3f %s   ratio %.3f\n", what.c_str(), figure, unit.c_str(),
                ref_name.c_str(), reference, unit.c_str(), reference > 0 ? figure / reference : 0.0);
}

// The target itself still counts as met, so a target of 0, as for allocations and underruns,
// passes at 0 and misses at 1. The target is printed without decimals; give it as a whole number.
void verdict(const std::string& what, double figure, double target, const std::string& unit) {
    std::printf("%-44s %10.3f %s   target ≤ %.0f %s   %s\n", what.c_str(), figure, unit.c_str(), target, unit.c_str(),
                figure <= target ? "met" : "MISSED");
}

using tavrelo::bench::BenchConfig;

// Returns two PCM definitions. `<name>_clk` is the test PCM with its permitted rates and formats,
// and `<name>` is ALSA's file plugin over it, which carries the hint that gets it listed and drops
// its copy of the sound in /dev/null. `extra` goes into the `_clk` half, so it can only hold
// settings of the test PCM, such as present_file.
std::string paced_pcm(const std::string& name, const std::string& description, const std::string& extra = "") {
    return "pcm." + name + "_clk { type tavrelo_test rates [ 44100 48000 96000 ] formats [ \"FLOAT_LE\" \"S16_LE\" " +
           "\"S32_LE\" ] channels [ 2 ] " + extra + " }\n" + "pcm." + name + " { type file slave.pcm \"" + name +
           "_clk\" file \"/dev/null\" format \"raw\" hint { show on description \"" + description + "\" } }\n";
}

// Sorts its own copy, so the caller's order survives. An even count gives the upper of the two
// middle values: ten figures yield the sixth smallest. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs a program to its end with stdout and stderr discarded. Returns its exit code, 127 if it
// could not be started, or -1 if a signal ended it. The waitpid matters to the callers' figures
// too: only a child that has been waited for is added to RUSAGE_CHILDREN.
int run_quiet(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        // execvp takes pointers to non-const characters but leaves the strings alone, so the cast
        // is only for the signature. The list must end in a null pointer, pushed after the loop.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp failed. _exit skips the exit handlers and stdio flush, which
        // would otherwise print the parent's buffered output a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Calls the command as the program would, blocking on its result. Each call builds and shuts down
// a runtime of its own, so that cost is part of the time bench_devices reports. The runtime is a
// local, so the current-runtime pointer is cleared before it goes away.
boost::json::value call_output_devices() {
    tavrelo::helper::task::Runtime rt(1, 1);
    tavrelo::helper::task::set_current_runtime(&rt);
    boost::json::value args = boost::json::object();
    tavrelo::commands::CommandArgs view("get_output_devices", args, false);
    tavrelo::commands::CommandContext ctx{view, nullptr, nullptr};
    auto out = rt.block_on(tavrelo::commands::audio::get_output_devices(ctx));
    tavrelo::helper::task::set_current_runtime(nullptr);
    rt.shutdown();
    return out;
}

int bench_devices() {
    std::string text;
    for (int i = 0; i < 10; ++i) text += paced_pcm("dev" + std::to_string(i), "Bench DAC " + std::to_string(i));
    text += "pcm.!default { type file slave.pcm \"dev0_clk\" file \"/dev/null\" format \"raw\" hint { show on description \"Bench system\" } }\n";
    BenchConfig config(text);
    // This first call only supplies the count. It also takes any one-time cost of a first
    // enumeration out of the timed rounds below.
    std::size_t listed = call_output_devices().as_array().size();
    std::vector<double> ours, aplay;
    // The two are timed in turn, not in two blocks, so a change in the machine's load falls on
    // both. With 15 rounds the median is the eighth smallest value.
    for (int i = 0; i < 15; ++i) {
        auto t = Clock::now();
        call_output_devices();
        ours.push_back(ms_since(t));
        t = Clock::now();
        run_quiet({"aplay", "-L"});
        aplay.push_back(ms_since(t));
    }
    std::printf("devices listed: %zu (ten PCMs, the default and ALSA's null)\n", listed);
    print_figure("get_output_devices, median", median(ours), "aplay -L, median", median(aplay), "ms");
    // Judged on the slowest of the rounds, so a single call over 200 ms misses the target however
    // good the median is.
    verdict("get_output_devices, slowest", *std::max_element(ours.begin(), ours.end()), 200, "ms");
    return 0;
}

int bench_caps(const std::string& id) {
    auto t = Clock::now();
    auto result = tavrelo::commands::audio::probe_device_capabilities(id);
    double ms = ms_since(t);
    // The result is either an error text or the capability record. On an error the mode ends with
    // code 1 and prints no timing.
    if (auto* text = std::get_if<std::string>(&result)) {
        std::printf("probe failed: %s\n", text->c_str());
        return 1;
    }
    std::printf("%s\n", tavrelo::entity::record::to_json_text(std::get<0>(result)).c_str());
    std::printf("%-44s %10.3f ms\n", "wasapi_probe_device_capabilities", ms);
    return 0;
}

// Keeps the other processors busy decoding, as they are during playback.
struct DecodeLoad {
    // One pid per child. Since `nice` replaces itself with ffmpeg, each pid is ffmpeg's own, and a
    // signal sent to it stops the decoding directly.
    std::vector<pid_t> children;
    explicit DecodeLoad(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                int null = ::open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                // Niced: the load fills idle processors without starving other work.
                execlp("nice", "nice", "-n", "19", "ffmpeg", "-nostdin", "-f", "lavfi", "-i", "sine=frequency=997:sample_rate=96000:duration=100000",
                       "-c:a", "flac", "-f", "null", "-", nullptr);
                _exit(127);
            }
            children.push_back(pid);
        }
    }
    // Signals all the children before waiting for the first, so they wind down side by side.
    // Waiting also moves their processor time into RUSAGE_CHILDREN; bench_output takes its
    // starting reading for aplay after this has run, which keeps the load out of aplay's figure.
    ~DecodeLoad() {
        for (pid_t pid : children) kill(pid, SIGTERM);
        for (pid_t pid : children) waitpid(pid, nullptr, 0);
    }
};

// Pulls from a ring fed by a producer thread, as a track's renderer does.
struct RingRenderer final : ap::SharedRenderer {
    RingRenderer(ap::RingCallback r, std::atomic<std::uint64_t>* c) : ring(std::move(r)), calls(c) {}
    ap::RingCallback ring;
    // Not owned: the counter must outlive the renderer, as must anything else reached through a
    // plain pointer here.
    std::atomic<std::uint64_t>* calls;
    // Written by the first render call and read by the bench thread, hence atomic. It is the
    // handle with which bench_output finds the output thread's processor clock.
    std::atomic<pthread_t> thread{};
    void render(std::span<float> out) noexcept override {
        // fetch_add returns the count before the call, so 0 picks out the first period. From the
        // second on, the thread-local flag stays set, and everything that thread allocates is
        // counted, between renders as well as inside them.
        if (calls->fetch_add(1) == 0) thread.store(pthread_self());
        else t_counting = true;  // the first period may set itself up
        ring(out);
    }
};

// User and system time of one thread since it began, in seconds. The thread must not have ended
// and been joined, or the handle is no longer valid. Returns 0 if the thread has no readable
// clock.
double thread_cpu_seconds(pthread_t thread) {
    clockid_t id;
    if (pthread_getcpuclockid(thread, &id) != 0) return 0;
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}


// A producer thread fills a ring, the stream's output thread drains it through RingRenderer, and
// this thread sleeps for the measured time and then reads the statistics. aplay runs afterwards,
// on the same device but without the decoding load beside it.
int bench_output(int seconds) {
    BenchConfig config(paced_pcm("out", "Bench output"));
    pa::OutputDevice device("out", "Bench output", std::nullopt);
    auto ends = ap::make_sample_ring(48000 * 2);
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        // One second of a 997 Hz tone, handed over block by block.
        std::vector<float> second(96000);
        // 96000 floats are 48000 stereo frames, one second. A 997 Hz tone makes a whole number of
        // cycles in a second, so the jump from the end back to the start has no step in it.
        for (std::size_t i = 0; i < second.size(); i += 2)
            second[i] = second[i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * 997.0 * static_cast<double>(i / 2) / 48000.0));
        std::size_t at = 0;
        while (producing.load()) {
            auto block = std::span<const float>(second).subspan(at, 960);
            // A block of 960 floats is 480 frames, or 10 ms. 96000 divides by 960 exactly, so
            // after 100 blocks `at` returns to 0 and a block never runs past the end of the
            // buffer.
            at = (at + 960) % second.size();
            std::size_t done = 0;
            // push may take only part of a block when the ring is nearly full, so the rest is
            // offered again after 2 ms. The flag is tested here too: once the stream is gone
            // nothing drains the ring, and without the test this loop would spin on and the join
            // below would hang.
            while (done < block.size() && producing.load()) {
                done += ends.producer.push(block.subspan(done));
                if (done < block.size()) std::this_thread::sleep_for(2ms);
            }
        }
    });
    std::atomic<std::uint64_t> calls{0};
    auto slot = std::make_shared<ap::RenderSlot>();
    auto owned = std::make_unique<RingRenderer>(
        ap::RingCallback{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
                         std::make_shared<std::atomic<bool>>(false), ends.consumer,
                         std::make_shared<std::atomic<std::uint64_t>>(0),
                         std::make_shared<std::atomic<std::uint8_t>>(100)},
        &calls);
    // Kept because ownership moves into the slot on the next line. The pointer stays good to the
    // end of the function, as `slot` is held until then.
    RingRenderer* renderer = owned.get();
    slot->renderer = std::move(owned);
    std::this_thread::sleep_for(200ms);  // the ring fills first, as the play path waits for the first block

    // One decoder for each processor but one. hardware_concurrency may return 0 when it does not
    // know; the max turns that into 1, so no load is started and the subtraction cannot wrap.
    unsigned others = std::max(1U, std::thread::hardware_concurrency()) - 1;
    double cpu = 0;
    std::uint64_t periods, underruns, allocations;
    std::uint32_t p50, p999, worst;
    {
        DecodeLoad load(others);
        // 480-frame periods: 10 ms at 48 kHz.
        auto stream = pa::build_output_stream(device, pa::StreamConfig{48000, 2, 480 * 4}, ap::RenderSlotCallback{slot}, nullptr);
        stream->play();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        // Read while the stream is alive, since the reference points into it; the values are
        // copied out for printing after the reset.
        const auto& stats = stream->stats();
        periods = stats.periods.load();
        underruns = stats.underruns.load();
        p50 = stats.percentile_us(0.5);
        p999 = stats.percentile_us(0.999);
        worst = 0;
        // The index of a bucket is its time in µs, so the last one with a count is the slowest
        // period. If buckets 12, 40 and 173 are filled, `worst` ends as 173.
        for (std::size_t i = 0; i < pa::StreamStats::kBuckets; ++i)
            if (stats.work_us[i].load()) worst = static_cast<std::uint32_t>(i);
        allocations = g_output_allocations.load();
        // Taken before the stream is reset, because the thread's clock can be read only while the
        // thread exists. It covers the thread's whole life, start-up included.
        cpu = thread_cpu_seconds(renderer->thread.load());
        std::printf("period: %u frames, %llu periods in %d s with %u decoding processes beside\n", stream->period_frames(),
                    static_cast<unsigned long long>(periods), seconds, others);
        stream.reset();
    }
    // The flag goes down before the join; the producer leaves its loops only when it sees it.
    producing.store(false);
    producer.join();

    // aplay on the same device for a few seconds: its processor time per period.
    const int ref_seconds = std::min(seconds, 5);
    auto wav = config.path("ref.wav");
    run_quiet({"sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", wav.string(), "synth",
               std::to_string(ref_seconds), "sine", "997"});
    // RUSAGE_CHILDREN is a running total that by now holds sox and the decoders too. Only the
    // difference across the aplay call is aplay's.
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    // 480 and 1920 frames match the stream above, 480 being its period and 480 * 4 its buffer, so
    // both sides do the same amount of work per wake-up.
    run_quiet({"aplay", "-D", "out", "--period-size=480", "--buffer-size=1920", wav.string()});
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const rusage& r) {
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    // There are 100 periods of 10 ms in a second, so 5 s is 500 periods: 0.02 s of processor time
    // comes to 40 µs each. aplay's start-up is included in its figure.
    double aplay_us = (secs(after) - secs(before)) * 1e6 / (ref_seconds * 100.0);
    // The max avoids a division by zero when no period was played.
    double ours_us = cpu * 1e6 / static_cast<double>(std::max<std::uint64_t>(periods, 1));

    std::printf("%-44s %10u µs\n", "period work, median", p50);
    verdict("period work, p99.9", p999, 200, "µs");
    std::printf("%-44s %10u µs\n", "period work, slowest", worst);
    print_figure("output thread CPU per period", ours_us, "aplay CPU per period", aplay_us, "µs");
    verdict("allocations on the output thread after start", static_cast<double>(allocations), 0, "");
    verdict("underruns", static_cast<double>(underruns), 0, "");
    return 0;
}

// Raises the flag on every render, not just the first, so a caller can clear it and wait for the
// next period to set it again. bench_return depends on that.
struct Marker final : ap::SharedRenderer {
    std::atomic<bool>* heard;
    void render(std::span<float> out) noexcept override {
        std::fill(out.begin(), out.end(), 0.1F);
        heard->store(true);
    }
};

// Finds the listed device whose PCM is "out", so the configuration must declare one; otherwise the
// result is null. The renderer keeps a plain pointer to `heard`, which therefore has to outlive
// the handle. The third stream setting is left empty, with no buffer size asked for.
std::unique_ptr<ap::SharedOutputHandle> marker_handle(std::atomic<bool>& heard, std::uint32_t rate) {
    auto m = std::make_unique<Marker>();
    m->heard = &heard;
    for (auto& d : pa::output_devices())
        if (d.pcm_name() == "out")
            return std::make_unique<ap::SharedOutputHandle>(d, std::move(m), pa::StreamConfig{rate, 2, {}}, "Bench output");
    return nullptr;
}

// Polls every 100 µs, which is the finest step in the figure. Both the result and the 5 s limit
// count from `since`. When nothing is heard it returns a little over 5000, which then shows as a
// missed target.
double wait_heard(std::atomic<bool>& heard, Clock::time_point since) {
    while (!heard.load() && ms_since(since) < 5000) std::this_thread::sleep_for(100us);
    return ms_since(since);
}

std::vector<double> exclusive_reuse();

// Each round opens three handles: the first starts a stream at 48 kHz, the second has the same
// configuration and is timed joining it, and the third differs in rate and is timed as the
// new-stream reference.
int bench_reuse() {
    BenchConfig config(paced_pcm("out", "Bench output") +
                       "tavrelo.exclusive_pcms.out { pcm \"out\" name \"Bench exclusive\" }\n");
    std::vector<double> reused, fresh;
    for (int i = 0; i < 10; ++i) {
        std::atomic<bool> a{false}, b{false}, c{false};
        auto first = marker_handle(a, 48000);
        first->open();
        std::this_thread::sleep_for(50ms);
        // Made while the first handle is still open and running, and outside the timed part: the
        // clock starts just before open.
        auto second = marker_handle(b, 48000);
        auto t = Clock::now();
        second->open();
        reused.push_back(wait_heard(b, t));
        // Alternates between 96000 on even rounds and 44100 on odd ones. Neither is the 48000 of
        // the first two, so the running stream can never fit.
        auto third = marker_handle(c, i % 2 ? 44100 : 96000);  // another configuration: a new stream
        t = Clock::now();
        third->open();
        fresh.push_back(wait_heard(c, t));
        first.reset();
        second.reset();
        third.reset();
        // Closing the shared output after the handles gives every round the same start. Otherwise
        // the next round's first handle would meet the stream left by this one's third.
        ap::close_shared_output();
    }
    print_figure("second track, open to first sound, median", median(reused), "new stream, median", median(fresh), "ms");
    verdict("second track, open to first sound, slowest", *std::max_element(reused.begin(), reused.end()), 30, "ms");
    // Runs while `config` still exists, because the exclusive engine finds its device by the name
    // "Bench exclusive" declared there.
    auto exclusive = exclusive_reuse();
    std::printf("%-44s %10.3f ms\n", "exclusive second track, open, median", median(exclusive));
    verdict("exclusive second track, open, slowest", *std::max_element(exclusive.begin(), exclusive.end()), 30, "ms");
    std::printf("(first sound = the track's first buffer handed to ALSA; what is already queued, up to one buffer, plays before it)\n");
    return 0;
}

// The same for the exclusive engine: open returns once the track's first
// buffer is written.
std::vector<double> exclusive_reuse() {
    std::vector<double> out;
    ap::NegotiatedFormat format{48000, 2, 24, ap::SampleType::Int};
    for (int i = 0; i < 10; ++i) {
        auto player = std::make_shared<ap::PlayerFlags>();
        ap::ExclusivePlayerCells cells = ap::output_player_cells(player);
        auto t1 = ap::make_track_cells();
        // Nothing is pushed into either ring. The figure is thus the cost of opening alone, with
        // no wait for decoded sound in it.
        auto r1 = ap::make_sample_ring(48000);
        auto first = ap::attach_exclusive_source(std::string("Bench exclusive"), format, r1.consumer, cells, t1, 2);
        first->open();
        std::this_thread::sleep_for(50ms);
        auto player2 = std::make_shared<ap::PlayerFlags>();
        ap::ExclusivePlayerCells cells2 = ap::output_player_cells(player2);
        auto t2 = ap::make_track_cells();
        auto r2 = ap::make_sample_ring(48000);
        auto t = Clock::now();
        // Attaching is inside the timed part here, unlike in the shared case, where the second
        // handle is made before the clock starts.
        auto second = ap::attach_exclusive_source(std::string("Bench exclusive"), format, r2.consumer, cells2, t2, 2);
        second->open();
        out.push_back(ms_since(t));
        first.reset();
        second.reset();
    }
    // Called once after the last round, not in each one, so the rounds are not separated by a
    // forced engine stop.
    ap::stop_exclusive_engine();
    return out;
}

// The test PCM is told to watch a file: removing it plays the loss of the device, creating it
// again the return. Each round starts playback, takes the device away, brings it back and times
// the way to the next rendered buffer.
int bench_return() {
    BenchConfig config(paced_pcm("out", "Bench output", "present_file \"@DIR@/present\""));
    std::ofstream(config.path("present")) << "x";
    std::vector<double> back;
    for (int i = 0; i < 5; ++i) {
        std::atomic<bool> heard{false};
        auto handle = marker_handle(heard, 48000);
        handle->open();
        std::this_thread::sleep_for(100ms);
        // Remembered so that the stream opened after the return can be told from the one that was
        // lost.
        auto before = ap::shared_output_view()->stream_id;
        std::filesystem::remove(config.path("present"));
        while (!ap::shared_output_view() || !ap::shared_output_view()->invalidated) std::this_thread::sleep_for(1ms);
        // Absences of 300, 470, 640, 810 and 980 ms, so the device does not come back at the same
        // point of a periodic retry every time.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 170 * i));  // gone for a while
        std::ofstream(config.path("present")) << "x";
        auto t = Clock::now();
        // Waits for a valid view under a new id. Testing only that the view is valid would not
        // show that the stream had been replaced. After 5 s it gives up, and the round then counts
        // as a miss.
        while (true) {
            auto view = ap::shared_output_view();
            if (view && view->stream_id != before && !view->invalidated) break;
            if (ms_since(t) > 5000) break;
            std::this_thread::sleep_for(1ms);
        }
        // The flag has been up since the first playback. Cleared only once the new stream is in
        // place, it can be raised again only by sound after the return; `t` is not restarted, so
        // the search for the device is part of the figure.
        heard.store(false);
        back.push_back(wait_heard(heard, t));
        handle.reset();
        ap::close_shared_output();
    }
    std::printf("%-44s %10.3f ms\n", "returning device, back to sound, median", median(back));
    verdict("returning device, back to sound, slowest", *std::max_element(back.begin(), back.end()), 600, "ms");
    return 0;
}

// Processor seconds of this process's thread named `name` (as cut to 15 bytes).
double thread_cpu_by_name(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string got;
        std::getline(comm, got);
        if (got != name.substr(0, 15)) continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The name in `stat` stands in parentheses and may itself hold spaces or a parenthesis, so
        // splitting starts after the last one. The +2 steps over it and the space that follows.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        // The first field after the name is the third of `stat`, so indices 11 and 12 are its
        // fields 14 and 15, user and system time in clock ticks. With 100 ticks a second, 150 and
        // 50 make 2 s.
        return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return 0;
}

// Frames from `from` to the first frame whose words are not DoP silence.
std::size_t first_music_frame(const std::filesystem::path& capture, std::size_t from) {
    std::ifstream in(capture, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from * 8));
    std::uint32_t w[2];
    for (std::size_t f = from;; ++f) {
        if (!in.read(reinterpret_cast<char*>(w), 8)) return f;
        // The mask drops the top byte, where DoP's marker alternates from frame to frame. What is
        // left is two bytes of 0x69, the silence pattern, above an empty low byte. One differing
        // channel is enough to call it music.
        if ((w[0] & 0xFFFFFF) != 0x696900 || (w[1] & 0xFFFFFF) != 0x696900) return f;
    }
}

// Plays the same file twice through dop_play and keeps the engine open in between. All output is
// captured in dop.raw, so the delay before the music is counted in written frames and not taken
// from a clock.
int bench_dop() {
    BenchConfig config("pcm.dop_clk { type tavrelo_test rates [ 176400 ] formats [ \"S32_LE\" ] channels [ 2 ] }\n"
                       "pcm.dop { type file slave.pcm \"dop_clk\" file \"@DIR@/dop.raw\" format \"raw\" "
                       "hint { show on description \"Bench DoP\" } }\n"
                       "tavrelo.exclusive_pcms.dop { pcm \"dop\" name \"Bench DoP\" }\n");
    constexpr double kSeconds = 6;
    // DSD64 has 2822400 bits a second, or 352800 bytes, so six seconds are 2116800 bytes a
    // channel. The fill of 0x55 differs from the 0x69 of silence, in either bit order, which lets
    // first_music_frame tell the two apart.
    tavrelo::test::DsdChannels bytes(2, std::vector<std::uint8_t>(static_cast<std::size_t>(kSeconds * 352800), 0x55));
    const auto file = config.path("tone.dsf");
    tavrelo::test::write_bytes(file, tavrelo::test::dsf_bytes(bytes, 2822400));
    auto player = std::make_shared<ap::PlayerFlags>();
    auto play_one = [&] {
        // A new DopTrack is opened for each play, as it is moved into dop_play. The carrier rate
        // of 176400 is 2822400 / 16, since a DoP frame carries 16 DSD bits per channel.
        ap::DopTrack track{tavrelo::core::audio_decoder::dsd::open_dsf(file.string()), file.string(), true, 2822400, 2,
                           176400, "Bench DoP", kSeconds};
        ap::dop_play(nullptr, std::move(track), player);
    };
    const auto capture = config.path("dop.raw");
    const auto began = Clock::now();
    play_one();
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    // Has to come before close_dop_engine: the figure is read from the render thread's entry in
    // /proc, which goes when the thread does.
    const double cpu = thread_cpu_by_name("tavrelo-dop-render");
    const std::size_t first_new = first_music_frame(capture, 0);
    // The capture's length in frames after the first track. The second search starts here, so it
    // cannot find the first track's music again.
    const std::size_t at_second = std::filesystem::file_size(capture) / 8;
    play_one();
    const std::size_t first_kept = first_music_frame(capture, at_second);
    ap::close_dop_engine();

    // aplay writing the same amount of 32-bit stereo at the carrier rate.
    const auto raw = config.path("words.raw");
    // aplay plays to the "dop" PCM, which writes to dop.raw itself. It needs a copy to read from,
    // or it would be reading the very file its output goes to.
    std::filesystem::copy_file(capture, raw);
    struct rusage before {};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto aplay_began = Clock::now();
    // The play time is cut to whole seconds, 8.7 becoming 8. Both sides are later divided by their
    // own wall time, so the lengths need not be equal.
    run_quiet({"aplay", "-q", "-D", "dop", "-t", "raw", "-f", "S32_LE", "-r", "176400", "-c", "2", "-d",
               std::to_string(static_cast<int>(wall)), raw.string()});
    const double aplay_wall = std::chrono::duration<double>(Clock::now() - aplay_began).count();
    struct rusage after {};
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    const double aplay_cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);

    print_figure("DoP render thread, % of a core", 100 * cpu / wall, "aplay, % of a core", 100 * aplay_cpu / aplay_wall, "%");
    verdict("DoP render thread, % of a core", 100 * cpu / wall, 1, "%");
    // The 2.5 s of warm-up are taken off first: music at frame 450000 is 2.551 s in and prints as
    // 51 ms. Sound before the warm-up is over would print as a negative figure.
    verdict("new engine: first music frame after 2.5 s", (static_cast<double>(first_new) / 176400 - 2.5) * 1000, 100, "ms");
    // Counted from the end of the first track's frames: 1764 frames of silence at 176400 Hz are 10
    // ms.
    verdict("kept engine: first music frame", static_cast<double>(first_kept - at_second) / 176400 * 1000, 100, "ms");
    std::printf("(first music frame = frames of DoP silence written before it, at the carrier rate)\n");
    return 0;
}

// The page's part in an album: each track that starts announces the next.
struct AlbumEvents final : tavrelo::EventSink {
    std::vector<std::string> tracks;
    // Set wherever the event is raised and polled by play_album, hence atomic. `tracks` is plain
    // and must be filled before playback starts.
    std::atomic<bool> ended{false};
    void emit(std::string_view event, const boost::json::value& payload) override {
        if (event == "track-advanced") {
            const std::string at(payload.as_string());
            // Stops one short of the end, so the last track announces nothing and the album can
            // finish. The match is by path, which has to be the same text that was handed to play.
            for (std::size_t i = 0; i + 1 < tracks.size(); ++i)
                if (tracks[i] == at) ap::announce_next_track(ap::NextTrackAnnouncement{tracks[i + 1], 0});
        }
        if (event == "playback-ended") ended.store(true);
    }
};

// User plus system seconds so far, for this process or for its finished children. Callers take the
// difference of two readings.
double rusage_seconds(int who) {
    struct rusage r {};
    getrusage(who, &r);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(r.ru_utime) + secs(r.ru_stime);
}

// The processor seconds of each thread of this process seen so far, by
// thread id: threads that end (a track's decoder) keep their last figure.
struct ThreadTimes {
    // Keyed by thread id and not by name, as several threads may share a name. Each sample
    // overwrites the entry, because the kernel's figure is already a running total; adding the
    // samples up would count time again and again.
    std::map<std::string, std::pair<std::string, double>> by_tid;
    void sample() {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            std::ifstream stat(task.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            // A thread can end between the directory listing and the read, which leaves nothing to
            // parse. Skipping it keeps the figure from the sample before; the size check below
            // guards the two indices in the same way.
            if (text.empty()) continue;
            std::istringstream rest(text.substr(text.rfind(')') + 2));
            std::string field;
            std::vector<std::string> fields;
            while (rest >> field) fields.push_back(field);
            if (fields.size() < 13) continue;
            const std::string tid = task.path().filename().string();
            // The play thread has no name of its own: it shows the program's.
            if (tid != std::to_string(::getpid()) && name.starts_with("audio_output_be")) name = "(play thread)";
            by_tid[tid] = {name,
                           (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK))};
        }
    }
    // Each thread name's share of a core over `wall`, largest first.
    void print_shares(double wall) const {
        std::map<std::string, double> by_name;
        // Threads of one name are added together, so the decoders of successive tracks appear as
        // one line if they share a name.
        for (const auto& [tid, entry] : by_tid) by_name[entry.first.empty() ? "(unnamed)" : entry.first] += entry.second;
        std::vector<std::pair<double, std::string>> order;
        for (const auto& [name, cpu] : by_name) order.emplace_back(cpu, name);
        // Sorting through reverse iterators puts the largest share first.
        std::sort(order.rbegin(), order.rend());
        for (const auto& [cpu, name] : order)
            if (cpu > 0) std::printf("  thread %-20s %8.3f %% of a core\n", name.c_str(), 100 * cpu / wall);
    }
    // A thread is added once for each prefix it matches, so prefixes given together must not
    // overlap. Callers here pass one at a time.
    double named(std::initializer_list<std::string_view> prefixes) const {
        double total = 0;
        for (const auto& [tid, entry] : by_tid)
            for (auto p : prefixes)
                if (entry.first.starts_with(p)) total += entry.second;
        return total;
    }
};

// What one pass of the album cost, in processor seconds over `wall`.
struct AlbumPass {
    // Seconds, not shares. `process` already has `bench_main` taken off when play_album returns,
    // so the caller must not subtract it again.
    double wall = 0, process = 0, output = 0, play = 0, bench_main = 0;
    bool ended = false;
};

// Plays the tracks gapless through ap::play and collects the cost. It needs at least two tracks,
// as the second is announced before the first starts. The app handle is global but points at a
// local, so it is registered for the length of the call and cleared before returning.
AlbumPass play_album(const std::vector<std::string>& tracks, const std::string& device) {
    auto events = std::make_shared<AlbumEvents>();
    events->tracks = tracks;
    tavrelo::AppHandle app(events, nullptr);
    tavrelo::set_app_handle(&app);
    AlbumPass pass;
    {
        ap::Player player({}, std::make_shared<ap::PlayerFlags>());
        ap::CurrentPlayer current(player);
        player.local.player->volume.store(100);
        {
            // The name is set under its own mutex, and before play, which is what makes the player
            // open this device and not another.
            std::lock_guard lock(player.local.player->device_name.mutex);
            player.local.player->device_name.name = device;
        }
        ThreadTimes threads;
        const double before = rusage_seconds(RUSAGE_SELF);
        const auto began = Clock::now();
        ap::announce_next_track(ap::NextTrackAnnouncement{tracks[1], 0});
        ap::play(&app, tracks[0]);
        // A limit against an album that never ends. When it is reached, `ended` stays false and
        // bench_album says so beside the figures.
        const auto limit = began + std::chrono::seconds(300);
        while (!events->ended.load() && Clock::now() < limit) {
            // The half-second step bounds two things: how late the end is noticed, and how much of
            // an ending thread's last work goes unseen by `threads`.
            std::this_thread::sleep_for(500ms);
            threads.sample();
        }
        pass.wall = std::chrono::duration<double>(Clock::now() - began).count();
        pass.process = rusage_seconds(RUSAGE_SELF) - before;
        threads.sample();
        pass.output = threads.named({"tavrelo-output"});
        pass.play = threads.named({"(play thread)"});
        pass.bench_main = threads.named({"audio_output_be"});
        pass.ended = events->ended.load();
        std::printf("on %s:\n", device.c_str());
        threads.print_shares(pass.wall);
    }
    tavrelo::set_app_handle(nullptr);
    // The bench's own main thread (its waits and its looks at /proc) is no
    // part of the player's figure: the program's main thread runs its window.
    pass.process -= pass.bench_main;
    return pass;
}

// Plays one album twice, on a device at its own rate and on one at another default rate, then has
// ffmpeg play it on the first. Both passes are set against that single ffmpeg figure.
int bench_album(int seconds) {
    // The album's own rate, as ffmpeg plays it; and a device whose default
    // rate is 48 kHz, where the shared output resamples.
    BenchConfig config("pcm.dac_clk { type tavrelo_test rates [ 44100 ] formats [ \"FLOAT_LE\" \"S16_LE\" ] "
                       "channels [ 2 ] }\npcm.dac { type file slave.pcm \"dac_clk\" file \"/dev/null\" format "
                       "\"raw\" hint { show on description \"Bench DAC\" } }\n" +
                       paced_pcm("dac48", "Bench DAC 48"));
    std::vector<std::string> tracks;
    for (int i = 1; i <= 3; ++i) {
        const auto path = config.path("track" + std::to_string(i) + ".flac").string();
        // Any failure of sox, including 127 when it is not installed, ends the mode with code 1
        // before anything is played.
        if (run_quiet({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", std::to_string(seconds),
                       "pinknoise", "vol", "0.25"}) != 0) {
            std::fprintf(stderr, "sox could not make the album\n");
            return 1;
        }
        tracks.push_back(path);
    }
    const AlbumPass same = play_album(tracks, "Bench DAC");
    const AlbumPass resampled = play_album(tracks, "Bench DAC 48");

    // ffmpeg reading the same album into the same device.
    const auto list = config.path("album.txt");
    {
        std::ofstream out(list);
        for (const auto& t : tracks) out << "file '" << t << "'\n";
    }
    // Read after the sox runs, so their processor time is not charged to ffmpeg.
    const double children_before = rusage_seconds(RUSAGE_CHILDREN);
    const auto ffmpeg_began = Clock::now();
    // `-safe 0` makes the concat reader accept paths it would otherwise refuse, such as absolute
    // ones.
    const int rc = run_quiet({"ffmpeg", "-nostdin", "-v", "error", "-f", "concat", "-safe", "0", "-i", list.string(),
                              "-f", "alsa", "dac"});
    const double ffmpeg_wall = std::chrono::duration<double>(Clock::now() - ffmpeg_began).count();
    const double ffmpeg = rusage_seconds(RUSAGE_CHILDREN) - children_before;
    // Only a notice: the comparison is still printed, against whatever ffmpeg used before it
    // failed.
    if (rc != 0) std::fprintf(stderr, "ffmpeg -f alsa failed (%d)\n", rc);
    const double ffmpeg_share = 100 * ffmpeg / ffmpeg_wall;

    std::printf("album of 3 × %d s at 44.1 kHz: played in %.2f s (%.2f s resampled), ffmpeg in %.2f s\n", seconds,
                same.wall, resampled.wall, ffmpeg_wall);
    std::printf("(the decoders and preloads end with their tracks: the engine's figure is the process less the play"
                " thread; the bench's main thread is left out)\n");
    for (const auto* pass : {&same, &resampled}) {
        const std::string at = pass == &same ? "44.1 kHz device: " : "48 kHz device: ";
        if (!pass->ended) std::printf("%sthe album did not end in time\n", at.c_str());
        print_figure(at + "player process, %", 100 * pass->process / pass->wall, "ffmpeg -f alsa", ffmpeg_share, "%");
        // Everything but the play thread. With 0.10 s for the process and 0.04 s for the play
        // thread over 24 s, the share is 0.25 %.
        print_figure(at + "engine (decode + output), %", 100 * (pass->process - pass->play) / pass->wall,
                     "ffmpeg -f alsa", ffmpeg_share, "%");
        print_figure(at + "output thread, %", 100 * pass->output / pass->wall, "ffmpeg -f alsa", ffmpeg_share, "%");
        print_figure(at + "play thread, %", 100 * pass->play / pass->wall, "ffmpeg -f alsa", ffmpeg_share, "%");
        verdict(at + "player process, %", 100 * pass->process / pass->wall, 1, "%");
    }
    return 0;
}

struct LossEvents final : tavrelo::EventSink {
    std::atomic<bool> lost{false};
    void emit(std::string_view event, const boost::json::value&) override {
        if (event == "audio-output-lost") lost.store(true);
    }
};

// Times how the exclusive engine gives up on a device that fails. "Failing DAC" takes its errors
// from the test PCM. "Full disk" writes its capture to /dev/full, where every write reports a full
// disk, over ALSA's null device, which has no clock to pace it.
int bench_failing() {
    BenchConfig config(
        "pcm.eio_clk { type tavrelo_test rates [ 44100 ] formats [ \"S16_LE\" ] channels [ 2 ] eio_after 0 }\n"
        "pcm.eio { type file slave.pcm \"eio_clk\" file \"/dev/null\" format \"raw\" "
        "hint { show on description \"Failing DAC\" } }\n"
        "tavrelo.exclusive_pcms.a { pcm \"eio\" name \"Failing DAC\" }\n"
        "pcm.full { type file slave.pcm \"null\" file \"/dev/full\" format \"raw\" "
        "hint { show on description \"Full disk\" } }\n"
        "tavrelo.exclusive_pcms.b { pcm \"full\" name \"Full disk\" }\n");
    const auto track = config.path("long.flac").string();
    if (run_quiet({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth", "30", "pinknoise", "vol",
                   "0.25"}) != 0) {
        std::fprintf(stderr, "sox could not make the track\n");
        return 1;
    }
    for (const char* device : {"Failing DAC", "Full disk"}) {
        auto events = std::make_shared<LossEvents>();
        tavrelo::AppHandle app(events, nullptr);
        tavrelo::set_app_handle(&app);
        ap::Player player({}, std::make_shared<ap::PlayerFlags>());
        ap::CurrentPlayer current(player);
        // Set before play, so that the track goes to the exclusive engine, whose render thread is
        // the one measured.
        ap::set_playback_preferences({.exclusive_output = true});
        {
            std::lock_guard lock(player.local.player->device_name.mutex);
            player.local.player->device_name.name = device;
        }
        // The render thread ends with the loss: its figure is the last one seen.
        ThreadTimes threads;
        const auto began = Clock::now();
        ap::play(&app, track);
        // The track lasts 30 s and the wait at most 20, so the track cannot run out first and be
        // taken for a loss.
        while (!events->lost.load() && Clock::now() - began < 20s) {
            // Much shorter than in play_album, because the last sample before the thread ends is
            // the one that counts and the loss may come quickly.
            std::this_thread::sleep_for(20ms);
            threads.sample();
        }
        const double wall = std::chrono::duration<double>(Clock::now() - began).count();
        // This prefix is exactly 15 bytes, the whole of what the kernel keeps, so whatever follows
        // it in the full name cannot be seen here.
        const double cpu = threads.named({"tavrelo-wasapi-"});
        {
            // The slot's mutex is held only around stop_player. The engine is stopped after that,
            // so the next device starts with a new one, and the app handle is cleared last, before
            // `app` goes out of scope with this round.
            std::lock_guard lock(ap::player_slot().mutex);
            ap::stop_player(*player.local.player);
        }
        ap::stop_exclusive_engine();
        tavrelo::set_app_handle(nullptr);
        std::printf("%s: %s after %.0f ms\n", device, events->lost.load() ? "audio-output-lost" : "NOT LOST", wall * 1000);
        verdict(std::string(device) + ", render thread until the loss, % of a core", 100 * cpu / wall, 5, "%");
    }
    return 0;
}

}  // namespace

// Returns 0 when a mode ran, 1 when it could not get its result or its test files, and 2 with the
// usage line for an unknown mode or `caps` without an ID.
int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "devices") return bench_devices();
    if (mode == "caps" && argc > 2) return bench_caps(argv[2]);
    if (mode == "output") return bench_output(argc > 2 ? std::atoi(argv[2]) : 10);
    if (mode == "reuse") return bench_reuse();
    if (mode == "return") return bench_return();
    if (mode == "dop") return bench_dop();
    // atoi gives 0 for text that is not a number; the max lifts that to one second, so sox is not
    // asked for an empty track.
    if (mode == "album") return bench_album(argc > 2 ? std::max(1, std::atoi(argv[2])) : 8);
    if (mode == "failing") return bench_failing();
    std::fprintf(stderr,
                 "usage: audio_output_bench devices | caps ID | output [SECONDS] | reuse | return | dop | album [SECONDS] | failing\n");
    return 2;
}
