#pragma once
// A podcast feed as the reader makes it and the store writes it, and one
// subscription of an OPML list: plain values shared by the feed reader, the
// OPML writer and the podcast store.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/podcast_row.hpp"

namespace tavrelo::entity {

// One accepted item; each field is the podcast_episodes column of its name.
struct ParsedEpisode {
    std::string guid;
    std::string title;
    std::optional<std::string> description;  // the feed's HTML as it came
    std::optional<std::string> summary;      // plain text, at most 280 characters and "…"
    std::optional<std::chrono::sys_seconds> published_at;
    std::optional<std::int64_t> duration;  // whole seconds
    std::string audio_url;
    std::optional<std::string> audio_type;
    std::optional<std::int64_t> audio_size;
    std::optional<std::string> image_url;
    std::optional<std::int64_t> season;
    std::optional<std::int64_t> episode;
    std::optional<std::string> chapters_url;
    std::vector<entity::Chapter> chapters;
};

struct ParsedFeed {
    std::string title;
    std::optional<std::string> author;
    std::optional<std::string> description;  // the feed's HTML as it came
    std::optional<std::string> image_url;
    std::optional<std::string> link;
    std::optional<std::string> language;
    std::vector<ParsedEpisode> episodes;  // document order, first of each guid
};

// One subscription of an OPML list.
struct OpmlOutline {
    std::string title;
    std::string feed_url;
    std::optional<std::string> link;  // htmlUrl, left out when none
};

}  // namespace tavrelo::entity
