/*
 * Turns MusicBrainz look-ups into the editor's artist checks, search candidates, release details
 * and tag values. Look-ups go through MusicBrainzClient::request, which waits for the pacer, asks
 * for JSON and turns failures into MusicBrainzError; the free functions build the queries and read
 * the decoded answers. A recording search hands out ids of the form "recording@release", and
 * track_values later splits such an id, loads the whole release and picks the track from it.
 * Artist checks add a cache held by the caller's context and a retry loop that recognises
 * temporary failures by their message text.
 */
#include "core/metadata/musicbrainz.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/metadata/json_fields.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/artist_credit.hpp"
#include "helper/string/name_key.hpp"
#include "helper/string/percent.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/words.hpp"
#include "version.hpp"

namespace tavrelo::core::metadata {

namespace json = boost::json;
namespace str = helper::string;

namespace {

// Attempts inside the retry loop of artist_search; one last attempt follows them, so a name can
// cost six requests.
constexpr int kRetriedAttempts = 5;

// Inside a quoted Lucene phrase only the backslash and the quote need escaping, so other operators
// pass through untouched. Working byte by byte is fine for UTF-8, whose multi-byte sequences
// contain no ASCII bytes.
std::string escape_phrase(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

// Tells a temporary failure from a final one by words in the messages thrown by
// MusicBrainzClient::request: "surchargé" for a 503, "injoignable" for a transport failure.
// Rewording those messages without changing this test would silently end the retries.
bool retryable(std::string_view message) {
    return message.find("surchargé") != std::string_view::npos || message.find("injoignable") != std::string_view::npos;
}

// Answers a pointer into the object, valid only while that object lives; null when the key is
// missing or holds another type.
const json::string* string_member(const json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value != nullptr && value->is_string() ? &value->get_string() : nullptr;
}

}  // namespace

// The returned function owns its own copy of the client, so it can outlive this call. It answers a
// reply for any HTTP status and a plain string only when no response came at all, which is the
// distinction request relies on.
HttpGet musicbrainz_http_get() {
    helper::http::ClientOptions options;
    // MusicBrainz asks each application to identify itself with a name, a version and a contact,
    // and may throttle anonymous clients.
    options.user_agent = "Tavrelo/" TAVRELO_VERSION " ( https://tavrelo.app )";
    options.request_timeout = kMusicBrainzTimeout;
    options.body_cap = kMusicBrainzBodyCap;
    helper::http::HttpClient client(std::move(options));
    return [client](const std::string& url) -> std::variant<HttpReply, std::string> {
        auto result = client.get(url, {{"Accept", "application/json"}});
        if (!result.response) return result.failure.message;
        return HttpReply{result.response->status, std::move(result.response->body)};
    };
}

// Both bases lose every trailing slash because the URLs are built by adding "/" after them;
// "host/ws/2//" and "host/ws/2" thus give the same requests.
MusicBrainzClient::MusicBrainzClient(std::string root, HttpGet get, Pacer& pacer, std::string cover_art)
    : root_(std::move(root)), cover_art_(std::move(cover_art)), get_(std::move(get)), pacer_(pacer) {
    while (!root_.empty() && root_.back() == '/') root_.pop_back();
    while (!cover_art_.empty() && cover_art_.back() == '/') cover_art_.pop_back();
}

// `path` is relative, without a leading slash, and already percent-encoded. The order of the
// checks matters: transport failure, then 503, then the parse, then the other statuses, whose
// error text is read from the parsed body.
json::value MusicBrainzClient::request(std::string_view path) {
    pacer_.wait_turn();
    std::string url = root_ + "/" + std::string(path);
    // A path that already has a query gets "&fmt=json", a bare one "?fmt=json".
    url += path.find('?') != std::string_view::npos ? "&" : "?";
    url += "fmt=json";
    auto outcome = get_(url);
    if (auto* failure = std::get_if<std::string>(&outcome))
        throw MusicBrainzError("MusicBrainz injoignable : " + *failure);
    const auto& reply = std::get<HttpReply>(outcome);
    // Tested before parsing, so that an overloaded server answering with something other than JSON
    // is still reported as overload and stays retryable.
    if (reply.status == 503) throw MusicBrainzError("MusicBrainz est surchargé : réessayez dans un instant.");
    boost::system::error_code ec;
    json::value doc = json::parse(reply.body, ec);
    if (ec) throw MusicBrainzError("Réponse MusicBrainz illisible : " + ec.message());
    // An error answer must still be JSON to get here; its "error" text is shown when there is one.
    if (reply.status < 200 || reply.status > 299) {
        const json::string* error = doc.is_object() ? string_member(doc.get_object(), "error") : nullptr;
        throw MusicBrainzError("MusicBrainz : " + (error ? std::string(*error) : std::string("erreur inconnue")));
    }
    return doc;
}

// Tells whether MusicBrainz lists the name, trying the cheapest source first: the known artists,
// then the cache, then the network. Only real answers, positive or negative, are cached; an
// exception leaves before the write, so a failed look-up is asked again next time.
bool MusicBrainzClient::artist_search(std::string_view name, bool as_part, ArtistLookupContext& context) {
    // This shortcut applies only to a name that is part of a larger credit and is not doubtful; a
    // doubtful part has to be confirmed even when its key is known.
    if (as_part && !helper::string::artist_name_is_doubtful(name) &&
        context.known_artist_keys->contains(str::normalize_name(name)))
        return true;
    const std::string key = str::rule_name_key(name);
    {
        // The lock covers only the cache access and is released before the request, so the pauses
        // below, which can last over a minute, do not hold up other users of the cache.
        std::lock_guard lock(context.cache_lock);
        if (auto hit = context.answer_cache.find(key); hit != context.answer_cache.end()) return hit->second;
    }
    const std::string path = musicbrainz_artist_search_path(name);
    auto pause = std::chrono::steady_clock::duration(std::chrono::seconds(3));
    std::optional<bool> answer;
    // Each temporary failure is followed by a pause that doubles: 3, 6, 12, 24 and 48 s, 93 s in
    // all when the five attempts fail. The pause uses the pacer's clock, and each new request
    // still waits for its turn on top of it.
    for (int attempt = 0; attempt < kRetriedAttempts && !answer; ++attempt) {
        try {
            answer = musicbrainz_lists_artist(request(path), name);
        } catch (const MusicBrainzError& e) {
            // An unreadable answer or an error reported by the service would not improve by
            // waiting, so it goes straight to the caller.
            if (!retryable(e.what())) throw;
            pacer_.clock().sleep_for(pause);
            pause *= 2;
        }
    }
    // The last attempt stands outside the try block, so its exception reaches the caller, even a
    // temporary one.
    if (!answer) answer = musicbrainz_lists_artist(request(path), name);
    std::lock_guard lock(context.cache_lock);
    context.answer_cache[key] = *answer;
    return *answer;
}

// Replaces "and", "et", "&" and "+", in any letter case, when they stand as whole words between
// two others: "Salt & Stone" with "and" becomes "Salt and Stone", while "Salt&Stone" stays as it
// is. The words are views into `text`, and repeated spaces survive as empty words.
std::string unify_conjunctions(std::string_view text, std::string_view replacement) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t at = text.find(' '); at != std::string_view::npos; at = text.find(' ', start)) {
        words.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    words.push_back(text.substr(start));
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        bool conjunction = false;
        // The first and last words are never conjunctions, so a name such as "And One" or a lone
        // "+" keeps its spelling.
        if (i > 0 && i + 1 < words.size()) {
            const std::string lowered = str::to_lower_full(words[i]);
            conjunction = lowered == "and" || lowered == "et" || lowered == "&" || lowered == "+";
        }
        out += conjunction ? replacement : words[i];
    }
    return out;
}

