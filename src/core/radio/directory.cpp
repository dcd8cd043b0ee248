/*
 * Queries the radio directory over HTTP and turns its JSON station lists into results that gather
 * the streams of one station. Searches and lookups go through radio_directory_request, which tries
 * the known servers and returns either parsed JSON or an error text; stations_from_directory_json
 * then decodes, groups and orders what came back. The configured hosts and the servers found for
 * them sit in one shared state under a mutex, which is not held during network calls. Changing the
 * hosts empties the server list.
 */
#include "core/radio/directory.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include <boost/json/parse.hpp>
#include <boost/url.hpp>

#include "helper/http/form_encoding.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::radio {

namespace json = boost::json;
using helper::string::trim_white_space;

namespace {

// The servers belong to the hosts beside them and must be cleared when those change; an empty list
// makes the next request look them up.
struct DirectoryState {
    std::mutex mutex;
    DirectoryHosts hosts;
    std::vector<std::string> servers;
};

// Process-wide: the directory's addresses the settings name, and the
// servers found for them, which any caller of the directory shares.
DirectoryState& directory_state() {
    static DirectoryState state;
    return state;
}

// Absent, non-string and blank values all read as none, so callers have one case to test.
std::optional<std::string> station_text(const json::object& object, std::string_view key) {
    const json::value* v = object.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    const std::string_view trimmed = trim_white_space(std::string_view(v->as_string()));
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

bool starts_with_http(const std::optional<std::string>& text) { return text && text->rfind("http", 0) == 0; }

// Asks the entry host for server names. A failed request, unreadable JSON and a list without names
// all end in the fallback hosts, so the result is empty only when those are empty too.
std::vector<std::string> fetch_server_list(const DirectoryHosts& hosts) {
    std::vector<std::string> names;
    // Works on a copy of the shared client's options, so the shorter timeout applies to this
    // request alone.
    helper::http::ClientOptions options = helper::http::shared_http_client().options();
    options.request_timeout = std::chrono::seconds(8);
    auto result = helper::http::shared_http_client().with(options).get(hosts.scheme + "://" + hosts.entry_host +
                                                                         "/json/servers");
    if (result.ok()) {
        boost::system::error_code ec;
        json::value value = json::parse(result.response->body, ec);
        if (!ec && value.is_array())
            for (const auto& element : value.as_array())
                if (element.is_object())
                    if (const auto* name = element.as_object().if_contains("name"); name && name->is_string())
                        names.emplace_back(name->as_string());
    }
    if (names.empty()) names = hosts.fallback_hosts;
    // std::unique removes only neighbouring repeats, so the sort must come first; it also gives
    // the rotation below a fixed starting order.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (!names.empty()) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        // The clock's second chooses which server comes first: 1003 seconds with the names a, b,
        // c, d gives k = 3 and the order d, a, b, c. The lower bound of 0 keeps a clock set before
        // the epoch from giving a negative offset.
        const auto k = static_cast<std::size_t>(std::max<std::int64_t>(seconds, 0) % std::int64_t(names.size()));
        std::rotate(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(k), names.end());
    }
    return names;
}

// Name trimmed and lower-cased, with the country code as read.
std::string grouping_key(const entity::RadioResult& station) {
    std::string key = helper::string::to_lower_full(trim_white_space(station.name));
    // The zero byte ends the name and '1' marks a present code, so "Radio" with "FR" becomes
    // "radio", zero, "1FR", and a station without a code gets a key of its own.
    key += '\0';
    if (station.country_code) {
        key += '1';
        key += *station.country_code;
    }
    return key;
}

entity::StreamVariant variant_of(const entity::RadioResult& station) {
    return entity::StreamVariant{station.stream_url, station.codec, station.bitrate, station.reduced_quality};
}

// Puts the best stream first, then drops later streams with the same codec and bitrate, so the one
// kept is the best of its kind. MP3 128 over http, AAC 64 and mp3 128 over https sort to https
// 128, http 128, AAC 64; the http one then goes as a repeat.
void order_variants(std::vector<entity::StreamVariant>& variants) {
    std::stable_sort(variants.begin(), variants.end(), [](const auto& a, const auto& b) {
        if (a.reduced_quality != b.reduced_quality) return !a.reduced_quality;
        // An unknown bitrate counts as 0 and so sorts after the known ones of the same quality.
        const auto ab = a.bitrate.value_or(0), bb = b.bitrate.value_or(0);
        if (ab != bb) return ab > bb;
        const bool ah = a.stream_url.rfind("https", 0) == 0, bh = b.stream_url.rfind("https", 0) == 0;
        return ah && !bh;
    });
    std::vector<std::pair<std::string, std::optional<std::uint32_t>>> seen;
    std::vector<entity::StreamVariant> kept;
    for (auto& v : variants) {
        // Codecs match whatever their ASCII case, and a missing codec matches an empty one. The
        // bitrate stays optional: unknown matches only unknown.
        auto pair = std::make_pair(helper::string::ascii_lower(v.codec.value_or("")), v.bitrate);
        for (char& c : pair.first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (std::find(seen.begin(), seen.end(), pair) != seen.end()) continue;
        seen.push_back(std::move(pair));
        kept.push_back(std::move(v));
    }
    // The kept elements were moved out of variants, so it is replaced as a whole.
    variants = std::move(kept);
}

}  // namespace

DirectoryHosts directory_hosts() {
    auto& state = directory_state();
    std::lock_guard lock(state.mutex);
    return state.hosts;
}

// Clears the servers even when the hosts are the same, which forces a new lookup;
// use_directory_hosts does so only on a change.
void set_directory_hosts(DirectoryHosts hosts) {
    auto& state = directory_state();
    std::lock_guard lock(state.mutex);
    state.hosts = std::move(hosts);
    state.servers.clear();
}

// Starts from the defaults of DirectoryHosts and replaces only what the settings give in usable
// form; the entry and the mirrors are judged independently.
DirectoryHosts directory_hosts_from_settings(const std::optional<std::string>& entry,
                                             const std::optional<std::string>& mirrors) {
    DirectoryHosts hosts;
    if (entry) {
        std::string_view text = trim_white_space(*entry);
        std::string scheme = "https";
        if (text.starts_with("https://")) {
            text.remove_prefix(8);
        } else if (text.starts_with("http://")) {
            text.remove_prefix(7);
            const bool loopback = text.starts_with("127.") || text.starts_with("localhost") || text.starts_with("[::1]");
            if (loopback) scheme = "http";
        }
        while (!text.empty() && text.back() == '/') text.remove_suffix(1);
        // A slash still left after the trailing ones are gone means the entry carries a path; the
        // whole entry is then ignored and the defaults stay.
        if (!text.empty() && text.find('/') == std::string_view::npos) {
            hosts.scheme = scheme;
            hosts.entry_host = std::string(text);
        }
    }
    if (mirrors) {
        std::vector<std::string> list;
        std::string_view rest = *mirrors;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view host = trim_white_space(rest.substr(0, comma));
            if (!host.empty()) list.emplace_back(host);
            // Without a further comma the rest becomes empty and ends the loop. "a, ,b" gives a
            // and b, the blank piece being skipped above.
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        // A setting made only of commas and blanks leaves the default mirrors in place.
        if (!list.empty()) hosts.fallback_hosts = std::move(list);
    }
    return hosts;
}

void use_directory_hosts(const DirectoryHosts& hosts) {
    auto& state = directory_state();
    std::lock_guard lock(state.mutex);
    // Unchanged hosts keep the servers already found, so calling this again with the same settings
    // costs no new lookup.
    if (state.hosts.scheme == hosts.scheme && state.hosts.entry_host == hosts.entry_host &&
        state.hosts.fallback_hosts == hosts.fallback_hosts)
        return;
    state.hosts = hosts;
    state.servers.clear();
}

// Tries at most three servers in list order. A failed transfer or a status from 400 to 599 moves
// on to the next server, while an address that does not parse or a body that is not JSON ends the
// request at once. The answer holds the parsed JSON, or a text saying what went wrong.
DirectoryAnswer radio_directory_request(std::string_view path, const QueryPairs& query) {
    DirectoryHosts hosts;
    std::vector<std::string> servers;
    {
        auto& state = directory_state();
        std::lock_guard lock(state.mutex);
        // Copied under the lock, so the slow network calls below run without it and other callers
        // are not held up.
        hosts = state.hosts;
        servers = state.servers;
    }
    if (servers.empty()) {
        servers = fetch_server_list(hosts);
        auto& state = directory_state();
        std::lock_guard lock(state.mutex);
        state.servers = servers;
    }
    helper::http::ClientOptions options = helper::http::shared_http_client().options();
    options.request_timeout = std::chrono::seconds(15);
    const auto client = helper::http::shared_http_client().with(options);
    // Returned as it stands when there is no server at all; otherwise each failure overwrites it
    // and the caller sees the last one.
    std::string last_error = "annuaire des radios injoignable : aucun serveur";
    const std::size_t tries = std::min<std::size_t>(servers.size(), 3);
    for (std::size_t i = 0; i < tries; ++i) {
        std::string address = hosts.scheme + "://" + servers[i] + std::string(path);
        if (!query.empty()) address = helper::http::append_form_query(address, query);
        if (auto parsed = boost::urls::parse_absolute_uri(address); !parsed) return parsed.error().message();
        auto result = client.get(address);
        if (!result.ok()) {
            last_error = "annuaire des radios injoignable : " + result.failure.message;
            continue;
        }
        if (result.response->status >= 400 && result.response->status <= 599) {
            last_error = "annuaire des radios injoignable : HTTP " + std::to_string(result.response->status);
            continue;
        }
        boost::system::error_code ec;
        json::value value = json::parse(result.response->body, ec);
        if (ec) return "réponse de l'annuaire illisible : " + ec.message();
        return value;
    }
    return last_error;
}

std::variant<std::vector<entity::RadioResult>, std::string> search_directory_stations(
    std::string_view name, const std::optional<std::string>& country, const std::optional<std::string>& tag) {
    const std::string_view trimmed = trim_white_space(name);
    // A blank name sends no request and counts as a success with no stations, not as an error.
    if (trimmed.empty()) return std::vector<entity::RadioResult>{};
    QueryPairs query = {{"name", std::string(trimmed)},
                        {"order", "clickcount"},
                        {"reverse", "true"},
                        {"hidebroken", "true"},
                        {"limit", "60"}};
    // A country that is not a two-letter code is left out of the query, so the search covers all
    // countries instead of failing.
    if (country)
        if (auto code = directory_country_code(*country)) query.emplace_back("countrycode", *code);
    if (tag && !tag->empty()) query.emplace_back("tag", *tag);
    auto answer = radio_directory_request("/json/stations/search", query);
    if (auto* error = std::get_if<std::string>(&answer)) return std::move(*error);
    return stations_from_directory_json(std::get<json::value>(answer));
}

// One address can match several entries, so they are sorted by clicks before decoding and the
// first station wins. With clicks 5, 40 and 12 the order is 40, 12, 5; if the entry with 40 cannot
// be decoded, the one with 12 leads. No match is an empty optional, distinct from the error text.
std::variant<std::optional<entity::RadioResult>, std::string> lookup_directory_station_by_url(std::string_view url) {
    auto answer = radio_directory_request("/json/stations/byurl", {{"url", std::string(url)}});
    if (auto* error = std::get_if<std::string>(&answer)) return std::move(*error);
    json::value& value = std::get<json::value>(answer);
    if (!value.is_array()) return std::optional<entity::RadioResult>{};
    // A missing count, a non-integer one or one beyond the int64 range counts as 0, so odd entries
    // go last instead of failing the lookup.
    auto clicks = [](const json::value& v) -> std::int64_t {
        if (!v.is_object()) return 0;
        const json::value* c = v.as_object().if_contains("clickcount");
        if (!c) return 0;
        if (c->is_int64()) return c->as_int64();
        if (c->is_uint64() && c->as_uint64() <= std::uint64_t(INT64_MAX)) return std::int64_t(c->as_uint64());
        return 0;
    };
    std::vector<json::value> ordered(value.as_array().begin(), value.as_array().end());
    // Being stable, the sort leaves entries with equal clicks in the directory's order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const json::value& a, const json::value& b) { return clicks(a) > clicks(b); });
    json::array array(ordered.begin(), ordered.end());
    auto stations = stations_from_directory_json(array);
    if (stations.empty()) return std::optional<entity::RadioResult>{};
    return std::optional<entity::RadioResult>(std::move(stations.front()));
}

// The answer is dropped, error text included: a click that could not be counted is not reported,
// though the call still waits for the request to end.
void count_directory_click(std::string_view uuid) {
    (void)radio_directory_request("/json/url/" + std::string(uuid), {});
}

// Only a name and a stream address starting with "http" are required; without them the entry gives
// none. Any other field that is missing or unusable is left unset, so one bad value does not cost
// the station.
std::optional<entity::RadioResult> decode_directory_station(const json::value& value) {
    if (!value.is_object()) return std::nullopt;
    const json::object& object = value.as_object();
    auto address = station_text(object, "url_resolved");
    // "url" is read only when "url_resolved" is absent or blank; a resolved address of another
    // scheme rejects the entry without a second try.
    if (!address) address = station_text(object, "url");
    if (!address || address->size() < 4 || address->rfind("http", 0) != 0) return std::nullopt;
    auto name = station_text(object, "name");
    if (!name) return std::nullopt;
    entity::RadioResult out;
    out.name = std::move(*name);
    out.stream_url = std::move(*address);
    out.uuid = station_text(object, "stationuuid");
    out.homepage = station_text(object, "homepage");
    if (!starts_with_http(out.homepage)) out.homepage.reset();
    out.favicon = station_text(object, "favicon");
    if (!starts_with_http(out.favicon)) out.favicon.reset();
    out.country_code = station_text(object, "countrycode");
    if (const json::value* b = object.if_contains("bitrate")) {
        // Boost.JSON may store a whole number as signed or unsigned, so both kinds are read. Zero,
        // negative values and values beyond 32 bits leave the bitrate unknown.
        if (b->is_uint64() && b->as_uint64() > 0 && b->as_uint64() <= UINT32_MAX)
            out.bitrate = static_cast<std::uint32_t>(b->as_uint64());
        else if (b->is_int64() && b->as_int64() > 0 && b->as_int64() <= std::int64_t(UINT32_MAX))
            out.bitrate = static_cast<std::uint32_t>(b->as_int64());
    }
    bool hls = false;
    if (const json::value* h = object.if_contains("hls"))
        hls = (h->is_int64() && h->as_int64() == 1) || (h->is_uint64() && h->as_uint64() == 1);
    // Without the directory's own mark, an ".m3u8" anywhere in the address, in any case, also
    // counts as HLS.
    if (!hls) hls = helper::string::ascii_lower(out.stream_url).find(".m3u8") != std::string::npos;
    out.codec = station_text(object, "codec");
    // "unknown" has to go before the HLS step, which fills only an empty codec: "UNKNOWN" on an
    // ".m3u8" address ends as "HLS". The quality mark is then taken from the final codec.
    if (out.codec && helper::string::ascii_iequals(*out.codec, "unknown")) out.codec.reset();
    if (!out.codec && hls) out.codec = "HLS";
    out.reduced_quality = mark_reduced_quality(out.codec);
    if (auto tags = station_text(object, "tags")) out.tags = directory_station_tags(*tags);
    return out;
}

// Merges entries with the same grouping key into one result whose variants list their streams. The
// result shows the best entry of its group but keeps the place where the group first appeared.
// Anything but a JSON array gives no stations.
std::vector<entity::RadioResult> stations_from_directory_json(const json::value& value) {
    std::vector<entity::RadioResult> results;
    if (!value.is_array()) return results;
    // Maps a key to a position rather than a pointer, since results may move its elements as it
    // grows.
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& element : value.as_array()) {
        auto station = decode_directory_station(element);
        if (!station) continue;
        const std::string key = grouping_key(*station);
        auto found = index.find(key);
        if (found == index.end()) {
            index.emplace(key, results.size());
            station->variants.push_back(variant_of(*station));
            results.push_back(std::move(*station));
            continue;
        }
        entity::RadioResult& result = results[found->second];
        // A stream address already listed in the group is not added twice.
        const bool known = std::any_of(result.variants.begin(), result.variants.end(),
                                       [&](const auto& v) { return v.stream_url == station->stream_url; });
        if (!known) result.variants.push_back(variant_of(*station));
        // Bitrate decides only between entries of equal quality: a reduced 320 does not replace a
        // full 64, but a full 64 replaces a reduced 320 through better_quality.
        const bool better_rate = result.reduced_quality == station->reduced_quality && station->bitrate &&
                                 *station->bitrate > result.bitrate.value_or(0);
        const bool better_quality = result.reduced_quality && !station->reduced_quality;
        if (better_rate || better_quality) {
            // The gathered variants must move into the station before it overwrites the result, or
            // they would be lost with it. They already include the station's own stream.
            station->variants = std::move(result.variants);
            result = std::move(*station);
        }
    }
    // Waits until all entries are grouped, since a later one may add a better stream.
    for (auto& result : results) order_variants(result.variants);
    return results;
}

