/*
 * Answers questions about the host and the process from libc, the environment and /proc, and turns
 * a failed lookup into none, an empty list or a fallback value. A test's processor count sits in
 * one atomic that any thread may read. Listing threads and describing them are separate steps, so
 * the text can be built from any list of names.
 */
#include "platform/system_info.hpp"

#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include <limits.h>
#include <unistd.h>

#include <glib.h>

namespace tavrelo::platform {

namespace {
// 0: no override.
std::atomic<unsigned> g_processors_override{0};
}  // namespace

unsigned logical_processors() noexcept {
    if (unsigned forced = g_processors_override.load()) return forced;
    unsigned n = std::thread::hardware_concurrency();
    // The standard lets hardware_concurrency() return 0 when the count is unknown.
    return n == 0 ? 1 : n;
}

void set_logical_processors_for_tests(std::optional<unsigned> count) noexcept {
    // Since 0 stands for no override, setting 0 has the same effect as none.
    g_processors_override.store(count.value_or(0));
}

std::optional<std::string> computer_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // The last byte is never offered to gethostname(), so the zeroed buffer stays terminated even
    // when a name is cut.
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::nullopt;
    std::string value(buffer);
    if (!g_utf8_validate_len(value.data(), value.size(), nullptr)) return std::nullopt;
    return value;
}

std::optional<std::string> is_flatpak() {
    const char* id = std::getenv("FLATPAK_ID");
    if (id == nullptr || *id == '\0') return std::nullopt;
    std::string value(id);
    if (!g_utf8_validate_len(value.data(), value.size(), nullptr)) return std::nullopt;
    return value;
}

std::vector<std::string> other_thread_names() {
    std::vector<std::pair<long, std::string>> threads;
    const std::string self = std::to_string(::syscall(SYS_gettid));
    std::error_code ec;
    // The error_code forms don't throw: a failed listing ends the loop and the names read so far
    // are returned.
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string tid = it->path().filename().string();
        if (tid == self) continue;
        std::ifstream comm(it->path() / "comm");
        std::string name;
        // A thread that ended since the listing has no name to read.
        if (!std::getline(comm, name)) continue;
        threads.emplace_back(std::strtol(tid.c_str(), nullptr, 10), std::move(name));
    }
    // Pairs compare by the numeric id first, so thread 999 comes before 1000; as text it would
    // come after.
    std::ranges::sort(threads);
    std::vector<std::string> names;
    names.reserve(threads.size());
    for (auto& thread : threads) names.push_back(std::move(thread.second));
    return names;
}

std::string describe_threads(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string_view, std::size_t>> groups;
    for (const std::string& name : names) {
        // The views borrow from names, which outlives groups. A linear search keeps first-seen
        // order: a, b, a gives "a ×2, b".
        auto found = std::ranges::find(groups, std::string_view(name), &std::pair<std::string_view, std::size_t>::first);
        if (found != groups.end()) ++found->second;
        else groups.emplace_back(name, 1);
    }
    if (groups.empty()) return "aucun";
    std::string text;
    for (const auto& [name, count] : groups) {
        if (!text.empty()) text += ", ";
        text += name;
        if (count != 1) text += " ×" + std::to_string(count);
    }
    return text;
}

}  // namespace tavrelo::platform