// `key` must already be unified with "and" and normalized, as musicbrainz_lists_artist does once
// per search; only the candidate is converted here.
bool musicbrainz_name_matches(std::string_view key, std::string_view candidate) {
    return str::normalize_name(unify_conjunctions(candidate, "and")) == key;
}

// The search ranks by likeness, so a hit proves nothing by itself: the name must equal a name or
// sort name, of an artist or of one of its aliases, after normalization. An answer of an
// unexpected shape counts as not listed.
bool musicbrainz_lists_artist(const json::value& response, std::string_view name) {
    const std::string key = str::normalize_name(unify_conjunctions(name, "and"));
    if (!response.is_object()) return false;
    const auto* artists = response.get_object().if_contains("artists");
    if (artists == nullptr || !artists->is_array()) return false;
    auto matches = [&](const json::object& object) {
        for (auto member : {"name", "sort-name"})
            if (const auto* text = string_member(object, member); text && musicbrainz_name_matches(key, *text))
                return true;
        return false;
    };
    for (const auto& artist : artists->get_array()) {
        if (!artist.is_object()) continue;
        if (matches(artist.get_object())) return true;
        const auto* aliases = artist.get_object().if_contains("aliases");
        if (aliases == nullptr || !aliases->is_array()) continue;
        for (const auto& alias : aliases->get_array())
            if (alias.is_object() && matches(alias.get_object())) return true;
    }
    return false;
}

