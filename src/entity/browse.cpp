/*
 * Turns a media server's child count attribute into a number and defines the codecs of the
 * browsing records.
 */
#include "entity/browse.hpp"

#include <charconv>

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(LibraryOverview)
TAVRELO_RECORD_CODEC(NameCount)
TAVRELO_RECORD_CODEC(TopPlayedTrack)
TAVRELO_RECORD_CODEC(PlayStats)
TAVRELO_RECORD_CODEC(LibraryStats)
TAVRELO_RECORD_CODEC(SearchResult)
TAVRELO_RECORD_CODEC(LibraryPinItem)
TAVRELO_RECORD_CODEC(FolderNode)

std::optional<std::uint32_t> parse_child_count(std::optional<std::string_view> attribute) {
    if (!attribute) return std::nullopt;
    std::string_view text = *attribute;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // std::from_chars takes no plus sign, hence the removal above; only one is dropped, so "+12"
    // gives 12 and "++12" fails here.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12a" stops before its end; "4294967296" sets ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tavrelo::entity
