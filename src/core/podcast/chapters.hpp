#pragma once
// Podcast chapters: the JSON chapters document of the Podcasting 2.0
// namespace, and the normalisation that every chapter list goes through,
// whatever its source (feed items, chapters documents, the file's own
// chapter tags).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio_metadata/tag_format/id3v2.hpp"
#include "entity/podcast_row.hpp"
#include "helper/xml/xml.hpp"
#include <span>

namespace tavrelo::core::podcast {

using entity::Chapter;

// One entry of a chapters document, as written there.
struct ChapterFileEntry {
    double startTime = 0.0;
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<bool> toc;  // false: not a chapter of the table of contents

    bool operator==(const ChapterFileEntry&) const = default;
};

// Nesting deeper than this fails the document, as it does in the common
// JSON readers; chapters documents are three levels deep.
inline constexpr std::size_t chapters_document_max_depth = 128;

// Reads a chapters document: an object whose "chapters" (absent: no
// entries) is an array of entries, or the positional form, an array of at
// most one element, the entries array. An entry is an object with
// "startTime" (any JSON number, required), "title" and "url" (text or
// null) and "toc" (boolean or null), keys exact and in any order, other keys
// skipped whatever their value; or an array of one to four of these values
// in that order. A repeated key, a value of the wrong type, anything but
// white space after the document, or text that is not JSON fails the whole
// document: the answer is then none.
std::optional<std::vector<ChapterFileEntry>> read_chapters_document(std::string_view bytes);

// `url` trimmed of Unicode white space, kept only when it then begins with
// "https://" or "http://" (these exact lower-case letters).
std::optional<std::string> http_url_or_none(const std::optional<std::string>& url);

// Removes the chapters whose start is negative, infinite or NaN; sorts the
// rest by start in the IEEE total order (-0.0 before 0.0), equal starts in
// their order; drops every chapter starting less than 0.5 s after the last
// one kept; answers none at all when fewer than two remain. Never fails.
std::vector<Chapter> normalize_chapters(std::vector<Chapter> chapters);

// The chapters of a chapters document: entries with "toc" false dropped,
// titles trimmed of Unicode white space (absent: empty), links through
// `http_url_or_none`, then `normalize_chapters`. A document that cannot be
// read gives no chapters. Never fails and never logs: a bad document from a
// feed is the feed's business.
std::vector<Chapter> chapters_from_json(std::string_view bytes);

// The Podlove simple chapters of one feed item: of its "chapter" elements
// (`xml_element_slices` of the item), those whose name carries the "psc"
// prefix and whose "start" is a time ("90", "2:30", "1:02:03.5": pieces
// folded as total * 60 + piece) that is neither negative nor NaN, in
// document order. Title: the "title" attribute trimmed (absent: empty);
// link: the "href" attribute through `http_url_or_none`.
std::vector<Chapter> parse_psc_chapters(std::span<const helper::xml::XmlElementSlice> chapters);

// The chapter marks of an ID3v2 tag: every CHAP frame that reads, sorted by
// start (stable: equal starts keep the tag's order). Nothing else is
// dropped.
std::vector<audio_metadata::tag_format::Id3ChapterMark> collect_id3_chapters(
    const audio_metadata::tag_format::Id3v2Tag& tag);

// The chapters of the ID3v2 tag at the start of the file at `path`, read
// through its download when one is writing it (waiting for the tag's bytes),
// as `normalize_chapters` leaves them: empty when the file has no tag or no
// chapters; none when the file cannot be opened or read whole up to the
// tag's end, or the tag does not decode. Blocking.
std::optional<std::vector<Chapter>> read_id3_chapters(const std::string& path);

}  // namespace tavrelo::core::podcast
