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

namespace tavrelo::core::metadata {

// The web service root used when the setting holds none.
inline constexpr std::string_view kMusicBrainzRoot = "https://musicbrainz.org/ws/2";
// Bodies larger than this are refused: an artist search answers a few KiB.
inline constexpr std::size_t kMusicBrainzBodyCap = 4u * 1024 * 1024;
inline constexpr std::chrono::seconds kMusicBrainzTimeout{12};

// The time of MusicBrainz pacing and retry pauses, injectable so that tests
// run the waits in virtual time. Thread-safe.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::steady_clock::duration pause) = 0;
};
Clock& steady_clock();

// One answer of the transport: its status and body.
struct HttpReply {
    long status = 0;
    std::string body;
};
// GET of a whole URL: the reply, or the transport's message when no reply
// came (no connection, time-out, body over the cap).
using HttpGet = std::function<std::variant<HttpReply, std::string>(const std::string& url)>;

// The shared HTTP client set up for MusicBrainz: 12 s per request, the
// product's User-Agent, bodies capped at kMusicBrainzBodyCap.
HttpGet musicbrainz_http_get();

// The setting that holds the web service root (tests point it at a server
// of their own); kMusicBrainzRoot when absent or blank.
inline constexpr std::string_view kMusicBrainzRootSetting = "musicbrainz_url";

// A MusicBrainz failure; its text is what the page and the log show.
class MusicBrainzError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Keeps the starts of two requests at least 1.1 s apart. One pacer serves
// the whole process (`process_pacer`); its lock is held only to read and set
// the start time, never during a request.
class Pacer {
public:
    explicit Pacer(Clock& clock) : clock_(clock) {}
    // Sleeps until this caller's turn and records its start.
    void wait_turn();
    Clock& clock() noexcept { return clock_; }

private:
    Clock& clock_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_start_;
};
Pacer& process_pacer();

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
    MusicBrainzClient(std::string root, HttpGet get, Pacer& pacer);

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

private:
    std::string root_;
    HttpGet get_;
    Pacer& pacer_;
};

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