// Searches the name as a quoted phrase in three fields, and again with its conjunctions unified
// when that changes it. "Salt & Stone" gives six clauses joined by OR, "Salt and Stone" only
// three.
std::string musicbrainz_artist_search_path(std::string_view name) {
    const std::string trimmed(str::trim_white_space(name));
    std::vector<std::string> texts{trimmed};
    if (std::string unified = unify_conjunctions(trimmed, "and"); unified != trimmed) texts.push_back(unified);
    std::string query;
    for (const auto& text : texts) {
        const std::string e = escape_phrase(text);
        if (!query.empty()) query += " OR ";
        query += "artist:\"" + e + "\" OR alias:\"" + e + "\" OR sortname:\"" + e + "\"";
    }
    // The query is encoded as a whole, after the Lucene escaping, since its quotes, colons and
    // spaces may not stand raw in a URL.
    return "artist?query=" + helper::string::percent_encode(query) + "&limit=10";
}

// The root ends in "/ws/2", so a path such as "artist?query=…" is asked under that prefix. The
// pacer is the one shared by the process, which spaces out the requests of separate clients too.
MusicBrainzClient configured_musicbrainz_client() {
    const ServiceBases bases = service_bases();
    return MusicBrainzClient(bases.musicbrainz + "/ws/2", musicbrainz_http_get(), process_pacer(), bases.cover_art);
}

// ---- releases ----------------------------------------------------------------

