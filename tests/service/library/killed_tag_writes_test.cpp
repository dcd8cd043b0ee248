// Tag writes killed at 200 moments drawn from a fixed seed: before any one of
// the writer's calls that change the disk, or once a copy holds a given
// number of bytes (the file size limit's signal kills the process there).
// Every file is afterwards byte for byte its old or its new self, which
// flac, ffmpeg and mutagen read back whole; the next scan of the folder
// removes every copy a killed write left and imports every file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <random>
#include <set>
#include <utility>

#include "app/app_handle.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "platform/files/file_replace.hpp"
#include "service/library/catalogue_support.hpp"
#include "service/library/folder_import.hpp"
#include "state.hpp"
#include "support/dsd_files.hpp"
#include "support/event_lines.hpp"
#include "support/pictures.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test::killed_tag_writes {
namespace {

namespace fs = std::filesystem;
namespace inj = core::audio_metadata::injector;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRuns = 200;
// The comments before, after an in-place edit (the same length: the edit
// spans several pages of the file) and after one too long for any padding.
const std::string kOldComment(6'000, 'a');
const std::string kSameLengthComment(6'000, 'b');
const std::string kLongComment(20'000, 'c');

// The dry run's record of the writer's steps, and the child's countdown.
std::vector<std::string> g_steps_seen;
int g_steps_left = 0;
void record_step(std::string_view step) { g_steps_seen.emplace_back(step); }
void kill_at_step(std::string_view) {
    if (--g_steps_left == 0) ::raise(SIGKILL);
}

inj::PreparedTagEdit titled(const std::string& title, const std::optional<std::string>& comment = std::nullopt) {
    entity::TagEditPayload p;
    p.title = title;
    p.comment = comment;
    return inj::prepare_tag_edit(p);
}

// One kind of file and edit: the file before, the file the edit makes, and
// the steps it takes.
struct WriteCase {
    std::string extension;
    bool rewrite = false;
    fs::path before;
    Bytes old_bytes, new_bytes;
    std::size_t steps = 0;
    std::string decoded;  // ffmpeg's MD5 of the decoded audio
    inj::PreparedTagEdit edit;
};

class KilledTagWrites : public ::testing::Test {
protected:
    // A file of each container already written once by this program (so
    // it carries the padding an in-place edit fits in), and the edits.
    void SetUp() override {
        fs::create_directories(seeds);
        fs::create_directories(runs);
        const auto dsd = sigma_delta_tone({2822400, 2, 0.2, 1000.0, 0.5});
        write_bytes(seeds / "base.dsf", dsf_bytes(dsd, 2822400));
        write_bytes(seeds / "base.dff", dff_bytes(dsd, 2822400));
        ASSERT_TRUE(make_audio(seeds / "base.flac"));
        ASSERT_TRUE(make_audio(seeds / "base.mp3", {"-c:a", "libmp3lame"}));
        ASSERT_TRUE(make_audio(seeds / "base.m4a", {"-c:a", "aac"}));
        for (const char* extension : {"flac", "mp3", "m4a", "dsf", "dff"}) {
            const fs::path base = seeds / (std::string("base.") + extension);
            inj::inject_tags(base.string(), titled("Ancien", kOldComment));
            for (const bool rewrite : {false, true}) {
                WriteCase c;
                c.extension = extension;
                c.rewrite = rewrite;
                c.before = base;
                c.old_bytes = file_bytes(base);
                c.edit = titled("Nouveau", rewrite ? kLongComment : kSameLengthComment);
                c.decoded = decoded_md5(base);
                ASSERT_FALSE(c.decoded.empty()) << base;
                const fs::path dry = seeds / ((rewrite ? "rewritten." : "in-place.") + c.extension);
                fs::copy_file(base, dry);
                g_steps_seen.clear();
                platform::files::set_disk_step_hook(record_step);
                inj::inject_tags(dry.string(), c.edit);
                platform::files::set_disk_step_hook(nullptr);
                c.steps = g_steps_seen.size();
                c.new_bytes = file_bytes(dry);
                // Each case takes the path it stands for.
                const bool copied = std::find(g_steps_seen.begin(), g_steps_seen.end(), "create") != g_steps_seen.end();
                EXPECT_EQ(copied, rewrite) << dry;
                ASSERT_NE(c.new_bytes, c.old_bytes) << dry;
                cases.push_back(std::move(c));
            }
        }
    }

    // Writes `c` into `file` in a child killed before its `at`-th step, or
    // (by_bytes) once a file it writes would pass `at` bytes. Whether the
    // child died of its signal.
    bool killed_write(const WriteCase& c, const fs::path& file, bool by_bytes, std::uint64_t at) {
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            if (by_bytes) {
                const rlimit no_core{0, 0};
                ::setrlimit(RLIMIT_CORE, &no_core);
                ::signal(SIGXFSZ, SIG_DFL);
                const rlimit limit{at, at};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            } else {
                g_steps_left = static_cast<int>(at);
                platform::files::set_disk_step_hook(kill_at_step);
            }
            try {
                inj::inject_tags(file.string(), c.edit);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << file << " status " << status;
        return WIFSIGNALED(status);
    }

    TempDir dir;
    const fs::path seeds = dir / "seeds";
    const fs::path runs = dir / "music";
    std::vector<WriteCase> cases;
};

TEST_F(KilledTagWrites, EveryFileIsItsOldOrNewSelfAndTheNextScanLeavesNoCopy) {
    std::mt19937_64 draw(79);
    struct Run {
        fs::path file;
        const WriteCase* write;
        bool now_new;
        bool whole;  // byte for byte its old or its new self
    };
    std::vector<Run> done;
    int killed = 0, old_ones = 0, new_ones = 0;
    for (int i = 0; i < kRuns; ++i) {
        const WriteCase& c = cases[static_cast<std::size_t>(i) % cases.size()];
        const fs::path file = runs / (std::to_string(i) + "." + c.extension);
        fs::copy_file(c.before, file);
        const bool by_bytes = c.rewrite && (draw() & 1) != 0;
        const std::uint64_t at = by_bytes ? draw() % c.new_bytes.size() : 1 + draw() % c.steps;
        if (killed_write(c, file, by_bytes, at)) ++killed;
        const Bytes now = file_bytes(file);
        const bool is_old = now == c.old_bytes, is_new = now == c.new_bytes;
        EXPECT_TRUE(is_old || is_new) << file << (by_bytes ? " killed at byte " : " killed before step ") << at;
        old_ones += is_old;
        new_ones += is_new;
        done.push_back({file, &c, is_new, is_old || is_new});
    }
    RecordProperty("killed", killed);
    RecordProperty("old", old_ones);
    RecordProperty("new", new_ones);
    EXPECT_GE(killed, kRuns * 9 / 10);
    EXPECT_GT(old_ones, 0);
    EXPECT_GT(new_ones, 0);

    // The readers of other programs see whole files with the audio as it was.
    std::vector<std::string> flac{"flac", "-t", "-s", "-w"};
    std::vector<std::string> mutagen{"/usr/bin/python3", "-c",
                                     "import sys, json\n"
                                     "from mutagen import File\n"
                                     "out = {}\n"
                                     "for name in sys.argv[1:]:\n"
                                     "    f = File(name)\n"
                                     "    t = f.tags\n"
                                     "    if hasattr(t, 'getall'):\n"
                                     "        title = [str(x) for x in t.getall('TIT2')]\n"
                                     "        comment = [x.text[0] for x in t.getall('COMM')]\n"
                                     "    elif name.endswith('.m4a'):\n"
                                     "        title, comment = t.get('\\xa9nam', []), t.get('\\xa9cmt', [])\n"
                                     "    else:\n"
                                     "        title, comment = t.get('title', []), t.get('comment', [])\n"
                                     "    out[name] = [title, comment, f.info.length > 0.1]\n"
                                     "print(json.dumps(out))\n"};
    // Every file is byte for byte one of its case's two (checked above), so
    // ffmpeg decodes one file of each: the 200 decodes were most of the
    // test's processor time. A file that is neither is decoded too.
    std::set<std::pair<const WriteCase*, bool>> decoded_once;
    for (const auto& run : done) {
        if (run.write->extension == "flac") flac.push_back(run.file.string());
        mutagen.push_back(run.file.string());
        if (run.whole && !decoded_once.insert({run.write, run.now_new}).second) continue;
        const auto decoded = run_process({"ffmpeg", "-v", "error", "-i", run.file.string(), "-map", "0:a", "-f", "md5", "-"});
        EXPECT_EQ(decoded.out, run.write->decoded) << run.file;
        EXPECT_EQ(decoded.err, "") << run.file;
    }
    RecordProperty("decoded", static_cast<int>(decoded_once.size()));
    const auto tested = run_process(flac);
    EXPECT_EQ(tested.exit_code, 0) << tested.err;
    const auto read = run_process(mutagen);
    ASSERT_EQ(read.exit_code, 0) << read.err;
    const auto tags = boost::json::parse(read.out).as_object();
    for (const auto& run : done) {
        const auto& seen = tags.at(run.file.string()).as_array();
        EXPECT_EQ(boost::json::serialize(seen[0]), run.now_new ? R"(["Nouveau"])" : R"(["Ancien"])") << run.file;
        const std::string& comment = !run.now_new ? kOldComment : run.write->rewrite ? kLongComment : kSameLengthComment;
        EXPECT_EQ(boost::json::serialize(seen[1]), "[\"" + comment + "\"]") << run.file;
        EXPECT_EQ(seen[2], boost::json::value(true)) << run.file;
    }

    // The copies killed rewrites left are gone after the next scan, and
    // only the music was imported.
    auto leftovers = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(runs))
            n += entry.path().string().ends_with(platform::files::kTempSuffix);
        return n;
    };
    RecordProperty("leftovers", leftovers());
    EXPECT_GT(leftovers(), 0);
    CatalogueDatabase db;
    ::setenv("XDG_DATA_HOME", (db.dir() / "data").c_str(), 1);
    helper::task::Runtime runtime{2, 4};
    helper::task::set_current_runtime(&runtime);
    state::AppState state;
    state.db = db.pool();
    helper::task::BackgroundTaskFlags flags;
    AppHandle app{std::make_shared<EventLines>(), &runtime};
    const auto tracks = runtime.block_on(service::library::import_directory(app, state, 1, runs.string(), flags));
    EXPECT_EQ(tracks.size(), static_cast<std::size_t>(kRuns));
    EXPECT_EQ(leftovers(), 0);
    EXPECT_EQ(db.cli("SELECT count(*) FROM library_files WHERE filename LIKE '%tavrelo-tmp'"), "0\n");
    helper::task::set_current_runtime(nullptr);
    runtime.shutdown();
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tavrelo::test::killed_tag_writes
