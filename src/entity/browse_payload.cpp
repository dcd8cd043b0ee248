/*
 * Builds the answers of the browsing and matching commands: tag-key counts, the letter jump bar
 * and album pairings. For the counts, TagKeyCounter::add streams a tag document through
 * TagKeyScan, which gathers keys and custom tag names, and merges them into the running totals
 * only once the whole text has parsed as an object. counts() then returns a sorted copy and may be
 * called between documents. The other two builders keep no state: build_letter_offsets relies on
 * the order of its input, while pair_album_matches sorts its own candidates.
 */
#include "entity/browse_payload.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <span>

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

}  // namespace

// The position returned indexes counts_, document_of_ and filled_in_document_ alike, so the three
// must grow together. Nothing is ever erased or reordered in them, which keeps positions held in
// index_ valid.
std::size_t TagKeyCounter::slot(std::string_view key) {
    auto at = index_.find(key);
    if (at != index_.end())
        return at->second;
    const std::size_t position = counts_.size();
    index_.emplace(std::string(key), position);
    counts_.push_back(TagKeyCount{std::string(key), 0});
    document_of_.push_back(0);
    filled_in_document_.push_back(false);
    return position;
}

namespace {

// Reads one tag document as a stream of events, with no value tree: the
// counts need only each top-level key, whether its value is filled, and the
// names of the custom tags. Nothing is committed until the whole text has
// read as one JSON object.
class TagKeyScan {
public:
    // Boost.JSON's basic_parser requires these four limits from its handler; the largest
    // std::size_t leaves sizes unbounded here.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // What the document said, read by the counter once the parse succeeded.
    struct Member {
        // An offset rather than a view, because `keys` may reallocate while later keys are
        // appended.
        std::size_t key_start = 0;  // in `keys`
        std::size_t key_size = 0;
        bool filled = false;
    };
    std::string keys;              // the top-level keys, end to end
    std::vector<Member> members;   // in document order, duplicates included
    // Only the first custom_count entries belong to the current document; those after them are
    // left over from earlier ones.
    std::vector<std::string> custom_names;  // of the last "custom_tags" list
    std::size_t custom_count = 0;
    bool object = false;

    // A parse that failed midway leaves depth, flags and partial text behind, so this must run
    // before each document. The remaining pair fields are set by open() when a pair begins.
    void reset() {
        keys.clear();
        members.clear();
        custom_count = 0;
        object = false;
        depth_ = 0;
        member_ = Kind::ignored;
        in_custom_list_ = false;
        in_pair_ = false;
        key_.clear();
        text_.clear();
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code&) { return open(false); }
    bool on_object_end(std::size_t n, json::error_code&) { return close(n); }
    bool on_array_begin(json::error_code&) { return open(true); }
    bool on_array_end(std::size_t n, json::error_code&) { return close(n); }

