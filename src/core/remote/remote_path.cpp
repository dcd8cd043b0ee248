#include "core/remote/remote_path.hpp"
#include "core/remote/remote_song.hpp"

#include <charconv>
#include <string>

namespace tavrelo::core::remote {

namespace {

constexpr std::string_view kRemotePrefix = "remote://";

// One optional sign and decimal digits within the signed 64-bit range.
std::optional<std::int64_t> parse_server_id(std::string_view server) noexcept {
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
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// The inverse of remote_path_segment; any other "%" stays, so that a path
// stored before references were escaped reads as it did.
std::string unescape_remote_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2') {
            const char low = segment[i + 2];
            if (low == 'F' || low == 'f') {
                out += '/';
                i += 2;
                continue;
            }
            if (low == '5') {
                out += '%';
                i += 2;
                continue;
            }
        }
        out += segment[i];
    }
    return out;
}

}  // namespace

namespace {

// `reference` escaped onto `out`, a run of bytes that need no escape at a
// time: a catalogue's synchronisation makes every track's path.
void append_remote_segment(std::string& out, std::string_view reference) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const char c = reference[i];
        if (c != '%' && c != '/') continue;
        out.append(reference.substr(run, i - run));
        out += c == '%' ? "%25" : "%2F";
        run = i + 1;
    }
    out.append(reference.substr(run));
}

}  // namespace

std::string remote_path_segment(std::string_view reference) {
    std::string out;
    out.reserve(reference.size());
    append_remote_segment(out, reference);
    return out;
}

std::optional<std::pair<std::int64_t, std::string>> parse_remote_path(std::string_view path) {
    if (!path.starts_with(kRemotePrefix)) return std::nullopt;
    const std::string_view rest = path.substr(kRemotePrefix.size());
    const std::optional<std::int64_t> id = parse_server_id(rest.substr(0, rest.find('/')));
    if (!id) return std::nullopt;
    const auto slash = rest.rfind('/');
    const std::string_view item = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (item.empty()) return std::nullopt;
    return std::make_pair(*id, unescape_remote_segment(item));
}

std::int64_t source_id_of_path(std::string_view path) noexcept {
    if (!path.starts_with(kRemotePrefix)) return 0;
    const std::string_view rest = path.substr(kRemotePrefix.size());
    return parse_server_id(rest.substr(0, rest.find('/'))).value_or(0);
}

std::string remote_track_path(std::int64_t server_id, const RemoteSong& song) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, server_id).ptr;
    const std::string_view album = song.album_id ? std::string_view(*song.album_id) : std::string_view("_");
    std::string path;
    // Room for the escapes of a few characters beside the texts.
    path.reserve(kRemotePrefix.size() + static_cast<std::size_t>(end - digits) + album.size() + song.id.size() + 8);
    path += kRemotePrefix;
    path.append(digits, end);
    path += '/';
    if (song.album_id)
        append_remote_segment(path, album);
    else
        path += album;
    path += '/';
    append_remote_segment(path, song.id);
    return path;
}

}  // namespace tavrelo::core::remote
