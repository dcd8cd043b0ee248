// The folder import on a generated music tree (bench/make_music_tree), warm
// cache, against reference tools measured in the same run:
//   - listing: list_audio_files against `find ROOT -type f` with the same
//     extension test;
//   - first import: import_directory against the walk plus one `ffprobe` a
//     file on all cores (`xargs -P"$(nproc)"`; above 50,000 files every
//     tenth file, scaled);
//   - unchanged re-import against a `find -printf '%T@'` walk plus the bare
//     unchanged pass: the same reads by the bare SQLite API on the bench's
//     own database (each listed file's row found by its path, its track
//     read by the catalogue's select, batches of 8 in "BEGIN IMMEDIATE",
//     statements prepared once);
//   - one file in a hundred touched (a new modification time; at most
//     2,000), then re-imported (figure only);
//   - one file in a hundred renamed (at most 2,000), then re-imported (figure only);
//   - a rating written every 50 ms during the first import: failures and
//     the 99th percentile of its wait;
//   - peak resident memory against the size of the JSON answer;
//   - at FILES, the peak resident set of a first import through the
//     command driver (tavrelo_invoke add_directory, answer included), target
//     <= 150 MB up to 20,000 files and <= 400 MB above, beside MPD's own
//     peak after its first update.
//
//   import_bench [FILES] [LARGE_FILES] [EVERY]
//
// The trees, databases and MPD's folders are kept in IMPORT_BENCH_DIR
// (default $TMPDIR/tavrelo-import-bench); each tree is checked against the
// generator's list of its files before a run and the run puts back what it
// renamed and touched.
//
// Defaults 50000 200000 1; 0 skips the large run. With IMPORT_BENCH_PROFILE
// set to "first", "unchanged" or "touched" (one file in a hundred touched
// before each run), only that import of the FILES tree is run ("refresh":
// only the search-index refresh after one, a rating written beside it;
// "refresh-new": the same into an emptied index; "rescan": the page's
// rescan of the unchanged tree IMPORT_BENCH_NAMES picks),
// IMPORT_BENCH_RUNS times (default 1), with no reference: for a profiler. The ffprobe reference
// probes every EVERY-th file at FILES (every tenth above 50,000) and is
// scaled: at 50,000 files one ffprobe a file takes minutes on a busy machine.
//
// With IMPORT_BENCH_CORES set ("2,4,all"), only the first import of the
// FILES tree and MPD's first update of it are run, both on the same first
// N processors of the bench's own set (taskset -c, our import in a process
// of its own), alternated round by round (IMPORT_BENCH_ROUNDS, default 2):
// for each count the answer's and the processor time's ratios to MPD's,
// the processor time a file of both and their peaks; after each first
// import the page's rescan of the library (the counts answered) unchanged
// and after one file in a hundred renamed (at most 2,000), against MPD's
// update of the same tree after the same renames, wall and processor
// time (target <= 1 × MPD's update on 4 cores); then the peak of a
// first import through tavrelo_invoke with either answer (every track, or
// `countsOnly`). IMPORT_BENCH_NAMES=accents runs them on a tree whose names
// carry accents ("tree-N-accents", make_music_tree --accents), =cjk on one
// of Japanese and Chinese names ("tree-N-cjk", --cjk);
// IMPORT_BENCH_OTHER, another build's import_bench, is run in the same
// rounds beside ours (its libtavrelo_taglib.so beside it). Targets:
// with its index <= 0.7 × MPD on 4 cores and fewer, <= 0.5 × on all;
// processor time <= 1.5 × MPD's; peak <= 150 MB (<= 400 MB above 20,000
// files).
//
// Beside them, when Debian's `mpd` is installed, MPD's own update of the
// same tree (its configuration in the bench's folder, a loopback port, ended
// by its pid): its first update, an unchanged update, the update after the
// touches and the update after the renames, with the targets <= 0.5, <= 1,
// <= 1 and <= 1 × MPD.
//
// Targets at FILES: listing <= 1.5 × find; first import <= 0.25 × the
// ffprobe walk; unchanged re-import <= 1.5 × the find walk plus the bare
// unchanged pass; no failed rating and p99 <= 100 ms; peak RSS <= 2 ×
// answer + 200 MB.

extern "C" {
#include <libavutil/log.h>
}

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "entity/record/json_writer.hpp"
#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/reader.hpp"
#include "helper/log/log.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/search_index_repository.hpp"
#include "repository/library/track_details_repository.hpp"
#include "service/library/folder_import.hpp"
#include "service/library/rescan.hpp"
#include "service/library/search_refresh_behind.hpp"
#include "state.hpp"
#include "repository/schema/migrations.hpp"
#include "migrated_pool.hpp"
#include "source_tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace task = tavrelo::helper::task;
using Clock = std::chrono::steady_clock;

class NullSink : public tavrelo::EventSink {
public:
    void emit(std::string_view, const boost::json::value&) override {}
};


fs::path tree_maker() { return tavrelo::bench::source_tree() / "bench" / "make_music_tree"; }

double timed_shell(const std::string& command);

// The bound on the peak of a first import through the command driver: a
// listener's 20,000 files in 150 MB, a large collection's 200,000 in 400 MB.
double peak_target_mb(std::size_t files) { return files > 20'000 ? 400.0 : 150.0; }

// The cached trees. Each is kept as the generator made it: beside it,
// "tree-N.manifest" lists every file the generator makes (make_music_tree
// --list: its modification second, or "-", and its path under the tree).
// Before a run the tree is checked against it: a file renamed by the bench
// ("renamed " before its name) is renamed back, a modification time put
// back, and a tree that still differs (a generation cut short, files gone
// or added) is made again.
using TreeManifest = std::map<std::string, std::int64_t>;  // path under the tree -> second, -1 for any

fs::path manifest_of(const fs::path& tree) { return fs::path(tree.string() + ".manifest"); }

// A tree named "tree-N-accents" is made with accented names (make_music_tree
// --accents), "tree-N-cjk" with Japanese and Chinese ones (--cjk): most
// collections are not named in ASCII.
std::string maker_flags(const fs::path& tree) {
    const std::string name = tree.filename().string();
    return name.ends_with("-accents") ? " --accents" : name.ends_with("-cjk") ? " --cjk" : "";
}

TreeManifest read_manifest(const fs::path& file) {
    TreeManifest manifest;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) throw std::runtime_error("malformed manifest line in " + file.string());
        const std::string second = line.substr(0, tab);
        manifest.emplace(line.substr(tab + 1), second == "-" ? -1 : std::stoll(second));
    }
    if (manifest.empty()) throw std::runtime_error("empty manifest " + file.string());
    return manifest;
}

void write_manifest(const fs::path& tree, std::size_t files) {
    const fs::path part = manifest_of(tree).string() + ".part";
    timed_shell(fmt::format("'{}' --list{} '{}' {} 1 > '{}'", tree_maker().string(), maker_flags(tree), tree.string(),
                            files, part.string()));
    fs::rename(part, manifest_of(tree));
}

