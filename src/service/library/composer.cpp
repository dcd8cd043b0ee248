#include "service/library/composer.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>

#include "helper/string/unicode.hpp"

#include "helper/database/sqlite.hpp"
#include "helper/string/name_key.hpp"
#include "repository/library/composer_repository.hpp"
#include "repository/library/search_index_repository.hpp"
#include "service/library/artist_split.hpp"

namespace tavrelo::service::library {

namespace {

// The composers' own portrait rows (name key, image; empty: none found),
// then the artists' portraits over them.
std::unordered_map<std::string, std::string> composer_portrait_index_of(
    helper::database::Pool& pool, const std::vector<std::pair<std::string, std::string>>& composer_rows) {
    std::unordered_map<std::string, std::string> index;
    for (const auto& [key, url] : composer_rows)
        if (!url.empty()) index.insert_or_assign(key, url);
    for (auto& [key, url] : list_artist_images(pool)) index.insert_or_assign(key, std::move(url));
    return index;
}

}  // namespace

std::unordered_map<std::string, std::string> composer_image_index(helper::database::Pool& pool) {
    std::vector<std::pair<std::string, std::string>> rows;
    try {
        rows = repository::library::list_composer_images(pool);
    } catch (const helper::database::DatabaseError&) {
        // Pictures only dress the list: without them the composers show their initials.
    }
    return composer_portrait_index_of(pool, rows);
}

void upsert_composer_image(helper::database::Pool& pool, std::string_view composer_name, std::string_view image_url) {
    repository::library::upsert_composer_image_row(pool, helper::string::normalize_name(composer_name), image_url);
}

namespace {

bool is_placeholder(std::string_view lowered) {
    return std::find(COMPOSER_JUNK.begin(), COMPOSER_JUNK.end(), lowered) != COMPOSER_JUNK.end();
}

}  // namespace

std::vector<std::string> split_composer_names(std::string_view text, const entity::SplitRuleMap& rules) {
    const std::string_view trimmed = helper::string::trim_white_space(text);
    if (trimmed.empty()) return {};
    const std::string lowered = helper::string::to_lower_full(trimmed);
    if (is_placeholder(lowered)) return {};
    if (auto rule = rules.find(lowered); rule != rules.end()) return rule->second;

    std::vector<std::string> names;
    std::unordered_set<std::string> keys;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const std::size_t end = trimmed.find_first_of(",;/", start);
        const std::string_view piece =
            helper::string::trim_white_space(trimmed.substr(start, end == std::string_view::npos ? end : end - start));
        if (!piece.empty() && !is_placeholder(helper::string::to_lower_full(piece))) {
            if (keys.insert(helper::string::normalize_name(piece)).second) names.emplace_back(piece);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return names;
}

// The memory of the names met in composer texts, in two parts. What every
// text a statement answers is compared with lies in one record of `hot`:
// the text's size and number of names, its bytes, then for each name its
// folding's size, its key's number and its number in `names`, and the
// folding's bytes. What only the hits kept need (the name as written, the
// lowered folding) lies in `names` and `cold`. Offsets rather than views:
// the buffers move as they grow.
struct ComposerNamesLease::Memo {
    struct TextHead {
        std::uint32_t text_size, name_count;
    };
    struct NameHead {
        std::uint32_t folded_size, key_id, number;
    };
    struct NameAt {
        std::uint32_t name_at, name_size, lowered_at, lowered_size, key_id;
    };

    std::mutex mutex;
    std::shared_ptr<const entity::SplitRuleMap> rules;
    // Text id → 1 + the offset of its record in `hot` (0: not met): ids are
    // row numbers of the index, dense from 1; a larger one goes to `sparse`.
    std::vector<std::uint32_t> dense;
    std::unordered_map<std::int64_t, std::uint32_t> sparse;
    std::string hot;
    std::size_t text_count = 0;
    std::vector<NameAt> names;
    std::string cold;
    // Name keys by number (views of the map's own keys, which stay in
    // place), and the lease that last met each: a new lease needs no
    // clearing.
    std::unordered_map<std::string, std::uint32_t> key_ids;
    std::vector<const std::string*> keys;
    std::vector<std::uint64_t> key_met_by;
    std::uint64_t lease = 0;

    static constexpr std::size_t kMostTexts = 50'000;
    static constexpr std::size_t kMostBytes = 64u << 20;
    static constexpr std::int64_t kDenseIds = 1 << 20;

    void clear() {
        dense.clear();
        sparse.clear();
        hot.clear();
        text_count = 0;
        names.clear();
        cold.clear();
        keys.clear();
        key_ids.clear();
        key_met_by.clear();
    }

    std::uint32_t* slot(std::int64_t id) {
        if (id >= 0 && id < kDenseIds) {
            if (static_cast<std::size_t>(id) >= dense.size()) dense.resize(static_cast<std::size_t>(id) + 1, 0);
            return &dense[static_cast<std::size_t>(id)];
        }
        return &sparse[id];
    }

    // Plain pointers and memcpy: the suite's build (-Og) keeps every small
    // view function a call, on a path that runs thousands of times a search.
    template <class Head>
    static Head head_at(const char* at) noexcept {
        Head head;
        std::memcpy(&head, at, sizeof head);
        return head;
    }
    template <class Head>
    void append_head(const Head& head) {
        hot.append(reinterpret_cast<const char*>(&head), sizeof head);
    }
    std::uint32_t append_cold(std::string_view piece) {
        const auto at = static_cast<std::uint32_t>(cold.size());
        cold.append(piece);
        return at;
    }

    std::uint32_t key_id(std::string key) {
        const auto [it, made] = key_ids.try_emplace(std::move(key), static_cast<std::uint32_t>(keys.size()));
        if (made) {
            keys.push_back(&it->first);
            key_met_by.push_back(0);
        }
        return it->second;
    }

    // The offset of the text's record, made when the text is new or
    // changed under its id.
    std::size_t record_of(std::int64_t text_id, std::string_view text) {
        std::uint32_t* at = slot(text_id);
        if (*at != 0) {
            const std::size_t known = *at - 1;
            const char* record = hot.data() + known;
            const auto head = head_at<TextHead>(record);
            if (head.text_size == text.size() && std::memcmp(record + sizeof head, text.data(), text.size()) == 0)
                return known;
        }
        const std::size_t record = hot.size();
        const auto split = split_composer_names(text, *rules);
        append_head(TextHead{static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(split.size())});
        hot.append(text);
        for (const std::string& name : split) {
            const std::string folded = helper::string::fold_for_search(name);
            const std::string lowered = helper::string::to_lower_full(folded);
            NameAt entry{};
            entry.name_at = append_cold(name);
            entry.name_size = static_cast<std::uint32_t>(name.size());
            entry.lowered_at = append_cold(lowered);
            entry.lowered_size = static_cast<std::uint32_t>(lowered.size());
            entry.key_id = key_id(helper::string::normalize_name(name));
            append_head(NameHead{static_cast<std::uint32_t>(folded.size()), entry.key_id,
                                 static_cast<std::uint32_t>(names.size())});
            hot.append(folded);
            names.push_back(entry);
        }
        ++text_count;
        *at = static_cast<std::uint32_t>(record + 1);
        return record;
    }
};

namespace {

// Whether the `size` bytes at `text` hold `piece` (not empty): the first
// byte found by memchr, the rest compared. memmem builds a shift table on
// each call, which costs more than the short names it would search.
bool holds_bytes(const char* text, std::size_t size, std::string_view piece) noexcept {
    if (piece.size() > size) return false;
    const char* const last = text + (size - piece.size());
    for (const char* at = text; at <= last; ++at) {
        at = static_cast<const char*>(std::memchr(at, piece[0], static_cast<std::size_t>(last - at) + 1));
        if (!at) return false;
        if (std::memcmp(at + 1, piece.data() + 1, piece.size() - 1) == 0) return true;
    }
    return false;
}

}  // namespace

// A cache of values derived from the catalogue and the rules snapshot it
// names (cleared whenever either changes), shared by every search of the
// process as the rules are: it holds nothing that is not made again.
ComposerNamesLease::Memo& ComposerNamesLease::memo() {
    static Memo memo;
    return memo;
}

ComposerNamesLease::ComposerNamesLease(const std::shared_ptr<const entity::SplitRuleMap>& rules)
    : memo_(memo()), lock_(memo_.mutex, std::defer_lock) {
    // A search read on the calling thread never waits: while another holds
    // the memory it goes to the blocking pool.
    if (!helper::database::reading_locally()) lock_.lock();
    else if (!lock_.try_lock()) helper::database::decline_if_reading_locally();
    if (memo_.rules != rules || memo_.text_count >= Memo::kMostTexts ||
        memo_.hot.size() + memo_.cold.size() >= Memo::kMostBytes) {
        memo_.clear();
        memo_.rules = rules;
    }
    ++memo_.lease;
}

ComposerNamesLease::~ComposerNamesLease() = default;

void ComposerNamesLease::new_hits(std::int64_t text_id, std::string_view text, std::string_view folded_query,
                                  std::vector<std::uint32_t>& hits) {
    // The record first: making it may move the buffer.
    const std::size_t record = memo_.record_of(text_id, text);
    const char* at = memo_.hot.data() + record;
    const auto head = Memo::head_at<Memo::TextHead>(at);
    at += sizeof head + head.text_size;
    std::uint64_t* const met_by = memo_.key_met_by.data();
    for (std::uint32_t i = 0; i < head.name_count; ++i) {
        const auto name = Memo::head_at<Memo::NameHead>(at);
        at += sizeof name;
        const char* folded = at;
        at += name.folded_size;
        if (!holds_bytes(folded, name.folded_size, folded_query)) continue;
        if (met_by[name.key_id] == memo_.lease) continue;
        met_by[name.key_id] = memo_.lease;
        hits.push_back(name.number);
    }
}

std::string_view ComposerNamesLease::lowered(std::uint32_t number) const {
    const Memo::NameAt& name = memo_.names[number];
    return std::string_view(memo_.cold).substr(name.lowered_at, name.lowered_size);
}

ComposerNamesLease::Name ComposerNamesLease::name(std::uint32_t number) const {
    const Memo::NameAt& name = memo_.names[number];
    const std::string_view cold = memo_.cold;
    return {cold.substr(name.name_at, name.name_size), cold.substr(name.lowered_at, name.lowered_size),
            *memo_.keys[name.key_id]};
}

namespace {

struct ComposerAccumulator {
    std::map<std::string, std::uint64_t> forms;  // byte order: ties go to the smaller form
    std::unordered_set<std::string_view> albums;  // the rows' own ids
    std::uint64_t tracks = 0;
    double duration = 0.0;
};

// The library's tracks with a composer tag, from the search index once it
// has caught up with the catalogue, else from every track's tag document:
// the index keeps each tag's text, so the list does not parse 200,000
// documents. A few rows changed since the last search (a tag edit) are
// folded in first; a queue as long as an import's (folding 200,000 rows
// takes half a minute, which the start-up and the import's end do in their
// own time) or a writer holding the database leaves the index as it
// stands, and the tags are read.
std::vector<repository::library::ComposerTrackRow> composer_track_rows(helper::database::Pool& pool,
                                                                       std::int64_t library_id) {
    constexpr std::int64_t kMostRowsFoldedHere = 2000;
    try {
        const std::int64_t stale = repository::library::count_stale_search_rows(pool, kMostRowsFoldedHere + 1);
        if (stale > 0 && stale <= kMostRowsFoldedHere) repository::library::refresh_search_index(pool);
        if (auto rows = repository::library::indexed_composer_tracks(pool, library_id)) return std::move(*rows);
    } catch (const helper::database::DatabaseError&) {
    }
    return repository::library::composer_tracks(pool, library_id);
}

}  // namespace

std::vector<entity::ComposerSummary> list_composers(helper::database::Pool& pool, std::int64_t library_id,
                                                    const ComposerListInputs& inputs) {
    const auto rows = composer_track_rows(pool, library_id);
    if (rows.empty()) return {};
    std::unordered_map<std::string, std::string> artist_keys;
    for (auto& [key, id] : repository::library::list_library_artist_keys(pool, library_id))
        artist_keys.emplace(std::move(key), std::move(id));
    const auto& rules = inputs.rules;
    // From the rows the stamp was made of.
    const auto portraits = composer_portrait_index_of(pool, inputs.portraits);

    // Each distinct text is split once (a catalogue has about a third as
    // many texts as tracks with one): its names' composers and forms are
    // remembered, and each track adds to them. The composers are met in the
    // tracks' order and each sums its durations in that order, as a split
    // of each track's text would.
    struct Share {
        ComposerAccumulator* composer;
        std::uint64_t* form;
    };
    std::unordered_map<std::string, ComposerAccumulator> by_key;
    std::unordered_map<std::string_view, std::vector<Share>> by_text;
    for (const auto& row : rows) {
        auto [text, made] = by_text.try_emplace(row.composer);
        if (made) {
            for (std::string& name : split_composer_names(row.composer, *rules)) {
                ComposerAccumulator& acc = by_key[helper::string::normalize_name(name)];
                text->second.push_back({&acc, &acc.forms[std::move(name)]});
            }
        }
        for (const Share& share : text->second) {
            ++*share.form;
            ++share.composer->tracks;
            share.composer->duration += row.duration.value_or(0.0);
            if (row.album_id) share.composer->albums.insert(*row.album_id);
        }
    }
    std::vector<entity::ComposerSummary> out;
    out.reserve(by_key.size());
    for (auto& [key, acc] : by_key) {
        entity::ComposerSummary summary;
        auto best = acc.forms.begin();
        for (auto it = acc.forms.begin(); it != acc.forms.end(); ++it)
            if (it->second > best->second) best = it;
        summary.name = best->first;
        summary.total_albums = acc.albums.size();
        summary.total_tracks = acc.tracks;
        summary.total_duration = acc.duration;
        if (auto p = portraits.find(key); p != portraits.end()) summary.thumbnail_path = p->second;
        if (auto a = artist_keys.find(key); a != artist_keys.end()) summary.artist_id = a->second;
        out.push_back(std::move(summary));
    }
    return out;
}

namespace {

// FNV-1a, 64 bits, over length-prefixed pieces: no two lists of pieces
// read alike.
struct ComposerStampHash {
    std::uint64_t value = 14695981039346656037ull;
    void bytes(std::string_view piece) {
        const std::uint64_t size = piece.size();
        for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(size >> (8 * i)));
        for (const char c : piece) byte(static_cast<unsigned char>(c));
    }
    void byte(unsigned char c) {
        value ^= c;
        value *= 1099511628211ull;
    }
};

// The rules' part of the stamp, made once per snapshot (held here, so its
// address is never another's): in key order, as a map's iteration order
// says nothing of its contents.
// A cache of one value (the last snapshot's hash), made again for another.
std::uint64_t split_rules_stamp(const std::shared_ptr<const entity::SplitRuleMap>& rules) {
    static std::mutex mutex;
    static std::shared_ptr<const entity::SplitRuleMap> known;
    static std::uint64_t stamp = 0;
    std::lock_guard lock(mutex);
    if (known == rules) return stamp;
    std::vector<const std::pair<const std::string, std::vector<std::string>>*> sorted;
    sorted.reserve(rules->size());
    for (const auto& rule : *rules) sorted.push_back(&rule);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    ComposerStampHash hash;
    for (const auto* rule : sorted) {
        hash.bytes(rule->first);
        hash.bytes(std::to_string(rule->second.size()));
        for (const auto& name : rule->second) hash.bytes(name);
    }
    known = rules;
    stamp = hash.value;
    return stamp;
}

}  // namespace

ComposerListInputs composer_list_inputs(helper::database::Pool& pool) {
    ComposerListInputs inputs;
    inputs.rules = split_rules_snapshot();
    try {
        inputs.portraits = repository::library::list_composer_images(pool);
    } catch (const helper::database::DatabaseError&) {
        // Pictures only dress the list: it shows initials, and is not kept.
        return inputs;
    }
    // Every row, in key order: a portrait replaced within the same second
    // leaves the row count and the stamp time as they were.
    std::sort(inputs.portraits.begin(), inputs.portraits.end());
    ComposerStampHash portraits;
    for (const auto& [key, url] : inputs.portraits) {
        portraits.bytes(key);
        portraits.bytes(url);
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016llx.%016llx", static_cast<unsigned long long>(split_rules_stamp(inputs.rules)),
                  static_cast<unsigned long long>(portraits.value));
    inputs.stamp = text;
    return inputs;
}

std::vector<std::string> composer_tracks_matching(helper::database::Pool& pool, std::int64_t library_id,
                                                  std::string_view name) {
    const std::string key = helper::string::normalize_name(name);
    const auto rules = split_rules_snapshot();
    std::vector<std::string> ids;
    for (auto& row : composer_track_rows(pool, library_id)) {
        for (const std::string& part : split_composer_names(row.composer, *rules)) {
            if (helper::string::normalize_name(part) == key) {
                ids.push_back(std::move(row.track_id));
                break;
            }
        }
    }
    return ids;
}

}  // namespace tavrelo::service::library
