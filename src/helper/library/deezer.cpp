/*
 * Sends one search request per look-up and turns the JSON answer into picture addresses. Both
 * look-ups parse the body, then walk it through a member accessor that yields null for anything
 * that is not an object, so an answer of an unexpected shape ends as no picture or an empty list.
 * They report failures differently: the first-picture look-up puts the text in its result, the
 * candidate search throws. Nothing is kept between calls.
 */
#include "helper/library/deezer.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

#include <fmt/format.h>

#include "helper/http/reason_phrase.hpp"
#include "helper/string/percent.hpp"

namespace tavrelo::helper::library {

namespace json = boost::json;

namespace {

// Compact JSON with the members of every object sorted by key.
void write_sorted(const json::value& v, std::string& out) {
    if (v.is_object()) {
        // Pointers are sorted rather than members, so the parsed value stays untouched. With code
        // and type given in either order, {"type":"X","code":4} comes out as
        // {"code":4,"type":"X"}, which keeps the failure text stable.
        std::vector<const json::key_value_pair*> members;
        for (const auto& m : v.as_object()) members.push_back(&m);
        std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
        out += '{';
        for (size_t i = 0; i < members.size(); ++i) {
            if (i) out += ',';
            // The key goes through the serializer as a string value to get its quotes and escapes.
            out += json::serialize(json::value(members[i]->key()));
            out += ':';
            write_sorted(members[i]->value(), out);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& e : v.as_array()) {
            if (!first) out += ',';
            first = false;
            write_sorted(e, out);
        }
        out += ']';
    } else {
        out += json::serialize(v);
    }
}

// The error_code overload reports bad syntax through `error` instead of throwing; `error` is
// written only when none is returned.
std::optional<json::value> parse_body(const std::string& body, std::string& error) {
    boost::system::error_code ec;
    auto value = json::parse(body, ec);
    if (ec) {
        error = "error decoding response body: " + ec.message();
        return std::nullopt;
    }
    return value;
}

// The pointer refers into `v` and is valid only while that value lives.
const json::value* member(const json::value& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    return v.as_object().if_contains(key);
}

}  // namespace

// Only `text` is encoded; `base` and `kind` go in as given, so they must already be fit for a URL.
std::string deezer_search_url(std::string_view base, std::string_view kind, std::string_view text, std::uint64_t limit) {
    return fmt::format("{}/search/{}?q={}&limit={}", base, kind, string::percent_encode(text), limit);
}

std::string status_line(long code) { return http::status_line(code); }

ImageLookup deezer_first_image_url(const http::HttpClient& client, const std::string& url,
                                   const std::vector<std::string>& fields) {
    auto result = client.get(url);
    if (!result.ok()) return {std::nullopt, result.failure.message};
    if (!result.response->success()) return {std::nullopt, "HTTP " + status_line(result.response->status)};
    std::string error;
    auto body = parse_body(result.response->body, error);
    if (!body) return {std::nullopt, error};
    // An error member is looked for even after a 2xx status, and before the data, so that a
    // refusal is not taken for an empty search.
    if (const auto* err = member(*body, "error")) {
        std::string text = "Deezer : ";
        write_sorted(*err, text);
        return {std::nullopt, text};
    }
    const auto* data = member(*body, "data");
    // Both members empty means that the search worked but found nothing, which callers can tell
    // from a failure.
    if (!data || !data->is_array() || data->as_array().empty()) return {};
    const auto& first = data->as_array().front();
    // The order of `fields` is the preference: a missing or null entry falls through to the next.
    for (const auto& field : fields) {
        const auto* value = member(first, field);
        if (!value || !value->is_string()) continue;
        std::string address(value->as_string());
        // A placeholder ends the look-up at once; the hit's remaining fields are not tried.
        if (address.find("/artist//") != std::string::npos ||
            address.find("/artist/d41d8cd98f00b204e9800998ecf8427e/") != std::string::npos)
            return {};
        return {address, std::nullopt};
    }
    return {};
}

std::vector<DeezerCoverHit> search_deezer_cover_candidates(const http::HttpClient& client, const std::string& url) {
    auto result = client.get(url);
    if (!result.ok()) throw std::runtime_error("Deezer API error: " + result.failure.message);
    std::string error;
    auto body = parse_body(result.response->body, error);
    if (!body) throw std::runtime_error("JSON parse error: " + error);
    std::vector<DeezerCoverHit> out;
    const auto* data = member(*body, "data");
    if (!data || !data->is_array()) return out;
    auto text = [](const json::value& hit, std::string_view key) -> std::optional<std::string> {
        const auto* v = member(hit, key);
        if (!v || !v->is_string()) return std::nullopt;
        return std::string(v->as_string());
    };
    for (const auto& hit : data->as_array()) {
        if (!hit.is_object()) continue;
        auto title = text(hit, "title");
        auto small = text(hit, "cover_medium");
        auto xl = text(hit, "cover_xl");
        // The second choice is read only when cover_xl is missing or not a string. A hit with
        // neither is skipped below, while one without an artist name is kept.
        if (!xl) xl = text(hit, "cover_big");
        if (!title || !small || !xl) continue;
        std::string artist;
        if (const auto* a = member(hit, "artist"))
            if (auto name = text(*a, "name")) artist = *name;
        out.push_back({*title, artist, *small, *xl});
    }
    return out;
}

}  // namespace tavrelo::helper::library
