/*
 * Answers GET and HEAD requests for files below one folder. The request path is decoded segment by
 * segment and joined to the root, then resolved on disk and compared with the resolved root. Only
 * after that is the size taken, the range header judged against it and the content read. Failures
 * of the path or the file give the same 404, while another method gives 405 and a range that
 * covers no byte gives 416.
 */
#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include "helper/files/reader.hpp"
#include "helper/http_server/http_server.hpp"

namespace tavrelo::helper::http_server {

namespace fs = std::filesystem;

namespace {

// Returns -1 for a character that is no hex digit, so test both digits before combining them.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One decoded path segment, or none when it must not name a file here.
std::optional<std::string> decode_segment(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        // An escape needs two more characters: in "%4" i + 2 equals the size and the segment is
        // refused, while "%41" passes and gives 'A'.
        if (i + 2 >= raw.size()) return std::nullopt;
        const int hi = hex_value(raw[i + 1]);
        const int lo = hex_value(raw[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Tested after decoding, so "%2e%2e" and "%2F" are refused like their plain forms. The view
    // states its length of 3 because the NUL would otherwise end the literal.
    if (out.empty() || out == "." || out == ".." || out.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return std::nullopt;
    return out;
}

// Filled only when parse_range answers partial.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

// `whole` also stands for a header that is absent or ignored.
enum class RangeOutcome { whole, partial, unsatisfiable };

// Takes the full text or fails: "12x", a sign or a number beyond 64 bits gives false. `value` may
// have changed even then.
bool parse_number(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n". Anything else (several
// ranges, another unit, bad syntax) is ignored: the whole file.
RangeOutcome parse_range(const std::optional<std::string>& header, std::uint64_t size, ByteRange& range) {
    if (!header) return RangeOutcome::whole;
    std::string_view spec = *header;
    if (!spec.starts_with("bytes=")) return RangeOutcome::whole;
    spec.remove_prefix(6);
    if (spec.find(',') != std::string_view::npos) return RangeOutcome::whole;
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeOutcome::whole;
    const std::string_view a = spec.substr(0, dash);
    const std::string_view b = spec.substr(dash + 1);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    // The last n bytes: with size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" starts at
    // 0. The test for size 0 keeps size - 1 from wrapping around.
    if (a.empty()) {
        if (!parse_number(b, last)) return RangeOutcome::whole;
        if (last == 0 || size == 0) return RangeOutcome::unsatisfiable;
        range = {last >= size ? 0 : size - last, size - 1};
        return RangeOutcome::partial;
    }
    if (!parse_number(a, first)) return RangeOutcome::whole;
    if (b.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else {
        if (!parse_number(b, last) || last < first) return RangeOutcome::whole;
        // An end past the file is cut, not refused: "bytes=900-5000" of 1000 bytes gives 900 to
        // 999.
        if (size > 0 && last >= size) last = size - 1;
    }
    // Holds for every start when the file is empty, so "bytes=0-" is then unsatisfiable.
    if (first >= size) return RangeOutcome::unsatisfiable;
    range = {first, last};
    return RangeOutcome::partial;
}

// None only when the file cannot be opened. The result is cut to what was really read, so it may
// be shorter than `length`.
std::optional<std::string> read_part(const fs::path& file, std::uint64_t offset, std::uint64_t length) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace

// `rest` must begin with '/', and `sniff` may be empty.
Response serve_static_file(const fs::path& root, const Request& request, std::string_view rest,
                           const ContentTypeSniffer& sniff) {
    if (request.method != "GET" && request.method != "HEAD") {
        Response refused = Response::plain(405, "Method Not Allowed");
        refused.headers.emplace_back("Allow", "GET,HEAD");
        return refused;
    }
    const Response not_found = Response::plain(404, "Not Found");
    if (rest.empty() || rest.front() != '/') return not_found;
    rest.remove_prefix(1);
    fs::path file = root;
    std::size_t segments = 0;
    while (true) {
        const std::size_t slash = rest.find('/');
        // Without a further slash this takes the remainder. A doubled or trailing slash yields an
        // empty segment, hence a 404.
        auto segment = decode_segment(rest.substr(0, slash));
        if (!segment) return not_found;
        file /= *segment;
        ++segments;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (segments == 0) return not_found;

    // Links may lead anywhere: only a file whose resolved path stays inside
    // the resolved root is served.
    std::error_code ec;
    // Both paths are resolved, so a root that is itself reached through a link still compares in
    // the same form. A file that does not exist fails here too.
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return not_found;
    const fs::path real_file = fs::canonical(file, ec);
    if (ec || real_file == real_root || !files::path_lies_under(real_file.string(), real_root.string()))
        return not_found;
    if (!fs::is_regular_file(real_file, ec)) return not_found;
    const std::uint64_t size = fs::file_size(real_file, ec);
    if (ec) return not_found;

    ByteRange range;
    const RangeOutcome outcome = parse_range(request.range, size, range);
    Response response;
    if (outcome == RangeOutcome::unsatisfiable) {
        response = Response::plain(416, "Range Not Satisfiable");
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return response;
    }
    const std::uint64_t offset = outcome == RangeOutcome::partial ? range.first : 0;
    const std::uint64_t length = outcome == RangeOutcome::partial ? range.last - range.first + 1 : size;
    // The type is judged from the start of the file even for a range, so a part gets the same type
    // as the whole.
    auto head = read_part(real_file, 0, std::min<std::uint64_t>(size, 4096));
    // HEAD skips reading the content; the filler only gives the body the length a GET would ask
    // for.
    auto body = request.method == "HEAD" ? std::optional<std::string>(std::string(length, '\0'))
                                         : read_part(real_file, offset, length);
    if (!head || !body) return not_found;
    response.status = outcome == RangeOutcome::partial ? 206 : 200;
    response.headers.emplace_back("Content-Type", sniff ? sniff(*head, real_file) : "application/octet-stream");
    response.headers.emplace_back("Accept-Ranges", "bytes");
    if (outcome == RangeOutcome::partial)
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                           std::to_string(range.last) + "/" + std::to_string(size));
    response.body = std::move(*body);
    return response;
}

}  // namespace tavrelo::helper::http_server
