/*
 * Settles whether a doubtful artist name stands for one artist or several, and records the answer
 * as a split rule. A decision moves from cheap to costly evidence: the ARTISTS values of a local
 * track come first, and MusicBrainz is asked only when they don't settle it. The batch check and
 * the single-name check share the same path: open a run row, decide, store the verdict, close the
 * row, reload the installed rules, then relink the tracks of the split names. That order matters,
 * because relinking reads the installed rules and not the database. One lookup context and one set
 * of known artist keys serve a whole run.
 */
#include "service/library/artist_check.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "app/app_handle.hpp"
#include "core/audio_metadata/audio_probe.hpp"
#include "core/metadata/musicbrainz.hpp"
#include "core/metadata/web_service.hpp"
#include "entity/record/record.hpp"
#include "entity/status_payload.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/string/artist_credit.hpp"
#include "helper/string/name_key.hpp"
#include "helper/string/unicode.hpp"
#include "repository/library/artist_split_repository.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/tag_values.hpp"

namespace tavrelo::service::library {

namespace json = boost::json;
namespace str = helper::string;
namespace repo = repository::library;
namespace record = entity::record;
using core::metadata::ArtistLookupContext;
using core::metadata::MusicBrainzClient;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::service::library::artist_split";

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (those of the form 10xxxxxx).
// "é" is two bytes and counts once, so 29 ASCII letters followed by "é" make 31 bytes but 30
// characters. The length test in decide_artist_split depends on this.
std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The ARTISTS values of the first local track whose artist text holds the
// name: its stored tags, else its file. Any failure only removes evidence.
std::vector<std::string> tag_evidence(helper::database::Pool& pool, std::string_view name) {
    std::vector<entity::TrackArtistText> tracks;
    try {
        tracks = repo::list_tracks_matching_artist(pool, name);
    } catch (const helper::database::DatabaseError&) {
        // as the comment above says: a failure only removes evidence
        return {};
    }
    if (tracks.empty()) return {};
    auto values = stored_artists_tag_values(tracks.front().tags);
    // The file is opened only when the stored tags give no value and the track has a path, so the
    // common case costs no disk access. Only the first matching track is consulted; the others are
    // not tried when it gives nothing.
    if (values.empty() && tracks.front().path) {
        try {
            const auto info = core::audio_metadata::probe_audio_file(*tracks.front().path, {.light = true});
            values = read_artists_tag_values(info.tags.custom_tags);
        } catch (const std::exception&) {
            // An unreadable file only removes evidence, as said above.
        }
    }
    return values;
}

// Compares by rule key, not by spelling. For the name "A & B", a value "A & B" answers "whole",
// while the two values "A" and "B", both contained in the name, answer "split" with those parts.
// No value, or a single partial match, proves nothing and leaves the question to MusicBrainz.
std::optional<SplitVerdict> decide_from_tags(const std::vector<std::string>& values, std::string_view name) {
    const std::string key = str::rule_name_key(name);
    std::vector<std::string> matching;
    for (const auto& value : values) {
        const std::string value_key = str::rule_name_key(value);
        // A value equal to the full name wins at once, even when partial matches were already
        // collected before it.
        if (value_key == key) return SplitVerdict{"whole", {}, "tag"};
        if (key.find(value_key) != std::string::npos) matching.push_back(value);
    }
    if (matching.size() >= 2) return SplitVerdict{"split", std::move(matching), "tag"};
    return std::nullopt;
}

entity::ArtistCheckProgressEvent progress(std::size_t done, std::size_t total, std::string_view name) {
    entity::ArtistCheckProgressEvent event;
    event.done = done;
    event.total = total;
    event.name = std::string(name);
    return event;
}

// Called twice for a name: before the decision with a null verdict, when only the counter and the
// name are filled, and after it with the decision, the parts and their pictures.
entity::ArtistCheckProgressEvent progress_with(std::size_t done, std::size_t total, std::string_view name,
                                               const SplitVerdict* verdict,
                                               const std::unordered_map<std::string, std::string>& images) {
    entity::ArtistCheckProgressEvent event = progress(done, total, name);
    std::map<std::string, std::string> found;
    if (verdict) {
        event.decision = verdict->decision;
        event.parts = verdict->parts;
        // Two different keys are at work: pictures are looked up by normalize_name, as
        // list_artist_images stores them, but handed out by rule_name_key, the same key the report
        // uses for its images. A part without a picture simply has no entry.
        for (const auto& part : verdict->parts)
            if (auto image = images.find(str::normalize_name(part)); image != images.end())
                found[str::rule_name_key(part)] = image->second;
    }
    event.images = std::move(found);
    return event;
}

std::shared_ptr<const std::unordered_set<std::string>> known_keys(helper::database::Pool& pool) {
    std::vector<std::string> keys;
    try {
        keys = repo::list_artist_name_keys(pool);
    } catch (const helper::database::DatabaseError&) {
        // No known names: the check goes on with none, as on an empty catalogue.
    }
    return std::make_shared<const std::unordered_set<std::string>>(keys.begin(), keys.end());
}

// The names of the local artist texts that are doubtful and not decided
// yet, each once, spelled as first met, by their lower-cased text.
std::vector<std::string> check_names(helper::database::Pool& pool) {
    std::unordered_set<std::string> decided;
    // Rules marked "unknown" are not counted as decided, so those names are asked again on each
    // run, while "whole" and "split" rules keep a name out of the check.
    for (const auto& rule : repo::list_split_rules(pool))
        if (rule.decision != "unknown") decided.insert(str::rule_name_key(rule.name));
    std::unordered_set<std::string> met;
    std::vector<std::string> names;
    for (const auto& value : repo::list_local_artist_values(pool)) {
        for (auto& part : str::split_artist_credit(value)) {
            if (!artist_name_is_doubtful(part)) continue;
            std::string key = str::rule_name_key(part);
            // The key is moved into the set only after the decided test has read it, since ||
            // evaluates its left side first. A failed insert means the name was already met in
            // another text.
            if (decided.contains(key) || !met.insert(std::move(key)).second) continue;
            names.push_back(std::move(part));
        }
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    // std::move is only a cast here: the lower-cased text is computed from the name before the
    // pair's constructor takes the string over. Sorting on a stored key also avoids lowering the
    // names again in each comparison.
    for (auto& name : names) keyed.emplace_back(str::to_lower_full(name), std::move(name));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    names.clear();
    for (auto& [lowered, name] : keyed) names.push_back(std::move(name));
    return names;
}

void store_verdict(helper::database::Pool& pool, std::string_view name, const SplitVerdict& verdict,
                   std::int64_t run_id) {
    // A "whole" rule is written without parts. The run id ties the rule to its run, which is how
    // artist_check_report later finds what that run decided.
    repo::upsert_split_rule(pool, name, verdict.decision,
                            verdict.decision == "whole" ? std::vector<std::string>{} : verdict.parts, verdict.source,
                            run_id);
}

}  // namespace

MusicBrainzClient musicbrainz_client(helper::database::Pool&) {
    // The configured service (the public one unless the configuration file
    // names another), never a settings row: an imported settings export must
    // not be able to send the names elsewhere.
    std::string root = core::metadata::service_bases().musicbrainz + "/ws/2";
    return MusicBrainzClient(std::move(root), core::metadata::musicbrainz_http_get(), core::metadata::process_pacer());
}

SplitVerdict decide_artist_split(helper::database::Pool& pool, MusicBrainzClient& musicbrainz,
                                 ArtistLookupContext& context, std::string_view name) {
    if (auto verdict = decide_from_tags(tag_evidence(pool, name), name)) return std::move(*verdict);

    // Cut before the length test because both "unknown" answers hand these parts back, as a
    // proposal rather than a decision.
    const auto cut = split_candidate_parts(name);
    if (code_points(name) == 30) return SplitVerdict{"unknown", cut.parts, "musicbrainz"};
    if (musicbrainz.artist_search(name, false, context)) return SplitVerdict{"whole", {}, "musicbrainz"};
    const std::size_t n = cut.parts.size();
    // The same text turns up in several groupings, so each answer is kept for the length of this
    // call. Three parts A, B, C give the groupings A|BC, AB|C and A|B|C: seven texts in all, but
    // only five distinct ones to look up.
    std::unordered_map<std::string, bool> memo;
    // With fewer than two or more than six parts there are no groupings, and the name ends as
    // "unknown" after the search for the whole name.
    for (const auto& grouping : candidate_groupings(n)) {
        std::vector<std::string> texts;
        bool all_listed = true;
        for (auto [first, last] : grouping) {
            std::string text = join_candidate_parts(cut.parts, cut.separators, first, last);
            auto known = memo.find(text);
            if (known == memo.end()) known = memo.emplace(text, musicbrainz.artist_search(text, true, context)).first;
            if (!known->second) {
                all_listed = false;
                break;
            }
            texts.push_back(std::move(text));
        }
        // The first grouping whose texts are all listed wins. As groupings come fewest groups
        // first, A|BC is preferred to A|B|C when both would pass, which keeps together an artist
        // whose own name contains a separator.
        if (all_listed) return SplitVerdict{"split", std::move(texts), "musicbrainz"};
    }
    return SplitVerdict{"unknown", cut.parts, "musicbrainz"};
}

void run_artist_check(helper::database::Pool& pool, MusicBrainzClient& musicbrainz, const EmitEvent& emit) {
    // At the end exactly one of these two is set. done_run is assigned last, so an error in any
    // earlier step, relinking included, is announced without a run id.
    std::optional<std::int64_t> done_run;
    std::optional<std::string> done_error;
    try {
        const auto names = check_names(pool);
        const std::size_t total = names.size();
        emit("artist-check-progress", record::to_json(progress(0, total, "")));
        const auto images = list_artist_images(pool);
        const std::int64_t run_id = repo::insert_check_run(pool);
        ArtistLookupContext context;
        context.known_artist_keys = known_keys(pool);

        std::int64_t checked = 0;
        std::vector<std::string> split_names;
        std::optional<std::string> error;
        int failures = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            emit("artist-check-progress", record::to_json(progress_with(i, total, name, nullptr, images)));
            SplitVerdict verdict;
            // Only a MusicBrainz failure is absorbed per name. A database error leaves the loop
            // for the outer catch and ends the run.
            try {
                verdict = decide_artist_split(pool, musicbrainz, context, name);
            } catch (const core::metadata::MusicBrainzError& e) {
                LOG_WARN(kTarget, "🎤 « {} » non vérifié : {}", name, e.what());
                error = e.what();
                // Counts failures in a row, since a success resets it: two are tolerated and the
                // third ends the loop, so an unreachable service isn't asked for each remaining
                // name. No rule is stored for a failed name, so it stays undecided and comes up
                // again in the next run.
                if (++failures > 2) break;
                continue;
            }
            failures = 0;
            store_verdict(pool, name, verdict, run_id);
            ++checked;
            emit("artist-check-progress", record::to_json(progress_with(i + 1, total, name, &verdict, images)));
            if (verdict.decision == "split") split_names.push_back(name);
        }
        // A run can close with both verdicts and an error: the error is the text of the last
        // failed name, kept even when later names succeeded. Names stored before an early break
        // are still reloaded and relinked below.
        repo::finish_check_run(pool, run_id, checked, error);
        reload_split_rules(pool);
        relink_artist_tracks(pool, split_names);
        LOG_INFO(kTarget, "🎤 Artistes vérifiés : {}/{} ({} séparés)", checked, total, split_names.size());
        done_run = run_id;
    } catch (const std::exception& e) {
        done_error = e.what();
    }
    // Cleared before the final event, so that whoever reacts to it by starting another check finds
    // the flag already free.
    ARTIST_CHECK_RUNNING.store(false);
    emit("artist-check-done", record::to_json(entity::ArtistCheckDoneEvent{done_run, done_error}));
}

