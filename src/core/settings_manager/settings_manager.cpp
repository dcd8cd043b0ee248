#include "core/settings_manager/settings_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "entity/record/codec.hpp"
#include "entity/record/json_parse.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

TAVRELO_RECORD_CODEC(tavrelo::core::settings_manager::Config)

namespace tavrelo::core::settings_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::settings_manager::settings_manager";

[[noreturn]] void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

std::mutex& config_update_mutex() {
    static std::mutex m;
    return m;
}

// The last start-up volume noted; -1 before the first.
std::atomic<int>& noted_startup_volume() {
    static std::atomic<int> level{-1};
    return level;
}

}  // namespace

fs::path config_path() {
    fs::path home;
    if (const char* h = std::getenv("HOME"))
        home = h;
    else if (const char* u = std::getenv("USERPROFILE"))
        home = u;
    fs::path folder = home / ".tavrelo";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) fs::create_directory(folder, ec);
    return folder / "config.json";
}

Config parse_config(std::string_view text) {
    boost::json::value tree;
    try {
        tree = entity::record::parse_json_args(text);
    } catch (const entity::record::RecordError& e) {
        throw std::runtime_error(e.what() + entity::record::json_syntax_position(text));
    }
    try {
        return entity::record::from_json<Config>(tree);
    } catch (const entity::record::RecordError& e) {
        throw std::runtime_error(e.what() + entity::record::json_value_position(text, entity::record::last_fault_path()));
    }
}

Config load_config() {
    const fs::path path = config_path();
    platform::files::UniqueFd file = platform::files::open_file(path.c_str(), O_RDONLY);
    if (!file.valid()) {
        if (errno == ENOENT) return Config{};
        throw_errno(path.string());
    }
    const auto st_status = platform::files::descriptor_status(file.get());
    if (!st_status) throw_errno(path.string());
    const struct stat& st = *st_status;
    if (S_ISDIR(st.st_mode)) throw std::system_error(EISDIR, std::generic_category(), path.string());

    std::string text;
    std::string fault;
    if (const int error = platform::files::read_to_end(file.get(), text); error != 0)
        fault = std::system_category().message(error);
    if (fault.empty()) {
        try {
            return parse_config(text);
        } catch (const std::exception& e) {
            fault = e.what();
        }
    }
    LOG_WARN(kTarget, "Config illisible ({}) : {} — valeurs par défaut", path.string(), fault);
    return Config{};
}

void save_config(const Config& config) {
    const fs::path path = config_path();
    const std::string text = entity::record::to_json_text(config);

    std::lock_guard lock(save_mutex());
    std::string temp = path.string() + ".XXXXXX";
    platform::files::UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
    if (!file.valid()) throw_errno(path.string());
    auto discard = [&] {
        (void)file.close();
        ::unlink(temp.c_str());
    };
    if (::fchmod(file.get(), 0644) != 0) {
        int err = errno;
        discard();
        throw std::system_error(err, std::generic_category(), path.string());
    }
    if (const int err = platform::files::write_fully(file.get(), text.data(), text.size()); err != 0) {
        discard();
        throw std::system_error(err, std::generic_category(), path.string());
    }
    if (::fsync(file.get()) != 0) {
        int err = errno;
        discard();
        throw std::system_error(err, std::generic_category(), path.string());
    }
    // close() gives the descriptor back even when it reports an error.
    const int closed = file.close();
    if (closed != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw std::system_error(err, std::generic_category(), path.string());
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw std::system_error(err, std::generic_category(), path.string());
    }
}

void update_config(const std::function<void(Config&)>& change) {
    std::lock_guard lock(config_update_mutex());
    Config config = load_config();
    change(config);
    save_config(config);
}

void note_startup_volume(std::uint8_t level) noexcept { noted_startup_volume().store(level); }

void write_startup_volume() noexcept {
    try {
        // Read under the lock: of two writes, the later one to take it
        // writes the later level, whichever was posted first.
        std::lock_guard lock(config_update_mutex());
        const int level = noted_startup_volume().load();
        if (level < 0) return;
        Config config = load_config();
        if (config.volume_initial == level) return;
        config.volume_initial = static_cast<std::uint8_t>(level);
        save_config(config);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Volume de démarrage non enregistré : {}", e.what());
    }
}

void post_startup_volume(std::uint8_t level) noexcept {
    note_startup_volume(level);
    if (auto* runtime = helper::task::current_runtime()) {
        try {
            runtime->post_blocking([] { write_startup_volume(); });
            return;
        } catch (...) {
            // The pool takes no more work (the program is ending): written here.
        }
    }
    write_startup_volume();
}

}  // namespace tavrelo::core::settings_manager
