#pragma once
// Small text helpers shared by the playlist import, the DLNA client and the
// rename preview: M3U lines to file paths, the DIDL-Lite resources that can
// serve as an item's audio stream, and the file name of a path. Linux
// rules: "/" separates folders, and "\" in a relative playlist entry (the
// playlist was written on Windows) is taken as "/". Pure; no I/O.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tavrelo::service::library {

// The next path among `lines[position…]`, `position` moved past the line
// that gave it; none at the end. Blank lines, "#" lines and URLs other than
// "file://" give nothing; a "file://" URL gives its percent-decoded path
// (kept undecoded when decoding gives ill-formed UTF-8 or a NUL); a
// relative entry is joined to `folder`. The path is only text to match:
// nothing is opened.
std::optional<std::string> resolve_m3u_entry(std::span<const std::string> lines, std::size_t& position,
                                             std::string_view folder);

// One "res" element of a DIDL-Lite item: its start tag's attribute text and
// its inner text.
using DidlRes = std::pair<std::string_view, std::string_view>;

// The next accepted resource among `elements[position…]` as (attribute
// text, URL): a non-blank URL (entities decoded, CDATA kept) whose
// "protocolInfo" is absent or names "audio/" or "*:*".
std::optional<std::pair<std::string, std::string>> didl_res_protocol_info(std::span<const DidlRes> elements,
                                                                          std::size_t& position);

// The text after the last "/"; empty when the path ends with "/".
std::string last_path_segment(std::string_view path);

}  // namespace tavrelo::service::library
