#pragma once
// The media server that a `remote://<server id>/…` path names.

#include <cstdint>
#include <string_view>

namespace tavrelo::core::remote {

// The decimal server id between "remote://" and the next "/" (an optional
// leading "+" or "-" allowed); 0 for any other path, an empty, malformed or
// out-of-range id. Never fails.
std::int64_t parse_remote_path(std::string_view path) noexcept;

}  // namespace tavrelo::core::remote