void run_artist_check(const AppHandle& app, helper::database::Pool& pool) {
    auto client = musicbrainz_client(pool);
    // Capturing the application by reference is enough: the check runs to its end inside this
    // call, and the callback isn't used after it.
    run_artist_check(pool, client, [&app](std::string_view event, const json::value& payload) {
        app.emit(event, payload);  // an event the page cannot take is dropped
    });
}

std::int64_t check_artist_name(helper::database::Pool& pool, MusicBrainzClient& musicbrainz, std::string_view name) {
    // Refused before the run row is created, so a name that isn't doubtful leaves no trace in the
    // run history.
    if (!artist_name_is_doubtful(name)) throw std::runtime_error("not_doubtful");
    const std::int64_t run_id = repo::insert_check_run(pool);
    ArtistLookupContext context;
    context.known_artist_keys = known_keys(pool);
    std::int64_t checked = 0;
    std::vector<std::string> split_names;
    std::optional<std::string> error;
    try {
        const SplitVerdict verdict = decide_artist_split(pool, musicbrainz, context, name);
        store_verdict(pool, name, verdict, run_id);
        ++checked;
        if (verdict.decision == "split") split_names.emplace_back(name);
    } catch (const core::metadata::MusicBrainzError& e) {
        LOG_WARN(kTarget, "🎤 « {} » non vérifié : {}", name, e.what());
        error = e.what();
    }
    repo::finish_check_run(pool, run_id, checked, error);
    reload_split_rules(pool);
    relink_artist_tracks(pool, split_names);
    LOG_INFO(kTarget, "🎤 Artistes vérifiés : {}/{} ({} séparés)", checked, 1, split_names.size());
    return run_id;
}

}  // namespace tavrelo::service::library
