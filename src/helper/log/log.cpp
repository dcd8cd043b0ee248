#include "helper/log/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "helper/log/log_observer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "helper/files/app_dirs.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::log {

std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::Off)};

Panic::Panic(const std::string& message, std::source_location where) : std::runtime_error(message), where_(where) {}

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogFileName = "tavrelo.log";
constexpr std::string_view kPreviousLogFileName = "tavrelo.log.1";

spdlog::level::level_enum to_spdlog(Level level) noexcept {
    switch (level) {
        case Level::Error: return spdlog::level::err;
        case Level::Warn: return spdlog::level::warn;
        case Level::Info: return spdlog::level::info;
        case Level::Debug: return spdlog::level::debug;
        case Level::Trace: return spdlog::level::trace;
        case Level::Off: break;
    }
    return spdlog::level::off;
}

std::string_view level_tag(spdlog::level::level_enum level) noexcept {
    switch (level) {
        case spdlog::level::err:
        case spdlog::level::critical: return "[ERROR] ";
        case spdlog::level::warn: return "[WARN] ";
        case spdlog::level::info: return "[INFO] ";
        case spdlog::level::debug: return "[DEBUG] ";
        default: return "[TRACE] ";
    }
}

// "YYYY-MM-DD HH:MM:SS [LEVEL] message\n", the time shifted by the offset
// read once at start-up. A daylight-saving change during the run does not
// move later time stamps. The formatted second is cached: a sink formats
// under its own lock, so the cache needs none.
class LineFormatter final : public spdlog::formatter {
public:
    explicit LineFormatter(long offset_seconds) : offset_seconds_(offset_seconds) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        using namespace std::chrono;
        auto second = floor<seconds>(msg.time).time_since_epoch().count() + offset_seconds_;
        if (second != cached_second_) {
            cached_second_ = second;
            format_stamp(second);
        }
        dest.append(stamp_, stamp_ + sizeof stamp_);
        std::string_view tag = level_tag(msg.level);
        dest.append(tag.data(), tag.data() + tag.size());
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }

    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>(offset_seconds_);
    }

private:
    void format_stamp(std::int64_t second) {
        using namespace std::chrono;
        sys_seconds t{seconds{second}};
        auto day = floor<days>(t);
        year_month_day ymd{day};
        hh_mm_ss hms{t - day};
        // "YYYY-MM-DD HH:MM:SS " is exactly 20 bytes for years 0000 to 9999.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d ", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                      static_cast<int>(hms.seconds().count()));
        std::memcpy(stamp_, buf, sizeof stamp_);
    }

    long offset_seconds_;
    std::int64_t cached_second_ = INT64_MIN;
    char stamp_[20] = {};
};

// Which targets a sink takes. A non-empty keep list drops every target that
// begins with none of its entries; the drop list then drops every target
// that begins with one of its entries.
struct TargetFilter {
    std::vector<std::string_view> keep;
    std::vector<std::string_view> drop;

    bool passes(std::string_view target) const noexcept {
        auto begins_with = [target](std::string_view prefix) { return target.substr(0, prefix.size()) == prefix; };
        if (!keep.empty()) {
            bool kept = false;
            for (auto prefix : keep) kept = kept || begins_with(prefix);
            if (!kept) return false;
        }
        for (auto prefix : drop)
            if (begins_with(prefix)) return false;
        return true;
    }
};

// Information and warnings to standard output, errors to standard error.
// Standard output keeps the C library's buffering (by line on a terminal);
// standard error is unbuffered.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        std::FILE* stream = msg.level >= spdlog::level::err ? stderr : stdout;
        std::fwrite(line.data(), 1, line.size(), stream);
    }
    void flush_() override { std::fflush(stdout); }
};

// Appends each line to an open file descriptor in one write, with no buffer
// of ours: every line logged before a crash is already in the file. The
// descriptor is opened with O_APPEND, so two such sinks on duplicates of one
// descriptor never overwrite each other's lines.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileSink(int fd) : fd_(fd) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // A failed write loses the record for this sink only.
        (void)platform::files::write_fully(fd_.get(), line.data(), line.size());
    }
    void flush_() override {}

private:
    platform::files::UniqueFd fd_;
};

struct RoutedSink {
    std::shared_ptr<spdlog::sinks::sink> sink;
    TargetFilter filter;
};

// The installed sinks. Published once and never freed, so that records
// emitted by other threads while the process exits still find them.
struct Logger {
    std::vector<RoutedSink> sinks;
};

std::atomic<Logger*> g_logger{nullptr};
std::once_flag g_init_once;
std::terminate_handler g_previous_terminate = nullptr;

void write_stderr(std::string_view text) noexcept {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

fs::path full_path(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal();
}

// Rotates only at start-up; the file may grow past the threshold while the
// program runs. Every failure leaves logging on the current file.
void rotate_if_oversized(const fs::path& file) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec || size <= kRotationThreshold) return;
    fs::path previous = file.parent_path() / kPreviousLogFileName;
    fs::remove(previous, ec);
    fs::rename(file, previous, ec);
}

// Called by the run-time on the thread whose exception escaped (or that
// called std::terminate). Logs, then lets the previous handler do what it
// does (print to standard error and abort).
[[noreturn]] void log_panic() {
    std::string_view file = "inconnu";
    int line = 0;
    std::string message = "panique sans message";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const Panic& e) {
            file = e.where().file_name();
            line = static_cast<int>(e.where().line());
            message = e.what();
        } catch (const std::exception& e) {
            message = e.what();
        } catch (const std::string& s) {
            message = s;
        } catch (const char* s) {
            if (s) message = s;
        } catch (...) {
            // Another type says nothing readable: the default message stays.
        }
    }
    log_panic_message(file, line, message);
    // Console lines still in the C library's buffer would die with abort().
    std::fflush(stdout);
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

