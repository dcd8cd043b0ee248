#include "entity/browse_payload.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <unordered_map>
#include <unordered_set>

#include "entity/record/codec.hpp"
#include "helper/sort/list_orders.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(TrackFormatInfo)
TAVRELO_RECORD_CODEC(FolderPreview)
TAVRELO_RECORD_CODEC(FolderEntry)
TAVRELO_RECORD_CODEC(PathTrackRow)
TAVRELO_RECORD_CODEC(ComposerSummary)
TAVRELO_RECORD_CODEC(TagKeyCount)
TAVRELO_RECORD_CODEC(MixGenre)
TAVRELO_RECORD_CODEC(LetterOffset)
TAVRELO_RECORD_CODEC(CoverCandidate)
TAVRELO_RECORD_CODEC(SidebarCover)
TAVRELO_RECORD_CODEC(AlbumMatch)

namespace {

namespace json = boost::json;

bool is_blank(std::string_view text) { return helper::string::trim_white_space(text).empty(); }

bool is_filled(const json::value& v) {
    switch (v.kind()) {
        case json::kind::null:
            return false;
        case json::kind::string:
            return !is_blank(v.get_string());
        case json::kind::array:
            return !v.get_array().empty();
        case json::kind::object:
            return !v.get_object().empty();
        default:  // booleans and numbers
            return true;
    }
}

}  // namespace

void TagKeyCounter::count(std::string_view key, bool filled) {
    auto at = index_.find(key);
    if (at == index_.end()) {
        at = index_.emplace(std::string(key), counts_.size()).first;
        counts_.push_back(TagKeyCount{std::string(key), 0});
    }
    if (filled)
        ++counts_[at->second].filled;
}

void TagKeyCounter::add(std::string_view tags_json) {
    // One document is read and dropped at a time: its values live in a
    // buffer on the stack (a large one spills to the heap), not in one heap
    // block per value.
    unsigned char buffer[16384];
    json::monotonic_resource resource(buffer, sizeof buffer);
    json::error_code ec;
    const json::value doc = json::parse(tags_json, ec, &resource);
    if (ec || !doc.is_object())
        return;
    for (const auto& member : doc.get_object()) {
        const std::string_view key = member.key();
        if (key == "attached_images")
            continue;
        if (key != "custom_tags") {
            count(key, is_filled(member.value()));
            continue;
        }
        const auto* tags = member.value().if_array();
        if (tags == nullptr)
            continue;
        // One tag name may come back several times in one file.
        std::unordered_set<std::string> seen;
        for (const auto& tag : *tags) {
            const auto* pair = tag.if_array();
            if (pair == nullptr || pair->size() < 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string())
                continue;
            if (is_blank((*pair)[1].get_string()))
                continue;
            std::string name = "custom:" + std::string((*pair)[0].get_string());
            if (seen.insert(name).second)
                count(name, true);
        }
    }
}

std::vector<TagKeyCount> TagKeyCounter::counts() const {
    std::vector<TagKeyCount> out = counts_;
    helper::sort::order_tag_key_counts(
        out, [](const TagKeyCount& c) -> std::string_view { return c.key; },
        [](const TagKeyCount& c) { return c.filled; });
    return out;
}

std::vector<LetterOffset> build_letter_offsets(const std::vector<FirstCharacterCount>& counts) {
    std::vector<LetterOffset> out;
    std::unordered_set<std::string> listed;
    std::int64_t before = 0;
    for (const auto& entry : counts) {
        std::string letter = "#";
        if (entry.character.size() == 1) {
            const char c = entry.character.front();
            if (c >= 'a' && c <= 'z')
                letter = std::string(1, static_cast<char>(c - 'a' + 'A'));
            else if (c >= 'A' && c <= 'Z')
                letter = std::string(1, c);
        }
        if (listed.insert(letter).second)
            out.push_back(LetterOffset{std::move(letter), before});
        before += entry.count;
    }
    return out;
}

std::vector<AlbumMatch> pair_album_matches(const std::vector<std::uint64_t>& local_indices,
                                           std::vector<MatchCandidate> candidates) {
    helper::sort::order_match_pairs(candidates, [](const MatchCandidate& c) { return c.score; });
    std::unordered_map<std::uint64_t, const MatchCandidate*> accepted;
    std::unordered_set<std::uint16_t> taken_remote;
    for (const auto& candidate : candidates) {
        if (!(candidate.score >= kMatchAcceptScore))
            continue;
        if (accepted.contains(candidate.local_index) || taken_remote.contains(candidate.remote_key))
            continue;
        accepted.emplace(candidate.local_index, &candidate);
        taken_remote.insert(candidate.remote_key);
    }
    std::vector<AlbumMatch> out;
    out.reserve(local_indices.size());
    for (const std::uint64_t local : local_indices) {
        const auto found = accepted.find(local);
        if (found == accepted.end()) {
            out.push_back(AlbumMatch{local, std::nullopt, 0.0F, MatchConfidence::Rejected});
            continue;
        }
        const MatchCandidate& pair = *found->second;
        out.push_back(AlbumMatch{local, pair.remote_key, pair.score,
                                 pair.score >= kMatchSureScore ? MatchConfidence::Sure : MatchConfidence::Doubtful});
    }
    return out;
}

}  // namespace tavrelo::entity
