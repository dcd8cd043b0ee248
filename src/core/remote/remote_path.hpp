#pragma once
// The `remote://` path under which a media-server track is stored wherever
// the catalogue stores a file path: "remote://" + server id + "/" + album
// reference (or "_") + "/" + the server's item reference, each reference
// with its "%" and "/" percent-encoded (`remote_path_segment`) so that an
// id holding "/" is still one segment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrelo::core::remote {

inline bool is_remote_path(std::string_view path) noexcept { return path.starts_with("remote://"); }

// One server reference as a path segment: "%" as "%25" and "/" as "%2F",
// every other byte as it is.
std::string remote_path_segment(std::string_view reference);

// The server id (an optional single sign and decimal digits, 64-bit) and
// the item reference, the last segment (after the last "/", or all of the
// text after the prefix when it has none) with "%2F" and "%25" read back
// as "/" and "%". None for anything else or an empty item reference.
std::optional<std::pair<std::int64_t, std::string>> parse_remote_path(std::string_view path);

// The server id of a well-formed remote path; 0 for any other path (the
// "no server" value of the tables that record one).
inline std::int64_t remote_server_id(std::string_view path) noexcept {
    const auto parsed = parse_remote_path(path);
    return parsed ? parsed->first : 0;
}

// The source of a stored path: the server id between "remote://" and the
// next "/" (or the end), same number rules; 0 for a local path and for a
// server part that does not read. Unlike remote_server_id it needs no item.
std::int64_t source_id_of_path(std::string_view path) noexcept;

struct RemoteSong;

// "remote://" + server id + "/" + album id or "_" + "/" + item id, the ids
// escaped by remote_path_segment.
std::string remote_track_path(std::int64_t server_id, const RemoteSong& song);

}  // namespace tavrelo::core::remote