void generate_tree(const fs::path& tree, std::size_t files) {
    fs::remove(manifest_of(tree));
    fs::remove_all(tree);
    timed_shell(fmt::format("'{}'{} '{}' {} 1 > /dev/null", tree_maker().string(), maker_flags(tree), tree.string(),
                            files));
    write_manifest(tree, files);
}

void set_modified_second(const fs::path& path, std::int64_t second) {
    const timespec times[2] = {{static_cast<time_t>(second), 0}, {static_cast<time_t>(second), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path.string());
}

// Puts back what it can of `tree` as its manifest lists it and answers
// whether the tree now holds exactly the listed files.
bool repair_tree(const fs::path& tree, const TreeManifest& manifest) {
    std::map<std::string, bool> seen;  // listed files found
    std::vector<std::string> extra;
    std::size_t times_back = 0, names_back = 0;
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        const std::string relative = fs::relative(it->path(), tree).string();
        const auto listed = manifest.find(relative);
        if (listed == manifest.end()) {
            extra.push_back(relative);
            continue;
        }
        seen[relative] = true;
        struct stat st {};
        if (listed->second >= 0 && ::stat(it->path().c_str(), &st) == 0 && st.st_mtime != listed->second) {
            set_modified_second(it->path(), listed->second);
            ++times_back;
        }
    }
    std::size_t left = 0;
    for (const auto& relative : extra) {
        const fs::path p(relative);
        const std::string name = p.filename().string();
        const std::string prefix = "renamed ";
        std::string original = name;
        while (original.rfind(prefix, 0) == 0) original.erase(0, prefix.size());
        const std::string back = (p.parent_path() / original).string();
        const auto listed = manifest.find(back);
        if (original == name || listed == manifest.end() || seen.count(back)) {
            ++left;
            continue;
        }
        fs::rename(tree / p, tree / back);
        if (listed->second >= 0) set_modified_second(tree / back, listed->second);
        seen[back] = true;
        ++names_back;
    }
    if (times_back + names_back > 0)
        fmt::print("{:<34} {} files renamed back, {} modification times put back\n", "cached tree repaired",
                   names_back, times_back);
    return left == 0 && seen.size() == manifest.size();
}

// The tree of `files` files as the generator makes it, generated when it is
// missing or cannot be put back.
void ready_tree(const fs::path& tree, std::size_t files) {
    if (!fs::exists(tree)) {
        generate_tree(tree, files);
    } else if (!fs::exists(manifest_of(tree))) {
        write_manifest(tree, files);  // a tree cached before the manifests
    }
    if (repair_tree(tree, read_manifest(manifest_of(tree)))) return;
    fmt::print("{:<34} {} does not hold the generator's files: made again\n", "cached tree", tree.string());
    generate_tree(tree, files);
    if (!repair_tree(tree, read_manifest(manifest_of(tree))))
        throw std::runtime_error("the generator's tree differs from its own list: " + tree.string());
}

// What a run changes in a cached tree (new modification times, renames),
// put back by restore() or, should the run fail part-way, when it goes.
class TreeChanges {
public:
    TreeChanges() = default;
    ~TreeChanges() {
        try {
            restore();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "import_bench: tree not put back (repaired at the next start): %s\n", e.what());
        }
    }
    TreeChanges(const TreeChanges&) = delete;
    TreeChanges& operator=(const TreeChanges&) = delete;

    // Gives the file the modification second `second`.
    void retime(const std::string& path, std::int64_t second) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
        times_.emplace_back(path, static_cast<std::int64_t>(st.st_mtime));
        set_modified_second(path, second);
    }
    void rename(const fs::path& from, const fs::path& to) {
        fs::rename(from, to);
        names_.emplace_back(from, to);
    }
    // The renames undone last first, then the times.
    void restore() {
        while (!names_.empty()) {
            fs::rename(names_.back().second, names_.back().first);
            names_.pop_back();
        }
        while (!times_.empty()) {
            set_modified_second(times_.back().first, times_.back().second);
            times_.pop_back();
        }
    }

private:
    std::vector<std::pair<std::string, std::int64_t>> times_;
    std::vector<std::pair<fs::path, fs::path>> names_;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The figures of the batches of the bench's last import, told by the run.
tavrelo::service::library::BatchPipelineFigures g_last_batches;

// Options for the bench's imports: the program's own, keeping the batches'
// figures.
std::shared_ptr<const tavrelo::service::library::ImportOptions> figure_keeping_options() {
    auto options = std::make_shared<tavrelo::service::library::ImportOptions>();
    options->batches_written = [](const tavrelo::service::library::BatchPipelineFigures& f) { g_last_batches = f; };
    return options;
}

// Where the batches of the last import spent their time.
void print_batch_figures() {
    const auto& f = g_last_batches;
    fmt::print("{:<34} {} files in {} batches, {:.2f} s: writer {:.2f} s of processor, put off {} times, waited "
               "{:.2f} s for analysed files; analysis {:.2f} s of processor\n",
               "batches", f.files, f.batches, f.wall_seconds, f.writer_cpu_seconds, f.writer_preemptions,
               f.writer_wait_seconds, f.analysis_cpu_seconds);
}

// The search-index refresh that followed the answer, if the run had one
// (a run of fewer files folds its rows before answering).
void print_refresh_behind(double answered, double with_index,
                          const tavrelo::service::library::SearchRefreshBehindFigures& refresh) {
    static std::uint64_t seen = 0;
    if (refresh.runs == seen) {
        fmt::print("{:<34} folded before the answer\n", "search index");
        return;
    }
    seen = refresh.runs;
    fmt::print("{:<34} {:9.2f} s   after the answer ({} rows; answer {:.2f} s, both {:.2f} s)\n", "search index",
               refresh.seconds, refresh.rows, answered, with_index);
    if (refresh.indexes_built > 0)
        fmt::print("{:<34} {:9.2f} s   of it, first ({} set-aside indexes built again)\n", "", refresh.index_seconds,
                   refresh.indexes_built);
}

double timed_shell(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    return seconds_since(start);
}

const char* kFindAudio =
    R"( -type f \( -iname '*.mp3' -o -iname '*.wav' -o -iname '*.aif' -o -iname '*.ogg' -o -iname '*.m4a' )"
    R"(-o -iname '*.aac' -o -iname '*.dsf' -o -iname '*.dff' -o -iname '*.flac' -o -iname '*.aiff' )"
    R"(-o -iname '*.opus' \))";

void report(const char* what, double figure, const char* reference_name, double reference, double target) {
    const double ratio = figure / reference;
    fmt::print("{:<34} {:9.2f} s   {:<28} {:9.2f} s   ratio {:5.2f}  (target <= {:.2f}) {}\n", what, figure,
               reference_name, reference, ratio, target, ratio <= target ? "ok" : "MISSED");
}

std::shared_ptr<db::Pool> fresh_pool(const fs::path& file) {
    auto pool = tavrelo::bench::open_migrated_pool(file);
    tavrelo::repository::schema::create_startup_indexes(*pool);
    pool->execute("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Bench')");
    return pool;
}