    // The parser may deliver a key in pieces, with on_key bringing the last one, so the name can
    // be compared only there.
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ == 1) key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ == 1) {
            key_.append(s.data(), s.size());
            member_ = key_ == "attached_images" ? Kind::ignored
                      : key_ == "custom_tags"   ? Kind::custom
                                                : Kind::plain;
            // A later "custom_tags" replaces an earlier one, as a value tree would.
            if (member_ == Kind::custom) custom_count = 0;
            if (member_ == Kind::plain) {
                members.push_back(Member{keys.size(), key_.size(), false});
                keys += key_;
            }
            key_.clear();
        }
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (wants_text()) text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (!wants_text())
            return true;
        text_.append(s.data(), s.size());
        // Judged on the joined text, since one piece may be blank while another is not.
        const bool blank = is_blank(text_);
        if (depth_ == 1) {
            if (member_ == Kind::plain) members.back().filled = !blank;
        } else {
            element_string(blank);
        }
        text_.clear();
        return true;
    }

    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { return scalar(true); }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return scalar(true); }
    bool on_double(double, json::string_view, json::error_code&) { return scalar(true); }
    bool on_bool(bool, json::error_code&) { return scalar(true); }
    bool on_null(json::error_code&) { return scalar(false); }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    enum class Kind { plain, custom, ignored };

    // Strings are kept only where their text matters: top-level values, and
    // the first two elements of each custom tag.
    bool wants_text() const {
        if (depth_ == 1) return member_ == Kind::plain;
        // Depth 3 is inside one custom tag: the document is 1, the "custom_tags" list 2 and the
        // tag's own list 3.
        return depth_ == 3 && in_custom_list_ && pair_index_ < 2;
    }

    // A number, a boolean or null at some depth.
    bool scalar(bool filled) {
        if (depth_ == 1 && member_ == Kind::plain) members.back().filled = filled;
        // The index has already moved on, so a value above 2 means the third element or later. [5,
        // "x"] is spoiled by its first element, while ["Mood", "calm", 5] stays valid.
        if (depth_ == 3 && in_custom_list_) ++pair_index_, pair_ok_ = pair_ok_ && pair_index_ > 2;
        return true;
    }

    // The first text is the name and the second the value; later texts only advance the index.
    void element_string(bool blank) {
        if (depth_ != 3 || !in_custom_list_) return;
        if (pair_index_ == 0) pair_name_ = text_;
        if (pair_index_ == 1) pair_value_blank_ = blank;
        ++pair_index_;
    }

    // Called before depth_ rises, so the tests see the depth of the enclosing container. In
    // {"custom_tags": [["Mood", "calm"]]} the object opens at 0, the outer list at 1 and the pair
    // at 2.
    bool open(bool array) {
        if (depth_ == 0) {
            object = !array;
        } else if (depth_ == 1 && member_ == Kind::custom && array) {
            in_custom_list_ = true;
        } else if (depth_ == 2 && in_custom_list_ && array) {
            pair_index_ = 0;
            pair_ok_ = true;
            pair_value_blank_ = true;
            in_pair_ = true;
        } else if (depth_ == 3 && in_custom_list_) {
            // A list or object among a custom tag's elements.
            if (pair_index_ < 2) pair_ok_ = false;
            ++pair_index_;
        }
        ++depth_;
        return true;
    }

    // Here depth_ drops first, so the tests see the same depth as the matching open(). n is the
    // number of elements or members, so [] is empty but [null] counts as filled.
    bool close(std::size_t n) {
        --depth_;
        if (depth_ == 1) {
            if (member_ == Kind::plain) members.back().filled = n > 0;
            in_custom_list_ = false;
        } else if (depth_ == 2 && in_custom_list_ && in_pair_) {
            in_pair_ = false;
            // ["Mood", "calm"] yields "custom:Mood"; ["Mood"], ["Mood", " "] and ["Mood", null]
            // yield nothing.
            if (pair_ok_ && pair_index_ >= 2 && !pair_value_blank_) {
                if (custom_count == custom_names.size()) custom_names.emplace_back();
                custom_names[custom_count++] = "custom:" + pair_name_;
            }
        }
        return true;
    }

    int depth_ = 0;
    Kind member_ = Kind::ignored;
    bool in_custom_list_ = false;
    bool in_pair_ = false;
    bool pair_ok_ = false;
    bool pair_value_blank_ = true;
    std::size_t pair_index_ = 0;
    std::string pair_name_;
    std::string key_;
    std::string text_;
};

}  // namespace

// Defined here because the parser's handler type is local to this file; the header only declares
// the name.
struct TagKeyCounter::Scanner {
    json::basic_parser<TagKeyScan> parser{json::parse_options{}};
};

// These members are defaulted after Scanner is complete, as the unique_ptr must be able to delete
// it.
TagKeyCounter::TagKeyCounter() = default;
TagKeyCounter::~TagKeyCounter() = default;
TagKeyCounter::TagKeyCounter(TagKeyCounter&&) noexcept = default;
TagKeyCounter& TagKeyCounter::operator=(TagKeyCounter&&) noexcept = default;

