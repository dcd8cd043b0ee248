#pragma once
// What stands between a pasted or listed feed address, a fetched feed body
// and the feed parser: one stored form of a feed's address, and the text of
// a body whatever its encoding.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "entity/radio.hpp"
#include "core/podcast/podcast_error.hpp"

namespace tavrelo::core::podcast {

inline constexpr std::string_view kInvalidFeedAddress = "adresse de flux invalide";

// The stored form of a feed address: trimmed; "feed:" before an http(s)
// address dropped; the podcast applications' schemes ("feed://", "itpc://",
// "pcast://", "podcast://", any case) and bare host names turned into https.
// The case of what is kept stays as written. Throws PodcastError "adresse de flux
// invalide" for any other scheme, for text that is no host name, and for
// anything that is not a valid absolute http(s) address.
std::string normalize_feed_url(std::string_view address);

// A feed body as text: the bytes themselves when they are UTF-8 (a leading
// byte-order mark dropped), otherwise each byte read as one ISO 8859-1
// character. The XML declaration's encoding is not consulted.
std::string fetch_text_lossy(std::string_view bytes);
// The same, reusing the buffer of UTF-8 bytes instead of copying them.
std::string fetch_text_lossy(std::string&& bytes);

// The largest feed body accepted (40 MiB); one byte more is refused.
inline constexpr std::size_t kFeedBodyCap = 41'943'040;

inline constexpr std::string_view kFeedUnreachable = "flux injoignable : ";
inline constexpr std::string_view kFeedRefused = "flux refusé : HTTP ";
inline constexpr std::string_view kFeedTooLarge = "flux trop volumineux";
inline constexpr std::string_view kFeedInterrupted = "flux interrompu : ";
inline constexpr std::string_view kFeedTooSlow = "flux trop lent : délai de 45 s dépassé";

// The whole of one feed request (connection, answer and body) ends within
// this; tests shorten it (the text keeps saying 45 s).
inline constexpr std::chrono::milliseconds kFeedDeadline{45'000};
void set_feed_deadline(std::chrono::milliseconds deadline);

// The server answered 304: the stored copy is current.
struct FeedNotModified {};

struct FetchedFeed {
    std::string text;
    // The answer's validators, kept only when every byte is visible ASCII
    // or a tab (they are sent back as header lines).
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
};

using FeedFetch = std::variant<FeedNotModified, FetchedFeed>;

// One conditional GET of a feed with the shared client: If-None-Match with
// `etag`, If-Modified-Since with `last_modified` (each only when given and
// fit for a header line). Connects within 10 s and ends within 45 s in all
// (kFeedDeadline), and fails earlier when it moves less than 1 KiB/s for
// 60 s. The body goes into one buffer and becomes text by fetch_text_lossy.
// Throws PodcastError "flux injoignable : <detail>", "flux refusé : HTTP
// <status>", "flux trop volumineux" (announced or received beyond
// kFeedBodyCap), "flux trop lent : délai de 45 s dépassé" or "flux
// interrompu : <detail>".
// Blocking: run it on the blocking pool.
FeedFetch fetch_feed_blocking(const std::string& url, const std::optional<std::string>& etag,
                              const std::optional<std::string>& last_modified);

// fetch_feed_blocking on the blocking pool.
boost::asio::awaitable<FeedFetch> fetch_feed(std::string url, std::optional<std::string> etag,
                                             std::optional<std::string> last_modified);

// `results` without the later repeats of a feed address (compared exactly),
// in their order.
std::vector<entity::DirectoryPodcast> dedupe_directory_results(std::vector<entity::DirectoryPodcast> results);

}  // namespace tavrelo::core::podcast
