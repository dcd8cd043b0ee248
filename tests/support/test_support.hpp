#pragma once
// Small helpers shared by the tests: temporary folders, running programs,
// migrated databases.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::test {

// In a forked child: sets `env` (an empty value unsets the variable), then
// replaces the child with `argv`; exit code 127 when it cannot.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// Stops a child of ours: SIGTERM, up to `grace` for it to end, then SIGKILL;
// reaped either way. A pid of 0 or less is no child.
void stop_child(pid_t pid, std::chrono::milliseconds grace);

// One line read from `fd` before `timeout`, without its newline; none at
// the end of the stream or the deadline.
std::optional<std::string> read_line_before(int fd, std::chrono::milliseconds timeout);

// Polls `condition` until it holds or `limit` has passed; answers whether it
// held. Tests wait for what they need this way, never for a fixed time.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    // Only the process that made the folder removes it: a forked child that
    // exits normally must not take its parent's folders with it.
    pid_t owner_;
};

struct ProcessResult {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `argv` (argv[0] looked up on PATH when it has no slash) with `env`
// added to the environment and `input` on its standard input; waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          const std::string& input = {});

// Runs a shell command and answers its standard output (stderr passes through).
std::string shell_output(const std::string& command);

// Path of a program built by this project (tavrelo, tavrelo_invoke…).
std::filesystem::path built_program(std::string_view name);

// The project's source folder (for fixtures).
std::filesystem::path source_dir();

// The build folder ($TAVRELO_BINARY_DIR when set, else the one configured).
std::filesystem::path binary_dir();

// The folder of the web pages the program embeds.
std::filesystem::path embedded_web_dir();

// A whole file's bytes (empty when it cannot be read).
std::string file_text(const std::filesystem::path& file);

// Writes `bytes` as the whole file, making its folder first.
void write_whole_file(const std::filesystem::path& file, std::string_view bytes);

// The bytes of a "data:…;base64,…" URL, decoded by Python (an independent
// reader of what the program wrote).
std::string data_url_bytes(const std::string& url);

// `size` bytes of a fixed pattern that repeats only every few kilobytes, so a
// byte written at the wrong offset shows.
std::string patterned_bytes(std::size_t size);

// Single-quotes a text for /bin/sh.
std::string shell_quote(std::string_view text);

// A TCP port on 127.0.0.1 that was free a moment ago, for peers that must be
// told their port before they start. Inline: the benchmarks use it too.
inline int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(addr.sin_port);
}

// A pool over `file` with the program's own connection settings.
std::shared_ptr<helper::database::Pool> open_test_pool(const std::filesystem::path& file);

// A database file holding every migration, made once per build folder and
// set of migrations (migrating takes longer than most tests): copy it, never
// write to it.
// Closing its pool checkpointed the WAL, so the one file is complete.
const std::filesystem::path& migrated_database_template();

// Output of `sqlite3 -batch -noheader -separator '|' <file> <sql>`, with
// standard error appended after "ERR:" when there is any.
std::string sqlite_cli(const std::filesystem::path& file, std::string_view sql);

}  // namespace tavrelo::test
