#include "support/test_support.hpp"
#include "support/session_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

#include "helper/database/sqlite.hpp"
#include "repository/schema/migrations.hpp"

namespace tavrelo::test {

namespace {

// No test publishes on the computer's own network: a session's DNS-SD
// service would go through the system bus's Avahi. A test that wants a
// daemon names its own bus (support/shairport_receiver.hpp).
//
// Nor does a test reach the desktop it runs on. A newcomer's session bus
// holds a keyring that opens a prompt over the test's window, a notification
// daemon, a tray watcher, a portal and the accessibility bus; any of them can
// take the keys a test types or answer in place of the test's own service.
// Every test process starts as on a machine without a desktop: no session
// bus (a test that wants one starts a SessionBus and names it), no display
// (a test that wants one starts its own server), settings kept in memory.
const bool g_sealed_from_desktop = [] {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavrelo-tests-have-no-system-bus", 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus, 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    return true;
}();

}  // namespace

TempDir::TempDir() : owner_(getpid()) {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("tavrelo-test-" + std::to_string(rd()) + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            break;
        }
    }
}

TempDir::~TempDir() {
    if (getpid() != owner_) return;
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

namespace {

ProcessResult run_process_now(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                              const std::string& input) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult result;
    std::size_t written = 0;
    if (input.empty()) close(in_pipe[1]), in_pipe[1] = -1;
    bool out_open = true, err_open = true;
    std::array<char, 65536> buf;
    while (out_open || err_open || in_pipe[1] >= 0) {
        std::vector<pollfd> fds;
        if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
        if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
        if (in_pipe[1] >= 0) fds.push_back({in_pipe[1], POLLOUT, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == in_pipe[1]) {
                ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 || written == input.size()) close(in_pipe[1]), in_pipe[1] = -1;
                continue;
            }
            ssize_t n = read(p.fd, buf.data(), buf.size());
            if (n <= 0) {
                if (p.fd == out_pipe[0]) out_open = false;
                else err_open = false;
                continue;
            }
            (p.fd == out_pipe[0] ? result.out : result.err).append(buf.data(), static_cast<std::size_t>(n));
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The tool's file on PATH, "" when none.
std::filesystem::path on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / tool;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Many tests, each in its own process, make the same few fixtures: a second
// of tone, a small cover, a 900-s MP3. An ffmpeg command whose every input is
// a lavfi source and whose last argument is the output file makes the same
// bytes wherever it writes them, so it runs once per build tree into
// test-fixtures/ and later runs copy that file. The key is the command line
// without the output's name (its extension kept: it chooses the format) and
// the identity of the ffmpeg binary run (path, size, change time: a package
// upgrade makes new entries). A copy, never a link: tests rewrite their
// files in place.
std::optional<std::filesystem::path> fixture_key_file(const std::vector<std::string>& argv) {
    if (argv.size() < 4 || argv[0] != "ffmpeg") return std::nullopt;
    const std::filesystem::path output = argv.back();
    const auto ext = output.extension().string();
    if (ext.size() < 2 || argv.back().front() == '-' || argv.back().find_first_of(":%") != std::string::npos)
        return std::nullopt;
    bool overwrite = false;
    for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
        const auto& a = argv[i];
        if (a == "-y") overwrite = true;
        // A file read (input, segment name, attachment) would need its bytes in the key.
        if (a == "-i" && !(i >= 3 && argv[i - 2] == "-f" && argv[i - 1] == "lavfi")) return std::nullopt;
        if (a.find("movie=") != std::string::npos ||
            (a.find('/') != std::string::npos && (a.front() == '/' || a.front() == '.' || std::filesystem::exists(a))))
            return std::nullopt;
    }
    std::error_code ec;
    if (!overwrite && std::filesystem::exists(output, ec)) return std::nullopt;
    const auto tool = on_path(argv[0]);
    struct stat st {};
    if (tool.empty() || ::stat(tool.c_str(), &st) != 0) return std::nullopt;
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    auto mix = [&hash](const std::string& text) {
        for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
        hash = (hash ^ 0xff) * 1099511628211ull;
    };
    mix(tool.string());
    mix(std::to_string(st.st_size) + "/" + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec));
    for (std::size_t i = 1; i + 1 < argv.size(); ++i) mix(argv[i]);
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return binary_dir() / "test-fixtures" / (name + ext);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& input) {
    const auto cached = env.empty() && input.empty() ? fixture_key_file(argv) : std::nullopt;
    if (!cached) return run_process_now(argv, env, input);
    const std::filesystem::path output = argv.back();
    std::error_code ec;
    if (std::filesystem::exists(*cached, ec) &&
        std::filesystem::copy_file(*cached, output, std::filesystem::copy_options::overwrite_existing, ec))
        return {0, {}, {}};
    // Made under a name of this process's own and published by rename, so a
    // test running beside this one finds the whole file or none.
    std::filesystem::create_directories(cached->parent_path(), ec);
    static std::atomic<int> made{0};
    auto temp = *cached;
    temp.replace_filename(cached->stem().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                          std::to_string(++made) + cached->extension().string());
    auto in_cache = argv;
    in_cache.back() = temp.string();
    auto result = run_process_now(in_cache, env, input);
    if (result.exit_code != 0 || !std::filesystem::copy_file(temp, output, std::filesystem::copy_options::overwrite_existing, ec)) {
        std::filesystem::remove(temp, ec);
        return result.exit_code != 0 ? result : run_process_now(argv, env, input);
    }
    std::filesystem::rename(temp, *cached, ec);
    if (ec) std::filesystem::remove(temp, ec);
    return result;
}

std::string shell_output(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
    pclose(f);
    return out;
}

std::filesystem::path binary_dir() {
    const char* dir = std::getenv("TAVRELO_BINARY_DIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path(TAVRELO_BINARY_DIR);
}

std::filesystem::path built_program(std::string_view name) { return binary_dir() / name; }

std::filesystem::path source_dir() { return TAVRELO_SOURCE_DIR; }

std::filesystem::path embedded_web_dir() { return TAVRELO_EMBEDDED_WEB_DIR; }

std::string file_text(const std::filesystem::path& file) {
    // Read a block at a time: through istreambuf_iterator, a byte at a time,
    // the tests that compare files of tens of megabytes spent most of their
    // time here. The size is not asked for, so files of /proc read whole too.
    std::ifstream in(file, std::ios::binary);
    std::string text;
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<std::size_t>(in.gcount()));
    return text;
}

void write_whole_file(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string data_url_bytes(const std::string& url) {
    return run_process({"/usr/bin/python3", "-c",
                        "import base64,sys; sys.stdout.buffer.write(base64.b64decode(sys.stdin.read().split(',',1)[1]))"},
                       {}, url)
        .out;
}

std::string patterned_bytes(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7919 + i / 4093) & 0xff);
    return s;
}

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'";
    return out;
}

