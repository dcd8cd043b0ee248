#pragma once
// The MusicBrainz web service as the artist-split check asks it: the paced
// request of every MusicBrainz call of the process, and the artist search
// that tells whether a text is listed as one artist, with its retries while
// the service is overloaded or unreachable and its per-check answer cache.
// Requests block: callers run them on the blocking pool.

#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/metadata/web_service.hpp"
#include "entity/online.hpp"

namespace tavrelo::core::metadata {

// Bodies larger than this are abandoned while they are read.
inline constexpr std::size_t kMusicBrainzBodyCap = kJsonBodyCap;
inline constexpr std::chrono::seconds kMusicBrainzTimeout{12};

// The shared HTTP client set up for MusicBrainz: 12 s per request, the
// product's User-Agent, bodies capped at kMusicBrainzBodyCap.
HttpGet musicbrainz_http_get();

// A MusicBrainz failure; its text is what the page and the log show.
class MusicBrainzError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The catalogue's artist keys and the answers already given, shared by the
// questions of one check.
struct ArtistLookupContext {
    std::shared_ptr<const std::unordered_set<std::string>> known_artist_keys =
        std::make_shared<const std::unordered_set<std::string>>();
    std::mutex cache_lock;
    std::unordered_map<std::string, bool> answer_cache;  // rule name key → listed
};

class MusicBrainzClient {
public:
    // `root` without its trailing "/" (the version-2 interface).
    // `cover_art`: the Cover Art Archive's base address, without "/".
    MusicBrainzClient(std::string root, HttpGet get, Pacer& pacer,
                      std::string cover_art = std::string(kCoverArtBase));

    // GET root + "/" + path with "fmt=json" added: the JSON document, or
    // MusicBrainzError with "MusicBrainz injoignable : …" (no reply),
    // "MusicBrainz est surchargé : réessayez dans un instant." (503),
    // "Réponse MusicBrainz illisible : …" (not JSON) or "MusicBrainz : …"
    // (another failing status). No retry.
    boost::json::value request(std::string_view path);

    // Whether MusicBrainz lists `name` as one artist. A part whose
    // catalogue key is known (and which is not doubtful itself) is answered
    // true without a request; answers are cached by rule key; overloaded or
    // unreachable errors are retried after 3, 6, 12, 24 and 48 s, then once
    // more (at most 6 requests). Throws MusicBrainzError.
    bool artist_search(std::string_view name, bool as_part, ArtistLookupContext& context);

    // One release with its media, tracks, credits, genres (else its release
    // group's, by a second request whose failure is ignored), work
    // composers, year and cover. Throws MusicBrainzError.
    entity::ReleaseDetails fetch_release(std::string_view release_id);
    // The values of one recording of a release, keyed "recording@release";
    // "Identifiant MusicBrainz invalide : …" without "@", "Piste introuvable
    // dans cette édition" when the release lacks it.
    entity::TrackTagValues track_values(std::string_view key);
    // Free-text searches: every word in a title field or the artist field.
    std::vector<entity::ReleaseCandidate> search_releases(std::string_view text, std::uint32_t limit);
    std::vector<entity::RecordingCandidate> search_recordings(std::string_view text, std::uint32_t limit);

    const std::string& cover_art_base() const noexcept { return cover_art_; }

private:
    std::string root_;
    std::string cover_art_;
    HttpGet get_;
    Pacer& pacer_;
};

// The client of the process: the configured (or public) service and
// archive, the product's client, the process-wide gate. Reads the
// configuration file (blocking).
MusicBrainzClient configured_musicbrainz_client();

// The names of an "artist-credit" array, each followed by its join phrase;
// empty for anything else.
std::string join_artist_credit(const boost::json::value& credit);
// The name of the heaviest genre (the later one on equal counts), its first
// character upper-cased; none when that element has no name.
std::optional<std::string> pick_top_genre(const boost::json::value& genres);

// Per word (cut at Unicode white space, lower-cased, Lucene specials
// escaped): "(f1:word OR f2:word)".
std::vector<std::string> lucene_field_terms(std::string_view text, std::string_view field1, std::string_view field2);
// Those terms joined with " AND "; empty for a text without words.
std::string build_metadata_search_query(std::string_view text, std::string_view field1, std::string_view field2);

// One hit of a release or recording search; none without id or title.
std::optional<entity::ReleaseCandidate> decode_musicbrainz_releases(const boost::json::value& hit,
                                                                    std::string_view cover_art_base);
std::optional<entity::RecordingCandidate> decode_musicbrainz_recordings(const boost::json::value& hit,
                                                                        std::string_view cover_art_base);

// The words between the first and the last whose lower-cased form is "and",
// "et", "&" or "+" replaced by `replacement`; words are cut at single U+0020
// spaces, so the spacing stays as it was.
std::string unify_conjunctions(std::string_view text, std::string_view replacement);

// normalize_name(unify_conjunctions(candidate, "and")) == key.
bool musicbrainz_name_matches(std::string_view key, std::string_view candidate);

// An artist of an artist-search response carries `name` as its name, its
// sort name or an alias's name or sort name. Anything not shaped so is
// ignored.
bool musicbrainz_lists_artist(const boost::json::value& response, std::string_view name);

// "artist?query=…&limit=10" for `name` and its conjunction-unified form.
std::string musicbrainz_artist_search_path(std::string_view name);

}  // namespace tavrelo::core::metadata
