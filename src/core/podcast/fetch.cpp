/*
 * Turns an address typed by a user into an http or https one, downloads the feed behind it and
 * hands its text back as UTF-8. fetch_feed runs fetch_feed_blocking on the blocking pool; there,
 * two callbacks watch the status and the size while the reply arrives, and the outcome becomes
 * FeedNotModified, a FetchedFeed or a PodcastError. The time limit is an atomic shared by all
 * fetches and read at the start of each. The file also removes repeated feeds from directory
 * results.
 */
#include "core/podcast/fetch.hpp"

#include "helper/http/http_client.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "helper/string/ascii.hpp"

#include <boost/url/parse.hpp>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <unordered_set>

namespace tavrelo::core::podcast {
namespace {

bool starts_with_lowercased(std::string_view text, std::string_view prefix) noexcept {
    return helper::string::ascii_istarts_with(text, prefix);
}

// Whether `candidate` is an absolute http(s) address a browser would open:
// a host, a port that fits, and a path, query and fragment that read once
// the characters a browser percent-encodes by itself are encoded.
bool is_valid_web_address(std::string_view candidate) {
    const std::size_t scheme_end = candidate.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const std::size_t authority_end = candidate.find_first_of("/?#", scheme_end + 3);
    const std::string_view authority =
        candidate.substr(scheme_end + 3, authority_end == std::string_view::npos ? std::string_view::npos
                                                                                 : authority_end - scheme_end - 3);
    // Nothing in the authority gets encoded, so a space, a backslash or a non-ASCII letter in the
    // host refuses the address.
    for (char c : authority)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '\\') return false;
    std::string encoded(candidate.substr(0, scheme_end + 3 + authority.size()));
    if (authority_end != std::string_view::npos) {
        static constexpr std::string_view kEncodedByBrowsers = "\"<>`{}|^\\[]";
        for (char c : candidate.substr(authority_end)) {
            const auto byte = static_cast<unsigned char>(c);
            // The path "/é a" becomes "/%C3%A9%20a" for the parser. "%" itself is left alone, so
            // an existing "%20" is not encoded twice and a broken escape such as "%zz" still fails
            // to parse.
            if (byte <= 0x20 || byte >= 0x7f || kEncodedByBrowsers.find(c) != std::string_view::npos) {
                static constexpr char kDigits[] = "0123456789ABCDEF";
                encoded += '%';
                encoded += kDigits[byte >> 4];
                encoded += kDigits[byte & 15];
            } else {
                encoded += c;
            }
        }
    }
    auto parsed = boost::urls::parse_uri(encoded);
    if (!parsed) return false;
    if (!parsed->has_authority() || parsed->encoded_host().empty()) return false;
    // An empty port means the default one; others must fit 16 bits.
    if (parsed->has_port()) {
        unsigned long port = 0;
        for (char c : parsed->port()) {
            port = port * 10 + static_cast<unsigned long>(c - '0');
            // Testing after each digit keeps the sum small however long the port is: "99999"
            // passes at 9999 and is refused at the fifth digit.
            if (port > 65535) return false;
        }
    }
    return true;
}

}  // namespace

// Accepts a full web address, one with a podcast application's scheme, or a bare host with an
// optional path, which gets https. Anything else throws PodcastError with kInvalidFeedAddress.
std::string normalize_feed_url(std::string_view address) {
    std::string_view text = helper::string::trim_white_space(address);
    if (text.starts_with("feed:") && text.size() - 5 >= 4 && text.substr(5).starts_with("http")) text.remove_prefix(5);

    std::string candidate;
    if (starts_with_lowercased(text, "http://") || starts_with_lowercased(text, "https://")) {
        candidate = std::string(text);
    } else {
        static constexpr std::array<std::string_view, 4> kSchemes{"feed://", "itpc://", "pcast://", "podcast://"};
        bool matched = false;
        for (std::string_view scheme : kSchemes) {
            if (!starts_with_lowercased(text, scheme)) continue;
            std::string_view rest = text.substr(scheme.size());
            while (rest.starts_with("http://")) rest.remove_prefix(7);
            while (rest.starts_with("https://")) rest.remove_prefix(8);
            candidate = "https://" + std::string(rest);
            matched = true;
            break;
        }
        if (!matched) {
            if (text.find("://") != std::string_view::npos) throw PodcastError(std::string(kInvalidFeedAddress));
            // A bare address needs a dot and no space, so "host.tld/rss" goes through while search
            // words like "my show" are refused.
            if (text.find('.') == std::string_view::npos || text.find(' ') != std::string_view::npos)
                throw PodcastError(std::string(kInvalidFeedAddress));
            candidate = "https://" + std::string(text);
        }
    }
    if (!is_valid_web_address(candidate)) throw PodcastError(std::string(kInvalidFeedAddress));
    // The address is returned as typed; the percent-encoded form served only for the check.
    return candidate;
}