namespace {

// What fetch_release needs in a single request: the genres, the release group for the fallbacks of
// genre and year, and the chain of relations from recording to work to artist that work_composers
// follows. Dropping one of the relation includes leaves the composer empty without an error.
constexpr std::string_view kReleaseIncludes =
    "recordings+artist-credits+genres+release-groups+recording-level-rels+work-rels+work-level-rels+artist-rels";

// Keeps the low 16 bits, so 65535 stays and 65536 becomes 0.
std::uint16_t cut16(std::uint64_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }

// Whole seconds of a length in milliseconds, halves up; 0 when absent.
std::uint32_t length_seconds(const json::value* length) {
    // Negative, fractional or non-numeric lengths count as absent too.
    const auto ms = json_count(length);
    if (!ms) return 0;
    // Rounding from the remainder avoids adding 500 to a value near the 64-bit limit: 215499 ms
    // gives 215 s, 215500 ms gives 216 s.
    return static_cast<std::uint32_t>(*ms / 1000 + (*ms % 1000 >= 500 ? 1 : 0));
}

// Follows recording, work relations, then the work's own relations, and gathers the artists linked
// as writer or composer. Names keep the order of first appearance, and one that recurs across
// works is listed once; no name at all gives nullopt rather than an empty tag.
std::optional<std::string> work_composers(const json::value* recording) {
    std::vector<std::string> names;
    const auto* relations = json_member(recording, "relations");
    if (relations == nullptr || !relations->is_array()) return std::nullopt;
    for (const auto& relation : relations->get_array()) {
        // An absent type compares unequal to any text, so a relation without one is skipped here
        // as well.
        if (json_text(json_member(relation, "target-type")) != "work") continue;
        const auto* inner = json_member(json_member(relation, "work"), "relations");
        if (inner == nullptr || !inner->is_array()) continue;
        for (const auto& link : inner->get_array()) {
            const auto type = json_text(json_member(link, "type"));
            if (type != "writer" && type != "composer") continue;
            auto name = json_text(json_member(json_member(link, "artist"), "name"));
            if (name && std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(std::move(*name));
        }
    }
    if (names.empty()) return std::nullopt;
    std::string joined;
    for (const auto& n : names) {
        if (!joined.empty()) joined += ", ";
        joined += n;
    }
    return joined;
}

// Builds the address without asking whether an image exists, so a candidate's thumbnail may lead
// nowhere.
std::string thumbnail_url(std::string_view cover_art_base, std::string_view release_id) {
    return std::string(cover_art_base) + "/release/" + std::string(release_id) + "/front-250";
}

// The characters the Lucene query syntax reserves; all are ASCII, so testing single bytes cannot
// cut into a multi-byte character.
bool is_lucene_special(char c) {
    static constexpr std::string_view kSpecials = "+-&|!(){}[]^~*?:\\/\"";
    return kSpecials.find(c) != std::string_view::npos;
}

}  // namespace

// Each part brings its own separator in "joinphrase": names "A" and "B" with " feat. " after the
// first give "A feat. B". Anything but an array gives an empty text.
std::string join_artist_credit(const json::value& credit) {
    std::string out;
    if (!credit.is_array()) return out;
    for (const auto& part : credit.get_array()) {
        out += json_text_or_empty(json_member(part, "name"));
        out += json_text_or_empty(json_member(part, "joinphrase"));
    }
    return out;
}

// Takes the genre with the highest count, a missing count weighing 0, and raises its first letter.
std::optional<std::string> pick_top_genre(const json::value& genres) {
    if (!genres.is_array() || genres.get_array().empty()) return std::nullopt;
    const json::value* chosen = nullptr;
    std::uint64_t best = 0;
    for (const auto& genre : genres.get_array()) {
        const std::uint64_t weight = json_count(json_member(genre, "count")).value_or(0);
        // With ">=" the later of two equals wins: counts 3, 5, 5 choose the third. The null test
        // accepts the first element, and as the array is not empty, `chosen` is set after the
        // loop.
        if (chosen == nullptr || weight >= best) {
            chosen = &genre;
            best = weight;
        }
    }
    auto name = json_text(json_member(*chosen, "name"));
    if (!name || name->empty()) return std::nullopt;
    return str::upper_first_character(*name);
}

// Loads a release with its tracks in one request, plus a second one for the release group when the
// release has no genre. Missing fields get fallbacks instead of failing the look-up; a failure of
// the first request reaches the caller.
entity::ReleaseDetails MusicBrainzClient::fetch_release(std::string_view release_id) {
    const json::value release =
        request("release/" + helper::string::percent_encode(release_id) + "?inc=" + std::string(kReleaseIncludes));
    // A lasting null to refer to when a member is absent; the helpers below take references, and a
    // null value reads as empty for them.
    static const json::value kNull;
    auto at = [](const json::value* v) -> const json::value& { return v ? *v : kNull; };

    entity::ReleaseDetails details;
    details.id = std::string(release_id);
    details.artist = join_artist_credit(at(json_member(release, "artist-credit")));
    // Runs across all discs, unlike `k`, which restarts on each: the first track of disc 2 after a
    // disc of 10 gets key 11 but position 1. match_album_tracks answers with these keys, so they
    // must stay distinct where positions repeat.
    std::uint16_t counter = 0;
    if (const auto* media = json_member(release, "media"); media && media->is_array()) {
        for (const auto& medium : media->get_array()) {
            const auto disc = json_count(json_member(medium, "position"));
            const std::uint16_t disc_number = disc ? cut16(*disc) : 1;
            const auto* tracks = json_member(medium, "tracks");
            if (tracks == nullptr || !tracks->is_array()) continue;
            std::uint16_t k = 0;
            for (const auto& track : tracks->get_array()) {
                const json::value* recording = json_member(track, "recording");
                entity::ReleaseTrack t;
                t.artist = join_artist_credit(at(json_member(track, "artist-credit")));
                if (t.artist.empty()) t.artist = details.artist;
                const auto position = json_count(json_member(track, "position"));
                // Without a position the track takes its rank on the disc, counted from 1.
                t.position = position ? cut16(*position) : static_cast<std::uint16_t>(k + 1);
                // The title printed on this release wins over the recording's own title, which may
                // differ; the length below follows the same preference.
                if (auto title = json_text(json_member(track, "title"))) t.title = std::move(*title);
                else t.title = json_text_or_empty(json_member(recording, "title"));
                t.duration = length_seconds(json_member(track, "length"));
                if (t.duration == 0) t.duration = length_seconds(json_member(recording, "length"));
                t.key = ++counter;
                t.disc = disc_number;
                t.composer = work_composers(recording);
                // This is the recording's id, not the track's, because track_values looks tracks
                // up by recording.
                t.id = json_text_or_empty(json_member(recording, "id"));
                details.tracks.push_back(std::move(t));
                ++k;
            }
        }
    }
    details.genre = pick_top_genre(at(json_member(release, "genres")));
    const json::value* group = json_member(release, "release-group");
    // The genre is often filed on the release group rather than on the single release. This extra
    // request takes its own turn at the pacer.
    if (!details.genre) {
        if (auto group_id = json_text(json_member(group, "id"))) {
            try {
                const json::value answer =
                    request("release-group/" + helper::string::percent_encode(*group_id) + "?inc=genres");
                details.genre = pick_top_genre(at(json_member(answer, "genres")));
            } catch (const MusicBrainzError&) {
                // The release is still worth answering without a genre.
            }
        }
    }
    details.title = json_text_or_empty(json_member(release, "title"));
    details.year = json_year(json_member(release, "date"));
    // The release's own date comes first; the group's first release date, possibly years earlier,
    // only fills a gap.
    if (!details.year) details.year = json_year(json_member(group, "first-release-date"));
    // The large cover is offered only when the answer says that a front image exists; otherwise
    // cover_url stays unset.
    const auto* front = json_member(json_member(release, "cover-art-archive"), "front");
    if (front && front->is_bool() && front->get_bool())
        details.cover_url = cover_art_ + "/release/" + std::string(release_id) + "/front-1200";
    return details;
}

// `key` is the "recording@release" id built by decode_musicbrainz_recordings; a key without "@" is
// refused before any request. The whole release is loaded because album, year, genre and track
// total belong to it, not to the recording.
entity::TrackTagValues MusicBrainzClient::track_values(std::string_view key) {
    const auto at = key.find('@');
    if (at == std::string_view::npos) throw MusicBrainzError("Identifiant MusicBrainz invalide : " + std::string(key));
    const std::string_view recording_id = key.substr(0, at);
    const entity::ReleaseDetails release = fetch_release(key.substr(at + 1));
    // If a release holds the same recording twice, the first occurrence supplies the number and
    // disc.
    const auto track = std::find_if(release.tracks.begin(), release.tracks.end(),
                                    [&](const entity::ReleaseTrack& t) { return t.id == recording_id; });
    if (track == release.tracks.end()) throw MusicBrainzError("Piste introuvable dans cette édition");
    entity::TrackTagValues values;
    values.title = track->title;
    values.artist = track->artist;
    values.album = release.title;
    values.album_artist = release.artist;
    values.year = release.year;
    values.genre = release.genre;
    values.track_number = track->position;
    // Counts the tracks of the same disc only, to agree with positions that restart on each disc:
    // track 3 of a 10-track second disc reads 3 of 10.
    values.total_tracks = static_cast<std::uint32_t>(std::count_if(
        release.tracks.begin(), release.tracks.end(), [&](const entity::ReleaseTrack& t) { return t.disc == track->disc; }));
    values.disc_number = track->disc;
    values.composer = track->composer;
    values.cover = release.cover_url;
    return values;
}

// ---- searches ----------------------------------------------------------------

std::vector<std::string> lucene_field_terms(std::string_view text, std::string_view field1, std::string_view field2) {
    // One clause per word, each accepted in either field, so that a title and an artist can be
    // typed together in any order. "R&B" with the fields release and artist gives (release:r\&b OR
    // artist:r\&b).
    std::vector<std::string> terms;
    for (std::string_view word : str::split_white_space(text)) {
        std::string escaped;
        // Lowering the case also disarms AND, OR and NOT, which Lucene reads as operators only in
        // capitals.
        for (char c : str::to_lower_full(word)) {
            if (is_lucene_special(c)) escaped += '\\';
            escaped += c;
        }
        terms.push_back("(" + std::string(field1) + ":" + escaped + " OR " + std::string(field2) + ":" + escaped + ")");
    }
    return terms;
}

// Every word has to match in one of the two fields. A text of only white space has no terms and
// gives an empty query.
std::string build_metadata_search_query(std::string_view text, std::string_view field1, std::string_view field2) {
    std::string query;
    for (const auto& term : lucene_field_terms(text, field1, field2)) {
        if (!query.empty()) query += " AND ";
        query += term;
    }
    return query;
}

// A hit needs an id and a title; the rest is optional. The detail line joins what is known of
// year, country and media, as in "1997 · FR · 2×CD".
std::optional<entity::ReleaseCandidate> decode_musicbrainz_releases(const json::value& hit,
                                                                    std::string_view cover_art_base) {
    auto id = json_text(json_member(hit, "id"));
    auto title = json_text(json_member(hit, "title"));
    if (!id || !title) return std::nullopt;
    entity::ReleaseCandidate c;
    // Must come before the id is moved out on the following step.
    c.cover = thumbnail_url(cover_art_base, *id);
    c.id = std::move(*id);
    c.title = std::move(*title);
    if (const auto* credit = json_member(hit, "artist-credit")) c.artist = join_artist_credit(*credit);
    c.track_count = static_cast<std::uint32_t>(json_count(json_member(hit, "track-count")).value_or(0));
    std::vector<std::string> parts;
    if (auto year = json_year(json_member(hit, "date"))) parts.push_back(std::move(*year));
    if (auto country = json_text(json_member(hit, "country"))) parts.push_back(std::move(*country));
    if (const auto* media = json_member(hit, "media"); media && media->is_array() && !media->get_array().empty()) {
        std::vector<std::string> formats;
        for (const auto& medium : media->get_array())
            formats.push_back(json_text(json_member(medium, "format")).value_or("?"));
        // One medium shows its format alone, several alike show a count such as "2×CD", and mixed
        // ones only their number, as in "2 supports". A medium without a format counts as "?", so
        // it differs from a known one.
        const bool same = std::all_of(formats.begin(), formats.end(), [&](const auto& f) { return f == formats.front(); });
        if (same && formats.size() == 1) parts.push_back(formats.front());
        else if (same) parts.push_back(std::to_string(formats.size()) + "\u00d7" + formats.front());
        else parts.push_back(std::to_string(formats.size()) + " supports");
    }
    if (!parts.empty()) {
        std::string detail;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) detail += " \u00b7 ";
            detail += parts[i];
        }
        c.detail = std::move(detail);
    }
    return c;
}

