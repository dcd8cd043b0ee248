// A file on disk as the answer to GET or HEAD: validators, the conditional
// headers and one byte range. The bytes themselves are sent by the server
// from the open descriptor.

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <system_error>

#include "helper/files/byte_source.hpp"
#include "helper/http_server/http_server.hpp"
#include "helper/time/internet_time.hpp"
#include "platform/files/posix_file.hpp"

namespace tavrelo::helper::http_server {

namespace {

using std::chrono::sys_seconds;

// Space and tab are the blanks stripped here; text made of nothing else comes back empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Does a list of entity tags ("*" or `"a", W/"b"`) hold `etag`? Weak tags
// never match under strong comparison; a malformed member matches nothing.
bool etag_list_matches(std::string_view list, const std::optional<std::string>& etag, bool weak) {
    // A star matches whatever file is there, so it is tested before the missing tag is: it still
    // matches when no tag could be made.
    if (trim(list) == "*") return true;
    if (!etag) return false;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view tag = trim(list.substr(0, comma));
        // Splitting at bare commas is enough because the tag compared against holds only hex
        // digits, a dot and a dash between its quotes. The list moves on before the weak test
        // below, so its `continue` cannot loop on the same member.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const bool is_weak = tag.starts_with("W/");
        if (is_weak) {
            if (!weak) continue;
            tag.remove_prefix(2);
        }
        if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"' && tag == *etag) return true;
    }
    return false;
}

// A resolved range always lies inside the file: first <= last < size. An empty file therefore has
// no valid Span.
struct Span {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

enum class RangeAsk { none, one, several, refused };

bool parse_decimal(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    // Parsing into an unsigned type takes no sign, and a number beyond 64 bits gives an error. The
    // check on `end` turns down trailing characters, so "12x" is not read as 12.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool printable(std::string_view text) {
    for (unsigned char c : text)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
    return true;
}

// "bytes=" and ranges of the forms "a-b", "a-" and "-n", resolved against
// `size` when there is one. Several ranges are refused without being resolved.
RangeAsk read_range(std::optional<std::string_view> header, std::uint64_t size, Span& span) {
    // A header with a control or non-ASCII byte counts as not sent, which gives the whole file
    // with 200 rather than a 416.
    if (!header || !printable(*header)) return RangeAsk::none;
    std::string_view value = *header;
    if (!value.starts_with("bytes=")) return RangeAsk::refused;
    value.remove_prefix(6);
    // A blank is turned down only right after the equals sign; blanks around later members are
    // trimmed in the loop.
    if (value.empty() || value.front() == ' ' || value.front() == '\t') return RangeAsk::refused;
    std::size_t count = 0;
    Span resolved;
    bool satisfiable = false;
    // Each member is parsed before the count is judged: "bytes=0-9, 20-29" ends as several, but
    // "bytes=0-9,x" is refused at the member without a dash. `resolved` and `satisfiable` are
    // overwritten by each member, so they mean something only when there was exactly one.
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view part = trim(value.substr(0, comma));
        const std::size_t dash = part.find('-');
        if (dash == std::string_view::npos) return RangeAsk::refused;
        const std::string_view a = part.substr(0, dash);
        const std::string_view b = part.substr(dash + 1);
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        if (a.empty()) {
            if (!parse_decimal(b, last)) return RangeAsk::refused;
            satisfiable = last <= size && last > 0;
            // With 1000 bytes, "-200" becomes 800 to 999. The test above must come first, since it
            // keeps both subtractions from wrapping below zero.
            if (satisfiable) resolved = {size - last, size - 1};
        } else {
            if (!parse_decimal(a, first)) return RangeAsk::refused;
            if (b.empty()) {
                satisfiable = first < size;
                if (satisfiable) resolved = {first, size - 1};
            } else {
                if (!parse_decimal(b, last)) return RangeAsk::refused;
                // The end is cut to the last byte: with 1000 bytes, "900-5000" becomes 900 to 999.
                // The zero case keeps size - 1 from wrapping; an empty file then fails `first <
                // size`. A reversed range such as "5-3" fails the second half of the test.
                last = std::min(last, size == 0 ? 0 : size - 1);
                satisfiable = first < size && last >= first;
                if (satisfiable) resolved = {first, last};
            }
        }
        ++count;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (count > 1) return RangeAsk::several;
    if (!satisfiable) return RangeAsk::refused;
    span = resolved;
    return RangeAsk::one;
}

Response empty(unsigned status) {
    Response response;
    response.status = status;
    return response;
}

}  // namespace

Response file_response(const Request& request, const std::filesystem::path& file, std::string_view content_type) {
    std::uint64_t size = 0;
    int fd = -1;
    try {
        // The size filled in here is the one used for the tag, the range and the length sent, so
        // the three agree with each other.
        fd = files::open_regular_file(file.string(), size);
    } catch (const std::system_error& error) {
        return empty(error.code() == std::errc::no_such_file_or_directory ? 404 : 500);
    }
    // From here the descriptor belongs to `open`, so every early return below closes it; an answer
    // with a body hands that ownership to its FileBody.
    auto open = std::make_shared<OpenFile>(fd);
    const auto st_status = platform::files::descriptor_status(fd);
    if (!st_status) return empty(500);
    const struct stat& st = *st_status;

    const sys_seconds modified{std::chrono::seconds(st.st_mtim.tv_sec)};
    std::optional<std::string> etag;
    // A modification time before 1970 gets no tag, and then only a star can match in If-Match or
    // If-None-Match.
    if (st.st_mtim.tv_sec >= 0) {
        char text[64];
        // All three parts are in hex: 255 s, 16 ns and 4096 bytes give "ff.10-1000" with its
        // quotes. Three numbers of at most 16 digits and the punctuation fit in the 64 bytes.
        std::snprintf(text, sizeof text, "\"%llx.%lx-%llx\"", static_cast<unsigned long long>(st.st_mtim.tv_sec),
                      static_cast<long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(size));
        etag = text;
    }
    const std::string last_modified = time::format_http_date(modified);
    const auto validators = [&](Response& response) {
        response.headers.emplace_back("Last-Modified", last_modified);
        if (etag) response.headers.emplace_back("ETag", *etag);
    };

    // RFC 9110, 13.2.2: If-Match, else If-Unmodified-Since; then
    // If-None-Match, else If-Modified-Since. Dates that do not parse are ignored.
    if (auto if_match = request.header("If-Match")) {
        if (!etag_list_matches(*if_match, etag, false)) return empty(412);
    } else if (auto since = request.header("If-Unmodified-Since")) {
        // Both sides are whole seconds, so a client that sends back our Last-Modified compares
        // equal and passes.
        if (auto date = time::parse_rfc2822(*since); date && *date < modified) return empty(412);
    }
    bool not_modified = false;
    if (auto if_none = request.header("If-None-Match")) {
        // Weak comparison is enough here, so a tag that came back with "W/" in front still counts
        // as the same file.
        not_modified = etag_list_matches(*if_none, etag, true);
    } else if (auto since = request.header("If-Modified-Since")) {
        auto date = time::parse_rfc2822(*since);
        not_modified = date && *date >= modified;
    }
    if (not_modified) {
        Response response = empty(304);
        validators(response);
        return response;
    }

    // Range is looked at only after the conditions, so a 412 or 304 wins over any range asked for.
    Response response;
    response.headers.emplace_back("Content-Type", std::string(content_type));
    response.headers.emplace_back("Accept-Ranges", "bytes");
    validators(response);
    Span span;
    switch (read_range(request.header("Range"), size, span)) {
        case RangeAsk::none:
            response.status = 200;
            response.file = FileBody{std::move(open), 0, size};
            break;
        case RangeAsk::one:
            response.status = 206;
            response.headers.emplace_back("Content-Range", "bytes " + std::to_string(span.first) + "-" +
                                                               std::to_string(span.last) + "/" + std::to_string(size));
            // `last` is inclusive, hence the one added: 900 to 999 is 100 bytes.
            response.file = FileBody{std::move(open), span.first, span.last - span.first + 1};
            break;
        case RangeAsk::several:
            response.status = 416;
            response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            response.body = "Cannot serve multipart range requests";
            break;
        case RangeAsk::refused:
            response.status = 416;
            response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            break;
    }
    return response;
}

}  // namespace tavrelo::helper::http_server