// Valid UTF-8 is kept, less its byte order mark. Otherwise the whole text is read as Latin-1, one
// character per byte, so this conversion cannot fail.
std::string fetch_text_lossy(std::string_view bytes) {
    if (helper::string::is_valid_utf8(bytes)) {
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Bytes from 0x80 up become two: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9,
            // the UTF-8 form of "é".
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// For a body that is already valid UTF-8 this overload reuses its buffer, which avoids holding a
// large feed twice in memory.
std::string fetch_text_lossy(std::string&& bytes) {
    if (!helper::string::is_valid_utf8(bytes)) return fetch_text_lossy(std::string_view(bytes));
    if (std::string_view(bytes).starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    return std::move(bytes);
}

namespace {

// A validator goes back to the server as a header line: only visible ASCII
// and tabs may.
std::optional<std::string> header_safe(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    for (const char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        // A line break in the value would end the header line and begin another. One bad byte
        // drops the whole value, and the request then goes out without that header.
        if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
    }
    return value;
}

// Atomic because set_feed_deadline may run on one thread while fetches read it on the pool's
// threads.
std::atomic<std::int64_t> g_feed_deadline_ms{kFeedDeadline.count()};

helper::http::HttpClient feed_http_client() {
    // A copy of the shared client's options, so the limits set below apply to feed requests alone.
    // As a client is built for each fetch, a new deadline takes effect from the next one.
    helper::http::ClientOptions options = helper::http::shared_http_client().options();
    // A feed trickled byte by byte never falls under the low-speed limit:
    // the whole request has its own end.
    options.request_timeout = std::chrono::milliseconds(g_feed_deadline_ms.load());
    options.low_speed_bytes = 1024;
    options.low_speed_time = std::chrono::seconds(60);
    // An announced length above the cap is refused before the body, a body
    // that grows past it while it arrives.
    options.body_cap = kFeedBodyCap;
    return helper::http::HttpClient(std::move(options));
}

}  // namespace

void set_feed_deadline(std::chrono::milliseconds deadline) { g_feed_deadline_ms = deadline.count(); }

// Blocks the calling thread until the transfer ends, so coroutines go through fetch_feed. The
// validators are those of an earlier FetchedFeed, and none means an unconditional request.
FeedFetch fetch_feed_blocking(const std::string& url, const std::optional<std::string>& etag,
                              const std::optional<std::string>& last_modified) {
    namespace http = helper::http;
    http::Request request;
    request.url = url;
    if (auto value = header_safe(etag)) request.headers.emplace_back("If-None-Match", std::move(*value));
    if (auto value = header_safe(last_modified)) request.headers.emplace_back("If-Modified-Since", std::move(*value));

    long status = 0;
    // These locals are filled by the callbacks, which capture them by reference. They tell later
    // whether the server replied at all and whether the size was the reason for stopping.
    bool answered = false;
    bool oversized = false;
    std::string body;
    request.on_response = [&](const http::Response& response) {
        answered = true;
        status = response.status;
        if (!response.success()) return false;  // 304 or a refusal: the body is not read
        if (auto length = response.header("Content-Length")) {
            std::size_t announced = 0;
            const auto* end = length->data() + length->size();
            if (std::from_chars(length->data(), end, announced).ptr == end) {
                // Tested before the reserve below, so an announced length can never make the
                // buffer larger than the cap. A length that is not a plain number is ignored, and
                // the sink still counts what arrives.
                if (announced > kFeedBodyCap) {
                    oversized = true;
                    return false;
                }
                body.reserve(announced);
            }
        }
        return true;
    };
    request.body_sink = [&](std::string_view piece) {
        // Tested before appending, so the body never exceeds the cap; one of exactly kFeedBodyCap
        // bytes is accepted.
        if (body.size() + piece.size() > kFeedBodyCap) {
            oversized = true;
            return false;
        }
        body.append(piece);
        return true;
    };

    const http::Result result = feed_http_client().send(request);
    // What the callbacks recorded is judged before the general failures. A transfer they stopped
    // on purpose is thus reported by its cause, as too large, unchanged or refused, and not as
    // interrupted.
    if (oversized || (!result.ok() && result.failure.kind == http::FailureKind::too_large))
        throw PodcastError(std::string(kFeedTooLarge));
    if (answered && status == 304) return FeedNotModified{};
    if (answered && (status < 200 || status > 299)) throw PodcastError(std::string(kFeedRefused) + std::to_string(status));
    // Too slow means that the server answered and the time ran out afterwards. A timeout before
    // any answer falls through to the unreachable case below.
    if (!result.ok() && result.failure.kind == http::FailureKind::timeout && answered)
        throw PodcastError(std::string(kFeedTooSlow));
    if (!result.ok()) {
        if (!answered) throw PodcastError(std::string(kFeedUnreachable) + result.failure.message);
        throw PodcastError(std::string(kFeedInterrupted) + result.failure.message);
    }
    FetchedFeed fetched;
    // The validators are filtered on arrival as well, so the caller does not store one that could
    // not be sent back.
    fetched.etag = header_safe(result.response->header("ETag"));
    fetched.last_modified = header_safe(result.response->header("Last-Modified"));
    fetched.text = fetch_text_lossy(std::move(body));
    return fetched;
}

// The strings are taken by value and moved into the task, because references to the caller's
// strings could dangle while the coroutine is suspended.
boost::asio::awaitable<FeedFetch> fetch_feed(std::string url, std::optional<std::string> etag,
                                             std::optional<std::string> last_modified) {
    auto fetching = helper::task::on_blocking_pool(
        [url = std::move(url), etag = std::move(etag), last_modified = std::move(last_modified)] {
            return fetch_feed_blocking(url, etag, last_modified);
        });
    co_return co_await std::move(fetching);
}

std::vector<entity::DirectoryPodcast> dedupe_directory_results(std::vector<entity::DirectoryPodcast> results) {
    std::unordered_set<std::string> seen;
    std::vector<entity::DirectoryPodcast> kept;
    kept.reserve(results.size());
    for (auto& result : results)
        if (seen.insert(result.feed_url).second) kept.push_back(std::move(result));
    return kept;
}

}  // namespace tavrelo::core::podcast