// A recording may appear on many releases, and the candidate has to name one: the first official
// album, otherwise the first release listed. A hit without releases is dropped, since its id could
// not be completed.
std::optional<entity::RecordingCandidate> decode_musicbrainz_recordings(const json::value& hit,
                                                                        std::string_view cover_art_base) {
    const auto* releases = json_member(hit, "releases");
    if (releases == nullptr || !releases->is_array() || releases->get_array().empty()) return std::nullopt;
    const json::value* chosen = &releases->get_array().front();
    for (const auto& release : releases->get_array()) {
        if (json_text(json_member(release, "status")) == "Official" &&
            json_text(json_member(json_member(release, "release-group"), "primary-type")) == "Album") {
            chosen = &release;
            break;
        }
    }
    auto release_id = json_text(json_member(*chosen, "id"));
    auto recording_id = json_text(json_member(hit, "id"));
    auto title = json_text(json_member(hit, "title"));
    if (!release_id || !recording_id || !title) return std::nullopt;
    entity::RecordingCandidate c;
    // track_values splits this id at the first "@", so the order recording then release must stay
    // the same in both places.
    c.id = *recording_id + "@" + *release_id;
    c.title = std::move(*title);
    if (const auto* credit = json_member(hit, "artist-credit")) c.artist = join_artist_credit(*credit);
    c.album = json_text_or_empty(json_member(*chosen, "title"));
    c.cover = thumbnail_url(cover_art_base, *release_id);
    c.duration = length_seconds(json_member(hit, "length"));
    return c;
}