// The reads of an unchanged re-import by the bare SQLite API: for each
// listed file its row by path, then its track by the catalogue's select,
// every column touched as a row reader would, in batches of 8 each inside
// "BEGIN IMMEDIATE".
double bare_unchanged_pass(const fs::path& database, const std::vector<std::string>& listed) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("bare open: " + std::string(sqlite3_errmsg(db)));
    auto exec = [&](const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("bare: ") + sqlite3_errmsg(db));
    };
    exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -64000; "
         "PRAGMA temp_store = MEMORY; PRAGMA foreign_keys = ON");
    auto prepare = [&](const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("bare prepare: ") + sqlite3_errmsg(db));
        return st;
    };
    sqlite3_stmt* by_path =
        prepare("SELECT id, CAST(modified_at AS TEXT) FROM library_files WHERE library_id = 1 AND path = ?");
    sqlite3_stmt* details =
        prepare(std::string(tavrelo::repository::library::track_details_select()) + "WHERE lt.file_id = ? LIMIT 1");
    std::size_t rows = 0;
    const auto start = Clock::now();
    for (std::size_t first = 0; first < listed.size(); first += 8) {
        exec("BEGIN IMMEDIATE");
        for (std::size_t i = first; i < std::min(listed.size(), first + 8); ++i) {
            sqlite3_bind_text(by_path, 1, listed[i].data(), static_cast<int>(listed[i].size()), SQLITE_STATIC);
            if (sqlite3_step(by_path) == SQLITE_ROW) {
                sqlite3_bind_text(details, 1, reinterpret_cast<const char*>(sqlite3_column_text(by_path, 0)),
                                  sqlite3_column_bytes(by_path, 0), SQLITE_TRANSIENT);
                while (sqlite3_step(details) == SQLITE_ROW) {
                    ++rows;
                    for (int c = 0; c < sqlite3_column_count(details); ++c) {
                        (void)sqlite3_column_name(details, c);
                        if (sqlite3_column_type(details, c) == SQLITE_TEXT) (void)sqlite3_column_text(details, c);
                    }
                }
                sqlite3_reset(details);
            }
            sqlite3_reset(by_path);
        }
        exec("COMMIT");
    }
    const double seconds = seconds_since(start);
    sqlite3_finalize(by_path);
    sqlite3_finalize(details);
    sqlite3_close(db);
    if (rows == 0) throw std::runtime_error("bare unchanged pass: no track read");
    return seconds;
}

// MPD (Debian's `mpd`) on the same tree as a second reference: its own
// configuration and database in a folder of the bench, listening on a
// loopback port, no audio output, ended by its pid. Nothing when mpd is not
// installed or does not answer within 15 s.
class MpdReference {
public:
    // `cpus`, when given, is the list of processors MPD runs on (taskset -c).
    static std::unique_ptr<MpdReference> start(const fs::path& tree, const fs::path& dir,
                                               const std::string& cpus = {}) {
        if (std::system("command -v mpd > /dev/null 2>&1") != 0) return nullptr;
        fs::remove_all(dir);
        fs::create_directories(dir);
        const int port = free_loopback_port();
        if (port <= 0) return nullptr;
        const fs::path conf = dir / "mpd.conf";
        std::ofstream(conf) << "music_directory \"" << tree.string() << "\"\n"
                            << "db_file \"" << (dir / "database").string() << "\"\n"
                            << "log_file \"" << (dir / "log").string() << "\"\n"
                            << "bind_to_address \"127.0.0.1\"\nport \"" << port << "\"\n"
                            << "auto_update \"no\"\naudio_output {\n  type \"null\"\n  name \"null\"\n}\n";
        auto mpd = std::unique_ptr<MpdReference>(new MpdReference());
        mpd->started_ = Clock::now();
        mpd->pid_ = ::fork();
        if (mpd->pid_ < 0) return nullptr;
        if (mpd->pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            if (!cpus.empty())
                ::execlp("taskset", "taskset", "-c", cpus.c_str(), "mpd", "--no-daemon", conf.c_str(),
                         static_cast<char*>(nullptr));
            else
                ::execlp("mpd", "mpd", "--no-daemon", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                mpd->fd_ = fd;
                if (mpd->read_line().rfind("OK MPD", 0) == 0) return mpd;
                return nullptr;
            }
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return nullptr;
    }
    ~MpdReference() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // The update MPD makes of its empty database at start, from its spawn.
    double first_update() { return wait_idle(started_); }
    // MPD's peak resident set so far, in MB; negative when unknown.
    double peak_mb() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        return -1;
    }
    pid_t pid() const { return pid_; }
    // MPD's processor time so far (all its threads, user and system), in s.
    double cpu_seconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        double ticks = 0;
        // After the name: state is field 3; utime and stime are 14 and 15.
        for (int k = 3; k <= 15 && fields >> field; ++k)
            if (k >= 14) ticks += std::stod(field);
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    // One "update" of the whole tree, until MPD reports it done.
    double update() {
        const auto start = Clock::now();
        command("update");
        return wait_idle(start);
    }

private:
    MpdReference() = default;

