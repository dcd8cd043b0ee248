#pragma once
// The RSS reader of podcast feeds: the channel's fields and its episodes,
// read straight from the text by element searches (no document tree), with
// the iTunes, content, Media RSS, podcast and Podlove chapter extensions.
// Element prefixes are compared as written; namespace declarations are not
// consulted.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/podcast/podcast_error.hpp"
#include "entity/podcast_feed.hpp"
#include "helper/time/internet_time.hpp"

namespace tavrelo::core::podcast {

inline constexpr std::string_view kNotAnRssFeed = "pas un flux RSS : élément <channel> absent";
inline constexpr std::string_view kFeedWithoutTitle = "flux sans titre";

using entity::ParsedEpisode;
using entity::ParsedFeed;

// Reads a whole feed text (already decoded, see fetch_text_lossy). Throws
// PodcastError "pas un flux RSS : élément <channel> absent" when there is no
// channel, "flux sans titre" when the channel has no title; nothing else
// fails: unreadable fields are absent and unusable items skipped.
ParsedFeed parse_rss_feed(std::string_view text);

// "YYYY-MM-DD HH:MM:SS" in UTC, the database's timestamp form; none for none.
using helper::time::format_sql_timestamp;

// The readers of single fields, public for their tests and the benchmark.

// A pubDate: RFC 2822, else RFC 3339, else RFC 2822 after the first ","
// (day names in other languages); in UTC.
std::optional<std::chrono::sys_seconds> parse_feed_date(std::string_view text);

// An itunes:duration: seconds, or colon-separated parts folded by 60;
// none unless 0 < total < 48 h; rounded half away from zero.
std::optional<std::int64_t> parse_feed_duration(std::string_view text);

// An optional sign and decimal digits within 64 signed bits.
std::optional<std::int64_t> parse_feed_integer(std::string_view text);

// Plain text from an HTML fragment: tags dropped (block tags leave a space),
// entities decoded (XML ones, then the common named HTML ones), white space
// collapsed and trimmed.
std::string html_to_text(std::string_view html);

}  // namespace tavrelo::core::podcast
