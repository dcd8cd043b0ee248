/*
 * Looks up lyrics on LRCLIB in two steps: the exact endpoint first, then a search if that gave no
 * synced text. A synced search result wins over an exact record that has plain lyrics alone, which
 * is kept as the last resort. Requests go through the getter passed in, and transport or format
 * failures become LrclibError. A duration of 0 means unknown both when building the query and when
 * ranking results.
 */
#include "core/lyrics/lrclib_client.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cmath>

#include "core/metadata/json_fields.hpp"
#include "helper/library/deezer.hpp"
#include "helper/string/percent.hpp"

namespace tavrelo::core::lyrics {

namespace json = boost::json;
namespace md = core::metadata;

namespace {

// A record from one JSON value; each field absent when missing or of
// another type. Anything but an object is not a record.
std::optional<LrclibResponse> lrclib_record(const json::value& v) {
    if (!v.is_object()) return std::nullopt;
    LrclibResponse r;
    r.id = md::json_int64(md::json_member(v, "id"));
    // is_number accepts whole and fractional values alike, so 215 and 215.3 both become a double.
    if (const auto* d = md::json_member(v, "duration"); d && d->is_number()) r.duration = d->to_number<double>();
    r.plain_lyrics = md::json_text(md::json_member(v, "plainLyrics"));
    r.synced_lyrics = md::json_text(md::json_member(v, "syncedLyrics"));
    if (const auto* i = md::json_member(v, "instrumental"); i && i->is_bool()) r.instrumental = i->get_bool();
    return r;
}

// An empty synced text counts as none, so it does not stop the search.
bool has_synced(const std::optional<LrclibResponse>& r) { return r && r->synced_lyrics && !r->synced_lyrics->empty(); }

}  // namespace

// Builds a getter suited to fetch_lrclib_lyrics, which accepts any HttpGet and so does not depend
// on these settings.
md::HttpGet lrclib_http_get() {
    helper::http::ClientOptions options;
    options.user_agent = std::string(kLrclibUserAgent);
    options.connect_timeout = std::chrono::milliseconds(0);
    options.request_timeout = kLrclibTimeout;
    options.body_cap = md::kJsonBodyCap;
    return md::http_get_with(std::move(options));
}

std::optional<LrclibResponse> fetch_lrclib_lyrics(const md::HttpGet& get, const std::string& base,
                                                  const LrclibQuery& query) {
    using helper::string::percent_encode;
    // Shared by both requests. It opens the query string, so what is appended later starts with
    // "&"; encoding keeps an "&" inside a title from splitting it.
    const std::string who =
        "?artist_name=" + percent_encode(query.artist) + "&track_name=" + percent_encode(query.title);

    std::string exact_url = base + "/api/get" + who;
    if (query.album && !query.album->empty()) exact_url += "&album_name=" + percent_encode(*query.album);
    // An unknown length is left out, since sending 0 would describe a track of zero seconds.
    if (query.duration != 0) exact_url += "&duration=" + std::to_string(query.duration);

    std::optional<LrclibResponse> exact;
    auto outcome = get(exact_url);
    // The outcome holds either a failure text or a reply; the text must be ruled out before
    // std::get, which would throw on the wrong alternative.
    if (auto* failure = std::get_if<std::string>(&outcome)) throw LrclibError("LRCLIB /get failed: " + *failure);
    const auto& reply = std::get<md::HttpReply>(outcome);
    if (reply.status >= 200 && reply.status <= 299) {
        boost::system::error_code ec;
        json::value doc = json::parse(reply.body, ec);
        if (ec) throw LrclibError("LRCLIB /get JSON parse error: " + ec.message());
        exact = lrclib_record(doc);
        if (!exact) throw LrclibError("LRCLIB /get JSON parse error: expected an object");
        // A record with neither text counts as no match, whatever its instrumental flag. A text
        // that is present but empty keeps it.
        if (!exact->plain_lyrics && !exact->synced_lyrics) exact.reset();
    } else if (reply.status != 404) {
        // 404 is spared because it means no exact match, which the search may still make up for.
        throw LrclibError("LRCLIB /get returned " + helper::library::status_line(reply.status));
    }
    if (has_synced(exact)) return exact;

    std::vector<LrclibResponse> found;
    auto searched = get(base + "/api/search" + who);
    if (auto* failure = std::get_if<std::string>(&searched)) throw LrclibError("LRCLIB /search failed: " + *failure);
    const auto& answer = std::get<md::HttpReply>(searched);
    // Unlike the exact request, another status here is no error: `found` stays empty and the
    // result falls back to `exact`.
    if (answer.status >= 200 && answer.status <= 299) {
        boost::system::error_code ec;
        json::value doc = json::parse(answer.body, ec);
        if (ec) throw LrclibError("LRCLIB /search JSON parse error: " + ec.message());
        if (!doc.is_array()) throw LrclibError("LRCLIB /search JSON parse error: expected an array");
        for (const auto& element : doc.get_array()) {
            auto record = lrclib_record(element);
            // One element that is not an object rejects the whole answer, not just itself.
            if (!record) throw LrclibError("LRCLIB /search JSON parse error: expected an object in the array");
            found.push_back(std::move(*record));
        }
    }
    auto chosen = pick_lrclib_search_result(found, query.duration);
    // The pick may be a record without synced text, which is not preferred to `exact`; `exact`
    // itself may be empty, meaning no lyrics.
    if (has_synced(chosen)) return chosen;
    return exact;
}

std::optional<LrclibResponse> pick_lrclib_search_result(const std::vector<LrclibResponse>& results,
                                                        std::uint32_t duration) {
    // Points into `results` to avoid copying records while comparing; the chosen one is copied on
    // return.
    std::vector<const LrclibResponse*> candidates;
    for (const auto& r : results)
        if (r.synced_lyrics && !r.synced_lyrics->empty()) candidates.push_back(&r);
    // Records without synced text compete when no synced one exists, so a synced record wins even
    // if its length fits worse.
    if (candidates.empty())
        for (const auto& r : results) candidates.push_back(&r);
    if (candidates.empty()) return std::nullopt;
    // With no length to compare, the server's order decides.
    if (duration == 0) return *candidates.front();
    const LrclibResponse* best = nullptr;
    double best_distance = 0;
    for (const auto* c : candidates) {
        // A record without a duration counts as 0 s. For a wanted 200, lengths of 203, 198 and
        // none give distances 3, 2 and 200, so the 198 is taken.
        const double distance = std::fabs(c->duration.value_or(0.0) - static_cast<double>(duration));
        // The strict comparison keeps the earlier record on a tie, such as 198 and 202 for 200.
        if (best == nullptr || distance < best_distance) {
            best = c;
            best_distance = distance;
        }
    }
    return *best;
}

std::uint32_t lrclib_duration(std::optional<double> seconds) {
    // NaN needs its own test, since it compares false with everything. A length under half a
    // second also ends as 0 after rounding, and so as unknown.
    if (!seconds || std::isnan(*seconds) || *seconds < 0) return 0;
    const double rounded = std::round(*seconds);
    // Converting a double beyond the 32-bit range is undefined, so the cap comes before the cast;
    // it catches infinity as well. Ordinary values round to nearest: 215.5 gives 216.
    if (rounded >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(rounded);
}

}  // namespace tavrelo::core::lyrics
