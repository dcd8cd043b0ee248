#pragma once
// OPML 2.0 subscription lists: the document written for a profile's
// podcasts, and the feed addresses read out of any such list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/podcast_feed.hpp"

namespace tavrelo::core::podcast {

using entity::OpmlOutline;

// The whole document: the declaration, <opml version="2.0">, a head titled
// "Tavrelo", one empty outline per subscription in the given order (type,
// text, title, xmlUrl, htmlUrl), every value escaped, every line ended by a
// line feed.
std::string build_opml(const std::vector<OpmlOutline>& outlines);

// The feed addresses of every "<outline" start tag, in document order: the
// xmlUrl attribute (else xmlurl), trimmed of Unicode white space; empty ones
// and repeats (compared exactly) skipped. Nesting and types are ignored.
std::vector<std::string> parse_opml(std::string_view text);

}  // namespace tavrelo::core::podcast
