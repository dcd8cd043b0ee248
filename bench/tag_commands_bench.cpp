// The tag editor's reads, batches and pictures against reference tools, each
// measured in this run:
//  1. the workshop read of 1,000 files of bench/make_music_tree with 600 KB
//     covers: ≤ one mutagen process reading the tags and first pictures
//     plus `vipsthumbnail -s 96` over those pictures, ≤ 1.5× mutagen plus
//     PIL shrinking them in one process; peak resident set ≤ 300 MB;
//  2. a 1,000-file `write_tags_batch` job, journal and events included:
//     ≤ 3× the same edit written by the injector file after file, ≤ 1.5×
//     mutagen making it with one fsync per file in one process (run before
//     and after the job, the mean), exactly
//     1,000 progress events;
//  3. `prepare_image` of a 6000×4000 JPEG: ≤ 1.2× `vips resize` (Lanczos3,
//     to 1200 px, Q 88); peak resident set ≤ 250 MB;
//  4. `metadata_match_album` scoring of 100 local tracks against 100:
//     under 5 ms.
// The reads and the picture run in a child process of their own, so that
// their peak memory is theirs alone.
//
//   tag_commands_bench [FILES [PART [catalogue|grow]...]]
//       (default 1000 files, every part; PART: reads, batch, picture or
//       matching; "catalogue": the batch's files join a catalogue of 50,000
//       tracks made by bench/gen_catalogue.py, in a library of their own;
//       "grow": the album gets 9,000 more letters (FFmpeg leaves 8 KiB of
//       padding in a FLAC file), so that every file's
//       tag outgrows its room and every file is rewritten)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/command.hpp"
#include "commands/tags/tag_batch_command.hpp"
#include "commands/tags/tag_command.hpp"
#include "commands/typed_args.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "core/audio_metadata/injector/picture_rule.hpp"
#include "core/metadata/matching.hpp"
#include "core/tag_editor/tag_reads.hpp"
#include "entity/online.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "state.hpp"
#include "source_tree.hpp"

namespace fs = std::filesystem;
namespace inj = tavrelo::core::audio_metadata::injector;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// Crosses the pipe from child to parent as raw bytes, so it must stay a plain struct without
// pointers or strings. The defaults double as the failure answer: a child that dies before writing
// leaves ok false.
struct Measure {
    double seconds = 0;
    long peak_kb = 0;  // the child's whole peak resident set
    bool ok = false;
};

// Runs `work` in a child; its time and peak resident set.
template <class Work>
Measure in_child(Work work) {
    // The pipe has to exist before the fork so that both processes hold its ends. If it can't be
    // made, the caller gets a default Measure, with ok false.
    int fds[2];
    if (::pipe(fds) != 0) return {};
    // The child works on a copy of the parent's memory, so `work` may capture locals by reference,
    // but nothing it changes there reaches the parent. Its results come back through the Measure
    // alone.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const auto start = Clock::now();
        bool ok = true;
        try {
            // An exception must not leave this block: it would unwind into the child's own copy of
            // main. It is turned into ok = false, and the time and memory are still reported.
            ok = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ok = false;
        }
        Measure m;
        // Taken inside the child, so neither the fork nor the trip through the pipe counts.
        m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        // Linux gives ru_maxrss in KiB, which is why the callers divide by 1024 before they
        // compare it with a limit in MB.
        m.peak_kb = usage.ru_maxrss;
        m.ok = ok;
        (void)!::write(fds[1], &m, sizeof m);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own writing end by now. If the child ends without writing, the
    // read therefore meets end of file instead of blocking, and the defaults stand.
    Measure m;
    (void)!::read(fds[0], &m, sizeof m);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return m;
}