void install(LocalOffsetReader read_offset) {
    fs::path folder = helper::files::app_data_dir() / "logs";
    std::error_code ec;
    fs::create_directories(folder, ec);  // the open below decides
    fs::path file = full_path(folder / kLogFileName);

    rotate_if_oversized(file);

    // The sinks below take the descriptor over.
    int fd = platform::files::open_file(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600).release();
    if (fd < 0) {
        write_stderr("⚠️ Impossible d'initialiser le logger dans " + file.string() + "\n");
        return;
    }

    std::optional<long> offset = read_offset ? read_offset() : std::nullopt;
    if (!offset) write_stderr("Fuseau local indisponible : les horodatages seront en UTC.\n");
    LineFormatter formatter(offset.value_or(0));

    TargetFilter base;
    base.drop.assign(kNoiseTargets.begin(), kNoiseTargets.end());
    TargetFilter decoder = base;
    decoder.keep.push_back(target::kDecoder);
    TargetFilter others = base;
    others.drop.push_back(target::kDecoder);

    auto logger = std::make_unique<Logger>();
    auto add = [&](std::shared_ptr<spdlog::sinks::sink> sink, spdlog::level::level_enum level, TargetFilter filter) {
        sink->set_level(level);
        sink->set_formatter(formatter.clone());
        logger->sinks.push_back({std::move(sink), std::move(filter)});
    };
    add(std::make_shared<ConsoleSink>(), spdlog::level::info, others);
    if (int second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); second >= 0)
        add(std::make_shared<FileSink>(second), spdlog::level::warn, decoder);
    add(std::make_shared<FileSink>(fd), spdlog::level::info, others);

    Logger* expected = nullptr;
    if (!g_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) return;
    logger.release();
    g_max_level.store(static_cast<std::uint8_t>(Level::Info), std::memory_order_release);

    g_previous_terminate = std::get_terminate();
    std::set_terminate(log_panic);

    LOG_INFO(target::kApp, "Logger initialisé → {}", file.string());
}

}  // namespace

std::optional<long> read_local_offset() noexcept {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || !::localtime_r(&now, &local)) return std::nullopt;
    return local.tm_gmtoff;
}

void init_logging() { init_logging(read_local_offset); }

void init_logging(LocalOffsetReader read_offset) {
    // A second set-up would rotate the file that the first one writes to.
    std::call_once(g_init_once, [read_offset] { install(read_offset); });
}

namespace {
std::atomic<bool> g_has_observer{false};
std::mutex g_observer_mutex;
RecordObserver g_observer;
}  // namespace

void set_record_observer(RecordObserver observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
    g_has_observer.store(static_cast<bool>(g_observer));
    if (g_observer)
        g_max_level.store(static_cast<std::uint8_t>(Level::Trace));
    else
        g_max_level.store(static_cast<std::uint8_t>(g_logger.load() ? Level::Info : Level::Off));
}

namespace {

bool ends_url(unsigned char c) noexcept {
    return c <= ' ' || c >= 0x80 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

bool is_scheme_char(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

}  // namespace

std::string without_url_secrets(std::string_view text) {
    std::string out;
    std::size_t done = 0;  // text before this is copied or dropped
    for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at)) {
        if (at == 0 || !is_scheme_char(static_cast<unsigned char>(text[at - 1]))) {
            at += 3;
            continue;
        }
        const std::size_t authority = at + 3;
        std::size_t end = authority;
        while (end < text.size() && !ends_url(static_cast<unsigned char>(text[end]))) ++end;
        const std::string_view url = text.substr(authority, end - authority);
        const std::size_t host_end = std::min(url.find_first_of("/?#"), url.size());
        const std::size_t at_sign = url.substr(0, host_end).rfind('@');
        const std::size_t host = at_sign == std::string_view::npos ? 0 : at_sign + 1;
        const std::size_t query = std::min(url.find_first_of("?#", host_end), url.size());
        out.append(text.substr(done, authority - done));
        out.append(url.substr(host, query - host));
        done = end;
        at = end;
    }
    if (done == 0) return std::string(text);
    out.append(text.substr(done));
    return out;
}

void write(Level level, std::string_view target, std::string_view given, const char* file, int line) noexcept {
    std::string scrubbed;
    std::string_view message = given;
    if (given.find("://") != std::string_view::npos) {
        try {
            scrubbed = without_url_secrets(given);
            message = scrubbed;
        } catch (...) {
            return;  // no memory: better no line than a secret
        }
    }
    if (g_has_observer.load(std::memory_order_acquire)) {
        try {
            std::lock_guard lock(g_observer_mutex);
            if (g_observer) g_observer(level, target, message);
        } catch (...) {
            // Logging never throws: an observer that fails misses this record.
        }
    }
    Logger* logger = g_logger.load(std::memory_order_acquire);
    if (!logger || !enabled(level)) return;
    try {
        spdlog::details::log_msg msg(spdlog::source_loc{file, line, ""}, target, to_spdlog(level), message);
        for (auto& routed : logger->sinks)
            if (routed.sink->should_log(msg.level) && routed.filter.passes(target)) routed.sink->log(msg);
    } catch (...) {
        // A sink that fails loses the record; the caller is never told.
    }
}

void log_panic_message(std::string_view file, int line, std::string_view message) noexcept {
    if (!enabled(Level::Error)) return;
    try {
        write(Level::Error, target::kApp, fmt::format("PANIQUE à {}:{} — {}", file, line, message), __FILE__, __LINE__);
    } catch (...) {
        // No memory for the line: the panic goes on without it.
    }
}

}  // namespace tavrelo::log
