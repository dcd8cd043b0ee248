#include "core/remote/remote_path.hpp"

#include <charconv>

namespace tavrelo::core::remote {

std::int64_t parse_remote_path(std::string_view path) noexcept {
    constexpr std::string_view kPrefix = "remote://";
    if (!path.starts_with(kPrefix)) return 0;
    std::string_view id = path.substr(kPrefix.size());
    id = id.substr(0, id.find('/'));
    if (!id.empty() && id.front() == '+') id.remove_prefix(1);
    if (id.empty() || id.front() == '+') return 0;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (ec != std::errc{} || end != id.data() + id.size()) return 0;
    return value;
}

}  // namespace tavrelo::core::remote