// Used for preparation steps as well as for references. The time includes starting the shell, and
// a failing command is reported on stderr but still yields a time, so a caller that must know the
// outcome calls std::system itself.
double timed_shell(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bytes this process has had written to storage (/proc/self/io).
long long self_write_bytes() {
    // The file holds one "name: value" pair per line, so reading a word and a number at a time
    // walks it, and the key keeps its colon. Without the file or the key the answer is 0. The
    // count is cumulative, so a caller subtracts two readings.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:") return value;
    return 0;
}

// Also serves absolute limits: the limit is then passed as the reference, with 1.0 as the allowed
// ratio. A peak of 150 MB against 300 prints ratio 0.50 and is met. The guard avoids dividing by a
// reference of zero and gives ratio 0 instead.
bool report(const char* figure, double ours, double reference, double limit, const char* unit) {
    const double ratio = reference > 0 ? ours / reference : 0;
    const bool met = ratio <= limit;
    std::printf("%-46s %10.3f %s  reference %10.3f %s  ratio %.2f (target ≤ %.2f) %s\n", figure, ours, unit,
                reference, unit, ratio, limit, met ? "met" : "MISSED");
    // Shows each figure at once even when stdout is a pipe or a file, and keeps it ahead of what
    // later shell commands print.
    std::fflush(stdout);
    return met;
}

// Quotes a path for the shell, so that spaces and special characters are taken literally. The path
// itself must not contain a single quote.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Folder covers are left out because they are pictures, not tracks. Directory iteration has no
// fixed order, so the sort makes the list the same from run to run.
std::vector<std::string> audio_files_under(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename() != "cover.jpg") out.push_back(entry.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Counts the batch's events; remembers when "batch-done" came.
class CountingSink : public tavrelo::EventSink {
public:
    void emit(std::string_view event, const json::value& payload) override {
        // Keeps the counters consistent if events arrive from more than one thread.
        const std::lock_guard lock(mutex);
        if (event == "batch-progress") {
            ++progress;
            // The counter is raised first, so the third event must say done = 3. One skipped,
            // repeated or swapped event makes the flag false for good.
            in_order = in_order && payload.at("done").to_number<std::size_t>() == progress;
        }
        if (event == "batch-done") {
            // The time is written before the flag is set. main polls the flag without the mutex,
            // and seeing it true guarantees that it also sees this time and the counts before it.
            done_at = Clock::now();
            done.store(true);
        }
    }
    std::mutex mutex;
    std::size_t progress = 0;
    bool in_order = true;
    Clock::time_point done_at;
    std::atomic<bool> done{false};
};

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const fs::path dir = fs::temp_directory_path() / ("tag_commands_bench." + std::to_string(::getpid()));
    const fs::path sources = tavrelo::bench::source_tree();
    // The command-line invoker is looked for beside this program's own binary, whatever the
    // working directory.
    const fs::path invoke = fs::canonical("/proc/self/exe").parent_path() / "tavrelo_invoke";
    fs::create_directories(dir);
    bool all_met = true;
    const std::string only = argc > 2 ? argv[2] : "";
    bool in_catalogue = false, grow = false;
    // Options start at the third argument, so they need a PART before them. Their order is free,
    // and unknown words are ignored.
    for (int i = 3; i < argc; ++i) {
        in_catalogue = in_catalogue || std::string_view(argv[i]) == "catalogue";
        grow = grow || std::string_view(argv[i]) == "grow";
    }
    constexpr std::size_t kGrowth = 9000;
    // The injector and the job both write this string; the Python reference is given kGrowth
    // through --grow instead. All three must grow by the same amount for the times to compare.
    const std::string album = grow ? "Album du banc " + std::string(kGrowth, 'x') : "Album du banc";
    const auto wanted = [&](std::string_view part) { return only.empty() || only == part; };

    // 1. The workshop read.
    if (wanted("reads")) {
        const auto cover = dir / "cover600.jpg";
        // Random noise compresses badly, which keeps the JPEG large for its dimensions.
        timed_shell("ffmpeg -v error -y -f lavfi -i 'nullsrc=s=1040x1040,geq=random(1)*255:128:128' -frames:v 1 -q:v 5 " +
                    q(cover));
        std::printf("cover: %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(cover)));
        const auto tree = dir / "tree";
        timed_shell("/usr/bin/python3 " + q(sources / "bench" / "make_music_tree") + " " + q(tree) + " " +
                    std::to_string(count) + " 1 " + q(cover) + " >/dev/null");
        const auto files = audio_files_under(tree);
        timed_shell("find " + q(tree) + " -type f -exec cat {} + >/dev/null");  // warm cache for both sides
        // The serialisation to JSON is part of the measured work, because the answer is built
        // inside the lambda. Success requires one entry per listed file.
        const Measure workshop = in_child([&] {
            auto entries = tavrelo::core::tag_editor::read_workshop_tracks(files);
            const std::string answer = json::serialize(tavrelo::entity::record::to_json(entries));
            std::size_t previews = 0;
            for (const auto& e : entries) previews += e.cover ? 1 : 0;
            // Written to stderr, which is unbuffered: the child leaves through _exit, which would
            // drop text still waiting in stdout's buffer.
            std::fprintf(stderr, "workshop: %zu entries, %zu previews, %zu bytes of answer\n", entries.size(), previews,
                         answer.size());
            return entries.size() == files.size();
        });
        const auto thumbs = dir / "thumbs";
        fs::create_directories(thumbs);
        // Saves the first embedded picture of each file as it is, without decoding it, and falls
        // back on the folder's cover.jpg. A file with neither, or one mutagen can't read, gives no
        // output.
        const std::string reader = R"(
import os, sys, mutagen
out = sys.argv[1]
for n, path in enumerate(sys.argv[2:]):
    try:
        f = mutagen.File(path)
    except Exception:
        continue
    if f is None:
        continue
    data = None
    pics = getattr(f, "pictures", None)
    if pics:
        data = pics[0].data
    elif f.tags is not None:
        if hasattr(f.tags, "getall"):
            apic = f.tags.getall("APIC")
            data = apic[0].data if apic else None
        elif "covr" in f.tags:
            data = bytes(f.tags["covr"][0])
        elif "metadata_block_picture" in f.tags:
            import base64
            from mutagen.flac import Picture
            data = Picture(base64.b64decode(f.tags["metadata_block_picture"][0])).data
    if data is None:
        folder = os.path.join(os.path.dirname(path), "cover.jpg")
        if os.path.exists(folder):
            with open(folder, "rb") as c:
                data = c.read()
    if data is not None:
        with open(os.path.join(out, "%06d.jpg" % n), "wb") as o:
            o.write(data)
)";
        {
            std::ofstream(dir / "reader.py") << reader;
            // The enclosing block closes the list, and so flushes it, before xargs reads it.
            std::ofstream list(dir / "files.txt");
            for (const auto& f : files) list << f << '\n';
        }
        const double mutagen = timed_shell("xargs -d '\\n' -a " + q(dir / "files.txt") + " /usr/bin/python3 " +
                                           q(dir / "reader.py") + " " + q(thumbs));
        std::size_t pictures = 0;
        // Counted before vipsthumbnail runs, since it puts its t_ files in the same folder and
        // they would be counted too.
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(thumbs)) ++pictures;
        const double vipsthumbnail =
            timed_shell("cd " + q(thumbs) + " && vipsthumbnail -s 96 -o 't_%s.jpg[Q=88]' *.jpg");
        std::printf("workshop: %zu files; reference: %zu pictures (mutagen %.3f s + vipsthumbnail %.3f s)\n", files.size(),
                    pictures, mutagen, vipsthumbnail);
        all_met &= workshop.ok;
        all_met &= report("workshop read of the tree, time", workshop.seconds, mutagen + vipsthumbnail, 1.0, "s");
        // The same pictures shrunk by PIL in one process, as a Python
        // program would: mutagen + PIL is the listener's reference.
        std::ofstream(dir / "shrink.py") << R"(
import os, sys
from PIL import Image
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    if not name.endswith(".jpg") or name.startswith("t_"):
        continue
    with Image.open(os.path.join(folder, name)) as im:
        im.thumbnail((96, 96), Image.LANCZOS)
        im.convert("RGB").save(os.path.join(folder, "p_" + name), quality=88)
)";
        const auto pil_start = Clock::now();
        // Called directly because the exit status matters here: a failed PIL run may not pass for
        // a fast reference, so it counts as a missed target.
        const bool pil_ok = std::system(("/usr/bin/python3 " + q(dir / "shrink.py") + " " + q(thumbs)).c_str()) == 0;
        const double pil = std::chrono::duration<double>(Clock::now() - pil_start).count();
        if (pil_ok) {
            std::printf("workshop: PIL shrank the %zu pictures in %.3f s\n", pictures, pil);
            all_met &= report("workshop read vs mutagen + PIL, time", workshop.seconds, mutagen + pil, 1.5, "s");
        } else {
            std::printf("workshop read vs mutagen + PIL: not measured (PIL failed)  MISSED\n");
            all_met = false;
        }
        all_met &= report("workshop read, peak resident set", workshop.peak_kb / 1024.0, 300, 1.0, "MB");
    }

    // 2. A batch job against the injector alone.
    if (wanted("batch")) {
        // The injector runs once before and once after the job, on copies of
        // their own: on a disk the writes' flushes make a single run vary
        // several-fold, so the job is held against the mean of the two.
        const auto batch = dir / "batch";
        // Three folders get identical copies, one for the job and one for each injector run. A
        // second run over files already edited would not measure the same work.
        const auto raw = dir / "raw";
        const auto raw_after = dir / "raw_after";
        fs::create_directories(batch);
        fs::create_directories(raw);
        fs::create_directories(raw_after);
        timed_shell("ffmpeg -v error -y -f lavfi -i sine=duration=0.3 " + q(dir / "clip.flac") +
                    " && ffmpeg -v error -y -f lavfi -i sine=duration=0.3 -c:a libmp3lame -id3v2_version 3 " +
                    q(dir / "clip.mp3"));
        std::vector<std::string> batch_files, raw_files;
        for (int i = 0; i < count; ++i) {
            // Even numbers are FLAC and odd ones MP3, so 1,000 files are 500 of each. mutagen_run
            // repeats this rule and has to stay in step with it.
            const std::string ext = i % 2 ? "mp3" : "flac";
            const std::string name = std::to_string(i) + "." + ext;
            fs::copy_file(dir / ("clip." + ext), batch / name);
            fs::copy_file(dir / ("clip." + ext), raw / name);
            fs::copy_file(dir / ("clip." + ext), raw_after / name);
            batch_files.push_back((batch / name).string());
            raw_files.push_back((raw / name).string());
        }
        tavrelo::entity::TagEditPayload payload;
        payload.album = album;
        payload.genre = "Jazz";
        // Prepared once and outside the timing, so the injector's figure covers the writes to the
        // files alone.
        const auto edit = inj::prepare_tag_edit(payload);
        // Only the file names are taken from raw_files and joined to `folder`, so one list serves
        // both raw and raw_after. The sync first flushes the fresh copies, whose pending writes
        // would otherwise weigh on the timed ones.
        const auto inject_all = [&](const fs::path& folder) {
            timed_shell("sync");
            const auto raw_start = Clock::now();
            for (const auto& f : raw_files) inj::inject_tags((folder / fs::path(f).filename()).string(), edit);
            return std::chrono::duration<double>(Clock::now() - raw_start).count();
        };
        // The listener's reference: mutagen making the same edit on copies
        // of the same files, one fsync per file, in one Python process; once
        // before the job and once after, as the injector.
        const auto mutagen_run = [&](const std::string& name) -> std::optional<double> {
            const auto folder = dir / name;
            fs::create_directories(folder);
            {
                // The list goes out of scope before the script starts, which closes it and makes
                // its lines readable. The copying, too, stays outside the timing.
                std::ofstream list(dir / (name + ".txt"));
                for (int i = 0; i < count; ++i) {
                    const std::string file = std::to_string(i) + "." + (i % 2 ? "mp3" : "flac");
                    fs::copy_file(dir / ("clip." + std::string(i % 2 ? "mp3" : "flac")), folder / file);
                    list << (folder / file).string() << '\n';
                }
            }
            timed_shell("sync");
            const auto mutagen_start = Clock::now();
            const bool ok = std::system(("/usr/bin/python3 " + q(tavrelo::bench::source_tree() / "bench" / "tag_write_mutagen.py") +
                                         (grow ? " --grow " + std::to_string(kGrowth) : std::string()) + " --list " +
                                         q(dir / (name + ".txt"))).c_str()) == 0;
            if (!ok) return std::nullopt;
            return std::chrono::duration<double>(Clock::now() - mutagen_start).count();
        };
        const double injector_before = inject_all(raw);
        const auto mutagen_before = mutagen_run("mutagen_before");
        const fs::path home = dir / "home";
        const std::string env = "XDG_DATA_HOME=" + q(home) + " DISPLAY= ";
        const fs::path db = home / "io.tavrelo.desktop-player" / "tavrelo.db";
        // The command's answer is thrown away. It is run so that the program creates its database
        // in the scratch home: the INSERT below needs the library table, and nothing else here
        // makes it.
        timed_shell(env + q(invoke) + " take_launch_commands '{}' >/dev/null");
        if (in_catalogue) {
            const double made = timed_shell("/usr/bin/python3 " + q(sources / "bench" / "gen_catalogue.py") + " " + q(db) +
                                            " >/dev/null");
            std::printf("batch: inside a catalogue of 50,000 tracks (made in %.1f s)\n", made);
        }
        // The id 7 must match the libraryId given to add_files below.
        timed_shell("sqlite3 " + q(db) + " \"INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'B')\"");
        {
            json::array list;
            for (const auto& f : batch_files) list.emplace_back(f);
            // The arguments go through a file that the shell reads back inside double quotes, so
            // the JSON's own quotes need no escaping.
            std::ofstream(dir / "add.json") << json::serialize(json::object{{"libraryId", 7}, {"files", list}});
        }
        timed_shell(env + q(invoke) + " add_files \"$(cat " + q(dir / "add.json") + ")\" >/dev/null");
        timed_shell("sync");

        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        tavrelo::helper::task::Runtime runtime{2, 4};
        // The pointer refers to a local of this block, so it is reset to null before the block
        // ends.
        tavrelo::helper::task::set_current_runtime(&runtime);
        auto sink = std::make_shared<CountingSink>();
        tavrelo::AppHandle app(sink, &runtime);
        tavrelo::state::AppState state;
        tavrelo::helper::database::PoolOptions options;
        options.path = db.string();
        state.db = tavrelo::helper::database::Pool::open(options);
        state.batch_cancel_flags = std::make_shared<tavrelo::state::BatchCancelFlags>();

        json::array paths;
        for (const auto& f : batch_files) paths.emplace_back(f);
        // The edit must equal the payload given to the injector above, or the ratio would compare
        // different work. The paths follow batch_files.
        const json::value args = json::object{{"paths", paths}, {"edit", {{"album", album}, {"genre", "Jazz"}}}};
        const tavrelo::commands::CommandArgs reader_args("write_tags_batch", args, false);
        tavrelo::commands::CommandContext ctx{reader_args, &state, &app};
        struct rusage cpu_before {};
        ::getrusage(RUSAGE_SELF, &cpu_before);
        const long long wrote_before = self_write_bytes();
        const auto start = Clock::now();
        // The command answers before the job is over, hence two figures: `answered` stops here,
        // while the job runs on until "batch-done".
        runtime.block_on(tavrelo::commands::tags::write_tags_batch(
            ctx, tavrelo::commands::read_args<tavrelo::commands::tags::BatchEditArgs>(ctx.args)));
        const double answered = std::chrono::duration<double>(Clock::now() - start).count();
        while (!sink->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Uses the moment the sink recorded, so the 2 ms polling above adds nothing to the figure.
        const double job = std::chrono::duration<double>(sink->done_at - start).count();
        struct rusage cpu_after {};
        ::getrusage(RUSAGE_SELF, &cpu_after);
        const auto cpu = [](const struct rusage& r) {
            return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6;
        };
        std::printf("batch: job processor time %.3f s, bytes written by the process %.1f MB\n",
                    cpu(cpu_after) - cpu(cpu_before), (self_write_bytes() - wrote_before) / 1e6);
        // The undo of the whole batch, as the history dialog runs it.
        {
            // The database is new and has seen one job, so the journal's single row is that batch.
            // The undo runs after the job's figures are taken and needs the runtime and the pool,
            // so it comes before both are closed.
            const auto listed = state.db->fetch_one("SELECT id FROM batch_journal");
            const auto undo_start = Clock::now();
            const auto undone = runtime.block_on(tavrelo::commands::tags::undo_tag_batch(state.db, listed.get_text("id")));
            std::printf("batch: its undo %.3f s (%llu files put back, %zu failed; the job's figure, no target)\n",
                        std::chrono::duration<double>(Clock::now() - undo_start).count(),
                        static_cast<unsigned long long>(undone.succeeded), undone.failed.size());
        }
        // The runtime is shut down first, then its global pointer is cleared, and the pool is
        // closed last, after the runtime that ran work on it.
        runtime.shutdown();
        tavrelo::helper::task::set_current_runtime(nullptr);
        state.db->close();

        const double injector_after = inject_all(raw_after);
        // With 2.0 s before and 4.0 s after, the reference is 3.0 s and the job may take 9.0 s.
        const double injector = (injector_before + injector_after) / 2;
        std::printf("batch: injector alone %.3f s before the job, %.3f s after; the command answered after %.3f s "
                    "(preparation and journal)\n",
                    injector_before, injector_after, answered);
        std::printf("batch: %zu progress events (%s), in list order: %s\n", sink->progress,
                    sink->progress == batch_files.size() ? "exact" : "WRONG", sink->in_order ? "yes" : "NO");
        all_met &= sink->progress == batch_files.size() && sink->in_order;
        all_met &= report("1,000-file batch job, time", job, injector, 3.0, "s");

        const auto mutagen_after = mutagen_run("mutagen_after");
        const bool mutagen_ok = mutagen_before && mutagen_after;
        // The 0 is a filler: without both runs the comparison below is skipped and counted as
        // missed.
        const double mutagen = mutagen_ok ? (*mutagen_before + *mutagen_after) / 2 : 0;
        if (mutagen_ok)
            std::printf("batch: mutagen %.3f s before the job, %.3f s after\n", *mutagen_before, *mutagen_after);
        if (mutagen_ok)
            all_met &= report("1,000-file write_tags_batch vs mutagen, time", job, mutagen, 1.5, "s");
        else {
            std::printf("1,000-file write_tags_batch vs mutagen: not measured (mutagen failed)  MISSED\n");
            all_met = false;
        }
    }

    // 3. One large picture.
    if (wanted("picture")) {
        const auto big = dir / "big.jpg";
        timed_shell("ffmpeg -v error -y -f lavfi -i 'nullsrc=s=6000x4000,geq=random(1)*255:128:128' -frames:v 1 -q:v 3 " +
                    q(big));
        std::printf("picture: %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(big)));
        // The factor 0.2 turns 6000×4000 into 1200×800, the size the child checks for below. The
        // shell joins the quoted path and '[Q=88]' into one argument, which vips reads as a file
        // name with its save option.
        const double vips = timed_shell("vips resize " + q(big) + " " + q(dir / "ref.jpg") +
                                        "'[Q=88]' 0.2 --kernel lanczos3");
        // Reading the file is inside the measured work, as the reference also loads its picture
        // from disk.
        const Measure ours = in_child([&] {
            std::ifstream in(big, std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto prepared = inj::prepare_image_bytes(bytes);
            return prepared.width == 1200 && prepared.height == 800;
        });
        all_met &= ours.ok;
        all_met &= report("prepare_image of 6000×4000, time", ours.seconds, vips, 1.2, "s");
        all_met &= report("prepare_image, peak resident set", ours.peak_kb / 1024.0, 250, 1.0, "MB");
    }

    // 4. Album matching.
    if (wanted("matching")) {
        std::vector<tavrelo::entity::LocalTrackPayload> local;
        std::vector<tavrelo::entity::ReleaseTrack> release;
        // The release lists the same tracks backwards, so each local track has one counterpart.
        // Local 0 (track 1, 180 s) belongs to release entry 99: position 100 - 99 = 1, title
        // number 99 - 99 = 0, duration 279 - 99 = 180 s. The titles differ in wording and
        // punctuation, so comparing them for equality would not pair them.
        for (int i = 0; i < 100; ++i) {
            tavrelo::entity::LocalTrackPayload l;
            l.index = static_cast<std::uint64_t>(i);
            l.title = "Chanson numéro " + std::to_string(i) + " (version longue de l'album)";
            l.track_number = static_cast<std::uint16_t>(i + 1);
            l.duration = static_cast<std::uint32_t>(180 + i);
            local.push_back(std::move(l));
            tavrelo::entity::ReleaseTrack r;
            r.key = static_cast<std::uint16_t>(i);
            r.position = static_cast<std::uint16_t>(100 - i);
            r.disc = 1;
            r.title = "Chanson n° " + std::to_string(99 - i) + " – version longue de l’album";
            r.duration = static_cast<std::uint32_t>(279 - i);
            r.id = "r" + std::to_string(i);
            release.push_back(std::move(r));
        }
        // Starts far above any real time, so the first run replaces it. The minimum of 20 runs is
        // the one least disturbed by other load.
        double best = 1e300;
        std::size_t paired = 0;
        for (int run = 0; run < 20; ++run) {
            const auto start = Clock::now();
            const auto matches = tavrelo::core::metadata::match_album_tracks(local, release);
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            paired = matches.size();
        }
        std::printf("matching: %zu local tracks answered\n", paired);
        // The 5 ms is an absolute limit passed as the reference: a best run of 3 ms prints ratio
        // 0.60.
        all_met &= report("metadata_match_album 100 × 100, best of 20", best, 5.0, 1.0, "ms");
    }

    fs::remove_all(dir);
    std::printf("%s\n", all_met ? "all targets met" : "some targets MISSED");
    // One missed target makes the exit status 1, so a script can tell the outcome without reading
    // the text.
    return all_met ? 0 : 1;
}
