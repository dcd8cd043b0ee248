#include "platform/system_info.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>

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
    return n == 0 ? 1 : n;
}

void set_logical_processors_for_tests(std::optional<unsigned> count) noexcept {
    g_processors_override.store(count.value_or(0));
}

std::optional<std::string> computer_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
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

}  // namespace tavrelo::platform
