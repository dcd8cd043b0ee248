/*
 * Keeps the process-wide split rules and applies their changes to the catalogue. Readers take an
 * immutable snapshot; a change is written to the database, reloaded into a fresh map that replaces
 * the old one, and announced to one listener, after which the affected tracks can be relinked
 * under it. The grouping helpers list the ways a doubtful name can be cut, for the MusicBrainz
 * lookup. The report functions turn a run and its rules into JSON, with artist pictures added
 * where there are some.
 */
#include "service/library/artist_split.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_set>

#include "helper/database/sqlite.hpp"
#include "helper/string/artist_credit.hpp"
#include "helper/string/name_key.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/ascii.hpp"
#include "repository/catalogue_repository.hpp"
#include "repository/library/artist_split_repository.hpp"
#include "repository/library/library_artist_repository.hpp"
#include "service/library/tag_values.hpp"

namespace tavrelo::service::library {

namespace {

// The lock guards the pointer only. The map behind it is const, so a reader needs no lock once it
// holds its copy of the pointer. The pointer stays null until rules are first installed.
struct Slot {
    std::shared_mutex lock;
    std::shared_ptr<const entity::SplitRuleMap> rules;
};

// The rules installed for the catalogue, one snapshot for the process: the
// import, the checks and the searches all split names by the same rules,
// read once from the database at start and replaced whole on each change
// (`replace_split_rules`), never edited in place.
Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

// Rebuilds the text of parts first to last, both included, with their original separators. Parts
// {"A", "B", "C"} and separators {" & ", ", "} over 1 to 2 give "B, C". Needs first <= last <
// parts.size() and a separator for each gap between them.
std::string join_candidate_parts(const std::vector<std::string>& parts, const std::vector<std::string>& separators,
                                 std::size_t first, std::size_t last) {
    std::string text = parts[first];
    for (std::size_t k = first; k < last; ++k) {
        text += separators[k];
        text += parts[k + 1];
    }
    return std::string(helper::string::trim_white_space(text));
}

// Lists each way to cut n parts into two or more runs of neighbours, as inclusive index pairs. The
// uncut name is left out because decide_artist_split has already asked for it. The cap at six
// parts limits the list to 31 groupings.
std::vector<Grouping> candidate_groupings(std::size_t n) {
    std::vector<Grouping> out;
    if (n < 2 || n > 6) return out;
    // One bit per gap between parts. For n = 3 the masks run from 1 to 3: 1 gives 0|1-2, 2 gives
    // 0-1|2 and 3 gives 0|1|2. Mask 0, no cut at all, is where the loop doesn't start.
    const std::size_t masks = (std::size_t{1} << (n - 1)) - 1;
    for (std::size_t m = 1; m <= masks; ++m) {
        Grouping g;
        std::size_t open = 0;
        for (std::size_t gap = 0; gap + 1 < n; ++gap) {
            if (m & (std::size_t{1} << gap)) {
                g.emplace_back(open, gap);
                open = gap + 1;
            }
        }
        // The last group has no cut after it, so it is closed here.
        g.emplace_back(open, n - 1);
        out.push_back(std::move(g));
    }
    // Stable, so groupings of equal size keep their mask order. For n = 4 the masks come out as 1,
    // 2, 4, then 3, 5, 6, then 7.
    std::stable_sort(out.begin(), out.end(), [](const Grouping& a, const Grouping& b) { return a.size() < b.size(); });
    return out;
}

std::shared_ptr<const entity::SplitRuleMap> split_rules_snapshot() {
    {
        std::shared_lock read(slot().lock);
        // The pointer is copied under the lock, so the map stays alive for the caller even if it
        // is replaced right after.
        if (slot().rules) return slot().rules;
    }
    // One empty map until rules are installed: what remembers work done
    // under a snapshot knows it by its address.
    static const auto no_rules = std::make_shared<const entity::SplitRuleMap>();
    return no_rules;
}

namespace {
struct SplitRulesListener {
    std::mutex mutex;
    std::function<void()> call;
};
// Who hears a replacement of the rules above (the kept lists' refresher,
// set when it starts): part of the same process-wide snapshot.
SplitRulesListener& split_rules_listener() {
    static SplitRulesListener listener;
    return listener;
}
}  // namespace

// Replaces the previous listener, as there is only one; an empty function removes it. The mutex
// also makes this wait for a call in progress.
void set_split_rules_listener(std::function<void()> listener) {
    std::lock_guard lock(split_rules_listener().mutex);
    split_rules_listener().call = std::move(listener);
}

void replace_split_rules(entity::SplitRuleMap rules) {
    auto fresh = std::make_shared<const entity::SplitRuleMap>(std::move(rules));
    std::shared_ptr<const entity::SplitRuleMap> old;
    {
        std::unique_lock write(slot().lock);
        old = std::exchange(slot().rules, std::move(fresh));
    }
    // `old` is released outside the lock; readers that hold it keep it.
    std::lock_guard lock(split_rules_listener().mutex);
    // Runs after the new rules are in place and with their lock released, so the listener may take
    // a snapshot and will see them. The listener's own mutex is held during the call, and it isn't
    // recursive: the listener must not replace the rules or set a listener from inside the call.
    if (split_rules_listener().call) split_rules_listener().call();
}

void reload_split_rules(helper::database::Pool& pool) {
    std::vector<entity::ArtistSplitRule> rules;
    try {
        rules = repository::library::list_split_rules(pool);
    } catch (const helper::database::DatabaseError&) {
        // No rule applies until the next successful reload.
    }
    replace_split_rules(entity::collect_split_decisions(rules));
}

// Rebuilds the links of the tracks whose artist text holds one of the names. It splits by the
// installed snapshot, so callers must reload the rules before calling it, or the tracks are
// relinked under the old ones.
void relink_artist_tracks(helper::database::Pool& pool, const std::vector<std::string>& names) {
    namespace str = helper::string;
    if (names.empty()) return;
    const auto rules = split_rules_snapshot();
    // Keyed by track id, so a track matched by several names is relinked once.
    std::unordered_map<std::string, entity::TrackArtistText> tracks;
    for (const auto& name : names)
        for (auto& row : repository::library::list_tracks_matching_artist(pool, name))
            tracks.try_emplace(row.id, std::move(row));

    auto conn = pool.acquire();
    conn->transaction([&](helper::database::Connection& db) {
        std::unordered_set<std::int64_t> libraries;
        // The upserts answer the same rows for the whole transaction, and
        // each one rewrites its row (with every foreign-key check that
        // brings): ask once per name key and once per library artist.
        std::unordered_map<std::string, std::string> artist_ids;
        std::unordered_set<std::string> library_artists;
        for (const auto& [id, track] : tracks) {
            if (!track.artist || str::trim_white_space(*track.artist).empty()) continue;
            const auto resolved =
                str::resolve_track_artists(*track.artist, stored_artists_tag_values(track.tags), *rules);
            // All links of the track go first, so that an artist the rules no longer yield, such
            // as "A & B" once split into A and B, doesn't stay attached. Removal and relinking
            // share the transaction, so that no track is left halfway between the two.
            repository::library::unlink_track_artists(db, id);
            std::optional<std::string> first;
            for (const auto& name : resolved) {
                std::string key = str::normalize_name(name);
                auto known = artist_ids.find(key);
                if (known == artist_ids.end()) {
                    auto artist = repository::upsert_artist(db, name, key, str::make_sort_name(name));
                    known = artist_ids.emplace(std::move(key), std::move(artist.id)).first;
                }
                const std::string& artist_id = known->second;
                if (library_artists.insert(std::to_string(track.library_id) + "/" + artist_id).second)
                    repository::upsert_library_artist(db, track.library_id, artist_id);
                repository::link_track_artist(db, track.library_id, id, artist_id);
                if (!first) first = artist_id;
            }
            // The first resolved name is the track's main artist; the row is written only when
            // that changes.
            if (first && track.artist_id != first) repository::library::set_track_artist(db, *first, id);
            libraries.insert(track.library_id);
        }
        // Done after all links are written and once per touched library, however many of its
        // tracks changed.
        for (auto library : libraries) repository::library::recount_artist_tracks(db, library);
    });
}

void set_artist_rule(helper::database::Pool& pool, std::string_view name, std::string_view decision,
                     const std::vector<std::string>& parts) {
    if (decision != "whole" && decision != "split")
        throw std::runtime_error("décision inconnue : " + std::string(decision));
    std::vector<std::string> cleaned;
    // Trimmed and emptied of blanks before the count below, so {"A", "  "} is one artist and is
    // refused for a split.
    for (const auto& part : parts)
        if (auto t = helper::string::trim_white_space(part); !t.empty()) cleaned.emplace_back(t);
    if (decision == "split" && cleaned.size() < 2) throw std::runtime_error("Au moins deux artistes pour séparer");
    // The run id of an existing rule is carried over, so a name corrected by the user still
    // appears in the report of the run that found it.
    const auto current = repository::library::find_split_rule(pool, name);
    repository::library::upsert_split_rule(pool, name, decision, cleaned, "user",
                                           current ? current->run_id : std::nullopt);
    reload_split_rules(pool);
    // Done for "whole" as well as "split", since a name that was split earlier must have its
    // tracks joined again.
    relink_artist_tracks(pool, {std::string(name)});
}

std::unordered_map<std::string, std::string> list_artist_images(helper::database::Pool& pool) {
    std::vector<std::pair<std::string, std::string>> rows;
    try {
        rows = repository::library::list_artist_image_rows(pool);
    } catch (const helper::database::DatabaseError&) {
        // Pictures only dress the lists: the artists show without them.
    }
    std::unordered_map<std::string, std::string> images;
    images.reserve(rows.size());
    // emplace keeps the first row of a key, so with several pictures for one name the order of the
    // rows decides. Lookups must use normalize_name, as the callers here do.
    for (auto& [key, url] : rows) images.emplace(std::move(key), std::move(url));
    return images;
}

// The parts are stored as JSON text. Absent text, text that doesn't parse and anything but an
// array give a view without parts instead of an error, so one bad row can't make the report fail.
ArtistRuleView to_rule_view(const entity::ArtistSplitRule& rule) {
    ArtistRuleView view{rule.name, {}, rule.source};
    if (!rule.parts) return view;
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(*rule.parts, ec);
    if (ec || !parsed.is_array()) return view;
    for (const auto& part : parsed.as_array()) {
        if (!part.is_string()) {
            // All or nothing: ["A", 5] gives no parts rather than "A" alone, which would pass for
            // a complete list.
            view.parts.clear();
            return view;
        }
        view.parts.emplace_back(part.as_string());
    }
    return view;
}

namespace {

boost::json::object rule_view_json(const ArtistRuleView& view) {
    boost::json::array parts;
    for (const auto& part : view.parts) parts.emplace_back(part);
    boost::json::object out;
    out["name"] = view.name;
    out["parts"] = std::move(parts);
    out["source"] = view.source;
    return out;
}

}  // namespace

// "split" and "whole" come from the chosen run, but "unknown" lists the undecided names of all
// runs, while "run_unknown" counts this run's only. If this run left 2 names undecided and earlier
// ones 3 others, the list has 5 entries and the count says 2.
boost::json::object artist_check_report(helper::database::Pool& pool, std::optional<std::int64_t> run_id) {
    namespace repo = repository::library;
    const auto run = repo::find_check_run(pool, run_id);
    std::vector<entity::ArtistSplitRule> run_rules;
    if (run) run_rules = repo::list_run_rules(pool, run->id);
    const auto unknown_rules = repo::list_unknown_rules(pool);

    std::vector<ArtistRuleView> split, whole, unknown;
    std::uint64_t run_unknown = 0;
    for (const auto& rule : run_rules) {
        if (rule.decision == "split")
            split.push_back(to_rule_view(rule));
        else if (rule.decision == "whole")
            whole.push_back(to_rule_view(rule));
        else if (rule.decision == "unknown")
            ++run_unknown;
    }
    for (const auto& rule : unknown_rules) unknown.push_back(to_rule_view(rule));

    const auto portraits = list_artist_images(pool);
    boost::json::object images;
    // Looked up by normalized name but returned by rule key. The map is shared by the three lists,
    // so an artist found in several of them is written under one key.
    auto add_name_image = [&](const std::string& name) {
        auto found = portraits.find(helper::string::normalize_name(name));
        if (found != portraits.end()) images[helper::string::rule_name_key(name)] = found->second;
    };
    boost::json::array split_json, whole_json, unknown_json;
    for (auto* list : {&split, &whole, &unknown})
        for (const auto& view : *list) {
            add_name_image(view.name);
            for (const auto& part : view.parts) add_name_image(part);
        }
    for (const auto& view : split) split_json.push_back(rule_view_json(view));
    for (const auto& view : whole) whole_json.push_back(rule_view_json(view));
    for (const auto& view : unknown) unknown_json.push_back(rule_view_json(view));

    boost::json::object report;
    if (run) {
        boost::json::object r;
        r["id"] = run->id;
        r["started_at"] = run->started_at ? boost::json::value(*run->started_at) : boost::json::value(nullptr);
        r["finished_at"] = run->finished_at ? boost::json::value(*run->finished_at) : boost::json::value(nullptr);
        r["checked"] = run->checked;
        r["error"] = run->error ? boost::json::value(*run->error) : boost::json::value(nullptr);
        report["run"] = std::move(r);
    } else {
        // Without a run, "split" and "whole" are empty and "run_unknown" is 0, but "unknown" can
        // still hold names.
        report["run"] = nullptr;
    }
    report["split"] = std::move(split_json);
    report["whole"] = std::move(whole_json);
    report["unknown"] = std::move(unknown_json);
    report["run_unknown"] = run_unknown;
    report["images"] = std::move(images);
    return report;
}

}  // namespace tavrelo::service::library
