#include "service/library/composer.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>

#include "helper/string/unicode.hpp"

#include "helper/database/sqlite.hpp"
#include "helper/string/name_key.hpp"
#include "repository/library/composer_repository.hpp"
#include "service/library/artist_split.hpp"

namespace tavrelo::service::library {

std::unordered_map<std::string, std::string> composer_image_index(helper::database::Pool& pool) {
    std::unordered_map<std::string, std::string> index;
    try {
        for (auto& [key, url] : repository::library::list_composer_images(pool))
            if (!url.empty()) index.insert_or_assign(std::move(key), std::move(url));
    } catch (const helper::database::DatabaseError&) {
        // Pictures only dress the list: without them the composers show their initials.
    }
    for (auto& [key, url] : list_artist_images(pool)) index.insert_or_assign(key, std::move(url));
    return index;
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

namespace {

// By the id of the text's row: an integer looked up, one comparison of the
// text to be sure, where hashing every text of a common word cost as much
// as reading its row.
struct ComposerFormsMemo {
    std::mutex mutex;
    std::shared_ptr<const entity::SplitRuleMap> rules;
    std::unordered_map<std::int64_t, std::pair<std::string, std::shared_ptr<const std::vector<ComposerNameForms>>>>
        by_id;
};

ComposerFormsMemo& composer_forms_memo() {
    static ComposerFormsMemo memo;
    return memo;
}

constexpr std::size_t kComposerFormsMemoTexts = 50'000;

}  // namespace

std::shared_ptr<const std::vector<ComposerNameForms>> composer_name_forms(
    std::int64_t text_id, std::string_view text, const std::shared_ptr<const entity::SplitRuleMap>& rules) {
    ComposerFormsMemo& memo = composer_forms_memo();
    {
        std::lock_guard lock(memo.mutex);
        if (memo.rules == rules) {
            if (auto found = memo.by_id.find(text_id); found != memo.by_id.end() && found->second.first == text)
                return found->second.second;
        }
    }
    // Made outside the lock: folding is the costly part, and two callers
    // making the same entry make the same forms.
    auto forms = std::make_shared<std::vector<ComposerNameForms>>();
    for (std::string& name : split_composer_names(text, *rules)) {
        std::string folded = helper::string::fold_for_search(name);
        std::string name_key = helper::string::normalize_name(name);
        const std::size_t key_hash = std::hash<std::string>{}(name_key);
        std::string lowered = helper::string::to_lower_full(folded);
        forms->push_back({std::move(name), std::move(folded), std::move(name_key), key_hash, std::move(lowered)});
    }
    std::lock_guard lock(memo.mutex);
    if (memo.rules != rules) {
        memo.by_id.clear();
        memo.rules = rules;
    }
    if (memo.by_id.size() >= kComposerFormsMemoTexts) memo.by_id.clear();
    memo.by_id.insert_or_assign(text_id, std::pair{std::string(text), forms});
    return forms;
}

namespace {

struct ComposerAccumulator {
    std::map<std::string, std::uint64_t> forms;  // byte order: ties go to the smaller form
    std::unordered_set<std::string> albums;
    std::uint64_t tracks = 0;
    double duration = 0.0;
};

}  // namespace

std::vector<entity::ComposerSummary> list_composers(helper::database::Pool& pool, std::int64_t library_id) {
    const auto rows = repository::library::composer_tracks(pool, library_id);
    if (rows.empty()) return {};
    std::unordered_map<std::string, std::string> artist_keys;
    for (auto& [key, id] : repository::library::list_library_artist_keys(pool, library_id))
        artist_keys.emplace(std::move(key), std::move(id));
    const auto rules = split_rules_snapshot();
    const auto portraits = composer_image_index(pool);

    std::unordered_map<std::string, ComposerAccumulator> by_key;
    for (const auto& row : rows) {
        for (std::string& name : split_composer_names(row.composer, *rules)) {
            ComposerAccumulator& acc = by_key[helper::string::normalize_name(name)];
            ++acc.forms[std::move(name)];
            ++acc.tracks;
            acc.duration += row.duration.value_or(0.0);
            if (row.album_id) acc.albums.insert(*row.album_id);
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

std::vector<std::string> composer_tracks_matching(helper::database::Pool& pool, std::int64_t library_id,
                                                  std::string_view name) {
    const std::string key = helper::string::normalize_name(name);
    const auto rules = split_rules_snapshot();
    std::vector<std::string> ids;
    for (auto& row : repository::library::composer_tracks(pool, library_id)) {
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