void TagKeyCounter::add(std::string_view tags_json) {
    if (!scanner_) scanner_ = std::make_unique<Scanner>();
    auto& parser = scanner_->parser;
    TagKeyScan& scan = parser.handler();
    scan.reset();
    parser.reset();
    json::error_code ec;
    // The false argument says no more input follows, so a truncated document is an error. Stopping
    // short of the end means extra text after the JSON value, which is refused too.
    const std::size_t used = parser.write_some(false, tags_json.data(), tags_json.size(), ec);
    if (ec || used < tags_json.size() || !scan.object)
        return;
    ++document_;
    // A key given twice counts once, with its last value.
    for (const auto& member : scan.members) {
        const std::size_t at = slot(std::string_view(scan.keys).substr(member.key_start, member.key_size));
        // Document numbers start at 1, so the 0 given to a new key never matches. The stamp puts a
        // position into touched_ once per document, and saves clearing the flags of every key
        // between documents.
        if (document_of_[at] != document_) {
            document_of_[at] = document_;
            touched_.push_back(at);
        }
        filled_in_document_[at] = member.filled;
    }
    // Counting waits until all members are read: {"genre": "Rock", "genre": ""} lists "genre" but
    // adds nothing, because the last value is blank.
    for (const std::size_t at : touched_)
        if (filled_in_document_[at]) ++counts_[at].filled;
    touched_.clear();
    // One tag name may come back several times in one file.
    const auto names = std::span(scan.custom_names).first(scan.custom_count);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Finding an equal name before position i means it was already counted for this document.
        if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
            names.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        ++counts_[slot(names[i])].filled;
    }
}

std::vector<TagKeyCount> TagKeyCounter::counts() const {
    // Sorting a copy leaves counts_ in the order index_ refers to, so add() can go on afterwards.
    std::vector<TagKeyCount> out = counts_;
    helper::sort::order_tag_key_counts(
        out, [](const TagKeyCount& c) -> std::string_view { return c.key; },
        [](const TagKeyCount& c) { return c.filled; });
    return out;
}

// Counts of "" 2, "a" 3, "A" 1 and "b" 4 give "#" at 0, "A" at 2 and "B" at 6. A character of
// several UTF-8 bytes fails the size test and falls under "#".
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
        // insert() copies the letter, so it can still be moved into the entry.
        if (listed.insert(letter).second)
            out.push_back(LetterOffset{std::move(letter), before});
        before += entry.count;
    }
    return out;
}

// With pairs 0-1 at 0.9, 1-1 at 0.8 and 1-2 at 0.6 (local-remote), track 0 takes key 1 as sure.
// Track 1 finds key 1 taken and gets key 2 as doubtful.
std::vector<AlbumMatch> pair_album_matches(const std::vector<std::uint64_t>& local_indices,
                                           std::vector<MatchCandidate> candidates) {
    helper::sort::order_match_pairs(candidates, [](const MatchCandidate& c) { return c.score; });
    // The pointers refer to elements of `candidates`, which must not be reordered or resized after
    // this point.
    std::unordered_map<std::uint64_t, const MatchCandidate*> accepted;
    std::unordered_set<std::uint16_t> taken_remote;
    for (const auto& candidate : candidates) {
        // A NaN score fails the comparison and is skipped as well.
        if (!(candidate.score >= kMatchAcceptScore))
            continue;
        if (accepted.contains(candidate.local_index) || taken_remote.contains(candidate.remote_key))
            continue;
        accepted.emplace(candidate.local_index, &candidate);
        taken_remote.insert(candidate.remote_key);
    }
    std::vector<AlbumMatch> out;
    out.reserve(local_indices.size());
    // Walking the request's list, not the map, gives the answer its order and an entry for
    // unpaired tracks.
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