// Hits that lack a required field are left out, so fewer than `limit` candidates may come back; an
// answer without a list gives none. Failures of the request are thrown, not turned into an empty
// result.
std::vector<entity::ReleaseCandidate> MusicBrainzClient::search_releases(std::string_view text, std::uint32_t limit) {
    const json::value answer = request("release?query=" +
                                       helper::string::percent_encode(build_metadata_search_query(text, "release", "artist")) +
                                       "&limit=" + std::to_string(limit));
    std::vector<entity::ReleaseCandidate> out;
    if (const auto* hits = json_member(answer, "releases"); hits && hits->is_array())
        for (const auto& hit : hits->get_array())
            if (auto c = decode_musicbrainz_releases(hit, cover_art_)) out.push_back(std::move(*c));
    return out;
}

// Searches the words in recording titles and artist names; album titles are not searched, though
// each candidate shows the album chosen for it.
std::vector<entity::RecordingCandidate> MusicBrainzClient::search_recordings(std::string_view text, std::uint32_t limit) {
    const json::value answer = request("recording?query=" +
                                       helper::string::percent_encode(build_metadata_search_query(text, "recording", "artist")) +
                                       "&limit=" + std::to_string(limit));
    std::vector<entity::RecordingCandidate> out;
    if (const auto* hits = json_member(answer, "recordings"); hits && hits->is_array())
        for (const auto& hit : hits->get_array())
            if (auto c = decode_musicbrainz_recordings(hit, cover_art_)) out.push_back(std::move(*c));
    return out;
}

}  // namespace tavrelo::core::metadata
