#include "core/remote/remote_path.hpp"

#include <charconv>
#include <string>

namespace tavrelo::core::remote {

std::optional<std::pair<std::int64_t, std::string_view>> parse_remote_path(std::string_view path) noexcept {
    constexpr std::string_view kPrefix = "remote://";
    if (!path.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = path.substr(kPrefix.size());
    std::string_view server = rest.substr(0, rest.find('/'));
    bool negative = false;
    if (!server.empty() && (server.front() == '+' || server.front() == '-')) {
        negative = server.front() == '-';
        server.remove_prefix(1);
    }
    if (server.empty()) return std::nullopt;
    for (char c : server)
        if (c < '0' || c > '9') return std::nullopt;
    // Read as an unsigned magnitude so that the most negative id still fits.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(server.data(), server.data() + server.size(), magnitude);
    if (ec != std::errc{} || end != server.data() + server.size()) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (magnitude > kMaxPositive + (negative ? 1 : 0)) return std::nullopt;
    const std::int64_t id = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    const auto slash = rest.rfind('/');
    const std::string_view item = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (item.empty()) return std::nullopt;
    return std::make_pair(id, item);
}

}  // namespace tavrelo::core::remote