// Checks the form only: "fr" gives "FR", while "FRA" and "f1" give none. Whether such a country
// exists is not looked at.
std::optional<std::string> directory_country_code(std::string_view text) {
    if (text.size() != 2) return std::nullopt;
    std::string out;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Looks for the marks anywhere in the text, in any case, so "HE-AAC v2" is reduced and plain "AAC"
// is not. An unknown codec counts as full quality.
bool mark_reduced_quality(const std::optional<std::string>& codec) {
    if (!codec) return false;
    const std::string lower = helper::string::ascii_lower(*codec);
    return lower.find("aac+") != std::string::npos || lower.find("aacp") != std::string::npos ||
           lower.find("he-aac") != std::string::npos;
}

// Splits at commas and semicolons and keeps up to six lower-cased tags, skipping blanks, generic
// words and bitrates. "Jazz, 128k;FM,,Blues" gives "jazz" and "blues".
std::vector<std::string> directory_station_tags(std::string_view text) {
    static constexpr std::string_view kGeneric[] = {"fm",   "am",   "aac",    "mp3",    "ogg",      "hls",
                                                    "aac+", "aacp", "opus",   "flac",   "live",     "radio",
                                                    "stream", "online", "webradio", "internet radio"};
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size() && out.size() < 6) {
        const std::size_t end = text.find_first_of(",;", at);
        std::string_view piece = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // After the last piece the position goes one past the size, which ends the loop; a
        // position equal to the size still reads one final empty piece, as after a closing comma.
        at = end == std::string_view::npos ? text.size() + 1 : end + 1;
        std::string tag = helper::string::to_lower_full(trim_white_space(piece));
        if (tag.empty()) continue;
        if (std::find(std::begin(kGeneric), std::end(kGeneric), tag) != std::end(kGeneric)) continue;
        const bool rate = tag.front() >= '0' && tag.front() <= '9' &&
                          (tag.back() == 'k' || (tag.size() >= 4 && tag.ends_with("kbps")));
        if (rate) continue;
        out.push_back(std::move(tag));
    }
    return out;
}

}  // namespace tavrelo::core::radio
