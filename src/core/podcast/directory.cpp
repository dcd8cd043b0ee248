/*
 * Queries a podcast directory over HTTP, by search term or by popularity chart, and turns its JSON
 * into DirectoryPodcast records. Both requests go through directory_json, which sorts failures
 * into faults that the callers word as French messages. A search needs one request; a chart needs
 * two, the first for the ranked ids and the second for their records, which are then put back in
 * rank order. Both lists end in dedupe_directory_results. The base address must not end in a
 * slash, because the paths appended to it begin with one.
 */
#include "core/podcast/directory.hpp"

#include "core/podcast/fetch.hpp"
#include "helper/http/form_encoding.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/ascii.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

#include <limits>

namespace tavrelo::core::podcast {
namespace {

// Gives the trimmed text, or none for a missing key, a value that is not a string, or blank text.
// Treating blank as missing lets callers use one test for required fields and for fallbacks.
std::optional<std::string> directory_text(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    if (!value || !value->is_string()) return std::nullopt;
    const boost::json::string& text = value->get_string();
    std::string_view trimmed = helper::string::trim_white_space(std::string_view(text.data(), text.size()));
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A JSON integer that fits 64 signed bits; fractional numbers (even 12.0)
// and larger integers are none.
std::optional<std::int64_t> directory_integer(const boost::json::value* value) {
    if (!value) return std::nullopt;
    if (value->is_int64()) return value->get_int64();
    // Boost.JSON's parser uses uint64 only for integers too large for int64, but a value built in
    // code may hold a small one. 9223372036854775807 passes and the next integer is refused, so
    // the cast cannot overflow.
    if (value->is_uint64() && value->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value->get_uint64());
    return std::nullopt;
}

// Why a directory request gave no JSON: no answer head, a refusing status,
// or a body that could not be read or parsed.
enum class ReplyFault { none, unreachable, refused, unreadable };

// value is meaningful only while fault is none; otherwise detail holds the reason.
struct DirectoryReply {
    ReplyFault fault = ReplyFault::none;
    std::string detail;
    boost::json::value value;
};

// One GET of a directory address read as JSON. The answer head is watched so
// that a failure after it (a time-out while reading the body) counts as an
// unreadable body, not as an unreachable service.
DirectoryReply directory_json(const helper::http::HttpClient& http, const std::string& url, bool refuse_errors) {
    helper::http::Request request;
    request.url = url;
    bool head_seen = false;
    request.on_response = [&head_seen](const helper::http::Response&) {
        head_seen = true;
        return true;
    };
    auto result = http.send(request);
    DirectoryReply reply;
    if (!result.ok()) {
        reply.fault = head_seen ? ReplyFault::unreadable : ReplyFault::unreachable;
        reply.detail = result.failure.message;
        return reply;
    }
    const long status = result.response->status;
    // With refuse_errors false, a 4xx or 5xx body is parsed like any other and refused is never
    // reported.
    if (refuse_errors && status >= 400 && status <= 599) {
        reply.fault = ReplyFault::refused;
        reply.detail = "HTTP " + std::to_string(status);
        return reply;
    }
    boost::system::error_code ec;
    // This overload reports bad JSON through ec instead of throwing, so a malformed body becomes a
    // fault the caller can word.
    reply.value = boost::json::parse(result.response->body, ec);
    if (ec) {
        reply.fault = ReplyFault::unreadable;
        reply.detail = ec.message();
    }
    return reply;
}

// Any IPv4 address whose first byte is 127 counts, as do the IPv6 loopback address and the name
// localhost. Names are not resolved, so another name that leads to this machine is not taken as
// loopback.
bool is_loopback_host(const boost::urls::url_view& url) {
    switch (url.host_type()) {
        case boost::urls::host_type::ipv4:
            return url.host_ipv4_address().to_bytes()[0] == 127;
        case boost::urls::host_type::ipv6:
            return url.host_ipv6_address().is_loopback();
        case boost::urls::host_type::name:
            return url.host_name() == "localhost";
        default:
            return false;
    }
}

}  // namespace

std::string normalize_country_code(std::string_view country) {
    // The test uses ASCII ranges and so does not depend on the locale. "fr" becomes "FR", while
    // "", "FRA" and "f1" become "US".
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (country.size() != 2 || !is_letter(country[0]) || !is_letter(country[1])) return "US";
    return helper::string::ascii_upper(country);
}

// Title and feed address are required, and a result lacking either gives none; the other fields
// may be absent. Search and lookup results both come through here and so follow the same rules.
std::optional<entity::DirectoryPodcast> parse_podcast_search_results(const boost::json::value& result) {
    const boost::json::object* object = result.if_object();
    if (!object) return std::nullopt;
    auto title = directory_text(*object, "collectionName");
    if (!title) return std::nullopt;
    auto feed_url = directory_text(*object, "feedUrl");
    if (!feed_url) return std::nullopt;
    entity::DirectoryPodcast podcast;
    podcast.title = std::move(*title);
    podcast.feed_url = std::move(*feed_url);
    podcast.author = directory_text(*object, "artistName");
    podcast.image_url = directory_text(*object, "artworkUrl600");
    // The second artwork field is read only when the first is missing, blank or not text.
    if (!podcast.image_url) podcast.image_url = directory_text(*object, "artworkUrl100");
    podcast.genre = directory_text(*object, "primaryGenreName");
    podcast.episode_count = directory_integer(object->if_contains("trackCount"));
    podcast.released_at = directory_text(*object, "releaseDate");
    podcast.source = "apple";
    return podcast;
}

// Keys each podcast by the decimal text of its collectionId, 1234 becoming "1234", because the
// chart gives its ids as strings. Elements without an integer id or without a usable podcast are
// left out.
std::unordered_map<std::string, entity::DirectoryPodcast> decode_podcast_directory_results(
    std::span<const boost::json::value> results) {
    std::unordered_map<std::string, entity::DirectoryPodcast> index;
    for (const boost::json::value& element : results) {
        const boost::json::object* object = element.if_object();
        if (!object) continue;
        auto id = directory_integer(object->if_contains("collectionId"));
        if (!id) continue;
        auto podcast = parse_podcast_search_results(element);
        if (!podcast) continue;
        // When an id repeats, the later usable element wins.
        index.insert_or_assign(std::to_string(*id), std::move(*podcast));
    }
    return index;
}

std::string podcast_directory_base(const std::optional<std::string>& setting) {
    if (!setting) return std::string(kDefaultPodcastDirectory);
    std::string_view text = helper::string::trim_white_space(*setting);
    // Only one slash is removed. With two at the end, the remaining one counts as a path and the
    // setting gives way to the default.
    if (text.ends_with('/')) text.remove_suffix(1);
    // What passes is a scheme and a host, with or without a port. A path, query, fragment or user
    // part would not fit the way the request addresses are built on this text.
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed || parsed->encoded_host().empty() || parsed->has_userinfo() || !parsed->encoded_path().empty() ||
        parsed->has_query() || parsed->has_fragment())
        return std::string(kDefaultPodcastDirectory);
    const std::string_view scheme = parsed->scheme();
    // Plain http is accepted for a loopback host only; http to any other host, or another scheme,
    // falls through to the default.
    if (scheme == "https" || (scheme == "http" && is_loopback_host(*parsed))) return std::string(text);
    return std::string(kDefaultPodcastDirectory);
}

DirectoryOutcome search_podcast_directory(const helper::http::HttpClient& http, std::string_view base,
                                          std::string_view term, std::string_view country) {
    const std::string_view words = helper::string::trim_white_space(term);
    // A blank term answers an empty list without sending a request.
    if (words.empty()) return std::vector<entity::DirectoryPodcast>{};
    const std::string url = helper::http::append_form_query(std::string(base) + "/search",
                                                            {{"media", "podcast"},
                                                             {"entity", "podcast"},
                                                             {"limit", "30"},
                                                             {"term", std::string(words)},
                                                             {"country", normalize_country_code(country)}});
    DirectoryReply reply = directory_json(http, url, true);
    switch (reply.fault) {
        case ReplyFault::unreachable: return "annuaire injoignable : " + reply.detail;
        case ReplyFault::refused: return "annuaire indisponible : " + reply.detail;
        case ReplyFault::unreadable: return "réponse de l'annuaire illisible : " + reply.detail;
        case ReplyFault::none: break;
    }
    std::vector<entity::DirectoryPodcast> found;
    // A reply without a results array gives an empty list, not an error, and elements that do not
    // make a podcast are passed over.
    if (const auto* object = reply.value.if_object())
        if (const auto* results = object->if_contains("results"); results && results->is_array())
            for (const auto& element : results->get_array())
                if (auto podcast = parse_podcast_search_results(element)) found.push_back(std::move(*podcast));
    return dedupe_directory_results(std::move(found));
}

DirectoryOutcome fetch_top_podcasts(const helper::http::HttpClient& http, std::string_view base,
                                    std::string_view code, std::optional<std::uint32_t> genre) {
    const std::string lower = helper::string::ascii_lower(code);
    std::string chart_url = std::string(base) + "/" + lower + "/rss/toppodcasts/limit=40/";
    // The genre is one more path segment before the final "json": genre 12 gives
    // ".../limit=40/genre=12/json".
    if (genre) chart_url += "genre=" + std::to_string(*genre) + "/";
    chart_url += "json";
    DirectoryReply chart = directory_json(http, chart_url, true);
    switch (chart.fault) {
        case ReplyFault::unreachable: return "classement injoignable : " + chart.detail;
        case ReplyFault::refused: return "classement refusé : " + chart.detail;
        case ReplyFault::unreadable: return "classement illisible : " + chart.detail;
        case ReplyFault::none: break;
    }
    std::vector<std::string> ids;
    boost::system::error_code ec;
    // find_pointer returns null when a step of the path is missing, so a chart without entries
    // leaves ids empty instead of failing.
    if (const auto* entries = chart.value.find_pointer("/feed/entry", ec); entries && entries->is_array())
        for (const auto& entry : entries->get_array()) {
            boost::system::error_code entry_ec;
            const auto* id = entry.find_pointer("/id/attributes/im:id", entry_ec);
            if (id && id->is_string()) ids.emplace_back(id->get_string());
        }
    // Without ids there is nothing to look up, so the second request is not made.
    if (ids.empty()) return std::vector<entity::DirectoryPodcast>{};

    std::string joined;
    // All ids go into a single lookup: 11 and 22 become "11,22".
    for (const auto& id : ids) {
        if (!joined.empty()) joined += ',';
        joined += id;
    }
    const std::string lookup_url = helper::http::append_form_query(
        std::string(base) + "/lookup", {{"id", joined}, {"entity", "podcast"}, {"country", std::string(code)}});
    // Error statuses are not refused here, so the reply is judged by its body: an error status
    // with JSON that has no results ends as an empty list. That is why only two faults are tested
    // below.
    DirectoryReply lookup = directory_json(http, lookup_url, false);
    if (lookup.fault == ReplyFault::unreachable) return "annuaire injoignable : " + lookup.detail;
    if (lookup.fault == ReplyFault::unreadable) return "réponse de l'annuaire illisible : " + lookup.detail;
    std::unordered_map<std::string, entity::DirectoryPodcast> index;
    if (const auto* object = lookup.value.if_object())
        if (const auto* results = object->if_contains("results"); results && results->is_array())
            index = decode_podcast_directory_results(results->get_array());
    std::vector<entity::DirectoryPodcast> ranked;
    // Walking ids restores the ranking, since the map has no order. Ids the lookup did not return
    // are left out, so the list can be shorter than the chart. Records are copied, not moved, so
    // an id that the chart repeats finds its record intact each time.
    for (const auto& id : ids)
        if (auto found = index.find(id); found != index.end()) ranked.push_back(found->second);
    return dedupe_directory_results(std::move(ranked));
}

}  // namespace tavrelo::core::podcast
