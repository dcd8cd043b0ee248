/*
 * Reads playlist lines and DIDL-Lite resources one usable entry at a time. Both readers work as
 * cursors: the caller owns `position` and calls again with the same variable until it gets none,
 * which means the list is exhausted. Entries that cannot be used are stepped over silently, so one
 * call may advance by several places. Nothing else is kept between calls.
 */
#include "service/library/playlist_lines.hpp"

#include "helper/string/percent.hpp"
#include "helper/string/unicode.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::service::library {

namespace {

std::optional<std::string> path_of_line(std::string_view line, std::string_view folder) {
    using helper::string::trim_white_space;
    const std::string_view t = trim_white_space(line);
    if (t.empty() || t.front() == '#') return std::nullopt;
    if (t.starts_with("file://")) {
        const std::string_view url = t.substr(7);
        std::string decoded = helper::string::percent_decode(url);
        if (!helper::string::is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos)
            return std::string(url);
        return decoded;
    }
    if (t.find("://") != std::string_view::npos) return std::nullopt;
    std::string p(t);
    for (char& c : p)
        if (c == '\\') c = '/';
    // With folder "/music", the line "Rock\a.flac" has become "Rock/a.flac" by now and ends as
    // "/music/Rock/a.flac".
    if (p.front() == '/' || folder.empty()) return p;
    std::string joined(folder);
    if (joined.back() != '/') joined += '/';
    return joined + p;
}

}  // namespace

std::optional<std::string> resolve_m3u_entry(std::span<const std::string> lines, std::size_t& position,
                                             std::string_view folder) {
    while (position < lines.size())
        if (auto path = path_of_line(lines[position++], folder)) return path;
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> didl_res_protocol_info(std::span<const DidlRes> elements,
                                                                          std::size_t& position) {
    while (position < elements.size()) {
        const auto [attributes, inner] = elements[position++];
        std::string url(helper::string::trim_white_space(helper::xml::xml_unescape(inner)));
        if (url.empty()) continue;
        // The shared reader wants white space before a name; the attribute
        // text may begin with it.
        const auto info = helper::xml::xml_attribute(" " + std::string(attributes), "protocolInfo");
        // "http-get:*:audio/flac:*" passes by its "audio/"; "http-get:*:video/mp4:*" holds neither
        // text, so the loop goes on to the next element.
        if (!info || info->find("audio/") != std::string::npos || info->find("*:*") != std::string::npos)
            return std::pair{std::string(attributes), std::move(url)};
    }
    return std::nullopt;
}

std::string last_path_segment(std::string_view path) {
    const auto at = path.rfind('/');
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

}  // namespace tavrelo::service::library