    static int free_loopback_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = -1;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        if (fd >= 0) ::close(fd);
        return port;
    }
    std::string read_line() {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            char chunk[4096];
            const auto n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("mpd closed the connection");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::vector<std::string> command(const std::string& line) {
        const std::string out = line + "\n";
        if (::write(fd_, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
            throw std::runtime_error("mpd: write failed");
        std::vector<std::string> answer;
        for (;;) {
            answer.push_back(read_line());
            if (answer.back() == "OK") return answer;
            if (answer.back().rfind("ACK", 0) == 0) throw std::runtime_error("mpd: " + answer.back());
        }
    }
    double wait_idle(Clock::time_point since) {
        for (;;) {
            const auto status = command("status");
            if (std::none_of(status.begin(), status.end(),
                             [](const std::string& l) { return l.rfind("updating_db:", 0) == 0; }))
                return seconds_since(since);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    Clock::time_point started_;
    std::string buffer_;
};

// The first import of `tree` by the program's command driver
// (`tavrelo_invoke add_directory`, beside this executable) on a new data
// folder, its answer written to a file: the child's peak resident set in MB
// and the answer's size, or nothing when the driver is not built or fails.
std::optional<std::pair<double, std::size_t>> invoke_first_import(const fs::path& tree, const fs::path& dir,
                                                                  bool counts_only = false) {
    const fs::path invoke = fs::read_symlink("/proc/self/exe").parent_path() / "tavrelo_invoke";
    if (!fs::exists(invoke)) return std::nullopt;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path answer = dir / "answer.json";
    auto run_driver = [&](const std::string& command, const std::string& args) -> std::optional<long> {
        const pid_t pid = ::fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) {
            ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
            const int out = ::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int null = ::open("/dev/null", O_WRONLY);
            if (out >= 0) ::dup2(out, STDOUT_FILENO);
            if (null >= 0) ::dup2(null, STDERR_FILENO);
            ::execl(invoke.c_str(), invoke.c_str(), command.c_str(), args.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        return usage.ru_maxrss;
    };
    if (!run_driver("create_library", R"({"payload":{"profil_id":1,"name":"Bench","description":null}})"))
        return std::nullopt;
    const auto peak = run_driver("add_directory", R"({"libraryId":1,"directory":")" + tree.string() + R"(")" +
                                                      (counts_only ? R"(,"countsOnly":true})" : "}"));
    if (!peak) return std::nullopt;
    return std::make_pair(static_cast<double>(*peak) / 1024.0, static_cast<std::size_t>(fs::file_size(answer)));
}

// Moves the file's modification time `by` seconds (10,000,000 unless told)
// later than it is.
void touch_far_later(TreeChanges& changes, const std::string& path, std::int64_t by = 10'000'000) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
    changes.retime(path, static_cast<std::int64_t>(st.st_mtime) + by);
}

// A rating written every 50 ms on a connection of `pool` until stop(),
// which answers each write's wait and the failed writes.
class RatingWriter {
public:
    explicit RatingWriter(db::Pool& pool)
        : thread_([this, &pool] {
              while (running_.load()) {
                  const auto t0 = Clock::now();
                  try {
                      pool.execute("UPDATE library_tracks SET rating = 3.5 WHERE rowid = (SELECT MIN(rowid) FROM "
                                   "library_tracks)");
                  } catch (const std::exception&) {
                      ++failures_;
                  }
                  waits_.push_back(seconds_since(t0));
                  if (waits_.back() > 0.1) long_waits_.emplace_back(std::chrono::duration<double>(t0 - started_).count(), waits_.back());
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~RatingWriter() { stop(); }
    RatingWriter(const RatingWriter&) = delete;
    RatingWriter& operator=(const RatingWriter&) = delete;

    std::pair<std::vector<double>, std::size_t> stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        return {waits_, failures_};
    }
    // The waits past 100 ms: when each began, from the writer's start, and its length.
    const std::vector<std::pair<double, double>>& long_waits() const { return long_waits_; }

private:
    std::atomic<bool> running_{true};
    const Clock::time_point started_ = Clock::now();
    std::vector<std::pair<double, double>> long_waits_;
    std::vector<double> waits_;
    std::size_t failures_ = 0;
    std::thread thread_;
};

double percentile_99(std::vector<double> waits) {
    std::sort(waits.begin(), waits.end());
    return waits.empty() ? 0 : waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
}

// The rating's p99 against its target, then each wait past 100 ms with
// when it began; stops the writer.
void print_rating_waits(RatingWriter& rater, double answered, double with_index) {
    auto [waits, rating_failures] = rater.stop();
    const double p99 = percentile_99(waits);
    fmt::print("{:<34} {} writes, {} failed, p99 wait {:.1f} ms (target 0 failed, <= 100 ms) {}\n",
               "rating every 50 ms", waits.size(), rating_failures, p99 * 1000,
               rating_failures == 0 && p99 <= 0.1 ? "ok" : "MISSED");
    std::string line;
    for (const auto& [at, wait] : rater.long_waits()) line += fmt::format(" {:.1f} s: {:.0f} ms;", at, wait * 1000);
    fmt::print("{:<34} {} past 100 ms (the answer at {:.1f} s, the index at {:.1f} s):{}\n", "",
               rater.long_waits().size(), answered, with_index, line);
}

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void run(std::size_t files, std::size_t ffprobe_every, const fs::path& work, bool with_driver) {
    fmt::print("\n== {} files ==\n", files);
    const fs::path tree = work / ("tree-" + std::to_string(files));
    ready_tree(tree, files);
    TreeChanges changes;  // before the runtime: the tree is put back whatever ends the run
    timed_shell("find '" + tree.string() + "' -type f -exec cat {} + > /dev/null");  // warm cache

    // Listing.
    std::vector<std::string> listed, unreadable;
    auto start = Clock::now();
    tavrelo::helper::files::list_audio_files(tree.string(), listed, unreadable, [](std::size_t) { return true; });
    const double listing = seconds_since(start);
    const double find = timed_shell("find '" + tree.string() + "'" + kFindAudio + " > /dev/null");
    report("listing", listing, "find with the extension test", find, 1.5);

    // First import, with a rating written every 50 ms beside it.
    task::Runtime runtime;
    task::set_current_runtime(&runtime);
    tavrelo::AppHandle app(std::make_shared<NullSink>(), &runtime);
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    const fs::path database = work / ("bench-" + std::to_string(files) + ".db");
    fs::remove(database);
    tavrelo::state::AppState state;
    state.import_options = figure_keeping_options();
    state.db = fresh_pool(database);
    auto& flags = task::import_task_flags();

    RatingWriter rater(*state.db);
    start = Clock::now();
    auto tracks = runtime.block_on(tavrelo::service::library::import_directory(app, state, 1, tree.string(), flags));
    const double first = seconds_since(start);
    // The search-index refresh follows the answer; the ratings go on beside it.
    const auto refresh = tavrelo::service::library::wait_for_search_refresh_behind();
    const double with_index = seconds_since(start);
    rater.stop();
    {
        // The log keeps the size it once reached: a log that never started
        // again during the run is as large as everything the run wrote.
        std::error_code missing;
        const auto log = fs::file_size(fs::path(database.string() + "-wal"), missing);
        fmt::print("{:<34} {:9.1f} MB  (the import's checkpoints start it again past 32 to 64 MB)\n",
                   "write-ahead log after the import", missing ? 0.0 : static_cast<double>(log) / 1e6);
    }
    const std::size_t every = files > 50'000 ? std::max<std::size_t>(10, ffprobe_every) : ffprobe_every;
    double ffprobe = timed_shell(fmt::format("find '{}'{} | awk 'NR % {} == 0' | tr '\\n' '\\0' | xargs -0 -P\"$(nproc)\" "
                                             "-n 16 ffprobe -v quiet -show_format -show_streams > /dev/null 2>&1 || true",
                                             tree.string(), kFindAudio, every)) *
                     static_cast<double>(every);
    report("first import", first, "walk + ffprobe on all cores", ffprobe, 0.25);
    print_batch_figures();
    print_refresh_behind(first, with_index, refresh);
    auto mpd = MpdReference::start(tree, work / ("mpd-" + std::to_string(files)));
    if (mpd) {
        const double update = mpd->first_update();
        report("first import", first, "MPD's update of the tree", update, 0.5);
        fmt::print("{:<34} {:9.2f} s   ratio {:.2f} to MPD's update (the answer and the search index after it)\n",
                   "first import with its index", with_index, with_index / update);
    }
    else fmt::print("{:<34} mpd is not installed or did not answer: no MPD reference\n", "");
    if (with_driver) {
        if (auto driver = invoke_first_import(tree, work / "invoke")) {
            const double target = peak_target_mb(files);
            fmt::print("{:<34} {:9.1f} MB  answer {:.1f} MB, target <= {:.0f} MB {}; MPD's peak {:.1f} MB\n",
                       "peak memory, tavrelo_invoke", driver->first, static_cast<double>(driver->second) / 1e6,
                       target, driver->first <= target ? "ok" : "MISSED", mpd ? mpd->peak_mb() : -1.0);
        } else {
            fmt::print("{:<34} tavrelo_invoke is not built or failed: not measured\n", "peak memory, tavrelo_invoke");
        }
    }
    print_rating_waits(rater, first, with_index);
    // Written as the import command writes its answer: each track freed
    // once written, their memory given back every 2,048.
    const std::size_t answer =
        tavrelo::entity::record::to_json_list_text_consuming(std::move(tracks), 2'048, [] { ::malloc_trim(0); })
            .size();
    const double rss_mb = static_cast<double>(peak_rss_kb()) / 1024.0;
    const double allowed = 2.0 * static_cast<double>(answer) / 1e6 + 200.0;
    fmt::print("{:<34} {:9.1f} MB  answer {:.1f} MB, allowed {:.1f} MB (SQLite's page cache: up to 64 MB a "
               "connection) {}\n",
               "peak resident memory", rss_mb, static_cast<double>(answer) / 1e6, allowed,
               rss_mb <= allowed ? "ok" : "MISSED");
    tracks.clear();

    // Unchanged re-import.
    start = Clock::now();
    auto again = runtime.block_on(tavrelo::service::library::import_directory(app, state, 1, tree.string(), flags));
    const double unchanged = seconds_since(start);
    const double times = timed_shell("find '" + tree.string() + "' -type f -printf '%T@\\n' > /dev/null");
    const double bare = bare_unchanged_pass(database, listed);
    report("unchanged re-import", unchanged, "find -printf + bare pass", times + bare, 1.5);
    fmt::print("{:<34} find -printf {:.2f} s, bare unchanged pass {:.2f} s\n", "", times, bare);
    if (mpd) report("unchanged re-import", unchanged, "MPD's unchanged update", mpd->update(), 1.0);
    fmt::print("{:<34} {} tracks answered\n", "", again.size());
    again.clear();

    // One file in a hundred touched (at most 2,000): a new modification
    // time, far from every other file's own second, so that the renames
    // below still pair each file by its size and time.
    std::size_t touched = 0;
    for (std::size_t i = 0; i < listed.size() && touched < 2000; i += 100) {
        touch_far_later(changes, listed[i]);
        ++touched;
    }
    start = Clock::now();
    auto retouched = runtime.block_on(tavrelo::service::library::import_directory(app, state, 1, tree.string(), flags));
    const double after_touch = seconds_since(start);
    fmt::print("{:<34} {:9.2f} s   ({} touched, {} tracks)\n", "re-import after touching", after_touch, touched,
               retouched.size());
    retouched.clear();
    if (mpd) report("re-import after touching", after_touch, "MPD's update after the touches", mpd->update(), 1.0);

    // 2,000 renamed.
    std::size_t renamed = 0;
    for (std::size_t i = 0; i < listed.size() && renamed < 2000; i += 100) {
        const fs::path p(listed[i]);
        changes.rename(p, p.parent_path() / ("renamed " + p.filename().string()));
        ++renamed;
    }
    start = Clock::now();
    auto moved = runtime.block_on(tavrelo::service::library::import_directory(app, state, 1, tree.string(), flags));
    const double after_renames = seconds_since(start);
    fmt::print("{:<34} {:9.2f} s   ({} renamed, {} tracks)\n", "re-import after renames", after_renames, renamed,
               moved.size());
    if (mpd) report("re-import after renames", after_renames, "MPD's update after the renames", mpd->update(), 1.0);
    mpd.reset();
    state.db->close();
    task::set_current_runtime(nullptr);
    // The database keeps the renamed names; the next run starts a new one.
    changes.restore();
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The search-index refresh after a first import, on the database the last
// full run left: every track, album and artist queued again, then the
// refresh timed with a rating written every 50 ms beside it, as during an
// import.
// With `empty` ("refresh-new"), each run starts from a copy of that
// database whose index was emptied first (made once, "refresh-new-N.db":
// removed, it is made again), so that every row is new to the index, as
// after a library's first import. IMPORT_BENCH_NO_RATING=1 leaves the
// rating out, as in the cores runs, where each transaction of the refresh
// runs its full slice.
void refresh_runs(std::size_t files, int runs, const fs::path& work, bool empty) {
    const fs::path full = work / ("bench-" + std::to_string(files) + ".db");
    if (!fs::exists(full))
        throw std::runtime_error("no database of " + std::to_string(files) + " files: run the bench once");
    const fs::path emptied = work / ("refresh-new-" + std::to_string(files) + ".db");
    const fs::path run_copy = work / ("refresh-run-" + std::to_string(files) + ".db");
    if (empty && !fs::exists(emptied)) {
        fs::copy_file(full, emptied, fs::copy_options::overwrite_existing);
        auto pool = tavrelo::bench::open_migrated_pool(emptied);
        pool->acquire()->execute_script(
            "DELETE FROM search_stale; DELETE FROM search_track_rows; DELETE FROM search_composer_tracks;"
            " DELETE FROM search_docs;"
            " DELETE FROM search_track_text;"
            " DELETE FROM search_album_text;"
            " DELETE FROM search_artist_text;"
            " DELETE FROM search_composer_name_text;"
            " DELETE FROM search_composer_names;"
            // The rows taken out stay in the full-text index as deletions
            // until its segments are merged: merged away here, so that the
            // index is as empty as a new catalogue's.
            " INSERT INTO search_track_text (search_track_text) VALUES ('optimize');"
            " INSERT INTO search_album_text (search_album_text) VALUES ('optimize');"
            " INSERT INTO search_artist_text (search_artist_text) VALUES ('optimize');"
            " INSERT INTO search_composer_name_text (search_composer_name_text) VALUES ('optimize');"
            " VACUUM;");
        pool->close();
    }
    for (int i = 0; i < runs; ++i) {
        if (empty) {
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(run_copy.string() + suffix);
            fs::copy_file(emptied, run_copy);
        }
        const fs::path database = empty ? run_copy : full;
        auto pool = tavrelo::bench::open_migrated_pool(database);
        pool->execute("INSERT OR IGNORE INTO search_stale (kind, ref) SELECT 1, id FROM library_tracks");
        pool->execute("INSERT OR IGNORE INTO search_stale (kind, ref) SELECT 2, id FROM library_albums");
        pool->execute("INSERT OR IGNORE INTO search_stale (kind, ref) SELECT 3, id FROM artists");
        std::optional<RatingWriter> rater;
        if (std::getenv("IMPORT_BENCH_NO_RATING") == nullptr) rater.emplace(*pool);
        const double cpu_before = process_cpu_seconds();
        const auto start = Clock::now();
        const auto rows = tavrelo::repository::library::refresh_search_index(*pool);
        const double seconds = seconds_since(start);
        const double cpu = process_cpu_seconds() - cpu_before;
        auto [waits, failures] = rater ? rater->stop() : std::pair<std::vector<double>, std::size_t>{};
        fmt::print("refresh {:.3f} s ({:.3f} s of processor), {} rows, {} ratings ({} failed), p99 wait {:.1f} ms\n",
                   seconds, cpu, rows, waits.size(), failures, percentile_99(waits) * 1000);
        pool->close();
    }
}

fs::path cores_tree(const fs::path& work, std::size_t files);

// For a profiler: the page's rescan of the unchanged tree of a cores run
// (IMPORT_BENCH_NAMES picks it), on a database of that tree kept in the
// bench's folder ("rescan-N[-names].db", its first import made when it is
// missing, not timed), each run timed with its processor time.
void rescan_runs(std::size_t files, int runs, const fs::path& work) {
    const fs::path tree = cores_tree(work, files);
    ready_tree(tree, files);
    const fs::path database = work / ("rescan-" + tree.filename().string().substr(5) + ".db");
    task::Runtime runtime;
    task::set_current_runtime(&runtime);
    tavrelo::AppHandle app(std::make_shared<NullSink>(), &runtime);
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    tavrelo::state::AppState state;
    state.import_options = figure_keeping_options();
    if (!fs::exists(database)) {
        state.db = fresh_pool(database);
        runtime.block_on(
            tavrelo::service::library::import_directory(app, state, 1, tree.string(), task::import_task_flags()));
        tavrelo::service::library::wait_for_search_refresh_behind();
    } else {
        state.db = tavrelo::bench::open_migrated_pool(database);
    }
    for (int i = 0; i < runs; ++i) {
        tavrelo::service::library::RunCounts counts;
        const double cpu_before = process_cpu_seconds();
        const auto start = Clock::now();
        runtime.block_on(tavrelo::service::library::rescan_library(app, state, 1, &counts));
        tavrelo::service::library::wait_for_search_refresh_behind();
        fmt::print("rescan, unchanged {:.3f} s ({:.3f} s of processor), {} tracks\n", seconds_since(start),
                   process_cpu_seconds() - cpu_before, counts.tracks);
    }
    state.db->close();
    task::set_current_runtime(nullptr);
}

// For a profiler: only the first import (each run on a new database), only
// the unchanged re-import or only the re-import after touching one file in a
// hundred (on the database the last full run left, brought in line with
// the cached tree first by an import not timed) of the tree of FILES files,
// each run timed. The touches are put back after each run, so each run
// touches the files further than the last one did.
void profile_runs(const std::string& kind, std::size_t files, int runs, const fs::path& work) {
    if (kind == "refresh" || kind == "refresh-new") return refresh_runs(files, runs, work, kind == "refresh-new");
    if (kind == "rescan") return rescan_runs(files, runs, work);
    if (kind != "first" && kind != "unchanged" && kind != "touched")
        throw std::runtime_error("IMPORT_BENCH_PROFILE: first, unchanged, touched, rescan, refresh or refresh-new");
    const fs::path tree = work / ("tree-" + std::to_string(files));
    const fs::path database = work / ("bench-" + std::to_string(files) + ".db");
    if (!fs::exists(tree) || (kind != "first" && !fs::exists(database)))
        throw std::runtime_error("no tree or database of " + std::to_string(files) + " files: run the bench once");
    ready_tree(tree, files);
    task::Runtime runtime;
    task::set_current_runtime(&runtime);
    tavrelo::AppHandle app(std::make_shared<NullSink>(), &runtime);
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    const fs::path first_database = work / ("profile-" + std::to_string(files) + ".db");
    if (kind != "first") {
        // The full run's database still names the files it renamed.
        tavrelo::state::AppState state;
        state.import_options = figure_keeping_options();
        state.db = tavrelo::bench::open_migrated_pool(database);
        runtime.block_on(
            tavrelo::service::library::import_directory(app, state, 1, tree.string(), task::import_task_flags()));
        tavrelo::service::library::wait_for_search_refresh_behind();
        state.db->close();
    }
    for (int i = 0; i < runs; ++i) {
        TreeChanges changes;
        tavrelo::state::AppState state;
        state.import_options = figure_keeping_options();
        if (kind == "first") {
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(first_database.string() + suffix);
            state.db = fresh_pool(first_database);
        } else {
            state.db = tavrelo::bench::open_migrated_pool(database);
        }
        if (kind == "touched") {
            std::vector<std::string> listed, unreadable;
            tavrelo::helper::files::list_audio_files(tree.string(), listed, unreadable, [](std::size_t) { return true; });
            for (std::size_t k = 0, touched = 0; k < listed.size() && touched < 2000; k += 100, ++touched)
                touch_far_later(changes, listed[k], 10'000'000 * static_cast<std::int64_t>(i + 1));
        }
        // The first import with the full run's rating beside it, so that a
        // change to its write-lock holds can be tried without the references.
        std::optional<RatingWriter> rater;
        if (kind == "first") rater.emplace(*state.db);
        const auto start = Clock::now();
        auto tracks = runtime.block_on(
            tavrelo::service::library::import_directory(app, state, 1, tree.string(), task::import_task_flags()));
        const double answered = seconds_since(start);
        const auto refresh = tavrelo::service::library::wait_for_search_refresh_behind();
        const double with_index = seconds_since(start);
        fmt::print("{} import {:.3f} s, {} tracks\n", kind, answered, tracks.size());
        print_batch_figures();
        print_refresh_behind(answered, with_index, refresh);
        if (rater) print_rating_waits(*rater, answered, with_index);
        state.db->close();
        changes.restore();
    }
    task::set_current_runtime(nullptr);
}

// The tree of a cores run: "tree-N", or "tree-N-accents" with
// IMPORT_BENCH_NAMES=accents, "tree-N-cjk" with IMPORT_BENCH_NAMES=cjk.
fs::path cores_tree(const fs::path& work, std::size_t files) {
    const char* names = std::getenv("IMPORT_BENCH_NAMES");
    const std::string_view style = names ? names : "";
    return work / ("tree-" + std::to_string(files) +
                   (style == "accents" ? "-accents" : style == "cjk" ? "-cjk" : ""));
}

// The files a rescan run renames: one in a hundred of the listing, at most
// 2,000, the same for our rescan and MPD's update.
std::vector<std::string> files_to_rename(const fs::path& tree) {
    std::vector<std::string> listed, unreadable;
    tavrelo::helper::files::list_audio_files(tree.string(), listed, unreadable, [](std::size_t) { return true; });
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < listed.size() && chosen.size() < 2000; i += 100) chosen.push_back(listed[i]);
    return chosen;
}

void rename_for_rescan(TreeChanges& changes, const std::vector<std::string>& files) {
    for (const auto& file : files) {
        const fs::path p(file);
        changes.rename(p, p.parent_path() / ("renamed " + p.filename().string()));
    }
}

// One first import of the tree on a new database, in a process that the
// parent started on its cores, then the page's rescan of the library (the
// counts answered) unchanged and after one file in a hundred renamed:
// writes "answer with_index cpu tracks unchanged unchanged_cpu renamed
// renamed_cpu" (seconds; the processor time of every thread of the
// process, the first import's from the call to the end of the search-index
// refresh that follows the answer, each rescan's likewise) to `result`.
void cores_child(std::size_t files, const fs::path& work, const fs::path& result) {
    const fs::path tree = cores_tree(work, files);
    TreeChanges changes;  // the renames put back whatever ends the run
    task::Runtime runtime;
    task::set_current_runtime(&runtime);
    tavrelo::AppHandle app(std::make_shared<NullSink>(), &runtime);
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    const fs::path database = work / ("cores-" + std::to_string(::getpid()) + ".db");
    tavrelo::state::AppState state;
    state.import_options = figure_keeping_options();
    state.db = fresh_pool(database);
    double cpu_at_start = process_cpu_seconds();
    auto start = Clock::now();
    auto tracks = runtime.block_on(
        tavrelo::service::library::import_directory(app, state, 1, tree.string(), task::import_task_flags()));
    const double answered = seconds_since(start);
    tavrelo::service::library::wait_for_search_refresh_behind();
    const double with_index = seconds_since(start);
    const double cpu = process_cpu_seconds() - cpu_at_start;
    print_batch_figures();
    const std::size_t track_count = tracks.size();
    tracks.clear();
    auto rescan = [&](const char* what) {
        tavrelo::service::library::RunCounts counts;
        cpu_at_start = process_cpu_seconds();
        start = Clock::now();
        runtime.block_on(tavrelo::service::library::rescan_library(app, state, 1, &counts));
        tavrelo::service::library::wait_for_search_refresh_behind();
        const std::pair<double, double> figures{seconds_since(start), process_cpu_seconds() - cpu_at_start};
        fmt::print("{:<34} {:9.2f} s   {:.2f} s of processor ({} tracks, {} added)\n", what, figures.first,
                   figures.second, counts.tracks, counts.added);
        return figures;
    };
    const auto unchanged = rescan("rescan, unchanged");
    rename_for_rescan(changes, files_to_rename(tree));
    const auto renamed = rescan("rescan after 1 % renamed");
    changes.restore();
    std::ofstream(result) << answered << ' ' << with_index << ' ' << cpu << ' ' << track_count << ' '
                          << unchanged.first << ' ' << unchanged.second << ' ' << renamed.first << ' '
                          << renamed.second << '\n';
    state.db->close();
    task::set_current_runtime(nullptr);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
}

// The first `n` processors this process may run on, as taskset -c reads
// them ("0,1,2"); all of them for n == 0.
std::string first_processors(std::size_t n, std::size_t& count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_getaffinity failed");
    std::string list;
    count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && (n == 0 || count < n); ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        list += (list.empty() ? "" : ",") + std::to_string(cpu);
        ++count;
    }
    if (n != 0 && count < n) throw std::runtime_error(fmt::format("only {} processors to run on, {} asked", count, n));
    return list;
}

// Keeps every thread of a process on the processors of `cpus` ("2,3")
// while it lives: on this machine the processors a control group allows are
// set again from time to time, which puts every task of the group back on
// all of them and undoes taskset. Every 20 ms each thread found elsewhere is
// put back; `moved()` tells how many times that was needed.
class PinKeeper {
public:
    PinKeeper(pid_t pid, const std::string& cpus) : pid_(pid) {
        CPU_ZERO(&set_);
        std::istringstream list(cpus);
        for (std::string cpu; std::getline(list, cpu, ',');) CPU_SET(std::stoi(cpu), &set_);
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                keep();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~PinKeeper() {
        stop_.store(true);
        thread_.join();
    }
    std::size_t moved() const { return moved_.load(); }

private:
    void keep() {
        std::error_code missing;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", missing)) {
            const pid_t tid = std::atoi(task.path().filename().c_str());
            cpu_set_t now;
            CPU_ZERO(&now);
            if (::sched_getaffinity(tid, sizeof now, &now) != 0 || CPU_EQUAL(&now, &set_)) continue;
            if (::sched_setaffinity(tid, sizeof set_, &set_) == 0) ++moved_;
        }
    }
    pid_t pid_;
    cpu_set_t set_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> moved_{0};
    std::thread thread_;
};

struct CoresFigures {
    double answer = 0, with_index = 0, cpu = 0, peak_mb = 0;
    // The rescan (MPD: the update) of the unchanged tree and after the
    // renames: seconds and processor seconds.
    double unchanged = 0, unchanged_cpu = 0, renamed = 0, renamed_cpu = 0;
    std::size_t threads_moved = 0;  // put back on their processors (PinKeeper)
};

// Our first import in a process of its own on `cpus` (taskset -c), its
// figures as the process measured them and its peak resident set.
CoresFigures ours_on(const std::string& cpus, std::size_t files, const fs::path& work, const char* other = nullptr) {
    const fs::path self = other ? fs::path(other) : fs::read_symlink("/proc/self/exe");
    const fs::path result = work / "cores-result";
    fs::remove(result);
    std::fflush(stdout);  // the child's lines after ours
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setenv("IMPORT_BENCH_CHILD", result.c_str(), 1);
        const std::string count = std::to_string(files);
        ::execlp("taskset", "taskset", "-c", cpus.c_str(), self.c_str(), count.c_str(), "0",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    std::size_t moved = 0;
    {
        PinKeeper pins(pid, cpus);
        if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("the import on processors " + cpus + " failed");
        moved = pins.moved();
    }
    CoresFigures figures;
    figures.threads_moved = moved;
    std::ifstream in(result);
    std::size_t tracks = 0;
    if (!(in >> figures.answer >> figures.with_index >> figures.cpu >> tracks)) throw std::runtime_error("no figures from the child");
    // Another build's bench may not rescan.
    if (!(in >> figures.unchanged >> figures.unchanged_cpu >> figures.renamed >> figures.renamed_cpu))
        figures.unchanged = figures.unchanged_cpu = figures.renamed = figures.renamed_cpu = 0;
    figures.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return figures;
}

CoresFigures mpd_on(const std::string& cpus, const fs::path& tree, const fs::path& work) {
    auto mpd = MpdReference::start(tree, work / "mpd-cores", cpus);
    if (!mpd) throw std::runtime_error("mpd is not installed or did not answer");
    CoresFigures figures;
    TreeChanges changes;
    {
        PinKeeper pins(mpd->pid(), cpus);
        figures.answer = figures.with_index = mpd->first_update();
        figures.cpu = mpd->cpu_seconds();
        figures.peak_mb = mpd->peak_mb();
        figures.unchanged = mpd->update();
        figures.unchanged_cpu = mpd->cpu_seconds() - figures.cpu;
        rename_for_rescan(changes, files_to_rename(tree));
        const double before = mpd->cpu_seconds();
        figures.renamed = mpd->update();
        figures.renamed_cpu = mpd->cpu_seconds() - before;
        figures.threads_moved = pins.moved();
    }
    changes.restore();
    return figures;
}

// The first import of FILES files and MPD's first update of the same tree,
// each on 2, 4 and every core the bench may use (IMPORT_BENCH_CORES, e.g.
// "2,4,all"), the two alternated round by round (IMPORT_BENCH_ROUNDS,
// default 2) since other work on the machine moves both; then the peak
// resident set of the first import through tavrelo_invoke, in both forms
// of its answer.
void cores_runs(const std::string& wanted, std::size_t files, int rounds, const fs::path& work) {
    const fs::path tree = cores_tree(work, files);
    fmt::print("\n== {} files, {}, by processors ==\n", files, tree.filename().string());
    ready_tree(tree, files);
    timed_shell("find '" + tree.string() + "' -type f -exec cat {} + > /dev/null");  // warm cache
    // Another build of this bench (IMPORT_BENCH_OTHER) in the same rounds.
    const char* other = std::getenv("IMPORT_BENCH_OTHER");
    std::istringstream list(wanted);
    for (std::string item; std::getline(list, item, ',');) {
        std::size_t count = 0;
        const std::string cpus = first_processors(item == "all" ? 0 : std::stoul(item), count);
        std::vector<double> wall_ratios, index_ratios, cpu_ratios;
        std::vector<double> unchanged_ratios, unchanged_cpu_ratios, renamed_ratios, renamed_cpu_ratios;
        for (int round = 0; round < rounds; ++round) {
            CoresFigures ours, mpd, before;
            if (round % 2 == 0) {
                ours = ours_on(cpus, files, work);
                if (other) before = ours_on(cpus, files, work, other);
                mpd = mpd_on(cpus, tree, work);
            } else {
                mpd = mpd_on(cpus, tree, work);
                if (other) before = ours_on(cpus, files, work, other);
                ours = ours_on(cpus, files, work);
            }
            const double per_file = 1000.0 / static_cast<double>(files);
            if (other)
                fmt::print("{} cores, round {}, {}: {:.2f} s ({:.2f} s with its index), {:.2f} s of processor "
                           "({:.3f} ms a file); ratios to MPD: answer {:.2f}, with the index {:.2f}, processor {:.2f}\n",
                           count, round + 1, other, before.answer, before.with_index, before.cpu,
                           before.cpu * per_file, before.answer / mpd.answer, before.with_index / mpd.answer,
                           before.cpu / mpd.cpu);
            fmt::print("{} cores, round {} ({} first): ours {:.2f} s ({:.2f} s with its index), {:.2f} s of "
                       "processor ({:.3f} ms a file), peak {:.0f} MB; MPD {:.2f} s, {:.2f} s of processor ({:.3f} ms "
                       "a file), peak {:.0f} MB; ratios: answer {:.2f}, with the index {:.2f}, processor {:.2f}; "
                       "threads put back on their processors {} and {} times\n",
                       count, round + 1, round % 2 == 0 ? "ours" : "MPD", ours.answer, ours.with_index, ours.cpu,
                       ours.cpu * per_file, ours.peak_mb, mpd.answer, mpd.cpu, mpd.cpu * per_file, mpd.peak_mb,
                       ours.answer / mpd.answer, ours.with_index / mpd.answer, ours.cpu / mpd.cpu, ours.threads_moved,
                       mpd.threads_moved);
            wall_ratios.push_back(ours.answer / mpd.answer);
            index_ratios.push_back(ours.with_index / mpd.answer);
            cpu_ratios.push_back(ours.cpu / mpd.cpu);
            fmt::print("{} cores, round {}, rescans: unchanged ours {:.2f} s ({:.2f} s of processor), MPD {:.2f} s "
                       "({:.2f} s), ratios {:.2f} and {:.2f} of processor; after 1 % renamed ours {:.2f} s ({:.2f} "
                       "s), MPD {:.2f} s ({:.2f} s), ratios {:.2f} and {:.2f} of processor\n",
                       count, round + 1, ours.unchanged, ours.unchanged_cpu, mpd.unchanged, mpd.unchanged_cpu,
                       ours.unchanged / mpd.unchanged, ours.unchanged_cpu / mpd.unchanged_cpu, ours.renamed,
                       ours.renamed_cpu, mpd.renamed, mpd.renamed_cpu, ours.renamed / mpd.renamed,
                       ours.renamed_cpu / mpd.renamed_cpu);
            unchanged_ratios.push_back(ours.unchanged / mpd.unchanged);
            unchanged_cpu_ratios.push_back(ours.unchanged_cpu / mpd.unchanged_cpu);
            renamed_ratios.push_back(ours.renamed / mpd.renamed);
            renamed_cpu_ratios.push_back(ours.renamed_cpu / mpd.renamed_cpu);
        }
        auto range = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return fmt::format("{:.2f}–{:.2f}", v.front(), v.back());
        };
        const double target = count <= 4 ? 0.7 : 0.5;
        const double best = *std::min_element(index_ratios.begin(), index_ratios.end());
        fmt::print("{:<34} {} cores: answer {}, with its index {} (target <= {:.1f}: {}), processor {} (goal <= "
                   "1.5)\n",
                   "first import to MPD's update", count, range(wall_ratios), range(index_ratios), target,
                   best <= target ? "ok" : "MISSED", range(cpu_ratios));
        const double unchanged_best = *std::min_element(unchanged_ratios.begin(), unchanged_ratios.end());
        const double renamed_best = *std::min_element(renamed_ratios.begin(), renamed_ratios.end());
        fmt::print("{:<34} {} cores: unchanged {} (target <= 1: {}), processor {}; after 1 % renamed {} (target <= "
                   "1: {}), processor {}\n",
                   "rescan to MPD's update", count, range(unchanged_ratios), unchanged_best <= 1.0 ? "ok" : "MISSED",
                   range(unchanged_cpu_ratios), range(renamed_ratios), renamed_best <= 1.0 ? "ok" : "MISSED",
                   range(renamed_cpu_ratios));
    }
    for (const bool counts_only : {false, true}) {
        if (auto driver = invoke_first_import(tree, work / "invoke", counts_only)) {
            const double target = peak_target_mb(files);
            fmt::print("{:<34} {:9.1f} MB  {} ({:.1f} MB), target <= {:.0f} MB {}\n",
                       counts_only ? "peak, tavrelo_invoke, counts" : "peak, tavrelo_invoke, tracks", driver->first,
                       counts_only ? "the counts answered" : "every track answered",
                       static_cast<double>(driver->second) / 1e6, target, driver->first <= target ? "ok" : "MISSED");
        } else {
            fmt::print("{:<34} tavrelo_invoke is not built or failed: not measured\n", "peak, tavrelo_invoke");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);  // broken files of the tree are expected
    const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 50'000;
    const std::size_t large = argc > 2 ? std::stoul(argv[2]) : 200'000;
    const char* own_work = std::getenv("IMPORT_BENCH_DIR");
    const fs::path work = own_work && *own_work ? fs::path(own_work) : fs::temp_directory_path() / "tavrelo-import-bench";
    fs::create_directories(work);
    try {
        if (const char* result = std::getenv("IMPORT_BENCH_CHILD")) {
            cores_child(files, work, result);
            return 0;
        }
        if (const char* cores = std::getenv("IMPORT_BENCH_CORES")) {
            const char* rounds = std::getenv("IMPORT_BENCH_ROUNDS");
            cores_runs(cores, files, rounds ? std::max(1, std::atoi(rounds)) : 2, work);
            return 0;
        }
        if (const char* kind = std::getenv("IMPORT_BENCH_PROFILE")) {
            const char* runs = std::getenv("IMPORT_BENCH_RUNS");
            profile_runs(kind, files, runs ? std::max(1, std::atoi(runs)) : 1, work);
            return 0;
        }
        const std::size_t every = argc > 3 ? std::max<std::size_t>(1, std::stoul(argv[3])) : 1;
        run(files, every, work, true);
        if (large > 0) run(large, every, work, false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