std::shared_ptr<helper::database::Pool> open_test_pool(const std::filesystem::path& file) {
    helper::database::PoolOptions options;
    options.path = file.string();
    return helper::database::Pool::open(options);
}

const std::filesystem::path& migrated_database_template() {
    // Every test runs in a process of its own, so the file is kept in the
    // build folder for the processes after this one, under a name drawn from
    // the migrations' digests: a changed migration makes a new file.
    static const std::filesystem::path file = [] {
        std::string digests;
        for (const auto& m : repository::schema::embedded_migrations()) digests.append(m.sha384_hex);
        const auto dir = binary_dir() / "test-cache";
        const auto path = dir / ("schema-" + std::to_string(std::hash<std::string>{}(digests)) + ".db");
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) return path;
        std::filesystem::create_directories(dir);
        // Written aside and renamed, so that a process never copies half a
        // file, and two processes that make it at once both leave a whole one.
        const auto partial = dir / ("schema-" + std::to_string(::getpid()) + ".partial");
        std::filesystem::remove(partial, ec);
        auto pool = open_test_pool(partial);
        if (auto failure = repository::schema::run_migrations(*pool, repository::schema::embedded_migrations()))
            throw std::runtime_error("migrations failed: " + repository::schema::describe(*failure));
        pool->close();
        for (const char* tail : {"-wal", "-shm"}) std::filesystem::remove(partial.string() + tail, ec);
        std::filesystem::rename(partial, path);
        return path;
    }();
    return file;
}

std::string sqlite_cli(const std::filesystem::path& file, std::string_view sql) {
    auto result = run_process({"sqlite3", "-batch", "-noheader", "-separator", "|", file.string(), std::string(sql)});
    return result.err.empty() ? result.out : result.out + "ERR:" + result.err;
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    for (const auto& [k, v] : env) {
        if (v.empty())
            unsetenv(k.c_str());
        else
            setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

std::optional<std::string> read_line_before(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
        char c;
        if (read(fd, &c, 1) <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

void stop_child(pid_t pid, std::chrono::milliseconds grace) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != 0) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

SessionBus::SessionBus() {
    // A session bus that starts no services: nothing the program asks for
    // (the accessibility bus among them) outlives the test.
    char dir_template[] = "/tmp/tavrelo-bus-XXXXXX";
    if (!mkdtemp(dir_template)) throw std::runtime_error("mkdtemp");
    dir_ = dir_template;
    config_ = dir_ / "session.conf";
    std::ofstream(config_) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
                           << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n";
    int fds[2];
    if (pipe(fds)) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
        exec_child({"dbus-daemon", "--config-file=" + config_.string(), "--nofork", "--nosyslog", "--print-address=1"});
    }
    close(fds[1]);
    auto line = read_line_before(fds[0], std::chrono::seconds(10));
    close(fds[0]);
    if (!line || line->empty()) {
        stop_child(pid_, std::chrono::seconds(5));
        pid_ = -1;
        throw std::runtime_error("dbus-daemon did not start");
    }
    address_ = *line;
}

SessionBus::~SessionBus() {
    stop_child(pid_, std::chrono::seconds(5));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace tavrelo::test
