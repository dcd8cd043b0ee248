/*
 * Queries the Deezer web API and turns its JSON into the program's release, track and cover
 * records. Each DeezerClient method builds a URL, passes it through request(), which paces,
 * fetches, parses and checks, and then picks out members or hands each hit to a free decode
 * function. The decoders make no requests and answer nothing when a required member is missing, so
 * one bad hit is skipped without failing the list. Transport, parse and service errors all surface
 * as DeezerError.
 */
#include "core/metadata/deezer.hpp"

#include <boost/json/parse.hpp>

#include <charconv>

#include "core/metadata/json_fields.hpp"
#include "helper/library/deezer.hpp"

namespace tavrelo::core::metadata {

namespace json = boost::json;

namespace {

// A whole number of the signed 64-bit range, in decimal.
std::optional<std::string> id_text(const json::value* v) {
    auto id = json_int64(v);
    if (!id) return std::nullopt;
    return std::to_string(*id);
}

// Keeps the low 16 bits: 65535 stays as it is, 65537 becomes 1. No usable count gives nothing, so
// callers choose their own default.
std::optional<std::uint16_t> count16(const json::value* v) {
    auto n = json_count(v);
    if (!n) return std::nullopt;
    return static_cast<std::uint16_t>(*n & 0xFFFF);
}

// Throws before any request is made, so a bad id costs no turn of the pacer. Callers build the URL
// from the number returned, not from the text: "+042" asks for 42.
std::int64_t checked_id(std::string_view text) {
    auto id = parse_deezer_id(text);
    if (!id) throw DeezerError("Identifiant Deezer invalide : " + std::string(text));
    return *id;
}

}  // namespace

HttpGet deezer_http_get() {
    helper::http::ClientOptions options;
    options.user_agent.reset();
    options.connect_timeout = std::chrono::milliseconds(0);
    options.request_timeout = kDeezerTimeout;
    options.body_cap = kJsonBodyCap;
    return http_get_with(std::move(options));
}

// Trailing slashes are removed because every path appended later begins with one; a base ending in
// "//" loses both.
DeezerClient::DeezerClient(std::string base, HttpGet get, Pacer& pacer)
    : base_(std::move(base)), get_(std::move(get)), pacer_(pacer) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

// The one place where the client touches the network, so each call waits for its turn first. A
// string in the outcome is a transport failure, otherwise it holds the reply.
json::value DeezerClient::request(const std::string& url) {
    pacer_.wait_turn();
    auto outcome = get_(url);
    if (auto* failure = std::get_if<std::string>(&outcome)) throw DeezerError("Deezer injoignable : " + *failure);
    boost::system::error_code ec;
    json::value doc = json::parse(std::get<HttpReply>(outcome).body, ec);
    if (ec) throw DeezerError("Réponse Deezer illisible : " + ec.message());
    // Deezer reports failures inside a well-formed JSON body, so a successful parse is not enough.
    // An `error` member that is null counts as no error.
    if (const auto* error = json_member(doc, "error"); error && !error->is_null())
        throw DeezerError("Deezer : " + json_text(json_member(error, "message")).value_or("erreur inconnue"));
    return doc;
}

DeezerClient configured_deezer_client() {
    return DeezerClient(service_bases().deezer, deezer_http_get(), deezer_pacer());
}

// Accepts one optional sign followed by ASCII digits only: "+42" gives 42 and "007" gives 7, while
// "", "-", "--7" and " 7" give nothing.
std::optional<std::int64_t> parse_deezer_id(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // std::from_chars takes a minus but not a plus, so only the minus is put back. Parsing it
    // together with the digits lets the lowest 64-bit value through, which negating afterwards
    // could not. 9223372036854775808 is out of range and gives nothing.
    std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    const auto [end, err] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (err != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

// The details carry the id that was asked for, written from the parsed number, not the one in the
// reply. Missing members leave fields empty; only a bad id or a failed request throws DeezerError
// here.
entity::ReleaseDetails DeezerClient::fetch_album(std::string_view album_id) {
    const std::int64_t id = checked_id(album_id);
    const json::value album = request(base_ + "/album/" + std::to_string(id));
    entity::ReleaseDetails details;
    if (const auto* data = json_member(json_member(album, "tracks"), "data"); data && data->is_array()) {
        // Counts every entry, including those the decoder refuses: if the second of three has no
        // title, the third still gets index 2 and so key 3.
        std::size_t i = 0;
        for (const auto& track : data->get_array())
            if (auto t = decode_deezer_album_tracks(i++, track)) details.tracks.push_back(std::move(*t));
    }
    details.id = std::to_string(id);
    details.title = json_text_or_empty(json_member(album, "title"));
    details.artist = json_text_or_empty(json_member(json_member(album, "artist"), "name"));
    details.year = json_year(json_member(album, "release_date"));
    // Only the first genre listed is used.
    if (const auto* genres = json_member(json_member(album, "genres"), "data");
        genres && genres->is_array() && !genres->get_array().empty())
        details.genre = json_text(json_member(genres->get_array().front(), "name"));
    // Tried from the largest to the smallest. The condition assigns and tests at once, so the loop
    // stops at the first text found and cover_url stays empty when none of the three is there.
    for (const char* key : {"cover_xl", "cover_big", "cover_medium"})
        if ((details.cover_url = json_text(json_member(album, key)))) break;
    return details;
}

// Makes up to two paced requests: the track, then its album for what the track's reply does not
// supply. Values found in the track's own reply take precedence.
entity::TrackTagValues DeezerClient::track_values(std::string_view track_id) {
    const std::int64_t id = checked_id(track_id);
    const json::value track = request(base_ + "/track/" + std::to_string(id));
    const json::value* album_of_track = json_member(track, "album");
    std::optional<entity::ReleaseDetails> album;
    if (auto album_id = json_int64(json_member(album_of_track, "id"))) {
        // Only DeezerError is absorbed; any other exception leaves the method. After a failed
        // fetch `album` stays empty, and each later use tests it.
        try {
            album = fetch_album(std::to_string(*album_id));
        } catch (const DeezerError&) {
            // The track's own values still help the user.
        }
    }
    entity::TrackTagValues values;
    values.title = json_text_or_empty(json_member(track, "title"));
    values.artist = json_text_or_empty(json_member(json_member(track, "artist"), "name"));
    values.album = json_text_or_empty(json_member(album_of_track, "title"));
    values.year = json_year(json_member(track, "release_date"));
    // The track's own release date wins; the album's year only fills a gap.
    if (!values.year && album) values.year = album->year;
    values.track_number = count16(json_member(track, "track_position"));
    values.disc_number = count16(json_member(track, "disk_number"));
    if (album) {
        values.album_artist = album->artist;
        values.genre = album->genre;
        // The number of tracks that fetch_album could decode; entries without a title are not
        // counted.
        values.total_tracks = static_cast<std::uint32_t>(album->tracks.size());
    }
    values.cover = json_text(json_member(album_of_track, "cover_xl"));
    if (!values.cover) values.cover = json_text(json_member(album_of_track, "cover_big"));
    // Last resort, which also covers a track whose embedded album has no large cover: fetch_album
    // goes down to cover_medium.
    if (!values.cover && album) values.cover = album->cover_url;
    return values;
}

// Hits keep the service's order. Those without an id or title are dropped, so fewer than `limit`
// may come back, and a reply without a `data` array gives an empty list, not an error.
std::vector<entity::ReleaseCandidate> DeezerClient::search_albums(std::string_view text, std::uint32_t limit) {
    const json::value answer = request(helper::library::deezer_search_url(base_, "album", text, limit));
    std::vector<entity::ReleaseCandidate> out;
    if (const auto* data = json_member(answer, "data"); data && data->is_array())
        for (const auto& hit : data->get_array())
            if (auto c = decode_deezer_album_search(hit)) out.push_back(std::move(*c));
    return out;
}

std::vector<entity::RecordingCandidate> DeezerClient::search_tracks(std::string_view text, std::uint32_t limit) {
    const json::value answer = request(helper::library::deezer_search_url(base_, "track", text, limit));
    std::vector<entity::RecordingCandidate> out;
    if (const auto* data = json_member(answer, "data"); data && data->is_array())
        for (const auto& hit : data->get_array())
            if (auto c = decode_deezer_track_search(hit)) out.push_back(std::move(*c));
    return out;
}

// Id and title are required, because a candidate could otherwise be neither fetched nor shown by
// name; artist, cover and track count may be missing.
std::optional<entity::ReleaseCandidate> decode_deezer_album_search(const json::value& hit) {
    auto id = id_text(json_member(hit, "id"));
    auto title = json_text(json_member(hit, "title"));
    if (!id || !title) return std::nullopt;
    entity::ReleaseCandidate c;
    c.id = std::move(*id);
    c.title = std::move(*title);
    c.artist = json_text_or_empty(json_member(json_member(hit, "artist"), "name"));
    c.cover = json_text(json_member(hit, "cover_medium"));
    // A missing count becomes 0, and a larger number keeps its low 32 bits.
    c.track_count = static_cast<std::uint32_t>(json_count(json_member(hit, "nb_tracks")).value_or(0) & 0xFFFFFFFFu);
    return c;
}

// Unlike a search hit, a track without an id is kept, with an empty id; only the title is
// required. `position` is the zero-based place in the album's list.
std::optional<entity::ReleaseTrack> decode_deezer_album_tracks(std::size_t position, const json::value& track) {
    auto title = json_text(json_member(track, "title"));
    if (!title) return std::nullopt;
    entity::ReleaseTrack t;
    t.title = std::move(*title);
    t.artist = json_text_or_empty(json_member(json_member(track, "artist"), "name"));
    t.id = id_text(json_member(track, "id")).value_or(std::string());
    t.duration = static_cast<std::uint32_t>(json_count(json_member(track, "duration")).value_or(0) & 0xFFFFFFFFu);
    // Always taken from the place in the list, so it keeps running across discs where
    // track_position restarts. The entry at index 4 with track_position 2 and disk_number 2 gets
    // key 5, position 2 and disc 2; without those two members it gets position 5 and disc 1.
    t.key = static_cast<std::uint16_t>(position + 1);
    t.position = count16(json_member(track, "track_position")).value_or(static_cast<std::uint16_t>(position + 1));
    t.disc = count16(json_member(track, "disk_number")).value_or(1);
    return t;
}

std::optional<entity::RecordingCandidate> decode_deezer_track_search(const json::value& hit) {
    auto id = id_text(json_member(hit, "id"));
    auto title = json_text(json_member(hit, "title"));
    if (!id || !title) return std::nullopt;
    entity::RecordingCandidate c;
    c.id = std::move(*id);
    c.title = std::move(*title);
    c.artist = json_text_or_empty(json_member(json_member(hit, "artist"), "name"));
    c.album = json_text_or_empty(json_member(json_member(hit, "album"), "title"));
    // The cover comes from the hit's album object, not from the track itself.
    c.cover = json_text(json_member(json_member(hit, "album"), "cover_medium"));
    c.duration = static_cast<std::uint32_t>(json_count(json_member(hit, "duration")).value_or(0) & 0xFFFFFFFFu);
    return c;
}

// Needs a title, a small picture and a large one. cover_big can stand in for a missing cover_xl,
// but cover_medium is not reused as the large picture, so a hit that has only that one is dropped.
std::optional<entity::CoverCandidate> decode_deezer_cover_search(const json::value& hit) {
    auto title = json_text(json_member(hit, "title"));
    auto small = json_text(json_member(hit, "cover_medium"));
    if (!title || !small) return std::nullopt;
    auto xl = json_text(json_member(hit, "cover_xl"));
    if (!xl) xl = json_text(json_member(hit, "cover_big"));
    if (!xl) return std::nullopt;
    // Positional: title, artist, small picture, large picture. Exchanging the last two would still
    // compile, as both are strings.
    return entity::CoverCandidate{std::move(*title),
                                  json_text_or_empty(json_member(json_member(hit, "artist"), "name")),
                                  std::move(*small), std::move(*xl)};
}

}  // namespace tavrelo::core::metadata
