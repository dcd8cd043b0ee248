#include "core/metadata/musicbrainz.hpp"

#include <boost/json/parse.hpp>

#include <thread>
#include <vector>

#include "helper/http/http_client.hpp"
#include "helper/string/artist_credit.hpp"
#include "helper/string/name_key.hpp"
#include "helper/string/unicode.hpp"
#include "service/library/artist_split.hpp"

namespace tavrelo::core::metadata {

namespace json = boost::json;
namespace str = helper::string;

namespace {

constexpr auto kSpacing = std::chrono::milliseconds(1100);
constexpr int kRetriedAttempts = 5;

class SteadyClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::steady_clock::duration pause) override { std::this_thread::sleep_for(pause); }
};

std::string escape_phrase(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool retryable(std::string_view message) {
    return message.find("surchargé") != std::string_view::npos || message.find("injoignable") != std::string_view::npos;
}

const json::string* string_member(const json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value != nullptr && value->is_string() ? &value->get_string() : nullptr;
}

}  // namespace

HttpGet musicbrainz_http_get() {
    helper::http::ClientOptions options;
    options.user_agent = "Tavrelo/0.4.3 ( https://tavrelo.app )";
    options.request_timeout = kMusicBrainzTimeout;
    options.body_cap = kMusicBrainzBodyCap;
    helper::http::HttpClient client(std::move(options));
    return [client](const std::string& url) -> std::variant<HttpReply, std::string> {
        auto result = client.get(url, {{"Accept", "application/json"}});
        if (!result.response) return result.failure.message;
        return HttpReply{result.response->status, std::move(result.response->body)};
    };
}

Clock& steady_clock() {
    static SteadyClock clock;
    return clock;
}

void Pacer::wait_turn() {
    std::lock_guard lock(mutex_);
    auto now = clock_.now();
    if (last_start_ && now - *last_start_ < kSpacing) {
        clock_.sleep_for(kSpacing - (now - *last_start_));
        now = clock_.now();
    }
    last_start_ = now;
}

Pacer& process_pacer() {
    static Pacer pacer(steady_clock());
    return pacer;
}

MusicBrainzClient::MusicBrainzClient(std::string root, HttpGet get, Pacer& pacer)
    : root_(std::move(root)), get_(std::move(get)), pacer_(pacer) {
    while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

json::value MusicBrainzClient::request(std::string_view path) {
    pacer_.wait_turn();
    std::string url = root_ + "/" + std::string(path);
    url += path.find('?') != std::string_view::npos ? "&" : "?";
    url += "fmt=json";
    auto outcome = get_(url);
    if (auto* failure = std::get_if<std::string>(&outcome))
        throw MusicBrainzError("MusicBrainz injoignable : " + *failure);
    const auto& reply = std::get<HttpReply>(outcome);
    if (reply.status == 503) throw MusicBrainzError("MusicBrainz est surchargé : réessayez dans un instant.");
    boost::system::error_code ec;
    json::value doc = json::parse(reply.body, ec);
    if (ec) throw MusicBrainzError("Réponse MusicBrainz illisible : " + ec.message());
    if (reply.status < 200 || reply.status > 299) {
        const json::string* error = doc.is_object() ? string_member(doc.get_object(), "error") : nullptr;
        throw MusicBrainzError("MusicBrainz : " + (error ? std::string(*error) : std::string("erreur inconnue")));
    }
    return doc;
}

bool MusicBrainzClient::artist_search(std::string_view name, bool as_part, ArtistLookupContext& context) {
    if (as_part && !service::library::artist_name_is_doubtful(name) &&
        context.known_artist_keys->contains(str::normalize_name(name)))
        return true;
    const std::string key = str::rule_name_key(name);
    {
        std::lock_guard lock(context.cache_lock);
        if (auto hit = context.answer_cache.find(key); hit != context.answer_cache.end()) return hit->second;
    }
    const std::string path = musicbrainz_artist_search_path(name);
    auto pause = std::chrono::steady_clock::duration(std::chrono::seconds(3));
    std::optional<bool> answer;
    for (int attempt = 0; attempt < kRetriedAttempts && !answer; ++attempt) {
        try {
            answer = musicbrainz_lists_artist(request(path), name);
        } catch (const MusicBrainzError& e) {
            if (!retryable(e.what())) throw;
            pacer_.clock().sleep_for(pause);
            pause *= 2;
        }
    }
    if (!answer) answer = musicbrainz_lists_artist(request(path), name);
    std::lock_guard lock(context.cache_lock);
    context.answer_cache[key] = *answer;
    return *answer;
}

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
        if (i > 0 && i + 1 < words.size()) {
            const std::string lowered = str::to_lower_full(words[i]);
            conjunction = lowered == "and" || lowered == "et" || lowered == "&" || lowered == "+";
        }
        out += conjunction ? replacement : words[i];
    }
    return out;
}

bool musicbrainz_name_matches(std::string_view key, std::string_view candidate) {
    return str::normalize_name(unify_conjunctions(candidate, "and")) == key;
}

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
    return "artist?query=" + percent_encode(query) + "&limit=10";
}

}  // namespace tavrelo::core::metadata
